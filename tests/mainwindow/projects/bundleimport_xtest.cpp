// A bundle imported from the project list's "Import..." on a virtual
// display: the id proposed for it passes over a folder of that name made
// after the window started, and the project opens with its full name shown.
#include "inkstave/usx.h"
#include "mainwindow/frame/gtkview.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "support/samplewindow.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

// Last: the X headers it brings define names that the others use.
#include "support/windowuser.h"

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::click;
using qs::testing::runUntil;
using qs::testing::shot;

namespace {

// A library bundle of Ruth and Jonah (its id: "en" and "BSBm"); with
// systemName its versanto system id gives the full name, else only the
// bundle's own name is there to give one.
fs::path makeBundle(const fs::path& file, bool systemName)
{
    const fs::path sample = qs::testing::sampleTree() / "BSB";
    qs::ZipWriter zw(file);
    zw.add("bundle/metadata.xml",
           std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DBLMetadata>\n"
                       "<identification><name>Sample Bible</name><description>Two books</description>"
                       "<abbreviation>BSBm</abbreviation>") +
               (systemName ? "<systemId type=\"versanto\"><name>BSBm</name><fullName>Sample bundle</fullName>"
                             "</systemId>"
                           : "") +
               "</identification>\n<language><iso>en</iso><name>English</name></language>\n"
               "<contents><bookList default=\"true\"><books><book code=\"RUT\"/><book code=\"JON\"/>"
               "</books></bookList></contents>\n</DBLMetadata>\n");
    for (const char* b : {"08RUTBSB.SFM", "32JONBSB.SFM"}) {
        auto doc = inkstave::USX::fromUsfmText(qs::readFileBytes(sample / b));
        zw.add(std::string("bundle/USX_1/") + std::string(b).substr(2, 3) + ".usx", doc->outUsx());
    }
    zw.close();
    return file;
}

// Runs the import as a user does: "Import..." chosen in the project list,
// the bundle chosen with the dialog's file button, OK. Gives the id the
// dialog proposed.
std::string importBundle(GtkViewModel& v, const fs::path& bundle)
{
    std::string proposed;
    qs::ui::setDialogRunner([&](GtkDialog* d) -> int {
        if (GTK_IS_FILE_CHOOSER(d)) {
            chooseFile(d, bundle.c_str());
            return GTK_RESPONSE_OK;
        }
        if (GTK_WIDGET(d) != v.widget("dlg_Vaultrybundle"))
            return GTK_RESPONSE_OK;
        return qs::testing::answerByClicks(d, [&] {
            ASSERT_TRUE(click(v.widget("btn_locateVaultrybundle")));
            runUntil([&] { return !v.get("t_VaultryprojName", Value("")).text().empty(); });
            proposed = v.get("t_VaultryprojName", Value("")).text();
            shot(GTK_WIDGET(d), "bundle-import-dialog");
        });
    });
    GtkComboBox* prj = GTK_COMBO_BOX(v.widget("fcb_project"));
    const int rows = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(prj), nullptr);
    gtk_combo_box_set_active(prj, rows - 1); // "Import..."
    pump();
    qs::ui::setDialogRunner(nullptr);
    return proposed;
}

struct Desk : qs::testing::SampleWindow {
    Desk() : SampleWindow(Setup().level("6").realDialogs()) {}
    void run(const std::function<void(GtkViewModel&)>& fn) { runShown(fn, "BSB"); }
};

} // namespace

// A folder "enBSBm" made while the window runs: the bundle is proposed as
// "enBSBm1", imported under it, and its full name is shown.
TEST(BundleImport, ProposedIdPassesOverANewFolderAndTheFullNameShows)
{
    Desk w;
    const fs::path bundle = makeBundle(w.tmp.path / "sample-bundle.zip", true);
    w.run([&](GtkViewModel& v) {
        fs::create_directories(w.tmp.path / "enBSBm");
        EXPECT_EQ(importBundle(v, bundle), "enBSBm1");
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "enBSBm1"; })) << v.prjid();
        EXPECT_EQ(v.get("l_projectFullName", Value("")).text(), "Sample bundle");
        shot(v.mw, "bundle-imported");
    });
}

// A bundle whose metadata has no system full name: its own name is shown.
TEST(BundleImport, FullNameFromTheBundlesName)
{
    Desk w;
    const fs::path bundle = makeBundle(w.tmp.path / "plain-bundle.zip", false);
    w.run([&](GtkViewModel& v) {
        EXPECT_EQ(importBundle(v, bundle), "enBSBm");
        ASSERT_TRUE(runUntil([&] { return v.prjid() == "enBSBm"; })) << v.prjid();
        EXPECT_EQ(v.get("l_projectFullName", Value("")).text(), "Sample Bible");
    });
}
