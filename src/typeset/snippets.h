// Feature snippets: pieces of TeX that the job's TeX file receives where its
// template has the snippets marker, one kind per feature of the
// configuration (PDF metadata and output intents, introduction outline
// leaders, graph-paper grid, paragraph labels, colophon).
#pragma once

#include <string>
#include <string_view>

namespace qs {

class TexModel;

// Position of a snippet among the others (ascending, ties keep table order).
int snippetOrder(std::string_view key);
// The TeX of the snippet under a model key of the snippet table; empty for a
// snippet this program does not write.
std::string snippetTex(std::string_view key, TexModel& model);

// The side set-up of a diglot or polyglot: the main text "L" and the
// model's secondary texts in order.
std::string diglotTex(TexModel& model);
// Thumb-tab set-up of the books in the book list.
std::string thumbTabsTex(TexModel& model);
// Page border, end-of-book, section-head and verse-number decorations.
std::string fancyBordersTex(TexModel& model);
// An "rgb(r,g,b)" colour as three fractions with three decimals.
std::string parsecol(std::string_view colour);

// Document information, output intents and XMP metadata: always written.
std::string pdfOutputTex(TexModel& model);

// The colour profile installed on the system for an output format: sRGB for
// "Screen" and "Digital", grey for "Gray", CMYK otherwise; empty when no
// profile of that kind is installed. With its number of components.
struct ColourProfile {
    std::string path;
    int components = 0;
};
ColourProfile colourProfileFor(const std::string& format);
// The PDF version (14 for 1.4) that agrees with the PDF/X level an output
// format claims: PDF/X-4 needs at least 1.6, PDF/X-1a at most 1.4.
int pdfVersionFor(const std::string& format, int asked);

// A text as a PDF string that TeX passes through unchanged: a hexadecimal
// UTF-16 string with byte-order mark ("<FEFF0041>").
std::string pdfHexString(std::string_view utf8);
// A text for the XMP packet inside a TeX special: XML entities for the XML
// specials and numeric references for the characters TeX or the PDF string
// would act on (backslash, braces, percent, parentheses, hash, caret, tilde).
std::string xmpProtect(std::string_view s);

} // namespace qs
