// Copying a configuration into a new one, or into a configuration of
// another project, and merging a later copy into one that was changed since:
// every single file copied also goes to the destination's "base" folder, so
// that the next merge can tell the destination's own changes from the
// source's.
#include "core/detail/configcopy.h"

#include "core/view.h"

#include "core/detail/viewshared.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"

#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

namespace {

// Invalid bytes are repaired first, because the merges below compare and rewrite text. Plain
// copies go through copyFileOver instead, which keeps the bytes as they are.
std::string readUtf8(const fs::path& file)
{
    return inkstave::sanitizeUtf8(readFileBytes(file));
}

void copyFileOver(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    writeFileAtomic(to, readFileBytes(from));
}

// The lines of a text, each with its line end.
std::vector<std::string> linesOf(const std::string& text)
{
    // Joined again, the lines give the text back exactly. A last line without "\n" stays without
    // one, so "b" at the end of one file and "b\n" in another count as different lines. An empty
    // text gives no lines.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

} // namespace

// With "Default" renamed to "Draft", "ABC-Default.txt" has its segment at 3 and ends it at 11,
// where a "." follows, so it becomes "ABC-Draft.txt". "ABC-Default2.txt" keeps its name, as a "2"
// follows the segment. The search goes from the right, so a project id that looks like the
// configuration's name is tried last.
std::string renameConfigSegment(const std::string& name, const std::string& oldcfg, const std::string& newcfg)
{
    // An empty old name would make the segment a bare "-", which could match a hyphen that has
    // nothing to do with a configuration.
    if (oldcfg.empty() || oldcfg == newcfg)
        return name;
    const std::string seg = "-" + oldcfg;
    // The last "-<configuration>" that ends the name's stem: followed by
    // the end, a "." or another "-" segment ("-diglot").
    for (std::size_t at = name.rfind(seg); at != std::string::npos;
         at = at ? name.rfind(seg, at - 1) : std::string::npos) {
        const std::size_t after = at + seg.size();
        if (after == name.size() || name[after] == '.' || name[after] == '-')
            return name.substr(0, at) + "-" + newcfg + name.substr(after);
        if (at == 0)
            break;
    }
    return name;
}

// The result is one script for both texts: its Same and Removed lines read in order give a, its
// Same and Added lines give b. mergeLines relies on this to walk two scripts over one base.
std::vector<LineDiff> lineDiff(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::size_t n = a.size(), m = b.size();
    std::vector<LineDiff> out;
    // Lines the two share at both ends need no table.
    std::size_t pre = 0;
    while (pre < n && pre < m && a[pre] == b[pre])
        ++pre;
    std::size_t suf = 0;
    // The bounds n - pre and m - pre keep a line from being counted at both ends. For a = {x} and
    // b = {x, x} the prefix takes the only x of a, the suffix stays 0, and the second x of b comes
    // out as Added.
    while (suf < n - pre && suf < m - pre && a[n - 1 - suf] == b[m - 1 - suf])
        ++suf;
    for (std::size_t i = 0; i < pre; ++i)
        out.push_back({LineDiff::Same, a[i]});
    const std::size_t an = n - pre - suf, bm = m - pre - suf;
    // The table needs a cell for each pair of middle lines, so its size is bounded: 4096 lines
    // against 4096 are still compared, while larger products take the coarse way below.
    if (an * bm <= 16u * 1024 * 1024) {
        // Longest common subsequence of the middle parts.
        std::vector<std::vector<unsigned>> L(an + 1, std::vector<unsigned>(bm + 1, 0));
        // L[i][j] is the length of the longest common run of lines, gaps allowed, from a's middle
        // part at i and b's at j. It is filled from the end so that the walk below can go
        // forwards; the extra row and column stay 0.
        for (std::size_t i = an; i-- > 0;)
            for (std::size_t j = bm; j-- > 0;)
                L[i][j] = a[pre + i] == b[pre + j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
        std::size_t i = 0, j = 0;
        while (i < an || j < bm) {
            if (i < an && j < bm && a[pre + i] == b[pre + j]) {
                out.push_back({LineDiff::Same, a[pre + i]});
                ++i, ++j;
            } else if (j < bm && (i == an || L[i][j + 1] >= L[i + 1][j])) {
                // A tie goes to the addition, so a replaced line "x" to "y" comes out as Added
                // "y", then Removed "x". The test i == an comes before the table is read, which
                // keeps the index i + 1 inside it.
                out.push_back({LineDiff::Added, b[pre + j]});
                ++j;
            } else {
                out.push_back({LineDiff::Removed, a[pre + i]});
                ++i;
            }
        }
    } else {
        // Too large to compare line by line: all of one replaced by the other.
        for (std::size_t i = 0; i < an; ++i)
            out.push_back({LineDiff::Removed, a[pre + i]});
        for (std::size_t j = 0; j < bm; ++j)
            out.push_back({LineDiff::Added, b[pre + j]});
    }
    for (std::size_t i = n - suf; i < n; ++i)
        out.push_back({LineDiff::Same, a[i]});
    return out;
}

// A three-way merge: each side is compared with the base and the two scripts are walked together.
// With base "A", mine "B" and theirs "A", the added "B" is written, then Removed "A" meets Same
// "A" and both are passed over, which leaves "B". When mine has "B" and theirs "C", both are kept,
// this side's first, without a conflict mark.
std::string mergeLines(const std::string& base, const std::string& mine, const std::string& theirs)
{
    const auto b = linesOf(base);
    const auto thisSide = lineDiff(b, linesOf(mine));
    const auto other = lineDiff(b, linesOf(theirs));
    std::string out;
    std::size_t i = 0, j = 0;
    while (i < thisSide.size() && j < other.size()) {
        const LineDiff& x = thisSide[i];
        const LineDiff& y = other[j];
        // An unchanged line, or the same line added by both sides at the same place, is written
        // once.
        if (x.kind == y.kind && x.line == y.line && x.kind != LineDiff::Removed) {
            out += x.line;
            ++i, ++j;
        } else if (x.line == y.line && (x.kind == LineDiff::Removed || y.kind == LineDiff::Removed)) {
            // A base line that one side dropped stays out even where the other side still has it.
            ++i, ++j;
        } else if (x.kind == LineDiff::Added) {
            out += x.line;
            ++i;
        } else if (y.kind == LineDiff::Added) {
            out += y.line;
            ++j;
        } else {
            // Both sides differ on a line neither added: keep this side's.
            if (x.kind == LineDiff::Same)
                out += x.line;
            ++i, ++j;
        }
    }
    for (; i < thisSide.size(); ++i)
        if (thisSide[i].kind != LineDiff::Removed)
            out += thisSide[i].line;
    for (; j < other.size(); ++j)
        if (other[j].kind != LineDiff::Removed)
            out += other[j].line;
    return out;
}

// An option takes the source's value only while the destination still holds the base's. With base
// 10 and theirs 12, a destination at 10 becomes 12 and one at 11 stays 11. The loop goes over the
// destination's own options, so one that is in the source alone is not added.
std::string mergeIni(const std::string& base, const std::string& mine, const std::string& theirs)
{
    IniFile b, t, n;
    b.readString(base);
    t.readString(mine);
    n.readString(theirs);
    for (const auto& section : t.sections()) {
        const auto* own = t.ownItems(section);
        if (!own)
            continue;
        // The options are copied because t.set below writes into the same content while the loop
        // runs.
        const auto opts = *own;
        for (const auto& [opt, val] : opts) {
            const auto bv = b.get(section, opt);
            if (!bv || *bv != val)
                continue; // a change of the destination's own
            // An option the source no longer has keeps the destination's value.
            if (auto nv = n.get(section, opt))
                t.set(section, opt, *nv);
        }
    }
    return t.str();
}

void ViewModel::_copyfile(const fs::path& src, const fs::path& dest, const fs::path& basepath, bool nobase)
{
    copyFileOver(src, dest);
    if (!nobase)
        copyFileOver(src, basepath);
}

// Takes the regular files directly in the folder and leaves its subfolders out. File names that
// carry the old configuration's name get the new one; no copies go to the base folder, as folders
// are not merged later.
void ViewModel::_copydir(const fs::path& src, const fs::path& dest, const std::string& oldcfg,
                         const std::string& newcfg)
{
    fs::create_directories(dest);
    std::error_code ec;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string name = renameConfigSegment(it->path().filename().string(), oldcfg, newcfg);
        copyFileOver(it->path(), dest / name);
    }
}

// The old base must be read before it is replaced, since it alone shows which values the
// destination changed. Afterwards the source as merged now is the base for the next merge.
void ViewModel::_mergecfg(const fs::path& src, const fs::path& dest, const fs::path& basepath)
{
    const std::string merged = mergeIni(readUtf8(basepath), readUtf8(dest), readUtf8(src));
    copyFileOver(src, basepath);
    writeFileAtomic(dest, merged);
}

void ViewModel::_mergetxt(const fs::path& src, const fs::path& dest, const fs::path& basepath)
{
    const std::string merged = mergeLines(readUtf8(basepath), readUtf8(dest), readUtf8(src));
    writeFileAtomic(dest, merged);
    copyFileOver(src, basepath);
}

// The three sheets are each loaded over the same "usfm_sb.sty", so that they differ just by what
// their own files say. The result is written as a difference file, not as a full sheet.
void ViewModel::_mergesty(const fs::path& src, const fs::path& dest, const fs::path& basepath)
{
    const fs::path base = scriptsdir / "usfm_sb.sty";
    auto sheetOf = [&](const fs::path& file) {
        auto se = std::make_unique<StyleEditor>(this, base);
        std::vector<fs::path> chain{base};
        std::error_code ec;
        // A file that is missing, such as a base never made, stands for a sheet without changes of
        // its own.
        if (fs::exists(file, ec))
            chain.push_back(file);
        se->load(chain);
        return se;
    };
    auto newse = sheetOf(src);
    auto thisse = sheetOf(dest);
    auto basese = sheetOf(basepath);
    thisse->merge(*basese, *newse);
    std::ostringstream out;
    thisse->output_diffile(out, true);
    writeFileAtomic(dest, out.str());
    copyFileOver(src, basepath);
}

// Without an action the files are copied, but only into a folder newly made here; action 0 copies
// in either case and another value merges. True means that the file table was gone through.
bool ViewModel::applyConfig(const std::optional<std::string>& oldcfg, const std::string& newcfg,
                            std::optional<int> action, bool /*moving*/, const Project* newprj, bool nobase)
{
    if (!prj_)
        return false;
    fs::path srcdir;
    if (oldcfg)
        srcdir = prj_->project.srcPath(*oldcfg);
    Project* target = newprj ? nullptr : &prj_->project;
    std::optional<Project> other;
    if (newprj) {
        // The caller's project is const, so createConfigDir works on a copy of it.
        other = *newprj;
        target = &*other;
    }
    const auto [destdir, made] = target->createConfigDir(newcfg);
    if (!action) {
        if (!made)
            return false;
        action = 0;
    }
    triggervcs = true;
    fs::create_directories(destdir);
    // Without an old configuration the call just makes the folder and reports false. Past this
    // point oldcfg holds a name, which the uses of *oldcfg below depend on.
    if (srcdir.empty())
        return false;
    const bool sameProject = !newprj || newprj->path == prj_->project.path;
    // An empty newname keeps the name. An entry without a merge function, and a folder, is copied
    // but left alone when merging.
    struct Entry {
        std::string name, newname;
        bool folder;
        void (ViewModel::*merge)(const fs::path&, const fs::path&, const fs::path&);
    };
    std::vector<Entry> table = {
        {"quireset.cfg", "", false, &ViewModel::_mergecfg},
        {"quireset.sty", "", false, &ViewModel::_mergesty},
        {"quireset-mods.sty", "", false, &ViewModel::_mergesty},
        {"quireset-premods.tex", "", false, &ViewModel::_mergetxt},
        {"quireset-mods.tex", "", false, &ViewModel::_mergetxt},
        {"changes.txt", "", false, &ViewModel::_mergetxt},
        {"FRTlocal.sfm", "", false, &ViewModel::_mergetxt},
        {"PicLists", "", true, nullptr},
    };
    // Adjustment lists and the project's picture list go along only within one project. The list
    // is renamed on the way, for instance from "ABC-Default.piclist" to "ABC-Draft.piclist".
    if (sameProject) {
        table.push_back({"AdjLists", "", true, nullptr});
        table.push_back({prj_->project.prjid + "-" + *oldcfg + ".piclist",
                         prj_->project.prjid + "-" + newcfg + ".piclist", false, nullptr});
    }
    const fs::path basedir = destdir / "base";
    fs::create_directories(basedir);
    std::error_code ec;
    for (const auto& e : table) {
        const fs::path from = srcdir / e.name;
        const std::string toName = e.newname.empty() ? e.name : e.newname;
        const fs::path to = destdir / toName, basepath = basedir / toName;
        // A file the source lacks is passed over, so the destination keeps its own.
        if (!fs::exists(from, ec))
            continue;
        QS_LOG(viewLogger(), logging::DEBUG)
            << (*action ? "Merging " : "Copying ") << from.string() << " to " << to.string();
        if (e.folder) {
            if (*action == 0)
                _copydir(from, to, *oldcfg, newcfg);
        } else if (*action == 0 || !e.merge) {
            if (*action == 0)
                _copyfile(from, to, basepath, nobase);
        } else
            (this->*e.merge)(from, to, basepath);
    }
    return true;
}

} // namespace qs
