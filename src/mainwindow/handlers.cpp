// The window's signal handlers by name: what the interface description's
// "signal" elements name is looked up here and connected with the controller
// as data. An exception a handler lets out is shown as an uncaught error.
#include "mainwindow/detail/handlers.h"

#include "mainwindow/gtkview.h"

#include <exception>
#include <map>
#include <typeinfo>

namespace qs::window {

namespace {

// Every handler body below runs inside this. GTK calls the handlers from C code, through which a
// C++ exception must not unwind, so whatever derives from std::exception ends here and goes to
// doSysError instead.
template <typename F> void guarded(GtkViewModel* v, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        // The exception is caught by reference, so typeid gives the class that was really thrown,
        // not std::exception.
        v->doSysError(e.what(), typeid(e).name());
    }
}

// The table is built on the first call and shared afterwards. Each lambda gets a leading + to turn
// it into a plain function pointer, which G_CALLBACK needs; hence none of the outer ones captures,
// and the view comes in as the last argument. The cast drops the parameter types, so a new entry
// must match its signal's signature by hand: the compiler will not notice a missing event
// argument.
const std::map<std::string, GCallback>& registry()
{
    static const std::map<std::string, GCallback> m = {
        {"onDestroy", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onDestroy(); }); })},
        {"onMainAppWinDeleted", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             guarded(v, [&] { v->onMainAppWinDeleted(); });
             // FALSE means the event was not handled here, so GTK goes on with its default action,
             // even after a reported exception.
             return FALSE;
         })},
        {"onCancel", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onCancel(); }); })},
        {"onKeyPress", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, GtkViewModel* v) -> gboolean {
             // Stays false when the handler throws, so the key press is passed on rather than
             // lost.
             bool consumed = false;
             guarded(v, [&] { consumed = v->onKeyPress(ev); });
             return consumed;
         })},
        {"onAboutClicked", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onAboutClicked(); }); })},
        {"onHideStatusMsgClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onHideStatusMsgClicked(); }); })},
        {"onOpenOutputFolderclicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onOpenOutputFolderclicked(); }); })},
        {"onOpenFolderClicked", G_CALLBACK(+[](GtkWidget* w, gchar*, GtkViewModel* v) -> gboolean {
             guarded(v, [&] { v->onOpenFolderClicked(w); });
             // TRUE tells GTK that the link has been dealt with; otherwise it would go on to open
             // the address itself.
             return TRUE;
         })},
        // Projects, saved configurations and printing: each takes its widget.
        {"onProjectChange",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onProjectChange(); }); })},
        {"doConfigNameChange",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->doConfigNameChange(); }); })},
        {"onSaveConfig", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onSaveConfig(); }); })},
        {"onSaveAsNewConfig",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onSaveAsNewConfig(); }); })},
        {"onDeleteConfig", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onDeleteConfig(); }); })},
        {"onLockUnlockSavedConfig",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onLockUnlockSavedConfig(); }); })},
        {"onConfigKeyPressed",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onConfigKeyPressed(); }); })},
        {"onOK", G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) { guarded(v, [&] { v->onOK(w); }); })},
        {"onChangeProjectTreeClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onChangeProjectTreeClicked(); }); })},
        {"onChooseTargetProjectsClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onChooseTargetProjectsClicked(); }); })},
        {"onLocateVaultrybundleClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onLocateVaultrybundleClicked(); }); })},
        {"onProjectKeyPressed",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onProjectKeyPressed(); }); })},
        {"onChooseBooksClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onChooseBooksClicked(); }); })},
        {"onInstallBSBclicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onInstallBSBclicked(); }); })},
        {"onNumTabsChanged", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // Loading a configuration sets this control too; the flag keeps such changes from
             // being handled as the user's own.
             if (!v->loadingConfig)
                 guarded(v, [&] { v->onNumTabsChangedHandler(); });
         })},
    };
    return m;
}

} // namespace

// Looks in the window's own table first and then among the preview handlers, so a name present in
// both means the window's. An unknown name gives a null pointer, which the caller must test before
// connecting.
GCallback findHandler(const std::string& name)
{
    auto it = registry().find(name);
    if (it != registry().end())
        return it->second;
    auto p = previewHandlers().find(name);
    return p == previewHandlers().end() ? nullptr : p->second;
}

// Names come table by table: the window's own in sorted order, as the map keeps them, then the
// preview's. A name in both tables is listed twice.
std::vector<std::string> registeredHandlers()
{
    std::vector<std::string> out;
    for (const auto& [k, v] : registry())
        out.push_back(k);
    for (const auto& [k, v] : previewHandlers())
        out.push_back(k);
    return out;
}

} // namespace qs::window
