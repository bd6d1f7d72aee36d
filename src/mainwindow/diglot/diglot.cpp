// The window's side of a diglot: switching the option, the polyglot table
// made on demand, editing a secondary text's own settings, the merge types
// offered for the number of texts and the width search.
#include "core/polyglotrows.h"
#include "mainwindow/diglot/polyglotsetup.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/xdvinfo.h"
#include "services/i18n.h"
#include "services/minimise.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qs {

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
    if (cfgname)
        if (auto it = polyglots.find("L"); it != polyglots.end())
            it->second.cfg = *cfgname;
    gtkpolyglot->load();
}

void GtkViewModel::onDiglotClicked(GtkWidget*)
{
    sensiVisible("c_diglot");
    colorTabs();
    if (loadingConfig)
        return;
    const bool on = strToBool(get("c_diglot"));
    GtkWidget* twocol = widget("c_doublecolumn");
    if (on) {
        loadPolyglotSettings();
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
        diglotViews.clear();
        if (gtkpolyglot)
            gtkpolyglot->clear();
    }
    updateDialogTitle();
    set("c_layoutAnalysis", Value(false), -1, true, false);
}

bool GtkViewModel::switchToDiglot(const std::string& code)
{
    auto it = diglotViews.find(code);
    if (it == diglotViews.end() || !it->second)
        return false;
    ViewModel& other = *it->second;
    other.writeConfig(other.cfgid());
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
    return true;
}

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
    // Each of its runs is a print: while printing is blocked (a text that
    // cannot be opened, no font) it would only fail, once a run.
    const std::size_t ntexts = gtkpolyglot ? gtkpolyglot->rows().size() : 2;
    if (GtkWidget* b = widget("btn_adjust_diglot"))
        gtk_widget_set_sensitive(b, ntexts < 3 && printReason == 0);
}

void GtkViewModel::update_diglot_polyglot_UI()
{
    const std::size_t ntexts = gtkpolyglot ? gtkpolyglot->rows().size() : 2;
    refreshWidthSearchButton();
    GObject* ls = object("ls_diglotMerge");
    if (!ls || !GTK_IS_LIST_STORE(ls))
        return;
    std::string keep = get("fcb_diglotMerge", Value("scores")).text();
    const auto types = polyglot::mergeTypes(ntexts);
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

std::optional<double> GtkViewModel::diglotWidthSearch(std::vector<std::pair<double, double>>* log)
{
    if (!gtkpolyglot || gtkpolyglot->rows().size() < 2 || !callback || !currentProject() || !reviewReceivedSettings())
        return std::nullopt;
    isDiglotMeasuring = true;
    const auto names = baseTeXPDFnames();
    const fs::path xdv =
        currentProject()->printPath(cfgid()) / ((names.empty() ? std::string() : names.front()) + ".xdv");
    auto objective = [&](double x) -> std::optional<double> {
        gtkpolyglot->setFraction(x);
        JobRequest req;
        req.maxruns = 1;
        req.noview = true;
        auto job = (*callback)(*this, req);
        while (gtk_events_pending())
            gtk_main_iteration();
        if (!job || job->refused || job->res != 0)
            return 20000.0;
        return static_cast<double>(xdvigetpages(xdv));
    };
    const double f = brent(0.0, 1.0, gtkpolyglot->getFraction(), objective, 0.001, log);
    gtkpolyglot->setFraction(f);
    isDiglotMeasuring = false;
    (*callback)(*this);
    return f;
}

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
        isDiglotMeasuring = false;
        widthSearchRuns.clear();
        const auto f = widthSearchFound = diglotWidthSearch(&widthSearchRuns);
        if (f)
            doStatus(_("Width of the primary text: ") + std::to_string(*f * 100).substr(0, 5) + "%");
        if (t)
            gtk_toggle_button_set_active(t, FALSE);
    });
}

} // namespace qs
