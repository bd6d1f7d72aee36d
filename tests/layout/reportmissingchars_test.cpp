// The layout report names each character a font lacks where it stands (book,
// chapter:verse) and on the page it was printed on. XeTeX logs the
// character when it reads it, while the page before may still be filling:
// the last lines of a paragraph that runs on to the next page were named a
// page early. Read from the books the job set and the verses' places in the
// typeset pages, here checked against the printed PDF.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "inkstave/text.h"
#include "layout/parlocs.h"
#include "layout/report/report.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;
using namespace qs;
using qs::testing::TempDir;

namespace {

TEST(MissingCharPlaces, FoundInTheBooksText)
{
    const std::string book = "\\id MRK test\n\\h Mark \u2603\n\\rem a \u2603 not set\n\\c 1\n\\s1 Head \u2603\n"
                             "\\p \\v 1 abcd\u2603efgh\\f + \\fr 1:1 \\ft note \u2603\\f* ijkl\n"
                             "\\v 2 \\w wo\u2603rd|lemma=\"\u2603\"\\w* xyz \u2605\n\\c 2\n\\p \\v 1 \u2603\n";
    const auto places = findInUsfm(book, {"\u2603", "\u2605"});
    ASSERT_EQ(places.count("\u2603"), 1u);
    const CharPlaces& snow = places.at("\u2603");
    ASSERT_EQ(snow.total, 5u) << "not the \\h, \\rem or attribute ones";
    struct Want {
        const char* chapter;
        const char* verse;
        double share;
        bool note;
    };
    // Verse 1 sets "1", "abcd", "efgh", the caller, "ijkl": 14; the snowman
    // stands after 5 of them, the note's at its caller, after 9.
    const Want want[] = {{"1", "0", 1, false},
                         {"1", "1", 5.0 / 14, false},
                         {"1", "1", 9.0 / 14, true},
                         {"1", "2", 3.0 / 8, false},
                         {"2", "1", 1, false}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const TextPlace& p = snow.first[i];
        EXPECT_EQ(p.book, "MRK");
        EXPECT_EQ(p.chapter, want[i].chapter);
        EXPECT_EQ(p.verse, want[i].verse);
        EXPECT_NEAR(p.share, want[i].share, 1e-9);
        EXPECT_EQ(p.note, want[i].note);
    }
    EXPECT_EQ(places.at("\u2605").first.at(0).verse, "2");
    // A character set in most of its places (a letter only the italic face
    // lacks) counts in its verse's text: verse 1 sets 15, 5 before it;
    // verse 2 ten (the star not looked for here), 3 before it.
    const auto set = findInUsfm(book, {"\u2603"}, 5, {"\u2603"});
    EXPECT_NEAR(set.at("\u2603").first.at(1).share, 5.0 / 15, 1e-9);
    EXPECT_NEAR(set.at("\u2603").first.at(3).share, 3.0 / 10, 1e-9);

    const auto kept = findInUsfm(book, {"\u2603"}, 2);
    EXPECT_EQ(kept.at("\u2603").first.size(), 2u);
    EXPECT_EQ(kept.at("\u2603").total, 5u);
    // A verse is named once however often it holds the character.
    const auto once = findInUsfm(book + "\u2603\u2603", {"\u2603"}, 10);
    EXPECT_EQ(once.at("\u2603").first.size(), 5u);
    EXPECT_EQ(once.at("\u2603").total, 7u);

    // A diglot's book gives its texts by turns: each goes on in its own
    // verse (R's verse 3 runs on over L's turn), and its places name it.
    const std::string diglot = "\\polyglotcolumn L\n\\id JON\n\\c 1\n\\p \\v 3 abcd\u2603\n"
                               "\\polyglotcolumn R\n\\id JON\n\\c 1\n\\p \\v 3 wxyz\n\\polyglotendcols\n"
                               "\\polyglotcolumn L\n\\p \\v 4 efgh\n"
                               "\\polyglotcolumn R\n\\p ijkl\u2603mnop \\v 4 q\n\\polyglotendcols\n";
    const auto sides = findInUsfm(diglot, {"\u2603"});
    ASSERT_EQ(sides.at("\u2603").first.size(), 2u);
    const TextPlace& l = sides.at("\u2603").first[0];
    const TextPlace& r = sides.at("\u2603").first[1];
    EXPECT_EQ(std::tie(l.side, l.chapter, l.verse), std::tie("L", "1", "3"));
    EXPECT_NEAR(l.share, 1, 1e-9); // "3abcd": after all of it
    EXPECT_EQ(std::tie(r.side, r.chapter, r.verse), std::tie("R", "1", "3"));
    EXPECT_NEAR(r.share, 9.0 / 13, 1e-9); // "3wxyzijkl" of "3wxyzijklmnop"
}

TEST(MissingCharPlaces, PageByTheVersesGlyphs)
{
    Paragraphs p;
    p.destpages["MRK.5:25"] = 9;
    p.adddestglyphs("MRK.5:25", 9, 40);
    p.adddestglyphs("MRK.5:25", 9, 14);
    p.adddestglyphs("MRK.5:25", 10, 6);
    EXPECT_EQ(p.pageInDest("MRK.5:25", 0), 9);
    EXPECT_EQ(p.pageInDest("MRK.5:25", 0.85), 9);
    EXPECT_EQ(p.pageInDest("MRK.5:25", 0.95), 10);
    EXPECT_EQ(p.pageInDest("MRK.5:25", 1), 10);
    p.destpages["MRK.5:26"] = 10; // no glyphs seen in a paragraph
    EXPECT_EQ(p.pageInDest("MRK.5:26", 0.5), 10);
    EXPECT_EQ(p.pageInDest("MRK.5:27", 0.5), std::nullopt);

    CharPlaces places;
    places.first = {
        {"MRK", "5", "25", 0.95, false, ""}, {"MRK", "5", "26", 0.1, true, ""}, {"MRK", "0", "0", 0.5, false, ""}};
    places.total = 4;
    p.destpages["MRK.1:1"] = 1;
    const std::string head = "Missing Character: U+2603 \u2603 in font Serif, printed as nothing or as a box (";
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 4, 9, {9, 9, 9, 9}}, places, &p),
              head + "4 times in the log), at MRK 5:25 on page 10; MRK 5:26 (in a note) on page 10; MRK before 1:1 "
                     "on page 1 and 1 more");
    // Fewer times in the log than in the books (another font set the
    // others): the places printed on the log's page or the two after it.
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 1, 8, {8}}, places, &p),
              head + "1 time in the log), among MRK 5:25 on page 10; MRK 5:26 (in a note) on page 10 and 1 more");
    EXPECT_EQ(missingCharLine({"<", "", "Serif", 1, 9, {9}}, {}, &p),
              "Missing Character: &lt; in font Serif, printed as nothing or as a box (1 time in the log), first near "
              "page 9");
    // Times a running head or foot line lacked it are named with their
    // pages; the places in the books are the other times'.
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 3, 9, {2, 3, 4}, {2, 3, 4}}, places, &p),
              head + "3 times in the log), in the running head or foot line of pages 2-4");
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 5, 9, {2, 9, 9, 9, 9}, {2}}, places, &p),
              head + "5 times in the log), in the running head or foot line of page 2; elsewhere at MRK 5:25 on "
                     "page 10; MRK 5:26 (in a note) on page 10; MRK before 1:1 on page 1 and 1 more");

    // A diglot's texts keep their verses apart.
    p.adddestglyphs(sideDest("JON.1:3", "L"), 2, 10);
    p.adddestglyphs(sideDest("JON.1:3", "R"), 3, 10);
    CharPlaces both;
    both.first = {{"JON", "1", "3", 0.5, false, "L"}, {"JON", "1", "3", 0.5, false, "R"}};
    both.total = 2;
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 2, 2, {2, 3}}, both, &p),
              head + "2 times in the log), at JON 1:3 (text L) on page 2; JON 1:3 (text R) on page 3");
}

// A print of Mark and of Jude in Hebrew letters with characters the font
// lacks: one late in a paragraph that runs on to the next page (Mark 5:5,
// read while page 8 was filling, printed on page 9), in a verse broken
// across two pages (1:38), in a footnote whose caller is on the next page
// (6:3), and the first again in the last lines of a paragraph of Jude that
// runs on to the book's last page.
struct MissingCharsPrint {
    TempDir tmp;
    fs::path pdf, html;
    int status = -1;
    std::string output;

    MissingCharsPrint()
    {
        const fs::path tree = tmp.path / "tree";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
        auto edit = [](const fs::path& f, const std::vector<std::pair<std::string, std::string>>& changes) {
            std::string text = readFileBytes(f);
            for (const auto& [from, to] : changes) {
                const auto at = text.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                text.replace(at, from.size(), to);
            }
            writeFileAtomic(f, text);
        };
        edit(tree / "BSB/42MRKBSB.SFM", {{"cutting himself", "cutting \uA66Ehimself"},
                                         {"neighboring towns", "neighboring \uA66Dtowns"},
                                         {"\\ft is a variant", "\\ft is a \uA66Bvariant"}});
        // Jude with its words in Hebrew letters (the sample's, made by a
        // script that keeps markers, numbers and punctuation).
        fs::copy_file(fs::path(QS_SOURCEDIR) / "tests/layout/data/66JUDhebr.SFM", tree / "BSB/66JUDBSB.SFM",
                      fs::copy_options::overwrite_existing);
        edit(tree / "BSB/66JUDBSB.SFM",
             {{"\u05EA\u05D6\u05E0 \u05D0\u05D7.", "\u05EA\u05D6\u05E0 \uA66E\u05D0\u05D7."}});
        pdf = tree / "BSB/local/quireset/BSB_Default_MRK-JUD_quir.pdf";
        html = tree / "BSB/local/quireset/Default/BSB_Default_MRK-JUD_quir.html";
        const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "MRK JUD"}, {"c_hyphenate=False"});
        status = r.status;
        output = r.output;
    }
};

// The words of a page as pdftotext reads them, blanks left out.
std::string pageText(const fs::path& pdf, int page)
{
    const auto r = call({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
    std::string out;
    for (char c : r.output)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

int pageCount(const fs::path& pdf)
{
    std::smatch m;
    const std::string info = call({"pdfinfo", pdf.string()}).output;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

TEST(MissingCharPlaces, NamedOnThePagePrinted)
{
    MissingCharsPrint p;
    ASSERT_EQ(p.status, 0) << p.output;
    const std::string report = readFileBytes(p.html);
    struct Want {
        const char* code;
        std::vector<std::pair<std::string, std::string>> places; // the place, a word printed beside it
    };
    const Want want[] = {
        {"A66E", {{"MRK 5:5", "cutting"}, {"JUD 1:21", ""}}}, // Jude's: on the last page
        {"A66D", {{"MRK 1:38", "neighboring"}}},
        {"A66B", {{"MRK 6:3 (in a note)", "Josesisa"}}},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.code);
        const std::regex line(std::string("Missing Character: U\\+") + w.code + " [^<]*");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(report, m, line)) << report.substr(report.find("Missing Char"), 800);
        const std::string text = m.str();
        EXPECT_EQ(text.find("near page"), std::string::npos) << text;
        for (const auto& [place, word] : w.places) {
            std::smatch pm;
            ASSERT_TRUE(std::regex_search(
                text, pm, std::regex(std::regex_replace(place, std::regex(R"([()])"), R"(\$&)") + " on page (\\d+)")))
                << text;
            const int page = std::stoi(pm[1]);
            if (word.empty())
                EXPECT_EQ(page, pageCount(p.pdf)) << place;
            else
                EXPECT_NE(pageText(p.pdf, page).find(word), std::string::npos) << place << " on page " << page;
        }
    }
}

} // namespace

namespace {

// Puts `what` into a book's verse (chapter, verse), before the word at
// `share` of the way through the verse's words.
void putInVerse(std::string& book, const std::string& chapter, const std::string& verse, double share,
                const std::string& what)
{
    const auto c = book.find("\\c " + chapter + "\n");
    ASSERT_NE(c, std::string::npos) << chapter;
    auto v = book.find("\\v " + verse + " ", c);
    ASSERT_NE(v, std::string::npos) << chapter << ":" << verse;
    v += 4 + verse.size();
    const auto end = std::min(book.find("\\v ", v), book.find("\\c ", v));
    std::vector<std::size_t> starts; // the verse's words outside notes and markers
    bool note = false;
    for (std::size_t i = v; i < end && i < book.size(); ++i) {
        if (book.compare(i, 3, "\\f ") == 0 || book.compare(i, 3, "\\x ") == 0)
            note = true;
        else if (book.compare(i, 3, "\\f*") == 0 || book.compare(i, 3, "\\x*") == 0)
            note = false;
        else if (!note && book[i] != ' ' && book[i] != '\n' && book[i] != '\\' && (book[i - 1] == ' ' || i == v) &&
                 book[i - 1] != '\\')
            starts.push_back(i);
    }
    ASSERT_GT(starts.size(), 2u) << chapter << ":" << verse;
    const auto k = std::min(starts.size() - 1, static_cast<std::size_t>(share * static_cast<double>(starts.size())));
    book.insert(starts[k], what + " ");
}

// Puts `what` at the end of the first note of a verse.
void putInNote(std::string& book, const std::string& chapter, const std::string& verse, const std::string& what)
{
    const auto c = book.find("\\c " + chapter + "\n");
    ASSERT_NE(c, std::string::npos);
    const auto v = book.find("\\v " + verse + " ", c);
    ASSERT_NE(v, std::string::npos);
    const auto f = book.find("\\f*", v);
    ASSERT_NE(f, std::string::npos);
    ASSERT_LT(f, book.find("\\v ", v + 3)) << "a note in " << chapter << ":" << verse;
    book.insert(f, " " + what);
}

// The words of a PDF with their boxes (y downward from the page's top).
struct PdfWord {
    int page = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
};
std::vector<PdfWord> pdfWords(const fs::path& pdf)
{
    const std::string xml = call({"pdftotext", "-bbox", pdf.string(), "-"}).output;
    std::vector<PdfWord> out;
    static const std::regex re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    int page = 0;
    std::istringstream in(xml);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<page ") != std::string::npos)
            ++page;
        std::smatch m;
        if (std::regex_search(line, m, re))
            out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

// The words lying inside the area of a page's paragraphs but in none of
// their rectangles, as "word on page n".
std::vector<std::string> wordsInNoParagraph(const fs::path& pdf, Paragraphs& p)
{
    std::vector<std::string> out;
    for (const PdfWord& w : pdfWords(pdf)) {
        if (w.page < 1 || w.page > static_cast<int>(p.pheights.size()))
            continue;
        const double x = (w.x0 + w.x1) / 2;
        const double y = p.pheights[w.page - 1] - (w.y0 + w.y1) / 2; // upward
        const auto paras = p.getParas(w.page);
        double left = 1e9, right = -1e9, top = -1e9, bottom = 1e9;
        bool in = false;
        for (const auto& [item, r] : paras) {
            left = std::min(left, r->xstart);
            right = std::max(right, r->xend);
            top = std::max(top, r->ystart);
            bottom = std::min(bottom, r->yend);
            in = in || (r->xstart <= x && x <= r->xend && r->yend <= y && y <= r->ystart);
        }
        if (!in && x > left && x < right && y < top && y > bottom)
            out.push_back(w.text + " on page " + std::to_string(w.page));
    }
    return out;
}

// The page a place is named on in a report's line for a character.
std::optional<int> namedPage(const std::string& report, const std::string& code, const std::string& place)
{
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("Missing Character: U\\+" + code + " [^<]*")))
        return std::nullopt;
    const std::string text = m.str();
    const std::string quoted = std::regex_replace(place, std::regex(R"([()])"), R"(\$&)");
    if (!std::regex_search(text, m, std::regex(quoted + " on page (\\d+)")))
        return std::nullopt;
    return std::stoi(m[1]);
}

} // namespace

// Books set right to left: XeTeX writes a reversed line from its left end
// (its last words first) and the first line of a column before the
// position of its paragraph. Mark in Arabic letters and Jude in Hebrew
// letters, with characters the font lacks each beside a marker word: near
// the start, middle and end of verses broken across pages, in a note; each
// is named on the page that prints its marker word.
TEST(MissingCharPlaces, RightToLeftBooksNamedOnThePagePrinted)
{
    TempDir tmp;
    const fs::path tree = tmp.path / "tree";
    fs::create_directories(tree);
    fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
    fs::create_directories(tmp.path / "home");
    struct Place {
        std::string code; // the character put in (its code)
        std::string chapter, verse;
        double share; // how far into the verse's words; < 0: in its note
        std::string word;
    };
    // Near the start, the middle and the end of verses, most of which run
    // over a page break of this print, and in a note.
    std::vector<Place> mark;
    const std::pair<int, int> verses[] = {
        {1, 20},  {1, 45}, {2, 17},  {2, 22},  {3, 20},  {4, 12},  {4, 36},  {5, 22},  {6, 2},   {6, 31},  {6, 56},
        {7, 15},  {7, 26}, {8, 13},  {8, 35},  {9, 23},  {9, 43},  {10, 23}, {10, 24}, {10, 45}, {11, 14}, {12, 3},
        {12, 28}, {13, 4}, {13, 29}, {14, 11}, {14, 32}, {14, 60}, {15, 11}, {15, 27}, {15, 36}, {16, 11}};
    for (const auto& [c, v] : verses)
        for (double share : {0.05, 0.5, 0.95}) {
            char code[8], word[8];
            std::snprintf(code, sizeof code, "%04X", 0xA500 + static_cast<unsigned>(mark.size()));
            std::snprintf(word, sizeof word, "Qz%03zu", mark.size());
            mark.push_back({code, std::to_string(c), std::to_string(v), share, word});
        }
    mark.push_back({"A5F0", "12", "19", -1, "Qznote"});
    const std::vector<Place> jude = {{"A5F1", "1", "21", 0.9, "Qzjude"}};
    auto put = [](const fs::path& file, const fs::path& from, const auto& places) {
        std::string text = readFileBytes(from);
        for (const Place& p : places) {
            std::string ch;
            inkstave::appendUtf8(ch, static_cast<char32_t>(std::stoul(p.code, nullptr, 16)));
            if (p.share < 0)
                putInNote(text, p.chapter, p.verse, ch + p.word);
            else
                putInVerse(text, p.chapter, p.verse, p.share, ch + p.word);
        }
        writeFileAtomic(file, text);
    };
    const fs::path data = fs::path(QS_SOURCEDIR) / "tests/layout/data";
    put(tree / "BSB/42MRKBSB.SFM", data / "42MRKarab.SFM", mark);
    put(tree / "BSB/66JUDBSB.SFM", data / "66JUDhebr.SFM", jude);
    // (A font that has the letters of both books in its regular and bold
    // faces; its oblique face, taken for italic, lacks the Arabic letters,
    // which are then missing in the italic references under the headings:
    // the places of the others are still named on their pages.)
    const auto r = qs::testing::printProject(
        tmp.path, tree, {"-b", "MRK JUD"},
        {"c_hyphenate=False", "bl_fontR=DejaVu Sans||false|false", "bl_fontB=DejaVu Sans|Bold|false|false",
         "bl_fontI=DejaVu Sans||false|false", "bl_fontBI=DejaVu Sans|Bold|false|false", "fcb_textDirection=rtl"});
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path print = tree / "BSB/local/quireset";
    const fs::path pdf = print / "BSB_Default_MRK-JUD_quir.pdf";
    const std::string report = readFileBytes(print / "Default/BSB_Default_MRK-JUD_quir.html");

    std::map<int, std::string> texts; // by page
    auto check = [&](const char* book, const Place& p) {
        const std::string place =
            std::string(book) + " " + p.chapter + ":" + p.verse + (p.share < 0 ? " (in a note)" : "");
        SCOPED_TRACE(place + " at " + std::to_string(p.share));
        const auto page = namedPage(report, p.code, place);
        ASSERT_TRUE(page) << report.substr(report.find("Missing Char"), 600);
        if (!texts.count(*page))
            texts[*page] = pageText(pdf, *page);
        EXPECT_NE(texts[*page].find(p.word), std::string::npos) << p.word << " not on page " << *page;
    };
    for (const Place& p : mark)
        check("MRK", p);
    for (const Place& p : jude)
        check("JUD", p);

    // Every word set in the pages' paragraph areas lies in a paragraph.
    Paragraphs paras;
    paras.readParlocs(print / "Default/BSB_Default_MRK-JUD_quir.parlocs", true);
    const auto lost = wordsInNoParagraph(pdf, paras);
    EXPECT_TRUE(lost.empty()) << lost.size() << " words, the first: " << (lost.empty() ? "" : lost.front());
}

// A diglot's texts name their verses alike: each text's place is named on
// the page that prints that text's verse, side by side and on facing pages
// (the second text on the right-hand pages).
TEST(MissingCharPlaces, DiglotTextsNamedOnThePagePrinted)
{
    struct Place {
        const char* code;
        const char* side;
        const char* verse; // of chapter 1
        const char* word;
    };
    const Place places[] = {
        {"0D05", "R", "3", "Qzrthree"}, {"0D06", "R", "17", "Qzrseventeen"}, {"0D07", "L", "17", "Qzlseventeen"}};
    for (const char* layout : {"LR", "L,R"}) {
        SCOPED_TRACE(layout);
        TempDir tmp;
        const fs::path tree = tmp.path / "tree";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", tree / "BSB", fs::copy_options::recursive);
        fs::copy(fs::path(QS_SOURCEDIR) / "tests/typeset/data/diglot/BSR", tree / "BSR", fs::copy_options::recursive);
        fs::copy_file(tree / "BSB/eng.vrs", tree / "BSR/eng.vrs");
        for (const Place& p : places) {
            const fs::path file = tree / (std::string(p.side) == "L" ? "BSB/32JONBSB.SFM" : "BSR/JON.usfm");
            std::string text = readFileBytes(file);
            std::string ch;
            inkstave::appendUtf8(ch, static_cast<char32_t>(std::stoul(p.code, nullptr, 16)));
            putInVerse(text, "1", p.verse, 0.5, ch + p.word);
            writeFileAtomic(file, text);
        }
        const fs::path cfgfile = tree / "BSB/shared/quireset/Default/quireset.cfg";
        IniFile cfg;
        cfg.readFile(cfgfile);
        cfg.set("document", "ifdiglot", "True");
        cfg.set("document", "diglotmergemode", "doc");
        cfg.set("document", "diglotlayout", layout);
        cfg.set("notes", "includefootnotes", "False");
        cfg.set("notes", "includexrefs", "False");
        cfg.set("paragraph", "ifhyphenate", "False");
        fs::create_directories(tree / "BSR/shared/quireset/Default");
        cfg.write(tree / "BSR/shared/quireset/Default/quireset.cfg");
        cfg.set("diglot_R", "code", "R");
        cfg.set("diglot_R", "projectid", "BSR");
        cfg.set("diglot_R", "config", "Default");
        cfg.write(cfgfile);
        const auto r = qs::testing::printProject(tmp.path, tree, {"-b", "JON"}, {});
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path print = tree / "BSB/local/quireset";
        fs::path pdf, html;
        for (const auto& e : fs::directory_iterator(print))
            if (e.path().extension() == ".pdf")
                pdf = e.path();
        for (const auto& e : fs::directory_iterator(print / "Default"))
            if (e.path().extension() == ".html")
                html = e.path();
        ASSERT_FALSE(pdf.empty() || html.empty()) << r.output;
        const std::string report = readFileBytes(html);
        for (const Place& p : places) {
            const std::string place = std::string("JON 1:") + p.verse + " (text " + p.side + ")";
            SCOPED_TRACE(place);
            const auto page = namedPage(report, p.code, place);
            ASSERT_TRUE(page) << report.substr(report.find("Missing Char"), 600);
            EXPECT_NE(pageText(pdf, *page).find(p.word), std::string::npos) << p.word << " not on page " << *page;
        }
    }
}
