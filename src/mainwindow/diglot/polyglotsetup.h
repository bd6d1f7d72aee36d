// The polyglot table of the Diglot page: one row per text of a diglot or
// polyglot, edited in place, with a row menu (add, delete, move, copy font
// size or spacing, distribute widths, edit the text's own settings, colours)
// and the layout string with its drawn preview. Each row mirrors the text's
// record in the view's polyglots.
#pragma once

#include "core/polyglotrows.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace qs {

class GtkViewModel;
class ViewModel;

class PolyglotSetup {
public:
    enum Column { Code, Page, Project, Config, Captions, FontSize, Spacing, Width, Weight };

    explicit PolyglotSetup(GtkViewModel& view);
    ~PolyglotSetup();
    PolyglotSetup(const PolyglotSetup&) = delete;
    PolyglotSetup& operator=(const PolyglotSetup&) = delete;

    GtkWidget* widget() const { return box_; }
    GtkTreeView* treeview() const { return treeview_; }
    const std::vector<polyglot::Row>& rows() const { return rows_; }

    void clear();
    void load();
    // The row of a code, made with the defaults when missing (-1 when the
    // table is full).
    int findOrCreateRow(const std::string& code, bool save = false);
    void updateRow(std::size_t i);
    ViewModel* getView(const std::string& code);

    // Cell edits; false when refused (the status line says why).
    bool chooseInCombo(std::size_t row, Column col, const std::string& text);
    bool editNumber(std::size_t row, Column col, const std::string& text);
    void toggleCaptions(std::size_t row);

    // Row menu actions (on the given row).
    GtkWidget* buildMenu(std::optional<std::size_t> row);
    void addRow();
    void deleteRow(std::size_t row);
    void moveRow(std::size_t row, int by);
    void copyFontSize(std::size_t row);
    void copySpacing(std::size_t row);
    void distributeWidths(std::size_t row);
    void editOtherConfig(std::size_t row);
    bool setColour(std::size_t row, const std::string& colour);
    void chooseColour(std::size_t row);
    void removeColours();

    // For the window: the primary's width share (0-1) and its font size and
    // spacing.
    void setFraction(double f);
    double getFraction() const;
    // Puts the two texts' widths (percent) back as they were.
    void setWidths(double primary, double secondary);
    void setFontSize(double size);
    void setBaseline(double spacing);
    void changeConfigName(const std::string& name);

    // Fills the configuration choices with a row's own list.
    void fillConfigChoices(std::size_t row);
    // Set while the window sets the primary's values itself: the row does
    // not write them back to the main view.
    bool noUpdate = false;

    void updateLayoutString(bool force = false);
    void updateLayoutPreview();

private:
    void refresh();     // rows -> the tree view's store
    void afterChange(); // widths, layout string, window controls
    void takeViewValues(std::size_t i, ViewModel* v);
    void copyToAll(std::size_t i, double polyglot::Row::*field);
    std::optional<std::size_t> selectedRow() const;
    void status(const std::string& msg);

    GtkViewModel& view_;
    std::vector<polyglot::Row> rows_;
    GtkWidget* box_ = nullptr;
    GtkTreeView* treeview_ = nullptr;
    GtkListStore* store_ = nullptr;
    GtkListStore* codeChoices_ = nullptr;
    GtkListStore* pageChoices_ = nullptr;
    GtkListStore* configChoices_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

// The picker's predefined colours (code, name), in grid order.
const std::vector<std::pair<const char*, const char*>>& pastelColours();

} // namespace qs
