// The choosers of the settings that name files or folders: each keeps its
// button's tooltip (the path), its label (the file's name) and, where there
// is one, its check box in step with the view's file-valued attribute.
#include "core/project.h"
#include "mainwindow/gtkview.h"
#include "services/files/paths.h"
#include "services/i18n.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qs {

namespace {

// What a PDF's label shows: its file name when it ends in ".pdf".
std::string pdfDisplayName(const std::string& path)
{
    // The length is tested first because size() - 4 would wrap round on a shorter path and compare
    // would throw. Case matters: "/art/map.pdf" shows as "map.pdf", while "/art/map.PDF" keeps its
    // whole path.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".pdf") == 0 ? fs::path(path).filename().string()
                                                                             : path;
}

fs::path assetsFolder(const char* sub)
{
    // The error code keeps is_directory from throwing. A subfolder that is absent or cannot be
    // examined gives pycodedir() itself, so the chooser still has a place to start.
    const fs::path p = pycodedir() / "PDFassets" / sub;
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : pycodedir();
}

} // namespace

// Shared body of the PDF choosers. The widgets are found through ident ("c_" + ident is the check
// box, "lb_" + ident the label) and the stored value through attr; the two may differ, as
// "inclFrontMatter" and "FrontPDFs" do.
void GtkViewModel::_onPDFClicked(const std::string& title, bool single, const fs::path& basedir,
                                 const std::string& ident, const std::string& attr, GtkWidget* btn, bool chkbx)
{
    fs::path start = basedir;
    const auto& current = attribute(attr);
    std::error_code ec;
    if (!current.empty()) {
        // The folder of the file already chosen wins over basedir, but only while it exists. A
        // bare file name has an empty parent path, which is passed over so that basedir stands.
        const fs::path dir = fs::path(pathSetting(attr).value_or(current.front())).parent_path();
        if (!dir.empty() && fs::is_directory(dir, ec))
            start = dir;
    }
    const auto chosen =
        fileChooser(title, {{_("PDF files"), {"*.pdf"}, "application/pdf", true}}, !single, false, false, start);
    // A cancelled or empty choice leaves here, before the attribute, check box, tooltip or label
    // is touched. The return also guarantees that paths.front() below has an element.
    if (!chosen || chosen->empty())
        return;
    if (chkbx && object("c_" + ident))
        set("c_" + ident, Value(true), -1);
    std::vector<std::string> paths, names;
    for (const auto& p : *chosen) {
        paths.push_back(p.string());
        names.push_back(pdfDisplayName(p.string()));
    }
    setAttribute(attr, single ? std::vector<std::string>{paths.front()} : paths);
    std::string tip, label;
    // Choosing /a/x.pdf and /a/y.pdf gives a tooltip of two lines with the full paths and the
    // label "x.pdf, y.pdf". The names were added in step with the paths, so one index serves both.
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
    // Without a project the start folder is empty, unless a file chosen earlier supplies one.
    _onPDFClicked(_("Select one or more PDF(s) for FRONT matter"), false,
                  project() ? project()->path : fs::path(), "inclFrontMatter", "FrontPDFs", btn);
}

void GtkViewModel::onBackPDFsClicked(GtkWidget* btn)
{
    _onPDFClicked(_("Select one or more PDF(s) for BACK matter"), false, project() ? project()->path : fs::path(),
                  "inclBackMatter", "BackPDFs", btn);
}

void GtkViewModel::onWatermarkPDFclicked(GtkWidget* btn)
{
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
    if (const Project* p = currentProject())
        base = p->printPath();
    // The last argument is false, so no check box is ticked for this chooser. Without a current
    // project the base folder stays empty.
    _onPDFClicked(_("Select a PDF file to compare with"), true, base, "diffPDF", "diffPDF", btn, false);
    GtkWidget* l = widget("lb_diffPDF");
    const bool empty = !l || !GTK_IS_LABEL(l) || std::string(gtk_label_get_text(GTK_LABEL(l))).empty();
    if (empty && l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), _("Previous PDF (_1)").c_str());
    makeLabelBold("l_selectDiffPDF", !empty);
}

void GtkViewModel::resetComparePDFfileToPrevious(GtkWidget*)
{
    // Once the attribute is empty, the next choice starts from the base folder again instead of
    // beside the old file.
    setAttribute("diffPDF", {});
    if (GtkWidget* b = widget("btn_selectDiffPDF"))
        gtk_widget_set_tooltip_text(b, nullptr);
    if (GtkWidget* l = widget("lb_diffPDF"); l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), _("Previous PDF (_1)").c_str());
    makeLabelBold("l_selectDiffPDF", false);
}

void GtkViewModel::makeLabelBold(const std::string& id, bool on)
{
    GtkWidget* w = widget(id);
    if (!w)
        return;
    // The emphasis is only the style class "changed"; its look comes from the style sheet. GTK
    // ignores adding a class twice or removing an absent one, so callers need not track the state.
    GtkStyleContext* ctx = gtk_widget_get_style_context(w);
    if (on)
        gtk_style_context_add_class(ctx, "changed");
    else
        gtk_style_context_remove_class(ctx, "changed");
}

void GtkViewModel::onSelectFigureFolderClicked(GtkWidget*)
{
    const auto chosen = fileChooser(_("Select the folder containing image files"), {}, false, true);
    if (!chosen || chosen->empty())
        return;
    // The attribute takes a list, so the one folder is stored as a single element. The label shows
    // the full path here, where the PDF choosers show file names.
    setAttribute("customFigFolder", {chosen->front().string()});
    if (GtkWidget* l = widget("lb_selectFigureFolder"); l && GTK_IS_LABEL(l))
        gtk_label_set_text(GTK_LABEL(l), chosen->front().string().c_str());
    if (object("c_useCustomFolder"))
        set("c_useCustomFolder", Value(true), -1);
    changed();
}

} // namespace qs
