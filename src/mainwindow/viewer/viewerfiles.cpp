// Files shown on the Viewer's pages: a file by location code on a page (the
// three Settings pages keep the last three files opened, newest first), the
// optional settings files opened with their starter text, and the files a
// project or configuration switch opens because their options are on.
#include "mainwindow/frame/gtkview.h"

#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/viewer/viewertools.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto vlog = &logging::named<"window">;

// Newest first, the order in which editFile moves files along. Dropping the three characters "tb_"
// gives the page's name in viewerPages and, with "l_" in front, the id of its label.
const std::vector<std::string> kSettingsPages = {"tb_Settings1", "tb_Settings2", "tb_Settings3"};

// A null view or one that is not a text view is skipped. The length -1 makes GTK read up to the
// terminating NUL.
void setBufferText(GtkWidget* view, const std::string& text)
{
    if (view && GTK_IS_TEXT_VIEW(view))
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
}

} // namespace

// A loc with a slash or backslash is itself the folder and works without a project. Otherwise it
// must be wrk, prj or cfg, which need a current project; an unknown code gives no path.
std::optional<fs::path> GtkViewModel::_locFile(const std::string& file2edit, const std::string& loc) const
{
    const Project* p = currentProject();
    fs::path folder;
    if (loc.find('/') != std::string::npos || loc.find('\\') != std::string::npos)
        folder = loc;
    else if (!p)
        return std::nullopt;
    else if (loc == "wrk")
        folder = p->printPath(cfgid());
    else if (loc == "prj")
        folder = p->path;
    else if (loc == "cfg")
        folder = configPath();
    else
        return std::nullopt;
    // With an empty folder the result would be relative to the working directory.
    if (folder.empty())
        return std::nullopt;
    return folder / file2edit;
}

// Opens the file on the page pgid or, when switching, on a Settings page picked from the recent
// files, which is then brought to the front. Without sw, only tb_Settings1 switches. pgid needs at
// least three characters, as substr(3) throws on a shorter one.
void GtkViewModel::editFile(const std::string& file2edit, const std::string& loc, const std::string& pgid,
                            std::optional<bool> sw)
{
    const auto path = _locFile(file2edit, loc);
    if (!path)
        return;
    const bool switching = sw.value_or(pgid == "tb_Settings1");
    const auto& pages = window::viewerPages();
    auto indexOf = [&](const std::string& id) {
        const auto it = std::find(pages.begin(), pages.end(), id.substr(3));
        return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
    };
    auto labelOf = [&](const std::string& id) { return widget("l_" + id.substr(3)); };
    std::string target = pgid;
    if (switching) {
        std::vector<std::string> files;
        // The label tooltips are the record of which file is on which page, so code that changes a
        // page's file must update its tooltip too.
        for (const std::string& id : kSettingsPages)
            files.push_back(viewer::tooltipOf(labelOf(id)));
        // Keeps the paths as they were read, whatever the next call does to files.
        const std::vector<std::string> before = files;
        const int at = window::openOnSettingsPages(files, path->string());
        // Place 0 with another path on the first page means a newly opened file, which needs room
        // at the front. In all other cases the pages stay where they are and only the page at this
        // place is loaded.
        if (at == 0 && before[0] != path->string()) {
            // The pages move down one place; the oldest file drops out.
            for (int i = static_cast<int>(kSettingsPages.size()) - 1; i > 0; --i) {
                // The loop runs from the last page back, so page 2 is copied to 3 before page 1 is
                // copied to 2; the other way round, page 1's text would end up on both.
                const int to = indexOf(kSettingsPages[static_cast<std::size_t>(i)]);
                const int from = indexOf(kSettingsPages[static_cast<std::size_t>(i - 1)]);
                if (to < 0 || from < 0 || static_cast<std::size_t>(std::max(to, from)) >= fileViews.size())
                    continue;
                // The unedited text has to move along with the buffer, or it would be paired with
                // another file's text.
                uneditedText[static_cast<std::size_t>(to)] = uneditedText[static_cast<std::size_t>(from)];
                setBufferText(fileViews[static_cast<std::size_t>(to)],
                              viewer::bufferText(fileViews[static_cast<std::size_t>(from)]));
                gtk_text_view_set_editable(
                    GTK_TEXT_VIEW(fileViews[static_cast<std::size_t>(to)]),
                    gtk_text_view_get_editable(GTK_TEXT_VIEW(fileViews[static_cast<std::size_t>(from)])));
                if (GtkWidget* lt = labelOf(kSettingsPages[static_cast<std::size_t>(i)]))
                    if (GtkWidget* lf = labelOf(kSettingsPages[static_cast<std::size_t>(i - 1)])) {
                        gtk_label_set_text(GTK_LABEL(lt), gtk_label_get_text(GTK_LABEL(lf)));
                        gtk_widget_set_tooltip_text(lt, viewer::tooltipOf(lf).c_str());
                    }
            }
        }
        target = kSettingsPages[static_cast<std::size_t>(at)];
        if (GtkWidget* l = labelOf(target))
            gtk_label_set_text(GTK_LABEL(l), file2edit.c_str());
    }
    // Done with or without switching, and before the view is checked, since later calls read the
    // open files from here.
    if (GtkWidget* l = labelOf(target))
        gtk_widget_set_tooltip_text(l, path->c_str());
    const int idx = indexOf(target);
    if (idx < 0 || static_cast<std::size_t>(idx) >= fileViews.size() || !fileViews[static_cast<std::size_t>(idx)])
        return;
    // With an error code, a check that fails counts as a missing file and does not throw.
    std::error_code ec;
    if (fs::exists(*path, ec))
        loadViewerPage(idx, *path);
    else
        showViewerText(
            idx, _("# This file doesn't exist yet!") + "\n" + _("# Edit here and Click 'Save' to create it."), true);
    if (switching) {
        if (GObject* nb = object("nbk_Main"))
            if (GtkWidget* page = widget("tb_Viewer"))
                gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), gtk_notebook_page_num(GTK_NOTEBOOK(nb), page));
        // The same index is used for viewerPages, for fileViews and as the tab number, so all
        // three must keep one order.
        if (GObject* nb = object("nbk_Viewer"))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), idx);
    }
}

// Writes intro before editFile runs, so a new file is loaded like an existing one and the notice
// for missing files is not shown. A file found to exist is not overwritten, and an empty intro
// creates nothing.
void GtkViewModel::_editProcFile(const std::string& fname, const std::string& loc, const std::string& intro)
{
    if (!intro.empty())
        if (const auto path = _locFile(fname, loc)) {
            std::error_code ec;
            if (!fs::exists(*path, ec))
                try {
                    fs::create_directories(path->parent_path(), ec);
                    writeFileAtomic(*path, intro);
                } catch (const std::exception& e) {
                    // A failed write is only logged; if the file is still missing, editFile shows
                    // its notice on the page.
                    QS_LOG(vlog(), logging::DEBUG) << "Cannot write file " << path->string() << ": " << e.what();
                }
        }
    editFile(fname, loc);
}

namespace {

// The starter of a TeX additions file: what it is (a text with the project's
// id in its braces) and the configuration it belongs to.
std::string texStarter(const std::string& what, const std::string& prjid, const std::string& cfg)
{
    // The project id is filled in before the second line is joined on, so it cannot take the
    // braces meant for the configuration. For a configuration Main the untranslated second line
    // reads "% Saved Configuration name: Main".
    return inkstave::replaceAll(what, "{}", prjid) + "\n" +
           inkstave::replaceAll(_("% Saved Configuration name: {}"), "{}", cfg) + "\n";
}

// Must not be empty, or _editProcFile would skip creating the style sheet.
const char* const kEmptyStyleSheet = "# This file is currently empty\n";

} // namespace

// The widget argument is unused, which lets updateViewNedit pass null.
void GtkViewModel::onEditModsTeX(GtkWidget*)
{
    const Project* p = currentProject();
    if (!p)
        return;
    _editProcFile(
        "quireset-mods.tex", "cfg",
        texStarter(_("% This is the .tex file specific for the {} project used by Quireset."), p->prjid, cfgid()));
}

void GtkViewModel::onEditPreModsTeX(GtkWidget*)
{
    const Project* p = currentProject();
    if (!p)
        return;
    _editProcFile("quireset-premods.tex", "cfg",
                  texStarter(_("% This is the preprocessing .tex file specific for the {} project used by Quireset."),
                             p->prjid, cfgid()));
}

void GtkViewModel::onEditModsSty(GtkWidget*)
{
    if (!currentProject())
        return;
    _editProcFile("quireset-mods.sty", "cfg", kEmptyStyleSheet);
}

// Unlike quireset-mods.sty, this file lies in the project folder, so it stays the same file when
// only the configuration changes.
void GtkViewModel::onEditCustomSty(GtkWidget*)
{
    if (!currentProject())
        return;
    _editProcFile("custom.sty", "prj", kEmptyStyleSheet);
}

// The path is split so that its parent folder goes in as loc; the parent must contain a slash or
// backslash for _locFile to take it as a folder. No starter text is given, so a missing script is
// not created.
void GtkViewModel::onEditScriptFile(GtkWidget*)
{
    const auto script = pathSetting("customScript");
    if (!script || script->empty())
        return;
    const fs::path path(*script);
    _editProcFile(path.filename().string(), path.parent_path().string());
}

void GtkViewModel::onEditChangesFile(GtkWidget* btn)
{
    const Project* p = currentProject();
    if (!p)
        return;
    std::error_code ec;
    // Only a call from a button opens ProofsheetChanges.txt, and only if it exists;
    // updateViewNedit passes null and gets changes.txt alone.
    if (btn && fs::exists(p->path / "ProofsheetChanges.txt", ec))
        _editProcFile("ProofsheetChanges.txt", "prj");
    _editProcFile("changes.txt", "cfg");
}

void GtkViewModel::onEditMaps(GtkWidget*)
{
    const auto fname = getBookFilename(mapsBookCode());
    if (!fname || fname->empty())
        return;
    _editProcFile(*fname, "prj");
    // Shows only the last part of the name, in case it includes folders.
    if (GtkWidget* l = widget("l_Settings1"))
        gtk_label_set_text(GTK_LABEL(l), fs::path(*fname).filename().c_str());
}

// The order matters, since the Settings pages put the newest file first: the maps file is opened
// last.
void GtkViewModel::updateViewNedit()
{
    if (get("c_useModsTex").isSet())
        onEditModsTeX(nullptr);
    if (get("c_useProofsheetChanges").isSet())
        onEditChangesFile(nullptr);
    if (get("c_inclMaps").isSet())
        onEditMaps(nullptr);
}

void GtkViewModel::clearEditableBuffers()
{
    // The front matter is read afresh; the Settings pages lose their files
    // (those of the new configuration open again by their options).
    const auto& pages = window::viewerPages();
    if (!uneditedText.empty())
        uneditedText[0].clear();
    if (!fileViews.empty())
        setBufferText(fileViews[0], "");
    for (std::size_t n = 0; n < kSettingsPages.size(); ++n) {
        const std::string page = kSettingsPages[n].substr(3);
        if (GtkWidget* l = widget("l_" + page)) {
            // editFile reads the open files from these tooltips, so a path left here would still
            // count as open after the switch.
            gtk_widget_set_tooltip_text(l, nullptr);
            gtk_label_set_text(GTK_LABEL(l), (_("Settings") + " " + std::to_string(n + 1)).c_str());
        }
        const auto it = std::find(pages.begin(), pages.end(), page);
        const auto i = static_cast<std::size_t>(it - pages.begin());
        // A page that is not in viewerPages, or has no view, gets its label reset but has no
        // buffer to clear.
        if (it != pages.end() && i < fileViews.size()) {
            if (i < uneditedText.size())
                uneditedText[i].clear();
            setBufferText(fileViews[i], "");
        }
    }
}

} // namespace qs
