/*
 * Checks that INI text can be read, changed and written so that it reads back the same. Text comes
 * in through readString or readFile, get, set and remove work on the options held in memory, and
 * str or write turns them into text again. Reading is lenient: it returns its faults as a list and
 * carries on. Writing is strict: it throws qs::Error for a name or value that the reader would
 * take for something else.
 */
#include "services/ini.h"

#include "inkstave/text.h"
#include "services/base/error.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

using qs::IniFile;

TEST(Ini, ReadsSectionsContinuationsDefaultsAndCase)
{
    IniFile ini;
    const auto problems = ini.readString("# comment\n"
                                         "[DEFAULT]\n"
                                         "shared = yes\n"
                                         "[init]\n"
                                         "Project = ABC\n"
                                         "config: My Config \n"
                                         "; another comment\n"
                                         "notes = first line\n"
                                         "\tsecond line\n"
                                         "\n"
                                         "    third after blank\n"
                                         "pct = 100%(x)s\n"
                                         "[projects]\n"
                                         "abc = Default\n");
    EXPECT_TRUE(problems.empty());
    // [DEFAULT] is not listed as a section. Its options show through in the real ones, so
    // "projects" has two items, abc and shared, but a section that does not exist gets nothing
    // from it.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"init", "projects"}));
    EXPECT_EQ(ini.get("init", "PROJECT"), "ABC");
    EXPECT_EQ(ini.get("init", "config"), "My Config");
    // Further lines lose their indent, whether tab or spaces. The blank line stays in the value
    // because another indented line follows it.
    EXPECT_EQ(ini.get("init", "notes"), "first line\nsecond line\n\nthird after blank");
    EXPECT_EQ(ini.get("init", "pct"), "100%(x)s"); // no interpolation
    EXPECT_EQ(ini.get("projects", "shared"), "yes");
    EXPECT_EQ(ini.get("missing", "shared"), std::nullopt);
    EXPECT_EQ(ini.items("projects").size(), 2u);
    EXPECT_FALSE(ini.hasSection("DEFAULT"));
}

TEST(Ini, WritesWhatItReadsBack)
{
    IniFile ini;
    ini.set("init", "Lang", "fr");
    ini.set("init", "empty", "");
    ini.set("b", "multi", "one\n\ntwo");
    ini.set(IniFile::kDefault, "d", "1");
    // Option names are written in lower case, and [DEFAULT] comes first although it was set last;
    // the other sections keep the order in which they were set. The empty line inside a value is
    // written as a lone tab, which marks it as a continuation.
    EXPECT_EQ(ini.str(), "[DEFAULT]\nd = 1\n\n[init]\nlang = fr\nempty = \n\n[b]\nmulti = one\n\t\n\ttwo\n\n");
    IniFile back;
    EXPECT_TRUE(back.readString(ini.str()).empty());
    EXPECT_EQ(back.str(), ini.str());
    EXPECT_EQ(back.get("b", "multi"), "one\n\ntwo");
}

TEST(Ini, LineBreaksAreLfCrLfOrLoneCr)
{
    IniFile ini;
    // One text mixes all three: "[a]" and "x = 1" end in a lone CR, the continuation line in CR LF
    // and "[b]" in LF. The space before the last CR is trimmed from the value.
    EXPECT_TRUE(ini.readString("[a]\rx = 1\r\ty\r\n[b]\nz = 2 \r").empty());
    EXPECT_EQ(ini.get("a", "x"), "1\ny");
    EXPECT_EQ(ini.get("b", "z"), "2");
    // A value that ended in a stray "\r" once read back without it.
    ini.readString("[c]\nv = x\r \n");
    // The CR ends the line, so the space after it forms a blank line, and blank lines at the end
    // of a value are dropped.
    EXPECT_EQ(ini.get("c", "v"), "x");
}

// Names and values that would not read back as they stand: the name is
// refused (nothing is written), a value's line breaks become continuation
// lines.
TEST(Ini, WritesOnlyWhatReadsBack)
{
    // One option to write; refused tells whether str() has to throw for it.
    struct Row {
        std::string section, option, value;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"a]b", "k", "v", false},     // the reader takes up to the last "]"
        {"[a", "k", "v", false},      //
        {"a [x] b", "k", "v", false}, //
        {"", "k", "v", true},         // "[]" is no section header
        {"a\nb", "k", "v", true},     // line break in a section name
        {"a\rb", "k", "v", true},     //
        {"s", "a=b", "v", true},      // would read as "a" = "b = v"
        {"s", "a:b", "v", true},      //
        {"s", "[k]", "v", true},      // would read as a section header
        {"s", "#k", "v", true},       // would read as a comment
        {"s", ";k", "v", true},       //
        {"s", " k", "v", true},       // spaces around a name are dropped
        {"s", "k\t", "v", true},      //
        {"s", "k\nj", "v", true},     //
        {"s", "", "v", true},         //
        {"s", "k[x]#", "v", false},   // only the first character matters
        {"s", "k", "one\r\ntwo\rthree", false},
        {"s", "k", "one\n [two]\n=three", false},
        {"s", "k", "#one\ntwo", false},   // the first line is never a comment
        {"s", "k", "one\n  # two", true}, // a further line would be a comment
        {"s", "k", "one\n;two", true},    //
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("[" + r.section + "] '" + r.option + "' = '" + r.value + "'");
        IniFile ini;
        // set() takes any name or value as it stands; the refusal comes when the text is made.
        ini.set(r.section, r.option, r.value);
        if (r.refused) {
            EXPECT_THROW((void)ini.str(), qs::Error);
            continue;
        }
        IniFile back;
        EXPECT_TRUE(back.readString(ini.str()).empty());
        // A name like "a]b" must come back whole, as one section and not cut at its first bracket.
        EXPECT_EQ(back.sections(), std::vector<std::string>{r.section});
        // CR LF is replaced first, otherwise each pair would count as two breaks.
        // "one\r\ntwo\rthree" becomes three lines.
        std::string want = inkstave::replaceAll(inkstave::replaceAll(r.value, "\r\n", "\n"), "\r", "\n");
        // A further line loses its indent when read, so "one\n [two]" comes back as "one\n[two]".
        // Removing one space is enough for these rows.
        want = inkstave::replaceAll(want, "\n ", "\n");
        EXPECT_EQ(back.get(r.section, r.option), want);
    }
}

TEST(Ini, RefusedWriteLeavesTheFileAsItWas)
{
    const auto dir = qs::testing::freshTempDir();
    IniFile ini;
    ini.set("init", "config", "Default");
    ini.write(dir / "q.cfg");
    // The bad name joins a good option, so a write that stopped halfway would damage the file
    // already there.
    ini.set("init", "a=b", "lost");
    // A plain try is used so that the message can be examined: it has to name both the option and
    // its section.
    try {
        ini.write(dir / "q.cfg");
        ADD_FAILURE() << "the name 'a=b' was written";
    } catch (const qs::Error& e) {
        EXPECT_NE(std::string(e.what()).find("'a=b' of [init]"), std::string::npos) << e.what();
    }
    IniFile back;
    back.readFile(dir / "q.cfg");
    EXPECT_EQ(back.get("init", "config"), "Default");
    EXPECT_FALSE(back.has("init", "a"));
}

TEST(Ini, ReportsFaultsWithLineAndGoesOn)
{
    IniFile ini;
    const auto problems = ini.readString("stray = 1\n"
                                         "[a]\n"
                                         "no delimiter here\n"
                                         "x = 1\n"
                                         "x = 2\n"
                                         "[bad\n"
                                         "[a]\n"
                                         "y = 3\n",
                                         "user.cfg");
    // The five faults are an option before any section, a line without a delimiter, a repeated
    // option, an unclosed header and a repeated section. Lines are counted from 1.
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0].str(), "user.cfg:1: Option 'stray' outside any section is ignored");
    EXPECT_EQ(problems[1].line, 3);
    EXPECT_EQ(problems[2].line, 5);
    EXPECT_EQ(problems[3].line, 6);
    EXPECT_EQ(problems[4].line, 7);
    // The later of two equal options wins, and a repeated section adds to the first one, so x and
    // y are both found in "a".
    EXPECT_EQ(ini.get("a", "x"), "2");
    EXPECT_EQ(ini.get("a", "y"), "3");
}

TEST(Ini, FileRoundTripIsAtomicAndDropsBom)
{
    const auto dir = qs::testing::freshTempDir();
    {
        // The stream lives in its own block so that it is closed, and its bytes are on disk,
        // before readFile opens the file.
        std::ofstream f(dir / "in.cfg", std::ios::binary);
        // The first three bytes are the UTF-8 byte order mark. Left in place, they would stand
        // before the "[" and keep the line from being a section header.
        f << "\xEF\xBB\xBF[init]\r\nproject = Ü\r\n";
    }
    IniFile ini;
    ini.readFile(dir / "in.cfg");
    EXPECT_EQ(ini.get("init", "project"), "Ü");
    ini.remove("init", "project");
    ini.set("init", "config", "Default");
    ini.write(dir / "out.cfg");
    IniFile back;
    back.readFile(dir / "out.cfg");
    EXPECT_EQ(back.get("init", "config"), "Default");
    EXPECT_FALSE(back.has("init", "project"));
    // A file that is missing throws the standard filesystem error and not qs::Error.
    EXPECT_THROW(back.readFile(dir / "missing.cfg"), std::filesystem::filesystem_error);
}
