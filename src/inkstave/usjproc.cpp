#include "inkstave/usjproc.h"

#include "inkstave/detail/refshared.h"
#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace inkstave {

using namespace std::literals;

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

// A white-space tail is kept only where it separates inline content (a
// line end between two words too: "\\w said\\w*\\qt-e\\*" at the end of a
// line and a word on the next).
bool keepTail(const ParentElement& child, const ParentElement& parent, const std::string& tail)
{
    if (tail.empty())
        return false;
    if (!isBlank(tail))
        return true;
    const bool blockParent = parent.tag == "usx"sv || parent.tag == "table"sv || parent.tag == "row"sv;
    return !isBlock(child) && !blockParent;
}

bool noEmptyContent(const ParentElement& el)
{
    if (el.tag == "chapter"sv || el.tag == "verse"sv || el.tag == "optbreak"sv || el.tag == "ms"sv)
        return true;
    const std::string* st = el.attrib.find("style");
    return st && (*st == "va"sv || *st == "ca"sv || *st == "b"sv);
}

std::string valueText(const UsjObject& v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

bool isCVEnd(const ParentElement& el)
{
    return (el.tag == "chapter"sv || el.tag == "verse"sv) && el.attrib.has("eid");
}

// A text of a content list (an element's text, a written child's tail)
// with the tails of the chapter and verse ends after it, which are not
// written: a reader puts them there, so they are written there. i is the
// index of the child after the text, and ends past those ends; the text is
// copied into scratch only when an end adds to it.
const std::string* withEndTails(const ParentElement& el, std::size_t& i, const std::optional<std::string>& text,
                                std::string& scratch)
{
    const std::string* r = text ? &*text : nullptr;
    for (; i < el.size() && isCVEnd(el[i]); ++i) {
        const std::optional<std::string>& t = el[i].tail;
        if (!t || !keepTail(el[i], el, *t))
            continue;
        if (r != &scratch) {
            scratch = r ? *r : std::string();
            r = &scratch;
        }
        scratch += *t;
    }
    return r;
}

void addText(ParentElement& parent, const std::string& s)
{
    std::optional<std::string>& slot = parent.empty() ? parent.text : parent.lastChild()->tail;
    if (slot)
        slot->append(s);
    else
        slot = s;
}

// A marker the USFM writer can write so that it reads back the same (no
// blank, bar or backslash, which the readers would take apart; a star only
// where the reader keeps it, after a paragraph's or a milestone's).
bool isMarkerName(const UsjObject& v, std::string_view type)
{
    if (startsWith(type, "table:"))
        type.remove_prefix(6);
    return v.is_string() && isUsfmMarkerName(markerOfStyle(type, v.get_ref<const std::string&>()));
}

// The book, chapter and verse reached while converting, for messages.
struct UsjPlace {
    std::string book, chapter, verse;
    void pass(const ParentElement& el)
    {
        if (el.tag == "book"sv)
            book = el.get("code");
        else if (el.tag == "chapter"sv && el.attrib.has("number")) {
            chapter = el.get("number");
            verse.clear();
        } else if (el.tag == "verse"sv && el.attrib.has("number"))
            verse = el.get("number");
    }
    std::string str() const
    {
        if (book.empty() && chapter.empty())
            return "at the start of the book";
        std::string s = "after " + (book.empty() ? std::string("the book's start") : book);
        if (!chapter.empty())
            s += " " + chapter + (verse.empty() ? "" : ":" + verse);
        return s;
    }
};

// The keys of one USJ object: the last of each repeated key counts.
struct UsjKeys {
    const UsjObject* type = nullptr;
    const UsjObject* content = nullptr;
    Attribs attribs;
};

// where: "an element" or "the root"; place: where it stands, for messages
// (" (after GEN 1:2)"), or empty.
UsjKeys readKeys(const UsjObject& obj, const std::string& where, const std::string& place = {})
{
    UsjKeys k;
    const auto type = obj.find("type");
    const std::string_view typeName =
        type != obj.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        if (key == "type"sv) {
            k.type = &it.value();
        } else if (key == "content"sv) {
            k.content = &it.value();
        } else {
            const std::string name = key == "marker"sv ? "style" : key == "@type"sv ? "type" : key;
            if (key == "marker"sv && !isMarkerName(it.value(), typeName))
                throw UsjError("USJ marker " + it.value().dump() + " of " + where + " is not a valid marker name" +
                               place);
            if (!isXmlName(name))
                throw UsjError("USJ key '" + key + "' of " + where + " is not a valid attribute name" + place);
            k.attribs.set(name, valueText(it.value()));
        }
    }
    return k;
}

void addContent(const UsjObject* c, ParentElement& el, const ElementFactory& factory, int depth, UsjPlace& place);

ParentElement* convertUsj(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory, int depth,
                          UsjPlace& place)
{
    if (depth >= kMaxUsjDepth)
        throw UsjError("USJ elements nested deeper than " + std::to_string(kMaxUsjDepth) + " levels");
    const std::string at = " (" + place.str() + ")";
    UsjKeys k = readKeys(obj, "an element", at);
    if (!k.type)
        throw UsjError("USJ object has no type");
    std::string tag = valueText(*k.type);
    if (startsWith(tag, "table:"))
        tag.erase(0, 6);
    if (!isXmlName(tag))
        throw UsjError("USJ type '" + valueText(*k.type) + "' is not a valid element name" + at);
    ParentElement* el = parent.append(factory(tag, std::move(k.attribs), &parent, Pos()));
    if (std::string why = unwritableValue(*el); !why.empty())
        throw UsjError("USJ " + why + " (" + place.str() + ")");
    place.pass(*el);
    addContent(k.content, *el, factory, depth, place);
    // Again with its content (a note's text after no caller).
    if (std::string why = unwritableValue(*el); !why.empty())
        throw UsjError("USJ " + why + " (" + place.str() + ")");
    return el;
}

// The element's name in messages: its type, and its marker when it has one.
std::string describe(const ParentElement& el)
{
    const std::string* st = el.style();
    return el.tag == "usx"sv ? std::string("the root") : el.tag + (st ? "[" + *st + "]" : std::string());
}

void addContent(const UsjObject* c, ParentElement& el, const ElementFactory& factory, int depth, UsjPlace& place)
{
    if (!c)
        return;
    // Content is a list of texts and elements; anything else would be lost.
    if (!c->is_array())
        throw UsjError("USJ content of " + describe(el) + " is " + excerpt(c->dump()) + ", not a list (" + place.str() +
                       ")");
    for (const auto& item : *c) {
        if (item.is_string())
            addText(el, item.get_ref<const std::string&>());
        else if (item.is_object())
            convertUsj(item, el, factory, depth + 1, place);
        else
            throw UsjError("USJ content of " + describe(el) + " holds " + excerpt(item.dump()) +
                           ", neither a text nor an element (" + place.str() + ")");
    }
}

// Builds the object from parse events: keys are appended without a search
// (the conversion takes the last of a repeated key), and nesting is capped.
class UsjBuilder {
public:
    using Obj = UsjObject;
    Obj root;

    bool null() { return put(Obj(nullptr)); }
    bool boolean(bool b) { return put(Obj(b)); }
    bool number_integer(Obj::number_integer_t v) { return put(Obj(v)); }
    bool number_unsigned(Obj::number_unsigned_t v) { return put(Obj(v)); }
    bool number_float(Obj::number_float_t v, const std::string&) { return put(Obj(v)); }
    bool string(std::string& v) { return put(Obj(std::move(v))); }
    bool binary(Obj::binary_t& v) { return put(Obj(std::move(v))); }
    bool start_object(std::size_t) { return open(Obj::object()); }
    bool start_array(std::size_t) { return open(Obj::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k)
    {
        auto& m = stack_.back()->get_ref<Obj::object_t&>();
        m.Container::emplace_back(std::move(k), nullptr);
        slot_ = &m.back().second;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Obj::exception& ex)
    {
        if (const auto* pe = dynamic_cast<const Obj::parse_error*>(&ex))
            throw *pe;
        throw UsjError(ex.what());
    }

private:
    std::vector<Obj*> stack_;
    Obj* slot_ = nullptr;

    Obj* place(Obj&& v)
    {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Obj& top = *stack_.back();
        if (top.is_array()) {
            top.get_ref<Obj::array_t&>().push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Obj&& v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Obj&& v)
    {
        // An element is an object and its content array: two levels each.
        if (stack_.size() > 2 * static_cast<std::size_t>(kMaxUsjDepth) + 2)
            throw UsjError("USJ elements nested deeper than " + std::to_string(kMaxUsjDepth) + " levels");
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        return true;
    }
};

// Levels of objects and arrays written indented; deeper ones on one line.
constexpr int kIndentLevels = 32;

void dumpScalar(std::string& out, const UsjObject& v, bool ascii)
{
    out += v.dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

void dumpUsj(std::string& out, const UsjObject& v, bool ascii, int level)
{
    const bool obj = v.is_object();
    if (!(obj || v.is_array()) || v.empty() || level >= kIndentLevels) {
        dumpScalar(out, v, ascii);
        return;
    }
    out += obj ? "{\n" : "[\n";
    const std::size_t n = v.size();
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        out.append(2 * static_cast<std::size_t>(level + 1), ' ');
        if (obj) {
            dumpScalar(out, UsjObject(it.key()), ascii);
            out += ": ";
        }
        dumpUsj(out, it.value(), ascii, level + 1);
        out += i + 1 < n ? ",\n" : "\n";
    }
    out.append(2 * static_cast<std::size_t>(level), ' ');
    out += obj ? '}' : ']';
}

// Writes the USJ text of a USX tree straight from the tree, without building
// the object first: the same text as usjText(usxtousj(root)), at half the
// time and memory. Trees that carry an attribute named "marker" or "content"
// (which the object form folds into its own keys) go the object way.
// The bytes a JSON string cannot hold as they are (controls, the quote and
// the backslash; with ASCII output also DEL), and the first bytes of
// multi-byte characters, which are checked.
constexpr std::array<bool, 256> jsonStops(bool ascii)
{
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = b < 0x20 || b == '"' || b == '\\' || (ascii && b == 0x7F) || b >= 0x80;
    return t;
}
constexpr std::array<bool, 256> kJsonStop = jsonStops(false);
constexpr std::array<bool, 256> kJsonStopAscii = jsonStops(true);

class UsjTextWriter {
public:
    UsjTextWriter(std::string& out, bool ascii) : out_(out), ascii_(ascii) {}

    static bool direct(const ParentElement& el)
    {
        for (const auto& a : el.attrib)
            if (a.first == "marker"sv || a.first == "content"sv)
                return false;
        for (const auto& c : el.children())
            if (!direct(*c))
                return false;
        return true;
    }

    // The punctuation of one object or array: indented below level 32, on
    // one line from there.
    struct Obj {
        UsjTextWriter& w;
        int level;
        bool array;
        bool first = true;
        Obj(UsjTextWriter& wr, int lv, bool arr = false) : w(wr), level(lv), array(arr) { w.out_ += array ? '[' : '{'; }
        // ",", a line end and the indent, taken from one buffer.
        static const std::string& breaks()
        {
            static const std::string b = ",\n" + std::string(2 * kIndentLevels + 2, ' ');
            return b;
        }
        ~Obj()
        {
            if (!first && level < kIndentLevels)
                w.out_.append(breaks(), 1, 1 + 2 * static_cast<std::size_t>(level));
            w.out_ += array ? ']' : '}';
        }
        void item()
        {
            if (level < kIndentLevels)
                w.out_.append(breaks(), first ? 1 : 0, (first ? 1 : 2) + 2 * static_cast<std::size_t>(level + 1));
            else if (!first)
                w.out_ += ',';
            first = false;
        }
        void key(std::string_view k)
        {
            item();
            w.string(k);
            w.out_.append(": ", level < kIndentLevels ? 2 : 1);
        }
        // One of the object's own keys, given quoted with its ": " (written
        // as key writes it).
        void ownKey(std::string_view quoted)
        {
            item();
            w.out_.append(quoted.data(), level < kIndentLevels ? quoted.size() : quoted.size() - 1);
        }
    };

    void root(const ParentElement& el)
    {
        RootState s;
        rootStart(el, s);
        for (const auto& cp : el.children())
            rootChild(el, *cp, s);
        rootEnd(s);
    }

    // The root written in pieces: its keys and the start of its content,
    // each child with its tail, and the end.
    struct RootState {
        std::optional<Obj> obj, content;
        bool version = false;
        // The text last met (the root's own, or a child's tail with the
        // tails of the ends after it), written when the next written child
        // or the end comes; blank is written only where the child keeps it.
        std::string pending;
        bool keepBlank = true;
    };
    void flushText(RootState& s)
    {
        if (!s.pending.empty() && (s.keepBlank || !isBlank(s.pending))) {
            s.content->item();
            string(s.pending);
        }
        s.pending.clear();
    }
    void rootStart(const ParentElement& el, RootState& s)
    {
        s.obj.emplace(*this, 0);
        s.obj->ownKey("\"type\": ");
        string(kUsjSpecName);
        if (const std::string* st = el.style(); st && !st->empty()) {
            s.obj->ownKey("\"marker\": ");
            string(*st);
        }
        attributes(*s.obj, el, &s.version);
        s.obj->ownKey("\"content\": ");
        s.content.emplace(*this, 1, true);
        s.pending = el.text ? *el.text : std::string();
        s.keepBlank = true;
    }
    void rootChild(const ParentElement& el, const ParentElement& c, RootState& s)
    {
        if (ignored(c)) {
            if (c.tail && keepTail(c, el, *c.tail))
                s.pending += *c.tail;
            return;
        }
        flushText(s);
        s.content->item();
        element(c, 2);
        s.pending = c.tail ? *c.tail : std::string();
        s.keepBlank = keepTail(c, el, " ");
    }
    void rootEnd(RootState& s)
    {
        flushText(s);
        s.content.reset();
        if (!s.version) {
            s.obj->ownKey("\"version\": ");
            string(kUsjVersion);
        }
        s.obj.reset();
    }

private:
    static bool ignored(const ParentElement& el) { return isCVEnd(el); }

    static bool hasContent(const ParentElement& el)
    {
        if (el.text && !el.text->empty())
            return true;
        for (const auto& c : el.children())
            if (!ignored(*c) || (c->tail && keepTail(*c, el, *c->tail)))
                return true;
        return false;
    }

    void attributes(Obj& o, const ParentElement& el, bool* version)
    {
        for (const auto& [k, v] : el.attrib) {
            if (k.empty() || k[0] == ' ' || k == "style"sv || k == "vid"sv || k == "closed"sv || k == "status"sv)
                continue;
            if (version && k == "version"sv)
                *version = true;
            o.key(k == "type"sv ? std::string_view("@type") : std::string_view(k));
            string(v);
        }
    }

    void element(const ParentElement& el, int level)
    {
        Obj o(*this, level);
        const bool prefixed = el.tag == "row"sv || el.tag == "cell"sv || startsWith(el.tag, "table:");
        o.ownKey("\"type\": ");
        string(prefixed ? "table:" + el.tag : el.tag);
        if (const std::string* st = el.style(); st && !st->empty()) {
            o.ownKey("\"marker\": ");
            string(*st);
        }
        attributes(o, el, nullptr);
        if (hasContent(el) || !noEmptyContent(el)) {
            o.ownKey("\"content\": ");
            content(el, level + 1);
        }
    }

    void content(const ParentElement& el, int level)
    {
        Obj a(*this, level, true);
        std::string scratch;
        std::size_t i = 0;
        if (const std::string* t = withEndTails(el, i, el.text, scratch); t && !t->empty()) {
            a.item();
            string(*t);
        }
        while (i < el.size()) {
            const ParentElement& c = el[i++];
            a.item();
            element(c, level + 1);
            if (const std::string* t = withEndTails(el, i, c.tail, scratch); t && keepTail(c, el, *t)) {
                a.item();
                string(*t);
            }
        }
    }

    // The first byte from i on that the string cannot take as it is (see
    // jsonStops), eight bytes at a time while none is.
    std::size_t firstStop(std::string_view s, std::size_t i, const std::array<bool, 256>& stop) const
    {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            std::uint64_t hit = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zeroByte(w ^ (kOnes * '"')) |
                                zeroByte(w ^ (kOnes * '\\'));
            if (ascii_)
                hit |= zeroByte(w ^ (kOnes * 0x7F));
            if (hit)
                break;
        }
        while (i < s.size() && !stop[static_cast<unsigned char>(s[i])])
            ++i;
        return i;
    }

    // A JSON string as the object form's dump writes it (one that is not
    // valid UTF-8 through the dump itself): the bytes are checked as they
    // are escaped.
    void string(std::string_view s)
    {
        static const char hex[] = "0123456789abcdef";
        auto u = [&](unsigned cp) {
            char e[6] = {'\\', 'u', hex[(cp >> 12) & 0xF], hex[(cp >> 8) & 0xF], hex[(cp >> 4) & 0xF], hex[cp & 0xF]};
            out_.append(e, 6);
        };
        const std::size_t mark = out_.size();
        const std::array<bool, 256>& stop = ascii_ ? kJsonStopAscii : kJsonStop;
        std::size_t i = firstStop(s, 0, stop);
        if (i == s.size()) {
            // Nothing to escape or check (most strings): one copy.
            out_.resize(mark + s.size() + 2);
            char* d = out_.data() + mark;
            d[0] = '"';
            std::memcpy(d + 1, s.data(), s.size());
            d[s.size() + 1] = '"';
            return;
        }
        out_ += '"';
        std::size_t run = 0; // start of the bytes not yet copied
        while (i < s.size()) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (!stop[b]) {
                i = firstStop(s, i, stop);
                continue;
            }
            if (b >= 0x80) {
                const std::size_t at = i;
                const char32_t cp = decodeUtf8(s, i);
                if (cp == kReplacementChar && i - at == 1) {
                    out_.resize(mark);
                    dumpScalar(out_, UsjObject(std::string(s)), ascii_);
                    return;
                }
                // Checked UTF-8 goes out with the run around it, in one copy.
                if (!ascii_)
                    continue;
                out_.append(s.substr(run, at - run));
                if (cp > 0xFFFF) {
                    u(0xD7C0 + (static_cast<unsigned>(cp) >> 10));
                    u(0xDC00 + (static_cast<unsigned>(cp) & 0x3FF));
                } else {
                    u(static_cast<unsigned>(cp));
                }
            } else if (b == 0x7F) {
                out_.append(s.substr(run, i - run));
                const char32_t cp = decodeUtf8(s, i);
                if (cp > 0xFFFF) {
                    u(0xD7C0 + (static_cast<unsigned>(cp) >> 10));
                    u(0xDC00 + (static_cast<unsigned>(cp) & 0x3FF));
                } else {
                    u(static_cast<unsigned>(cp));
                }
            } else {
                out_.append(s.substr(run, i - run));
                switch (b) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    u(b);
                }
                ++i;
            }
            run = i;
        }
        out_.append(s.substr(run));
        out_ += '"';
    }

    std::string& out_;
    bool ascii_;
};

} // namespace

struct UsjPieces::State {
    UsjTextWriter writer;
    UsjTextWriter::RootState root;
    State(std::string& out, bool ascii) : writer(out, ascii) {}
};

UsjPieces::UsjPieces(std::string& out, bool ensureAscii) : st_(std::make_unique<State>(out, ensureAscii)) {}

UsjPieces::~UsjPieces() = default;

bool UsjPieces::start(const ParentElement& root)
{
    if (root.attrib.has("marker") || root.attrib.has("content"))
        return false;
    st_->writer.rootStart(root, st_->root);
    return true;
}

bool UsjPieces::child(const ParentElement& root, const ParentElement& c)
{
    if (!UsjTextWriter::direct(c))
        return false;
    st_->writer.rootChild(root, c, st_->root);
    return true;
}

void UsjPieces::finish()
{
    st_->writer.rootEnd(st_->root);
}

std::string usjTextOf(const ParentElement& root, bool ensureAscii)
{
    if (!UsjTextWriter::direct(root) || root.tag == "chapter"sv || root.tag == "verse"sv)
        return usjText(usxtousj(root), ensureAscii);
    std::string out;
    out.reserve(4096);
    UsjTextWriter(out, ensureAscii).root(root);
    out += '\n';
    return out;
}

std::pair<UsjObject, UsjAction> convert_usx(const ParentElement& el)
{
    if ((el.tag == "chapter"sv || el.tag == "verse"sv) && el.attrib.has("eid"))
        return {UsjObject(), UsjAction::Ignore};
    UsjObject obj = UsjObject::object();
    // The reader takes one "table:" off, so a tag that begins with it keeps it.
    const bool prefixed = el.tag == "row"sv || el.tag == "cell"sv || startsWith(el.tag, "table:");
    obj["type"] = prefixed ? "table:" + el.tag : el.tag;
    if (const std::string* st = el.style(); st && !st->empty())
        obj["marker"] = *st;
    auto& keys = obj.get_ref<UsjObject::object_t&>();
    for (const auto& [k, v] : el.attrib) {
        if (k.empty() || k[0] == ' ' || k == "style"sv || k == "vid"sv || k == "closed"sv || k == "status"sv)
            continue;
        if (k == "marker"sv || k == "content"sv)
            obj[k] = v; // the object's own keys: as they come
        else
            keys.Container::emplace_back(k == "type"sv ? "@type" : k, v); // names of one element are distinct
    }
    UsjObject content = UsjObject::array();
    std::string scratch;
    std::size_t i = 0;
    if (const std::string* t = withEndTails(el, i, el.text, scratch); t && !t->empty())
        content.push_back(*t);
    while (i < el.size()) {
        const ParentElement& c = el[i++];
        auto [co, action] = convert_usx(c);
        if (action == UsjAction::Append)
            content.push_back(std::move(co));
        else if (action == UsjAction::Merge)
            for (auto& x : co)
                content.push_back(std::move(x));
        if (const std::string* t = withEndTails(el, i, c.tail, scratch); t && keepTail(c, el, *t))
            content.push_back(*t);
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
    if (!usj.is_object())
        throw UsjError("USJ object has no content");
    UsjKeys k = readKeys(usj, "the root");
    if (!k.content)
        throw UsjError("USJ object has no content");
    // A USJ without a version is the version the USJ writer writes then.
    if (!k.attribs.has("version"))
        k.attribs.set("version", kUsjVersion);
    ElementPtr root = factory("usx", std::move(k.attribs), nullptr, Pos());
    UsjPlace place;
    addContent(k.content, *root, factory, 0, place);
    if (std::string why = unwritableValue(*root); !why.empty())
        throw UsjError("USJ " + why);
    return root;
}

ParentElement* convert_usj(const UsjObject& obj, ParentElement& parent, const ElementFactory& factory)
{
    UsjPlace place;
    return convertUsj(obj, parent, factory, 1, place);
}

UsjObject parseUsj(std::string_view json)
{
    if (startsWith(json, "\xEF\xBB\xBF"))
        json.remove_prefix(3);
    UsjBuilder b;
    UsjObject::sax_parse(json.begin(), json.end(), &b);
    return std::move(b.root);
}

std::string usjText(const UsjObject& usj, bool ensureAscii)
{
    std::string out;
    dumpUsj(out, usj, ensureAscii, 0);
    out += '\n';
    return out;
}

} // namespace inkstave
