// Small value helpers shared by the whole program: numbers as short text,
// truth values, file-name suffixes, plural lists, text protection for HTML
// and TeX, and the program's word-boundary escapes in regular expressions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// x written with dp decimals (at least 1); all-zero decimals and the point are
// dropped ("10.000" -> "10"), otherwise trailing zeros ("1.500" -> "1.5").
std::string f2s(double x, int dp = 3);

// The whole text (white space around it allowed) as a number, or d.
double asfloat(std::string_view v, double d);
double asfloat(const std::optional<std::string>& v, double d);
inline double asfloat(const std::string& v, double d)
{
    return asfloat(std::string_view(v), d);
}
inline double asfloat(const char* v, double d)
{
    return asfloat(std::string_view(v), d);
}
// The truth value of a settings text (a check box in a configuration file,
// on the command line, in a table): "False", "0", "off", "no" and the empty
// text are false; "True", "1", "on", "yes" and "t" are true, in any case and
// with blanks around; nothing for any other text.
std::optional<bool> readTruth(std::string_view s);
// readTruth, with any other text false.
bool strtobool(std::string_view s);

// Splits the file name s into base and extension (the last "." in the last
// path component and what follows); removes pref from the end of the base,
// appends withpref to it; drops the extension when it equals ext (with or
// without its point); appends withext. "job.tex" with ext ".tex" and withext
// ".log" gives "job.log".
std::string swapext(std::string_view s, std::string_view pref = {}, std::string_view ext = {},
                    std::string_view withpref = {}, std::string_view withext = {});

// Fills the "{}" placeholders of templ in order; extra placeholders stay.
std::string fillTemplate(std::string_view templ, const std::vector<std::string>& args);

// A count with its thousands grouped: 2000000 gives "2,000,000".
std::string groupedNumber(std::size_t n);

// Joins items by the plural templates of a language: keys are a count in
// decimal, "end", "middle" and "start". With "end" '{} and {}' and "middle"
// '{}, {}', [1, 2, 3, 4] gives "1, 2, 3 and 4". Without a template for the
// count or "end", the items are joined by ", ".
std::string pluralstr(const std::map<std::string, std::string>& s, std::vector<std::string> l);
// The template for num (its decimal key, else "mult" when num > 1) filled with
// text, then addon after a space when not empty.
std::string multstr(const std::map<std::string, std::string>& templ, int num, std::string_view text,
                    std::string_view addon = {});

// &, <, >, ' and " as entities, characters that XML forbids dropped: the
// toolkit's XML escape (inkstave::usfmToUsxEscapes), for markup and XML text.
std::string htmlprotect(std::string_view s);
// \uXXXX and \UXXXXXXXX to their characters, then "://" to ":/\ZWNBSP/".
std::string texprotect(std::string_view s);
// Text (or a file name) as TeX reads it back unchanged, whatever the category
// codes in force where it is used: each TeX special (\ { } $ & # ^ _ % ~)
// becomes "\Uchar<code> " (XeTeX's expandable character primitive, so the
// escaped text also works inside file names, \edef and \message), a blank
// right after such an escape "\Uchar32 " (TeX reads the first blank after a
// number as its end), and control characters (line breaks, tabs) blanks.
std::string texescape(std::string_view s);
// A text setting for the job's TeX file: texprotect with every TeX special
// of the text escaped (\uXXXX escapes are resolved first, so an escaped
// special is escaped too).
std::string texprotectText(std::string_view s);
// \uXXXX and \UXXXX to their characters.
std::string ustr(std::string_view s);

// The suffix of the PDF file name for an output format ("Screen" "",
// "Digital" "RGB", "Transparent" "CMYK-Transparent", "CMYK" "CMYK", "Gray"
// "BW", "Spot" "Spot"); nullopt for another choice.
std::optional<std::string> outputPDFsuffix(std::string_view format);

// s without the bytes that are not part of a valid UTF-8 sequence.
std::string dropInvalidUtf8(std::string_view s);

// s with each carriage return that ends a line alone (not before a line
// feed) made a line feed: a file saved with old Mac line ends read as lines.
std::string lineFeedEnds(std::string_view s);

// Outside text for a message or the terminal: control characters (C0, DEL,
// C1) written as "\xHH" or "\uHHHH" and bytes that are no part of a UTF-8
// sequence as "\xHH", so that nothing a file holds acts on the terminal.
// With keepLineBreaks, line feeds and tabs stay (a message of several lines).
std::string printableText(std::string_view s, bool keepLineBreaks = false);

// A value quoted for a message: 'value', or for a long one its first
// characters (whole UTF-8 sequences), "..." and its length in bytes, so that
// a bad value of megabytes makes a message of one line.
std::string quoteShort(std::string_view s, std::size_t head = 60);

// A text for TeX to read with no line longer than limit bytes (XeTeX stops at
// a line of 200,000): a longer line is broken at a space, before a marker
// ("\\") where one is near, which TeX reads as the same space. With
// texComments, a line broken after the start of a comment ("%" not escaped)
// goes on as a comment. A line with no space to break at stays whole.
std::string boundLines(std::string_view text, bool texComments, std::size_t limit = 16384);

// Word-forming characters of the program's own patterns: letters, marks,
// modifier symbols, hyphen-minus, ZWNJ and ZWJ (a character-class body).
extern const char* const wfreg;
// Replaces the program's escapes \ba (a word ends here), \BA (a word
// character or the end follows), \bb (a word begins here), \BB (a word
// character or the start precedes), \w and \W by Unicode-aware patterns.
// Other escapes, including an escaped backslash, stay as they are.
std::string regex_localiser(std::string_view r);

} // namespace qs
