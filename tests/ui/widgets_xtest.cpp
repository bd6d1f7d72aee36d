// Widget values by prefix, the font button, the error dialog, the help
// window and the small settings dialog, on real widgets.
#include "core/view.h"
#include "services/book/scriptsnippet.h"
#include "support/gtkpump.h"
#include "ui/dialogs.h"
#include "ui/errordialog.h"
#include "ui/helpwindow.h"
#include "ui/minidialog.h"
#include "ui/widgetvalue.h"

#include <gtest/gtest.h>

#include <sstream>

using qs::getWidgetVal;
using qs::setWidgetVal;
using qs::Value;

namespace {

// Owns a floating widget for the length of a test.
struct Owned {
    GObject* o;
    // New widgets carry a floating reference that belongs to nobody. Sinking it makes this struct
    // the owner, so the unref in the destructor releases the widget even when an assertion leaves
    // the test early.
    explicit Owned(gpointer w) : o(G_OBJECT(w)) { g_object_ref_sink(o); }
    ~Owned() { g_object_unref(o); }
    // A copy would release the same reference a second time.
    Owned(const Owned&) = delete;
};

// A combo over a two-column store (label, id).
GtkWidget* combo(bool entry)
{
    // Column 0 is the text that people see and column 1 the id. The tests below use these numbers
    // to choose which of the two they read or set.
    GtkListStore* ls = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    gtk_list_store_insert_with_values(ls, nullptr, -1, 0, "First", 1, "one", -1);
    gtk_list_store_insert_with_values(ls, nullptr, -1, 0, "Second", 1, "two", -1);
    GtkWidget* cb = entry ? gtk_combo_box_new_with_model_and_entry(GTK_TREE_MODEL(ls))
                          : gtk_combo_box_new_with_model(GTK_TREE_MODEL(ls));
    // The combo holds its own reference to the store, so the one from creation is dropped here and
    // the store goes away with the combo.
    g_object_unref(ls);
    if (entry)
        gtk_combo_box_set_entry_text_column(GTK_COMBO_BOX(cb), 0);
    gtk_combo_box_set_id_column(GTK_COMBO_BOX(cb), 1);
    return cb;
}

} // namespace

TEST(WidgetValue, ChecksSpinsEntriesAndBuffers)
{
    Owned c(gtk_check_button_new());
    // Text switches the box on only as "TRUE" among these cases; "yes" and "1" leave it off, while
    // the number 1 switches it on. The type of the value matters, not just its spelling.
    const std::vector<std::pair<Value, bool>> checks = {
        {Value("TRUE"), true}, {Value("yes"), false}, {Value("1"), false}, {Value(1), true}, {Value(false), false}};
    for (const auto& [v, on] : checks) {
        // One button serves all cases in turn, so the "yes" case also shows that a box already on
        // is switched off.
        setWidgetVal("c_x", c.o, v);
        EXPECT_EQ(getWidgetVal("c_x", c.o), Value(on)) << v.text();
    }
    Owned s(qs::makeSpinButton(0, 100, 0, 0.5));
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(s.o), 2);
    EXPECT_EQ(getWidgetVal("s_x", s.o), Value("0")); // the new spin button stays at 0
    setWidgetVal("s_x", s.o, Value("2.50"));
    // The button shows two digits, but the value comes back without the trailing zero.
    EXPECT_EQ(getWidgetVal("s_x", s.o), Value("2.5"));
    setWidgetVal("s_x", s.o, Value(""));
    // Empty text resets the button from 2.5 to 0 instead of being refused as a non-number.
    EXPECT_EQ(getWidgetVal("s_x", s.o), Value("0"));
    setWidgetVal("s_x", s.o, Value());
    EXPECT_EQ(getWidgetVal("s_x", s.o), Value("0"));
    try {
        setWidgetVal("s_x", s.o, Value("wide"));
        ADD_FAILURE() << "a word set a number";
    } catch (const qs::WidgetValueError& e) {
        // rfind with position 0 tests only whether the message starts with this prefix, so the
        // rest of the wording is free to change.
        EXPECT_EQ(std::string(e.what()).rfind("Setting GtkSpinButton, ", 0), 0u) << e.what();
    }
    Owned t(gtk_entry_new());
    setWidgetVal("t_x", t.o, Value());
    EXPECT_EQ(getWidgetVal("t_x", t.o), Value(""));
    // A text buffer is a plain GObject without a floating reference. Owned would add a second
    // reference and leak the buffer, so it is released by hand below.
    GtkTextBuffer* buf = gtk_text_buffer_new(nullptr);
    setWidgetVal("txbf_x", G_OBJECT(buf), Value("line one\nline two"));
    EXPECT_EQ(getWidgetVal("txbf_x", G_OBJECT(buf)), Value("line one\nline two"));
    g_object_unref(buf);
}

TEST(WidgetValue, CombosWithAndWithoutEntry)
{
    Owned e(combo(true));
    setWidgetVal("ecb_x", e.o, Value("Second"));
    EXPECT_EQ(getWidgetVal("ecb_x", e.o), Value("Second"));
    // The last argument picks the column: the selected row is Second, and column 1 gives its id,
    // two.
    EXPECT_EQ(getWidgetVal("ecb_x", e.o, Value(), false, 1), Value("two"));
    setWidgetVal("ecb_x", e.o, Value("Typed"));
    EXPECT_EQ(getWidgetVal("ecb_x", e.o), Value("Typed")); // kept in the entry
    // Setting by column 1 finds the row whose id is one, and the entry then shows that row's text,
    // First.
    setWidgetVal("ecb_x", e.o, Value("one"), false, 1);
    EXPECT_EQ(getWidgetVal("ecb_x", e.o), Value("First"));

    Owned f(combo(false));
    // No row is selected yet, so the caller's default comes back, also when a column is named.
    EXPECT_EQ(getWidgetVal("fcb_x", f.o, Value("none")), Value("none"));
    EXPECT_EQ(getWidgetVal("fcb_x", f.o, Value("none"), false, 0), Value("none"));
    // Without an entry the combo works by id unless a column is given, the reverse of the combo
    // with an entry, which works by its text.
    setWidgetVal("fcb_x", f.o, Value("two"));
    EXPECT_EQ(getWidgetVal("fcb_x", f.o), Value("two"));
    EXPECT_EQ(getWidgetVal("fcb_x", f.o, Value(), false, 0), Value("Second"));
    setWidgetVal("fcb_x", f.o, Value("First"), false, 0);
    EXPECT_EQ(getWidgetVal("fcb_x", f.o), Value("one"));
}

TEST(WidgetValue, ButtonsLabelsColoursNotebooks)
{
    Owned b(gtk_button_new_with_label("Choose"));
    // The button's label is not its value: although it reads Choose, the default is returned until
    // a value has been set.
    EXPECT_EQ(getWidgetVal("btn_x", b.o, Value("d")), Value("d")); // no tooltip
    setWidgetVal("btn_x", b.o, Value("/a/b.pdf"));
    EXPECT_EQ(getWidgetVal("btn_x", b.o), Value("/a/b.pdf"));

    Owned link(gtk_label_new(nullptr));
    gtk_label_set_markup(GTK_LABEL(link.o), "<a href=\"file:///x\">x</a>");
    EXPECT_EQ(getWidgetVal("lb_Cover", link.o), Value("<a href=\"file:///x\">x</a>")); // lb_ reads the label
    // The same label gives its markup under the lb_ prefix and only the visible text under l_, so
    // the prefix decides and not the widget type.
    EXPECT_EQ(getWidgetVal("l_Cover", link.o), Value("x"));
    // The last argument makes the value be read as markup, so the tags become formatting and do
    // not come back in the text.
    setWidgetVal("l_x", link.o, Value("<b>bold</b>"), true);
    EXPECT_EQ(getWidgetVal("l_x", link.o), Value("bold"));

    Owned col(gtk_color_button_new());
    setWidgetVal("col_x", col.o, Value("rgb(204,0,0)"));
    EXPECT_EQ(getWidgetVal("col_x", col.o), Value("rgb(204,0,0)"));
    EXPECT_THROW(setWidgetVal("col_x", col.o, Value("reddish")), qs::WidgetValueError);

    Owned nb(gtk_notebook_new());
    for (int i = 0; i < 3; ++i)
        gtk_notebook_append_page(GTK_NOTEBOOK(nb.o), gtk_label_new("p"), nullptr);
    // GTK refuses to switch to a notebook page whose child is hidden, so the pages must be shown
    // before page 2 can be set.
    gtk_widget_show_all(GTK_WIDGET(nb.o));
    setWidgetVal("nbk_x", nb.o, Value(2));
    EXPECT_EQ(getWidgetVal("nbk_x", nb.o), Value(2));
    EXPECT_EQ(getWidgetVal("zz_x", nb.o, Value("dflt")), Value("dflt")); // unknown prefix
}

TEST(WidgetValue, FontButtonCarriesItsReference)
{
    Owned b(gtk_button_new());
    // An empty reference is read back as absent, and the label falls back to the prompt.
    setWidgetVal("bl_fontR", b.o, Value(""));
    EXPECT_TRUE(getWidgetVal("bl_fontR", b.o).absent());
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(b.o)), "Set Font...");
    setWidgetVal("bl_fontR", b.o, Value("Liberation Serif|Bold Italic|false|false"));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(b.o)), "Liberation Serif\nBold Italic");
    const Value v = getWidgetVal("bl_fontR", b.o);
    ASSERT_FALSE(v.absent());
    // Both sides are parsed before comparing, so the stored text may be spelled differently as
    // long as it names the same font.
    EXPECT_EQ(qs::FontRef::fromConfig(v.text()), qs::FontRef::fromConfig("Liberation Serif|Bold Italic|false|false"));
}

TEST(ErrorDialog, ShowsTheReportAndCopiesIt)
{
    std::string primary, secondary, title;
    // The runner stands in for the modal loop, which would wait for a user. It reads the dialog
    // while it still exists and answers OK.
    auto old = qs::ui::setDialogRunner([&](GtkDialog* d) {
        gchar *p = nullptr, *s = nullptr;
        // g_object_get hands out new copies of both strings, hence the g_free calls once they have
        // been stored.
        g_object_get(d, "text", &p, "secondary-text", &s, nullptr);
        primary = p ? p : "";
        secondary = s ? s : "";
        title = gtk_window_get_title(GTK_WINDOW(d)) ? gtk_window_get_title(GTK_WINDOW(d)) : "";
        g_free(p);
        g_free(s);
        return GTK_RESPONSE_OK;
    });
    qs::ui::ErrorDialogOptions o;
    o.secondary = "B";
    o.copy2clip = true;
    o.debuglog = false;
    qs::ui::doError("A", o);
    // The runner captures this test's locals by reference, so the old one must be back before they
    // go out of scope.
    qs::ui::setDialogRunner(old);
    EXPECT_EQ(primary, "A");
    // Only the beginning is compared, because the version number that follows depends on the
    // build.
    EXPECT_EQ(secondary.rfind("B\nQuireset Version ", 0), 0u) << secondary;
    EXPECT_NE(secondary.find("[This message has been copied to the clipboard.]"), std::string::npos);
    EXPECT_EQ(title.rfind("Quireset Version ", 0), 0u);
    // The call returns a new string, or null when the clipboard holds no text, so it is checked
    // before use and freed afterwards.
    gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::string(clip).rfind(std::string("Mailto: <") + qs::kSupportAddress + ">\n\nA\nB\n", 0), 0u) << clip;
    g_free(clip);
}

TEST(HelpWindow, ShowsTheTextUntilClosed)
{
    qs::ui::HelpTextViewWindow help;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(help.window())), "Quireset help");
    // print_message returns only once the window is closed, so the timer that closes it has to be
    // set first. It fires once, as the pointer it was given is dead after the destroy.
    g_timeout_add(
        200,
        [](gpointer w) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(w));
            return G_SOURCE_REMOVE;
        },
        help.window());
    help.print_message("usage: quireset [-h] ...");
    // The window is already destroyed here, so the text must not depend on the widget still being
    // there.
    EXPECT_EQ(help.text(), "usage: quireset [-h] ...");
}

TEST(MiniDialog, WritesOnOkOnlyAndAlternatesBoxes)
{
    qs::ViewModel view(nullptr, nullptr, "/m");
    std::ostringstream out;
    view.out = &out;
    // Only c_one has a value beforehand; c_two stays unset, which lets the cancel case check that
    // no key was added.
    view.set("c_one", Value(false));
    qs::MiniList desc = qs::miniListOf({{"c_one", "One", ""}});
    // The list inside the list becomes a box of its own, laid across the direction of the outer
    // one, hence the horizontal orientation checked below.
    desc.emplace_back(qs::miniListOf({{"c_two", "Two", "second"}, {"c_three", "", ""}}));
    // Cancel has to come first: both rounds share one view, and after OK the c_two key would
    // exist.
    for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        qs::ui::MiniDialog dlg(view, desc, "Test Script Settings");
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg.dialog())), "Test Script Settings");
        // An item holds either a widget or a nested list, and std::get throws if the description
        // was built into the other kind.
        auto one = std::get<std::shared_ptr<qs::MiniWidget>>(dlg.structure()[0].v);
        auto inner = std::get<qs::MiniList>(dlg.structure()[1].v);
        auto two = std::get<std::shared_ptr<qs::MiniWidget>>(inner[0].v);
        GtkWidget* box = gtk_widget_get_parent(static_cast<GtkWidget*>(two->widget));
        EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), GTK_ORIENTATION_HORIZONTAL);
        auto old = qs::ui::setDialogRunner([&](GtkDialog*) {
            // The box is ticked in both rounds, as a user would do it, so after a cancel there is
            // a real change that must not reach the view.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(one->widget), TRUE);
            return response;
        });
        EXPECT_EQ(dlg.run(), response);
        qs::ui::setDialogRunner(old);
        if (response == GTK_RESPONSE_CANCEL) {
            EXPECT_EQ(view.get("c_one"), Value(false));
            EXPECT_FALSE(view.has("c_two"));
        } else {
            EXPECT_EQ(view.get("c_one"), Value(true));
            EXPECT_EQ(view.get("c_two"), Value(false)); // written, changed or not
            EXPECT_EQ(view.get("c_three"), Value(false));
        }
    }
    pump();
}
