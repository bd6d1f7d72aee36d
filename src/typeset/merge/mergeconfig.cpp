/*
 * Writes and reads the INI files that give each chunk type its score in the scored merge.
 * WriteSyncPoints and ReadSyncPoints take option names from the same chunkTypeName and
 * mergeFlagNames tables, so what one writes the other can find. Reading applies the flags to the
 * caller's settings first, then picks one section, finds its weight and turns the values into
 * scores. A value that does not parse ends the read with a MergeError naming the file and the
 * option.
 */
#include "typeset/merge/mergeconfig.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <charconv>
#include <sstream>

namespace qs {

namespace fs = std::filesystem;

namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros, so 1.0 is
// written as 1 and 0.5 as 0.5.
std::string num(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

double readNumber(const std::string& text, const fs::path& file, const std::string& what)
{
    const std::string t(inkstave::trim(text));
    double v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole trimmed text has to be consumed: " 51 " passes, while "51pt" stops the parse at
    // the p and fails. A number out of range for a double fails through ec.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size())
        throw MergeError(file.string() + ": " + what + " = '" + text + "' is not a number");
    return v;
}

bool readBool(const std::string& text, const fs::path& file, const std::string& what)
{
    const std::string t = inkstave::asciiLower(inkstave::trim(text));
    if (t == "true" || t == "yes" || t == "on" || t == "1")
        return true;
    if (t == "false" || t == "no" || t == "off" || t == "0")
        return false;
    throw MergeError(file.string() + ": " + what + " = '" + text + "' is not True or False");
}

} // namespace

std::string mergeConfigName(const std::string& synchronise)
{
    return "merge-" + synchronise + ".cfg";
}

void WriteSyncPoints(const fs::path& file, const std::string&, const std::string& cfgname,
                     const std::map<ChunkType, double>& multipliers, const std::string& synchronise, unsigned settings)
{
    std::string o;
    auto line = [&](const std::string& l) { o += l + "\n"; };
    line("# Custom merge configuration file.");
    line("# This was written because no merge-" + synchronise + ".cfg file could be found.");
    line("# As generated it contains all potential break-points the program expects,");
    line("# with settings appropriate for the '" + synchronise + "' merge. Customisation of");
    line("# this file can entirely change the behaviour of merge strategy '" + synchronise + "'");
    line("#(delete file to reverse any customisation)");
    line("#");
    line("# YOU HAVE BEEN WARNED! ");
    line("# ");
    line("# Items in the [FLAGS] section (if specified) are global values, affecting the");
    line("# entire merge process, and override the defaults, including such matters as");
    line("# whether verses are synchronisation points or not.");
    line("#");
    line("# Items in the [DEFAULT] section define the global defaults, which apply if");
    line("# there are no overriding values in a given section.  Valid sections include");
    line("# [L] and [R] (primary and secondary), [configuration], and [variety] for");
    line("# custom-variety.");
    line("# Sections [L] and [R] are ignored if the file is in the root versanto");
    line("# directory.  The scores (from all columns) are added and a sum of 100 or more");
    line("# at a given point causes splitting and synchronisation.");
    line("# Any value not listed is assumed to be 0.");
    line("# Values -2<=x<=2 are treated as multiplyers of the WEIGHT value.  Other values");
    line("# are treated as absolute values. Non-integer values (e.g. 0.5) are allowed.");
    line("# Chapter and verse numbers are remembered, other break-points increment a");
    line("# paragraph counter.");
    auto section = [&](const std::string& name) { o += "\n[" + name + "]\n\n"; };
    section("FLAGS");
    // Flags are written commented out, so a fresh file read back leaves the caller's settings
    // alone until someone removes the # from a line.
    for (const auto& [bit, name] : mergeFlagNames())
        line("# " + name + " = " + ((settings & bit) ? "True" : "False"));
    section("DEFAULT");
    for (int i = 0; i < kChunkTypes; ++i) {
        const auto t = static_cast<ChunkType>(i);
        // ReadSyncPoints leaves out DEFSCORE too, but still looks up ID and NPARA, which score 0
        // unless the file gives them a value.
        if (t == ChunkType::DEFSCORE || t == ChunkType::ID || t == ChunkType::NPARA)
            continue;
        line("#" + chunkDesc(t));
        auto it = multipliers.find(t);
        // Custom mode ignores the multipliers passed in, and a type missing from the table also
        // gets 0, so every type listed here has a line to edit.
        line(chunkTypeName(t) + " = " + num(synchronise == "custom" || it == multipliers.end() ? 0 : it->second));
    }
    section("L");
    // With 51 on both sides, a multiplier of 1 in both texts sums to 102 and reaches the 100 named
    // in the file's header; one text alone gives 51 and does not.
    line("WEIGHT = 51");
    section("R");
    line("WEIGHT = 51");
    section(cfgname);
    inkstave::writeFileAtomic(file, o);
}

std::map<ChunkType, double> ReadSyncPoints(const fs::path& file, const std::optional<std::string>& column,
                                           const std::string&, const std::string& cfgname, unsigned& settings,
                                           double weight)
{
    IniFile ini;
    const auto problems = ini.readFile(file);
    // Problems reported by the parser are logged as warnings and do not stop the read.
    for (const auto& p : problems)
        QS_LOG(logging::getLogger("merge"), logging::WARNING) << p.str();
    // Flag names match in any letter case and unknown names are passed over. A flag the file does
    // not list keeps the value the caller passed in.
    if (const auto* flags = ini.ownItems("FLAGS"))
        for (const auto& [k, v] : *flags)
            for (const auto& [bit, name] : mergeFlagNames())
                if (inkstave::asciiLower(name) == inkstave::asciiLower(k)) {
                    if (readBool(v, file, "[FLAGS] " + name))
                        settings |= bit;
                    else
                        settings &= ~static_cast<unsigned>(bit);
                }
    // The section that applies; empty: the defaults alone.
    std::string sect;
    // Only one section is chosen. In a generated file, which has both [L] and [R], a column named
    // L or R therefore takes its own section and never the configuration's.
    if (column && ini.hasSection(*column))
        sect = *column;
    else if (ini.hasSection(cfgname))
        sect = cfgname;
    auto value = [&](const std::string& option) -> std::optional<std::string> {
        if (!sect.empty())
            return ini.get(sect, option);
        return ini.get(IniFile::kDefault, option);
    };
    double w = weight;
    if (auto v = value("weight"))
        w = readNumber(*v, file, "WEIGHT");
    std::map<ChunkType, double> res;
    for (int i = 1; i < kChunkTypes; ++i) {
        const auto t = static_cast<ChunkType>(i);
        double v = 0;
        if (auto s = value(inkstave::asciiLower(chunkTypeName(t))))
            v = readNumber(*s, file, chunkTypeName(t));
        // Both ends of the range count as multipliers: with weight 51, 2 becomes 102 and -2
        // becomes -102, while 3 stays 3. Each type except DEFSCORE gets an entry, even when its
        // score is 0.
        res[t] = (v >= -2 && v <= 2) ? v * w : v;
    }
    return res;
}

} // namespace qs
