// A job's TeX file cut into parts of consecutive books: which jobs can be
// cut, where, and what each part's file holds.
#include "typeset/apartjob.h"

#include <gtest/gtest.h>

using namespace qs;

namespace {

// A job's TeX file as the template writes it, with the books' lines given.
std::string jobTex(const std::string& books)
{
    return "\\input versanto2.tex\n" + std::string(kDocumentSpecialsBegin) +
           "\n\\bgroup\n\\special{pdf:docinfo<</Title(T)>>}\n\\egroup\n" + std::string(kDocumentSpecialsEnd) +
           "\n\\catcode`\\#=6\n\\CoverTexts{}\n% Front PDFs, books, back PDFs\n\\includepdf{front.pdf}\n"
           "\\Introductions{}\n\\FrontMatter{J_FRT.SFM}\n\\QsxFilePath={./}\n\\scripturebooktrue\n"
           "\\ifnum\\pageno<1 \\pageno=1\\fi\n" +
           books + "\\includepdf{back.pdf}\n\n\\bye\n";
}

} // namespace

TEST(ApartJob, OnlyJobsOfPlainBookLinesAreCut)
{
    const std::string three = "\\qsxfile{A.SFM}\n\\qsxfile{B.SFM}\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n";
    const auto job = readApartJob(jobTex(three));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->books, (std::vector<std::string>{"\\qsxfile{A.SFM}", "\\qsxfile{B.SFM}", "\\qsxfile{C.SFM}"}));
    // A line between books other than their flags (a diglot's side, an
    // introduction), one book, or no page numbering: one run.
    for (const std::string& books :
         {std::string("\\zglot|L\\*\n\\qsxfile{A.SFM}\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n"),
          std::string("\\qsxfile{A.SFM}\n\\intropages{A_INT}\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n"),
          std::string("\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n"), std::string("\\qsxfile{A.SFM}\n\\qsxfile{C.SFM}\n")})
        EXPECT_FALSE(readApartJob(jobTex(books))) << books;
    std::string unnumbered = jobTex(three);
    unnumbered.erase(unnumbered.find("\\ifnum\\pageno<1"), std::string("\\ifnum\\pageno<1 \\pageno=1\\fi\n").size());
    EXPECT_FALSE(readApartJob(unnumbered));
    // Books on a shared page, callers counted on or endnotes gathered over
    // the job tie the books together.
    for (const std::string setting : {"\\def\\PageAlign{multi}", "\\bookresetcallersfalse", "\\notesEachBookfalse"}) {
        std::string tied = jobTex(three);
        tied.insert(tied.find("\\QsxFilePath"), setting + "\n");
        EXPECT_FALSE(readApartJob(tied)) << setting;
    }
    std::string odd = jobTex(three);
    odd.insert(odd.find("\\QsxFilePath"), "\\def\\PageAlign{odd}\n\\bookresetcallerstrue\n");
    EXPECT_TRUE(readApartJob(odd));
}

TEST(ApartJob, PartsAreEvenInTheirBooksSizes)
{
    struct Case {
        std::vector<std::uintmax_t> sizes;
        std::size_t n;
        std::vector<std::size_t> starts;
    };
    for (const auto& c :
         {Case{{10, 10, 10, 10}, 2, {0, 2}}, Case{{10, 10, 10}, 3, {0, 1, 2}}, Case{{100, 1, 1, 1}, 2, {0, 1}},
          Case{{1, 1, 1, 100}, 2, {0, 3}}, Case{{10, 10}, 8, {0, 1}}, Case{{10, 10, 10}, 1, {0}}})
        EXPECT_EQ(cutBooks(c.sizes, c.n), c.starts);
}

TEST(ApartJob, SmallJobsStayOneRun)
{
    const std::uintmax_t part = kApartPartBytes;
    EXPECT_EQ(partsFor({part / 4, part / 4, part}, 8), 1u);
    EXPECT_EQ(partsFor({part, part, part}, 8), 3u);
    EXPECT_EQ(partsFor(std::vector<std::uintmax_t>(66, part), 8), 8u);
    EXPECT_EQ(partsFor({part, part, part}, 1), 1u);
    EXPECT_EQ(partsFor({}, 8), 1u);
}

// The parts' logs read as one run's: one start, every book's messages, one
// end; a part that failed ends the log with its messages and TeX's end.
TEST(ApartJob, PartsLogsJoinAsOneRunsLog)
{
    const auto log = [](const std::string& books, const std::string& end) {
        return "This is XeTeX\nReading stylesheet\n Typesetting book " + books + "\nHere is how much of TeX's memory" +
               end;
    };
    EXPECT_EQ(joinLogs({log("A", " 1"), log("B", " 2"), log("C", " 3")}),
              "This is XeTeX\nReading stylesheet\n Typesetting book A\nTypesetting book B\nTypesetting book C\n"
              "Here is how much of TeX's memory 3");
    // (a part that failed before its books keeps its whole log)
    EXPECT_EQ(joinLogs({log("A", " 1"), "This is XeTeX\n! Undefined control sequence.\n"}),
              "This is XeTeX\nReading stylesheet\n Typesetting book A\nThis is XeTeX\n! Undefined control sequence.\n");
}

TEST(ApartJob, TheJoinedLogTellsTheJobsOutput)
{
    const std::string log = "Typesetting book C\nOutput written on J-part3.xdv (9 pages, 165084 bytes).\n";
    EXPECT_EQ(outputWrittenAs(log, "J.xdv", 25, 471000),
              "Typesetting book C\nOutput written on J.xdv (25 pages, 471000 bytes).\n");
    EXPECT_EQ(outputWrittenAs("! Emergency stop.\n", "J.xdv", 25, 1), "! Emergency stop.\n");
}

// A part set the flags in force where it starts: a cut within a run of
// one-chapter books (whose flag the job sets once around them), after a
// book in other columns; the whole job as one part is the job's own.
TEST(ApartJob, APartSetsTheFlagsInForceWhereItStarts)
{
    const std::string books = "\\OneChapBooktrue\n\\qsxfile{OBA.SFM}\n\\OneChapBookfalse\n\\BodyColumns=1\n"
                              "\\qsxfile{PSA.SFM}\n\\BodyColumns=2\n\\OneChapBooktrue\n\\qsxfile{2JN.SFM}\n"
                              "\\qsxfile{3JN.SFM}\n\\lastqsxfiletrue\n\\qsxfile{JUD.SFM}\n\\OneChapBookfalse\n";
    const auto job = readApartJob(jobTex(books));
    ASSERT_TRUE(job);
    ASSERT_EQ(job->books.size(), 5u);
    EXPECT_EQ(partTex(*job, 0, 5, 1), jobTex(books));
    const auto starts = [&](std::size_t from) {
        const std::string t = partTex(*job, from, from + 1, 9);
        return t.substr(t.find("\\pageno=9\n") + 10);
    };
    EXPECT_EQ(starts(1), "\\OneChapBooktrue\n\\OneChapBookfalse\n\\BodyColumns=1\n\\qsxfile{PSA.SFM}\n\n\\bye\n");
    EXPECT_EQ(starts(3), "\\BodyColumns=2\n\\OneChapBooktrue\n\\qsxfile{3JN.SFM}\n\n\\bye\n");
    EXPECT_EQ(starts(4), "\\BodyColumns=2\n\\OneChapBooktrue\n\\lastqsxfiletrue\n\\qsxfile{JUD.SFM}\n"
                         "\\OneChapBookfalse\n\\includepdf{back.pdf}\n\n\\bye\n");
}

TEST(ApartJob, LaterPartsStartOnTheirPageWithoutWhatTheFirstHolds)
{
    const auto job = readApartJob(jobTex("\\qsxfile{A.SFM}\n\\qsxfile{B.SFM}\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n"));
    ASSERT_TRUE(job);
    const std::string first = partTex(*job, 0, 1, 1), middle = partTex(*job, 1, 2, 7), last = partTex(*job, 2, 3, 12);
    for (const char* once : {"docinfo", "\\FrontMatter{J_FRT", "front.pdf", "\\CoverTexts"}) {
        EXPECT_NE(first.find(once), std::string::npos) << once;
        EXPECT_EQ(middle.find(once), std::string::npos) << once;
        EXPECT_EQ(last.find(once), std::string::npos) << once;
    }
    EXPECT_NE(middle.find("\\ifnum\\pageno<1 \\pageno=1\\fi\n\\pageno=7\n\\qsxfile{B.SFM}\n\n\\bye"), std::string::npos)
        << middle;
    EXPECT_EQ(first.find("\\pageno=1\n"), std::string::npos);
    EXPECT_EQ(first.find("back.pdf"), std::string::npos);
    EXPECT_EQ(first.find("lastqsxfile"), std::string::npos);
    EXPECT_NE(last.find("\\pageno=12\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n\\includepdf{back.pdf}\n\n\\bye\n"),
              std::string::npos)
        << last;
    // The whole job as one part is the job's own file.
    EXPECT_EQ(partTex(*job, 0, 3, 1),
              jobTex("\\qsxfile{A.SFM}\n\\qsxfile{B.SFM}\n\\lastqsxfiletrue\n\\qsxfile{C.SFM}\n"));
}
