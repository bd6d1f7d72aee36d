/*
 * Drives the PDF preview window: it decides which PDF belongs to the current project, sends it to
 * the viewer, and turns toolbar and dialog events into viewer calls. showPDFmode steers much of
 * this, choosing between the built-in preview, the external viewer and opening the print folder.
 * Paths come from the project and the model and end in loadnshow or startfile, or in clearing the
 * viewer when there is nothing to show. Changes to rules or grid redraw the open page first and
 * may then request a new print run, which shows its result through onShowPDF when it succeeds. The
 * handlers use pdf_viewer mostly without checking it, so they rely on the constructor having
 * finished.
 */
#include "mainwindow/preview/previewcontrol.h"

#include "core/jobstarter.h"
#include "core/project.h"
#include "core/version.h"
#include "inkstave/text.h"
#include "layout/parlocs.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/windowerror.h"
#include "mainwindow/preview/detail/previewshared.h"
#include "mainwindow/preview/previewlogic.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/files/runner.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace fs = std::filesystem;

namespace qs {

using window::flagOf;
using window::numberOf;
using window::setQuietly;

// Throws WindowError when the notebook is absent, so a constructed object has a viewer. The tree
// view gets no such check and is passed on as found.
PreviewControl::PreviewControl(GtkViewModel& m) : model(m)
{
    auto* nb = GTK_NOTEBOOK(model.object("nbk_PDFviewer"));
    auto* tv = GTK_TREE_VIEW(model.object("tv_pdfContents"));
    if (!nb)
        throw WindowError("The interface description has no nbk_PDFviewer");
    // The viewer receives a reference to this object while pdf_viewer is still null, because the
    // pointer is assigned after PDFViewer's constructor returns. Callbacks that could arrive that
    // early must test the pointer, as set_preview_pages does.
    pdf_viewer = std::make_unique<PDFViewer>(model, *this, nb, tv);
    updateShowPDFmenu();
}

// Defaulted in this file because destroying the viewer through its smart pointer needs the
// complete PDFViewer type.
PreviewControl::~PreviewControl() = default;

GtkWidget* PreviewControl::dialog() const
{
    return model.widget("dlg_preview");
}

// Gives the path the current project's PDF would have, without checking that the file exists. No
// project, or an exception while the name is built, gives nullopt, so callers have a single empty
// case to handle.
std::optional<fs::path> PreviewControl::scopePdf() const
{
    const Project* prj = model.currentProject();
    if (!prj)
        return std::nullopt;
    try {
        return prj->printPath() / model.getPDFname(std::nullopt, true);
    } catch (const std::exception& e) {
        QS_LOG(window::previewLog(), logging::DEBUG) << "No PDF name: " << e.what();
        return std::nullopt;
    }
}

// Names the layout file after the first base name, in the print folder of the active
// configuration, or the default one if none is set. For a first name "A" the result ends in
// "A.parlocs". Existence is not checked here.
std::optional<fs::path> PreviewControl::parlocsFile() const
{
    const Project* prj = model.currentProject();
    if (!prj)
        return std::nullopt;
    try {
        const auto names = model.baseTeXPDFnames();
        if (names.empty() || names.front().empty())
            return std::nullopt;
        const auto& cfg = model.configId();
        return prj->printPath(cfg ? std::optional<std::string_view>(*cfg) : std::nullopt) /
               (names.front() + ".parlocs");
    } catch (const std::exception& e) {
        QS_LOG(window::previewLog(), logging::DEBUG) << "No layout file name: " << e.what();
        return std::nullopt;
    }
}

void PreviewControl::onShowPDF(const std::optional<fs::path>& path, const std::map<std::string, fs::path>& extras)
{
    // An explicit path wins; the project's own PDF is the fallback.
    const auto pdf = path ? path : scopePdf();
    std::error_code ec;
    // The error_code overload makes a failed lookup count as not existing instead of throwing out
    // of a UI handler.
    const bool exists = pdf && fs::exists(*pdf, ec);
    if (showPDFmode == "preview") {
        if (exists) {
            LoadOptions o;
            fs::path main = *pdf;
            // When mainPdfOf yields another file, that file is loaded in place of the given one
            // and no layout file is passed. Otherwise the PDF is shown as it is, together with the
            // project's layout file.
            if (auto m = preview::mainPdfOf(*pdf))
                main = *m;
            else
                o.parlocs = parlocsFile();
            o.rtl = flagOf(model, "c_RTLbookBinding");
            o.widget = dialog();
            o.isdiglot = flagOf(model, "c_diglot");
            pdf_viewer->loadnshow(main, std::nullopt, extras, o);
        } else
            pdf_viewer->clear(dialog());
    } else if (showPDFmode == "sysviewer") {
        if (exists)
            startfile(*pdf);
    } else if (showPDFmode == "openfolder") {
        if (exists)
            if (const Project* prj = model.currentProject())
                startfile(prj->printPath());
    }
}

// Shows the project's PDF if it is newer than its configuration, and clears the viewer otherwise.
// With a PDF from 10:05 and a configuration saved at 10:10, the PDF is out of date and the preview
// is emptied.
void PreviewControl::showmybook(bool isfirst)
{
    // Only the primary text's window shows its PDF.
    if (!model.initialised || model.otherDiglot || showPDFmode != "preview")
        return;
    const auto pdf = scopePdf();
    std::error_code ec;
    if (pdf && fs::exists(*pdf, ec)) {
        const fs::path cfg = model.configPath() / "quireset.cfg";
        // Without a configuration file there is nothing to compare ages with, so the viewer keeps
        // what it has rather than being cleared.
        if (!fs::exists(cfg, ec))
            return;
        if (auto bks = model.getBooks(std::nullopt))
            for (const auto& b : *bks)
                model.get_adjlist(b);
        if (fs::last_write_time(*pdf, ec) > fs::last_write_time(cfg, ec)) {
            // North-east gravity makes the window's top right corner its reference point for
            // positioning; it is set on the first showing.
            if (isfirst && dialog())
                gtk_window_set_gravity(GTK_WINDOW(dialog()), GDK_GRAVITY_NORTH_EAST);
            const auto names = model.baseTeXPDFnames();
            if (!names.empty() && !names.front().empty()) {
                LoadOptions o;
                o.rtl = flagOf(model, "c_RTLbookBinding");
                o.parlocs = parlocsFile();
                o.widget = dialog();
                o.page = 1;
                o.isdiglot = flagOf(model, "c_diglot");
                pdf_viewer->loadnshow(*pdf, std::nullopt, {}, o);
                return;
            }
        }
    }
    pdf_viewer->clear(dialog());
}

// Both parts are optional: absent units leave their label alone, while an absent page count blanks
// the count label.
void PreviewControl::set_preview_pages(std::optional<int> npages, const std::optional<std::string>& units)
{
    if (units)
        setQuietly(model, "l_pdfPgsSprds", Value(*units));
    if (!npages) {
        setQuietly(model, "l_pdfPgCount", Value(""));
        return;
    }
    // Stands in for the viewer's own range while no viewer exists yet: with 12 pages it is 0, 12,
    // 12.
    std::tuple<int, int, int> mm{0, *npages, *npages};
    if (pdf_viewer)
        mm = pdf_viewer->current().minmaxnumpages();
    setQuietly(model, "l_pdfPgCount", Value(preview::pageCountLabel(npages, mm)));
}

// Builds the mode menu afresh from the list store, so the highlighted entry follows showPDFmode.
// With a user configuration the mode is read back from it first, so a new mode must be stored
// there before this is called.
void PreviewControl::updateShowPDFmenu()
{
    if (model.userconfig)
        showPDFmode = model.userconfig->get("init", "showPDFmode", "preview");
    auto* btn = model.object("btn_menu_showPDF");
    auto* ls = GTK_TREE_MODEL(model.object("ls_showPDF"));
    if (!btn || !ls)
        return;
    GtkWidget* menu = gtk_menu_new();
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(ls, &it); ok; ok = gtk_tree_model_iter_next(ls, &it)) {
        gchar *label = nullptr, *value = nullptr;
        // Column 0 holds the label and column 1 the mode value. GTK returns newly allocated
        // copies, which are freed at the end of the loop body.
        gtk_tree_model_get(ls, &it, 0, &label, 1, &value, -1);
        const std::string v = value ? value : "";
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* l = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(l), 0);
        // The label goes into Pango markup, where a raw ampersand or angle bracket would make the
        // whole string invalid.
        gchar* esc = g_markup_escape_text(_(label ? label : "").c_str(), -1);
        const std::string markup =
            v == showPDFmode ? std::string("<b><span foreground=\"medium blue\">") + esc + "</span></b>" : esc;
        g_free(esc);
        gtk_label_set_markup(GTK_LABEL(l), markup.c_str());
        gtk_container_add(GTK_CONTAINER(item), l);
        // The item owns its copy of the mode and frees it when destroyed, since the string in this
        // loop is gone by the time the item is activated.
        g_object_set_data_full(G_OBJECT(item), "mode", g_strdup(v.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, PreviewControl* c) {
                             // Passing the char pointer as a std::string copies it, so the mode
                             // stays valid even though the call replaces the menu that holds the
                             // original.
                             c->set_showPDFmode(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "mode")));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_free(label);
        g_free(value);
    }
    gtk_widget_show_all(menu);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(btn), menu);
}

// The mode is stored before the menu is rebuilt, because updateShowPDFmenu reads it back and would
// otherwise restore the old one. The PDF is then shown again in the new mode.
void PreviewControl::set_showPDFmode(const std::string& mode)
{
    showPDFmode = mode;
    if (model.userconfig)
        model.userconfig->set("init", "showPDFmode", mode);
    updateShowPDFmenu();
    onShowPDF();
}

// Starts a print run, or waits while a job is running or printing is locked. A printRun hook, if
// set, replaces the whole default path, including the saving of the lists.
void PreviewControl::requestPrint()
{
    if (model.jobRunning || isLocked()) {
        // Asked again a quarter of a second later, until the way is free.
        if (!rerun_.pending())
            rerun_.after(250, [this] { requestPrint(); });
        return;
    }
    if (printRun) {
        printRun();
        return;
    }
    if (!model.callback)
        return;
    // The run reads the lists the preview's edits changed from their files.
    model.saveAdjlists();
    model.savePics();
    auto job = (*model.callback)(model, JobRequest{});
    // A failed or refused job leaves the viewer as it is.
    if (job && job->res == 0 && !job->refused)
        onShowPDF();
}

// ---- Handlers ---------------------------------------------------------------------------

void PreviewControl::onClosePreview()
{
    if (GtkWidget* d = dialog())
        gtk_widget_hide(d);
}

void PreviewControl::onShowMainDialogClicked()
{
    if (GtkWidget* d = dialog(); d && !gtk_widget_get_visible(d))
        gtk_widget_show_all(d);
    if (model.mw)
        gtk_window_present(GTK_WINDOW(model.mw));
}

void PreviewControl::onPDFviewerTabChanged(int) {}

// The flag is raised around the write so that onEditingPgNum can tell the program's own change
// from typing and does not schedule another page change.
void PreviewControl::setPageEntry(const std::string& text)
{
    settingEntry_ = true;
    setQuietly(model, "t_pgNum", Value(text));
    settingEntry_ = false;
}

// Typing takes effect through a half-second timer, so the viewer need not jump to page 1 while
// someone is on the way to typing 12.
void PreviewControl::onEditingPgNum()
{
    if (model.loadingConfig || settingEntry_)
        return;
    pgnum_timer.after(500, [this] { onPgNumChanged(); });
}

// Resolves the entry to the nearest page the viewer has and shows it. The field is rewritten if
// its text differs from the resolved number: if "012" resolves to 12, it becomes "12".
void PreviewControl::onPgNumChanged()
{
    const std::string text(inkstave::trim(model.getText("t_pgNum"), " \t"));
    PDFFileViewer& v = pdf_viewer->current();
    const int n = v.closestpnum(preview::pageEntryNumber(text));
    if (std::to_string(n) != text)
        setPageEntry(std::to_string(n));
    v.show_pdf(v.getpnum(n, n), false);
}

void PreviewControl::onBookViewClicked()
{
    pdf_viewer->current().set_zoom_fit_to_screen(false);
    onPgNumChanged();
}

// The field holds a percentage and the viewer takes a factor, so 150 becomes 1.5. The divisor is a
// double because integer division would turn 150 into 1.
void PreviewControl::onZoomLevelChanged()
{
    if (model.loadingConfig)
        return;
    const int pct = preview::zoomFieldPercent(model.getText("s_pdfZoomLevel"));
    pdf_viewer->current().set_zoom(pct / 100.0, true, false);
}

void PreviewControl::onZoomFitClicked()
{
    pdf_viewer->current().set_zoom_fit_to_screen(false);
}

void PreviewControl::onZoom100Clicked()
{
    pdf_viewer->current().set_zoom(1.0);
}

namespace {

// Returns what follows the last underscore of the widget's id, so "btn_page_next" would give
// "next". An id without an underscore comes back whole, since npos + 1 wraps to 0, and a null
// widget gives an empty string. The navigation handlers pass this part on as their command, so
// renaming such a button changes what it does.
std::string idPart(GtkWidget* w)
{
    const char* n = w ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    const std::string id = n ? n : "";
    return id.substr(id.rfind('_') + 1);
}

} // namespace

void PreviewControl::onNavigatePageClicked(GtkWidget* button)
{
    if (!model.loadingConfig)
        pdf_viewer->current().set_page(idPart(button));
}

void PreviewControl::onSeekPage2fill(GtkWidget* button)
{
    pdf_viewer->current().seekUFpage(idPart(button));
}

void PreviewControl::locateOptionsChanged()
{
    if (!model.loadingConfig)
        pdf_viewer->current().updatePageNavigation();
}

void PreviewControl::onPdfAdjOverlayChanged()
{
    pdf_viewer->content().setShowAdjOverlay(flagOf(model, "c_pdfadjoverlay", true));
}

void PreviewControl::onPdfParaBoxesChanged()
{
    pdf_viewer->content().setShowParaBoxes(flagOf(model, "c_pdfparabounds"));
}

void PreviewControl::onPdfAnalysisChanged()
{
    model.sensiVisible("c_layoutAnalysis"); // its settings button follows it
    pdf_viewer->content().setShowAnalysis(flagOf(model, "c_layoutAnalysis"), numberOf(model, "s_spaceEms", 1.3));
}

// The open page is redrawn at once with the new setting; the request for a fresh print run comes
// after that.
void PreviewControl::showRulesClicked()
{
    pdf_viewer->set("showguides", flagOf(model, "c_gridLines"));
    pdf_viewer->current().show_pdf();
    showRulesOrGridClicked();
}

void PreviewControl::showGridClicked()
{
    pdf_viewer->set("showgrid", flagOf(model, "c_gridGraph"));
    pdf_viewer->current().show_pdf();
    showRulesOrGridClicked();
}

// A print run is requested only when automatic updating is on and the content tab has a document,
// and not while a configuration is being loaded.
void PreviewControl::showRulesOrGridClicked()
{
    if (!model.loadingConfig && flagOf(model, "c_updatePDF") && pdf_viewer->content().document)
        requestPrint();
}

// Writes the same controls that kGridIds lists. A setting added here belongs there too, or
// cancelling the grid dialog would not restore it.
void PreviewControl::onRefreshGridDefaults()
{
    setQuietly(model, "fcb_gridUnits", Value("cm"));
    setQuietly(model, "s_gridMinorDivisions", Value("5"));
    setQuietly(model, "fcb_gridOffset", Value("page"));
    setQuietly(model, "s_gridMajorThick", Value("0.2"));
    setQuietly(model, "col_gridMajor", Value("rgb(204,0,0)"));
    setQuietly(model, "s_gridMinorThick", Value("0.2"));
    setQuietly(model, "col_gridMinor", Value("rgb(98,160,234)"));
}

// Copies the PDF of the current tab to the given path, or to one asked for in a file chooser that
// starts in the last folder used, or the home folder. Cancelling the chooser changes nothing.
void PreviewControl::onSavePDFasClicked(const std::optional<fs::path>& to)
{
    PDFFileViewer& v = pdf_viewer->current();
    if (!v.fname)
        return;
    std::optional<fs::path> chosen = to;
    if (!chosen) {
        fs::path folder = model.userconfig ? fs::path(model.userconfig->get("init", "saveasfolder", "")) : fs::path();
        if (folder.empty())
            folder = g_get_home_dir();
        auto got = model.fileChooser(_("Save PDF As..."), {{_("PDF files"), {}, "application/pdf", true}}, false, false,
                                     true, folder, v.fname->filename().string());
        if (!got || got->empty())
            return;
        chosen = got->front();
    }
    std::string p = chosen->string();
    std::string lower = p;
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of non-ASCII names can be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The length test keeps size() - 4 from wrapping on short names. "out" becomes "out.pdf",
    // "out.PDF" stays as it is, and "a.b" becomes "a.b.pdf".
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".pdf") != 0)
        p += ".pdf";
    std::error_code ec;
    fs::copy_file(*v.fname, p, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::last_write_time(p, fs::last_write_time(*v.fname, ec), ec);
        fs::permissions(p, fs::status(*v.fname, ec).permissions(), ec);
        // Carrying over the time and permissions is best effort. Clearing the code keeps a failure
        // there from being reported as a failed save, as the copy itself has succeeded.
        ec.clear();
    }
    if (ec) {
        model.doError(_("Error saving PDF: ") + ec.message(),
                      _("Unable to save the PDF in the new location:") + "\n" + p);
        model.doStatus(_("Error saving PDF: ") + p);
        return;
    }
    model.doStatus(_("PDF saved as: ") + p);
    if (model.userconfig) {
        std::string folder = fs::path(p).parent_path().string();
        std::replace(folder.begin(), folder.end(), '\\', '/');
        model.userconfig->set("init", "saveasfolder", folder);
    }
}

void PreviewControl::onOpenItClicked()
{
    if (auto& f = pdf_viewer->current().fname)
        startfile(*f);
}

void PreviewControl::onPrintItClicked()
{
    pdf_viewer->current().print_document();
}

// Acts when the option is switched off: it empties the diff tab, deletes the diff PDF and returns
// to the content tab. The tab switch happens even if no name could be worked out or no file was
// there.
void PreviewControl::onCreateDiffClicked()
{
    if (flagOf(model, "c_createDiff"))
        return;
    pdf_viewer->clear(nullptr, std::string("diff"), true);
    if (const Project* prj = model.currentProject()) {
        try {
            const auto names = model.baseTeXPDFnames(std::nullopt, true);
            // The second base name belongs to the difference file; with a single name there is
            // nothing to delete.
            if (names.size() > 1) {
                const fs::path diff = prj->printPath() / (names[1] + ".pdf");
                std::error_code ec;
                if (fs::exists(diff, ec) && fs::remove(diff, ec))
                    model.doStatus(_("Removed _diff file"));
            }
        } catch (const std::exception& e) {
            QS_LOG(window::previewLog(), logging::DEBUG) << "No difference name: " << e.what();
        }
    }
    pdf_viewer->selectTab("content");
}

void PreviewControl::onGenerateReportClicked()
{
    if (auto page = model.runReport()) {
        std::error_code ec;
        if (fs::exists(*page, ec))
            startfile(*page);
    }
}

// ---- Grid settings, manuals, pointers into the main window -----------------------------

namespace {

// Ids of the settings that adjustGridSettings saves and restores. The saved values are matched to
// them by position.
constexpr std::array<const char*, 7> kGridIds = {"fcb_gridUnits",    "s_gridMinorDivisions", "fcb_gridOffset",
                                                 "s_gridMajorThick", "col_gridMajor",        "s_gridMinorThick",
                                                 "col_gridMinor"};

// The build's generated data, where a build tree finds the manuals.
fs::path generatedDir()
{
#ifdef QS_GENDATADIR
    return QS_GENDATADIR;
#else
    return {};
#endif
}

} // namespace

// Runs the grid dialog on the live settings. The values are saved first, so any answer other than
// OK, including closing the window after "Defaults", puts them back; OK applies them through
// showGridClicked.
void PreviewControl::adjustGridSettings()
{
    GtkWidget* dlg = model.widget("dlg_gridSettings");
    if (!dlg || !GTK_IS_DIALOG(dlg))
        return;
    // The settings are expert ones: shown in the dialog whatever the
    // interface level hides in the main window.
    if (GtkWidget* g = model.widget("gr_settingsGridDialog"))
        gtk_widget_show_all(g);
    // The dialog is placed over the preview if that is visible, otherwise over the main window.
    GtkWidget* over = dialog() && gtk_widget_get_visible(dialog()) ? dialog() : model.mw;
    if (over)
        gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(over));
    std::vector<Value> before;
    for (const char* id : kGridIds)
        before.push_back(model.get(id));
    // "Defaults" (response 1) fills the dialog, which stays open.
    int r = ui::runDialog(GTK_DIALOG(dlg));
    while (r == 1) {
        onRefreshGridDefaults();
        r = ui::runDialog(GTK_DIALOG(dlg));
    }
    gtk_widget_hide(dlg);
    if (r == GTK_RESPONSE_OK)
        showGridClicked();
    else
        for (std::size_t i = 0; i < kGridIds.size(); ++i)
            setQuietly(model, kGridIds[i], before[i]);
}

// Loads a manual into its own tab, so the content tab's document is not replaced. The book view
// option is set before the zoom is fitted.
void PreviewControl::showManual(const fs::path& pdf, bool bookView)
{
    LoadOptions o;
    o.widget = dialog();
    pdf_viewer->loadnshow(pdf, std::string("manual"), {}, o);
    setQuietly(model, "c_bkView", Value(bookView));
    pdf_viewer->current().set_zoom_fit_to_screen(false);
    if (GtkWidget* d = dialog())
        gtk_window_present(GTK_WINDOW(d));
}

void PreviewControl::onCatalogClicked(GtkWidget* clicked)
{
    const auto m = preview::findManual(dataDir(), generatedDir(), "OrnamentsCatalogue.pdf");
    if (!m.found) {
        QS_LOG(window::previewLog(), logging::WARNING) << "Ornaments Catalogue not found: " << m.fallback.string();
        return;
    }
    const char* n = clicked ? gtk_buildable_get_name(GTK_BUILDABLE(clicked)) : nullptr;
    // The link with this id opens the catalogue externally even in preview mode; other callers get
    // the built-in viewer in that mode.
    if ((n && std::string(n) == "lb_openOrnamentsCatalog") || showPDFmode != "preview")
        startfile(*m.found);
    else
        showManual(*m.found, false);
}

void PreviewControl::onTechRefClicked()
{
    const auto m = preview::findManual(dataDir(), generatedDir(), "QuiresetTechRef.pdf");
    if (!m.found) {
        QS_LOG(window::previewLog(), logging::WARNING) << "Technical Reference not found: " << m.fallback.string();
        return;
    }
    if (showPDFmode != "preview")
        startfile(*m.found);
    else
        showManual(*m.found, true);
}

// Highlights a control and then raises the main window, so that the user sees where the setting
// lives.
void PreviewControl::pointAt(const std::string& id)
{
    model.highlightwidget(id);
    if (model.mw)
        gtk_window_present(GTK_WINDOW(model.mw));
}

// The viewer is tested because this can be reached before the constructor has stored it.
void PreviewControl::onPreviewOptionChanged()
{
    if (pdf_viewer)
        pdf_viewer->content().optionsChanged();
}

void PreviewControl::onSpinnerClicked()
{
    pointAt("s_autoupdatedelay");
}

void PreviewControl::onAnalysisSettingsClicked()
{
    pointAt("s_spaceEms");
}

} // namespace qs
