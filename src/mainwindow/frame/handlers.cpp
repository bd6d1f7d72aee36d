// The window's signal handlers by name: what the interface description's
// "signal" elements name is looked up here and connected with the controller
// as data. An exception a handler lets out is shown as an uncaught error.
#include "mainwindow/frame/detail/handlers.h"

#include "mainwindow/frame/gtkview.h"

#include <exception>
#include <map>
#include <typeinfo>

namespace qs::window {

// typeid is applied to a reference, so for std::exception, which is polymorphic, it yields the
// type that was thrown and not the base: a std::out_of_range caught as std::exception is still
// reported as out_of_range. The spelling of name() depends on the compiler and may be mangled, so
// it suits display but not comparison.
void reportUncaught(GtkViewModel* v, const std::exception& e)
{
    v->doSysError(e.what(), typeid(e).name());
}

namespace {

// The handlers of the option rules, the levels and the search.
#define QS_WIDGET_HANDLER(name)                                                                                        \
    {                                                                                                                  \
#name, G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) { guarded(v, [&] { v->name(w); }); })                     \
    }

// The macro turns one identifier into both the lookup key and the member called, so renaming a
// member also renames its key, and the interface description must follow. Each lambda captures
// nothing, which lets the leading + make it a plain function pointer for GTK's C code. G_CALLBACK
// then erases the signature, so the compiler can't check it: the parameters must match the
// signal's, with the controller last, or v receives some other argument. The calls go through
// guarded because an exception must not unwind through GTK's C frames.
const std::map<std::string, GCallback>& optionHandlers()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Entries written out by hand are those whose signal passes extra arguments or expects
    // a result, or whose member takes no widget. The last three have empty bodies: they do nothing
    // when fired, yet a lookup of their names still gives a non-null callback.
    static const std::map<std::string, GCallback> m = {
        QS_WIDGET_HANDLER(onSimpleClicked),
        QS_WIDGET_HANDLER(onSimpleFocusClicked),
        QS_WIDGET_HANDLER(onCallersClicked),
        QS_WIDGET_HANDLER(onRadioChanged),
        QS_WIDGET_HANDLER(onLocalFRTclicked),
        QS_WIDGET_HANDLER(onFnPosChanged),
        QS_WIDGET_HANDLER(onXrefLocnClicked),
        QS_WIDGET_HANDLER(onVertRuleClicked),
        QS_WIDGET_HANDLER(on2colClicked),
        QS_WIDGET_HANDLER(onSectionHeadsClicked),
        QS_WIDGET_HANDLER(onScriptChanged),
        QS_WIDGET_HANDLER(onPageNumTitlePageChanged),
        QS_WIDGET_HANDLER(onPrintConfigNameChanged),
        QS_WIDGET_HANDLER(onResetFNcallersClicked),
        QS_WIDGET_HANDLER(onResetXRcallersClicked),
        QS_WIDGET_HANDLER(onResetTabGroupsClicked),
        QS_WIDGET_HANDLER(onverseNumbersClicked),
        QS_WIDGET_HANDLER(onDirectionChanged),
        QS_WIDGET_HANDLER(onEditStyleClicked),
        QS_WIDGET_HANDLER(onProcessScriptClicked),
        QS_WIDGET_HANDLER(onIntroOutlineClicked),
        QS_WIDGET_HANDLER(onTocClicked),
        QS_WIDGET_HANDLER(onResetCopyrightClicked),
        QS_WIDGET_HANDLER(onBodyHeightChanged),
        QS_WIDGET_HANDLER(onEditModsTeX),
        QS_WIDGET_HANDLER(onEditPreModsTeX),
        QS_WIDGET_HANDLER(onEditModsSty),
        QS_WIDGET_HANDLER(onEditCustomSty),
        QS_WIDGET_HANDLER(onEditScriptFile),
        QS_WIDGET_HANDLER(onEditChangesFile),
        QS_WIDGET_HANDLER(onEditMaps),
        QS_WIDGET_HANDLER(addMapsClicked),
        QS_WIDGET_HANDLER(addAnotherMapClicked),
        QS_WIDGET_HANDLER(onSelectMapClicked),
        QS_WIDGET_HANDLER(onInclMapsClicked),
        QS_WIDGET_HANDLER(onUseIllustrationsClicked),
        QS_WIDGET_HANDLER(onFillRequestIllustrationsForm),
        QS_WIDGET_HANDLER(onFillPicturePermissionForm),
        QS_WIDGET_HANDLER(onFindActivate),
        QS_WIDGET_HANDLER(onFrontPDFsClicked),
        QS_WIDGET_HANDLER(onBackPDFsClicked),
        QS_WIDGET_HANDLER(onWatermarkPDFclicked),
        QS_WIDGET_HANDLER(onSelectScriptClicked),
        QS_WIDGET_HANDLER(onSelectXrFileClicked),
        QS_WIDGET_HANDLER(onSelectModuleClicked),
        QS_WIDGET_HANDLER(onPageBorderPDFclicked),
        QS_WIDGET_HANDLER(onSectionHeaderPDFclicked),
        QS_WIDGET_HANDLER(onEndOfBookPDFclicked),
        QS_WIDGET_HANDLER(onVerseDecoratorPDFclicked),
        QS_WIDGET_HANDLER(onSelectDiffPDFclicked),
        QS_WIDGET_HANDLER(onSelectFigureFolderClicked),
        QS_WIDGET_HANDLER(onSelectPDForZIPfileToImport),
        QS_WIDGET_HANDLER(onSelectTargetFolderClicked),
        QS_WIDGET_HANDLER(btnUnpackClicked),
        QS_WIDGET_HANDLER(onImportClicked),
        QS_WIDGET_HANDLER(setImportButtonOKsensitivity),
        QS_WIDGET_HANDLER(onImportSegmentClicked),
        QS_WIDGET_HANDLER(onimpConfigChanged),
        QS_WIDGET_HANDLER(ontgtConfigChanged),
        QS_WIDGET_HANDLER(onCoverFrontBackClicked),
        QS_WIDGET_HANDLER(onCreateZipArchiveClicked),
        QS_WIDGET_HANDLER(onGenerateCoverClicked),
        QS_WIDGET_HANDLER(onGenerateStrongsClicked),
        QS_WIDGET_HANDLER(onCoverSelectImageClicked),
        QS_WIDGET_HANDLER(onOverridePageCountClicked),
        QS_WIDGET_HANDLER(onCropMarksClicked),
        {"onGotCoverFocus",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onGotCoverFocus(); }); })},
        {"editCoverSidebarStyle", G_CALLBACK(+[](GtkWidget* w, GdkEventButton*, GtkViewModel* v) -> gboolean {
             // Set before the guarded call so that the callback has a defined result even when the
             // member throws before the assignment. False then lets GTK carry on with the event.
             bool done = false;
             guarded(v, [&] { done = v->editCoverSidebarStyle(w); });
             return done;
         })},
        QS_WIDGET_HANDLER(onPdfZip2unpackClicked),
        QS_WIDGET_HANDLER(onUnpack2folderClicked),
        QS_WIDGET_HANDLER(noInternetClicked),
        QS_WIDGET_HANDLER(onEnglishClicked),
        QS_WIDGET_HANDLER(onCoverSettingsChanged),
        QS_WIDGET_HANDLER(onDiglotClicked),
        QS_WIDGET_HANDLER(onDiglotAutoAdjust),
        {"onFindKey", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* ev, GtkViewModel* v) -> gboolean {
             bool consumed = false;
             // The result is carried out through a captured local because the GTK callback itself
             // must return it. True ends the handling of this key press; false passes it on, so
             // that ordinary typing still reaches the widget.
             guarded(v, [&] { consumed = v->onFindKey(w, ev); });
             return consumed;
         })},
        {"onFindClicked", G_CALLBACK(+[](GtkWidget* w, GtkEntryIconPosition pos, GdkEvent*, GtkViewModel* v) {
             // An entry can carry an icon at either end, and pos tells the member which of the two
             // was used. The signal expects no result, so none is kept.
             guarded(v, [&] { v->onFindClicked(w, pos); });
         })},
        {"button_release_callback", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* ev, GtkViewModel* v) -> gboolean {
             bool consumed = false;
             // The event is passed along with the widget, so the member can look at details such
             // as the button and decide per click whether to consume it.
             guarded(v, [&] { consumed = v->button_release_callback(w, ev); });
             return consumed;
         })},
        {"onMainConfigure", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel*) -> gboolean { return FALSE; })},
        {"grab_notify_event", G_CALLBACK(+[](GtkWidget*, gboolean, GtkViewModel*) {})},
        {"onResetPage", G_CALLBACK(+[](GtkWidget*, GtkViewModel*) {})},
    };
    return m;
}

#undef QS_WIDGET_HANDLER

// Joins the window's own handlers with the option, viewer and sidebar tables. The picture and
// preview tables are not merged in; findHandler and registeredHandlers consult them separately, so
// a change to the set of tables has to be made in all three functions.
const std::map<std::string, GCallback>& registry()
{
    // Most lambdas here drop the widget and call a member without arguments; onOpenFolderClicked,
    // print2ndDiglotTextClicked and onOK pass it on.
    static const std::map<std::string, GCallback> m = {
        {"onDestroy", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onDestroy(); }); })},
        {"onMainAppWinDeleted", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             // For a window's delete event the result has the sense of "keep open": true stops GTK
             // from destroying the window, false lets the default handling destroy it. If the
             // member throws, false remains and the window closes.
             bool stay = false;
             guarded(v, [&] { stay = v->onMainAppWinDeleted(); });
             return stay;
         })},
        {"onCancel", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onCancel(); }); })},
        {"onKeyPress", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, GtkViewModel* v) -> gboolean {
             bool consumed = false;
             // True stops the key press here, false lets the focused widget and the other key
             // handling have it.
             guarded(v, [&] { consumed = v->onKeyPress(ev); });
             return consumed;
         })},
        {"onAboutClicked", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onAboutClicked(); }); })},
        {"onGiveFeedbackClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onGiveFeedbackClicked(); }); })},
        {"onDonateClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onDonateClicked(); }); })},
        {"onHideStatusMsgClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onHideStatusMsgClicked(); }); })},
        {"onOpenOutputFolderclicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onOpenOutputFolderclicked(); }); })},
        {"onOpenFolderClicked", G_CALLBACK(+[](GtkWidget* w, gchar*, GtkViewModel* v) -> gboolean {
             guarded(v, [&] { v->onOpenFolderClicked(w); });
             // Returned whatever the member did, even after an exception. For a label's link
             // signal TRUE means the link has been dealt with, so GTK doesn't try to open the
             // address itself.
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
        {"onResetCurrentConfigClicked",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onResetCurrentConfigClicked(); }); })},
        {"onDeleteTempFolders",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onDeleteTempFolders(); }); })},
        {"onimpProjectChanged",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->onimpProjectChanged(); }); })},
        {"ontgtProjectChanged",
         G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) { guarded(v, [&] { v->ontgtProjectChanged(); }); })},
        {"print2ndDiglotTextClicked",
         G_CALLBACK(+[](GtkWidget* w, GtkViewModel* v) { guarded(v, [&] { v->print2ndDiglotTextClicked(w); }); })},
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
        {"onPolyglotLayoutFocusOut", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) -> gboolean {
             guarded(v, [&] { v->onPolyglotLayoutFocusOut(); });
             // FALSE lets the widget's own focus-out handling run as well; a text entry needs it
             // to leave its focused state properly.
             return FALSE;
         })},
        {"onNumTabsChanged", G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {
             // Setting a value from code emits the same change signal as a user's edit, so changes
             // that arrive while a configuration is loading are dropped here. The key and the
             // member differ in name, so searching for one won't find the other.
             if (!v->loadingConfig)
                 guarded(v, [&] { v->onNumTabsChangedHandler(); });
         })},
    };
    // Declared after m because its initialiser reads m; the lambda needs no capture since m is
    // static. The join runs once, on the first call.
    static const std::map<std::string, GCallback> all = [] {
        std::map<std::string, GCallback> r = m;
        // merge takes nodes out of its source, and the shared table is const, so a temporary copy
        // is emptied instead. A key already in r is kept and the newcomer is dropped: if this
        // table also had "onOK", the entry from m would win. Precedence therefore runs m, options,
        // viewer, sidebar.
        r.merge(std::map<std::string, GCallback>(optionHandlers()));
        r.merge(std::map<std::string, GCallback>(viewerHandlers()));
        r.merge(std::map<std::string, GCallback>(sidebarHandlers()));
        return r;
    }();
    return all;
    return m;
}

} // namespace

// The match is exact and case-sensitive: "onOpenOutputFolderclicked" is found,
// "onOpenOutputFolderClicked" is not. A name that no table holds gives nullptr, which the caller
// must test before connecting.
GCallback findHandler(const std::string& name)
{
    auto it = registry().find(name);
    if (it != registry().end())
        return it->second;
    // Reached only when the registry has no such name, so a registry entry hides a picture entry
    // of the same name, and that in turn hides a preview one. The table is fetched twice and the
    // iterators compared, which is valid only if both calls return the same map object.
    if (auto pic = pictureHandlers().find(name); pic != pictureHandlers().end())
        return pic->second;
    auto p = previewHandlers().find(name);
    return p == previewHandlers().end() ? nullptr : p->second;
}

// Lists the keys of the same tables that findHandler searches. Each table's keys come out in
// sorted order, but the whole list is not sorted.
std::vector<std::string> registeredHandlers()
{
    std::vector<std::string> out;
    for (const auto& [k, v] : registry())
        out.push_back(k);
    // Preview names come before picture names here, the reverse of the search order, so position
    // in the list says nothing about precedence. Nothing removes duplicates: a name held by two of
    // the three tables appears twice, though findHandler returns one callback for it.
    for (const auto& [k, v] : previewHandlers())
        out.push_back(k);
    for (const auto& [k, v] : pictureHandlers())
        out.push_back(k);
    return out;
}

} // namespace qs::window
