// The window controller: the view model of the desktop program. It builds the
// window from the interface description (setup_ini), serves every setting by
// widget id from its widget (get, set; ids without a widget live in the
// model's store), keeps the initial values and resets to them, and carries the
// host hooks through which print jobs and services report back (errors, also
// from worker threads; status; questions; progress; idle calls; waiting for a
// thread). run enters the application loop and returns when the window
// closes. GTK main thread only, except doError (queued when threaded),
// incrementProgress and onIdle.
#pragma once

#include "core/jobstarter.h"
#include "core/project.h"
#include "core/view.h"
#include "mainwindow/frame/windowservices.h"
#include "mainwindow/settings/ruletables.h"
#include "mainwindow/viewer/viewertools.h"
#include "ui/loopsource.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qs {

class PreviewControl;
class PolyglotSetup;

namespace window {
class PicEditor;
class Splash;
struct BackgroundDownload;
// The spine style's Rotation for a spine text angle: "l" for 90, "r" for
// 270 (or -90), "F" otherwise.
std::string spineRotation(const std::string& angle);
// The spread preview's spine width in pixels: a page is 180 pixels wide; the
// page width is the page size's part before ",", "x" or "X" (148mm when none).
int spinePreviewWidth(double spineMM, const std::string& pagesize);
// The four cover divisions of the front matter, by id; with diglot, each
// carries the diglot guard line.
std::map<std::string, std::string> coverPeriphs(bool diglot);
// What the import dialog's OK check reads: source "pdf" or "config",
// target "folder" or "prjcfg", the chosen file and folder, the source and
// target project ids and configurations.
struct ImportChoice {
    std::string source, target, sourceFile, folder, impProject, impConfig, tgtProject, tgtConfig;
};
// Whether the choices cannot make an import: a missing file, folder,
// project or configuration, or a configuration imported into itself.
bool importBlocked(const ImportChoice& c);

// The project list's rows without the "Import..." entry and the folders whose
// settings do not read: the projects a list to choose a project from offers
// (a new reference).
GtkTreeModel* projectsOnly(GtkTreeModel* projects);
} // namespace window

// One filter of the file chooser: a pattern, patterns or a MIME type; the
// default one is selected at opening.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
    std::string mime;
    bool isDefault = false;
};

class GtkViewModel : public ViewModel {
public:
    GtkViewModel(ProjectList* prjTree, IniFile* userconfig, std::filesystem::path scriptsdir, const Options* args,
                 std::string lang = "en");
    ~GtkViewModel() override;

    // ---- Window construction -------------------------------------------------
    // Builds the window from the interface description; false when it cannot
    // be read or loaded (the error goes to the log and standard error).
    bool setup_ini() override;
    // Finishes the window, runs the application loop until it quits.
    void run(JobStarter* callback);
    // The builder's object of an id, or null.
    GObject* object(const std::string& id) const;
    GtkWidget* widget(const std::string& id) const { return GTK_WIDGET(object(id)); }
    // The window's handlers by name, as the interface description names
    // them; setup_ini refuses a description naming any other.
    static const std::vector<std::string>& handlerNames();

    // ---- Widget value protocol -------------------------------------------------
    using ViewModel::get;
    using ViewModel::set;
    Value get(std::string_view wid, const Value& dflt, int sub = -1) const override;
    Value get(std::string_view wid, const Value& dflt, int sub, bool skipmissing) const;
    void set(std::string_view wid, const Value& value, int sub, bool skipmissing = false, bool mod = true) override;
    // Sets a label's Pango markup (l_ ids).
    void setMarkup(std::string_view wid, const std::string& markup);
    void getInitValues(bool addtooltips = false);
    void resetToInitValues(bool updatebklist = true) override;
    const std::map<std::string, Value>& initValues() const { return initValues_; }
    std::string getvar(const std::string& k, const std::string& dflt = {},
                       const std::optional<std::string>& dest = std::nullopt) const override;
    void setvar(const std::string& k, const std::string& v, const std::optional<std::string>& dest = std::nullopt,
                bool editable = true, const std::optional<std::string>& colour = std::nullopt) override;
    std::vector<std::string> allvars(const std::optional<std::string>& dest = std::nullopt) const override;
    void clearvars() override;
    void clearvars(const std::optional<std::string>& dest);

    // ---- Host hooks --------------------------------------------------------------
    void doError(const std::string& text, const std::optional<std::string>& secondary = std::nullopt,
                 const ErrorOptions& opts = {}) override;
    void doStatus(const std::string& txt = {}) override;
    bool msgQuestion(const std::string& q1, const std::string& q2, bool dflt = false) override;
    void waitThread(std::thread& t) override;
    void onIdle(std::function<void()> fn) override;
    void incrementProgress(bool inproc = false, const std::string& stage = "pr", int run = 0) override;
    void finished(bool passed = true) override;
    void setPrintBtnStatus(int idnty, const std::string& txt = {}) override;
    // Shows the errors other threads posted, in order (the 1000 ms timer).
    void monitor();
    // Formats an error nothing caught and shows it, copied to the clipboard.
    void doSysError(const std::string& what, const std::string& type);

    // ---- Window services ------------------------------------------------------------
    // The file chooser: a list of chosen paths, or nothing when cancelled.
    std::optional<std::vector<std::filesystem::path>>
    fileChooser(const std::string& title, const std::vector<FileFilter>& filters = {}, bool multiple = true,
                bool folder = false, bool save = false, const std::optional<std::filesystem::path>& basedir = {},
                const std::optional<std::string>& defaultSaveName = {},
                std::function<GdkPixbuf*(GtkFileChooser*)> preview = nullptr);
    void changeInterfaceLang(const std::string& code);
    // The progress fraction of the search entry.
    double progressFraction() const;

    // Handlers (named by the interface description).
    void onDestroy();
    // The main window's close: unsaved edits are asked about first (Save,
    // Don't save, Cancel); true when the window stays open.
    bool onMainAppWinDeleted();
    // Closes as the Quit action does, after the same question.
    void onQuitAsked();
    // The status line's bar: its message shown or not, its room kept.
    void showStatusBar(bool on);
    bool statusBarShown();
    void onCancel() { onDestroy(); }
    bool onKeyPress(GdkEventKey* ev);
    void onAboutClicked();
    void onHideStatusMsgClicked();
    void onOpenOutputFolderclicked();
    void onOpenFolderClicked(GtkWidget* label);
    void onNumTabsChangedHandler() { onNumTabsChanged(); }
    // Called once the application has started and shown the window.
    void firstMethod();
    // Where a finished PDF goes (the preview, the desktop's viewer or the
    // output folder, by the show mode); none: the PDF of the current scope.
    void showFinishedPdf(const std::optional<std::filesystem::path>& path = std::nullopt,
                         const std::map<std::string, std::filesystem::path>& extras = {});

    // ---- Projects (projects.cpp) -------------------------------------------------------
    // Refills the project list and sets fallbackPrj.
    void resetProjectsList();
    // Start-up without a project: the fallback project, else the sample.
    void setFallbackProject();
    // Selects the project's row of the project list (kept pending before
    // the window runs); the row's change switches the window to it.
    bool setPrjid(const std::string& prjid, const std::string& guid, bool saveCurrConfig = false,
                  bool loadConfig = true, bool readConfig = true) override;
    bool setConfigId(const std::string& configid, bool saveCurrConfig = false, bool force = true,
                     bool loadConfig = true) override;
    // The project list's change: switch to the chosen project, or import.
    void onProjectChange();
    std::optional<bool> updateProjectSettings(const std::string& prjid, const std::string& guid,
                                              bool saveCurrConfig = false,
                                              std::optional<std::string> configName = std::nullopt,
                                              bool forceConfig = false, std::optional<bool> readConfig = std::nullopt,
                                              bool quickload = false) override;
    void updatePrjLinks();
    void updateDialogTitle();
    void changeProjectTree(const std::filesystem::path& treedir) override;
    void onChangeProjectTreeClicked();
    // The import dialog; true when a project was imported.
    bool onImportProject();
    void onLocateVaultrybundleClicked();
    // Checks the id in the import dialog (OK sensitive only for a good id).
    void onProjectKeyPressed();
    // Unpacks a bundle as a new project; refuses an id that is not a plain
    // free project name before anything is unpacked.
    bool _expandVaultryBundle(const std::string& prjid, const std::filesystem::path& bundle);
    void _selectProject(const std::string& prjid, const std::filesystem::path& folder);
    // Installs the sample bundle as the project "VAV".
    void onInstallBSBclicked();

    // ---- The refresh after a switch (refresh.cpp) -----------------------------------------
    // Shows the open project's values where the window derives them, ends
    // on the first page unchanged and shows the scope's PDF when current
    // (the switch and the start of run call it).
    void refreshForProject();
    // The project's regular font (at s_viewEditFontSize) on the text fields
    // and the Viewer's pages.
    void setEntryBoxFont();
    // The translated-questions option only where the project holds them.
    void enableQRNoption();
    // The copyright text from the project's settings, tidied.
    void fillCopyrightDetails();
    void onResetCopyrightClicked(GtkWidget* w);
    // The margin diagram of the layout page; the lines on a page.
    void updateMarginGraphics();
    void showColouredArrows(bool status = true);
    // Pointing at a margin control shows its arrow alone; leaving it, all.
    void highlightMargin(GtkWidget* w, bool on = true);
    void onBodyHeightChanged(GtkWidget* w = nullptr);
    void colorLinesOnPage();
    void setMagicAdjustSensitive(bool clickable = false);

    // ---- Files on the Viewer's pages (viewerfiles.cpp) --------------------------------------
    // A file by location code ("wrk" print folder, "prj" project, "cfg"
    // configuration, or a folder); nothing for an unknown code.
    std::optional<std::filesystem::path> _locFile(const std::string& file2edit, const std::string& loc) const;
    // Shows a file on a page; switching (the default for Settings 1) puts it
    // on the Settings pages, newest first, and shows that page.
    void editFile(const std::string& file2edit, const std::string& loc = "wrk",
                  const std::string& pgid = "tb_Settings1", std::optional<bool> sw = std::nullopt);
    // Makes the file with its starter text when missing, then shows it.
    void _editProcFile(const std::string& fname, const std::string& loc, const std::string& intro = {});
    void onEditModsTeX(GtkWidget* btn);
    void onEditPreModsTeX(GtkWidget* btn);
    void onEditModsSty(GtkWidget* btn);
    void onEditCustomSty(GtkWidget* btn);
    // The processing script, in its own folder (nothing when none is chosen).
    void onEditScriptFile(GtkWidget* btn);
    void onEditChangesFile(GtkWidget* btn);
    void onEditMaps(GtkWidget* btn);
    // Opens the optional files whose options are on.
    void updateViewNedit();
    void clearEditableBuffers();

    // ---- The Viewer tab's pages, editing aids and Generate (viewerpages.cpp,
    // viewergenerate.cpp, adjlistview.cpp) ----------------------------------------------
    // Fills a page (nothing: the current one); forced reloads the front matter.
    void onViewerChangePage(int pgnum, bool forced = false);
    void onRefreshViewerTextClicked();
    // Saves a page (by id; the current one without). A file that is not
    // UTF-8 text is never written over.
    void onSaveEdits(const std::optional<std::string>& pgid = std::nullopt);
    // Opens the current page's file in a text editor (never runs it).
    void onOpenInSystemEditor();
    // Shows the text of the Viewer's info button (what the page in view is
    // for) beside the button.
    void onInfoViewEditClicked();
    // A Viewer page's label (the page in view by default) in crimson while
    // the page differs from its file.
    void onViewEdited(int page = -1);
    void onViewerFocus(GtkWidget* view);
    // Leaving a page with edits saves or reloads the page of that view.
    void onViewerLostFocus(GtkWidget* view);
    void onExamineBookChanged();
    void onEditAdjListClicked();
    // Shows the front matter's page of the Viewer.
    void editFrontMatterClicked();
    void showLogFile();
    // Turns the main notebook to a page by its id.
    void showMainPage(const std::string& pageid);
    // The shortcuts of a text page; true when one ran (the key is used up).
    bool onTextEditKeypress(GtkWidget* view, GdkEventKey* ev, int page);
    int currentViewerPage() const;
    // The page of a text view, or -1.
    int pageOfView(GtkWidget* view) const;
    // The file a page shows (its label's tooltip), or empty.
    std::string viewerPagePath(int page) const;
    // The file a Viewer page is saved to: the front matter's, or the path
    // its label keeps ("" for none).
    std::string viewerPageTarget(int page) const;
    // Reads a file onto a page: its text (not UTF-8: shown read-only with a
    // warning), the unedited text, the syntax colours and the cursor.
    void loadViewerPage(int page, const std::filesystem::path& path, std::size_t limit = 0);
    void showViewerText(int page, const std::string& text, bool editable);
    // Connects the text pages' keys, focus and edits, and puts the table on
    // the adjustment-list page (run, after the pages are made).
    void connectViewerPages();
    // The Generate button on the page shown.
    void onGenerateClicked();
    // The three runs, the question about existing lists, the rows.
    void generateAdjList(std::optional<std::vector<std::string>> books = std::nullopt);
    void enableCodelets(int page, const std::string& path);
    void loadCodelets();
    void insert_codelet(const Codelet& c);
    // The window methods a "method" snippet may call, by name.
    bool callCodeletMethod(const std::string& name);
    void showMakeTatweelRuleDialog();
    void on_insert_tatweel_rule();
    // The front matter's variables: collected from the file; the button
    // also shows them on the Peripherals page.
    void rescanFRTvarsClicked(bool autosave = true);
    void editZvarsClicked();
    std::unique_ptr<AdjListView> adjView;
    std::unique_ptr<TatweelDialog> tatweel;
    std::vector<Codelet> codelets;
    std::map<std::string, GtkWidget*> codeletVboxes;
    GtkWidget* currCodeletVbox = nullptr;
    bool noUpdate = false;

    // ---- Saved configurations (configs.cpp) ----------------------------------------------
    // Saves the configuration (a new name in the combo makes it) and the
    // per-user settings; nothing while locked unless forced.
    void onSaveConfig(bool force = false);
    std::string getConfigName();
    void onSaveAsNewConfig();
    void onConfigKeyPressed();
    // The combo's change: switches to the chosen configuration; changes not
    // saved yet are saved, dropped or kept (the switch called off) as the
    // user answers.
    void doConfigNameChange();
    // Whether the shown configuration holds changes not saved yet, its
    // Viewer pages' edits and the adjustment table's included.
    bool hasUnsavedChanges() const;
    // The adjustment list edited in the Viewer's table and not saved yet
    // (its file), if any.
    std::optional<std::filesystem::path> editedAdjList() const;
    // Saves every adjustment list; the table's edits are then saved.
    bool saveAdjlists(bool force = false) override;
    // The Viewer pages whose text differs from their file (the pages that
    // are saved to one), by index.
    std::vector<int> editedViewerPages() const;
    // Deletes the shown configuration, or resets "Default".
    void onDeleteConfig();
    void updateSavedConfigList() override;
    void onLockUnlockSavedConfig();
    // Shows the lock state and makes the editing controls follow it.
    void onPasswordChanged();
    // Save, delete, reset, lock and save-as follow the lock, the project and
    // a running job.
    void refreshConfigButtons();
    // Copies the current configuration into the chosen projects (the copy
    // of a locked configuration there is refused).
    void onChooseTargetProjectsClicked();
    // Copies into one project by mode ("noReplace", "merge", "overwrite");
    // false (with the reason) when nothing was copied.
    bool copyConfigTo(const Project& target, const std::string& mode, std::string* why = nullptr);
    // Puts the settings of the current configuration back to their defaults
    // once the user agrees (refused while it is locked); the book scope, the
    // notes, the interface level and the window's preferences stay.
    void onResetCurrentConfigClicked();
    // Removes the print folders of the project's configurations (never one
    // that holds a configuration's settings).
    void onDeleteTempFolders();
    // Fills a configuration combo with the configurations of the project
    // chosen in a project combo (by its guid, else its id); their number.
    int _fillConfigList(const std::string& prjWidget, const std::string& combo);
    void updateimpProjectConfigList() override;
    void updatetgtProjectConfigList();
    void updateAllConfigLists();
    // The projects the settings can be copied into (ecb_targetProject).
    void fillTargetProjectList();
    void onimpProjectChanged();
    void ontgtProjectChanged();
    // The id and guid of a project combo's chosen row (its text as the id
    // when none is chosen).
    std::pair<std::string, std::string> chosenProjectOf(const std::string& combo);
    // A configuration read into the window also refreshes the label of the
    // difference base.
    void loadConfig(const IniFile& config, const ConfigLoadOptions& opts = {}) override;
    void refreshDiffPdfLabel();
    // The labels that name the files the border and decoration options and
    // the picture folder chose, from the view's file attributes.
    void refreshFileLabels();

    // ---- Print (printrun.cpp) -------------------------------------------------------------
    // Print: the checks, the save and the job.
    void onOK(GtkWidget* caller = nullptr);
    // Prints the secondary text of a diglot that the window edits.
    void print2ndDiglotTextClicked(GtkWidget* btn);
    // The window goes back from a secondary diglot text to the primary.
    void returnToPrimaryText();
    struct DiglotReturn {
        std::string prjid, guid, config;
    };
    // The primary text while the window edits a secondary one.
    std::optional<DiglotReturn> otherDiglot;
    ui::LoopSource fontRecheck_; // marks the missing fonts once the font listing has ended
    // True when one of the body fonts is not set or a font's family is not
    // installed (reason 3 kept, the family marked on its button).
    bool checkFontsMissing();
    // A print run from the window produced this PDF.
    void onPrintFinished(const std::filesystem::path& pdf);
    // While a job runs the controls that change the project, configuration
    // or settings are insensitive.
    void setJobRunning(bool running);
    // The ids of the plain buttons shown in the main window whose click
    // does nothing but say so (their features are not built yet), sorted.
    std::vector<std::string> idleButtons();
    void updateBookList() override;
    // Connects the book list's typing and the lock field (set-up).
    void connectProjectControls();
    void onBookListChanged();
    void doBookListChange();
    // The single book and its chapter range; the scope's radio buttons.
    void onBookChange();
    void filter_numbers(const char* id);
    void fromChapChange();
    void toChapChange();
    void onBookSelectorChange();
    // Greys the controls of the book scopes not chosen (single book and its
    // chapters, several books, a module).
    void showBookScope();
    // The status notes about slow runs and the output format's spot colour.
    void warnStrongsInText();
    void warnSlowRun();
    void outputFormatChanged();
    void enableDisableSpotColor(const std::string& format);
    // The book chooser: toggle buttons per book, range buttons, the chosen
    // books become the book list.
    void onChooseBooksClicked();
    void setup_book_button_styles();

    // ---- Option rules (optionrules.cpp) -------------------------------------------
    // Applies the rules of a check-button or radio-group id; the state is the
    // one given, else the control's value, and is returned.
    Value sensiVisible(const std::string& k, bool focus = false, const std::optional<Value>& state = std::nullopt);
    void onSimpleClicked(GtkWidget* btn);
    void onSimpleFocusClicked(GtkWidget* btn);
    void onCallersClicked(GtkWidget* btn);
    void onRadioChanged(GtkWidget* btn);
    void colorTabs();
    void paintLock(const std::string& wid, bool lock, bool editableOverride = false) override;
    void unpaintUnlock();
    // Applies every check-button rule again (after a reset of the values).
    void reapplyOptionRules();
    // Loading a configuration clears the lock marks first and applies every
    // check-button rule afterwards.
    double readConfig(const std::string& cfgname, bool updatebklist = true) override;
    void wiggleCurrentTabLabel();
    void setOneTwoColumnLabel();
    void onLocalFRTclicked(GtkWidget* w);
    void onFnPosChanged(GtkWidget* w);
    void onXrefLocnClicked(GtkWidget* w);
    void onVertRuleClicked(GtkWidget* w);
    void on2colClicked(GtkWidget* w);
    void onSectionHeadsClicked(GtkWidget* w);
    void onScriptChanged(GtkWidget* w);
    void onPageNumTitlePageChanged(GtkWidget* w);
    void onPrintConfigNameChanged(GtkWidget* w);
    void onResetFNcallersClicked(GtkWidget* w);
    void onResetXRcallersClicked(GtkWidget* w);
    void onResetTabGroupsClicked(GtkWidget* w);
    void onverseNumbersClicked(GtkWidget* w);
    void onDirectionChanged(GtkWidget* w);
    void onEditStyleClicked(GtkWidget* w);
    void onProcessScriptClicked(GtkWidget* w);
    void onIntroOutlineClicked(GtkWidget* w);
    void onTocClicked(GtkWidget* w);
    // Sets a widget's sensitivity and that of the label beside it.
    void setWidgetSensitive(GtkWidget* w, bool on);
    window::OptionRules optionRules;
    bool rtl = false;

    // ---- Interface levels and settings search (levels.cpp, search.cpp) -----------
    // Applies a level (a number or its text); nothing while a configuration
    // loads.
    std::optional<bool> set_uiChangeLevel(const std::string& ui);
    // Hides every control a level can show (the answers of dialogs stay).
    void hideEveryControl();
    void setUIlevel(int ui) { set_uiChangeLevel(std::to_string(ui)); }
    void initialize_uiLevel_menu();
    void toggleUIdetails(const std::string& w, bool state);
    void popdownMainMenu();
    void onFindActivate(GtkWidget* entry);
    bool onFindKey(GtkWidget* entry, GdkEventKey* ev);
    void onFindClicked(GtkWidget* entry, GtkEntryIconPosition pos);
    // Searches the settings (nothing: clears the last search).
    void doFind(const std::optional<std::string>& txt);
    // A text being typed into the search entry: from three characters on,
    // the settings it finds are offered below it while the typing goes on.
    void onFindTyped();
    // The settings a search text finds, best first.
    std::vector<std::string> foundSettings(const std::string& txt) const;
    bool findSetting_ = false; // the window itself writes the search entry
    void highlightwidget(const std::string& wid, bool highlight = true);
    bool button_release_callback(GtkWidget* w, GdkEventButton* ev);
    // The ids highlighted by the last search; the ids the results list shows
    // ("t_find" alone when nothing matched).
    std::vector<std::string> searchWidget, findResults;
    GtkWidget* findPopover = nullptr;
    GtkWidget* infoPopover = nullptr; // beside btn_infoViewEdit, made at its first click

    // ---- State ----------------------------------------------------------------------
    std::string lang;
    bool initialised = false;
    GtkBuilder* builder = nullptr;
    GtkWidget* mw = nullptr; // the main window "quireset"
    GtkApplication* mainapp = nullptr;
    JobStarter* callback = nullptr;
    int uilevel = 4;
    std::optional<bool> noInt;
    int printReason = 0;
    std::vector<std::string> mruBookList;
    std::map<std::string, std::vector<std::string>> notebooks;
    std::map<std::string, std::pair<std::string, int>> finddata;
    std::map<std::string, std::string> widgetnames;
    std::vector<std::string> allControls;
    std::set<std::string> btnControls;
    std::map<std::string, std::set<std::string>> radios;
    std::vector<GtkWidget*> fileViews; // per viewer page (null for AdjList)
    std::vector<std::pair<int, int>> cursors;
    std::vector<std::string> uneditedText;
    std::string frtMatterTooltip, adjListTooltip;
    std::chrono::system_clock::time_point startedtime, lastUpdatetime;
    // Called once, when the shown window has been drawn (tests and the
    // benchmark take a screenshot or close the window there).
    std::function<void(GtkViewModel&)> onShown;
    // Projects and configurations.
    std::optional<ProjectDir> fallbackPrj;
    std::optional<std::pair<std::string, std::string>> pendingPid;
    std::optional<std::string> pendingConfig;
    bool configNoUpdate = false;
    bool projectNoUpdate = false;
    bool jobRunning = false;
    bool booklistKeypressed = false;
    // The book-list text when the chapter range was last edited.
    std::optional<std::string> blInitValue;
    // The PDFs print runs from the window produced, in order.
    std::vector<std::filesystem::path> printedPdfs;
    // The PDF preview and its controls (previewcontrol.h).
    std::unique_ptr<PreviewControl> preview;
    // The splash window (none with -q); closed once the window is drawn.
    std::unique_ptr<window::Splash> splash;

    // ---- Pictures (picwindow.cpp) --------------------------------------------------------
    // The picture-list editor of the Pictures page (picedit.h).
    std::unique_ptr<window::PicEditor> picListView;
    // Shows the list in the editor: with c_filterPicList, only the pictures
    // of the given books (the scope's by default, with FRT and INT when the
    // front matter and section introductions are on).
    void updatePicList(const std::optional<std::vector<std::string>>& bks = std::nullopt,
                       const std::string& priority = "Both", bool output = false) override;
    // Copies the editor's edited rows into the list first; a locked
    // configuration is not written unless forced.
    bool savePics(bool fromdata = false, bool force = false) override;
    // Loads the list (when pictures are included) and shows it.
    void showPicList();
    // "Include pictures" ticked: the list the configuration has is shown at
    // once; unticked: the editor is emptied, its edits kept in the list.
    void onUseIllustrationsClicked(GtkWidget* btn);
    void onPlAddClicked();
    void onPlDelClicked();
    // Image sets (imagesetwindow.cpp): the per-user folder of installed sets.
    std::filesystem::path imagesetsRoot() const;
    // Installs a zip, asking before anything existing is replaced and for
    // the set's terms of use; a refused zip is reported with its reason
    // (downloaded: it came from the image-set server). Gives the set's name
    // (added to ecb_artPictureSet), "" for a zip of loose pictures, or
    // nothing when nothing was installed.
    std::optional<std::string> installImagesetZip(const std::filesystem::path& zip, bool downloaded = false);
    // Downloads a set on a thread of its own (not while offline) and installs
    // it; done gets what installImagesetZip gave. The window stays responsive.
    void downloadImageset(const std::string& url, std::function<void(const std::optional<std::string>&)> done = {},
                          std::chrono::seconds stallTimeout = std::chrono::seconds(30));
    // The install dialog (dlg_getImageSet): the sample set by download
    // (c_downloadImages) or the zip chosen with btn_locateImageSet; an
    // installed set opens the picker.
    void onImageSetClicked();
    void onLocateImageSetClicked();
    // Asks for agreement to the terms in the set's "readme.txt".
    bool displayReadmeFile(const std::string& name, const std::filesystem::path& folder);
    // Adds a set's name to ecb_artPictureSet in order (ignoring case) and
    // selects it without marking the configuration changed.
    void addImagesetChoice(const std::string& name);
    // The image-set server's address: imagesetServer when set, else
    // "server" of "imagesets.json" in the data folder.
    std::string imagesetServerAddress() const;
    std::string imagesetServer;
    std::filesystem::path imgsetfile;
    std::unique_ptr<window::BackgroundDownload> imagesetDownload;
    // The picker over the chosen installed set; the chosen images become
    // picture records anchored at their references. Gives how many.
    int chooseIllustrations();
    int addIllustrations(const std::filesystem::path& setFolder, const std::vector<std::string>& ids);
    void refreshImagesetList();
    void onPicImagesetDownloadClicked();
    void onPicChooseIllustrationsClicked() { chooseIllustrations(); }
    // Makes the list from the books' pictures: every book, or (asked when a
    // list exists) the scope's books; the list is saved before and after.
    void onGeneratePicListClicked() override;
    // Captions and refs from the books' texts, the rest of the list kept.
    void onUpdatePicCaptionsClicked();
    // The picture-check filter (fcb_chklstFilter, c_picCheckInvFilter) and
    // the scope filter (c_filterPicList) redraw the list.
    void onPicCheckFilterChanged();
    void onFilterPicListClicked() { updatePicList(); }
    // A page of the picture notebook comes into view (-1: the current one):
    // the check filter shows on the checklist page only, and the list takes
    // that page's columns.
    void onPLpageChanged(int page = -1);
    // The warnings that generating the list replaces its rows show while
    // the list is not kept (c_protectPicList off).
    void onProtectPicListClicked();
    // Whether a picture file passes the picture-check filter.
    bool picCheckShown(const std::string& src);
    // The picture checks of the picture the editor shows: stored when it
    // leaves, read when it comes (picposition.cpp).
    void savePicChecks();
    void updatePicChecks(const std::string& src);
    // The size and position dialog dlg_sbPosition: for the selected
    // pictures (btn_picpos_choose), a map (btn_mapSizePosition, t_mapPgPos)
    // or a sidebar (t_sbPgPos). Its choosers and the page diagram follow
    // the size and the vertical place.
    void onSBpositionClicked(GtkWidget* btn);
    void onSBsizeChanged();
    void onSBpgPosChanged();
    void updatePosnPreview();
    // The credit drawn over the current picture (dlg_overlayCredit), and
    // over its series' pictures when asked.
    void onOverlayCreditClicked();
    int posDialogQuiet = 0; // > 0 while the dialog's choosers are filled

    // Diglot and polyglot texts (diglot.cpp).
    std::unique_ptr<PolyglotSetup> gtkpolyglot;
    bool isDiglotMeasuring = false;
    void loadPolyglotSettings(const std::optional<std::string>& cfgname = std::nullopt);
    void onDiglotClicked(GtkWidget* btn);
    bool switchToDiglot(const std::string& code);
    void changeBtnLabel(const std::string& id, const std::string& label);
    void update_diglot_polyglot_UI();
    // The width search is offered for two texts while nothing blocks printing.
    void refreshWidthSearchButton();
    void onPolyglotLayoutFocusOut();
    void onDiglotAutoAdjust(GtkWidget* btn);
    // Finds the primary's width share at which the last page is lowest by
    // single-pass runs, sets it and prints; gives the share (none without
    // a diglot table, a project or a job starter). Each run's share and
    // score go to log when given.
    std::optional<double> diglotWidthSearch(std::vector<std::pair<double, double>>* log = nullptr);
    // The runs of the last search the button started (share, score) and
    // the share it found.
    std::vector<std::pair<double, double>> widthSearchRuns;
    std::optional<double> widthSearchFound;

    // The choosers of file-valued settings (filechoosers.cpp).
    void _onPDFClicked(const std::string& title, bool single, const std::filesystem::path& basedir,
                       const std::string& ident, const std::string& attr, GtkWidget* btn, bool chkbx = true);
    void onFrontPDFsClicked(GtkWidget* btn);
    void onBackPDFsClicked(GtkWidget* btn);
    void onWatermarkPDFclicked(GtkWidget* btn);
    void onPageBorderPDFclicked(GtkWidget* btn);
    void onSectionHeaderPDFclicked(GtkWidget* btn);
    void onEndOfBookPDFclicked(GtkWidget* btn);
    void onVerseDecoratorPDFclicked(GtkWidget* btn);
    void onSelectDiffPDFclicked(GtkWidget* btn);
    void resetComparePDFfileToPrevious(GtkWidget* btn);
    void makeLabelBold(const std::string& id, bool on = true);
    void onSelectFigureFolderClicked(GtkWidget* btn);
    void onSelectScriptClicked(GtkWidget* btn);
    void onSelectXrFileClicked(GtkWidget* btn);
    void onSelectModuleClicked(GtkWidget* btn);
    void onSelectPDForZIPfileToImport(GtkWidget* btn);
    void onSelectTargetFolderClicked(GtkWidget* btn);
    // Unpacks the settings carried by a PDF (or a settings zip) into a
    // folder: only settings files, nothing for an unsafe archive; says so in
    // the status line. True when something was unpacked.
    bool unpackSettingsOf(const std::filesystem::path& pdf, const std::filesystem::path& folder);
    void btnUnpackClicked(GtkWidget* btn);
    void onPdfZip2unpackClicked(GtkWidget* btn);
    void onUnpack2folderClicked(GtkWidget* btn);
    // What was switched off or removed in settings that arrived (from) is
    // listed in one dialog; nothing when there are no notes.
    void showArrivalNotes(const std::string& from, const std::vector<std::string>& notes);
    // Before the first print of settings that arrived from elsewhere, the
    // user sees what they switch on and which files they name that are
    // missing here, and prints or not. True when the print may go on.
    bool reviewReceivedSettings();
    // The Import page's OK: brings the chosen categories of the source
    // (a configuration, a PDF or a settings zip) into the target
    // configuration, or unpacks the source's settings into the target
    // folder; says what it did, or why not, in the status line. A locked
    // target is not written. True when the import was made.
    bool importSettings();
    // The import dialog (dlg_importSettings): its target is the window's
    // configuration; on OK the import runs. True when it was made.
    bool onImportClicked(GtkWidget* btn);
    // The dialog's OK button is sensitive only for a choice that can
    // import at least one category; an export folder takes everything.
    bool setImportButtonOKsensitivity(GtkWidget* w);
    // A settings file chosen or given with no category ticked takes all
    // the level shows: "Import everything" where it is shown, else each
    // category shown.
    void takeAllImportCategoriesShown();
    // A category's box shows its page of the dialog.
    void onImportSegmentClicked(GtkWidget* w);
    void onimpConfigChanged(GtkWidget* w);
    void ontgtConfigChanged(GtkWidget* w);
    void onCoverFrontBackClicked(GtkWidget* w);
    bool fillingImportDialog = false;
    // Writes a project archive where the user chooses.
    void onCreateZipArchiveClicked(GtkWidget* btn);

    // Window places kept in the per-user configuration (windowgeometry.cpp).
    void saveWindowGeometry();
    void restoreWindowGeometry(std::function<void()> done = nullptr);

    // Web links and offline mode (weblinks.cpp).
    bool internetAllowed() const;
    void deniedInternet();
    bool openURL(const std::string& url);
    // Opens a web address in the desktop's browser (or through launchURI);
    // the reason when nothing opened it.
    std::optional<std::string> launchInBrowser(const std::string& url);
    // Opens a web address in the desktop's browser; tests put their own in.
    std::function<bool(const std::string&)> launchURI;
    // The main menu's feedback and donation items: close the menu, open the
    // page.
    void onGiveFeedbackClicked();
    void onDonateClicked();
    void noInternetClicked(GtkWidget* btn);
    // Points the help links at pages translated into the interface
    // language (or back at the English pages).
    void i18nizeURIs();
    // The English-links switch: redisplays the current style, keeps the
    // choice in the user's settings ([init] englinks) and rewrites the links.
    void onEnglishClicked(GtkWidget* btn);
    // Records a due update check; this build fetches nothing.
    void checkUpdates();

    // The Cover tab (cover.cpp): the last spine width computed, in mm.
    double spine = 0;
    // Set once the missing cover details have been reported in this window.
    bool warnedMissingZvars = false;
    // Rearranges the spread preview, turns the spine title and works out
    // the spine width.
    void onCoverSettingsChanged(GtkWidget* w);
    // The preview, spine title and spine width alone (after a load).
    void showCoverPreview();
    // Pages of the last typeset XDV of the scope (99 without one); none
    // without a project or books.
    std::optional<int> getPageCount();
    void onGotCoverFocus();
    // Puts the counted pages into the page count, unmarked.
    void showCountedPages();
    void onOverridePageCountClicked(GtkWidget* w);
    void onCropMarksClicked(GtkWidget* w);
    // A click on a part of the spread preview selects that part's box style.
    bool editCoverSidebarStyle(GtkWidget* w);
    void onCoverSelectImageClicked(GtkWidget* w);
    // The generator dialog: on OK sets the cover styles and (asked) writes
    // the cover divisions into the front matter; a locked configuration is
    // left as it is.
    void onGenerateCoverClicked(GtkWidget* w);
    void createCoverPeriphs();

    // The Strong's index dialog (strongsdialog.cpp): on OK writes the index
    // book into the project, adds it to the books to print and, when asked,
    // opens it.
    void onGenerateStrongsClicked(GtkWidget* w);
    // Opens a file with the desktop's default application: fileOpener when
    // set (tests record the file there), else the system's opener.
    bool openFile(const std::filesystem::path& file);
    std::function<bool(const std::filesystem::path&)> fileOpener;

    // Maps and the illustration-rights requests (mapswindow.cpp). The maps
    // dialog dlg_addMap adds each map as a picture and, on OK, writes the
    // maps of the run into the maps book and puts that book into the books
    // to print; c_inclMaps puts it in or takes it out.
    void addMapsClicked(GtkWidget* btn);
    void addAnotherMapClicked(GtkWidget* btn);
    void onSelectMapClicked(GtkWidget* btn);
    void setMapPreview(GdkPixbuf* image, const std::string& tooltip = {});
    void onInclMapsClicked(GtkWidget* btn);
    bool updateBooklist4maps(bool include);
    std::string mapsBookCode();
    std::vector<std::string> mapusfm;     // pieces of the maps added in this run of the dialog
    std::vector<std::string> mapAnchors_; // and their pictures' anchors
    // The illustration numbers of the scope's pictures (none: a message).
    std::vector<std::string> illustrationNumbers();
    void onFillRequestIllustrationsForm(GtkWidget* btn);
    void onFillPicturePermissionForm(GtkWidget* btn);

    void pause_logging() { logactive_ = false; }
    void unpause_logging() { logactive_ = true; }

private:
    // Expires with the model: calls queued for the main loop on its behalf
    // are dropped once it is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);

    void setupCss();
    // Shrinks and moves the shown window into its monitor's work area.
    void fitToScreen();
    void setupDigits();
    void addCR(const std::string& id, int col);
    void buildLanguageMenu();
    void buildViewerPages();
    void startSignalLog(const std::string& path);
    void writeSignalEvent(GObject* obj, const char* signal);
    void closeSignalLog();
    void advanceProgress(std::optional<double> to = std::nullopt);
    void connectOptionHandlers();
    void buildMarginDiagram();
    // Puts the description's loose controls beside the settings they serve
    // (controlplaces.cpp).
    void placeLooseControls();
    // Moves the widgets of the description that a group of settings adopts
    // into the group.
    void placeGroupMembers();
    void collectRowLabels(GtkWidget* container);
    // Lets the main notebook's box pages scroll (gtkview.cpp).
    void scrollBoxPages();
    // Shows the containers around the controls a level shows (levels.cpp).
    void showPathsToShownControls();
    void hideEmptyGroups();
    // The results below the search entry; as suggestions (while typing) it
    // leaves the keyboard with the entry.
    void makeFindPopup(const std::vector<std::string>& ids, bool suggesting = false);
    std::map<GtkWidget*, GtkWidget*> rowLabels_; // settings widget -> the label beside it
    int quietSets_ = 0;                          // widget writes under way that mark no change
    void markChanged(const std::string& id);
    GtkWindow* questionParent() const;
    // While a job runs, the buttons beside the search entry make room for
    // its stage texts; afterwards they come back.
    void roomForProgress(bool on);
    std::set<std::string> roomMakers_; // the buttons hidden for it
    // Why a diglot cannot print: no second text chosen, or one that does not
    // open (the reason); nothing when every text opens.
    std::optional<std::string> missingDiglotText();
    // The per-user settings and the configuration under its own name.
    bool saveCurrentConfig(bool force);
    // Asks what becomes of unsaved changes before a switch to another
    // configuration: true to go on (saved or dropped), false to stay.
    // Asks about unsaved edits before the configuration `next` opens (none:
    // before the window closes); false when the user stays.
    bool settleUnsavedChanges(const std::optional<std::string>& next);
    bool isUiUnchanged(const std::string& id) const;

    std::thread::id mainThread_;
    window::ErrorQueue errors_;
    std::map<std::string, Value> initValues_;
    ui::LoopSource monitor_; // shows the errors that other threads posted
    std::FILE* logfile_ = nullptr;
    bool logactive_ = false;
    std::chrono::steady_clock::time_point logStart_;
    std::vector<std::pair<guint, gulong>> emissionHooks_;
    bool shownCalled_ = false;
    bool destroyed_ = false;

    friend struct SignalLogAccess;
};

// Start-up helpers of the desktop, called before a window exists.
// Sets the widgets' default direction from the locale's.
void reset_gtk_direction();
// Asks for the folder of scripture projects; nothing when cancelled.
std::optional<std::filesystem::path> getVXDir();

} // namespace qs
