// The choosers of the settings that name files or folders: each keeps its
// button's tooltip (the path), its label (the file's name) and, where there
// is one, its check box in step with the view's file-valued attribute.
#include "core/project.h"
#include "core/viewarchive.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/archive.h"
#include "services/files/paths.h"
#include "services/files/pdfconfig.h"
#include "services/files/runner.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qs {

namespace {

// What a PDF's label shows: its file name when it ends in ".pdf".
std::string pdfDisplayName(const std::string& path)
{
    // The comparison is case-sensitive: "/a/map.pdf" shows as "map.pdf", while "/a/map.PDF" keeps
    // its whole path. The size test comes first because size() - 4 would wrap around for a shorter
    // string.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".pdf") == 0 ? fs::path(path).filename().string()
                                                                             : path;
}

// Falls back to the program folder when the wanted subfolder is absent, so the chooser starts in a
// more general place. The error_code overload makes a failed check count as "no folder" instead of
// throwing.
fs::path assetsFolder(const char* sub)
{
    const fs::path p = pycodedir() / "PDFassets" / sub;
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : pycodedir();
}

} // namespace

// Shared by the PDF choosers: it picks the start folder, runs the dialog, then writes the
// attribute, the button's tooltip and the label. The widget ids are built from ident, "c_" for the
// check box and "lb_" for the label, while attr names the attribute, so the two may differ, as
// with "inclFrontMatter" and "FrontPDFs".
void GtkViewModel::_onPDFClicked(const std::string& title, bool single, const fs::path& basedir,
                                 const std::string& ident, const std::string& attr, GtkWidget* btn, bool chkbx)
{
    fs::path start = basedir;
    const auto& current = attribute(attr);
    std::error_code ec;
    if (!current.empty()) {
        // The dialog opens where the current choice lies. The path from pathSetting is preferred
        // to the raw stored text, and basedir stays the start if that folder no longer exists.
        const fs::path dir = fs::path(pathSetting(attr).value_or(current.front())).parent_path();
        if (!dir.empty() && fs::is_directory(dir, ec))
            start = dir;
    }
    const auto chosen =
        fileChooser(title, {{_("PDF files"), {"*.pdf"}, "application/pdf", true}}, !single, false, false, start);
    // A cancelled dialog changes nothing: attribute, tooltip, label and check box keep the earlier
    // choice.
    if (!chosen || chosen->empty())
        return;
    // Choosing a file also switches its setting on. The object is looked up first, so a setting
    // without such a check box is passed over.
    if (chkbx && object("c_" + ident))
        set("c_" + ident, Value(true), -1);
    std::vector<std::string> paths, names;
    for (const auto& p : *chosen) {
        paths.push_back(p.string());
        names.push_back(pdfDisplayName(p.string()));
    }
    setAttribute(attr, single ? std::vector<std::string>{paths.front()} : paths);
    std::string tip, label;
    // For "/a/x.pdf" and "/b/y.pdf" the tooltip gets both full paths on separate lines and the
    // label reads "x.pdf, y.pdf". With single set the dialog is asked for one file, so both texts
    // match the one stored path.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        tip += (i ? "\n" : "") + paths[i];
        label += (i ? ", " : "") + names[i];
    }
    if (btn)
        gtk_widget_set_tooltip_text(btn, tip.c_str());
    if (GtkWidget* l = widget("lb_" + ident); l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), label.c_str());
    changed();
}

void GtkViewModel::onFrontPDFsClicked(GtkWidget* btn)
{
    // Front matter may name several files, hence single is false; without a project the start
    // folder is an empty path.
    _onPDFClicked(_("Select one or more PDF(s) for FRONT matter"), false, project() ? project()->path : fs::path(),
                  "inclFrontMatter", "FrontPDFs", btn);
}

void GtkViewModel::onBackPDFsClicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select one or more PDF(s) for BACK matter"), false, project() ? project()->path : fs::path(),
                  "inclBackMatter", "BackPDFs", btn);
}

void GtkViewModel::onWatermarkPDFclicked(GtkWidget* btn)
{
    // One file only, so a new choice replaces the old one; the dialog starts among the watermarks
    // unless a current choice gives a folder that still exists.
    _onPDFClicked(_("Select Watermark PDF file"), true, assetsFolder("watermarks"), "applyWatermark", "watermarks",
                  btn);
}

void GtkViewModel::onPageBorderPDFclicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select Page Border PDF file"), true, assetsFolder("border-art"), "inclPageBorder", "pageborder",
                  btn);
}

void GtkViewModel::onSectionHeaderPDFclicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select Section Header PDF file"), true, assetsFolder("border-art"), "inclSectionHeader",
                  "sectionheader", btn);
}

void GtkViewModel::onEndOfBookPDFclicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select End of Book PDF file"), true, assetsFolder("border-art"), "inclEndOfBook", "endofbook",
                  btn);
}

void GtkViewModel::onVerseDecoratorPDFclicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select Verse Decorator PDF file"), true, assetsFolder("border-art"), "inclVerseDecorator",
                  "versedecorator", btn);
}

void GtkViewModel::onSelectDiffPDFclicked(GtkWidget* btn)
{
    fs::path base;
    // Without a project the base stays empty, and the chooser gets no folder of its own to start
    // in.
    if (const Project* p = currentProject())
        base = p->printPath();
    // The final false keeps the shared handler from looking for a check box named "c_diffPDF" and
    // ticking it.
    _onPDFClicked(_("Select a PDF file to compare with"), true, base, "diffPDF", "diffPDF", btn, false);
    GtkWidget* l = widget("lb_diffPDF");
    const bool empty = !l || !GTK_IS_LABEL(l) || std::string(gtk_label_get_text(GTK_LABEL(l))).empty();
    if (empty && l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), _("Previous PDF (_1)").c_str());
    makeLabelBold("l_selectDiffPDF", !empty);
}

void GtkViewModel::resetComparePDFfileToPrevious(GtkWidget*)
{
    // An empty attribute stands for comparing with the previous PDF. The tooltip, the label text
    // and the bold mark are put back with it, so that the window does not go on showing the file
    // chosen before.
    setAttribute("diffPDF", {});
    if (GtkWidget* b = widget("btn_selectDiffPDF"))
        gtk_widget_set_tooltip_text(b, nullptr);
    if (GtkWidget* l = widget("lb_diffPDF"); l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), _("Previous PDF (_1)").c_str());
    makeLabelBold("l_selectDiffPDF", false);
}

void GtkViewModel::makeLabelBold(const std::string& id, bool on)
{
    // The look comes from the style class "changed", so nothing in the label's text is touched.
    // Adding the class when it is there, or removing it when it is not, has no effect, and callers
    // need not track the state.
    GtkWidget* w = widget(id);
    if (!w)
        return;
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    if (on)
        gtk_style_context_add_class(ctx, "changed");
    else
        gtk_style_context_remove_class(ctx, "changed");
}

void GtkViewModel::onSelectFigureFolderClicked(GtkWidget*)
{
    // No file filters are given, because this dialog picks a folder; the fourth argument asks for
    // that.
    const auto chosen = fileChooser(_("Select the folder containing image files"), {}, false, true);
    if (!chosen || chosen->empty())
        return;
    setAttribute("customFigFolder", {chosen->front().string()});
    // The label shows the whole folder path, as refreshFileLabels does for this attribute, where
    // the PDF settings show just a file name.
    if (GtkWidget* l = widget("lb_selectFigureFolder"); l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), chosen->front().string().c_str());
    if (object("c_useCustomFolder"))
        set("c_useCustomFolder", Value(true), -1);
    changed();
}

// Rewrites the labels from the stored attributes, for when these were changed without a chooser.
// An empty attribute clears its label, so no earlier name stays visible. Only labels are written
// here; tooltips and check boxes are left alone.
void GtkViewModel::refreshFileLabels()
{
    for (const auto& [label, attr] :
         {std::pair{"lb_inclPageBorder", "pageborder"}, std::pair{"lb_inclSectionHeader", "sectionheader"},
          std::pair{"lb_inclEndOfBook", "endofbook"}, std::pair{"lb_inclVerseDecorator", "versedecorator"},
          std::pair{"lb_selectFigureFolder", "customFigFolder"}}) {
        GtkWidget* l = widget(label);
        if (!l || !GTK_IS_LABEL(l))
            continue;
        const auto& paths = attribute(attr);
        // Emptiness is tested first because front() on an empty list is undefined. Only the first
        // path is shown, as each of these settings holds a single file or folder.
        const std::string shown = paths.empty()                            ? std::string()
                                  : std::string(attr) == "customFigFolder" ? paths.front()
                                                                           : pdfDisplayName(paths.front());
        gtk_label_set_text(GTK_LABEL(l), shown.c_str());
    }
}

// Unlike the PDF choosers, cancelling here is an answer: it empties the attribute, unticks
// c_processScript, removes the tooltip and greys out the controls that depend on a script.
void GtkViewModel::onSelectScriptClicked(GtkWidget* btn)
{
    fs::path base;
    if (const Project* p = currentProject())
        base = p->printPath();
    const auto chosen = fileChooser(_("Select a Custom Script file"),
                                    {{_("Executable Scripts"), {"*.bat", "*.exe", "*.sh"}, "application/bat", true},
                                     {_("All Files"), {"*"}, "", false}},
                                    false, false, false, base);
    const bool on = chosen && !chosen->empty();
    setAttribute("customScript", on ? std::vector<std::string>{chosen->front().string()} : std::vector<std::string>{});
    if (object("c_processScript"))
        set("c_processScript", Value(on), -1);
    // The temporary string lives until the call returns, and GTK keeps its own copy of the text. A
    // null text removes the tooltip.
    if (btn)
        gtk_widget_set_tooltip_text(btn, on ? chosen->front().string().c_str() : nullptr);
    // When to run the script and the edit button make sense only with a script chosen, so their
    // sensitivity follows the same flag.
    for (const char* id : {"r_when2processScript_before", "r_when2processScript_after", "btn_editScript"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, on);
    changed();
}

void GtkViewModel::onSelectXrFileClicked(GtkWidget* btn)
{
    fs::path base;
    // The shared cross-reference folder lies beside the project's folder, not in it: for a project
    // at /p/ABC the dialog starts in "/p/_Cross References".
    if (const Project* p = currentProject())
        base = p->path.parent_path() / "_Cross References";
    const auto chosen = fileChooser(_("Select a Custom Cross-Reference file"),
                                    {{_("Cross-reference files"), {"*.xrf"}, "text/plain", true},
                                     {_("Extended cross-reference files"), {"*.xre"}, "", false},
                                     {_("XML cross-reference files"), {"*.xml"}, "", false},
                                     {_("All Files"), {"*"}, "", false}},
                                    false, false, false, base);
    const bool on = chosen && !chosen->empty();
    // A cancelled dialog empties the attribute and the tooltip. The source list is moved to
    // "custom" on a real choice only; a cancel leaves it on its present entry.
    setAttribute("customXRfile", on ? std::vector<std::string>{chosen->front().string()} : std::vector<std::string>{});
    if (on && object("fcb_xRefExtListSource"))
        set("fcb_xRefExtListSource", Value("custom"), -1);
    if (btn)
        gtk_widget_set_tooltip_text(btn, on ? chosen->front().string().c_str() : nullptr);
    changed();
}

void GtkViewModel::onSelectModuleClicked(GtkWidget* btn)
{
    fs::path base;
    const Project* prj = currentProject();
    if (prj) {
        std::error_code ec;
        // "Modules" is used if it exists; otherwise "_Modules" is passed on without a check.
        base = fs::is_directory(prj->path / "Modules", ec) ? prj->path / "Modules" : prj->path / "_Modules";
    }
    const auto chosen = fileChooser(_("Select a Module"),
                                    {{_("Modules"), {"*.sfm"}, "text/plain", true}, {_("All Files"), {"*"}, "", false}},
                                    false, false, false, base);
    GtkWidget* label = widget("lb_bibleModule");
    if (chosen && !chosen->empty()) {
        const fs::path file = chosen->front();
        // Inside the project the module is kept by its place there, so the
        // project can move.
        std::string stored = file.string();
        if (prj) {
            // A result equal to the input, or one starting with "..", means the file is outside
            // the project and keeps its full path. With the project at /p/ABC,
            // /p/ABC/Modules/m.sfm is stored as "${prjdir}/Modules/m.sfm", while /p/XYZ/m.sfm
            // stays as it is.
            const std::string rel = saferelpath(file.string(), prj->path.string());
            if (rel != file.string() && !rel.starts_with(".."))
                stored = "${prjdir}/" + rel;
        }
        setAttribute("moduleFile", {stored});
        if (label && GTK_IS_LABEL(label))
            gtk_label_set_text(GTK_LABEL(label), file.filename().string().c_str());
        // The tooltip takes the real path, not the stored form with "${prjdir}", so the user sees
        // where the file is.
        if (btn)
            gtk_widget_set_tooltip_text(btn, file.string().c_str());
        set("r_book", Value("module"), -1);
    } else {
        // Cancelling drops the module altogether: attribute, label and tooltip are emptied and
        // r_book goes back to "single", so the book choice never points at a module that is no
        // longer named.
        setAttribute("moduleFile", {});
        if (label && GTK_IS_LABEL(label))
            gtk_label_set_text(GTK_LABEL(label), "");
        if (btn)
            gtk_widget_set_tooltip_text(btn, nullptr);
        set("r_book", Value("single"), -1);
    }
    // Called after either branch, once moduleFile and r_book agree with each other.
    updateDialogTitle();
    changed();
}

} // namespace qs

// ---- Settings from a PDF or a settings zip -------------------------------------

namespace qs {

// There are three outcomes. A cancel returns the import source to "config" and forgets the file; a
// file without settings shows an error and leaves the earlier source untouched; a usable file
// becomes the source and its categories are offered.
void GtkViewModel::onSelectPDForZIPfileToImport(GtkWidget* btn)
{
    fs::path base;
    if (const Project* p = currentProject())
        base = p->printPath();
    const auto chosen =
        fileChooser(_("Select a PDF (or ZIP archive) to import the settings from"),
                    {{_("PDF/ZIP files"), {"*.pdf", "*.zip"}, "application/pdf", true}}, false, false, false, base);
    GtkWidget* label = widget("lb_impSource_pdf");
    if (!chosen || chosen->empty()) {
        set("r_impSource", Value("config"), -1);
        setAttribute("impSourcePDF", {});
        if (btn)
            gtk_widget_set_tooltip_text(btn, nullptr);
        if (label && GTK_IS_LABEL(label))
            gtk_label_set_text(GTK_LABEL(label), "");
        return;
    }
    std::optional<std::string> zip;
    try {
        // A file that cannot be read and a file that holds no settings are treated alike: an
        // exception just leaves zip empty, and the message below covers both cases.
        zip = getPDFconfig(chosen->front());
    } catch (const std::exception&) {
        zip.reset();
    }
    if (!zip) {
        doError(_("PDF/ZIP Import Config Error"),
                _("Cannot find any settings to import from the selected file.") + "\n\n" +
                    _("If importing from a PDF (created with Quireset version 2.3 or later) check ") +
                    _("if it was created with 'Include Config Settings Within PDF' option enabled."));
        return;
    }
    set("r_impSource", Value("pdf"), -1);
    // Reached only after settings were found in the file, so a failed pick never replaces a
    // working source. The path is stored here, not the settings read from it.
    setAttribute("impSourcePDF", {chosen->front().string()});
    if (btn)
        gtk_widget_set_tooltip_text(btn, chosen->front().c_str());
    if (label && GTK_IS_LABEL(label))
        gtk_label_set_text(GTK_LABEL(label), pdfDisplayName(chosen->front().string()).c_str());
    takeAllImportCategoriesShown();
    // Runs last, when the source, its path and the categories are all in place; the null argument
    // shows that no widget set this off.
    setImportButtonOKsensitivity(nullptr);
}

void GtkViewModel::onSelectTargetFolderClicked(GtkWidget* btn)
{
    const auto chosen = fileChooser(_("Select a folder to extract the settings into"), {}, false, true);
    if (chosen && !chosen->empty()) {
        setAttribute("impTargetFolder", {chosen->front().string()});
        if (btn)
            gtk_widget_set_tooltip_text(btn, chosen->front().c_str());
        if (GtkWidget* l = widget("lb_tgtFolder"); l && GTK_IS_LABEL(l))
            gtk_label_set_text(GTK_LABEL(l), chosen->front().c_str());
    }
    // Refreshed after a cancel too, though the folder chosen before is then kept.
    setImportButtonOKsensitivity(nullptr);
}

// True only when something was unpacked; each failure leaves a message in the status line and
// gives false, and no exception derived from std::exception gets out. The extension is compared in
// lower case, so "A.PDF" counts as a PDF. It chooses only the wording of the messages; the reading
// is the same for both kinds.
bool GtkViewModel::unpackSettingsOf(const fs::path& file, const fs::path& folder)
{
    // A PDF carries its settings inside; a zip is a settings zip or a
    // project archive, read as the import reads it.
    const bool pdf = inkstave::asciiLower(file.extension().string()) == ".pdf";
    const std::string name = file.filename().string();
    const std::string sorry =
        pdf ? _("Sorry, that PDF doesn't seem to be a valid Quireset file with config settings included in it.")
            : inkstave::replaceAll(_("Sorry, {} holds no Quireset configuration settings to unpack."), "{}", name);
    // Checked before the source is opened, so a missing folder is reported even when the file is
    // unusable too.
    if (folder.empty()) {
        doStatus(_("Choose a folder to unpack the settings into."));
        return false;
    }
    std::vector<std::string> notes;
    try {
        const auto src = openSettingsSource(file);
        // No source at all and a source from which nothing was unpacked get the same message. src
        // must outlive the call, since the archive is reached through it.
        if (!src || unpackSettings(*src->archive, src->prefix, folder, &notes).empty()) {
            doStatus(sorry);
            return false;
        }
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("window"), logging::WARNING) << "Settings not unpacked: " << e.what();
        // For a PDF the reason goes to the log only and the user reads the general message; for a
        // zip the exception's text is put in place of {why}.
        doStatus(pdf ? sorry
                     : inkstave::replaceAll(
                           inkstave::replaceAll(_("Sorry, the settings of {file} could not be unpacked: {why}"),
                                                "{file}", name),
                           "{why}", e.what()));
        return false;
    }
    doStatus(pdf ? _("PDF settings unpacked. That was easy, wasn't it!")
                 : inkstave::replaceAll(
                       inkstave::replaceAll(_("The settings of {file} were unpacked into {folder}."), "{file}", name),
                       "{folder}", folder.string()));
    showArrivalNotes(name, notes);
    return true;
}

void GtkViewModel::btnUnpackClicked(GtkWidget*)
{
    // The two chooser buttons keep the full paths in their tooltips, and this reads them back;
    // their labels hold shortened names and would not do. GTK returns a copy that must be freed,
    // and g_free accepts null, so a missing button or tooltip simply gives an empty string.
    auto tip = [this](const char* id) {
        GtkWidget* b = widget(id);
        gchar* t = b ? gtk_widget_get_tooltip_text(b) : nullptr;
        std::string s = t ? t : "";
        g_free(t);
        return s;
    };
    const std::string folder = tip("btn_unpack2folder");
    // An empty folder is turned down inside unpackSettingsOf, so the folder is opened only after a
    // successful unpacking.
    if (unpackSettingsOf(tip("btn_pdfZip2unpack"), folder))
        startfile(folder);
}

void GtkViewModel::onPdfZip2unpackClicked(GtkWidget* btn)
{
    const auto chosen = fileChooser(_("Select a PDF (or ZIP archive) to import the settings from"),
                                    {{_("PDF/ZIP files"), {"*.pdf", "*.zip"}, "application/pdf", true}}, false);
    if (chosen && !chosen->empty() && btn) {
        // The tooltip is more than a hint here: btnUnpackClicked takes the file's path from it. A
        // cancel leaves the earlier choice in place.
        gtk_widget_set_tooltip_text(btn, chosen->front().c_str());
        gtk_button_set_label(GTK_BUTTON(btn), pdfDisplayName(chosen->front().string()).c_str());
    }
}

void GtkViewModel::onUnpack2folderClicked(GtkWidget* btn)
{
    const auto chosen = fileChooser(_("Select a folder to extract the settings into"), {}, false, true);
    if (chosen && !chosen->empty() && btn) {
        gtk_widget_set_tooltip_text(btn, chosen->front().c_str());
        // Only the last part of the path fits the button, "/a/out" showing as "out"; the whole
        // path stays in the tooltip, where btnUnpackClicked reads it.
        gtk_button_set_label(GTK_BUTTON(btn), chosen->front().filename().c_str());
    }
}

} // namespace qs
