// Prints of the sample through the program itself (quireset -P) with notes
// and texts from outside the books: a cross-reference list and questions,
// Strong's numbers and the Strong's index book, a module, interlinear
// glosses. QS_KEEP_PRINT=<folder> keeps the PDFs to look at.
#include "../core/tempdir.h"
#include "../support/printrun.h"
#include "../support/wordboxes.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qs::testing::readAll;
using qs::testing::TempDir;

namespace {

struct Sample {
    TempDir tmp;
    fs::path tree, prj;
    std::string output;
    Sample()
    {
        tree = tmp.path / "tree";
        prj = tree / "BSB";
        fs::create_directories(tree);
        fs::copy(fs::path(QS_DATADIR) / "sample" / "BSB", prj, fs::copy_options::recursive);
        fs::create_directories(tmp.path / "home");
    }
    void present(const std::string& bk)
    {
        std::string settings = readAll(prj / "Settings.xml");
        const auto b0 = settings.find("<BooksPresent>") + 14;
        settings[b0 + qs::booknum(qs::bookTables().bookcodes.at(bk)) - 1] = '1';
        std::ofstream(prj / "Settings.xml", std::ios::binary) << settings;
    }
    // Prints and gives the PDF's text (lines joined, no-break spaces as
    // spaces); empty when no PDF was made.
    std::string print(const std::vector<std::string>& args, const std::string& pdfname)
    {
        std::vector<std::string> cmd{
            std::string(QS_BINDIR) + "/src/app/quireset", "-p", tree.string(), "-P", "-R", "2"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back("BSB");
        qs::RunOptions o;
        o.cwd = tmp.path;
        o.env["HOME"] = (tmp.path / "home").string();
        o.errors = qs::RunOptions::Errors::Merge;
        output = qs::call(cmd, o).output;
        const fs::path pdf = prj / "local/quireset" / pdfname;
        if (!fs::exists(pdf))
            return {};
        if (const char* keep = std::getenv("QS_KEEP_PRINT"))
            fs::copy_file(pdf, fs::path(keep) / pdfname, fs::copy_options::overwrite_existing);
        std::string text = qs::call({"pdftotext", "-raw", pdf.string(), "-"}).output;
        text = inkstave::replaceAll(text, "\u00A0", " ");
        text = inkstave::replaceAll(text, "\u200B", "");
        return inkstave::replaceAll(text, "\n", " ");
    }
};

std::vector<std::string> defs(std::initializer_list<const char*> ds)
{
    std::vector<std::string> out;
    for (const char* d : ds) {
        out.push_back("-D");
        out.push_back(d);
    }
    return out;
}

TEST(NotesPrint, CrossReferencesAndQuestionsAtTheirVerses)
{
    Sample s;
    const fs::path qdir = s.prj / "pluginData" / "Querent" / "Querent";
    fs::create_directories(qdir);
    std::ofstream(qdir / "Translated Checking Questions for JON.xml")
        << "<Questions><Question startChapter=\"1\" startVerse=\"3\" endVerse=\"0\"><Q>"
           "<StringAlt xml:lang=\"en\">Where did Jonah try to go?</StringAlt></Q></Question></Questions>";
    // An old trigger file of a book that has no notes now goes.
    fs::create_directories(s.prj / "local/quireset/Default");
    std::ofstream(s.prj / "local/quireset/Default/08RUTBSB-Default.SFM.triggers") << "stale";
    auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_2", "c_includeXrefs=True",
                      "c_qrnQuestionsInclude=True", "c_qrnQuestionsNumbered=True", "fcb_filterXrefs=nt"});
    args.insert(args.begin(), {"-b", "RUT JON"});
    const std::string text = s.print(args, "BSB_Default_RUT-JON_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    // The list's notes: Jonah 1:17 -> Matthew 12:40 and 16:4 (list size 2);
    // the filter keeps the New Testament only (Psalms are left out).
    EXPECT_NE(text.find("1:17 MAT 12:40;16:4"), std::string::npos) << text;
    EXPECT_NE(text.find("1:1 MAT 12:39"), std::string::npos) << text;
    EXPECT_EQ(text.find("PSA 139:7"), std::string::npos) << text;
    // Ruth 4:17 -> Matthew 1:5 and Luke 3:32.
    EXPECT_NE(text.find("4:17 MAT 1:5; LUK 3:32"), std::string::npos) << text;
    EXPECT_NE(text.find("1. Where did Jonah try to go?"), std::string::npos) << text;
    const std::string trig = readAll(s.prj / "local/quireset/Default/32JONBSB-Default.SFM.triggers");
    EXPECT_NE(trig.find("\\AddTrigger JON1.17\n\\x - \\cat strongs\\cat*\\xo 1:17\u00A0\\xt MAT\u00A012:40;"),
              std::string::npos)
        << trig;
    EXPECT_NE(trig.find("\\AddTrigger JON1.3\n\\ef - \\fr 1. \\ft Where did Jonah try to go?\\ef*"), std::string::npos)
        << trig;
    EXPECT_TRUE(fs::exists(s.prj / "local/quireset/Default/08RUTBSB-Default.SFM.triggers")); // Ruth 4:17 has one

    // Without the list the trigger files go.
    const std::string plain = s.print({"-b", "RUT JON"}, "BSB_Default_RUT-JON_quir.pdf");
    EXPECT_EQ(plain.find("MAT 12:40"), std::string::npos);
    EXPECT_FALSE(fs::exists(s.prj / "local/quireset/Default/32JONBSB-Default.SFM.triggers"));
}

TEST(NotesPrint, CrossReferencePositions)
{
    // Above the footnotes, below them, among them, one a line: the notes
    // are printed in every position.
    for (const char* pos : {"r_xrpos=below", "r_xrpos=blend", "r_xrpos=column"}) {
        Sample s;
        auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True", pos});
        args.insert(args.begin(), {"-b", "JON"});
        const std::string text = s.print(args, "BSB_Default_JON_quir.pdf");
        ASSERT_FALSE(text.empty()) << pos << s.output;
        EXPECT_NE(text.find("1:17 MAT 12:40;16:4"), std::string::npos) << pos << text;
    }
}

// The words of a PDF page with their boxes (pdftotext -bbox).
struct Word {
    double x0, y0, x1, y1;
    std::string text;
};
std::vector<Word> pageWords(const fs::path& pdf, int page)
{
    const std::string n = std::to_string(page);
    const std::string out = qs::call({"pdftotext", "-bbox", "-f", n, "-l", n, pdf.string(), "-"}).output;
    std::vector<Word> words;
    static const std::regex word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(out.begin(), out.end(), word), end; it != end; ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    return words;
}

TEST(NotesPrint, CrossReferencesInACentreColumn)
{
    // Two text columns with the cross-references in a column between them,
    // each beside its caller's line: Jonah 1:1 beside "Now the word ...",
    // 1:9 beside "I am a Hebrew".
    Sample s;
    auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True", "r_xrpos=centre",
                      "c_xrColumnRule=True"});
    args.insert(args.begin(), {"-b", "JON"});
    const std::string text = s.print(args, "BSB_Default_JON_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    const auto words = pageWords(s.prj / "local/quireset/BSB_Default_JON_quir.pdf", 1);
    auto find = [&](const std::string& w) {
        for (const auto& x : words)
            if (x.text == w)
                return x;
        ADD_FAILURE() << "no word " << w << " on page 1";
        return Word{};
    };
    double right = 0;
    for (const auto& w : words)
        right = std::max(right, w.x1);
    for (const auto& [note, line] : std::map<std::string, std::string>{{"2KI", "Now"}, {"JOS", "Jonah,"}}) {
        const Word n = find(note), l = find(line);
        // between the columns: right of the left column's text, left of
        // the right column's
        EXPECT_GT(n.x0, 0.35 * right) << note;
        EXPECT_LT(n.x1, 0.65 * right) << note;
        // on the caller's line (the bottoms of the boxes differ by the
        // smaller note type's descent)
        EXPECT_NEAR(n.y1, l.y1, 2.5) << note << " beside " << line;
    }
    // The notes do not sit on the text: no body word reaches into the
    // centre column's range.
    const Word n = find("2KI");
    for (const auto& w : words) {
        if (w.y1 - w.y0 > 9 && w.y0 > 100) {
            EXPECT_TRUE(w.x1 < n.x0 || w.x0 > n.x0 + 40) << w.text;
        }
    }
}

TEST(NotesPrint, CrossReferencesBesideOneColumnStandOnTheChosenSide)
{
    // One column of text: the notes stand in a column beside it, on the
    // binding side (left on page 1, right on page 2) or always right.
    for (const char* side : {"3", "2"}) {
        Sample s;
        auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True",
                          "r_xrpos=centre", "c_doublecolumn=False"});
        args.insert(args.end(), {"-D", std::string("fcb_colXRside=") + side});
        args.insert(args.begin(), {"-b", "JON"});
        ASSERT_FALSE(s.print(args, "BSB_Default_JON_quir.pdf").empty()) << s.output;
        const auto words = pageWords(s.prj / "local/quireset/BSB_Default_JON_quir.pdf", 1);
        Word note{}, line{};
        for (const auto& w : words) {
            if (w.text == "2KI" && note.text.empty())
                note = w;
            if (w.text == "Now" && line.text.empty())
                line = w;
        }
        ASSERT_FALSE(note.text.empty() || line.text.empty()) << side;
        EXPECT_NEAR(note.y1, line.y1, 2.5) << side;
        if (std::string(side) == "3")
            EXPECT_LT(note.x1, line.x0) << "inner: left of the text on a right-hand page";
        else
            EXPECT_GT(note.x0, line.x1) << "right";
        for (const auto& w : words) // no text word reaches into the notes' column
            if (w.y1 - w.y0 > 9 && w.y0 > 100) {
                EXPECT_TRUE(w.x1 < note.x0 || w.x0 > note.x0 + 40) << side << " " << w.text;
            }
    }
}

// Beside one column of text the notes' column narrows the text only: the
// running heads and the footnotes span the page's whole text block (the
// sample's margins are equal, so its middle is the page's), and the notes
// of a book's last page stand beside their callers' lines as on the others.
TEST(NotesPrint, CrossReferencesBesideOneColumnLeaveHeadsAndFootnotesTheFullWidth)
{
    Sample s;
    auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True", "r_xrpos=centre",
                      "c_doublecolumn=False"});
    args.insert(args.begin(), {"-b", "JON"});
    ASSERT_FALSE(s.print(args, "BSB_Default_JON_quir.pdf").empty()) << s.output;
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_JON_quir.pdf";
    const std::string info = qs::call({"pdfinfo", pdf.string()}).output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")));
    const int last = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+))")));
    const double middle = std::stod(m[1]) / 2;
    for (int page = 2; page <= last; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto words = pageWords(pdf, page);
        // The head's middle item: the words of the head's line that are not
        // the page number.
        double l = 1e9, r = 0, bodyL = 1e9, bodyR = 0, textFoot = 0;
        for (const auto& w : words) {
            if (w.y1 < 40 && w.text != std::to_string(page)) {
                l = std::min(l, w.x0);
                r = std::max(r, w.x1);
            }
            if (w.y0 > 40 && w.y1 - w.y0 > 9) { // (the text's size; the notes' are smaller)
                bodyL = std::min(bodyL, w.x0);
                bodyR = std::max(bodyR, w.x1);
                textFoot = std::max(textFoot, w.y1);
            }
        }
        ASSERT_LT(l, r);
        EXPECT_NEAR((l + r) / 2, middle, 3) << "the head's middle item from " << l << " to " << r;
        // Footnote lines (small words below the text) reach past the text
        // into the notes' column when they are long enough.
        double noteL = 1e9, noteR = 0;
        for (const auto& w : words)
            if (w.y0 > textFoot && w.y1 - w.y0 < 9) {
                noteL = std::min(noteL, w.x0);
                noteR = std::max(noteR, w.x1);
            }
        if (page == 4) // (its footnotes fill a line; its notes' column is right of the text)
            EXPECT_GT(noteR, bodyR + 30) << "footnotes end at " << noteR << ", the text at " << bodyR;
        if (page == last) {
            // Jonah 4:11 beside its caller's line, left of the text
            const Word* note = nullptr;
            const Word* line = nullptr;
            for (const auto& w : words) {
                if (w.text == "4:11" && !note)
                    note = &w;
                if (w.text == "night." && !line)
                    line = &w;
            }
            ASSERT_TRUE(note && line);
            EXPECT_NEAR(note->y1, line->y1, 2.5);
            EXPECT_LT(note->x1, bodyL) << "beside the text";
        }
    }
}

TEST(NotesPrint, CrossReferencesAtTheFootOfTheirColumn)
{
    // Jonah 1:1 is called in the left column of page 1, 1:9 in the right:
    // each note stands under the text of its own column.
    Sample s;
    auto args =
        defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True", "r_xrpos=column"});
    args.insert(args.begin(), {"-b", "JON"});
    ASSERT_FALSE(s.print(args, "BSB_Default_JON_quir.pdf").empty()) << s.output;
    const auto words = pageWords(s.prj / "local/quireset/BSB_Default_JON_quir.pdf", 1);
    double right = 0;
    for (const auto& w : words)
        right = std::max(right, w.x1);
    const double mid = right / 2;
    auto lowestBody = [&](bool left) {
        double y = 0;
        for (const auto& w : words)
            if (w.y1 - w.y0 > 11 && (left ? w.x1 < mid : w.x0 > mid))
                y = std::max(y, w.y1);
        return y;
    };
    bool sawLeft = false, sawRight = false;
    for (const auto& w : words) {
        if (w.text == "2KI") { // 1:1
            sawLeft = true;
            EXPECT_LT(w.x1, mid);
            EXPECT_GT(w.y0, lowestBody(true));
        }
        if (w.text == "PSA" && w.y0 > lowestBody(false) && w.x0 > mid) // 1:9 GEN 14:19; PSA 95:5
            sawRight = true;
    }
    EXPECT_TRUE(sawLeft);
    EXPECT_TRUE(sawRight);
}

// On a book's last page, in the balanced columns that end it, each
// cross-reference stands right under the last line of its caller's column,
// above the footnotes: Jonah 4:11 under the right column, Ruth 4:10 under
// the left and 4:17 under the right.
TEST(NotesPrint, CrossReferencesAtTheFootOfTheirColumnOnABooksLastPage)
{
    const struct {
        const char* book;
        const char* note; // the note's first word (its reference)
        bool right;       // under the right column
    } rows[] = {{"JON", "4:11", true}, {"RUT", "4:10", false}, {"RUT", "4:17", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.book) + " " + row.note);
        Sample s;
        auto args =
            defs({"c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True", "r_xrpos=column"});
        args.insert(args.begin(), {"-b", row.book});
        const std::string pdfname = std::string("BSB_Default_") + row.book + "_quir.pdf";
        ASSERT_FALSE(s.print(args, pdfname).empty()) << s.output;
        const fs::path pdf = s.prj / "local/quireset" / pdfname;
        const std::string info = qs::call({"pdfinfo", pdf.string()}).output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")));
        const int last = std::stoi(m[1]);
        const auto words = pageWords(pdf, last);
        double right = 0;
        for (const auto& w : words)
            right = std::max(right, w.x1);
        const double mid = right / 2;
        const auto note = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == row.note; });
        ASSERT_NE(note, words.end()) << "no note on page " << last;
        EXPECT_EQ(note->x0 > mid, row.right) << "under its caller's column: x " << note->x0;
        // the foot of its column's text (the words of the text's size)
        double foot = 0;
        for (const auto& w : words)
            if (w.y1 - w.y0 > 9 && (w.x0 > mid) == row.right)
                foot = std::max(foot, w.y1);
        EXPECT_GT(note->y0, foot) << "below the column's last line";
        EXPECT_LT(note->y0, foot + 2.5 * 13) << "right under the column's last line";
        // above the footnotes (their callers: single small letters at the
        // page's left edge, below the columns)
        for (const auto& w : words)
            if (w.y1 - w.y0 < 8.5 && w.y0 > foot && w.x0 < 40 && w.text.size() == 1 &&
                std::isalpha(static_cast<unsigned char>(w.text[0]))) {
                EXPECT_GT(w.y0, note->y1) << "footnote " << w.text << " above the cross-reference";
            }
    }
}

// Footnotes at the foot of their column: prints of Hebrews (83 footnotes,
// run in and one a line) and Mark (130, with cross-references at their
// columns' feet too), measured page by page. Each footnote stands on its
// caller's page, under the last line of its caller's column, its words
// within that column; cross-references of a column stand above its
// footnotes. In one column the footnotes span the page as usual.
struct NotePage {
    std::vector<Word> words;
    double mid = 0;
    bool side(const Word& w) const { return (w.x0 + w.x1) / 2 > mid; }
    static bool body(const Word& w) { return w.y1 - w.y0 > 9; }
    static bool letter(const Word& w)
    {
        return w.text.size() == 1 && std::islower(static_cast<unsigned char>(w.text[0]));
    }
    // the foot of a column's text (both columns when one is asked for)
    double foot(bool right, bool oneColumn) const
    {
        double y = 0;
        for (const auto& w : words)
            if (body(w) && (oneColumn || side(w) == right))
                y = std::max(y, w.y1);
        return y;
    }
};

TEST(NotesPrint, FootnotesAtTheFootOfTheirColumn)
{
    static const std::regex ref(R"(\d+:\d+)");
    const struct {
        const char* name;
        std::string book;
        std::vector<const char*> defines;
        bool columns;
    } cases[] = {
        {"column", "HEB", {"r_fnpos=column"}, true},
        {"one a line", "HEB", {"r_fnpos=column", "c_fneachnewline=True"}, true},
        {"with cross-references",
         "MRK",
         {"r_fnpos=column", "c_useXrefList=True", "fcb_xRefExtListSource=standard_3", "c_includeXrefs=True",
          "r_xrpos=column"},
         true},
        {"one column", "HEB", {"r_fnpos=column", "c_doublecolumn=False"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        if (c.book == "HEB")
            fs::copy_file(fs::path(QS_SHARED_BSB) / "HEB.usfm", s.prj / "59HEBBSB.SFM");
        std::vector<std::string> args{"-b", c.book};
        for (const char* d : c.defines)
            args.insert(args.end(), {"-D", d});
        const std::string pdfname = "BSB_Default_" + c.book + "_quir.pdf";
        ASSERT_FALSE(s.print(args, pdfname).empty()) << s.output;
        const fs::path pdf = s.prj / "local/quireset" / pdfname;
        std::smatch m;
        const std::string info = qs::call({"pdfinfo", pdf.string()}).output;
        ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")));
        int callers = 0, xrefs = 0, wideRows = 0; // wideRows: words of notes right of the middle
        for (int p = 1, pages = std::stoi(m[1]); p <= pages; ++p) {
            SCOPED_TRACE("page " + std::to_string(p));
            NotePage pg{pageWords(pdf, p)};
            if (pg.words.empty())
                continue;
            double lo = 1e9, hi = 0;
            for (const auto& w : pg.words)
                lo = std::min(lo, w.x0), hi = std::max(hi, w.x1);
            pg.mid = (lo + hi) / 2;
            // the notes' callers: a letter just before the reference of its
            // note, on its line
            std::vector<const Word*> notes;
            for (const auto& w : pg.words)
                if (NotePage::letter(w) && w.y1 - w.y0 > 6.5 && w.y1 - w.y0 < 8.5 &&
                    std::any_of(pg.words.begin(), pg.words.end(), [&](const Word& r) {
                        return std::abs(r.y0 - w.y0) < 1 && r.x0 >= w.x1 && r.x0 - w.x1 < 8 &&
                               std::regex_match(r.text, ref);
                    }))
                    notes.push_back(&w);
            for (const auto& w : pg.words) {
                if (!NotePage::letter(w) || w.y1 - w.y0 > 6.5)
                    continue; // not a caller in the text
                ++callers;
                const bool right = pg.side(w);
                const auto note = std::find_if(notes.begin(), notes.end(), [&](const Word* n) {
                    return n->text == w.text && (!c.columns || pg.side(*n) == right);
                });
                ASSERT_NE(note, notes.end()) << "the note of caller " << w.text << " in its column on its page";
                EXPECT_GT((*note)->y0, pg.foot(right, !c.columns)) << "note " << w.text << " under its column";
            }
            // every word under a column's text stands within that column;
            // cross-references (book codes) above the footnotes
            for (bool right : {false, true}) {
                const double foot = pg.foot(right, !c.columns);
                double xrefFoot = 0, noteTop = 1e9;
                for (const auto& w : pg.words) {
                    if (NotePage::body(w) || w.y0 < foot || (c.columns && pg.side(w) != right))
                        continue;
                    if (std::all_of(w.text.begin(), w.text.end(), ::isdigit) &&
                        std::abs((w.x0 + w.x1) / 2 - pg.mid) < 15)
                        continue; // the page number
                    if (c.columns) {
                        EXPECT_TRUE(right ? w.x0 > pg.mid : w.x1 < pg.mid) << w.text << " at " << w.x0 << "-" << w.x1;
                    } else if (w.x0 > pg.mid) {
                        ++wideRows;
                    }
                    if (qs::bookTables().bookcodes.count(w.text))
                        xrefFoot = std::max(xrefFoot, w.y1), ++xrefs;
                    if (std::find(notes.begin(), notes.end(), &w) != notes.end())
                        noteTop = std::min(noteTop, w.y0);
                }
                if (xrefFoot > 0) {
                    EXPECT_LT(xrefFoot, noteTop + 1) << "cross-references above the footnotes";
                }
            }
        }
        EXPECT_GT(callers, 80);
        if (std::string(c.name) == "with cross-references") {
            EXPECT_GT(xrefs, 20);
        }
        if (!c.columns) {
            EXPECT_GT(wideRows, 0) << "footnotes across the page";
        }
    }
}

// A footnote too long for a column's foot (here 25 sentences) is set with
// the other footnotes of its page across the page foot, whole, as in the
// position "normal"; the notes of the other pages stay under their columns.
TEST(NotesPrint, AFootnoteTooLongForItsColumnGoesAcrossThePageFoot)
{
    Sample s;
    std::string book = readAll(fs::path(QS_SHARED_BSB) / "HEB.usfm");
    const std::string at = "\\fr 2:7 \\ft ";
    const std::string sentence = "This is a long note about the angels and the Son, set where a long note goes; ";
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += sentence;
    book.insert(book.find(at) + at.size(), text);
    std::ofstream(s.prj / "59HEBBSB.SFM", std::ios::binary) << book;
    const std::string all = s.print({"-b", "HEB", "-D", "r_fnpos=column"}, "BSB_Default_HEB_quir.pdf");
    ASSERT_FALSE(all.empty()) << s.output;
    size_t n = 0;
    for (auto p = all.find("long note about"); p != std::string::npos; p = all.find("long note about", p + 1))
        ++n;
    EXPECT_EQ(n, 25u);
    // its page's note lines run across the middle of the page
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_HEB_quir.pdf";
    const auto small = [](const Word& w) {
        return w.y1 - w.y0 < 8.5 && !std::all_of(w.text.begin(), w.text.end(), ::isdigit); // not the folio
    };
    int pages = 0; // the pages the long note stands on
    for (int p = 1; p <= 4; ++p) {
        const auto words = pageWords(pdf, p);
        const auto first =
            std::find_if(words.begin(), words.end(), [&](const Word& w) { return small(w) && w.text == "long"; });
        if (first == words.end())
            continue;
        ++pages;
        double lo = 1e9, hi = 0;
        for (const auto& w : words)
            lo = std::min(lo, w.x0), hi = std::max(hi, w.x1);
        const double mid = (lo + hi) / 2;
        EXPECT_TRUE(
            std::any_of(words.begin(), words.end(),
                        [&](const Word& w) { return small(w) && w.y0 > first->y0 - 1 && w.x0 < mid && w.x1 > mid; }))
            << "page " << p;
    }
    EXPECT_EQ(pages, 1);
}

TEST(NotesPrint, StrongsNumbersAndIndexBook)
{
    Sample s;
    s.present("XXA");
    std::ofstream(s.prj / "TermRenderings.xml")
        << "<TermRenderingsList><TermRendering Id=\"יְהוָה\"><Renderings>LORD</Renderings></TermRendering>"
           "<TermRendering Id=\"דָּג\"><Renderings>fish</Renderings><Notes>a great one</Notes></TermRendering>"
           "<TermRendering Id=\"θεός\"><Renderings>God</Renderings></TermRendering></TermRenderingsList>";
    // The index book is written into the project by the view's action,
    // which takes -D values as a print does.
    std::vector<std::string> cmd{std::string(QS_BINDIR) + "/src/app/quireset",
                                 "-p",
                                 s.tree.string(),
                                 "-A",
                                 "generateStrongs",
                                 "-D",
                                 "c_strongsTranslit=True",
                                 "BSB"};
    qs::RunOptions o;
    o.cwd = s.tmp.path;
    o.env["HOME"] = (s.tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    const auto r = qs::call(cmd, o);
    const fs::path ndx = s.prj / "94XXABSB.SFM";
    ASSERT_TRUE(fs::exists(ndx)) << r.output;
    const std::string book = readAll(ndx);
    EXPECT_NE(book.find("\\li \\bd 1709\\bd* \\wl dag\\wl* \\k fish\\k*"), std::string::npos) << book;
    // Without a rendering of its own a term shows its gloss.
    EXPECT_NE(book.find("\\wl ahab\\wl* \\k to love\\k*"), std::string::npos) << book;

    auto args = defs({"c_useXrefList=True", "fcb_xRefExtListSource=strongs", "c_strongsShowInText=True",
                      "c_strongsShowNums=True", "c_includeXrefs=True"});
    args.insert(args.begin(), {"-b", "JON XXA"});
    const std::string text = s.print(args, "BSB_Default_JON-XXA_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    // Numbers before rendered words in the text, and the index book.
    const auto num = text.find("3068");
    ASSERT_NE(num, std::string::npos) << text;
    EXPECT_NE(text.substr(num, 12).find("LORD"), std::string::npos) << text.substr(num, 40);
    EXPECT_NE(text.find("Strong's Index"), std::string::npos) << text;
    EXPECT_NE(text.find("1709 dag fish"), std::string::npos) << text;
    EXPECT_NE(text.find("157 ahab to love"), std::string::npos) << text;
    EXPECT_NE(text.find("(H1709)"), std::string::npos) << text;
}

// A footnote of some 7,000 characters (wider in one line than TeX can
// measure) prints whole, going on over the pages after its caller's.
TEST(NotesPrint, ALongNotePrintsWhole)
{
    Sample s;
    std::string book = readAll(s.prj / "32JONBSB.SFM");
    std::string note = "\\f + \\fr 1:2 \\ft";
    for (int i = 0; i < 200; ++i)
        note += " w" + std::to_string(i) + " is part of a very long note";
    book.insert(book.find("\\v 3 "), note + "\\f* ");
    std::ofstream(s.prj / "32JONBSB.SFM", std::ios::binary) << book;
    const std::string text = s.print({"-b", "JON"}, "BSB_Default_JON_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    std::size_t at = 0;
    for (int i = 0; i < 200; ++i) {
        at = text.find(" w" + std::to_string(i) + " ", at); // (a page may break after it)
        ASSERT_NE(at, std::string::npos) << "w" << i;
    }
    EXPECT_NE(text.find("Jonah, however, got up"), std::string::npos);
}

// A footnote or cross-reference of some 7,000 characters starts on its
// caller's page and goes on over the next; the page keeps half its height
// for the text wherever the caller stands (the start or the end of a verse
// on a book's first page, in Jonah and in Ruth), the notes after it waiting
// for the next page with the lines it carries on, which never stand over
// them.
TEST(NotesPrint, ALongNoteLeavesItsPageHalfTheText)
{
    const struct {
        const char* file;
        const char* book;
        const char* before; // the caller goes before this text
        int skip;           // ... or this many characters after it
        char cls;           // a footnote (f) or a cross-reference (x)
    } rows[] = {
        {"32JONBSB.SFM", "JON", "\\v 2 ", 5, 'f'},       {"08RUTBSB.SFM", "RUT", "\\v 2 ", 5, 'f'},
        {"08RUTBSB.SFM", "RUT", "\n\\p \\v 3 ", 0, 'f'}, {"32JONBSB.SFM", "JON", "\\v 2 ", 5, 'x'},
        {"08RUTBSB.SFM", "RUT", "\\v 2 ", 5, 'x'},       {"08RUTBSB.SFM", "RUT", "\n\\p \\v 3 ", 0, 'x'},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.book) + " " + row.before + std::to_string(row.skip) + " " + row.cls);
        Sample s;
        std::string book = readAll(s.prj / row.file);
        const std::string mk(1, row.cls);
        std::string note = "\\" + mk + (row.cls == 'x' ? " - \\xo 1:2 \\xt" : " + \\fr 1:2 \\ft") + " NOTEBEGINS";
        for (int i = 0; i < 200; ++i)
            note += " w" + std::to_string(i) + " is part of a very long note";
        book.insert(book.find(row.before) + row.skip, note + "\\" + mk + "* ");
        std::ofstream(s.prj / row.file, std::ios::binary) << book;
        const std::string pdfname = std::string("BSB_Default_") + row.book + "_quir.pdf";
        ASSERT_FALSE(s.print({"-b", row.book, "-D", "c_includeXrefs=True"}, pdfname).empty()) << s.output;
        double width = 0;
        const auto words = qs::testing::wordBoxes(s.prj / "local/quireset" / pdfname, width);
        const auto at = [&](const std::string& w) {
            return std::find_if(words.begin(), words.end(), [&](const auto& b) { return b.text == w; });
        };
        const auto begins = at("NOTEBEGINS"), ends = at("w199");
        ASSERT_NE(begins, words.end());
        ASSERT_NE(ends, words.end());
        EXPECT_EQ(begins->page, 1) << "the note starts on its caller's page";
        EXPECT_GT(ends->page, 1);
        // The sample's A5 text block: from 48 pt to 567 pt down the page.
        double textBottom = 0;
        for (const auto& w : words)
            if (w.page == 1 && w.yMax < begins->yMin && w.yMax - w.yMin > 9)
                textBottom = std::max(textBottom, w.yMax);
        EXPECT_GT(textBottom, 48 + 0.45 * (567 - 48)) << "the text of page 1 ends at " << textBottom;
        // The note lines (small words below the text) of each page stand a
        // note line apart, none over another.
        std::map<int, double> textFoot;
        for (const auto& w : words)
            if (w.yMax - w.yMin > 9)
                textFoot[w.page] = std::max(textFoot[w.page], w.yMax);
        std::map<int, std::vector<double>> rowsAt; // the feet of each page's note lines
        for (const auto& w : words) {
            if (w.yMax - w.yMin >= 9 || w.yMin < textFoot[w.page] || w.page > ends->page)
                continue;
            auto& ys = rowsAt[w.page];
            if (std::none_of(ys.begin(), ys.end(), [&](double y) { return std::fabs(y - w.yMax) < 1.5; }))
                ys.push_back(w.yMax);
        }
        for (auto& [page, ys] : rowsAt) {
            std::sort(ys.begin(), ys.end());
            for (std::size_t i = 1; i < ys.size(); ++i)
                EXPECT_GT(ys[i] - ys[i - 1], 6)
                    << "page " << page << ": note lines at " << ys[i - 1] << " and " << ys[i];
        }
    }
}

// A cross-reference of some 7,000 characters in the column beside the text
// (two columns of text, and one) goes on in the next pages' columns: every
// word of it printed once and in order, none over the text, its caller's
// page full of text, and the pages after the book's end full of its lines.
// Its caller near the book's start, and in the balanced columns that end
// the book (in the right-hand column: with the notes of that column set
// flush right too); and a second long note two verses on, which follows
// the first one's lines.
TEST(NotesPrint, ALongNoteInTheColumnBesideTheTextGoesOnOverThePages)
{
    struct Case {
        const char* cols;
        const char* chapter; // the note stands before verse 3 (1) or 10 (4)
        const char* verse;
        const char* align;
        int more; // the words of the second note
    };
    for (const Case& c :
         {Case{"True", "\\c 1", "\\v 3 ", "False", 0}, Case{"False", "\\c 1", "\\v 3 ", "False", 0},
          Case{"True", "\\c 4", "\\v 10 ", "False", 0}, Case{"True", "\\c 4", "\\v 10 ", "True", 0},
          Case{"True", "\\c 1", "\\v 3 ", "False", 150}, Case{"False", "\\c 1", "\\v 3 ", "False", 150}}) {
        SCOPED_TRACE(std::string("two columns: ") + c.cols + ", before " + c.chapter + " " + c.verse +
                     ", flush right: " + c.align + ", second note: " + std::to_string(c.more));
        Sample s;
        std::string book = readAll(s.prj / "32JONBSB.SFM");
        // (the second note's words go on from w200)
        const int n = 200 + c.more;
        const auto note = [](int from, int to) {
            std::string x = "\\x - \\xo 1:2 \\xt NOTEBEGINS";
            for (int i = from; i < to; ++i)
                x += " w" + std::to_string(i) + " is part of a very long note";
            return x + "\\x* ";
        };
        if (c.more > 0)
            book.insert(book.find("\\v 5 ", book.find(c.chapter)), note(200, n));
        book.insert(book.find(c.verse, book.find(c.chapter)), note(0, 200));
        std::ofstream(s.prj / "32JONBSB.SFM", std::ios::binary) << book;
        auto args = defs({"c_includeXrefs=True", "r_xrpos=centre"});
        args.insert(args.end(), {"-D", std::string("c_doublecolumn=") + c.cols, "-D",
                                 std::string("c_xrSideAlign=") + c.align, "-b", "JON"});
        ASSERT_FALSE(s.print(args, "BSB_Default_JON_quir.pdf").empty()) << s.output;
        double width = 0;
        const auto words = qs::testing::wordBoxes(s.prj / "local/quireset/BSB_Default_JON_quir.pdf", width);
        std::vector<qs::testing::WordBox> text, ws(n);
        std::vector<int> seen(n, 0);
        for (const auto& w : words) {
            if (w.yMax - w.yMin > 9)
                text.push_back(w);
            else if (w.text.size() > 1 && w.text[0] == 'w' && std::isdigit(static_cast<unsigned char>(w.text[1]))) {
                const int i = std::stoi(w.text.substr(1));
                if (i >= 0 && i < n && ++seen[i] == 1)
                    ws[i] = w;
            }
        }
        std::string wrong; // the words not printed once
        for (int i = 0; i < n; ++i)
            if (seen[i] != 1)
                wrong += " w" + std::to_string(i) + " (" + std::to_string(seen[i]) + ")";
        if (!wrong.empty()) {
            ADD_FAILURE() << "not printed once:" << wrong;
            continue;
        }
        for (int i = 1; i < n; ++i) {
            const auto &a = ws[i - 1], &b = ws[i];
            const bool after =
                a.page < b.page ||
                (a.page == b.page && (b.yMin > a.yMin + 2 || (std::fabs(b.yMin - a.yMin) <= 2 && b.xMin > a.xMin)));
            EXPECT_TRUE(after) << "w" << i << " after w" << i - 1;
        }
        EXPECT_GT(ws[n - 1].page, 1);
        for (const auto& w : ws)
            for (const auto& t : text)
                if (t.page == w.page) {
                    EXPECT_FALSE(qs::testing::overlap(w, t)) << w.text << " over " << t.text << " on page " << w.page;
                }
        double textBottom = 0; // the sample's A5 text block: 48 pt to 567 pt down
        for (const auto& t : text)
            if (t.page == ws[0].page)
                textBottom = std::max(textBottom, t.yMax);
        if (std::string(c.chapter) == "\\c 1") {
            EXPECT_GT(textBottom, 48 + 0.8 * (567 - 48)) << "the text of the caller's page ends at " << textBottom;
        }
        // A page after the text's end that the note goes on from holds its
        // lines from the text block's top to its foot.
        for (int p = ws[0].page + 1; p < ws[n - 1].page; ++p) {
            if (std::any_of(text.begin(), text.end(), [&](const auto& t) { return t.page == p && t.yMin > 48; }))
                continue;
            double top = 1e9, bottom = 0;
            for (const auto& w : words)
                if (w.page == p && w.yMin > 40) {
                    top = std::min(top, w.yMin);
                    bottom = std::max(bottom, w.yMax);
                }
            EXPECT_LT(top, 48 + 15) << "page " << p;
            EXPECT_GT(bottom, 567 - 15) << "page " << p;
        }
    }
}

TEST(NotesPrint, ModulePrintsThePassagesItNames)
{
    Sample s;
    std::ofstream(s.prj / "readings.sfm") << "\\id XXM Readings\n\\mt1 Two Readings\n\\vrs First reading\n"
                                             "\\ref JON 1:1-2\n\\vrs Second reading\n\\ref Ruth 1:16\n"
                                             "\\p See also $(MRK 1:1).\n\\mod readings.sfm\n";
    const std::string text = s.print({"-M", (s.prj / "readings.sfm").string()}, "BSB_Default_readings_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    EXPECT_NE(text.find("Two Readings"), std::string::npos) << text;
    EXPECT_NE(text.find("Now the word of the LORD came to Jonah"), std::string::npos) << text;
    EXPECT_NE(text.find("wherever you go, I will go"), std::string::npos) << text;
    EXPECT_NE(text.find("See also Mk 1:1."), std::string::npos) << text;
    EXPECT_LT(text.find("First reading"), text.find("Now the word"));
    EXPECT_NE(s.output.find("includes itself"), std::string::npos) << s.output; // the cycle, reported
}

// A passage that starts at a chapter's first verse prints that chapter's
// number, as in the book: a numeral taller than the text's lines, at the
// left of the passage's first line; so it does after "\inc -", which leaves
// out the headings before it, and in another chapter and book.
TEST(NotesPrint, ModulePassageFromVerseOneShowsItsChapter)
{
    const struct {
        const char* module;
        const char* first; // the passage's first word
        const char* chapter;
    } rows[] = {
        {"\\ref JON 2:1-3\n", "From", "2"},
        {"\\inc -\n\\ref JON 3:1-2\n", "Then", "3"},
        {"\\inc -\n\\ref RUT 2:1\n", "Now", "2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.module);
        Sample s;
        std::ofstream(s.prj / "prayer.sfm") << "\\id XXM Prayer\n\\mt1 A Prayer\n" << row.module;
        ASSERT_FALSE(s.print({"-M", (s.prj / "prayer.sfm").string()}, "BSB_Default_prayer_quir.pdf").empty())
            << s.output;
        double width = 0;
        const auto words = qs::testing::wordBoxes(s.prj / "local/quireset/BSB_Default_prayer_quir.pdf", width);
        const auto from = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text == row.first; });
        ASSERT_NE(from, words.end());
        const double line = from->yMax - from->yMin;
        const auto num = std::find_if(words.begin(), words.end(), [&](const auto& w) {
            return w.text == row.chapter && w.page == from->page && w.yMax - w.yMin > 1.6 * line &&
                   w.xMax <= from->xMin && w.yMin <= from->yMax && w.yMax >= from->yMin;
        });
        EXPECT_NE(num, words.end()) << s.output;
    }
}

// A module's last page holds at least four lines, as a book's does, and
// every page's running head names a reference of the passages it prints
// (here the page after Philemon's one verse names it, where the head once
// took Ruth's chapter with Philemon's verse). The module is named relative
// to the current folder (a file of the same name beside the tree is not
// read).
TEST(NotesPrint, AModulePrintsItsLastPageFullUnderHeadsThatNameItsPassages)
{
    Sample s;
    std::string filler;
    for (int i = 0; i < 34; ++i) // (a length that makes the last page short)
        filler += "Read them aloud. ";
    const fs::path work = s.tmp.path / "work";
    fs::create_directories(work);
    std::ofstream(work / "readings.sfm") << "\\ref MRK 4:35-41\n\\inc -\n\\inc f\n\\ref JON 4:1-3\n"
                                            "\\ref RUT 4:18-22; PHM 1:25\n\\p "
                                         << filler << "\n\\p According to $s(MRK 1:1), see $l(JON 4:1).\n";
    std::ofstream(s.tmp.path / "readings.sfm") << "\\p Beside the tree: not this one.\n";
    qs::RunOptions o;
    o.cwd = work;
    o.env["HOME"] = (s.tmp.path / "home").string();
    o.errors = qs::RunOptions::Errors::Merge;
    const auto r = qs::call(
        {std::string(QS_BINDIR) + "/src/app/quireset", "-p", s.tree.string(), "-P", "-M", "readings.sfm", "BSB"}, o);
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_readings_quir.pdf";
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    double width = 0;
    const auto words = qs::testing::wordBoxes(pdf, width);
    ASSERT_FALSE(words.empty());
    const int pages = words.back().page;
    ASSERT_GE(pages, 2) << "the module is meant to run over a page";
    for (const auto& w : words)
        EXPECT_NE(w.text, "tree:") << "the file beside the tree was read";
    // the body's lines of the last page: the lines of words of the text's
    // size below the running head
    std::vector<double> heights;
    for (const auto& w : words)
        heights.push_back(w.yMax - w.yMin);
    std::sort(heights.begin(), heights.end());
    const double body = heights[heights.size() / 2];
    std::set<std::pair<long, bool>> lines; // (foot, right column)
    std::map<int, std::string> heads;
    for (const auto& w : words) {
        if (w.yMax < 45) {
            heads[w.page] += w.text + " ";
            continue;
        }
        if (w.page == pages && std::abs(w.yMax - w.yMin - body) < 0.5)
            lines.insert({std::lround(w.yMax), w.xMin > width / 2});
    }
    EXPECT_GE(lines.size(), 4u) << "lines on the module's last page";
    // every head after the first page names a passage's book and a verse
    const std::regex real(R"((Mark|Jonah|Ruth|Philemon) \d+:\d+)");
    for (int p = 2; p <= pages; ++p)
        EXPECT_TRUE(std::regex_search(heads[p], real)) << "page " << p << ": \"" << heads[p] << "\"";
    EXPECT_NE(heads[pages].find("Philemon 1:25"), std::string::npos) << heads[pages];
}

TEST(NotesPrint, InterlinearGlossesUnderWords)
{
    Sample s;
    std::ofstream(s.prj / "Lexicon.xml")
        << "<Lexicon><Entries>"
           "<item><Lexeme Type=\"Word\" Form=\"word\"/><Entry><Sense Id=\"a\"><Gloss Language=\"en\">MESSAGE</Gloss>"
           "</Sense></Entry></item>"
           "<item><Lexeme Type=\"Word\" Form=\"Jonah\"/><Entry><Sense Id=\"b\"><Gloss Language=\"en\">DOVE</Gloss>"
           "</Sense></Entry></item></Entries></Lexicon>";
    // Jonah 1:1 is "\p \v 1 Now the word of the LORD came to Jonah son of
    // Amittai, saying, ...": offsets from the verse marker's backslash.
    const std::string line = readAll(s.prj / "32JONBSB.SFM");
    const auto vpos = line.find("\\v 1 Now");
    ASSERT_NE(vpos, std::string::npos);
    auto at = [&](const std::string& w) { return std::to_string(line.find(w, vpos) - vpos); };
    fs::create_directories(s.prj / "Interlinear_en");
    std::ofstream(s.prj / "Interlinear_en" / "Interlinear_en_JON.xml")
        << "<InterlinearData><Verses><item><string>JON 1:1</string><Range Index=\"" << at("word")
        << "\" Length=\"4\"/><Lexeme Id=\"Word:word\" GlossId=\"a\"/><Range Index=\"" << at("Jonah son")
        << "\" Length=\"5\"/><Lexeme Id=\"Word:Jonah\" GlossId=\"b\"/><VerseData Hash=\"x\"/></item>"
           "<item><string>JON 1:2</string><VerseData Hash=\"\"/></item></Verses></InterlinearData>";
    auto args = defs({"c_interlinear=True", "t_interlinearLang=en"});
    args.insert(args.begin(), {"-b", "JON"});
    const std::string text = s.print(args, "BSB_Default_JON_quir.pdf");
    ASSERT_FALSE(text.empty()) << s.output;
    EXPECT_NE(text.find("MESSAGE"), std::string::npos) << text;
    EXPECT_NE(text.find("DOVE"), std::string::npos) << text;
    EXPECT_NE(s.output.find("reapproved"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("JON 1:2"), std::string::npos) << s.output;
}

} // namespace

// A note wider than the engine can sum for one line (some 32000pt, here
// 50,000 and 234,000 characters) is never printed without its text (its
// box's width wraps round): the print stops with a message naming the
// note's place and a failing status, and the PDF printed before stays.
// One of some 6,000 characters still prints whole (the tests above).
TEST(NotesPrint, ANoteTooLongToPrintStopsThePrintNamingItsPlace)
{
    Sample s;
    ASSERT_FALSE(s.print({"-b", "PHM"}, "BSB_Default_PHM_quir.pdf").empty()) << s.output;
    const fs::path pdf = s.prj / "local/quireset/BSB_Default_PHM_quir.pdf";
    const std::string plain = readAll(s.prj / "58PHMBSB.SFM");
    const auto withNote = [&](int repeats) {
        std::string note = "\\f + \\fr 1:5 \\ft NOTEBEGINS";
        for (int i = 0; i < repeats; ++i)
            note += " A cat and a dog sat on a mat by a box.";
        std::string book = plain;
        book.insert(book.find("\\v 6 "), note + " NOTEENDS\\f* ");
        std::ofstream(s.prj / "58PHMBSB.SFM", std::ios::binary) << book;
    };
    const std::string before = readAll(pdf);
    for (const int repeats : {1300, 6000}) {
        SCOPED_TRACE(repeats);
        withNote(repeats);
        const auto r = qs::testing::printProject(s.tmp.path, s.tree, {"-b", "PHM"}, {});
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("The note at PHM 1:5 is too long to print"), std::string::npos) << r.output;
        EXPECT_TRUE(readAll(pdf) == before) << "the PDF printed before stays";
    }
}
