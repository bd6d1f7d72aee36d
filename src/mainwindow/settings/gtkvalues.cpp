// The widget value protocol of the window: get and set by widget id (the
// widget when the description has one, else the model's store), radio groups,
// "+" ids, "[n]" columns, change marking, the initial values and the reset to
// them, and the publication and Strong's variables in their list stores.
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gladeprepass.h"
#include "mainwindow/frame/windowlists.h"
#include "services/logging.h"
#include "ui/widgetvalue.h"

#include <algorithm>

namespace qs {

namespace {

constexpr auto vlog = &logging::named<"window">;

// "id[n]": the id before "[" and the column n; the column given otherwise.
std::pair<std::string, int> splitColumn(std::string_view wid, int sub)
{
    // For "s_x[2]" the bracket is at 3 and the size is 6, so one character from position 4 is
    // parsed and the result is ("s_x", 2). With "s_x[a]" stoi throws, the given column stays, and
    // the bracket is still cut off.
    std::string id(wid);
    const auto open = id.find('[');
    if (open != std::string::npos && id.back() == ']') {
        try {
            sub = std::stoi(id.substr(open + 1, id.size() - open - 2));
        } catch (const std::exception&) {
            QS_LOG(vlog(), logging::DEBUG) << "No column number in " << id;
        }
        id.resize(open);
    }
    return {id, sub};
}

// No destination means the publication variables, "strongs" the Strong's list. Any other name
// gives null, which the callers take as having no variables.
GtkListStore* varStore(const GtkViewModel& v, const std::optional<std::string>& dest)
{
    if (!dest)
        return GTK_LIST_STORE(v.object("ls_zvarList"));
    if (*dest == "strongs")
        return GTK_LIST_STORE(v.object("ls_strvarList"));
    return nullptr;
}

// The row of a variable, or false.
bool findVar(GtkListStore* ls, const std::string& name, GtkTreeIter& it)
{
    // On success the iterator is left on the matching row for the caller to read or write. Column
    // 0 holds the name, and each name fetched is a copy to be freed.
    for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(ls), &it); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(ls), &it)) {
        gchar* n = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &n, -1);
        const bool match = n && name == n;
        g_free(n);
        if (match)
            return true;
    }
    return false;
}

} // namespace

bool GtkViewModel::isUiUnchanged(const std::string& id) const
{
    const auto& ids = window::uiUnchanged();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Value GtkViewModel::get(std::string_view wid, const Value& dflt, int sub) const
{
    return get(wid, dflt, sub, false);
}

Value GtkViewModel::get(std::string_view wid, const Value& dflt, int sub, bool skipmissing) const
{
    auto [id, col] = splitColumn(wid, sub);
    // A configuration keeps the level the window shows it at.
    if (id == "+uiChangeLevel")
        return Value(std::to_string(uilevel));
    // Ids without a widget are answered from the model's store. The note in the log is left out
    // for "_" and "r_" ids, where having no widget is nothing unusual.
    GObject* o = object(id);
    if (!o) {
        const Value v = ViewModel::get(id, dflt, -1);
        if (!skipmissing && !inkstave::startsWith(id, "_") && !inkstave::startsWith(id, "r_"))
            QS_LOG(vlog(), logging::DEBUG) << "Can't get " << id << " in the model. Returning " << v.text();
        return v;
    }
    // A single radio button answers with its own on or off state. A group id such as "r_book" is
    // normally no object and has been answered from the store above; an object that is no toggle
    // button is answered from there as well.
    if (inkstave::startsWith(id, "r_")) {
        if (GTK_IS_TOGGLE_BUTTON(o))
            return Value(static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(o))));
        return ViewModel::get(id, dflt, -1);
    }
    return getWidgetVal(id, o, dflt, false, col);
}

void GtkViewModel::set(std::string_view wid, const Value& value, int sub, bool skipmissing, bool mod)
{
    auto [id, col] = splitColumn(wid, sub);
    // The handlers a quiet write sets off mark no change either.
    struct Quiet {
        // A counter and not a flag, because a quiet write may set off handlers that make quiet
        // writes of their own. The destructor lowers it on each of the many returns below, and
        // only if this call raised it.
        int& n;
        bool on;
        ~Quiet()
        {
            if (on)
                --n;
        }
    } quiet{quietSets_, !mod};
    if (!mod)
        ++quietSets_;
    // The status bar is shown or hidden by whether there is text, so an empty message hides it.
    if (id == "l_statusLine")
        showStatusBar(value.isText() && !value.asText().empty());
    GObject* o = object(id);
    if (!o) {
        std::string group, button;
        if (inkstave::startsWith(id, "+")) {
            // The configuration's interface level applies outside a load; a
            // configuration that names none leaves the level as it is.
            if (id == "+uiChangeLevel") {
                if (!value.absent() && !inkstave::trim(value.text()).empty())
                    set_uiChangeLevel(value.text());
                return;
            }
            ViewModel::set(id, value, -1, skipmissing, false);
            return;
        }
        // An id for one button is turned into the value of its group. Switching on stores the
        // button's name and an empty text clears the group. A plain "off" is ignored, since it
        // does not tell which other button is on.
        if (window::splitRadioId(id, group, button)) {
            // One button of a group the description lacks.
            if (value.isSet())
                ViewModel::set("r_" + group, Value(button), -1, true, false);
            else if (value.isText() && value.asText().empty())
                ViewModel::set("r_" + group, Value(""), -1, true, false);
            return;
        }
        if (inkstave::startsWith(id, "r_")) { // a group: its buttons show the value
            // The store is written before the button is switched, so a handler that runs on the
            // toggle already reads the new value. An unknown value is stored but moves no button.
            ViewModel::set(id, value, -1, true, false);
            if (!value.absent())
                if (GObject* b = object(id + "_" + value.text()); b && GTK_IS_TOGGLE_BUTTON(b))
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
            return;
        }
        // Check boxes, expert TeX options, "_" ids and calls with skipmissing are stored without a
        // note; the value itself is stored in each case.
        const bool expert = inkstave::startsWith(id, "s_") && TeXpert::hasopt(id.substr(2));
        if (!inkstave::startsWith(id, "c_") && !expert && !skipmissing && !inkstave::startsWith(id, "_"))
            // Settings whose widget the window does not have yet keep their
            // value in the model: a note for the log, not for the user.
            QS_LOG(vlog(), logging::DEBUG) << "Can't set " << id << " in the model";
        ViewModel::set(id, value, -1, skipmissing, false);
        return;
    }
    // Text is converted by strToBool, because "a text is there" would not tell yes from no; other
    // kinds of value go by isSet.
    if (inkstave::startsWith(id, "r_") && GTK_IS_TOGGLE_BUTTON(o))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(o), value.isText() ? strToBool(value) : value.isSet());
    else
        setWidgetVal(id, o, value, false, col);
    // Only writes to a real widget get this far. Labels, notebooks and the ids listed as unchanged
    // do not count as edits of the configuration.
    if (mod && !inkstave::startsWith(id, "lb_") && !inkstave::startsWith(id, "nbk_") && !isUiUnchanged(id))
        changed(true);
}

void GtkViewModel::setMarkup(std::string_view wid, const std::string& markup)
{
    if (GObject* o = object(std::string(wid)))
        setWidgetVal(std::string(wid), o, Value(markup), true);
}

// Whatever the widgets hold at this moment becomes the state that later resets return to, so it
// has to run before a configuration is loaded. It ends with a reset, which brings the store and
// the widgets to that state at once.
void GtkViewModel::getInitValues(bool addtooltips)
{
    initValues_.clear();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ModelInfo& row : ModelMap::instance())
        if (row.widget)
            entries.emplace_back(row.key(), *row.widget);
    // Buttons have no key: they take part in the tooltips but get no initial value.
    for (const std::string& b : btnControls)
        entries.emplace_back("", b);
    for (const auto& [key, id] : entries) {
        if (id.empty())
            continue;
        if (addtooltips && !(!key.empty() && key.back() == '_')) {
            if (GObject* o = object(id)) {
                if (!GTK_IS_WIDGET(o))
                    continue;
                // The key and id go on a new line under an existing tooltip, so "Size" becomes
                // "Size" followed by "key (id)".
                const std::string add = key == "config/notes" ? key + "(" + id + ")" : key + " (" + id + ")";
                char* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(o));
                const std::string t = tip ? std::string(tip) + "\n" + add : add;
                g_free(tip);
                gtk_widget_set_tooltip_text(GTK_WIDGET(o), t.c_str());
            }
        }
        // Radio groups are left out here, as their value is the name of the active button and is
        // collected in the loop below.
        if (!key.empty() && !inkstave::startsWith(id, "r_"))
            initValues_[id] = get(id, Value(), -1, true);
    }
    for (const auto& [group, values] : radios)
        for (const auto& v : values)
            if (GObject* b = object("r_" + group + "_" + v);
                b && GTK_IS_TOGGLE_BUTTON(b) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b)))
                initValues_["r_" + group] = Value(v);
    // A file-valued setting shows its choice in a label and in its button's
    // tooltip: a reset empties both, so that no file another configuration
    // chose stays on show.
    for (const ViewAttribute& a : viewAttributes()) {
        std::vector<std::string> ids;
        if (*a.label)
            ids.emplace_back(a.label);
        if (const ModelInfo* row = ModelMap::instance().find(a.key); row && row->widget)
            ids.push_back(*row->widget);
        // Looking the id up in initValues_ creates an entry if there is none. Only an absent value
        // is replaced, by the text now shown or an empty one; without that, resetToInitValues
        // would skip the id and leave an old file name in view.
        for (const auto& id : ids)
            if (object(id))
                if (Value& v = initValues_[id]; v.absent())
                    v = Value(get(id, Value(""), -1, true).text());
    }
    resetToInitValues();
}

// With updatebklist false the controls listed by nonResetControls keep their values. The model's
// own reset goes first and the recorded widget values are written after it, all with loadingConfig
// raised so that other code can tell this from the user's edits.
void GtkViewModel::resetToInitValues(bool updatebklist)
{
    loadingConfig = true;
    ViewModel::resetToInitValues(updatebklist);
    diglotViews.clear();
    polyglots.clear();
    gtkpolyglot.reset();
    // This call empties the publication variables only; the Strong's list has its own store.
    clearvars(std::nullopt);
    const auto& keep = nonResetControls();
    for (const auto& [id, v] : initValues_) {
        if (!updatebklist && std::find(keep.begin(), keep.end(), id) != keep.end())
            continue;
        // Absent values are skipped, except for "bl_" ids, which are written even then so that
        // they are emptied.
        if (inkstave::startsWith(id, "bl_") || !v.absent())
            set(id, v, -1, true, true);
    }
    rtl = false;
    loadingConfig = false;
}

std::string GtkViewModel::getvar(const std::string& k, const std::string& dflt,
                                 const std::optional<std::string>& dest) const
{
    GtkListStore* ls = varStore(*this, dest);
    GtkTreeIter it;
    // The default is for an unknown variable or destination. A variable that exists with a null
    // value gives an empty string instead.
    if (!ls || !findVar(ls, k, it))
        return dflt;
    gchar* v = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 1, &v, -1);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

void GtkViewModel::setvar(const std::string& k, const std::string& v, const std::optional<std::string>& dest,
                          bool editable, const std::optional<std::string>& colour)
{
    GtkListStore* ls = varStore(*this, dest);
    if (!ls)
        return;
    GtkTreeIter it;
    // An existing row is updated in place, so names stay unique and keep their order. Its colour
    // changes only when one is given; a new row goes to the end, without a colour if none was
    // passed.
    if (findVar(ls, k, it)) {
        gtk_list_store_set(ls, &it, 1, v.c_str(), 2, editable, -1);
        if (colour)
            gtk_list_store_set(ls, &it, 3, colour->c_str(), -1);
    } else
        gtk_list_store_insert_with_values(ls, nullptr, -1, 0, k.c_str(), 1, v.c_str(), 2, editable, 3,
                                          colour ? colour->c_str() : nullptr, -1);
}

std::vector<std::string> GtkViewModel::allvars(const std::optional<std::string>& dest) const
{
    std::vector<std::string> out;
    GtkListStore* ls = varStore(*this, dest);
    GtkTreeIter it;
    if (ls)
        for (bool ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(ls), &it); ok;
             ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(ls), &it)) {
            gchar* n = nullptr;
            gtk_tree_model_get(GTK_TREE_MODEL(ls), &it, 0, &n, -1);
            // A null name is returned as an empty string, so the result has one entry for each
            // row, in list order.
            out.push_back(n ? n : "");
            g_free(n);
        }
    return out;
}

void GtkViewModel::clearvars()
{
    clearvars(std::nullopt);
}

void GtkViewModel::clearvars(const std::optional<std::string>& dest)
{
    if (GtkListStore* ls = varStore(*this, dest))
        gtk_list_store_clear(ls);
}

} // namespace qs
