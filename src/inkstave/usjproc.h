// USJ, the JSON form of USX: a USX element tree to a USJ object and back.
//
// Two choices keep what USX holds: a blank tail between two inline elements
// (two character spans) is carried as text, while white-space tails after
// block elements and line-break indentation are dropped; an attribute named
// "type" is carried under the key "@type" (a name no XML attribute can have),
// so that it does not take the object's own "type". The root's attributes
// (its version) come back onto the root.
#pragma once

#include "inkstave/xmlutils.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace inkstave {

inline constexpr const char* kUsjSpecName = "USJ";
inline constexpr const char* kUsjVersion = "3.1";

// Key order matters in USJ: objects keep their insertion order.
using UsjObject = nlohmann::ordered_json;

// A USJ object without a needed key ("type" below the root, "content" at the
// root), a type or key that cannot name a USX element or attribute, or
// objects nested deeper than a USX file may be.
class UsjError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class UsjAction { Append, Merge, Ignore };

// One element (and its subtree) as a USJ object; chapter and verse end
// milestones give Ignore.
std::pair<UsjObject, UsjAction> convert_usx(const ParentElement& el);
// The whole tree, with the root's type "USJ" and a version.
UsjObject usxtousj(const ParentElement& root);

// A new usx root from a USJ object.
ElementPtr usjtousx(const UsjObject& usj, const ElementFactory& factory = ParentElement::factory());
// One USJ object as a new element appended to parent.
ParentElement* convert_usj(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory);

} // namespace inkstave
