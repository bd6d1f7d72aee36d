#include "typeset/toc.h"

#include <gtest/gtest.h>

#include <algorithm>

using qs::TOC;

namespace {

std::vector<std::string> codes(const std::vector<TOC::Entry>& v, std::size_t col = 0)
{
    std::vector<std::string> r;
    for (const auto& e : v)
        r.push_back(e[col]);
    return r;
}

} // namespace

TEST(Toc, VariantsBySectionPageAndName)
{
    TOC toc;
    toc.read("\\relax\n\\defTOC{main}{\n"
             "\\doTOCline{MAT}{Matthew}{Mt}{}{900}\n"
             "\\doTOCline{GEN}{Genesis}{Gen}{Gn}{5}\n"
             "\\doTOCline{2JN}{2 John}{2 Jn}{2J}{950}\n"
             "\\doTOCline{1JN}{1 John}{1 Jn}{1J}{940}\n"
             "\\doTOCline{JUD}{Jude}{Jud}{Jd}{960}\n"
             "}\n\\defTOC{ot}{\n\\doTOCline{XXX}{x}{x}{x}{1}\n}\n");
    ASSERT_EQ(toc.entries.size(), 5u); // only the main table is read
    const auto v = toc.createtocvariants();
    EXPECT_EQ(codes(v.at("main")), (std::vector<std::string>{"GEN", "MAT", "1JN", "2JN", "JUD"}));
    EXPECT_EQ(codes(v.at("ot")), (std::vector<std::string>{"GEN"}));
    EXPECT_EQ(codes(v.at("nt")), (std::vector<std::string>{"MAT", "1JN", "2JN", "JUD"}));
    EXPECT_TRUE(v.at("dc").empty());
    // Names sort by the text after their number first.
    EXPECT_EQ(codes(v.at("sorta")), (std::vector<std::string>{"GEN", "1JN", "2JN", "JUD", "MAT"}));
    const auto c = codes(v.at("bibc"));
    ASSERT_EQ(c.size(), 5u);
    EXPECT_LT(std::find(c.begin(), c.end(), "1JN"), std::find(c.begin(), c.end(), "2JN"));
    // An empty cell of a column that has text elsewhere.
    EXPECT_EQ(v.at("nt")[0][3], "\\kern-3pt");
    const std::string tex = TOC::generateTex({{"ot", v.at("ot")}});
    EXPECT_EQ(tex, "\\defTOC\uFDEEot\uFDEF\uFDEE\n\\doTOCline\uFDEEGEN\uFDEF\uFDEEGenesis\uFDEF\uFDEEGen\uFDEF\uFDEEGn"
                   "\uFDEF\uFDEE5\uFDEF\n\uFDEF");
}

// A column that only the New Testament's books use stays empty in the Old
// Testament's table, and is filled where the set uses it.
TEST(Toc, EmptyCellsAreFilledWithinEachVariant)
{
    TOC toc;
    toc.read("\\defTOC{main}{\n\\doTOCline{GEN}{Genesis}{Gen}{}{5}\n"
             "\\doTOCline{MAT}{Matthew}{Mt}{M}{900}\n\\doTOCline{MRK}{Mark}{Mk}{}{920}\n}\n");
    const auto v = toc.createtocvariants();
    EXPECT_EQ(v.at("ot")[0][3], "");
    EXPECT_EQ(v.at("nt")[1][3], "\\kern-3pt");
    EXPECT_EQ(v.at("main")[0][3], "\\kern-3pt");
    const auto& sortc = v.at("sortc");
    EXPECT_EQ(std::count_if(sortc.begin(), sortc.end(), [](const auto& e) { return e[3] == "\\kern-3pt"; }), 2);
}

TEST(Toc, DiglotSidesHaveTheirOwnVariants)
{
    TOC toc;
    toc.read("\\defTOC{main}{\n\\doTOCline{GENL}{Genesis}{}{}{3}\n\\doTOCline{GENR}{Genèse}{}{}{4}\n}\n");
    EXPECT_EQ(toc.sides, (std::vector<std::string>{"L", "R"}));
    const auto v = toc.createtocvariants();
    EXPECT_EQ(codes(v.at("mainL")), (std::vector<std::string>{"GENL"}));
    EXPECT_EQ(codes(v.at("otR")), (std::vector<std::string>{"GENR"}));
    EXPECT_EQ(v.at("bible").size(), 2u);
}

// The table a first pass sets before the macros wrote one: an entry per
// scripture book with the names of its header's \toc lines, blanks run
// together; a missing line repeats the book's before, as the macros do.
TEST(Toc, EntriesReadFromTheBooks)
{
    TOC toc;
    toc.readBooks({{"FRT", "\\id FRT\n\\toc1 Front\n"},
                   {"RUT", "\\id RUT\n\\toc1 The Book of  Ruth \n\\toc2 Ruth\\f + x\\f*\n\\toc3 Ru\n\\c 1\n"},
                   {"JON", "\\id JON\n\\toc1 Jonah\n\\toc3 Jon\n\\c 1\n\\p \\toc2 not a header line\n\\toc2 Late\n"}});
    EXPECT_EQ(toc.entries, (std::vector<TOC::Entry>{{"RUT", "The Book of Ruth", "Ruth", "Ru", "0"},
                                                    {"JON", "Jonah", "Ruth", "Jon", "0"}}));
}

// A diglot's merged book gives an entry for each text that names it, its
// side's letter after the code and its own names.
TEST(Toc, DiglotBooksGiveAnEntryForEachSide)
{
    TOC toc;
    toc.readBooks({{"RUT", "\\polyglotcolumn L\n\\id RUT\n\\polyglotcolumn R\n\\id RUT\n\\polyglotendcols\n"
                           "\\polyglotcolumn L\n\\toc1 The Book of Ruth\n\\toc2 Ruth\n"
                           "\\polyglotcolumn R\n\\toc1 \u05E8\u05D5\u05EA\n\\toc3 \u05E8\n"
                           "\\polyglotendcols\n\\c 1\n"}});
    EXPECT_EQ(toc.entries, (std::vector<TOC::Entry>{{"RUTL", "The Book of Ruth", "Ruth", "", "0"},
                                                    {"RUTR", "\u05E8\u05D5\u05EA", "", "\u05E8", "0"}}));
}

// The macros write each field between U+FDEE and U+FDEF, which no book's
// text holds, so braces and TeX specials of a book's names stay in their
// name, and the table written back for the next pass keeps them as
// characters (a backslash of an older file escaped, the filler of an empty
// cell as it is); the older form with braces is read too.
TEST(Toc, NamesWithBracesAndTexSpecialsReadAndWrittenBack)
{
    const std::string L = "\uFDEE", R = "\uFDEF";
    TOC toc;
    toc.read("\\defTOC" + L + "main" + R + L + "\n" + "\\doTOCline" + L + "JON" + R + L + "Jo}{nah {%#$^&_~}" + R + L +
             "Jonah" + R + L + R + L + "3" + R + "\n\\doTOCline{RUT}{Ru\\th}{Ru}{Rt}{1}\n" + R + "\n");
    ASSERT_EQ(toc.entries.size(), 2u);
    EXPECT_EQ(toc.entries[0], (TOC::Entry{"JON", "Jo}{nah {%#$^&_~}", "Jonah", "", "3"}));
    EXPECT_EQ(toc.entries[1], (TOC::Entry{"RUT", "Ru\\th", "Ru", "Rt", "1"}));
    auto filled = qs::sortToC(toc.entries, false);
    qs::fillEmpties(filled);
    EXPECT_EQ(TOC::generateTex({{"main", filled}}),
              "\\defTOC" + L + "main" + R + L + "\n\\doTOCline" + L + "RUT" + R + L + "Ru\\Uchar92 th" + R + L + "Ru" +
                  R + L + "Rt" + R + L + "1" + R + "\n\\doTOCline" + L + "JON" + R + L + "Jo}{nah {%#$^&_~}" + R + L +
                  "Jonah" + R + L + "\\kern-3pt" + R + L + "3" + R + "\n" + R);
    TOC back;
    back.read(TOC::generateTex({{"main", toc.entries}}));
    EXPECT_EQ(back.entries[0], toc.entries[0]);
}
