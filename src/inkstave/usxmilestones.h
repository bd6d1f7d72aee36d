// Verse milestones (sid, eid, vid) added to a tree read from USFM, the
// reference in force attached to every element's position, and a chapter and
// identifier index.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/reference.h"
#include "inkstave/xmlutils.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inkstave {

// The scripture reference in force at an element, hung on its position. The
// position's own extra data stays reachable as kw.
struct RefPos : PosExtra {
    std::optional<RefItem> ref;
    std::shared_ptr<const PosExtra> kw;
};
// A position carrying ref: line and column copied (0:0 when p has none).
Pos makeRefPos(const Pos& p, std::optional<RefItem> ref);
// The RefPos of a position, or null.
const RefPos* refPos(const Pos& p);

// Adds sid/eid/vid milestones in place; null when the root has no book child.
// Chapter end milestones already in the tree are replaced, so running it on
// USX that has them (or twice) gives one end milestone per chapter.
ParentElement* addesids(ParentElement& root, bool force = false);

using Bridges = std::unordered_map<Ref, RefRange, RefHash, RefIdentical>;
// Annotates every element with the reference in force; returns the verse
// bridges, or nullopt for an empty root.
std::optional<Bridges> addorncv(ParentElement& root, const Grammar* grammar = nullptr,
                                const std::optional<Ref>& curr = std::nullopt);

struct Indexes {
    // Entry 0 is null (the number 0); entry n the element of chapter n, gaps
    // filled with the entry before.
    std::vector<ParentElement*> chapters;
    // "a." + aid -> element; "k." + key -> keyword element.
    std::map<std::string, ParentElement*> ids;
};
// Raises std::invalid_argument for a chapter number that is not a whole number.
Indexes addindexes(ParentElement& root);

} // namespace inkstave
