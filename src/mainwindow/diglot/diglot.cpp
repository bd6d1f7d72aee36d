// The window's side of a diglot: switching the option, the polyglot table
// made on demand, editing a secondary text's own settings, the merge types
// offered for the number of texts and the width search.
#include "core/polyglotrows.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/xdvinfo.h"
#include "services/i18n.h"
#include "services/minimise.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace qs {

// Refills the polyglot table from the stored records. The table is emptied before the option is
// tested, so with the diglot off no old rows remain; the table object itself is made on first need
// and then kept.
void GtkViewModel::loadPolyglotSettings(const std::optional<std::string>& cfgname)
{
    if (gtkpolyglot)
        gtkpolyglot->clear();
    if (!strToBool(get("c_diglot")))
        return;
    if (!gtkpolyglot) {
        gtkpolyglot = std::make_unique<PolyglotSetup>(*this);
        if (GObject* bx = object("bx_polyglot"); bx && GTK_IS_BOX(bx)) {
            gtk_box_pack_start(GTK_BOX(bx), gtkpolyglot->widget(), TRUE, TRUE, 0);
            gtk_widget_show_all(GTK_WIDGET(bx));
        }
    }
    // The new configuration name goes into the primary's record before load, which builds the rows
    // from the records.
    if (cfgname)
        if (auto it = polyglots.find("L"); it != polyglots.end())
            it->second.cfg = *cfgname;
    gtkpolyglot->load();
}

void GtkViewModel::onDiglotClicked(GtkWidget*)
{
    sensiVisible("c_diglot");
    colorTabs();
    // While a configuration loads, other controls are still being filled, so just the look of this
    // one is updated; no view is made or dropped.
    if (loadingConfig) {
        refreshWidthSearchButton();
        return;
    }
    const bool on = strToBool(get("c_diglot"));
    GtkWidget* twocol = widget("c_doublecolumn");
    if (on) {
        loadPolyglotSettings();
        // Loading the table may already have made this view from its record. If not, one is made
        // here, and a failure is reported while the option stays on.
        if (!diglotViews.count("R")) {
            try {
                createDiglotView("R");
            } catch (const std::exception& e) {
                doStatus(e.what());
            }
        }
        set("c_doublecolumn", Value(true), -1);
        if (twocol)
            gtk_widget_set_sensitive(twocol, FALSE);
    } else {
        if (twocol)
            gtk_widget_set_sensitive(twocol, TRUE);
        setPrintBtnStatus(2, "");
        // Drops the secondary views and the rows but not the records in polyglots, so ticking the
        // option again can rebuild the texts.
        diglotViews.clear();
        if (gtkpolyglot)
            gtkpolyglot->clear();
    }
    updateDialogTitle();
    set("c_layoutAnalysis", Value(false), -1, true, false);
    refreshWidthSearchButton();
}

// Opens a secondary text's configuration in the main window and remembers the primary for the way
// back. Returns false when the code has no view or the configuration cannot be opened.
bool GtkViewModel::switchToDiglot(const std::string& code)
{
    auto it = diglotViews.find(code);
    if (it == diglotViews.end() || !it->second)
        return false;
    ViewModel& other = *it->second;
    // Saved first, so that opening the same configuration in this window finds the view's current
    // values.
    other.writeConfig(other.cfgid());
    // Taken before setPrjConfig, after which prjid, guid and cfgid would name the secondary text.
    otherDiglot = DiglotReturn{prjid(), guid(), cfgid()};
    changeBtnLabel("b_print", _("Return to Primary"));
    if (GtkWidget* b = widget("b_reprint"))
        gtk_widget_set_sensitive(b, FALSE);
    if (!setPrjConfig(other.prjid(), other.guid(), other.cfgid())) {
        otherDiglot.reset();
        changeBtnLabel("b_print", _("Print (Make PDF)"));
        return false;
    }
    set("c_layoutAnalysis", Value(false), -1, true, false);
    // The secondary text prints through its own button while it is edited.
    if (GtkWidget* b = widget("b_print2ndDiglotText"))
        gtk_widget_show(b);
    return true;
}

// The button is visible afterwards even if it was hidden before.
void GtkViewModel::changeBtnLabel(const std::string& id, const std::string& label)
{
    if (GtkWidget* b = widget(id)) {
        gtk_widget_hide(b);
        gtk_button_set_label(GTK_BUTTON(b), label.c_str());
        gtk_widget_show(b);
    }
}

void GtkViewModel::refreshWidthSearchButton()
{
    GtkWidget* b = widget("btn_adjust_diglot");
    if (!b)
        return;
    // The button's own tooltip says what it does; greyed, it says why.
    if (!g_object_get_data(G_OBJECT(b), "qs-tip")) {
        // Kept on the first call, before a reason can replace the tooltip. The button owns the
        // copy and frees it.
        gchar* tip = gtk_widget_get_tooltip_text(b);
        g_object_set_data_full(G_OBJECT(b), "qs-tip", g_strdup(tip ? tip : ""), g_free);
        g_free(tip);
    }
    // Each of its runs is a print: while printing is blocked (a text that
    // cannot be opened, no font) it would only fail, once a run.
    const std::size_t ntexts = gtkpolyglot ? gtkpolyglot->rows().size() : 2;
    // The first reason that applies is shown; an empty text means the search is possible.
    std::string why;
    if (!strToBool(get("c_diglot")))
        why = _("Diglot is off: tick Diglot and choose the second text to search for the best width.");
    else if (ntexts >= 3)
        why = _("Three texts or more share the page: there is no one width to search.");
    else if (printReason != 0)
        why = _("Printing is blocked (the status line says why): each step of the search is a print.");
    gtk_widget_set_sensitive(b, why.empty());
    gtk_widget_set_tooltip_text(b, why.empty() ? static_cast<const char*>(g_object_get_data(G_OBJECT(b), "qs-tip"))
                                               : why.c_str());
}

// Refills the merge types that suit the number of texts and keeps the current choice where it is
// still offered. Otherwise it falls back to "scores". Without a table two texts are assumed.
void GtkViewModel::update_diglot_polyglot_UI()
{
    const std::size_t ntexts = gtkpolyglot ? gtkpolyglot->rows().size() : 2;
    refreshWidthSearchButton();
    GObject* ls = object("ls_diglotMerge");
    if (!ls || !GTK_IS_LIST_STORE(ls))
        return;
    std::string keep = get("fcb_diglotMerge", Value("scores")).text();
    const auto types = polyglot::mergeTypes(ntexts);
    // Emptying the list also loses the combo's active row, so the choice is read before and set
    // again after.
    gtk_list_store_clear(GTK_LIST_STORE(ls));
    bool offered = false;
    for (const auto& [code, label] : types) {
        gtk_list_store_insert_with_values(GTK_LIST_STORE(ls), nullptr, -1, 0, _(label).c_str(), 1, code.c_str(), -1);
        offered = offered || code == keep;
    }
    set("fcb_diglotMerge", Value(offered ? keep : std::string("scores")), -1, true, false);
}

void GtkViewModel::onPolyglotLayoutFocusOut()
{
    if (gtkpolyglot)
        gtkpolyglot->updateLayoutPreview();
}

// Looks for the primary width that gives the fewest pages: each trial sets the widths, prints once
// and counts the pages. Returns the width as a fraction from 0 to 1, or no value when the search
// cannot start or no trial printed.
std::optional<double> GtkViewModel::diglotWidthSearch(std::vector<std::pair<double, double>>* log)
{
    if (!gtkpolyglot || gtkpolyglot->rows().size() < 2 || !callback || !currentProject() || !reviewReceivedSettings())
        return std::nullopt;
    isDiglotMeasuring = true;
    const auto names = baseTeXPDFnames();
    const fs::path xdv =
        currentProject()->printPath(cfgid()) / ((names.empty() ? std::string() : names.front()) + ".xdv");
    // The widths the search starts from, kept when no run of it printed: a
    // fraction that scored only failures is no width to keep.
    const double startPrimary = gtkpolyglot->rows()[0].fraction, startSecondary = gtkpolyglot->rows()[1].fraction;
    int printed = 0;
    auto objective = [&](double x) -> std::optional<double> {
        gtkpolyglot->setFraction(x);
        JobRequest req;
        req.maxruns = 1;
        req.noview = true;
        auto job = (*callback)(*this, req);
        // Lets the window repaint between trials, since the loop does not return to the main loop.
        while (gtk_events_pending())
            gtk_main_iteration();
        // A failed run scores far above any likely page count, so the search moves away from that
        // width instead of stopping.
        if (!job || job->refused || job->res != 0)
            return 20000.0;
        ++printed;
        return static_cast<double>(xdvigetpages(xdv));
    };
    const double f = brent(0.0, 1.0, gtkpolyglot->getFraction(), objective, 0.001, log);
    if (printed)
        gtkpolyglot->setFraction(f);
    else
        gtkpolyglot->setWidths(startPrimary, startSecondary);
    isDiglotMeasuring = false;
    (*callback)(*this);
    if (!printed) {
        auto pct = [](double x) {
            char b[32];
            std::snprintf(b, sizeof b, "%.2f %%", x);
            return std::string(b);
        };
        doStatus(_("No run of the width search printed: the widths stay as they were (") + pct(startPrimary) + " / " +
                 pct(startSecondary) + _("). Print once to see why."));
        return std::nullopt;
    }
    return f;
}

// Setting the toggle from code can bring control back into this handler. The tests of its state
// before each change, and the early returns, end that after one step.
void GtkViewModel::onDiglotAutoAdjust(GtkWidget* btn)
{
    auto* t = GTK_IS_TOGGLE_BUTTON(btn) ? GTK_TOGGLE_BUTTON(btn) : nullptr;
    if (isDiglotMeasuring) {
        if (t && !gtk_toggle_button_get_active(t))
            gtk_toggle_button_set_active(t, TRUE);
        return;
    }
    if (!strToBool(get("c_diglot"))) {
        if (t && gtk_toggle_button_get_active(t))
            gtk_toggle_button_set_active(t, FALSE);
        return;
    }
    if (t && !gtk_toggle_button_get_active(t))
        return;
    // Each trial would be a print, so a blocked print releases the button and lets its tooltip
    // give the reason.
    if (printReason != 0) {
        if (t)
            gtk_toggle_button_set_active(t, FALSE);
        refreshWidthSearchButton();
        return;
    }
    // The search runs a score of prints: from the main loop, not inside the
    // button's own signal (the toolkit's state of the pressed button must
    // not be held across them). Meanwhile a press only keeps it pressed.
    isDiglotMeasuring = true;
    onIdle([this, t] {
        // Cleared because the search sets the flag itself once its own conditions hold.
        isDiglotMeasuring = false;
        widthSearchRuns.clear();
        const auto f = widthSearchFound = diglotWidthSearch(&widthSearchRuns);
        // A fraction of 0.5234 becomes "52.340000", cut to five characters: "52.34%".
        if (f)
            doStatus(_("Width of the primary text: ") + std::to_string(*f * 100).substr(0, 5) + "%");
        // The flag is down again here, so the handler takes this change as a plain release and
        // returns.
        if (t)
            gtk_toggle_button_set_active(t, FALSE);
    });
}

} // namespace qs
