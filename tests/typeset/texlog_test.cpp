// The XeTeX log summary and the excerpt with help under a failed run.
#include "inkstave/text.h"
#include "typeset/texlog.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qs;

namespace {

bool hasLine(const TexLogSummary& s, const std::string& line)
{
    return std::find(s.lines.begin(), s.lines.end(), line) != s.lines.end();
}

} // namespace

TEST(TexLog, TablesAreComplete)
{
    // 23 errors of TeX and the layer, then a missing file for each of the 38
    // files of the macro layer a print loads, read as an installation fault.
    EXPECT_EQ(errorHelp().size(), 23u + 38u);
    for (const char* file : {"versanto2.tex", "grid.tex", "pagebuilder.tex", "options.tex"})
        EXPECT_NE(std::find_if(errorHelp().begin(), errorHelp().end(),
                               [&](const auto& e) {
                                   return e.first == std::string("! I can't find file `") + file + "'." &&
                                          e.second.find("faulty installation") != std::string::npos;
                               }),
                  errorHelp().end())
            << file;
    EXPECT_NE(unknownErrorHelp().find("Oops!"), std::string::npos);
    // Longest key first, so that a specific help wins over a general one.
    EXPECT_EQ(errorHelp().front().first, "! File ended while scanning use of \\iotableleader.");
    EXPECT_EQ(errorHelp().back().first, "! Font");
    std::vector<std::string> keys;
    for (const auto& [k, h] : errorHelp())
        keys.push_back(k);
    auto at = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    EXPECT_LT(at("! Unable to load picture or PDF file"), at("! Unable to load picture"));
    EXPECT_LT(at("! Font \\extrafont"), at("! Font"));
}

TEST(TexLog, ShortenRanges)
{
    EXPECT_EQ(shorten_ranges({4, 6, 7, 8, 10}), "4, 6-8, 10");
    EXPECT_EQ(shorten_ranges({7}), "7");
    EXPECT_EQ(shorten_ranges({1, 2}), "1-2");
}

TEST(TexLog, Summary)
{
    // Underfilled pages count one warning whatever their number.
    auto s = summarizeTexLog("Underfill[A]: [4]\nUnderfill[B]: [4]\nUnderfill[A]: [5]\nUnderfill[A]: [9]\n");
    EXPECT_EQ(s.warnings(), 1);
    EXPECT_EQ(s.lines, std::vector<std::string>{"3 underfilled pages: 4-5, 9"});
    EXPECT_EQ(s.underfilled, (std::vector<int>{4, 5, 9}));
    // A page number no page can have (a damaged log) is left out.
    s = summarizeTexLog("Underfill[A]: [99999999999999999999]\nUnderfill[A]: [7]\n");
    EXPECT_EQ(s.underfilled, (std::vector<int>{7}));

    // The same warning twice: counted twice, listed once with its advice.
    s = summarizeTexLog("Unknown picture location \"x\"\nUnknown picture location \"x\"\n");
    EXPECT_EQ(s.warnings(), 2);
    EXPECT_EQ(s.lines, (std::vector<std::string>{"Warning: Unknown picture location \"x\"",
                                                 "  Try 1. Fix piclist or relevant figure definition"}));

    // A once-only warning gives its advice to its first match only; info is
    // counted but never listed.
    s = summarizeTexLog("Thumb tab contents \"a\" too wide for tab width\nThumb tab contents \"b\" too wide for tab "
                        "width\nForcing page break\n");
    EXPECT_EQ(s.counts.at("I"), 1);
    ASSERT_EQ(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[1], "  Try 1. Configuration environment (including quireset-mods.tex, file locations, etc)");
    EXPECT_EQ(s.lines[3], "Warning: Thumb tab contents \"b\" too wide for tab width");
    EXPECT_EQ(summarizeTexLog("nothing to see").lines.size(), 0u);

    // The macros' findings about the page are warnings, listed once; those
    // about the page border are not.
    s = summarizeTexLog("Page layout: the foot line is off.\nPage layout: the foot line is off.\n"
                        "Page border: the running head is set 9 mm from the page's top edge.\n");
    EXPECT_EQ(s.warnings(), 2);
    EXPECT_EQ(s.lines, std::vector<std::string>{"Warning: Page layout: the foot line is off."});
}

// Characters a font lacks: each once per font, counted as warnings, listed
// on one line per font; the page is the one being set when XeTeX met it.
TEST(TexLog, MissingCharacters)
{
    const std::string log = "Missing character: There is no \u230A (U+230A) in font Liberation Serif!\n"
                            "Missing character: There is no \u230B (U+230B) in font Liberation Serif!\n"
                            "[1]\n[2] Underfill[A]: [7]\n"
                            "Missing character: There is no \u230A (U+230A) in font Liberation Serif!\n"
                            "Missing character: There is no \u230A (U+230A) in font Liberation Serif/B!\n"
                            "Missing character: There is no x in font odd!font!\n";
    const auto g = missingGlyphs(log);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].character, "\u230A");
    EXPECT_EQ(g[0].code, "U+230A");
    EXPECT_EQ(g[0].font, "Liberation Serif");
    EXPECT_EQ(g[0].count, 2);
    EXPECT_EQ(g[0].page, 1);
    EXPECT_EQ(g[2].font, "Liberation Serif/B");
    EXPECT_EQ(g[2].page, 3);
    EXPECT_EQ(g[3].code, "");
    EXPECT_EQ(g[3].font, "odd!font");
    const auto s = summarizeTexLog(log);
    EXPECT_EQ(s.warnings(), 5); // four characters and the underfilled page
    EXPECT_TRUE(hasLine(s, "Warning: 2 characters missing from the font Liberation Serif (printed as nothing): "
                           "\u230A U+230A, \u230B U+230B"));
    // (a font the program cannot read: either)
    EXPECT_TRUE(hasLine(s, "Warning: 1 character missing from the font odd!font (printed as nothing or as a box): x"));
}

// The characters a running head or foot line lacked are told from the
// others by the macros' lines around the setting of a page's head and foot
// line: the head's page (in the file) for each time it stood there.
TEST(TexLog, MissingCharactersOfTheRunningHeadsKnowTheirPages)
{
    const std::string miss = "Missing character: There is no \u062A (U+062A) in font Liberation Serif Italic!\n";
    const std::string log = miss + "[1]\nRunning head and foot of page 2:\n" + miss + miss +
                            "Running head and foot end.\n[2]\n" + miss + "Running head and foot of page 3:\n" +
                            "Running head and foot end.\n" + miss + "Running head and foot of page 4:\n" + miss;
    const auto g = missingGlyphs(log);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].count, 6);
    EXPECT_EQ(g[0].headPages, (std::vector<int>{2, 2, 4})); // (a log cut short inside a head: still the head's)
}

// A font mapping XeTeX did not find is named once, with its font.
TEST(TexLog, MissingFontMappingsAreNamed)
{
    const std::string line = "Font mapping `mappings/arabic-indicdigits.tec' for font `Scheherazade' not found.\n";
    const auto s = summarizeTexLog(line + "[1]\n" + line);
    EXPECT_EQ(s.warnings(), 1);
    EXPECT_TRUE(hasLine(s, "Warning: the font mapping mappings/arabic-indicdigits of the font Scheherazade was not "
                           "found: its text is printed unmapped"));
}

// Lines too wide for their room: each once on its page though XeTeX reports
// a note's line twice (measured for the page, then set), counted as
// warnings and named on one line with the worst pages first. Pages shipped
// after a file's ")" count; a "[5]" in a line's text shown under the
// message does not.
TEST(TexLog, OverfullLines)
{
    const std::string log = "(./front.sfm) [1] [2] Typesetting book ./32JON.SFM (./32JON.SFM\n"
                            "Overfull \\hbox (12.5pt too wide) in paragraph at lines 10--10\n"
                            "[]\\f@Padauk@10pt text [5] more\n\n"
                            "Overfull \\hbox (40.31pt too wide) has occurred while \\output is active\n"
                            "[]\\f@Padauk@9pt a note\n\n"
                            "Overfull \\hbox (40.31pt too wide) in paragraph at lines 20--20\n"
                            "[]\\f@Padauk@9pt a note\n\n"
                            "[3]\n"
                            "Overfull \\hbox (3pt too wide) detected at line 30\n"
                            "[]\\f@Padauk@10pt a note\n"
                            "Overfull \\vbox (2.0pt too high) has occurred while \\output is active\n";
    const auto o = overfullLines(log);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_DOUBLE_EQ(o[0].points, 12.5);
    EXPECT_EQ(o[0].page, 3);
    EXPECT_DOUBLE_EQ(o[1].points, 40.31);
    EXPECT_EQ(o[2].page, 4);
    const auto s = summarizeTexLog(log);
    EXPECT_EQ(s.warnings(), 3);
    EXPECT_TRUE(hasLine(s, "Warning: 3 overfull lines, up to 40.3pt too wide, worst on pages 3 (40.3pt), 4 (3.0pt)"))
        << inkstave::join(s.lines, "\n");
    // One line on one page; none at all.
    const auto one = summarizeTexLog(log.substr(log.find("[3]")));
    EXPECT_NE(
        std::find(one.lines.begin(), one.lines.end(), "Warning: 1 overfull line, up to 3.0pt too wide, on page 4"),
        one.lines.end());
    EXPECT_EQ(summarizeTexLog("[1]\nOverfull \\vbox (2.0pt too high)\n").warnings(), 0);
}

TEST(TexLog, FailedRunExcerpt)
{
    std::vector<std::string> log;
    for (int i = 0; i < 50; ++i)
        log.push_back("line " + std::to_string(i));
    log.push_back("! Undefined control sequence.");
    log.push_back("l.12 \\p at 32JONBSB-Default.SFM   1:3 and pic.jpg");
    log.push_back("");
    log.push_back("Here is how much of TeX's memory you used:");
    log.push_back(" 5 strings");
    auto out = parseLogLines(log, "BSB");
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], "! Undefined control sequence.");
    EXPECT_EQ(out[1], "l.12 \\p at 32JONBSB-Default.SFM 1:3 and pic.jpg");
    EXPECT_EQ(out[2], std::string(90, '-'));
    EXPECT_NE(out[3].find("USFM marker error"), std::string::npos);
    EXPECT_EQ(out[4], "References to check in JON: 1:3 ");
    EXPECT_EQ(out.back(), "File(s) to check: pic.jpg");

    // No line starting "!" among the last 39: the excerpt starts 40 lines
    // from the end, and a line with no known text gets the last-resort help.
    log.assign(45, "plain");
    out = parseLogLines(log, "BSB");
    EXPECT_EQ(out.size(), 39u + 2u);
    EXPECT_EQ(out.back(), unknownErrorHelp());
}
