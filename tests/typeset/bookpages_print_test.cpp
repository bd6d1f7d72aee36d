// Whole books printed through the program (quireset -P) at two sizes and
// on two papers, from the books of tests/data/bsb, and what a typesetter
// looks for on their pages, measured on the PDF: a book's last page holds
// at least four lines, a running head names the first verse that starts on
// its page, every page short in all its columns is named in the layout
// report with its reason, and the report counts the one-word last lines
// that head a column. QS_KEEP_PRINT=<folder> keeps the PDFs to look at.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "inkstave/regex.h"
#include "services/book/books.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;
using qs::testing::WordBox;

namespace {

struct Setting {
    const char* name;
    std::vector<std::string> defines;
};

const std::vector<std::string> kTwelve = {"s_fontsize=12", "s_linespacing=14.5"};
const std::string kLetter = "ecb_pagesize=8.5in, 11in (Letter)";

// The sample's size (11/13.5 pt) and 12/14.5 pt, on A5 and on Letter.
std::vector<Setting> sizesAndPapers(const std::vector<std::string>& more = {})
{
    std::vector<Setting> out = {{"A5 11/13.5", {}},
                                {"A5 12/14.5", kTwelve},
                                {"Letter 11/13.5", {kLetter}},
                                {"Letter 12/14.5", {kLetter, kTwelve[0], kTwelve[1]}}};
    for (auto& s : out)
        s.defines.insert(s.defines.end(), more.begin(), more.end());
    return out;
}

// A body line of a column: its words' feet and the words.
struct Row {
    double y;
    std::vector<const WordBox*> words;
};

// A printed page as the checks read it: the running head's text, the body
// lines of each column (one or two), where the notes start.
struct Page {
    std::string head;
    std::vector<std::vector<Row>> columns;
    double notesTop = 0, notesFoot = 0; // 0: no notes
    int lines() const
    {
        int n = 0;
        for (const auto& c : columns)
            n += static_cast<int>(c.size());
        return n;
    }
};

// The print of some books of a project holding the books of tests/data/bsb
// under the sample's file names, in the sample's configuration.
struct BookPrint {
    TempDir tmp;
    fs::path prj, pdf, job;
    std::string output;
    std::vector<WordBox> words;
    double width = 0, lineStep = 0;
    std::vector<Page> pages;
    std::map<std::string, int> firstPage;                                 // book -> its first page
    std::map<int, std::vector<std::tuple<std::string, int, int>>> verses; // page -> verses starting on it

    BookPrint(const std::vector<std::string>& books, const Setting& setting)
    {
        const fs::path tree = tmp.path / "tree";
        prj = tree / "BSB";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        std::string list;
        for (const auto& bk : books) {
            fs::copy_file(fs::path(QS_SHARED_BSB) / (bk + ".usfm"),
                          prj / (qs::bookTables().bookcodes.at(bk) + bk + "BSB.SFM"),
                          fs::copy_options::overwrite_existing);
            list += (list.empty() ? "" : " ") + bk;
        }
        output = qs::testing::printProject(tmp.path, tree, {"-b", list}, setting.defines).output;
        for (const auto& e : fs::directory_iterator(prj / "local/quireset"))
            if (e.path().extension() == ".pdf")
                pdf = e.path();
        if (pdf.empty())
            return;
        job = prj / "local/quireset/Default" / pdf.stem();
        if (const char* keep = std::getenv("QS_KEEP_PRINT"))
            fs::copy_file(pdf, fs::path(keep) / (std::string(setting.name) + " " + list + ".pdf"),
                          fs::copy_options::overwrite_existing);
        words = qs::testing::wordBoxes(pdf, width);
        readVerses();
        readPages();
    }
    bool ok() const { return !pages.empty(); }
    std::string log() const { return readAll(fs::path(job.string() + ".log")); }
    std::string report() const { return readAll(fs::path(job.string() + ".html")); }

    // The verse destinations ("JOL.3:21") by page, in the text's order.
    void readVerses()
    {
        const std::string dests = qs::call({"pdfinfo", "-dests", pdf.string()}).output;
        inkstave::Regex dest(R"re((?m)^\s*(\d+) .*"([1-4A-Z][A-Z0-9]{2})\.(\d+):(\d+)[^"]*"\s*$)re");
        dest.forEach(dests, [&](const inkstave::Match& m) {
            const int page = std::stoi(std::string(m.group(1)));
            const std::string bk(m.group(2));
            verses[page].emplace_back(bk, std::stoi(std::string(m.group(3))), std::stoi(std::string(m.group(4))));
            if (!firstPage.count(bk) || firstPage[bk] > page)
                firstPage[bk] = page;
            return true;
        });
        for (auto& [page, vs] : verses)
            std::sort(vs.begin(), vs.end(), [](const auto& a, const auto& b) {
                return qs::bookPosition(std::get<0>(a)) != qs::bookPosition(std::get<0>(b))
                           ? qs::bookPosition(std::get<0>(a)) < qs::bookPosition(std::get<0>(b))
                           : std::make_pair(std::get<1>(a), std::get<2>(a)) <
                                 std::make_pair(std::get<1>(b), std::get<2>(b));
            });
    }

    // The pages' heads, columns and notes: body lines are the rows of words
    // of the body's size (the most common height), notes the smaller words
    // below them; the head is the top row when it stands apart.
    void readPages()
    {
        std::map<long, int> heights;
        int npages = 0;
        for (const auto& w : words) {
            ++heights[std::lround((w.yMax - w.yMin) * 10)];
            npages = std::max(npages, w.page);
        }
        const double size =
            std::max_element(heights.begin(), heights.end(), [](auto& a, auto& b) { return a.second < b.second; })
                ->first /
            10.0;
        const double mid = width / 2;
        std::vector<double> steps;
        pages.resize(static_cast<std::size_t>(npages));
        for (int p = 1; p <= npages; ++p) {
            std::vector<const WordBox*> on;
            for (const auto& w : words)
                if (w.page == p)
                    on.push_back(&w);
            if (on.empty())
                continue;
            std::sort(on.begin(), on.end(), [](auto* a, auto* b) { return a->yMax < b->yMax; });
            Page& page = pages[static_cast<std::size_t>(p - 1)];
            // the head: the top row, apart from the rest
            double headFoot = -1;
            const double top = on.front()->yMax;
            double topBottom = 0, next = 1e9;
            for (auto* w : on)
                if (w->yMax - top < 2)
                    topBottom = std::max(topBottom, w->yMax);
                else
                    next = std::min(next, w->yMin);
            if (next - topBottom > 0.3 * size) {
                headFoot = topBottom;
                std::vector<const WordBox*> head;
                for (auto* w : on)
                    if (w->yMax - top < 2)
                        head.push_back(w);
                std::sort(head.begin(), head.end(), [](auto* a, auto* b) { return a->xMin < b->xMin; });
                for (auto* w : head)
                    page.head += (page.head.empty() ? "" : " ") + w->text;
            }
            std::vector<Row> rows;
            for (auto* w : on) {
                if (std::fabs(w->yMax - w->yMin - size) > 0.25 || w->yMax <= headFoot + 0.5)
                    continue;
                if (rows.empty() || w->yMax - rows.back().y > 1)
                    rows.push_back({w->yMax, {}});
                rows.back().words.push_back(w);
            }
            std::vector<Row> left, right;
            bool full = false;
            for (const auto& r : rows) {
                Row l{r.y, {}}, rt{r.y, {}};
                for (auto* w : r.words) {
                    if (w->xMin < mid - 2 && w->xMax > mid + 2)
                        full = true;
                    (w->xMax <= mid + 2 ? l : rt).words.push_back(w);
                }
                if (!l.words.empty())
                    left.push_back(l);
                if (!rt.words.empty())
                    right.push_back(rt);
            }
            if (!full && left.size() >= 2 && right.size() >= 2)
                page.columns = {left, right};
            else if (!rows.empty())
                page.columns = {rows};
            const double lowest = rows.empty() ? 0 : rows.back().y;
            // (not the foot line's folio)
            for (auto* w : on)
                if (w->yMax - w->yMin < size - 0.5 && w->yMin > lowest &&
                    w->text.find_first_not_of("0123456789") != std::string::npos) {
                    page.notesTop = page.notesTop == 0 ? w->yMin : std::min(page.notesTop, w->yMin);
                    page.notesFoot = std::max(page.notesFoot, w->yMax);
                }
            for (const auto& c : page.columns)
                for (std::size_t i = 1; i < c.size(); ++i)
                    steps.push_back(c[i].y - c[i - 1].y);
        }
        // the line step: the mean of the steps near the most common one
        std::map<long, int> common;
        for (double d : steps)
            ++common[std::lround(d * 10)];
        if (common.empty())
            return;
        const double mode =
            std::max_element(common.begin(), common.end(), [](auto& a, auto& b) { return a.second < b.second; })
                ->first /
            10.0;
        double sum = 0;
        int n = 0;
        for (double d : steps)
            if (std::fabs(d - mode) < 0.2) {
                sum += d;
                ++n;
            }
        lineStep = sum / n;
    }

    // The page a book ends on: the page before the next book's first, or
    // the last.
    int lastPage(const std::string& bk) const
    {
        int last = static_cast<int>(pages.size());
        for (const auto& [other, first] : firstPage)
            if (first > firstPage.at(bk))
                last = std::min(last, first - 1);
        return last;
    }
};

std::string setting(const Setting& s)
{
    std::string out = s.name;
    for (const auto& d : s.defines)
        out += " -D " + d;
    return out;
}

} // namespace

// A book's last page holds four lines or more at every size and paper, in
// two columns and in one: where the page before is full (Joel at 12 pt),
// where it holds the book's title (2 John, 3 John), where the last lines
// are a poem's with a stanza's gap among them, which is no line (Obadiah
// in one column at 12 pt), every verse printed once and the last page's
// head naming its first verse.
TEST(BookPagesPrint, ABooksLastPageHoldsFourLines)
{
    const std::vector<std::string> books = {"JOL", "OBA", "2JN", "3JN"};
    auto settings = sizesAndPapers();
    for (const auto& s : sizesAndPapers({"c_doublecolumn=False"}))
        if (std::string(s.name).rfind("A5", 0) == 0)
            settings.push_back({s.name, s.defines});
    for (const auto& s : settings) {
        SCOPED_TRACE(setting(s));
        BookPrint print(books, s);
        ASSERT_TRUE(print.ok()) << print.output;
        for (const auto& bk : books) {
            const int last = print.lastPage(bk);
            EXPECT_GE(print.pages[static_cast<std::size_t>(last - 1)].lines(), 4) << bk << " ends on page " << last;
            // every verse of the book starts once
            const std::string usfm = readAll(fs::path(QS_SHARED_BSB) / (bk + ".usfm"));
            std::size_t inBook = 0, printed = 0;
            for (std::size_t at = 0; (at = usfm.find("\\v ", at)) != std::string::npos; ++at)
                ++inBook;
            for (const auto& [page, vs] : print.verses)
                for (const auto& v : vs)
                    printed += std::get<0>(v) == bk;
            EXPECT_EQ(printed, inBook) << bk;
        }
    }
}

// A book's last page shares its lines between its columns: no line stands
// alone in the right column beside the rest in the left, where the even
// break is dearer than one a line higher (Zechariah at 13/16 pt ends with
// four lines, the second ending in a hyphen: it came out three and one),
// and the right column's lines stand on the left one's.
TEST(BookPagesPrint, ABooksLastLinesAreSharedByItsColumns)
{
    const std::vector<std::string> thirteen = {"s_fontsize=13", "s_linespacing=16"};
    for (const auto& s :
         {Setting{"A5 13/16", thirteen}, Setting{"Letter 13/16", {kLetter, thirteen[0], thirteen[1]}}}) {
        SCOPED_TRACE(setting(s));
        BookPrint print({"ZEC"}, s);
        ASSERT_TRUE(print.ok()) << print.output;
        const Page& last = print.pages[static_cast<std::size_t>(print.lastPage("ZEC") - 1)];
        ASSERT_EQ(last.columns.size(), 2U) << "one column holds (nearly) every line";
        EXPECT_GE(last.lines(), 4);
        EXPECT_NEAR(last.columns[0].front().y, last.columns[1].front().y, 0.5);
    }
}

// The running head names the first verse that starts on its page, on every
// page on which one starts: the last page of a book that ends with a page
// the macros set again (1 Timothy, Joel) or whose text came back from the
// page before (2 Chronicles 36:23), in two columns and in one.
TEST(BookPagesPrint, TheRunningHeadNamesThePagesFirstVerse)
{
    const std::vector<std::string> books = {"JOL", "1TI", "2JN"};
    auto settings = sizesAndPapers();
    settings.push_back({"A5 11/13.5, one column", {"c_doublecolumn=False"}});
    settings.push_back({"A5 12/14.5, one column", {"c_doublecolumn=False", kTwelve[0], kTwelve[1]}});
    inkstave::Regex ref(R"((\d+):(\d+))");
    for (const auto& s : settings) {
        SCOPED_TRACE(setting(s));
        BookPrint print(books, s);
        ASSERT_TRUE(print.ok()) << print.output;
        int judged = 0;
        for (const auto& [page, vs] : print.verses) {
            const std::string& head = print.pages[static_cast<std::size_t>(page - 1)].head;
            const auto m = ref.search(head);
            if (!m)
                continue; // a book's first page: no head
            ++judged;
            EXPECT_EQ(std::string(m->group(1)) + ":" + std::string(m->group(2)),
                      std::to_string(std::get<1>(vs.front())) + ":" + std::to_string(std::get<2>(vs.front())))
                << "page " << page << " (" << head << ")";
        }
        EXPECT_GT(judged, 2);
    }
}

// Every page whose columns all end a line or more above the room its notes
// leave is named in the log and in the layout report's list of short pages
// with its reason, whatever the shortfall; the report's summary counts them.
// Measured on the PDF: a page surely has room down to the lowest line that
// a page with no fewer notes sets (its notes starting no lower), so one
// whose columns all end a line above that is short; a named page without
// notes ends by the lines it names above the lowest line any page sets.
TEST(BookPagesPrint, ShortPagesAreNamedWithTheirReason)
{
    inkstave::Regex said(R"((?m)^Short page (\d+): (\d+) lines? short( in both columns)?: (.+)$)");
    for (const auto& s : sizesAndPapers()) {
        SCOPED_TRACE(setting(s));
        BookPrint print({"EST", "LUK"}, s);
        ASSERT_TRUE(print.ok()) << print.output;
        std::map<int, std::pair<int, std::string>> named;
        said.forEach(print.log(), [&](const inkstave::Match& m) {
            named[std::stoi(std::string(m.group(1)))] = {std::stoi(std::string(m.group(2))), std::string(m.group(4))};
            return true;
        });
        std::set<int> lastPages;
        for (const auto& [bk, first] : print.firstPage)
            lastPages.insert(print.lastPage(bk));
        const auto lowest = [](const Page& p) {
            double y = 0;
            for (const auto& c : p.columns)
                y = std::max(y, c.back().y);
            return y;
        };
        const auto notesAt = [](const Page& p) { return p.notesTop > 0 ? p.notesTop : 1e9; };
        double bottom = 0;
        for (const auto& p : print.pages)
            bottom = std::max(bottom, lowest(p));
        int surely = 0;
        for (std::size_t i = 0; i < print.pages.size(); ++i) {
            const Page& p = print.pages[i];
            const int page = static_cast<int>(i + 1);
            if (p.columns.empty() || lastPages.count(page))
                continue;
            double room = 0;
            for (std::size_t j = 0; j < print.pages.size(); ++j)
                if (!lastPages.count(static_cast<int>(j + 1)) && notesAt(print.pages[j]) <= notesAt(p) + 0.5)
                    room = std::max(room, lowest(print.pages[j]));
            if (lowest(p) < room - print.lineStep + 0.5) {
                ++surely;
                EXPECT_TRUE(named.count(page)) << "page " << page << " is short and not named";
            }
            const auto n = named.find(page);
            if (n != named.end() && p.notesTop == 0)
                EXPECT_NEAR(lowest(p) + n->second.first * print.lineStep, bottom, 1) << "page " << page;
        }
        EXPECT_GT(surely, 0);
        for (const auto& [page, why] : named)
            EXPECT_FALSE(why.second.empty()) << page;
        const std::string report = print.report();
        EXPECT_NE(report.find("<b>Short pages:</b> " + std::to_string(named.size())), std::string::npos);
        for (const auto& [page, why] : named)
            EXPECT_NE(report.find("Page " + std::to_string(page) + ": "), std::string::npos) << page;
    }
}

// A column beside notes takes every line the notes leave room for, or its
// page is named short: no other page (nor a book's last) ends its columns
// a whole line higher above its notes than the page whose text comes
// nearest its notes (at 12 pt a room a hair short of a line was taken for
// none, and the page went unnamed).
TEST(BookPagesPrint, ColumnsBesideNotesEndShortOnlyWhenNamed)
{
    inkstave::Regex said(R"((?m)^Short page (\d+):)");
    for (const auto& s : {Setting{"A5 11/13.5", {}}, Setting{"A5 12/14.5", kTwelve}}) {
        SCOPED_TRACE(setting(s));
        BookPrint print({"GEN"}, s);
        ASSERT_TRUE(print.ok()) << print.output;
        std::set<int> named;
        said.forEach(print.log(), [&](const inkstave::Match& m) {
            named.insert(std::stoi(std::string(m.group(1))));
            return true;
        });
        const int last = print.lastPage("GEN");
        std::map<int, double> clear; // page -> the least height of its columns' feet above its notes
        for (std::size_t i = 0; i < print.pages.size(); ++i) {
            const Page& p = print.pages[i];
            const int page = static_cast<int>(i + 1);
            if (p.notesTop == 0 || p.columns.empty() || page == last || named.count(page))
                continue;
            double foot = 0;
            for (const auto& c : p.columns)
                foot = std::max(foot, c.back().y);
            clear[page] = p.notesTop - foot;
        }
        ASSERT_GT(clear.size(), 20U);
        double least = 1e9;
        for (const auto& [page, d] : clear)
            least = std::min(least, d);
        for (const auto& [page, d] : clear)
            EXPECT_LT(d - least, print.lineStep - 0.02) << "page " << page << " has room for a line more";
    }
}

// The layout report's summary counts the one-word last lines of paragraphs
// that stand alone at a column's top, with their pages and verses: each
// page it names has a column whose first line is one word, and a page whose
// column starts with the one-word end of a paragraph of prose (the column
// before ending on a full line) is named.
TEST(BookPagesPrint, OneWordLinesAtAColumnsTopAreCounted)
{
    inkstave::Regex summary(R"(One-word lines at the top of a column:</b> (\d+)(?:, pages: ([^<]*))?)");
    inkstave::Regex entry(R"((\d+) \(([^)]*)\))");
    for (const auto& s : sizesAndPapers()) {
        SCOPED_TRACE(setting(s));
        BookPrint print({"GEN"}, s);
        ASSERT_TRUE(print.ok()) << print.output;
        const auto m = summary.search(print.report());
        ASSERT_TRUE(m) << "no count in the report's summary";
        std::set<int> named;
        entry.forEach(m->group(2), [&](const inkstave::Match& e) {
            named.insert(std::stoi(std::string(e.group(1))));
            EXPECT_EQ(e.group(2).substr(0, 4), "GEN ");
            return true;
        });
        EXPECT_EQ(named.size(), std::stoul(std::string(m->group(1))));
        EXPECT_FALSE(named.empty());
        // the columns whose first line is one word (letters), by page
        std::set<int> oneWordTop, proseWidow;
        const Page* before = nullptr;
        for (std::size_t i = 0; i < print.pages.size(); ++i) {
            const Page& p = print.pages[i];
            for (std::size_t k = 0; k < p.columns.size(); ++k) {
                const auto& col = p.columns[k];
                const auto& top = col.front().words;
                const bool oneWord =
                    top.size() == 1 && std::any_of(top.front()->text.begin(), top.front()->text.end(),
                                                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
                if (oneWord)
                    oneWordTop.insert(static_cast<int>(i + 1));
                // the column before: the previous one on the page, or the
                // last of the page before
                const std::vector<Row>* prev = k > 0                                ? &p.columns[k - 1]
                                               : before && !before->columns.empty() ? &before->columns.back()
                                                                                    : nullptr;
                if (oneWord && prev && print.firstPage.at("GEN") != static_cast<int>(i + 1)) {
                    double edge = 0;
                    for (const auto& r : *prev)
                        for (auto* w : r.words)
                            edge = std::max(edge, w->xMax);
                    double end = 0;
                    for (auto* w : prev->back().words)
                        end = std::max(end, w->xMax);
                    if (end > edge - 1.5)
                        proseWidow.insert(static_cast<int>(i + 1));
                }
            }
            before = &p;
        }
        for (int page : named)
            EXPECT_TRUE(oneWordTop.count(page)) << "page " << page << " is named, no column starts with one word";
        for (int page : proseWidow)
            EXPECT_TRUE(named.count(page)) << "page " << page << " has a one-word last line atop a column, unnamed";
    }
}
