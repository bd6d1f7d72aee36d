/*
 * Turns a nested description into a modal dialog and takes the answers back from it. The
 * constructor walks the structure, fills each check button from the view and notes the widget in
 * its item; after OK, readBack walks the same structure and writes the states to the view through
 * those noted widgets.
 */
#include "ui/minidialog.h"

#include "core/view.h"
#include "services/i18n.h"
#include "ui/dialogs.h"

namespace qs::ui {

MiniDialog::MiniDialog(ViewModel& parent, MiniList structure, const std::string& title)
    : view_(parent), structure_(std::move(structure))
{
    dialog_ = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, _("_Cancel").c_str(),
                                          GTK_RESPONSE_CANCEL, _("_OK").c_str(), GTK_RESPONSE_OK, nullptr);
    // Holds the dialog until the destructor, which destroys it first and then gives up this
    // reference.
    g_object_ref_sink(dialog_);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    gtk_orientable_set_orientation(GTK_ORIENTABLE(area), GTK_ORIENTATION_VERTICAL);
    gtk_widget_set_margin_top(area, 6);
    gtk_widget_set_margin_bottom(area, 6);
    gtk_widget_set_margin_start(area, 6);
    gtk_widget_set_margin_end(area, 6);
    addTo(area, structure_, GTK_ORIENTATION_VERTICAL);
    gtk_widget_show_all(dialog_);
}

MiniDialog::~MiniDialog()
{
    gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
}

void MiniDialog::addTo(GtkWidget* box, MiniList& items, GtkOrientation orient)
{
    for (MiniItem& item : items) {
        if (auto* list = std::get_if<MiniList>(&item.v)) {
            // Each level turns the direction: in the list a, (b, c) the outer box is vertical, so
            // b and c stand side by side below a.
            const GtkOrientation inner =
                orient == GTK_ORIENTATION_VERTICAL ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL;
            GtkWidget* sub = gtk_box_new(inner, 6);
            gtk_container_add(GTK_CONTAINER(box), sub);
            addTo(sub, *list, inner);
            continue;
        }
        auto& w = std::get<std::shared_ptr<MiniWidget>>(item.v);
        GtkWidget* widget = nullptr;
        // Only the kind "check" carries a value; every other kind is shown as a label and skipped
        // by readBack.
        if (w->kind() == "check") {
            widget = w->label ? gtk_check_button_new_with_label(w->label->c_str()) : gtk_check_button_new();
            const Value v = w->get_model_val(view_);
            // A text value goes through strToBool; any other counts as on when it is set.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), v.isText() ? strToBool(v) : v.isSet());
        } else
            widget = gtk_label_new(w->label.value_or("").c_str());
        if (w->tip)
            gtk_widget_set_tooltip_text(widget, w->tip->c_str());
        gtk_container_add(GTK_CONTAINER(box), widget);
        // readBack finds the button through this pointer, which is good only as long as the dialog
        // exists.
        w->widget = widget;
    }
}

void MiniDialog::readBack(MiniList& items)
{
    for (MiniItem& item : items) {
        if (auto* list = std::get_if<MiniList>(&item.v)) {
            readBack(*list);
            continue;
        }
        auto& w = std::get<std::shared_ptr<MiniWidget>>(item.v);
        if (w->kind() == "check" && w->widget)
            w->set_model_val(view_, Value(static_cast<bool>(gtk_toggle_button_get_active(
                                        GTK_TOGGLE_BUTTON(static_cast<GtkWidget*>(w->widget))))));
    }
}

int MiniDialog::run()
{
    const int response = runDialog(GTK_DIALOG(dialog_));
    // Any other answer, closing the window included, leaves the view's values as they were.
    if (response == GTK_RESPONSE_OK)
        readBack(structure_);
    return response;
}

} // namespace qs::ui
