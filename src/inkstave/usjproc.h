// USJ, the JSON form of USX: a USX element tree to a USJ object and back.
//
// Two choices keep what USX holds: a blank tail between two inline elements
// (two character spans) is carried as text, while white-space tails after
// block elements and line-break indentation are dropped; an attribute named
// "type", "marker" or "content" is carried under the key "@type", "@marker"
// or "@content" (a name no XML attribute can have), so that it does not take
// the object's own key. A span's, milestone's, figure's, reference's or
// link's "vid", "closed" and "status" are carried as its other attributes
// are; elsewhere they are derived and left out. The root's attributes
// (its version) come back onto the root.
#pragma once

#include "inkstave/error.h"
#include "inkstave/xmlutils.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace inkstave {

inline constexpr const char* kUsjSpecName = "USJ";
inline constexpr const char* kUsjVersion = "3.1";

// Key order matters in USJ: objects keep their insertion order.
using UsjObject = nlohmann::ordered_json;

// A USJ object without a needed key ("type" below the root, "content" at the root).
class UsjError : public Error {
public:
    using Error::Error;
};

enum class UsjAction { Append, Merge, Ignore };

// One element (and its subtree) as a USJ object; chapter and verse end
// milestones give Ignore.
std::pair<UsjObject, UsjAction> convert_usx(const ParentElement& el);
// The whole tree, with the root's type "USJ" and a version.
UsjObject usxtousj(const ParentElement& root);

// Elements nested deeper than this are refused (UsjError), as in USX.
inline constexpr int kMaxUsjDepth = 512;

// A new usx root from a USJ object. Raises UsjError for a missing key, a
// type or key that is not an XML name, a marker or value that USFM could not
// carry (unwritableValue, with the book, chapter and verse reached), or
// nesting beyond kMaxUsjDepth. A key given twice counts with its last value.
ElementPtr usjtousx(const UsjObject& usj, const ElementFactory& factory = ParentElement::factory());
// One USJ object as a new element appended to parent.
ParentElement* convert_usj(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory);

// Reads USJ text (a leading byte-order mark is skipped) into an object, in
// time linear in its size (an object may keep a repeated key twice; the
// conversion takes the last). Malformed JSON raises
// nlohmann::json::parse_error, nesting beyond kMaxUsjDepth UsjError.
UsjObject parseUsj(std::string_view json);
// USJ text: indented by 2 as far as a book's structure goes; objects nested
// deeper are written on one line, so that the text does not grow with the
// square of the depth. Non-ASCII escaped with ensureAscii.
std::string usjText(const UsjObject& usj, bool ensureAscii = false);

// The USJ text of a USX tree: the same as usjText(usxtousj(root)), written
// straight from the tree.
std::string usjTextOf(const ParentElement& root, bool ensureAscii = false);

// The same text as usjTextOf of a usx root, written in pieces to out: start
// with the root (its keys and the start of its content), then each child in
// turn, then finish (the line end after the text is the caller's). False
// from start or child when that piece needs the object form (an attribute
// named "marker" or "content"): the text so far is then of no use.
class UsjPieces {
public:
    UsjPieces(std::string& out, bool ensureAscii = false);
    ~UsjPieces();
    bool start(const ParentElement& root);
    bool child(const ParentElement& root, const ParentElement& child);
    void finish();

private:
    struct State;
    std::unique_ptr<State> st_;
};

} // namespace inkstave
