// What the window shows afresh when the project or configuration changes:
// a book for an empty book scope, the editing font of the text fields and
// pages, the translated-questions option, the copyright text, the margin
// diagram and the lines-on-page count of the layout page, and the PDF of the
// scope when it is current.
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"

#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "mainwindow/frame/refreshrules.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/layout/margindiagram.h"
#include "mainwindow/preview/previewcontrol.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <algorithm>
#include <tuple>

namespace qs {

namespace {

constexpr auto rlog = &logging::named<"window">;

// One key with two uses: on the main window it holds the style provider, on any other widget a
// mark that the provider was added. The main window itself must therefore not go through apply
// below, which would take the provider for the mark.
constexpr const char* kEditFontData = "qs-editfont";

} // namespace

void GtkViewModel::refreshForProject()
{
    // A book scope left without books (the books of another project) shows
    // the project's first book.
    bool scopeHasBooks = true;
    // scopeHasBooks starts as true, so when getBooks throws, the scope is left as the user wrote
    // it. An answer without a value, or with an empty list, makes it false.
    try {
        const auto bks = getBooks(std::nullopt, false, true);
        scopeHasBooks = bks && !bks->empty();
    } catch (const std::exception& e) {
        // A range the user has to mend is not replaced.
        QS_LOG(rlog(), logging::DEBUG) << "Book scope not read: " << e.what();
    }
    std::vector<std::string> books;
    for (const auto& [bk, path] : getAllBooks())
        books.push_back(bk);
    // When emptyScopeBook answers nothing, both controls keep their values.
    if (const auto bk = window::emptyScopeBook(get("r_book", Value("single")).text(), scopeHasBooks, books)) {
        set("ecb_book", Value(*bk), -1, true, false);
        set("r_book", Value("single"), -1, true, false);
    }
    // The Viewer's page labels no longer name the old project's files.
    for (const std::string& page : window::viewerPages())
        if (GtkWidget* l = widget("l_" + page))
            gtk_widget_set_tooltip_text(l, nullptr);

    // The editing font, the digit mappings of the project's font folder,
    // the title, the margin diagram, the questions option, the lines on a
    // page, the fonts' check and the Viewer's files.
    setEntryBoxFont();
    // Read before setupDigits and set again after it, so that the choice does not depend on what
    // that call leaves selected.
    const std::string digits = get("fcb_fontdigits", Value("Default")).text();
    setupDigits();
    set("fcb_fontdigits", Value(digits.empty() ? "Default" : digits), -1, false, false);
    // If the name just set reads back empty, the control did not take it, and Default replaces it.
    if (get("fcb_fontdigits", Value("")).text().empty())
        set("fcb_fontdigits", Value("Default"), -1, false, false);
    updateDialogTitle();
    loadPolyglotSettings();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    // The handlers connected in buildMarginDiagram do nothing while loadingConfig is set. Values
    // loaded in that time reach the diagram and the line count through direct calls such as this
    // one and onBodyHeightChanged below.
    updateMarginGraphics();
    enableQRNoption();
    onBodyHeightChanged();
    checkFontsMissing();
    clearEditableBuffers();
    updateViewNedit();

    // The first page, nothing changed yet, and the PDF of the scope when it
    // is newer than the configuration.
    if (GObject* nb = object("nbk_Main"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), 0);
    // Must follow the set calls above and those inside enableQRNoption, so that a change they mark
    // does not outlast the refresh.
    changed(false);
    if (preview)
        preview->showmybook(true);
}

// ---- Editing font ----------------------------------------------------------------------

void GtkViewModel::setEntryBoxFont()
{
    // The style provider is kept on the main window, so nothing can be done before there is one.
    // The early returns below likewise leave the font applied earlier in place.
    if (!mw)
        return;
    const std::string regular = get("bl_fontR", Value("")).text();
    if (regular.empty())
        return;
    const FontRef f = FontRef::fromConfig(regular);
    if (f.name.empty())
        return;
    // An empty size or 0 counts as 12, since text of size 0 could not be read.
    std::string size = get("s_viewEditFontSize", Value("12")).text();
    if (size.empty() || size == "0")
        size = "12";
    // Source Code Pro comes first, then the regular font of each diglot view that has a named one,
    // so that text of the other languages finds its glyphs. Two such views make a list of three.
    std::vector<std::string> fallbacks = {"Source Code Pro"};
    for (const auto& [code, view] : diglotViews)
        if (view)
            if (const std::string r = view->get("bl_fontR", Value("")).text(); !r.empty())
                if (const FontRef d = FontRef::fromConfig(r); !d.name.empty())
                    fallbacks.push_back(d.name);
    const std::string pango = f.asPango(fallbacks, size);
    // One style provider of the window carries the font; each widget that
    // shows text in it gets the provider once.
    auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(mw), kEditFontData));
    // The window takes over the reference from gtk_css_provider_new and drops it when it is
    // destroyed, so css must not be unreferenced here. Later calls find the same provider and load
    // new rules into it.
    if (!css) {
        css = gtk_css_provider_new();
        g_object_set_data_full(G_OBJECT(mw), kEditFontData, css, g_object_unref);
    }
    GError* err = nullptr;
    // Loading replaces the earlier rules, and widgets that already have the provider follow by
    // themselves. On failure the method ends before any further widget gets it.
    if (!gtk_css_provider_load_from_data(css, window::editFontCss(pango).c_str(), -1, &err)) {
        QS_LOG(rlog(), logging::WARNING) << "The editing font " << pango << " does not apply: " << err->message;
        g_error_free(err);
        return;
    }
    const auto& pages = window::viewerPages();
    // Accepts null, so callers need not test the child or view they pass. The mark lives on the
    // widget: a widget created later has none and gets the provider at the next call.
    auto apply = [&](GtkWidget* w) {
        if (!w || g_object_get_data(G_OBJECT(w), kEditFontData))
            return;
        // A provider added to a style context styles that widget alone, not its children, which is
        // why each widget needs it. One step above the application priority, it wins over style
        // sheets added at that priority.
        gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        g_object_set_data(G_OBJECT(w), kEditFontData, GINT_TO_POINTER(1));
    };
    // The provider has to reach the widget that draws the text: for a Viewer page that is its text
    // view, for a combo box with an entry the entry inside it, otherwise the widget itself.
    for (const std::string& id : window::editFontWidgets()) {
        GObject* o = object(id);
        if (!o || !GTK_IS_WIDGET(o))
            continue;
        GtkWidget* w = GTK_WIDGET(o);
        if (inkstave::startsWith(id, "tb_")) {
            // A Viewer page: its text view.
            const auto it = std::find(pages.begin(), pages.end(), id.substr(3));
            // The place of a page in viewerPages is also the place of its view in fileViews, so
            // the two must keep the same order. For an unknown page i equals the number of pages,
            // and the test below skips it; that test also covers views that do not exist yet.
            const auto i = static_cast<std::size_t>(it - pages.begin());
            if (it != pages.end() && i < fileViews.size())
                apply(fileViews[i]);
        } else if (GTK_IS_COMBO_BOX(w) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(w)))
            apply(gtk_bin_get_child(GTK_BIN(w)));
        else
            apply(w);
    }
    // Cell renderers are not widgets and have no style context, so they take the font as a
    // property, which has to be set anew on each call.
    for (const char* id : {"cr_zvar_value", "cr_strvar_value"})
        if (GObject* r = object(id); r && GTK_IS_CELL_RENDERER_TEXT(r))
            g_object_set(r, "font", pango.c_str(), nullptr);
}

// ---- Questions and copyright --------------------------------------------------------------

void GtkViewModel::enableQRNoption()
{
    GtkWidget* w = widget("c_qrnQuestionsInclude");
    if (!w)
        return;
    // Without a project the option is greyed just as for a project without question files.
    const Project* p = currentProject();
    const bool has = p && window::hasQuestionFiles(p->path);
    setWidgetSensitive(w, has);
    // A greyed option must not stay ticked, or it would still count as set. It is not ticked again
    // here when a later project does have question files.
    if (!has && get("c_qrnQuestionsInclude").isSet())
        set("c_qrnQuestionsInclude", Value(false), -1, true, false);
}

// Either failure posts a status message and returns before the set call, so the text in
// txbf_copyright stays as it was.
void GtkViewModel::fillCopyrightDetails()
{
    if (!_getVxSettings()) {
        doStatus(_("Versanto settings not found!"));
        return;
    }
    const std::string text = projectSetting("Copyright").value_or("");
    if (text.empty()) {
        doStatus(_("No copyright statement found in Versanto settings!"));
        return;
    }
    set("txbf_copyright", Value(window::autoCorrectTidyUp(text)), -1, true, true);
}

void GtkViewModel::onResetCopyrightClicked(GtkWidget*)
{
    fillCopyrightDetails();
}

// ---- Margin diagram and lines on a page -------------------------------------------------------

void GtkViewModel::buildMarginDiagram()
{
    GtkWidget* grid = widget("gr_settingsLayout");
    // An img_topgrid that the builder already knows means the diagram stands. A second call then
    // returns here and connects no handler twice.
    if (!grid || !GTK_IS_GRID(grid) || object("img_topgrid"))
        return;
    // Makes a widget built in code reachable like one from the interface description: the
    // buildable name leads from widget to id, the exposed object from id to widget.
    auto expose = [this](GtkWidget* w, const std::string& id) {
        gtk_buildable_set_name(GTK_BUILDABLE(w), id.c_str());
        gtk_builder_expose_object(builder, id.c_str(), G_OBJECT(w));
    };
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    expose(box, "bx_marginDiagram");
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_start(box, 18);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, window::kDiagramWidth, window::kDiagramHeight);
    // Each image is as large as the whole diagram and put at 0, 0, so the images lie over one
    // another like transparent sheets. Showing or hiding a sheet changes its part of the picture
    // without any drawing.
    for (const std::string& id : window::diagramImages()) {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, window::kDiagramWidth, window::kDiagramHeight);
        cairo_t* cr = cairo_create(s);
        window::drawDiagramImage(cr, id);
        cairo_destroy(cr);
        // The pixbuf is a copy of the pixels, so the surface can be destroyed right after.
        GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, window::kDiagramWidth, window::kDiagramHeight);
        cairo_surface_destroy(s);
        GtkWidget* img = gtk_image_new_from_pixbuf(pb);
        // The image holds its own reference; this drops the one from gdk_pixbuf_get_from_surface,
        // which may return null.
        if (pb)
            g_object_unref(pb);
        expose(img, id);
        // Shown and hidden by the diagram alone.
        gtk_widget_set_no_show_all(img, TRUE);
        gtk_fixed_put(GTK_FIXED(fixed), img, 0, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), fixed, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* caption = gtk_label_new(_("Lines on page:").c_str());
    GtkWidget* lines = gtk_label_new("");
    expose(lines, "l_linesOnPage");
    gtk_widget_set_tooltip_text(lines, _("The text lines that fill a page at this page size, margins and line "
                                         "spacing (blue: a whole number of lines)")
                                           .c_str());
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), lines, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    // Below the count, the buttons that make it whole.
    GtkWidget* adjust = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    // A widget can have one parent, so a button already placed elsewhere stays where it is.
    for (const char* id : {"btn_adjust_spacing", "btn_adjust_top", "btn_adjust_bottom"})
        if (GObject* b = object(id); b && GTK_IS_WIDGET(b) && !gtk_widget_get_parent(GTK_WIDGET(b)))
            gtk_box_pack_start(GTK_BOX(adjust), GTK_WIDGET(b), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), adjust, FALSE, FALSE, 0);
    // Third column, from the first row down over 12 rows, so that the tall diagram does not
    // stretch a single row of settings.
    gtk_grid_attach(GTK_GRID(grid), box, 2, 0, 1, 12);
    // Leaves out the images because of their no-show-all flag; updateMarginGraphics at the end of
    // this method decides about them.
    gtk_widget_show_all(box);

    // The diagram and the count follow their inputs.
    auto redraw = +[](GtkWidget*, GtkViewModel* v) {
        // While a configuration loads, the switches change one after another and would give
        // half-finished pictures.
        if (!v->loadingConfig)
            v->updateMarginGraphics();
    };
    // Connected to run after the ordinary handlers of the same signal, so that what those change
    // is already in place when the diagram is redrawn.
    for (const char* id : {"c_noinkinmargin", "c_rhrule"})
        if (GObject* o = object(id); o && GTK_IS_TOGGLE_BUTTON(o))
            g_signal_connect_after(o, "toggled", G_CALLBACK(redraw), this);
    auto count = +[](GtkWidget*, GtkViewModel* v) {
        if (!v->loadingConfig)
            v->onBodyHeightChanged();
    };
    for (const char* id : {"s_topmargin", "s_bottommargin", "s_linespacing", "s_fontsize"})
        if (GObject* o = object(id); o && GTK_IS_SPIN_BUTTON(o))
            g_signal_connect_after(o, "value-changed", G_CALLBACK(count), this);
    if (GObject* o = object("ecb_pagesize"); o && GTK_IS_COMBO_BOX(o))
        g_signal_connect_after(o, "changed", G_CALLBACK(count), this);
    // A property notification passes a GParamSpec too, so the two-argument count handler does not
    // fit and this one repeats its body.
    if (GObject* o = object("bl_fontR"); o && GTK_IS_BUTTON(o))
        g_signal_connect_after(o, "notify::label", G_CALLBACK(+[](GObject*, GParamSpec*, GtkViewModel* v) {
                                   if (!v->loadingConfig)
                                       v->onBodyHeightChanged();
                               }),
                               this);
    // Pointing at a margin control lights its arrow alone.
    for (const auto& a : window::marginArrows())
        if (GObject* o = object("s_" + a.setting); o && GTK_IS_WIDGET(o)) {
            // GTK delivers crossing events to a widget only if its event mask asks for them. Both
            // handlers return FALSE so that the control goes on handling the pointer itself.
            gtk_widget_add_events(GTK_WIDGET(o), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
            g_signal_connect(o, "enter-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, GtkViewModel* v) {
                                 v->highlightMargin(w, true);
                                 return FALSE;
                             }),
                             this);
            g_signal_connect(o, "leave-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, GtkViewModel* v) {
                                 v->highlightMargin(w, false);
                                 return FALSE;
                             }),
                             this);
        }
    updateMarginGraphics();
}

// Leaving a control does not restore a remembered state but works the whole diagram out again, so
// a switch changed in between is respected.
void GtkViewModel::highlightMargin(GtkWidget* w, bool on)
{
    if (!on) {
        updateMarginGraphics();
        return;
    }
    showColouredArrows(false);
    const char* name = w && GTK_IS_BUILDABLE(w) ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    // Which arrow belongs to a control depends on c_noinkinmargin as well as on its id. Without a
    // match no arrow is lit.
    if (const auto arrow = window::arrowForControl(name ? name : "", get("c_noinkinmargin").isSet()))
        if (GtkWidget* img = widget(*arrow))
            gtk_widget_set_visible(img, TRUE);
}

// Derives the visibility of the images from the four switches alone, so calling it again changes
// nothing. Ids without a widget, as before buildMarginDiagram has run, are passed over.
void GtkViewModel::updateMarginGraphics()
{
    setOneTwoColumnLabel();
    const window::MarginLayout layout{get("c_doublecolumn").isSet(), get("c_verticalrule").isSet(),
                                      get("c_noinkinmargin").isSet(), get("c_rhrule").isSet()};
    for (const auto& [id, on] : window::marginDiagram(layout))
        if (GtkWidget* w = widget(id))
            gtk_widget_set_visible(w, on);
}

// Unlike updateMarginGraphics, this sets the arrows alone and leaves the column label as it is.
void GtkViewModel::showColouredArrows(bool status)
{
    for (const auto& [id, on] : window::arrowVisibility(status, get("c_noinkinmargin").isSet()))
        if (GtkWidget* w = widget(id))
            gtk_widget_set_visible(w, on);
}

// The widget argument is ignored, so signal handlers and direct calls share one path. Without the
// count's label there is nothing to fill, and the height is not worked out.
void GtkViewModel::onBodyHeightChanged(GtkWidget*)
{
    if (!widget("l_linesOnPage"))
        return;
    // If calcBodyHeight throws, the assignment never happens and both stay 0; linesOnPageText
    // still gets them, so an old count does not remain on show.
    double height = 0, spacing = 0;
    try {
        std::tie(height, spacing) = calcBodyHeight();
    } catch (const std::exception& e) {
        QS_LOG(rlog(), logging::DEBUG) << "No body height: " << e.what();
    }
    set("l_linesOnPage", Value(window::linesOnPageText(height, spacing)), -1, false, false);
    colorLinesOnPage();
}

// Works from the text on show, not from the numbers behind it, so colour and buttons agree with
// what the user reads.
void GtkViewModel::colorLinesOnPage()
{
    GtkWidget* l = widget("l_linesOnPage");
    if (!l)
        return;
    const std::string shown = get("l_linesOnPage", Value("")).text();
    const bool whole = window::wholeLines(shown);
    GtkStyleContext* ctx = gtk_widget_get_style_context(l);
    // The opposite class goes first, so that the label does not carry both colours: a count that
    // turns whole loses red-label before it gains blue-label.
    gtk_style_context_remove_class(ctx, whole ? "red-label" : "blue-label");
    if (!shown.empty())
        gtk_style_context_add_class(ctx, whole ? "blue-label" : "red-label");
    else
        gtk_style_context_remove_class(ctx, "red-label");
    // The adjust buttons exist to make the count whole, so they are active just for a count that
    // is shown and not whole.
    setMagicAdjustSensitive(!whole && !shown.empty());
}

void GtkViewModel::setMagicAdjustSensitive(bool clickable)
{
    // A layout locked against changes keeps its spacing.
    const bool locked = get("c_lockUI4Layout").isSet();
    // With the layout locked and clickable true, the spacing button is greyed while the top and
    // bottom ones stay active. The std::string makes the comparison one of text and not of
    // pointers.
    for (const char* id : {"btn_adjust_spacing", "btn_adjust_top", "btn_adjust_bottom"})
        if (GtkWidget* b = widget(id))
            gtk_widget_set_sensitive(b, clickable && !(locked && std::string(id) == "btn_adjust_spacing"));
}

} // namespace qs
