// The window's side of the preview: where a finished PDF goes (the preview,
// the desktop's viewer or the output folder), the PDF of the scope shown on a
// change of project, configuration or books, and the controls of the preview
// dialog (page entry, zoom, paging, overlay and grid toggles, Save as, Open,
// Print, the page-count label, the difference toggle, the report and the
// show-mode menu). GTK main thread only.
#pragma once

#include "mainwindow/preview/preview.h"
#include "ui/loopsource.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qs {

class GtkViewModel;

class PreviewControl {
public:
    explicit PreviewControl(GtkViewModel& model);
    ~PreviewControl();

    // Shows a finished PDF (none: the PDF of the current scope) by the show
    // mode; extras are further PDFs of the run by tab name.
    void onShowPDF(const std::optional<std::filesystem::path>& path = std::nullopt,
                   const std::map<std::string, std::filesystem::path>& extras = {});
    void showmybook(bool isfirst = false);
    void set_preview_pages(std::optional<int> npages, const std::optional<std::string>& units = std::nullopt);
    void updateShowPDFmenu();
    void set_showPDFmode(const std::string& mode);
    // The print run the preview asks for (an automatic update or "Print
    // (Update PDF)"); set by the window's print operation. Without one the
    // preview saves the adjustment and picture lists, runs the window's job
    // starter and shows the result.
    std::function<void()> printRun;
    // A print asked for while another runs (a grid toggled meanwhile) is
    // queued and runs once that one has ended.
    void requestPrint();
    bool rerunQueued() const { return rerun_.pending(); }

    // Handlers of the preview dialog.
    void onClosePreview();
    void onShowMainDialogClicked();
    void onPDFviewerTabChanged(int page);
    void onEditingPgNum();
    void onPgNumChanged();
    void onBookViewClicked();
    void onZoomLevelChanged();
    void onZoomFitClicked();
    void onZoom100Clicked();
    void onNavigatePageClicked(GtkWidget* button);
    void onSeekPage2fill(GtkWidget* button);
    void locateOptionsChanged();
    void onPdfAdjOverlayChanged();
    void onPdfParaBoxesChanged();
    void onPdfAnalysisChanged();
    void showRulesClicked();
    void showGridClicked();
    void showRulesOrGridClicked();
    void onRefreshGridDefaults();
    // Saves a copy of the PDF in view; to is the chosen path (none: ask).
    void onSavePDFasClicked(const std::optional<std::filesystem::path>& to = std::nullopt);
    void onOpenItClicked();
    void onPrintItClicked();
    void onCreateDiffClicked();
    void onGenerateReportClicked();
    // Runs the grid settings dialog; OK shows the grid again with the new
    // settings, Cancel puts the settings back as they were.
    void adjustGridSettings();
    // The reference manuals: into the preview's Manual tab, or (the link
    // button, a show mode other than the preview) the desktop's viewer.
    void onCatalogClicked(GtkWidget* clicked = nullptr);
    void onTechRefClicked();
    // Point the user at the update delay and the analysis threshold in the
    // main window.
    void onSpinnerClicked();
    // A preview option of the expert page changed: the content redraws.
    void onPreviewOptionChanged();
    void onAnalysisSettingsClicked();

    GtkViewModel& model;
    std::unique_ptr<PDFViewer> pdf_viewer;
    std::string showPDFmode = "preview";
    ui::LoopSource pgnum_timer; // the page typed, shown once typing pauses
    // Writes the page entry without starting its timeout (a shown page is
    // not asked for again).
    void setPageEntry(const std::string& text);
    GtkWidget* dialog() const;

private:
    bool settingEntry_ = false;
    ui::LoopSource rerun_;
    std::optional<std::filesystem::path> scopePdf() const;
    std::optional<std::filesystem::path> parlocsFile() const;
    void showManual(const std::filesystem::path& pdf, bool bookView);
    void pointAt(const std::string& id);
};

} // namespace qs
