// Cursors: a position inside a USX tree as a character offset (in code
// points) in one text run, found from a scripture reference down to word and
// character; passages between two cursors copied as a new tree or as text.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/reference.h"
#include "inkstave/usxwalk.h"
#include "inkstave/xmlutils.h"

#include <optional>
#include <string>

namespace inkstave {

class USX;

// The run names " text" and " tail" begin with a blank so that no attribute
// name can be taken for them.
inline constexpr const char* kTextRun = " text";
inline constexpr const char* kTailRun = " tail";

struct ETCursor {
    ParentElement* el = nullptr;
    std::string attrib; // " text", " tail" or an attribute name; empty for the empty cursor
    int chr = 0;        // code points from the start of the run; negative: its end
};

struct CopyOptions {
    bool addintro = false;
    bool titles = true;
    bool headers = true;
    bool chapters = true;
    std::optional<Ref> vid;
    const Grammar* grammar = nullptr;
    ElementFactory factory; // default: the root's own element type
};

class USXCursor : public ETCursor {
public:
    USXCursor() = default;
    USXCursor(ParentElement* e, std::string a, int c) : ETCursor{e, std::move(a), c} {}

    bool empty() const { return el == nullptr; }
    bool istext() const { return attrib == kTextRun; }
    bool istail() const { return attrib == kTailRun; }
    // The run the cursor is in, or null.
    const std::optional<std::string>* text() const;
    // The part of e's run (text when isin, else tail) between this cursor and
    // end; each bound applies only when its cursor is in that very run.
    std::optional<std::string> textin(const USXCursor& end, const ParentElement& e, bool isin) const;

    // A cursor at the start of ref, or with atend just after its end. Raises
    // RefValueError for a reference to another book, a chapter or verse that
    // the book lacks (not with atend: past the end gives the empty cursor).
    static USXCursor fromRef(const Ref& ref, const USX& doc, bool atend = false, std::size_t parindex = 0,
                             const ElementTest& skiptest = {});

    // The passage from this cursor to end (empty: the end of the book) as a
    // new root element holding its paragraphs.
    ElementPtr copy_range(ParentElement& root, const USXCursor& end, const CopyOptions& opts = {}) const;
    // The passage's plain text, notes included.
    std::string copy_text(ParentElement& root, const USXCursor& end) const;
};

// Whether the verse text v matches a verse element's number: equal, one part
// of a comma list, or inside a hyphen range of whole numbers; or the same
// verse where one names a part of it and the other the whole verse ("5"
// finds "5a" and "5b", "5a" finds "5"), but never another part ("5a" and
// "5b").
bool testverse(std::string_view v, std::string_view number);

} // namespace inkstave
