// The project archive unpacked into a project tree (a zip from anyone,
// given with -Z or as "<prj>-<cfg>QuiresetArchive.zip"): any bytes unpack or
// raise an error. Oracle: another project of the tree stays byte-identical,
// nothing is written beside the tree, no unpacking folder is left behind,
// the project's own files stay (replaced only by the archive's files of the
// same name), and every configuration of the project runs no script and has
// no lock afterwards.
#include "fuzz_check.h"

#include "core/startup.h"
#include "services/files/fileio.h"
#include "services/ini.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> files(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink())
            out[it->path().lexically_relative(dir).generic_string()] = qs::readFileBytes(it->path());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzcheck::ScratchDir scratch("projectarchive");
    scratch.fresh();
    const auto zip = scratch.write("in.zip", std::string_view(reinterpret_cast<const char*>(data), size));
    const auto tree = scratch.path() / "tree";
    for (const char* prj : {"ABC", "OTHER"}) {
        scratch.write(std::string("tree/") + prj + "/Settings.xml", "<ScriptureText/>\n");
        scratch.write(std::string("tree/") + prj + "/41MATABC.SFM", "\\id MAT\n");
        scratch.write(std::string("tree/") + prj + "/shared/quireset/Default/quireset.cfg", "[config]\n");
        scratch.write(std::string("tree/") + prj + "/shared/quireset/Mine/quireset.cfg", "[config]\n");
        scratch.write(std::string("tree/") + prj + "/mine.txt", "the user's own");
    }
    const auto other = files(tree / "OTHER");
    // Twice: the second time over what the first left.
    for (int round = 0; round < 2; ++round) {
        try {
            qs::unpackArchive(zip, tree, std::string("ABC"));
        } catch (const std::exception&) {
        }
        FUZZ_CHECK(files(tree / "OTHER") == other, "another project is left as it was");
        for (const auto& e : fs::directory_iterator(scratch.path()))
            FUZZ_CHECK(e.path().filename() == "tree" || e.path().filename() == "in.zip",
                       "nothing is written beside the tree: " + e.path().string());
        for (const auto& e : fs::directory_iterator(tree))
            FUZZ_CHECK(e.path().filename().string().front() != '.',
                       "no unpacking folder is left: " + e.path().string());
        const auto own = files(tree / "ABC");
        for (const char* kept : {"mine.txt", "shared/quireset/Mine/quireset.cfg", "41MATABC.SFM"})
            FUZZ_CHECK(own.count(kept) > 0 || fs::is_directory(tree / "ABC" / kept),
                       std::string("the project's own file stays: ") + kept);
        for (const auto& [rel, text] : own) {
            if (fs::path(rel).extension() != ".cfg" || !rel.starts_with("shared/quireset/"))
                continue;
            qs::IniFile cfg;
            try {
                cfg.readString(text);
            } catch (const std::exception&) {
                continue;
            }
            for (const auto& sect : cfg.sections()) {
                std::string lower = sect;
                for (auto& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (const auto& [k, v] : cfg.items(sect)) {
                    std::string bare = k; // as the loader reads it
                    std::erase(bare, '*');
                    if (lower == "project" && bare == "processscript")
                        FUZZ_CHECK(v == "False", "a script arrives switched off: " + rel);
                    if (lower == "config" && bare == "pwd")
                        FUZZ_CHECK(false, "a configuration arrives unlocked: " + rel);
                }
            }
        }
    }
    return 0;
}
