// The USFM writer: turns a USX element tree back into USFM text following
// USFM 3.0, 3.1 or 3.2 conventions as the document's version asks.
#pragma once

#include "inkstave/error.h"
#include "inkstave/grammar.h"
#include "inkstave/regex.h"
#include "inkstave/usfmlexer.h"
#include "inkstave/xmlutils.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace inkstave {

// An element the writer does not know; the message is its tag.
class UsfmWriteError : public Error {
public:
    using Error::Error;
};

// The output sink. A subtype may replace tag() to write opening markers its
// own way.
class Emitter {
public:
    // escapes: body of a character class; characters in it are written as
    // \uXXXX escapes in text (3.2 only; the writer passes it empty below).
    Emitter(std::string& out, const std::string& escapes);
    virtual ~Emitter() = default;

    // Writes a piece: every newline with the white space around it becomes one
    // newline; with text set, backslashes, bars, tildes and double slashes are escaped.
    void operator()(std::string_view s, bool text = false);
    // Writes the opening marker of an element (a cell's with its span
    // suffix, a nested span's with its "+"), then sep.
    virtual void tag(const ParentElement& el, std::string_view sep = " ");
    // Writes a piece as it is (an attribute list, whose values may hold
    // line ends of their own).
    void verbatim(std::string_view s) { out_.append(s); }

protected:
    std::string& out_;

private:
    void escapeText(std::string_view s, std::string& buf) const;
    std::optional<Regex> escapeRe_;
    std::string buf_;
};

using EmitterFactory = std::function<std::unique_ptr<Emitter>(std::string& out, const std::string& escapes)>;

struct UsfmWriteOptions {
    const Grammar* grammar = nullptr; // default attributes and categories; none: empty tables
    ParentElement* lastel = nullptr;  // an element whose tail is still pending
    std::optional<Version> version;   // default: the root's version attribute, else [100]
    std::string escapes;              // characters to write as \u escapes (3.2)
    bool forcevid = false;            // write every verse-identifier line
    EmitterFactory emitter;           // default: Emitter
};

// Writes the subtree of root to out; returns the element whose tail is still
// pending (root itself). The tree is not changed (a figure's file attribute
// is written as src).
ParentElement* usx2usfm(std::string& out, ParentElement& root, const UsfmWriteOptions& opts = {});

// The span suffix of a cell's marker: "-" and the last column it spans
// (a cell of style tc2 with colspan 2 is marked tc2-3); empty for any other
// element, and for a cell without a span or whose style names no column.
std::string cellSpanSuffix(const ParentElement& el);

// "+" for a character span inside another (\\+nd ...\\+nd*), which is
// how USFM nests them; empty for any other element.
std::string_view nestingMark(const ParentElement& el);

// Backslash before every backslash, bar and double quote.
std::string attribescaped(std::string_view s);

// The marker name in an element's style as the reader makes them: a
// paragraph's is written as it stood, "+" before and "*" after it included
// (\\p*), a milestone's may end in "*" (a closing marker with nothing to
// close); any other style is the name itself.
std::string_view markerOfStyle(std::string_view tag, std::string_view style);

// Whether every attribute of an element with this tag but its style is the
// user's, written in the element's own attribute list: a character span, a
// milestone, a figure, a reference or a link. No name is derived or carried
// by a marker there ("status", "title", "version", "vid" or "closed"
// included), so every writer carries each of them.
bool userAttributesOnly(std::string_view tag);

// Whether s is a marker name the writer can write so that it reads back the
// same: a letter or "_", then letters, digits, "_", "-" and "^".
bool isUsfmMarkerName(std::string_view s);

// Why el cannot be written in USFM so that it reads back the same, or empty:
// the writer puts some values into the marker syntax (escaped as text is),
// where a blank or a line end would end them: a style that is no marker
// name, a chapter or verse start without a number or with an empty or
// spaced one, a chapter number that is not a whole number, a spaced caller, a book
// code that is not three characters, a column span that is not a number;
// and what has no USFM form at all: an element the writer does not know, a
// marked element (a span, paragraph, note, milestone, cell...) without a
// style, a cell outside a row, a row outside a table.
// The readers of USX and USJ refuse such an element, with its place.
std::string unwritableValue(const ParentElement& el);

} // namespace inkstave
