// The Cover tab and the Import page on a virtual display: the page count of
// the last print gives the spine, the spread preview follows it, the cover
// generator sets the cover styles and writes the cover texts (never into a
// locked configuration), and its settings reach the cover print; the
// settings import runs from its own dialog; the help links follow the
// interface language.
#include "core/jobstarter.h"
#include "core/options.h"
#include "core/project.h"
#include "inkstave/utils.h"
#include "layout/layoutsteps.h"
#include "layout/pdf/procpdf.h"
#include "mainwindow/frame/detail/weblinks.h"
#include "mainwindow/frame/gtkview.h"
#include "mainwindow/frame/screenshot.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/runner.h"
#include "services/files/xdvinfo.h"
#include "services/ini.h"
#include "services/styles/styleditor.h"
#include "support/gtkpump.h"
#include "support/samplewindow.h"
#include "support/tempdir.h"
#include "support/windowprint.h"
#include "typeset/runjob.h"
#include "typeset/scriptsnippets.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qs::GtkViewModel;
using qs::Value;

namespace {

// Where screenshots go: QS_SHOTS when set, else the build folder.
fs::path shotPath(const std::string& name)
{
    const char* dir = std::getenv("QS_SHOTS");
    return (dir ? fs::path(dir) : fs::path(QS_BINDIR) / "tests" / "mainwindow") / name;
}

// The window on a copy of the sample; each dialog's title is kept in
// `dialogs` and the dialog answered by `answer`.
using CoverDesk = qs::testing::SampleWindow;

std::string currentMainPage(GtkViewModel& gv)
{
    GtkNotebook* nb = GTK_NOTEBOOK(gv.object("nbk_Main"));
    GtkWidget* page = gtk_notebook_get_nth_page(nb, gtk_notebook_get_current_page(nb));
    const char* n = page ? gtk_buildable_get_name(GTK_BUILDABLE(page)) : nullptr;
    return n ? n : "";
}

struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;
};

// The words of page 1 of a PDF with their boxes (pdftotext -bbox).
std::vector<Word> wordsOf(const fs::path& pdf)
{
    const std::string html = qs::call({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf.string(), "-"}).output;
    std::vector<Word> words;
    static const std::regex w(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), w); it != std::sregex_iterator(); ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    return words;
}

} // namespace

// The spine from the last print's page count and the paper, shown in the
// preview; the generator's styles, cover texts and text size reach the
// cover print, whose spread is two pages and that spine wide.
TEST(CoverGenerator, SpineFromThePageCountAndGeneratedCoverPrinted)
{
    CoverDesk d;
    int counted = -1, xdvPages = -2, previewWidth = -1, wantWidth = -2;
    double spine = 0, byWeight = 0, mt1Size = 0, mt2SpineSize = 0;
    std::string shown, frt;
    fs::path cover, book;
    // A green picture for the front cover.
    const fs::path picture = d.tmp.path / "green.png";
    {
        cairo_surface_t* pic = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 60);
        cairo_t* cr = cairo_create(pic);
        cairo_set_source_rgb(cr, 0, 160 / 255.0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_write_to_png(pic, picture.c_str());
        cairo_surface_destroy(pic);
    }
    bool generated = false;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.setUIlevel(6); // the Cover tab shows at the expert level
        pump();
        ASSERT_FALSE(printBookFromWindow(gv, "PHM").empty()) << d.out.str();
        const auto names = gv.baseTeXPDFnames();
        xdvPages = qs::xdvigetpages(gv.currentProject()->printPath(gv.cfgid()) / (names.front() + ".xdv"));
        // Turning to the Cover tab counts the pages.
        gv.showMainPage("tb_Cover");
        pumpUntilPainted(gv.mw);
        counted = static_cast<int>(gv.get("s_totalPages").number());
        gv.set("c_makeCoverPage", Value(true), -1);
        gv.set("c_coverSeparatePDF", Value(true), -1);
        gv.set("c_inclSpine", Value(true), -1);
        gv.set("s_paperWidthOrThick", Value(500.0), -1);
        gv.set("s_coverAdjust", Value(20.0), -1);
        // Read as a weight, 500 g/m² is 500 / 0.845 micrometres thick.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_paperCalc_weight")), TRUE);
        pump();
        byWeight = gv.spine;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_paperCalc_mm")), TRUE);
        pumpUntilPainted(gv.mw);
        spine = gv.spine;
        shown = gv.get("l_spineWidth").text();
        gtk_widget_get_size_request(gv.widget("vp_spine"), &previewWidth, nullptr);
        wantWidth = qs::window::spinePreviewWidth(spine, gv.get("ecb_pagesize").text());
        pumpUntilPainted(gv.mw);
        qs::window::saveDrawnWidget(gv.mw, shotPath("cover-tab.png"));

        // The generator: bigger titles, a red shading; the missing cover
        // details are reported once and the Peripherals page shown.
        d.answer = [&](GtkDialog* dlg, const std::string& id) {
            if (id == "dlg_generateCover") {
                gv.set("s_coverTextScale", Value(1.5), -1);
                gv.set("c_coverShading", Value(true), -1);
                gv.set("col_coverShading", Value("rgb(255,0,0)"), -1);
                gv.set("s_coverShadingAlpha", Value(0.5), -1);
                gv.set("col_coverText", Value("rgb(0,0,255)"), -1);
                gv.set("c_coverSelectImage", Value(true), -1);
                gv.set("lb_coverImageFilename", Value(picture.string()), -1);
                gv.set("c_coverImageFront", Value(true), -1);
                gv.set("fcb_coverImageSize", Value("page"), -1);
                gv.set("s_coverImageAlpha", Value(1.0), -1);
                gv.set("c_coverBorder", Value(true), -1);
                gv.set("col_coverBorder", Value("rgb(255,0,255)"), -1);
                // Asked for again, the cover texts are written over.
                if (generated)
                    gv.set("c_coverOverwritePeriphs", Value(true), -1);
                generated = true;
                gtk_widget_show(GTK_WIDGET(dlg));
                pumpUntilPainted(GTK_WIDGET(dlg));
                qs::window::saveDrawnWidget(GTK_WIDGET(dlg), shotPath("cover-generator.png"));
            }
            return GTK_RESPONSE_OK;
        };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateCover")));
        pump();
        EXPECT_EQ(d.dialogs, (std::vector<std::string>{"dlg_generateCover", "Quireset"}));
        EXPECT_EQ(currentMainPage(gv), "tb_Peripherals");
        EXPECT_EQ(gv.getvar("maintitle"), "<Title>");
        qs::StyleEditor& se = *gv.styleEditor;
        auto styleText = [&](const char* m, const char* k) {
            const auto v = se.getval(m, k);
            return v ? qs::styleValueText(*v) : std::string("(none)");
        };
        auto styleNum = [&](const char* m, const char* k) {
            const std::string t = styleText(m, k);
            return t == "(none)" ? 1.0 : std::stod(t);
        };
        const double mt1 = styleNum("mt1", "FontSize");
        EXPECT_NEAR(styleNum("cat:coverfront|mt1", "FontSize"), mt1 * 1.5, 1e-9);
        EXPECT_NEAR(styleNum("cat:coverspine|mt1", "FontSize"), mt1 * 1.5 * 0.65, 1e-9);
        EXPECT_EQ(styleText("cat:coverwhole|esb", "BgColor"), "xFF0000");
        EXPECT_EQ(styleText("cat:coverfront|esb", "Border"), "All");
        frt = qs::readFileBytes(gv.configFRT());
        // A second generation reports nothing and ends on the Cover tab; the
        // dialog now offers to overwrite the cover texts.
        d.dialogs.clear();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateCover")));
        pump();
        EXPECT_EQ(d.dialogs, (std::vector<std::string>{"dlg_generateCover"}));
        EXPECT_EQ(currentMainPage(gv), "tb_Cover");
        EXPECT_NE(std::string(gtk_button_get_label(GTK_BUTTON(gv.object("c_coverOverwritePeriphs")))).find("Overwrite"),
                  std::string::npos);
        d.answer = nullptr;
        // The user writes a line of their own on the back cover.
        std::string edited = qs::readFileBytes(gv.configFRT());
        const std::string back = "\\periph back|id=\"coverback\"";
        ASSERT_NE(edited.find(back), std::string::npos);
        edited.insert(edited.find(back) + back.size(), "\n\\p Backblurb words");
        inkstave::writeFileAtomic(gv.configFRT(), edited);
        mt1Size = styleNum("cat:coverfront|mt1", "FontSize");
        mt2SpineSize = styleNum("cat:coverspine|mt2", "FontSize");
        const fs::path pdf = printBookFromWindow(gv, "PHM");
        book = pdf;
        for (const auto& e : fs::directory_iterator(pdf.parent_path()))
            if (e.path().filename().string().find("_cover.pdf") != std::string::npos)
                cover = e.path();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    ASSERT_GT(xdvPages, 0);
    EXPECT_EQ(counted, xdvPages);
    EXPECT_NEAR(spine, xdvPages * 500.0 / 2000 + 20, 1e-9);
    EXPECT_NEAR(byWeight, xdvPages * 500.0 / 0.845 / 2000 + 20, 1e-9);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fmm", spine);
    EXPECT_EQ(shown, buf);
    EXPECT_EQ(previewWidth, wantWidth);
    EXPECT_EQ(wantWidth, static_cast<int>(spine * 180 / 148));
    // The four cover texts, each once, in the front matter.
    for (const char* id : {"coverfront", "coverspine", "coverback", "coverwhole"}) {
        const std::string tag = std::string("id=\"") + id + "\"";
        EXPECT_NE(frt.find(tag), std::string::npos) << id;
        EXPECT_EQ(frt.find(tag), frt.rfind(tag)) << id;
    }
    EXPECT_NE(frt.find("\\mt1 \\zvar|maintitle\\*"), std::string::npos);

    ASSERT_FALSE(cover.empty()) << d.out.str();
    if (const char* dir = std::getenv("QS_SHOTS"))
        fs::copy_file(cover, fs::path(dir) / "generated-cover.pdf", fs::copy_options::overwrite_existing);
    const std::string info = qs::call({"pdfinfo", "-box", cover.string()}).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(TrimBox:\s+([0-9.]+)\s+[0-9.]+\s+([0-9.]+))"))) << info;
    const double trimLeft = std::stod(m[1]);
    EXPECT_NEAR(std::stod(m[2]) - trimLeft, (2 * 148 + spine) * 72 / 25.4, 0.1) << info;
    // The cover texts stand in their places: the titles on the front (right
    // of the spine) at the front title's size, the spine's at its own, the
    // user's line on the back; none of them in the book itself.
    const double spineLeft = trimLeft + 148 * 72 / 25.4, spineRight = spineLeft + spine * 72 / 25.4;
    double frontH = 0, spineH = 0;
    std::map<std::string, std::set<std::string>> placeOf;
    Word title{};
    for (const Word& w : wordsOf(cover)) {
        const std::string place = w.xMin >= spineRight                                      ? "front"
                                  : w.xMin >= spineLeft - 0.5 && w.xMax <= spineRight + 0.5 ? "spine"
                                  : w.xMax <= spineLeft                                     ? "back"
                                                                                            : "across";
        placeOf[w.text].insert(place);
        if (place == "front" && w.text == "&lt;Title&gt;") {
            frontH = w.yMax - w.yMin;
            title = w;
        }
        if (place == "spine" && w.text == "&lt;Title&gt;")
            spineH = w.yMax - w.yMin;
    }
    EXPECT_EQ(placeOf["&lt;Title&gt;"], (std::set<std::string>{"front", "spine"}));
    EXPECT_EQ(placeOf["&lt;Subtitle&gt;"], (std::set<std::string>{"front", "spine"}));
    EXPECT_EQ(placeOf["Backblurb"], (std::set<std::string>{"back"}));
    ASSERT_GT(spineH, 0) << "no spine title";
    EXPECT_NEAR(frontH / spineH, mt1Size / mt2SpineSize, 0.05 * mt1Size / mt2SpineSize);
    const std::string bookText = qs::call({"pdftotext", book.string(), "-"}).output;
    EXPECT_EQ(bookText.find("Backblurb"), std::string::npos);
    EXPECT_EQ(bookText.find("<Subtitle>"), std::string::npos);
    // Pixels at 72 dpi (one per point): the spread is shaded red at half
    // strength, the front title is blue.
    const fs::path png = cover.parent_path() / "cover-probe";
    qs::call({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", cover.string(), png.string()});
    cairo_surface_t* img = cairo_image_surface_create_from_png((png.string() + ".png").c_str());
    ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    auto rgb = [&](int x, int y) {
        const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        return std::array<int, 3>{int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
    };
    const auto corner = rgb(int(trimLeft) + 20, cairo_image_surface_get_height(img) - int(trimLeft) - 20);
    EXPECT_NEAR(corner[0], 255, 2);
    EXPECT_NEAR(corner[1], 128, 2);
    EXPECT_NEAR(corner[2], 128, 2);
    // The picture fills the front cover (right of the spine), not the back.
    const int bottom = cairo_image_surface_get_height(img) - int(trimLeft) - 20;
    const auto front = rgb(int(spineRight) + 20, bottom);
    EXPECT_NEAR(front[0], 0, 2);
    EXPECT_NEAR(front[1], 160, 2);
    EXPECT_NEAR(front[2], 0, 2);
    // The border: a magenta line at each side of the front cover.
    int magenta = 0;
    const int mid = cairo_image_surface_get_height(img) / 2;
    for (int x = int(spineRight); x < cairo_image_surface_get_width(img); ++x) {
        const auto c = rgb(x, mid);
        magenta += c[0] > 200 && c[1] < 80 && c[2] > 200;
    }
    EXPECT_GE(magenta, 2);
    int blue = 0;
    for (int y = int(title.yMin); y < int(title.yMax); ++y)
        for (int x = int(title.xMin); x < int(title.xMax); ++x) {
            const auto c = rgb(x, y);
            blue += c[2] > 200 && c[0] < 80 && c[1] < 80;
        }
    EXPECT_GT(blue, 10) << "the front title is not blue";
    cairo_surface_destroy(img);
}

// A locked configuration keeps its styles and front matter: the generator
// says why and writes nothing.
TEST(CoverGenerator, LockedConfigurationIsNotWritten)
{
    CoverDesk d;
    std::string before, after, status;
    bool styled = true;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        const fs::path f = gv.configFRT();
        qs::writeFileAtomic(f, "\\id FRT\n\\periph Title Page|id=\"title\"\n\\mt1 Title\n");
        before = qs::readFileBytes(f);
        gv.set("t_invisiblePassword", Value("0123abcd"), -1, false, false);
        ASSERT_TRUE(gv.configLocked());
        d.answer = [](GtkDialog*, const std::string&) { return GTK_RESPONSE_OK; };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateCover")));
        pump();
        after = qs::readFileBytes(f);
        status = gv.get("l_statusLine").text();
        styled = gv.styleEditor->getval("cat:coverfront|mt1", "FontSize").has_value();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(styled);
    EXPECT_NE(status.find("locked"), std::string::npos) << status;
}

// The import dialog: OK only for a choice that can import; an export
// folder takes everything; a PDF source has no script to offer; the
// import runs on OK and the target is the configuration in the window.
TEST(ImportDialog, OkFollowsTheChoicesAndImportRunsOnOk)
{
    CoverDesk d;
    fs::copy(d.tmp.path / "BSB" / "shared" / "quireset" / "Default", d.tmp.path / "BSB" / "shared" / "quireset" / "Src",
             fs::copy_options::recursive);
    qs::IniFile src;
    const fs::path srcCfg = d.tmp.path / "BSB" / "shared" / "quireset" / "Src" / "quireset.cfg";
    src.readFile(srcCfg);
    src.set("paper", "margins", "28");
    src.write(srcCfg);
    std::vector<std::pair<std::string, bool>> seen;
    std::string status, margins;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        auto okSensitive = [&] { return gtk_widget_get_sensitive(gv.widget("btn_importSettingsOK")) == TRUE; };
        d.answer = [&](GtkDialog* dlg, const std::string& id) {
            if (id != "dlg_importSettings")
                return GTK_RESPONSE_CANCEL;
            // The target is this configuration; importing it into itself
            // cannot be chosen.
            seen.push_back({"target " + gv.get("ecb_targetConfig").text(), okSensitive()});
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(gv.object("fcb_impProject")), gv.currentProject()->guid.c_str());
            pump();
            gv.set("ecb_impConfig", Value("Default"), -1);
            gv.set("c_impLayout", Value(true), -1);
            seen.push_back({"itself", okSensitive()});
            gv.set("ecb_impConfig", Value("Src"), -1);
            pump();
            seen.push_back({"Src", okSensitive()});
            // A folder target locks the categories on Everything.
            gv.set("r_impTarget", Value("folder"), -1);
            gv.setAttribute("impTargetFolder", {(d.tmp.path / "out").string()});
            gv.set("lb_tgtFolder", Value((d.tmp.path / "out").string()), -1, true, false);
            gv.setImportButtonOKsensitivity(nullptr);
            seen.push_back({"folder everything",
                            gv.get("c_impEverything").isSet() && !gtk_widget_get_sensitive(gv.widget("c_impLayout"))});
            gv.set("r_impTarget", Value("prjcfg"), -1);
            gv.set("c_impEverything", Value(false), -1);
            gv.setImportButtonOKsensitivity(nullptr);
            seen.push_back({"prjcfg unlocked", gtk_widget_get_sensitive(gv.widget("c_impLayout")) == TRUE});
            // A PDF source offers no script.
            gv.set("r_impSource", Value("pdf"), -1);
            gv.set("lb_impSource_pdf", Value("x.pdf"), -1, true, false);
            gv.setAttribute("impSourcePDF", {"/nowhere/x.pdf"});
            gv.setImportButtonOKsensitivity(nullptr);
            seen.push_back({"pdf no script", !gtk_widget_get_sensitive(gv.widget("c_oth_customScript"))});
            gv.set("r_impSource", Value("config"), -1);
            gv.setImportButtonOKsensitivity(nullptr);
            seen.push_back({"back to Src", okSensitive()});
            gtk_widget_show(GTK_WIDGET(dlg));
            gv.set("c_impOther", Value(true), -1); // shows the page of the other settings
            pumpUntilPainted(GTK_WIDGET(dlg));
            qs::window::saveDrawnWidget(GTK_WIDGET(dlg), shotPath("import-dialog.png"));
            return GTK_RESPONSE_OK;
        };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_importSettings")));
        pump();
        status = gv.get("l_statusLine").text();
        margins = gv.get("s_margins").text();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    const std::vector<std::pair<std::string, bool>> want = {
        {"target Default", false}, {"itself", false},       {"Src", true},         {"folder everything", true},
        {"prjcfg unlocked", true}, {"pdf no script", true}, {"back to Src", true},
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(status, "Imported Settings into: BSB::Default");
    EXPECT_EQ(margins, "28");
}

// The project archive button writes the archive into the folder the chooser
// says, under the proposed name; a cancelled chooser writes nothing and says
// so.
TEST(ImportPage, ProjectArchiveButton)
{
    CoverDesk d;
    std::string proposed, cancelled, written;
    fs::path target;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        pump();
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gv.object("r_book_single")), TRUE);
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(gv.object("ecb_book")))), "PHM");
        pump();
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_createZipArchive")));
        cancelled = gv.get("l_statusLine").text();
        target = d.tmp.path / "arch" / "BSB-DefaultQuiresetArchive.zip";
        fs::create_directories(target.parent_path());
        d.answer = [&](GtkDialog* dlg, const std::string&) {
            if (!GTK_IS_FILE_CHOOSER(dlg))
                return GTK_RESPONSE_CANCEL;
            char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dlg));
            proposed = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), target.parent_path().c_str());
            // The chooser reads the folder in the background.
            pumpUntil([&] {
                gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dlg));
                const bool there = f && fs::path(f) == target.parent_path();
                g_free(f);
                return there;
            });
            return GTK_RESPONSE_OK;
        };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_createZipArchive")));
        written = gv.get("l_statusLine").text();
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(cancelled, "No Archive File Created");
    EXPECT_EQ(proposed, "BSB-DefaultQuiresetArchive.zip");
    const fs::path zip = target;
    ASSERT_TRUE(fs::exists(zip)) << written << d.out.str();
    const std::string list = qs::call({"unzip", "-l", zip.string()}).output;
    EXPECT_NE(list.find("58PHMBSB.SFM"), std::string::npos) << list;
}

// The help links follow the interface language: French pages through the
// translation proxy (once, however often), English again with English
// links chosen; a language with a region the list lacks keeps English.
TEST(HelpLinks, FollowTheInterfaceLanguage)
{
    CoverDesk d;
    std::vector<std::string> uris;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setUIlevel(6); // the links show at the expert level
        pump();
        auto home = [&] { return std::string(gtk_link_button_get_uri(GTK_LINK_BUTTON(gv.object("lb_homePage")))); };
        const std::string english = home();
        gv.lang = "fr";
        gv.i18nizeURIs();
        gv.i18nizeURIs();
        uris.push_back(home());
        gv.set("c_useEngLinks", Value(true), -1);
        pump();
        uris.push_back(home());
        gv.set("c_useEngLinks", Value(false), -1);
        gv.lang = "fr_FR";
        gv.i18nizeURIs();
        uris.push_back(home());
        uris.push_back(english);
        gv.noInternetClicked(gv.widget("c_noInternet")); // online: the links show
        gv.showMainPage("tb_Help");
        pumpUntilPainted(gv.mw);
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("lb_homePage")));
        qs::window::saveDrawnWidget(gv.widget("fr_Help"), shotPath("help-links.png"));
        EXPECT_TRUE(gtk_widget_get_visible(gv.widget("l_updateCheck")));
        EXPECT_FALSE(gtk_widget_get_visible(gv.widget("btn_download_update")));
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    ASSERT_EQ(uris.size(), 4u);
    const std::string english = uris[3];
    EXPECT_EQ(uris[0], qs::window::translatedLink(english, "fr"));
    EXPECT_NE(uris[0].find(".translate.goog/"), std::string::npos) << uris[0];
    EXPECT_NE(uris[0].find("_x_tr_tl=fr&"), std::string::npos) << uris[0];
    EXPECT_EQ(uris[1], english);
    EXPECT_EQ(uris[2], english);
}

namespace {

// The ids of a box's children from the left.
std::vector<std::string> childIds(GtkWidget* box)
{
    std::vector<std::pair<int, std::string>> xs;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* k = kids; k; k = k->next) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(k->data), &a);
        xs.push_back({a.x, gtk_buildable_get_name(GTK_BUILDABLE(k->data))});
    }
    g_list_free(kids);
    std::sort(xs.begin(), xs.end());
    std::vector<std::string> ids;
    for (const auto& [x, id] : xs)
        ids.push_back(id);
    return ids;
}

} // namespace

// The spread reads back, spine, front from the left, and front first when
// bound on the right; a click on a part turns to the styles; the chosen
// picture goes behind the whole spread at its opacity, the front showing
// the rest; a spine turned by 90 degrees sets the spine style's rotation.
TEST(CoverGenerator, PreviewOrderPictureAndSpineRotation)
{
    CoverDesk d;
    const fs::path png = d.tmp.path / "BSB" / "cover.png";
    std::vector<std::string> ltr, rtl;
    std::string label, tip, whole, front, page, rotation, spineText;
    d.v->onShown = [&](GtkViewModel& gv) {
        gv.setPrjid("BSB", "");
        gv.setUIlevel(6);
        gv.showMainPage("tb_Cover");
        gv.set("c_inclSpine", Value(true), -1);
        pumpUntilPainted(gv.mw);
        ltr = childIds(gv.widget("bx_coverPreview"));
        gv.set("c_RTLbookBinding", Value(true), -1);
        pumpUntilPainted(gv.mw);
        rtl = childIds(gv.widget("bx_coverPreview"));
        gv.set("fcb_rotateSpineText", Value("90"), -1);
        pump();
        rotation = qs::styleValueText(gv.styleEditor->getval("cat:coverspine|esb", "Rotation").value_or(""));
        spineText = gtk_label_get_text(GTK_LABEL(gv.object("lb_spineTitle")));
        GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
        gboolean done = FALSE;
        g_signal_emit_by_name(gv.object("eb_spine"), "button-press-event", click, &done);
        gdk_event_free(click);
        pump();
        page = currentMainPage(gv);
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 30);
        gdk_pixbuf_fill(pb, 0x336699ff);
        gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
        d.answer = [&](GtkDialog* dlg, const std::string& id) {
            if (GTK_IS_FILE_CHOOSER(dlg)) {
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dlg), png.c_str());
                pumpUntil([&] {
                    gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                    const bool there = f && fs::path(f) == png;
                    g_free(f);
                    return there;
                });
                return GTK_RESPONSE_OK;
            }
            if (id == "dlg_generateCover") {
                gtk_button_clicked(GTK_BUTTON(gv.object("btn_coverSelectImage")));
                label = gv.get("lb_coverImageFilename").text();
                char* t = gtk_widget_get_tooltip_text(gv.widget("btn_coverSelectImage"));
                tip = t ? t : "";
                g_free(t);
                gv.set("c_coverSelectImage", Value(true), -1);
                gv.set("c_coverImageFront", Value(false), -1);
                gv.set("s_coverImageAlpha", Value(0.3), -1);
                gv.set("c_coverOverwritePeriphs", Value(false), -1);
                return GTK_RESPONSE_OK;
            }
            return GTK_RESPONSE_CANCEL;
        };
        gtk_button_clicked(GTK_BUTTON(gv.object("btn_generateCover")));
        pump();
        whole = qs::styleValueText(gv.styleEditor->getval("cat:coverwhole|esb", "BgImageAlpha").value_or(""));
        front = qs::styleValueText(gv.styleEditor->getval("cat:coverfront|esb", "BgImageAlpha").value_or(""));
        EXPECT_EQ(qs::styleValueText(gv.styleEditor->getval("cat:coverwhole|esb", "BgImage").value_or("")),
                  png.string());
        EXPECT_EQ(gv.pathSetting("coverImage").value_or(""), png.string());
        gv.onDestroy();
    };
    d.v->run(d.starter.get());
    EXPECT_EQ(ltr, (std::vector<std::string>{"vp_coverBack", "vp_spine", "vp_coverFront"}));
    EXPECT_EQ(rtl, (std::vector<std::string>{"vp_coverFront", "vp_spine", "vp_coverBack"}));
    EXPECT_EQ(rotation, "l");
    EXPECT_EQ(spineText, "Main Title   -   Subtitle");
    EXPECT_EQ(page, "tb_StyleEditor");
    EXPECT_EQ(label, png.string());
    EXPECT_EQ(tip, png.string());
    EXPECT_NEAR(std::stod(whole), 0.3, 1e-9);
    EXPECT_NEAR(std::stod(front), 1.001 - 0.3, 1e-9);
}
