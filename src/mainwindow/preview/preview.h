// The PDF preview of the window: one notebook tab per kind of PDF (content,
// cover, difference, manual, and the extra files a run finishes), each with
// a viewer that shows a page (or, for the content, a spread) with zoom,
// paging by keys, wheel and buttons, panning by dragging and printing. The
// content viewer adds the outline, the printed page numbers of the layout
// data, the overlay layers, the layout analysis with its issue pages and the
// right-click editing of paragraphs and pictures. GTK main thread only.
#pragma once

#include "mainwindow/preview/previewoverlays.h"
#include "ui/loopsource.h"
#include "ui/pdfrender.h"

#include <gtk/gtk.h>
#include <poppler.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qs {

class GtkViewModel;
class Paragraphs;
class AdjList;
struct BadSpace;
struct ParItem;
class PreviewControl;

struct LoadOptions {
    bool rtl = false;
    GtkWidget* widget = nullptr; // the preview dialog
    std::optional<int> page;     // a folio to show
    std::optional<std::filesystem::path> parlocs;
    bool isdiglot = false;
};

class PDFFileViewer {
public:
    PDFFileViewer(GtkViewModel& model, PreviewControl& control, GtkWidget* hbox);
    virtual ~PDFFileViewer();
    PDFFileViewer(const PDFFileViewer&) = delete;
    PDFFileViewer& operator=(const PDFFileViewer&) = delete;

    bool loadnshow(const std::optional<std::filesystem::path>& path, bool iscurrent, const LoadOptions& opts = {});
    virtual bool load_pdf(const std::filesystem::path& path, const LoadOptions& opts);
    // Renders and shows the page (1-based index; none: the current one).
    virtual bool show_pdf(std::optional<int> cpage = std::nullopt, bool setpnum = true);
    virtual void clear(GtkWidget* widget = nullptr);
    virtual std::tuple<int, int, int> minmaxnumpages() const;
    virtual int getpnum(int pnum, int dflt) const { return pnum; }
    virtual int closestpnum(int pnum) const { return pnum; }
    virtual void seekUFpage(const std::string&) {}
    virtual void show_context_menu(GtkWidget*, GdkEventButton*) {}
    virtual void on_update_pdf() {}
    virtual void updatePageNavigation();
    // A flag of the viewer by name; false when it has none.
    virtual bool setAttr(const std::string& name, bool value);

    void set_zoom(double level, bool scrolled = false, bool setz = true);
    void set_zoom_fit_to_screen(bool iscurrent);
    void on_zoom_in();
    void on_zoom_out();
    void on_reset_zoom();
    void zoom_at_point(double x, double y, int k, bool in);
    void set_page(const std::string& action);
    std::string swap4rtl(const std::string& action) const;
    int widgetPosition(GtkWidget* w) const;
    // Prints the whole PDF: through the print dialog, or exported to a PDF
    // file when a path is given (no dialog). False when nothing was printed.
    bool print_document(const std::optional<std::filesystem::path>& exportTo = std::nullopt);

    // ---- State --------------------------------------------------------------------
    GtkViewModel& model;
    PreviewControl& control;
    GtkWidget* hbox;
    GtkWidget* sw = nullptr;
    PopplerDocument* document = nullptr;
    std::optional<std::filesystem::path> fname;
    int numpages = 0;
    std::optional<int> current_index, current_page;
    double zoomLevel = 1.0;
    bool spread_mode = false;
    std::pair<double, double> psize{0, 0};
    bool rtl_mode = false;
    GtkWidget* widget = nullptr;
    ui::LoopSource timer; // the full render after a quick zoom
    bool is_dragging = false;
    double mouse_start_x = 0, mouse_start_y = 0;
    std::vector<GtkWidget*> boxes;
    // How many renders and loads ran (tests read them).
    int renders = 0, loads = 0;

protected:
    using LoadHook = std::function<void(PDFFileViewer&)>;
    bool loadnshowWith(const std::optional<std::filesystem::path>& path, bool iscurrent, const LoadOptions& opts,
                       const LoadHook& hook);
    PopplerPage* page(int index) const;
    void create_boxes(std::size_t n);
    void update_boxes(const std::vector<GdkPixbuf*>& images);
    void setPageEntry(int pnum);
    bool mirroredNav() const;
    bool fitPending = false, fitCurrent = false;
    ui::LoopSource fitIdle;

public:
    // Event handlers.
    bool on_key_press_event(GdkEventKey* ev);
    bool on_scroll_event(GtkWidget* w, GdkEventScroll* ev);
    bool on_scroll_parent_event(GdkEventScroll* ev);
    bool on_button_press(GdkEventButton* ev);
    bool on_mouse_motion(GdkEventMotion* ev);
    bool on_button_release(GtkWidget* w, GdkEventButton* ev);
};

class PDFContentViewer : public PDFFileViewer {
public:
    PDFContentViewer(GtkViewModel& model, PreviewControl& control, GtkWidget* hbox, GtkTreeView* toctv);
    ~PDFContentViewer() override;

    bool loadnshowContent(const std::optional<std::filesystem::path>& path, bool iscurrent, const LoadOptions& opts);
    bool load_pdf(const std::filesystem::path& path, const LoadOptions& opts) override;
    void load_parlocs(const std::optional<std::filesystem::path>& file, bool rtl);
    void load_analysis(const std::filesystem::path& file);
    bool show_pdf(std::optional<int> cpage = std::nullopt, bool setpnum = true) override;
    void clear(GtkWidget* widget = nullptr) override;
    void settingsChanged();
    // A preview option changed (steps, limits, space and river thresholds,
    // collision padding): once the changes pause, the layout data and its
    // analysis are read again with it and the page redrawn.
    void optionsChanged();
    void setShowAdjOverlay(bool on);
    void setShowParaBoxes(bool on);
    void setShowAnalysis(bool on, double threshold);
    std::vector<int> get_spread(int page, bool rtl = false) const;
    std::tuple<int, int, int> minmaxnumpages() const override;
    int getpnum(int pnum, int dflt) const override;
    int closestpnum(int pnum) const override;
    void seekUFpage(const std::string& direction) override;
    void updatePageNavigation() override;
    bool setAttr(const std::string& name, bool value) override;
    struct Parloc {
        ParItem* item = nullptr;
        int page = 0;
        std::optional<std::string> dest;
    };
    Parloc get_parloc(GtkWidget* pagebox, double x, double y) const;
    void pickToc(GtkTreePath* path);
    // The active layers, in drawing order.
    std::vector<ui::PageLayer> layers();
    preview::PageSettings pageSettings() const;
    preview::GridSettings gridSettings() const;

    // Click-to-edit (previewmenu.cpp).
    void show_context_menu(GtkWidget* w, GdkEventButton* ev) override;
    // The menu of the item at (x, y) of a page box; null when there is none.
    GtkWidget* contextMenuAt(GtkWidget* pagebox, double x, double y);
    void on_update_pdf() override;
    void hitPrint();
    bool executePrint();
    // The new-anchor dialog's check of the typed anchor.
    void onAnchorKeyRelease();

    // ---- State --------------------------------------------------------------------
    GtkTreeView* toctv;
    GtkCellRenderer* cr = nullptr;
    std::optional<std::filesystem::path> parlocfile;
    std::unique_ptr<Paragraphs> parlocs;
    AdjList* adjlist = nullptr;
    bool isdiglot = false;
    bool showadjustments = true, showguides = false, showgrid = false, showrects = false, showanalysis = false;
    double spacethreshold = 0, charthreshold = 0;
    std::optional<std::vector<BadSpace>> badspaces;
    std::vector<int> spacepages, collisionpages, riverpages, all_pages;
    std::size_t ufCurrIndex = 0;
    int shrinkStep = 2, expandStep = 3, shrinkLimit = 92, expandLimit = 106;
    preview::RiverSettings riverparms;
    double autoUpdateDelay = 3;
    std::chrono::steady_clock::time_point last_click_time{};
    ui::LoopSource timer_id; // the automatic update after the quiet time
    std::optional<std::string> currpref;
    // The diglot text ("R", ...) whose styles "Edit Style" last opened; none
    // for the primary.
    std::optional<std::string> styleColumn;
    // A worst-space threshold found while drawing, set once the draw is over.
    std::optional<double> pendingSpaceEms;
    ui::LoopSource spaceEmsIdle;
    ui::LoopSource optionsTimer;

private:
    void load_toc();
    void setSpaceEmsLater(double ems);
    std::vector<BadSpace> pageBadSpaces(int pnum);
};

// The tabs: the content, cover, difference and manual viewers and the tabs of
// extra PDFs added while the program runs.
class PDFViewer {
public:
    PDFViewer(GtkViewModel& model, PreviewControl& control, GtkNotebook* nbook, GtkTreeView* toc);
    ~PDFViewer();

    PDFFileViewer& current();
    PDFContentViewer& content() { return *content_; }
    PDFFileViewer* viewer(const std::string& code);
    // Sets a flag on the viewer in view, else on the content viewer; throws
    // "No attribute ..." when neither has it.
    void set(const std::string& name, bool value);
    void selectTab(const std::string& code);
    void onPageChanged();
    void onmaximized();
    void loadnshow(const std::optional<std::filesystem::path>& path, const std::optional<std::string>& tab,
                   const std::map<std::string, std::filesystem::path>& extras, const LoadOptions& opts);
    void hide_unused();
    void clear(GtkWidget* widget = nullptr, const std::optional<std::string>& view = std::nullopt, bool remove = false);
    void settingsChanged();
    int currentTab() const;

    GtkViewModel& model;
    PreviewControl& control;
    GtkNotebook* nbook;
    std::vector<std::unique_ptr<PDFFileViewer>> viewers;
    std::map<std::string, int> boxcodes;
    std::vector<std::string> boxnames;

private:
    PDFContentViewer* content_ = nullptr;
    gulong pageHandler_ = 0;
};

} // namespace qs
