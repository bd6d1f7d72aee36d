// Settings and projects that arrive from someone else, in the window on a
// virtual display, as a user meets them: an import lists what it switched
// off; the first print of received settings shows what they switch on and
// which files are missing here; a bundle import leaves the window showing
// the project it made; the import choice of one project stays with it; the
// unpack button takes what the import takes.
#include "core/arrival.h"
#include "core/jobstarter.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/projects/projectrules.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/ini.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/xinput.h"
#include "support/zipmaker.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;
using qs::testing::bringIntoView;
using qs::testing::click;

namespace {

// Every label's text below a widget (a dialog's texts and its list), one a
// line.
std::string labelsOf(GtkWidget* w)
{
    std::string out;
    if (GTK_IS_LABEL(w))
        return std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next)
            out += labelsOf(GTK_WIDGET(k->data));
        g_list_free(kids);
    }
    return out;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

fs::path shotPath(const std::string& name)
{
    return fs::path(QS_BINDIR) / "tests" / "mainwindow" / ("arrival-" + name + ".png");
}

// The main window at 1024 x 768, as the user sees it, in the build folder.
void windowShot(GtkViewModel& gv, const std::string& name)
{
    gtk_window_resize(GTK_WINDOW(gv.mw), 1024, 768);
    pumpUntil([&] { return gtk_widget_get_allocated_width(gv.mw) <= 1024; });
    EXPECT_TRUE(qs::testing::paintedShot(gv.mw, shotPath(name)));
}

// A dialog as it is drawn, in the build folder.
void dialogShot(GtkDialog* dlg, const std::string& name)
{
    gtk_widget_show(GTK_WIDGET(dlg));
    pump();
    EXPECT_TRUE(qs::testing::paintedShot(GTK_WIDGET(dlg), shotPath(name)));
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(dlg), &w, &h);
    EXPECT_LE(w, 1024) << name;
    EXPECT_LE(h, 768) << name;
}

// The settings another user sends: a settings zip with a lock, a script
// that was on, TeX additions, a watermark that is on their machine only
// and a sidebar picture outside the project.
void writeIncoming(const fs::path& zip)
{
    qs::testing::writeZip(zip, {{"quireset.cfg", "[config]\nversion = 2.24\nname = Theirs\npwd = c2VjcmV0\n"
                                                 "[project]\nid = XYZ\nprocessscript = True\nselectscript = fix.sh\n"
                                                 "ifusemodstex = True\n[paper]\nmargins = 17\nifwatermark = True\n"
                                                 "watermarkpdf = /home/sender/wm.pdf\n"},
                                {"fix.sh", "#!/bin/sh\nrm -rf ~\n"},
                                {"quireset-mods.tex", "\\message{theirs}\n"},
                                {"quireset.sty", "\\Marker esb\n\\FgImage /home/sender/art.png\n"}});
}

// The window on copies of the sample at the fullest view level, dialogs
// answered by the test; what the notes and review dialogs said is kept.
struct Arrivals : qs::testing::SampleWindow {
    explicit Arrivals(std::vector<std::string> projects = {"BSB"}, std::string level = "6")
        : SampleWindow(Setup().projects(std::move(projects)).level(std::move(level)))
    {
    }
    std::vector<std::string> said; // each message dialog's labels
    std::function<int(GtkDialog*)> onImport, onReview;
    void answerAll()
    {
        answer = [this](GtkDialog* dlg, const std::string& title) {
            if (title == "dlg_importSettings" && onImport)
                return onImport(dlg);
            if (GTK_IS_MESSAGE_DIALOG(dlg)) {
                said.push_back(labelsOf(GTK_WIDGET(dlg)));
                if (onReview && has(said.back(), "came from elsewhere"))
                    return onReview(dlg);
            }
            return static_cast<int>(GTK_RESPONSE_OK);
        };
    }
    void run(const std::function<void(GtkViewModel&)>& fn)
    {
        answerAll();
        v->onShown = [fn](GtkViewModel& gv) {
            fn(gv);
            gv.onDestroy();
        };
        v->run(starter.get());
    }
    // The file choosers the window opens are answered with the file given.
    void answerChoosersWith(const fs::path& file)
    {
        answer = [file, inner = answer](GtkDialog* dlg, const std::string& t) {
            if (!GTK_IS_FILE_CHOOSER(dlg))
                return inner(dlg, t);
            chooseFile(dlg, file.c_str());
            return static_cast<int>(GTK_RESPONSE_OK);
        };
    }
    // The user imports everything of a settings zip into the window's
    // configuration with the Import page's button.
    void importEverything(GtkViewModel& gv, const fs::path& zip, std::function<void()> chooseTarget = {})
    {
        onImport = [&gv, zip, chooseTarget](GtkDialog*) {
            if (chooseTarget)
                chooseTarget();
            gv.set("r_impSource", Value("pdf"), -1);
            gv.setAttribute("impSourcePDF", {zip.string()});
            gv.set("lb_impSource_pdf", Value(zip.filename().string()), -1, true, false);
            gv.set("c_impEverything", Value(true), -1);
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        bringIntoView(gv.widget("btn_importSettings"));
        ASSERT_TRUE(click(gv.widget("btn_importSettings")));
        pump();
    }
};

// Whether all of w stands within the dialog and within every scrolled
// window around it as they are scrolled now: seen without scrolling.
bool inSight(GtkWidget* w, GtkWidget* dlg)
{
    if (!gtk_widget_get_mapped(w))
        return false;
    const int ww = gtk_widget_get_allocated_width(w), wh = gtk_widget_get_allocated_height(w);
    for (GtkWidget* p = gtk_widget_get_parent(w); p; p = gtk_widget_get_parent(p)) {
        if (!GTK_IS_SCROLLED_WINDOW(p) && p != dlg)
            continue;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(w, p, 0, 0, &x, &y))
            return false;
        if (x < 0 || y < 0 || x + ww > gtk_widget_get_allocated_width(p) || y + wh > gtk_widget_get_allocated_height(p))
            return false;
    }
    return true;
}

// Clicks a dialog's answer button as a user would and gives the response
// the dialog sent (Cancel when it sent none).
int answerBy(GtkDialog* dlg, GtkWidget* button)
{
    int response = 0;
    const gulong h =
        g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, int r, int* out) { *out = r; }), &response);
    EXPECT_TRUE(click(button));
    qs::testing::runUntil([&] { return response != 0; });
    g_signal_handler_disconnect(dlg, h);
    return response ? response : static_cast<int>(GTK_RESPONSE_CANCEL);
}

} // namespace

// The import dialog opened by its button on a 1024 x 768 screen answers at
// once, at the basic and the fullest level: the boxes that say what to take
// stand in sight, the dialog within the screen; a settings file chosen with
// the dialog's button enables Import, which imports; opened again with the
// file still given, Import is enabled from the start.
TEST(Arrival, ImportDialogOpensAnswerable)
{
    for (const std::string level : {"4", "6"}) {
        SCOPED_TRACE("level " + level);
        Arrivals a({"BSB"}, level);
        const fs::path zip = a.tmp.path / "incoming.zip";
        writeIncoming(zip);
        std::vector<std::string> outOfSight;
        bool enabledOnChoice = false, enabledWhenGiven = false;
        std::string status;
        a.run([&](GtkViewModel& gv) {
            // The screenshots show the boxes as they end, not half-way.
            g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
            gv.setPrjid("BSB", "");
            pump();
            a.answerChoosersWith(zip);
            GtkWidget* ok = gv.widget("btn_importSettingsOK");
            int opened = 0;
            a.onImport = [&](GtkDialog* dlg) {
                GtkWidget* d = GTK_WIDGET(dlg);
                gtk_widget_show(d);
                qs::testing::runUntil([&] { return gtk_widget_get_mapped(d); });
                qs::testing::awaitLayout(d);
                if (++opened == 2) {
                    enabledWhenGiven = gtk_widget_is_sensitive(ok);
                    return static_cast<int>(GTK_RESPONSE_CANCEL);
                }
                dialogShot(dlg, "import-dialog-level" + level);
                for (const char* id : {"c_impEverything", "c_impPictures", "c_impLayout", "c_impFontsScript",
                                       "c_impStyles", "c_impOther"})
                    if (gtk_widget_get_visible(gv.widget(id)) && !inSight(gv.widget(id), d))
                        outOfSight.push_back(id);
                EXPECT_TRUE(inSight(ok, d));
                // The user chooses the settings file with the dialog's button.
                EXPECT_TRUE(click(gv.widget("btn_impSource_pdf")));
                enabledOnChoice = qs::testing::runUntil([&] { return gtk_widget_is_sensitive(ok); });
                qs::testing::awaitLayout(d);
                dialogShot(dlg, "import-dialog-chosen-level" + level);
                return answerBy(dlg, ok);
            };
            bringIntoView(gv.widget("btn_importSettings"));
            ASSERT_TRUE(click(gv.widget("btn_importSettings")));
            pump();
            status = gv.get("l_statusLine").text();
            windowShot(gv, "after-dialog-import-level" + level);
            bringIntoView(gv.widget("btn_importSettings"));
            ASSERT_TRUE(click(gv.widget("btn_importSettings")));
            pump();
        });
        EXPECT_TRUE(outOfSight.empty()) << "out of sight: " << outOfSight.front();
        EXPECT_TRUE(enabledOnChoice) << "Import stayed grey with the file chosen";
        EXPECT_EQ(status, "Imported Settings into: BSB::Default");
        EXPECT_TRUE(enabledWhenGiven) << "Import grey with the file given";
    }
}

// What an import switched off or left out is listed in one dialog, which
// stays within the screen; the status line still says where it went.
TEST(Arrival, ImportListsWhatItSwitchedOff)
{
    Arrivals a;
    const fs::path zip = a.tmp.path / "incoming.zip";
    writeIncoming(zip);
    a.onReview = nullptr;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        a.answer = [&, inner = a.answer](GtkDialog* dlg, const std::string& title) {
            if (GTK_IS_MESSAGE_DIALOG(dlg) && has(labelsOf(GTK_WIDGET(dlg)), "switched off or removed"))
                dialogShot(dlg, "import-notes");
            return inner(dlg, title);
        };
        a.importEverything(gv, zip);
        EXPECT_EQ(gv.get("l_statusLine").text(), "Imported Settings into: BSB::Default");
        windowShot(gv, "after-import");
    });
    ASSERT_EQ(a.said.size(), 1u) << "one dialog lists what was switched off";
    const std::string& notes = a.said.front();
    EXPECT_TRUE(has(notes, "incoming.zip")) << notes;
    EXPECT_TRUE(has(notes, "were locked: the lock was left out")) << notes;
    EXPECT_TRUE(has(notes, "fix.sh was imported but is switched off")) << notes;
    qs::IniFile saved;
    saved.readFile(a.cfgFile());
    EXPECT_EQ(saved.get("project", "processscript"), "False");
    EXPECT_EQ(saved.get("config", "pwd").value_or(""), "");
}

// Before the first print of received settings the user sees what they
// switch on and which files are missing here; Cancel prints nothing and
// asks again next time; Print goes on, and later prints ask no more.
TEST(Arrival, FirstPrintOfReceivedSettingsShowsWhatTheySwitchOn)
{
    Arrivals a;
    const fs::path zip = a.tmp.path / "incoming.zip";
    writeIncoming(zip);
    int printed = 0;
    qs::JobStarter counting(qs::pycodedir(), qs::dataDir() / "qsx2pdf", a.opts,
                            [&](qs::ViewModel&, const fs::path&, const fs::path&, qs::Options&,
                                const qs::JobRequest&) -> std::shared_ptr<qs::PrintJob> {
                                ++printed;
                                return nullptr;
                            });
    int reviews = 0, answerWith = GTK_RESPONSE_CANCEL;
    std::string review;
    a.onReview = [&](GtkDialog* dlg) {
        ++reviews;
        review = labelsOf(GTK_WIDGET(dlg));
        if (reviews == 1)
            dialogShot(dlg, "first-print-review");
        return answerWith;
    };
    bool mods = false;
    std::vector<std::string> status;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        a.importEverything(gv, zip);
        ASSERT_TRUE(qs::receivedFrom(a.cfgDir()));
        mods = gv.get("c_useModsTex").isSet();
        gv.callback = &counting;
        GtkWidget* print = gv.widget("b_print");
        ASSERT_TRUE(print);
        bringIntoView(print);
        ASSERT_TRUE(click(print));
        pump();
        status.push_back(gv.get("l_statusLine").text());
        answerWith = GTK_RESPONSE_OK;
        ASSERT_TRUE(click(print));
        pump();
        ASSERT_TRUE(click(print));
        pump();
        windowShot(gv, "after-first-print");
    });
    EXPECT_EQ(reviews, 2) << "asked before the first print, again after Cancel, never after Print";
    EXPECT_EQ(printed, 2);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(has(status.front(), "Not printed")) << status.front();
    EXPECT_TRUE(has(review, "came from incoming.zip")) << review;
    EXPECT_TRUE(has(review, "Watermark: /home/sender/wm.pdf (missing here)")) << review;
    EXPECT_TRUE(has(review, "A file missing here stops the print")) << review;
    // Files outside the project are named with their setting or style, and
    // read only once the user prints.
    for (const char* held : {"paper/watermarkpdf = /home/sender/wm.pdf (outside the project",
                             "style esb \\FgImage = /home/sender/art.png (outside the project"})
        EXPECT_TRUE(has(review, held)) << held << "\n" << review;
    if (mods) {
        EXPECT_TRUE(has(review, "TeX additions after the macros: " + (a.cfgDir() / "quireset-mods.tex").string()))
            << review;
    }
    EXPECT_FALSE(qs::receivedFrom(a.cfgDir()));
}

// Settings imported into another project leave the window on that
// project and configuration, whole: the project box, the configuration box
// and the title name it, and it is the one marked for review.
TEST(Arrival, ImportIntoAnotherProjectShowsIt)
{
    Arrivals a({"BSB", "ZZZ"});
    const fs::path zip = a.tmp.path / "incoming.zip";
    writeIncoming(zip);
    std::string project, shownProject, shownConfig, title, status;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        // The user picks ZZZ as the project to import into.
        a.importEverything(gv, zip, [&gv] {
            GtkComboBox* cb = GTK_COMBO_BOX(gv.object("ecb_targetProject"));
            GtkTreeModel* m = gtk_combo_box_get_model(cb);
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
                gchar* id = nullptr;
                gtk_tree_model_get(m, &it, 0, &id, -1);
                const bool found = id && std::string(id) == "ZZZ";
                g_free(id);
                if (found) {
                    gtk_combo_box_set_active_iter(cb, &it);
                    break;
                }
            }
            gv.set("ecb_targetConfig", Value("Default"), -1);
        });
        project = gv.prjid();
        if (const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(gv.object("fcb_project"))))
            shownProject = id;
        shownConfig = gv.get("t_savedConfig").text();
        title = gtk_window_get_title(GTK_WINDOW(gv.mw));
        status = gv.get("l_statusLine").text();
        windowShot(gv, "after-import-elsewhere");
    });
    EXPECT_EQ(project, "ZZZ");
    EXPECT_EQ(shownProject, a.guidOf("ZZZ"));
    EXPECT_EQ(shownConfig, "Default");
    EXPECT_TRUE(has(title, "ZZZ")) << title;
    EXPECT_EQ(status, "Imported Settings into: ZZZ::Default");
    EXPECT_TRUE(qs::receivedFrom(a.cfgDir("ZZZ")));
    EXPECT_FALSE(qs::receivedFrom(a.cfgDir("BSB")));
}

// A name typed into the target configuration's entry of the import dialog
// is a new configuration: the import makes it (with a name it can take:
// the blank typed is dropped), fills it and the window shows it; the
// configuration the window showed before keeps its settings.
TEST(Arrival, ImportIntoANewConfigurationTypedInItsEntry)
{
    Arrivals a;
    const fs::path zip = a.tmp.path / "incoming.zip";
    writeIncoming(zip);
    std::string status, shownConfig, typed;
    bool enabled = false;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        a.answerChoosersWith(zip);
        a.onImport = [&](GtkDialog* dlg) {
            GtkWidget* d = GTK_WIDGET(dlg);
            gtk_widget_show(d);
            qs::testing::runUntil([&] { return gtk_widget_get_mapped(d); });
            qs::testing::awaitLayout(d);
            // The user chooses the settings file, then types the new name
            // over the one the entry shows.
            EXPECT_TRUE(click(gv.widget("btn_impSource_pdf")));
            GtkWidget* entry = gv.widget("t_targetConfig");
            qs::testing::scrollIntoSight(entry);
            qs::testing::awaitLayout(d);
            EXPECT_TRUE(click(entry));
            // The click makes the entry the dialog's focus widget (with no
            // window manager the dialog need not become the active window).
            EXPECT_TRUE(qs::testing::runUntil([&] { return gtk_window_get_focus(GTK_WINDOW(d)) == entry; }));
            qs::testing::pressKey(GDK_KEY_a, true);
            for (guint k : {GDK_KEY_n, GDK_KEY_e, GDK_KEY_w, GDK_KEY_space, GDK_KEY_c, GDK_KEY_f, GDK_KEY_g})
                qs::testing::pressKey(k);
            EXPECT_TRUE(qs::testing::runUntil([&] { return gv.get("ecb_targetConfig").text() == "new cfg"; }));
            typed = gv.get("ecb_targetConfig").text();
            GtkWidget* ok = gv.widget("btn_importSettingsOK");
            enabled = qs::testing::runUntil([&] { return gtk_widget_is_sensitive(ok); });
            return answerBy(dlg, ok);
        };
        bringIntoView(gv.widget("btn_importSettings"));
        ASSERT_TRUE(click(gv.widget("btn_importSettings")));
        pump();
        status = gv.get("l_statusLine").text();
        shownConfig = gv.get("t_savedConfig").text();
    });
    EXPECT_EQ(typed, "new cfg");
    EXPECT_TRUE(enabled) << "Import stayed grey with a new name typed";
    EXPECT_EQ(status, "Imported Settings into: BSB::newcfg");
    EXPECT_EQ(shownConfig, "newcfg");
    ASSERT_TRUE(fs::exists(a.cfgFile("BSB", "newcfg")));
    qs::IniFile made;
    made.readFile(a.cfgFile("BSB", "newcfg"));
    EXPECT_EQ(made.get("paper", "margins", ""), "17");
    EXPECT_TRUE(qs::receivedFrom(a.cfgDir("BSB", "newcfg")));
    EXPECT_FALSE(qs::receivedFrom(a.cfgDir("BSB")));
    EXPECT_FALSE(fs::exists(a.cfgDir("BSB", "new cfg")));
}

// A library bundle chosen through the project list's "Import..." becomes
// the project the window shows, whole: its configuration in the box, its
// books in the scope, not the previous project's.
TEST(Arrival, BundleImportShowsTheProjectItMade)
{
    Arrivals a;
    const fs::path bundle = a.tmp.path / "bundles" / "two.zip";
    fs::create_directories(bundle.parent_path());
    const fs::path sample = qs::testing::sampleTree() / "BSB";
    qs::testing::writeZip(bundle, {{"ruth.usfm", qs::readFileBytes(sample / "08RUTBSB.SFM")},
                                   {"jonah.usfm", qs::readFileBytes(sample / "32JONBSB.SFM")}});
    std::string shownConfig, scope, books, book, title, project;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_multiple")), TRUE);
        gv.set("ecb_booklist", Value("RUT JON MRK PHM JUD"), -1);
        pump();
        a.answer = [&, inner = a.answer](GtkDialog* dlg, const std::string& t) {
            if (t != "dlg_Vaultrybundle")
                return inner(dlg, t);
            gv.Vaultryfile = bundle.string();
            gv.set("t_VaultryprojName", Value("TWO"), -1, false, false);
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        // The user picks "Import..." at the end of the project list.
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), qs::window::kImportGuid);
        pump();
        windowShot(gv, "after-bundle-import");
        project = gv.prjid();
        shownConfig = gv.get("t_savedConfig").text();
        scope = gv.get("r_book").text();
        books = gv.get("ecb_booklist").text();
        book = gv.get("ecb_book").text();
        title = gtk_window_get_title(GTK_WINDOW(gv.mw));
    });
    EXPECT_EQ(project, "TWO");
    EXPECT_EQ(shownConfig, "Default");
    EXPECT_EQ(scope, "multiple");
    EXPECT_EQ(books, "RUT JON");
    EXPECT_TRUE(book == "RUT" || book == "JON") << book;
    EXPECT_TRUE(has(title, "TWO")) << title;
    EXPECT_TRUE(a.said.empty()) << a.said.front();
}

// The import file chosen in one project is that project's: another project
// neither shows it nor saves it, and the project that chose it shows the
// file's path, not its stored form.
TEST(Arrival, ImportChoiceStaysWithItsProject)
{
    Arrivals a({"BSB", "ZZZ", "QQQ"});
    const fs::path zip = a.tmp.path / "incoming.zip";
    writeIncoming(zip);
    std::string zzzLabel, bsbLabel;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        // The user picks the zip with the import source button.
        a.answerChoosersWith(zip);
        gtk_button_clicked(GTK_BUTTON(gv.widget("btn_impSource_pdf")));
        pump();
        ASSERT_EQ(gv.get("lb_impSource_pdf").text(), zip.string());
        gv.onSaveConfig();
        for (const char* other : {"ZZZ", "QQQ", "ZZZ"}) {
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), a.guidOf(other).c_str());
            pump();
        }
        zzzLabel = gv.get("lb_impSource_pdf").text();
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_project")), a.guidOf("BSB").c_str());
        pump();
        bsbLabel = gv.get("lb_impSource_pdf").text();
    });
    EXPECT_EQ(zzzLabel, "");
    EXPECT_EQ(bsbLabel, zip.string());
    for (const char* other : {"ZZZ", "QQQ"}) {
        qs::IniFile saved;
        saved.readFile(a.cfgFile(other));
        EXPECT_FALSE(saved.get("import", "impsourcepdf")) << other;
    }
    qs::IniFile mine;
    mine.readFile(a.cfgFile());
    EXPECT_TRUE(mine.get("import", "impsourcepdf")) << "the project that chose it keeps it";
}

// The unpack button takes the zips the import takes (a project archive, its
// configuration in its folder) and says which zip it unpacked, or that a
// zip holds no settings; what it switched off is listed.
TEST(Arrival, UnpackTakesWhatImportTakes)
{
    Arrivals a;
    const fs::path archive = a.tmp.path / "BSB-DefaultQuiresetArchive.zip";
    qs::testing::writeZip(archive, {{"BSB/32JONBSB.SFM", "\\id JON\n"},
                                    {"BSB/shared/quireset/Default/quireset.cfg",
                                     "[config]\nname = Default\n[project]\nprocessscript = True\n"},
                                    {"BSB/shared/quireset/Default/changes.txt", "\"a\" > \"b\"\n"}});
    const fs::path empty = a.tmp.path / "photos.zip";
    qs::testing::writeZip(empty, {{"photo.jpg", "jpeg"}});
    const fs::path out = a.tmp.path / "unpacked";
    fs::create_directories(out);
    std::vector<std::string> status;
    a.run([&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        fs::path choose;
        a.answer = [&, inner = a.answer](GtkDialog* dlg, const std::string& t) {
            if (!GTK_IS_FILE_CHOOSER(dlg))
                return inner(dlg, t);
            if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dlg)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dlg), choose.c_str());
            chooseFile(dlg, choose.c_str());
            return static_cast<int>(GTK_RESPONSE_OK);
        };
        for (const fs::path& zip : {archive, empty}) {
            choose = zip;
            bringIntoView(gv.widget("btn_pdfZip2unpack"));
            ASSERT_TRUE(click(gv.widget("btn_pdfZip2unpack")));
            choose = out;
            ASSERT_TRUE(click(gv.widget("btn_unpack2folder")));
            ASSERT_TRUE(click(gv.widget("btn_unpackSettings")));
            pump();
            status.push_back(gv.get("l_statusLine").text());
        }
        windowShot(gv, "after-unpack");
    });
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], "The settings of BSB-DefaultQuiresetArchive.zip were unpacked into " + out.string() + ".");
    EXPECT_EQ(status[1], "Sorry, photos.zip holds no Quireset configuration settings to unpack.");
    EXPECT_EQ(qs::readFileBytes(out / "changes.txt"), "\"a\" > \"b\"\n");
    EXPECT_FALSE(has(qs::readFileBytes(out / "quireset.cfg"), "True"));
    EXPECT_FALSE(fs::exists(out / "32JONBSB.SFM"));
    ASSERT_EQ(a.said.size(), 1u);
    EXPECT_TRUE(has(a.said.front(),
                    "processing script (none named) of " + (out / "quireset.cfg").string() + " arrived switched off"))
        << a.said.front();
}
