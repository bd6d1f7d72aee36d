// Walks over element trees of a parsed book: markers and their built-in
// categories, text slots in document order, paragraphs, and the reference
// in force at an element.
#pragma once

#include "inkstave/usxmilestones.h"
#include "inkstave/xmlutils.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

using inkstave::ParentElement;

// Built-in category of a marker, looked up with everything from its first
// "_" or "^" removed; "" for an unknown marker.
std::string category(std::string_view marker);
bool istype(std::string_view marker, const std::vector<std::string>& cats);
// The marker an element stands for: its style, or "c", "v", "ref" for
// chapter, verse and ref elements without one.
std::string elementMarker(const ParentElement& el);

// One text slot met in document order: the element's own text when entering
// it (isText), its tail when leaving it.
using TextVisitor = std::function<void(std::optional<std::string>& slot, ParentElement& el, bool isText)>;
// Walks text slots under root. Elements whose built-in category is in blocks
// are not entered (their tails still count); with invertblocks only those are.
void visitText(ParentElement& root, const TextVisitor& fn, const std::set<std::string>& blocks = {},
               bool invertblocks = false);
// The non-empty text pieces under root in document order.
std::vector<std::string> textiter(ParentElement& root, const std::set<std::string>& blocks = {},
                                  bool invertblocks = false);
// Replaces every non-empty text piece by fn(text, element).
void modifytext(ParentElement& root, const std::function<std::string(const std::string&, ParentElement&)>& fn,
                const std::set<std::string>& blocks = {}, bool invertblocks = false);
// The para, book and chapter elements among the children (sidebars searched
// in turn, not yielded), in order.
std::vector<ParentElement*> allparas(ParentElement& root);
std::vector<ParentElement*> allparas(const std::vector<ParentElement*>& els);

// The reference in force at an element, hung on its position by
// Usfm::addorncv (the toolkit's record).
using RefPos = inkstave::RefPos;
const RefPos* refPos(const ParentElement& el);

} // namespace qs
