/*
 * Turns the table of settings widgets and the list of groups into GtkBuilder XML and puts it into
 * a frame text at marked places. generateGlade walks the table once: settingsRow and widgetXml
 * make the cells of each row, while adjustments, list stores and text buffers collect in one
 * shared string of objects. For each page laid out in rows, PageGroups first checks the groups and
 * then nests the rows inside them. The finished pages replace their marks in the frame. A mismatch
 * between table, groups and frame throws WindowError, so a setting is not dropped silently.
 */
#include "mainwindow/frame/gladegen.h"

#include "core/value.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "inkstave/xmlutils.h"
#include "mainwindow/frame/windowerror.h"
#include "mainwindow/frame/windowlists.h"
#include "services/base/datadir.h"
#include "services/base/error.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qs::window {

namespace {

// Groups whose check boxes stand side by side, so many a row, rather than
// one under the other (the import dialog's choice of what to take).
const std::map<std::string, int> kAcross = {{"ImportWhat", 3}};

// The entries of combo boxes that the window and its levels reach by an id
// of their own (the import's target configuration, typed or chosen).
const std::map<std::string, std::string> kEntryIds = {{"ecb_targetConfig", "t_targetConfig"}};

std::string esc(const std::string& s)
{
    return inkstave::usfmToUsxEscapes(s);
}

// Only the value goes through esc; the name is written as it stands. For example prop("label",
// "Width", true) gives <property name="label" translatable="yes">Width</property>.
std::string prop(const std::string& name, const std::string& value, bool translatable = false)
{
    return "<property name=\"" + name + "\"" + (translatable ? " translatable=\"yes\"" : "") + ">" + esc(value) +
           "</property>";
}

std::string num(double x)
{
    return reprDouble(x);
}

// The width is written only above 1, because a GtkGrid child spans one column by default.
std::string packing(int col, int row, int width = 1)
{
    return "<packing>" + prop("left_attach", std::to_string(col)) + prop("top_attach", std::to_string(row)) +
           (width > 1 ? prop("width", std::to_string(width)) : "") + "</packing>";
}

// swapped="no" keeps GTK's usual argument order, with the emitting widget first and the user data
// last, which the handlers' signatures must match. Signal and handler names are not escaped, so
// they must hold no XML special characters.
std::string signal(const SettingsWidget& w)
{
    if (w.handler.empty())
        return {};
    return "<signal name=\"" + w.signal + "\" handler=\"" + w.handler + "\" swapped=\"no\"/>";
}

// Cuts only up to the first underscore: "s_page_width" becomes "page_width". An id without one
// comes back whole, because npos + 1 is 0.
std::string bareName(const std::string& id)
{
    return id.substr(id.find('_') + 1);
}

// Column 0 is the text shown and is translatable; column 1 is the value and is not, so a value
// looked up there stays the same in every interface language.
std::string listStore(const std::string& id, const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::string s = "<object class=\"GtkListStore\" id=\"" + id +
                    "\"><columns><column type=\"gchararray\"/><column type=\"gchararray\"/></columns>";
    if (!rows.empty()) {
        s += "<data>";
        for (const auto& [a, b] : rows)
            s += "<row><col id=\"0\" translatable=\"yes\">" + esc(a) + "</col><col id=\"1\">" + esc(b) + "</col></row>";
        s += "</data>";
    }
    return s + "</object>\n";
}

// The widget of one row (without packing), and the objects it needs.
std::string widgetXml(const SettingsWidget& w, std::string& objects)
{
    const std::string V = prop("visible", "True");
    const std::string tip = prop("tooltip-text", w.label, true);
    // The display name the settings search shows for the widget.
    const std::string N = prop("name", w.label, true);
    std::string s;
    // A check button carries its own label. Only the exact default "True" ticks it; any other text
    // leaves it clear.
    if (w.klass == "GtkCheckButton") {
        s = "<object class=\"GtkCheckButton\" id=\"" + w.id + "\">" + V + N + prop("label", w.label, true) +
            prop("active", w.dflt == "True" ? "True" : "False") + signal(w) + "</object>";
    } else if (w.klass == "GtkSpinButton" || w.klass == "GtkScale") {
        // The adjustment is named after the bare id, so "s_size" gets "adj_size". Spin buttons and
        // scales must therefore differ in more than their prefix, since GtkBuilder refuses a
        // repeated id.
        const std::string adj = "adj_" + bareName(w.id);
        // The limits come before the value: GtkAdjustment clamps a value to the limits it has at
        // that moment, and the upper one starts at 0. A page step is ten steps, so a step of 0.5
        // pages by 5.
        objects += "<object class=\"GtkAdjustment\" id=\"" + adj + "\">" + prop("lower", num(w.lower)) +
                   prop("upper", num(w.upper)) + prop("value", w.dflt) + prop("step_increment", num(w.step)) +
                   prop("page_increment", num(w.step * 10)) + "</object>\n";
        s = "<object class=\"" + w.klass + "\" id=\"" + w.id + "\">" + V + tip + N + prop("adjustment", adj) +
            prop("digits", std::to_string(w.digits)) +
            (w.klass == "GtkScale" ? prop("hexpand", "True") + prop("value_pos", "right")
                                   : prop("numeric", "True") + prop("climb_rate", num(w.step))) +
            signal(w) + "</object>";
    } else if (w.klass == "GtkEntry") {
        s = "<object class=\"GtkEntry\" id=\"" + w.id + "\">" + V + tip + N + prop("text", w.dflt) +
            prop("hexpand", "True") + signal(w) + "</object>";
    } else if (w.klass == "GtkComboBoxText") {
        s = "<object class=\"GtkComboBoxText\" id=\"" + w.id + "\">" + V + tip + N + prop("has_entry", "True") +
            prop("hexpand", "True") + signal(w) + "<items>";
        for (const auto& c : w.choices)
            s += "<item id=\"" + esc(c.value) + "\">" + esc(c.value) + "</item>";
        // internal-child configures the entry that the combo box makes for itself instead of
        // adding another. It gets an id only when kEntryIds lists one, as "ecb_targetConfig" does.
        const auto entryId = kEntryIds.find(w.id);
        s += "</items><child internal-child=\"entry\"><object class=\"GtkEntry\"" +
             (entryId == kEntryIds.end() ? std::string() : " id=\"" + entryId->second + "\"") + ">" + V +
             prop("text", w.dflt) + "</object></child></object>";
    } else if (w.klass == "GtkComboBox") {
        // The prefix "ecb_" decides whether the user may type a value as well as pick one.
        const bool entry = inkstave::startsWith(w.id, "ecb_");
        std::string model = "ls_" + bareName(w.id);
        int idColumn = 1;
        // These three refer to stores that are not made here, so the description must get them
        // from elsewhere. In ls_digits the shown text is also the id, hence column 0. Every other
        // combo box gets a store of its own, built from its choices.
        if (w.id == "fcb_script")
            model = "ls_scripts";
        else if (w.id == "fcb_fontdigits")
            model = "ls_digits", idColumn = 0;
        else if (w.id == "fcb_impProject")
            model = "ls_projects"; // the project list's rows, chosen by guid
        else {
            std::vector<std::pair<std::string, std::string>> rows;
            // With an entry, column 0 is what lands in the entry when a row is picked, so it holds
            // the value; without one, it holds the readable label.
            for (const auto& c : w.choices)
                rows.emplace_back(entry ? c.value : c.label, c.value);
            objects += listStore(model, rows);
        }
        s = "<object class=\"GtkComboBox\" id=\"" + w.id + "\">" + V + tip + N + prop("model", model) +
            prop("hexpand", "True") + signal(w);
        if (entry) {
            // No cell renderer is added in this branch: setting the entry's text column makes GTK
            // add one itself, and another would show the text twice.
            s += prop("has_entry", "True") + prop("entry_text_column", "0") + prop("id_column", "1") +
                 "<child internal-child=\"entry\"><object class=\"GtkEntry\">" + V + prop("text", w.dflt) +
                 "</object></child>";
        } else {
            s += prop("id_column", std::to_string(idColumn));
            // Without a default, the row that stands for no value (the id
            // "") shows, where the list has one.
            if (!w.dflt.empty())
                s += prop("active_id", w.dflt);
            else if (std::any_of(w.choices.begin(), w.choices.end(), [](const auto& c) { return c.value.empty(); }))
                s += prop("active_id", "");
            if (!isRenderedCombo(w.id))
                s += "<child><object class=\"GtkCellRendererText\"/><attributes><attribute "
                     "name=\"text\">0</attribute></attributes></child>";
        }
        s += "</object>";
    } else if (w.klass == "GtkColorButton") {
        // An empty default leaves the property out, because an empty string does not parse as a
        // colour and GtkBuilder would reject the whole description.
        s = "<object class=\"GtkColorButton\" id=\"" + w.id + "\">" + V + tip + N +
            (w.dflt.empty() ? std::string() : prop("rgba", w.dflt)) + signal(w) + "</object>";
    } else if (w.klass == "GtkButton") {
        // A button that does something of its own says what (its one choice
        // ":text"); a font button sets a font, an edit button opens its file,
        // the others choose a file or folder.
        const bool font = inkstave::startsWith(w.id, "bl_");
        const bool edit = inkstave::startsWith(w.id, "btn_edit");
        // The table's default serves as the tooltip here, not as a value. A label from the choices
        // wins over the wording picked by the id's prefix.
        s = "<object class=\"GtkButton\" id=\"" + w.id + "\">" + V + N +
            prop("label",
                 !w.choices.empty() ? w.choices.front().label
                 : font             ? "Set Font..."
                 : edit             ? "Edit..."
                                    : "Choose...",
                 true) +
            prop("tooltip-text", w.dflt) + signal(w) + "</object>";
    } else if (w.klass == "GtkLabel") {
        // A label that shows a chosen file's name or path gives up its
        // middle rather than widening its page.
        s = "<object class=\"GtkLabel\" id=\"" + w.id + "\">" + V + prop("label", w.dflt) + prop("xalign", "0") +
            (inkstave::startsWith(w.id, "lb_") ? prop("ellipsize", "middle") : std::string()) + "</object>";
    } else if (w.klass == "GtkTextBuffer") {
        // The setting's id goes to the buffer, which is no widget and so joins the objects. The
        // view gets an id of its own: "tb_notes" would be shown by "textv_notes". Looking up the
        // setting's id therefore yields a buffer, not something to show or hide.
        objects += "<object class=\"GtkTextBuffer\" id=\"" + w.id + "\">" + prop("text", w.dflt) + "</object>\n";
        s = "<object class=\"GtkScrolledWindow\">" + V + prop("min_content_height", "60") + prop("hexpand", "True") +
            prop("shadow_type", "in") + "<child><object class=\"GtkTextView\" id=\"textv_" + bareName(w.id) + "\">" +
            V + prop("buffer", w.id) + prop("wrap_mode", "word") + "</object></child></object>";
    } else if (w.isRadio()) {
        // The setting's own id appears on no object, only as the stem of the buttons' ids:
        // "r_side" with the choices "left" and "right" gives "r_side_left" and "r_side_right". The
        // first button leads the group and the later ones name it.
        s = "<object class=\"GtkBox\">" + V + prop("spacing", "12");
        std::string first;
        for (const auto& c : w.choices) {
            const std::string id = w.id + "_" + c.value;
            // The group before the state: a button that joins a group after
            // being made active is put back.
            s += "<child><object class=\"GtkRadioButton\" id=\"" + id + "\">" + V +
                 prop("name", w.label + ": " + c.label, true) + prop("label", c.label, true) +
                 (first.empty() ? std::string() : prop("group", first)) + prop("draw_indicator", "True") +
                 prop("active", c.value == w.dflt ? "True" : "False") + signal(w) + "</object></child>";
            if (first.empty())
                first = id;
        }
        s += "</object>";
    } else
        throw WindowError("no widget for class " + w.klass + " of " + w.id);
    return s;
}

} // namespace

namespace {

// One row of a settings grid: its cells, each a child's XML with the column
// it starts in and the columns it spans.
struct Cell {
    // The cell's XML goes in without packing; gridRows adds that, since only it knows the row
    // number.
    std::string xml;
    int col = 0;
    int width = 1;
};
using Row = std::vector<Cell>;

Row settingsRow(const SettingsWidget& w, std::string& objects)
{
    const std::string widget = widgetXml(w, objects);
    // A check button spans both columns because it shows its label itself. Any other widget stands
    // in column 1 with a separate label in column 0, which gets an id only when the table gives
    // one.
    if (w.klass == "GtkCheckButton")
        return {{widget, 0, 2}};
    const std::string labelId = w.labelId.empty() ? std::string() : " id=\"" + w.labelId + "\"";
    return {{"<object class=\"GtkLabel\"" + labelId + "><property name=\"visible\">True</property>" +
                 prop("label", w.label, true) + prop("xalign", "0") + "</object>",
             0, 1},
            {widget, 1, 1}};
}

std::string gridRows(const std::vector<Row>& rows, int firstRow = 0)
{
    std::string s;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const Cell& c : rows[r])
            s += "<child>" + c.xml + packing(c.col, firstRow + static_cast<int>(r), c.width) + "</child>\n";
    return s;
}

// extra must be whole property elements, as it stands among the grid's properties ahead of the
// children. Rows count from 0 in every grid, so a nested group does not disturb the numbering
// around it.
std::string gridObject(const std::string& id, const std::string& extra, const std::vector<Row>& rows)
{
    return "<object class=\"GtkGrid\" id=\"" + id + "\">" + prop("visible", "True") + prop("row-spacing", "6") +
           prop("column-spacing", "12") + extra + gridRows(rows) + "</object>";
}

// Lays out the groups of one page: the rows of each group's members go into
// the group, and the group takes the place of its first member.
class PageGroups {
public:
    PageGroups(const std::string& page, const std::vector<SettingsGroup>& all, const std::map<std::string, Row>& rows)
        : rows_(rows)
    {
        // Pointers to the groups and a reference to the rows are kept, so both must outlive this
        // object.
        for (const SettingsGroup& g : all)
            if (g.page == page)
                groups_[g.id] = &g;
        for (const auto& [id, g] : groups_)
            for (const std::string& m : g->members) {
                // A member must be a row or group of this same page, have a text of its own, or be
                // a rule. row() relies on this: whatever fails its first three tests is drawn as a
                // separator.
                if (!rows_.count(m) && !groups_.count(m) && !g->texts.count(m) && !isRuleMember(m))
                    throw WindowError("The group " + id + " holds " + m +
                                      ", which is no setting or group of the page " + page);
                // Each member has one parent at most, so the walk upwards is unambiguous. This
                // holds for rules and texts too: the same rule id cannot be used twice on a page.
                if (auto [it, fresh] = parent_.emplace(m, id); !fresh)
                    throw WindowError(m + " is in the groups " + it->second + " and " + id);
            }
        // Without a loop, a walk up from any group takes fewer steps than there are groups. If a
        // holds b and b holds a, the third step exceeds the count of two and throws. outermost()
        // and row() would never end on such a loop, so the check belongs here.
        for (const auto& [id, g] : groups_) {
            std::size_t steps = 0;
            for (std::string at = id; parent_.count(at); at = parent_.at(at))
                if (++steps > groups_.size())
                    throw WindowError("The group " + id + " holds itself");
        }
    }

    // The outermost group a row stands in (empty: none).
    std::string outermost(const std::string& id) const
    {
        // Climbs to the top: a row in gr_a, itself inside fr_b, gives "fr_b". An id without a
        // parent never moves, which is how the empty answer arises.
        std::string at = id;
        while (parent_.count(at))
            at = parent_.at(at);
        return at == id ? std::string() : at;
    }

    // The groups with no member among the page's rows: below the rows.
    std::vector<std::string> memberless() const
    {
        std::vector<std::string> out;
        // Such groups hold only texts, rules or other groups without rows, so the walk over the
        // page's rows would never reach them. Nested ones are left out because their outer group
        // brings them along.
        for (const auto& [id, g] : groups_)
            if (!parent_.count(id) && firstRowOf(id).empty())
                out.push_back(id);
        return out;
    }

    // The group's widget, spanning the page grid's two columns.
    Row row(const std::string& id) const
    {
        const SettingsGroup& g = *groups_.at(id);
        std::vector<Row> inner;
        const std::string V = prop("visible", "True");
        // Members keep the order of the group's own list, not that of the table. Nested groups are
        // built by recursion, which ends because the constructor has refused loops.
        for (const std::string& m : g.members) {
            if (groups_.count(m))
                inner.push_back(row(m));
            else if (rows_.count(m))
                inner.push_back(rows_.at(m));
            else if (const auto t = g.texts.find(m); t != g.texts.end())
                inner.push_back({{"<object class=\"GtkLabel\" id=\"" + m + "\">" + V + prop("label", t->second, true) +
                                      prop("xalign", "0") + prop("wrap", "True") + "</object>",
                                  0, 2}});
            else
                inner.push_back(
                    {{"<object class=\"GtkSeparator\" id=\"" + m + "\">" + V + prop("orientation", "horizontal") +
                          prop("margin_top", "4") + prop("margin_bottom", "4") + "</object>",
                      0, 2}});
        }
        std::string xml;
        // The id's prefix picks the container. A frame or box wraps an inner grid named
        // "gr_settings_" + id, while a gr_ group is the grid itself and does not show its label.
        if (inkstave::startsWith(id, "fr_")) {
            xml = "<object class=\"GtkFrame\" id=\"" + id + "\">" + V + prop("label", g.label, true) + "<child>" +
                  gridObject("gr_settings_" + id, prop("margin", "8"), inner) + "</child></object>";
        } else if (inkstave::startsWith(id, "gr_")) {
            // Under the option that drives it, set in a little.
            xml = gridObject(id, prop("margin_start", "24"), inner);
        } else {
            xml = "<object class=\"GtkBox\" id=\"" + id + "\">" + V + prop("orientation", "vertical") +
                  prop("spacing", "6");
            // The bold tags are escaped for the XML and restored when it is parsed, then read as
            // Pango markup. The group's label is read as markup with them, so an ampersand in it
            // must be written as an entity.
            if (!g.label.empty())
                xml += "<child><object class=\"GtkLabel\">" + V + prop("label", "<b>" + g.label + "</b>", true) +
                       prop("use_markup", "True") + prop("xalign", "0") + "</object></child>";
            xml += "<child>" + gridObject("gr_settings_" + id, "", inner) + "</child></object>";
        }
        return {{xml, 0, 2}};
    }

private:
    std::string firstRowOf(const std::string& id) const
    {
        // Searches depth first in member order and passes over texts and rules. An empty result
        // means that no setting stands anywhere below the group.
        for (const std::string& m : groups_.at(id)->members) {
            if (rows_.count(m))
                return m;
            if (!groups_.count(m))
                continue;
            if (std::string f = firstRowOf(m); !f.empty())
                return f;
        }
        return {};
    }

    const std::map<std::string, Row>& rows_;
    std::map<std::string, const SettingsGroup*> groups_;
    std::map<std::string, std::string> parent_; // member -> the group holding it
};

} // namespace

bool isRuleMember(const std::string& id)
{
    // Members with these prefixes need no row in the table; unless a row, group or text claims the
    // id first, they become separators.
    return inkstave::startsWith(id, "rule_") || inkstave::startsWith(id, "line_");
}

std::vector<SettingsGroup> parseSettingsGroups(std::string_view text, const std::string& origin)
{
    std::vector<SettingsGroup> out;
    std::set<std::string> seen;
    inkstave::forEachDataLine(text, [&](std::string_view line, int lineNo) {
        const auto fields = inkstave::split(line, "\t");
        const std::string where = origin + ":" + std::to_string(lineNo) + ": ";
        // The fields are separated by tabs; a fifth, with the texts, is optional. Errors start
        // with the origin and line number, so the faulty line can be found.
        if (fields.size() < 4)
            throw WindowError(where + "a group needs id, page, label and members");
        SettingsGroup g{fields[0], fields[1], fields[2], {}, {}, {}};
        // PageGroups::row chooses the container by this prefix and would treat any unknown one as
        // a box.
        if (!inkstave::startsWith(g.id, "fr_") && !inkstave::startsWith(g.id, "gr_") &&
            !inkstave::startsWith(g.id, "bx_"))
            throw WindowError(where + g.id + " is no group id (fr_, gr_ or bx_)");
        // Ids must be unique in the whole text, not just within a page.
        if (!seen.insert(g.id).second)
            throw WindowError(where + g.id + " is named twice");
        if (g.page.empty())
            throw WindowError(where + g.id + " has no page");
        // "@name" goes to the adopted list without its sign, so PageGroups neither checks nor
        // places it as a member. A lone "@" counts as an ordinary member, and the empty parts left
        // by doubled blanks are skipped.
        for (const std::string& m : inkstave::split(fields[3], " "))
            if (m.size() > 1 && m[0] == '@')
                g.adopted.push_back(m.substr(1));
            else if (!m.empty())
                g.members.push_back(m);
        if (fields.size() > 4)
            for (const std::string& t : inkstave::split(fields[4], "|")) {
                // Entries are split at the first colon, so a text may hold colons but no "|":
                // "l_note:See: below" gives l_note the text "See: below". The id must also stand
                // in the members field, which fixes where the text appears.
                const auto colon = t.find(':');
                const std::string id = t.substr(0, colon);
                if (colon == std::string::npos || std::find(g.members.begin(), g.members.end(), id) == g.members.end())
                    throw WindowError(where + "the text " + t + " is for no member of " + g.id);
                g.texts[id] = t.substr(colon + 1);
            }
        out.push_back(std::move(g));
    });
    return out;
}

const std::vector<SettingsGroup>& settingsGroups()
{
    // The file is read on the first call and kept for the life of the program. If reading or
    // parsing throws, the static stays unset and the next call tries again.
    static const std::vector<SettingsGroup> groups = [] {
        const std::filesystem::path path = dataDir() / "ui" / "settings-groups.tsv";
        return parseSettingsGroups(inkstave::readFileBytes(path), path.string());
    }();
    return groups;
}

std::string generateGlade(const std::string& frame, const SettingsWidgets& table,
                          const std::vector<SettingsGroup>& groups)
{
    // rowsOf sorts by id, so the table's order has to be kept separately for the layout.
    std::map<std::string, std::vector<std::string>> order; // page -> row ids in table order
    std::map<std::string, std::map<std::string, Row>> rowsOf;
    std::map<std::string, std::string> pages;
    std::string objects;
    for (const SettingsWidget& w : table.rows()) {
        // A setting the user never sees (an id beginning "t_invisible", as
        // the lock's digest): an entry outside every page, hidden, masked
        // and not editable, which only the window's own code sets.
        if (inkstave::startsWith(w.id, "t_invisible")) {
            // no_show_all keeps a gtk_widget_show_all on the window from revealing the entry.
            objects += "<object class=\"GtkEntry\" id=\"" + w.id + "\">" + prop("visible", "False") +
                       prop("no_show_all", "True") + prop("editable", "False") + prop("visibility", "False") +
                       prop("can_focus", "False") + "</object>\n";
            continue;
        }
        order[w.page].push_back(w.id);
        if (const auto across = kAcross.find(w.page); across != kAcross.end()) {
            // The id has just been added, so the size less one is this widget's index. With three
            // across, the fifth (index 4) lands in column 1 of row 1. Only the bare widget is
            // placed, without a label cell, which suits check boxes.
            const int at = static_cast<int>(order[w.page].size()) - 1;
            pages[w.page] +=
                "<child>" + widgetXml(w, objects) + packing(at % across->second, at / across->second) + "</child>\n";
        } else
            rowsOf[w.page][w.id] = settingsRow(w, objects);
    }
    // The loop below visits only pages with rows, so a group on any other page would vanish
    // unnoticed. Pages laid out by kAcross have no entry in rowsOf either and thus cannot hold
    // groups.
    for (const SettingsGroup& g : groups)
        if (!rowsOf.count(g.page))
            throw WindowError("The group " + g.id + " is on " + g.page + ", a page without rows of settings");
    for (const auto& [page, rows] : rowsOf) {
        const PageGroups placed(page, groups, rows);
        std::vector<Row> grid;
        std::set<std::string> done;
        for (const std::string& id : order[page]) {
            // A group is placed once, where its first row comes up. With rows a, b, c in the table
            // and a and c in fr_x, the grid holds fr_x and then b.
            const std::string group = placed.outermost(id);
            if (group.empty())
                grid.push_back(rows.at(id));
            else if (done.insert(group).second)
                grid.push_back(placed.row(group));
        }
        for (const std::string& g : placed.memberless())
            grid.push_back(placed.row(g));
        pages[page] = gridRows(grid);
    }
    std::string out = frame;
    const std::string objMark = "<!--@objects@-->";
    const auto at = out.find(objMark);
    if (at == std::string::npos)
        throw WindowError("The frame of the interface description has no place for the objects");
    out.replace(at, objMark.size(), objects);
    for (const auto& [page, xml] : pages) {
        // Every page of the table needs its own mark in the frame. Only the first occurrence is
        // replaced, so a repeated mark is caught by the check that follows.
        const std::string mark = "<!--@settings:" + page + "@-->";
        const auto p = out.find(mark);
        if (p == std::string::npos)
            throw WindowError("The frame of the interface description has no page " + page);
        out.replace(p, mark.size(), xml);
    }
    // A mark still present means that the frame has a page without settings, or one marked twice.
    // The 4 added to the length takes in the closing "@-->", so the message quotes the whole mark.
    const auto left = out.find("<!--@settings:");
    if (left != std::string::npos)
        throw WindowError("The frame of the interface description has a page no setting uses: " +
                          out.substr(left, out.find("@-->", left) - left + 4));
    return out;
}

} // namespace qs::window
