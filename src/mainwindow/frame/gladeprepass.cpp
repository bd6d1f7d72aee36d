/*
 * Runs the interface description through expat once and writes it out again as it goes, so that
 * edits and indexes come from the same pass. onStart settles what belongs to an element and pushes
 * a Frame; onText gathers its text there; onEnd pops it, alters the text and writes it. A text can
 * be changed only at the end tag, when it is whole, whereas attributes are changed before the
 * start tag is written. The callbacks share one State, which points to the caller's options and to
 * the index being filled.
 */
#include "mainwindow/frame/gladeprepass.h"

#include "inkstave/text.h"
#include "inkstave/xmlutils.h"
#include "mainwindow/frame/windowerror.h"
#include "services/base/error.h"
#include "services/i18n.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qs::window {

namespace {

// What is decided at an element's start tag and needed at its end tag; the stack holds one per
// open element.
struct Frame {
    bool translate = false;
    bool absolute = false;
    std::string propName; // the name of a property element
    std::string text;
};

struct State {
    const GladePrepassOptions* opts;
    GladeIndex* out;
    XML_Parser parser = nullptr;
    std::vector<Frame> stack;
    // The id of the object opened last, to which the properties that follow are credited; an
    // object without an id empties it.
    std::optional<std::string> currentId;
    std::string error;

    std::string tr(const std::string& s) const
    {
        // An empty text must not reach the catalogue: gettext answers it with the catalogue's
        // header.
        if (s.empty())
            return s;
        return opts->translate ? opts->translate(s) : _(s);
    }
    // Writes text that stands before a child element, as it is, so that it keeps its place ahead
    // of the child's tag; only the text after the last child is left for onEnd.
    void flushText()
    {
        if (!stack.empty() && !stack.back().text.empty()) {
            out->xml += inkstave::usfmToUsxEscapes(stack.back().text);
            stack.back().text.clear();
        }
    }
};

void addFind(State& st, const std::string& text, int weight)
{
    if (!st.currentId || inkstave::startsWith(*st.currentId, "lb_") || inkstave::startsWith(*st.currentId, "l_"))
        return;
    st.out->finddata[inkstave::asciiLower(text)] = {*st.currentId, weight};
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** attrs)
{
    auto& st = *static_cast<State*>(ud);
    st.flushText();
    const std::string el = name;
    Frame f;
    std::vector<std::pair<std::string, std::string>> as;
    for (int i = 0; attrs[i]; i += 2)
        as.emplace_back(attrs[i], attrs[i + 1]);
    auto attr = [&](const char* k) -> const std::string* {
        for (auto& [n, v] : as)
            if (n == k)
                return &v;
        return nullptr;
    };
    // The attribute is dropped so that the builder does not translate the text a second time.
    // Erasing comes before the lookups below, whose pointers into the list it would upset.
    if (auto it = std::find_if(as.begin(), as.end(), [](auto& a) { return a.first == "translatable"; });
        it != as.end()) {
        f.translate = true;
        as.erase(it);
    } else if (const std::string* n = attr("name"); n && *n == "name")
        f.translate = true;
    if (const std::string* n = attr("name"); n && (*n == "pixbuf" || *n == "icon" || *n == "logo"))
        f.absolute = true;
    if (el == "property")
        if (const std::string* n = attr("name"))
            f.propName = *n;
    if (el == "signal")
        if (const std::string* h = attr("handler"))
            st.out->handlers.push_back(*h);
    if (el == "object") {
        const std::string* id = attr("id");
        st.currentId = id ? std::optional<std::string>(*id) : std::nullopt;
        if (id) {
            // Points into the attribute list, so a new class is what the loop further down writes
            // out.
            std::string* cls = nullptr;
            for (auto& [n, v] : as)
                if (n == "class")
                    cls = &v;
            if (cls && (*id == "txbf_copyright" || *id == "txbf_colophon"))
                *cls = "GtkSourceBuffer";
            else if (cls && (*id == "textv_copyright" || *id == "textv_colophon"))
                *cls = "GtkSourceView";
            else {
                std::string group, value;
                if (splitRadioId(*id, group, value))
                    st.out->radios[group].insert(value);
            }
            if (isControlId(*id)) {
                st.out->allControls.push_back(*id);
                if (inkstave::startsWith(*id, "btn_") && !st.opts->vocabularyButtons.count(*id))
                    st.out->btnControls.insert(*id);
            }
        }
    }
    // Tags are rebuilt from the parsed parts, so the values, already unescaped by expat, have to
    // be escaped again.
    st.out->xml += "<" + el;
    for (auto& [n, v] : as)
        st.out->xml += " " + n + "=\"" + inkstave::attribEscapes(v) + "\"";
    st.out->xml += ">";
    st.stack.push_back(std::move(f));
}

// Expat reports an end tag only for a matching start tag, so the stack holds a frame here.
void XMLCALL onEnd(void* ud, const XML_Char* name)
{
    auto& st = *static_cast<State*>(ud);
    Frame f = std::move(st.stack.back());
    st.stack.pop_back();
    std::string text = std::move(f.text);
    if (f.translate)
        text = st.tr(text);
    // Comes after translation, so the folder never becomes part of a catalogue key.
    if (f.absolute && !text.empty())
        text = (st.opts->datadir / text).string();
    if (f.propName == "name" || f.propName == "tooltip-text" || f.propName == "label") {
        addFind(st, text, f.propName == "tooltip-text" ? 1 : 4);
        if (f.propName == "name" && st.currentId && !inkstave::startsWith(*st.currentId, "lb_") &&
            !inkstave::startsWith(*st.currentId, "l_"))
            st.out->widgetnames[*st.currentId] = text;
    }
    st.out->xml += inkstave::usfmToUsxEscapes(text);
    st.out->xml += "</" + std::string(name) + ">";
}

void XMLCALL onText(void* ud, const XML_Char* s, int len)
{
    auto& st = *static_cast<State*>(ud);
    if (st.stack.empty())
        return;
    // Expat may hand over one text in several pieces, hence the appending.
    st.stack.back().text.append(s, static_cast<std::size_t>(len));
}

// Stopping without resumption makes XML_Parse return an error, and the reason kept here replaces
// expat's general message about an aborted parse.
void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*)
{
    auto& st = *static_cast<State*>(ud);
    st.error = "entity declarations are not allowed";
    XML_StopParser(st.parser, XML_FALSE);
}

} // namespace

bool isControlId(const std::string& id)
{
    static const std::set<std::string> prefixes = {"bl",  "btn", "bx", "c",     "col", "ecb",  "ex",
                                                   "fcb", "fr",  "gr", "l",     "lb",  "r",    "s",
                                                   "scr", "t",   "tb", "textv", "tv",  "rule", "img"};
    const auto us = id.find('_');
    // The whole prefix has to match: "btn_menu_level" gives "btn" and counts, "b_print" gives "b"
    // and does not.
    return us != std::string::npos && prefixes.count(id.substr(0, us));
}

bool splitRadioId(const std::string& id, std::string& group, std::string& value)
{
    if (!inkstave::startsWith(id, "r_"))
        return false;
    // For "r_a_b_c" the last "_" is at 5, so the group is the 3 characters from 2, "a_b", and the
    // value is "c". "r_x" has only the "_" at 1 and is refused.
    const auto last = id.rfind('_');
    if (last <= 1)
        return false;
    group = id.substr(2, last - 2);
    value = id.substr(last + 1);
    // "r__x" is refused for its empty group, though both outputs have been written by then; use
    // them only on true.
    return !group.empty();
}

GladeIndex gladePrepass(const std::string& text, const GladePrepassOptions& opts)
{
    GladeIndex idx;
    State st;
    st.opts = &opts;
    st.out = &idx;
    // Owned here so that the parser is freed on the throw below as well.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                                    XML_ParserFree);
    st.parser = parser.get();
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(st.parser, onText);
    XML_SetEntityDeclHandler(st.parser, onEntityDecl);
    idx.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The text goes in as one final chunk, so an element left open at its end is an error too.
    if (XML_Parse(st.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
        const std::string why = st.error.empty() ? XML_ErrorString(XML_GetErrorCode(st.parser)) : st.error;
        throw WindowError("The interface description does not read (line " +
                          std::to_string(XML_GetCurrentLineNumber(st.parser)) + ", column " +
                          std::to_string(XML_GetCurrentColumnNumber(st.parser)) + "): " + why);
    }
    return idx;
}

} // namespace qs::window
