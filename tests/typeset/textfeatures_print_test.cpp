// A sample book printed with the text features on: glossary words with
// their marks and footnotes, chapter labels, the colophon, page borders,
// end-of-book and verse decorations, thumb tabs and grid lines, through the
// program itself (quireset -P). QS_KEEP_PRINT=<file> keeps the PDF to look
// at.
#include "../core/tempdir.h"
#include "../support/pagedraws.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "services/book/books.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace {

void replaceFirst(std::string& s, const std::string& what, const std::string& with)
{
    const auto p = s.find(what);
    ASSERT_NE(p, std::string::npos) << what;
    s.replace(p, what.size(), with);
}

const char* const kGlossary = "\\id GLO Glossary of the sample\n\\h Glossary\n\\toc1 Glossary\n\\mt1 Glossary\n"
                              "\\p \\k Nineveh\\k* The great city of Assyria on the Tigris.\n"
                              "\\p \\k Tarshish\\k* A far port in the west, reached by sea.\n"
                              "\\p \\k Joppa\\k* A port on the coast of Israel.\n";

// A page rendered at 72 dpi (a pixel a point, from its top left) and the
// box round its pixels of one kind in a region: coloured ones (the
// decorations' brown) or dark grey ones (the type); count 0 when there are
// none.
struct Ink {
    int left = 100000, top = 100000, right = -1, bottom = -1, count = 0;
};
struct PagePixels {
    int w = 0, h = 0;
    std::string ppm;
    std::size_t data = 0;
    PagePixels(const fs::path& pdf, int page)
    {
        ppm = qs::call({"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
                        pdf.string()})
                  .output;
        int maxv = 0, used = 0;
        if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3 ||
            ppm.size() < static_cast<std::size_t>(used) + 1 + static_cast<std::size_t>(w) * h * 3)
            w = h = 0;
        data = static_cast<std::size_t>(used) + 1;
    }
    enum Kind { Coloured, Dark };
    Ink ink(Kind kind, int x0 = 0, int y0 = 0, int x1 = 100000, int y1 = 100000) const
    {
        Ink ink;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                const auto* px =
                    reinterpret_cast<const unsigned char*>(ppm.data() + data + (std::size_t(y) * w + x) * 3);
                const int hi = std::max({px[0], px[1], px[2]}), lo = std::min({px[0], px[1], px[2]});
                if (kind == Coloured ? hi - lo > 60 : hi < 120 && hi - lo < 40) {
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y);
                    ++ink.count;
                }
            }
        return ink;
    }
};

// A copy of the sample in a tree of its own, printed by the program.
struct Sample {
    TempDir tmp;
    fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    Sample()
    {
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    }
    qs::RunResult print(const std::vector<std::string>& args, const std::vector<std::string>& defines)
    {
        return qs::testing::printProject(tmp.path, tree, args, defines);
    }
};

TEST(TextFeatures, SampleBookShowsGlossaryColophonAndLabels)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    // Glossary words marked in Jonah; a glossary book.
    std::string jon = readAll(prj / "32JONBSB.SFM");
    replaceFirst(jon, "the great city of Nineveh", "the great city of \\w Nineveh\\w*");
    replaceFirst(jon, "to flee to Tarshish", "to flee to \\w Tarshish\\w*");
    jon += "\\p \\zcolophon\n";
    std::ofstream(prj / "32JONBSB.SFM", std::ios::binary) << jon;
    std::ofstream(prj / "A9GLOBSB.SFM", std::ios::binary) << kGlossary;
    std::string settings = readAll(prj / "Settings.xml");
    const auto b0 = settings.find("<BooksPresent>") + 14;
    settings[b0 + qs::booknum("A9") - 1] = '1';
    std::ofstream(prj / "Settings.xml", std::ios::binary) << settings;

    const auto r = qs::testing::printProject(
        tmp.path, tree, {"-R", "2", "-b", "JON GLO"},
        {"c_glossaryFootnotes=True", "c_filterGlossary=True", "fcb_glossaryMarkupStyle=ga", "c_useChapterLabel=True",
         "t_clHeading=Chapter", "c_colophon=True", "txbf_colophon=Printed with the sample \\zcopyright",
         "c_useOrnaments=True", "c_inclPageBorder=True", "r_border=pdf", "c_borderPageWide=True",
         "c_inclEndOfBook=True", "c_inclVerseDecorator=True", "r_decorator=file", "c_thumbtabs=True",
         "c_gridLines=True", "c_preventwidows=True"});
    const fs::path pdf = prj / "local/quireset/BSB_Default_JON-GLO_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    const std::string text = qs::call({"pdftotext", "-raw", pdf.string(), "-"}).output;
    // Glossary words between their marks, each with its footnote.
    EXPECT_NE(text.find("eveh\u2020"), std::string::npos) << text; // "Nineveh", which may be hyphenated
    EXPECT_NE(text.find("Tarshish\u2020"), std::string::npos) << text;
    EXPECT_NE(text.find("Nineveh: The great city of Assyria"), std::string::npos) << text;
    EXPECT_NE(text.find("Tarshish: A far port"), std::string::npos) << text;
    // The filter keeps only the entries Jonah marks.
    EXPECT_EQ(text.find("coast of Israel"), std::string::npos) << text;
    // Jonah's pages carry its thumb tab; the glossary's page (no book code
    // that takes a tab) none, though it has no marks of its own.
    std::vector<std::string> pages;
    for (std::size_t at = 0, ff; (ff = text.find('\f', at)) != std::string::npos; at = ff + 1)
        pages.push_back(text.substr(at, ff - at));
    ASSERT_GE(pages.size(), 2u);
    EXPECT_NE(pages.front().find("JON"), std::string::npos) << pages.front();
    const auto glossary = std::find_if(pages.begin(), pages.end(), [](const std::string& pg) {
        return pg.find("Tarshish A far port") != std::string::npos; // (the entry, not its footnote)
    });
    ASSERT_NE(glossary, pages.end());
    EXPECT_EQ(glossary->find("JON"), std::string::npos) << *glossary;
    // Chapter labels and the colophon.
    EXPECT_NE(text.find("Chapter 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Printed with the sample"), std::string::npos) << text;
    const std::string log = readAll(prj / "local/quireset/Default/BSB_Default_JON-GLO_quir.log");
    EXPECT_EQ(log.find("unknown style type"), std::string::npos) << log;
    // The decorations are drawn from their PDFs.
    const std::string objects = qs::call({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).output;
    EXPECT_GE(std::count(objects.begin(), objects.end(), '\n'), 100u);
    EXPECT_NE(objects.find("/Subtype /Form"), std::string::npos);
    if (const char* keep = std::getenv("QS_KEEP_PRINT"))
        fs::copy_file(pdf, keep, fs::copy_options::overwrite_existing);
}

// A border the width of the page less the binding gutter stands beside the
// gutter (at the left of a recto page's text, the right of a verso's), and
// turned thumb-tab text reads along the edge inside its tab.
TEST(TextFeatures, BorderBesideTheGutterAndTurnedTabs)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "RUT"},
                                             {"c_pagegutter=True", "s_pagegutter=10", "c_useOrnaments=True",
                                              "c_inclPageBorder=True", "r_border=pdf", "c_borderPageWide=False",
                                              "c_thumbtabs=True", "c_thumbrotate=True", "fcb_rotateTabs=2",
                                              "s_thumbheight=8", "s_thumblength=20"});
    const fs::path pdf = prj / "local/quireset/BSB_Default_RUT_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    EXPECT_EQ(qs::call({"pdftotext", "-f", "1", "-l", "2", pdf.string(), "-"}).output.find("0pt"), std::string::npos);

    // Pages 1 and 2 in grey at 36 dpi (1 mm = 1.42 pixels): the columns of
    // pixels that hold any ink, left and right of the page's middle.
    const double mm = 36 / 25.4;
    for (int page : {1, 2}) {
        SCOPED_TRACE(page);
        const fs::path base = tmp.path / ("p" + std::to_string(page));
        qs::call({"pdftoppm", "-gray", "-r", "36", "-f", std::to_string(page), "-l", std::to_string(page),
                  "-singlefile", pdf.string(), base.string()});
        std::ifstream in(base.string() + ".pgm", std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        in.get();
        ASSERT_EQ(magic, "P5");
        std::vector<unsigned char> px(static_cast<std::size_t>(w) * h);
        in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
        // the first and last columns with ink in the middle third of the
        // page's height (below the tabs, above the foot)
        int first = w, last = -1;
        for (int y = h / 3; y < 2 * h / 3; ++y)
            for (int x = 0; x < w; ++x)
                if (px[static_cast<std::size_t>(y) * w + x] < 160) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        // (the tabs give the page a bleed of 3 mm beyond the trim: the
        // measures are taken from the trimmed page)
        first -= static_cast<int>(3 * mm + 0.5);
        last -= static_cast<int>(3 * mm + 0.5);
        w -= static_cast<int>(6 * mm + 0.5);
        if (page == 1) {
            EXPECT_GT(first, 9 * mm);    // the gutter at the left is left free
            EXPECT_GT(last, w - 8 * mm); // and reaches to the outer edge
        } else {
            EXPECT_LT(first, 6 * mm);
            EXPECT_LT(last, w - 9 * mm); // the gutter at the right
        }
    }
    // The tab's text stands turned (taller than wide) within the tab, at
    // the outer edge.
    const std::string boxes = qs::call({"pdftotext", "-f", "1", "-l", "2", "-bbox", pdf.string(), "-"}).output;
    std::istringstream lines(boxes);
    std::string line;
    int turned = 0;
    while (std::getline(lines, line))
        if (line.find(">RUT</word>") != std::string::npos) {
            double x0, y0, x1, y1;
            ASSERT_EQ(std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0,
                                  &x1, &y1),
                      4)
                << line;
            const double bleed = 3 / 25.4 * 72; // the trim's left edge
            x0 -= bleed;
            x1 -= bleed;
            EXPECT_GT(y1 - y0, 1.5 * (x1 - x0)) << line;
            EXPECT_TRUE(x1 < 8 / 25.4 * 72 || x0 > 419.5 - 8 / 25.4 * 72) << line;
            ++turned;
        }
    EXPECT_EQ(turned, 2) << boxes;
}

// The end-of-book decoration keeps its own space below the book's last line
// (here a colophon's): no coloured pixel of it stands beside that text.
TEST(TextFeatures, EndOfBookDecorationStandsClearOfTheLastLine)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    std::ofstream(prj / "32JONBSB.SFM", std::ios::binary | std::ios::app) << "\\p \\zcolophon\n";
    const auto r = qs::testing::printProject(
        tmp.path, tree, {"-b", "JON"},
        {"c_useOrnaments=True", "c_inclEndOfBook=True", "c_colophon=True", "txbf_colophon=Printed with the sample"});
    const fs::path pdf = prj / "local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    // The colophon's line, in points from the top left of its page.
    const std::string boxes = qs::call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    int page = 0, colophonPage = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::istringstream lines(boxes);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos)
            ++page;
        if (line.find(">Printed</word>") != std::string::npos) {
            ASSERT_EQ(std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0,
                                  &x1, &y1),
                      4);
            colophonPage = page;
        }
    }
    ASSERT_GT(colophonPage, 0) << boxes;
    // That page at 72 dpi (a pixel a point): the band of the colophon's line
    // across its column holds no colour, the decoration's brown.
    const std::string ppm = qs::call({"pdftoppm", "-r", "72", "-f", std::to_string(colophonPage), "-l",
                                      std::to_string(colophonPage), "-singlefile", pdf.string()})
                                .output;
    int w = 0, h = 0, maxv = 0, used = 0;
    ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &used), 3);
    const std::size_t data = static_cast<std::size_t>(used) + 1;
    ASSERT_GE(ppm.size(), data + static_cast<std::size_t>(w) * h * 3);
    int coloured = 0;
    for (int y = static_cast<int>(y0); y <= static_cast<int>(y1) + 1 && y < h; ++y)
        for (int x = static_cast<int>(x0); x < std::min(w, static_cast<int>(x0) + 170); ++x) {
            const auto* px = reinterpret_cast<const unsigned char*>(ppm.data() + data + (std::size_t(y) * w + x) * 3);
            if (std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) > 60)
                ++coloured;
        }
    EXPECT_EQ(coloured, 0) << "at " << x0 << "," << y0 << " on page " << colophonPage;
}

// Notes in the margin stand clear of the text: the paragraph labels of
// "show USFM codes" beside either column, and marginal verse numbers outside
// the columns, on the page's edge side in two columns.
// The end-of-book decoration stands below the book's last lines and above
// the notes of its page (Ruth's last page has a footnote), across the text
// width.
TEST(TextFeatures, EndOfBookDecorationStandsBetweenTextAndNotes)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    const auto r =
        qs::testing::printProject(tmp.path, tree, {"-b", "RUT"}, {"c_useOrnaments=True", "c_inclEndOfBook=True"});
    const fs::path pdf = prj / "local/quireset/BSB_Default_RUT_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    ASSERT_FALSE(words.empty());
    const int last = words.back().page;
    // The body's lines (10 pt type) of the last page, below the running
    // head, and the note lines (under 8 pt) below them.
    double textBottom = 0, notesTop = 1e9;
    for (const auto& w : words)
        if (w.page == last && w.yMin > 40 && w.yMax - w.yMin > 9)
            textBottom = std::max(textBottom, w.yMax);
    for (const auto& w : words)
        if (w.page == last && w.yMin > textBottom && w.yMax - w.yMin < 8)
            notesTop = std::min(notesTop, w.yMin);
    ASSERT_GT(textBottom, 0);
    ASSERT_LT(notesTop, 1e9) << "Ruth's last page has a footnote";
    const Ink ink = PagePixels(pdf, last).ink(PagePixels::Coloured);
    ASSERT_GT(ink.count, 0) << "no decoration on the last page";
    EXPECT_GT(ink.top, textBottom) << "the decoration reaches into the text";
    EXPECT_LT(ink.bottom, notesTop) << "the decoration reaches into the notes";
    // Centred on the page's text width (the sample's margins are equal).
    EXPECT_NEAR((ink.left + ink.right) / 2.0, width / 2, 4);
}

// With a page border, the running head stands inside the border's art
// (the default border's inner rule), above the text.
TEST(TextFeatures, RunningHeadStandsInsideThePageBorder)
{
    Sample s;
    const auto r = s.print({"-R", "1", "-b", "RUT"}, {"c_useOrnaments=True", "c_inclPageBorder=True", "r_border=pdf"});
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_RUT_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    // Page 2's head: "2  Ruth 1:17 - 2:9"; its text begins below.
    double headLeft = 1e9, headRight = 0, textTop = 1e9;
    for (const auto& w : words) {
        if (w.page != 2)
            continue;
        if (w.yMax < 45) {
            headLeft = std::min(headLeft, w.xMin);
            headRight = std::max(headRight, w.xMax);
        } else
            textTop = std::min(textTop, w.yMin);
    }
    ASSERT_LT(headLeft, headRight) << "no running head on page 2";
    const PagePixels page(pdf, 2);
    const int x0 = static_cast<int>(headLeft), x1 = static_cast<int>(headRight) + 1;
    const Ink border = page.ink(PagePixels::Coloured, x0, 0, x1, static_cast<int>(textTop));
    const Ink head = page.ink(PagePixels::Dark, x0, 0, x1, static_cast<int>(textTop));
    ASSERT_GT(border.count, 0) << "no border above the text";
    ASSERT_GT(head.count, 0);
    EXPECT_GT(head.top, border.bottom) << "the head stands on the border's art";
    EXPECT_LT(head.bottom, textTop);
    EXPECT_NE(r.output.find("res=0"), std::string::npos) << r.output;
}

// The foot line of a book's first page (its page number) stands inside the
// page, at least 3 mm from the trimmed edge; a footer position that would
// put it off the page is said on the output.
TEST(TextFeatures, BookOpeningFolioStaysOnThePage)
{
    struct Case {
        const char* define;
        bool warned;
    };
    for (const Case c : {Case{"s_footerposition=12", false}, Case{"s_footerposition=30", true}}) {
        TempDir tmp;
        const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        const auto r = qs::testing::printProject(tmp.path, tree, {"-R", "1", "-b", "JON"}, {c.define});
        const fs::path pdf = prj / "local/quireset/BSB_Default_JON_quir.pdf";
        ASSERT_TRUE(fs::exists(pdf)) << r.output;
        double width = 0;
        const auto words = qs::testing::wordBoxes(pdf, width);
        const auto folio = std::find_if(words.begin(), words.end(),
                                        [](const auto& w) { return w.page == 1 && w.text == "1" && w.yMin > 500; });
        ASSERT_NE(folio, words.end()) << c.define << ": no page number at the foot of page 1";
        const PagePixels page(pdf, 1);
        const Ink digits = page.ink(PagePixels::Dark, static_cast<int>(folio->xMin) - 1, static_cast<int>(folio->yMin),
                                    static_cast<int>(folio->xMax) + 2, page.h);
        ASSERT_GT(digits.count, 0) << c.define;
        EXPECT_LE(digits.bottom, page.h - 3 * 72 / 25.4) << c.define;
        EXPECT_EQ(r.output.find("Page layout: the footer position") != std::string::npos, c.warned) << c.define << "\n"
                                                                                                    << r.output;
    }
}

// With the program's own page border, whose art comes close under the text
// block, the foot line of a book's first page (its page number) stands
// above the border's rules and below the page's notes, not on the border;
// and the verse ornaments stand behind their numbers, each on its own line:
// clear of the line above and of the chapter number that hangs beside the
// first lines (Jonah 1:2 starts the line under it).
TEST(TextFeatures, FolioAndVerseOrnamentsStandClearOfBorderAndText)
{
    Sample s;
    const auto r = s.print({"-R", "1", "-b", "JON"}, {"c_useOrnaments=True", "c_inclPageBorder=True", "r_border=pdf",
                                                      "c_inclVerseDecorator=True", "r_decorator=file"});
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    EXPECT_EQ(r.output.find("the foot line finds no room"), std::string::npos) << r.output;
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    const double height = qs::testing::pageHeights(pdf).at(0);
    auto drawnWord = [&](const qs::testing::WordBox& w) {
        return qs::testing::Drawn{qs::testing::Drawn::Fill, w.page, w.xMin, height - w.yMax, w.xMax,
                                  height - w.yMin,          ""};
    };
    // a word from its baseline up (pdftotext's box reaches the font's
    // descent below it, a large chapter number's far into the next line)
    auto wordAbove = [&](const qs::testing::WordBox& w) {
        qs::testing::Drawn d = drawnWord(w);
        d.y0 += 0.195 * (w.yMax - w.yMin);
        return d;
    };
    const auto draws = qs::testing::pageDraws(pdf);
    // The folio: the lowest word of page 1.
    const qs::testing::WordBox* folio = nullptr;
    for (const auto& w : words)
        if (w.page == 1 && (!folio || w.yMin > folio->yMin))
            folio = &w;
    ASSERT_TRUE(folio && folio->text == "1") << (folio ? folio->text : "no words");
    const auto rules = qs::testing::drawnOf(draws, qs::testing::Drawn::Stroke, 1);
    ASSERT_FALSE(rules.empty()) << "no border drawn";
    for (const auto& rule : rules)
        EXPECT_FALSE(drawnWord(*folio).overlaps(rule))
            << "the folio (" << folio->yMin << " to " << folio->yMax << " from the top) is on the border's rule at "
            << height - rule.y1 << " to " << height - rule.y0;
    for (const auto& w : words)
        if (w.page == 1 && &w != folio)
            EXPECT_FALSE(qs::testing::overlap(w, *folio)) << "the folio is on \"" << w.text << "\"";
    // The ornaments of page 1 (the drawn forms smaller than the page).
    int ornaments = 0;
    for (const auto& star : qs::testing::drawnOf(draws, qs::testing::Drawn::Form, 1)) {
        if (star.width() > 50)
            continue;
        ++ornaments;
        int numbers = 0;
        for (const auto& w : words) {
            if (w.page != 1 || !wordAbove(w).overlaps(star))
                continue;
            const bool digits = !w.text.empty() && w.text.find_first_not_of("0123456789") == std::string::npos;
            EXPECT_TRUE(digits && w.yMax - w.yMin < 9) << "an ornament at " << star.x0 << ", " << height - star.y1
                                                       << " from the top lies on \"" << w.text << "\"";
            if (digits) {
                ++numbers;
                // the number stands in the middle of its ornament's width
                EXPECT_NEAR((w.xMin + w.xMax) / 2, (star.x0 + star.x1) / 2, 0.5) << w.text;
            }
        }
        EXPECT_EQ(numbers, 1) << "an ornament at " << star.x0 << ", " << height - star.y1;
    }
    EXPECT_GE(ornaments, 5);
}

TEST(TextFeatures, MarginNotesStandClearOfTheText)
{
    struct Case {
        const char* setting;
        bool (*isNote)(const qs::testing::WordBox&);
        int atLeast;
    };
    const Case cases[] = {
        {"c_showusfmcodes=True",
         [](const qs::testing::WordBox& w) {
             static const std::set<std::string> markers{"p", "m", "q1", "q2", "s1", "r", "mt1", "mt2", "d", "b"};
             return w.yMax - w.yMin < 5.5 && markers.count(w.text) > 0;
         },
         60},
        {"c_marginalverses=True",
         [](const qs::testing::WordBox& w) {
             return w.yMax - w.yMin < 7 && w.yMin > 40 && w.yMax < 560 &&
                    w.text.find_first_not_of("0123456789") == std::string::npos;
         },
         40},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, {c.setting});
        const fs::path pdf = prj / "local/quireset/BSB_Default_JON_quir.pdf";
        ASSERT_TRUE(fs::exists(pdf)) << r.output;
        double width = 0;
        const auto ws = qs::testing::wordBoxes(pdf, width);
        std::vector<qs::testing::WordBox> notes, body;
        for (const auto& w : ws)
            (c.isNote(w) ? notes : body).push_back(w);
        EXPECT_GE(static_cast<int>(notes.size()), c.atLeast) << c.setting;
        // The text block's edges: 12 mm side margins.
        const double left = 12 / 25.4 * 72, right = width - left;
        for (const auto& n : notes) {
            for (const auto& b : body)
                EXPECT_FALSE(qs::testing::overlap(n, b)) << c.setting << ": " << n.text << " over " << b.text;
            EXPECT_TRUE(n.xMax <= left + 0.5 || n.xMin >= right - 0.5)
                << c.setting << ": " << n.text << " at " << n.xMin << " on page " << n.page;
        }
    }
}

// Marginal verses on the right in one column: the job writes the side into
// the verse marker's style (saved with the configuration) and the numbers
// stand right of the text block.
TEST(TextFeatures, MarginalVersesSetTheVerseMarkersPosition)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree", prj = tree / "BSB";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
    const auto r = qs::testing::printProject(
        tmp.path, tree, {"-b", "JON"}, {"c_marginalverses=True", "fcb_marginVrsPosn=right", "c_doublecolumn=False"});
    const fs::path pdf = prj / "local/quireset/BSB_Default_JON_quir.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    std::ifstream in(prj / "shared/quireset/Default/quireset.sty");
    const std::string sty((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = sty.find("\\Marker v\n");
    ASSERT_NE(at, std::string::npos) << sty;
    EXPECT_EQ(sty.substr(at).find("\\Position right"), sty.substr(at).find("\\Position")) << sty;
    EXPECT_NE(sty.find("\\Position right"), std::string::npos) << sty;
    double width = 0;
    int numbers = 0;
    for (const auto& w : qs::testing::wordBoxes(pdf, width))
        if (w.yMax - w.yMin < 7 && w.yMin > 40 && w.yMax < 560 &&
            w.text.find_first_not_of("0123456789") == std::string::npos) {
            ++numbers;
            EXPECT_GE(w.xMin, width - 12 / 25.4 * 72 - 0.5) << w.text << " on page " << w.page;
        }
    EXPECT_GE(numbers, 40);
}

} // namespace
