// Values typed into number fields on a virtual display, as a user types
// them: a number typed and OK clicked without Return or Tab is the number the
// dialog keeps (the border, cover, font and font features dialogs), a
// decimal is taken where the setting has one, and a number beyond a field's
// range is told as clamped.
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/styles/fontdialog.h"
#include "mainwindow/styles/stylelist.h"
#include "services/fonts/fontref.h"
#include "services/styles/styleditor.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::answerByClicks;
using qs::testing::bringIntoView;
using qs::testing::click;
using qs::testing::runUntil;
using qs::testing::shot;
using qs::testing::typeOver;

namespace {

// The window on a copy of the sample at the fullest level, open on BSB, its
// dialogs run as the test answers them.
struct Desk : qs::testing::SampleWindow {
    Desk() : SampleWindow(Setup().level("6").realDialogs()) {}
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

std::string styleValue(GtkViewModel& v, const std::string& mkr, const std::string& key)
{
    const auto val = v.styleEditor->getval(mkr, key, std::nullopt, false, true);
    return val ? qs::styleValueText(*val) : "";
}

// Runs the dialog `id` by clicks (`act` fills it, then OK); a message
// that comes meanwhile is read and closed.
struct ByClicks {
    qs::ui::DialogRunner old;
    int runs = 0;
    ByClicks(GtkViewModel& v, const char* id, std::function<void(GtkDialog*)> act)
    {
        old = qs::ui::setDialogRunner([this, &v, id, act](GtkDialog* d) {
            if (GTK_WIDGET(d) != v.widget(id) && std::string(gtk_widget_get_name(GTK_WIDGET(d))) != id)
                return static_cast<int>(GTK_RESPONSE_OK);
            ++runs;
            return answerByClicks(d, [&] { act(d); });
        });
    }
    ~ByClicks() { qs::ui::setDialogRunner(old); }
};

// The widget of a name within root (a dialog's own, made as it opens).
GtkWidget* namedWithin(GtkWidget* root, const std::string& name)
{
    if (name == gtk_widget_get_name(root))
        return root;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* k = kids; k && !found; k = k->next)
            found = namedWithin(GTK_WIDGET(k->data), name);
        g_list_free(kids);
    }
    return found;
}

} // namespace

// Four dialogs with numbers: each number is typed over the old one and OK
// clicked at once, with the focus still in the field.
TEST(TypedValues, NumberTypedWithoutReturnIsKeptOnOk)
{
    Desk w;
    w.run([&](GtkViewModel& v) {
        // The border dialog of the text border: thickness 6.
        qs::window::showMainPage(v, "tb_StyleEditor");
        ASSERT_TRUE(runUntil([&] {
            GtkTreeIter it;
            return gtk_tree_model_get_iter_first(gtk_tree_view_get_model(GTK_TREE_VIEW(v.widget("tv_Styles"))), &it);
        }));
        ASSERT_TRUE(qs::window::selectStyleMarker(v, "textborder"));
        {
            ByClicks by(v, "dlg_borders", [&](GtkDialog* d) {
                typeOver(v.widget("s_sbBorderWidth"), "6");
                shot(GTK_WIDGET(d), "typed-border-thickness");
            });
            bringIntoView(v.widget("btn_sbBorderDia"));
            ASSERT_TRUE(click(v.widget("btn_sbBorderDia")));
            ASSERT_TRUE(runUntil([&] { return by.runs == 1 && !gtk_widget_get_visible(v.widget("dlg_borders")); }));
        }
        EXPECT_EQ(styleValue(v, "textborder", "BorderWidth"), "6");

        // The cover generator: text size 2 (the front title twice the body's).
        {
            ByClicks by(v, "dlg_generateCover", [&](GtkDialog*) { typeOver(v.widget("s_coverTextScale"), "2"); });
            bringIntoView(v.widget("btn_generateCover"));
            ASSERT_TRUE(click(v.widget("btn_generateCover")));
            ASSERT_TRUE(runUntil([&] { return by.runs == 1; }));
        }
        // The generator scales the size the configuration gives mt1 (1 when
        // it gives none).
        const auto own = v.styleEditor->getval("mt1", "FontSize");
        const double mt1 = own ? std::stod(qs::styleValueText(*own)) : 1.0;
        EXPECT_DOUBLE_EQ(std::stod(styleValue(v, "cat:coverfront|mt1", "FontSize")), 2 * mt1);

        // The font chooser of the regular face: stretched by 1.2.
        {
            ByClicks by(v, "dlg_fontChooser",
                        [&](GtkDialog*) { typeOver(qs::window::fontChooserWidget(v, "s_fontExtend"), "1.2"); });
            bringIntoView(v.widget("bl_fontR"));
            ASSERT_TRUE(click(v.widget("bl_fontR")));
            ASSERT_TRUE(runUntil([&] { return by.runs == 1; }));
        }
        const auto r = qs::FontRef::fromConfig(v.get("bl_fontR").text());
        EXPECT_EQ(r.getFake("extend").value_or(""), "1.2") << v.get("bl_fontR").text();

        // The features dialog of a family with a numbered feature (its
        // alternates): 3 typed, OK, OK.
        {
            qs::ui::DialogRunner old = qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
                const std::string name = gtk_widget_get_name(GTK_WIDGET(d));
                if (name == "dlg_features")
                    return answerByClicks(d, [&] {
                        GtkWidget* aalt = namedWithin(GTK_WIDGET(d), "aalt");
                        ASSERT_NE(aalt, nullptr) << "no number field for the alternates";
                        typeOver(aalt, "3");
                        shot(GTK_WIDGET(d), "typed-font-feature");
                    });
                if (name != "dlg_fontChooser")
                    return static_cast<int>(GTK_RESPONSE_OK);
                return answerByClicks(d, [&] {
                    GtkTreeView* tv = GTK_TREE_VIEW(qs::window::fontChooserWidget(v, "tv_fontFamily"));
                    GtkTreeModel* m = gtk_tree_view_get_model(tv);
                    GtkTreeIter it;
                    int row = -1, n = 0;
                    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok;
                         ok = gtk_tree_model_iter_next(m, &it), ++n) {
                        gchar* fam = nullptr;
                        gtk_tree_model_get(m, &it, 0, &fam, -1);
                        if (fam && std::string(fam) == "DejaVu Sans")
                            row = n;
                        g_free(fam);
                    }
                    ASSERT_GE(row, 0);
                    ASSERT_TRUE(qs::testing::clickRow(tv, row));
                    ASSERT_TRUE(click(qs::window::fontChooserWidget(v, "btn_fontFeatures")));
                    EXPECT_NE(
                        std::string(gtk_entry_get_text(GTK_ENTRY(qs::window::fontChooserWidget(v, "t_fontFeatures"))))
                            .find("aalt=3"),
                        std::string::npos);
                });
            });
            bringIntoView(v.widget("bl_fontR"));
            ASSERT_TRUE(click(v.widget("bl_fontR")));
            qs::ui::setDialogRunner(old);
        }
        EXPECT_NE(v.get("bl_fontR").text().find("aalt=3"), std::string::npos) << v.get("bl_fontR").text();
    });
}

// The paper weight takes a fraction (the spine follows it); a number beyond
// the field's range is taken as the bound and the status line says so.
TEST(TypedValues, PaperWeightTakesDecimalsAndClampingIsTold)
{
    Desk w;
    w.run([&](GtkViewModel& v) {
        for (const char* id : {"c_makeCoverPage", "c_inclSpine", "c_overridePageCount"}) {
            bringIntoView(v.widget(id));
            ASSERT_TRUE(click(v.widget(id)));
            ASSERT_TRUE(v.get(id).isSet()) << id;
        }
        typeOver(v.widget("s_totalPages"), "400");
        qs::testing::pressKey(GDK_KEY_Return);
        bringIntoView(v.widget("r_paperCalc_weight"));
        ASSERT_TRUE(click(v.widget("r_paperCalc_weight")));
        GtkWidget* paper = v.widget("s_paperWidthOrThick");
        bringIntoView(paper);
        typeOver(paper, "84.5");
        qs::testing::pressKey(GDK_KEY_Return);
        EXPECT_DOUBLE_EQ(v.get("s_paperWidthOrThick").number(), 84.5);
        // 84.5 g/m2 is 100 micrometres: 400 pages, 200 sheets, 20 mm.
        EXPECT_EQ(v.get("l_spineWidth").text(), "20.000mm");
        shot(v.mw, "typed-paper-weight");

        typeOver(paper, "845");
        qs::testing::pressKey(GDK_KEY_Return);
        EXPECT_DOUBLE_EQ(v.get("s_paperWidthOrThick").number(), 500);
        const std::string status = v.get("l_statusLine", Value("")).text();
        EXPECT_NE(status.find("845"), std::string::npos) << status;
        EXPECT_NE(status.find("500"), std::string::npos) << status;
        EXPECT_TRUE(gtk_widget_get_visible(v.widget("bx_statusMsgBar")));
        shot(v.mw, "typed-paper-weight-clamped");
    });
}
