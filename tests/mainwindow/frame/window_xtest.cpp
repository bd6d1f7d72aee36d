// The window on a virtual display: the interface description's contract,
// the widget value protocol, the window's services and the whole window over
// the sample project.
#include "core/ipcserver.h"
#include "core/modelmap.h"
#include "core/options.h"
#include "core/project.h"
#include "core/settingswidgets.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gladeprepass.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/leveltables.h"
#include "mainwindow/frame/screenshot.h"
#include "mainwindow/frame/windowlists.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/tempdir.h"
#include "ui/dialogs.h"
#include "ui/loopsource.h"

#include <gtest/gtest.h>
#include <gtksourceview/gtksource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// The tests copy the project from here into a temporary folder before opening it, because saving
// and printing write into the project's own folders.
const fs::path kSampleTree = fs::path(QS_SOURCEDIR) / "data" / "sample";

// A built window without a project.
struct Window {
    // The options and the user settings stand before the view, which is given pointers to both.
    // Members are destroyed in reverse order, so these two outlive it.
    qs::Options opts;
    qs::IniFile user;
    std::unique_ptr<GtkViewModel> view;
    std::ostringstream out;
    explicit Window(bool identify = false)
    {
        // Has to be set before setup_ini() below, since the tooltips are expected to carry their
        // keys as soon as the constructor is done.
        opts.identify = identify;
        view = std::make_unique<GtkViewModel>(nullptr, &user, "/macros", &opts);
        view->out = &out;
        // An ASSERT_ macro returns from the function and cannot be used in a constructor, so a
        // failed set-up is recorded and the test goes on.
        EXPECT_TRUE(view->setup_ini());
    }
};

// Answers every dialog with a response and records the dialogs' texts.
struct Answer {
    // One entry for each dialog, in the order they were answered. A dialog that is not a message
    // dialog, such as a file chooser, adds an empty string.
    std::vector<std::string> texts;
    qs::ui::DialogRunner old;
    explicit Answer(int response, std::function<void(GtkDialog*)> also = nullptr)
    {
        // The runner keeps a pointer to this object, so the object must stay where it is until its
        // destructor has put the old runner back. The response is returned without a loop waiting
        // for a user.
        old = qs::ui::setDialogRunner([this, response, also](GtkDialog* d) {
            std::string t;
            if (GTK_IS_MESSAGE_DIALOG(d)) {
                // g_object_get hands out copies that the caller frees, and either may be null. The
                // two parts are joined with a bar, so a message without secondary text ends in
                // one, as in "second|".
                gchar *p = nullptr, *s = nullptr;
                g_object_get(d, "text", &p, "secondary-text", &s, nullptr);
                t = std::string(p ? p : "") + "|" + (s ? s : "");
                g_free(p);
                g_free(s);
            }
            texts.push_back(t);
            // Runs before the response is returned, so it can read the dialog or choose a file in
            // it as a user would before pressing the button.
            if (also)
                also(d);
            return response;
        });
    }
    // Restores the runner found at construction. Objects whose lives overlap must therefore end in
    // the reverse order of their creation.
    ~Answer() { qs::ui::setDialogRunner(old); }
};

// The prefix of an id promises a kind of widget, and the first prefix that matches decides. An id
// with none of these prefixes passes, so for it the callers check no more than that the object
// exists.
bool isA(GObject* o, const std::string& id)
{
    auto pre = [&](const char* p) { return inkstave::startsWith(id, p); };
    // Check buttons and radio buttons derive from the toggle button, so they pass as well.
    if (pre("c_"))
        return GTK_IS_TOGGLE_BUTTON(o);
    // Sliders and spin buttons have no common numeric base class in GTK 3: a scale is a range,
    // while a spin button is an entry. Both have to be asked for.
    if (pre("s_"))
        return GTK_IS_SPIN_BUTTON(o) || GTK_IS_RANGE(o);
    if (pre("t_"))
        return GTK_IS_ENTRY(o);
    // Both kinds of combo box are the same class. What tells ecb_ from fcb_ is whether the box has
    // an entry to type in.
    if (pre("ecb_"))
        return GTK_IS_COMBO_BOX(o) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(o));
    if (pre("fcb_"))
        return GTK_IS_COMBO_BOX(o) && !gtk_combo_box_get_has_entry(GTK_COMBO_BOX(o));
    if (pre("col_"))
        return GTK_IS_COLOR_CHOOSER(o);
    if (pre("btn_") || pre("bl_"))
        return GTK_IS_BUTTON(o);
    if (pre("l_"))
        return GTK_IS_LABEL(o);
    if (pre("txbf_"))
        return GTK_IS_TEXT_BUFFER(o);
    if (pre("r_"))
        return GTK_IS_RADIO_BUTTON(o);
    return true;
}

} // namespace

// The description loaded into a builder with the source types registered.
TEST(InterfaceContract, TheDescriptionHoldsWhatTheWindowNeeds)
{
    // The builder finds classes by name while it parses, and a type has to be registered before
    // its name can be found. Nothing else in this test has used the source view types yet.
    g_type_ensure(GTK_SOURCE_TYPE_VIEW);
    g_type_ensure(GTK_SOURCE_TYPE_BUFFER);
    qs::window::GladePrepassOptions po;
    // The pre-pass gives the text the builder loads, and also the handler names and the radio
    // groups that are checked further down.
    const auto idx = qs::window::gladePrepass(qs::readFileBytes(qs::generatedDataFile("quireset.glade")), po);
    GtkBuilder* b = gtk_builder_new();
    GError* err = nullptr;
    ASSERT_TRUE(gtk_builder_add_from_string(b, idx.xml.c_str(), idx.xml.size(), &err)) << (err ? err->message : "");
    auto obj = [&](const std::string& id) { return gtk_builder_get_object(b, id.c_str()); };

    // Every widget of the settings vocabulary, with its kind.
    int widgets = 0;
    for (const qs::ModelInfo& row : qs::ModelMap::instance()) {
        // Rows without a widget are passed over, as are ids that begin with "_" or "+" or end in
        // "_". No object is looked up for them.
        if (!row.widget || inkstave::startsWith(*row.widget, "_") || inkstave::startsWith(*row.widget, "+") ||
            inkstave::endsWith(*row.widget, "_"))
            continue;
        const std::string& id = *row.widget;
        // A group such as r_book has no object of its own, only its buttons r_book_single,
        // r_book_multiple and so on. Without the "r_" the id must then be among the groups the
        // pre-pass collected, here as "book".
        if (inkstave::startsWith(id, "r_") && !obj(id)) {
            ASSERT_TRUE(idx.radios.count(id.substr(2))) << id << " (" << row.key() << ")";
            continue;
        }
        GObject* o = obj(id);
        // Ends the test on a missing object, because the message of the next check reads the
        // object's class name.
        ASSERT_NE(o, nullptr) << id << " (" << row.key() << ") is not in the description";
        EXPECT_TRUE(isA(o, id)) << id << " is a " << G_OBJECT_TYPE_NAME(o);
        ++widgets;
    }
    // A floor for the loop above: should the table yield few or no rows, the checks would pass
    // without having looked at much. Radio groups without an object are not in this count.
    EXPECT_GT(widgets, 350);

    // The ids the window's set-up, run loop and value protocol name.
    const std::vector<std::pair<const char*, GType>> named = {{"quireset", GTK_TYPE_WINDOW},
                                                              {"ls_interfaceLang", GTK_TYPE_LIST_STORE},
                                                              {"btn_menu_lang", GTK_TYPE_MENU_BUTTON},
                                                              {"l_menu_uilang", GTK_TYPE_LABEL},
                                                              {"ls_scripts", GTK_TYPE_LIST_STORE},
                                                              {"ls_digits", GTK_TYPE_LIST_STORE},
                                                              {"fcb_script", GTK_TYPE_COMBO_BOX},
                                                              {"fcb_fontdigits", GTK_TYPE_COMBO_BOX},
                                                              {"nbk_Main", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_Viewer", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_PicList", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_fnxr", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_Finishing", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_Import", GTK_TYPE_NOTEBOOK},
                                                              {"nbk_Advanced", GTK_TYPE_NOTEBOOK},
                                                              {"ecb_savedConfig", GTK_TYPE_COMBO_BOX},
                                                              {"ecb_impConfig", GTK_TYPE_COMBO_BOX},
                                                              {"ecb_targetConfig", GTK_TYPE_COMBO_BOX},
                                                              {"ecb_booklist", GTK_TYPE_COMBO_BOX_TEXT},
                                                              {"ecb_artPictureSet", GTK_TYPE_COMBO_BOX_TEXT},
                                                              {"c_colophon", GTK_TYPE_CHECK_BUTTON},
                                                              {"txbf_colophon", GTK_SOURCE_TYPE_BUFFER},
                                                              {"txbf_copyright", GTK_SOURCE_TYPE_BUFFER},
                                                              {"textv_colophon", GTK_SOURCE_TYPE_VIEW},
                                                              {"textv_copyright", GTK_SOURCE_TYPE_VIEW},
                                                              {"btn_infoViewEdit", GTK_TYPE_WIDGET},
                                                              {"l_AdjList", GTK_TYPE_WIDGET},
                                                              {"tv_picListEdit", GTK_TYPE_TREE_VIEW},
                                                              {"nbk_PDFviewer", GTK_TYPE_NOTEBOOK},
                                                              {"tv_pdfContents", GTK_TYPE_TREE_VIEW},
                                                              {"fr_picPreview", GTK_TYPE_FRAME},
                                                              {"ls_zvarList", GTK_TYPE_LIST_STORE},
                                                              {"ls_sbCatList", GTK_TYPE_LIST_STORE},
                                                              {"ls_strvarList", GTK_TYPE_LIST_STORE},
                                                              {"fcb_project", GTK_TYPE_COMBO_BOX},
                                                              {"s_coverShadingAlpha", GTK_TYPE_SCALE},
                                                              {"s_coverImageAlpha", GTK_TYPE_SCALE},
                                                              {"scr_previewPDF", GTK_TYPE_SCROLLED_WINDOW},
                                                              {"l_updateDelay", GTK_TYPE_LABEL},
                                                              {"s_autoupdatedelay", GTK_TYPE_SPIN_BUTTON},
                                                              {"bx_statusMsgBar", GTK_TYPE_BOX},
                                                              {"l_statusLine", GTK_TYPE_LABEL},
                                                              {"btn_dismissStatusLine", GTK_TYPE_BUTTON},
                                                              {"t_find", GTK_TYPE_ENTRY},
                                                              {"dlg_about", GTK_TYPE_ABOUT_DIALOG},
                                                              {"dlg_preview", GTK_TYPE_WINDOW},
                                                              {"tv_fontFamily", GTK_TYPE_TREE_VIEW},
                                                              {"t_fontSearch", GTK_TYPE_ENTRY},
                                                              {"ls_font", GTK_TYPE_LIST_STORE},
                                                              {"c_useEngLinks", GTK_TYPE_CHECK_BUTTON},
                                                              {"c_variableLineSpacing", GTK_TYPE_CHECK_BUTTON},
                                                              {"c_noGrid", GTK_TYPE_CHECK_BUTTON},
                                                              {"col_noteLines", GTK_TYPE_COLOR_BUTTON},
                                                              {"c_noInternet", GTK_TYPE_CHECK_BUTTON},
                                                              {"c_quickRun", GTK_TYPE_CHECK_BUTTON},
                                                              {"c_updatePDF", GTK_TYPE_CHECK_BUTTON},
                                                              {"c_bkView", GTK_TYPE_CHECK_BUTTON},
                                                              {"b_print", GTK_TYPE_BUTTON},
                                                              {"r_book_single", GTK_TYPE_RADIO_BUTTON},
                                                              {"r_book_multiple", GTK_TYPE_RADIO_BUTTON},
                                                              {"r_book_module", GTK_TYPE_RADIO_BUTTON}};
    for (const auto& [id, type] : named) {
        GObject* o = obj(id);
        ASSERT_NE(o, nullptr) << id;
        EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(o, type)) << id << " is a " << G_OBJECT_TYPE_NAME(o);
    }
    // The list names the pages without their prefix, so "tb_" is put in front to get the id in the
    // description.
    for (const auto& page : qs::window::viewerPages())
        EXPECT_NE(obj("tb_" + page), nullptr) << page;
    for (const auto& id : qs::window::projectWidgets())
        EXPECT_TRUE(obj(id) && GTK_IS_WIDGET(obj(id))) << id;
    for (const auto& [cls, ids] : qs::window::objectClasses())
        for (const auto& id : ids)
            EXPECT_TRUE(obj(id) && GTK_IS_WIDGET(obj(id))) << id << " (" << cls << ")";
    for (const auto& c : qs::window::renderedCombos()) {
        // An entry may carry more after a bar, and the id is the part before it. Without a bar
        // find() gives npos and substr() takes the whole entry.
        const std::string id = c.substr(0, c.find('|'));
        EXPECT_TRUE(obj(id) && GTK_IS_COMBO_BOX(obj(id))) << id;
    }

    // Every handler the description names is the window's.
    const auto& known = GtkViewModel::handlerNames();
    for (const auto& h : idx.handlers)
        EXPECT_NE(std::find(known.begin(), known.end(), h), known.end()) << h;

    // Radio buttons are r_<group>_<value>, neither holding "_"; dialog buttons
    // come in btn_<name>_ok / btn_<name>_cancel pairs within one window.
    GSList* all = gtk_builder_get_objects(b);
    for (GSList* l = all; l; l = l->next) {
        GObject* o = G_OBJECT(l->data);
        // The builder also makes objects that are not widgets. The buildable name is the id from
        // the description, and an object without one is skipped.
        const char* n = GTK_IS_BUILDABLE(o) ? gtk_buildable_get_name(GTK_BUILDABLE(o)) : nullptr;
        if (!n)
            continue;
        const std::string id = n;
        if (GTK_IS_RADIO_BUTTON(o)) {
            EXPECT_TRUE(inkstave::startsWith(id, "r_")) << id;
            // Two underscores exactly, as in r_book_single: one after the "r", one between group
            // and value. A third would make it unclear where the group ends.
            EXPECT_EQ(std::count(id.begin(), id.end(), '_'), 2) << id;
        }
        // Looks both ways, so a lone _ok button is found as well as a lone _cancel one.
        for (const auto& [mine, twin] : {std::pair<std::string, std::string>{"_ok", "_cancel"}, {"_cancel", "_ok"}})
            if (inkstave::startsWith(id, "btn_") && inkstave::endsWith(id, mine)) {
                // For btn_x_ok the last three characters are cut off, which leaves btn_x, and the
                // twin looked up is btn_x_cancel.
                GObject* other = obj(id.substr(0, id.size() - mine.size()) + twin);
                ASSERT_NE(other, nullptr) << id << " has no " << twin << " twin";
                EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(o)), gtk_widget_get_toplevel(GTK_WIDGET(other))) << id;
            }
    }
    g_slist_free(all);
    // GTK keeps its own reference to a toplevel window until it is destroyed, so releasing the
    // builder would not close these.
    for (const char* top : {"quireset", "dlg_preview", "dlg_about"})
        gtk_widget_destroy(GTK_WIDGET(obj(top)));
    g_object_unref(b);
}

TEST(WidgetProtocol, InitialValuesAreTheTableDefaults)
{
    Window w;
    const qs::SettingsWidgets& t = qs::SettingsWidgets::instance();
    int compared = 0;
    for (const auto& [id, v] : w.view->initValues()) {
        const Value d = t.defaultOf(id);
        // The table gives no default for some widgets, and there is nothing to compare for them.
        if (d.absent())
            continue;
        ++compared;
        // Numbers are compared by value, because the same number can be written in two ways, such
        // as 12 and 12.0.
        if (inkstave::startsWith(id, "s_"))
            EXPECT_EQ(v.number(), d.number()) << id;
        else
            EXPECT_EQ(v.text(), d.text()) << id;
    }
    // Guards against a loop that skipped nearly everything and so proved nothing.
    EXPECT_GT(compared, 150);
    // A plain view, without the window, answers the same.
    qs::ViewModel headless(nullptr, nullptr, "/m");
    for (const char* id : {"s_fontsize", "c_sectionHeads", "r_book", "ecb_pagesize", "fcb_script", "col_noteLines"})
        EXPECT_EQ(headless.get(id).text(), w.view->get(id).text()) << id;
}

TEST(WidgetProtocol, RadioGroupsColumnsAndChangeMarking)
{
    Window w;
    GtkViewModel& v = *w.view;
    // Clears any mark left by the set-up, so that the checks below see just what this test does.
    v.changed(false);
    v.set("r_book", Value("multiple"));
    EXPECT_EQ(v.get("r_book"), Value("multiple"));
    // The group's id answers with the value of the chosen button, while the id of a single button
    // answers true or false.
    EXPECT_EQ(v.get("r_book_multiple"), Value(true));
    EXPECT_EQ(v.get("r_book_single"), Value(false));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.object("r_book_module")), TRUE); // as a click does
    EXPECT_EQ(v.get("r_book"), Value("module"));
    // Choosing another book scope, by set() or by a click, does not mark the configuration as
    // changed.
    EXPECT_FALSE(v.isChanged);

    v.set("l_statusLine", Value("Working"));
    // The text itself drives the bar: any text shows it and an empty one hides it.
    EXPECT_TRUE(v.statusBarShown());
    v.set("l_statusLine", Value(""));
    EXPECT_FALSE(v.statusBarShown());
    // Sets the widget without marking a change. The plain set() of 10.5 further down does mark
    // one.
    v.set("s_fontsize", Value(11), -1, false, false);
    v.set("_version", Value("9"));
    // An id without a widget is stored all the same and can be read back, but does not mark a
    // change.
    v.set("s_notAWidget", Value(3));
    EXPECT_FALSE(v.isChanged);
    EXPECT_EQ(v.get("s_fontsize"), Value("11"));
    EXPECT_EQ(v.get("s_notAWidget"), Value("3"));
    v.set("s_fontsize", Value(10.5));
    EXPECT_TRUE(v.isChanged);

    GtkListStore* ls = GTK_LIST_STORE(v.object("ls_projects"));
    // Column 0 holds the name that is displayed and column 1 the id.
    gtk_list_store_insert_with_values(ls, nullptr, -1, 0, "BSB", 1, "guid-1", -1);
    // The row is chosen by its id. A column is then asked for either in brackets after the
    // widget's id or as the third argument of get().
    v.set("fcb_project", Value("guid-1"));
    EXPECT_EQ(v.get("fcb_project[0]"), Value("BSB"));
    EXPECT_EQ(v.get("fcb_project", Value(), 1), Value("guid-1"));
    // With no such widget there is no column to read, and the caller's default comes back.
    EXPECT_EQ(v.get("t_noSuchWidget[1]", Value("x")), Value("x"));

    v.setvar("title", "Bible", std::nullopt, true, std::string("yellow"));
    // Setting a known name again replaces the value in its row, so "title" stays first and is
    // listed once.
    v.setvar("title", "Holy Bible");
    v.setvar("author", "Anon");
    EXPECT_EQ(v.getvar("title"), "Holy Bible");
    EXPECT_EQ(v.getvar("missing"), "");
    EXPECT_EQ(v.allvars(), (std::vector<std::string>{"title", "author"}));
    GtkTreeIter it;
    gtk_tree_model_get_iter_first(GTK_TREE_MODEL(v.object("ls_zvarList")), &it);
    gchar* colour = nullptr;
    // The colour is in column 3, and the string is a copy that has to be freed.
    gtk_tree_model_get(GTK_TREE_MODEL(v.object("ls_zvarList")), &it, 3, &colour, -1);
    EXPECT_STREQ(colour, "yellow"); // kept when set again without a colour
    g_free(colour);

    // A reset without the book list keeps the chosen books.
    v.set("ecb_booklist", Value("RUT JON"));
    v.set("s_fontsize", Value(9));
    v.resetToInitValues(false);
    EXPECT_EQ(v.get("ecb_booklist"), Value("RUT JON"));
    // The scope stays with the books: it still has the value the click gave it, while the font
    // size returns to 12 and the variables are removed.
    EXPECT_EQ(v.get("r_book"), Value("module"));
    EXPECT_EQ(v.get("s_fontsize"), Value("12"));
    EXPECT_TRUE(v.allvars().empty());
    v.resetToInitValues();
    // The full reset takes the book scope back to its default as well.
    EXPECT_EQ(v.get("r_book"), Value("single"));
}

TEST(WidgetProtocol, IdentifyAddsKeysToTooltips)
{
    Window w(true);
    char* tip = gtk_widget_get_tooltip_text(w.view->widget("s_fontsize"));
    // A widget without a tooltip gives null, which must not reach endsWith().
    ASSERT_NE(tip, nullptr);
    // The settings key and the widget's id follow the tooltip's own text on a new line.
    EXPECT_TRUE(inkstave::endsWith(tip, "\npaper/fontfactor (s_fontsize)")) << tip;
    g_free(tip);
    tip = gtk_widget_get_tooltip_text(w.view->widget("t_configNotes"));
    EXPECT_TRUE(tip && inkstave::endsWith(tip, "config/notes(t_configNotes)")) << (tip ? tip : "");
    g_free(tip);
}

TEST(WindowServices, ThreadedErrorsAreAllShownInOrder)
{
    Window w;
    Answer answer(GTK_RESPONSE_OK);
    std::thread worker([&] {
        w.view->doError("first", std::string("one"), qs::ErrorOptions{"", true, true, false});
        w.view->doError("second", std::nullopt, qs::ErrorOptions{"", true, false, false});
    });
    // Joined before anything is checked, so both errors are queued by then and the two threads do
    // not touch the texts together.
    worker.join();
    EXPECT_TRUE(answer.texts.empty()); // nothing shown on the worker's thread
    // Shows what was queued, on the thread that calls it, in the order it was reported.
    w.view->monitor();
    // Stops here if the count is wrong, as the next lines index into the texts.
    ASSERT_EQ(answer.texts.size(), 2u);
    EXPECT_EQ(answer.texts[0], "first|one");
    EXPECT_EQ(answer.texts[1], "second|");
    w.view->monitor();
    // The first call emptied the queue, so the second one shows nothing again.
    EXPECT_EQ(answer.texts.size(), 2u);
}

namespace {

// What the main loop's poll saw while a thread was waited for.
struct PollWatch {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> idleRan{false};
    // Written by the main thread and read by the waiting one, in both cases with m held.
    bool slept = false; // a poll that may block came after the idle call ran
    GPollFunc original = nullptr;
};
// GLib passes no user data to a poll function, so the watch is reached through this pointer. It
// has to be set for as long as watchedPoll is installed.
PollWatch* gWatch = nullptr;

gint watchedPoll(GPollFD* fds, guint n, gint timeout)
{
    // A timeout of 0 returns at once. Any other value may block: a negative one without limit, a
    // positive one for that many milliseconds. Polls before the idle call has run do not count,
    // since the loop still had that work to do.
    if (timeout != 0 && gWatch->idleRan) {
        std::lock_guard g(gWatch->m);
        gWatch->slept = true;
        // Notified before the real poll is entered, because that one may not return for a long
        // time.
        gWatch->cv.notify_all();
    }
    return gWatch->original(fds, n, timeout);
}

} // namespace

// The wait dispatches the window's events and otherwise blocks in the main
// loop's poll instead of spinning: the thread waited for ends only once the
// loop, having run the idle call it queued, has gone to sleep in a poll.
// A loop that spun would poll without ever blocking, and the thread would
// not end (but for a bound against a hang).
TEST(WindowServices, WaitThreadBlocksInsteadOfSpinning)
{
    Window w;
    PollWatch watch;
    gWatch = &watch;
    GMainContext* ctx = g_main_context_default();
    watch.original = g_main_context_get_poll_func(ctx);
    // Installed before the thread starts, so no poll made during the wait is missed.
    g_main_context_set_poll_func(ctx, watchedPoll);
    std::thread t([&] {
        w.view->onIdle([&] { watch.idleRan = true; });
        std::unique_lock l(watch.m);
        // The condition is tested before waiting, so a notification that came earlier is not lost.
        // When the two minutes run out the thread ends anyway, with slept still false, and the
        // last check fails instead of the test hanging.
        watch.cv.wait_for(l, std::chrono::minutes(2), [&] { return watch.slept; });
    });
    w.view->waitThread(t);
    // The watch lives on this function's stack, so the old poll function must be back before the
    // pointer is cleared and the function ends.
    g_main_context_set_poll_func(ctx, watch.original);
    gWatch = nullptr;
    // The wait also joins the thread. Destroying one that is still joinable would end the program.
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(watch.idleRan); // the loop ran while waiting
    EXPECT_TRUE(watch.slept) << "the wait never blocked: it spun";
}

// Progress that a job's worker thread reports, even asking for the events
// to be dispatched, is posted: that thread draws no widget and runs none of
// the main loop's calls (a frame clock's, a timer's), which would race with
// the main thread over them.
TEST(WindowServices, ProgressFromAWorkerThreadIsPostedNotDrawnThere)
{
    Window w;
    GtkViewModel& v = *w.view;
    // Lets the events left from the set-up run first, so that the fraction read next does not move
    // by itself.
    pump();
    const double before = v.progressFraction();
    std::thread::id ranOn;
    qs::ui::LoopSource probe;
    // Queued before the worker starts. Had the worker turned the main loop, this call would have
    // run there and would no longer be pending.
    probe.idle([&] { ranOn = std::this_thread::get_id(); });
    std::thread worker([&] { v.incrementProgress(true, "lo", 1); });
    worker.join(); // the main loop does not turn meanwhile
    EXPECT_EQ(v.progressFraction(), before) << "the worker thread drew the progress";
    EXPECT_TRUE(probe.pending()) << "the worker thread ran a call of the main loop";
    pump();
    // Now the main thread turns the loop: the probe runs here, and so does the progress that the
    // worker posted.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_GT(v.progressFraction(), before);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(v.widget("t_find"))), "Redoing layout 1...");
}

TEST(WindowServices, ProgressStatusQuestionsAndChooser)
{
    Window w;
    GtkViewModel& v = *w.view;
    for (int i = 0; i < 2; ++i)
        v.incrementProgress(false, "lo", 2);
    pump();
    // The fraction is a sum of steps in floating point, so a small tolerance is allowed.
    EXPECT_NEAR(v.progressFraction(), 0.145, 1e-9);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(v.widget("t_find"))), "Redoing layout 2...");
    v.finished();
    pump();
    EXPECT_EQ(v.progressFraction(), 0);

    // The doubled backslash puts a real one into the string, so the message holds the escapes as
    // six characters each. With such a message the button offers to copy it.
    v.doStatus("\\u0041 \\u0042");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(v.widget("btn_dismissStatusLine"))), " Copy to Clipboard ");
    // The same handler copies and hides. The clipboard receives the escapes as they were given,
    // not the letters A and B.
    v.onHideStatusMsgClicked();
    EXPECT_FALSE(v.statusBarShown());
    gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(clip, "\\u0041 \\u0042");
    g_free(clip);
    // An empty message gives the button its usual label back.
    v.doStatus("");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(v.widget("btn_dismissStatusLine"))), "Dismiss");

    {
        // Each answer has a block of its own, so the old runner is back before the next one is
        // set.
        Answer yes(GTK_RESPONSE_YES);
        EXPECT_TRUE(v.msgQuestion("Overwrite?", "The file exists."));
        EXPECT_EQ(yes.texts.front(), "Overwrite?|The file exists.");
    }
    {
        Answer no(GTK_RESPONSE_NO);
        EXPECT_FALSE(v.msgQuestion("Overwrite?", "The file exists.", true));
    }
    {
        std::string proposed;
        // The proposed name is read while the dialog is being answered, as the chooser hands
        // nothing back when it is cancelled.
        Answer cancel(GTK_RESPONSE_CANCEL, [&](GtkDialog* d) {
            gchar* n = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
            proposed = n ? n : "";
            g_free(n);
        });
        EXPECT_FALSE(v.fileChooser("Save", {}, false, false, true));
        EXPECT_EQ(proposed, "XYZquireSetArchive.zip");
    }
    qs::testing::TempDir tmp;
    const fs::path f = tmp.write("a.pdf", "x");
    {
        // The file is chosen in the dialog before OK is returned, so the chooser finds it
        // selected.
        Answer ok(GTK_RESPONSE_OK, [&](GtkDialog* d) { chooseFile(d, f.c_str()); });
        const auto got = v.fileChooser("Open", {{"PDF", {"*.pdf"}, "", true}}, true, false, false, tmp.path);
        ASSERT_TRUE(got);
        // front() below needs an element, hence the stop on a wrong count.
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front(), f);
    }
    v.changeInterfaceLang("en"); // the language in use: nothing happens
    EXPECT_NE(v.mw, nullptr);
    EXPECT_TRUE(GTK_IS_WINDOW(v.mw));
}

TEST(WindowServices, SignalLogIsClosedWhenTheWindowCloses)
{
    qs::testing::TempDir tmp;
    Window w;
    // The view reads the options through its pointer, so a path set after the set-up but before
    // run() still takes effect.
    w.opts.capture = (tmp.path / "signals.xml").string();
    // Called once the window is up. Closing it from here is what lets run() return.
    w.view->onShown = [](GtkViewModel& v) {
        gtk_button_clicked(GTK_BUTTON(v.widget("btn_dismissStatusLine")));
        v.onDestroy();
        v.onDestroy(); // a second close path writes nothing more
    };
    w.view->run(nullptr);
    const std::string log = qs::readFileBytes(tmp.path / "signals.xml");
    // rfind() with position 0 can match at the very start alone, so this tests how the log begins.
    EXPECT_EQ(log.rfind("<?xml version='1.0'?>\n<actions>\n", 0), 0u) << log;
    EXPECT_NE(log.find("<event w=\"btn_dismissStatusLine\" s=\"clicked\" t=\""), std::string::npos) << log;
    // The closing tag is written when the window closes. Without it the log would not be complete
    // XML.
    EXPECT_TRUE(inkstave::endsWith(log, "</actions>\n")) << log;
}

// The whole window over the sample project: every page of the main notebook
// shows, a setting changed in its widget is saved with the configuration and
// a headless print reads it back.
TEST(DesktopWindow, SampleOpensEveryPageShowsAndASettingReachesThePrint)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    qs::ProjectList tree;
    tree.addTreedir(tmp.path);
    qs::Options opts;
    qs::IniFile user;
    user.set("init", "userinterface", "6"); // the level that shows every page a level shows
    GtkViewModel v(&tree, &user, qs::dataDir() / "qsx2pdf", &opts);
    std::ostringstream out;
    v.out = &out;
    ASSERT_TRUE(v.setup_ini());
    // The project has to be open before one of its configurations can be chosen, and both come
    // after setup_ini().
    ASSERT_TRUE(v.setPrjid("BSB", ""));
    v.setConfigId("Default");
    EXPECT_EQ(v.get("ecb_booklist"), Value("RUT JON MRK PHM JUD"));
    EXPECT_EQ(v.get("r_book"), Value("multiple"));
    std::vector<std::string> shown;
    const fs::path shot = fs::path(QS_BINDIR) / "tests" / "mainwindow" / "main-window.png";
    v.onShown = [&](GtkViewModel& gv) {
        GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
        for (int i = 0; i < gtk_notebook_get_n_pages(nb); ++i) {
            // A page is mapped and given its size while events are handled, so the loop has to
            // turn after each switch.
            gtk_notebook_set_current_page(nb, i);
            pump();
            GtkWidget* page = gtk_notebook_get_nth_page(nb, i);
            // A widget that has not been laid out yet reports a height of 1, so a mapped page must
            // be taller than that to count as shown.
            if (gtk_widget_get_mapped(page) && gtk_widget_get_allocated_height(page) > 1)
                shown.push_back(gtk_buildable_get_name(GTK_BUILDABLE(page)));
        }
        gtk_notebook_set_current_page(nb, 1);
        pump();
        // The user sets the font size and turns the book scope to one book.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gv.object("s_fontsize")), 10.5);
        // The widgets are changed directly instead of through set(), so their signals fire as they
        // do for a user.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        // A combo box with an entry holds that entry as its child, and the typed text goes there.
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "JON");
        pump();
        EXPECT_TRUE(qs::window::saveScreenshot(gv.mw, shot));
        // The whole window, top bar included, fits a 1280-pixel screen.
        int width = 0;
        // Asks for the least width the window can have. The natural width is not needed, so null
        // is passed for it.
        gtk_widget_get_preferred_width(gv.mw, &width, nullptr);
        EXPECT_LE(width, 1280);
        // Saves before the window closes, since the file is read once run() has returned.
        gv.saveConfig();
        gv.onDestroy();
    };
    v.run(nullptr);
    // Every page but the kept-hidden ones (Print on demand).
    std::vector<std::string> pages;
    for (const std::string& p : v.notebooks["Main"])
        if (!qs::window::uiKeepHidden().count(p))
            pages.push_back(p);
    // Compares the order as well as the names: pages were visited by position, and the notebook's
    // list has to agree with it.
    EXPECT_EQ(shown, pages);
    EXPECT_EQ(shown.size(), 16u);
    // A floor on the size, so that an empty or barely filled picture does not pass. file_size()
    // throws if there is no file.
    EXPECT_TRUE(fs::file_size(shot) > 10000);

    const std::string cfg = qs::readFileBytes(tmp.path / "BSB" / "shared" / "quireset" / "Default" / "quireset.cfg");
    EXPECT_NE(cfg.find("fontfactor = 10.5"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("bookscope = single"), std::string::npos) << cfg;

    qs::RunOptions ro;
    ro.cwd = tmp.path;
    // Error output joins the normal output, so a failed check can print all that the program said.
    ro.errors = qs::RunOptions::Errors::Merge;
    // HOME points into the temporary folder and the other two variables are unset, so neither the
    // settings nor the options of the user running the tests take part.
    ro.env = {{"HOME", tmp.path.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"QUIRESET_OPTS", std::nullopt}};
    const qs::RunResult r = qs::call({QS_QUIRESET, "-P", "-q", "-p", tmp.path.string(), "BSB"}, ro);
    EXPECT_EQ(r.status, 0) << r.output;
    // The name carries the book. JON alone shows that both the single scope and the book typed in
    // the window were read back.
    const fs::path tex = tmp.path / "BSB" / "local" / "quireset" / "Default" / "BSB_Default_JON_quir.tex";
    ASSERT_TRUE(fs::exists(tex)) << r.output;
    // 10.5 divided by 12 is 0.875, so the size set in the window has reached the typesetting.
    EXPECT_NE(qs::readFileBytes(tex).find("\\FontSizeUnit=0.875pt"), std::string::npos);
    EXPECT_TRUE(fs::exists(tmp.path / "BSB" / "local" / "quireset" / "BSB_Default_JON_quir.pdf")) << r.output;
}

// The program itself opens the window with the sample and closes it once
// drawn, writing the picture.
TEST(DesktopWindow, TheProgramOpensTheWindow)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    qs::RunOptions ro;
    ro.cwd = tmp.path;
    ro.errors = qs::RunOptions::Errors::Merge;
    ro.env = {{"HOME", tmp.path.string()},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"QUIRESET_OPTS", std::nullopt},
              {"QUIRESET_SCREENSHOT", (tmp.path / "w.png").string()},
              {"QUIRESET_CLOSE_WHEN_SHOWN", "1"}};
    const qs::RunResult r = qs::call({QS_QUIRESET, "-q", "-p", tmp.path.string(), "BSB"}, ro);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(tmp.path / "w.png")) << r.output;
    // With XDG_CONFIG_HOME unset the user settings go to .config under HOME, which is the
    // temporary folder here.
    const std::string user = qs::readFileBytes(tmp.path / ".config" / "quireset" / "quireset_user.cfg");
    EXPECT_NE(user.find("[projectdirs]"), std::string::npos) << user;
}

// With a port the window listens on the single-instance link: a second start
// with the same port hands its project and configuration over and ends, the
// window opens them, and the link stops when the window closes.
TEST(DesktopWindow, ASecondStartHandsItsProjectToTheWindow)
{
    qs::testing::TempDir tmp;
    fs::copy(kSampleTree / "BSB", tmp.path / "BSB", fs::copy_options::recursive);
    const fs::path cfgs = tmp.path / "BSB" / "shared" / "quireset";
    // A second configuration with the same contents. The window starts without naming one, so
    // "Proof" in its output can be traced to the hand-over.
    fs::create_directories(cfgs / "Proof");
    fs::copy(cfgs / "Default" / "quireset.cfg", cfgs / "Proof" / "quireset.cfg");
    // A port that is free now.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sa is 0, which lets the system pick a free one. getsockname() then tells
        // which it was, and closing the socket frees it for the window.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        // The address holds the port in network byte order.
        port = ntohs(sa.sin_port);
        ::close(fd);
    }
    // The file is there while the link is up. Its arrival tells the test that the window listens,
    // and its absence at the end that the link has stopped.
    const fs::path token = qs::linkTokenFile(port);
    qs::RunOptions ro;
    ro.cwd = tmp.path;
    ro.errors = qs::RunOptions::Errors::Merge;
    ro.env = {{"HOME", tmp.path.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"QUIRESET_OPTS", std::nullopt}};
    // A copy, so the variables added below reach the window's process and not that of the second
    // start.
    qs::RunOptions first = ro;
    first.env["QUIRESET_CLOSE_WHEN_LINKED"] = "1";
    // Drawn once the window is up and its main loop runs: the second start
    // waits for that, so that its hand-over is answered at once.
    const fs::path drawn = tmp.path / "first.png";
    first.env["QUIRESET_SCREENSHOT"] = drawn.string();
    // The window gives up should the hand-over never come (only against a
    // hang).
    auto window = std::async(std::launch::async, [&] {
        return qs::call(
            {"timeout", "300", QS_QUIRESET, "-q", "-n", std::to_string(port), "-p", tmp.path.string(), "BSB"}, first);
    });
    // 6000 rounds of 50 ms make 300 seconds, as long as the window itself is allowed to run. Both
    // files are needed: the token for the link, the picture for a running main loop.
    for (int i = 0; i < 6000 && !(fs::exists(token) && fs::exists(drawn)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The message is built on failure alone. get() then waits for the window's process to end and
    // shows its output, and the test returns without reaching the other get().
    ASSERT_TRUE(fs::exists(token) && fs::exists(drawn)) << window.get().output;

    // The same port as the window, but another configuration.
    const qs::RunResult second =
        qs::call({QS_QUIRESET, "-q", "-n", std::to_string(port), "-p", tmp.path.string(), "-c", "Proof", "BSB"}, ro);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("over to the instance on port"), std::string::npos) << second.output;

    // Returns once the window has closed itself after the hand-over. Had the time limit ended it,
    // the status would not be 0.
    const qs::RunResult r = window.get();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Linked to BSB Proof"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(token)); // the link stopped with the window
}
