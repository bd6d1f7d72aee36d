// The single-PDF viewer and the tabs of the preview.
#include "mainwindow/preview/preview.h"

#include "core/version.h"
#include "layout/parlocs.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/windowerror.h"
#include "mainwindow/preview/detail/previewshared.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/preview/previewlogic.h"
#include "services/base/error.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using window::flagOf;
using window::setQuietly;

namespace {

// Shows PDFs in the tabs of a notebook. PDFViewer owns one viewer for each tab, chooses which file
// goes where and keeps the page and zoom controls in step with the tab in front. A PDFFileViewer
// opens its document with poppler, renders the current page into event boxes in its row, and turns
// keys, wheel and mouse into page, zoom and pan steps that come back to show_pdf. Loading runs
// load_pdf, an optional hook, show_pdf and then the fit to the window. Tab codes, viewers and
// notebook pages share one index, so their order must agree.
struct BoxData {
    PDFFileViewer* viewer;
};

// GTK calls plain functions, so these pass the event on to the viewer given as user data. The
// result tells GTK whether the event is used up.
gboolean onBoxScroll(GtkWidget* w, GdkEventScroll* ev, PDFFileViewer* v)
{
    return v->on_scroll_event(w, ev);
}
gboolean onBoxRelease(GtkWidget* w, GdkEventButton* ev, PDFFileViewer* v)
{
    return v->on_button_release(w, ev);
}
gboolean onRowKey(GtkWidget*, GdkEventKey* ev, PDFFileViewer* v)
{
    return v->on_key_press_event(ev);
}
gboolean onRowScroll(GtkWidget* w, GdkEventScroll* ev, PDFFileViewer* v)
{
    return v->on_scroll_event(w, ev);
}
gboolean onSwScroll(GtkWidget*, GdkEventScroll* ev, PDFFileViewer* v)
{
    return v->on_scroll_parent_event(ev);
}
gboolean onSwPress(GtkWidget*, GdkEventButton* ev, PDFFileViewer* v)
{
    return v->on_button_press(ev);
}
gboolean onSwMotion(GtkWidget*, GdkEventMotion* ev, PDFFileViewer* v)
{
    return v->on_mouse_motion(ev);
}
gboolean onSwRelease(GtkWidget* w, GdkEventButton* ev, PDFFileViewer* v)
{
    return v->on_button_release(w, ev);
}

void drawPrintPage(GtkPrintOperation*, GtkPrintContext* ctx, gint pageNr, PDFFileViewer* v)
{
    // pageNr counts from 0, as poppler does, so it goes in unchanged, unlike the numbers given to
    // PDFFileViewer::page.
    PopplerPage* page = v->document ? poppler_document_get_page(v->document, pageNr) : nullptr;
    if (!page)
        return;
    cairo_t* cr = gtk_print_context_get_cairo_context(ctx);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    // PDF sizes are in points, 72 to the inch: at 300 dpi one point becomes about 4.17 units.
    // Taking the smaller resolution for both directions keeps the proportions.
    const double scale = std::min(gtk_print_context_get_dpi_x(ctx), gtk_print_context_get_dpi_y(ctx)) / 72.0;
    const double paperW = gtk_print_context_get_width(ctx), paperH = gtk_print_context_get_height(ctx);
    // Centres the page at its true size. A page larger than the paper gets a negative offset and
    // overhangs equally on both sides.
    cairo_translate(cr, (paperW - pw * scale) / 2, (paperH - ph * scale) / 2);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
    g_object_unref(page);
}

} // namespace

// ---- PDFFileViewer ---------------------------------------------------------------

PDFFileViewer::PDFFileViewer(GtkViewModel& m, PreviewControl& c, GtkWidget* row) : model(m), control(c), hbox(row)
{
    // The direct parent of the row, which in the tabs made by PDFViewer::loadnshow is the
    // viewport. The row must therefore be in place before its viewer is made.
    sw = gtk_widget_get_parent(hbox);
    // Without this the row could not take the keyboard focus, and the key handler would get no
    // events.
    gtk_widget_set_can_focus(hbox, TRUE);
    gtk_widget_add_events(hbox, GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(hbox, "key-press-event", G_CALLBACK(onRowKey), this);
    g_signal_connect(hbox, "scroll-event", G_CALLBACK(onRowScroll), this);
    if (sw) {
        gtk_widget_add_events(sw, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
        g_signal_connect(sw, "scroll-event", G_CALLBACK(onSwScroll), this);
        g_signal_connect(sw, "button-press-event", G_CALLBACK(onSwPress), this);
        g_signal_connect(sw, "motion-notify-event", G_CALLBACK(onSwMotion), this);
        g_signal_connect(sw, "button-release-event", G_CALLBACK(onSwRelease), this);
    }
}

PDFFileViewer::~PDFFileViewer()
{
    // The viewer holds one reference to its document, given up here, in clear, or when load_pdf
    // replaces it.
    if (document)
        g_object_unref(document);
}

bool PDFFileViewer::mirroredNav() const
{
    return preview::mirrored(rtl_mode, model.lang);
}

std::string PDFFileViewer::swap4rtl(const std::string& action) const
{
    return preview::swap4rtl(action, rtl_mode, model.lang);
}

bool PDFFileViewer::loadnshow(const std::optional<fs::path>& path, bool iscurrent, const LoadOptions& opts)
{
    return loadnshowWith(path, iscurrent, opts, nullptr);
}

bool PDFFileViewer::loadnshowWith(const std::optional<fs::path>& path, bool iscurrent, const LoadOptions& opts,
                                  const LoadHook& hook)
{
    // Set before anything is shown, because new boxes are packed by it and the page buttons depend
    // on it.
    rtl_mode = opts.rtl;
    // Without a path the last file is loaded again; if there has been none, the call fails.
    if (path)
        fname = *path;
    if (!fname)
        return false;
    if (!load_pdf(*fname, opts))
        return false;
    // Runs with the new document open but before its first page is rendered, so the hook can still
    // prepare what the rendering needs.
    if (hook)
        hook(*this);
    ++loads;
    show_pdf();
    if (opts.widget)
        widget = opts.widget;
    control.set_preview_pages(numpages, _("Pages:"));
    if (widget) {
        gtk_widget_show_all(widget);
        // Showing all children shows the tabs without a PDF too.
        if (control.pdf_viewer)
            control.pdf_viewer->hide_unused();
    }
    // Comes after show_pdf, since the fit needs a current page to measure.
    set_zoom_fit_to_screen(iscurrent);
    updatePageNavigation();
    return true;
}

bool PDFFileViewer::load_pdf(const fs::path& path, const LoadOptions&)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        gtk_widget_hide(hbox);
        return true;
    }
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &err);
    PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &err) : nullptr;
    g_free(uri);
    // The old document is let go whether or not the new one opened, so after a failure document is
    // null rather than stale.
    if (document)
        g_object_unref(document);
    document = doc;
    if (!doc) {
        model.doStatus(_("Error opening PDF: ") + std::string(err ? err->message : "?"));
        if (err)
            g_error_free(err);
        numpages = 0;
        return false;
    }
    numpages = poppler_document_get_n_pages(doc);
    gtk_widget_show(hbox);
    return true;
}

PopplerPage* PDFFileViewer::page(int index) const
{
    // Page numbers here start at 1 and poppler's at 0. Outside 1 to numpages the result is null;
    // otherwise the caller owns the page and must unref it.
    if (!document || index < 1 || index > numpages)
        return nullptr;
    return poppler_document_get_page(document, index - 1);
}

bool PDFFileViewer::show_pdf(std::optional<int> cpage, bool setpnum)
{
    if (!document) {
        // The qualified name runs this class's clear, even for a derived viewer that has its own.
        PDFFileViewer::clear();
        return false;
    }
    // The page asked for, or else the one shown last, or else the first.
    const int p = cpage.value_or(current_index.value_or(1));
    std::vector<GdkPixbuf*> images;
    if (p >= 1 && p <= numpages) {
        create_boxes(1);
        if (PopplerPage* pg = page(p)) {
            // The size in points is kept for set_zoom, which stretches the image from it.
            poppler_page_get_size(pg, &psize.first, &psize.second);
            images.push_back(ui::render_page(pg, zoomLevel, p));
            ++renders;
            g_object_unref(pg);
        }
    }
    current_page = current_index = p;
    if (setpnum)
        setPageEntry(p);
    update_boxes(images);
    // The pixbufs belong to this method and are released once update_boxes has built its images
    // from them; a null one is skipped there as well.
    for (GdkPixbuf* pb : images)
        if (pb)
            g_object_unref(pb);
    updatePageNavigation();
    return !images.empty();
}

void PDFFileViewer::setPageEntry(int pnum)
{
    // An entry that already shows the number is not written again.
    if (model.getText("t_pgNum") != std::to_string(pnum))
        control.setPageEntry(std::to_string(pnum));
}

void PDFFileViewer::create_boxes(std::size_t n)
{
    // Boxes are kept from page to page; surplus ones go from the end and missing ones are added
    // below.
    while (boxes.size() > n) {
        gtk_widget_destroy(boxes.back());
        boxes.pop_back();
    }
    while (boxes.size() < n) {
        GtkWidget* eb = gtk_event_box_new();
        // An event box gets only the events it asks for, so the wheel, buttons and motion are
        // added here.
        gtk_widget_add_events(eb, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
        g_signal_connect(eb, "scroll-event", G_CALLBACK(onBoxScroll), this);
        g_signal_connect(eb, "button-release-event", G_CALLBACK(onBoxRelease), this);
        // Packing from the end puts the first box rightmost, the reading order of a right-to-left
        // book.
        if (rtl_mode)
            gtk_box_pack_end(GTK_BOX(hbox), eb, FALSE, FALSE, 1);
        else
            gtk_box_pack_start(GTK_BOX(hbox), eb, FALSE, FALSE, 1);
        boxes.push_back(eb);
    }
}

void PDFFileViewer::update_boxes(const std::vector<GdkPixbuf*>& images)
{
    gtk_widget_hide(hbox);
    for (std::size_t i = 0; i < images.size() && i < boxes.size(); ++i) {
        if (!images[i])
            continue;
        // An event box holds one child, so the old image must go before the new one is added.
        if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(boxes[i])))
            gtk_widget_destroy(old);
        GtkWidget* img = ui::arrayImage(images[i]);
        gtk_container_add(GTK_CONTAINER(boxes[i]), img);
        gtk_widget_show(img);
        gtk_widget_show(boxes[i]);
    }
    gtk_widget_show(hbox);
    // Comes after the row is shown again, because a hidden widget can't hold the focus, and
    // without the focus the page keys would not arrive.
    gtk_widget_grab_focus(hbox);
}

void PDFFileViewer::clear(GtkWidget* w)
{
    for (GtkWidget* b : boxes)
        gtk_widget_destroy(b);
    boxes.clear();
    if (document) {
        g_object_unref(document);
        document = nullptr;
    }
    // current_index is left as it is, so a document shown later starts at the same page number.
    numpages = 0;
    if (w)
        gtk_window_set_title(GTK_WINDOW(w), preview::previewTitle(VersionStr, std::nullopt).c_str());
}

std::tuple<int, int, int> PDFFileViewer::minmaxnumpages() const
{
    if (!document)
        return {0, 0, 0};
    return {0, numpages, numpages};
}

// The false for an unknown name matters to PDFViewer::set, which then tries the content viewer and
// throws if that fails too.
bool PDFFileViewer::setAttr(const std::string& name, bool value)
{
    if (name == "spread_mode")
        spread_mode = value;
    else if (name == "rtl_mode")
        rtl_mode = value;
    else if (name == "is_dragging")
        is_dragging = value;
    else
        return false;
    return true;
}

void PDFFileViewer::set_zoom(double level, bool scrolled, bool setz)
{
    // Changes below one percent are dropped, which also ends a round trip where the setting hands
    // back the level just set.
    if (std::fabs(level - zoomLevel) < 0.01)
        return;
    if (setz) {
        // The percentage is cut, not rounded: 0.7126 becomes 71. The setting is written only when
        // its whole number differs from this.
        const std::string pct = std::to_string(static_cast<int>(level * 100));
        const Value cur = model.get("s_pdfZoomLevel", Value());
        const auto curNum = cur.tryNumber();
        if (!curNum || std::to_string(static_cast<int>(*curNum)) != pct) {
            // Set before the setting is written, so code that reacts to the write finds the new
            // level in place.
            zoomLevel = level;
            setQuietly(model, "s_pdfZoomLevel", Value(static_cast<double>(static_cast<int>(level * 100))));
        }
    }
    zoomLevel = level;
    if (boxes.empty()) {
        show_pdf();
        return;
    }
    // While the wheel turns, the existing image is only stretched, which is quick but blurred. A
    // page of 595 by 842 at level 1.5 becomes 892 by 1263 pixels.
    if (scrolled) {
        const int w = static_cast<int>(psize.first * level), h = static_cast<int>(psize.second * level);
        for (GtkWidget* b : boxes)
            if (GtkWidget* img = gtk_bin_get_child(GTK_BIN(b)))
                if (GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(img)); pb && w > 0 && h > 0) {
                    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, w, h, GDK_INTERP_BILINEAR);
                    gtk_image_set_from_pixbuf(GTK_IMAGE(img), scaled);
                    g_object_unref(scaled);
                }
    }
    // Each wheel step cancels the render still waiting, so the sharp page is made once, 300 ms
    // after the last step.
    timer.stop();
    if (scrolled)
        timer.after(300, [this] { show_pdf(); });
    else
        show_pdf();
}

void PDFFileViewer::set_zoom_fit_to_screen(bool iscurrent)
{
    if (!document || !current_index)
        return;
    PopplerPage* pg = page(*current_index);
    if (!pg)
        return;
    double w = 0, h = 0;
    poppler_page_get_size(pg, &w, &h);
    g_object_unref(pg);
    // A page this small would give an absurdly large level.
    if (w < 10 || h < 10)
        return;
    GtkWidget* parent = gtk_widget_get_parent(hbox);
    if (!parent)
        return;
    GtkAllocation a;
    gtk_widget_get_allocation(parent, &a);
    if (a.width <= 1 || a.height <= 1) {
        // A dialog shown just now has no size yet: fit once it has one.
        if (!fitPending && gtk_widget_get_visible(parent)) {
            fitPending = true;
            fitCurrent = iscurrent;
            // The flag is cleared after the retry, not before, so a retry that still finds no size
            // does not queue another one.
            fitIdle.idle([this] {
                set_zoom_fit_to_screen(fitCurrent);
                fitPending = false;
            });
        }
        return;
    }
    // The smaller ratio lets the whole page show: 595 by 842 in a space of 800 by 600 gives
    // min(1.34, 0.71) = 0.71. A spread counts as twice the page width.
    const double level = std::min(a.width / (w * (spread_mode ? 2 : 1)), a.height / h);
    // Only the tab in front may write its level to the zoom setting, which the tabs share.
    set_zoom(level, false, iscurrent);
}

void PDFFileViewer::on_zoom_in()
{
    set_zoom(preview::zoomIn(zoomLevel), false, true);
}
void PDFFileViewer::on_zoom_out()
{
    set_zoom(preview::zoomOut(zoomLevel), false, true);
}
void PDFFileViewer::on_reset_zoom()
{
    set_zoom(1.0, false, true);
}

void PDFFileViewer::zoom_at_point(double x, double y, int k, bool in)
{
    // Read before set_zoom changes it, because the scroll positions below need the ratio of new to
    // old.
    const double old = zoomLevel;
    const double level = preview::wheelZoom(old, in);
    const double f = level / old;
    set_zoom(level, true);
    if (!sw || !GTK_IS_SCROLLABLE(sw))
        return;
    GtkAdjustment* h = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(sw));
    GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(sw));
    GtkAllocation a;
    gtk_widget_get_allocation(hbox, &a);
    // A spread shares the row between two pages. The event's x counts from its own box, so k page
    // widths are added to get the place in the row.
    const double pw = spread_mode ? a.width / 2.0 : a.width;
    // Moves by as much as the point under the pointer shifts: at offset 100, x 200, k 0 and factor
    // 1.25 the new offset is 100 + 0.25 * 200 = 150.
    const double nh = gtk_adjustment_get_value(h) + (f - 1) * (x + k * pw);
    const double nv = gtk_adjustment_get_value(v) + (f - 1) * y;
    // The ranges grow before the values are set, because an adjustment clamps its value to the
    // range, and the layout for the new size has not run yet.
    gtk_adjustment_set_upper(h, gtk_adjustment_get_upper(h) * f);
    gtk_adjustment_set_upper(v, gtk_adjustment_get_upper(v) * f);
    gtk_adjustment_set_value(h, nh);
    gtk_adjustment_set_value(v, nv);
}

void PDFFileViewer::set_page(const std::string& action)
{
    if (!current_page)
        return;
    const auto p =
        preview::pageFor(action, current_index.value_or(1), *current_page, numpages, spread_mode, rtl_mode, model.lang);
    // No result means the action's name is unknown; the page shown stays.
    if (!p) {
        QS_LOG(window::previewLog(), logging::ERROR) << "Unknown action: " << action;
        return;
    }
    show_pdf(*p);
}

void PDFFileViewer::updatePageNavigation()
{
    const auto b = preview::pageButtons(current_index.value_or(1), numpages, mirroredNav());
    auto sens = [&](const char* id, bool on) {
        // A button missing from the interface is passed over.
        if (GtkWidget* w = model.widget(id))
            gtk_widget_set_sensitive(w, on);
    };
    sens("btn_page_first", b.first);
    sens("btn_page_previous", b.previous);
    sens("btn_page_next", b.next);
    sens("btn_page_last", b.last);
    sens("btn_seekPage2fill_previous", false);
    sens("btn_seekPage2fill_next", false);
}

int PDFFileViewer::widgetPosition(GtkWidget* w) const
{
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i] == w)
            return static_cast<int>(i);
    // The row itself also sends scroll events and is no box; on_scroll_event turns this -1 into 0.
    return -1;
}

bool PDFFileViewer::print_document(const std::optional<fs::path>& exportTo)
{
    if (!document)
        return false;
    GtkPrintOperation* op = gtk_print_operation_new();
    // The number of pages must be known before the run, which then calls drawPrintPage for each
    // page it prints.
    gtk_print_operation_set_n_pages(op, numpages);
    g_signal_connect(op, "draw-page", G_CALLBACK(drawPrintPage), this);
    // The dialog starts from the settings of the last print (the printer
    // among them).
    if (model.userconfig)
        if (const auto saved = preview::keptPrinterOptions(*model.userconfig); !saved.empty()) {
            GtkPrintSettings* ps = gtk_print_settings_new();
            for (const auto& [key, value] : saved)
                gtk_print_settings_set(ps, key.c_str(), value.c_str());
            gtk_print_operation_set_print_settings(op, ps);
            // The operation holds its own reference, so this one can be dropped.
            g_object_unref(ps);
        }
    GError* err = nullptr;
    GtkPrintOperationResult res;
    if (exportTo) {
        // An export goes through the same page drawing but opens no dialog.
        gtk_print_operation_set_export_filename(op, exportTo->c_str());
        res = gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, &err);
    } else {
        // The dialog belongs to the viewer's own window if it has one, otherwise to the main
        // window.
        GtkWidget* top = widget ? widget : model.mw;
        res =
            gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, top ? GTK_WINDOW(top) : nullptr, &err);
    }
    bool printed = false;
    if (res == GTK_PRINT_OPERATION_RESULT_ERROR) {
        model.doStatus(_("An error occurred while printing: ") + std::string(err ? err->message : "?"));
        if (err)
            g_error_free(err);
    } else if (res == GTK_PRINT_OPERATION_RESULT_APPLY) {
        model.doStatus(_("Print job sent to printer."));
        // Only a completed run stores the printer options for next time. The settings belong to
        // the operation, so they are read before it is released.
        if (GtkPrintSettings* ps = gtk_print_operation_get_print_settings(op); ps && model.userconfig) {
            gtk_print_settings_foreach(
                ps,
                +[](const gchar* key, const gchar* value, gpointer cfg) {
                    // A callback without captures can't reach the model, so the user configuration
                    // comes in as the data pointer.
                    preview::keepPrinterOption(*static_cast<IniFile*>(cfg), key, value ? value : "");
                },
                model.userconfig);
        }
        printed = true;
    } else
        model.doStatus(_("Print job canceled or failed."));
    g_object_unref(op);
    return printed;
}

// ---- Events ----------------------------------------------------------------------------

bool PDFFileViewer::on_key_press_event(GdkEventKey* ev)
{
    // Keys not handled here return false and go on to GTK. The page actions pass through swap4rtl,
    // so the keys follow the reading direction.
    const bool ctrl = ev->state & GDK_CONTROL_MASK;
    const guint k = ev->keyval;
    if (ctrl && (k == GDK_KEY_Home || k == GDK_KEY_KP_Home))
        set_page(swap4rtl("first"));
    else if (ctrl && (k == GDK_KEY_End || k == GDK_KEY_KP_End))
        set_page(swap4rtl("last"));
    else if (k == GDK_KEY_Page_Down || k == GDK_KEY_KP_Page_Down || (!ctrl && k == GDK_KEY_Right))
        set_page(swap4rtl("next"));
    else if (k == GDK_KEY_Page_Up || k == GDK_KEY_KP_Page_Up || (!ctrl && k == GDK_KEY_Left))
        set_page(swap4rtl("previous"));
    else if (ctrl && (k == GDK_KEY_equal || k == GDK_KEY_plus || k == GDK_KEY_KP_Add))
        on_zoom_in();
    else if (ctrl && (k == GDK_KEY_minus || k == GDK_KEY_underscore || k == GDK_KEY_KP_Subtract))
        on_zoom_out();
    else if (ctrl && k == GDK_KEY_0)
        on_reset_zoom();
    else if (ctrl && k == GDK_KEY_1)
        set_zoom(1.0);
    else if (ctrl && (k == GDK_KEY_F || k == GDK_KEY_f)) {
        set_zoom_fit_to_screen(true);
        // The fit draws nothing when the level hardly changes, so the page is rendered here in any
        // case.
        show_pdf();
    } else
        return false;
    return true;
}

bool PDFFileViewer::on_scroll_event(GtkWidget* w, GdkEventScroll* ev)
{
    if (ev->state & GDK_CONTROL_MASK) {
        // A smooth event with no vertical part, such as a sideways swipe, does not zoom, but it is
        // still used up because Ctrl is held.
        if (ev->direction == GDK_SCROLL_UP || ev->direction == GDK_SCROLL_DOWN ||
            (ev->direction == GDK_SCROLL_SMOOTH && ev->delta_y != 0)) {
            const bool in = ev->direction == GDK_SCROLL_UP || (ev->direction == GDK_SCROLL_SMOOTH && ev->delta_y < 0);
            zoom_at_point(ev->x, ev->y, std::max(0, widgetPosition(w)), in);
        }
        return true;
    }
    if (sw && GTK_IS_SCROLLABLE(sw)) {
        GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(sw));
        // If the page is taller than the space by more than one unit, the wheel scrolls it; only a
        // page that fits lets the wheel turn pages.
        if (gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) + 1)
            return false; // the scrolled window's own handling
    }
    if (ev->direction == GDK_SCROLL_UP)
        set_page(swap4rtl("previous"));
    else if (ev->direction == GDK_SCROLL_DOWN)
        set_page(swap4rtl("next"));
    return true;
}

bool PDFFileViewer::on_scroll_parent_event(GdkEventScroll* ev)
{
    // Zooming with Ctrl belongs to on_scroll_event, which knows the box under the pointer.
    if (ev->state & GDK_CONTROL_MASK)
        return false;
    if (ev->direction == GDK_SCROLL_SMOOTH) {
        if (ev->delta_y < 0)
            set_page(swap4rtl("previous"));
        else if (ev->delta_y > 0)
            set_page(swap4rtl("next"));
    } else if (ev->direction == GDK_SCROLL_UP)
        set_page(swap4rtl("previous"));
    else if (ev->direction == GDK_SCROLL_DOWN)
        set_page(swap4rtl("next"));
    return true;
}

bool PDFFileViewer::on_button_press(GdkEventButton* ev)
{
    if (ev->button != 2)
        return false;
    if (ev->type == GDK_BUTTON_PRESS) {
        // GDK sends the plain press before a double press, so this has run by the time a drag
        // starts below.
        on_update_pdf();
        return false;
    }
    if (ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS) {
        is_dragging = true;
        // Root coordinates stay put while the page moves under the pointer; positions relative to
        // the widget would shift with it.
        mouse_start_x = ev->x_root;
        mouse_start_y = ev->y_root;
        return true;
    }
    return false;
}

bool PDFFileViewer::on_mouse_motion(GdkEventMotion* ev)
{
    if (!is_dragging || !sw || !GTK_IS_SCROLLABLE(sw))
        return false;
    GtkAdjustment* h = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(sw));
    GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(sw));
    // Moving the pointer right by 10 lowers the offset by 10, so the page follows the hand. The
    // start point is then renewed, and each event adds only its own step.
    gtk_adjustment_set_value(h, gtk_adjustment_get_value(h) + (mouse_start_x - ev->x_root));
    gtk_adjustment_set_value(v, gtk_adjustment_get_value(v) + (mouse_start_y - ev->y_root));
    mouse_start_x = ev->x_root;
    mouse_start_y = ev->y_root;
    return true;
}

bool PDFFileViewer::on_button_release(GtkWidget* w, GdkEventButton* ev)
{
    // Ends the drag that a double press began; other releases than those of buttons 2 and 3 are
    // used up without effect.
    if (ev->button == 2)
        is_dragging = false;
    else if (ev->button == 3)
        show_context_menu(w, ev);
    return true;
}

// ---- PDFViewer -----------------------------------------------------------------------------

PDFViewer::PDFViewer(GtkViewModel& m, PreviewControl& c, GtkNotebook* nb, GtkTreeView* toc)
    : model(m), control(c), nbook(nb)
{
    // The order fixes the indexes 0 to 3 and must match both the codes below and the notebook's
    // pages in the interface description.
    boxnames = {"bx_previewPDF", "bx_previewCover", "bx_previewDiff", "bx_previewManual"};
    const char* codes[] = {"content", "cover", "diff", "manual"};
    for (int i = 0; i < 4; ++i) {
        boxcodes[codes[i]] = i;
        GtkWidget* box = model.widget(boxnames[i]);
        if (!box)
            throw WindowError("The interface description has no " + boxnames[i]);
        if (i == 0) {
            auto cv = std::make_unique<PDFContentViewer>(model, control, box, toc);
            // A plain pointer to the first viewer, which the vector owns; it stays valid when the
            // vector grows, since the viewer itself does not move.
            content_ = cv.get();
            viewers.push_back(std::move(cv));
        } else
            viewers.push_back(std::make_unique<PDFFileViewer>(model, control, box));
    }
    // Connected after the viewers exist, because onPageChanged reads the current one.
    pageHandler_ = g_signal_connect(nbook, "notify::page",
                                    G_CALLBACK(+[](GObject*, GParamSpec*, PDFViewer* v) { v->onPageChanged(); }), this);
    hide_unused();
}

PDFViewer::~PDFViewer()
{
    // Otherwise the notebook could call back into a deleted object.
    if (pageHandler_ && G_IS_OBJECT(nbook))
        g_signal_handler_disconnect(nbook, pageHandler_);
}

int PDFViewer::currentTab() const
{
    return gtk_notebook_get_current_page(nbook);
}

PDFFileViewer& PDFViewer::current()
{
    const int i = currentTab();
    // A notebook without a current page gives -1, and the content viewer stands in.
    if (i >= 0 && i < static_cast<int>(viewers.size()))
        return *viewers[i];
    return *content_;
}

PDFFileViewer* PDFViewer::viewer(const std::string& code)
{
    auto it = boxcodes.find(code);
    if (it == boxcodes.end() || it->second >= static_cast<int>(viewers.size()))
        return nullptr;
    return viewers[it->second].get();
}

void PDFViewer::set(const std::string& name, bool value)
{
    if (current().setAttr(name, value))
        return;
    // A name the tab in front does not know may still be one of the content viewer's own.
    if (content_->setAttr(name, value))
        return;
    throw WindowError("No attribute " + name + " setting to " + (value ? "True" : "False"));
}

void PDFViewer::selectTab(const std::string& code)
{
    auto it = boxcodes.find(code);
    if (it != boxcodes.end() && it->second < static_cast<int>(viewers.size()))
        gtk_notebook_set_current_page(nbook, it->second);
}

void PDFViewer::onPageChanged()
{
    PDFFileViewer& v = current();
    // The page entry, zoom and page count are shared by the tabs, so they are filled again from
    // the viewer now in front. A level of 0.75 is shown as 75.
    control.setPageEntry(v.current_page ? std::to_string(*v.current_page) : std::string());
    setQuietly(model, "s_pdfZoomLevel", Value(v.zoomLevel * 100));
    control.set_preview_pages(v.numpages, _("Pages:"));
}

void PDFViewer::onmaximized()
{
    const int cur = currentTab();
    // Every tab is fitted, but only the one in front passes true and so may write the zoom
    // setting.
    for (std::size_t i = 0; i < viewers.size(); ++i)
        viewers[i]->set_zoom_fit_to_screen(static_cast<int>(i) == cur);
}

void PDFViewer::loadnshow(const std::optional<fs::path>& path, const std::optional<std::string>& tab,
                          const std::map<std::string, fs::path>& extras, const LoadOptions& opts)
{
    auto pageWidget = [&](int i) { return gtk_notebook_get_nth_page(nbook, i); };
    auto loadInto = [&](int i, const fs::path& p) {
        const bool iscurrent = currentTab() == i;
        // The first tab is loaded through the content viewer's own method, the others through the
        // common one.
        if (i == 0)
            content_->loadnshowContent(p, iscurrent, opts);
        else
            viewers[i]->loadnshow(p, iscurrent, opts);
        gtk_widget_show(pageWidget(i));
    };
    std::error_code ec;
    // Without a tab the whole set is renewed: a suffix's place in this list is its tab's index,
    // and a tab whose file is missing is hidden.
    if (!tab) {
        const char* suffixes[] = {"", "_cover", "_diff"};
        for (int i = 0; i < 3; ++i) {
            if (path && fs::exists(preview::sibling(*path, suffixes[i]), ec)) {
                loadInto(i, preview::sibling(*path, suffixes[i]));
                gtk_notebook_set_current_page(nbook, 0);
            } else
                gtk_widget_hide(pageWidget(i));
        }
        for (const auto& [key, file] : extras) {
            std::string name = key;
            // Trims blanks at both ends. For a name of blanks only, the first erase empties it and
            // the second, at position 0, has nothing left to do.
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            // A tab is made the first time its name appears and used again after that.
            if (!boxcodes.count(name)) {
                // The new viewer's index must also be its notebook page, so the page and the
                // viewer are both appended within this branch.
                const int index = static_cast<int>(viewers.size());
                boxcodes[name] = index;
                boxnames.push_back("bx_preview" + name);
                GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
                gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
                gtk_widget_set_hexpand(box, TRUE);
                gtk_widget_set_vexpand(box, TRUE);
                // A plain box can't scroll by itself; the viewport gives it the adjustments that
                // zooming and dragging move.
                GtkWidget* vp = gtk_viewport_new(nullptr, nullptr);
                gtk_container_add(GTK_CONTAINER(vp), box);
                GtkWidget* scr = gtk_scrolled_window_new(nullptr, nullptr);
                gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scr), GTK_SHADOW_IN);
                gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scr), TRUE);
                gtk_style_context_add_class(gtk_widget_get_style_context(scr), "graybox");
                gtk_container_add(GTK_CONTAINER(scr), vp);
                GtkWidget* label = gtk_label_new(name.c_str());
                gtk_label_set_angle(GTK_LABEL(label), 270);
                gtk_widget_show_all(scr);
                gtk_notebook_append_page(nbook, scr, label);
                GtkAllocation a;
                gtk_widget_get_allocation(pageWidget(0), &a);
                // GTK would give the new page its size only later. Lending it the content page's
                // size lets the fit in loadInto work at once, if that page has one.
                gtk_widget_size_allocate(vp, &a);
                viewers.push_back(std::make_unique<PDFFileViewer>(model, control, box));
            }
            loadInto(boxcodes[name], file);
        }
    } else if (path && fs::exists(*path, ec)) {
        auto it = boxcodes.find(*tab);
        // An unknown code loads nothing.
        if (it != boxcodes.end()) {
            loadInto(it->second, *path);
            gtk_notebook_set_current_page(nbook, it->second);
        }
    }
    hide_unused();
}

void PDFViewer::hide_unused()
{
    // Starts at 1, so the content tab is not hidden here even when it has no document.
    for (std::size_t i = 1; i < viewers.size(); ++i)
        if (!viewers[i]->document)
            if (GtkWidget* p = gtk_notebook_get_nth_page(nbook, static_cast<int>(i)))
                gtk_widget_hide(p);
}

void PDFViewer::clear(GtkWidget* widget, const std::optional<std::string>& view, bool remove)
{
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        // Without a view each tab is cleared; with one only the tab of that code, and an unknown
        // code clears none.
        if (view) {
            auto it = boxcodes.find(*view);
            if (it == boxcodes.end() || it->second != static_cast<int>(i))
                continue;
        }
        viewers[i]->clear(widget);
        if (remove)
            if (GtkWidget* p = gtk_notebook_get_nth_page(nbook, static_cast<int>(i)))
                gtk_widget_hide(p);
    }
}

void PDFViewer::settingsChanged()
{
    content_->settingsChanged();
}

} // namespace qs
