// What the window tells about settings that arrive from elsewhere: one
// dialog that lists what was switched off or removed on the way in, and,
// before the first print of such settings, one that lists what they switch
// on and which of the files they name are missing here.
#include "core/arrival.h"
#include "core/project.h"
#include "inkstave/text.h"
#include "mainwindow/frame/gtkview.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "typeset/switchedon.h"
#include "ui/dialogs.h"

namespace qs {

namespace {

// A message dialog whose list of lines scrolls: however long the list, the
// dialog stays within the screen. A text to read after the list follows it.
GtkWidget* listDialog(GtkWindow* parent, GtkMessageType type, const std::string& text, const std::string& secondary,
                      const std::vector<std::string>& lines, const std::string& after = {})
{
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), "Quireset");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", secondary.c_str());
    std::string list;
    for (const auto& l : lines)
        list += (list.empty() ? "" : "\n") + std::string("\u2022 ") + l;
    // A plain label, not markup: an ampersand or angle bracket in a file name shows as it is.
    GtkWidget* label = gtk_label_new(list.c_str());
    gtk_widget_set_name(label, "arrival-list");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // There is no sideways scrolling, so the label has to wrap. In height the area follows its
    // content up to 360 pixels, and only a longer list gets a scroll bar.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 360);
    gtk_container_add(GTK_CONTAINER(scroll), label);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    // Running a dialog shows the dialog itself but not children that were added to it, so the list
    // and the note below are shown here.
    gtk_widget_show_all(scroll);
    if (!after.empty()) {
        GtkWidget* note = gtk_label_new(after.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(note), 70);
        gtk_label_set_xalign(GTK_LABEL(note), 0.0);
        gtk_box_pack_start(GTK_BOX(area), note, FALSE, FALSE, 0);
        gtk_widget_show(note);
    }
    // It comes back without buttons and not yet running: the caller adds the buttons, runs it and
    // destroys it.
    return dlg;
}

} // namespace

// Purely informative: there is one button, and the answer is not looked at. With no notes no
// dialog appears.
void GtkViewModel::showArrivalNotes(const std::string& from, const std::vector<std::string>& notes)
{
    if (notes.empty())
        return;
    // Each note is logged as well, so the list can still be read after the dialog is closed.
    for (const auto& n : notes)
        QS_LOG(logging::getLogger("window"), logging::INFO) << n;
    GtkWidget* dlg = listDialog(
        questionParent(), GTK_MESSAGE_WARNING, _("Some of what arrived was switched off or removed"),
        inkstave::replaceAll(_("What came in {} was changed, so that nothing runs and nothing is locked before you "
                               "have looked at it:"),
                             "{}", from),
        notes);
    gtk_dialog_add_button(GTK_DIALOG(dlg), _("_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

// Returns true when the print may go ahead. The mark that the settings came from elsewhere is
// cleared once the user agrees or when there is nothing to ask about; after a cancel it stays, so
// the next print asks again.
bool GtkViewModel::reviewReceivedSettings()
{
    const std::filesystem::path cfgdir = configPath();
    // No recorded origin means there is nothing to review, which is the case for the user's own
    // settings and for those already agreed to.
    const auto from = receivedFrom(cfgdir);
    if (!from)
        return true;
    const auto items = switchedOn(*this);
    // Files they name outside the project are used only once the user says
    // so here.
    const auto held = heldBackFiles(*this);
    // Settings that switch on nothing and name no outside file need no question, and without the
    // mark later prints do not look again.
    if (items.empty() && held.empty()) {
        clearReceived(cfgdir);
        return true;
    }
    std::vector<std::string> lines;
    bool missing = false;
    for (const auto& it : items) {
        // An entry without a file uses something built in. One with a file that is absent reads
        // like "Cover: front.pdf (missing here)".
        std::string line = it.what + ": " + (it.file.empty() ? _("the program's own") : it.file);
        if (it.missing)
            line += " " + _("(missing here)");
        // One missing file is enough; it decides about the extra note and the default button
        // below.
        missing = missing || it.missing;
        lines.push_back(std::move(line));
    }
    // The outside files come after the switched-on items, each with the remark that printing is
    // what permits reading it.
    for (const auto& line : heldBackLines(held))
        lines.push_back(line + " " + _("(outside the project: read only if you print)"));
    // Project and configuration are joined by two colons, and an unnamed configuration is called
    // Default: project GEN without a configuration shows as "GEN::Default".
    const std::string name = (currentProject() ? currentProject()->prjid : std::string()) +
                             "::" + (cfgid().empty() ? std::string("Default") : cfgid());
    // The placeholders are filled after translation, so a translated sentence may put them in
    // another order.
    const std::string secondary = inkstave::replaceAll(
        inkstave::replaceAll(_("The settings of {cfg} came from {from}. Their first print uses what they switch on:"),
                             "{cfg}", name),
        "{from}", *from);
    std::string after = missing ? _("A file missing here stops the print or leaves its part out: choose it "
                                    "again, or switch it off, first.")
                                : std::string();
    // Both notes can apply; a space joins them only when the first is there.
    if (!held.empty())
        after += std::string(after.empty() ? "" : " ") +
                 _("Files outside the project may be yours rather than the sender's: print only when each is a file "
                   "you mean to put into this print.");
    GtkWidget* dlg = listDialog(questionParent(), GTK_MESSAGE_QUESTION, _("Print settings that came from elsewhere?"),
                                secondary, lines, after);
    gtk_dialog_add_button(GTK_DIALOG(dlg), _("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dlg), _("_Print").c_str(), GTK_RESPONSE_OK);
    // With a missing or an outside file, Enter cancels, so that such a print takes a deliberate
    // click. Otherwise Enter prints.
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), missing || !held.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    const int r = ui::runDialog(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    // Closing the window by other means also gives a response other than OK, and so counts as a
    // cancel.
    if (r != GTK_RESPONSE_OK) {
        doStatus(_("Not printed: look at what the settings that came from elsewhere switch on first."));
        return false;
    }
    // Cleared only after the agreement, never before the dialog.
    clearReceived(cfgdir);
    return true;
}

} // namespace qs
