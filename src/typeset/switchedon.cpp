/*
 * Goes through the view's switches and choices in a fixed order and adds an entry for each thing
 * that reaches the print: the configuration's own files, the project's style sheet, the script,
 * the decorations and PDFs, then the picture folder, cross-reference list and module. It tests
 * whether the files exist but neither opens nor changes them. A switch that is on but has no path
 * to go with it adds nothing; the decorations are the exception and are listed even then.
 */
#include "typeset/switchedon.h"

#include "core/project.h"
#include "core/view.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

namespace {

bool on(const ViewModel& v, const char* wid)
{
    return strToBool(v.get(wid));
}

// An error while looking, such as a folder that may not be entered, also counts as absent, and
// nothing is thrown.
bool absentHere(const fs::path& p)
{
    std::error_code ec;
    return !fs::exists(p, ec);
}

// What the decorations and included PDFs are called for the user, by their
// switch.
std::string decorationName(const std::string& wid)
{
    // A switch that is not in this table is shown by its own id, so a new decoration still gets a
    // line.
    static const std::pair<const char*, const char*> names[] = {
        {"c_inclPageBorder", "Page border"},
        {"c_inclSectionHeader", "Section heading decoration"},
        {"c_inclEndOfBook", "End-of-book decoration"},
        {"c_inclVerseDecorator", "Verse number decoration"},
        {"c_inclFrontMatter", "PDF before the text"},
        {"c_inclBackMatter", "PDF after the text"},
        {"c_applyWatermark", "Watermark"},
    };
    for (const auto& [w, n] : names)
        if (wid == w)
            return _(n);
    return wid;
}

} // namespace

std::vector<SwitchedOn> switchedOn(const ViewModel& view)
{
    std::vector<SwitchedOn> out;
    // An empty path stands for the program's own material and is therefore not reported as
    // missing.
    auto add = [&](std::string what, const fs::path& file) {
        out.push_back({std::move(what), file.string(), !file.empty() && absentHere(file)});
    };
    const fs::path cfgdir = view.configPath();
    const Project* prj = view.currentProject();

    // Files of the configuration (and the project) that the job reads as
    // TeX, style sheets or change rules.
    const std::pair<const char*, const char*> ownFiles[] = {
        {"c_usePreModsTex", "quireset-premods.tex"},
        {"c_useModsTex", "quireset-mods.tex"},
        {"c_useModsSty", "quireset-mods.sty"},
        {"c_useProofsheetChanges", "changes.txt"},
    };
    const std::pair<const char*, const char*> ownNames[] = {
        {"c_usePreModsTex", "TeX additions before the macros"},
        {"c_useModsTex", "TeX additions after the macros"},
        {"c_useModsSty", "Extra style sheet"},
        {"c_useProofsheetChanges", "Changes file (text change rules)"},
    };
    // The two tables are read by the same index, so a row added to one needs its partner at the
    // same place in the other.
    for (std::size_t i = 0; i < std::size(ownFiles); ++i)
        if (on(view, ownFiles[i].first) && !cfgdir.empty())
            add(_(ownNames[i].second), cfgdir / ownFiles[i].second);
    if (on(view, "c_useCustomSty") && prj)
        add(_("The project's custom style sheet"), prj->path / "custom.sty");
    if (on(view, "c_processScript"))
        if (auto f = view.pathSetting("customScript"))
            add(_("Processing script"), *f);

    // The decorations and PDFs the print takes in; switched on without a
    // file, a decoration is the program's own.
    for (const BorderRow& b : borders()) {
        if (!on(view, b.widget))
            continue;
        // No setting and an empty list are treated alike. A decoration with several files gives
        // one entry per file, all under the same name.
        const std::vector<std::string> files = view.pathListSetting(b.attr).value_or(std::vector<std::string>{});
        if (files.empty())
            add(decorationName(b.widget), {});
        for (const auto& f : files)
            add(decorationName(b.widget), f);
    }
    if (on(view, "c_useCustomFolder"))
        if (auto f = view.pathSetting("customFigFolder"))
            add(_("Picture folder"), *f);
    if (view.getText("fcb_xRefExtListSource") == "custom")
        if (auto f = view.pathSetting("customXRfile"))
            add(_("Cross-reference list"), *f);
    if (view.getText("r_book") == "module")
        if (auto f = view.pathSetting("moduleFile"))
            add(_("Module"), *f);
    return out;
}

} // namespace qs
