// Printing from the window: the checks before a run (a job running, no
// books, fonts missing, the output PDF held open), the save, the job starter
// with the window's controls held still while it runs, the PDF it made; and
// the book scope of the first page (the single-book list, the typed book
// list and its recent entries).
#include "mainwindow/frame/gtkview.h"

#include "core/coreerror.h"
#include "core/jobstarter.h"
#include "core/polyglotrows.h"
#include "inkstave/books.h"
#include "inkstave/error.h"
#include "inkstave/text.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/preview/previewcontrol.h"
#include "mainwindow/printing/bookchooser.h"
#include "mainwindow/printing/printrules.h"
#include "mainwindow/styles/fontdialog.h"
#include "services/fonts/fontcache.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "ui/dialogs.h"

#include <algorithm>
#include <set>
#include <typeinfo>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto rlog = &logging::named<"window">;

// The controls that change the project, the configuration or the settings
// (with the settings grids of every page: the pages themselves stay open to
// read and scroll).
const std::vector<const char*>& jobHeldControls()
{
    static const std::vector<const char*> ids = {
        "fcb_project",       "ecb_savedConfig", "btn_saveConfig",        "btn_saveAsConfig",         "btn_deleteConfig",
        "btn_resetDefaults", "btn_lockunlock",  "btn_changeProjectTree", "btn_chooseTargetProjects", "btn_menu_lang",
        "btn_chooseBooks"};
    return ids;
}

} // namespace

// Called with true just before the job starter and with false once it has returned or thrown. The
// jobRunning flag also keeps onOK from starting a second run and the book chooser from opening.
void GtkViewModel::setJobRunning(bool running)
{
    jobRunning = running;
    roomForProgress(running);
    for (const char* id : jobHeldControls())
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, !running);
    // GTK hands over the list but not the objects in it, so only the list cells are freed below.
    // Without a builder the list is empty and the loop does nothing.
    GSList* all = builder ? gtk_builder_get_objects(builder) : nullptr;
    // Grids are found by name prefix, so a new settings grid is held as soon as its name starts
    // with "gr_settings". Making a grid insensitive covers all the controls inside it. The one
    // named "gr_settingsGridDialog" is left out.
    for (GSList* o = all; o; o = o->next)
        if (GTK_IS_GRID(o->data) && GTK_IS_BUILDABLE(o->data))
            if (const char* n = gtk_buildable_get_name(GTK_BUILDABLE(o->data));
                n && inkstave::startsWith(n, "gr_settings") && std::string_view(n) != "gr_settingsGridDialog")
                gtk_widget_set_sensitive(GTK_WIDGET(o->data), !running);
    g_slist_free(all);
    // Runs last because the loops above have just made every held control sensitive; what it sets
    // is not overwritten by them.
    if (!running)
        refreshConfigButtons();
}

// Gives true while a font keeps Print from running. Reason 3 is cleared first and set again only
// if a check below fails, so the function can be called repeatedly and the reason follows the
// present state.
bool GtkViewModel::checkFontsMissing()
{
    setPrintBtnStatus(3, "");
    // A family that is not installed is marked where it is shown; Print
    // waits for it, since the print would fail in the middle of the run.
    bool unknown = false;
    const std::vector<std::string> missing = window::markMissingFontFamilies(*this, &unknown);
    // The font listing is still being built, so the answer may change. The timer looks every 250
    // ms, keeps going while the cache is busy, then runs the whole check once more and ends.
    if (unknown)
        fontRecheck_.every(250, [this] {
            if (getfontcache().busy())
                return true;
            checkFontsMissing();
            return false;
        });
    // All four fonts must hold a name. The first empty one decides, ahead of any family that is
    // not installed, because only one text can stand for reason 3.
    for (const char* id : {"bl_fontR", "bl_fontB", "bl_fontI", "bl_fontBI"})
        if (get(id, Value("")).text().empty()) {
            setPrintBtnStatus(3, _("Font(s) not set"));
            return true;
        }
    if (!missing.empty()) {
        setPrintBtnStatus(3, _("Font not installed: ") + inkstave::join(missing, ", "));
        return true;
    }
    return false;
}

// Reached from onOK only when the job was not refused, gave result 0 and left its PDF on disk.
void GtkViewModel::onPrintFinished(const fs::path& pdf)
{
    printedPdfs.push_back(pdf);
    QS_LOG(rlog(), logging::INFO) << "Printed " << pdf.string();
    showFinishedPdf(pdf);
}

// Runs one print from click to PDF. The checks come first and each can end the run: busy,
// secondary diglot text in view, no books, fonts, missing diglot texts, held PDFs, received
// settings. Then pending edits and the configuration are saved, the controls are held, and the
// callback does the job. The caller is the button pressed, and matters only while a secondary text
// is edited.
void GtkViewModel::onOK(GtkWidget* caller)
{
    checkUpdates();
    // Either the window's own flag or the lock stops a second run, before the spinner, the print
    // counter or any setting is touched.
    if (jobRunning || qs::isLocked()) {
        doStatus(_("Printing busy"));
        return;
    }
    // While the window edits the secondary text of a diglot, Print (and any
    // run started by code) returns to the primary text instead; only the
    // secondary's own button prints it.
    if (otherDiglot && !(caller && caller == widget("b_print2ndDiglotText"))) {
        // This press only switches the text; nothing is printed until Print is pressed again.
        returnToPrimaryText();
        return;
    }
    GtkSpinner* spin = GTK_SPINNER(object("spin_preview"));
    if (spin)
        gtk_spinner_start(spin);
    // Whatever ends the run (a check that stops it, the job, an error) the
    // spinner stops.
    struct StopSpinner {
        GtkSpinner* s;
        ~StopSpinner()
        {
            if (s)
                gtk_spinner_stop(s);
        }
    } stopSpinner{spin};
    set("l_updateDelay", Value("(" + get("s_autoupdatedelay", Value("3")).text() + "s delay)"), -1, false, false);
    // A stored count that is no number, or too large for an int, makes stoi throw and is taken as
    // 0, so this run is counted as 1.
    int count = 0;
    try {
        count = std::stoi(get("_printcount", Value("0")).text());
    } catch (const std::exception&) {
        count = 0;
    }
    // The qualified call goes straight to the base class and so passes by any override in the
    // window class.
    ViewModel::set("_printcount", Value(std::to_string(count + 1)), -1, true, false);

    // Stays unset when getBooks throws, so an unreadable scope ends with the same "No books to
    // print" as an empty one.
    std::optional<std::vector<std::string>> books;
    try {
        books = getBooks(std::nullopt, true);
    } catch (const std::exception& e) {
        QS_LOG(rlog(), logging::INFO) << "The book scope does not read: " << e.what();
    }
    if (!books || books->empty() || books->front().empty()) {
        doStatus(_("No books to print"));
        return;
    }
    // The font listing decides whether a family is installed: a print
    // waits for it.
    getfontcache().wait();
    // The check sets the reason on Print; the families are then asked for again because the result
    // does not say which case it was. An empty list means that a font is not set at all.
    if (checkFontsMissing()) {
        const auto missing = window::markMissingFontFamilies(*this);
        doStatus(missing.empty() ? _("One of more fonts have not been set yet")
                                 : _("Font not installed: ") + inkstave::join(missing, ", "));
        return;
    }
    // A diglot prints its texts side by side: without a second one it would
    // print one text as if it were the diglot.
    if (!otherDiglot && get("c_diglot").isSet())
        if (const auto missing = missingDiglotText()) {
            doStatus(*missing);
            doError(*missing, _("Choose the project and configuration of every text the message names on the "
                                "Diglot page, or untick Diglot to print one text."));
            return;
        }
    const Project* prj = currentProject();
    if (!prj)
        return;
    // The configuration id is passed only when there is one; an empty id becomes an unset value
    // instead of an empty name.
    const fs::path printdir = prj->printPath(cfgid().empty() ? std::nullopt : std::optional<std::string>(cfgid()));
    std::error_code ec;
    // The error code form keeps a folder that cannot be made from throwing out of the click
    // handler.
    fs::create_directories(printdir, ec);
    docreatediff = get("c_createDiff").isSet();
    // Every PDF the run may write is collected here, in the folder above the print folder. The
    // final PDF must stay last, since outputs.back() is taken as the result after the job.
    std::vector<fs::path> outputs;
    for (const auto& base : baseTeXPDFnames(*books, docreatediff))
        outputs.push_back(printdir.parent_path() / (base + ".pdf"));
    outputs.push_back(printdir.parent_path() / getPDFname(*books));
    // Asks again for the same file until it can be opened or the user gives up, and only then goes
    // on to the next one. This comes before the save and the job, so giving up leaves the
    // configuration unsaved and no job started.
    for (const auto& pdf : outputs)
        while (!window::canUpdateFile(pdf)) {
            if (!msgQuestion(_(window::kHeldOpenTitle), window::heldOpenQuestion(pdf))) {
                doStatus(_("Close the old PDF file before you try again."));
                finished(true);
                return;
            }
        }
    // Settings that came from elsewhere are printed once the user has seen
    // what they switch on.
    if (!reviewReceivedSettings())
        return;
    // Edits on the Viewer page in view reach this print.
    if (GtkWidget* nb = widget("nbk_Main"))
        if (gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), gtk_notebook_get_current_page(GTK_NOTEBOOK(nb))) ==
            widget("tb_Viewer")) {
            // Only pages 0, 1 and those from 5 on are written back; pages 2 to 4 are passed over.
            const int pg = currentViewerPage();
            if (pg == 0 || pg == 1 || pg >= 5)
                onSaveEdits();
        }
    // Follows the viewer edits and comes before the callback, so that the job starts with both
    // already saved.
    onSaveConfig(false);
    // The search entry doubles as the progress display during the run. Its text is emptied because
    // GTK shows the placeholder only in an empty entry.
    if (GtkWidget* e = widget("t_find")) {
        gtk_entry_set_progress_fraction(GTK_ENTRY(e), 0.0);
        gtk_entry_set_placeholder_text(GTK_ENTRY(e), _("Processing...").c_str());
        gtk_entry_set_text(GTK_ENTRY(e), "");
    }
    if (!callback) {
        doStatus(_("Printing is not available in this window"));
        return;
    }
    std::shared_ptr<PrintJob> job;
    // Must be paired with the call after the catch block. The handler takes every std::exception
    // without leaving the function, so a failed job also gives the controls back.
    setJobRunning(true);
    try {
        // The job is treated as finished when this returns: its result is read below without
        // waiting.
        job = (*callback)(*this);
    } catch (const std::exception& e) {
        std::string msg;
        // The type name from typeid is in the compiler's own form, so "Usfm" is searched for
        // inside it rather than compared with the whole. Such errors get advice on the text put
        // before the technical message.
        if (dynamic_cast<const inkstave::Error*>(&e) && std::string(typeid(e).name()).find("Usfm") != std::string::npos)
            msg = _("Failed due to an error in the USFM file.") + "\n" +
                  _("Run the Basic Checks in Versanto and try again.") + "\n";
        msg += "\n" + std::string(typeid(e).name()) + ": " + e.what();
        ErrorOptions o;
        o.copy2clip = true;
        doError(msg, std::nullopt, o);
        unlockme();
    }
    setJobRunning(false);
    if (GtkWidget* e = widget("t_find")) {
        gtk_entry_set_placeholder_text(GTK_ENTRY(e), "Search for settings");
        gtk_entry_set_text(GTK_ENTRY(e), "");
    }
    const fs::path pdf = outputs.back();
    // After an exception job is still null, so an older PDF of the same name is not shown as the
    // result of a failed run.
    if (job && !job->refused && job->res == 0 && fs::exists(pdf, ec))
        onPrintFinished(pdf);
}

// Gives nothing when every further text of the diglot is open, else one message that names all
// that are not. It is more than a question: texts chosen but not yet open are opened on the way.
// onOK uses the answer to stop a print that would lack a text.
std::optional<std::string> GtkViewModel::missingDiglotText()
{
    // Every text after the first, in the table's order (R, A, B ...): those
    // kept, those opened and the table's rows not chosen yet.
    auto inTable = [this](const std::string& code) {
        if (!gtkpolyglot)
            return false;
        for (const auto& r : gtkpolyglot->rows())
            if (r.code == code)
                return true;
        return false;
    };
    // "L" is the primary text and is skipped. A code counts when it has a kept entry, an open view
    // or a row in the table, so a row without a choice is reported too.
    std::vector<std::string> codes;
    for (const std::string& code : polyglot::codes())
        if (code != "L" &&
            (polyglots.count(code) || (diglotViews.count(code) && diglotViews.at(code)) || inTable(code)))
            codes.push_back(code);
    // Diglot is on but no second text exists at all; the message then names "R", the first code
    // after the primary one.
    if (codes.empty())
        return inkstave::replaceAll(_("No Config found for Diglot [{}]"), "{}", "R");
    // Each text that does not open is named: those without a project and
    // configuration together, any other with its own reason.
    std::vector<std::string> unchosen, reasons;
    for (const std::string& code : codes) {
        if (const auto it = diglotViews.find(code); it != diglotViews.end() && it->second && it->second->project())
            continue;
        // A text chosen but not opened yet is opened now; one that cannot be
        // says why.
        try {
            const ViewModel* v = createDiglotView(code);
            // A view without a project counts as not opened. Without a configuration the code
            // joins the unchosen ones; with one, the message names that configuration.
            if (!v || !v->project()) {
                const auto it = polyglots.find(code);
                const std::string cfg = it != polyglots.end() ? it->second.cfg.value_or("") : std::string();
                if (cfg.empty())
                    unchosen.push_back(code);
                else
                    reasons.push_back(inkstave::replaceAll(_("No Config found for diglot: {}"), "{}", cfg));
            }
        } catch (const CoreError& e) {
            // The same split for a text whose opening threw: no entry, no configuration, no
            // project or the "(Select)" placeholder means not chosen, and anything else is told in
            // the error's own words.
            const auto it = polyglots.find(code);
            if (it == polyglots.end() || !it->second.cfg || it->second.prj.empty() || it->second.prj == "(Select)")
                unchosen.push_back(code);
            else
                reasons.push_back(e.what());
        } catch (const std::exception& e) {
            reasons.push_back(e.what());
        }
    }
    // The unchosen texts share one message at the front. With B and C unchosen and A failing, the
    // result reads "No Config found for Diglot [B, C]; " followed by the reason for A.
    if (!unchosen.empty())
        reasons.insert(reasons.begin(), inkstave::replaceAll(_("No Config found for Diglot [{}]"), "{}",
                                                             inkstave::join(unchosen, ", ")));
    if (reasons.empty())
        return std::nullopt;
    return inkstave::join(reasons, "; ");
}

void GtkViewModel::print2ndDiglotTextClicked(GtkWidget* btn)
{
    // The button is handed on because onOK compares it with this very widget; without it the press
    // would return to the primary text instead of printing.
    onOK(btn);
}

void GtkViewModel::returnToPrimaryText()
{
    if (!otherDiglot)
        return;
    // Copied before the reset, which destroys the stored value that the rest of the function
    // needs.
    const DiglotReturn back = *otherDiglot;
    otherDiglot.reset();
    if (GtkWidget* b = widget("b_print")) {
        gtk_widget_hide(b);
        gtk_button_set_label(GTK_BUTTON(b), _("Print (Make PDF)").c_str());
        gtk_widget_show(b);
    }
    if (GtkWidget* b = widget("b_print2ndDiglotText"))
        gtk_widget_hide(b);
    if (GtkWidget* b = widget("b_reprint"))
        gtk_widget_set_sensitive(b, TRUE);
    // The return counts as done only if the call succeeds and the project now open is the one
    // asked for.
    if (!setPrjConfig(back.prjid, back.guid, back.config) || prjid() != back.prjid)
        doStatus(_("The primary text could not be opened again: ") + back.prjid + "::" + back.config);
}

// ---- Book scope -------------------------------------------------------------------

void GtkViewModel::updateBookList()
{
    auto* cb = GTK_COMBO_BOX_TEXT(object("ecb_book"));
    if (!cb)
        return;
    // Read before the list is emptied and put back after the refill, so that the refill does not
    // lose the book.
    const std::string keep = get("ecb_book", Value("")).text();
    // Refilling the list is no choice of a book: the scope stays as it is.
    const bool was = loadingConfig;
    // With this flag up, onBookChange leaves the chapter range and the scope alone. The earlier
    // value is restored at the end instead of false, because the refill can happen while a
    // configuration is loading.
    loadingConfig = true;
    gtk_combo_box_text_remove_all(cb);
    for (const auto& [bk, path] : getAllBooks())
        if (bk != "FRT")
            gtk_combo_box_text_append_text(cb, bk.c_str());
    if (!keep.empty())
        set("ecb_book", Value(keep), -1, true, false);
    loadingConfig = was;
}

// Runs on each change of the list's text, typed, picked or set by code. The cached references are
// dropped every time, even while typing; the costlier work in doBookListChange waits for a
// finished choice.
void GtkViewModel::onBookListChanged()
{
    forgetBookRefs();
    if (!initialised)
        return;
    // Typing is no choice yet: one key can change the text twice (a
    // selection replaced), so the flag holds until the key is released.
    if (booklistKeypressed)
        return;
    doBookListChange();
}

// Takes over a finished book list: cleans it, moves the examined book to its first entry, and
// records it among the recent lists. It is called directly when the entry loses focus and when the
// chooser has closed, and through onBookListChanged for a pick from the list.
void GtkViewModel::doBookListChange()
{
    const std::string raw = get("ecb_booklist", Value("")).text();
    const std::string clean = window::cleanBookList(raw);
    // Written back only if cleaning changed something, so a clean text causes no further change
    // signal. The flag's earlier value is restored, since a key may still be down.
    if (clean != raw) {
        const bool was = booklistKeypressed;
        booklistKeypressed = true; // the write-back is no choice of the user
        set("ecb_booklist", Value(clean), -1, true, true);
        booklistKeypressed = was;
    }
    try {
        // A list that cannot be read throws; it is only logged, as the user may still be
        // correcting it, and the examined book stays.
        if (auto bks = getBooks(std::nullopt, false, true); bks && !bks->empty())
            set("ecb_examineBook", Value(bks->front()), -1, true, false);
    } catch (const std::exception& e) {
        QS_LOG(rlog(), logging::DEBUG) << "Book list not read: " << e.what();
    }
    updateDialogTitle();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    // An empty list or one already recorded ends here, and a known list keeps its place instead of
    // moving to the front.
    if (!window::addRecentBookList(mruBookList, clean))
        return;
    // Mirrors the recorded lists in the drop-down. The flag is up meanwhile, so signals from the
    // changed rows are not taken for a choice.
    if (auto* bl = GTK_COMBO_BOX_TEXT(object("ecb_booklist"))) {
        booklistKeypressed = true;
        gtk_combo_box_text_prepend_text(bl, clean.c_str());
        // Index 10 is the eleventh row, so the oldest entries go until ten remain, the same limit
        // that addRecentBookList uses by default.
        while (gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(bl)), nullptr) > 10)
            gtk_combo_box_text_remove(bl, 10);
        booklistKeypressed = false;
    }
    // A line break can separate the lists because cleaning has turned every run of white space
    // into one space, so none of them contains one.
    if (userconfig)
        userconfig->set("init", "mruBooks", inkstave::join(mruBookList, "\n"));
    if (preview)
        preview->showmybook();
}

} // namespace qs

namespace qs {

// Connects the book scope and print option controls to their handlers. Each handler gets this
// object as a bare pointer, so it must live as long as the widgets can emit. Most test initialised
// first, since filling the controls at start emits the same signals as the user does.
void GtkViewModel::connectProjectControls()
{
    if (GObject* bl = object("ecb_booklist")) {
        g_signal_connect(bl, "changed", G_CALLBACK(+[](GtkComboBox*, GtkViewModel* v) { v->onBookListChanged(); }),
                         this);
        if (GtkWidget* entry = gtk_bin_get_child(GTK_BIN(bl))) {
            // Runs before the entry takes in the key, so the flag is already up when the text
            // changes. FALSE lets GTK go on and insert the character.
            g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) {
                                 v->booklistKeypressed = true;
                                 const std::string now = v->get("ecb_booklist", Value("")).text();
                                 // toChapChange stores the list's text here after choosing the
                                 // single book. While the text is still the same, a key such as
                                 // Tab does not switch the scope to multiple; once it differs, the
                                 // next key does.
                                 if (!v->blInitValue || *v->blInitValue != now) {
                                     // The value is stored before the button is switched, so the
                                     // button's toggled handler already reads "multiple".
                                     v->ViewModel::set("r_book", Value("multiple"), -1, true, false);
                                     if (GObject* b = v->object("r_book_multiple"))
                                         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
                                 }
                                 return FALSE;
                             }),
                             this);
            g_signal_connect(entry, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) {
                                 v->booklistKeypressed = false;
                                 return FALSE;
                             }),
                             this);
            // Typing has been ignored until now, so this is where a typed list takes effect. The
            // flag is cleared here as well, because the release of the key that moved the focus
            // can go to another widget.
            g_signal_connect(entry, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) {
                                 v->booklistKeypressed = false;
                                 if (v->initialised)
                                     v->doBookListChange();
                                 return FALSE;
                             }),
                             this);
        }
    }
    setup_book_button_styles();
    // Whatever changes the book scope makes the cached references stale.
    for (const char* id : {"ecb_book", "t_chapfrom", "t_chapto"})
        if (GObject* w = object(id))
            g_signal_connect(w, "changed", G_CALLBACK(+[](GObject*, GtkViewModel* v) { v->forgetBookRefs(); }), this);
    // A second handler on the same signal: the one above drops the references at any time, this
    // one acts on the new book only after start-up.
    if (GObject* bk = object("ecb_book"))
        g_signal_connect(bk, "changed", G_CALLBACK(+[](GObject*, GtkViewModel* v) {
                             if (v->initialised)
                                 v->onBookChange();
                         }),
                         this);
    for (const char* id : {"t_chapfrom", "t_chapto"})
        if (GObject* w = object(id)) {
            // One handler serves both entries and learns from the widget's name which one to
            // filter.
            g_signal_connect(w, "changed", G_CALLBACK(+[](GtkWidget* e, GtkViewModel* v) {
                                 if (v->initialised)
                                     v->filter_numbers(gtk_buildable_get_name(GTK_BUILDABLE(e)));
                             }),
                             this);
            const bool from = std::string(id) == "t_chapfrom";
            // The range is checked on leaving the entry, not while typing: on the way to "12" the
            // text is "1", which would wrongly count as an end before the start.
            g_signal_connect(w, "focus-out-event",
                             from ? G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) {
                                 v->fromChapChange();
                                 return FALSE;
                             })
                                  : G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkViewModel* v) {
                                        v->toChapChange();
                                        return FALSE;
                                    }),
                             this);
        }
    // Loading a configuration toggles these boxes too, so the note is held back then and appears
    // only for a change by the user.
    for (const char* id : {"c_useXrefList", "c_strongsShowInText"})
        if (GObject* w = object(id))
            g_signal_connect(w, "toggled", G_CALLBACK(+[](GObject*, GtkViewModel* v) {
                                 if (v->initialised && !v->loadingConfig)
                                     v->warnStrongsInText();
                             }),
                             this);
    if (GObject* w = object("c_includeillustrations"))
        g_signal_connect(w, "toggled", G_CALLBACK(+[](GObject*, GtkViewModel* v) {
                             if (v->initialised && !v->loadingConfig)
                                 v->warnSlowRun();
                         }),
                         this);
    // Tests only initialised; outputFormatChanged itself returns while a configuration loads.
    if (GObject* w = object("fcb_outputFormat"))
        g_signal_connect(w, "changed", G_CALLBACK(+[](GObject*, GtkViewModel* v) {
                             if (v->initialised)
                                 v->outputFormatChanged();
                         }),
                         this);
    // The buttons are named "r_book_" plus the value, so the list of radio values gives the
    // widgets. The "module" button gets no handler here.
    for (const auto& [id, radio] : radios)
        if (id == "r_book")
            for (const std::string& value : radio)
                if (value != "module")
                    if (GObject* b = object("r_book_" + value))
                        g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, GtkViewModel* v) {
                                             // Switching a radio group emits toggled for the
                                             // button going off and for the one coming on; only
                                             // the latter acts, so the change is handled once.
                                             if (v->initialised && gtk_toggle_button_get_active(t) &&
                                                 v->get("r_book", Value("")).text() != "module")
                                                 v->onBookSelectorChange();
                                         }),
                                         this);
    if (GObject* pw = object("t_invisiblePassword"))
        g_signal_connect(pw, "changed", G_CALLBACK(+[](GtkEditable*, GtkViewModel* v) { v->onPasswordChanged(); }),
                         this);
}

} // namespace qs

// ---- The book chooser -----------------------------------------------------------------

namespace qs {

// Installs the colours of the chooser's book buttons. It is called once while the controls are
// connected and holds for the whole screen, so each later dialog only has to set the classes.
void GtkViewModel::setup_book_button_styles()
{
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string text = window::bookButtonCss();
    GError* err = nullptr;
    // A sheet that does not parse is logged and costs only colours; the length -1 means that the
    // text ends at its null character.
    if (!gtk_css_provider_load_from_data(css, text.c_str(), -1, &err)) {
        QS_LOG(rlog(), logging::WARNING) << "The book buttons' style sheet does not load: " << err->message;
        g_error_free(err);
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so the one from its creation can be
    // dropped.
    g_object_unref(css);
}

// Builds the dialog anew on each click, with a toggle for every book but "FRT", and range buttons
// beneath. The ticked books become the text of the book list, which then takes the same path as a
// typed one.
void GtkViewModel::onChooseBooksClicked()
{
    if (!currentProject() || jobRunning)
        return;
    std::set<std::string> chosen;
    try {
        // Asks for the "multiple" scope by name, so the toggles show the book list even while a
        // single book is chosen.
        if (auto bks = getBooks(std::string("multiple"), false, true))
            chosen.insert(bks->begin(), bks->end());
    } catch (const std::exception& e) {
        QS_LOG(rlog(), logging::DEBUG) << "Book list not read: " << e.what();
    }
    GtkWidget* dlg = gtk_dialog_new_with_buttons(_("Choose books").c_str(), mw ? GTK_WINDOW(mw) : nullptr,
                                                 GTK_DIALOG_MODAL, _("_Cancel").c_str(), GTK_RESPONSE_CANCEL,
                                                 _("_OK").c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_buildable_set_name(GTK_BUILDABLE(dlg), "dlg_multiBookSelector");
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    GtkWidget* grid = gtk_grid_new();
    gtk_buildable_set_name(GTK_BUILDABLE(grid), "mbs_grid");
    gtk_grid_set_column_spacing(GTK_GRID(grid), 3);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
    std::vector<GtkWidget*> toggles;
    int i = 0;
    for (const auto& [bk, path] : getAllBooks()) {
        if (bk == "FRT")
            continue;
        // The label is the book code itself and is read back later as the code, so it must stay
        // untranslated and unadorned.
        GtkWidget* t = gtk_toggle_button_new_with_label(bk.c_str());
        GtkStyleContext* sc = gtk_widget_get_style_context(t);
        gtk_style_context_add_class(sc, "book-toggle-button");
        gtk_style_context_add_class(sc, window::bookButtonClass(bk).c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), chosen.count(bk) > 0);
        // The counter moves only for buttons that are made, so the skipped book leaves no gap in
        // the grid.
        const auto [col, row] = window::chooserCell(i++);
        gtk_grid_attach(GTK_GRID(grid), t, col, row, 1, 1);
        toggles.push_back(t);
    }
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 6);
    GtkWidget* ranges = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // What a range button needs when clicked. The toggles are shared through a pointer to the
    // local vector, which holds because the dialog is destroyed before this function returns.
    struct RangeData {
        std::vector<GtkWidget*>* toggles;
        std::string which, present;
    };
    // One "0" or "1" per slot of the book table. Without the setting the text is empty, no book
    // counts as present, and the range buttons can only turn books off.
    const std::string present = projectSetting("BooksPresent").value_or("");
    for (const auto& [which, label] : std::vector<std::pair<std::string, std::string>>{{"all", _("All")},
                                                                                       {"OT", _("OT")},
                                                                                       {"NT", _("NT")},
                                                                                       {"DC", _("DC")},
                                                                                       {"xtra", _("Extra")},
                                                                                       {"none", _("None")}}) {
        GtkWidget* b = gtk_button_new_with_label(label.c_str());
        auto* data = new RangeData{&toggles, which, present};
        // The data belongs to the signal connection: the function given last deletes it when the
        // button and its connection go.
        g_signal_connect_data(
            b, "clicked", G_CALLBACK(+[](GtkButton*, RangeData* d) {
                // "none" works on the same slots as "all" but never turns them on, so it clears
                // every book of the table.
                const window::SlotRange r = window::chooserRange(d->which == "none" ? "all" : d->which);
                const auto codes = window::rangeCodes(r);
                // Collected afresh on each click, since single toggles may have changed since the
                // last one.
                std::set<std::string> active;
                for (GtkWidget* t : *d->toggles)
                    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t)))
                        active.insert(gtk_button_get_label(GTK_BUTTON(t)));
                const bool on = d->which != "none" && window::rangeTurnsOn(d->present, active, r);
                // Toggles outside the range keep their state, so ranges can be combined: OT and
                // then NT leaves both chosen.
                for (GtkWidget* t : *d->toggles)
                    if (std::find(codes.begin(), codes.end(), gtk_button_get_label(GTK_BUTTON(t))) != codes.end())
                        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), on);
            }),
            data, [](gpointer p, GClosure*) { delete static_cast<RangeData*>(p); }, GConnectFlags(0));
        gtk_box_pack_start(GTK_BOX(ranges), b, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), ranges, FALSE, FALSE, 6);
    gtk_widget_show_all(box);
    std::vector<std::string> picked;
    if (ui::runDialog(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK)
        for (GtkWidget* t : toggles)
            if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t)))
                picked.push_back(gtk_button_get_label(GTK_BUTTON(t)));
    // The codes were copied into picked beforehand; the toggles die with the dialog and must not
    // be read after this.
    gtk_widget_destroy(dlg);
    const std::string list = window::chosenBookList(picked);
    // The flag makes onBookListChanged pass over this write, so the list is handled once, by the
    // direct call at the end.
    booklistKeypressed = true;
    set("ecb_booklist", Value(list), -1, true, false);
    booklistKeypressed = false;
    // Only the two book scopes follow the list, "multiple" for a filled list and "single" for an
    // empty one; a module scope stays.
    const std::string scope = get("r_book", Value("single")).text();
    if (!loadingConfig && (scope == "single" || scope == "multiple"))
        set("r_book", Value(list.empty() ? "single" : "multiple"), -1, true, false);
    doBookListChange();
}

} // namespace qs

// ---- The single book, its chapter range and the slow-run notes -------------------------

namespace qs {

namespace {
// Gives the upper limit for the two chapter entries. It is unset without a book or in the module
// scope; a book for which no chapter count is known gets 999, which in practice sets no limit.
std::optional<int> singleBookChapters(GtkViewModel& v)
{
    const std::string bk = v.get("ecb_book", Value("")).text();
    if (bk.empty() || v.get("r_book", Value("single")).text() == "module")
        return std::nullopt;
    const int n = inkstave::chaps(bk);
    return n > 0 ? n : 999;
}
} // namespace

// Reacts to a new single book, whether the user or a loading configuration set it. Both update the
// examined book and the title; only the user's change resets the chapters and makes the scope
// "single".
void GtkViewModel::onBookChange()
{
    const std::string bk = get("ecb_book", Value("")).text();
    // The entry "NON" stands for no book: it is replaced by an empty text and this call does
    // nothing more.
    if (bk == "NON") {
        set("ecb_book", Value(""), -1, true, false);
        return;
    }
    if (!bk.empty() && get("r_book", Value("single")).text() != "module") {
        // A new book starts with its full range, so one of 4 chapters gets 1 to 4. While loading,
        // the saved chapters must survive, so they are left alone.
        if (!loadingConfig) {
            const int n = inkstave::chaps(bk);
            set("t_chapfrom", Value("1"), -1, true, false);
            set("t_chapto", Value(std::to_string(n > 0 ? n : 999)), -1, true, false);
        }
        forgetBookRefs();
        try {
            if (auto bks = getBooks(std::nullopt, false, true); bks && !bks->empty())
                set("ecb_examineBook", Value(bks->front()), -1, true, false);
        } catch (const std::exception& e) {
            QS_LOG(rlog(), logging::DEBUG) << "Book scope not read: " << e.what();
        }
    }
    updateDialogTitle();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    if (!loadingConfig) {
        set("r_book", Value("single"), -1, true, false);
        if (preview)
            preview->showmybook();
    }
}

// Called on each change of a chapter entry to strip what is not a digit: "12.5" becomes "12" and
// "1a" becomes "1".
void GtkViewModel::filter_numbers(const char* id)
{
    if (!id)
        return;
    const std::string raw = get(id, Value("")).text();
    const std::string digits = window::filterChapterDigits(raw);
    // Filtered text passes the filter unchanged, so a change signal from this write finds nothing
    // more to do and the chain ends.
    if (digits != raw)
        set(id, Value(digits), -1, true, false);
    // Editing a chapter means that a single book is wanted, so the scope follows, except while a
    // configuration fills the entries.
    if (!loadingConfig && get("r_book", Value("single")).text() != "single")
        ViewModel::set("r_book", Value("single"), -1, true, false);
}

// Puts the range in order when the start entry is left. Only the texts that leaveChapterFrom sets
// are written, so an end that still fits is not touched. The start takes precedence: an end before
// it moves up.
void GtkViewModel::fromChapChange()
{
    const auto e = window::leaveChapterFrom(get("t_chapfrom", Value("")).text(), get("t_chapto", Value("")).text(),
                                            singleBookChapters(*this));
    if (e.from)
        set("t_chapfrom", Value(*e.from), -1, true, true);
    if (e.to)
        set("t_chapto", Value(*e.to), -1, true, true);
    set("r_book", Value("single"), -1, true, false);
}

// The counterpart for the end entry, which here takes precedence: a start after it moves down.
void GtkViewModel::toChapChange()
{
    const auto e = window::leaveChapterTo(get("t_chapfrom", Value("")).text(), get("t_chapto", Value("")).text(),
                                          singleBookChapters(*this));
    if (e.to)
        set("t_chapto", Value(*e.to), -1, true, true);
    if (e.from)
        set("t_chapfrom", Value(*e.from), -1, true, true);
    set("r_book", Value("single"), -1, true, false);
    // Remembers the list's text at this moment for the key handler of the book list, which keeps
    // the single scope as long as the text has not changed.
    blInitValue = get("ecb_booklist", Value("")).text();
}

void GtkViewModel::showBookScope()
{
    // The controls of the scopes not chosen are greyed: a book typed for a
    // single book is not printed while several are chosen.
    const std::string scope = get("r_book", Value("single")).text();
    // Each scope value with the controls that belong to it; a control added to a scope must be
    // listed here to be greyed with the others.
    const std::pair<const char*, std::vector<const char*>> groups[] = {
        {"single", {"ecb_book", "l_chapfrom", "t_chapfrom", "l_chapto", "t_chapto"}},
        {"multiple", {"btn_chooseBooks", "ecb_booklist"}},
        {"module", {"btn_chooseBibleModule", "lb_bibleModule"}}};
    // Controls locked by the option rules are passed over, so this cannot make them usable again.
    // An empty scope counts as "single", the default used elsewhere.
    for (const auto& [which, ids] : groups)
        for (const char* id : ids)
            if (GtkWidget* w = widget(id); w && !optionRules.locked().count(id))
                gtk_widget_set_sensitive(w, scope == which || (scope.empty() && std::string(which) == "single"));
}

void GtkViewModel::onBookSelectorChange()
{
    if (!currentProject())
        return;
    updateDialogTitle();
    try {
        // Only a scope of several books moves the examined book to its first one; with one book or
        // none it stays.
        if (auto bks = getBooks(std::nullopt, false, true); bks && bks->size() > 1)
            set("ecb_examineBook", Value(bks->front()), -1, true, false);
    } catch (const std::exception& e) {
        QS_LOG(rlog(), logging::DEBUG) << "Book scope not read: " << e.what();
    }
}

void GtkViewModel::warnStrongsInText()
{
    const std::string note = window::strongsInTextNote(get("c_useXrefList", Value(false)).isSet(),
                                                       get("c_strongsShowInText", Value(false)).isSet());
    // An empty note goes out untranslated, because gettext answers an empty message with the
    // header of its catalogue. The empty text clears the status line.
    doStatus(note.empty() ? note : _(note));
}

void GtkViewModel::warnSlowRun()
{
    const std::string format = get("fcb_outputFormat", Value("")).text();
    const std::string note = window::slowRunNote(get("c_includeillustrations", Value(false)).isSet(), format);
    // The template is translated first and the format filled in afterwards, so one translation
    // serves every format.
    doStatus(note.empty() ? note : inkstave::replaceAll(_(note), "{}", format));
}

// Applies a newly chosen output format: the spot colour controls, then the thumb tabs, then the
// note about slow pictures. The status line shows one message, so the tab message and the slow-run
// note exclude each other.
void GtkViewModel::outputFormatChanged()
{
    if (loadingConfig)
        return;
    const std::string format = get("fcb_outputFormat", Value("")).text();
    enableDisableSpotColor(format);
    const bool tabs = get("c_thumbtabs", Value(false)).isSet();
    const bool oddOnly = get("c_tabsOddOnly", Value(false)).isSet();
    // With tabs on every page and "CMYK" chosen, the tabs are set to odd pages and the user is
    // told. With a format that does not force this, such tabs stay and no note is shown; in all
    // other cases the slow-run note is decided.
    if (window::formatForcesOddTabs(tabs, oddOnly, format)) {
        set("c_tabsOddOnly", Value(true));
        doStatus(inkstave::replaceAll(_("Thumb tabs set to 'Only Show on Odd Pages' for PDF Output Format ({})."), "{}",
                                      format));
    } else if (!(tabs && !oddOnly))
        warnSlowRun();
}

// The tolerance and colour controls are usable for "Spot" alone; any other format, the empty one
// included, greys them.
void GtkViewModel::enableDisableSpotColor(const std::string& format)
{
    for (const char* id : {"l_spotColor", "col_spotColor", "l_spotColorTolerance", "s_spotColorTolerance"})
        if (GObject* w = object(id); w && GTK_IS_WIDGET(w))
            gtk_widget_set_sensitive(GTK_WIDGET(w), format == "Spot");
}

} // namespace qs
