// The Viewer tab's pages: which file each page shows, filling and saving
// them, the changed mark, leaving a page with edits, the book choice, the
// text pages' shortcuts and the handlers the interface description names.
#include "inkstave/text.h"
#include "layout/adjlist.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/windowlists.h"
#include "mainwindow/viewer/viewertools.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <gtksourceview/gtksource.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto vlog = &logging::named<"window">;

// The values are the notebook's page numbers and also index fileViews, cursors, uneditedText and
// window::viewerPages(), so all must keep one order. Range tests such as "from AdjListPage to
// XeTeXlog" or "Settings1 and up" depend on it too.
enum Page { FrontMatter = 0, AdjListPage, FinalSFM, TeXfile, XeTeXlog, Settings1, Settings2, Settings3 };
// Counted in characters, not bytes; used for the XeTeXlog page.
constexpr std::size_t kLogLimit = 60000;

GtkTextBuffer* bufferOf(GtkWidget* view)
{
    return view && GTK_IS_TEXT_VIEW(view) ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)) : nullptr;
}

// The syntax colours of a file by its page and extension.
const char* languageFor(int page, const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (page == XeTeXlog)
        return nullptr;
    if (page == FrontMatter || page == FinalSFM || ext == ".sfm" || ext == ".usfm" || ext == ".sty")
        return "qs-usfm";
    if (page == TeXfile || ext == ".tex")
        return "qs-tex";
    return "qs-settings";
}

// The current line: from its start to just past its line break.
void currentLine(GtkTextBuffer* b, GtkTextIter* s, GtkTextIter* e)
{
    gtk_text_buffer_get_iter_at_mark(b, s, gtk_text_buffer_get_insert(b));
    gtk_text_iter_set_line_offset(s, 0);
    *e = *s;
    // There is no next line to go to from the last one, so the end of the buffer closes the range,
    // and the text taken has no line break if the file ends without one.
    if (!gtk_text_iter_forward_line(e))
        gtk_text_buffer_get_end_iter(b, e);
}

// Copies the text into a string and frees the one GTK allocated, which belongs to the caller.
std::string slice(const GtkTextIter* s, const GtkTextIter* e)
{
    gchar* t = gtk_text_iter_get_text(s, e);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// Cuts the selection, or the cursor's line when nothing is selected, and puts it back at another
// line start. All changes lie in one user action, so one undo restores the text.
void moveLines(GtkTextBuffer* b, bool down)
{
    GtkTextIter s, e;
    std::string cut;
    if (gtk_text_buffer_get_selection_bounds(b, &s, &e)) {
        cut = slice(&s, &e);
    } else {
        currentLine(b, &s, &e);
        cut = slice(&s, &e);
    }
    if (cut.empty())
        return;
    gtk_text_buffer_begin_user_action(b);
    gtk_text_buffer_delete(b, &s, &e);
    if (cut.back() != '\n') {
        // The last line has no break: it moves with one, and the line it
        // leaves loses its own.
        cut += '\n';
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(b, &end);
        GtkTextIter before = end;
        if (gtk_text_iter_backward_char(&before) && gtk_text_iter_get_char(&before) == '\n')
            gtk_text_buffer_delete(b, &before, &end);
        gtk_text_buffer_get_end_iter(b, &s);
        gtk_text_iter_set_line_offset(&s, 0);
    }
    GtkTextIter at = s;
    gtk_text_iter_set_line_offset(&at, 0);
    if (down) {
        // With no further line below, the text goes to the end of the buffer, after a break if the
        // last line has none. Moving B down in "A\nB\nC" leaves "A\nC", adds the break, and ends
        // as "A\nC\nB\n".
        if (!gtk_text_iter_forward_line(&at)) {
            gtk_text_buffer_get_end_iter(b, &at);
            if (gtk_text_iter_get_line_offset(&at) != 0)
                gtk_text_buffer_insert(b, &at, "\n", 1);
        }
    } else
        gtk_text_iter_backward_line(&at);
    GtkTextMark* m = gtk_text_buffer_create_mark(b, nullptr, &at, TRUE);
    gtk_text_buffer_insert(b, &at, cut.c_str(), -1);
    GtkTextIter start;
    gtk_text_buffer_get_iter_at_mark(b, &start, m);
    gtk_text_buffer_delete_mark(b, m);
    // Down: on the moved text's last line; up: at its end.
    if (down) {
        // The insert leaves this iterator just past the moved text. As that text ends with a
        // break, this is a line start, and one line back is the last line moved.
        GtkTextIter last = at;
        gtk_text_iter_backward_line(&last);
        gtk_text_buffer_place_cursor(b, &last);
    } else
        gtk_text_buffer_place_cursor(b, &at);
    gtk_text_buffer_end_user_action(b);
}

// Swaps the cursor's line, break included, for the given text, so the text must bring its own
// break where one is wanted.
void replaceCurrentLine(GtkTextBuffer* b, const std::string& text, bool cursorAtStart)
{
    GtkTextIter s, e;
    currentLine(b, &s, &e);
    // The line number outlives the edit, while the iterators on the old text do not; the cursor is
    // placed by it afterwards.
    const int line = gtk_text_iter_get_line(&s);
    gtk_text_buffer_begin_user_action(b);
    gtk_text_buffer_delete(b, &s, &e);
    gtk_text_buffer_insert(b, &s, text.c_str(), -1);
    gtk_text_buffer_end_user_action(b);
    if (cursorAtStart) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(b, &at, line);
        gtk_text_buffer_place_cursor(b, &at);
    }
}

} // namespace

// Gives -1 when there is no notebook or it has no page in view. Callers treat a negative page as
// nothing to act on.
int GtkViewModel::currentViewerPage() const
{
    GObject* nb = object("nbk_Viewer");
    return nb ? gtk_notebook_get_current_page(GTK_NOTEBOOK(nb)) : -1;
}

// The null test matters because fileViews can hold null for a page without a text view; a null
// argument would otherwise match such a page.
int GtkViewModel::pageOfView(GtkWidget* view) const
{
    for (std::size_t i = 0; i < fileViews.size(); ++i)
        if (view && fileViews[i] == view)
            return static_cast<int>(i);
    return -1;
}

// The path of a page's file is kept in the tooltip of its tab label, where onViewerChangePage puts
// it. The tooltip is thus working data: changing or clearing it changes what gets saved and
// opened.
std::string GtkViewModel::viewerPagePath(int page) const
{
    const auto& pages = window::viewerPages();
    if (page < 0 || static_cast<std::size_t>(page) >= pages.size())
        return "";
    return viewer::tooltipOf(widget("l_" + pages[static_cast<std::size_t>(page)]));
}

// Where a save of the page goes. The front matter's path comes from the configuration, not from
// the label, so it is known even before the page has been shown.
std::string GtkViewModel::viewerPageTarget(int page) const
{
    return page == FrontMatter ? configFRT().string() : viewerPagePath(page);
}

// Finds edits by comparing each buffer with the text last loaded or saved. Views that are
// read-only, such as those showing a notice or a file in another encoding, are passed over.
std::vector<int> GtkViewModel::editedViewerPages() const
{
    std::vector<int> pages;
    for (int pg : {FrontMatter, Settings1, Settings2, Settings3}) {
        const auto i = static_cast<std::size_t>(pg);
        if (i >= fileViews.size() || !fileViews[i] || !gtk_text_view_get_editable(GTK_TEXT_VIEW(fileViews[i])))
            continue;
        const std::string text = viewer::bufferText(fileViews[i]);
        // An empty page is never written; a page without a file has nothing
        // to be saved to.
        if (!text.empty() && !viewerPageTarget(pg).empty() && i < uneditedText.size() && text != uneditedText[i])
            pages.push_back(pg);
    }
    return pages;
}

// Fills a page and sets its unedited text in one go. Text put into a buffer by another way would
// count as an edit by the user.
void GtkViewModel::showViewerText(int page, const std::string& text, bool editable)
{
    if (page < 0 || static_cast<std::size_t>(page) >= fileViews.size() || !fileViews[static_cast<std::size_t>(page)])
        return;
    GtkWidget* view = fileViews[static_cast<std::size_t>(page)];
    // The text shown is the page's unedited text before the buffer changes,
    // so that the change does not mark the page edited.
    uneditedText.resize(fileViews.size());
    uneditedText[static_cast<std::size_t>(page)] = text;
    gtk_text_buffer_set_text(bufferOf(view), text.c_str(), -1);
    // These three pages stay read-only even when the caller asks for an editable view.
    const bool viewonly = page == FinalSFM || page == TeXfile || page == XeTeXlog;
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), editable && !viewonly);
}

// Reads the file, shows it, chooses the colours and puts the cursor back. The page must have a
// text view, as it is indexed here without a check. A limit of 0 shows the whole file; give a
// limit only for a read-only page, because a cut text that is edited would be saved over the full
// file.
void GtkViewModel::loadViewerPage(int page, const fs::path& path, std::size_t limit)
{
    std::string bytes;
    try {
        bytes = readFileBytes(path);
    } catch (const std::exception& e) {
        QS_LOG(vlog(), logging::WARNING) << "Cannot read " << path.string() << ": " << e.what();
        doStatus(_("Cannot read the file: ") + path.string());
        // The page is left empty and read-only, so the failed read cannot lead to a save over the
        // file.
        showViewerText(page, "", false);
        return;
    }
    // A GTK text buffer holds only UTF-8, so other bytes are converted for display. The page is
    // then read-only, since saving it would change the file's encoding.
    const bool utf8 = inkstave::isValidUtf8(bytes);
    std::string text = utf8 ? bytes : viewer::latin1ToUtf8(bytes);
    // Length and cut both go by characters, so no character is split. With a limit of 60000 and
    // two-byte characters throughout, the cut falls at byte 120000. A text of exactly the limit
    // gets the notice too.
    if (limit && g_utf8_strlen(text.c_str(), -1) >= static_cast<glong>(limit)) {
        const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(limit));
        text = text.substr(0, static_cast<std::size_t>(end - text.c_str())) + "\n\n" + std::string(37, '-') +
               std::string(48, ' ') + "\n" + _("[File has been truncated for display]") + std::string(48, ' ') + "\n" +
               _("Click on View/Edit... button to see more.");
    }
    showViewerText(page, text, utf8);
    if (!utf8)
        doStatus(_("This file is not UTF-8 text: it is shown read-only (as Latin-1) and never saved from here: ") +
                 path.string());
    if (auto* buf = GTK_SOURCE_BUFFER(bufferOf(fileViews[static_cast<std::size_t>(page)]))) {
        GtkSourceLanguage* lang = nullptr;
        // A null language turns highlighting off, which also clears the colours of a file shown
        // here before.
        if (const char* id = languageFor(page, path))
            lang = gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), id);
        gtk_source_buffer_set_language(buf, lang);
    }
    // Replacing the text loses the cursor's place, so it is set again from the position remembered
    // for this page.
    onViewerFocus(fileViews[static_cast<std::size_t>(page)]);
}

// Brings a page up to date: resets the buttons, refills the book list, works out the page's file
// and shows it or a notice. forced matters for the front matter, which is otherwise reloaded only
// when empty; the other file pages are read at each call.
void GtkViewModel::onViewerChangePage(int pgnum, bool forced)
{
    GObject* nbo = object("nbk_Viewer");
    if (!nbo || pgnum < 0 || pgnum >= gtk_notebook_get_n_pages(GTK_NOTEBOOK(nbo)) || loadingConfig)
        return;
    auto sens = [&](const char* id, bool on) {
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, on);
    };
    // All the controls get their usual state first, so the cases below need to set only what
    // differs. An early return leaves this state in place.
    for (const char* id : {"gr_editableButtons", "l_examineBook", "ecb_examineBook", "c_autoSave",
                           "btn_refreshViewerText", "btn_viewEdit"})
        sens(id, true);
    if (GtkWidget* b = widget("btn_viewEdit"))
        gtk_button_set_label(GTK_BUTTON(b), _("View/Edit...").c_str());
    sens("btn_infoViewEdit", false);
    if (GtkWidget* b = widget("btn_infoViewEdit"))
        gtk_widget_set_tooltip_text(b, "");
    sens("btn_Generate", false);
    if (GtkWidget* b = widget("btn_editZvars"))
        gtk_widget_hide(b);
    if (pgnum >= AdjListPage && pgnum <= XeTeXlog)
        enableCodelets(pgnum, ""); // no snippets here
    const Project* prj = currentProject();
    if (!prj)
        return;
    // Refilling the book list changes its value, which can call onExamineBookChanged, and that
    // calls this method again. The flag makes that handler return at once.
    noUpdate = true;
    // Clears the flag when the method ends, through any of its returns or by an exception. Were it
    // left set, later book choices would be ignored.
    struct Clear {
        bool& f;
        ~Clear() { f = false; }
    } clear{noUpdate};

    std::vector<std::string> books;
    // An unreadable scope is only logged: the book list comes out empty and the page is still
    // shown.
    try {
        books = getBooks(std::nullopt).value_or(std::vector<std::string>{});
    } catch (const std::exception& e) {
        QS_LOG(vlog(), logging::DEBUG) << "Books not read: " << e.what();
    }
    if (GtkWidget* cb = widget("ecb_examineBook")) {
        // The scope's books to choose from.
        const std::string was = get("ecb_examineBook", Value("")).text();
        // Emptying the list drops the choice, so it was read before and is set again after the
        // refill.
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(cb));
        for (const auto& b : books)
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(cb), b.c_str(), b.c_str());
        set("ecb_examineBook", Value(was), -1, true, false);
    }
    std::string bk = get("ecb_examineBook", Value("")).text();
    // With nothing chosen, the first book of the scope is taken, so the pages that depend on a
    // book have one to show.
    if (bk.empty() && !books.empty()) {
        bk = books.front();
        set("ecb_examineBook", Value(bk), -1, true, false);
    }
    const bool module = get("r_book", Value("")).text() == "module";
    // The book can be chosen only on the two pages that show one book's data, and not when a
    // module is printed.
    sens("l_examineBook", !module && (pgnum == AdjListPage || pgnum == FinalSFM));
    sens("ecb_examineBook", !module && (pgnum == AdjListPage || pgnum == FinalSFM));
    const auto& pages = window::viewerPages();
    // pgnum was checked against the notebook's pages, so viewerPages() must name at least as many.
    GtkWidget* label = widget("l_" + pages[static_cast<std::size_t>(pgnum)]);
    const auto names = baseTeXPDFnames();
    const fs::path wrk = prj->printPath(cfgid());
    std::optional<fs::path> path;
    switch (pgnum) {
    case FrontMatter: {
        sens("btn_infoViewEdit", true);
        if (GtkWidget* b = widget("btn_infoViewEdit"))
            gtk_widget_set_tooltip_text(b, frtMatterTooltip.c_str());
        const fs::path frt = configFRT();
        if (frt.empty())
            return;
        std::error_code ec;
        // A page with text is left alone unless forced, so edits survive a move to another tab and
        // back.
        if (forced || viewer::bufferText(fileViews[FrontMatter]).empty()) {
            if (fs::exists(frt, ec))
                loadViewerPage(FrontMatter, frt);
            else
                showViewerText(FrontMatter,
                               _("\\rem Click the Generate button (above) to start the process of creating Front "
                                 "Matter..."),
                               true);
        }
        enableCodelets(pgnum, frt.string());
        // From here viewerPagePath, and with it the system editor, learns the file's path.
        if (label)
            gtk_widget_set_tooltip_text(label, frt.c_str());
        // With a password set, Generate keeps the disabled state it got above, the variables
        // button stays hidden, and automatic saving is switched off.
        if (get("t_invisiblePassword", Value("")).text().empty()) {
            sens("btn_Generate", true);
            if (GtkWidget* b = widget("btn_editZvars"))
                gtk_widget_show(b);
        } else {
            sens("c_autoSave", false);
            set("c_autoSave", Value(false), -1, true, false);
        }
        onViewEdited();
        return;
    }
    case AdjListPage:
        sens("btn_Generate", true);
        for (const char* id : {"l_codeSnippets", "box_codelets", "lb_snippets"})
            if (GtkWidget* w = widget(id))
                gtk_widget_hide(w);
        // The list is handed over only when it differs from the one shown, so coming back to the
        // page does not load the same list anew.
        if (adjView && !bk.empty())
            if (auto* l = dynamic_cast<AdjList*>(get_adjlist(bk)); l && l != adjView->current())
                adjView->set_model(l, true);
        return;
    // This page alone of the three read-only ones can be generated; the rest of its setup is
    // shared with the two below.
    case FinalSFM:
        sens("btn_Generate", true);
        [[fallthrough]];
    case TeXfile:
    case XeTeXlog:
        sens("c_autoSave", false);
        sens("btn_refreshViewerText", false);
        if (GtkWidget* b = widget("btn_viewEdit"))
            gtk_button_set_label(GTK_BUTTON(b), _("View Only...").c_str());
        if (pgnum == FinalSFM) {
            if (module) {
                if (const auto m = pathSetting("moduleFile")) {
                    // A module's flattened copy is named after its file: "intro.sfm" becomes
                    // "intro-flat.sfm" in the print folder.
                    fs::path mf = *m;
                    path = wrk / (mf.stem().string() + "-flat" + mf.extension().string());
                }
            } else if (!bk.empty())
                if (const auto fname = getBookFilename(bk)) {
                    const fs::path f(*fname);
                    // The name carries the configuration: "41MRKabc.SFM" under "Draft" with a
                    // diglot becomes "41MRKabc-Draft-diglot.SFM". An empty configuration name is
                    // written as "Default".
                    std::string suffix = "-" + (cfgid().empty() ? std::string("Default") : cfgid());
                    if (get("c_diglot", Value(false)).isSet())
                        suffix += "-diglot";
                    path = wrk / (f.stem().string() + suffix + f.extension().string());
                }
        } else if (!names.empty())
            path = wrk / (names.front() + (pgnum == TeXfile ? ".tex" : ".log"));
        break;
    case Settings1:
    case Settings2:
    case Settings3: {
        // A settings page does not work out its file: the path must already be in the label's
        // tooltip. Without one the page shows a read-only hint.
        const std::string p = viewer::tooltipOf(label);
        if (p.empty()) {
            showViewerText(pgnum, _("Use the 'Advanced' tab to select which settings you want to view or edit."),
                           false);
            // Each empty page keeps its own name: three tabs read apart.
            if (label)
                gtk_label_set_text(GTK_LABEL(label),
                                   (_("Settings") + " " + std::to_string(pgnum - Settings1 + 1)).c_str());
            return;
        }
        path = p;
        enableCodelets(pgnum, p);
        break;
    }
    default:
        return;
    }
    // Without a book, module or print name there is no file to look for, and the page keeps the
    // text it had.
    if (!path)
        return;
    std::error_code ec;
    if (fs::exists(*path, ec)) {
        if (label)
            gtk_widget_set_tooltip_text(label, path->c_str());
        loadViewerPage(pgnum, *path, pgnum == XeTeXlog ? kLogLimit : 0);
    } else {
        // With the tooltip cleared, viewerPagePath is empty, so the notice shown below has no file
        // it could be saved to or opened from.
        if (label)
            gtk_widget_set_tooltip_text(label, nullptr);
        showViewerText(pgnum,
                       _("This file doesn't exist yet.") + "\n\n" + _("Try clicking...") + std::string(22, ' ') + "\n" +
                           _("   * the 'Generate' button") + std::string(22, ' ') + "\n" +
                           _("   * the 'Print' button to create the PDF first"),
                       false);
    }
    if (pgnum >= Settings1)
        enableCodelets(pgnum, path->string());
    onViewEdited();
}

// Forced, so that the front matter is read from disk again as well.
void GtkViewModel::onRefreshViewerTextClicked()
{
    onViewerChangePage(currentViewerPage(), true);
}

// Colours a page's tab label while its text differs from the unedited text; a negative page means
// the one in view. As the texts themselves are compared, undoing an edit by hand takes the mark
// away again.
void GtkViewModel::onViewEdited(int page)
{
    const int pg = page < 0 ? currentViewerPage() : page;
    // The adjustment list keeps its own edited state. The size test covers changes that arrive
    // before a text has been shown through showViewerText.
    if (pg < 0 || pg == AdjListPage || static_cast<std::size_t>(pg) >= fileViews.size() ||
        static_cast<std::size_t>(pg) >= uneditedText.size())
        return;
    GtkWidget* label = widget("l_" + window::viewerPages()[static_cast<std::size_t>(pg)]);
    if (!label)
        return;
    const bool edited =
        viewer::bufferText(fileViews[static_cast<std::size_t>(pg)]) != uneditedText[static_cast<std::size_t>(pg)];
    GtkStyleContext* sc = gtk_widget_get_style_context(label);
    if (edited)
        gtk_style_context_add_class(sc, "viewer-edited");
    else
        gtk_style_context_remove_class(sc, "viewer-edited");
    // The style is built at the first call and kept for the rest of the run, shared by all the
    // page labels.
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, "label.viewer-edited { color: crimson; }", -1, nullptr);
        return p;
    }();
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Saves one page, given by its widget name or else the one in view. Nothing is written for
// read-only pages, pages without a target, empty text or a file that is not UTF-8.
void GtkViewModel::onSaveEdits(const std::optional<std::string>& pgid)
{
    int pg = currentViewerPage();
    if (pgid) {
        const auto& pages = window::viewerPages();
        // The names in viewerPages() have no prefix, so three characters are dropped:
        // "tb_Settings2" is looked up as "Settings2". An unknown name falls back to page 0.
        const auto it = std::find(pages.begin(), pages.end(), pgid->size() > 3 ? pgid->substr(3) : *pgid);
        pg = it == pages.end() ? 0 : static_cast<int>(it - pages.begin());
    }
    if (pg == AdjListPage) {
        if (adjView && adjView->current()) {
            adjView->adjlist->save();
            adjView->edits = false;
        }
        return;
    }
    if (pg == FinalSFM || pg == TeXfile || pg == XeTeXlog || pg < 0 || static_cast<std::size_t>(pg) >= fileViews.size())
        return;
    const std::string target = viewerPageTarget(pg);
    if (target.empty())
        return;
    GtkWidget* view = fileViews[static_cast<std::size_t>(pg)];
    GtkTextBuffer* b = bufferOf(view);
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(b, &it, gtk_text_buffer_get_insert(b));
    // Remembered so that a later reload of the page can put the cursor back here.
    if (static_cast<std::size_t>(pg) < cursors.size())
        cursors[static_cast<std::size_t>(pg)] = {gtk_text_iter_get_line(&it), gtk_text_iter_get_line_offset(&it)};
    const std::string text = viewer::bufferText(view);
    if (text.empty())
        return;
    std::error_code ec;
    // Unedited text is skipped only while its file exists. If the file has gone, the text is
    // written again.
    if (static_cast<std::size_t>(pg) < uneditedText.size() && text == uneditedText[static_cast<std::size_t>(pg)] &&
        fs::exists(target, ec))
        return; // nothing edited
    if (fs::exists(target, ec)) {
        // A file in another encoding is never written over from here.
        std::string bytes;
        try {
            bytes = readFileBytes(target);
        } catch (const std::exception&) {
        }
        if (!inkstave::isValidUtf8(bytes)) {
            doStatus(_("Not saved: the file is not UTF-8 text: ") + target);
            return;
        }
    }
    try {
        // A folder that cannot be made does not throw here; the write is tried anyway, and an
        // exception from it is shown to the user.
        fs::create_directories(fs::path(target).parent_path(), ec);
        writeFileAtomic(target, text);
    } catch (const std::exception& e) {
        doError(_("Cannot save the file"), target + ": " + e.what());
        return;
    }
    // Must come before onViewEdited, which compares against this text to take the mark off. When
    // the write fails, the method has already returned, so the page still counts as edited.
    uneditedText.resize(fileViews.size());
    uneditedText[static_cast<std::size_t>(pg)] = text;
    onViewEdited(pg);
}

// Puts the cursor back where the page was left, both on focus and after a reload.
void GtkViewModel::onViewerFocus(GtkWidget* view)
{
    const int pg = pageOfView(view);
    if (pg < 0 || static_cast<std::size_t>(pg) >= cursors.size())
        return;
    GtkTextBuffer* b = bufferOf(view);
    const auto [line, col] = cursors[static_cast<std::size_t>(pg)];
    GtkTextIter it;
    // The file may have become shorter since, so the line is held to the last one there is.
    gtk_text_buffer_get_iter_at_line(b, &it, std::min(line, gtk_text_buffer_get_line_count(b) - 1));
    const int len = gtk_text_iter_get_chars_in_line(&it);
    // Holds the column to the line as it is now: column 10 on "abc" with its break becomes 3, just
    // before the break.
    gtk_text_iter_set_line_offset(&it, std::min(col, std::max(0, len - (gtk_text_iter_ends_line(&it) ? 0 : 1))));
    gtk_text_buffer_place_cursor(b, &it);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(b));
}

// Remembers the cursor, and if the page is really being left, saves its edits or asks about them.
// The view is passed in because its page may no longer be the one in view.
void GtkViewModel::onViewerLostFocus(GtkWidget* view)
{
    // The page whose view lost the focus: the user may have switched tabs,
    // so the notebook's current page is another one by now.
    const int pg = pageOfView(view);
    if (pg < 0 || static_cast<std::size_t>(pg) >= uneditedText.size())
        return;
    GtkTextBuffer* b = bufferOf(view);
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_mark(b, &it, gtk_text_buffer_get_insert(b));
    // Makes room for the entry written next; positions of other pages are kept.
    cursors.resize(fileViews.size());
    cursors[static_cast<std::size_t>(pg)] = {gtk_text_iter_get_line(&it), gtk_text_iter_get_line_offset(&it)};
    // The window as a whole lost the focus (another window, a dialog, the
    // close question came up): the page is not left, and the question of
    // its edits belongs to the close or switch that asks with Cancel.
    // A window being taken down (its views losing the focus as they go)
    // asks nothing.
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (gtk_widget_in_destruction(view) || gtk_widget_in_destruction(top) ||
        g_object_get_data(G_OBJECT(top), "qs-taking-down"))
        return;
    // When only the window loses the focus, GTK still has this view as the window's focus widget.
    // When the user moves to another widget, it is that one.
    if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == view)
        return;
    const std::string path = viewerPageTarget(pg);
    if (!path.empty() && gtk_text_view_get_editable(GTK_TEXT_VIEW(view)) &&
        viewer::bufferText(view) != uneditedText[static_cast<std::size_t>(pg)]) {
        const std::string pgid = "tb_" + window::viewerPages()[static_cast<std::size_t>(pg)];
        // With automatic saving on, the question is not asked. On No, the page is read from disk
        // again to drop the edits. If the front matter has no file yet, that read leaves the page
        // empty, and onViewerChangePage puts its hint back at the next visit.
        if (get("c_autoSave", Value(false)).isSet() ||
            msgQuestion(_("Save changes?"),
                        _("Do you wish to save the changes you made?") + "\n\n" + _("File: ") + path, true))
            onSaveEdits(pgid);
        else if (pg == FrontMatter)
            loadViewerPage(pg, path);
        else {
            std::error_code ec;
            if (fs::exists(path, ec))
                loadViewerPage(pg, path);
        }
    }
    onViewEdited();
}

void GtkViewModel::onExamineBookChanged()
{
    // Ignores changes that onViewerChangePage itself makes while it refills the list, and those
    // made while a configuration loads.
    if (noUpdate || loadingConfig)
        return;
    onViewerChangePage(currentViewerPage(), true);
    const std::string bk = get("ecb_examineBook", Value("")).text();
    // The adjustment list follows the chosen book even when another page is in view.
    if (adjView && !bk.empty())
        if (auto* l = dynamic_cast<AdjList*>(get_adjlist(bk)))
            adjView->set_model(l, true);
}

void GtkViewModel::showMainPage(const std::string& pageid)
{
    if (GObject* nb = object("nbk_Main"))
        if (GtkWidget* page = widget(pageid))
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), gtk_notebook_page_num(GTK_NOTEBOOK(nb), page));
}

void GtkViewModel::editFrontMatterClicked()
{
    showMainPage("tb_Viewer");
    if (GObject* nb = object("nbk_Viewer"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), FrontMatter);
    // Called directly because the notebook sends no switch-page signal when the page is already
    // the current one.
    onViewerChangePage(FrontMatter);
}

void GtkViewModel::onEditAdjListClicked()
{
    showMainPage("tb_Viewer");
    if (GObject* nb = object("nbk_Viewer"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), AdjListPage);
    onViewerChangePage(AdjListPage);
}

// Makes no refresh call itself; the switch-page handlers set up in connectViewerPages load the log
// when the page changes.
void GtkViewModel::showLogFile()
{
    showMainPage("tb_Viewer");
    if (GObject* nb = object("nbk_Viewer"))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), XeTeXlog);
}

void GtkViewModel::onOpenInSystemEditor()
{
    const std::string p = viewerPagePath(currentViewerPage());
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec))
        return;
    // Opened with the desktop's text editor, whatever the file's type: a
    // script is shown, never run.
    GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
    // Stays false both when no application is found and when the launch fails, so the two cases
    // share one message.
    bool ok = false;
    if (app) {
        GFile* f = g_file_new_for_path(p.c_str());
        GList* files = g_list_append(nullptr, f);
        ok = g_app_info_launch(app, files, nullptr, nullptr);
        // Frees the list alone, not the file it points to, which is why the file is released on
        // its own line.
        g_list_free(files);
        g_object_unref(f);
        g_object_unref(app);
    }
    if (!ok)
        doStatus(_("No text editor is set up to open: ") + p);
}

void GtkViewModel::onInfoViewEditClicked()
{
    GtkWidget* b = widget("btn_infoViewEdit");
    if (!b)
        return;
    // The popover shows the button's tooltip text, which onViewerChangePage sets for the front
    // matter and clears for other pages.
    gchar* tip = gtk_widget_get_tooltip_text(b);
    const std::string text = tip ? tip : "";
    g_free(tip);
    if (text.empty())
        return; // the page in view has nothing to say
    // Built at the first use and kept; later clicks only replace the label's text.
    if (!infoPopover) {
        infoPopover = gtk_popover_new(b);
        gtk_popover_set_position(GTK_POPOVER(infoPopover), GTK_POS_BOTTOM);
        GtkWidget* l = gtk_label_new("");
        gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
        g_object_set(l, "margin", 10, nullptr);
        gtk_container_add(GTK_CONTAINER(infoPopover), l);
    }
    GtkWidget* l = gtk_bin_get_child(GTK_BIN(infoPopover));
    gtk_label_set_text(GTK_LABEL(l), text.c_str());
    gtk_widget_show_all(l);
    gtk_popover_popup(GTK_POPOVER(infoPopover));
}

// Returns true when the key was used, which keeps GTK and other handlers from acting on it too.
// Keys without Ctrl or Alt, and combinations that shortcutFor does not know for this page, are
// passed on.
bool GtkViewModel::onTextEditKeypress(GtkWidget* view, GdkEventKey* ev, int page)
{
    if (!(ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)))
        return false;
    // Put into lower case so that Shift or Caps Lock does not turn a letter into another key name.
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(ev->keyval));
    if (!name)
        return false;
    const viewer::Shortcut sc = viewer::shortcutFor(page, name);
    if (sc.action == viewer::Action::None)
        return false;
    GtkTextBuffer* b = bufferOf(view);
    const bool editable = gtk_text_view_get_editable(GTK_TEXT_VIEW(view));
    GtkTextIter s, e;
    switch (sc.action) {
    case viewer::Action::Comment:
        if (!editable)
            return true;
        currentLine(b, &s, &e);
        replaceCurrentLine(b, viewer::toggleComment(slice(&s, &e), sc.marker), true);
        break;
    case viewer::Action::Tatweel:
        if (editable)
            gtk_text_buffer_insert_at_cursor(b, "\u0640", -1);
        break;
    case viewer::Action::Duplicate: {
        if (!editable)
            return true;
        // The cursor stays where it was, on the line typed (at the end of
        // the last line it would move on with the text put after it).
        GtkTextIter cur;
        gtk_text_buffer_get_iter_at_mark(b, &cur, gtk_text_buffer_get_insert(b));
        // An offset stays valid across the insert, because the copy goes in at or after the cursor
        // and moves nothing before it.
        const int at = gtk_text_iter_get_offset(&cur);
        currentLine(b, &s, &e);
        std::string line = slice(&s, &e);
        if (line.empty() || line.back() != '\n') {
            // The last line: the copy goes after a break of its own.
            gtk_text_buffer_insert(b, &e, ("\n" + line).c_str(), -1);
        } else
            gtk_text_buffer_insert(b, &e, line.c_str(), -1);
        gtk_text_buffer_get_iter_at_offset(b, &cur, at);
        gtk_text_buffer_place_cursor(b, &cur);
        break;
    }
    case viewer::Action::RemoveLine:
        if (!editable)
            return true;
        // On a last line without a break only its text goes; the break that ends the line above
        // stays, leaving an empty last line.
        currentLine(b, &s, &e);
        gtk_text_buffer_delete(b, &s, &e);
        break;
    case viewer::Action::MoveUp:
    case viewer::Action::MoveDown:
        if (editable)
            moveLines(b, sc.action == viewer::Action::MoveDown);
        break;
    case viewer::Action::Smaller:
    case viewer::Action::Larger: {
        // Each press changes the size setting by one, starting from 10 when it is not set, and
        // setEntryBoxFont then puts it to use.
        const double size = get("s_viewEditFontSize", Value("10")).number();
        set("s_viewEditFontSize", Value(size + (sc.action == viewer::Action::Larger ? 1 : -1)), -1, false, false);
        setEntryBoxFont();
        break;
    }
    // Works on read-only pages too, as it changes nothing; without a selection the key is used but
    // shows no message.
    case viewer::Action::CodePoints:
        if (gtk_text_buffer_get_selection_bounds(b, &s, &e))
            doStatus(viewer::codePoints(slice(&s, &e)));
        break;
    case viewer::Action::None:
        return false;
    }
    onViewEdited();
    return true;
}

// Connects the text views, the adjustment list and both notebooks to the model. fileViews must be
// filled before, and the call belongs once per window: a second one would connect each handler
// again.
void GtkViewModel::connectViewerPages()
{
    for (std::size_t i = 0; i < fileViews.size(); ++i) {
        GtkWidget* v = fileViews[i];
        if (!v)
            continue;
        // The handlers below cannot capture anything, as GTK needs plain function pointers, so the
        // page number travels with the widget.
        g_object_set_data(G_OBJECT(v), "viewer-page", GINT_TO_POINTER(static_cast<int>(i)));
        g_signal_connect(v, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* ev, GtkViewModel* m) {
                             bool used = false;
                             // An exception must not pass through GTK's C code, so it is caught
                             // here and reported.
                             try {
                                 used = m->onTextEditKeypress(
                                     w, ev, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "viewer-page")));
                             } catch (const std::exception& e) {
                                 m->doSysError(e.what(), typeid(e).name());
                             }
                             return used ? TRUE : FALSE;
                         }),
                         this);
        g_signal_connect(v, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, GtkViewModel* m) {
                             m->onViewerFocus(w);
                             // FALSE lets GTK's own focus handling run as well, which the text
                             // view needs for its cursor.
                             return FALSE;
                         }),
                         this);
        g_signal_connect(v, "focus-out-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, GtkViewModel* m) {
                             try {
                                 m->onViewerLostFocus(w);
                             } catch (const std::exception& e) {
                                 m->doSysError(e.what(), typeid(e).name());
                             }
                             return FALSE;
                         }),
                         this);
        // A buffer's change marks its own page, which need not be in view.
        g_signal_connect(bufferOf(v), "changed", G_CALLBACK(+[](GtkTextBuffer* b, GtkViewModel* m) {
                             // The signal brings only the buffer, so its page is found by
                             // comparing it with the buffer of each view.
                             for (std::size_t i = 0; i < m->fileViews.size(); ++i)
                                 if (m->fileViews[i] && bufferOf(m->fileViews[i]) == b) {
                                     m->onViewEdited(static_cast<int>(i));
                                     return;
                                 }
                         }),
                         this);
    }
    if (GtkWidget* page = widget("tb_AdjList")) {
        adjView = std::make_unique<AdjListView>(*this);
        gtk_container_add(GTK_CONTAINER(page), adjView->view);
    }
    // Connected to run after the notebook's own handler, so the new page is already the current
    // one when onViewerChangePage asks for it through other methods.
    if (GObject* nb = object("nbk_Viewer"))
        g_signal_connect_after(nb, "switch-page", G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint n, GtkViewModel* m) {
                                   try {
                                       m->onViewerChangePage(static_cast<int>(n));
                                   } catch (const std::exception& e) {
                                       m->doSysError(e.what(), typeid(e).name());
                                   }
                               }),
                               this);
    if (GObject* nb = object("nbk_Main"))
        g_signal_connect_after(nb, "switch-page",
                               G_CALLBACK(+[](GtkNotebook* n, GtkWidget* pg, guint, GtkViewModel* m) {
                                   // The Viewer's contents are refreshed only when its main tab
                                   // comes up, and not while a configuration loads.
                                   if (pg == m->widget("tb_Viewer") && !m->loadingConfig)
                                       m->onViewerChangePage(m->currentViewerPage());
                               }),
                               this);
}

namespace window {

// Makes one table entry: the handler's name as text, and a plain function that drops the widget
// and makes the call on the model. HCALL is the whole call with its brackets, so arguments can be
// fixed there. Exceptions are caught before they reach GTK.
#define QS_VIEWER_HANDLER(HNAME, HCALL)                                                                                \
    {                                                                                                                  \
#HNAME, G_CALLBACK(+[](GtkWidget*, GtkViewModel* v) {                                                          \
            try {                                                                                                      \
                v->HCALL;                                                                                              \
            } catch (const std::exception& e) {                                                                        \
                v->doSysError(e.what(), typeid(e).name());                                                             \
            }                                                                                                          \
        })                                                                                                             \
    }

// Pairs handler names with functions. The names must match those in the interface description
// letter for letter. The table is built at the first call and lives until the program ends, so the
// reference can be kept.
const std::map<std::string, GCallback>& viewerHandlers()
{
    static const std::map<std::string, GCallback> m = {
        QS_VIEWER_HANDLER(onSaveEdits, onSaveEdits()),
        QS_VIEWER_HANDLER(onRefreshViewerTextClicked, onRefreshViewerTextClicked()),
        QS_VIEWER_HANDLER(onOpenInSystemEditor, onOpenInSystemEditor()),
        QS_VIEWER_HANDLER(onInfoViewEditClicked, onInfoViewEditClicked()),
        QS_VIEWER_HANDLER(onGenerateClicked, onGenerateClicked()),
        QS_VIEWER_HANDLER(onEditAdjListClicked, onEditAdjListClicked()),
        QS_VIEWER_HANDLER(onExamineBookChanged, onExamineBookChanged()),
        QS_VIEWER_HANDLER(editZvarsClicked, editZvarsClicked()),
        QS_VIEWER_HANDLER(rescanFRTvarsClicked, rescanFRTvarsClicked()),
        QS_VIEWER_HANDLER(editFrontMatterClicked, editFrontMatterClicked()),
        QS_VIEWER_HANDLER(on_insert_tatweel_rule, on_insert_tatweel_rule()),
    };
    return m;
}

#undef QS_VIEWER_HANDLER

} // namespace window

} // namespace qs
