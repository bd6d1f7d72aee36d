// The layout report names each character a font lacks where it stands (book,
// chapter:verse) and on the page it was printed on. XeTeX logs the
// character when it reads it, while the page before may still be filling:
// the last lines of a paragraph that runs on to the next page were named a
// page early. Read from the books the job set and the verses' places in the
// typeset pages, here checked against the printed PDF.
#include "../core/tempdir.h"
#include "layout/parlocs.h"
#include "layout/report/report.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <regex>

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

    const auto kept = findInUsfm(book, {"\u2603"}, 2);
    EXPECT_EQ(kept.at("\u2603").first.size(), 2u);
    EXPECT_EQ(kept.at("\u2603").total, 5u);
    // A verse is named once however often it holds the character.
    const auto once = findInUsfm(book + "\u2603\u2603", {"\u2603"}, 10);
    EXPECT_EQ(once.at("\u2603").first.size(), 5u);
    EXPECT_EQ(once.at("\u2603").total, 7u);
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
    places.first = {{"MRK", "5", "25", 0.95, false}, {"MRK", "5", "26", 0.1, true}, {"MRK", "0", "0", 0.5, false}};
    places.total = 4;
    p.destpages["MRK.1:1"] = 1;
    const std::string head = "Missing Character: U+2603 \u2603 in font Serif, printed as nothing (";
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 4, 9, {9, 9, 9, 9}}, places, &p),
              head + "4 times in the log), at MRK 5:25 on page 10; MRK 5:26 (in a note) on page 10; MRK before 1:1 "
                     "on page 1 and 1 more");
    // Fewer times in the log than in the books (another font set the
    // others): the places printed on the log's page or the two after it.
    EXPECT_EQ(missingCharLine({"\u2603", "U+2603", "Serif", 1, 8, {8}}, places, &p),
              head + "1 time in the log), among MRK 5:25 on page 10; MRK 5:26 (in a note) on page 10 and 1 more");
    EXPECT_EQ(missingCharLine({"<", "", "Serif", 1, 9, {9}}, {}, &p),
              "Missing Character: &lt; in font Serif, printed as nothing (1 time in the log), first near page 9");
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
        edit(tree / "BSB/66JUDBSB.SFM", {{"\u05EA\u05D6\u05E0 \u05D0\u05D7.", "\u05EA\u05D6\u05E0 \uA66E\u05D0\u05D7."}});
        pdf = tree / "BSB/local/quireset/BSB_Default_MRK-JUD_quir.pdf";
        html = tree / "BSB/local/quireset/Default/BSB_Default_MRK-JUD_quir.html";
        RunOptions o;
        o.cwd = tmp.path;
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = RunOptions::Errors::Merge;
        const auto r = call({std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-D",
                             "c_hyphenate=False", "-b", "MRK JUD", "BSB"},
                            o);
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
            ASSERT_TRUE(std::regex_search(text, pm, std::regex(std::regex_replace(place, std::regex(R"([()])"),
                                                                                  R"(\$&)") +
                                                               " on page (\\d+)")))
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
