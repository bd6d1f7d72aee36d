// The markers of the configuration's styles as a tree, without a display:
// each marker under its display category (from the category part of its
// name), and under the shortest other marker (or group node) its own name
// begins with, so that q1, qa and qc stand under q and qac under qa.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace qs {

class StyleEditor;

namespace window {

struct StyleNode {
    std::string key;   // a marker, a group prefix or a category name
    std::string label; // what the tree shows
    bool isMarker = false;
    bool disabled = false; // not published ("nonpublishable" text property)
    std::vector<StyleNode> children = {};
};

// The display category of a style name ("s - Heading - Section Level 1"
// gives "Titles & Headings"); an empty name counts as the marker and
// " - Other"; a name that fits no pattern is its own category.
std::string styleCategory(const std::string& name, const std::string& marker);
// The categories in the tree's order.
const std::vector<std::string>& styleCategoryOrder();
// The tree of both layers' markers: category rows in the tree's order (those
// not in it after, by text), every other level by length, then text.
std::vector<StyleNode> styleTree(const StyleEditor& se);
// The tree's label of a marker with that style name.
std::string styleLabel(const std::string& marker, const std::string& name);
// The search key of a typed text: leading backslashes dropped, lower case.
std::string styleSearchKey(const std::string& text);
// The markers a filter lets through: each marker of a numbered family is
// widened to both its bare form and its "1" form.
std::set<std::string> widenedMarkers(const std::set<std::string>& used);

} // namespace window
} // namespace qs
