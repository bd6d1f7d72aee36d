// The option rules in the window: the rule engine over the builder's
// widgets, the generic handlers of check buttons and radio buttons, the tab
// colours, the lock marks of a locked overlay and the dependent-option
// handlers. The rules and computations are in ruletables.cpp.
#include "core/modelmap.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/detail/handlers.h"
#include "mainwindow/frame/gladeprepass.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/settings/ruletables.h"
#include "mainwindow/styles/stylelist.h"
#include "services/book/scriptsnippet.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto rlog = &logging::named<"window">;

// The builder's widgets as the rule engine sees them.
class BuilderWidgets : public window::RuleWidgets {
public:
    // The adapter holds a reference and no state of its own, so it must not outlive the view
    // model. The methods below each make one on the stack for a single pass of the rules.
    explicit BuilderWidgets(GtkViewModel& v) : v_(v) {}
    bool exists(const std::string& id) const override
    {
        // An id can name a builder object that is no widget, such as a text buffer. The type test
        // makes the rules treat it as absent.
        GObject* o = v_.object(id);
        return o && GTK_IS_WIDGET(o);
    }
    bool isOn(const std::string& id) const override
    {
        // A rule case names one radio button, such as r_xrpos_centre, while onRadioChanged stores
        // the choice under the group id r_xrpos. The button's own toggle state is therefore read
        // here, and other ids go through the model.
        GObject* o = v_.object(id);
        if (o && GTK_IS_RADIO_BUTTON(o))
            return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(o));
        return v_.get(id).isSet();
    }
    bool sensitive(const std::string& id) const override
    {
        // This reads the widget's own flag, not its parents'. A widget inside an insensitive group
        // can still count as sensitive, and paintLock can lock it.
        GtkWidget* w = v_.widget(id);
        return w && gtk_widget_get_sensitive(w);
    }
    void setSensitive(const std::string& id, bool on) override
    {
        // Going through setWidgetSensitive, not straight to GTK, keeps the label beside the widget
        // in the same state.
        if (GtkWidget* w = v_.widget(id))
            v_.setWidgetSensitive(w, on);
    }
    void setHighlighted(const std::string& id, bool on) override
    {
        if (GtkWidget* w = v_.widget(id)) {
            // Adding a class that is there or removing one that is not has no effect, so painting
            // the same id twice does no harm.
            GtkStyleContext* sc = gtk_widget_get_style_context(w);
            on ? gtk_style_context_add_class(sc, "highlighted") : gtk_style_context_remove_class(sc, "highlighted");
        }
    }
    void grabFocus(const std::string& id) override
    {
        // A widget on a page never shown yet takes no focus: the window's
        // keys would go to a widget that cannot take them.
        if (GtkWidget* w = v_.widget(id); w && gtk_widget_get_realized(w))
            gtk_widget_grab_focus(w);
    }

private:
    GtkViewModel& v_;
};

std::string idOf(GtkWidget* w)
{
    // The name may be null, and a std::string must not be built from a null pointer. The empty id
    // returned instead matches no rule.
    const char* n = w ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
    return n ? n : "";
}

bool active(GtkWidget* w)
{
    return w && GTK_IS_TOGGLE_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

} // namespace

// Sensitivity changes that should reach the label have to come through here. The pairs in
// rowLabels_ are collected at the end of connectOptionHandlers; until then the lookup finds
// nothing and the widget alone changes.
void GtkViewModel::setWidgetSensitive(GtkWidget* w, bool on)
{
    gtk_widget_set_sensitive(w, on);
    // The label beside a settings widget follows it.
    if (auto it = rowLabels_.find(w); it != rowLabels_.end())
        gtk_widget_set_sensitive(it->second, on);
}

void GtkViewModel::markChanged(const std::string& id)
{
    // A change goes unmarked in two cases: while quietSets_ is on, and for an id that
    // isUiUnchanged exempts.
    if (!quietSets_ && !isUiUnchanged(id))
        changed();
}

Value GtkViewModel::sensiVisible(const std::string& k, bool focus, const std::optional<Value>& state)
{
    // A caller that already knows the new state can pass it in; otherwise the model is asked. The
    // value is returned so that handlers such as onCallersClicked can act on the same state the
    // rules used.
    const Value st = state ? *state : get(k);
    BuilderWidgets w(*this);
    optionRules.apply(w, k, st.isSet(), focus);
    // The lock's rule sets btn_adjust_spacing by the switch alone, so colorLinesOnPage has to run
    // after the rules to bring the line count back into play.
    if (k == "c_lockUI4Layout")
        colorLinesOnPage();
    return st;
}

void GtkViewModel::onSimpleClicked(GtkWidget* btn)
{
    // This is the default for check buttons whose id starts with c_. Several special handlers call
    // it first and then add their own effect, so a change here reaches them too.
    const std::string id = idOf(btn);
    sensiVisible(id);
    // A load recolours once at its end.
    if (!loadingConfig)
        colorTabs();
    markChanged(id);
}

void GtkViewModel::onSimpleFocusClicked(GtkWidget* btn)
{
    // Unlike onSimpleClicked, this neither recolours the tabs nor marks a change. It applies the
    // rules and moves the focus to the first widget the button's rule governs.
    sensiVisible(idOf(btn), true);
}

void GtkViewModel::onCallersClicked(GtkWidget* btn)
{
    const std::string id = idOf(btn);
    const Value st = sensiVisible(id, true);
    // The first four characters tell footnotes from cross-references: c_fnautocallers gives c_fn,
    // hence c_fnomitcaller and c_fnpageresetcallers, and c_xrautocallers gives c_xr in the same
    // way.
    const std::string stem = id.substr(0, 4);
    set(stem + "omitcaller", st, -1, true, !quietSets_);
    set(stem + "pageresetcallers", st, -1, true, !quietSets_);
    markChanged(id);
}

void GtkViewModel::onRadioChanged(GtkWidget* btn)
{
    const std::string id = idOf(btn);
    // The id splits at its second underscore: r_xrpos_centre gives the group r_xrpos and the value
    // centre. An id without an underscore is turned away too, because npos + 1 wraps to 0 and the
    // second search also fails.
    const auto first = id.find('_');
    const auto second = id.find('_', first + 1);
    if (second == std::string::npos)
        return;
    const std::string group = id.substr(0, second), value = id.substr(second + 1);
    // The signal comes both from the button that goes off and from the one that comes on. Only the
    // active one may write the group's value, or the old choice could overwrite the new one.
    if (active(btn))
        ViewModel::set(group, Value(value), -1, true, true);
    sensiVisible(group);
    if (group == "r_book")
        showBookScope();
    if (inkstave::startsWith(id, "r_book_") && get("r_book").text() != "module") {
        // The book chooser and the window title follow the scope (they are
        // part of the print-run controls).
        if (mw)
            gtk_window_set_title(GTK_WINDOW(mw), getDialogTitle().c_str());
    }
    // markChanged tests the button's own id. An exemption that is listed for the whole group has
    // to be tested here.
    if (!isUiUnchanged(group))
        markChanged(id);
}

void GtkViewModel::colorTabs()
{
    // The callbacks are all that tabMarkup learns of the window, which keeps it free of GTK. They
    // capture this and are used within this call.
    window::TabState st;
    st.text = [this](const std::string& id) { return get(id).text(); };
    st.on = [this](const std::string& id) { return get(id).isSet(); };
    st.visible = [this](const std::string& id) {
        GtkWidget* w = widget(id);
        return w && gtk_widget_get_visible(w);
    };
    st.translate = [](const std::string& s) { return _(s); };
    for (const window::TabLabel& l : window::tabLabels()) {
        GtkWidget* w = widget(l.label);
        if (!w || !GTK_IS_LABEL(w))
            continue;
        // The result is Pango markup with its text already escaped, so it must be set as markup;
        // as plain text the tags would show.
        gtk_label_set_markup(GTK_LABEL(w), window::tabMarkup(l, st).c_str());
    }
}

void GtkViewModel::paintLock(const std::string& wid, bool lock, bool editableOverride)
{
    // Without a builder there are no widgets to mark.
    if (!builder)
        return;
    BuilderWidgets w(*this);
    // The radios map lets the engine turn a group id into the ids of its buttons, since a group
    // has no widget of its own to lock.
    optionRules.paintLock(w, wid, lock, editableOverride, radios);
}

void GtkViewModel::unpaintUnlock()
{
    BuilderWidgets w(*this);
    optionRules.unpaintUnlock(w);
}

double GtkViewModel::readConfig(const std::string& cfgname, bool updatebklist)
{
    if (!builder)
        return ViewModel::readConfig(cfgname, updatebklist);
    // The marks of the former configuration go before the read. Cleared afterwards, they would
    // take along the locks that the read itself sets.
    unpaintUnlock();
    const double res = ViewModel::readConfig(cfgname, updatebklist);
    BuilderWidgets w(*this);
    // The locks of the overlays just read stay; the rules skip them.
    optionRules.applyAllCheckRows(w);
    colorTabs();
    showCoverPreview();
    changed(false); // the window holds what the file holds
    return res;
}

void GtkViewModel::reapplyOptionRules()
{
    if (!builder)
        return;
    // No value is read here and the locks stay, as does the changed mark. Only what follows from
    // the present values is worked out again.
    BuilderWidgets w(*this);
    optionRules.applyAllCheckRows(w);
    colorTabs();
    showBookScope();
    // The whole-lines buttons act only while the count is not whole (the
    // lock's rule above makes Spacing sensitive whatever the count).
    colorLinesOnPage();
}

void GtkViewModel::wiggleCurrentTabLabel()
{
    GtkWidget* l = widget("lb_StyleEditor");
    if (!l || !GTK_IS_LABEL(l))
        return;
    const std::string text = _("Styles");
    // The label starts with eight leading spaces and loses one a step, so it slides into place and
    // ends as the plain text. Nine steps of 80 ms take about 0.7 seconds.
    for (int i = 8; i >= 0; --i) {
        gtk_label_set_text(GTK_LABEL(l), (std::string(static_cast<std::size_t>(i), ' ') + text).c_str());
        // The sleep blocks the main loop, so pending events are run before and after it to get
        // each step drawn. Other handlers may therefore run inside this loop, which is why
        // onEditStyleClicked calls it as its last step.
        while (gtk_events_pending())
            gtk_main_iteration();
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        while (gtk_events_pending())
            gtk_main_iteration();
    }
}

void GtkViewModel::setOneTwoColumnLabel()
{
    // The button's text depends on c_doublecolumn, so this has to be called again whenever that
    // option changes.
    if (GtkWidget* b = widget("c_differentColLayout"); b && GTK_IS_BUTTON(b))
        gtk_button_set_label(GTK_BUTTON(b),
                             window::differentColLayoutLabel(get("c_doublecolumn").isSet(), [](const std::string& s) {
                                 return _(s);
                             }).c_str());
}

// ---- Dependent options ---------------------------------------------------------------

void GtkViewModel::onLocalFRTclicked(GtkWidget*)
{
    // A load brings its own value for the colophon and must not create a file, so the whole
    // handler is left to the user's clicks.
    if (loadingConfig)
        return;
    const bool on = get("c_frontmatter").isSet();
    set("c_colophon", Value(!on), -1, true, !quietSets_);
    if (!on)
        return;
    const fs::path dir = configPath();
    if (dir.empty())
        return;
    std::error_code ec;
    const fs::path frt = dir / "FRTlocal.sfm";
    // Front matter is generated only where there is none or an empty file, so text the user has
    // edited is kept. When the size cannot be read, file_size returns the largest value, not 0,
    // and the file is left alone.
    if (!fs::exists(frt, ec) || fs::file_size(frt, ec) == 0)
        generateFrontMatter();
}

void GtkViewModel::onFnPosChanged(GtkWidget*)
{
    // This handler and onXrefLocnClicked set each other's group. It ends after one round, because
    // the pair then agrees: with footnotes in column and cross-references moved from normal to
    // column, fnposForXrpos has nothing more to change.
    if (auto xr = window::xrposForFnpos(get("r_fnpos").text(), get("r_xrpos").text()))
        set("r_xrpos", Value(*xr), -1, true, !quietSets_);
}

void GtkViewModel::onXrefLocnClicked(GtkWidget* btn)
{
    const std::string xr = get("r_xrpos").text();
    if (auto fn = window::fnposForXrpos(xr, get("r_fnpos").text()))
        set("r_fnpos", Value(*fn), -1, true, !quietSets_);
    if (xr == "centre")
        if (GtkWidget* ex = widget("ex_xrListSettings"); ex && GTK_IS_EXPANDER(ex))
            gtk_expander_set_expanded(GTK_EXPANDER(ex), TRUE);
    colorTabs();
    markChanged(idOf(btn));
    // The style setting follows the position only if the stylesheets define x. Blend names f as
    // the style to blend into, and any other position passes no value.
    if (styleEditor && styleEditor->allStyles().count("x")) {
        if (xr == "blend")
            styleEditor->setval("x", "NoteBlendInto", StyleValue(std::string("f")));
        else
            styleEditor->setval("x", "NoteBlendInto", std::nullopt);
    }
}

void GtkViewModel::onVertRuleClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    updateMarginGraphics();
}

void GtkViewModel::on2colClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    updateMarginGraphics();
    if (mw)
        gtk_window_set_title(GTK_WINDOW(mw), getDialogTitle().c_str());
    set("c_layoutAnalysis", Value(false), -1, true, !quietSets_);
    // The indent below is halved or doubled relative to its present value. During a load that
    // would change a figure which already suits the column setting in the file.
    if (loadingConfig)
        return;
    const double indent = get("s_indentUnit", Value(1.0)).number();
    set("s_indentUnit", Value(window::indentForColumns(indent, get("c_doublecolumn").isSet())), -1, true, !quietSets_);
}

void GtkViewModel::onSectionHeadsClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    set("c_parallelRefs", Value(get("c_sectionHeads").isSet()), -1, true, !quietSets_);
}

void GtkViewModel::onScriptChanged(GtkWidget*)
{
    const std::string script = get("fcb_script").text();
    // When the list has no row for the script, the call returns FALSE and leaves the chosen digits
    // as they were.
    if (GtkWidget* d = widget("fcb_fontdigits"); d && GTK_IS_COMBO_BOX(d))
        if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(d), script.c_str()))
            QS_LOG(rlog(), logging::DEBUG) << "No digit mapping for the script " << script;
    // The settings button and its label are of use only for a script whose snippet brings a
    // dialog, so a snippet with an empty structure counts as none.
    const bool dialog =
        hasScriptSnippet(inkstave::asciiLower(script)) && !scriptSnippetFor(script).dialogstruct().empty();
    for (const char* id : {"l_complexScript", "btn_scrsettings"})
        if (GtkWidget* w = widget(id))
            gtk_widget_set_sensitive(w, dialog);
    // The line-break options of a loaded configuration stand as read. Only a script the user picks
    // sets them anew.
    if (loadingConfig)
        return;
    // Jpan, for example, sets the locale ja and switches line breaking on. A script without an
    // entry clears both, so nothing stays behind from the script chosen before.
    if (auto loc = window::cjkLocale(script)) {
        set("t_linebreaklocale", Value(*loc), -1, true, !quietSets_);
        set("c_linebreakon", Value(true), -1, true, !quietSets_);
    } else {
        set("t_linebreaklocale", Value(""), -1, true, !quietSets_);
        set("c_linebreakon", Value(false), -1, true, !quietSets_);
    }
}

void GtkViewModel::onPageNumTitlePageChanged(GtkWidget*)
{
    // This option and c_printConfigName exclude each other. Clearing the other one may run its
    // handler, which finds its own option off and does nothing, so the two cannot loop.
    if (get("c_pageNumTitlePage").isSet())
        set("c_printConfigName", Value(false), -1, true, !quietSets_);
}

void GtkViewModel::onPrintConfigNameChanged(GtkWidget*)
{
    if (get("c_printConfigName").isSet())
        set("c_pageNumTitlePage", Value(false), -1, true, !quietSets_);
}

void GtkViewModel::onResetFNcallersClicked(GtkWidget*)
{
    // An absent project setting becomes an empty string, which nextCallers takes as "no list of
    // its own". Repeated clicks switch between the project's list and the built-in one.
    const std::string proj = projectSetting(std::string_view("footnotes")).value_or("");
    set("t_fncallers", Value(window::nextCallers(get("t_fncallers").text(), proj, window::kBuiltinFnCallers)), -1,
        true);
    changed();
}

void GtkViewModel::onResetXRcallersClicked(GtkWidget*)
{
    const std::string proj = projectSetting(std::string_view("crossrefs")).value_or("");
    set("t_xrcallers", Value(window::nextCallers(get("t_xrcallers").text(), proj, window::kBuiltinXrCallers)), -1,
        true);
    changed();
}

void GtkViewModel::onResetTabGroupsClicked(GtkWidget*)
{
    set("t_thumbgroups", Value(window::kDefaultTabGroups), -1, true, !quietSets_);
}

void GtkViewModel::onverseNumbersClicked(GtkWidget* btn)
{
    onSimpleClicked(btn);
    if (styleEditor && styleEditor->allStyles().count("v"))
        styleEditor->setval(
            "v", "TextProperties",
            StyleValue(std::string(get("c_verseNumbers").isSet() ? "publishable verse" : "nonpublishable verse")));
}

void GtkViewModel::onDirectionChanged(GtkWidget*)
{
    const bool r = get("fcb_textDirection").text() == "rtl";
    // A load only records the direction, so that the binding side read from the configuration is
    // not overwritten.
    if (loadingConfig) {
        rtl = r;
        return;
    }
    // The binding follows only a real change to or from rtl. A move between two other directions
    // leaves the user's choice of binding alone.
    if (r != rtl) {
        rtl = r;
        set("c_RTLbookBinding", Value(r), -1, true, !quietSets_);
    }
}

void GtkViewModel::onEditStyleClicked(GtkWidget* btn)
{
    std::string marker = window::styleLinkMarker(idOf(btn));
    if (marker.empty())
        return;
    // Thumb tabs that take their text from zthumbtab are styled by that marker, so the toc3 link
    // leads there. Switching c_styTextProperties on opens scr_styleSettings through its rule.
    if (marker == "toc3" && get("r_thumbText").text() == "zthumbtab") {
        set("c_styTextProperties", Value(true), -1, true, false);
        marker = "zthumbtab";
    }
    // The credit style's link stands in the credit dialog: the style shows
    // in the main window once the dialog is out of the way.
    if (marker == "x-credit|fig" || marker == "x-credit")
        if (GtkWidget* d = widget("dlg_overlayCredit"))
            gtk_widget_hide(d);
    // For s1+strong-s the base is s1: the combined style is opened if it exists, else s1, and with
    // neither the click does nothing. A marker without a plus sign is its own base, since substr
    // up to npos takes it whole.
    if (inkstave::endsWith(marker, "strong-s")) {
        const std::string base = marker.substr(0, marker.find('+'));
        const auto styles = styleEditor ? styleEditor->allStyles() : std::set<std::string>{};
        if (styles.count(base + "+strong-s"))
            marker = base + "+strong-s";
        else if (styles.count(base))
            marker = base;
        else
            return;
    }
    window::selectStyleMarker(*this, marker);
    if (GtkWidget* nb = widget("nbk_Main"); nb && GTK_IS_NOTEBOOK(nb))
        if (GtkWidget* page = widget("tb_StyleEditor")) {
            // The page number is -1 when the widget is not a direct page of the notebook, and GTK
            // would read -1 as the last page.
            const int n = gtk_notebook_page_num(GTK_NOTEBOOK(nb), page);
            if (n >= 0)
                gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), n);
        }
    if (mw)
        gtk_window_present(GTK_WINDOW(mw));
    wiggleCurrentTabLabel();
}

void GtkViewModel::onProcessScriptClicked(GtkWidget* btn)
{
    colorTabs();
    const Value on = sensiVisible("c_processScript");
    if (GtkWidget* e = widget("btn_editScript")) {
        if (!on.isSet())
            gtk_widget_set_sensitive(e, FALSE);
        else if (!get("btn_selectScript").text().empty())
            gtk_widget_set_sensitive(e, TRUE);
    }
    markChanged(idOf(btn));
}

void GtkViewModel::onIntroOutlineClicked(GtkWidget*)
{
    // The rule has just made c_prettyIntroOutline insensitive. It is cleared as well, so that it
    // cannot stay on where the user is unable to reach it.
    if (!sensiVisible("c_introOutline").isSet())
        set("c_prettyIntroOutline", Value(false), -1, true, !quietSets_);
    markChanged("c_introOutline");
}

void GtkViewModel::onTocClicked(GtkWidget* btn)
{
    // The switch of the automatic table of contents has rules of its own.
    if (idOf(btn) == "c_autoToC")
        onSimpleClicked(btn);
    const window::TocRule r =
        window::tocRule(get("c_usetoc1").isSet(), get("c_usetoc2").isSet(), get("c_usetoc3").isSet(),
                        get("c_autoToC").isSet(), get("c_thumbtabs").isSet());
    // With all three tables off, the first is switched on again, so one stays chosen. That change
    // may run this handler once more, but c_usetoc1 is then on and nothing further is set.
    if (r.setToc1)
        set("c_usetoc1", Value(true), -1, true, !quietSets_);
    if (r.thumbText)
        set("r_thumbText", Value(*r.thumbText), -1, true, !quietSets_);
    // An empty optional means that the rule has no say, and the two buttons keep their state.
    if (r.thumbButtonsSensitive)
        for (const char* id : {"r_thumbText_toc3", "r_thumbText_zthumbtab"})
            if (GtkWidget* w = widget(id))
                gtk_widget_set_sensitive(w, *r.thumbButtonsSensitive);
}

// ---- Connecting the handlers ---------------------------------------------------------

void GtkViewModel::connectOptionHandlers()
{
    auto connect = [this](GObject* o, const char* signal, const std::string& handler) {
        // A handler the interface description names for the signal stands.
        const guint sig = g_signal_lookup(signal, G_OBJECT_TYPE(o));
        // A signal that the object's type does not have gives 0. One that already has an unblocked
        // handler is left alone, or a click would be handled twice. Through this lambda, then, the
        // first handler connected to a signal wins.
        if (!sig || g_signal_has_handler_pending(o, sig, 0, FALSE))
            return;
        if (GCallback cb = window::findHandler(handler))
            g_signal_connect(o, signal, cb, this);
    };
    for (const std::string& id : allControls) {
        GObject* o = object(id);
        if (!o)
            continue;
        const std::string handler = window::emittedHandler(id);
        if (GTK_IS_RADIO_BUTTON(o)) {
            connect(o, "toggled", "onRadioChanged");
            // The lambda would refuse a second handler on the same signal, so this one is
            // connected directly. Connecting it after makes it run once onRadioChanged has stored
            // the group's new value, which onFnPosChanged and onXrefLocnClicked read.
            if (!handler.empty())
                g_signal_connect_after(o, "toggled", window::findHandler(handler), this);
        } else if (GTK_IS_CHECK_BUTTON(o) && inkstave::startsWith(id, "c_"))
            connect(o, "toggled", handler.empty() ? "onSimpleClicked" : handler);
        else if (!handler.empty())
            connect(o, GTK_IS_COMBO_BOX(o) ? "changed" : "clicked", handler);
        else if (GTK_IS_BUTTON(o) && inkstave::startsWith(id, "lb_style_"))
            connect(o, "clicked", "onEditStyleClicked");
    }
    // A setting the user edits marks the configuration changed (check and
    // radio buttons do through their handlers above), so that the window
    // knows its unsaved changes; what code sets quietly and what a load
    // sets mark nothing.
    struct Watch {
        GtkViewModel* v;
        std::string id;
    };
    // Several rows of the model may name the same widget; the set keeps it from being watched
    // twice. The watching has to follow the loop above, because connect would refuse fcb_script
    // its onScriptChanged if "changed" already had a handler.
    std::set<std::string> watched;
    for (const ModelInfo& row : ModelMap::instance()) {
        if (!row.widget || !watched.insert(*row.widget).second)
            continue;
        GObject* o = object(*row.widget);
        if (!o || GTK_IS_TOGGLE_BUTTON(o))
            continue;
        // A spin button is also an entry in GTK 3, so it must be tested first to get
        // "value-changed". A type without a signal here is not watched.
        const char* signal = GTK_IS_SPIN_BUTTON(o) || GTK_IS_RANGE(o)                          ? "value-changed"
                             : GTK_IS_ENTRY(o) || GTK_IS_COMBO_BOX(o) || GTK_IS_TEXT_BUFFER(o) ? "changed"
                             : GTK_IS_COLOR_BUTTON(o)                                          ? "color-set"
                                                                                               : nullptr;
        if (!signal)
            continue;
        // The closure owns the Watch and deletes it when the connection or the object goes, so
        // nothing else may free it.
        g_signal_connect_data(
            o, signal, G_CALLBACK(+[](GObject*, Watch* w) {
                if (!w->v->loadingConfig)
                    w->v->markChanged(w->id);
            }),
            new Watch{this, *row.widget}, +[](gpointer p, GClosure*) { delete static_cast<Watch*>(p); },
            G_CONNECT_DEFAULT);
    }
    for (const std::string& id : allControls)
        if (inkstave::startsWith(id, "c_") || inkstave::startsWith(id, "s_") || inkstave::startsWith(id, "t_") ||
            inkstave::startsWith(id, "r_"))
            if (GObject* o = object(id); o && GTK_IS_WIDGET(o)) {
                // A widget receives button releases only if its event mask asks for them, so the
                // mask is widened before the handler is connected.
                gtk_widget_add_events(GTK_WIDGET(o), GDK_BUTTON_RELEASE_MASK);
                connect(o, "button-release-event", "button_release_callback");
            }
    if (GObject* find = object("t_find"); find && GTK_IS_ENTRY(find)) {
        gtk_entry_set_icon_from_icon_name(GTK_ENTRY(find), GTK_ENTRY_ICON_PRIMARY, "edit-find-symbolic");
        gtk_entry_set_icon_from_icon_name(GTK_ENTRY(find), GTK_ENTRY_ICON_SECONDARY, "edit-clear-symbolic");
        connect(find, "activate", "onFindActivate");
        connect(find, "key-press-event", "onFindKey");
        connect(find, "icon-press", "onFindClicked");
        // Connected directly, so that the search hears of typing even if "changed" already has a
        // handler.
        g_signal_connect(find, "changed", G_CALLBACK(+[](GtkEntry*, GtkViewModel* v) { v->onFindTyped(); }), this);
    }
    // The labels beside the settings widgets follow their sensitivity, in a
    // page's grid and in the grids of its groups of settings.
    rowLabels_.clear();
    // The list belongs to the caller and is freed below; the objects in it stay the builder's.
    GSList* all = gtk_builder_get_objects(builder);
    for (GSList* l = all; l; l = l->next)
        if (GTK_IS_GRID(l->data) && inkstave::startsWith(idOf(GTK_WIDGET(l->data)), "gr_settings"))
            collectRowLabels(GTK_WIDGET(l->data));
    g_slist_free(all);
}

void GtkViewModel::collectRowLabels(GtkWidget* container)
{
    if (GTK_IS_GRID(container)) {
        GtkGrid* g = GTK_GRID(container);
        // The walk ends at the first row with an empty first column, so the rows have to be filled
        // from 0 without a gap for their labels to be paired.
        for (int row = 0;; ++row) {
            GtkWidget* label = gtk_grid_get_child_at(g, 0, row);
            if (!label)
                break;
            // The grid returns the child that covers a cell. A label spanning both columns
            // therefore comes back for column 1 too and must not be paired with itself.
            GtkWidget* w = gtk_grid_get_child_at(g, 1, row);
            if (w && GTK_IS_LABEL(label) && w != label)
                rowLabels_[w] = label;
        }
    }
    // A group (a frame, box or grid of settings) inside it.
    GList* kids = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* k = kids; k; k = k->next) {
        GtkWidget* kid = GTK_WIDGET(k->data);
        const std::string id = idOf(kid);
        // Only containers named as groups are entered, so the inner parts of other widgets are
        // left out. A grid reached twice, from its parent and from the builder's list, writes the
        // same pairs again.
        if ((GTK_IS_GRID(kid) || GTK_IS_FRAME(kid) || GTK_IS_BOX(kid)) &&
            (inkstave::startsWith(id, "fr_") || inkstave::startsWith(id, "gr_") || inkstave::startsWith(id, "bx_")))
            collectRowLabels(kid);
    }
    g_list_free(kids);
}

} // namespace qs
