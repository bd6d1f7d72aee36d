/*
 * Runs two tools of the text settings: one builds the hyphenation list after a dialog, the other
 * lists the characters of the chosen books that the regular font lacks. Both take their books from
 * chosenBookFiles and read their options through the view's widget ids; the results go back into
 * the view as its hyphenation object or as settings. missingCharacters and characterEscapes work
 * on text alone and need no widgets. connectTextTools ties the tools to their buttons.
 */
#include "mainwindow/settings/texttools.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/book/hyphen.h"
#include "services/book/scriptsnippet.h"
#include "services/files/fileio.h"
#include "services/fonts/fontref.h"
#include "services/fonts/ttfont.h"
#include "services/i18n.h"
#include "ui/dialogs.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <set>

namespace qs::window {

std::string missingCharacters(TTFont& font, std::string_view usfm)
{
    // Markers are the program's own ASCII, not the translation's text.
    static const inkstave::Regex marker(R"(\\[A-Za-z0-9_+-]+\*?)");
    // A marker becomes a blank rather than nothing, so the texts on its two sides do not run
    // together.
    const std::string text = marker.sub(" ", usfm);
    const std::string missing = font.testcmap(text);
    std::set<char32_t> seen;
    std::string out;
    std::size_t i = 0;
    while (i < missing.size()) {
        // decodeUtf8 moves i past the character it reads, which is what advances the loop.
        const char32_t c = inkstave::decodeUtf8(missing, i);
        // Only the first occurrence is kept, so if the font reports a, b, a the result is "a b".
        if (!seen.insert(c).second)
            continue;
        if (!out.empty())
            out += ' ';
        inkstave::appendUtf8(out, c);
    }
    return out;
}

std::string characterEscapes(std::string_view chars)
{
    std::string out;
    std::size_t i = 0;
    while (i < chars.size()) {
        const char32_t c = inkstave::decodeUtf8(chars, i);
        // Blanks are the separators of the list, not members of it, so they get no escape.
        if (c == ' ')
            continue;
        if (!out.empty())
            out += ' ';
        char buf[16];
        // The continue statements go on with the outer loop, because these cases have already
        // written their escape and must not reach the append of buf.
        switch (c) {
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0xff))
            std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
        else if (c < 0x80)
            buf[0] = char(c), buf[1] = 0;
        else if (c <= 0xffff)
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
        else
            std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(c));
        out += buf;
    }
    return out;
}

namespace {

// The chosen books' files, in the scope's order.
std::vector<std::filesystem::path> chosenBookFiles(GtkViewModel& m, std::vector<std::string>& codes)
{
    std::vector<std::filesystem::path> out;
    std::optional<std::vector<std::string>> books;
    try {
        books = m.getBooks(std::nullopt);
    } catch (const std::exception&) {
    }
    // Without a usable scope the result is empty and codes stays as the caller passed it.
    if (!books)
        return out;
    codes = *books;
    // The paths follow the order of getAllBooks, while codes keeps that of getBooks. A chosen code
    // that getAllBooks does not list gets no path, so the two can differ in length.
    for (const auto& [bk, path] : m.getAllBooks())
        if (std::find(books->begin(), books->end(), bk) != books->end())
            out.push_back(path);
    return out;
}

void reparent(GtkWidget* w, GtkBox* into)
{
    // Removing a widget from its container drops the container's reference, which may be the last
    // one. The extra reference keeps the widget alive until the new box holds it.
    g_object_ref(w);
    if (GtkWidget* parent = gtk_widget_get_parent(w))
        gtk_container_remove(GTK_CONTAINER(parent), w);
    gtk_box_pack_start(into, w, FALSE, FALSE, 0);
    g_object_unref(w);
}

// The dialog, made once: the book list and the builder's four options
// (settings of the configuration, moved here from the Body page).
GtkWidget* hyphenDialog(GtkViewModel& m)
{
    // The builder's object pool is what makes the dialog single: once exposed below, it is found
    // here on the next call.
    if (GObject* d = m.object("dlg_createHyphenList"))
        return GTK_WIDGET(d);
    GtkWidget* dlg = gtk_dialog_new_with_buttons(_("Create the Hyphenation List").c_str(), GTK_WINDOW(m.mw),
                                                 GTK_DIALOG_MODAL, _("_Cancel").c_str(), GTK_RESPONSE_CANCEL,
                                                 _("_OK").c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dlg, "dlg_createHyphenList");
    gtk_buildable_set_name(GTK_BUILDABLE(dlg), "dlg_createHyphenList");
    gtk_builder_expose_object(m.builder, "dlg_createHyphenList", G_OBJECT(dlg));
    // Closing the window only hides it. Destroying it would also destroy the option widgets that
    // were moved into it.
    g_signal_connect(dlg, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    GtkBox* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dlg))), GTK_WIDGET(box), TRUE, TRUE, 0);
    GtkWidget* intro = gtk_label_new(
        _("The list is made from the project's list of hyphenated words (hyphenatedWords.txt). Books:").c_str());
    gtk_label_set_xalign(GTK_LABEL(intro), 0);
    gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
    gtk_box_pack_start(box, intro, FALSE, FALSE, 0);
    GtkWidget* books = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(books), 0);
    gtk_label_set_line_wrap(GTK_LABEL(books), TRUE);
    gtk_buildable_set_name(GTK_BUILDABLE(books), "l_createHyphenList_booklist");
    gtk_builder_expose_object(m.builder, "l_createHyphenList_booklist", G_OBJECT(books));
    gtk_box_pack_start(box, books, FALSE, FALSE, 0);
    // The options keep their ids when they move, so the view still finds them by name. An id
    // without a widget is skipped.
    for (const char* id :
         {"c_hyphenLimitBooks", "c_addSyllableBasedHyphens", "c_hyphenApprovedWords", "c_nonBreakingHyphens"})
        if (GtkWidget* w = m.widget(id))
            reparent(w, box);
    gtk_widget_show_all(GTK_WIDGET(box));
    return dlg;
}

} // namespace

void onGenerateHyphenationListClicked(GtkViewModel& m)
{
    if (!m.project()) {
        m.doStatus(_("Choose a project first."));
        return;
    }
    GtkWidget* dlg = hyphenDialog(m);
    std::vector<std::string> codes;
    // Only the codes are wanted here, for the label; the returned paths are dropped.
    chosenBookFiles(m, codes);
    m.set("l_createHyphenList_booklist", Value(inkstave::join(codes, " ")), -1, false, false);
    const ScriptSnippet* script = m.getScriptSnippet();
    const SettingIsOn on = settingsOf(m);
    const bool syllables = script && script->isSyllableBreaking(on);
    // Without a syllable-breaking script the option is switched off as well as greyed out, so a
    // value set earlier cannot stay on behind a disabled box.
    if (!syllables)
        m.set("c_addSyllableBasedHyphens", Value(false));
    if (GtkWidget* w = m.widget("c_addSyllableBasedHyphens"))
        gtk_widget_set_sensitive(w, syllables);
    const int response = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    if (response != GTK_RESPONSE_OK)
        return;
    const bool addsyls = syllables && m.get("c_addSyllableBasedHyphens").isSet();
    // addsyls implies that script is not null, since syllables was computed from it. The rules are
    // a local copy that outlives the call below, which gets their address.
    const ChangeList rules = addsyls ? script->regexes(on) : ChangeList{};
    Hyphenation h = Hyphenation::fromQSXFile(m, m.prjid(), m.project()->path, m.get("c_hyphenLimitBooks").isSet(),
                                             addsyls, m.get("c_hyphenApprovedWords").isSet(),
                                             m.get("c_nonBreakingHyphens").isSet() ? "\u2011" : "\u2010",
                                             addsyls ? &rules : nullptr);
    // The two texts are copied first because h is moved from on the next line.
    const std::string m1 = h.m1, m2 = h.m2;
    m.hyphenation = std::make_shared<Hyphenation>(std::move(h));
    m.doError(m1, m2);
}

void onFindMissingCharsClicked(GtkViewModel& m)
{
    std::string missing;
    try {
        const std::string ref = m.get("bl_fontR").text();
        const TTFont::Ptr font = ref.empty() ? nullptr : FontRef::fromConfig(ref).getTtfont();
        // An empty font reference ends here too, since it gives a null font. This return and the
        // one after an exception leave the old character list and fallback setting unchanged.
        if (!font) {
            m.doStatus(_("The regular font has no font file to test the characters against."));
            return;
        }
        std::vector<std::string> codes;
        std::string all;
        for (const auto& path : chosenBookFiles(m, codes))
            all += readFileBytes(path) + "\n";
        missing = missingCharacters(*font, all);
    } catch (const std::exception& e) {
        m.doError(_("The characters could not be tested"), std::string(e.what()));
        return;
    }
    m.set("t_missingChars", Value(missing));
    if (GtkWidget* w = m.widget("t_missingChars"))
        gtk_widget_set_tooltip_text(w, characterEscapes(missing).c_str());
    // The fallback font follows the result both ways: on when a character is missing, off when
    // none is.
    m.set("c_useFallbackFont", Value(!missing.empty()));
    if (missing.empty())
        m.doError(_("FYI: The Regular font already supports all the characters in the text."),
                  _("A fallback font is not required so") + "\n" +
                      _("the 'Use Fallback Font' option will be disabled."));
    m.sensiVisible("c_useFallbackFont");
}

void connectTextTools(GtkViewModel& m)
{
    // A button that the description lacks is skipped. Calling this twice would connect the
    // handlers twice, and one click would then run the tool twice.
    if (GObject* b = m.object("btn_createHyphenList"))
        g_signal_connect(b, "clicked",
                         G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onGenerateHyphenationListClicked(*v); }), &m);
    if (GObject* b = m.object("btn_findMissingChars"))
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, GtkViewModel* v) { onFindMissingCharsClicked(*v); }),
                         &m);
}

} // namespace qs::window
