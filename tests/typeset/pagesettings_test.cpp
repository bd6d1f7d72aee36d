// Settings reaching the printed page: each case prints Jonah from a copy of
// the sample with one setting switched on the command line (one TeX pass)
// and checks what a user would see change against the sample as it is.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace {

// One printed PDF with what the checks read of it (and of its cover file
// when there is one).
struct Printed {
    int status = -1;
    std::string output, text, info, objects, cover, coverInfo, coverText;
    std::string bbox; // word boxes of the first three pages
    std::string log;  // XeTeX's log of the last pass
    bool ok() const { return status == 0 && !text.empty(); }
    // the text of each page
    std::vector<std::string> pages() const
    {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (auto ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', at)) {
            out.push_back(text.substr(at, ff - at));
            at = ff + 1;
        }
        return out;
    }
};

// The sample's number of a book (for its file name in the project).
std::string bookFileNumber(const std::string& book)
{
    static const std::map<std::string, std::string> numbers{{"PSA", "19"}, {"PHP", "51"}, {"2JN", "64"}, {"3JN", "65"}};
    auto it = numbers.find(book);
    return it == numbers.end() ? "" : it->second;
}

// Prints the given books of a copy of the sample (books the sample lacks are
// taken from the repository's scripture copy), one TeX pass unless asked;
// `prepare` may add or change files of the copied project first.
Printed printBooks(const std::string& books, const std::vector<std::string>& defines,
                   const std::function<void(const fs::path& project)>& prepare = {}, int passes = 1)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    for (const auto& b : inkstave::split(books, " ")) {
        if (const std::string n = bookFileNumber(b); !n.empty())
            fs::copy_file(fs::path(QS_SHARED_BSB) / (b + ".usfm"), tree / "BSB" / (n + b + "BSB.SFM"));
    }
    if (prepare)
        prepare(tree / "BSB");
    Printed p;
    const auto r = qs::testing::printProject(tmp.path, tree, {"-R", std::to_string(passes), "-b", books}, defines);
    p.status = r.status;
    p.output = r.output;
    const auto words = inkstave::split(books, " ");
    const std::string range = words.size() == 1 ? words.front() : words.front() + "-" + words.back();
    const fs::path pdf = tree / "BSB/local/quireset" / ("BSB_Default_" + range + "_quir.pdf");
    if (!fs::exists(pdf))
        return p;
    p.bbox = qs::call({"pdftotext", "-bbox", "-l", "3", pdf.string(), "-"}).output;
    p.text = qs::call({"pdftotext", "-raw", pdf.string(), "-"}).output;
    p.log = readAll(tree / "BSB/local/quireset/Default" / ("BSB_Default_" + range + "_quir.log"));
    p.info = qs::call({"pdfinfo", "-box", pdf.string()}).output;
    p.objects = qs::call({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).output;
    const fs::path cover = tree / "BSB/local/quireset" / ("BSB_Default_" + range + "_quir_cover.pdf");
    if (fs::exists(cover)) {
        p.cover = cover.string();
        p.coverInfo = qs::call({"pdfinfo", "-box", cover.string()}).output;
        p.coverText = qs::call({"pdftotext", cover.string(), "-"}).output;
    }
    return p;
}

Printed printJonah(const std::vector<std::string>& defines)
{
    return printBooks("JON", defines);
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int countRe(const std::string& text, const std::string& pattern)
{
    int n = 0;
    inkstave::Regex(pattern).forEach(text, [&](const inkstave::Match&) {
        ++n;
        return true;
    });
    return n;
}

// Appends text to a file of the copied project.
void append(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

// The left edge of the first `word` within `top` points of the top edge of
// page `page` (1 to 3: a running head), or -1.
double headWordX(const Printed& p, int page, const std::string& word, double top = 40)
{
    const auto at = [&](int n) {
        std::size_t pos = 0;
        for (int i = 0; i < n && pos != std::string::npos; ++i)
            pos = p.bbox.find("<page ", pos + 1);
        return pos;
    };
    const auto from = at(page);
    if (from == std::string::npos)
        return -1;
    const std::string xml = p.bbox.substr(from, at(page + 1) - from);
    double found = -1;
    inkstave::Regex(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re")
        .forEach(xml, [&](const inkstave::Match& m) {
            if (m.group(3) == word && std::stod(std::string(m.group(2))) < top) {
                found = std::stod(std::string(m.group(1)));
                return false;
            }
            return true;
        });
    return found;
}

// The first line of the text of page `index` (from 0): its running head.
std::string firstLine(const Printed& p, std::size_t index)
{
    const auto pages = p.pages();
    if (index >= pages.size())
        return {};
    return pages[index].substr(0, pages[index].find('\n'));
}

// The distance between the baselines of a paragraph's lines, in points: the
// smallest step between the lines of the left column of page 2 that occurs
// at least three times (word boxes give the baselines in big points).
double leading(const Printed& p)
{
    const auto from = p.bbox.find("<page ", p.bbox.find("<page ") + 1);
    std::map<double, int> lines;
    inkstave::Regex(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="[0-9.]+" yMax="([0-9.]+)")re")
        .forEach(p.bbox.substr(from, p.bbox.find("<page ", from + 1) - from), [&](const inkstave::Match& m) {
            if (std::stod(std::string(m.group(1))) < 200)
                ++lines[std::round(std::stod(std::string(m.group(2))) * 100) / 100];
            return true;
        });
    std::map<double, int> steps;
    double prev = -1;
    for (const auto& [y, words] : lines) {
        if (words < 3)
            continue;
        if (prev >= 0)
            ++steps[std::round((y - prev) * 20) / 20];
        prev = y;
    }
    for (const auto& [step, n] : steps)
        if (n >= 3)
            return step * 72.27 / 72;
    return -1;
}

// Rules as the PDF draws them: thin ones stroked, thick ones filled.
int rules(const std::string& objects)
{
    return count(objects, " l S") + count(objects, " re f");
}

struct Case {
    const char* name;
    std::vector<std::string> defines;
    // Checks the switched print against the sample's.
    std::function<void(const Printed& base, const Printed& p)> check;
};

const Printed& baseline()
{
    static const Printed base = printJonah({});
    return base;
}

class PageSetting : public ::testing::TestWithParam<Case> {};

TEST_P(PageSetting, ChangesThePage)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    const Case& c = GetParam();
    const Printed p = printJonah(c.defines);
    ASSERT_TRUE(p.ok()) << p.output;
    c.check(base, p);
}

const std::string kHeading = "The Great Storm";
const std::string kNote = "the men dug in";

std::vector<Case> cases()
{
    return {
        {"VerseNumbersOff",
         {"c_verseNumbers="},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find("4\nThen the LORD hurled"), std::string::npos) << b.text;
             EXPECT_EQ(p.text.find("4\nThen the LORD hurled"), std::string::npos);
             EXPECT_NE(p.text.find("Then the LORD hurled"), std::string::npos);
         }},
        {"ChapterNumbersOff",
         {"c_chapterNumber="},
         [](const Printed& b, const Printed& p) {
             // Chapter 2 opens with its number beside the first line; without
             // chapter numbers verse 1 shows its own number.
             // (the gap after the number is the expert option's quarter em)
             EXPECT_EQ(countRe(b.text, "2 ?From inside the fish"), 1) << b.text;
             EXPECT_EQ(countRe(p.text, "2 ?From inside the fish"), 0);
             EXPECT_NE(p.text.find("1\nFrom inside the fish"), std::string::npos) << p.text;
         }},
        {"OmitVerseOne",
         {"c_chapterNumber=", "c_omitverseone=True"},
         [](const Printed&, const Printed& p) {
             EXPECT_EQ(p.text.find("1\nFrom inside the fish"), std::string::npos);
             EXPECT_NE(p.text.find("From inside the fish"), std::string::npos);
         }},
        {"FootnotesOff",
         {"c_includeFootnotes="},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find(kNote), std::string::npos);
             EXPECT_EQ(p.text.find(kNote), std::string::npos);
         }},
        {"FootnotesAsEndNotes",
         {"r_fnpos=endnote"},
         [](const Printed&, const Printed& p) {
             // The note follows the book's last verse.
             const auto note = p.text.find(kNote), last = p.text.find("120,000");
             ASSERT_NE(note, std::string::npos);
             ASSERT_NE(last, std::string::npos);
             EXPECT_GT(note, last);
         }},
        {"SectionHeadsOff",
         {"c_sectionHeads=False"},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.text.find(kHeading), std::string::npos);
             EXPECT_EQ(p.text.find(kHeading), std::string::npos);
         }},
        {"RaggedRight",
         {"c_justify="},
         [](const Printed& b, const Printed& p) {
             // Justified lines stretch their spaces; ragged ones keep them.
             EXPECT_NE(b.objects, p.objects);
         }},
        {"InterwordSpacing",
         {"s_maxSpace=100", "s_minSpace=100"},
         [](const Printed& b, const Printed& p) {
             // Spaces that neither stretch nor shrink break the lines elsewhere.
             EXPECT_NE(b.pages(), p.pages());
         }},
        {"LetterSpacing",
         {"c_letterSpacing=True", "s_letterStretch=40", "c_hyphenate="},
         [](const Printed& b, const Printed& p) {
             // Glue between the letters: justified lines stretch their words.
             EXPECT_NE(b.pages(), p.pages());
             EXPECT_NE(b.objects, p.objects);
         }},
        {"HyphenationOff",
         {"c_hyphenate="},
         [](const Printed& b, const Printed& p) {
             EXPECT_GT(countRe(b.text, R"([a-z]-\n)"), 0) << b.text;
             EXPECT_EQ(countRe(p.text, R"([a-z]-\n)"), 0);
         }},
        {"NoteRuleOff",
         {"c_footnoterule="},
         [](const Printed& b, const Printed& p) { EXPECT_LT(rules(p.objects), rules(b.objects)); }},
        {"ColumnRule",
         {"c_verticalrule=True"},
         [](const Printed& b, const Printed& p) { EXPECT_GT(rules(p.objects), rules(b.objects)); }},
        {"CropMarks",
         {"c_cropmarks=True"},
         [](const Printed& b, const Printed& p) {
             EXPECT_NE(b.info.find("419.53 x 595.28 pts"), std::string::npos) << b.info;
             EXPECT_EQ(p.info.find("419.53 x 595.28 pts"), std::string::npos) << p.info;
             EXPECT_NE(p.objects.find("/BleedBox"), std::string::npos);
         }},
        {"RightToLeft",
         {"fcb_textDirection=rtl"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"ThumbTabs",
         {"c_thumbtabs=True", "s_thumbtabs=6"},
         [](const Printed& b, const Printed& p) {
             // A tab with the book's short name at the page edge.
             EXPECT_GT(rules(p.objects), rules(b.objects));
             EXPECT_GT(count(p.text, "JON"), count(b.text, "JON"));
             // The tabs run into a bleed of 3 mm beyond the trim, without
             // crop marks too.
             EXPECT_EQ(countRe(b.info, R"(TrimBox:\s+0\.00\s+0\.00)"), 1) << b.info;
             EXPECT_EQ(countRe(p.info, R"(TrimBox:\s+8\.50\s+8\.50)"), 1) << p.info;
             EXPECT_EQ(countRe(p.info, R"(BleedBox:\s+0\.00\s+0\.00)"), 1) << p.info;
         }},
        {"GridLines",
         {"c_gridLines=True"},
         [](const Printed& b, const Printed& p) { EXPECT_GT(rules(p.objects), rules(b.objects) + 30); }},
        {"CmykOutput",
         {"fcb_outputFormat=CMYK"},
         [](const Printed& b, const Printed& p) {
             EXPECT_EQ(countRe(b.info, R"(PDF version:\s+1\.6)"), 1) << b.info;
             EXPECT_EQ(countRe(p.info, R"(PDF version:\s+1\.4)"), 1) << p.info;
             EXPECT_NE(p.objects.find("/N 4"), std::string::npos);
             EXPECT_EQ(p.objects.find("/Outlines"), std::string::npos); // \Actionsfalse: no bookmarks
             EXPECT_NE(b.objects.find("/Outlines"), std::string::npos);
         }},
        {"ChapterBreaksAndLabels",
         {"c_ch1pagebreak=True", "c_pagebreakAllChs=True", "c_useChapterLabel=True", "t_clHeading=Chapter"},
         [](const Printed& b, const Printed& p) {
             // The title stands alone; every chapter opens a page with its label.
             const auto pages = p.pages();
             ASSERT_GE(pages.size(), b.pages().size() + 2) << p.text;
             EXPECT_EQ(pages.front().find("Now the word of the LORD"), std::string::npos) << pages.front();
             for (const char* label : {"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 4"})
                 EXPECT_NE(p.text.find(label), std::string::npos) << label;
             for (const auto& page : pages) {
                 if (page.find("Chapter 3") != std::string::npos) {
                     EXPECT_EQ(page.find("onto dry land"), std::string::npos) << page;
                 }
             }
             EXPECT_EQ(b.text.find("Chapter 2"), std::string::npos);
         }},
        {"TitleBorder",
         {"c_inclTitleBorders=True"},
         [](const Printed& b, const Printed& p) { EXPECT_GE(rules(p.objects), rules(b.objects) + 4); }},
        {"ColumnRuleOffset",
         {"c_verticalrule=True", "s_colgutteroffset=5"},
         [](const Printed&, const Printed& p) {
             const Printed centred = printJonah({"c_verticalrule=True"});
             ASSERT_TRUE(centred.ok()) << centred.output;
             EXPECT_EQ(rules(p.objects), rules(centred.objects));
             EXPECT_NE(p.objects, centred.objects);
         }},
        {"OuterGutter",
         {"c_pagegutter=True", "s_pagegutter=15", "c_outerGutter=True"},
         [](const Printed&, const Printed& p) {
             // The running head's folio of an odd page moves with the text
             // block: inward when the gutter is outside.
             const Printed inner = printJonah({"c_pagegutter=True", "s_pagegutter=15"});
             ASSERT_TRUE(inner.ok()) << inner.output;
             const double outerX = headWordX(p, 3, "3"), innerX = headWordX(inner, 3, "3");
             ASSERT_GT(outerX, 0) << p.bbox;
             EXPECT_LT(outerX + 20, innerX);
         }},
        {"RightBinding",
         {"c_RTLbookBinding=True"},
         [](const Printed& b, const Printed& p) {
             // Bound on the right, odd pages are left-hand pages: the folio
             // of page 3 stands at the left (outer) edge, page 2's at the right.
             EXPECT_GT(headWordX(b, 3, "3"), 300) << b.bbox;
             EXPECT_LT(headWordX(p, 3, "3"), 100) << p.bbox;
             EXPECT_LT(headWordX(b, 2, "2"), 100);
             EXPECT_GT(headWordX(p, 2, "2"), 300);
         }},
        {"FirstParagraphIndent",
         {"c_firstParaIndent=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"HangingVerseNumbersInPoetry",
         {"c_hangpoetry=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"WidowsAndOrphans",
         {"c_preventwidows=True", "c_preventorphans=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"NoGridVariableSpacing",
         {"c_noGrid=True", "c_variableLineSpacing=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"NotePlacementExperts",
         {"c_midnotes=True", "c_fnotesdown=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"NoteSpacingExperts",
         {"c_parntkilldepth=True", "c_parntruletopskip=True", "c_parntmidtopskip=False", "c_parntkillpd=False",
          "c_fnxugm=True", "c_newparnotes=True"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"ParagraphExperts",
         {"s_afterchapterspace=1.0", "c_afterheadindent=False", "c_chapindent=True", "c_squashgrid=False"},
         [](const Printed& b, const Printed& p) { EXPECT_NE(b.objects, p.objects); }},
        {"SplitNotes",
         {"s_nshaveshort=100"},
         [](const Printed&, const Printed&) {
             // Two footnotes of half a page each, a verse apart: the second
             // does not fit; by default its last lines go on to the next
             // page, at the top of its footnotes. A note shorter than the
             // shortest to split stays whole; more lines to move cut it higher.
             const auto longNote = [](const std::vector<std::string>& defines) {
                 return printBooks("JON", defines, [](const fs::path& project) {
                     const fs::path book = project / "32JONBSB.SFM";
                     std::string text = readAll(book);
                     for (const std::string v : {"2", "3"}) {
                         std::string note = "\\f + \\fr 1:" + v + " \\ft " + (v == "2" ? "FIRST" : "NOTESTART");
                         for (int i = 0; i < 70; ++i)
                             note += " a long explanation of the word that goes on";
                         note += v == "2" ? " FIRSTEND\\f*" : " NOTEEND\\f*";
                         const auto at = text.find("\\v " + v + " ");
                         ASSERT_NE(at, std::string::npos);
                         text.insert(text.find(' ', at + 5), note);
                     }
                     std::ofstream(book, std::ios::binary) << text;
                 });
             };
             const auto pageOf = [](const Printed& p, const std::string& word) {
                 const auto pages = p.pages();
                 for (std::size_t i = 0; i < pages.size(); ++i)
                     if (pages[i].find(word) != std::string::npos)
                         return int(i);
                 return -1;
             };
             const Printed split = longNote({});
             ASSERT_TRUE(split.ok()) << split.output;
             EXPECT_GE(pageOf(split, "NOTESTART"), 0) << split.text;
             EXPECT_EQ(pageOf(split, "NOTEEND"), pageOf(split, "NOTESTART") + 1) << split.text;
             const Printed whole = longNote({"s_nshaveshort=100"});
             ASSERT_TRUE(whole.ok()) << whole.output;
             EXPECT_EQ(pageOf(whole, "NOTEEND"), pageOf(whole, "NOTESTART")) << whole.text;
             // the lines of the page from the one holding `word` on
             const auto linesFrom = [&](const Printed& p, const std::string& word) {
                 const int page = pageOf(p, word);
                 if (page < 0)
                     return 0;
                 const std::string text = p.pages()[std::size_t(page)];
                 int n = 0;
                 for (const auto& line : inkstave::split(text.substr(text.find(word)), "\n"))
                     n += !line.empty();
                 return n;
             };
             // the page makes room for the lines asked to stay; a note that
             // has fewer lines than that goes whole
             const Printed stay = longNote({"s_nshavestay=20"});
             ASSERT_TRUE(stay.ok()) << stay.output;
             EXPECT_EQ(pageOf(stay, "NOTEEND"), pageOf(stay, "NOTESTART") + 1) << stay.text;
             EXPECT_LT(linesFrom(split, "NOTESTART"), 20) << split.text;
             EXPECT_GE(linesFrom(stay, "NOTESTART"), 20) << stay.text;
             const Printed whole2 = longNote({"s_nshavestay=60"});
             ASSERT_TRUE(whole2.ok()) << whole2.output;
             EXPECT_EQ(pageOf(whole2, "NOTEEND"), pageOf(whole2, "NOTESTART")) << whole2.text;
             const Printed moveMore = longNote({"s_nshavemin=20"});
             ASSERT_TRUE(moveMore.ok()) << moveMore.output;
             EXPECT_NE(moveMore.objects, split.objects);
             EXPECT_EQ(pageOf(moveMore, "NOTEEND"), pageOf(moveMore, "NOTESTART") + 1) << moveMore.text;
         }},
        {"HboxErrorBars",
         {"c_showhboxerrorbars=True", "s_colgutterfactor=45", "c_hyphenate="},
         [](const Printed&, const Printed& p) {
             // Narrow columns without hyphens leave overfull lines; each gets
             // its bar.
             const Printed plain = printJonah({"s_colgutterfactor=45", "c_hyphenate="});
             ASSERT_TRUE(plain.ok()) << plain.output;
             EXPECT_GT(rules(p.objects), rules(plain.objects));
         }},
        {"RunningHeadBookAndSeparator",
         {"c_rangeShowBook=False", "r_CVsep=period"},
         [](const Printed& b, const Printed& p) {
             EXPECT_EQ(countRe(firstLine(b, 1), R"(^\d+ Jonah \d+:\d+ \S \d+:\d+$)"), 1) << firstLine(b, 1);
             EXPECT_EQ(countRe(firstLine(p, 1), R"(^\d+ \d+\.\d+ \S \d+\.\d+$)"), 1) << firstLine(p, 1);
         }},
        {"StartPageNumber",
         {"s_startPageNum=7"},
         [](const Printed& b, const Printed& p) {
             // the first scripture page is page 7: the next one's folio is 8
             EXPECT_EQ(firstLine(b, 1).rfind("2 ", 0), 0u) << firstLine(b, 1);
             EXPECT_EQ(firstLine(p, 1).rfind("8 ", 0), 0u) << firstLine(p, 1);
         }},
        {"RunningHeadChaptersOnly",
         {"c_rangeShowVerse=False"},
         [](const Printed&, const Printed& p) {
             EXPECT_EQ(countRe(firstLine(p, 1), R"(^\d+ Jonah \d+( \S \d+)?$)"), 1) << firstLine(p, 1);
         }},
        {"RunningHeadRule",
         {"c_rhrule=True", "s_rhruleposition=4"},
         [](const Printed& b, const Printed& p) {
             // a rule across the text width, 4 points above the text; 10
             // points with the default gap
             const Printed wider = printJonah({"c_rhrule=True"});
             ASSERT_TRUE(wider.ok()) << wider.output;
             const auto ruleY = [](const Printed& pr) {
                 std::vector<double> ys;
                 inkstave::Regex(R"(([-0-9.]+) ([-0-9.]+) m ([-0-9.]+) \2 l S)")
                     .forEach(pr.objects, [&](const inkstave::Match& m) {
                         if (std::stod(std::string(m.group(3))) - std::stod(std::string(m.group(1))) > 300)
                             ys.push_back(std::stod(std::string(m.group(2))));
                         return true;
                     });
                 return ys;
             };
             EXPECT_TRUE(ruleY(b).empty());
             const auto near = ruleY(p), far = ruleY(wider);
             ASSERT_FALSE(near.empty());
             ASSERT_EQ(near.size(), far.size());
             EXPECT_NEAR((far[0] - near[0]) * 72.27 / 72, 6.0, 0.05);
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Jonah, PageSetting, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A cover: a spread of back, spine and front with bleed and marks, taken out
// into its own file; without a separate PDF the front and back covers are
// also the book block's first and last pages.
TEST(PageOutput, CoverAsTheSettingsAskIt)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    const Printed p = printJonah({"c_makeCoverPage=True", "c_coverCropMarks=True", "s_coverBleed=3", "c_inclSpine=True",
                                  "l_spineWidth=12.000mm", "fcb_rotateSpineText=90", "c_coverSeparatePDF=True"});
    ASSERT_TRUE(p.ok()) << p.output;
    ASSERT_FALSE(p.cover.empty()) << p.output;
    EXPECT_EQ(countRe(p.coverInfo, R"(Pages:\s+1\n)"), 1) << p.coverInfo;
    // 2 x 148mm + 12mm wide, 210mm high, with 12mm of marks round it
    EXPECT_NE(p.coverInfo.find("941.1 x 663.31 pts"), std::string::npos) << p.coverInfo;
    EXPECT_EQ(countRe(p.coverInfo, R"(TrimBox:\s+34.02\s+34.02\s+907.09\s+629.29)"), 1) << p.coverInfo;
    EXPECT_EQ(countRe(p.coverInfo, R"(BleedBox:\s+25.51\s+25.51\s+915.59\s+637.80)"), 1) << p.coverInfo;
    EXPECT_EQ(count(p.coverText, "Berean Standard Bible"), 2) << p.coverText; // front and spine
    EXPECT_EQ(p.pages().size(), base.pages().size());

    const Printed inBook = printJonah({"c_makeCoverPage=True"});
    ASSERT_TRUE(inBook.ok()) << inBook.output;
    ASSERT_FALSE(inBook.cover.empty());
    EXPECT_NE(inBook.coverInfo.find("839.06 x 595.28 pts"), std::string::npos) << inBook.coverInfo;
    ASSERT_EQ(inBook.pages().size(), base.pages().size() + 2);
    EXPECT_NE(inBook.pages().front().find("Berean Standard Bible"), std::string::npos);
}

// The cover's spine headless as the window shows it: worked out from the
// page count and the paper (by thickness, by weight with an adjustment),
// else the width as written in any unit; measured as the cover's width.
TEST(PageOutput, CoverSpineAsTheSettingsGiveIt)
{
    const std::vector<std::pair<std::vector<std::string>, double>> cases = {
        {{"s_totalPages=400", "s_paperWidthOrThick=100"}, 20},
        {{"s_totalPages=200", "r_paperCalc=weight", "s_paperWidthOrThick=84.5", "s_coverAdjust=1.5"}, 11.5},
        {{"l_spineWidth=2in"}, 50.8},
    };
    for (const auto& [settings, spine] : cases) {
        std::vector<std::string> defines = {"c_makeCoverPage=True", "c_inclSpine=True", "c_coverSeparatePDF=True"};
        defines.insert(defines.end(), settings.begin(), settings.end());
        const Printed p = printJonah(defines);
        ASSERT_TRUE(p.ok()) << p.output;
        ASSERT_FALSE(p.cover.empty()) << p.output;
        const auto size = inkstave::Regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)").search(p.coverInfo);
        ASSERT_TRUE(size) << p.coverInfo;
        EXPECT_NEAR(std::stod(std::string(size->group(1))), (2 * 148 + spine) * 72 / 25.4, 0.1) << settings.front();
        EXPECT_NEAR(std::stod(std::string(size->group(2))), 210 * 72 / 25.4, 0.1);
    }
    // One that cannot be is refused before TeX runs, naming the setting.
    const Printed wide = printJonah({"c_makeCoverPage=True", "c_inclSpine=True", "l_spineWidth=5000mm"});
    EXPECT_NE(wide.status, 0);
    EXPECT_TRUE(wide.cover.empty());
    EXPECT_NE(wide.output.find("check the spine width (cover/spinewidth = 5000mm)"), std::string::npos) << wide.output;
    const Printed negative = printJonah({"c_makeCoverPage=True", "c_inclSpine=True", "l_spineWidth=-300mm"});
    EXPECT_NE(negative.status, 0);
    EXPECT_NE(negative.output.find("l_spineWidth: -300mm is less than 0"), std::string::npos) << negative.output;
    EXPECT_EQ(negative.output.find("CoverSpineWidth"), std::string::npos) << negative.output;
}

// Callers start again on every page: the second pass knows where the pages
// turn.
TEST(PageOutput, CallersStartAgainOnEveryPage)
{
    const Printed base = printBooks("JON", {}, {}, 3);
    const Printed p = printBooks("JON", {"c_fnpageresetcallers=True"}, {}, 3);
    ASSERT_TRUE(base.ok()) << base.output;
    ASSERT_TRUE(p.ok()) << p.output;
    // a note line begins with its caller and reference: "a 1:13"
    EXPECT_GT(countRe(p.text, R"(\na \d+:\d+)"), countRe(base.text, R"(\na \d+:\d+)")) << p.text;
}

// Books on one page: a short book starts under the end of the one before;
// callers run on across books when asked.
TEST(PageOutput, BooksShareAPageAndCallersRunOn)
{
    const Printed base = printBooks("JON PHM", {});
    const Printed p =
        printBooks("JON PHM", {"fcb_bookstartpage=multi", "s_pagefullfactor=0.9", "c_bookresetcallers=False"});
    ASSERT_TRUE(base.ok()) << base.output;
    ASSERT_TRUE(p.ok()) << p.output;
    EXPECT_LT(p.pages().size(), base.pages().size());
    // Philemon's first note takes the caller after Jonah's six
    EXPECT_EQ(countRe(base.text, R"(\na 1:\d+ )"), 2) << base.text;
    EXPECT_EQ(countRe(p.text, R"(\na 1:\d+ )"), 1) << p.text;
}

// Proofing marks of adjusted paragraphs, underlined styles and optional
// breaks in the text.
TEST(PageOutput, AdjustPointsUnderlinesAndOptionalBreaks)
{
    const auto prepare = [](const fs::path& project) {
        const fs::path cfg = project / "shared/quireset/Default";
        fs::create_directories(cfg / "AdjLists");
        append(cfg / "AdjLists/32JONBSB-Default.SFM.adj", "JON 1.4 +1 % \\p 100\n");
        append(cfg / "quireset.sty", "\\Marker fqa\n\\Underline\n");
        std::string book = readAll(project / "32JONBSB.SFM");
        book.replace(book.find("The Great Storm"), 15, "The Great // Storm");
        std::ofstream(project / "32JONBSB.SFM", std::ios::binary) << book;
    };
    const Printed base = printBooks("JON", {}, prepare);
    const Printed p = printBooks("JON", {"c_showadjpoints=True"}, prepare);
    ASSERT_TRUE(base.ok()) << base.output;
    ASSERT_TRUE(p.ok()) << p.output;
    // "//" is a place to break the line, never printed
    EXPECT_EQ(base.text.find("//"), std::string::npos);
    EXPECT_NE(base.text.find("The Great Storm"), std::string::npos) << base.text;
    EXPECT_EQ(countRe(base.text, R"(\+1)"), 0);
    EXPECT_GE(countRe(p.text, R"(\+1)"), 1);
    // the notes' quoted alternatives (\fqa) are underlined: a rule a word
    const Printed plain = printJonah({});
    EXPECT_GT(rules(base.objects), rules(plain.objects) + 10);
}

// An underlined style underlines its whole text: a marker inside it and its
// end leave as many rules (a word's and a space's) as the same words alone.
TEST(PageOutput, UnderlineGoesOnOverMarkersInside)
{
    const auto withVerse = [](const std::string& verse) {
        return [verse](const fs::path& project) {
            append(project / "shared/quireset/Default/quireset.sty", "\\Marker wj\n\\Underline\n");
            std::string book = readAll(project / "32JONBSB.SFM");
            const std::string from = "Get up! Go to the great city of Nineveh";
            book.replace(book.find(from), from.size(), verse);
            std::ofstream(project / "32JONBSB.SFM", std::ios::binary) << book;
        };
    };
    const Printed plain = printBooks("JON", {}, withVerse("\\wj Get up! Go to the great city\\wj* of Nineveh"));
    const Printed nested =
        printBooks("JON", {}, withVerse("\\wj Get up! \\+nd Go to\\+nd* the great city\\wj* of Nineveh"));
    ASSERT_TRUE(plain.ok()) << plain.output;
    ASSERT_TRUE(nested.ok()) << nested.output;
    EXPECT_GT(rules(plain.objects), 0);
    EXPECT_EQ(rules(nested.objects), rules(plain.objects));
}

// The gaps between the words of the line (of the first three pages) that
// holds `word`, in big points.
std::vector<double> wordGaps(const Printed& p, const std::string& word)
{
    struct W {
        double x0, x1;
        std::string text;
    };
    std::map<std::string, std::vector<W>> lines; // page, column and baseline
    std::size_t page = 0;
    inkstave::Regex(R"re(<page |<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)<)re")
        .forEach(p.bbox, [&](const inkstave::Match& m) {
            if (m.group(1).empty()) {
                ++page;
                return true;
            }
            const double x0 = std::stod(std::string(m.group(1)));
            lines[std::to_string(page) + (x0 < 200 ? "L" : "R") + std::string(m.group(3))].push_back(
                {x0, std::stod(std::string(m.group(2))), std::string(m.group(4))});
            return true;
        });
    for (auto& [key, ws] : lines) {
        if (std::none_of(ws.begin(), ws.end(), [&](const W& w) { return w.text == word; }))
            continue;
        std::sort(ws.begin(), ws.end(), [](const W& a, const W& b) { return a.x0 < b.x0; });
        std::vector<double> gaps;
        for (std::size_t i = 1; i < ws.size(); ++i)
            gaps.push_back(ws[i].x0 - ws[i - 1].x1);
        return gaps;
    }
    return {};
}

// Poetry is ragged right: the first part of a wrapped line keeps the natural
// word spaces (about 2.7 points in the sample's type) instead of filling the
// column.
TEST(PageOutput, PoetryIsRaggedRight)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    for (const char* word : {"Sheol", "banished"}) {
        const auto gaps = wordGaps(base, word);
        ASSERT_GE(gaps.size(), 4u) << word;
        for (double g : gaps)
            EXPECT_LT(g, 3.2) << word;
    }
}

// The bottoms of the left and right columns of page `page` (1 to 3) in big
// points: the lowest word in body type on each half of the page.
std::pair<double, double> columnBottoms(const Printed& p, int page)
{
    std::size_t from = 0;
    for (int i = 0; i < page; ++i)
        from = p.bbox.find("<page ", from + 1);
    const std::string xml = p.bbox.substr(from, p.bbox.find("<page ", from + 1) - from);
    double left = 0, right = 0;
    inkstave::Regex(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)")re")
        .forEach(xml, [&](const inkstave::Match& m) {
            const double x0 = std::stod(std::string(m.group(1))), y0 = std::stod(std::string(m.group(2))),
                         x1 = std::stod(std::string(m.group(3))), y1 = std::stod(std::string(m.group(4)));
            if (y1 - y0 < 9 || y0 < 40) // notes, verse numbers, the running head
                return true;
            double& side = x1 < 210 ? left : right;
            if (x1 < 210 || x0 > 210)
                side = std::max(side, y1);
            return true;
        });
    return {left, right};
}

// A book's short last page: nothing runs over the notes, no page is
// overfull, and its two columns are balanced. Where a heading keeps its
// lines at the top of the right column the left one ends short: on the
// grid by whole lines (two here), its lines where they stand; with free
// line spacing its space between paragraphs takes up the difference.
TEST(PageOutput, ShortLastPagesShipWhole)
{
    const Printed php = printBooks("PHP", {}, {}, 2);
    ASSERT_TRUE(php.ok()) << php.output;
    EXPECT_EQ(php.log.find("Overfull \\vbox"), std::string::npos);
    EXPECT_EQ(countRe(php.text, R"(Christ\s+be\s+with\s+your\s+spirit\.)"), 1) << php.text;
    const Printed john = printBooks("2JN", {}, {}, 2);
    ASSERT_TRUE(john.ok()) << john.output;
    const auto [left, right] = columnBottoms(john, 1);
    EXPECT_GT(left, 300);
    EXPECT_NEAR(right - left, 2 * 13.45, 0.3) << "the left column ends two lines short, on the grid";
    const Printed free = printBooks("2JN", {"c_noGrid=True"}, {}, 2);
    ASSERT_TRUE(free.ok()) << free.output;
    const auto [fleft, fright] = columnBottoms(free, 1);
    EXPECT_NEAR(fleft, fright, 6.7) << "columns end apart by more than half a line";
}

// The lines of a paragraph lie as far apart as the line spacing says.
TEST(PageOutput, LeadingAsSet)
{
    for (const double ls : {12.0, 13.5, 18.0}) {
        std::ostringstream v;
        v << "s_linespacing=" << ls;
        const Printed p = printJonah({v.str()});
        ASSERT_TRUE(p.ok()) << p.output;
        EXPECT_NEAR(leading(p), ls, ls / 100) << ls;
    }
}

// The sample as printed: an output profile that is embedded, a trim box on
// every page, and a file qpdf finds sound.
TEST(PageOutput, SampleCarriesItsOutputProfileAndPageBoxes)
{
    const Printed& base = baseline();
    ASSERT_TRUE(base.ok()) << base.output;
    EXPECT_NE(base.objects.find("/DestOutputProfile"), std::string::npos);
    EXPECT_NE(base.objects.find("/S /GTS_PDFX"), std::string::npos);
    EXPECT_EQ(count(base.objects, "/TrimBox"), count(base.objects, "/Type /Page\n"));
    EXPECT_NE(base.objects.find("/N 3"), std::string::npos);
    EXPECT_EQ(countRe(base.info, R"(PDF version:\s+1\.6)"), 1) << base.info;
}

} // namespace

// The body font's small caps reach the print: the same words set wider.
TEST(PageOutput, BodyFontSmallCapsFeature)
{
    const auto widthOf = [](const Printed& p, const std::string& word) {
        double w = -1;
        inkstave::Regex(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)"[^>]*>([^<]*)</word>)re")
            .forEach(p.bbox, [&](const inkstave::Match& m) {
                if (inkstave::asciiLower(std::string(m.group(3))) != word)
                    return true;
                w = std::stod(std::string(m.group(2))) - std::stod(std::string(m.group(1)));
                return false;
            });
        return w;
    };
    const auto withFont = [](const std::string& font) {
        return printBooks("JON", {}, [&](const fs::path& project) {
            const fs::path cfg = project / "shared/quireset/Default/quireset.cfg";
            std::string text = qs::readFileBytes(cfg);
            const auto at = text.find("fontregular = ");
            text.replace(at, text.find('\n', at) - at, "fontregular = " + font);
            qs::writeFileAtomic(cfg, text);
        });
    };
    const Printed plain = withFont("Charis SIL||false|false|");
    const Printed caps = withFont("Charis SIL||false|false|smcp=1");
    ASSERT_TRUE(plain.ok()) << plain.output;
    ASSERT_TRUE(caps.ok()) << caps.output;
    EXPECT_NE(caps.objects.find("Charis"), std::string::npos);
    const double a = widthOf(plain, "hurled"), b = widthOf(caps, "hurled");
    ASSERT_GT(a, 0) << plain.bbox.substr(0, 2000);
    ASSERT_GT(b, 0) << caps.bbox.substr(0, 2000);
    RecordProperty("widths", std::to_string(a) + " " + std::to_string(b));
    EXPECT_GT(b / a, 1.15) << "small capitals are wider than lower-case letters: " << a << " vs " << b;
}
