/*
 * Turns a RELAX NG grammar with USFM annotations into a graph of parser objects. readGrammar
 * builds an element tree whose names have the form "{namespace}local", which the name tests and
 * annotation lookups rely on. UsfmGrammarParser walks that tree: proc_children takes the children
 * of an element in order, and handle passes each to a method that appends to the current group
 * through the backend, often by way of proc_children again. Stacks of the definitions and elements
 * being walked give captures and property maps their scope. Extensions edit the tree itself, so
 * they have to be applied before compileGrammar walks it.
 */
#include "inkstave/validating/usfmgrammar.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "inkstave/xmlguard.h"

#include <expat.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace inkstave::validating {

// ---- names ---------------------------------------------------------------------

std::string qname(std::string_view ns, std::string_view local)
{
    if (ns.empty())
        return std::string(local);
    std::string s;
    s.reserve(ns.size() + local.size() + 2);
    s += '{';
    s += ns;
    s += '}';
    s += local;
    return s;
}

// Gives a view into the argument, which must outlive the result. For "{urn}value" the brace is
// found at 4 and "value" is returned; a name with no namespace, or with no closing brace, comes
// back whole.
std::string_view localName(std::string_view name)
{
    if (!name.empty() && name[0] == '{') {
        std::size_t k = name.find('}');
        if (k != std::string_view::npos)
            return name.substr(k + 1);
    }
    return name;
}

// The counterpart of localName: "{urn}value" gives "urn", and a name without a complete "{...}"
// prefix gives an empty view. The result points into the argument.
std::string_view nsOf(std::string_view name)
{
    if (!name.empty() && name[0] == '{') {
        std::size_t k = name.find('}');
        if (k != std::string_view::npos)
            return name.substr(1, k - 1);
    }
    return {};
}

// An empty local accepts any element of the RELAX NG namespace, so the same test serves for "is it
// RELAX NG at all".
bool isRng(const ParentElement& el, std::string_view local)
{
    return nsOf(el.tag) == kRngNs && (local.empty() || localName(el.tag) == local);
}

bool isUsfm(const ParentElement& el, std::string_view local)
{
    return nsOf(el.tag) == kUsfmNs && (local.empty() || localName(el.tag) == local);
}

// ---- reading with namespaces ------------------------------------------------------

namespace {

constexpr char kNsSep = '\x01';

// State shared by the expat callbacks. root owns the tree, while stack holds plain pointers to the
// elements still open, innermost last; error is set when a callback stops the parse itself.
struct NsBuilder {
    ElementPtr root;
    std::vector<ParentElement*> stack;
    XML_Parser parser = nullptr;
    std::string error;

    static std::string conv(const XML_Char* n)
    {
        std::string s(n);
        std::size_t k = s.find(kNsSep);
        if (k == std::string::npos)
            return s;
        return "{" + s.substr(0, k) + "}" + s.substr(k + 1);
    }
    static void start(void* ud, const XML_Char* name, const XML_Char** atts)
    {
        auto* b = static_cast<NsBuilder*>(ud);
        // Bounds the depth of the tree, because later walks such as indexDefines and proc_children
        // recurse into it. With 512 elements open, the next start tag ends the parse.
        if (b->stack.size() >= 512) {
            b->error = "elements nested too deeply";
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        Attribs a;
        for (int i = 0; atts[i]; i += 2)
            a.set(conv(atts[i]), atts[i + 1]);
        // Expat counts lines from 1 and columns from 0; taking one off the line makes both parts
        // of the stored position start at 0.
        auto e = std::make_unique<ParentElement>(conv(name), std::move(a), nullptr,
                                                 Pos(static_cast<int32_t>(XML_GetCurrentLineNumber(b->parser)) - 1,
                                                     static_cast<int32_t>(XML_GetCurrentColumnNumber(b->parser))));
        ParentElement* raw;
        if (b->stack.empty()) {
            b->root = std::move(e);
            raw = b->root.get();
        } else {
            raw = b->stack.back()->append(std::move(e));
        }
        b->stack.push_back(raw);
    }
    static void end(void* ud, const XML_Char*) { static_cast<NsBuilder*>(ud)->stack.pop_back(); }
    static void chars(void* ud, const XML_Char* s, int len)
    {
        auto* b = static_cast<NsBuilder*>(ud);
        if (b->stack.empty())
            return;
        ParentElement* cur = b->stack.back();
        // Text before the first child belongs to the element's text, and text after a child to
        // that child's tail. Expat may deliver one run in several calls, so the slot is appended
        // to and not assigned.
        std::optional<std::string>& slot = cur->empty() ? cur->text : cur->lastChild()->tail;
        if (!slot)
            slot.emplace();
        slot->append(s, static_cast<std::size_t>(len));
    }
};

} // namespace

ElementPtr readGrammar(std::string_view xml)
{
    // XML_Parse takes its length as an int, so the size is bounded before the cast below.
    if (xml.size() > (1u << 30))
        throw XmlError("grammar too large");
    NsBuilder b;
    XML_Parser p = XML_ParserCreateNS("UTF-8", kNsSep);
    b.parser = p;
    XML_SetUserData(p, &b);
    XML_SetElementHandler(p, &NsBuilder::start, &NsBuilder::end);
    XML_SetCharacterDataHandler(p, &NsBuilder::chars);
    refuseEntityDeclarations<NsBuilder>(p);
    XML_Status st = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1);
    if (st != XML_STATUS_OK || !b.root) {
        // The builder's own error goes first: once a callback has stopped the parse, expat itself
        // reports only that it was aborted. Message and position must be fetched before the parser
        // is freed.
        std::string msg = !b.error.empty()      ? b.error
                          : st != XML_STATUS_OK ? XML_ErrorString(XML_GetErrorCode(p))
                                                : "no element found";
        msg += ": line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(p) + 1);
        XML_ParserFree(p);
        throw XmlError(msg);
    }
    XML_ParserFree(p);
    if (isRng(*b.root, "grammar"))
        checkGrammarLoops(*b.root);
    return std::move(b.root);
}

ElementPtr readGrammarFile(const std::filesystem::path& path)
{
    std::string data = readTextFile(path);
    try {
        return readGrammar(data);
    } catch (const XmlError& e) {
        throw XmlError(path.string() + ": " + e.what());
    }
}

// Works in two steps: collect for each definition the names it can reach without entering an
// element, then search that graph for a cycle. Such a cycle would let the recursive-descent parser
// re-enter a definition at the same position without end. The string views point into the
// attributes of doc, which must not change meanwhile.
void checkGrammarLoops(const ParentElement& doc)
{
    // Each definition (the last of a name counts, as for the walks) and the
    // names it refers to before any element.
    std::map<std::string_view, const ParentElement*, std::less<>> defs;
    std::vector<const ParentElement*> todo{&doc};
    while (!todo.empty()) {
        const ParentElement* e = todo.back();
        todo.pop_back();
        if (isRng(*e, "define"))
            if (const std::string* n = e->attrib.find("name"))
                defs[*n] = e;
        for (const auto& c : e->children())
            todo.push_back(c.get());
    }
    std::map<std::string_view, std::vector<std::string_view>, std::less<>> refs;
    for (const auto& [name, def] : defs) {
        std::vector<std::string_view>& out = refs[name];
        todo.assign(1, def);
        while (!todo.empty()) {
            const ParentElement* e = todo.back();
            todo.pop_back();
            for (const auto& c : e->children()) {
                // An element ends the search on this branch, so a definition that refers to itself
                // from inside an element is allowed.
                if (isRng(*c, "element"))
                    continue;
                // References to names with no definition are left out here; get_ref and ref report
                // those when the grammar is compiled.
                if (isRng(*c, "ref") || isRng(*c, "parentRef"))
                    if (const std::string* n = c->attrib.find("name"); n && defs.count(*n))
                        out.push_back(*n);
                todo.push_back(c.get());
            }
        }
    }
    // A depth-first walk (its own stack: a grammar is outside input) that
    // meets a definition still on its path has found a loop.
    enum Mark : unsigned char { Unseen, OnPath, Done };
    std::map<std::string_view, Mark, std::less<>> mark;
    struct Step {
        std::string_view name;
        std::size_t next;
    };
    std::vector<Step> path;
    for (const auto& entry : refs) {
        if (mark[entry.first] != Unseen)
            continue;
        mark[entry.first] = OnPath;
        path.push_back({entry.first, 0});
        while (!path.empty()) {
            // This reference is valid only until path grows. The next field is therefore advanced
            // before the push_back at the end of the loop, and top is not used after it.
            Step& top = path.back();
            const std::vector<std::string_view>& out = refs[top.name];
            if (top.next == out.size()) {
                mark[top.name] = Done;
                path.pop_back();
                continue;
            }
            const std::string_view to = out[top.next++];
            Mark& m = mark[to];
            if (m == OnPath) {
                std::string loop;
                // Only the part of the path from the first meeting with the name is shown. With
                // path a, b, c and a reference from c to b, the loop reads "b -> c -> b".
                auto from = std::find_if(path.begin(), path.end(), [&](const Step& st) { return st.name == to; });
                for (auto p = from; p != path.end(); ++p)
                    loop += std::string(p->name) + " -> ";
                throw GrammarError("the grammar's definition '" + std::string(to) + "' refers to itself (" + loop +
                                   std::string(to) + ") with no element between, so it would never end");
            }
            if (m == Unseen) {
                m = OnPath;
                path.push_back({to, 0});
            }
        }
    }
}

// ---- the compiler ----------------------------------------------------------------------

namespace {

// Attribute names as readGrammar stores them, with the namespace in braces; looking up the bare
// local name would not find them.
const std::string kOrder = qname(kUsfmNs, "order");
const std::string kMany = qname(kUsfmNs, "many");
const std::string kIgnore = qname(kUsfmNs, "ignore");
const std::string kFallbackFrom = qname(kUsfmNs, "fallback-from");
const std::string kPropval = qname(kUsfmNs, "propval");
const std::string kAlt = qname(kUsfmNs, "alt");
const std::string kGrouping = qname(kUsfmNs, "grouping");
const std::string kSeq = qname(kUsfmNs, "seq");
const std::string kStacked = qname(kUsfmNs, "stacked");
const std::string kHref = qname(kUsfmNs, "href");
const std::string kAttrib = qname(kUsfmNs, "attrib");

// Only the exact texts "true" and "1" count; a missing attribute or any other spelling is false.
bool truthy(const std::string* v)
{
    return v && (*v == "true" || *v == "1");
}

std::optional<std::string> attr(const ParentElement& el, std::string_view name)
{
    if (const std::string* v = el.attrib.find(name))
        return *v;
    return std::nullopt;
}

// The text of a RELAX NG name child, trimmed; nullopt without one.
std::optional<std::string> nameChild(const ParentElement& el)
{
    for (const auto& c : el.children())
        if (isRng(*c, "name"))
            return std::string(trim(c->text.value_or(std::string())));
    return std::nullopt;
}

// Descends into every child, so definitions nested in other elements are found too. When a name is
// defined more than once, the one met last in document order replaces the earlier ones.
void indexDefines(const ParentElement& el, std::map<std::string, const ParentElement*>& defs)
{
    for (const auto& c : el.children()) {
        if (isRng(*c, "define"))
            if (const std::string* n = c->attrib.find("name"))
                defs[*n] = c.get();
        indexDefines(*c, defs);
    }
}

} // namespace

// Definitions are indexed first, then the top-level aliases and terminals are registered in
// document order. Since terminal expands a value at once, a terminal used inside another must
// stand before it. The index holds pointers into the document, so the tree has to stay in place
// while this object is used.
UsfmGrammarParser::UsfmGrammarParser(const ParentElement& d, GrammarBackend& backend, bool fre, std::string hp)
    : doc(d), back(backend), flattenre(fre), hrefprefix(std::move(hp))
{
    indexDefines(doc, defs_);
    for (const auto& c : doc.children()) {
        if (isUsfm(*c, "alias"))
            alias(*c);
        else if (isUsfm(*c, "terminal"))
            terminal(*c);
        else if (isRng(*c, "start"))
            start = c.get();
    }
}

const ParentElement& UsfmGrammarParser::get_ref(const std::string& name) const
{
    auto it = defs_.find(name);
    if (it == defs_.end())
        throw std::out_of_range(name + " not in grammar");
    return *it->second;
}

// Replaces each "${name}" by the variable's value without its first and last character, the
// delimiters. With A set to "/[a-z]/", the text "/${A}+/" becomes "/[a-z]+/". A name with no
// variable is replaced by the name alone, and a value shorter than two characters by nothing.
std::string UsfmGrammarParser::expandOne(const std::string& s, int depth) const
{
    if (s.find("${") == std::string::npos)
        return s;
    static const Regex var(R"(\$\{(.*?)\})");
    return var.sub(
        [&](const Match& m) {
            std::string n(m.group(1));
            auto it = vars.find(n);
            if (it == vars.end())
                return n;
            const std::string& v = it->second;
            std::string inner = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string();
            // A variable that refers to itself stops expanding after a few rounds.
            return depth < 16 ? expandOne(inner, depth + 1) : inner;
        },
        s);
}

// An absent attribute stays absent, so callers can tell it from an empty one. With flattenre off,
// the "${...}" references are passed on as written.
std::optional<std::string> UsfmGrammarParser::expandvars(const std::optional<std::string>& s) const
{
    if (!s || !flattenre)
        return s;
    return expandOne(*s, 0);
}

// Sort key of a child in proc_children, 0 by default. A repetition, option or group whose only
// child is a group takes that inner group's order: an optional around a group with order 2 sorts
// as 2.
int UsfmGrammarParser::getorder(const ParentElement& el)
{
    if (const std::string* o = el.attrib.find(kOrder))
        return leadingInt(trim(*o), 0);
    if (isRng(el, "optional") || isRng(el, "oneOrMore") || isRng(el, "zeroOrMore") || isRng(el, "group")) {
        if (el.size() == 1 && isRng(el[0], "group"))
            if (const std::string* o = el[0].attrib.find(kOrder))
                return leadingInt(trim(*o), 0);
    }
    return 0;
}

// Stores the tag and attributes of the alias's first child as a template, under the name without
// its "usfm:" prefix, because uses are looked up by local name. The def attribute names the
// attribute that will receive the text of a use. An alias without a name or a child is ignored.
void UsfmGrammarParser::alias(const ParentElement& el)
{
    std::optional<std::string> n = attr(el, "name");
    if (!n)
        return;
    std::string name = *n;
    if (startsWith(name, "usfm:"))
        name = name.substr(5);
    if (el.empty())
        return;
    AttribElement a{el[0].tag, el[0].attrib, attr(el, "def")};
    aliases[name] = std::move(a);
}

// The expanded value goes both to vars, for later "${...}" references, and to the backend, for
// patterns that name the terminal.
void UsfmGrammarParser::terminal(const ParentElement& el)
{
    std::optional<std::string> n = attr(el, "name");
    std::optional<std::string> v = expandvars(attr(el, "value"));
    if (!n || !v)
        return;
    vars[*n] = *v;
    back.add_terminal(*n, *v);
}

// Builds the element a use of an alias stands for: the template's tag and attributes, overlaid by
// those of the use, whose text finally goes into the attribute named by def. The caller must have
// checked that the alias exists, since at() throws otherwise. expansions_ owns the new element, so
// the returned pointer stays valid after the call.
const ParentElement* UsfmGrammarParser::expandAlias(const ParentElement& use)
{
    const AttribElement& base = aliases.at(std::string(localName(use.tag)));
    auto e = std::make_unique<ParentElement>(base.tag, base.attrib, nullptr, use.pos);
    for (const auto& [k, v] : use.attrib)
        e->set(k, expandvars(v).value_or(v));
    if (use.text && !use.text->empty() && base.def)
        e->set(*base.def, *use.text);
    expansions_.push_back(std::move(e));
    return expansions_.back().get();
}

// Appends the parsers for the children of el to c and returns the group they ended up in, which
// differs from c when a child carried a "many" annotation. With skip set, only match and matchpair
// children are handled. startAt counts in sorted order, which lets match resume the walk just
// after itself.
Group* UsfmGrammarParser::proc_children(const ParentElement& el, Group* c, bool skip, std::size_t startAt,
                                        const BuildArgs& kw)
{
    std::vector<const ParentElement*> kids;
    kids.reserve(el.size());
    for (const auto& ch : el.children())
        kids.push_back(ch.get());
    // The sort must be stable: children of equal order keep their document order, and match, which
    // walks the same parent again from an index, has to meet the same sequence.
    std::stable_sort(kids.begin(), kids.end(),
                     [](const ParentElement* a, const ParentElement* b) { return getorder(*a) < getorder(*b); });
    for (std::size_t i = startAt; i < kids.size(); ++i) {
        const ParentElement* child = kids[i];
        if (isUsfm(*child) && aliases.count(std::string(localName(child->tag))))
            child = expandAlias(*child);
        if (const std::string* many = child->attrib.find(kMany)) {
            Group* g = nullptr;
            if (*many == "+")
                g = back.append_plus(c, kw);
            else if (*many == "?")
                g = back.append_opt(c, kw);
            else if (*many == "*")
                g = back.append_star(c, kw);
            if (g) {
                if (!c->propmap.empty())
                    g->propmap = c->propmap;
                // From here on c is the repetition group, so this child and the siblings after it
                // are appended inside it, and it is the group returned.
                c = g;
            }
        }
        if (truthy(child->attrib.find(kIgnore)))
            continue;
        const std::string_view local = localName(child->tag);
        if (skip && local != "match" && local != "matchpair")
            continue;
        Ctx cx{skip, i, &el, kw};
        bool handled = false;
        Group* r = handle(*child, c, cx, handled);
        // A null result says that the rest of the siblings must not be walked here; after a match
        // that wrapped them, going on would add them a second time.
        if (handled && !r)
            break;
    }
    // Passes property maps up from child groups; for a key present in several, the later child
    // wins. A recursive definition can hold itself as a child, which has nothing to add and would
    // mean writing to the map being read.
    for (Parser* p : c->children)
        if (auto* g = dynamic_cast<Group*>(p); g && g != c)
            for (const auto& [k, v] : g->propmap)
                c->propmap[k] = v;
    return c;
}

// Dispatches on the local name alone, so RELAX NG and USFM elements share one table. The result is
// the group made or used, or null to end the caller's walk; handled tells that null apart from an
// element that was not recognised.
Group* UsfmGrammarParser::handle(const ParentElement& el, Group* c, const Ctx& cx, bool& handled)
{
    handled = true;
    const std::string_view l = localName(el.tag);
    if (l == "element")
        return element(el, c);
    if (l == "attribute")
        return attribute(el, c);
    if (l == "group")
        return group(el, c, cx);
    if (l == "choice") {
        BuildArgs k = cx.kw;
        // A choice takes the grouping number of the innermost element or attribute being walked,
        // or 0 outside of both.
        k.groupby = groupings.empty() ? 0 : groupings.back();
        Group* g = back.append_or(c, k);
        proc_children(el, g, cx.skip);
        return g;
    }
    if (l == "optional" || l == "oneOrMore" || l == "zeroOrMore" || l == "interleave") {
        Group* g = l == "optional"     ? back.append_opt(c, cx.kw)
                   : l == "oneOrMore"  ? back.append_plus(c, cx.kw)
                   : l == "zeroOrMore" ? back.append_star(c, cx.kw)
                                       : back.append_interleave(c, cx.kw);
        proc_children(el, g, cx.skip);
        return g;
    }
    if (l == "ref")
        return ref(&el, el.get("name"), c, cx, attr(el, kAlt));
    if (l == "value")
        return value(el, c);
    if (l == "data")
        return data(el, c);
    if (l == "text") {
        proc_children(el, c, cx.skip);
        return c;
    }
    if (l == "properties") {
        for (const auto& [k, v] : el.attrib)
            c->properties[k] = v;
        return c;
    }
    if (l == "match")
        return match(el, c, cx);
    if (l == "matchpair")
        return matchpair(el, c);
    if (l == "alias") {
        alias(el);
        return c;
    }
    if (l == "terminal") {
        terminal(el);
        return nullptr;
    }
    // Elements without a handler, such as the name child already read by nameChild, add nothing
    // and do not stop the walk.
    handled = false;
    return c;
}

// The group is pushed on elementlist before the children are walked, because value and ref record
// properties on the innermost element. The name comes from a name child, else from the name
// attribute, else it is "_".
Group* UsfmGrammarParser::element(const ParentElement& el, Group* c)
{
    std::string name = nameChild(el).value_or(el.get("name", "_"));
    Group* g = back.elem_start(&el, c, name);
    groupings.push_back(leadingInt(el.get(kGrouping), 0));
    elementlist.push_back(g);
    proc_children(el, g, false);
    back.elem_end(&el, g);
    groupings.pop_back();
    elementlist.pop_back();
    return g;
}

Group* UsfmGrammarParser::attribute(const ParentElement& el, Group* c)
{
    std::string name = nameChild(el).value_or(std::string());
    if (name.empty())
        name = "*";
    // Nothing is pushed on elementlist here, so properties found inside an attribute go to the
    // element around it.
    Group* a = back.attrib_start(&el, c, name, attr(el, kFallbackFrom));
    groupings.push_back(leadingInt(el.get(kGrouping), 0));
    // With skip set, only match and matchpair children get through. A match without a pattern of
    // its own then walks the siblings after it with skip off, and in that way the attribute's data
    // or value is reached.
    proc_children(el, a, true);
    back.attrib_end(&el, a);
    groupings.pop_back();
    return a;
}

Group* UsfmGrammarParser::group(const ParentElement& el, Group* c, const Ctx& cx)
{
    BuildArgs k = cx.kw;
    k.forced = truthy(el.attrib.find(kSeq));
    k.stacked = truthy(el.attrib.find(kStacked));
    Group* s;
    if (auto alt = attr(el, kAlt)) {
        Group* o = back.append_or(c, cx.kw);
        // The group is appended to the choice before the reference to the alternative, and choices
        // are ordered, so the group itself is tried first.
        s = back.append_seq(o, k);
        ref(nullptr, *alt, o, cx, std::nullopt);
    } else {
        s = back.append_seq(c, k);
    }
    proc_children(el, s, cx.skip);
    return s;
}

// Handles a reference in one of several ways: inlined into c, dropped, built as a new shared
// definition, or left to the backend to look up by name. An empty name adds nothing.
Group* UsfmGrammarParser::ref(const ParentElement*, const std::string& name, Group* c, const Ctx& cx,
                              const std::optional<std::string>& alt)
{
    if (alt) {
        Group* o = back.append_or(c, cx.kw);
        // Unlike in group, the alternative is appended first here and is therefore tried before
        // the named definition.
        ref(nullptr, *alt, o, cx, std::nullopt);
        c = o;
    }
    if (name.empty())
        return c;
    if (flattens.count(name)) {
        // The definition's content is placed straight into c. Its name is still pushed on groups,
        // so that its match ids keep their own scope.
        groups.push_back(name);
        proc_children(get_ref(name), c, cx.skip);
        groups.pop_back();
        return c;
    }
    // A name listed with a leading "+" is left out: the reference adds no parser at all.
    if (flattens.count("+" + name))
        return c;
    auto it = defines.find(name);
    if (it == defines.end() && flattenall) {
        const ParentElement& def = get_ref(name);
        Group* g = back.add_define(name, &def, c, cx.kw);
        // Recorded before the body is walked, so a reference to the same name inside it finds the
        // entry and goes to back.ref below; otherwise the building would never end.
        defines[name] = g;
        groups.push_back(name);
        proc_children(def, g, cx.skip);
        groups.pop_back();
        return g;
    }
    // The body of a definition is walked only at its first use, when value records properties on
    // the element current at that time. Later uses have to copy them to their own element.
    if (flattenall && !elementlist.empty() && it != defines.end())
        for (const auto& [k, v] : it->second->propmap)
            elementlist.back()->propmap[k] = v;
    try {
        return back.ref(name, c, cx.kw);
    } catch (const std::out_of_range&) {
        throw std::out_of_range(name + " not in grammar");
    }
}

Group* UsfmGrammarParser::value(const ParentElement& el, Group* c)
{
    const std::string text = el.text.value_or(std::string());
    if (const std::string* p = el.attrib.find(kPropval)) {
        if (!elementlist.empty())
            elementlist.back()->propmap[text] = *p;
        c->propmap[text] = *p;
    }
    BuildArgs k;
    if (const std::string* h = el.attrib.find(kHref))
        k.href = hrefprefix + replaceAll(*h, "{}", text);
    // Quotes make the text a literal. For the link, each "{}" is replaced by the text: prefix
    // "p/", href "{}.html" and text "abc" give "p/abc.html".
    back.match("\"" + text + "\"", c, false, k);
    return c;
}

Group* UsfmGrammarParser::data(const ParentElement& el, Group* c)
{
    const std::string type = el.get("type");
    // For strings a named USFM pattern wins over a RELAX NG pattern parameter, and without either
    // the TEXT terminal is used. A parameter "[A-Z]+" is passed on as "/[A-Z]+/". Types other than
    // these three add no parser.
    if (type == "string") {
        for (const auto& ch : el.children())
            if (isUsfm(*ch, "pattern")) {
                back.match(expandvars(attr(*ch, "name")).value_or(std::string()), c, false);
                return c;
            }
        for (const auto& ch : el.children())
            if (isRng(*ch, "param") && ch->get("name") == "pattern") {
                back.match("/" + ch->text.value_or(std::string()) + "/", c, false);
                return c;
            }
        back.match("TEXT", c, false);
    } else if (type == "integer") {
        back.match("/[0-9]+/", c, false);
    } else if (type == "boolean") {
        back.match("BOOL", c, false);
    }
    return c;
}

// Builds a sequence of before, the main part and after, inside an attribute group if one is asked
// for. The main part is a pattern, a back reference to an earlier match id or, with neither, the
// siblings that follow; only in that last case is the result null.
Group* UsfmGrammarParser::match(const ParentElement& el, Group* c, const Ctx& cx)
{
    Group* a = nullptr;
    if (auto n = attr(el, kAttrib)) {
        a = back.attrib_start(&el, c, *n, std::nullopt);
        c = a;
    }
    BuildArgs sk;
    sk.forced = truthy(el.attrib.find(kSeq));
    Group* s = back.append_seq(c, sk);
    if (auto before = expandvars(attr(el, "before"))) {
        BuildArgs k;
        k.alt = expandvars(attr(el, "beforeout"));
        back.match(*before, s, true, k);
    }
    const bool dump = truthy(el.attrib.find("dump"));
    Group* k = nullptr;
    if (auto mid = attr(el, "matchid")) {
        // A capture slot belongs to an id within the definition being walked: the same id in two
        // definitions gets two slots, while walking one definition again reuses its slot.
        const std::pair<std::string, std::string> key{groups.empty() ? std::string() : groups.back(), *mid};
        auto it = ids.find(key);
        const int cap = it != ids.end() ? it->second : (ids[key] = idcount++);
        Group* plain = back.append_seq(s);
        BuildArgs kk;
        kk.capture = cap;
        kk.dump = dump;
        k = back.append_seq(plain, kk);
    }
    Group* result = s;
    std::optional<std::string> m = expandvars(attr(el, "match"));
    std::optional<std::string> mref = attr(el, "matchref");
    if (m && !m->empty() && *m != "''") {
        std::string v = *m;
        // Text with a lowercase ASCII letter that is not already quoted or a regular expression is
        // taken as a literal: "abc" becomes "'abc'", while "TEXT" stays a terminal name.
        if (asciiUpper(v) != v && v[0] != '\'' && v[0] != '/')
            v = "'" + v + "'";
        BuildArgs kk;
        kk.alt = expandvars(attr(el, "matchout"));
        if (k)
            back.match(v, k, false, kk);
        else
            back.match(v, s, dump, kk);
    } else if (mref && !mref->empty()) {
        // Searches from the innermost definition outward, so the nearest use of the id wins. The
        // id must have been met earlier in the walk; if none is found, no parser is added.
        for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
            auto it = ids.find({*g, *mref});
            if (it != ids.end()) {
                if (k)
                    back.backref(it->second, k, false);
                else
                    back.backref(it->second, s, dump);
                break;
            }
        }
    } else {
        // The match wraps the siblings that follow it.
        proc_children(*cx.parent, k ? k : s, false, cx.index + 1);
        // Tells proc_children to stop, since the remaining siblings are now inside this match.
        result = nullptr;
    }
    // Appended to the outer sequence only now, so that it follows the wrapped siblings too.
    if (auto after = expandvars(attr(el, "after"))) {
        BuildArgs kk;
        kk.alt = expandvars(attr(el, "afterout"));
        back.match(*after, s, true, kk);
    }
    if (a)
        back.attrib_end(&el, a);
    return result;
}

Group* UsfmGrammarParser::matchpair(const ParentElement& el, Group* c)
{
    Group* o = nullptr;
    if (auto f = expandvars(attr(el, "fallback"))) {
        // The fallback is the first alternative of the ordered choice, so it is tried before the
        // pair.
        o = back.append_or(c);
        back.match(*f, o, false);
    }
    BuildArgs sk;
    sk.forced = truthy(el.attrib.find(kSeq));
    Group* s = back.append_seq(o ? o : c, sk);
    for (const char* f : {"before", "first", "between", "second", "after"}) {
        if (auto v = expandvars(attr(el, f))) {
            // Only the two halves of the pair keep their values; the delimiters around and between
            // them are matched with the dump flag set.
            const bool kept = std::string_view(f) == "first" || std::string_view(f) == "second";
            back.match(*v, s, !kept);
        }
    }
    return s;
}

// Builds the parser for one definition. Capture ids are numbered afresh from 1, and with fa set
// the definitions built by an earlier call are forgotten. groups starts with the name itself, so
// that match ids at the top level have a scope.
Parser* UsfmGrammarParser::parseRef(const std::string& name, const std::set<std::string>& fl, bool fa)
{
    flattens = fl;
    flattenall = fa;
    if (flattenall)
        defines.clear();
    ids.clear();
    idcount = 1;
    const ParentElement& def = get_ref(name);
    curr = back.append_seq(nullptr);
    groups.assign(1, name);
    Group* res = proc_children(def, curr, false);
    groups.clear();
    return res;
}

// Without a backend from the caller, a local one is used and destroyed on return; the result
// shares ownership of the graph, which keeps root and the parsers it points to alive.
CompiledParser compileGrammar(const ParentElement& doc, const std::string& start, UsfmParserBackend* backend)
{
    std::unique_ptr<UsfmParserBackend> own;
    if (!backend) {
        own = std::make_unique<UsfmParserBackend>();
        backend = own.get();
    }
    UsfmGrammarParser p(doc, *backend);
    Parser* root = p.parseRef(start);
    // Every expression compiled now, so that a faulty one in the grammar is
    // reported here rather than in the middle of a book.
    backend->graph().forEach([](Parser& q) {
        if (auto* s = dynamic_cast<String*>(&q))
            s->prepare();
    });
    return CompiledParser{backend->sharedGraph(), root, start};
}

// ---- marker extensions ------------------------------------------------------------------

Extensions::Extensions(const std::filesystem::path& path)
{
    fname = path.string();
    parse(readTextFile(path));
}

Extensions Extensions::fromText(std::string_view content, const std::string& name)
{
    Extensions e;
    e.fname = name;
    e.parse(content);
    return e;
}

// Category values are lowercased whatever the case of their key, so that applyto can compare them
// exactly; other values and the key itself are left as written.
std::pair<std::string, std::string> Extensions::preproc(std::string key, std::string value)
{
    if (asciiLower(key) == "category")
        value = asciiLower(value);
    return {std::move(key), std::move(value)};
}

// Adds extension markers to the style lists of the grammar tree and tells whether anything was
// added. A category is passed over when it has no entry in the table, or when the document has no
// matching top-level define with a choice directly inside it.
bool Extensions::applyto(ParentElement& doc) const
{
    std::vector<std::string> cats;
    for (const auto& [m, r] : markers)
        if (const std::string* c = value(r, "category")) {
            auto w = splitWs(*c);
            if (!w.empty() && std::find(cats.begin(), cats.end(), w[0]) == cats.end())
                cats.push_back(w[0]);
        }
    bool added = false;
    const auto& table = categoryDefinitions();
    for (const std::string& cat : cats) {
        auto t = table.find(cat);
        if (t == table.end())
            continue;
        const std::string defname = t->second + ".style.enum";
        ParentElement* choice = nullptr;
        for (const auto& d : doc.children())
            if (isRng(*d, "define") && d->get("name") == defname) {
                for (const auto& ch : d->children())
                    if (isRng(*ch, "choice")) {
                        choice = ch.get();
                        break;
                    }
                break;
            }
        if (!choice)
            continue;
        std::vector<std::string> present;
        for (const auto& v : choice->children())
            if (isRng(*v, "value"))
                present.push_back(v->text.value_or(std::string()));
        for (const auto& [m, r] : markers) {
            const std::string* c = value(r, "category");
            if (!c)
                continue;
            auto w = splitWs(*c);
            if (std::find(w.begin(), w.end(), cat) == w.end())
                continue;
            // Keeps a marker the grammar already lists from being added twice, which also makes a
            // second call on the same document add nothing.
            if (std::find(present.begin(), present.end(), m) != present.end())
                continue;
            auto v = std::make_unique<ParentElement>(qname(kRngNs, "value"), Attribs{}, nullptr);
            v->text = m;
            v->parent = choice;
            // New values go to the front, ahead of the grammar's own, so markers added one after
            // the other end up in reverse order: adding a and then b gives b, a, and then the old
            // values.
            choice->insert(0, std::move(v));
            present.push_back(m);
            added = true;
        }
    }
    return added;
}

} // namespace inkstave::validating
