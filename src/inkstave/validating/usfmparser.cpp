/*
 * Builds the parsers that turn USFM text into a USX tree and runs them. UsfmParserBackend makes
 * groups and terminals while a grammar is walked; its open nodes form a stack, and named terminals
 * sit in one table shared by the whole process. During a parse the terminals yield text,
 * UsfmGroup::shape unwraps what a group collected and hands it to the group's result function,
 * which makes an Attribute or Element, and Element::asEt turns the finished element into a
 * document tree. TextState carries the input and the captures that back references compare with.
 * parseusfm ties this together and rewords failures in terms of markers.
 */
#include "inkstave/validating/usfmparser.h"

#include "inkstave/grammar.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace inkstave::validating {

// ---- values (the parts that know attributes and elements) ------------------------

std::string Value::joinedText() const
{
    // Null and attribute values add nothing, so a list of an attribute and the text "a" joins to
    // "a".
    switch (kind_) {
    case Kind::Text:
        return text_;
    case Kind::List: {
        std::string s;
        for (const auto& i : items_)
            s += i.joinedText();
        return s;
    }
    // An element's attributes are held apart from its children, so only the text inside it counts,
    // at whatever depth.
    case Kind::Elem: {
        std::string s;
        for (const auto& c : element().children)
            s += c.joinedText();
        return s;
    }
    default:
        return {};
    }
}

std::string Value::repr() const
{
    // Readable form for traces and Element::str. Text is put in quotes as it stands, without
    // escaping, so the result is not meant to be read back.
    switch (kind_) {
    case Kind::Null:
        return "None";
    case Kind::Text:
        return "\"" + text_ + "\"";
    case Kind::List: {
        std::string s = "[";
        for (std::size_t i = 0; i < items_.size(); ++i)
            s += (i ? ", " : "") + items_[i].repr();
        return s + "]";
    }
    case Kind::Attr:
        return "Attribute(" + attribute().name + "=" + attribute().value.repr() + ")";
    case Kind::Elem:
        return element().str();
    }
    return {};
}

// ---- the state over a text ------------------------------------------------------------

TextState::TextState(std::string text, double timeout) : GlobalState(timeout), str(std::move(text)) {}

std::string_view TextState::operator()(std::size_t from, std::size_t to) const
{
    // Both ends are clamped, since substr throws when its start lies past the end. With 10 bytes
    // of text, (12, 5) becomes (10, 10) and gives an empty view.
    std::string_view s = str;
    from = std::min(from, s.size());
    to = std::min(std::max(to, from), s.size());
    return s.substr(from, to - from);
}

// The stack of values of capture n, created on demand; a negative n shares stack 0. The reference
// holds only until a higher n makes captures grow, so fetch it anew rather than keep it.
std::vector<std::string>& TextState::slots(int n)
{
    if (n < 0)
        n = 0;
    if (captures.size() <= static_cast<std::size_t>(n))
        captures.resize(static_cast<std::size_t>(n) + 1);
    auto& st = captures[static_cast<std::size_t>(n)];
    // With a bottom slot in place back() is valid for the callers even before any init.
    if (st.empty())
        st.emplace_back(); // the bottom slot
    return st;
}

// Opens a fresh, empty level for capture n, so that a nested construct can capture the same number
// without overwriting the outer value. Each init is to be paired with a release.
void TextState::init(int n)
{
    auto& st = slots(n);
    st.emplace_back();
    if (tracing())
        trace("sfmparser", "init capture " + std::to_string(n) + " depth " + std::to_string(st.size()));
}

void TextState::release(int n)
{
    // The bottom slot stays, so a release without an init leaves the stack usable and its value
    // unchanged.
    auto& st = slots(n);
    if (st.size() > 1)
        st.pop_back();
    if (tracing())
        trace("sfmparser", "release capture " + std::to_string(n) + " depth " + std::to_string(st.size()));
}

// Overwrites the innermost level of capture n. A value that is not all text is ignored, and the
// earlier capture remains.
void TextState::capture(int n, const Value& v)
{
    auto& st = slots(n);
    if (!v.allText())
        return;
    st.back() = v.joinedText();
    if (tracing())
        trace("sfmparser",
              "capture " + std::to_string(n) + " depth " + std::to_string(st.size()) + " = \"" + st.back() + "\"");
}

// A capture that was never set reads as empty text, which Reference then matches without consuming
// anything.
const std::string& TextState::getcapture(int n)
{
    return slots(n).back();
}

// ---- groups of the text layer --------------------------------------------------------

Value UsfmGroup::shape(std::vector<std::vector<Value>>&& collected, GlobalState& gs, std::size_t start)
{
    // The order matters here: the collected values are first reduced to one value, then given to
    // the result function, and what that returns is captured and handed on.
    Value v;
    if (collected.size() == 1) {
        // One pass: what the engine's list of lists comes to once the
        // one-item sequences are unwrapped.
        if (collected.front().size() == 1)
            v = std::move(collected.front().front());
        else
            v = Value(std::move(collected.front()));
    } else {
        // With no pass or several, the base class decides the shape. Leaving early on null keeps
        // an optional attribute that did not match from being created with no value.
        v = Group::shape(std::move(collected), gs, start);
        // An element is made even when it matched no value (an optional
        // break, a milestone without attributes): nothing else stands for it.
        if (v.isNull() && !(result && makesWhenEmpty))
            return v;
    }
    // Nested one-item lists collapse fully: [[["a"]]] ends as "a". The item is moved into a local
    // first because assigning to v destroys the list that holds it.
    while (v.isList() && v.items().size() == 1) {
        Value inner = std::move(v.items().front());
        v = std::move(inner);
    }
    // The group passes itself so that the function can read its current propmap; elem_start relies
    // on this.
    if (result)
        v = result(std::move(v), *this, start);
    if (capture && !v.isNull())
        gs.capture(*capture, v);
    return v;
}

// ---- terminals ----------------------------------------------------------------------

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// \uXXXX and \UXXXXXXXX replaced by the character they name (escaped when
// it means something in a pattern); escaped backslashes are left alone.
std::string expandCodepoints(std::string_view e)
{
    // Most patterns hold no such escape and are returned unchanged.
    if (e.find("\\u") == std::string_view::npos && e.find("\\U") == std::string_view::npos)
        return std::string(e);
    std::string r;
    r.reserve(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        // A lone backslash at the very end has nothing to pair with and is copied like an ordinary
        // character.
        if (e[i] != '\\' || i + 1 >= e.size()) {
            r += e[i];
            continue;
        }
        const char n = e[i + 1];
        const std::size_t digits = n == 'u' ? 4 : n == 'U' ? 8 : 0;
        if (digits && i + 2 + digits <= e.size() &&
            std::all_of(e.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        e.begin() + static_cast<std::ptrdiff_t>(i + 2 + digits), isHex)) {
            const auto cp = static_cast<char32_t>(std::stoul(std::string(e.substr(i + 2, digits)), nullptr, 16));
            r += Regex::escape(toUtf8(cp));
            i += 1 + digits;
            continue;
        }
        r += e[i];
        r += n;
        ++i;
    }
    return r;
}

// Index of the ")" closing the "(" at 0, honouring escapes and classes, or
// npos.
std::size_t closingParen(std::string_view re)
{
    if (re.empty() || re[0] != '(')
        return std::string_view::npos;
    // For "(a)(b)" the result is 2, not the last index, which is how plainOpener tells a single
    // group from a sequence of groups.
    int depth = 0;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const char c = re[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            // A "]" directly after "[" or "[^" is a member of the class and does not close it. A
            // class left open runs to the end, and the result is npos.
            if (j < re.size() && re[j] == '^')
                ++j;
            if (j < re.size() && re[j] == ']')
                ++j;
            for (; j < re.size() && re[j] != ']'; ++j)
                if (re[j] == '\\')
                    ++j;
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return i;
        }
    }
    return std::string_view::npos;
}

// Length of the opener of a group that an alternation may be put into: "("
// or "(?:"; 0 for other groups and for expressions that are not one group.
std::size_t plainOpener(std::string_view re)
{
    // "(a|b)" gives 1 and "(?:a)" gives 3. "(?=a)" gives 0, as does "(a)(b)", whose first
    // parenthesis closes before the end.
    if (re.size() < 2 || closingParen(re) != re.size() - 1)
        return 0;
    if (re[1] != '?')
        return 1;
    return re.size() >= 3 && re[2] == ':' ? 3 : 0;
}

bool hasTopLevelAlternation(std::string_view re)
{
    // True for "a|bc", false for "(a|b)c" and "[|]": only a bar outside groups and classes would
    // split the whole expression when something is joined to it.
    int depth = 0;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const char c = re[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < re.size() && re[j] == '^')
                ++j;
            if (j < re.size() && re[j] == ']')
                ++j;
            for (; j < re.size() && re[j] != ']'; ++j)
                if (re[j] == '\\')
                    ++j;
            i = j;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return false;
}

std::string cutText(std::string_view s, std::size_t n)
{
    if (s.size() <= n)
        return std::string(s);
    // n counts bytes. Stepping back over continuation bytes avoids cutting a UTF-8 character in
    // half: "éé" is 4 bytes, and with n = 3 the cut moves to 2 and leaves "é…". The ellipsis comes
    // on top of n.
    std::size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
        --k;
    return std::string(s.substr(0, k)) + "…";
}

} // namespace

// A kept terminal has its whole expression wrapped as group 1, which is where attempt looks for
// the text; a dumped one matches without giving a value. Code point escapes are expanded before
// the wrapping.
String::String(std::string expression, const ParserArgs& kw) : Parser(kw), keep(!kw.dump)
{
    std::string e = expandCodepoints(expression);
    re = keep ? "(" + e + ")" : e;
    name = "/" + e + "/";
}

String::~String() = default;

// Tries to fold the next parser into this one, so that one expression does the work of two.
// Returns what should stand in place of the pair: this alone when the merge succeeded, both when
// it did not.
std::vector<Parser*> String::merge(Parser* next, std::string_view mode)
{
    auto* s = dynamic_cast<String*>(next);
    if (!s)
        return {this, next};
    if (mode.find('|') != std::string_view::npos) {
        std::string add = s->re;
        // The added expression loses its outer group so that it can share this one's: "(a)" and
        // "(b)" become "(a|b)", where group 1 holds whichever side matched.
        if (std::size_t o = plainOpener(add))
            add = add.substr(o, add.size() - o - 1);
        if (plainOpener(re))
            re.insert(re.size() - 1, "|" + add);
        else
            re = "(" + re + "|" + add + ")";
    } else {
        // Two kept strings stay apart in a sequence, because attempt returns group 1 only and the
        // second text would be lost.
        if (keep && s->keep)
            return {this, next};
        // Concatenation keeps each side's alternation to itself.
        if (hasTopLevelAlternation(re))
            re = "(?:" + re + ")";
        // Without the brackets "a|b" followed by "c" would read "a|bc"; with them it is
        // "(?:a|b)c".
        re += hasTopLevelAlternation(s->re) ? "(?:" + s->re + ")" : s->re;
    }
    keep = keep || s->keep;
    name = "/" + re + "/";
    // A compiled expression would still be that of the old pattern; dropping it makes prepare
    // compile the merged one.
    rx_.reset();
    return {this};
}

std::string String::shortForm() const
{
    return "/" + re + "/" + (keep ? "!" : "");
}

std::string String::failMessage() const
{
    return "String (" + cutText(re, 120) + ") not found";
}

// Compiles on first need, so strings that are merged during building are not compiled for every
// intermediate pattern.
void String::prepare()
{
    if (!rx_)
        rx_ = std::make_unique<Regex>(re);
}

Outcome String::attempt(GlobalState& gs, std::size_t pos)
{
    if (!rx_)
        prepare();
    std::string_view in = gs.input();
    auto m = rx_->match(in, pos);
    if (!m) {
        // The failure is left in the state for the caller to report; the empty outcome says only
        // that nothing matched here.
        gs.err = ParseFail{ParseFail::Kind::String, pos, this, nullptr, {}};
        return {};
    }
    Outcome o{true, Value(), m->end(0)};
    // If group 1 took no part in the match, the value is empty text and not null. A dumped string
    // leaves the value null, though the position still advances.
    if (keep)
        o.value = Value(m->matched(1) ? std::string(m->group(1)) : std::string());
    return o;
}

// Matches again the text last captured under number n, as when an end marker has to repeat the
// name of its opener.
Reference::Reference(int n, const ParserArgs& kw) : Parser(kw), backref(n), keep(!kw.dump) {}

std::string Reference::shortForm() const
{
    return "⇐" + std::to_string(backref);
}

std::string Reference::failMessage() const
{
    return "String from backref (v) not found";
}

Outcome Reference::attempt(GlobalState& gs, std::size_t pos)
{
    // Captures exist only in a TextState; over any other state the reference compares with empty
    // text and succeeds without moving.
    auto* ts = dynamic_cast<TextState*>(&gs);
    static const std::string none;
    const std::string& v = ts ? ts->getcapture(backref) : none;
    std::string_view in = gs.input();
    // The position is checked first because substr throws past the end. Near the end the piece is
    // shorter than the capture and so compares unequal.
    if (pos <= in.size() && in.substr(pos, v.size()) == v) {
        Outcome o{true, Value(), pos + v.size()};
        if (keep)
            o.value = Value(v);
        return o;
    }
    gs.err = ParseFail{ParseFail::Kind::Backref, pos, this, nullptr, {}};
    return {};
}

// ---- result values -------------------------------------------------------------------

Attribute::Attribute(std::string n, Value v, std::optional<std::string> ov) : override(std::move(ov))
{
    // A list of two or more supplies its own name: ["lemma", "grace"] gives lemma = "grace"
    // whatever n says, and further items are ignored. Otherwise n is the name, with a one-item
    // list unwrapped.
    if (v.isList() && v.items().size() > 1) {
        name = v.items()[0].joinedText();
        value = v.items()[1];
    } else if (v.isList() && v.items().size() == 1) {
        name = std::move(n);
        value = v.items()[0];
    } else {
        name = std::move(n);
        value = std::move(v);
    }
}

Element::Element(const Value& items, std::string n, std::shared_ptr<const PropMap> pm, std::size_t off)
    : name(std::move(n)), propmap(std::move(pm)), offset(off)
{
    // The propmap is set before this call because add needs it to resolve a default attribute.
    add(items);
    if (tracing())
        trace("sfmparser", "Create Element(" + str() + ")");
}

// Null when there is no such attribute. The pointer leads into the attribute list and may dangle
// once add appends to it.
const Value* Element::attribute(std::string_view n) const
{
    for (const auto& [k, v] : attributes)
        if (k == n)
            return &v;
    return nullptr;
}

// Sorts a parsed value into the element: attributes by name, text and elements as children in text
// order, lists item by item, so nesting among the parsed sequences disappears. Null is dropped.
void Element::add(const Value& item)
{
    switch (item.kind()) {
    case Value::Kind::Null:
        return;
    case Value::Kind::Attr: {
        const Attribute& a = item.attribute();
        std::string n = a.name;
        if (a.override && n == "_default") {
            // The marker's default attribute; a milestone's end without one
            // names its start ("eid"), and a marker without one keeps the
            // value, as the ordinary reader does.
            n = "_unknown_";
            // The override names the attribute that holds the marker, which must have been added
            // earlier. If it is "w" and the propmap has w -> lemma, the value becomes lemma;
            // "qt-e" without an entry gives "eid". If either lookup has nothing to go on,
            // "_unknown_" remains.
            if (const Value* sel = propmap ? attribute(*a.override) : nullptr) {
                const std::string marker = sel->joinedText();
                auto it = propmap->find(marker);
                if (it != propmap->end())
                    n = it->second;
                else if (marker.size() > 2 && marker.compare(marker.size() - 2, 2, "-e") == 0)
                    n = "eid";
            }
        }
        for (auto& [k, v] : attributes)
            if (k == n) {
                // A repeated name replaces the value but keeps its first place in the order.
                v = a.value;
                return;
            }
        attributes.emplace_back(std::move(n), a.value);
        return;
    }
    case Value::Kind::List:
        for (const auto& i : item.items())
            add(i);
        return;
    case Value::Kind::Text:
    case Value::Kind::Elem:
        children.push_back(item);
        return;
    }
}

std::string Element::str() const
{
    std::string s = name + "<{";
    for (std::size_t i = 0; i < attributes.size(); ++i)
        s += (i ? ", " : "") + attributes[i].first + ": " + attributes[i].second.repr();
    s += "}>";
    for (const auto& c : children)
        s += c.repr();
    return s;
}

ElementPtr Element::asEt(const ElementFactory& factory, std::string_view source) const
{
    // Offsets at which the lines begin, built once here and shared by the whole recursion: "a\nbc"
    // gives 0 and 2. An empty source means the elements get default positions.
    std::vector<std::size_t> lines;
    if (!source.empty()) {
        lines.push_back(0);
        for (std::size_t i = 0; i < source.size(); ++i)
            if (source[i] == '\n')
                lines.push_back(i + 1);
    }
    return asEt(factory ? factory : ParentElement::factory(), nullptr, source.empty() ? nullptr : &lines, source);
}

ElementPtr Element::asEt(const ElementFactory& factory, ParentElement* parent, const std::vector<std::size_t>* lines,
                         std::string_view source) const
{
    Attribs at;
    for (const auto& [k, v] : attributes)
        at.set(k, v.joinedText());
    Pos pos;
    if (lines && offset <= source.size()) {
        // Where the element's marker stands: its match may begin with the
        // white space before it.
        std::size_t at = offset;
        while (at < source.size() && isUsfmSpace(source[at]))
            ++at;
        // The first line start beyond the marker, less one, is its line, counted from 0. In
        // "ab\ncd" with the marker at 4 the starts are 0 and 3, so the line is 1 and the column 1.
        auto it = std::upper_bound(lines->begin(), lines->end(), at);
        const std::size_t l = static_cast<std::size_t>(it - lines->begin()) - 1;
        const std::size_t start = (*lines)[l];
        pos = Pos(static_cast<int32_t>(l), static_cast<int32_t>(cpLength(source.substr(start, at - start))));
    }
    ElementPtr el = factory(name, std::move(at), parent, pos);
    for (const auto& c : children) {
        // Text before the first child element belongs to el->text, later text to the tail of the
        // child it follows. Neighbouring pieces are joined.
        if (c.isText()) {
            if (ParentElement* last = el->lastChild())
                last->tail = last->tail.value_or(std::string()) + c.text();
            else
                el->text = el->text.value_or(std::string()) + c.text();
        } else if (c.isElement()) {
            ElementPtr sub = c.element().asEt(factory, el.get(), lines, source);
            // Set here as well, so the link does not depend on what the given factory does with
            // its parent argument.
            sub->parent = el.get();
            el->append(std::move(sub));
        }
    }
    return el;
}

std::string expandescape(std::string_view s)
{
    // One pass from left to right, each pair consumed whole: two backslashes followed by "n" give
    // a backslash and "n", not a newline. Other escapes keep their backslash.
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            if (s[i + 1] == '\\') {
                r += '\\';
                ++i;
                continue;
            }
            if (s[i + 1] == 'n') {
                r += '\n';
                ++i;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

namespace {

// One marker of the text: its name without "+" and "*", where it starts and
// where it ends.
struct MarkerAt {
    std::string name;
    bool isend = false;
    std::size_t start = 0, end = 0;
};

// Reads the marker at i, or nothing if none starts there. "\+nd*" gives the name "nd" with isend
// set; a bare "\*" gives an empty name with isend set, so callers must allow for that. A digit
// cannot begin a name.
std::optional<MarkerAt> markerAt(std::string_view s, std::size_t i)
{
    if (i >= s.size() || s[i] != '\\')
        return std::nullopt;
    std::size_t k = i + 1;
    if (k < s.size() && s[k] == '+')
        ++k;
    const std::size_t ns = k;
    auto nameChar = [](char c, bool first) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               (!first && ((c >= '0' && c <= '9') || c == '-' || c == '^'));
    };
    while (k < s.size() && nameChar(s[k], k == ns))
        ++k;
    MarkerAt m;
    m.name.assign(s.substr(ns, k - ns));
    if (k < s.size() && s[k] == '*') {
        m.isend = true;
        ++k;
    }
    if (m.name.empty() && !m.isend)
        return std::nullopt;
    m.start = i;
    m.end = k;
    return m;
}

bool isParaCategory(const std::string* c)
{
    static const char* const cats[] = {"header",    "introduction", "list",    "otherpara", "sectionpara",
                                       "versepara", "title",        "chapter", "ident"};
    return c && std::find(std::begin(cats), std::end(cats), *c) != std::end(cats);
}

std::string lineOf(std::string_view s, std::size_t pos)
{
    // Lines count from 1; pos must not exceed the size of s.
    return std::to_string(std::count(s.begin(), s.begin() + static_cast<long>(pos), '\n') + 1);
}

// What the grammar expected where the parse stopped, in the words of the
// markers: an unknown marker, a verse before any paragraph, a note inside a
// note, a span or note left open. Empty when the text there is no marker.
std::string failureCause(std::string_view s, std::size_t pos)
{
    // The parse may have stopped at the white space before the marker that caused the trouble.
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
        ++pos;
    const auto m = markerAt(s, pos);
    if (!m || m->name.empty())
        return {};
    // Categories come from the default marker grammar, not from the grammar document that was
    // compiled, so this only words the message and has no part in the parse.
    const Grammar& g = defaultGrammar();
    const std::string base = parsetag(m->name);
    const std::string* cat = g.category(base);
    const std::string shown = "'\\" + m->name + (m->isend ? "*'" : "'");
    if (!cat)
        return "Unknown marker " + shown + ": a marker of the grammar is expected";
    if (m->isend)
        return "End marker " + shown + " closes nothing that is open here";
    if (base == "v") {
        // Back to the chapter (or the start): is a paragraph open?
        for (std::size_t i = pos; i-- > 0;) {
            if (s[i] != '\\')
                continue;
            const auto b = markerAt(s, i);
            if (!b || b->isend)
                continue;
            // Must come before the category test: "chapter" is itself in the paragraph list, and a
            // chapter marker would otherwise pass for an open paragraph.
            if (b->name == "c")
                break;
            if (isParaCategory(g.category(parsetag(b->name))))
                return "Verse " + shown + " is not allowed here";
        }
        return "Verse " + shown + " before any paragraph: a paragraph marker such as '\\p' is expected first";
    }
    const bool note = *cat == "footnote" || *cat == "crossreference";
    // The search below looks for an end marker, so it is limited to notes and character styles.
    if (!note && *cat != "char" && *cat != "introchar" && *cat != "listchar")
        return "Marker " + shown + " is not allowed here";
    // Forward to its end marker, another note or the next paragraph.
    for (std::size_t i = m->end; i < s.size(); ++i) {
        if (s[i] != '\\')
            continue;
        const auto b = markerAt(s, i);
        if (!b)
            continue;
        // Resumes at the end of the marker just read; the loop's own step makes up for the minus
        // one.
        i = b->end - 1;
        // The marker is properly closed, so being left open is ruled out. A bar inside the span
        // points to its attributes; without one the marker itself is out of place.
        if (b->isend && b->name == m->name) {
            const std::string_view span = s.substr(m->end, b->start - m->end);
            if (const std::size_t bar = span.find('|'); bar != std::string_view::npos)
                return "The attributes of " + shown + " are not those the grammar lists for it: '" +
                       cutText(span.substr(bar + 1), 80) + "'";
            return "Marker " + shown + " is not allowed here";
        }
        if (b->isend)
            continue;
        const std::string* bc = g.category(parsetag(b->name));
        if (note && bc && (*bc == "footnote" || *bc == "crossreference"))
            return "A note inside the note " + shown + " on line " + lineOf(s, b->start) + ": '\\" + m->name +
                   "*' is expected before '\\" + b->name + "'";
        // A paragraph reached before the end marker shows where the span should have been closed
        // by.
        if (isParaCategory(bc))
            return shown + " is not closed: '\\" + m->name + "*' is expected before '\\" + b->name + "' on line " +
                   lineOf(s, b->start);
    }
    return shown + " is not closed: '\\" + m->name + "*' is expected before the end of the text";
}

} // namespace

// Parses from the start of the text, of which the state holds its own copy. A NoParseError whose
// cause can be worded is replaced by one with the same position, line and column; other exceptions
// pass through.
Value parseusfm(std::string_view text, Parser& parser, double timeout)
{
    TextState gs{std::string(text), timeout};
    try {
        return parser.parse(gs, 0);
    } catch (const NoParseError& e) {
        std::string cause = failureCause(text, e.pos());
        // No marker stands there, so the original message is the better one and is rethrown
        // unchanged.
        if (cause.empty())
            throw;
        // Clamped because substr throws past the end. The quoted context runs to the end of the
        // line, cut to about 200 bytes.
        const std::size_t at = std::min(e.pos(), text.size());
        const std::size_t eol = text.find('\n', at);
        std::string_view ctx = text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
        throw NoParseError(cause + ": " + cutText(ctx, 200), e.pos(), e.line(), e.column());
    }
}

// ---- named terminals ---------------------------------------------------------------------

namespace {

// Makers and not parsers are stored, so each use of a terminal gets a parser of its own with its
// own arguments. Keys are lower case, and lock guards the map.
struct TerminalTable {
    std::mutex lock;
    std::map<std::string, TerminalMaker, std::less<>> makers;
    TerminalTable()
    {
        auto expr = [](std::string e) {
            return [e](Graph& g, const ParserArgs& kw) -> Parser* { return g.make<String>(e, kw); };
        };
        makers["ws"] = expr("[ \\t\\r\\n]");
        // Text up to the next marker (escaped characters included), and one
        // word of it.
        makers["text"] = expr("(?:[^\\\\]|\\\\[\\\\|~/\"])+");
        // In lemma="grace" the word ends before the equals sign, leaving "lemma".
        makers["word"] = expr("[^ \\t\\r\\n\\\\|\"=]+");
    }
};

// Built on first use, which C++ guarantees to happen once even with several threads.
TerminalTable& terminals()
{
    static TerminalTable t;
    return t;
}

} // namespace

std::optional<TerminalMaker> namedTerminal(std::string_view name)
{
    TerminalTable& t = terminals();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.makers.find(asciiLower(name));
    if (it == t.makers.end())
        return std::nullopt;
    // A copy is returned, so the caller can run the maker after the lock is released and is not
    // affected if the name is declared again.
    return it->second;
}

// Replaces any maker of that name, the built-in ones included, for every builder in the process.
// Parsers already made are unaffected.
void setNamedTerminal(std::string_view name, TerminalMaker maker)
{
    TerminalTable& t = terminals();
    std::lock_guard<std::mutex> g(t.lock);
    t.makers[asciiLower(name)] = std::move(maker);
}

// ---- the builder -----------------------------------------------------------------------

UsfmParserBackend::UsfmParserBackend(std::shared_ptr<Graph> graph) : graph_(std::move(graph)) {}

ParserArgs UsfmParserBackend::args(Group* context) const
{
    ParserArgs a;
    a.parent = context;
    // The innermost open element or attribute is recorded as the place the new parser's values go
    // to.
    if (!nodes.empty())
        a.to = nodes.back()->name;
    return a;
}

// Opens an attribute: values its group collects become one Attribute. The group stays on the node
// stack until attrib_end is called with it.
Group* UsfmParserBackend::attrib_start(const ParentElement*, Group* context, const std::string& name,
                                       const std::optional<std::string>& fallbackFrom)
{
    ParserArgs a = args(context);
    // The name "*" becomes "_default", which Element::add later resolves from the marker when
    // fallbackFrom is given.
    a.name = name == "*" ? "_default" : name;
    const std::string an = a.name;
    a.result = [an, fallbackFrom](Value v, Group&, std::size_t) {
        return Value(std::make_shared<const Attribute>(an, std::move(v), fallbackFrom));
    };
    Group* g = graph_->make<UsfmGroup>(std::vector<Parser*>{}, a);
    nodes.push_back(g);
    return g;
}

// Closes a node together with anything still open inside it: with a, b, c open, closing b leaves
// a. Throws std::out_of_range for a node that is not open, and returns the node itself, not its
// parent.
Group* UsfmParserBackend::attrib_end(const ParentElement*, Group* context)
{
    auto it = std::find(nodes.rbegin(), nodes.rend(), context);
    if (it == nodes.rend())
        throw std::out_of_range("closing a node that is not open: " + (context ? context->name : std::string()));
    // A reverse iterator's base lies one element further on, hence the step with next so that the
    // node itself is erased too.
    nodes.erase(std::next(it).base(), nodes.end());
    return context;
}

Group* UsfmParserBackend::elem_start(const ParentElement*, Group* context, const std::string& name)
{
    ParserArgs a = args(context);
    a.name = name;
    const std::string en = name;
    // The propmap is shared by the elements made, and copied again only
    // when it has changed (it only grows while the grammar is compiled).
    a.result = [en, snap = std::shared_ptr<const Element::PropMap>()](Value v, Group& g, std::size_t start) mutable {
        // Growth is judged by size alone, so entries may be added to the propmap, but an existing
        // one must not be changed after a parse has used it.
        if (!g.propmap.empty() && (!snap || snap->size() != g.propmap.size()))
            snap = std::make_shared<const Element::PropMap>(g.propmap);
        return Value(std::make_shared<const Element>(v, en, g.propmap.empty() ? nullptr : snap, start));
    };
    auto* g = graph_->make<UsfmGroup>(std::vector<Parser*>{}, a);
    // Lets shape call the result function for a null value, so the element appears even when
    // empty; attribute groups leave this unset and are omitted.
    g->makesWhenEmpty = true;
    nodes.push_back(g);
    return g;
}

Group* UsfmParserBackend::elem_end(const ParentElement* el, Group* context)
{
    return attrib_end(el, context);
}

// Makes a plain group that is not put on the node stack, so parsers inside it still belong to the
// enclosing element or attribute.
Group* UsfmParserBackend::append(std::string_view mode, Group* context, const BuildArgs& kw)
{
    ParserArgs a = args(context);
    a.mode = std::string(mode);
    a.capture = kw.capture;
    a.inref = kw.inref;
    return graph_->make<UsfmGroup>(std::vector<Parser*>{}, a);
}

Group* UsfmParserBackend::append_group(int, Group* context, const BuildArgs& kw)
{
    BuildArgs k = kw;
    // The group takes no capture of its own, even when the caller's arguments carry one; kw itself
    // is left alone.
    k.capture.reset();
    return append("&", context, k);
}

// Adds a terminal to the context, chosen by how the name is written: quoted text is literal,
// slashes enclose a regular expression, and anything else is looked up among the named terminals.
// An empty name adds nothing.
Group* UsfmParserBackend::match(const std::string& name, Group* context, bool dump, const BuildArgs&)
{
    if (name.empty())
        return context;
    ParserArgs a = args(context);
    a.parent = context;
    a.dump = dump;
    Parser* p = nullptr;
    const char f = name[0];
    if ((f == '"' || f == '\'') && name.size() >= 2) {
        // Escapes are expanded before the regex escaping, which would otherwise double their
        // backslashes. The text "a.b" then matches a real dot only.
        p = graph_->make<String>(Regex::escape(expandescape(std::string_view(name).substr(1, name.size() - 2))), a);
    } else if (f == '/' && name.size() >= 2) {
        p = graph_->make<String>(name.substr(1, name.size() - 2), a);
    } else if (auto maker = namedTerminal(name)) {
        p = (*maker)(*graph_, a);
    } else {
        // A terminal nobody declared matches the empty text.
        p = graph_->make<Skip>(a);
    }
    if (context)
        context->append(p);
    return context;
}

Group* UsfmParserBackend::backref(int capture, Group* context, bool dump, const BuildArgs&)
{
    ParserArgs a = args(context);
    a.dump = dump;
    Parser* p = graph_->make<Reference>(capture, a);
    if (context)
        context->append(p);
    return context;
}

// Declares a terminal in the shared table, with the value written in the same forms as for match.
// An empty name or value is ignored.
void UsfmParserBackend::add_terminal(const std::string& name, const std::string& value, Group*)
{
    if (name.empty() || value.empty())
        return;
    const char f = value[0];
    TerminalMaker maker;
    if ((f == '"' || f == '\'') && value.size() >= 2) {
        std::string e = Regex::escape(std::string_view(value).substr(1, value.size() - 2));
        // The expression is held by value because the maker outlives this call; whether the text
        // is kept or dumped is decided at each use through kw.
        maker = [e](Graph& g, const ParserArgs& kw) -> Parser* { return g.make<String>(e, kw); };
    } else if (f == '/' && value.size() >= 2) {
        std::string e = value.substr(1, value.size() - 2);
        maker = [e](Graph& g, const ParserArgs& kw) -> Parser* { return g.make<String>(e, kw); };
    } else if (auto other = namedTerminal(value)) {
        maker = *other; // a value naming another terminal stands for it
    } else {
        // A value is resolved at once, so a terminal must be declared before another can refer to
        // it; otherwise the new name matches the empty text.
        maker = [](Graph& g, const ParserArgs& kw) -> Parser* { return g.make<Skip>(kw); };
    }
    setNamedTerminal(name, std::move(maker));
}

Group* UsfmParserBackend::add_define(const std::string& name, const ParentElement*, Group* context, const BuildArgs&)
{
    ParserArgs a = args(context);
    a.inref = name;
    Group* g = graph_->make<UsfmGroup>(std::vector<Parser*>{}, a);
    // Registered while still empty, so a reference met while its content is being filled in
    // already finds it. This is what lets a definition contain itself.
    defines[name] = g;
    return g;
}

// Appends the definition's own group, not a copy, so content added to it later is seen by every
// place that refers to it. With a null context it is a plain lookup; an undefined name throws.
Group* UsfmParserBackend::ref(const std::string& name, Group* context, const BuildArgs&)
{
    auto it = defines.find(name);
    if (it == defines.end())
        throw std::out_of_range("no definition " + name);
    if (context)
        context->append(it->second);
    return it->second;
}

} // namespace inkstave::validating
