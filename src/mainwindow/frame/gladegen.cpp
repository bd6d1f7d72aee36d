#include "mainwindow/frame/gladegen.h"

#include "core/value.h"
#include "inkstave/text.h"
#include "inkstave/xmlutils.h"
#include "mainwindow/frame/windowerror.h"
#include "mainwindow/frame/windowlists.h"
#include "services/base/error.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qs::window {

namespace {

// Groups whose check boxes stand side by side, so many a row, rather than
// one under the other (the import dialog's choice of what to take).
const std::map<std::string, int> kAcross = {{"ImportWhat", 3}};

std::string esc(const std::string& s)
{
    return inkstave::usfmToUsxEscapes(s);
}

std::string prop(const std::string& name, const std::string& value, bool translatable = false)
{
    return "<property name=\"" + name + "\"" + (translatable ? " translatable=\"yes\"" : "") + ">" + esc(value) +
           "</property>";
}

std::string num(double x)
{
    return reprDouble(x);
}

std::string packing(int col, int row, int width = 1)
{
    return "<packing>" + prop("left_attach", std::to_string(col)) + prop("top_attach", std::to_string(row)) +
           (width > 1 ? prop("width", std::to_string(width)) : "") + "</packing>";
}

std::string signal(const SettingsWidget& w)
{
    if (w.handler.empty())
        return {};
    return "<signal name=\"" + w.signal + "\" handler=\"" + w.handler + "\" swapped=\"no\"/>";
}

std::string bareName(const std::string& id)
{
    return id.substr(id.find('_') + 1);
}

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
    if (w.klass == "GtkCheckButton") {
        s = "<object class=\"GtkCheckButton\" id=\"" + w.id + "\">" + V + N + prop("label", w.label, true) +
            prop("active", w.dflt == "True" ? "True" : "False") + signal(w) + "</object>";
    } else if (w.klass == "GtkSpinButton" || w.klass == "GtkScale") {
        const std::string adj = "adj_" + bareName(w.id);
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
        s += "</items><child internal-child=\"entry\"><object class=\"GtkEntry\">" + V + prop("text", w.dflt) +
             "</object></child></object>";
    } else if (w.klass == "GtkComboBox") {
        const bool entry = inkstave::startsWith(w.id, "ecb_");
        std::string model = "ls_" + bareName(w.id);
        int idColumn = 1;
        if (w.id == "fcb_script")
            model = "ls_scripts";
        else if (w.id == "fcb_fontdigits")
            model = "ls_digits", idColumn = 0;
        else if (w.id == "fcb_impProject")
            model = "ls_projects"; // the project list's rows, chosen by guid
        else {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const auto& c : w.choices)
                rows.emplace_back(entry ? c.value : c.label, c.value);
            objects += listStore(model, rows);
        }
        s = "<object class=\"GtkComboBox\" id=\"" + w.id + "\">" + V + tip + N + prop("model", model) +
            prop("hexpand", "True") + signal(w);
        if (entry) {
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
        s = "<object class=\"GtkColorButton\" id=\"" + w.id + "\">" + V + tip + N +
            (w.dflt.empty() ? std::string() : prop("rgba", w.dflt)) + signal(w) + "</object>";
    } else if (w.klass == "GtkButton") {
        // A font button sets a font, an edit button opens its file, the
        // others choose a file or folder.
        const bool font = inkstave::startsWith(w.id, "bl_");
        const bool edit = inkstave::startsWith(w.id, "btn_edit");
        s = "<object class=\"GtkButton\" id=\"" + w.id + "\">" + V + N +
            prop("label", font ? "Set Font..." : edit ? "Edit..." : "Choose...", true) + prop("tooltip-text", w.dflt) + signal(w) +
            "</object>";
    } else if (w.klass == "GtkLabel") {
        // A label that shows a chosen file's name or path gives up its
        // middle rather than widening its page.
        s = "<object class=\"GtkLabel\" id=\"" + w.id + "\">" + V + prop("label", w.dflt) + prop("xalign", "0") +
            (inkstave::startsWith(w.id, "lb_") ? prop("ellipsize", "middle") : std::string()) + "</object>";
    } else if (w.klass == "GtkTextBuffer") {
        objects += "<object class=\"GtkTextBuffer\" id=\"" + w.id + "\">" + prop("text", w.dflt) + "</object>\n";
        s = "<object class=\"GtkScrolledWindow\">" + V + prop("min_content_height", "60") + prop("hexpand", "True") +
            prop("shadow_type", "in") + "<child><object class=\"GtkTextView\" id=\"textv_" + bareName(w.id) + "\">" +
            V + prop("buffer", w.id) + prop("wrap_mode", "word") + "</object></child></object>";
    } else if (w.isRadio()) {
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

std::string generateGlade(const std::string& frame, const SettingsWidgets& table)
{
    std::map<std::string, std::string> pages;
    std::map<std::string, int> rowsOf;
    std::string objects;
    for (const SettingsWidget& w : table.rows()) {
        // A setting the user never sees (an id beginning "t_invisible", as
        // the lock's digest): an entry outside every page, hidden, masked
        // and not editable, which only the window's own code sets.
        if (inkstave::startsWith(w.id, "t_invisible")) {
            objects += "<object class=\"GtkEntry\" id=\"" + w.id + "\">" + prop("visible", "False") +
                       prop("no_show_all", "True") + prop("editable", "False") + prop("visibility", "False") +
                       prop("can_focus", "False") + "</object>\n";
            continue;
        }
        std::string& page = pages[w.page];
        const int at = rowsOf[w.page]++;
        const std::string widget = widgetXml(w, objects);
        if (const auto across = kAcross.find(w.page); across != kAcross.end())
            page += "<child>" + widget + packing(at % across->second, at / across->second) + "</child>\n";
        else if (w.klass == "GtkCheckButton")
            page += "<child>" + widget + packing(0, at, 2) + "</child>\n";
        else {
            const std::string labelId = w.labelId.empty() ? std::string() : " id=\"" + w.labelId + "\"";
            page += "<child><object class=\"GtkLabel\"" + labelId + "><property name=\"visible\">True</property>" +
                    prop("label", w.label, true) + prop("xalign", "0") + "</object>" + packing(0, at) + "</child>\n";
            page += "<child>" + widget + packing(1, at) + "</child>\n";
        }
    }
    std::string out = frame;
    const std::string objMark = "<!--@objects@-->";
    const auto at = out.find(objMark);
    if (at == std::string::npos)
        throw WindowError("The frame of the interface description has no place for the objects");
    out.replace(at, objMark.size(), objects);
    for (const auto& [page, xml] : pages) {
        const std::string mark = "<!--@settings:" + page + "@-->";
        const auto p = out.find(mark);
        if (p == std::string::npos)
            throw WindowError("The frame of the interface description has no page " + page);
        out.replace(p, mark.size(), xml);
    }
    const auto left = out.find("<!--@settings:");
    if (left != std::string::npos)
        throw WindowError("The frame of the interface description has a page no setting uses: " +
                          out.substr(left, out.find("@-->", left) - left + 4));
    return out;
}

} // namespace qs::window
