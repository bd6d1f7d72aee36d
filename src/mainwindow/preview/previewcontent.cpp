// The content viewer: outline, folios, spreads, overlay layers, the layout
// analysis and its issue pages, and the click lookup.
#include "core/version.h"
#include "layout/adjlist.h"
#include "layout/parlocs.h"
#include "layout/xdv/spacing_oddities.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/preview/detail/previewshared.h"
#include "mainwindow/preview/preview.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/preview/previewlogic.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace qs {

using window::flagOf;
using window::numberOf;
using window::setQuietly;

// The outline view may be null, and the other methods that use toctv check for that. The column
// takes ownership of the renderer, so cr is a borrowed pointer, kept so that load_pdf can change
// its font.
PDFContentViewer::PDFContentViewer(GtkViewModel& m, PreviewControl& c, GtkWidget* row, GtkTreeView* tv)
    : PDFFileViewer(m, c, row), toctv(tv)
{
    if (toctv) {
        cr = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(_("Title").c_str(), cr, "text", 0, nullptr);
        gtk_tree_view_append_column(toctv, col);
    }
    settingsChanged();
}

// Defaulted here rather than in the header because the unique_ptr to Paragraphs needs the complete
// type when it is destroyed, and the header only forward declares it.
PDFContentViewer::~PDFContentViewer() = default;

// Only stores the flag and returns true; nothing is redrawn, so the caller must follow with
// show_pdf for the change to appear. Names not listed here go to the base viewer, whose result
// says whether the flag exists at all.
bool PDFContentViewer::setAttr(const std::string& name, bool value)
{
    if (name == "showguides")
        showguides = value;
    else if (name == "showgrid")
        showgrid = value;
    else if (name == "showrects")
        showrects = value;
    else if (name == "showadjustments")
        showadjustments = value;
    else if (name == "showanalysis")
        showanalysis = value;
    else if (name == "isdiglot")
        isdiglot = value;
    else
        return PDFFileViewer::setAttr(name, value);
    return true;
}

// Copies the model's values into the fields that drawing and analysis read, so a changed setting
// has no effect on them until this runs. A spacethreshold of 0 is a special mode: the threshold is
// then derived from the worst spaces found in the layout data.
void PDFContentViewer::settingsChanged()
{
    shrinkStep = static_cast<int>(numberOf(model, "s_shrinktextstep", 2));
    expandStep = static_cast<int>(numberOf(model, "s_expandtextstep", 3));
    shrinkLimit = static_cast<int>(numberOf(model, "s_shrinktextlimit", 92));
    expandLimit = static_cast<int>(numberOf(model, "s_expandtextlimit", 106));
    riverparms.gap = numberOf(model, "s_rivergap", 0.7);
    riverparms.minwidth = numberOf(model, "s_riverminwidth", 0.5);
    riverparms.overlap = numberOf(model, "s_riveroverlap", 0.4);
    riverparms.minmaxwidth = numberOf(model, "s_riverminmaxwidth", 1);
    riverparms.threshold = numberOf(model, "s_riverthreshold", 3);
    spacethreshold = numberOf(model, "s_spaceEms", 1.3);
    charthreshold = numberOf(model, "s_charSpaceEms", 0.3);
}

// The work waits 250 ms and then reads the settings first, because both the analysis and the
// redraw depend on them. Without a document only the settings are refreshed.
void PDFContentViewer::optionsChanged()
{
    optionsTimer.after(250, [this] {
        settingsChanged();
        if (!document)
            return;
        // The cached list was gathered from the layout data that is about to be replaced, so it
        // must go before the redraw could use it again.
        badspaces.reset();
        load_parlocs(parlocfile, rtl_mode);
        show_pdf();
    });
}

// The layout data is read in a hook passed to loadnshowWith. The hook captures opts by reference,
// so it must run within this call and must not be stored for later.
bool PDFContentViewer::loadnshowContent(const std::optional<fs::path>& path, bool iscurrent, const LoadOptions& opts)
{
    // The last file is remembered, so a reload whose options name no layout data, such as the one
    // from setShowAnalysis, reads the same file again.
    if (opts.parlocs)
        parlocfile = *opts.parlocs;
    const bool ok = loadnshowWith(path, iscurrent, opts, [this, &opts](PDFFileViewer&) {
        load_parlocs(parlocfile, opts.rtl);
        // The requested page is a printed number, while rendering needs a physical index. If pnums
        // maps "5" to 9, current_page becomes 5 and current_index 9, and a show_pdf call without a
        // page then draws index 9. An unknown number leaves the current position alone.
        if (opts.page && parlocs && parlocs->pnums.count(std::to_string(*opts.page))) {
            current_page = *opts.page;
            current_index = parlocs->pnums.at(std::to_string(*opts.page));
        }
    });
    if (ok && opts.widget)
        gtk_window_set_title(GTK_WINDOW(opts.widget), preview::previewTitle(VersionStr, fname).c_str());
    if (ok)
        control.set_preview_pages(numpages, _("Pages:"));
    return ok;
}

// Settings and the diglot flag are taken over even if loading then fails. The outline is rebuilt
// only after the base class has opened the document, since it is read from there.
bool PDFContentViewer::load_pdf(const fs::path& path, const LoadOptions& opts)
{
    settingsChanged();
    isdiglot = opts.isdiglot;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        // The viewer owns a reference to the document. Clearing the pointer after releasing it
        // makes a later show_pdf take its empty path instead of touching a freed object.
        if (document)
            g_object_unref(document);
        document = nullptr;
        numpages = 0;
        return false;
    }
    if (!PDFFileViewer::load_pdf(path, opts))
        return false;
    load_toc();
    if (cr) {
        std::string font = model.getText("bl_fontR");
        // Keeps the part before the first bar: "Charis SIL|x" gives the font "Charis SIL 12".
        // Without a bar, find returns npos and the whole text is used.
        font = font.substr(0, font.find('|'));
        if (!font.empty())
            g_object_set(cr, "font", (font + " 12").c_str(), nullptr);
    }
    adjlist = nullptr;
    return true;
}

namespace {

// Walks one level of the outline and recurses for children, with parent as the row they hang under
// (null at the top). The loop tests at its end because a new Poppler iterator already stands on
// its first entry.
void addTocTree(PopplerDocument* doc, PopplerIndexIter* it, GtkTreeStore* store, GtkTreeIter* parent)
{
    do {
        PopplerAction* a = poppler_index_iter_get_action(it);
        if (a && a->type == POPPLER_ACTION_GOTO_DEST) {
            PopplerDest* d = a->goto_dest.dest;
            // Stays 0 when the destination can't be resolved; the row is still added, and pickToc
            // ignores pages below 1.
            int pg = 0;
            if (d && d->type == POPPLER_DEST_NAMED) {
                // A named destination holds no page itself and has to be looked up. The result is
                // a new object that must be freed here, whereas d belongs to the action and goes
                // with it.
                if (PopplerDest* r = poppler_document_find_dest(doc, d->named_dest)) {
                    pg = r->page_num;
                    poppler_dest_free(r);
                }
            } else if (d)
                pg = d->page_num;
            GtkTreeIter row;
            gtk_tree_store_append(store, &row, parent);
            gtk_tree_store_set(store, &row, 0, a->goto_dest.title ? a->goto_dest.title : "", 1, pg, -1);
            if (PopplerIndexIter* child = poppler_index_iter_get_child(it)) {
                addTocTree(doc, child, store, &row);
                poppler_index_iter_free(child);
            }
        }
        // Freed only after the row is filled, because the title and destination are read from
        // inside the action.
        if (a)
            poppler_action_free(a);
    } while (poppler_index_iter_next(it));
}

} // namespace

void PDFContentViewer::load_toc()
{
    if (!toctv)
        return;
    // Column 0 holds the title that the view shows, column 1 the physical page number that pickToc
    // reads.
    GtkTreeStore* store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_INT);
    if (document)
        if (PopplerIndexIter* it = poppler_index_iter_new(document)) {
            addTocTree(document, it, store, nullptr);
            poppler_index_iter_free(it);
        }
    // The view takes its own reference, so dropping ours leaves it as the owner and the store
    // remains valid for the child count below.
    gtk_tree_view_set_model(toctv, GTK_TREE_MODEL(store));
    g_object_unref(store);
    // An outline with a single root would show just one collapsed line, so it is expanded once the
    // main loop is idle. The extra reference keeps the view alive until then and is dropped when
    // the idle source is removed.
    if (gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr) == 1)
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer tv) -> gboolean {
                gtk_tree_view_expand_all(GTK_TREE_VIEW(tv));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(toctv), g_object_unref);
}

// The stored number is a physical page, so it goes to show_pdf directly, without the translation
// that printed page numbers need.
void PDFContentViewer::pickToc(GtkTreePath* path)
{
    GtkTreeModel* m = gtk_tree_view_get_model(toctv);
    GtkTreeIter it;
    if (!m || !gtk_tree_model_get_iter(m, &it, path))
        return;
    int pg = 0;
    gtk_tree_model_get(m, &it, 1, &pg, -1);
    if (pg >= 1)
        show_pdf(pg);
}

// Starts from a new Paragraphs object each time, so nothing of the previous layout survives and
// pointers into the old one become invalid. After a read error parlocs is non-null but may hold
// little or nothing, which is why callers also test for emptiness.
void PDFContentViewer::load_parlocs(const std::optional<fs::path>& file, bool rtl)
{
    parlocs = std::make_unique<Paragraphs>();
    try {
        parlocs->readParlocs(file, rtl);
        if (fname && document) {
            auto dests = popplerDests(*fname);
            parlocs->load_dests(*dests);
        }
    } catch (const std::exception& e) {
        QS_LOG(window::previewLog(), logging::WARNING)
            << "Layout data " << (file ? file->string() : "") << ": " << e.what();
    }
    // Comes last because the analysis works on the paragraphs just read. It is skipped while the
    // overlay is off, so switching that on requires a reload.
    if (showanalysis && file)
        load_analysis(*file);
}

// Expects the .xdv and .tex files beside the layout data under the same base name. The reader is
// given the paragraphs to work on, and the statistics taken from them afterwards supply the issue
// pages for navigation.
void PDFContentViewer::load_analysis(const fs::path& file)
{
    if (!parlocs)
        return;
    fs::path xdv = file;
    xdv.replace_extension(".xdv");
    try {
        SpacingOddities reader(xdv, *parlocs, numberOf(model, "s_paddingwidth", 0.5),
                               numberOf(model, "s_fontsize", 10));
        // A second copy of the path, because replace_extension changes the object it is called on.
        // The directions must be set before run starts.
        fs::path tex = file;
        reader.directions = textDirectionsOf(tex.replace_extension(".tex"));
        reader.run();
    } catch (const std::exception& e) {
        QS_LOG(window::previewLog(), logging::WARNING) << "Layout analysis of " << xdv.string() << ": " << e.what();
        return;
    }
    // With no threshold set, the smallest value among the worst spaces becomes the threshold, so
    // that it reaches down to the whole list: values of 2.1, 1.8 and 1.5 give 1.5. An empty list
    // leaves it at 0.
    if (spacethreshold == 0) {
        badspaces = parlocs->getnbadspaces();
        if (!badspaces->empty()) {
            double least = badspaces->front().ems;
            for (const BadSpace& b : *badspaces)
                least = std::min(least, b.ems);
            // Not inside a draw: the setting changes at once, as if edited.
            setQuietly(model, "s_spaceEms", Value(least));
            spacethreshold = least;
        }
    } else
        badspaces.reset();
    const double ct = flagOf(model, "c_letterSpacing") ? charthreshold : 0;
    // The space setting is read again here, so a value stored just above is the one that counts.
    // The three results are pages with wide spaces, with collisions and with rivers, in that
    // order.
    auto stats = parlocs->getstats(7, numberOf(model, "s_spaceEms", spacethreshold), ct);
    spacepages = stats[0];
    collisionpages = stats[1];
    riverpages = stats[2];
}

std::vector<int> PDFContentViewer::get_spread(int pg, bool rtl) const
{
    return preview::spreadOf(pg, numpages, rtl);
}

// Without printed page numbers in the layout data, the base class's range has to serve.
std::tuple<int, int, int> PDFContentViewer::minmaxnumpages() const
{
    if (!parlocs || parlocs->pnums.empty())
        return PDFFileViewer::minmaxnumpages();
    return preview::minmaxnumpages(parlocs.get(), numpages);
}

int PDFContentViewer::getpnum(int pnum, int dflt) const
{
    return preview::getpnum(parlocs.get(), pnum, dflt);
}

int PDFContentViewer::closestpnum(int pnum) const
{
    return preview::closestpnum(parlocs.get(), pnum);
}

// Collected from the model whenever a grid or guide layer is painted, so a redraw is enough to
// show changed settings. The reading direction comes from the viewer, not from a setting.
preview::PageSettings PDFContentViewer::pageSettings() const
{
    preview::PageSettings s;
    s.margins = numberOf(model, "s_margins", 12);
    s.pagegutter = flagOf(model, "c_pagegutter");
    s.gutter = numberOf(model, "s_pagegutter", 0);
    s.outerGutter = flagOf(model, "c_outerGutter");
    s.cropmarks = flagOf(model, "c_cropmarks");
    s.topmargin = numberOf(model, "s_topmargin", 16);
    s.bottommargin = numberOf(model, "s_bottommargin", 10);
    // If the margins can't be worked out, the two header fields keep their initial values and the
    // overlay is still drawn from the rest.
    try {
        const Margins m = model.getMargins();
        s.headerposition = m.headerPosition;
        s.headerfontsize = m.headerFontSize;
    } catch (const std::exception& e) {
        QS_LOG(window::previewLog(), logging::DEBUG) << "Margins: " << e.what();
    }
    s.footerposition = numberOf(model, "s_footerposition", 0);
    s.fontsize = numberOf(model, "s_fontsize", 12);
    s.linespacing = numberOf(model, "s_linespacing", 14);
    s.colgutterfactor = numberOf(model, "s_colgutterfactor", 4);
    s.doublecolumn = flagOf(model, "c_doublecolumn");
    s.xrpos = model.getText("r_xrpos");
    s.centreColWidth = numberOf(model, "s_centreColWidth", 0);
    s.xrGutterWidth = numberOf(model, "s_xrGutterWidth", 0);
    s.marginalverses = flagOf(model, "c_marginalverses");
    s.columnShift = numberOf(model, "s_columnShift", 0);
    s.marginVrsPosn = model.getText("fcb_marginVrsPosn");
    s.rtl = rtl_mode;
    return s;
}

preview::GridSettings PDFContentViewer::gridSettings() const
{
    preview::GridSettings g;
    // An empty control text means that nothing was chosen, so the default replaces it.
    auto text = [&](const char* id, const std::string& dflt) {
        std::string t = model.getText(id);
        return t.empty() ? dflt : t;
    };
    g.units = text("fcb_gridUnits", "cm");
    g.minorDivisions = static_cast<int>(numberOf(model, "s_gridMinorDivisions", 5));
    g.offset = text("fcb_gridOffset", "page");
    g.majorColour = text("col_gridMajor", "rgb(204,0,0)");
    g.minorColour = text("col_gridMinor", "rgb(98,160,234)");
    g.majorThick = numberOf(model, "s_gridMajorThick", 0.2);
    g.minorThick = numberOf(model, "s_gridMinorThick", 0.2);
    return g;
}

void PDFContentViewer::setSpaceEmsLater(double ems)
{
    // Setting it now would re-render while this render is drawing; the
    // setting changes once the main loop is idle.
    pendingSpaceEms = ems;
    // Several pages or layers may report during one render. The newest value has already replaced
    // the earlier one, so a single idle callback is enough.
    if (spaceEmsIdle.pending())
        return;
    spaceEmsIdle.idle([this] {
        // Emptied before the redraw, so a value reported by that redraw counts as new. Once a
        // non-zero threshold is stored, pageBadSpaces takes its other branch and no further
        // callback is scheduled.
        if (auto e = std::exchange(pendingSpaceEms, std::nullopt)) {
            setQuietly(model, "s_spaceEms", Value(*e));
            settingsChanged();
            show_pdf();
        }
    });
}

// Finds the spaces to mark on one page. With threshold 0 it filters a list of the worst spaces in
// the whole document, cached because each page drawn needs it; otherwise it asks for this page's
// spaces by threshold.
std::vector<BadSpace> PDFContentViewer::pageBadSpaces(int pnum)
{
    if (!parlocs)
        return {};
    if (spacethreshold == 0) {
        if (!badspaces)
            badspaces = parlocs->getnbadspaces();
        std::vector<BadSpace> out;
        for (const BadSpace& b : *badspaces)
            if (b.page == pnum)
                out.push_back(b);
        // This runs while a page is being painted, so the threshold found is handed over for later
        // instead of being stored here.
        if (!badspaces->empty()) {
            double least = badspaces->front().ems;
            for (const BadSpace& b : *badspaces)
                least = std::min(least, b.ems);
            setSpaceEmsLater(least);
        }
        return out;
    }
    const double ct = flagOf(model, "c_letterSpacing") ? charthreshold : 0;
    return parlocs->getbadspaces(pnum, spacethreshold, ct);
}

std::vector<ui::PageLayer> PDFContentViewer::layers()
{
    std::vector<ui::PageLayer> out;
    // The layers are drawn in TeX points, the unit of the layout data and
    // the settings, on the page that is measured in PDF points.
    const double W = psize.first * preview::kTexPerPdf, H = psize.second * preview::kTexPerPdf;
    // Wraps a layer so that it can draw in TeX points. With 72.27 TeX points and 72 PDF points to
    // the inch, a 612-point width is about 614.3 TeX points, and the inverse scale brings it back
    // to 612. Saving and restoring keeps the scale from adding up over the layers.
    auto add = [&out](ui::PageLayer f) {
        out.push_back([f = std::move(f)](PopplerPage* p, int idx, cairo_t* c, double zoom) {
            cairo_save(c);
            cairo_scale(c, 1 / preview::kTexPerPdf, 1 / preview::kTexPerPdf);
            f(p, idx, c, zoom);
            cairo_restore(c);
        });
    };
    // The order of these blocks is the stacking order: the grid lies lowest and the analysis marks
    // are painted over everything else.
    if (showgrid)
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            preview::paintShapes(
                c, preview::grid(pageSettings(), gridSettings(), preview::folioOf(parlocs.get(), idx), W, H));
        });
    if (showguides)
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            preview::paintShapes(c, preview::guides(pageSettings(), preview::folioOf(parlocs.get(), idx), W, H));
        });
    if (showadjustments)
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            if (!parlocs)
                return;
            // Keeps the adjustment list of the last book, so that consecutive paragraphs of one
            // book don't each fetch it from the model. No list, or no entry for the key, gives no
            // adjustment values.
            std::string lastBook;
            AdjList* list = nullptr;
            auto lookup = [&](const std::string& book,
                              const std::string& key) -> std::optional<std::pair<std::string, int>> {
                if (book != lastBook) {
                    lastBook = book;
                    list = dynamic_cast<AdjList*>(model.get_adjlist(book, false));
                }
                if (!list)
                    return std::nullopt;
                auto info = list->getinfo(AdjList::Target(key));
                if (!info)
                    return std::nullopt;
                return std::make_pair(info->stretch, info->expansion);
            };
            preview::paintShapes(c, preview::adjustmentMarks(*parlocs, idx, H, lookup));
        });
    if (showrects)
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            // Tested when the layer is painted, since a PDF can be shown without layout data.
            if (parlocs)
                preview::paintShapes(c, preview::paragraphRects(*parlocs, idx, H));
        });
    if (showanalysis) {
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            preview::paintShapes(c, preview::spaceBars(pageBadSpaces(idx)));
        });
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            if (parlocs)
                preview::paintShapes(c, preview::collisionBoxes(*parlocs, idx));
        });
        add([this, W, H](PopplerPage*, int idx, cairo_t* c, double) {
            if (parlocs)
                preview::paintShapes(c, preview::riverBoxes(*parlocs, idx, riverparms));
        });
    }
    return out;
}

// Picks the page, renders it or its spread, then records the position and refreshes the
// navigation. Without a document it clears the view and returns false.
bool PDFContentViewer::show_pdf(std::optional<int> cpage, bool setpnum)
{
    if (!document) {
        clear();
        return false;
    }
    // An explicit page wins, then the one last shown, then the physical page that carries the
    // printed number 1, with index 1 as the fallback.
    int p = 1;
    if (cpage)
        p = *cpage;
    else if (current_index)
        p = *current_index;
    else if (parlocs)
        p = preview::getpnum(parlocs.get(), 1, 1);
    // Read afresh on each call, so toggling the book view needs only a redraw.
    spread_mode = flagOf(model, "c_bkView");
    const int folio = preview::folioOf(parlocs.get(), p);
    const auto lays = layers();
    std::vector<int> pages = spread_mode ? get_spread(p, rtl_mode) : std::vector<int>{p};
    std::vector<GdkPixbuf*> images;
    if (spread_mode || (p >= 1 && p <= numpages))
        create_boxes(pages.size());
    for (int pg : pages) {
        // A spread can name a page that the document lacks. The null image keeps that slot, so the
        // other page stays in its own box.
        if (pg < 1 || pg > numpages) {
            images.push_back(nullptr);
            continue;
        }
        PopplerPage* pp = page(pg);
        if (!pp) {
            images.push_back(nullptr);
            continue;
        }
        // The size is kept in PDF points, unaffected by zoom; get_parloc needs the height to turn
        // a click's position upside down.
        poppler_page_get_size(pp, &psize.first, &psize.second);
        images.push_back(ui::render_page(pp, zoomLevel, pg, lays));
        ++renders;
        g_object_unref(pp);
        if (parlocs)
            parlocs->load_page(pg);
    }
    // Two numbers describe the position: current_page is the printed one shown to the user,
    // current_index the physical one used for rendering. Both must be set before
    // updatePageNavigation, which reads the index.
    current_page = folio;
    current_index = p;
    if (setpnum)
        setPageEntry(folio);
    update_boxes(images);
    // The rendered images are owned here and released after update_boxes, so the boxes must hold
    // their own references to whatever they display.
    for (GdkPixbuf* pb : images)
        if (pb)
            g_object_unref(pb);
    updatePageNavigation();
    return true;
}

void PDFContentViewer::clear(GtkWidget* w)
{
    PDFFileViewer::clear(w);
    if (toctv)
        gtk_tree_view_set_model(toctv, nullptr);
    control.set_preview_pages(std::nullopt);
}

// The layers are assembled anew in each show_pdf, so setting the flag and redrawing is enough; no
// data has to be read again.
void PDFContentViewer::setShowAdjOverlay(bool on)
{
    showadjustments = on;
    show_pdf();
}

void PDFContentViewer::setShowParaBoxes(bool on)
{
    showrects = on;
    show_pdf();
}

void PDFContentViewer::setShowAnalysis(bool on, double threshold)
{
    // Must be set before the reload, because load_parlocs runs the analysis only when this flag is
    // on. Switching it off needs no reload, as the redraw simply omits the layers.
    showanalysis = on;
    spacethreshold = threshold;
    if (on) {
        LoadOptions o;
        o.rtl = rtl_mode;
        o.page = current_page;
        loadnshowContent(std::nullopt, true, o);
    }
    show_pdf();
}

// Rebuilds all_pages from the enabled kinds of issue, then updates the buttons from it. seekUFpage
// relies on this list, so it follows the options as they stood at the last call.
void PDFContentViewer::updatePageNavigation()
{
    PDFFileViewer::updatePageNavigation();
    preview::IssueKinds k;
    k.analysis = flagOf(model, "c_layoutAnalysis");
    k.unbalanced = flagOf(model, "c_findUnbalanced");
    k.collisions = flagOf(model, "c_findCollisions");
    k.whitespace = flagOf(model, "c_findWhitespace");
    k.rivers = flagOf(model, "c_findRivers");
    preview::IssueLists l;
    if (model.ufPages)
        l.underfilled = *model.ufPages;
    l.spaces = spacepages;
    l.collisions = collisionpages;
    l.rivers = riverpages;
    all_pages = preview::allIssuePages(k, l);
    if (GtkWidget* w = model.widget("bx_seekPage"))
        gtk_widget_set_sensitive(w, !all_pages.empty());
    // The issue lists hold printed page numbers, so the current physical index is translated
    // before it is compared with them.
    const int f = current_index && parlocs ? preview::folioOf(parlocs.get(), *current_index) : 1;
    const bool mir = mirroredNav();
    // The page buttons' tooltips name the action each performs.
    for (const char* a : {"first", "previous", "next", "last"}) {
        const std::string id = std::string("btn_page_") + a;
        GtkWidget* w = model.widget(id);
        if (!w)
            continue;
        std::string act = mir ? preview::swap4rtl(a, true, "") : a;
        // The translation key starts with a capital, as in "Next page". The cast to unsigned char
        // is needed because toupper is undefined for negative values.
        act[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(act[0])));
        gtk_widget_set_tooltip_text(w, (_(act + " page")).c_str());
    }
    const auto [lo, last, count] = minmaxnumpages();
    (void)lo;
    (void)count;
    // When the range gives no last page number, the physical page count takes its place.
    const auto b = preview::issueButtons(all_pages, l, f, last > 0 ? last : numpages, mir, model.lang,
                                         [](const std::string& s) { return _(s); });
    if (GtkWidget* w = model.widget("btn_seekPage2fill_previous")) {
        gtk_widget_set_sensitive(w, b.previous);
        gtk_widget_set_tooltip_markup(w, b.previousTip.c_str());
    }
    if (GtkWidget* w = model.widget("btn_seekPage2fill_next")) {
        gtk_widget_set_sensitive(w, b.next);
        gtk_widget_set_tooltip_markup(w, b.nextTip.c_str());
    }
}

void PDFContentViewer::seekUFpage(const std::string& direction)
{
    if (numpages == 0 || all_pages.empty())
        return;
    int f = 1;
    // An index beyond the known page order has no printed number to look up, so the search then
    // starts from 1.
    if (parlocs && current_index && *current_index <= static_cast<int>(parlocs->pnumorder.size()))
        f = preview::folioOf(parlocs.get(), *current_index);
    // For mirrored navigation the direction is swapped first; whatever doesn't come out as "next"
    // counts as "previous".
    const std::string dir = swap4rtl(direction) == "next" ? "next" : "previous";
    if (auto i = preview::seekIssue(all_pages, f, dir))
        ufCurrIndex = *i;
    // When the search finds nothing, the old position is kept, and it may lie past the end of a
    // list that has since become shorter.
    if (ufCurrIndex >= all_pages.size())
        return;
    const int target = all_pages[ufCurrIndex];
    // The target is a printed number: 12 in a layout with four pages of front matter before page 1
    // is shown as index 16. If it has no entry, the number itself is used as the index.
    show_pdf(preview::getpnum(parlocs.get(), target, target));
}

// Maps a click in a page box to the page and to the paragraph or picture there. The page is filled
// in even when nothing is hit or no layout data exists.
PDFContentViewer::Parloc PDFContentViewer::get_parloc(GtkWidget* pagebox, double ex, double ey) const
{
    Parloc out;
    // Undoes the zoom: at level 2, a click at 300 pixels lies 150 points into the page.
    const double x = ex / zoomLevel, y = ey / zoomLevel;
    int pg = current_index.value_or(1);
    if (spread_mode) {
        // An unknown position is treated as the first box. The spread is requested in
        // left-to-right order below, so in a right-to-left book the side is flipped: for pages 4
        // and 5, the left box then means 5. The index is also limited to the spread's length.
        int side = std::max(0, widgetPosition(pagebox));
        if (boxes.size() > 1 && rtl_mode)
            side = 1 - side;
        const auto sp = get_spread(pg, false);
        pg = sp[std::min<std::size_t>(static_cast<std::size_t>(side), sp.size() - 1)];
    }
    out.page = pg;
    if (!parlocs || parlocs->isEmpty())
        return out;
    // Window coordinates grow downwards and layout coordinates upwards, hence the subtraction: 100
    // points from the top of a 792-point page is 692 from the bottom, about 694.6 TeX points.
    auto hit = parlocs->findPos(pg, x * preview::kTexPerPdf, (psize.second - y) * preview::kTexPerPdf, rtl_mode);
    // A raw pointer obtained from parlocs; it must not be kept across load_parlocs, which replaces
    // that object.
    out.item = hit.item;
    out.dest = hit.dest;
    return out;
}

} // namespace qs
