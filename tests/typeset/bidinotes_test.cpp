// Right-to-left notes: the runs of their text that read left to right.
#include "typeset/bidinotes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using qs::isolateLeftToRight;
using qs::isolateNotesLeftToRight;

// Right to left, the runs that read left to right are isolated: Latin book
// names with their numbers as one run, numbers after a name in the text's
// own script alone; text of the right-to-left script is left as it is.
TEST(BidiNotes, LeftToRightRunsAreIsolated)
{
    const std::pair<std::string, std::string> cases[] = {
        {"JOS\u00A024:15\u061B Ru\u00A02:11", "\u2066JOS\u00A024:15\u2069\u061B \u2066Ru\u00A02:11\u2069"},
        {"Ru 3:2\u061B\u200B4:21", "\u2066Ru 3:2\u2069\u061B\u200B\u20664:21\u2069"},
        // (after Arabic letters the numbers are Arabic ones: the hyphen between
        // them is set right to left, as the bidirectional algorithm has it)
        {"\u0631\u0627\u0639\u0648\u062B\u00A02:11-13",
         "\u0631\u0627\u0639\u0648\u062B\u00A0\u20662:11\u2069-\u206613\u2069"},
        {"\u05E8\u05D5\u05EA 2:11-13", "\u05E8\u05D5\u05EA \u20662:11-13\u2069"},
        {"\u05E8\u05D5\u05EA 1:16", "\u05E8\u05D5\u05EA \u20661:16\u2069"},
        {"\u0631\u0627\u0639\u0648\u062B", "\u0631\u0627\u0639\u0648\u062B"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(isolateLeftToRight(in), out) << in;
}

// In a book, a note's text is isolated stretch by stretch between its
// markers; markers, attributes, callers and the text outside notes stay.
TEST(BidiNotes, OnlyTheTextOfNotesIsIsolated)
{
    const std::string ar = "\u0642\u0627\u0644";
    const std::string in = "\\v 1 " + ar + " see Ru 2:11 \\f + \\fr 1:1 \\ft " + ar + " see Ru 2:11 and " +
                           "Gen 3:4.\\f* " + ar + " \\x - \\xo 1:1\u00A0\\xt \\w Ru 1:2|lemma=\"a b\"\\w*\\x*\n" +
                           "\\p \\v 2 " + ar + "\\fe * \\ft A b\n";
    const std::string out = "\\v 1 " + ar + " see Ru 2:11 \\f + \\fr \u20661:1\u2069 \\ft " + ar +
                            " \u2066see Ru 2:11 and Gen 3:4\u2069.\\f* " + ar + " \\x - \\xo \u20661:1\u2069\u00A0\\xt " +
                            "\\w \u2066Ru 1:2\u2069|lemma=\"a b\"\\w*\\x*\n\\p \\v 2 " + ar + "\\fe * \\ft \u2066A b\u2069\n";
    EXPECT_EQ(isolateNotesLeftToRight(in), out);
    // Already isolated, a note is left as it is.
    EXPECT_EQ(isolateNotesLeftToRight(out), out);
    EXPECT_EQ(isolateNotesLeftToRight("\\f"), "\\f");
}
