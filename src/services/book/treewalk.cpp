/*
 * Walks a parsed book's element tree for code that reads or rewrites its text, and looks up marker
 * categories in the toolkit's default grammar. The text functions share one recursive walk that
 * hands a visitor the text and tail slots in document order; textiter copies the filled ones and
 * modifytext overwrites them in place. A blocked element loses its content but not the text after
 * it.
 */
#include "services/detail/treewalk.h"

#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usxmodel.h"
#include "services/book/books.h"
#include "services/files/textfile.h"
#include "services/utils.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace qs {

using inkstave::Grammar;
using inkstave::Ref;
using inkstave::RefItem;
using inkstave::RefRange;

std::string category(std::string_view marker)
{
    // The suffix is cut before the lookup, so "p^95" is looked up as "p"; without "_" or "^" the
    // whole marker is used.
    auto cut = marker.find_first_of("_^");
    std::string base(marker.substr(0, cut));
    const std::string* c = inkstave::defaultGrammar().category(base);
    return c ? *c : std::string();
}

bool istype(std::string_view marker, const std::vector<std::string>& cats)
{
    std::string c = category(marker);
    for (const auto& x : cats)
        if (x == c)
            return true;
    return false;
}

std::string elementMarker(const ParentElement& el)
{
    if (const std::string* s = el.style())
        return *s;
    if (el.tag == "chapter")
        return "c";
    if (el.tag == "verse")
        return "v";
    if (el.tag == "ref")
        return "ref";
    return {};
}

namespace {

bool blocked(const ParentElement& el, const std::set<std::string>& blocks, bool invert)
{
    // An empty set blocks nothing, even inverted. With a filled set and invert, an element without
    // a style counts as unlisted and is blocked.
    if (blocks.empty())
        return false;
    const std::string* s = el.style();
    bool listed = s && blocks.count(category(*s));
    return invert ? !listed : listed;
}

void walkText(ParentElement& el, const TextVisitor& fn, const std::set<std::string>& blocks, bool invert, bool isroot)
{
    if (isroot || !blocked(el, blocks, invert)) {
        fn(el.text, el, true);
        for (std::size_t i = 0; i < el.size(); ++i)
            walkText(el[i], fn, blocks, invert, false);
    }
    // The tail is the parent's text after el, so it is visited even when el is blocked; the root's
    // own tail lies outside the walk.
    if (!isroot)
        fn(el.tail, el, false);
}

} // namespace

void visitText(ParentElement& root, const TextVisitor& fn, const std::set<std::string>& blocks, bool invertblocks)
{
    walkText(root, fn, blocks, invertblocks, true);
}

std::vector<std::string> textiter(ParentElement& root, const std::set<std::string>& blocks, bool invertblocks)
{
    std::vector<std::string> out;
    visitText(
        root,
        [&](std::optional<std::string>& slot, ParentElement&, bool) {
            if (slot && !slot->empty())
                out.push_back(*slot);
        },
        blocks, invertblocks);
    return out;
}

void modifytext(ParentElement& root, const std::function<std::string(const std::string&, ParentElement&)>& fn,
                const std::set<std::string>& blocks, bool invertblocks)
{
    visitText(
        root,
        [&](std::optional<std::string>& slot, ParentElement& el, bool) {
            // For a tail, el is the element before the text, not the one around it.
            if (slot && !slot->empty())
                slot = fn(*slot, el);
        },
        blocks, invertblocks);
}

namespace {
void collectParas(ParentElement& el, std::vector<ParentElement*>& out)
{
    // Sidebars are opened, nested ones too, and their paragraphs listed in place; elements with
    // other tags are passed over with all they hold.
    if (el.tag == "sidebar") {
        for (std::size_t i = 0; i < el.size(); ++i)
            collectParas(el[i], out);
    } else if (el.tag == "para" || el.tag == "book" || el.tag == "chapter")
        out.push_back(&el);
}
} // namespace

std::vector<ParentElement*> allparas(ParentElement& root)
{
    std::vector<ParentElement*> out;
    for (std::size_t i = 0; i < root.size(); ++i)
        collectParas(root[i], out);
    return out;
}

std::vector<ParentElement*> allparas(const std::vector<ParentElement*>& els)
{
    std::vector<ParentElement*> out;
    // The given elements are tested themselves, whereas the other overload starts at the root's
    // children.
    for (ParentElement* e : els)
        collectParas(*e, out);
    return out;
}

const RefPos* refPos(const ParentElement& el)
{
    return dynamic_cast<const RefPos*>(el.pos.extra.get());
}

} // namespace qs
