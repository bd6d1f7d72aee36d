/*
 * Builds an XmlNode tree from XML through expat's callbacks and looks up elements in it by path.
 * parseXml hands a ParseState to onStart, onEnd and onText, which share its current pointer to
 * know where in the tree they are. Lookups first turn the path text into Steps, then narrow a set
 * of nodes step by step. Nodes own their children and the results are plain pointers, so the root
 * must outlive them.
 */
#include "services/files/projectxml.h"

#include "services/files/fileio.h"

#include "inkstave/xmlguard.h"

#include <expat.h>

#include <optional>

namespace qs {

// The message reads like "names.xml:3:7: reason", while the fields keep the same parts separately
// for callers.
ProjectXmlError::ProjectXmlError(const std::string& file, long line, long column, const std::string& what)
    : ServicesError(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what), file(file),
      line(line), column(column)
{
}

std::string XmlNode::qname() const
{
    return ns.empty() ? name : "{" + ns + "}" + name;
}

std::string XmlNode::attr(std::string_view key, std::string_view dflt) const
{
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string(dflt) : it->second;
}

namespace {

// Expat puts this character between the URI and the local name; splitName relies on it to part
// them again.
constexpr char kNsSep = ' '; // namespace URIs hold no blanks

// "uri local" -> (uri, local); "local" -> ("", local).
std::pair<std::string, std::string> splitName(const char* raw)
{
    std::string_view s(raw);
    auto p = s.find(kNsSep);
    if (p == std::string_view::npos)
        return {std::string(), std::string(s)};
    return {std::string(s.substr(0, p)), std::string(s.substr(p + 1))};
}

struct ParseState {
    XML_Parser parser = nullptr;
    std::unique_ptr<XmlNode> root;
    // The innermost open element; null before the root starts and again after it ends.
    XmlNode* current = nullptr;
    std::string refused; // why the parse was stopped by us
};

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** atts)
{
    auto* st = static_cast<ParseState*>(ud);
    auto node = std::make_unique<XmlNode>();
    auto [ns, local] = splitName(name);
    node->ns = std::move(ns);
    node->name = std::move(local);
    node->line = static_cast<long>(XML_GetCurrentLineNumber(st->parser));
    for (int i = 0; atts[i]; i += 2) {
        auto [ans, alocal] = splitName(atts[i]);
        // An attribute with a namespace is stored under "{uri}name", so attr() and filters must
        // ask for it in that form.
        node->attrs[ans.empty() ? alocal : "{" + ans + "}" + alocal] = atts[i + 1];
    }
    // The plain pointer is taken before the move below empties node.
    XmlNode* raw = node.get();
    if (!st->current) {
        st->root = std::move(node);
    } else {
        raw->parent = st->current;
        st->current->children.push_back(std::move(node));
    }
    st->current = raw;
}

void XMLCALL onEnd(void* ud, const XML_Char*)
{
    auto* st = static_cast<ParseState*>(ud);
    if (st->current)
        st->current = st->current->parent;
}

// Expat may deliver one run of text in several calls, hence the append. Text around a child is
// joined: "<a>x<b/>y</a>" leaves "xy" in a.
void XMLCALL onText(void* ud, const XML_Char* s, int len)
{
    auto* st = static_cast<ParseState*>(ud);
    if (st->current)
        st->current->text.append(s, static_cast<std::size_t>(len));
}

// An attribute condition; without a value it asks just that the attribute exists.
struct Filter {
    std::string key;
    std::optional<std::string> value;
};

struct Step {
    bool self = false;
    bool any = false;
    std::string qname; // "{uri}name" or "name"
    std::vector<Filter> filters;
};

[[noreturn]] void badPath(std::string_view path)
{
    throw std::invalid_argument("bad element path: " + std::string(path));
}

// Splits the path at its slashes, then reads each part as a name with filters. An empty part, as
// in "a//b", is rejected; descend reports a leading ".//", which is removed first.
std::vector<Step> parsePath(std::string_view path, bool& descend)
{
    descend = false;
    if (path.substr(0, 3) == ".//") {
        descend = true;
        path.remove_prefix(3);
    }
    std::vector<std::string_view> parts;
    // A slash inside braces, brackets or quotes does not separate steps: "{u/v}a/b" gives "{u/v}a"
    // and "b".
    int brace = 0, bracket = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++brace;
        } else if (c == '}') {
            --brace;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            --bracket;
        } else if (c == '/' && !brace && !bracket) {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(path.substr(start));
    std::vector<Step> steps;
    for (auto part : parts) {
        if (part.empty())
            badPath(path);
        // The search for "[" starts after the closing brace, so a bracket within a namespace is
        // not taken for a filter.
        Step step;
        std::size_t i = 0;
        if (part[0] == '{') {
            auto close = part.find('}');
            if (close == std::string_view::npos)
                badPath(path);
            i = close + 1;
        }
        auto lb = part.find('[', i);
        std::string_view name = part.substr(0, lb);
        if (name == ".")
            step.self = true;
        else if (name == "*")
            step.any = true;
        else if (name.empty())
            badPath(path);
        step.qname = std::string(name);
        while (lb != std::string_view::npos) {
            auto rb = part.find(']', lb);
            // The value may hold "]": take the "]" after the closing quote.
            auto q = part.find_first_of("\"'", lb);
            if (q != std::string_view::npos && q < rb) {
                auto q2 = part.find(part[q], q + 1);
                if (q2 == std::string_view::npos)
                    badPath(path);
                rb = part.find(']', q2);
            }
            // A filter must open with "[@"; other kinds of predicate, such as a position, are
            // refused.
            if (rb == std::string_view::npos || lb + 1 >= part.size() || part[lb + 1] != '@')
                badPath(path);
            // In x[@id="a"] lb is 1 and rb is 9, so the body is the 6 characters id="a" from index
            // 3.
            std::string_view body = part.substr(lb + 2, rb - lb - 2);
            Filter f;
            auto eq = body.find('=');
            if (eq == std::string_view::npos) {
                f.key = std::string(body);
            } else {
                f.key = std::string(body.substr(0, eq));
                std::string_view v = body.substr(eq + 1);
                // The size test comes first so that a lone quote does not pass as both the opening
                // and the closing one.
                if (v.size() < 2 || (v.front() != '"' && v.front() != '\'') || v.back() != v.front())
                    badPath(path);
                f.value = std::string(v.substr(1, v.size() - 2));
            }
            if (f.key.empty())
                badPath(path);
            step.filters.push_back(std::move(f));
            // Filters must follow each other directly; other text after a "]" is an error.
            lb = rb + 1 < part.size() ? rb + 1 : std::string_view::npos;
            if (lb != std::string_view::npos && part[lb] != '[')
                badPath(path);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The name must agree unless the step is "*" or ".", and then all filters must hold. Values are
// compared exactly.
bool matches(const XmlNode& n, const Step& step)
{
    if (!step.any && !step.self && n.qname() != step.qname)
        return false;
    for (const auto& f : step.filters) {
        auto it = n.attrs.find(f.key);
        if (it == n.attrs.end() || (f.value && it->second != *f.value))
            return false;
    }
    return true;
}

// Puts a node before its own children, which yields document order.
void collect(const XmlNode& n, std::vector<const XmlNode*>& out)
{
    for (const auto& c : n.children) {
        out.push_back(c.get());
        collect(*c, out);
    }
}

} // namespace

std::vector<const XmlNode*> XmlNode::findall(std::string_view path) const
{
    bool descend = false;
    auto steps = parsePath(path, descend);
    std::vector<const XmlNode*> cur{this};
    bool first = true;
    for (const auto& step : steps) {
        std::vector<const XmlNode*> next;
        // A "." step stays on the nodes already found and can just filter them.
        if (step.self) {
            for (auto* n : cur)
                if (matches(*n, step))
                    next.push_back(n);
        } else if (first && descend) {
            // The descendant search applies to the first step alone; later steps look at direct
            // children.
            std::vector<const XmlNode*> all;
            collect(*this, all);
            for (auto* n : all)
                if (matches(*n, step))
                    next.push_back(n);
        } else {
            for (auto* n : cur)
                for (const auto& c : n->children)
                    if (matches(*c, step))
                        next.push_back(c.get());
        }
        // Once a step finds nothing the set stays empty, and the result is an empty vector.
        cur = std::move(next);
        first = false;
    }
    return cur;
}

// Runs the whole search and takes its first hit, so it costs as much as findall and throws on the
// same malformed paths.
const XmlNode* XmlNode::find(std::string_view path) const
{
    auto all = findall(path);
    return all.empty() ? nullptr : all.front();
}

// Compares the local name, so without wantNs elements from different namespaces can match
// together.
std::vector<const XmlNode*> XmlNode::descendants(std::string_view nm, const std::string* wantNs) const
{
    std::vector<const XmlNode*> all, out;
    collect(*this, all);
    for (auto* n : all)
        if (n->name == nm && (!wantNs || n->ns == *wantNs))
            out.push_back(n);
    return out;
}

std::unique_ptr<XmlNode> parseXml(std::string_view bytes, const std::string& name)
{
    ParseState st;
    // The deleter frees the parser on each way out, including the throws below.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNsSep), &XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    // Set before parsing starts, because onStart asks the parser for the line number through st.
    st.parser = parser.get();
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(st.parser, onText);
    inkstave::refuseEntityDeclarations<ParseState, &ParseState::refused>(st.parser);
    // XML_Parse takes its length as an int, so the size is checked before the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw ProjectXmlError(name, 0, 0, "file too large");
    // The whole document goes in as one final piece, so input that stops inside an element is an
    // error.
    auto status = XML_Parse(st.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK || !st.root) {
        long line = static_cast<long>(XML_GetCurrentLineNumber(st.parser));
        // Expat counts columns from 0 and lines from 1, so just the column is raised.
        long col = static_cast<long>(XML_GetCurrentColumnNumber(st.parser)) + 1;
        // The reader's own reason for stopping comes first, since it says more than expat's
        // general error text.
        std::string what = !st.refused.empty()       ? st.refused
                           : status == XML_STATUS_OK ? std::string("no root element")
                                                     : XML_ErrorString(XML_GetErrorCode(st.parser));
        throw ProjectXmlError(name, line, col, what);
    }
    return std::move(st.root);
}

std::unique_ptr<XmlNode> parseXmlFile(const std::filesystem::path& file)
{
    return parseXml(readFileBytes(file), file.string());
}

} // namespace qs
