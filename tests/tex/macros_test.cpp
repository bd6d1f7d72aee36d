// Runs the TeX macro layer (data/qsx2pdf) through xetex, xdvipdfmx and
// pdftotext on a hand-written job of two books and checks what comes out.
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "support/tempdir.h"
#include "texjob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using qs::testing::Job;
using qs::testing::kData;
using qs::testing::writeFile;

// Lower-case letters and digits only: what survives line breaks, hyphenation
// and spacing differences between the source and the PDF text.
std::string squeeze(const std::string& s)
{
    std::string r;
    for (char32_t c : inkstave::toU32(s)) {
        if (c < 128 && std::isalnum(static_cast<int>(c)))
            r += static_cast<char>(std::tolower(static_cast<int>(c)));
    }
    return r;
}

struct Verse {
    std::string book, chapter, verse, start;
};

// Each verse of a USFM book with the first words of its text (up to the next
// marker, so notes and character styles are left out).
std::vector<Verse> versesOf(const std::string& usfm)
{
    std::vector<Verse> out;
    std::string book, chapter;
    inkstave::Regex id(R"(\\id\s+(\S+))");
    if (auto m = id.search(usfm))
        book = m->group(1);
    inkstave::Regex tok(R"(\\c\s+(\d+)|\\v\s+(\S+)\s+([^\\]*))");
    tok.forEach(usfm, [&](const inkstave::Match& m) {
        if (!m.group(1).empty()) {
            chapter = std::string(m.group(1));
            return true;
        }
        std::string start = squeeze(std::string(m.group(3)));
        if (start.size() > 16)
            start.resize(16);
        out.push_back({book, chapter, std::string(m.group(2)), start});
        return true;
    });
    return out;
}

class TwoBooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        job_ = new Job("twobooks");
        rc1_ = job_->xetex("testjob.tex");
        parlocs1_ = job_->file("testjob.parlocs");
        toc1_ = job_->file("testjob.toc");
        rc2_ = job_->xetex("testjob.tex");
        pdfrc_ = job_->run("xdvipdfmx -q testjob.xdv");
        job_->run("pdftotext -enc UTF-8 -raw testjob.pdf testjob.txt");
    }
    static void TearDownTestSuite()
    {
        delete job_;
        job_ = nullptr;
    }
    static std::string pageText(int page)
    {
        fs::remove(job_->dir() / "page.txt");
        job_->run("pdftotext -enc UTF-8 -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                  " testjob.pdf page.txt");
        return job_->file("page.txt");
    }
    static Job* job_;
    static int rc1_, rc2_, pdfrc_;
    static std::string parlocs1_, toc1_;
};
Job* TwoBooks::job_ = nullptr;
int TwoBooks::rc1_ = -1;
int TwoBooks::rc2_ = -1;
int TwoBooks::pdfrc_ = -1;
std::string TwoBooks::parlocs1_;
std::string TwoBooks::toc1_;

TEST_F(TwoBooks, RunsCleanAndPositionFilesAreStableBetweenPasses)
{
    ASSERT_EQ(rc1_, 0) << job_->file("testjob.log");
    ASSERT_EQ(rc2_, 0) << job_->file("testjob.log");
    EXPECT_EQ(pdfrc_, 0) << job_->file("cmd.out");
    EXPECT_FALSE(parlocs1_.empty());
    EXPECT_EQ(job_->file("testjob.parlocs"), parlocs1_);
    EXPECT_EQ(job_->file("testjob.toc"), toc1_);
    const std::string log = job_->file("testjob.log");
    EXPECT_EQ(log.find("unknown style type"), std::string::npos);
    EXPECT_EQ(log.find("PARLOC: Rerun."), std::string::npos);
    EXPECT_NE(log.find("Here is how much of TeX's memory you used:"), std::string::npos);
}

TEST_F(TwoBooks, EveryVerseInOrderWithItsNumber)
{
    const std::string text = squeeze(job_->file("testjob.txt"));
    ASSERT_FALSE(text.empty());
    size_t pos = 0;
    int count = 0;
    for (const char* name : {"08RUTbsb.usfm", "19PSAbsb.usfm"}) {
        for (const Verse& v : versesOf(qs::testing::readFile(kData / name))) {
            // The first verse of a chapter has no number of its own: the
            // chapter number stands beside its first lines (Ruth and the
            // first psalms open with verse 1; later psalms open with a title).
            const bool dropped = v.verse == "1" && (v.book == "RUT" || v.chapter == "1" || v.chapter == "2");
            const std::string want = v.verse == "1" ? (dropped ? v.chapter : "") + v.start : v.verse + v.start;
            size_t at = text.find(want, pos), len = want.size();
            // a verse cut by a page's end: its number and first words end
            // the page, the rest follows the page's notes and the next head
            while (at == std::string::npos && len > v.verse.size() + 4)
                at = text.find(want.substr(0, --len), pos);
            ASSERT_NE(at, std::string::npos) << v.book << " " << v.chapter << ":" << v.verse << " '" << want << "'";
            pos = at + len;
            ++count;
        }
    }
    EXPECT_EQ(count, 85 + 56);
}

TEST_F(TwoBooks, ChapterNumbersNotesAndRunningHeads)
{
    // The first page is the book's title page: title, no running head, the
    // first chapter's number and the note of 1:8 at the foot.
    const std::string p1 = pageText(1);
    std::vector<std::string> lines;
    for (auto& l : inkstave::split(p1, "\n")) {
        const auto t = inkstave::trim(l, " \t\f");
        if (!t.empty())
            lines.emplace_back(t);
    }
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "Ruth");
    EXPECT_EQ(lines.back(), "1"); // folio
    auto lineOf = [&](const std::string& what) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(what) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1L;
    };
    const long note = lineOf("1:8 Forms of the Hebrew");
    ASSERT_GE(note, 0) << p1;
    EXPECT_LT(lineOf("devotion,"), note);
    EXPECT_GE(note, static_cast<long>(lines.size()) - 6);

    // Later pages carry the folio and the reference range in the head.
    inkstave::Regex head(R"(^\s*(\d+)\s+Ruth (\d+):(\d+)\s*–\s*(?:(\d+):)?(\d+)\s*$)");
    const std::string p2 = pageText(2);
    const std::string top = p2.substr(0, p2.find('\n'));
    auto m = head.search(top);
    ASSERT_TRUE(m) << top;
    EXPECT_EQ(m->group(1), "2");
    EXPECT_EQ(m->group(2), "1");

    // The psalms start on a title page of their own, with chapter numbers.
    const std::string all = job_->file("testjob.txt");
    EXPECT_NE(all.find("Psalm"), std::string::npos);
    const std::string toc = job_->file("testjob.toc");
    inkstave::Regex tocline(
        "\\\\doTOCline\uFDEEPSA\uFDEF\uFDEEPsalm\uFDEF\uFDEEPsalm\uFDEF\uFDEEPSA\uFDEF\uFDEE(\\d+)\uFDEF");
    auto t = tocline.search(toc);
    ASSERT_TRUE(t) << toc;
    EXPECT_NE(pageText(std::stoi(std::string(t->group(1)))).find("Blessed is the man"), std::string::npos);
}

TEST_F(TwoBooks, ParagraphRecordsMatchTheReader)
{
    // Every record the program reads has the form \@name{...}{...}; pages
    // start with their folio and size, paragraphs close with their length.
    inkstave::Regex rec(R"(^\\@([a-zA-Z@]+)\s*\{(.*?)\}\s*$)");
    int pages = 0, starts = 0, lens = 0;
    for (const auto& line : inkstave::split(parlocs1_, "\n")) {
        if (line.empty())
            continue;
        auto m = rec.match(line);
        ASSERT_TRUE(m) << line;
        const std::string name(m->group(1));
        const auto fields = inkstave::split(m->group(2), "}{");
        if (name == "pgstart") {
            ++pages;
            ASSERT_EQ(fields.size(), 4u) << line;
            EXPECT_EQ(fields[2], "421.10078pt");
        } else if (name == "parstart") {
            ++starts;
            EXPECT_EQ(fields.size(), 6u) << line;
        } else if (name == "parlen") {
            ++lens;
            EXPECT_GE(fields.size(), 4u) << line;
        }
    }
    EXPECT_GE(pages, 5);
    EXPECT_EQ(starts, lens);
    // A paragraph that opens with a verse takes that verse's reference,
    // written as the readers take it: book, chapter, "." and verse.
    EXPECT_NE(parlocs1_.find("\\@parlen{RUT1.1}{1}{"), std::string::npos);
    EXPECT_NE(parlocs1_.find("\\@parlen{PSA1.1}{1}{"), std::string::npos);
}

// Each name listed in defined-names.txt is defined once the layer, the style
// sheets and the margin-note file are loaded.
TEST(Macros, EveryCalledControlSequenceIsDefined)
{
    std::vector<std::string> names;
    for (const auto& line : inkstave::split(qs::testing::readFile(kData / "defined-names.txt"), "\n")) {
        if (line.empty() || line[0] == '#')
            continue;
        for (const auto& w : inkstave::split(line, " ")) {
            if (!w.empty())
                names.push_back(w);
        }
    }
    ASSERT_GT(names.size(), 250u);
    Job job("names");
    std::string tex = "\\input versanto2.tex\n\\stylesheet{usfm_sb.sty}\\stylesheet{qsx2pdf.sty}\n"
                      "\\catcode`\\@=11 \\input marginnotes.tex\n";
    for (const auto& n : names)
        tex += "\\ifdefined\\" + n + "\\else\\immediate\\write16{UNDEFINED:" + n + ":}\\fi\n";
    tex += "\\immediate\\write16{CHECKED}\\bye\n";
    writeFile(job.dir() / "names.tex", tex);
    ASSERT_EQ(job.xetex("names.tex"), 0) << job.file("names.log");
    const std::string log = job.file("names.log");
    EXPECT_NE(log.find("CHECKED"), std::string::npos);
    inkstave::Regex undef("UNDEFINED:([^:]+):");
    std::vector<std::string> missing;
    undef.forEach(log, [&](const inkstave::Match& m) {
        missing.emplace_back(m.group(1));
        return true;
    });
    EXPECT_TRUE(missing.empty()) << inkstave::join(missing, " ");
}

// A category record written as "\Marker cat:people|esb" followed by its own
// "\marker esb" line keeps its values; the plain "esb" record keeps its own.
TEST(Macros, CategoryRecordsKeepTheirValues)
{
    Job job("cat");
    writeFile(job.dir() / "mods.sty", "\\Marker esb\n\\FontSize 12\n\n\\Marker cat:people|esb\n\\marker esb\n"
                                      "\\fontsize 7\n\n\\Marker q\n\\marker q\n\\fontsize 9\n");
    writeFile(job.dir() / "cat.tex", "\\input versanto2.tex\n\\stylesheet{mods.sty}\n\\catcode`\\@=11\n"
                                     "\\immediate\\write16{PLAIN:\\sty@get{esb}{fontsize}:}\n"
                                     "\\immediate\\write16{CAT:\\sty@get{cat:people|esb}{fontsize}:}\n"
                                     "\\immediate\\write16{Q:\\sty@get{q}{fontsize}:}\n\\bye\n");
    ASSERT_EQ(job.xetex("cat.tex"), 0) << job.file("cat.log");
    const std::string log = job.file("cat.log");
    EXPECT_NE(log.find("PLAIN:12:"), std::string::npos) << log;
    EXPECT_NE(log.find("CAT:7:"), std::string::npos) << log;
    EXPECT_NE(log.find("Q:9:"), std::string::npos) << log;
}

// A small book with the awkward parts: unknown markers, stray end markers,
// milestones, attributes, a stretched paragraph, notes and triggers.
const char* kOddBook = R"(\id JON test book
\h Jonah
\toc1 The Book of Jonah
\mt1 Jonah
\c 1
\p \v 1 Now the word \zunknown of the LORD\zunknown* came \+wj nested\+wj* to Jonah.
\p^95 \v 2 Get up! \add go\add* to Nineveh \w city|lemma="x"\w* and preach.\f + \fr 1:2 \ft A note.\f*
\qt-s |who="God"\*\q1 \v 3 Jonah ran \nd away\nd*.\qt-e\*
\p \v 4 Then \bd the\bd* LORD hurled a great wind.\add* Stray end.\f + \cat storm\cat*\fr 1:4 \ft Wind note.\f*
\fig A ship|src="ship.png" size="col" ref="1:4"\fig*
\p \v 5 The sailors were afraid.\fig Gone|src="gone.png"\fig*
)";

TEST(Macros, UnknownMarkersDegradeToTextWithAWarning)
{
    Job job("odd");
    writeFile(job.dir() / "32JONodd.usfm", kOddBook);
    qs::testing::writeSmallPng(job.dir() / "ship.png");
    writeFile(job.dir() / "32JONodd.usfm.triggers",
              "\n\\AddTrigger JON1.3\n\\x - \\xo 1:3 \\xt Ps 139:7\\x*\n\\EndTrigger\n");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const size_t from = tex.find("\\scripturebooktrue");
    tex = tex.substr(0, from) + "\\qsxfile{32JONodd.usfm}\n\\bye\n";
    writeFile(job.dir() / "odd.tex", tex);
    ASSERT_EQ(job.xetex("odd.tex"), 0) << job.file("odd.log");
    ASSERT_EQ(job.run("xdvipdfmx -q odd.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw odd.pdf odd.txt");
    const std::string text = squeeze(job.file("odd.txt"));
    for (const char* want :
         {"nowthewordofthelordcamenestedtojonah", "2getupgotoninevehcityandpreach", "3jonahranaway",
          "4thenthelordhurledagreatwindstrayend", "anote", "ps1397", "14windnote", "5thesailorswereafraid"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_EQ(text.find("lemma"), std::string::npos);
    EXPECT_EQ(text.find("who"), std::string::npos);
    EXPECT_EQ(text.find("storm"), std::string::npos);
    EXPECT_EQ(text.find("shippng"), std::string::npos);
    EXPECT_NE(text.find("aship5thesailors"), std::string::npos) << text; // the caption, after its line
    const std::string log = job.file("odd.log");
    EXPECT_NE(log.find("\\zunknown unknown style type"), std::string::npos);
    // The picture found is recorded with its page; the missing one is reported.
    EXPECT_EQ(job.file("odd.picpages"), "\\figonpage{1}{1}{ship.png}{col}{None}{1:4}\n");
    EXPECT_NE(job.file("odd.parlocs").find("\\@parpicstart{JON1.4}{ship.png}{"), std::string::npos);
    EXPECT_NE(log.find("MISSING IMAGE: gone.png ->"), std::string::npos);
}

// Attribute values never reach the page, whatever characters they hold:
// those the text makes active ("/", "//", "~", the joining spaces), group
// and TeX special characters, a bar, a value that ends the line.
TEST(Macros, AttributeValuesNeverPrint)
{
    const std::vector<std::string> values = {
        R"(lemma="a/b")",
        R"(link-href="https://example.org/page")",
        R"(lemma="a~b")",
        R"(lemma="{x}%#$&^_" strong="H1|2")",
        "lemma=\"a\u2000b\u200Bc\u00ADd\u00A0e\"",
        "x=\"\uFDEEy\uFDEF\"",
    };
    std::string book = "\\id JON attributes\n\\c 1\n\\p \\v 1 Start";
    std::string want = "Start";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string word = "word" + std::string(1, char('a' + i));
        book += " \\w " + word + "|" + values[i] + "\\w* and";
        want += " " + word + " and";
    }
    book += " \\w lineend|lemma=\"x/y~z\"\n\\w* end.\n\\v 2 Next verse.\n";
    want += " lineend end.";
    Job job("attrs");
    writeFile(job.dir() / "32JONattr.usfm", book);
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    tex = tex.substr(0, tex.find("\\scripturebooktrue")) + "\\qsxfile{32JONattr.usfm}\n\\bye\n";
    writeFile(job.dir() / "attr.tex", tex);
    ASSERT_EQ(job.xetex("attr.tex"), 0) << job.file("attr.log");
    ASSERT_EQ(job.run("xdvipdfmx -q attr.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw attr.pdf attr.txt");
    std::string text;
    for (char c : job.file("attr.txt"))
        if (c == '\n' || c == ' ') {
            if (!text.empty() && text.back() != ' ')
                text += ' ';
        } else
            text += c;
    EXPECT_NE(text.find(want + " 2 Next verse."), std::string::npos) << text;
}

// An adjustment list lengthens its paragraph by a line; a forced looseness
// applies to every paragraph, rows of a list included, and keeps the job's
// name.
TEST(Macros, AdjustmentListAndForcedLooseness)
{
    Job job("adj");
    auto lines = [](const std::string& parlocs, const std::string& ref) {
        inkstave::Regex len("\\\\@parlen\\{" + inkstave::Regex::escape(ref) + "\\}\\{1\\}\\{(\\d+)\\}");
        auto m = len.search(parlocs);
        return m ? std::stoi(std::string(m->group(1))) : -1;
    };
    ASSERT_EQ(job.xetex("testjob.tex"), 0);
    const std::string plain = job.file("testjob.parlocs");
    const int before = lines(plain, "RUT1.6");
    ASSERT_GT(before, 1);

    writeFile(job.dir() / "08RUTbsb.usfm.adj", "RUT 1.6 +1[1] % \\p 100 longer\n");
    ASSERT_EQ(job.xetex("testjob.tex"), 0);
    EXPECT_EQ(lines(job.file("testjob.parlocs"), "RUT1.6"), before + 1);
    // A row left by an earlier generation must not hold its paragraph at
    // its looseness while a forced looseness is measured.
    writeFile(job.dir() / "08RUTbsb.usfm.adj", "RUT 1.6 0[1] % \\p 100\n");

    ASSERT_EQ(job.xetex("\\def\\ForcedLooseness{1}\\input testjob.tex"), 0) << job.file("cmd.out");
    ASSERT_TRUE(job.exists("testjob.parlocs"));
    const std::string loose = job.file("testjob.parlocs");
    EXPECT_EQ(lines(loose, "RUT1.6"), before + 1);
    EXPECT_GT(lines(loose, "RUT1.1"), lines(plain, "RUT1.1"));
}

} // namespace

namespace {

// Front-matter markers: a "z" marker with a TeX definition runs it (copyright
// texts, picture credits written as USFM inside TeX), user variables expand,
// and a table of contents from the previous pass is set by \ztoc.
TEST(Macros, FrontMatterMarkersAndTableOfContents)
{
    Job job("front");
    writeFile(job.dir() / "front.usfm",
              "\\id FRT front\n\\mt1 Front\n\\p Copyright: \\zcopyright \\zimagecopyrightsen\n"
              "\\p \\zvar|title\\* end\n\\ztoc|main\\*\n\\zcolophon\n");
    // (its fields between U+FDEE and U+FDEF; a name's braces and TeX
    // specials are characters of it)
    writeFile(job.dir() / "front.toc",
              "\\defTOC\uFDEEmain\uFDEF\uFDEE\n\\doTOCline\uFDEERUT\uFDEF\uFDEERuth} {Long%#\uFDEF"
              "\uFDEERuth\uFDEF\uFDEERUT\uFDEF\uFDEE7\uFDEF\n\uFDEF\n");
    writeFile(job.dir() / "front.tex",
              "\\input versanto2.tex\n\\stylesheet{usfm_sb.sty}\\stylesheet{qsx2pdf.sty}\n"
              "\\def\\zcopyright{Copy Text}\n\\def\\zimagecopyrightsen{\\pc Art Credit}\n"
              "\\defzvar{title}{Var Text}\n"
              // the colophon snippet: USFM inside TeX, with its own group characters
              "\\catcode\"FDEE=1 \\catcode\"FDEF=2 \\prepusfm\n"
              "\\def\\zcolophon\uFDEE\\esb\\cat colophon\\cat*\\bigskip Colo Text\\esbe \uFDEF\n\\unprepusfm\n"
              "\\scripturebookfalse\n\\qsxfile{front.usfm}\n\\bye\n");
    ASSERT_EQ(job.xetex("front.tex"), 0) << job.file("front.log");
    ASSERT_EQ(job.run("xdvipdfmx -q front.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw front.pdf front.txt");
    const std::string text = squeeze(job.file("front.txt"));
    for (const char* want : {"copyrightcopytext", "artcredit", "vartextend", "ruthlong7", "colotext"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_NE(job.file("front.txt").find("Ruth} {Long%#"), std::string::npos) << job.file("front.txt");
    // A book that is not scripture adds no entry; the file is still complete.
    EXPECT_EQ(job.file("front.toc"), "\\defTOC\uFDEEmain\uFDEF\uFDEE\n\uFDEF\n");
}

// A book's names, labels and peripheral titles are read to the end of their
// line whatever active characters they hold: break marks are dropped (the
// contents names keep them, to break a long name at: "//" there is a break
// between letters, none beside a blank), the joiner and "~" are blanks,
// "/" prints and "//" does not; an attribute's "|" still ends the line.
// Nothing of such a line strays onto the page.
TEST(Macros, NamesAndLabelsAreReadToTheEndOfTheirLine)
{
    Job job("names");
    writeFile(job.dir() / "names.usfm", "\\id JON names\n\\h Jo\u200Bnah\n"
                                        "\\toc1 The\u00ADBook of/Jo\u200Bnah~the // Pro//phet\n"
                                        "\\toc2 Jo\u2000nah\n\\toc3 JON\n\\mt1 Heading\n"
                                        "\\periph Stray\u200Btitle|id=\"x\"\n"
                                        "\\cl Chap\u200Bter\n\\c 1\n\\p \\v 1 Verse text.\n"
                                        "\\c 2\n\\p \\v 1 More text.\n");
    writeFile(job.dir() / "names.tex", "\\input versanto2.tex\n\\stylesheet{usfm_sb.sty}\\stylesheet{qsx2pdf.sty}\n"
                                       "\\qsxfile{names.usfm}\n\\bye\n");
    ASSERT_EQ(job.xetex("names.tex"), 0) << job.file("names.log");
    EXPECT_NE(job.file("names.toc")
                  .find("\\doTOCline\uFDEEJON\uFDEF\uFDEEThe\u00ADBook of/Jo\u200Bnah the Pro\u200Bphet\uFDEF\uFDEEJo "
                        "nah\uFDEF\uFDEEJON\uFDEF"),
              std::string::npos)
        << job.file("names.toc");
    ASSERT_EQ(job.run("xdvipdfmx -q names.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw names.pdf names.txt");
    const std::string text = squeeze(job.file("names.txt"));
    for (const char* want : {"chapter1", "chapter2", "versetext"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    for (const char* stray : {"stray", "title", "book", "phet"})
        EXPECT_EQ(text.find(stray), std::string::npos) << stray << "\n" << text;
    EXPECT_EQ(job.file("names.log").find("Missing character"), std::string::npos) << job.file("names.log");
}

// An included front-matter PDF gives every one of its pages, in order.
TEST(Macros, IncludedPdfPlacesEveryPage)
{
    Job job("incl");
    writeFile(job.dir() / "three.tex", "\\shipout\\hbox{Alpha}\\shipout\\hbox{Beta}\\shipout\\hbox{Gamma}\\end\n");
    ASSERT_EQ(job.xetex("three.tex"), 0) << job.file("three.log");
    ASSERT_EQ(job.run("xdvipdfmx -q three.xdv"), 0);
    writeFile(job.dir() / "incl.tex", "\\input versanto2.tex\n\\includepdf{three.pdf}\n\\bye\n");
    ASSERT_EQ(job.xetex("incl.tex"), 0) << job.file("incl.log");
    ASSERT_EQ(job.run("xdvipdfmx -q incl.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw incl.pdf incl.txt");
    const std::string text = job.file("incl.txt");
    EXPECT_EQ(squeeze(text), "alphabetagamma");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 3) << text;
}

} // namespace

namespace {

// Notes left open, nested or crossed by verse, paragraph and chapter markers
// are ended where the text goes on, with a warning; nothing is lost.
TEST(Macros, MalformedNotesAreEndedWithWarnings)
{
    Job job("notes");
    writeFile(job.dir() / "bad.usfm", "\\id JON test\n\\c 1\n"
                                      "\\p \\v 1 One\\f + \\ft note one \\x - \\xt Gen 1:1\\x* more.\\f* after.\n"
                                      "\\p \\v 2 Two\\f + \\ft open note\n"
                                      "\\p \\v 3 Three\\f + \\ft note \\v 4 Four.\n"
                                      "\\c 2\n\\p \\v 1 Again\\f + \\ft never closed\n");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    tex = tex.substr(0, tex.find("\\scripturebooktrue")) + "\\qsxfile{bad.usfm}\n\\bye\n";
    writeFile(job.dir() / "bad.tex", tex);
    ASSERT_EQ(job.xetex("bad.tex"), 0) << job.file("bad.log");
    ASSERT_EQ(job.run("xdvipdfmx -q bad.xdv"), 0);
    job.run("pdftotext -enc UTF-8 -raw bad.pdf bad.txt");
    const std::string text = squeeze(job.file("bad.txt"));
    for (const char* want : {"1onea", "moreafter", "2twob", "3threec4four", "againd", "gen11", "anoteone", "bopennote",
                             "cnote", "dneverclosed"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    const std::string log = job.file("bad.log");
    for (const char* want : {"notes may not nest", "end-of-note when not in a note", "Paragraph marker \\p inside \\f",
                             "Verse marker found in note style", "Reached end of book inside the note"})
        EXPECT_NE(log.find(want), std::string::npos) << want;
}

} // namespace

namespace {

// Coloured diacritics: the set is defined once for the XDV filter and the
// running heads and feet of every page are kept out of it.
TEST(Macros, DiacriticColouringSpecials)
{
    Job job("dia");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const std::string sheet = "\\stylesheet{qsx2pdf.sty}\n";
    tex.insert(tex.find(sheet) + sheet.size(), "\\DiacriticColour{d1}{rgb 1 0 0}{U+0300-036F}\n");
    writeFile(job.dir() / "dia.tex", tex);
    ASSERT_EQ(job.xetex("dia.tex"), 0) << job.file("dia.log");
    const std::string xdv = job.file("dia.xdv");
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = xdv.find(what); at != std::string::npos; at = xdv.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("quir:diacolour d1 rgb 1 0 0"), 1u);
    EXPECT_EQ(count("quir:diaglyphs d1 U+0300-036F"), 1u);
    EXPECT_EQ(count("quir:diastart d1"), 1u);
    EXPECT_EQ(count("quir:pause"), count("quir:unpause"));
    ASSERT_EQ(job.run("xdvipdfmx -q dia.xdv"), 0);
    ASSERT_EQ(job.run("pdfinfo dia.pdf"), 0);
    const std::string info = job.file("cmd.out");
    const auto pages = std::stoul(info.substr(info.find("Pages:") + 6));
    EXPECT_EQ(count("quir:pause"), 2 * pages); // the head and the foot of every page
}

} // namespace

namespace {

// One column: the running heads of consecutive pages name consecutive verses
// (text carried over to the next page is not counted on this one), and every
// verse is still there.
TEST(Macros, OneColumnRunningHeadsAreContiguous)
{
    Job job("onecol");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    tex.replace(tex.find("\\BodyColumns=2"), 14, "\\BodyColumns=1");
    tex = tex.substr(0, tex.find("\\lastqsxfiletrue")) + "\\bye\n";
    writeFile(job.dir() / "one.tex", tex);
    ASSERT_EQ(job.xetex("one.tex"), 0) << job.file("one.log");
    ASSERT_EQ(job.run("xdvipdfmx -q one.xdv"), 0);
    EXPECT_EQ(job.file("one.log").find("Underfill"), std::string::npos);
    // A page holding one verse names it alone ("Ruth 4:22").
    inkstave::Regex head(R"(Ruth (\d+):(\d+)(?:\s*–\s*(?:(\d+):)?(\d+))?)");
    int lastc = 0, lastv = 0, pages = 0;
    for (int page = 2; page < 20; ++page) {
        fs::remove(job.dir() / "page.txt");
        job.run("pdftotext -enc UTF-8 -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                " one.pdf page.txt");
        const std::string text = job.file("page.txt");
        const std::string top = text.substr(0, text.find('\n'));
        auto m = head.search(top);
        if (!m)
            break;
        ++pages;
        const int c1 = std::stoi(std::string(m->group(1))), v1 = std::stoi(std::string(m->group(2)));
        const int c2 = m->matched(3) ? std::stoi(std::string(m->group(3))) : c1;
        const int v2 = m->matched(4) ? std::stoi(std::string(m->group(4))) : v1;
        if (lastc) {
            const bool next = (c1 == lastc && v1 == lastv + 1) || (c1 == lastc + 1 && v1 == 1);
            EXPECT_TRUE(next) << "page " << page << ": " << top << " after " << lastc << ":" << lastv;
        }
        lastc = c2;
        lastv = v2;
    }
    EXPECT_GE(pages, 3);
    EXPECT_EQ(lastc, 4);
    EXPECT_EQ(lastv, 22);
}

// A book without chapters or verses (an index) after Ruth: its pages name
// it in their heads, not Ruth's last verse, and a head without a chapter
// has no dangling separator.
TEST(Macros, BookWithoutVersesNamesItselfInItsHeads)
{
    Job job("chapterless");
    std::string usfm = "\\id XXS test\n\\h Word Index\n\\mt1 Word Index\n\\p\n";
    for (int i = 1; i < 500; ++i)
        usfm += "\\li \\bd " + std::to_string(i) + "\\bd* zeta term gloss rendering to love and to hear\n";
    writeFile(job.dir() / "XXSidx.usfm", usfm);
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    tex = tex.substr(0, tex.find("\\lastqsxfiletrue")) + "\\lastqsxfiletrue\\qsxfile{XXSidx.usfm}\n\\bye\n";
    writeFile(job.dir() / "idx.tex", tex);
    ASSERT_EQ(job.xetex("idx.tex"), 0) << job.file("idx.log");
    ASSERT_EQ(job.run("xdvipdfmx -q idx.xdv"), 0);
    int pages = 0;
    for (int page = 2; page < 40; ++page) {
        fs::remove(job.dir() / "page.txt");
        if (job.run("pdftotext -enc UTF-8 -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                    " idx.pdf page.txt") != 0)
            break;
        const std::string text = job.file("page.txt");
        if (text.find("zeta") == std::string::npos)
            continue;
        ++pages;
        const std::string top = text.substr(0, text.find('\n'));
        EXPECT_NE(top.find("Word Index"), std::string::npos) << "page " << page << ": " << top;
        EXPECT_EQ(top.find("Ruth"), std::string::npos) << "page " << page << ": " << top;
        EXPECT_EQ(top.find(':'), std::string::npos) << "page " << page << ": " << top;
    }
    EXPECT_GE(pages, 5);
}

// Right-to-left poetry with hanging verse numbers: a number that opens a
// line hangs beyond the column's right edge (the mirror of the left-to-right
// page), on even and odd pages, in both columns.
TEST(Macros, RightToLeftVerseNumbersHangOnTheRight)
{
    Job job("rtlhang");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    tex.replace(tex.find("\\qsxfile{08RUTbsb.usfm}\n"), 24, "");
    tex.replace(tex.find("\\def\\AdjListPath{}"), 18, "\\def\\AdjListPath{}\\HangPoetrytrue\\RTLtrue");
    writeFile(job.dir() / "rtl.tex", tex);
    ASSERT_EQ(job.xetex("rtl.tex"), 0) << job.file("rtl.log");
    ASSERT_EQ(job.run("xdvipdfmx -q rtl.xdv"), 0);
    ASSERT_EQ(job.run("pdftotext -bbox -f 2 -l 3 rtl.pdf boxes.html"), 0);
    struct Box {
        int page;
        double x0, y0, x1;
        bool number, body;
    };
    std::vector<Box> boxes;
    std::istringstream in(job.file("boxes.html"));
    static const std::regex word(R"re(xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)<)re");
    int page = 1;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.find("<page ") != std::string::npos)
            ++page;
        else if (std::regex_search(line, m, word) && std::stod(m[2]) > 30) // below the running head
            // (the notes, across the page's foot in smaller type, are no
            // column's text)
            boxes.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                             std::all_of(m[5].first, m[5].second, ::isdigit), std::stod(m[4]) - std::stod(m[2]) > 8});
    }
    const double middle = 148 / 25.4 * 72 / 2;
    for (int p = 2; p <= 3; ++p)
        for (int col = 0; col < 2; ++col) {
            auto inCol = [&](const Box& b) { return b.page == p && (col == 0 ? b.x1 < middle : b.x0 > middle); };
            double left = 1e9, right = 0;
            for (const auto& b : boxes)
                if (inCol(b) && !b.number && b.body) {
                    left = std::min(left, b.x0);
                    right = std::max(right, b.x1);
                }
            int hung = 0;
            for (const auto& b : boxes)
                if (inCol(b) && b.number) {
                    EXPECT_GT(b.x0, left - 1) << "page " << p << " column " << col << ": a number left of the text";
                    if (b.x0 >= right - 0.5 && b.x0 < right + 12)
                        ++hung;
                }
            EXPECT_GE(hung, 3) << "page " << p << " column " << col;
        }
}

} // namespace

namespace {

// The test job with Ruth alone, its paragraphs labelled in the margin.
std::string labelledRuth()
{
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const std::string sheet = "\\stylesheet{qsx2pdf.sty}\n";
    tex.insert(tex.find(sheet) + sheet.size(), "\\catcode`\\@=11 \\deactiv@tecustomch@rs \\input marginnotes.tex "
                                               "\\addtoeveryparhooks{\\parmkr} \\activ@tecustomch@rs\n");
    return tex.substr(0, tex.find("\\lastqsxfiletrue")) + "\\bye\n";
}

// Margin notes: each pass writes one record per note; offsets written back
// by the placement between passes are applied in the next pass, which then
// reports the note where it now stands, so an unchanged layout is stable.
// The first pass has no positions of the anchors yet: from the second on a
// note stands beside its column (the right-hand column's to the right).
TEST(Macros, MarginNotesRoundTrip)
{
    Job job("margin");
    std::string tex = labelledRuth();
    writeFile(job.dir() / "mn.tex", tex);
    ASSERT_EQ(job.xetex("mn.tex"), 0) << job.file("mn.log");
    const std::string placing = job.file("mn.marginnotes");
    EXPECT_EQ(placing.find("}{right}{"), std::string::npos);
    ASSERT_EQ(job.xetex("mn.tex"), 0) << job.file("mn.log");
    const std::string first = job.file("mn.marginnotes");
    EXPECT_NE(first.find("}{right}{"), std::string::npos);
    EXPECT_NE(first, placing);
    inkstave::Regex rec(R"(^\\@marginnote\{([^}]*)\}\{([^}]*)\}\{left\}\{inline\}\{[^}]*\}\{[^}]*\}\{[^}]*\}\{[^}]*\})"
                        R"(\{[^}]*\}\{([^}]*)\}\{(\d+)\}\{(-?\d+)\}\{(-?\d+)\}$)");
    auto lines = inkstave::split(first, "\n");
    ASSERT_GT(lines.size(), 50u);
    auto m = rec.match(lines[1]);
    ASSERT_TRUE(m) << lines[1];
    EXPECT_EQ(m->group(2), "s1");
    EXPECT_EQ(m->group(3), "0pt");
    EXPECT_EQ(m->group(4), "1");
    const long y0 = std::stol(std::string(m->group(6)));

    // Unchanged: the same file again.
    ASSERT_EQ(job.xetex("mn.tex"), 0);
    EXPECT_EQ(job.file("mn.marginnotes"), first);

    // The placement moved the second note 5pt down.
    std::string moved = first;
    const std::string from = "{0pt}{1}{" + std::string(m->group(5)) + "}{" + std::string(m->group(6)) + "}";
    const size_t at = moved.find(from, moved.find('\n'));
    ASSERT_NE(at, std::string::npos);
    moved.replace(at, 5, "{5.00000pt}");
    writeFile(job.dir() / "mn.marginnotes", moved);
    ASSERT_EQ(job.xetex("mn.tex"), 0);
    auto again = rec.match(inkstave::split(job.file("mn.marginnotes"), "\n")[1]);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->group(3), "5.00000pt");
    EXPECT_EQ(std::stol(std::string(again->group(6))), y0 - 5 * 65536);
    EXPECT_EQ(job.file("mn.log").find("PARLOC: Rerun."), std::string::npos);
}

// Right-to-left text mirrors the labels: they stand in the right margin,
// where the lines begin, beside the text block and not over it.
TEST(Macros, RightToLeftMarginLabelsStandOnTheRight)
{
    Job job("marginrtl");
    std::string tex = labelledRuth();
    tex.replace(tex.find("\\BodyColumns=2"), 14, "\\BodyColumns=1\\RTLtrue");
    writeFile(job.dir() / "mnr.tex", tex);
    ASSERT_EQ(job.xetex("mnr.tex"), 0) << job.file("mnr.log");
    ASSERT_EQ(job.xetex("mnr.tex"), 0) << job.file("mnr.log");
    // \@marginnote{ref}{marker}{side}...{page}{xpos}{ypos}, xpos in sp.
    inkstave::Regex rec(R"(^\\@marginnote\{[^}]*\}\{([^}]*)\}\{(\w+)\}(?:\{[^}]*\}){8}\{(-?\d+)\}\{-?\d+\}$)");
    const double textRight = (148.0 - 12.0) / 25.4 * 72.27 * 65536;
    int notes = 0;
    for (const auto& line : inkstave::split(job.file("mnr.marginnotes"), "\n")) {
        auto m = rec.match(line);
        if (!m)
            continue;
        ++notes;
        EXPECT_EQ(m->group(2), "right") << line;
        const double x = std::stod(std::string(m->group(3)));
        EXPECT_GE(x, textRight) << line;
        EXPECT_LT(x, textRight + 10 * 65536) << line;
    }
    EXPECT_GT(notes, 50);
}

} // namespace

// A polyglot whose layout names a third text A and a facing page's text G:
// those sides take their registers (and no side the layout leaves out
// does), every block is set as its own side, the layout's three texts of
// the left-hand page stand in three columns and G's on the facing page.
TEST(Macros, PolyglotSidesTakeRegistersWhenNamed)
{
    Job job("polysides");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const std::string sheet = "\\stylesheet{qsx2pdf.sty}\n";
    std::string probe = "\\catcode`\\@=11 \\message{SIDES:";
    for (char c = 'A'; c <= 'Z'; ++c)
        if (c != 'L' && c != 'R')
            probe += std::string("\\ifcsname poly@box@") + c + "\\endcsname " + c + "\\fi";
    probe += ":}\\catcode`\\@=12\n";
    tex.insert(tex.find(sheet) + sheet.size(), "\\polyglotpages{LRA,G}\n\\FontSizeUnitA=0.8pt\n" + probe);
    tex = tex.substr(0, tex.find("\\qsxfile{08RUTbsb.usfm}")) + "\\lastqsxfiletrue\n\\qsxfile{poly.usfm}\n\\bye\n";
    writeFile(job.dir() / "poly.tex", tex);
    const std::map<char, std::string> words{{'L', "alpha"}, {'R', "beta"}, {'A', "gamma"}, {'G', "delta"}};
    std::string usfm = "\\id RUT test\n\\h Ruth\n\\mt1 Ruth\n\\c 1\n";
    for (int v = 1; v <= 12; ++v) {
        for (const auto& [side, word] :
             {std::pair{'L', words.at('L')}, {'R', words.at('R')}, {'A', words.at('A')}, {'G', words.at('G')}}) {
            usfm += std::string("\\polyglotcolumn ") + side + "\n\\p \\v " + std::to_string(v);
            for (int i = 0; i < 10; ++i)
                usfm += " " + word;
            usfm += "\n";
        }
        usfm += "\\polyglotendcols\n";
    }
    writeFile(job.dir() / "poly.usfm", usfm);
    ASSERT_EQ(job.xetex("poly.tex"), 0) << job.file("poly.log");
    const std::string log = job.file("poly.log");
    EXPECT_NE(log.find("SIDES:AG:"), std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find("Warning: polyglot side"), std::string::npos) << log;
    ASSERT_EQ(job.run("xdvipdfmx -q poly.xdv"), 0);
    ASSERT_EQ(job.run("pdftotext -bbox poly.pdf boxes.html"), 0);
    // Per text: the pages it stands on and its leftmost and rightmost word.
    struct Span {
        std::set<int> pages;
        double x0 = 1e9, x1 = 0;
    };
    std::map<std::string, Span> spans;
    std::istringstream in(job.file("boxes.html"));
    static const std::regex word(R"re(xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([a-z]+)<)re");
    int page = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.find("<page ") != std::string::npos)
            ++page;
        else if (std::regex_search(line, m, word)) {
            Span& s = spans[m[3]];
            s.pages.insert(page);
            s.x0 = std::min(s.x0, std::stod(m[1]));
            s.x1 = std::max(s.x1, std::stod(m[2]));
        }
    }
    for (const auto& [side, w] : words)
        ASSERT_TRUE(spans.count(w)) << side << " printed nothing";
    const Span &l = spans["alpha"], &r = spans["beta"], &a = spans["gamma"], &g = spans["delta"];
    EXPECT_EQ(r.pages, l.pages);
    EXPECT_EQ(a.pages, l.pages);
    EXPECT_LT(l.x1, r.x0);
    EXPECT_LT(r.x1, a.x0);
    for (int p : g.pages)
        EXPECT_TRUE(l.pages.count(p - 1) && !l.pages.count(p)) << "delta on page " << p;
}

namespace {

// A generated book of the given number of chapters: headings, two-line
// poetry verses (each line a paragraph, one with words of Jesus in their
// colour) and a prose verse with a footnote every fourth verse.
std::string generatedBook(int chapters)
{
    static const char* words[] = {"the", "of",  "and",  "to",   "in",   "that", "he",  "it",
                                  "was", "for", "on",   "are",  "as",   "with", "his", "they",
                                  "at",  "be",  "this", "from", "have", "or",   "by"};
    std::size_t w = 0;
    auto some = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i, w = (w * 7 + 3) % std::size(words))
            s += (i ? " " : "") + std::string(words[w]);
        return s;
    };
    std::string out = "\\id PSA Generated\n\\h Generated\n\\toc1 Generated\n\\mt1 Generated\n";
    for (int c = 1; c <= chapters; ++c) {
        out += "\\c " + std::to_string(c) + "\n\\s1 Heading " + std::to_string(c) + "\n";
        for (int v = 1; v <= 12; ++v) {
            out +=
                "\\q1 \\v " + std::to_string(v) + " " + some(4) + "\n\\q2 " + some(3) + " \\wj " + some(1) + "\\wj*\n";
            if (v % 4 == 0)
                out += "\\p \\v " + std::to_string(v) + " " + some(18) + " \\f + \\fr " + std::to_string(c) + ":" +
                       std::to_string(v) + " \\ft " + some(2) + "\\f*\n";
        }
    }
    return out;
}

// TeX's use of its memory at the end of a run, from the log.
struct TexMemory {
    long strings = -1, words = -1, names = -1, saveStack = -1;
};
TexMemory texMemory(const std::string& log)
{
    TexMemory m;
    inkstave::Regex figures(R"( (\d+) strings out of[^\n]*\n[^\n]*\n (\d+) words of memory[^\n]*\n (\d+) multiletter)"
                            R"([^\n]*\n(?:[^\n]*\n){2} [^\n]*?(\d+)s stack positions)");
    if (auto f = figures.search(log)) {
        m.strings = std::stol(std::string(f->group(1)));
        m.words = std::stol(std::string(f->group(2)));
        m.names = std::stol(std::string(f->group(3)));
        m.saveStack = std::stol(std::string(f->group(4)));
    }
    return m;
}

} // namespace

// A long book must not run TeX out of its memory: past the first pages, the
// strings, names, save stack and main memory that a pass uses do not grow
// with the pages. (The paragraphs' references wait for shipping in a ring
// of slots, here made small so that a small book goes round it; the
// references written are those of the full ring.)
TEST(Macros, MemoryDoesNotGrowWithThePages)
{
    Job job("memory");
    std::string tex = qs::testing::readFile(kData / "testjob.tex");
    const std::string books = "\\qsxfile{08RUTbsb.usfm}\n\\lastqsxfiletrue\n\\qsxfile{19PSAbsb.usfm}";
    ASSERT_NE(tex.find(books), std::string::npos);
    auto run = [&](int chapters, const std::string& slots) {
        writeFile(job.dir() / "long.usfm", generatedBook(chapters));
        std::string t = tex;
        t.replace(t.find(books), books.size(), "\\lastqsxfiletrue\n\\qsxfile{long.usfm}");
        if (!slots.empty())
            t.replace(t.find("\\input versanto2.tex\n") + 20, 0,
                      "\\catcode`\\@=11 \\chardef\\usfm@prslots=" + slots + " \\catcode`\\@=12\n");
        writeFile(job.dir() / "long.tex", t);
        EXPECT_EQ(job.xetex("long.tex"), 0) << job.file("long.log");
        return std::pair{texMemory(job.file("long.log")), job.file("long.parlocs")};
    };
    const auto [shorter, shortLocs] = run(48, "256");
    const auto [longer, longLocs] = run(96, "256");
    ASSERT_GE(shorter.strings, 0) << job.file("long.log");
    EXPECT_GE(std::count(longLocs.begin(), longLocs.end(), '\n'),
              2 * std::count(shortLocs.begin(), shortLocs.end(), '\n') - 10);
    // (twenty pages more: a leak of one name a paragraph or one entry a
    // page shows; a font that the later chapters' numbers need is not one)
    EXPECT_LE(longer.strings - shorter.strings, 20);
    EXPECT_LE(longer.names - shorter.names, 10);
    EXPECT_LE(longer.saveStack - shorter.saveStack, 10);
    EXPECT_LE(longer.words - shorter.words, 400);
    EXPECT_EQ(run(96, "").second, longLocs);
}
