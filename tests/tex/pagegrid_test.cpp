// The page's baseline grid, short columns and chapter numbers beside
// poetry, measured on the printed page: XeTeX runs the macro layer on small
// books, pdftotext gives the word boxes.
#include "inkstave/regex.h"
#include "support/tempdir.h"
#include "texjob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::Job;
using qs::testing::kData;
using qs::testing::writeFile;

namespace {

// The test job's line spacing (14 x 0.8333pt) in PDF points.
constexpr double kLine = 14 * 0.8333 * 72 / 72.27;

struct Word {
    int page;
    double x0, y0, x1, y1; // points from the page's top left
    std::string text;
    // where the glyphs stand: the box's foot less the font's descent
    // (Liberation Serif: 216 of the 909 or so that the box is high)
    double baseline() const { return y1 - 0.24 * (y1 - y0); }
};

// The job file of the tests: the two-book test job with its books replaced
// by `books` (\qsxfile lines) and `settings` after the style sheets.
std::string jobFile(const std::string& settings, const std::string& books)
{
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const std::string sheet = "\\stylesheet{qsx2pdf.sty}\n";
    tex.insert(tex.find(sheet) + sheet.size(), settings);
    return tex.substr(0, tex.find("\\scripturebooktrue")) + books + "\\bye\n";
}

// Prints the books `usfms` in turn with `settings`; the words of the PDF,
// or none.
std::vector<Word> printBooks(const Job& job, const std::vector<std::string>& usfms, const std::string& settings = "")
{
    std::string books;
    for (std::size_t i = 0; i < usfms.size(); ++i) {
        const std::string name = "book" + std::to_string(i) + ".usfm";
        writeFile(job.dir() / name, usfms[i]);
        books += (i + 1 == usfms.size() ? "\\lastqsxfiletrue\\qsxfile{" : "\\qsxfile{") + name + "}\n";
    }
    // (named apart from every file of the macro layer: the test job finds its own
    // folder first)
    writeFile(job.dir() / "gridjob.tex", jobFile(settings, books));
    if (job.xetex("gridjob.tex") != 0 || job.run("xdvipdfmx -q gridjob.xdv") != 0 ||
        job.run("pdftotext -bbox gridjob.pdf gridjob.html") != 0)
        return {};
    std::vector<Word> out;
    std::istringstream in(job.file("gridjob.html"));
    static const std::regex word(R"re(xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)<)re");
    int page = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.find("<page ") != std::string::npos)
            ++page;
        else if (std::regex_search(line, m, word))
            out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

// Prints one book (`usfm`) with `settings`; the words of the PDF, or none.
std::vector<Word> print(const Job& job, const std::string& usfm, const std::string& settings = "")
{
    return printBooks(job, {usfm}, settings);
}

const double kMiddle = 148 / 25.4 * 72 / 2;

// The body lines of a page's columns (left, right): the feet of the rows of
// words in the body's size (the most common), top first; rows across the
// middle (a title) are left out.
std::pair<std::vector<double>, std::vector<double>> columnLines(const std::vector<Word>& words, int page)
{
    std::map<long, int> sizes;
    for (const auto& w : words)
        ++sizes[std::lround((w.y1 - w.y0) * 10)];
    const double body =
        std::max_element(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first /
        10.0;
    std::map<long, std::vector<const Word*>> rows;
    for (const auto& w : words)
        if (w.page == page && std::fabs(w.y1 - w.y0 - body) < 0.25)
            rows[std::lround(w.y1 * 10)].push_back(&w);
    std::vector<double> left, right;
    for (const auto& [y, row] : rows) {
        if (std::any_of(row.begin(), row.end(),
                        [](const Word* w) { return w->x0 < kMiddle - 2 && w->x1 > kMiddle + 2; }))
            continue;
        if (std::any_of(row.begin(), row.end(), [](const Word* w) { return w->x1 <= kMiddle + 2; }))
            left.push_back(row.front()->y1);
        if (std::any_of(row.begin(), row.end(), [](const Word* w) { return w->x0 >= kMiddle - 2; }))
            right.push_back(row.front()->y1);
    }
    return {left, right};
}

// How far `d` is from a whole number of lines.
double offGrid(double d)
{
    return std::fabs(d / kLine - std::round(d / kLine)) * kLine;
}

int pages(const std::vector<Word>& words)
{
    return words.empty() ? 0 : words.back().page;
}

// Jonah as the sample has it, with a picture in a paragraph, a larger
// heading with its reference over a section head, and a psalm title.
std::string jonahFixture()
{
    std::string jonah = qs::testing::readFile(fs::path(QS_DATADIR) / "sample/BSB/32JONBSB.SFM");
    const auto insert = [&](const std::string& before, const std::string& what) {
        const auto at = jonah.find(before);
        EXPECT_NE(at, std::string::npos) << before;
        if (at != std::string::npos)
            jonah.insert(at, what);
    };
    insert(" Nevertheless, the men rowed", " \\fig A ship|src=\"ship.png\" size=\"col\"\\fig*");
    insert("\\s1 Jonah’s Prayer", "\\ms Book Two\n\\mr (Psalms 42–72)\n");
    insert("\\q1 “In my distress", "\\d For the choirmaster. A psalm of Jonah.\n");
    return jonah;
}

} // namespace

// Every body line of both columns stands a whole number of lines below the
// page's first: headings of every size with their space, stanza breaks, a
// picture in a paragraph, notes at the foot; no column is spread to its
// height. With free line spacing the space between paragraphs is as the
// styles give it (a stanza break is half a line).
TEST(PageGrid, BodyLinesOfBothColumnsStandOnTheGrid)
{
    Job job("grid");
    qs::testing::writeSmallPng(job.dir() / "ship.png");
    const std::string book = jonahFixture();
    const auto words = print(job, book);
    ASSERT_GE(pages(words), 2) << job.file("gridjob.log");
    int twoColumn = 0;
    for (int p = 1; p <= pages(words); ++p) {
        const auto [left, right] = columnLines(words, p);
        if (left.size() < 5 || right.size() < 5)
            continue;
        ++twoColumn;
        const double first = std::min(left.front(), right.front());
        for (const auto* col : {&left, &right}) {
            for (std::size_t i = 0; i < col->size(); ++i) {
                EXPECT_LT(offGrid((*col)[i] - first), 0.3) << "page " << p << " line at " << (*col)[i];
                if (i > 0) {
                    EXPECT_GT((*col)[i] - (*col)[i - 1], kLine - 0.3) << "page " << p;
                }
            }
        }
    }
    EXPECT_GE(twoColumn, 2);

    Job freeJob("gridfree");
    qs::testing::writeSmallPng(freeJob.dir() / "ship.png");
    const auto loose = print(freeJob, book, "\\NoGridtrue\n");
    ASSERT_GE(pages(loose), 2) << freeJob.file("gridjob.log");
    int halfSteps = 0;
    for (int p = 1; p <= pages(loose); ++p) {
        const auto [left, right] = columnLines(loose, p);
        for (const auto* col : {&left, &right})
            for (std::size_t i = 1; i < col->size(); ++i)
                halfSteps += offGrid((*col)[i] - (*col)[i - 1]) > 0.3;
    }
    EXPECT_GT(halfSteps, 0);
}

// A book of one-line poetry paragraphs in runs of `runs` lines (-1: a page
// break), with a stack of headings between two runs: a stack whose lines
// it keeps do not fit at a column's foot goes on to the next column.
std::string linesAndHeadings(const std::vector<int>& runs)
{
    std::string usfm = "\\id JON short columns\n\\h Jonah\n\\c 1\n";
    int v = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (runs[r] < 0) {
            usfm += "\\pb\n";
            continue;
        }
        for (int i = 0; i < runs[r]; ++i, ++v)
            usfm += "\\q1 \\v " + std::to_string(v + 1) + " Line " + std::to_string(v + 1) + " of the song\n";
        if (r + 1 < runs.size() && runs[r + 1] >= 0)
            usfm += "\\ms Part Two\n\\mr (Psalms 42–72)\n\\s1 A Heading\n\\r (Jonah 1:1)\n";
    }
    return usfm;
}

// A column that ends more than three lines short of its height, left or
// right, is named in the log with its page, its shortfall and its height;
// a page ended on purpose (\pb) and the balanced last page are not.
// Page 1: 38 lines on the left (six short: the stack of headings and the
// lines it keeps moved on), the stack and 39 on the right; page 2: 44 on
// the left, 38 on the right (six short), or, as the columns are balanced,
// 41 on each; page 3: the stack and 30 lines, then a page break; then a
// full page and the last one.
TEST(PageGrid, ShortColumnsOfEitherSideAreReported)
{
    const std::string usfm = linesAndHeadings({38, 39 + 44 + 38, 30, -1, 120});
    using Column = std::pair<int, char>; // page, A (left) or B (right)
    struct Case {
        const char* settings;
        std::set<Column> reported;
    };
    for (const Case& c :
         {Case{"", {{1, 'A'}}}, Case{"\\AllowUnbalancedtrue\\def\\BottomRag{10}\n", {{1, 'A'}, {2, 'B'}}}}) {
        SCOPED_TRACE(c.settings);
        Job job("underfill");
        const auto words = print(job, usfm, c.settings);
        ASSERT_GE(pages(words), 5) << job.file("gridjob.log");
        const std::string log = job.file("gridjob.log");
        std::map<Column, double> reported;
        inkstave::Regex line(R"(Underfill\[([AB])\]: \[(\d+)\] ([\d.]+)pt ([\d.]+)pt)");
        line.forEach(log, [&](const inkstave::Match& m) {
            reported[{std::stoi(std::string(m.group(2))), m.group(1)[0]}] = std::stod(std::string(m.group(3)));
            EXPECT_NEAR(std::stod(std::string(m.group(4))), 44 * 14 * 0.8333, 0.1) << m.group();
            return true;
        });
        std::set<Column> where;
        for (const auto& r : reported)
            where.insert(r.first);
        EXPECT_EQ(where, c.reported) << log;
        // what is reported is what the page shows: the short column ends
        // that far above the other
        for (const auto& [at, shortfall] : reported) {
            const auto [left, right] = columnLines(words, at.first);
            ASSERT_FALSE(left.empty() || right.empty());
            const double gap = at.second == 'A' ? right.back() - left.back() : left.back() - right.back();
            EXPECT_NEAR(gap, shortfall * 72 / 72.27, 0.3) << "page " << at.first << " column " << at.second;
            EXPECT_GT(gap, 3 * kLine);
        }
        if (c.reported.size() == 1) {
            const auto [left, right] = columnLines(words, 2);
            EXPECT_EQ(left.size(), 41u);
            EXPECT_EQ(right.size(), 41u);
        }
    }
}

// A caller at the foot of the right column whose note, once set, would push
// it off the page: the columns end just above the caller's line (which goes
// on with its note), not the note's height above it, and a column left
// short by the stack of headings is measured against the room the page
// has, the whole column. Page 1: 38 lines on the left, the stack and 39 on
// the right, the note's caller on the last of them (line 77).
TEST(PageGrid, AColumnEndsAboveACallerItCannotTakeAndIsMeasuredAgainstThePage)
{
    std::string usfm = linesAndHeadings({38, 80});
    const std::string at = "Line 77 of the song";
    std::string note = "\\f + \\ft The note";
    for (int i = 0; i < 30; ++i)
        note += " of three lines";
    usfm.insert(usfm.find(at) + at.size(), note + ".\\f*");
    Job job("caller");
    const auto words = print(job, usfm);
    ASSERT_GE(pages(words), 2) << job.file("gridjob.log");
    const auto [left, right] = columnLines(words, 1);
    ASSERT_EQ(left.size(), 38u);
    EXPECT_NEAR(right.back() - left.back(), 5 * kLine, 0.3); // the right column ends a line above the page's foot
    const auto line77 = std::find_if(words.begin(), words.end(), [](const Word& w) { return w.text == "77"; });
    ASSERT_NE(line77, words.end());
    EXPECT_EQ(line77->page, 2);
    const std::string log = job.file("gridjob.log");
    inkstave::Regex line(R"(Underfill\[([AB])\]: \[(\d+)\] ([\d.]+)pt ([\d.]+)pt)");
    std::vector<std::string> reported;
    line.forEach(log, [&](const inkstave::Match& m) {
        reported.push_back(std::string(m.group(1)) + std::string(m.group(2)));
        EXPECT_NEAR(std::stod(std::string(m.group(3))), 6 * 14 * 0.8333, 0.1) << m.group();
        EXPECT_NEAR(std::stod(std::string(m.group(4))), 44 * 14 * 0.8333, 0.1) << m.group();
        return true;
    });
    EXPECT_EQ(reported, std::vector<std::string>{"A1"}) << log;
}

// A column that ends a few lines short (two here: the stack of headings
// moved on) has the other cut as short, so that the page's columns end
// level; what that leaves goes on to the next page. (A difference that
// lines moved from the longer to the shorter column make up is levelled so,
// without cutting: page 2 of the test above.) With unbalanced columns
// allowed the other column stays full.
TEST(PageGrid, ColumnsEndLevelUnlessUnbalancedColumnsAreAllowed)
{
    const std::string usfm = linesAndHeadings({42, 60});
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "unbalanced allowed" : "balanced");
        Job job("level");
        const auto words = print(job, usfm, allowed ? "\\AllowUnbalancedtrue\\def\\BottomRag{3}\n" : "");
        ASSERT_GE(pages(words), 2) << job.file("gridjob.log");
        const auto [left, right] = columnLines(words, 1);
        ASSERT_EQ(left.size(), 42u);
        EXPECT_NEAR(right.back() - left.back(), allowed ? 2 * kLine : 0, 0.3);
        EXPECT_EQ(job.file("gridjob.log").find("Underfill"), std::string::npos);
    }
}

// A chapter number beside poetry stands as it does beside prose (its foot
// on the second line), and the lines beside it keep their margins moved
// over by its width: a runover of the first line indented like the
// runovers below, a second-level line indented from the first. A stanza
// break after a chapter's first line waits until the number's lines are
// set (it would leave the number over the gap).
TEST(PageGrid, PoetryBesideAChapterNumberKeepsItsIndents)
{
    const std::string usfm = "\\id JON poetry\n\\h Jonah\n\\c 1\n\\p \\v 1 Prose.\n"
                             "\\c 2\n\\q1 \\v 1 From the belly of Sheol I called for help, and You heard\n"
                             "\\q2 and You heard my voice.\n\\q1 \\v 2 For You cast me into the deep,\n"
                             "\\q2 into the heart of the seas,\n"
                             "\\c 3\n\\p \\v 1 Then Bildad replied:\n\\b\n\\q1 \\v 2 How long will you go on?\n"
                             "\\q2 The words of your mouth\n";
    Job job("dropcap");
    const auto words = print(job, usfm);
    ASSERT_FALSE(words.empty()) << job.file("gridjob.log");
    const auto find = [&](const std::string& text, std::size_t from = 0) {
        for (std::size_t i = from; i < words.size(); ++i)
            if (words[i].text == text)
                return i;
        ADD_FAILURE() << text;
        return words.size() - 1;
    };
    const auto number = [&](const std::string& n) {
        for (const auto& w : words)
            if (w.text == n && w.y1 - w.y0 > 20)
                return w;
        ADD_FAILURE() << "chapter " << n;
        return words.front();
    };
    // the leftmost word (a raised verse number too) of the row `lines`
    // lines below `w`
    const auto below = [&](const Word& w, int lines) {
        const Word* best = nullptr;
        const double foot = w.y1 + lines * kLine;
        for (const auto& o : words)
            if (o.page == w.page && o.y1 > foot - 6 && o.y1 < foot + 0.5 && o.x1 < kMiddle &&
                (!best || o.x0 < best->x0))
                best = &o;
        if (!best)
            ADD_FAILURE() << lines << " lines below " << w.text;
        return best ? *best : w;
    };
    // chapter 2: a first line that runs over (beside the number), a
    // second-level line and a first-level one (below it)
    const Word two = number("2");
    const Word& first = words[find("From")];
    const Word runover = below(first, 1);
    const Word second = below(first, 2), verse2 = below(first, 3);
    EXPECT_EQ(second.text, "and");
    EXPECT_EQ(verse2.text, "2");
    EXPECT_NEAR(two.baseline(), runover.baseline(), 1.0) << "the number's foot on the second line";
    EXPECT_NEAR(runover.x0 - first.x0, 0.375 * 72, 0.5) << "the runover's hanging indent";
    EXPECT_NEAR(second.x0 - verse2.x0, 0.125 * 72, 0.5) << "the second-level line's indent";
    EXPECT_GT(first.x0, two.x1) << "the lines beside the number start after it";
    // chapter 3: a line of prose, a stanza break, poetry
    const Word three = number("3");
    const Word& then = words[find("Then")];
    const Word& how = words[find("How")];
    EXPECT_NEAR(how.baseline() - then.baseline(), kLine, 0.3) << "no gap beside the number";
    EXPECT_NEAR(three.baseline(), how.baseline(), 1.0);
}

// The space a style gives after its paragraph counts (the larger of it and
// the next paragraph's space before): a heading with space after it worth
// more than half a line stands a line above its text.
TEST(PageGrid, SpaceAfterAParagraphCounts)
{
    Job job("spaceafter");
    writeFile(job.dir() / "after.sty", "\\Marker s1\n\\SpaceAfter 12\n");
    const auto words = print(job, "\\id JON after\n\\h Jonah\n\\c 1\n\\s1 Heading\n\\p \\v 1 Text after it.\n",
                             "\\stylesheet{after.sty}\n");
    const auto at = [&](const std::string& text) {
        const auto it = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
        EXPECT_NE(it, words.end()) << text << job.file("gridjob.log");
        return it == words.end() ? 0.0 : it->baseline();
    };
    EXPECT_NEAR(at("Text") - at("Heading"), 2 * kLine, 0.5);
}

// A book's last page holds at least four lines: when the text would leave
// fewer there, the page before gives up lines to it (a line a column, or
// two), in the same pass; the columns of both pages stay on the grid and
// the last page's balanced, a note goes on with its caller, and no line is
// lost. Fixtures of one-line verses that leave 1 to 3 lines on a last page
// of their own: two columns (44 lines each), with notes, one column, a
// book followed by another.
TEST(PageGrid, ABooksLastPageHoldsMoreThanAFewLines)
{
    const auto song = [](int lines, const std::string& code, int noteEvery) {
        std::string usfm = "\\id " + code + " end\n\\h Jonah\n\\c 1\n";
        for (int v = 1; v <= lines; ++v) {
            usfm += "\\q1 \\v " + std::to_string(v) + " Line " + std::to_string(v) + " of the song";
            if (noteEvery > 0 && v % noteEvery == noteEvery - 1)
                usfm += "\\f + \\ft A note on line " + std::to_string(v) + ".\\f*";
            usfm += "\n";
        }
        return usfm;
    };
    struct Case {
        const char* name;
        std::vector<std::string> books;
        const char* settings;
        int lastPage; // the first book's last page
        int lines;    // its lines of the song
    };
    const std::vector<Case> cases = {
        {"two columns, two lines over", {song(90, "JON", 0)}, "", 2, 90},
        {"two columns, three lines over", {song(91, "JON", 0)}, "", 2, 91},
        {"notes, three lines over", {song(83, "JON", 10)}, "", 2, 83},
        {"one column", {song(46, "JON", 0)}, "\\BodyColumns=1\n", 2, 46},
        {"one column, one line over", {song(45, "JON", 0)}, "\\BodyColumns=1\n", 2, 45},
        {"a book followed by another", {song(90, "JON", 0), song(30, "RUT", 0)}, "", 2, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job("bookend");
        const auto words = printBooks(job, c.books, c.settings);
        ASSERT_GE(pages(words), c.lastPage) << job.file("gridjob.log");
        // the song's lines by page: every line once, the last page four or more
        std::map<int, int> onPage;
        std::set<int> seen;
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].text == "Line" && words[i].page <= c.lastPage) {
                const int n = std::stoi(words[i + 1].text);
                if (n <= c.lines && seen.insert(n).second)
                    ++onPage[words[i].page];
            }
        EXPECT_EQ(seen.size(), std::size_t(c.lines));
        EXPECT_GE(onPage[c.lastPage], 4) << job.file("gridjob.log");
        EXPECT_GE(onPage[c.lastPage - 1], 70 / (c.settings[0] ? 2 : 1));
        // the last page's running head starts at its first line
        int first = c.lines + 1;
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].text == "Line" && words[i].page == c.lastPage)
                first = std::min(first, std::stoi(words[i + 1].text));
        const auto head = std::find_if(words.begin(), words.end(), [&](const Word& w) {
            return w.page == c.lastPage && w.text.rfind("1:", 0) == 0;
        });
        ASSERT_NE(head, words.end());
        EXPECT_EQ(head->text, "1:" + std::to_string(first));
        // both pages on the grid; the last page's columns balanced
        for (int p = c.lastPage - 1; p <= c.lastPage; ++p) {
            const auto [left, right] = columnLines(words, p);
            ASSERT_FALSE(left.empty());
            for (const auto* col : {&left, &right})
                for (double y : *col)
                    EXPECT_LT(offGrid(y - left.front()), 0.3) << "page " << p << " line at " << y;
            if (p == c.lastPage && !right.empty()) {
                EXPECT_LE(left.size() - right.size(), 1u) << "page " << p;
            }
        }
        // a note stands on its caller's page ("A note on line N." below
        // "Line N of the song")
        std::map<int, int> linePage;
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].text == "Line")
                linePage.emplace(std::stoi(words[i + 1].text), words[i].page);
        int notes = 0;
        for (std::size_t i = 0; i + 3 < words.size(); ++i)
            if (words[i].text == "note" && words[i + 2].text == "line") {
                ++notes;
                EXPECT_EQ(linePage[std::stoi(words[i + 3].text)], words[i].page) << words[i + 3].text;
            }
        EXPECT_EQ(notes > 0, std::string(c.name).find("notes") == 0);
    }
}

// A block the page cannot break, taller than the room its page's notes
// leave a column, never runs over the notes: a heading with the lines it
// keeps and a picture (1 x 4 pixels: as tall as pictures go, 0.4 of the
// text height) after lines whose notes take most of the page go on to the
// next column or page; a heading that starts a page, its kept lines
// holding the callers, keeps the page and sends notes on. One taller than
// the page's whole column is broken (a heading keeps as many of its lines
// as fit, a run of headings breaks between them) or scaled down to fit (a
// picture with a long caption). No text word (the caption's neither)
// stands at or below the top of a page's notes or below the text area's
// foot, and every line, heading word and note is printed once.
TEST(PageGrid, ABlockTallerThanTheRoomTheNotesLeaveNeverRunsOverThem)
{
    static const char* const kBlockMoved = "a block taller than the room the notes leave moved to the next page";
    static const char* const kNotesMoved = "notes moved to the next page, off a block";
    static const char* const kScaled = "Picture tall.png at JON 1:3 scaled to fit the column";
    struct Case {
        const char* name;
        const char* settings;
        int lead;      // lines before the block
        bool picture;  // a picture, else `headings` headings of `heading` parts
        int heading;   // ... the last with its reference, keeping two lines
        int notesFrom; // the first and the last line with a note
        int notesTo;
        int noteLength;     // repeats of "nota verba hic" in each note
        const char* logged; // the move the log names
        int headings = 1;
        int caption = 0;              // words the picture's caption has after "A tall picture"
        const char* listed = nullptr; // the position code of a picture of the picture list
    };
    const Case cases[] = {
        {"two columns, a heading after lines with notes", "", 3, false, 20, 1, 3, 80, kBlockMoved},
        {"two columns, a picture after lines with notes", "", 3, true, 0, 1, 3, 80, kBlockMoved},
        {"one column, a picture after lines with notes", "\\BodyColumns=1\n", 3, true, 0, 1, 3, 80, ""},
        {"one column, a heading that starts a page", "\\BodyColumns=1\n", 44, false, 30, 45, 46, 150, kNotesMoved},
        {"two columns, a heading that starts a page", "", 88, false, 30, 89, 90, 150, kNotesMoved},
        // taller than the page's whole column
        {"one column, a heading taller than a column", "\\BodyColumns=1\n", 3, false, 300, 0, -1, 0, ""},
        {"two columns, a heading taller than a column", "", 3, false, 150, 0, -1, 0, ""},
        {"one column, a heading taller than a column, notes", "\\BodyColumns=1\n", 3, false, 300, 1, 3, 40, ""},
        {"two columns, a heading taller than a column, notes", "", 3, false, 150, 4, 6, 40, ""},
        {"one column, a run of headings taller than a column", "\\BodyColumns=1\n", 3, false, 40, 0, -1, 0, "", 7},
        {"two columns, a run of headings taller than a column", "", 3, false, 20, 1, 2, 20, "", 8},
        {"one column, a picture taller than a column", "\\BodyColumns=1\n", 3, true, 0, 0, -1, 0, kScaled, 1, 700},
        {"two columns, a picture taller than a column", "", 3, true, 0, 0, -1, 0, kScaled, 1, 350},
        {"two columns, a picture taller than a column, notes", "", 3, true, 0, 1, 3, 40, kScaled, 1, 350},
        {"two columns, a listed picture at a column's top", "", 3, true, 0, 1, 3, 40, kScaled, 1, 350, "t"},
        {"one column, a listed picture here", "\\BodyColumns=1\n", 3, true, 0, 1, 3, 40, kScaled, 1, 850, "h"},
    };
    static const unsigned char tallPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x6a, 0xb3, 0x0a, 0xe6, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x68, 0x60, 0x00, 0x43, 0x00, 0x08, 0x08, 0x02, 0x01, 0x8f,
        0xd0, 0xce, 0xcf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // the text area's foot (A5, a bottom margin of 12 mm), in points
    const double foot = (210 - 12) / 25.4 * 72;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job("overnotes");
        writeFile(job.dir() / "tall.png", std::string(reinterpret_cast<const char*>(tallPng), sizeof tallPng));
        std::string usfm = "\\id JON over the notes\n\\h Jonah\n\\c 1\n";
        int v = 0;
        const auto line = [&] {
            ++v;
            usfm += "\\q1 \\v " + std::to_string(v) + " Line " + std::to_string(v) + " of the song";
            if (v >= c.notesFrom && v <= c.notesTo) {
                usfm += "\\f + \\ft NOTE" + std::to_string(v);
                for (int i = 0; i < c.noteLength; ++i)
                    usfm += " nota verba hic";
                usfm += ".\\f*";
            }
            usfm += "\n";
        };
        while (v < c.lead)
            line();
        int headingWords = 0;
        if (c.picture) {
            std::string caption = "A tall picture";
            for (int i = 0; i < c.caption; ++i)
                caption += " cap";
            const std::string attributes = "|src=\"tall.png\" size=\"col\"";
            if (c.listed)
                writeFile(job.dir() / "gridjob.piclist",
                          "JON 1.3 " + caption + attributes + " pgpos=\"" + c.listed + "\"\n");
            usfm += "\\p Before the picture" +
                    (c.listed ? std::string() : " \\fig " + caption + attributes + "\\fig*") + "\n";
        } else {
            for (int h = 0; h < c.headings; ++h) {
                usfm += "\\s1";
                for (int i = 0; i < c.heading; ++i, ++headingWords)
                    usfm += " Heading" + std::to_string(i) + " long words of a heading";
                usfm += "\n";
            }
            usfm += "\\r (Jonah 1:1)\n";
        }
        while (v < c.lead + 60)
            line();
        const auto words = print(
            job, usfm, c.settings + std::string(c.listed ? "\\def\\PicListPath{}\\PicList{gridjob.piclist}\n" : ""));
        ASSERT_GE(pages(words), 2) << job.file("gridjob.log");
        const auto inNote = [](const std::string& t) {
            return t.rfind("NOTE", 0) == 0 || t == "nota" || t == "verba" || t == "hic" || t == "hic." ||
                   (t.size() == 1 && t[0] >= 'a' && t[0] <= 'z');
        };
        std::map<int, double> notesTop;
        std::multiset<std::string> printed;
        std::set<std::string> headingsPrinted;
        for (const auto& w : words) {
            if (w.text.rfind("NOTE", 0) == 0 && (!notesTop.count(w.page) || w.y0 < notesTop[w.page]))
                notesTop[w.page] = w.y0;
            printed.insert(w.text);
        }
        // (the lowest offender of each kind; the first page's folio stands
        // below the text area)
        const Word* overNotes = nullptr;
        const Word* belowFoot = nullptr;
        for (const auto& w : words) {
            if (w.text.find_first_not_of("0123456789") == std::string::npos && w.y0 > 568)
                continue;
            if (notesTop.count(w.page) && !inNote(w.text) && w.y1 > notesTop[w.page] + 0.5 &&
                (!overNotes || w.y1 > overNotes->y1))
                overNotes = &w;
            if (w.baseline() > foot + 0.5 && (!belowFoot || w.y1 > belowFoot->y1))
                belowFoot = &w;
        }
        EXPECT_FALSE(overNotes) << "page " << overNotes->page << ": " << overNotes->text << " at " << overNotes->y1
                                << ", the notes at " << notesTop[overNotes->page];
        EXPECT_FALSE(belowFoot) << "page " << belowFoot->page << ": " << belowFoot->text << " at "
                                << belowFoot->baseline() << ", the foot at " << foot;
        // a run of headings, each shorter than a column, breaks between them:
        // no column starts within one
        if (c.headings > 1) {
            const bool twoColumns = std::string(c.settings).find("BodyColumns=1") == std::string::npos;
            std::map<std::pair<int, bool>, const Word*> firstHeading; // (page, right column)
            for (const auto& w : words) {
                const auto column = std::make_pair(w.page, twoColumns && w.x0 >= kMiddle - 2);
                if (w.text.rfind("Heading", 0) == 0 &&
                    (!firstHeading.count(column) || w.y0 < firstHeading[column]->y0 - 1))
                    firstHeading[column] = &w;
            }
            for (const auto& [column, w] : firstHeading)
                EXPECT_EQ(w->text, "Heading0") << "page " << column.first << (column.second ? ", right" : "");
        }
        for (int n = c.notesFrom; n <= c.notesTo; ++n)
            EXPECT_EQ(printed.count("NOTE" + std::to_string(n)), 1u) << n;
        EXPECT_EQ(printed.count("Line"), std::size_t(c.lead + 60));
        EXPECT_EQ(printed.count("heading"), std::size_t(headingWords));
        EXPECT_EQ(printed.count("Heading0"), c.picture ? 0u : std::size_t(c.headings));
        EXPECT_EQ(printed.count("tall"), c.picture ? 1u : 0u);
        EXPECT_EQ(printed.count("cap"), std::size_t(c.caption));
        // (the log's lines are broken at 79 characters)
        std::string log = job.file("gridjob.log");
        log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());
        if (*c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A run of headings taller than half a column but not than a whole one is
// kept whole once a pass has measured it: the pass that has not breaks it
// between its headings where the column ends and asks for another pass,
// the next puts every heading of the run, with the lines it keeps, in one
// column (and asks for none); a run taller than a column still breaks
// between its headings.
TEST(PageGrid, ARunOfHeadingsThatFitsAColumnIsKeptWholeOnceMeasured)
{
    struct Case {
        const char* name;
        const char* settings;
        int lead;     // lines before the run
        int headings; // each of `parts` parts
        int parts;
        bool whole; // the run fits a column
    };
    const Case cases[] = {
        {"two columns", "", 10, 4, 8, true},
        {"two columns, the run later in the column", "", 16, 6, 4, true},
        {"one column", "\\BodyColumns=1\n", 12, 4, 20, true},
        {"two columns, a run taller than a column", "", 10, 8, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job("runs");
        std::string usfm = "\\id JON runs of headings\n\\h Jonah\n\\c 1\n";
        int v = 0;
        const auto line = [&] {
            ++v;
            usfm += "\\q1 \\v " + std::to_string(v) + " Line " + std::to_string(v) + " of the song\n";
        };
        while (v < c.lead)
            line();
        for (int h = 0; h < c.headings; ++h) {
            usfm += "\\s1";
            for (int i = 0; i < c.parts; ++i)
                usfm += " Heading" + std::to_string(i) + " long words of a heading";
            usfm += "\n";
        }
        usfm += "\\r (Jonah 1:1)\n";
        while (v < c.lead + 80)
            line();
        const bool twoColumns = std::string(c.settings).find("BodyColumns=1") == std::string::npos;
        // the columns ((page, right column)) the run's headings start in, and
        // the column of the first line after the run
        const auto columns = [&](const std::vector<Word>& words) {
            std::vector<std::pair<int, bool>> out;
            bool after = false; // (the verse's number, not the line's)
            for (const auto& w : words)
                if (w.text == "Heading0" || (!after && w.text == std::to_string(c.lead + 1))) {
                    after = after || w.text != "Heading0";
                    out.emplace_back(w.page, twoColumns && w.x0 >= kMiddle - 2);
                }
            return out;
        };
        const auto first = columns(print(job, usfm, c.settings));
        ASSERT_EQ(first.size(), std::size_t(c.headings + 1)) << job.file("gridjob.log");
        EXPECT_NE(std::set(first.begin(), first.end()).size(), 1u) << "the first pass breaks the run";
        std::string log = job.file("gridjob.log");
        EXPECT_NE(log.find("PARLOC: Rerun. Runs of headings measured"), std::string::npos) << log;

        const auto second = columns(print(job, usfm, c.settings));
        ASSERT_EQ(second.size(), std::size_t(c.headings + 1)) << job.file("gridjob.log");
        const std::set<std::pair<int, bool>> in(second.begin(), second.end());
        if (c.whole)
            EXPECT_EQ(in.size(), 1u) << "the run in one column";
        else
            EXPECT_GT(in.size(), 1u);
        log = job.file("gridjob.log");
        EXPECT_EQ(log.find("PARLOC: Rerun."), std::string::npos) << log;
    }
}
