// The size and position dialog (dlg_sbPosition) with its page diagram, the
// credit overlay dialog (dlg_overlayCredit), and the picture checks that
// follow the picture the editor shows.
#include "core/value.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/pictures/locpreview.h"
#include "mainwindow/pictures/picedit.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"
#include "ui/dialogs.h"

#include <cctype>
#include <cmath>

namespace qs {

namespace {

// Gives an empty string both for a missing widget and for a chooser with nothing chosen, so
// callers can compare codes without testing for null.
std::string activeId(GtkWidget* w)
{
    const char* id = w ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(w)) : nullptr;
    return id ? id : "";
}

// Refills a chooser; the code kept when still offered, else the choice at
// dflt.
void fillChooser(GtkWidget* w, const std::vector<window::PosChoice>& choices, const std::string& keep, int dflt)
{
    if (!w)
        return;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
    // An emptied chooser has nothing active, and setting an id it does not hold would leave it so;
    // hence the search for the old code.
    bool kept = false;
    for (const auto& c : choices) {
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), c.code.c_str(), c.name.c_str());
        kept = kept || (!keep.empty() && c.code == keep);
    }
    if (kept)
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), keep.c_str());
    else
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), dflt);
}

// The vertical letter of a chooser's code ("Pt" -> "t").
std::string vertLetter(const std::string& code)
{
    return code.size() == 2 && (code[0] == 'P' || code[0] == 'F') ? code.substr(1) : code;
}

// Runs a dialog and hides it: true for OK. Closed by the window manager,
// it is hidden too (a dialog left on the screen would answer nothing) and
// stores nothing, as Cancel.
bool acceptedAndHidden(GtkWidget* dlg)
{
    const int resp = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_hide(dlg);
    return resp == GTK_RESPONSE_OK;
}

int columns(const GtkViewModel& v)
{
    return strToBool(v.get("c_doublecolumn")) ? 2 : 1;
}

} // namespace

void GtkViewModel::savePicChecks()
{
    if (picChecksView)
        picChecksView->savepic();
}

void GtkViewModel::updatePicChecks(const std::string& src)
{
    if (!picChecksView)
        loadPics(false);
    if (picChecksView && !src.empty())
        picChecksView->loadpic(src);
}

// ---- The size and position dialog -------------------------------------------------------

void GtkViewModel::onSBsizeChanged()
{
    const std::string size = activeId(widget("fcb_sbSize"));
    // Refilling changes the active entries, which can run the change handlers while the choosers
    // are half filled. While the count is above zero, onSBpgPosChanged and updatePosnPreview
    // return at once.
    ++posDialogQuiet;
    // No code is kept, so a new size starts at its default place: going from page with "Pt" to
    // full gives "Fc", and col or span start at the top.
    fillChooser(widget("fcb_sbPgPos"), window::pgPosChoices(size, true), {}, window::defaultPgPosChoice(size));
    const std::string vert = vertLetter(activeId(widget("fcb_sbPgPos")));
    GtkWidget* h = widget("fcb_sbHoriz");
    // A span has no side and a column starts at the left; a page-sized picture keeps the side
    // chosen before if horizChoices still offers it.
    const std::string keep = size == "span" ? "-" : size == "col" ? "l" : activeId(h);
    fillChooser(h, window::horizChoices(size, vert), keep, 0);
    for (const char* id : {"fcb_sbHoriz", "l_sbHoriz"})
        if (GtkWidget* x = widget(id))
            gtk_widget_set_sensitive(x, size != "span");
    --posDialogQuiet;
    onSBpgPosChanged();
}

void GtkViewModel::onSBpgPosChanged()
{
    if (posDialogQuiet)
        return;
    const std::string vert = vertLetter(activeId(widget("fcb_sbPgPos")));
    // Paragraphs are counted for p and lines for c. For other letters the spin button goes
    // insensitive and updatePosnPreview then takes 0, so a number left from an earlier place stays
    // out of the code.
    const bool counts = vert == "p" || vert == "c";
    GtkWidget* lines = widget("s_sbLines");
    for (const char* id : {"s_sbLines", "l_sbOffsetNum"})
        if (GtkWidget* x = widget(id))
            gtk_widget_set_sensitive(x, counts);
    ++posDialogQuiet;
    if (lines && vert == "p") {
        if (GtkWidget* l = widget("l_sbOffsetNum"))
            gtk_label_set_text(GTK_LABEL(l), "Number of\nparagraphs:");
        // Paragraphs are whole numbers, so a fraction left from counting lines is cut off: 2.5
        // becomes 2.
        gtk_spin_button_set_digits(GTK_SPIN_BUTTON(lines), 0);
        gtk_spin_button_set_increments(GTK_SPIN_BUTTON(lines), 1, 2);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(lines),
                                  std::trunc(gtk_spin_button_get_value(GTK_SPIN_BUTTON(lines))));
    } else if (lines && vert == "c") {
        if (GtkWidget* l = widget("l_sbOffsetNum"))
            gtk_label_set_text(GTK_LABEL(l), "Number of\nlines:");
        gtk_spin_button_set_digits(GTK_SPIN_BUTTON(lines), 2);
        gtk_spin_button_set_increments(GTK_SPIN_BUTTON(lines), 0.1, 1);
    }
    GtkWidget* h = widget("fcb_sbHoriz");
    // The sides on offer depend on the vertical letter: moving a column picture from h with Center
    // to t finds no Center and falls back to Left, the entry at 0. The current side is an
    // argument, so it is read before fillChooser empties the chooser.
    fillChooser(h, window::horizChoices(activeId(widget("fcb_sbSize")), vert), activeId(h), 0);
    --posDialogQuiet;
    updatePosnPreview();
}

void GtkViewModel::updatePosnPreview()
{
    if (posDialogQuiet)
        return;
    const std::string horiz = activeId(widget("fcb_sbHoriz"));
    if (horiz.empty())
        return;
    GtkWidget* lines = widget("s_sbLines");
    const double n = lines && gtk_widget_get_sensitive(lines) ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(lines)) : 0;
    const std::string code = window::dialogPosCode(activeId(widget("fcb_sbPgPos")), horiz, n);
    // This label is more than display: onSBpositionClicked reads the dialog's result from it after
    // OK, so it must hold the bare code and nothing else.
    if (GtkWidget* l = widget("l_sbPosition"))
        gtk_label_set_text(GTK_LABEL(l), code.c_str());
    if (GtkWidget* img = widget("img_sbPreview")) {
        const std::string key = window::getLocnKey(columns(*this), activeId(widget("fcb_sbSize")), code);
        if (GdkPixbuf* pb = window::dispLocPreview(key)) {
            gtk_image_set_from_pixbuf(GTK_IMAGE(img), pb);
            // The image takes its own reference, so the one returned by dispLocPreview is given up
            // here.
            g_object_unref(pb);
        } else
            gtk_image_clear(GTK_IMAGE(img));
    }
}

// Serves several buttons by their builder names: one beginning with btn_picpos places the selected
// pictures, btn_mapSizePosition edits t_mapPgPos, and any other, or none, edits t_sbPgPos. The
// stored code is parsed into the choosers, the dialog runs, and on OK the new code goes back where
// the old one came from.
void GtkViewModel::onSBpositionClicked(GtkWidget* btn)
{
    GtkWidget* dlg = widget("dlg_sbPosition");
    if (!dlg)
        return;
    const std::string bid = btn ? gtk_buildable_get_name(GTK_BUILDABLE(btn)) : "";
    const bool pictures = bid.rfind("btn_picpos", 0) == 0;
    const std::string target = bid == "btn_mapSizePosition" ? "t_mapPgPos" : "t_sbPgPos";
    std::string code;
    if (pictures) {
        if (!picListView || picListView->rows().selected().empty()) {
            doStatus("Select the pictures to place first.");
            return;
        }
        // Only the first selected row fills the dialog, though the choice made there goes to all
        // the selected rows.
        const window::PicRow& r = picListView->rows().rows()[picListView->rows().selected().front()];
        code = r[window::pcPgpos];
        // The row's own size: a code without a size letter keeps it.
        const std::string size = r[window::pcSize].empty() ? "col" : r[window::pcSize];
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbSize")), size.c_str());
    } else
        code = get(target).text();
    if (code.empty())
        code.assign(1, 't');
    if (activeId(widget("fcb_sbSize")).empty())
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbSize")), "col");
    if (const auto p = window::parseDialogPos(code)) {
        const std::string was = activeId(widget("fcb_sbSize"));
        if (!p->sizeLetter.empty())
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbSize")), p->sizeLetter == "F" ? "full" : "page");
        else if (was == "page" || was == "full")
            // A page-sized place always carries its letter: this one is in
            // the text's columns.
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbSize")), p->vert == "B" ? "span" : "col");
        // A place that fits both sizes keeps the one it has: t with span stays span, while B with
        // col becomes span and hl with span becomes col.
        if (p->sizeLetter.empty() && (p->vert == "B") != (activeId(widget("fcb_sbSize")) == "span") &&
            std::string("Bhpc").find(p->vert) != std::string::npos)
            // Below the notes only spans; before a verse, after a paragraph
            // and beside the text only a column.
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbSize")), p->vert == "B" ? "span" : "col");
        // Comes after the size is settled and before the stored place is set, because it refills
        // the position chooser and puts it at the default. The place then goes in before the side,
        // whose entries depend on it, and the count last, once the digits suit the place.
        onSBsizeChanged();
        const std::string size = activeId(widget("fcb_sbSize"));
        const std::string letter = size == "page" ? "P" : size == "full" ? "F" : "";
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbPgPos")), (letter + p->vert).c_str());
        if (!p->horiz.empty())
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbHoriz")), p->horiz.c_str());
        else if (size == "span")
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_sbHoriz")), "-");
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget("s_sbLines")), p->lines);
    }
    updatePosnPreview();
    if (!acceptedAndHidden(dlg))
        return;
    const std::string chosen = gtk_label_get_text(GTK_LABEL(widget("l_sbPosition")));
    if (pictures) {
        if (configLocked()) {
            doStatus("The configuration is locked: the pictures keep their places.");
            return;
        }
        // The rows must change first, since writeBack copies only edited rows into the records.
        picListView->setPosition(activeId(widget("fcb_sbSize")), chosen);
        if (picinfos)
            picListView->writeBack(*picinfos);
        changed();
    } else
        set(target, Value(chosen));
}

// ---- The credit overlay -----------------------------------------------------------------

void GtkViewModel::onOverlayCreditClicked()
{
    GtkWidget* dlg = widget("dlg_overlayCredit");
    if (!dlg)
        return;
    if (!picListView || picListView->rows().selected().empty()) {
        doStatus("Select a picture first.");
        return;
    }
    const std::string src = picListView->rows().rows()[picListView->rows().selected().front()][window::pcSrc];
    updatePicChecks(src);
    // An empty field reads as "bl,0,None", so the dialog starts at the bottom left, unrotated; a
    // text that does not parse leaves the choosers as they were.
    if (const auto box = window::parseCreditBox(get("t_piccreditbox").text())) {
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_plCreditVpos")), box->vpos.c_str());
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_plCreditHpos")), box->hpos.c_str());
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("fcb_plCreditRotate")),
                                    box->rotation == "None" || box->rotation.empty() ? "0" : box->rotation.c_str());
        GtkWidget* style = gtk_bin_get_child(GTK_BIN(widget("ecb_plCreditBoxStyle")));
        gtk_entry_set_text(GTK_ENTRY(style), box->style.c_str());
    }
    gtk_entry_set_text(GTK_ENTRY(widget("t_plCreditText")), get("l_piccredit").text().c_str());
    if (!acceptedAndHidden(dlg))
        return;
    if (configLocked()) {
        doStatus("The configuration is locked: the credit is not changed.");
        return;
    }
    const std::string style = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget("ecb_plCreditBoxStyle")))));
    window::CreditBox box{activeId(widget("fcb_plCreditVpos")), activeId(widget("fcb_plCreditHpos")),
                          activeId(widget("fcb_plCreditRotate")), style};
    // The style is a word: what a box style name may be.
    std::erase_if(box.style, [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_'); });
    // With the style cut to letters, digits and underscores ("my box!" becomes "mybox"), the text
    // composed here has the form parseCreditBox reads back; a comma in the style would break it.
    const std::string settings = window::composeCreditBox(box);
    const std::string text = gtk_entry_get_text(GTK_ENTRY(widget("t_plCreditText")));
    set("t_piccreditbox", Value(settings), -1, true, false);
    set("l_piccredit", Value(text), -1, true, false);
    if (!picChecksView)
        return;
    // Runs before the two credit fields are set directly, so that nothing it stores can replace
    // them.
    picChecksView->savepic();
    if (PicChecks* pc = picChecksView.get(); pc->src) {
        // An emptied credit is taken away, not kept from before.
        pc->cfgShared.set(*pc->src, "piccredit", text);
        pc->cfgShared.set(*pc->src, "piccreditbox", settings);
        pc->changed = true;
    }
    if (strToBool(get("c_plCreditApply2all")) && picinfos) {
        // The files come from both sides: a record may have no row because its book was left out
        // of the list, and a row may name a new file its record does not have yet.
        std::vector<std::string> srcs;
        for (const auto& r : picListView->rows().rows())
            srcs.push_back(r[window::pcSrc]);
        for (const Picture* p : picinfos->get_pics())
            srcs.push_back(p->str("src"));
        picChecksView->setMultiCreditOverlays(srcs, text, settings, src);
    }
    changed();
}

} // namespace qs
