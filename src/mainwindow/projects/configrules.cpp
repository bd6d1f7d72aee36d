/*
 * Works out the label of the difference base, the ids a reset spares, and which print folders may
 * be deleted. The label and the reset test only compute an answer, while removePrintFolders
 * changes the disk and uses sameFolder to protect settings.
 */
#include "mainwindow/projects/configrules.h"

#include "core/modelmap.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/i18n.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace qs::window {

namespace {

std::size_t characters(const std::string& s)
{
    // UTF-8: every byte that does not continue a character starts one.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool sameFolder(const fs::path& a, const fs::path& b)
{
    // Equivalence sees through links but needs both folders to exist; otherwise only the spelling
    // is compared, so "a/../b" matches "b".
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    return a.lexically_normal() == b.lexically_normal();
}

} // namespace

DiffPdfLabel diffPdfLabel(const std::string& path)
{
    if (path.empty() || characters(path) >= 200)
        return {false, kPreviousPdf};
    // Lower case serves the test only: "C:\out\Draft.PDF" is shown as "Draft.PDF".
    if (!inkstave::endsWith(inkstave::asciiLower(path), ".pdf"))
        return {true, path};
    const auto cut = path.find_last_of("/\\");
    return {true, cut == std::string::npos ? path : path.substr(cut + 1)};
}

bool resetKeeps(const std::string& id)
{
    // Built once, on the first call; later changes to the model map are not seen.
    static const std::set<std::string> keep = [] {
        std::set<std::string> ids = {"t_configNotes", "t_invisiblePassword"};
        for (const auto& id : nonResetControls())
            ids.insert(id);
        for (const auto& row : ModelMap::instance())
            if (row.widget && row.category == std::optional<std::string>("uiprefs"))
                ids.insert(*row.widget);
        return ids;
    }();
    return id.starts_with("_") || keep.count(id) > 0;
}

std::vector<std::string> removePrintFolders(const std::vector<PrintFolder>& folders)
{
    std::vector<std::string> lines;
    std::set<std::string> reported;
    auto report = [&](const std::string& line) {
        if (reported.insert(line).second)
            lines.push_back(line);
    };
    for (const PrintFolder& f : folders) {
        std::error_code ec;
        if (f.print.empty() || !fs::exists(f.print, ec))
            continue;
        bool settings = fs::exists(f.print / "quireset.cfg", ec);
        // Compared with the settings folders of all entries, not just its own, so one
        // configuration's print folder cannot take another's settings with it.
        for (const PrintFolder& other : folders)
            if (!other.settings.empty() && sameFolder(f.print, other.settings))
                settings = true;
        if (settings) {
            report(f.print.string() + " " + _("(it holds a configuration's settings)"));
            continue;
        }
        fs::remove_all(f.print, ec);
        // A folder that is still there counts as left over even when no error was given.
        if (ec || fs::exists(f.print, ec))
            report(f.print.string());
    }
    return lines;
}

} // namespace qs::window
