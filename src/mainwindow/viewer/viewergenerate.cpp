// The Viewer tab's Generate button (front matter, adjustment lists), the
// code snippets beside the text pages, the tatweel rule and the front
// matter's variables.
#include "core/jobstarter.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "layout/adjgenerate.h"
#include "layout/adjlist.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/viewer/viewertools.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "ui/dialogs.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto glog = &logging::named<"window">;

// Gives null for a page that is out of range or has no text view. Page -1, which currentViewerPage
// returns without a notebook, ends here too, so callers test the result before they use it.
GtkTextBuffer* pageBuffer(const std::vector<GtkWidget*>& views, int page)
{
    if (page < 0 || static_cast<std::size_t>(page) >= views.size() || !views[static_cast<std::size_t>(page)])
        return nullptr;
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(views[static_cast<std::size_t>(page)]));
}

// The question about existing lists: 1 overwrite, 0 merge, -1 cancel.
int askOverwrite(GtkWindow* parent, const std::vector<std::string>& names)
{
    // The text goes in through a "%s" format, so a percent sign in a translation or a list name is
    // not read as a format directive.
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                          _("One or more Adjust List(s) already exist!").c_str());
    const std::string text = shortenedNames(names) + "\n\n" + _("Do you want to OVERWRITE the existing list(s)?") +
                             "\n   " + _("Yes - Wipe out existing list(s) and start again") + "\n   " +
                             _("No - Keep existing list(s) and merge new [safe option]") + "\n   " +
                             _("Cancel - leave Adjust List(s) as they are [do nothing]");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), _("Yes").c_str(), GTK_RESPONSE_YES, _("No").c_str(), GTK_RESPONSE_NO,
                           _("Cancel").c_str(), GTK_RESPONSE_CANCEL, nullptr);
    const int r = ui::runDialog(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return r == GTK_RESPONSE_YES ? 1 : r == GTK_RESPONSE_CANCEL ? -1 : 0;
}

} // namespace

// Acts on the Viewer page in view: 0 makes the front matter, 1 the adjustment lists, 2 the
// converted text of the book in focus. Other pages go straight to the refresh at the end. The
// scope is read first, and an unreadable or empty one ends the click on all of them.
void GtkViewModel::onGenerateClicked()
{
    const int pg = currentViewerPage();
    std::vector<std::string> books;
    try {
        books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    } catch (const std::exception& e) {
        doError(_("The book scope cannot be read"), e.what());
        return;
    }
    if (books.empty())
        return;
    const std::string bk = get("ecb_examineBook", Value("")).text();
    const bool inScope = std::find(books.begin(), books.end(), bk) != books.end();
    if (pg == 0) {
        GtkWidget* dlg = widget("dlg_generateFRT");
        if (!dlg)
            return;
        // The versanto choice can be picked only when a book with the code FRT is among those
        // getAllBooks lists.
        bool hasFrt = false;
        for (const auto& [code, path] : getAllBooks())
            hasFrt = hasFrt || code == "FRT";
        if (GtkWidget* r = widget("r_generateFRT_versanto"))
            gtk_widget_set_sensitive(r, hasFrt);
        const int resp = ui::runDialog(GTK_DIALOG(dlg));
        gtk_widget_hide(dlg);
        if (resp == GTK_RESPONSE_OK) {
            // Falls back to basic when none of the radio buttons is found or active.
            std::string kind = "basic";
            for (const char* k : {"basic", "advanced", "versanto"})
                if (GtkWidget* r = widget(std::string("r_generateFRT_") + k))
                    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(r)))
                        kind = k;
            generateFrontMatter(kind, get("c_includeCoverSections", Value(false)).isSet());
            // Passes false so that the scan reads the file just generated. With true, onSaveEdits
            // would first write edits still held in the page over that new file.
            rescanFRTvarsClicked(false);
            changed();
        }
    } else if (pg == 1) {
        if (!inScope) {
            doError(_("The Book in focus is not within scope"),
                    _("To generate an AdjList, the book must be") + "\n" + _("in the list of books to be printed."));
            return;
        }
        generateAdjList(books);
        changed();
    } else if (pg == 2) {
        if (!bk.empty() && inScope) {
            wipe_usfms(std::vector<std::string>{bk});
            try {
                // Without a converter, or when it yields no file, the page is left to the refresh
                // below. An exception returns before that refresh, so the page keeps its text.
                if (const auto& convert = bookConverter())
                    if (const auto out = convert(*this, bk))
                        editFile(out->filename().string(), "wrk", "tb_FinalSFM", false);
            } catch (const std::exception& e) {
                doError(_("The book could not be converted"), e.what());
                return;
            }
            changed();
        }
    }
    // Forced, because the front matter page is otherwise read from disk only when it is empty, and
    // the newly generated text would not show.
    onViewerChangePage(pg, true);
}

// Asks about existing lists first, then checks that a run can start, runs, saves the lists and
// refreshes the list view. Without a given list of books it reads the scope itself, and an
// exception from that goes to the caller.
void GtkViewModel::generateAdjList(std::optional<std::vector<std::string>> bks)
{
    std::vector<std::string> books = bks ? *bks : getBooks(std::nullopt).value_or(std::vector<std::string>{});
    bool overwrite = false;
    const auto existing = existingAdjLists(*this, books);
    // The question comes up only when there is something to lose. With no existing lists,
    // overwrite stays false, the same value that a merge gives.
    if (!existing.empty()) {
        const int a = askOverwrite(mw ? GTK_WINDOW(mw) : nullptr, existing);
        if (a < 0)
            return;
        overwrite = a > 0;
    }
    if (books.empty() || !callback)
        return;
    // The run starts only while no print holds the lock; otherwise the user is told to wait and
    // nothing is changed.
    if (qs::isLocked()) {
        doError(_("Printing busy"), _("Wait for the print that runs to end, then generate the lists."));
        return;
    }
    if (!reviewReceivedSettings())
        return;
    doStatus(_("Generating the adjustment lists: three runs..."));
    const auto r = generateAdjLists(*this, books, overwrite, jobLoosenessRun(*this, *callback, books, false));
    if (!r.ok) {
        doError(_("No adjustment list was generated"), r.error);
        return;
    }
    // The number replaces a {} inside the translated sentence, so a translation can put it where
    // its grammar needs it: 12 rows give "Adjustment lists generated: 12 rows."
    std::string status = inkstave::replaceAll(_("Adjustment lists generated: {} rows."), "{}", std::to_string(r.rows));
    if (!r.failedRuns.empty())
        status += " " + _("Runs that failed (their changes are not offered): ") + inkstave::join(r.failedRuns, ", ");
    if (!r.unreadable.empty())
        status += " " + _("Lists left alone (their files cannot be read): ") + inkstave::join(r.unreadable, ", ");
    // The lists are written at once, into the configuration's AdjLists
    // folder, made when missing: what the runs found is not held only in
    // the window (a locked configuration keeps its files).
    if (!configLocked()) {
        // A list marked unreadable is left out: saving it would replace a file whose contents were
        // not taken in. The cast gives null for a book without such a list, which is skipped as
        // well.
        for (const auto& bk : books)
            if (auto* list = dynamic_cast<AdjList*>(get_adjlist(bk, false)); list && !list->unreadable) {
                // The error code keeps a failed folder creation from throwing, and the save is
                // tried all the same.
                std::error_code ec;
                if (list->adjfile)
                    fs::create_directories(list->adjfile->parent_path(), ec);
                // Caught for each book separately, so that one list that fails to save does not
                // keep the others from being written.
                try {
                    list->save();
                } catch (const std::exception& e) {
                    doError(_("The adjustment list could not be saved"),
                            (list->adjfile ? list->adjfile->string() + ": " : std::string()) + e.what());
                }
            }
    }
    doStatus(status);
    if (adjView) {
        // Shows the book in focus, or the first one generated when none is chosen. books cannot be
        // empty here, since that case returned before the run.
        const std::string bk = get("ecb_examineBook", Value("")).text();
        if (auto* l = dynamic_cast<AdjList*>(get_adjlist(bk.empty() ? books.front() : bk)))
            adjView->set_model(l, false);
    }
}

// ---- Code snippets ----------------------------------------------------------------------

void GtkViewModel::loadCodelets()
{
    try {
        codelets = parseCodelets(readFileBytes(dataDir() / "codelets.json"));
    } catch (const std::exception& e) {
        QS_LOG(glog(), logging::ERROR) << "codelets.json not read: " << e.what();
        codelets.clear();
    }
    GtkWidget* box = widget("box_codelets");
    if (!box)
        return;
    // Needed only while building. The key holds category and group, so a group name used in two
    // categories gets a button and a menu in each.
    std::map<std::pair<std::string, std::string>, GtkWidget*> menus;
    for (std::size_t i = 0; i < codelets.size(); ++i) {
        const Codelet& c = codelets[i];
        // The reference points into the map, where a new category starts as null. Filling vb
        // therefore also stores the box for enableCodelets to find.
        GtkWidget*& vb = codeletVboxes[c.category];
        if (!vb) {
            vb = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            gtk_box_pack_start(GTK_BOX(box), vb, TRUE, FALSE, 6);
            gtk_buildable_set_name(GTK_BUILDABLE(vb), ("vb_" + c.category).c_str());
            // Keeps a show_all on an outer container from showing the boxes of all categories at
            // once.
            gtk_widget_set_no_show_all(vb, TRUE);
        }
        GtkWidget*& menu = menus[{c.category, c.group}];
        if (!menu) {
            menu = gtk_menu_new();
            GtkWidget* b = gtk_button_new_with_label(c.group.c_str());
            const std::string id = "btn_" + c.category + "_" + c.group;
            gtk_buildable_set_name(GTK_BUILDABLE(b), id.c_str());
            gtk_widget_set_tooltip_text(b, ("Insert Codelet " + c.category + " " + c.group).c_str());
            gtk_widget_set_focus_on_click(b, FALSE);
            gtk_widget_set_halign(b, GTK_ALIGN_START);
            gtk_widget_set_size_request(b, 100, -1);
            g_object_set_data(G_OBJECT(b), "menu", menu);
            g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkWidget* btn, gpointer) {
                                 GtkWidget* m = GTK_WIDGET(g_object_get_data(G_OBJECT(btn), "menu"));
                                 gtk_widget_show_all(m);
                                 gtk_menu_popup_at_pointer(GTK_MENU(m), nullptr);
                             }),
                             nullptr);
            gtk_box_pack_start(GTK_BOX(vb), b, TRUE, FALSE, 6);
            gtk_widget_show(b);
        }
        GtkWidget* item = gtk_menu_item_new_with_label(c.label.c_str());
        gtk_widget_set_tooltip_text(item, c.description.c_str());
        // The item carries its index in codelets, not a pointer to the entry, and the handler
        // checks the index against the size before using it. Index 0 is stored as a null pointer
        // and reads back as 0.
        g_object_set_data(G_OBJECT(item), "codelet", GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkWidget* it, GtkViewModel* v) {
                             const auto n = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "codelet"));
                             if (n < v->codelets.size())
                                 v->insert_codelet(v->codelets[n]);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
}

// Picks the snippet category for a page. Page 0 uses "Front", pages 5 to 7 the file's extension in
// lower case with its dot, so "custom.STY" looks for ".sty". Other pages get no category, which
// hides the whole snippet panel.
void GtkViewModel::enableCodelets(int page, const std::string& path)
{
    if (loadingConfig)
        return;
    // The former box is hidden before the category is worked out, so one box at most is in view,
    // and none when the new page has no category.
    if (currCodeletVbox) {
        gtk_widget_hide(currCodeletVbox);
        currCodeletVbox = nullptr;
    }
    std::string cat;
    if (page == 0)
        cat = "Front";
    else if (page >= 5 && page <= 7) {
        cat = fs::path(path).extension().string();
        // Taken as unsigned char because tolower is undefined for negative values other than EOF,
        // which bytes outside ASCII may become.
        std::transform(cat.begin(), cat.end(), cat.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    for (const char* id : {"l_codeSnippets", "box_codelets", "lb_snippets"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_visible(w, !cat.empty());
    if (cat.empty())
        return;
    if (codeletVboxes.empty())
        loadCodelets();
    if (auto it = codeletVboxes.find(cat); it != codeletVboxes.end()) {
        currCodeletVbox = it->second;
        // show_all passes over a widget whose no-show-all flag is set, so the flag is lifted for
        // this one call and then put back.
        gtk_widget_set_no_show_all(currCodeletVbox, FALSE);
        gtk_widget_show_all(currCodeletVbox);
        gtk_widget_set_no_show_all(currCodeletVbox, TRUE);
    }
}

// Turns a name from the snippet catalogue into a call through a table of member pointers. A
// snippet that should start another action needs an entry here; an unlisted name is logged and
// gives false.
bool GtkViewModel::callCodeletMethod(const std::string& name)
{
    // Only these may be named by the catalogue.
    static const std::map<std::string, void (GtkViewModel::*)()> methods = {
        {"showMakeTatweelRuleDialog", &GtkViewModel::showMakeTatweelRuleDialog},
    };
    const auto it = methods.find(name);
    if (it == methods.end()) {
        QS_LOG(glog(), logging::WARNING) << "Snippet names no known action: " << name;
        return false;
    }
    (this->*(it->second))();
    return true;
}

// The start of the snippet's type decides what happens: "method" calls an action, "global"
// rewrites the whole page, "line" rewrites the cursor's line, "comment" inserts the text under a
// heading, and other types insert the text as it is. While a password is set, nothing is done.
void GtkViewModel::insert_codelet(const Codelet& c)
{
    if (!get("t_invisiblePassword", Value("")).text().empty())
        return;
    GtkTextBuffer* b = pageBuffer(fileViews, currentViewerPage());
    const std::string text = c.text();
    if (c.type.starts_with("method")) {
        callCodeletMethod(text);
        return;
    }
    if (!b)
        return;
    if (c.type.starts_with("global")) {
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        gchar* all = gtk_text_buffer_get_text(b, &s, &e, FALSE);
        // No result means that the snippet does not apply, and the page stays untouched.
        const auto out = viewer::applySnippet(all ? all : "", text, false);
        g_free(all);
        if (!out)
            return;
        // Delete and insert form one user action, so a single undo takes back both. The delete
        // resets s to the place of the removed text, which is why the insert can use it.
        gtk_text_buffer_begin_user_action(b);
        gtk_text_buffer_delete(b, &s, &e);
        gtk_text_buffer_insert(b, &s, out->c_str(), -1);
        gtk_text_buffer_end_user_action(b);
        changed();
    } else if (c.type.starts_with("line")) {
        GtkTextIter s, e;
        gtk_text_buffer_get_iter_at_mark(b, &s, gtk_text_buffer_get_insert(b));
        // Kept as numbers, because the edit below makes existing iterators invalid.
        const int line = gtk_text_iter_get_line(&s), col = gtk_text_iter_get_line_offset(&s);
        gtk_text_iter_set_line_offset(&s, 0);
        e = s;
        if (!gtk_text_iter_forward_line(&e))
            gtk_text_buffer_get_end_iter(b, &e);
        gchar* old = gtk_text_iter_get_text(&s, &e);
        // The text handed over includes the line break, except on a last line without one. The
        // type "line" exactly passes false; a longer type that begins with it passes true.
        const auto out = viewer::applySnippet(old ? old : "", text, c.type != "line");
        g_free(old);
        if (!out) {
            doStatus(_("The snippet did not settle on this line; nothing was changed."));
            return;
        }
        gtk_text_buffer_begin_user_action(b);
        gtk_text_buffer_delete(b, &s, &e);
        gtk_text_buffer_insert(b, &s, out->c_str(), -1);
        gtk_text_buffer_end_user_action(b);
        // The cursor stays on its line.
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(b, &at, line);
        const int len = gtk_text_iter_get_chars_in_line(&at);
        // The result may be shorter than the old line. With column 12 and 8 characters including
        // the break, the cursor goes to 7, just before the break; an empty last line gives 0.
        gtk_text_iter_set_line_offset(&at, std::max(0, std::min(col, len - 1)));
        gtk_text_buffer_place_cursor(b, &at);
        changed();
    } else if (c.type.starts_with("comment")) {
        // What follows the seven letters of "comment" is the comment sign: "comment%" puts "% "
        // and the label on a line above the text.
        const std::string leader = c.type.size() > 7 ? c.type.substr(7) : "";
        gtk_text_buffer_insert_at_cursor(b, (leader + " " + c.label + "\n" + text + "\n").c_str(), -1);
    } else {
        gtk_text_buffer_insert_at_cursor(b, (text + "\n").c_str(), -1);
        changed();
    }
}

void GtkViewModel::showMakeTatweelRuleDialog()
{
    std::string font = get("bl_fontR", Value("")).text();
    // The setting is cut at its first bar, so "Name|Bold" gives "Name". Without a bar the whole
    // text is kept.
    font = font.substr(0, font.find('|'));
    // The dialog is built once and later reused; show passes it the font as it is set now.
    if (!tatweel)
        tatweel = std::make_unique<TatweelDialog>(builder, font);
    else
        tatweel->show(font);
}

void GtkViewModel::on_insert_tatweel_rule()
{
    GtkWidget* p = widget("t_tatweelPreview");
    GtkTextBuffer* b = pageBuffer(fileViews, currentViewerPage());
    if (!p || !b)
        return;
    gtk_text_buffer_insert_at_cursor(b, (std::string(gtk_entry_get_text(GTK_ENTRY(p))) + "\n").c_str(), -1);
    changed();
}

// ---- Front-matter variables ---------------------------------------------------------

void GtkViewModel::rescanFRTvarsClicked(bool autosave)
{
    if (autosave)
        onSaveEdits(std::string("tb_FrontMatter"));
    const fs::path frt = configFRT();
    std::string text;
    try {
        text = readFileBytes(frt);
    } catch (const std::exception&) {
        return;
    }
    // Matches \zvar|name\* with an optional space before the bar. The name may hold ASCII letters,
    // digits and hyphens.
    static const inkstave::Regex re(R"(\\zvar ?\|([A-Za-z0-9-]+)\\\*)");
    for (const auto& m : re.findAll(text)) {
        const std::string name(m.group(1));
        // A variable that already has a value keeps it, so the scan can be repeated without losing
        // what the user typed.
        if (name == "toctitle" || !getvar(name).empty())
            continue;
        setvar(name, name == "copiesprinted" ? "50" : _("<Type Value Here>"));
    }
}

// Saves and scans before the page changes, so that variables just typed into the front matter have
// their entries when the peripherals page comes up.
void GtkViewModel::editZvarsClicked()
{
    rescanFRTvarsClicked(true);
    showMainPage("tb_Peripherals");
    set("c_frontmatter", Value(true));
}

} // namespace qs
