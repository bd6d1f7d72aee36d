// Window construction: the controller's start state, the pass over the
// interface description, the builder and its handlers, CSS, the language
// menu, the script and digit lists, the combo renderers and the initial
// values.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/detail/splash.h"
#include "mainwindow/frame/windowerror.h"
#include "mainwindow/layout/layouthandlers.h"
#include "mainwindow/layout/sidebardialogs.h"
#include "mainwindow/settings/detail/texpertpage.h"
#include "mainwindow/settings/ruletables.h"
#include "mainwindow/styles/fontdialog.h"
#include "mainwindow/styles/styleform.h"

#include "core/modelmap.h"
#include "core/options.h"
#include "core/settingswidgets.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gladeprepass.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/pictures/picedit.h"
#include "mainwindow/preview/previewcontrol.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/widgetvalue.h"

#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <iostream>

namespace fs = std::filesystem;

namespace qs {

namespace {

// This is the function's address and not a logger, so each use is written wlog() and the logger is
// fetched at the time of logging.
constexpr auto wlog = &logging::named<"window">;

// A null cfg gives the same answer as a missing key, nullopt. Callers can therefore run without
// user settings and supply their own default with value_or.
std::optional<std::string> userSetting(const IniFile* cfg, const char* key)
{
    return cfg ? cfg->get("init", key) : std::nullopt;
}

// A radio button that becomes active gives its group its value.
void onRadioToggled(GtkToggleButton* tb, GtkViewModel* v)
{
    // GTK sends "toggled" both to the button going off and to the one coming on. Dropping the
    // first means the group's value is stored once per change and never from the button just left.
    if (!gtk_toggle_button_get_active(tb))
        return;
    // A button for group g and value x is connected in setup_ini under the id r_g_x, and it stores
    // x under the key r_g. An id that splitRadioId refuses changes nothing. The qualified
    // ViewModel::set bypasses virtual dispatch, so the base class's version runs.
    std::string g, val;
    if (window::splitRadioId(gtk_buildable_get_name(GTK_BUILDABLE(tb)), g, val))
        v->ViewModel::set("r_" + g, Value(val), -1, true, true);
}

// The default serves two cases: the key is absent, or its text is something iniBool cannot read as
// yes or no.
bool userFlag(const IniFile* cfg, const char* key, bool dflt)
{
    const auto v = userSetting(cfg, key);
    return v ? iniBool(*v).value_or(dflt) : dflt;
}

// The mouse wheel over a number field or a list scrolls the page it is on;
// the field itself changes only while it has the keyboard focus.
gboolean wheelOnlyWhenFocused(GtkWidget* w, GdkEvent*, gpointer)
{
    // For a widget not yet placed in a window the toplevel is not a GtkWindow. It then counts as
    // having no focus.
    GtkWidget* top = gtk_widget_get_toplevel(w);
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    // The focus may sit on a child, as with the entry inside an editable combo box, so descendants
    // count as the field itself.
    if (focus && (focus == w || gtk_widget_is_ancestor(focus, w)))
        return FALSE;
    // Connected handlers run before the widget's own scroll handling, so stopping the emission
    // here keeps the value from changing. Returning FALSE alone would let the widget act on the
    // wheel.
    g_signal_stop_emission_by_name(w, "scroll-event");
    return FALSE; // handed on to the scrolled page
}

// A number typed beyond a field's range becomes its nearest bound (the
// toolkit's rule); the status line says so, with the setting's name, so a
// value never changes unseen.
gint tellClamped(GtkSpinButton* spin, gdouble*, GtkViewModel* v)
{
    // This runs on "input", before the spin button has turned its text into a number, so the text
    // is still exactly what was typed. Returning FALSE leaves the conversion to GTK.
    const char* text = gtk_entry_get_text(GTK_ENTRY(spin));
    char* end = nullptr;
    const double typed = g_strtod(text, &end);
    // No number could be read at the start of the text, so there is no typed value to compare with
    // the range.
    if (end == text)
        return FALSE;
    double lo = 0, hi = 0;
    gtk_spin_button_get_range(spin, &lo, &hi);
    if (typed >= lo && typed <= hi)
        return FALSE;
    // The note prefers the translated label from the settings table, then the widget's id, and is
    // left nameless if there is neither.
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(spin));
    const SettingsWidget* row = id ? SettingsWidgets::instance().find(id) : nullptr;
    const std::string name = row && !row->label.empty() ? _(row->label) : id ? id : "";
    // With a range of 0 to 100 and 150 typed, the note gets "150", the bound 100 and true; with -5
    // typed it gets "-5", 0 and false. The trimmed text is passed rather than the parsed number,
    // so users see what they wrote.
    v->doStatus(window::clampedNote(name, std::string(inkstave::trim(text)), typed < lo ? lo : hi, typed > hi));
    return FALSE; // the toolkit takes the bound
}

void guardNumberFields(GtkBuilder* builder, GtkViewModel* v)
{
    // The builder hands over a list whose objects it still owns, so the list itself is freed at
    // the end and the objects are not unreferenced.
    GSList* all = gtk_builder_get_objects(builder);
    for (GSList* o = all; o; o = o->next) {
        // Spin buttons, combo boxes and scales all react to the wheel and get the focus rule. Spin
        // buttons also get the range note, as they take typed numbers.
        if (GTK_IS_SPIN_BUTTON(o->data) || GTK_IS_COMBO_BOX(o->data) || GTK_IS_SCALE(o->data))
            g_signal_connect(o->data, "scroll-event", G_CALLBACK(wheelOnlyWhenFocused), nullptr);
        if (GTK_IS_SPIN_BUTTON(o->data))
            g_signal_connect(o->data, "input", G_CALLBACK(tellClamped), v);
    }
    g_slist_free(all);
}

// Whether a click on the button does something besides saying that it
// does nothing yet.
bool clickHandled(GtkWidget* b, GtkViewModel* v);

// A button whose feature the window does not have yet says so when clicked.
void sayNotBuilt(GtkButton* b, GtkViewModel* v)
{
    // The test is made at the moment of the click because a handler may have been connected after
    // setup_ini attached this one. In that case the other handler does the work and this one stays
    // silent.
    if (clickHandled(GTK_WIDGET(b), v))
        return;
    const char* label = gtk_button_get_label(b);
    const char* id = GTK_IS_BUILDABLE(b) ? gtk_buildable_get_name(GTK_BUILDABLE(b)) : nullptr;
    std::string name = label && *label ? label : id ? id : "?";
    // Underscores mark the access key in a label, so "_Print" is reported as "Print". An id used
    // in place of a label loses them too: "btn_x" becomes "btnx".
    std::erase(name, '_');
    v->doStatus(_("This button does nothing yet: ") + name);
}

// The answer comes from hiding sayNotBuilt for a moment and asking GLib whether a handler is left.
// It also works on a button that never had sayNotBuilt, where the block matches nothing.
bool clickHandled(GtkWidget* b, GtkViewModel* v)
{
    const guint clicked = g_signal_lookup("clicked", GTK_TYPE_BUTTON);
    // Handlers are matched by function and data together, so v must be the pointer given when
    // connecting. Blocks are counted, so the unblock below has to pair with this one or the button
    // would stay mute.
    g_signal_handlers_block_by_func(b, reinterpret_cast<gpointer>(sayNotBuilt), v);
    // The last argument, FALSE, leaves blocked handlers out of the count. With TRUE the handler
    // just blocked would be found and each button carrying it would look handled.
    const bool other = g_signal_has_handler_pending(b, clicked, 0, FALSE);
    g_signal_handlers_unblock_by_func(b, reinterpret_cast<gpointer>(sayNotBuilt), v);
    return other;
}

} // namespace

std::vector<std::string> GtkViewModel::idleButtons()
{
    // The type is compared exactly, so subclasses such as toggle and menu buttons are left out. A
    // button counts if it and its parents are set visible, it stands in the main window and it has
    // an id. Before the builder exists the result is empty.
    std::vector<std::string> out;
    GSList* all = builder ? gtk_builder_get_objects(builder) : nullptr;
    for (GSList* o = all; o; o = o->next)
        if (G_OBJECT_TYPE(o->data) == GTK_TYPE_BUTTON && gtk_widget_is_visible(GTK_WIDGET(o->data)) &&
            gtk_widget_get_toplevel(GTK_WIDGET(o->data)) == mw && !clickHandled(GTK_WIDGET(o->data), this))
            if (const char* id = gtk_buildable_get_name(GTK_BUILDABLE(o->data)))
                out.emplace_back(id);
    g_slist_free(all);
    // The builder promises no order for its objects, so sorting makes the result the same from one
    // call to the next.
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<std::string>& GtkViewModel::handlerNames()
{
    // The list is made on the first call and kept for the life of the program, so the reference
    // stays valid but handlers registered later do not appear in it.
    static const std::vector<std::string> names = window::registeredHandlers();
    return names;
}

// No widgets are made here; they come with setup_ini. An empty language becomes "en", and the
// constructing thread is recorded as the main one, so the object has to be created on the thread
// that runs the interface.
GtkViewModel::GtkViewModel(ProjectList* prjTree, IniFile* userconfig, fs::path scriptsdir, const Options* args,
                           std::string lang_)
    : ViewModel(prjTree, userconfig, std::move(scriptsdir), args), lang(lang_.empty() ? "en" : std::move(lang_)),
      mainThread_(std::this_thread::get_id())
{
}

GtkViewModel::~GtkViewModel()
{
    // Its pages losing the focus as the window goes ask nothing.
    if (mw && !destroyed_)
        g_object_set_data(G_OBJECT(mw), "qs-taking-down", GINT_TO_POINTER(1));
    // The preview's printRun callback captures this object, so the preview goes while the window
    // and its widgets still exist.
    preview.reset();
    closeSignalLog();
    // Emission hooks belong to the signal and not to an instance, so destroying the window would
    // not remove them and they could still fire with a dead object.
    for (auto [sig, hook] : emissionHooks_)
        g_signal_remove_emission_hook(sig, hook);
    monitor_.stop();
    if (mw && !destroyed_) {
        // Destroying the window emits signals. Handlers on it that carry this object as their data
        // are cut first, so they cannot call into an object that is being destroyed.
        g_signal_handlers_disconnect_matched(mw, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(mw);
    }
    // Destroying mw takes down the widgets inside it, so these two dialogs are looked up and
    // destroyed by id.
    if (GObject* prev = builder ? gtk_builder_get_object(builder, "dlg_preview") : nullptr; prev && !destroyed_)
        gtk_widget_destroy(GTK_WIDGET(prev));
    if (GObject* about = builder ? gtk_builder_get_object(builder, "dlg_about") : nullptr)
        gtk_widget_destroy(GTK_WIDGET(about));
    if (mainapp)
        g_object_unref(mainapp);
    // The builder goes last because the dialog lookups above still need it.
    if (builder)
        g_object_unref(builder);
}

GObject* GtkViewModel::object(const std::string& id) const
{
    // Null means either that the builder is not made yet or that the id is unknown, so callers
    // test the result. GTK's cast macros let null through, which is why they may wrap this call
    // before the test.
    return builder ? gtk_builder_get_object(builder, id.c_str()) : nullptr;
}

void GtkViewModel::setupCss()
{
    GtkCssProvider* css = gtk_css_provider_new();
    GError* err = nullptr;
    // A faulty style sheet is logged and setup goes on, since the window can work without its
    // styling.
    if (!gtk_css_provider_load_from_data(css, window::windowCss(), -1, &err)) {
        QS_LOG(wlog(), logging::WARNING) << "The window's style sheet does not load: " << err->message;
        g_error_free(err);
    }
    // The provider applies to the whole screen, so dialogs of this program are styled along with
    // the main window. The screen keeps its own reference, which is why ours can be dropped right
    // after.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void GtkViewModel::setupDigits()
{
    // The list is rebuilt in place. Values already in column 1 are remembered by the name in
    // column 0, the rows are cleared, then the built-in names and the project's own mappings are
    // added.
    GtkListStore* ls = GTK_LIST_STORE(object("ls_digits"));
    if (!ls)
        return;
    std::map<std::string, std::string> old;
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(ls), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(ls), &it)) {
        gchar *name = nullptr, *value = nullptr;
        // gtk_tree_model_get hands out copies of the strings, so both are freed in each round.
        gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &name, 1, &value, -1);
        old[name ? name : ""] = value ? value : "";
        g_free(name);
        g_free(value);
    }
    gtk_list_store_clear(ls);
    std::set<std::string> seen;
    auto add = [&](const std::string& name, const std::string& value) {
        // The first row with a name wins. Built-in names are added before the project's, so a
        // project file of the same name does not make a second row.
        if (!seen.insert(name).second)
            return;
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, name.c_str(), 1, value.c_str(), -1);
    };
    // (a mapping the build did not make is not offered)
    for (const std::string& d : window::allDigits()) {
        // A name such as "Xyz" needs the file mappings/xyzdigits.tec. "Default" is exempt from the
        // test. The error code keeps a failing lookup from throwing, and the name is then skipped.
        std::error_code ec;
        if (d != "Default" &&
            !fs::is_regular_file(generatedDataFile("mappings/" + inkstave::asciiLower(d) + "digits.tec"), ec))
            continue;
        // A value from the old list is kept; a name that had none gets its own lower-case form.
        auto o = old.find(d);
        add(d, o != old.end() ? o->second : inkstave::asciiLower(d));
    }
    if (const Project* prj = currentProject()) {
        std::error_code ec;
        const fs::path maps = prj->path / "shared" / "fonts" / "mappings";
        // With the error code, a project without this folder gives an empty loop instead of an
        // exception that would fail the whole setup.
        for (const auto& e : fs::directory_iterator(maps, ec)) {
            const std::string f = e.path().filename().string();
            const auto dot = f.rfind('.');
            // The name ends at the last dot, so "a.b.tec" gives "a.b", and "a.tec" beside "a.map"
            // gives a single row.
            const std::string base = dot == std::string::npos ? f : f.substr(0, dot);
            add(base, base);
        }
    }
}

// A page of the main notebook that is a plain box (a list beside a form)
// scrolls as a whole when the window is smaller than it: its children move,
// with their packing, into a box of the same kind inside a scrolled window.
// So every page fits a small screen, as the settings pages do.
void GtkViewModel::scrollBoxPages()
{
    // The page widget itself stays in the notebook, so page numbers and ids are unchanged. Run
    // this once: a treated page is still a box, and a second pass would wrap it again.
    GtkWidget* nb = widget("nbk_Main");
    if (!nb || !GTK_IS_NOTEBOOK(nb))
        return;
    for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb)); ++i) {
        GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), i);
        if (!GTK_IS_BOX(page))
            continue;
        GtkBox* box = GTK_BOX(page);
        GtkWidget* inner = gtk_box_new(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), gtk_box_get_spacing(box));
        gtk_box_set_homogeneous(GTK_BOX(inner), gtk_box_get_homogeneous(box));
        // This is a separate list of the children, so removing them from the box during the loop
        // does not disturb it.
        GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* k = kids; k; k = k->next) {
            GtkWidget* c = GTK_WIDGET(k->data);
            gboolean expand = FALSE, fill = FALSE;
            guint padding = 0;
            GtkPackType pack = GTK_PACK_START;
            // The packing belongs to the child's place in this box and is lost on removal, so it
            // is read first.
            gtk_box_query_child_packing(box, c, &expand, &fill, &padding, &pack);
            // The extra reference keeps the child alive between leaving one parent and joining the
            // next.
            g_object_ref(c);
            gtk_container_remove(GTK_CONTAINER(box), c);
            if (pack == GTK_PACK_START)
                gtk_box_pack_start(GTK_BOX(inner), c, expand, fill, padding);
            else
                gtk_box_pack_end(GTK_BOX(inner), c, expand, fill, padding);
            g_object_unref(c);
        }
        g_list_free(kids);
        GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        // A box cannot scroll by itself, so GTK puts a viewport between it and the scrolled
        // window. That viewport is the child fetched below.
        gtk_container_add(GTK_CONTAINER(sw), inner);
        gtk_widget_show(inner);
        if (GtkWidget* port = gtk_bin_get_child(GTK_BIN(sw)))
            gtk_widget_show(port);
        gtk_widget_show(sw);
        gtk_box_pack_start(box, sw, TRUE, TRUE, 0);
    }
}

// An entry is an id, or an id and a width factor: "x|0.5" gives the box x and the factor 0.5.
// Without the bar the factor stays 0 and the width is left alone. Text after the bar that is no
// number throws, which setup_ini turns into a failed start.
void GtkViewModel::addCR(const std::string& entry, int col)
{
    std::string id = entry;
    double factor = 0;
    if (const auto bar = entry.find('|'); bar != std::string::npos) {
        id = entry.substr(0, bar);
        factor = std::stod(entry.substr(bar + 1));
    }
    GObject* o = object(id);
    if (!o || !GTK_IS_COMBO_BOX(o)) {
        QS_LOG(wlog(), logging::DEBUG) << "No combo box " << id << " for a text renderer";
        return;
    }
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(o), r, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(o), r, "text", col);
    if (factor > 0) {
        int w = 0, h = 0;
        gtk_cell_renderer_get_fixed_size(r, &w, &h);
        // A renderer without a fixed width keeps its natural one.
        if (w > 0)
            gtk_cell_renderer_set_fixed_size(r, static_cast<int>(w * factor), h);
    }
}

void GtkViewModel::buildLanguageMenu()
{
    GtkListStore* ls = GTK_LIST_STORE(object("ls_interfaceLang"));
    GtkWidget* btn = widget("btn_menu_lang");
    if (!ls || !btn)
        return;
    GtkWidget* menu = gtk_menu_new();
    GtkTreeIter it;
    bool marked = false;
    for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(ls), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(ls), &it)) {
        gchar *name = nullptr, *code = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &name, 1, &code, -1);
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        const std::string c = code ? code : "";
        // The code is matched as a prefix, so the language "en_GB" marks a row with the code "en".
        // An empty code is excluded because it would be a prefix of any language.
        if (!c.empty() && inkstave::startsWith(lang, c)) {
            // The escaping printf keeps a name containing & or < from breaking the markup.
            gchar* m = g_markup_printf_escaped("<span foreground=\"mediumblue\"><b>%s</b></span>", name);
            gtk_label_set_markup(GTK_LABEL(label), m);
            g_free(m);
            marked = true;
        } else
            gtk_label_set_text(GTK_LABEL(label), name);
        gtk_container_add(GTK_CONTAINER(item), label);
        // The item owns a copy of the code, freed along with it, because the row's string is
        // released at the end of this round, long before a click.
        g_object_set_data_full(G_OBJECT(item), "langcode", g_strdup(c.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, GtkViewModel* v) {
                             v->changeInterfaceLang(
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "langcode")));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_free(name);
        g_free(code);
    }
    if (marked)
        set("l_menu_uilang", Value(_("Language")), -1, false, false);
    gtk_widget_show_all(menu);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(btn), menu);
}

// The order matters: the description is checked, the builder makes the widgets, handlers are
// connected, and then lists and values are filled in. Exceptions derived from std::exception end
// in a logged message and false, and what was built by then is left for the destructor.
bool GtkViewModel::setup_ini()
{
    try {
        radios.clear();
        g_set_prgname("quireset");
        const fs::path glade = generatedDataFile("quireset.glade");
        // The builder looks classes up by name, so the source view types are registered before it
        // reads the description.
        g_type_ensure(GTK_SOURCE_TYPE_VIEW);
        g_type_ensure(GTK_SOURCE_TYPE_BUFFER);
        window::GladePrepassOptions po;
        po.datadir = dataDir();
        for (const ModelInfo& row : ModelMap::instance())
            if (row.widget && inkstave::startsWith(*row.widget, "btn_"))
                po.vocabularyButtons.insert(*row.widget);
        // The indexes are moved into members, while idx.xml and idx.handlers stay in idx for the
        // checks and the builder below.
        window::GladeIndex idx = window::gladePrepass(readFileBytes(glade), po);
        finddata = std::move(idx.finddata);
        widgetnames = std::move(idx.widgetnames);
        allControls = std::move(idx.allControls);
        btnControls = std::move(idx.btnControls);
        radios = std::move(idx.radios);
        // Missing handlers are gathered before throwing, so one message names them all. This also
        // guarantees that findHandler finds each name when the signals are connected.
        std::vector<std::string> unknown;
        for (const auto& h : idx.handlers)
            if (!window::findHandler(h))
                unknown.push_back(h);
        if (!unknown.empty())
            throw WindowError("The interface description names handlers the window lacks: " +
                              inkstave::join(unknown, ", "));

        builder = gtk_builder_new();
        gtk_builder_set_translation_domain(builder, nullptr);
        GError* err = nullptr;
        if (!gtk_builder_add_from_string(builder, idx.xml.c_str(), idx.xml.size(), &err)) {
            // The text is copied because freeing the error frees its message as well.
            const std::string msg = err->message;
            g_error_free(err);
            throw WindowError(glade.string() + ": " + msg);
        }
        // The style sheet once the widgets exist: each widget is styled once.
        setupCss();
        gtk_builder_connect_signals_full(
            builder,
            [](GtkBuilder*, GObject* obj, const gchar* signal, const gchar* handler, GObject*, GConnectFlags flags,
               gpointer self) {
                // Each handler gets the view model as its data, whatever object the description
                // names, so handlers must take it as their last argument.
                g_signal_connect_data(obj, signal, window::findHandler(handler), self, nullptr, flags);
            },
            this);
        connectOptionHandlers();
        placeLooseControls();
        placeGroupMembers();
        buildMarginDiagram();
        window::buildStyleForm(*this);
        window::connectLayoutHandlers(*this);
        window::setupTeXOptions(*this);
        window::connectFontButtons(*this);
        window::connectSidebarDialogs(*this);
        guardNumberFields(builder, this);
        scrollBoxPages();
        // This pass comes after the connecting calls above, so a button they have served is not
        // given sayNotBuilt. Blocked handlers count here, and the exact type test leaves out
        // button subclasses.
        GSList* buttons = gtk_builder_get_objects(builder);
        for (GSList* o = buttons; o; o = o->next)
            if (G_OBJECT_TYPE(o->data) == GTK_TYPE_BUTTON &&
                !g_signal_has_handler_pending(o->data, g_signal_lookup("clicked", GTK_TYPE_BUTTON), 0, TRUE))
                g_signal_connect(o->data, "clicked", G_CALLBACK(sayNotBuilt), this);
        g_slist_free(buttons);
        mw = widget("quireset");
        if (!mw)
            throw WindowError("The interface description has no main window 'quireset'");
        // If the description has no object of that id, the main window is made available under it
        // too, so a lookup by either id finds it.
        if (!object("mainapp_win"))
            gtk_builder_expose_object(builder, "mainapp_win", G_OBJECT(mw));

        mainapp = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        g_set_application_name("Quireset");
        startedtime = std::chrono::system_clock::now();
        // The last update is dated an hour before the start, so right after starting it does not
        // look recent.
        lastUpdatetime = startedtime - std::chrono::hours(1);
        isDisplay = true;
        // A level that is no number must not stop the whole setup, so it has its own catch.
        // std::stoi reads leading digits, so "3x" gives 3, while "x" throws and gives 4.
        try {
            uilevel = std::stoi(userSetting(userconfig, "userinterface").value_or("4"));
        } catch (const std::exception&) {
            uilevel = 4;
        }
        set("c_quickRun", Value(userFlag(userconfig, "quickrun", false)), -1, false, false);
        set("c_updatePDF", Value(userFlag(userconfig, "updatepdf", true)), -1, false, false);
        set("c_bkView", Value(userFlag(userconfig, "bkview", true)), -1, false, false);
        mruBookList.clear();
        if (auto mru = userSetting(userconfig, "mruBooks"))
            mruBookList = inkstave::split(*mru, "\n");
        else
            mruBookList = {""};
        buildLanguageMenu();
        for (const std::string& name : window::recordedNotebooks()) {
            // Page ids are stored by position. A page without an id keeps an empty entry, so index
            // i still means page i, and a missing notebook gets an empty list.
            std::vector<std::string> pages;
            if (GObject* nb = object("nbk_" + name))
                for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb)); ++i) {
                    const char* n =
                        gtk_buildable_get_name(GTK_BUILDABLE(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), i)));
                    pages.push_back(n ? n : "");
                }
            notebooks[name] = pages;
        }
        // Offline exactly when the box says so: with nothing stored, the
        // box's own default.
        if (auto ni = userSetting(userconfig, "nointernet")) {
            // A stored text that iniBool cannot read counts as false, and the box is set to match,
            // so the flag and the box agree.
            noInt = iniBool(*ni).value_or(false);
            set("c_noInternet", Value(*noInt), -1, false, false);
        } else
            noInt = get("c_noInternet").isSet();
        for (const std::string& c : window::renderedCombos())
            addCR(c, 0);
        for (const auto& [cls, ids] : window::objectClasses())
            for (const std::string& id : ids) {
                GObject* o = object(id);
                if (!o || !GTK_IS_WIDGET(o)) {
                    // A missing widget costs just its style class: it is reported and the loop
                    // moves on.
                    std::cout << "Can't find " << id << "\n";
                    continue;
                }
                gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(o)), cls.c_str());
            }
        // The rows are filled in before fcb_script is set, so that its value can be found among
        // them.
        if (auto* ls = GTK_LIST_STORE(object("ls_scripts"))) {
            gtk_list_store_clear(ls);
            for (const auto& s : window::allScripts())
                gtk_list_store_insert_with_values(ls, nullptr, -1, 0, s.name.c_str(), 1, s.code.c_str(), -1);
        }
        set("fcb_script", Value("Zyyy"), -1, false, false);
        // The same order holds for the digits: rows first, then the choice of "Default".
        setupDigits();
        set("fcb_fontdigits", Value("Default"), -1, false, false);
        if (auto* bl = GTK_COMBO_BOX_TEXT(object("ecb_booklist"))) {
            gtk_combo_box_text_remove_all(bl);
            for (const auto& b : mruBookList)
                gtk_combo_box_text_append_text(bl, b.c_str());
        }
        if (auto* art = GTK_COMBO_BOX_TEXT(object("ecb_artPictureSet")))
            gtk_combo_box_text_remove_all(art);
        fileViews.clear();
        cursors.clear();
        uneditedText.assign(8, std::string());
        auto tooltipOf = [&](const char* id) {
            std::string t;
            if (GtkWidget* w = widget(id))
                if (char* s = gtk_widget_get_tooltip_text(w)) {
                    // GTK returns a copy of the tooltip that the caller must free. A missing
                    // widget or tooltip gives an empty string.
                    t = s;
                    g_free(s);
                }
            return t;
        };
        frtMatterTooltip = tooltipOf("btn_infoViewEdit");
        adjListTooltip = tooltipOf("l_AdjList");
        // The width request is 50 pixels; -1 leaves the height to the widget.
        for (const char* id : {"s_coverShadingAlpha", "s_coverImageAlpha"})
            if (GtkWidget* w = widget(id))
                gtk_widget_set_size_request(w, 50, -1);
        preview = std::make_unique<PreviewControl>(*this);
        picListView = std::make_unique<window::PicEditor>(*this);
        // The scope filter of the picture list stands on a settings page.
        if (GtkWidget* w = widget("c_filterPicList"))
            g_signal_connect_swapped(w, "toggled", G_CALLBACK(+[](GtkViewModel* v) { v->onFilterPicListClicked(); }),
                                     this);
        // A run the preview asks for (after an edit on a page) is the Print
        // button's run, with its checks and the lock; it reads the lists the
        // preview's edits changed from their files.
        preview->printRun = [this] {
            // Both saves come before onOK, or the run would read the lists as they were before the
            // edits.
            saveAdjlists();
            savePics();
            onOK(nullptr);
        };
        // A radio button that becomes active gives its group its value.
        for (const auto& [group, values] : radios)
            for (const auto& value : values)
                if (GObject* b = object("r_" + group + "_" + value))
                    g_signal_connect(b, "toggled", G_CALLBACK(onRadioToggled), this);
        // The radio handlers are already connected, so a button that becomes active from here on
        // passes its value to its group. Null args count as identify not being set.
        getInitValues(args && args->identify);
        set("l_updateDelay", Value("(" + get("s_autoupdatedelay", Value("3")).text() + "s delay)"), -1, false, false);
        updateFont2BaselineRatio();
        connectProjectControls();
        resetProjectsList();
        return true;
    } catch (const std::exception& e) {
        QS_LOG(wlog(), logging::ERROR) << e.what();
        std::cerr << e.what() << "\n";
        return false;
    }
}

void GtkViewModel::showFinishedPdf(const std::optional<fs::path>& path, const std::map<std::string, fs::path>& extras)
{
    // Until setup_ini has made the preview there is nothing to show the PDF in, and the call does
    // nothing.
    if (preview)
        preview->onShowPDF(path, extras);
}

} // namespace qs
