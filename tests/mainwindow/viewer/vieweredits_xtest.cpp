// Edits on the Viewer pages on a virtual display, typed as a user types:
// closing the window with a page edited asks once, with Cancel (which keeps
// the window and the edit) beside Save and Don't save; Ctrl+D on the last
// line leaves the cursor on the line typed; long lines wrap between words,
// never inside one.
#include "layout/adjlist.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/viewer/viewertools.h"
#include "services/files/fileio.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::pressKey;
using qs::testing::runUntil;
using qs::testing::shot;
using qs::testing::typeKeys;

namespace {

struct ViewerDesk : qs::testing::SampleWindow {
    ViewerDesk() : SampleWindow(Setup().level("6").realDialogs()) {}
    // The window on BSB with notes.txt of the configuration on the first
    // Settings page, the cursor at its end.
    void run(const std::function<void(GtkViewModel&, GtkWidget* page)>& fn)
    {
        tmp.write(cfgDir() / "notes.txt", "a = 1\nb = 2");
        v->onShown = [this, fn](GtkViewModel& gv) {
            gv.setPrjid("BSB", "");
            pump();
            gv.editFile("notes.txt", "cfg");
            pump();
            GtkWidget* page = gv.fileViews[5];
            bringIntoView(page);
            click(page);
            runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(gv.mw)) == page; });
            pressKey(GDK_KEY_End, true);
            fn(gv, page);
            if (!closed)
                gv.onDestroy();
        };
        v->run(starter.get());
    }
    bool closed = false;
};

std::string text(GtkWidget* view)
{
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
    std::string out = t;
    g_free(t);
    return out;
}

// The labels of a message dialog's buttons.
std::vector<std::string> buttons(GtkDialog* d)
{
    std::vector<std::string> out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(d)));
    for (GList* k = kids; k; k = k->next)
        if (GTK_IS_BUTTON(k->data))
            out.push_back(gtk_button_get_label(GTK_BUTTON(k->data)));
    g_list_free(kids);
    return out;
}

} // namespace

// A line typed on a Settings page, then the window's close button: one
// question, with Cancel; Cancel keeps the window and the line, Save writes
// the file.
TEST(ViewerEdits, ClosingWithAnEditedPageOffersCancel)
{
    ViewerDesk w;
    const fs::path notes = w.cfgDir() / "notes.txt";
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> secondary;
    int answer = GTK_RESPONSE_CANCEL;
    w.run([&](GtkViewModel& v, GtkWidget* page) {
        pressKey(GDK_KEY_Return);
        typeKeys("c = 3");
        ASSERT_TRUE(runUntil([&] { return text(page) == "a = 1\nb = 2\nc = 3"; })) << text(page);
        qs::ui::setDialogRunner([&](GtkDialog* d) {
            asked.push_back(buttons(d));
            gchar* s = nullptr;
            if (GTK_IS_MESSAGE_DIALOG(d))
                g_object_get(d, "secondary-text", &s, nullptr);
            secondary.emplace_back(s ? s : "");
            g_free(s);
            gtk_widget_show(GTK_WIDGET(d));
            pumpUntilPainted(GTK_WIDGET(d));
            shot(GTK_WIDGET(d), "viewer-close-question");
            return answer;
        });
        // The close button of the window's frame.
        gtk_window_close(GTK_WINDOW(v.mw));
        pump();
        ASSERT_EQ(asked.size(), 1u) << "one question";
        const auto& b = asked[0];
        EXPECT_NE(std::find(b.begin(), b.end(), "_Cancel"), b.end());
        EXPECT_NE(std::find(b.begin(), b.end(), "_Save"), b.end());
        EXPECT_NE(secondary[0].find(notes.string()), std::string::npos) << secondary[0];
        EXPECT_TRUE(gtk_widget_get_visible(v.mw)) << "Cancel keeps the window";
        EXPECT_EQ(text(page), "a = 1\nb = 2\nc = 3");
        EXPECT_EQ(qs::readFileBytes(notes), "a = 1\nb = 2");
        answer = GTK_RESPONSE_YES;
        gtk_window_close(GTK_WINDOW(v.mw));
        pump();
        qs::ui::setDialogRunner(nullptr);
        w.closed = true;
    });
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(qs::readFileBytes(notes), "a = 1\nb = 2\nc = 3");
}

// Ctrl+D on the last line, then Ctrl+0: the line typed is commented out,
// not its copy.
TEST(ViewerEdits, DuplicatingTheLastLineKeepsTheCursor)
{
    ViewerDesk w;
    w.run([&](GtkViewModel& v, GtkWidget* page) {
        pressKey(GDK_KEY_d, true);
        ASSERT_TRUE(runUntil([&] { return text(page) == "a = 1\nb = 2\nb = 2"; })) << text(page);
        pressKey(GDK_KEY_0, true);
        EXPECT_EQ(text(page), "a = 1\n# b = 2\nb = 2");
        shot(v.mw, "viewer-duplicate-last-line");
    });
}

// A long line of short words on a narrow page breaks only between words.
TEST(ViewerEdits, LongLinesWrapBetweenWords)
{
    ViewerDesk w;
    w.run([&](GtkViewModel& v, GtkWidget* page) {
        std::string line;
        for (int i = 0; i < 60; ++i)
            line += "They said unto her ";
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(page)), line.c_str(), -1);
        pumpUntilPainted(page);
        GtkTextIter it;
        gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(page)), &it);
        int breaks = 0, inside = 0;
        while (gtk_text_view_forward_display_line(GTK_TEXT_VIEW(page), &it) && !gtk_text_iter_is_end(&it)) {
            ++breaks;
            GtkTextIter before = it;
            gtk_text_iter_backward_char(&before);
            if (gtk_text_iter_get_char(&before) != ' ')
                ++inside;
        }
        shot(v.mw, "viewer-wrapped-line");
        EXPECT_GT(breaks, 3) << "the line wraps";
        EXPECT_EQ(inside, 0) << "breaks inside a word";
    });
}

// A stretch typed into the adjustment table of the Viewer (a click into the
// cell, the number, Return), then the window closed: the question names the
// list, and Save writes it; merely showing the list asks nothing.
TEST(ViewerEdits, ClosingWithAnEditedAdjustmentAsks)
{
    qs::testing::SampleWindow w(qs::testing::SampleWindow::Setup().level("6").realDialogs());
    const fs::path adj = w.cfgDir() / "AdjLists" / "08RUTBSB-Default.SFM.adj";
    w.tmp.write(adj, "RUT 1.1 +0 % \\p 100 \n");
    std::vector<std::string> asked;
    w.v->onShown = [&](GtkViewModel& v) {
        v.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(v.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(v.object("ecb_book")))), "RUT");
        pump();
        gtk_notebook_set_current_page(GTK_NOTEBOOK(v.object("nbk_Viewer")), 1);
        ASSERT_TRUE(v.adjView && v.adjView->current());
        GtkTreeView* tv = GTK_TREE_VIEW(v.adjView->view);
        bringIntoView(GTK_WIDGET(tv));
        ASSERT_TRUE(
            runUntil([&] { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(v.adjView->store), nullptr) == 1; }));
        EXPECT_FALSE(v.hasUnsavedChanges()) << "a list shown is no change";
        // The stretch cell: a click chooses the row, a second one edits it.
        GtkTreePath* p = gtk_tree_path_new_from_indices(0, -1);
        GdkRectangle r;
        gtk_tree_view_get_cell_area(tv, p, gtk_tree_view_get_column(tv, 3), &r);
        gtk_tree_path_free(p);
        int x = 0, y = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(tv, r.x + r.width / 2, r.y + r.height / 2, &x, &y);
        ASSERT_TRUE(qs::testing::clickAt(GTK_WIDGET(tv), x, y, 1));
        pump();
        ASSERT_TRUE(qs::testing::clickAt(GTK_WIDGET(tv), x, y, 1));
        ASSERT_TRUE(runUntil([&] { return GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(v.mw))); }));
        pressKey(GDK_KEY_a, true);
        typeKeys("-1");
        pressKey(GDK_KEY_Return);
        ASSERT_TRUE(runUntil([&] { return v.adjView->current()->rows()[0].stretch == "-1"; }));
        qs::ui::setDialogRunner([&](GtkDialog* d) {
            asked.push_back(qs::testing::dialogText(d));
            return static_cast<int>(GTK_RESPONSE_YES);
        });
        gtk_window_close(GTK_WINDOW(v.mw));
        pump();
        qs::ui::setDialogRunner(nullptr);
    };
    w.v->run(w.starter.get());
    ASSERT_EQ(asked.size(), 1u) << "one question";
    EXPECT_NE(asked[0].find(adj.string()), std::string::npos) << asked[0];
    EXPECT_EQ(qs::readFileBytes(adj), "RUT 1.1 -1 % \\p 100 \n");
}
