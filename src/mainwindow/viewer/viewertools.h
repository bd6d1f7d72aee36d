// The Viewer tab's tools: the adjustment-list table, the tatweel rule
// dialog, the code snippets, and the pure parts of the text pages' editing
// aids (the shortcut table, the line actions on text, the code points).
#pragma once

#include "ui/loopsource.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class AdjList;
class GtkViewModel;

// One snippet of "codelets.json".
struct Codelet {
    std::string category, group, label, description, type, snippet;
    // The text used: the snippet, or the label without one.
    const std::string& text() const { return snippet.empty() ? label : snippet; }
};
// Reads the catalogue (categories -> groups -> records); a record without
// "Label", "Description" or "Type" is skipped. Throws on text that is no JSON.
std::vector<Codelet> parseCodelets(const std::string& json);

namespace viewer {

enum class Action { None, Comment, Tatweel, Duplicate, MoveUp, MoveDown, Smaller, Larger, RemoveLine, CodePoints };
struct Shortcut {
    Action action = Action::None;
    std::string marker; // the comment marker
};
// The shortcut of a key (GDK name) on a Viewer page, by page index.
Shortcut shortcutFor(int page, const std::string& key);
// A comment marker toggled on one line: removed with the white space after
// it when the line begins with it, else put in front with one blank.
std::string toggleComment(const std::string& line, const std::string& marker);
// "\u0041\u0062..." for the first 20 characters.
std::string codePoints(const std::string& text);
// A snippet "pattern > replacement" applied to text: once, or until the
// text is stable (at most maxPasses passes, and while the text stays under
// eight times its length); nothing when the pattern is not a valid
// expression or the text does not settle within those bounds.
std::optional<std::string> applySnippet(const std::string& text, const std::string& snippet, bool repeat,
                                        int maxPasses = 20);
// The tatweel rule: at REF 'from' > 'to', quotes in the words escaped.
std::string tatweelRule(const std::string& ref, const std::string& from, const std::string& to);
// A widget's tooltip, or empty; a text view's whole text, or empty.
std::string tooltipOf(GtkWidget* w);
std::string bufferText(GtkWidget* view);
// Bytes that are not UTF-8 shown as Latin-1 characters.
std::string latin1ToUtf8(const std::string& bytes);

} // namespace viewer

// The editable table of one book's adjustment list on the Viewer's page.
class AdjListView {
public:
    explicit AdjListView(GtkViewModel& parent);
    ~AdjListView();
    AdjListView(const AdjListView&) = delete;
    AdjListView& operator=(const AdjListView&) = delete;
    // Saves the list shown (with save), then shows the new one (none: an
    // empty table), marked changed.
    void set_model(AdjList* list, bool save = true);
    // The list shown while the view still holds it, else none.
    AdjList* current();
    void refill();
    void deleteSelected();
    // A cell edit: the text into a column (2 and 5 take whole numbers;
    // other text there is refused with an error).
    void edited(int column, const std::string& path, const std::string& text);
    GtkWidget* view = nullptr;
    GtkListStore* store = nullptr;
    AdjList* adjlist = nullptr;
    // The list shown was edited in the table (a cell typed, rows deleted)
    // since it was shown or last saved.
    bool edits = false;
    GtkWidget* menu = nullptr;
    GtkViewModel& parent;
};

// The tatweel rule dialog: a word copied from the editing application, the
// tatweels put into it, and the change rule that makes the difference.
class TatweelDialog {
public:
    TatweelDialog(GtkBuilder* builder, const std::optional<std::string>& font = std::nullopt);
    TatweelDialog(const TatweelDialog&) = delete;
    TatweelDialog& operator=(const TatweelDialog&) = delete;
    void show(const std::optional<std::string>& font = std::nullopt);
    void close();
    // A clipboard text arrived.
    void takeClipboardText(const std::optional<std::string>& text);
    void insertTatweels();
    void refreshPreview();
    GtkBuilder* builder;
    GtkWidget* dialog = nullptr;
    std::string last_clipboard_text;
    ui::LoopSource polling; // asks for the clipboard's text while the dialog is open
    int last_cursor_pos = 0;

private:
    // Answers from the clipboard may come after the dialog is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qs
