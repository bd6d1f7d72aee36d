#include "inkstave/usjproc.h"

#include "inkstave/text.h"

namespace inkstave {

namespace {

bool isBlock(const ParentElement& e)
{
    static const char* const tags[] = {"para", "book", "chapter", "table", "row", "cell", "sidebar", "periph", "usx"};
    for (const char* t : tags)
        if (e.tag == t)
            return true;
    return false;
}

bool isBlank(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A white-space tail is kept only where it separates inline content.
bool keepTail(const ParentElement& child, const ParentElement& parent, const std::string& tail)
{
    if (tail.empty())
        return false;
    if (!isBlank(tail))
        return true;
    const bool blockParent = parent.tag == "usx" || parent.tag == "table" || parent.tag == "row";
    return !isBlock(child) && !blockParent && tail.find('\n') == std::string::npos;
}

bool noEmptyContent(const ParentElement& el)
{
    const std::string st = el.get("style");
    return el.tag == "chapter" || el.tag == "verse" || el.tag == "optbreak" || el.tag == "ms" || st == "va" ||
           st == "ca" || st == "b";
}

std::string valueText(const UsjObject& v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

void addText(ParentElement& parent, const std::string& s)
{
    if (ParentElement* last = parent.lastChild())
        last->tail = last->tail.value_or("") + s;
    else
        parent.text = parent.text.value_or("") + s;
}

// A name from the input for a message: at most 40 code points.
std::string shownName(const std::string& s)
{
    const std::size_t cut = cpToByte(s, 40);
    return sanitizeUtf8(s.substr(0, cut)) + (cut < s.size() ? "..." : "");
}

void addAttribs(const UsjObject& obj, ParentElement& el)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k == "type" || k == "content")
            continue;
        if (k != "marker" && k != "@type" && !isAsciiXmlName(k))
            throw UsjError("USJ key '" + shownName(k) + "' is not a USX attribute name");
        if (k == "marker")
            el.set("style", valueText(it.value()));
        else if (k == "@type")
            el.set("type", valueText(it.value()));
        else
            el.set(k, valueText(it.value()));
    }
}

// As deep as a USX file may nest (parsexml): deeper objects would overflow
// the stack of the walks over the tree.
constexpr int kMaxUsjDepth = 512;

ParentElement* convertAt(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory, int depth);

void addContent(const UsjObject& obj, ParentElement& el, const ElementFactory& factory, int depth)
{
    auto c = obj.find("content");
    if (c == obj.end() || !c->is_array())
        return;
    for (const auto& item : *c) {
        if (item.is_string())
            addText(el, item.get<std::string>());
        else if (item.is_object())
            convertAt(item, el, factory, depth + 1);
    }
}

ParentElement* convertAt(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory, int depth)
{
    if (depth >= kMaxUsjDepth)
        throw UsjError("USJ objects nested deeper than " + std::to_string(kMaxUsjDepth) + " levels");
    auto t = obj.find("type");
    if (t == obj.end())
        throw UsjError("USJ object has no type");
    std::string tag = valueText(*t);
    if (startsWith(tag, "table:"))
        tag.erase(0, 6);
    if (!isAsciiXmlName(tag))
        throw UsjError("USJ type '" + shownName(tag) + "' is not a USX element name");
    ParentElement* el = parent.append(factory(tag, Attribs{}, &parent, Pos()));
    addAttribs(obj, *el);
    addContent(obj, *el, factory, depth);
    return el;
}

} // namespace

std::pair<UsjObject, UsjAction> convert_usx(const ParentElement& el)
{
    if ((el.tag == "chapter" || el.tag == "verse") && el.attrib.has("eid"))
        return {UsjObject(), UsjAction::Ignore};
    UsjObject obj = UsjObject::object();
    // The reader takes one "table:" off, so a tag that begins with it keeps it.
    const bool prefixed = el.tag == "row" || el.tag == "cell" || startsWith(el.tag, "table:");
    obj["type"] = prefixed ? "table:" + el.tag : el.tag;
    if (const std::string* st = el.style(); st && !st->empty())
        obj["marker"] = *st;
    for (const auto& [k, v] : el.attrib) {
        if (k.empty() || k[0] == ' ' || k == "style" || k == "vid" || k == "closed" || k == "status")
            continue;
        obj[k == "type" ? "@type" : k] = v;
    }
    UsjObject content = UsjObject::array();
    if (el.text && !el.text->empty())
        content.push_back(*el.text);
    for (const auto& cp : el.children()) {
        const ParentElement& c = *cp;
        auto [co, action] = convert_usx(c);
        if (action == UsjAction::Append)
            content.push_back(std::move(co));
        else if (action == UsjAction::Merge)
            for (auto& x : co)
                content.push_back(std::move(x));
        if (c.tail && keepTail(c, el, *c.tail))
            content.push_back(*c.tail);
    }
    if (!content.empty() || !noEmptyContent(el))
        obj["content"] = std::move(content);
    return {std::move(obj), UsjAction::Append};
}

UsjObject usxtousj(const ParentElement& root)
{
    UsjObject obj = convert_usx(root).first;
    if (obj.is_null())
        obj = UsjObject::object();
    obj["type"] = kUsjSpecName; // keeps its place as the first key
    if (!obj.contains("content"))
        obj["content"] = UsjObject::array();
    if (!obj.contains("version"))
        obj["version"] = kUsjVersion;
    return obj;
}

ElementPtr usjtousx(const UsjObject& usj, const ElementFactory& factory)
{
    if (!usj.is_object() || !usj.contains("content"))
        throw UsjError("USJ object has no content");
    ElementPtr root = factory("usx", Attribs{}, nullptr, Pos());
    addAttribs(usj, *root);
    root->attrib.erase("style");
    addContent(usj, *root, factory, 0);
    return root;
}

ParentElement* convert_usj(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory)
{
    int depth = 0;
    for (const ParentElement* p = &parent; p->getparent(); p = p->getparent())
        ++depth;
    return convertAt(obj, parent, factory, depth + 1);
}

} // namespace inkstave
