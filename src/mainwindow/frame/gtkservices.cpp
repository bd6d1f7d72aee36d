// The run loop and the window's services: run and firstMethod, the host hooks
// (errors from any thread, status line, questions, progress, idle calls,
// waiting for a thread, the end of a job), the error monitor, the signal log,
// closing, the interface language, About, the file chooser and the folder
// links.
#include "mainwindow/frame/gtkview.h"

#include "core/options.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/splash.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/printing/printrules.h"
#include "services/base/datadir.h"
#include "services/files/runner.h"
#include "services/fonts/fontcache.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/dialogs.h"
#include "ui/errordialog.h"

#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto slog = &logging::named<"window">;

// The signals the signal log records, by widget class.
const std::vector<std::pair<GType (*)(), const char*>>& loggedSignals()
{
    static const std::vector<std::pair<GType (*)(), const char*>> s = {{gtk_button_get_type, "clicked"},
                                                                       {gtk_combo_box_get_type, "changed"},
                                                                       {gtk_entry_get_type, "changed"},
                                                                       {gtk_color_button_get_type, "color-set"},
                                                                       {gtk_notebook_get_type, "change-current-page"},
                                                                       {gtk_spin_button_get_type, "value-changed"},
                                                                       {gtk_tree_view_get_type, "row-activated"}};
    return s;
}

gboolean idleCall(gpointer p)
{
    auto* fn = static_cast<std::function<void()>*>(p);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        QS_LOG(slog(), logging::ERROR) << "An idle call failed: " << e.what();
    }
    return G_SOURCE_REMOVE;
}

void freeCall(gpointer p)
{
    delete static_cast<std::function<void()>*>(p);
}

// A call for the main loop on behalf of a window model: it is dropped when the
// model is gone by the time the loop runs it (a job's last progress or its
// spinner stop can be queued just as the window closes).
void postIdle(const std::weak_ptr<const bool>& alive, std::function<void()> fn)
{
    auto* call = new std::function<void()>([alive, fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, idleCall, call, freeCall);
}

} // namespace

struct SignalLogAccess {
    static gboolean hook(GSignalInvocationHint* hint, guint, const GValue* params, gpointer data)
    {
        auto* v = static_cast<GtkViewModel*>(data);
        if (v->logactive_ && v->logfile_)
            v->writeSignalEvent(G_OBJECT(g_value_get_object(&params[0])), g_signal_name(hint->signal_id));
        return TRUE;
    }
};

// ---- Host hooks -----------------------------------------------------------------

void GtkViewModel::doError(const std::string& text, const std::optional<std::string>& secondary,
                           const ErrorOptions& opts)
{
    if (opts.threaded || std::this_thread::get_id() != mainThread_) {
        errors_.post({text, secondary, opts});
        return;
    }
    ui::ErrorDialogOptions o;
    o.secondary = secondary;
    if (!opts.title.empty())
        o.title = opts.title;
    o.copy2clip = opts.copy2clip;
    o.show = opts.show;
    ui::doError(text, o);
}

void GtkViewModel::monitor()
{
    // Every waiting error is shown, oldest first; none replaces another.
    for (const window::PostedError& e : errors_.takeAll()) {
        ErrorOptions o = e.opts;
        o.threaded = false;
        doError(e.text, e.secondary, o);
    }
}

void GtkViewModel::doSysError(const std::string& what, const std::string& type)
{
    ErrorOptions o;
    o.copy2clip = true;
    doError(what + "\n" + type + ": " + what, std::nullopt, o);
}

void GtkViewModel::doStatus(const std::string& txt)
{
    if (GtkWidget* b = widget("btn_dismissStatusLine"))
        gtk_button_set_label(GTK_BUTTON(b), inkstave::startsWith(txt, "\\u") ? _(" Copy to Clipboard ").c_str()
                                                                             : _("Dismiss").c_str());
    set("l_statusLine", Value(txt), -1, false, false);
    showStatusBar(!txt.empty());
}

void GtkViewModel::showStatusBar(bool on)
{
    GtkWidget* bar = widget("bx_statusMsgBar");
    if (!bar)
        return;
    // The bar keeps its room while it has nothing to say, so that the pages
    // below it never move under the pointer when a message comes or goes.
    gtk_widget_show(bar);
    gtk_widget_set_child_visible(bar, on);
}

bool GtkViewModel::statusBarShown()
{
    GtkWidget* bar = widget("bx_statusMsgBar");
    return bar && gtk_widget_get_visible(bar) && gtk_widget_get_child_visible(bar);
}

void GtkViewModel::onHideStatusMsgClicked()
{
    const std::string t = get("l_statusLine", Value("")).text();
    if (inkstave::startsWith(t, "\\u")) {
        GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clip, t.c_str(), -1);
        gtk_clipboard_store(clip);
    }
    showStatusBar(false);
}

GtkWindow* GtkViewModel::questionParent() const
{
    GObject* w = object("mainapp_win");
    if (!w || !GTK_IS_WIDGET(w))
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(w));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool GtkViewModel::msgQuestion(const std::string& q1, const std::string& q2, bool)
{
    GtkWidget* dlg = gtk_message_dialog_new(questionParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_YES_NO, "%s", q1.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", q2.c_str());
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    return r == GTK_RESPONSE_YES;
}

void GtkViewModel::waitThread(std::thread& t)
{
    if (!t.joinable())
        return;
    // A helper joins the thread and wakes the main loop; meanwhile the loop
    // blocks for events (a timer wakes it at least every 100 ms), so the
    // window keeps painting without spinning.
    std::atomic<bool> done{false};
    GMainContext* ctx = g_main_context_default();
    std::thread joiner([&] {
        t.join();
        done = true;
        g_main_context_wakeup(ctx);
    });
    ui::LoopSource tick;
    tick.every(100, [] { return true; });
    while (!done)
        g_main_context_iteration(ctx, TRUE);
    tick.stop();
    joiner.join();
}

void GtkViewModel::onIdle(std::function<void()> fn)
{
    if (fn)
        postIdle(alive_, std::move(fn));
}

double GtkViewModel::progressFraction() const
{
    GtkWidget* e = widget("t_find");
    return e ? gtk_entry_get_progress_fraction(GTK_ENTRY(e)) : 0.0;
}

void GtkViewModel::advanceProgress(std::optional<double> to)
{
    if (GtkWidget* e = widget("t_find"))
        gtk_entry_set_progress_fraction(GTK_ENTRY(e),
                                        to ? *to : window::nextProgress(gtk_entry_get_progress_fraction(GTK_ENTRY(e))));
}

void GtkViewModel::incrementProgress(bool inproc, const std::string& stage, int run)
{
    postIdle(alive_, [this] { advanceProgress(); });
    const std::string text = window::progressText(stage, run);
    postIdle(alive_, [this, text] {
        if (GtkWidget* e = widget("t_find"))
            gtk_entry_set_placeholder_text(GTK_ENTRY(e), text.c_str());
        roomForProgress(true);
    });
    // Only the main thread draws and turns the main loop: from another
    // thread (a job's passes) that would race the main thread over the
    // loop's calls and the widgets' frame clocks, so there the progress is
    // posted like the rest.
    if (inproc && std::this_thread::get_id() == mainThread_) {
        advanceProgress();
        for (int i = 0; i < 10 && g_main_context_pending(nullptr); ++i)
            g_main_context_iteration(nullptr, FALSE);
    }
}

void GtkViewModel::finished(bool)
{
    // A SpeedSlice holds for the one print it was asked for.
    if (!get("t_sliceRef", Value("")).text().empty())
        set("t_sliceRef", Value(""), -1, true, false);
    // After the stages the job posted: the search entry is the search again
    // (whichever button started the job: Print, Generate, a width search).
    postIdle(alive_, [this] {
        advanceProgress(0.0);
        if (GtkWidget* e = widget("t_find"))
            gtk_entry_set_placeholder_text(GTK_ENTRY(e), _("Search for settings").c_str());
        if (GObject* s = object("spin_preview"))
            gtk_spinner_stop(GTK_SPINNER(s));
        roomForProgress(false);
    });
}

void GtkViewModel::roomForProgress(bool on)
{
    // The search entry shows a run's stage ("Redoing layout 2..."): the
    // level and language buttons beside it, of no use while a job runs,
    // give it their room, so the text reads whole at every level. Buttons
    // placed elsewhere stay.
    GtkWidget* find = widget("t_find");
    GtkWidget* bar = find ? gtk_widget_get_parent(find) : nullptr;
    for (const char* id : {"btn_menu_level", "btn_menu_lang"})
        if (GtkWidget* w = widget(id)) {
            if (on && bar && gtk_widget_get_parent(w) == bar && gtk_widget_get_visible(w) &&
                roomMakers_.insert(id).second)
                gtk_widget_hide(w);
            else if (!on && roomMakers_.erase(id))
                gtk_widget_show(w);
        }
}

void GtkViewModel::setPrintBtnStatus(int idnty, const std::string& txt)
{
    window::PrintReasons reasons{printReason};
    const bool show = reasons.apply(idnty, txt);
    printReason = reasons.bits;
    // Print is offered only when nothing blocks it and the button starts a
    // print (a handler is connected to it).
    if (GtkWidget* b = widget("b_print"))
        gtk_widget_set_sensitive(b, printReason == 0 && g_signal_has_handler_pending(
                                                            b, g_signal_lookup("clicked", GTK_TYPE_BUTTON), 0, TRUE));
    if (object("btn_saveConfig"))
        refreshConfigButtons();
    refreshWidthSearchButton();
    if (show)
        doStatus(txt);
}

// ---- Run loop -------------------------------------------------------------------

void GtkViewModel::buildViewerPages()
{
    GtkSourceLanguageManager* lm = gtk_source_language_manager_get_default();
    const std::string syntax = (dataDir() / "syntax").string();
    std::error_code ec;
    if (fs::is_directory(syntax, ec)) {
        // Our language definitions first; the toolkit's own (with the
        // default styles they map to) after them.
        // The path can be set only before the first language is read (a
        // second window keeps the first one's).
        bool ours = false;
        std::vector<std::string> keep = {syntax};
        for (const gchar* const* p = gtk_source_language_manager_get_search_path(lm); p && *p; ++p)
            if (syntax != *p)
                keep.emplace_back(*p);
            else
                ours = true;
        static bool pathSet = false;
        if (ours || pathSet)
            keep.clear();
        pathSet = true;
        std::vector<const gchar*> ptrs;
        for (const auto& k : keep)
            ptrs.push_back(k.c_str());
        ptrs.push_back(nullptr);
        if (!keep.empty())
            gtk_source_language_manager_set_search_path(lm, const_cast<gchar**>(ptrs.data()));
    }
    const auto& pages = window::viewerPages();
    fileViews.clear();
    cursors.clear();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        cursors.emplace_back(0, 0);
        const std::string& page = pages[i];
        if (page == "AdjList") {
            fileViews.push_back(nullptr);
            continue;
        }
        GtkSourceBuffer* buf = gtk_source_buffer_new(nullptr);
        GtkWidget* view = gtk_source_view_new_with_buffer(buf);
        g_object_unref(buf);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
        gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 6);
        gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 24);
        gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(view), i > 1);
        const bool ro = page == "FinalSFM" || page == "TeXfile" || page == "XeTeXlog";
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !ro);
        // Lines wrap between words, and between characters only where a word
        // is longer than the line: a break inside a word draws a hyphen that
        // the file does not hold ("Th-ey").
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        g_object_set_data_full(G_OBJECT(view), "pageid", g_strdup(("tb_" + page).c_str()), g_free);
        const char* cls = page == "FrontMatter" ? "backsettingsfrt"
                          : page == "Settings1" ? "backsettings1"
                          : page == "Settings2" ? "backsettings2"
                          : page == "Settings3" ? "backsettings3"
                                                : nullptr;
        if (cls)
            gtk_style_context_add_class(gtk_widget_get_style_context(view), cls);
        if (GtkWidget* scroll = widget("tb_" + page))
            gtk_container_add(GTK_CONTAINER(scroll), view);
        fileViews.push_back(view);
    }
    connectViewerPages();
}

void GtkViewModel::run(JobStarter* cb)
{
    setDate();
    clearReport();
    callback = cb;
    initFontCache(args && args->nofontcache);
    initialised = true;
    for (const std::string& id : window::projectWidgets())
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, FALSE);
    if (!currentProject())
        setPrintBtnStatus(1, _("No project set"));
    else
        for (const std::string& id : window::projectWidgets())
            if (GtkWidget* w = widget(id))
                gtk_widget_set_sensitive(w, TRUE);
    // What start-up asked for before the window ran: the project's row is
    // chosen and the window refreshed for it.
    resetProjectsList();
    if (pendingPid)
        setPrjid(pendingPid->first, pendingPid->second);
    pendingPid.reset();
    pendingConfig.reset();
    refreshConfigButtons();
    gtk_window_set_title(GTK_WINDOW(mw), getDialogTitle().c_str());
    buildViewerPages();
    // The project start-up opened shows its values where the window derives
    // them (the switch above found it open already).
    if (currentProject())
        refreshForProject();
    gtk_widget_show_all(mw);
    // Shown all at once, the window holds what no level shows (the kept
    // hidden controls, the pages of switches that are off): the stored level
    // starts from nothing shown, as a level chosen in the menu does after a
    // lower one, so the Full level looks the same however it was reached.
    // The window opens on the page it was on (the first): with every page
    // hidden for a moment the notebook would move to whichever shows last.
    GtkNotebook* mainPages = GTK_IS_NOTEBOOK(object("nbk_Main")) ? GTK_NOTEBOOK(object("nbk_Main")) : nullptr;
    const int openPage = mainPages ? std::max(0, gtk_notebook_get_current_page(mainPages)) : 0;
    hideEveryControl();
    showStatusBar(!get("l_statusLine", Value("")).text().empty());
    set_uiChangeLevel(std::to_string(uilevel));
    if (mainPages)
        gtk_notebook_set_current_page(mainPages, openPage);
    if (splash)
        g_signal_connect_after(mw, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, GtkViewModel* v) -> gboolean {
                                   v->splash.reset();
                                   return FALSE;
                               }),
                               this);
    monitor_.every(1000, [this] {
        monitor();
        return true;
    });
    if (args && args->capture)
        startSignalLog(*args->capture);
    set("c_useEngLinks", Value(userconfig && iniBool(userconfig->get("init", "englinks", "False")).value_or(false)), -1,
        false, false);
    if (GtkWidget* vls = widget("c_variableLineSpacing"))
        gtk_widget_set_sensitive(vls, get("c_noGrid").isSet());
    changed(false);

    g_signal_connect(mainapp, "startup", G_CALLBACK(+[](GApplication* app, GtkViewModel* v) {
                         GtkWindow* win = GTK_WINDOW(v->object("mainapp_win"));
                         gtk_application_add_window(GTK_APPLICATION(app), win);
                         GSimpleAction* quit = g_simple_action_new("onDestroy", nullptr);
                         g_signal_connect(
                             quit, "activate",
                             G_CALLBACK(+[](GSimpleAction*, GVariant*, GtkViewModel* vm) { vm->onQuitAsked(); }), v);
                         g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
                         g_object_unref(quit);
                         GMenu* menu = g_menu_new();
                         GMenu* sub = g_menu_new();
                         g_menu_append(sub, _("Quit").c_str(), "app.onDestroy");
                         g_menu_append_submenu(menu, "Quireset", G_MENU_MODEL(sub));
                         gtk_application_set_app_menu(GTK_APPLICATION(app), G_MENU_MODEL(menu));
                         g_object_unref(sub);
                         g_object_unref(menu);
                         gtk_widget_show(GTK_WIDGET(win));
                         v->firstMethod();
                     }),
                     this);
    g_signal_connect(mainapp, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
    g_application_hold(G_APPLICATION(mainapp));
    try {
        g_application_run(G_APPLICATION(mainapp), 0, nullptr);
    } catch (const std::exception& e) {
        doSysError(e.what(), "Error");
    }
}

void GtkViewModel::firstMethod()
{
    refreshConfigButtons(); // after the window was shown: Delete or Reset
    onPasswordChanged();    // the lock shows its state from the start
    fitToScreen();
    // When the window has been drawn and put where it was left, whoever
    // waits for it is told.
    if (!onShown || !mw) {
        restoreWindowGeometry();
        return;
    }
    restoreWindowGeometry([this] { gtk_widget_queue_draw(mw); });
    g_signal_connect_after(mw, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, GtkViewModel* v) -> gboolean {
                               if (!v->shownCalled_) {
                                   v->shownCalled_ = true;
                                   postIdle(v->alive_, [v] { v->onShown(*v); });
                               }
                               return FALSE;
                           }),
                           this);
    gtk_widget_queue_draw(mw);
}

void GtkViewModel::fitToScreen()
{
    if (mw)
        ui::fitToScreen(GTK_WINDOW(mw));
}

// ---- Signal log -----------------------------------------------------------------

void GtkViewModel::startSignalLog(const std::string& path)
{
    logfile_ = std::fopen(path.c_str(), "w");
    if (!logfile_) {
        QS_LOG(slog(), logging::WARNING) << "Cannot write the signal log " << path;
        return;
    }
    std::fputs("<?xml version='1.0'?>\n<actions>\n", logfile_);
    logStart_ = std::chrono::steady_clock::now();
    for (const auto& [type, name] : loggedSignals()) {
        const GType t = type();
        g_type_class_unref(g_type_class_ref(t));
        const guint id = g_signal_lookup(name, t);
        if (id)
            emissionHooks_.emplace_back(id, g_signal_add_emission_hook(id, 0, SignalLogAccess::hook, this, nullptr));
    }
    logactive_ = true;
}

void GtkViewModel::writeSignalEvent(GObject* obj, const char* signal)
{
    const char* name = GTK_IS_BUILDABLE(obj) ? gtk_buildable_get_name(GTK_BUILDABLE(obj)) : nullptr;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - logStart_).count();
    std::ostringstream line;
    line << std::setprecision(17) << "    <event w=\"" << (name ? name : "") << "\" s=\"" << signal << "\" t=\"" << t
         << "\"/>\n";
    std::fputs(line.str().c_str(), logfile_);
}

void GtkViewModel::closeSignalLog()
{
    if (!logfile_)
        return;
    std::fputs("</actions>\n", logfile_);
    std::fclose(logfile_);
    logfile_ = nullptr;
    logactive_ = false;
}

// ---- Closing, language, About ------------------------------------------------------

void GtkViewModel::onDestroy()
{
    closeSignalLog();
    if (mainapp)
        g_application_quit(G_APPLICATION(mainapp));
}

bool GtkViewModel::onMainAppWinDeleted()
{
    if (!settleUnsavedChanges(std::nullopt))
        return true;
    saveWindowGeometry();
    onDestroy();
    return false;
}

void GtkViewModel::onQuitAsked()
{
    if (settleUnsavedChanges(std::nullopt))
        onDestroy();
}

bool GtkViewModel::onKeyPress(GdkEventKey* ev)
{
    return ev && ev->keyval == GDK_KEY_Escape;
}

void GtkViewModel::changeInterfaceLang(const std::string& code)
{
    if (code == lang)
        return;
    try {
        setup_i18n(code);
    } catch (const std::exception& e) {
        ErrorOptions o;
        doError(_("Unsupported Locale"), _("This locale is not supported on your system, you may need to install it"),
                o);
        return;
    }
    lang = code;
    destroyed_ = true;
    if (GObject* prev = object("dlg_preview"))
        gtk_widget_destroy(GTK_WIDGET(prev));
    if (mw) {
        g_signal_handlers_disconnect_matched(mw, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        gtk_widget_destroy(mw);
    }
    onDestroy();
}

void GtkViewModel::onAboutClicked()
{
    if (GObject* dlg = object("dlg_about")) {
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dlg), gitVersionStr().c_str());
        ui::runDialog(GTK_DIALOG(dlg));
        gtk_widget_hide(GTK_WIDGET(dlg));
    }
}

void GtkViewModel::onOpenOutputFolderclicked()
{
    // A folder not made yet (nothing printed) opens nothing.
    std::error_code ec;
    if (const Project* prj = currentProject(); prj && std::filesystem::is_directory(prj->printPath(), ec))
        openFile(prj->printPath());
}

void GtkViewModel::onOpenFolderClicked(GtkWidget* label)
{
    if (!GTK_IS_LABEL(label))
        return;
    const std::string href = window::hrefOf(gtk_label_get_label(GTK_LABEL(label)));
    if (!href.empty())
        startfile(href);
}

// ---- File chooser ----------------------------------------------------------------

std::optional<std::vector<fs::path>> GtkViewModel::fileChooser(const std::string& title,
                                                               const std::vector<FileFilter>& filters, bool multiple,
                                                               bool folder, bool save,
                                                               const std::optional<fs::path>& basedir,
                                                               const std::optional<std::string>& defaultSaveName,
                                                               std::function<GdkPixbuf*(GtkFileChooser*)> preview)
{
    const GtkFileChooserAction action = folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string accept = folder ? _("Select") : save ? _("Create") : _("_Open");
    GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, _("_Cancel").c_str(),
                                                 GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dlg), 400, 300);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(fc, multiple && !folder && !save);
    if (basedir)
        gtk_file_chooser_set_current_folder(fc, basedir->string().c_str());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, defaultSaveName.value_or("XYZquireSetArchive.zip").c_str());
    }
    std::function<GdkPixbuf*(GtkFileChooser*)>* pv = nullptr;
    if (preview) {
        GtkWidget* img = gtk_image_new();
        gtk_file_chooser_set_preview_widget(fc, img);
        pv = new std::function<GdkPixbuf*(GtkFileChooser*)>(std::move(preview));
        g_object_set_data_full(G_OBJECT(dlg), "previewfn", pv,
                               [](gpointer p) { delete static_cast<std::function<GdkPixbuf*(GtkFileChooser*)>*>(p); });
        g_signal_connect(fc, "update-preview", G_CALLBACK(+[](GtkFileChooser* c, GtkWidget* image) {
                             auto* fn = static_cast<std::function<GdkPixbuf*(GtkFileChooser*)>*>(
                                 g_object_get_data(G_OBJECT(c), "previewfn"));
                             GdkPixbuf* pb = fn ? (*fn)(c) : nullptr;
                             if (pb) {
                                 gtk_image_set_from_pixbuf(GTK_IMAGE(image), pb);
                                 g_object_unref(pb);
                             }
                             gtk_file_chooser_set_preview_widget_active(c, pb != nullptr);
                         }),
                         img);
    }
    for (const FileFilter& f : filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (const auto& p : f.patterns)
            gtk_file_filter_add_pattern(ff, p.c_str());
        if (!f.mime.empty())
            gtk_file_filter_add_mime_type(ff, f.mime.c_str());
        gtk_file_chooser_add_filter(fc, ff);
        if (f.isDefault)
            gtk_file_chooser_set_filter(fc, ff);
    }
    std::optional<std::vector<fs::path>> out;
    if (ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK) {
        out.emplace();
        GSList* files = gtk_file_chooser_get_filenames(fc);
        for (GSList* l = files; l; l = l->next) {
            out->emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(files);
        if ((folder || save) && out->size() > 1)
            out->resize(1);
    }
    gtk_widget_destroy(dlg);
    return out;
}

// ---- Before a window exists ----------------------------------------------------------

void reset_gtk_direction()
{
    gtk_widget_set_default_direction(gtk_get_locale_direction());
}

std::optional<fs::path> getVXDir()
{
    const std::string text = std::string("Please locate the base directory in which one or more\n") +
                             "Scripture project directories are located (or will be stored).\n\n" +
                             "This message indicates that a 'My Versanto Projects' folder was \n" +
                             "not located but Quireset can still run without it, so click OK \n" +
                             "to choose an alternative base directory (or Cancel to Quit)";
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
    const int r = ui::runDialog(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (r != GTK_RESPONSE_OK)
        return std::nullopt;
    GtkWidget* dlg = gtk_file_chooser_dialog_new(_("Base Projects Directory").c_str(), nullptr,
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, _("_Cancel").c_str(),
                                                 GTK_RESPONSE_CANCEL, _("Select").c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dlg), 400, 300);
    std::optional<fs::path> out;
    if (ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK)
        if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
            out = fs::path(f);
            g_free(f);
        }
    gtk_widget_destroy(dlg);
    return out;
}

} // namespace qs
