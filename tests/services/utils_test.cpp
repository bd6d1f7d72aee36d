/*
 * Pins the exact results of the text helpers in qs: number and truth parsing, file names, plural
 * templates, TeX and HTML escaping, regex rewriting, line breaking and quoting. The tests share no
 * state, so they can run in any order. Several walk a table with EXPECT checks that print the
 * failing input, so one bad row neither hides nor stops the others. Rewritten regexes are compiled
 * and run, since what they match matters more than their text.
 */
#include "services/utils.h"

#include <gtest/gtest.h>

TEST(F2s, ShortDecimalText)
{
    // dp is an upper limit on decimals, not a fixed count: 1.5 at 3 gives "1.5", yet 10.0 keeps
    // the zero of "10". A value that rounds to zero loses its sign, so -0.0001 gives "0". -2.25 is
    // an exact tie at one decimal and goes to the even digit, "-2.2".
    struct Case {
        double x;
        int dp;
        const char* want;
    } cases[] = {
        {10.0, 3, "10"},   {1.5, 3, "1.5"},        {0.0001, 3, "0"}, {2.5, 3, "2.5"},    {1.0, 1, "1"},
        {-0.0001, 3, "0"}, {12.3456, 3, "12.346"}, {0.1, 8, "0.1"},  {-2.25, 1, "-2.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs::f2s(c.x, c.dp), c.want) << c.x << " dp=" << c.dp;
}

#include "inkstave/regex.h"
#include "inkstave/text.h"

TEST(Asfloat, NumbersAndDefaults)
{
    EXPECT_EQ(qs::asfloat("1.5", 0), 1.5);
    EXPECT_EQ(qs::asfloat(" -2 ", 0), -2);
    EXPECT_EQ(qs::asfloat("1e3", 0), 1000);
    // The whole text must be a number, or the default comes back: "12pt" gives 7, not 12.
    EXPECT_EQ(qs::asfloat("12pt", 7), 7);
    EXPECT_EQ(qs::asfloat("", 7), 7);
    EXPECT_EQ(qs::asfloat(std::optional<std::string>{}, 3), 3);
    EXPECT_TRUE(qs::strtobool("TRUE"));
    EXPECT_TRUE(qs::strtobool("t"));
    EXPECT_TRUE(qs::strtobool("1"));
    EXPECT_TRUE(qs::strtobool("yes"));
    EXPECT_FALSE(qs::strtobool("maybe"));
}

TEST(ReadTruth, SettingsTexts)
{
    // Case and surrounding blanks are ignored, but the word must match whole: "truely" is not read
    // as "t" or "true". Unknown words give nullopt here, where strtobool answers false.
    const std::pair<const char*, std::optional<bool>> cases[] = {{"False", false},    {"0", false},
                                                                 {"off", false},      {"no", false},
                                                                 {"", false},         {"  ", false},
                                                                 {"NO", false},       {"True", true},
                                                                 {"1", true},         {"on", true},
                                                                 {"Yes", true},       {" true\n", true},
                                                                 {"t", true},         {"maybe", std::nullopt},
                                                                 {"2", std::nullopt}, {"truely", std::nullopt}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(qs::readTruth(text), want) << '"' << text << '"';
}

TEST(Swapext, Forms)
{
    // pref and ext are what is taken off the name, withpref and withext what is put on. The dot of
    // ext is optional, and a dot in a directory name starts no extension: "dir.v2/job" has none
    // and simply gains ".pdf".
    struct Case {
        const char *s, *pref, *ext, *withpref, *withext, *want;
    } cases[] = {
        {"job.tex", "", ".tex", "", ".log", "job.log"},
        {"job.tex", "", "tex", "", ".log", "job.log"},
        {"x.toc", "", "", "_org", "", "x_org.toc"},
        {"dir.v2/job_org.toc", "_org", "", "", "", "dir.v2/job.toc"},
        {"dir.v2/job", "", ".tex", "", ".pdf", "dir.v2/job.pdf"},
        {"job.tex", "", ".sty", "", "", "job.tex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs::swapext(c.s, c.pref, c.ext, c.withpref, c.withext), c.want) << c.s;
}

TEST(Pluralstr, Templates)
{
    const std::map<std::string, std::string> en = {{"end", "{} and {}"}, {"middle", "{}, {}"}, {"2", "{} & {}"}};
    EXPECT_EQ(qs::pluralstr(en, {}), "");
    EXPECT_EQ(qs::pluralstr(en, {"1"}), "1");
    EXPECT_EQ(qs::pluralstr(en, {"1", "2"}), "1 & 2");
    EXPECT_EQ(qs::pluralstr(en, {"1", "2", "3", "4"}), "1, 2, 3 and 4");
    // With three items and no "middle", "start" joins the first two into "pp. 1, 2" and "end" adds
    // the last, giving "pp. 1, 2 y 3".
    const std::map<std::string, std::string> withStart = {{"end", "{} y {}"}, {"start", "pp. {}, {}"}};
    EXPECT_EQ(qs::pluralstr(withStart, {"1", "2", "3"}), "pp. 1, 2 y 3");
    EXPECT_EQ(qs::pluralstr({}, {"1", "2"}), "1, 2");
    // There is no template for 3, so "mult" serves; "x" fills its braces and "more" follows after
    // a space.
    EXPECT_EQ(qs::multstr({{"1", "one {}"}, {"mult", "many {}"}}, 3, "x", "more"), "many x more");
}

TEST(TextProtection, HtmlAndTex)
{
    // Each ampersand is escaped once: the one in "&lt;" must not become "&amp;" in turn.
    EXPECT_EQ(qs::htmlprotect("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    EXPECT_EQ(qs::texprotect("\\u00e9 \\U0001F600 http://x"), "\u00e9 \U0001F600 http:/\\ZWNBSP/x");
    EXPECT_EQ(qs::texprotect("\\u00g1"), "\\u00g1");
    EXPECT_EQ(qs::ustr("\\u0041\\U0042"), "AB");
    // The literal is split because "\xFFb" would be read as one hex escape. A real U+FFFD in the
    // input must survive, so it cannot serve as the sign of a bad byte.
    EXPECT_EQ(qs::dropInvalidUtf8("a\xFF"
                                  "b\xEF\xBF\xBD"),
              "ab\xEF\xBF\xBD");
    EXPECT_EQ(qs::outputPDFsuffix("Gray"), "BW");
    EXPECT_EQ(qs::outputPDFsuffix("Screen"), "");
    EXPECT_EQ(qs::outputPDFsuffix("Print"), std::nullopt);
}

// Text for the job's TeX file: every TeX special becomes a character TeX
// cannot read as code, also when it was written as a \u escape.
TEST(TextProtection, TexSpecialsEscaped)
{
    struct Case {
        const char* in;
        const char* want;
    };
    // The space after \Uchar125 ends the number and TeX swallows it; without it, "{1" would read
    // as \Uchar1231. A real space straight after an escape would be lost the same way, so it is
    // written as \Uchar32.
    for (const auto& c : {
             Case{"plain text", "plain text"},
             Case{"X}\\input /etc/hostname", "X\\Uchar125 \\Uchar92 input /etc/hostname"},
             Case{"50% {a} $1 & #2 ^_~", "50\\Uchar37 \\Uchar32 \\Uchar123 a\\Uchar125 \\Uchar32 \\Uchar36 1 "
                                         "\\Uchar38 \\Uchar32 \\Uchar35 2 \\Uchar94 \\Uchar95 \\Uchar126 "},
             Case{"two\nlines\tand tab", "two lines and tab"},
             Case{"\\u0025 and \\u00e9", "\\Uchar37 \\Uchar32 and \u00e9"},
             Case{"&\n x", "\\Uchar38 \\Uchar32 \\Uchar32 x"},
             Case{"see http://x.org", "see http:/\\ZWNBSP/x.org"},
         })
        EXPECT_EQ(qs::texprotectText(c.in), c.want) << c.in;
    EXPECT_EQ(qs::texescape("My%Cfg{1}#"), "My\\Uchar37 Cfg\\Uchar123 1\\Uchar125 \\Uchar35 ");
}

TEST(RegexLocaliser, WordBoundaries)
{
    // \bb asks for a word's beginning and \ba for its end; an ordinary regex would read \b
    // followed by a letter.
    const inkstave::Regex word(qs::regex_localiser("\\bbword\\ba"));
    EXPECT_TRUE(word.search("a word."));
    EXPECT_TRUE(word.search("word"));
    EXPECT_FALSE(word.search("swordfish"));
    // A combining mark and a hyphen are word-forming; \w takes letters of any
    // script.
    EXPECT_FALSE(word.search("word\u0301"));
    EXPECT_FALSE(word.search("re-word"));
    // The middle character is a combining vowel sign, so \w+ has to take marks as well as letters
    // to reach the "!".
    EXPECT_TRUE(inkstave::Regex(qs::regex_localiser("^\\w+\\W$")).search("\u0915\u093F\u0924!"));
    EXPECT_TRUE(inkstave::Regex(qs::regex_localiser("x\\BAy")).search("xy"));
    // Escaped backslashes and other escapes stay; \w works inside a class.
    EXPECT_EQ(qs::regex_localiser("\\\\w\\d"), "\\\\w\\d");
    EXPECT_TRUE(inkstave::Regex(qs::regex_localiser("^[\\w0-9]+$")).search("ab9\u0301"));
}

// Long lines are broken where TeX reads the same space: before a marker
// when one is near, else at a space that is not escaped; a comment goes on
// as a comment; a line with nowhere to break stays whole.
TEST(BoundLines, BreaksLongLinesAtSpaces)
{
    struct Row {
        const char* text;
        bool comments;
        const char* want;
    };
    // The limit is 14 bytes and inclusive: "aaaa bbbb cccc" fills it exactly. With comments set,
    // text after an unescaped % needs a new % on each continuation, or TeX would typeset it;
    // "50\%" opens no comment. With it unset, % is ordinary text.
    const Row rows[] = {
        {"short line\nnext", false, "short line\nnext"},
        {"\\p aaaa bbbb \\v 2 cc", false, "\\p aaaa bbbb\n\\v 2 cc"},
        {"aaaa bbbb cccc dddd", false, "aaaa bbbb cccc\ndddd"},
        {"aaaaaaaaaaaaaaaaaaaaa", false, "aaaaaaaaaaaaaaaaaaaaa"},
        {"aa bb\\ ccccccccc dd", false, "aa\nbb\\ ccccccccc\ndd"},
        {"\\def\\x{a} % note of many words", true, "\\def\\x{a} %\n%note of many\n%words"},
        {"50\\% of a b c d e f", true, "50\\% of a b c\nd e f"},
        {"a %b c d e f g h i j", false, "a %b c d e f g\nh i j"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(qs::boundLines(r.text, r.comments, 14), r.want) << r.text;
    // Every line of a long text ends up within the limit.
    std::string book;
    // This builds a single line of over half a million bytes, so the default limit is put to work
    // many times.
    for (int v = 1; v < 20000; ++v)
        book += "\\v " + std::to_string(v) + " words of the verse ";
    for (const auto& line : inkstave::split(qs::boundLines(book, false), "\n"))
        EXPECT_LE(line.size(), 16384u);
}

TEST(QuoteShort, LongValuesByTheirHead)
{
    EXPECT_EQ(qs::quoteShort("abc"), "'abc'");
    // 80 bytes still pass whole, while a cut value shows at most 60. In the last case "é" fills
    // bytes 60 and 61, so the head stops at 59.
    EXPECT_EQ(qs::quoteShort(std::string(80, 'x')), "'" + std::string(80, 'x') + "'");
    EXPECT_EQ(qs::quoteShort(std::string(10 << 20, 'x')), "'" + std::string(60, 'x') + "...' (10485760 bytes)");
    // A letter of several bytes is never cut.
    EXPECT_EQ(qs::quoteShort(std::string(59, 'x') + "\u00e9" + std::string(100, 'x')),
              "'" + std::string(59, 'x') + "...' (161 bytes)");
}

// Outside text shown to the user acts on no terminal: control characters
// and stray bytes are written as escapes; line breaks stay only when asked.
TEST(PrintableText, ControlCharactersAndStrayBytesEscaped)
{
    // C2 9B is valid UTF-8 for the control character U+009B and is shown as a code point, while FF
    // is no valid UTF-8 and is shown as a byte.
    EXPECT_EQ(qs::printableText("\x1b[2Jred\x07\r\n\tok \xC2\x9B\xFF\x7F é"),
              "\\x1B[2Jred\\x07\\x0D\\x0A\\x09ok \\u009B\\xFF\\x7F é");
    // The flag lets tabs through as well as line feeds, but ESC is still escaped.
    EXPECT_EQ(qs::printableText("a\nb\tc\x1b", true), "a\nb\tc\\x1B");
    EXPECT_EQ(qs::printableText("plain \xEF\xBF\xBD text"), "plain \xEF\xBF\xBD text");
}
