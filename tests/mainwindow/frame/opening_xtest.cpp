// The window as a user first meets it, on a virtual display: it opens on
// Basic; at 900 pixels wide the search box is still a box to type in, and
// what is typed there is answered with suggestions while typing; the
// controls of a book scope not chosen are grey; "Spacing" is grey while the
// page holds a whole number of lines, whatever level was chosen since; and
// a button that acts says what it does.
#include "mainwindow/frame/gtkview.h"
#include "support/samplewindow.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::chooseLevel;
using qs::testing::click;
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

// The window as start-up opens it: the project chosen before the window
// runs, at the level the user chose last (none: the default).
struct Opening : qs::testing::SampleWindow {
    explicit Opening(const std::string& level = "") : SampleWindow(Setup().level(level)) {}
    void run(const std::function<void(GtkViewModel&)>& fn)
    {
        v->setPrjid("BSB", guidOf("BSB"));
        v->onShown = [fn](GtkViewModel& gv) {
            fn(gv);
            gv.onDestroy();
        };
        v->run(starter.get());
    }
};

std::string mainPage(GtkViewModel& v)
{
    GtkNotebook* nb = GTK_NOTEBOOK(v.object("nbk_Main"));
    GtkWidget* p = gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb));
    const char* id = p ? gtk_buildable_get_name(GTK_BUILDABLE(p)) : nullptr;
    return id ? id : "";
}

} // namespace

// Opened at the default level and at the fullest, the window shows Basic.
TEST(Opening, OpensOnBasic)
{
    for (const std::string level : {"", "6"}) {
        SCOPED_TRACE(level);
        Opening w(level);
        w.run([&](GtkViewModel& v) {
            EXPECT_EQ(mainPage(v), "tb_Basic");
            if (level.empty())
                shot(v.mw, "opening-default-level");
        });
    }
}

// At 900 by 700 the search box keeps room to type in; three letters typed
// bring suggestions under it, the typing going on in the box.
TEST(Opening, SearchBoxAt900PixelsSuggestsWhileTyping)
{
    Opening w;
    w.run([&](GtkViewModel& v) {
        gtk_window_resize(GTK_WINDOW(v.mw), 900, 700);
        GtkWidget* find = v.widget("t_find");
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_allocated_width(v.mw) <= 900; }))
            << gtk_widget_get_allocated_width(v.mw);
        qs::testing::awaitLayout(find);
        EXPECT_GE(gtk_widget_get_allocated_width(find), 140) << "the search box shrank";
        ASSERT_TRUE(click(find));
        ASSERT_TRUE(runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(v.mw)) == find; }));
        qs::testing::typeKeys("gutt");
        ASSERT_TRUE(runUntil([&] { return v.findPopover && gtk_widget_get_mapped(v.findPopover); }));
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(v.mw)), find) << "the typing stays in the box";
        qs::testing::typeKeys("er");
        EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(find))), "gutter");
        ASSERT_TRUE(runUntil([&] { return v.findPopover && gtk_widget_get_mapped(v.findPopover); }));
        shot(v.mw, "opening-search-900");
        // The suggestions are the settings the search finds.
        EXPECT_FALSE(v.foundSettings("gutter").empty());
    });
}

// "Several books" greys the single book and its chapters, and the other way
// round; "Spacing" stays grey after the lines were made whole and a level
// was chosen.
TEST(Opening, ControlsThatCannotActAreGrey)
{
    Opening w("6");
    w.run([&](GtkViewModel& v) {
        bringIntoView(v.widget("r_book_multiple"));
        ASSERT_TRUE(click(v.widget("r_book_multiple")));
        for (const char* id : {"ecb_book", "t_chapfrom", "t_chapto"})
            EXPECT_FALSE(gtk_widget_is_sensitive(v.widget(id))) << id;
        EXPECT_TRUE(gtk_widget_is_sensitive(v.widget("ecb_booklist")));
        shot(v.mw, "opening-several-books");
        ASSERT_TRUE(click(v.widget("r_book_single")));
        for (const char* id : {"ecb_book", "t_chapfrom", "t_chapto"})
            EXPECT_TRUE(gtk_widget_is_sensitive(v.widget(id))) << id;
        EXPECT_FALSE(gtk_widget_is_sensitive(v.widget("ecb_booklist")));

        GtkWidget* spacing = v.widget("btn_adjust_spacing");
        bringIntoView(spacing);
        if (gtk_widget_is_sensitive(spacing))
            ASSERT_TRUE(click(spacing));
        ASSERT_TRUE(runUntil([&] { return !gtk_widget_is_sensitive(spacing); })) << v.get("l_linesOnPage").text();
        chooseLevel(v, 4);
        chooseLevel(v, 6);
        bringIntoView(spacing);
        EXPECT_FALSE(gtk_widget_is_sensitive(spacing)) << "lines " << v.get("l_linesOnPage").text();
        shot(v.mw, "opening-whole-lines");
    });
}

// Buttons that act say what they do, at a size that reads.
TEST(Opening, ButtonsSayWhatTheyDo)
{
    Opening w("6");
    w.run([&](GtkViewModel& v) {
        for (const auto& [id, text] : {std::pair{"btn_unpackSettings", "Unpack"},
                                       {"btn_addMaps1", "Add maps..."},
                                       {"btn_generateStrongs", "Generate..."}})
            EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(v.widget(id)))), text) << id;
        for (const char* id : {"btn_addMaps2", "btn_editMaps2"}) {
            PangoFontDescription* f = nullptr;
            gtk_style_context_get(gtk_widget_get_style_context(v.widget(id)), GTK_STATE_FLAG_NORMAL, "font", &f,
                                  nullptr);
            ASSERT_NE(f, nullptr);
            double px = pango_font_description_get_size(f) / double(PANGO_SCALE);
            if (!pango_font_description_get_size_is_absolute(f))
                px *= 96.0 / 72.0;
            pango_font_description_free(f);
            EXPECT_GE(px, 11) << id << " reads at " << px << " px";
        }
        bringIntoView(v.widget("btn_unpackSettings"));
        shot(v.mw, "opening-unpack-button");
    });
}
