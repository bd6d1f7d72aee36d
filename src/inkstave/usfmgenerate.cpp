#include "inkstave/usfmgenerate.h"

#include "inkstave/text.h"
#include "inkstave/usfmlexer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace inkstave {

namespace {

inline bool isWS(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
// A character that would run on a marker name written before it.
bool continuesMarkerName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '^' ||
           c == '-' || c == '*';
}

std::string_view rstripWS(std::string_view s)
{
    while (!s.empty() && isWS(s.back()))
        s.remove_suffix(1);
    return s;
}
std::string_view lstripWS(std::string_view s)
{
    while (!s.empty() && isWS(s.front()))
        s.remove_prefix(1);
    return s;
}

// Runs of white space holding a newline become one newline. White space
// is what the reader strips (tab, line feed, carriage return, space): other
// space characters are text to it and stay.
void collapseNewlines(std::string_view s, std::string& out)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t r = i;
        while (r < n && !isWS(s[r]))
            ++r;
        out.append(s.data() + i, r - i);
        if (r >= n)
            break;
        std::size_t e = r;
        bool nl = false;
        while (e < n && isWS(s[e])) {
            nl = nl || s[e] == '\n';
            ++e;
        }
        if (nl)
            out += '\n';
        else
            out.append(s.data() + r, e - r);
        i = e;
    }
}

const char* const kExcludes[] = {"style", "status", "title", "caller", "number", "code", "version"};

} // namespace

bool userAttributesOnly(std::string_view tag)
{
    return tag == "char" || tag == "ms" || tag == "figure" || tag == "ref" || tag == "link";
}

namespace {

bool excluded(std::string_view name, bool defaults, std::string_view only, std::string_view tag)
{
    if (!name.empty() && name[0] == ' ')
        return true; // private attributes are never written
    if (!defaults)
        return name == only;
    // A number, a caller or a book code is carried by its own element's
    // marker; on any other element it is the user's attribute, written as
    // one.
    if ((name == "number" && tag != "chapter" && tag != "verse") || (name == "caller" && tag != "note") ||
        (name == "code" && tag != "book"))
        return false;
    if (name != "style" && userAttributesOnly(tag))
        return false;
    for (const char* e : kExcludes)
        if (name == e)
            return true;
    return false;
}

const Version kV32{3, 2};
const Version kV31{3, 1};

struct VidRef {
    int c1 = 0, v1 = 0, c2 = 0, v2 = 0;
};

// "BOOK C:V" or "BOOK C:V-W" or "BOOK C:V-D:W"; nullopt when unreadable.
std::optional<VidRef> parseVid(std::string_view s)
{
    s = trim(s);
    auto sp = s.find(' ');
    if (sp == std::string_view::npos)
        return std::nullopt;
    std::string_view r = trim(s.substr(sp + 1));
    auto readCV = [](std::string_view t, int& c, int& v) {
        auto colon = t.find(':');
        if (colon == std::string_view::npos || t.empty() || !(t[0] >= '0' && t[0] <= '9'))
            return false;
        c = leadingInt(t.substr(0, colon), 0);
        std::string_view vt = t.substr(colon + 1);
        if (vt.empty() || !(vt[0] >= '0' && vt[0] <= '9'))
            return false;
        v = leadingInt(vt, 0);
        return true;
    };
    VidRef res;
    auto dash = r.find('-');
    if (!readCV(r.substr(0, dash), res.c1, res.v1))
        return std::nullopt;
    res.c2 = res.c1;
    res.v2 = res.v1;
    if (dash != std::string_view::npos) {
        std::string_view e = r.substr(dash + 1);
        if (e.find(':') != std::string_view::npos) {
            if (!readCV(e, res.c2, res.v2))
                return std::nullopt;
        } else {
            res.v2 = leadingInt(e, res.v1);
        }
    }
    return res;
}

// (as the reader reads the version line, so that what is written reads
// back at the version it was written for)
Version readVersion(std::string_view s)
{
    return parseVersion(trim(s));
}

class Writer {
public:
    Writer(std::string& out, const UsfmWriteOptions& o) : opts(o)
    {
        EmitterFactory f = o.emitter ? o.emitter : [](std::string& s, const std::string& e) {
            return std::make_unique<Emitter>(s, e);
        };
        outRef = &out;
        factory = std::move(f);
    }

    ParentElement* run(ParentElement& root)
    {
        if (opts.version)
            version = *opts.version;
        else if (const std::string* v = root.attrib.find("version"))
            version = readVersion(*v);
        else
            version = {100};
        // A carriage return in text (read from \u000D) is written as that
        // escape where the text is read at a version that reads escapes:
        // from 3.2, and a book written without a version line. Written as
        // it is, it would read back as a line end.
        std::string esc = !versionBelow(version, kV32)    ? opts.escapes + "\\r"
                          : readsWithoutVersionLine(root) ? std::string("\\r")
                                                          : std::string();
        em = factory(*outRef, esc);
        pending = opts.lastel;
        walk(root);
        return &root;
    }

private:
    // Whether the whole book is written without a \usfm line (as start and
    // end write it), so that its reader reads code-point escapes.
    bool readsWithoutVersionLine(ParentElement& root)
    {
        if (root.tag != "usx" || root.parent)
            return false;
        const std::string* v = root.attrib.find("version");
        const Version saved = version;
        version = v ? readVersion(*v) : kV31;
        bool line = false;
        if (root.empty() || root[0].tag != "book")
            line = noBookVersionLine(root);
        root.iter([&](ParentElement& e) {
            if (e.tag != "book" || line)
                return;
            const bool tailText = e.tail && e.tail->find_first_not_of(" \t\r\n") != std::string::npos;
            line = !versionBelow(version, kV31) || versionLineNeeded(e) || tailText;
        });
        version = saved;
        return !line;
    }

    const UsfmWriteOptions& opts;
    std::string* outRef;
    EmitterFactory factory;
    std::unique_ptr<Emitter> em;
    Version version;
    const std::string* versionAsWritten = nullptr; // the root's version attribute, as it stands
    bool hasRef = false;
    int curC = 0, curV = 0;
    std::string noteCat;
    bool inNote = false;
    ParentElement* pending = nullptr;

    const std::string* category(std::string_view m) const { return opts.grammar ? opts.grammar->category(m) : nullptr; }

    void writeTail(bool strip, bool newline)
    {
        std::string_view t;
        if (pending && pending->tail)
            t = *pending->tail;
        // A block has ended its line: white space after it says nothing.
        if (strip || (pending && isBlockEnd(*pending)))
            t = rstripWS(t);
        // Nor do blanks after a verse's number: its separator is all of them.
        if (pending && pending->tag == "verse" && pending->style())
            t = lstripWS(t);
        if (newline) {
            std::string s(t);
            s += '\n';
            (*em)(s, true);
        } else if (!t.empty()) {
            (*em)(t, true);
        }
    }

    // Attribute list; init form adds a closing bar. Returns whether anything was written.
    void appendAttribs(const ParentElement& el, bool init, bool defaults = true, std::string_view only = {},
                       bool shorten = true)
    {
        std::vector<const Attribs::Item*> keep;
        const Attribs::Item* file = nullptr;
        // A cell's span is carried by its marker (\\tc2-3) when it can be.
        const bool spanInMarker = el.tag == "cell" && !cellSpanSuffix(el).empty();
        for (const auto& it : el.attrib)
            if (!excluded(it.first, defaults, only, el.tag) && !(spanInMarker && it.first == "colspan")) {
                // A figure's file is written as its USFM src, last; the tree
                // itself is left as it is.
                if (el.tag == "figure" && it.first == "file")
                    file = &it;
                else
                    keep.push_back(&it);
            }
        Attribs::Item src;
        if (file) {
            src = {"src", file->second};
            keep.push_back(&src);
        }
        if (keep.empty())
            return;
        std::string s = "|";
        // A list in front of the content (init) always names its attributes:
        // a lone default value there would be read on through the closing
        // bar into the content.
        if (shorten && !init && keep.size() == 1 && writesBare(el, *keep[0])) {
            s += attribescaped(keep[0]->second);
        } else {
            bool first = true;
            for (const auto* it : keep) {
                if (!first)
                    s += ' ';
                first = false;
                s += it->first + "=\"" + attribescaped(it->second) + "\"";
            }
        }
        if (init)
            s += '|';
        // Verbatim: a line end in a value is the value's own.
        em->verbatim(s);
    }

    // Whether an element's only attribute is written as a bare value
    // (\w word|grace\w*): it must be the one the reader gives a bare value
    // to (the marker's default attribute, or "_unknown_" for a marker
    // without one), and the value must read back whole: not empty, no "="
    // or quote that would start a named attribute, no line end, no white
    // space at either end.
    bool writesBare(const ParentElement& el, const Attribs::Item& a) const
    {
        const std::string* st = el.style();
        const std::string& marker = st ? *st : el.tag;
        const std::string* def = opts.grammar ? opts.grammar->defaultAttrib(marker) : nullptr;
        if (def ? *def != a.first
                : a.first != "_unknown_" || el.tag == "figure" || endsWith(marker, "-e") || !opts.grammar)
            return false;
        const std::string& v = a.second;
        return !v.empty() && v.find_first_of("=\"\n\r") == std::string::npos && !isWS(v.front()) && !isWS(v.back());
    }

    void writeCategory(const std::string& c)
    {
        (*em)("\\cat ");
        (*em)(c, true);
        (*em)("\\cat*");
    }

    void startCV(const ParentElement& el, bool chapter)
    {
        const std::string* st = el.style();
        if (!st)
            return;
        std::string pfx = chapter ? "c" : "v";
        std::string sep = chapter ? "" : " ";
        // Numbers are escaped as text is: a backslash or bar in them reads
        // back as itself.
        const std::string number = el.get("number");
        if (versionBelow(version, kV32)) {
            (*em)("\\" + *st + " ");
            (*em)(number, true);
            std::string s;
            if (const std::string* a = el.attrib.find("altnumber")) {
                (*em)(" \\" + pfx + "a ");
                (*em)(*a, true);
                s = "\\" + pfx + "a*";
            }
            if (const std::string* p = el.attrib.find("pubnumber")) {
                (*em)(s);
                (*em)(" \\" + pfx + "p ");
                (*em)(*p, true);
                s = chapter ? "\n" : "\\" + pfx + "p*";
            }
            s += sep;
            (*em)(s);
        } else {
            (*em)("\\" + *st);
            appendAttribs(el, true, true, {}, false);
            (*em)(" ");
            (*em)(number, true);
            (*em)(sep);
        }
    }

    bool isNextRef(const VidRef& r) const
    {
        if (r.c1 == curC && (r.v1 == curV || r.v1 == curV + 1))
            return true;
        return r.c1 == curC + 1 && r.v1 == 1;
    }

    void vidLine(const ParentElement& el)
    {
        const std::string* vid = el.attrib.find("vid");
        if (!vid)
            return;
        auto r = parseVid(*vid);
        if (!r)
            return; // an unreadable verse identifier is not written
        // An identifier with more to say (its h) is always written.
        const std::string* h = el.attrib.find("h");
        if (versionBelow(version, kV32) && (!hasRef || opts.forcevid || h || isNextRef(*r))) {
            const std::string ref(trim(*vid));
            if (h)
                (*em)("\\vid|h=\"" + attribescaped(*h) + "\" ref=\"" + attribescaped(ref) + "\"\\*\n");
            else if (ref.find_first_of("\\|\"") != std::string::npos)
                (*em)("\\vid|ref=\"" + attribescaped(ref) + "\"\\*\n"); // a default value would end there
            else
                (*em)("\\vid|" + ref + "\\*\n");
        }
        hasRef = true;
        curC = r->c2;
        curV = r->v2;
    }

    // Whether the element has attributes that a list would write.
    static bool hasAttribs(const ParentElement& el)
    {
        for (const auto& it : el.attrib)
            if (!excluded(it.first, true, {}, el.tag))
                return true;
        return false;
    }

    // The last cell of a row: its text ends where the row's line ends.
    static bool isLastCell(const ParentElement& e)
    {
        return e.tag == "cell" && e.parent && e.parent->lastChild() == &e;
    }

    // An element whose end the writer ends with a line end.
    static bool isBlockEnd(const ParentElement& e)
    {
        return e.tag == "para" || e.tag == "row" || e.tag == "sidebar" || e.tag == "book" || e.tag == "chapter" ||
               e.tag == "table";
    }

    static bool isBlock(const ParentElement* e)
    {
        return e && (e->tag == "chapter" || e->tag == "para" || e->tag == "row" || e->tag == "sidebar");
    }

    void start(ParentElement& el)
    {
        const std::string& t = el.tag;
        const std::string* st = el.style();
        bool stripTail =
            ((t == "chapter" || t == "para" || t == "row" || t == "sidebar") && st && !st->empty()) || t == "table";
        if (pending)
            writeTail(stripTail, false);
        pending = nullptr;
        bool v32 = !versionBelow(version, kV32);
        if (t == "usx") {
            if (const std::string* v = el.attrib.find("version"))
                version = readVersion(*v);
            else
                version = kV31;
            versionAsWritten = el.attrib.find("version");
            v32 = !versionBelow(version, kV32);
            if (!el.parent && (el.empty() || el[0].tag != "book") && noBookVersionLine(el))
                versionLine();
        } else if (t == "book") {
            if (st && !st->empty())
                em->tag(el, " ");
            else
                (*em)("\\id "); // a book line is one whatever its style says
            (*em)(el.get("code"), true);
        } else if (t == "chapter") {
            startCV(el, true);
            hasRef = true;
            curC = el.attrib.has("number") ? leadingInt(el.get("number"), 0) : 0;
            curV = 0;
        } else if (t == "verse") {
            startCV(el, false);
            if (!hasRef) {
                hasRef = true;
                curC = 0;
            }
            if (!el.attrib.has("number"))
                curV = 0;
            else {
                std::string n = el.get("number");
                curV = (!n.empty() && n[0] >= '0' && n[0] <= '9') ? leadingInt(n, 0) : 1;
            }
        } else if (t == "para" || t == "row") {
            vidLine(el);
            if (isempty(el.text) && !el.empty() && isBlock(el.child(0)))
                em->tag(el, "\n");
            else
                em->tag(el, " ");
        } else if (t == "char" || t == "link") {
            em->tag(el, " ");
        } else if (t == "note") {
            em->tag(el, "");
            if (v32)
                appendAttribs(el, true);
            // A note without a caller (its marker right before another)
            // is written so.
            if (el.attrib.has("caller")) {
                (*em)(" ");
                (*em)(el.get("caller"), true);
                (*em)(" ");
            }
            if (!v32)
                if (const std::string* c = el.attrib.find("category"))
                    writeCategory(*c);
            const std::string* nc = st ? category(*st) : nullptr;
            noteCat = nc ? *nc : std::string();
            inNote = true;
        } else if (t == "sidebar") {
            em->tag(el, "");
            if (v32)
                appendAttribs(el, true);
            (*em)("\n");
            if (!v32)
                if (const std::string* c = el.attrib.find("category"))
                    writeCategory(*c);
        } else if (t == "unmatched") {
            em->tag(el, "");
        } else if (t == "figure") {
            em->tag(el, " ");
        } else if (t == "cell") {
            em->tag(el, " ");
        } else if (t == "optbreak") {
            (*em)("//");
        } else if (t == "ms") {
            em->tag(el, "");
            appendAttribs(el, false);
            const std::string* c = st ? category(*st) : nullptr;
            bool bare = !(c && *c == "milestone") && el.attrib.size() == 1;
            // A bare milestone needs its end marker only where its tail
            // would run on into its name; a blank there would be read back
            // as part of the tail.
            // Inside a span that writes its attributes after its content it
            // is closed too: the reader would give them to an open one.
            const bool inSpan = el.parent && (el.parent->tag == "char" || el.parent->tag == "link" ||
                                              el.parent->tag == "figure" || el.parent->tag == "ref");
            if (!bare || inSpan || (el.tail && !el.tail->empty() && continuesMarkerName((*el.tail)[0])))
                (*em)("\\*");
        } else if (t == "ref") {
            if (asciiLower(el.get("gen")) != "true")
                (*em)("\\ref ");
        } else if (t == "periph") {
            (*em)("\\periph");
            if (const std::string* a = el.attrib.find("alt")) {
                // The title ends at its line: a line end in it is written
                // escaped, so that the reader, which strips the title, keeps
                // it (also at its start).
                (*em)(" ");
                std::string_view rest = *a;
                for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
                    (*em)(rest.substr(0, nl), true);
                    (*em)("\\\n");
                }
                (*em)(rest, true);
            }
            appendAttribs(el, false, false, "alt", false); // a line end follows: no bare value
            (*em)("\n");
        } else if (t == "table") {
        } else {
            throw UsfmWriteError(t);
        }
        if (v32 && t != "ms" && t != "note" && t != "sidebar" && t != "verse" && t != "chapter" && t != "periph" &&
            !(t == "ref" && asciiLower(el.get("gen")) == "true"))
            appendAttribs(el, true);
        if (el.text) {
            std::string_view tx = lstripWS(*el.text);
            if ((isLastCell(el) || t == "para") && el.empty())
                tx = rstripWS(tx); // the row's or the paragraph's line end follows
            if (t == "book") {
                std::string_view bt = el.empty() ? rstripWS(tx) : tx;
                if (!bt.empty()) {
                    (*em)(" ");
                    (*em)(bt, true);
                }
            } else if (!tx.empty()) {
                (*em)(tx, true);
            }
        }
    }

    // Whether a note character may stay open at its end: the next marker
    // written (a note character of the note's kind, a plain character
    // marker, or the note's end) closes it, and nothing of its own follows
    // it that the reader would take into it (its tail, or another kind of
    // element).
    bool closedByWhatFollows(const ParentElement& el, const ParentElement* next) const
    {
        if (el.tail && !el.tail->empty())
            return false;
        if (!next)
            return true;
        const std::string* st = next->style();
        const std::string* c = st && next->tag == "char" ? category(*st) : nullptr;
        return c && (*c == noteCat + "char" || *c == "char" || *c == "introchar" || *c == "listchar");
    }

    void end(ParentElement& el, const ParentElement* next)
    {
        const std::string& t = el.tag;
        const std::string* st = el.style();
        // A chapter's end milestone writes nothing: its line is the last
        // block's.
        bool block =
            t == "para" || t == "row" || t == "sidebar" || t == "book" || (t == "chapter" && st && !st->empty());
        if (block)
            writeTail(true, true);
        else if (isLastCell(el) || t == "usx")
            writeTail(true, false); // the end of a row, or of the book
        else if (pending)
            writeTail(false, false);
        pending = nullptr;
        bool upto31 = versionBelow(version, kV32);
        if (t == "note") {
            (*em)("\\" + (st ? *st : std::string()) + "*");
            noteCat.clear();
            inNote = false;
        } else if (t == "char" || t == "link" || t == "figure") {
            const std::string* c = st ? category(*st) : nullptr;
            // A note character stays open, unless it has attributes to
            // carry after its content (up to 3.1): they need the end marker;
            // or unless what follows it would be read into it.
            bool open = inNote && !noteCat.empty() && c && *c == noteCat + "char" && !(upto31 && hasAttribs(el)) &&
                        el.parent && el.parent->tag == "note" && closedByWhatFollows(el, next);
            if (!open) {
                if (upto31)
                    appendAttribs(el, false);
                (*em)("\\" + std::string(nestingMark(el)) + (st ? *st : std::string()) + "*");
            }
        } else if (t == "sidebar") {
            (*em)("\n\\" + (st ? *st : std::string()) + "e\n");
        } else if (t == "ref") {
            if (asciiLower(el.get("gen")) != "true") {
                if (upto31)
                    appendAttribs(el, false);
                (*em)("\\ref*");
            }
        } else if (t == "book") {
            std::string s = "\n";
            // (text after the book line is read into it, unless the version
            // line stands between them)
            const bool tailText = el.tail && el.tail->find_first_not_of(" \t\r\n") != std::string::npos;
            (*em)(s);
            if (!versionBelow(version, kV31) || versionLineNeeded(el) || tailText)
                versionLine();
        }
        pending = &el;
    }

    // The version line. The reader keeps the line's text as the root's
    // version: the root's text is written as it stands (escaped as text)
    // where it reads back so, on one line without blanks at its ends; else
    // the version read from it.
    void versionLine()
    {
        (*em)("\\usfm ");
        if (const std::string* v = versionAsWritten; v && keepsText(*v))
            (*em)(*v, true);
        else
            (*em)(versionText());
        (*em)("\n");
    }

    bool keepsText(const std::string& v) const
    {
        return !v.empty() && lstripWS(rstripWS(v)).size() == v.size() && v.find_first_of("\r\n") == std::string::npos &&
               readVersion(v) == version;
    }

    std::string versionText() const
    {
        std::string v;
        for (std::size_t i = 0; i < version.size(); ++i)
            v += (i ? "." : "") + std::to_string(version[i]);
        return v;
    }

    // Below 3.1 the version line is written where the reading depends on
    // it: a version other than the reader's default 3.0, or a marker that
    // a book without the line would read as a code-point escape (\u000Da).
    // A document without a book line has its version line first where the
    // reading depends on it: below 3.1, from 3.2 (where code-point escapes
    // are read), and at 3.1 where a marker would read as such an escape.
    bool noBookVersionLine(const ParentElement& root) const
    {
        if (versionBelow(version, kV31) || !versionBelow(version, kV32))
            return versionLineNeeded(root);
        return holdsCodePointMarker(root);
    }

    bool versionLineNeeded(const ParentElement& book) const
    {
        if (version != Version{3, 0})
            return true;
        const ParentElement* root = &book;
        while (root->parent)
            root = root->parent;
        // (a version written otherwise, "3.0.1", is kept on the line)
        if (const std::string* v = root->attrib.find("version"); v && *v != "3.0" && keepsText(*v))
            return true;
        return holdsCodePointMarker(*root);
    }

    // A marker that a text without a version line reads as a code-point
    // escape (\u000Da).
    static bool holdsCodePointMarker(const ParentElement& root)
    {
        std::vector<const ParentElement*> todo{&root};
        while (!todo.empty()) {
            const ParentElement* e = todo.back();
            todo.pop_back();
            if (const std::string* st = e->style(); st && readsAsCodePoint(*st))
                return true;
            for (const auto& c : e->children())
                todo.push_back(c.get());
        }
        return false;
    }

    static bool readsAsCodePoint(std::string_view st)
    {
        const std::size_t digits = st.empty() ? 0 : st[0] == 'u' ? 4 : st[0] == 'U' ? 8 : 0;
        if (!digits || st.size() < digits + 1)
            return false;
        for (std::size_t i = 1; i <= digits; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(st[i])))
                return false;
        return true;
    }

    void walk(ParentElement& el, const ParentElement* next = nullptr)
    {
        start(el);
        for (std::size_t i = 0; i < el.size(); ++i)
            walk(el[i], el.child(i + 1));
        end(el, next);
    }
};

} // namespace

Emitter::Emitter(std::string& out, const std::string& escapes) : out_(out)
{
    if (!escapes.empty())
        escapeRe_.emplace("[" + escapes + "]");
}

void Emitter::escapeText(std::string_view s, std::string& buf) const
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r' && !escapeRe_) {
            // Read back as a line end whatever it is written as (from 3.2
            // it is written as its code).
            buf += '\n';
            continue;
        }
        // (A bare ~ would read as a no-break space.)
        if (c == '\\' || c == '|' || c == '~') {
            buf += '\\';
            buf += c;
        } else if (c == '/' && (i == 0 || i + 1 == s.size() || s[i + 1] == '/')) {
            // A run of slashes: every pair escaped, an odd one too, so that no
            // two slashes are read back as an optional break; so too a slash
            // at either end, which an optional break beside it would pair.
            std::size_t j = i;
            while (j < s.size() && s[j] == '/')
                ++j;
            std::size_t n = j - i;
            if (j == s.size()) {
                // (its last slash bare would pair with a break after it)
                for (std::size_t k = 0; k < n; ++k)
                    buf += "\\/";
            } else {
                for (std::size_t k = 0; k + 1 < n; k += 2)
                    buf += "\\//";
                if (n % 2)
                    buf += "\\/";
            }
            i = j - 1;
        } else {
            buf += c;
        }
    }
    if (escapeRe_) {
        buf = escapeRe_->sub(
            [](const Match& m) {
                std::size_t k = 0;
                char32_t cp = decodeUtf8(m.group(), k);
                char tmp[16];
                if (cp > 0xFFFF)
                    std::snprintf(tmp, sizeof tmp, "\\U%08X", static_cast<unsigned>(cp));
                else
                    std::snprintf(tmp, sizeof tmp, "\\u%04X", static_cast<unsigned>(cp));
                return std::string(tmp);
            },
            buf);
    }
}

void Emitter::operator()(std::string_view s, bool text)
{
    if (s.empty())
        return;
    std::string_view piece = s;
    if (text) {
        buf_.clear();
        escapeText(s, buf_);
        piece = buf_;
    }
    if (std::memchr(piece.data(), '\n', piece.size()))
        collapseNewlines(piece, out_);
    else
        out_.append(piece);
}

void Emitter::tag(const ParentElement& el, std::string_view sep)
{
    const std::string* st = el.style();
    if (!st || st->empty())
        return;
    std::string s = "\\";
    s += nestingMark(el);
    s += *st + cellSpanSuffix(el);
    s += sep;
    (*this)(s);
}

std::string_view markerOfStyle(std::string_view tag, std::string_view style)
{
    if (tag == "para" && !style.empty() && style.front() == '+')
        style.remove_prefix(1);
    if ((tag == "para" || tag == "ms") && !style.empty() && style.back() == '*')
        style.remove_suffix(1);
    return style;
}

// A span within another is marked "+"; a reference (written as "\\ref" or,
// generated from its target's link, as its text within that target) is a
// span its content nests in.
std::string_view nestingMark(const ParentElement& el)
{
    auto span = [](const ParentElement* e) { return e && (e->tag == "char" || e->tag == "link"); };
    const bool within = span(el.parent) || (el.parent && el.parent->tag == "ref");
    return span(&el) && within ? std::string_view("+") : std::string_view();
}

namespace {
// The column number at the end of a cell's style ("tcr12": 12), or -1.
int cellColumn(std::string_view style)
{
    const std::size_t d = style.find_first_of("0123456789");
    if (d == std::string_view::npos || d == 0 || style.size() - d > 5 ||
        style.find_first_not_of("0123456789", d) != std::string_view::npos)
        return -1;
    return leadingInt(style.substr(d), -1);
}
// A cell's column span as a number of one or more, or -1.
int cellSpan(const ParentElement& el)
{
    const std::string* cs = el.attrib.find("colspan");
    if (!cs || cs->empty() || cs->size() > 5 || cs->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int n = leadingInt(*cs, 0);
    return n >= 1 ? n : -1;
}
} // namespace

std::string cellSpanSuffix(const ParentElement& el)
{
    if (el.tag != "cell")
        return {};
    const std::string* st = el.style();
    const int first = st ? cellColumn(*st) : -1;
    const int span = cellSpan(el);
    if (first < 0 || span < 0)
        return {};
    return "-" + std::to_string(first + span - 1);
}

std::string attribescaped(std::string_view s)
{
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '|' || c == '"')
            r += '\\';
        r += c;
    }
    return r;
}

bool isUsfmMarkerName(std::string_view s)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (s.empty() || !letter(s[0]))
        return false;
    for (char c : s)
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '^'))
            return false;
    return true;
}

namespace {

// The elements the writer writes.
bool writesAs(std::string_view t)
{
    static constexpr std::string_view known[] = {"usx",  "book",     "chapter", "verse",   "para",      "row",
                                                 "char", "link",     "note",    "sidebar", "unmatched", "figure",
                                                 "cell", "optbreak", "ms",      "ref",     "periph",    "table"};
    for (std::string_view k : known)
        if (t == k)
            return true;
    return false;
}

// The elements written as their style's marker: without one they would be
// written as their text alone.
bool needsMarker(std::string_view t)
{
    static constexpr std::string_view marked[] = {"para",    "row",       "char",   "link", "note",
                                                  "sidebar", "unmatched", "figure", "cell", "ms"};
    for (std::string_view k : marked)
        if (t == k)
            return true;
    return false;
}

bool isWholeNumber(std::string_view v)
{
    return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}

bool hasBlank(std::string_view v)
{
    return v.find_first_of(" \t\n\r") != std::string_view::npos;
}

std::string refusal(const ParentElement& el, std::string_view what, std::string_view value, std::string_view why)
{
    return el.tag + " " + std::string(what) + " '" + excerpt(value) +
           "' cannot be written in USFM: " + std::string(why);
}

// A carriage return in text is written as its code-point escape; a book
// at 3.1 (any version from 3.1 below 3.2) has a version line after which
// escapes are markers, and a carriage return written as it stands reads back
// as a line end. Checked on the text an element holds and the tails of its
// children, complete when the element is.
std::string unwritableReturn(const ParentElement& el)
{
    auto holdsReturn = [](const std::optional<std::string>& s) { return s && s->find('\r') != std::string::npos; };
    bool found = holdsReturn(el.text);
    for (std::size_t i = 0; i < el.size() && !found; ++i)
        found = holdsReturn(el[i].tail);
    if (!found)
        return {};
    const ParentElement* root = &el;
    while (root->parent)
        root = root->parent;
    // (without a version, the writer writes 3.1)
    const std::string* v = root->attrib.find("version");
    const Version version = v ? readVersion(*v) : kV31;
    if (versionBelow(version, kV31) || !versionBelow(version, kV32))
        return {};
    return el.tag + " text holding a carriage return cannot be written in USFM " + (v ? excerpt(*v) : "3.1") +
           ": it would read back as a line end";
}

} // namespace

std::string unwritableValue(const ParentElement& el)
{
    const std::string& t = el.tag;
    if (!writesAs(t))
        return "element '" + excerpt(t) + "' has no USFM form";
    if (t == "usx" && el.parent)
        return "usx inside another element cannot be written in USFM";
    if (std::string why = unwritableReturn(el); !why.empty())
        return why;
    // USJ has no place for another root's name.
    if (t != "usx" && !el.parent)
        return "the root element is '" + excerpt(t) + "', not usx";
    const std::string* style = el.attrib.find("style");
    if (style && !style->empty() && !isUsfmMarkerName(markerOfStyle(t, *style)))
        return refusal(el, "style", *style, "it is not a marker name");
    // An attribute list names what the reader reads as a name.
    if (el.parent)
        for (const auto& [k, v] : el.attrib)
            if (!k.empty() && k[0] != ' ' && !isUsfmAttribName(k))
                return t + " attribute name '" + excerpt(k) +
                       "' cannot be written in USFM: a name is a letter or \"_\" followed by " +
                       "letters, digits, \"_\", \"-\", \".\" and \":\"";
    if ((!style || style->empty()) && needsMarker(t))
        return t + " without a style cannot be written in USFM: it has no marker";
    // An empty style names no marker (a chapter or verse would be written
    // "\ 1"), and USJ has no marker to carry it.
    if (style && style->empty())
        return t + " with an empty style cannot be written in USFM: it names no marker";
    // Cells stand in rows, rows in tables: a row begins where a cell
    // marker stands outside one.
    if (t == "cell" && !(el.parent && el.parent->tag == "row"))
        return "cell outside a table row cannot be written in USFM";
    if (t == "row" && !(el.parent && el.parent->tag == "table"))
        return "row outside a table cannot be written in USFM";
    // A value that ends at the first blank: a number, a caller, a book code.
    auto word = [&](const char* name) -> std::string {
        const std::string* v = el.attrib.find(name);
        if (v && hasBlank(*v))
            return refusal(el, name, *v, "it holds a blank or a line end");
        return {};
    };
    if (t == "chapter" || t == "verse") {
        // An end milestone (no style) writes nothing; a start writes its
        // number, which the reader takes up to the first blank.
        const std::string* n = el.attrib.find("number");
        if (!el.attrib.has("style"))
            return n ? word("number") : std::string();
        if (!n)
            return el.tag +
                   " without a number cannot be written in USFM: the text after it would be read as its number";
        if (n->empty())
            return refusal(el, "number", *n, "it is empty");
        if (t == "chapter" && !isWholeNumber(*n))
            return refusal(el, "number", *n, "a chapter number is a whole number");
        return word("number");
    }
    if (t == "note") {
        // The first word of the note's text would be read as its caller.
        const std::string* caller = el.attrib.find("caller");
        if ((!caller || caller->empty()) && !isempty(el.text))
            return "note without a caller cannot be written in USFM: the first word of its text would be read as "
                   "its caller";
        return word("caller");
    }
    // A reference is written \ref whatever its style says.
    if (t == "ref" && style && !style->empty() && *style != "ref")
        return refusal(el, "style", *style, "a reference is \\ref");
    if (t == "book") {
        if (style && !style->empty() && *style != "id")
            return refusal(el, "style", *style, "a book line is \\id");
        if (std::string why = word("code"); !why.empty())
            return why;
        // The book line is one line: the text on the lines after it is not
        // the book's.
        if (el.text) {
            const std::string_view tx = rstripWS(lstripWS(*el.text));
            if (tx.find_first_of("\r\n") != std::string_view::npos)
                return refusal(el, "text", tx, "the book line ends at its line end");
        }
        // Three characters as written (an escaped backslash or bar is two).
        if (const std::string* c = el.attrib.find("code")) {
            std::size_t n = cpLength(*c);
            for (char ch : *c)
                n += ch == '\\' || ch == '|' ? 1 : 0;
            if (n != 3)
                return refusal(el, "code", *c, "a book code is three characters");
        }
        return {};
    }
    if (t == "cell")
        if (const std::string* cs = el.attrib.find("colspan"); cs && cellSpanSuffix(el).empty())
            return refusal(el, "colspan", *cs,
                           cellSpan(el) < 0 ? "it is not a number of columns"
                                            : "the cell's style names no column for the span to start at");
    return {};
}

ParentElement* usx2usfm(std::string& out, ParentElement& root, const UsfmWriteOptions& opts)
{
    Writer w(out, opts);
    return w.run(root);
}

} // namespace inkstave
