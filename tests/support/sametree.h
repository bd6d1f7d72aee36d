// Whether two element trees are the same, as the writers promise it: etCmp
// (texts with their white space folded as the readers fold it) and, beyond
// it, every attribute with its exact value, empty values included (etCmp
// passes over those). Shared by the toolkit's round-trip tests and fuzz
// targets.
#pragma once

#include "inkstave/usfmgenerate.h"
#include "inkstave/usfmparser.h"
#include "inkstave/usxmodel.h"
#include "inkstave/xmlutils.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qs::testing {

// A text for a message: control characters shown by their codes.
inline std::string visible(const std::string& s)
{
    std::string r;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n') {
            static const char* const hex = "0123456789ABCDEF";
            r += "\\x";
            r += hex[u >> 4];
            r += hex[u & 15];
        } else {
            r += c;
        }
    }
    return r;
}

// The attributes of a tree in document order, values exact. Left out, as
// etCmp leaves them out: private names, the derived ones no writer promises
// to carry ("closed", "status", "vid", "version", except on a span, a
// milestone, a figure, a reference or a link, where every attribute is the
// user's), the root's namespaced ones such as a schema's location, and the
// chapter and verse ends that USFM and USJ do not write.
inline void attributesOf(const inkstave::ParentElement& el, std::string& out)
{
    if ((el.tag == "chapter" || el.tag == "verse") && el.attrib.has("eid"))
        return;
    // In the order of their names: USJ puts the marker first.
    std::vector<std::pair<std::string, std::string>> attribs;
    for (const auto& [k, v] : el.attrib)
        if (!((!k.empty() && k[0] == ' ') ||
              ((k == "closed" || k == "status" || k == "vid" || k == "version") &&
               !inkstave::userAttributesOnly(el.tag)) ||
              (!el.parent && k.find(':') != std::string::npos)))
            attribs.emplace_back(k, v);
    std::sort(attribs.begin(), attribs.end());
    out += el.tag + "[";
    for (const auto& [k, v] : attribs)
        out += " " + k + "=\"" + v + "\"";
    out += "]";
    // (children that are all ends count as none)
    std::string children;
    for (const auto& c : el.children())
        attributesOf(*c, children);
    if (!children.empty())
        out += "(" + children + ")";
}

// Empty when the trees are the same, else what differs.
inline std::string treeDifference(const inkstave::ParentElement& a, const inkstave::ParentElement& b)
{
    std::string diff;
    if (!inkstave::etCmp(a, b, true, false, [&](const std::string& s) { diff += s + "\n"; }))
        return visible(diff.empty() ? std::string("the trees differ\n") : diff);
    std::string sa, sb;
    attributesOf(a, sa);
    attributesOf(b, sb);
    if (sa == sb)
        return {};
    std::size_t i = 0;
    while (i < sa.size() && i < sb.size() && sa[i] == sb[i])
        ++i;
    const std::size_t from = i > 60 ? i - 60 : 0;
    return visible("an attribute differs:\n  " + sa.substr(from, 160) + "\n  " + sb.substr(from, 160) + "\n");
}

// The problems after which the tree still holds what the book says: an
// unknown marker (kept as a milestone or span of its name), a bare value
// for a marker without a default attribute and a line end in an attribute
// value (both kept as they stand), invalid UTF-8 (read as U+FFFD), a
// \usfm line out of its place (the book's version all the same), a table
// cell outside a row (a row begins there), a note's span outside a note (a
// span where it stands).
inline bool readFaithfully(const std::vector<inkstave::Problem>& problems)
{
    static const char* const kept[] = {
        "Unknown tag",   "No default attribute for", "Newlines not allowed in attributes",
        "Invalid UTF-8", "'\\usfm' after",           "Table cell",
        "Note marker"};
    for (const auto& p : problems) {
        bool ok = false;
        for (const char* k : kept)
            ok = ok || p.message.rfind(k, 0) == 0;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace qs::testing
