#include "inkstave/usfmparser.h"

#include "inkstave/text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace inkstave {

using namespace std::literals;

namespace {

// Sets an element's number or caller where it stands in USX, right after
// the style, also when the attributes came before it (\c|altnumber="2"| 1,
// from 3.2): what is read writes back in the same order.
void setAfterStyle(ParentElement& el, const char* name, std::string value)
{
    if (el.attrib.empty() || (el.attrib.size() == 1 && el.attrib.has("style"))) {
        el.set(name, std::move(value));
        return;
    }
    Attribs a;
    if (const std::string* st = el.attrib.find("style"))
        a.set("style", *st);
    a.set(name, std::move(value));
    for (const auto& [k, v] : el.attrib)
        if (k != "style" && k != name)
            a.set(k, v);
    el.attrib = std::move(a);
}

enum Kind { KNode, KBook, KNumber, KNote, KPeriph, KMilestone, KAttrib, KVid };

// Deepest nesting of open markers; deeper markers are reported and not
// opened, so that hostile input cannot exhaust the stack of later walks.
constexpr std::size_t kMaxDepth = 200;
// How many top-level elements the root gathers before the settled ones are
// offered to the caller.
constexpr std::size_t kSettledBatch = 64;
// Attributes one element may collect from attribute lists.
constexpr std::size_t kMaxElementAttribs = 128;

const Version kV32{3, 2};

inline bool isWS(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
std::string_view stripWS(std::string_view s)
{
    return trim(s, "\t\n\r ");
}
inline bool isPySpaceLike(char c)
{
    return isWS(c) || c == '\f' || c == '\v';
}
bool allWS(std::string_view s)
{
    for (char c : s)
        if (!isWS(c))
            return false;
    return true;
}

// The categories closings go by, as bits: the paragraph ones first.
constexpr std::string_view kCatNames[] = {"header",      "introduction", "list",         "otherpara",
                                          "sectionpara", "versepara",    "title",        "chapter",
                                          "ident",       "cell",         "footnotechar", "crossreferencechar"};
constexpr unsigned kParaCats = (1u << 9) - 1;
constexpr unsigned kCellCat = 1u << 9;
constexpr unsigned kFootnoteCharCat = 1u << 10;
constexpr unsigned kCrossRefCharCat = 1u << 11;

unsigned catBit(const std::string* cat)
{
    if (!cat)
        return 0;
    for (std::size_t i = 0; i < std::size(kCatNames); ++i)
        if (*cat == kCatNames[i])
            return 1u << i;
    return 0;
}

// The element names that bound a closing by category.
enum : unsigned { kBoundSidebar = 1, kBoundNote = 2, kBoundRow = 4 };

unsigned boundBit(std::string_view elname)
{
    if (elname == "sidebar"sv)
        return kBoundSidebar;
    if (elname == "note"sv)
        return kBoundNote;
    return elname == "row"sv ? unsigned(kBoundRow) : 0u;
}

// The markers with a rule of their own; all others go by category.
enum Own {
    kOwnNone,
    kOwnV,
    kOwnC,
    kOwnId,
    kOwnCp,
    kOwnCa,
    kOwnVa,
    kOwnVp,
    kOwnEsb,
    kOwnEsbe,
    kOwnPeriph,
    kOwnRef,
    kOwnRem,
    kOwnTr,
    kOwnFig,
    kOwnXt,
    kOwnVid
};
constexpr std::pair<std::string_view, Own> kOwnRules[] = {
    {"v", kOwnV},   {"c", kOwnC},     {"id", kOwnId},     {"cp", kOwnCp},         {"ca", kOwnCa},   {"va", kOwnVa},
    {"vp", kOwnVp}, {"esb", kOwnEsb}, {"esbe", kOwnEsbe}, {"periph", kOwnPeriph}, {"ref", kOwnRef}, {"rem", kOwnRem},
    {"tr", kOwnTr}, {"fig", kOwnFig}, {"xt", kOwnXt},     {"vid", kOwnVid}};

// What a category's handler does.
enum CatKind {
    kKindPara,
    kKindSpan,
    kKindChar,
    kKindNote,
    kKindNoteChar,
    kKindCell,
    kKindMilestone,
    kKindAttribute,
    kKindStandalone,
    kKindNone
};

CatKind catKind(std::string_view cat)
{
    for (std::size_t i = 0; i < 9; ++i)
        if (cat == kCatNames[i])
            return kKindPara;
    if (cat == "introchar"sv || cat == "listchar"sv)
        return kKindSpan;
    if (cat == "char"sv)
        return kKindChar;
    if (cat == "footnote"sv || cat == "crossreference"sv)
        return kKindNote;
    if (cat == "footnotechar"sv || cat == "crossreferencechar"sv)
        return kKindNoteChar;
    if (cat == "cell"sv)
        return kKindCell;
    if (cat == "milestone"sv)
        return kKindMilestone;
    if (cat == "attribute"sv)
        return kKindAttribute;
    if (cat == "standalone"sv)
        return kKindStandalone;
    return kKindNone;
}

// Moves a position over the text it covers (line ends start new lines).
Pos advance(Pos p, std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '\n' || (ch == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'))) {
            ++p.l;
            p.c = 0;
        } else if (ch != '\r' && (ch & 0xC0) != 0x80) {
            ++p.c;
        }
    }
    return p;
}

} // namespace

struct USFMParser::Node {
    int kind = KNode;
    bool hasMarker = false;
    std::string name;                 // the marker name compared when closing by marker
    bool dplus = false, dend = false; // the marker's "+" and "*" as written
    ParentElement* el = nullptr;
    bool ispara = false;
    bool hasarg = false;    // number nodes
    bool hascaller = false; // note nodes
    bool hasText = false;   // text has been stored in the element or below it
    bool book_has_code = false;
    bool live = false;     // marked reachable while records are recycled
    bool boundary = false; // usx or periph: closings by category stop here
    unsigned bound = 0;    // kBound* of the element's name
    unsigned cat = 0;      // the bit of the category of the element's style
    std::vector<Node*> attribnodes;
    Node* aparent = nullptr; // attribute nodes
    Pos apos;
    // The marker as shown in messages.
    std::string disp() const { return (dplus ? "+" : "") + name + (dend ? "*" : ""); }
};

namespace {
// Chunks of open-node records kept between parses on this thread.
thread_local std::vector<std::unique_ptr<USFMParser::Node[]>> nodePool;
} // namespace

USFMParser::USFMParser(std::string txt, ParserOptions opts)
    : grammar(opts.grammar ? opts.grammar : std::make_shared<Grammar>()),
      factory(opts.factory ? opts.factory : ParentElement::factory()),
      lexer(std::string(), this, opts.strict, opts.tagger), strict(opts.strict), settledHook_(std::move(opts.settled)),
      version_(opts.version)
{
    // A byte-order mark is not text; invalid bytes read as U+FFFD.
    if (startsWith(txt, "\xEF\xBB\xBF"))
        txt.erase(0, 3);
    bool invalid = !isValidUtf8(txt);
    Pos bad;
    if (invalid) {
        // Where the first invalid byte stands, for the problem report.
        std::size_t i = 0;
        int line = 0, col = 0;
        while (i < txt.size()) {
            std::size_t j = i;
            char32_t c = decodeUtf8(txt, j);
            if (c == kReplacementChar && txt.compare(i, 3, "\xEF\xBF\xBD") != 0)
                break;
            if (c == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
            i = j;
        }
        bad = Pos(line, col);
        txt = sanitizeUtf8(txt);
    }
    // A NUL byte is no character of a text (a book read as UTF-8 keeps the
    // one it holds by mistake): each is named with its place.
    std::vector<Pos> nuls;
    {
        int line = 0, col = 0; // of the byte at counted, in code points
        std::size_t counted = 0;
        for (std::size_t at = txt.find('\0'); at != std::string::npos; at = txt.find('\0', at + 1)) {
            for (; counted < at; ++counted) {
                const auto c = static_cast<unsigned char>(txt[counted]);
                if (c == '\n') {
                    ++line;
                    col = 0;
                } else if ((c & 0xC0) != 0x80)
                    ++col;
            }
            nuls.emplace_back(line, col);
        }
    }
    lexer = Lexer(std::move(txt), this, opts.strict, opts.tagger);
    if (invalid)
        badUtf8_ = bad;
    for (const Pos& p : nuls)
        errors.push_back({"A NUL character (U+0000) in the text; it is no text", p, cvref()});
}

USFMParser::~USFMParser() = default;

std::string Problem::place() const
{
    std::string_view r = trim(ref);
    while (!r.empty() && (r.back() == ':' || r.back() == ' '))
        r.remove_suffix(1);
    return std::string(r);
}

std::string USFMParser::cvref() const
{
    return bookId + " " + chapter + ":" + verse;
}

void USFMParser::error(const std::string& msg, const Pos& pos)
{
    Pos p = pos.valid() ? Pos(pos.l, pos.c) : Pos(-1, -1);
    errors.push_back({msg, p, cvref()});
    if (strict) {
        const std::string place = errors.back().place();
        throw UsfmError((place.empty() ? std::string() : place + ": ") + msg + " at line " + std::to_string(p.l + 1) +
                        ", char " + std::to_string(p.c + 1));
    }
}

USFMParser::Node* USFMParser::newNode(int kind, const std::string& name, const Tag* tag, bool hasMarker)
{
    if (!free_.empty()) {
        Node* n = free_.back();
        free_.pop_back();
        *n = Node{};
        n->kind = kind;
        n->name = name;
        if (tag) {
            n->dplus = tag->isplus;
            n->dend = tag->isend;
        }
        n->hasMarker = hasMarker;
        return n;
    }
    if (nodeUsed_ == nodes_.size() * kChunk) {
        if (!nodePool.empty()) {
            nodes_.push_back(std::move(nodePool.back()));
            nodePool.pop_back();
        } else {
            nodes_.push_back(std::make_unique<Node[]>(kChunk));
        }
    }
    Node& n = nodes_[nodeUsed_ / kChunk][nodeUsed_ % kChunk];
    ++nodeUsed_;
    n = Node{};
    n.kind = kind;
    n.name = name;
    if (tag) {
        n.dplus = tag->isplus;
        n.dend = tag->isend;
    }
    n.hasMarker = hasMarker;
    return &n;
}

USFMParser::Node* USFMParser::openNode(int kind, std::string_view elname, const Tag* tag, const std::string* styleText,
                                       bool nostyle, const Pos& pos)
{
    std::string name = tag ? tag->name : styleText ? *styleText : std::string();
    Node* n = newNode(kind, name, tag, tag || styleText);
    Node* par = top();
    Attribs a;
    if (!nostyle && (tag || styleText)) {
        a.set("style", styleText ? *styleText : tag->name);
        if (!styleText && tag->attribs)
            for (const auto& [k, v] : *tag->attribs)
                a.set(k, v);
    }
    if (!pendingVid_.empty() && (elname == "para"sv || elname == "row"sv || elname == "table"sv)) {
        // The identifier's reference as vid, its other attributes (h) as
        // they are.
        for (const auto& [k, v] : pendingVid_)
            a.set(k == "ref"sv ? std::string_view("vid") : std::string_view(k), v);
        pendingVid_.clear();
    }
    if (const std::string* st = a.find("style")) {
        // (The marker being handled knows its own name's category.)
        const bool ownName = tag && curDispatch_ && (!styleText || styleText == &tag->name);
        n->cat = ownName ? curDispatch_->nameCat : styleCat(*st);
    }
    n->boundary = elname == "usx"sv || elname == "periph"sv;
    n->bound = boundBit(elname);
    ElementPtr el = factory(elname, std::move(a), par ? par->el : nullptr, pos);
    n->el = el.get();
    if (par)
        place(par, std::move(el));
    else
        (void)el.release(); // the root: parse() takes ownership
    return n;
}

USFMParser::Node* USFMParser::addNode(Node* n)
{
    if (stack_.size() >= kMaxDepth) {
        error("Markers nested too deeply at '" + n->disp() + "'", n->el ? n->el->pos : Pos());
        return top();
    }
    stack_.push_back(n);
    return n;
}

void USFMParser::removeParser(Node* n)
{
    auto it = std::find(stack_.begin(), stack_.end(), n);
    if (it == stack_.end())
        return;
    stack_.erase(it);
    if (current_ == n)
        current_ = top();
}

void USFMParser::clearAttribNodes(Node* n)
{
    if (n->attribnodes.empty())
        return;
    auto nodes = std::move(n->attribnodes);
    n->attribnodes.clear();
    for (Node* a : nodes)
        removeParser(a);
}

namespace {
void stripPeriphTitle(ParentElement& periph)
{
    if (const std::string* alt = periph.attrib.find("alt"))
        periph.set("alt", std::string(stripWS(*alt)));
}
} // namespace

void USFMParser::close(Node* n)
{
    if (n->el && !unknownOpen_.empty())
        std::erase_if(unknownOpen_, [&](const ParentElement* ms) { return ms->parent == n->el; });
    if (n->kind == KNumber && !n->hasarg)
        error("Missing number argument in '" + n->disp() + "'", n->el ? n->el->pos : Pos());
    if (n->kind == KPeriph && n->el)
        stripPeriphTitle(*n->el);
    if (n->el && n->ispara) {
        ParentElement* e = n->el;
        std::optional<std::string>& slot = e->empty() ? e->text : e->lastChild()->tail;
        if (slot) {
            std::size_t k = slot->size();
            while (k > 0 && isWS((*slot)[k - 1]))
                --k;
            slot->resize(k);
        }
    }
    clearAttribNodes(n);
}

USFMParser::Node* USFMParser::removeTag(std::string_view nm, bool absentok)
{
    if (!nm.empty() && nm.back() == '*')
        nm.remove_suffix(1);
    if (!nm.empty() && nm.front() == '+')
        nm.remove_prefix(1);
    std::vector<Node*> saved = std::move(spare_);
    saved.assign(stack_.begin(), stack_.end());
    bool found = false;
    while (!stack_.empty()) {
        Node* n = stack_.back();
        stack_.pop_back();
        close(n);
        if ((n->hasMarker && n->name == nm) || (nm.empty() && (n->kind == KMilestone || n->kind == KVid))) {
            found = true;
            break;
        }
    }
    if (!found) {
        stack_.swap(saved);
        spare_ = std::move(saved);
        if (!absentok)
            error("Closing '" + std::string(nm) + "' with no corresponding opening", lexer.currpos());
    } else {
        spare_ = std::move(saved);
    }
    return top();
}

USFMParser::Node* USFMParser::removeType(unsigned cats, unsigned bounds)
{
    std::vector<Node*> saved = std::move(spare_);
    saved.assign(stack_.begin(), stack_.end());
    struct Keep {
        std::vector<Node*>& from;
        std::vector<Node*>& to;
        ~Keep() { to = std::move(from); }
    } keep{saved, spare_};
    while (!stack_.empty()) {
        Node* n = stack_.back();
        stack_.pop_back();
        if (!n->el) {
            close(n);
            continue;
        }
        if (n->boundary || (n->bound & bounds)) {
            stack_.push_back(n);
            return n;
        }
        close(n);
        if (n->cat & cats)
            return top();
    }
    stack_.swap(saved);
    return top();
}

bool USFMParser::noteSpanReach(unsigned cat) const
{
    for (auto i = stack_.rbegin(); i != stack_.rend(); ++i) {
        const Node* n = *i;
        if (!n->el)
            continue;
        if (n->bound & kBoundNote)
            return true;
        if (n->boundary)
            return false;
        if (n->cat & cat)
            return true;
    }
    return false;
}

USFMParser::Node* USFMParser::closeParagraphs()
{
    return removeType(kParaCats, kBoundSidebar);
}

// ---------------------------------------------------------------------------
// Node operations

void USFMParser::markText()
{
    for (Node* n : stack_)
        n->hasText = true;
}

void USFMParser::addToNode(ParentElement* el, bool tailSlot, std::string text, Pos pos, bool lstrip)
{
    if (lstrip) {
        // Before the first marker a byte-order mark is no text either (one
        // there would be written at the start of the file and read as its
        // mark).
        const bool top = !tailSlot && el == rootEl_;
        std::size_t k = 0;
        while (k < text.size() && (isWS(text[k]) || (top && text.compare(k, 3, "\xEF\xBB\xBF") == 0)))
            k += isWS(text[k]) ? 1 : 3;
        if (k) {
            pos = advance(pos, std::string_view(text).substr(0, k));
            text.erase(0, k);
        }
    }
    std::optional<std::string>& slot = tailSlot ? el->tail : el->text;
    if (!text.empty())
        markText();
    if (!slot) {
        slot = std::move(text);
        (tailSlot ? el->tailpos : el->textpos) = TextPos(pos.l, pos.c);
    } else {
        slot->append(text);
    }
}

void USFMParser::baseAppendText(Node* n, std::string text, Pos pos)
{
    ParentElement* e = n->el;
    if (!e)
        return;
    if (!e->empty()) {
        ParentElement* last = e->lastChild();
        if (!last->tail || last->tail->empty()) {
            // Blanks right after a verse number separate it from its text;
            // after any other element (a milestone closed with \*, an empty
            // span) they are text.
            bool lstrip = n->ispara && !n->hasText && (!e->text || e->text->empty()) && last->tag == "verse"sv;
            addToNode(last, true, std::move(text), pos, lstrip);
        } else if (!allWS(text)) {
            const std::string* st = last->style();
            error("Unexpected extra text '" + excerpt(text) + "' following '" + excerpt(*last->tail) +
                      "' following element " + last->tag + "[" + (st ? *st : "") + "]",
                  last->pos);
            last->tail->append(text);
        }
    } else {
        if (!e->text || e->text->empty()) {
            addToNode(e, false, std::move(text), pos, true);
        } else if (!allWS(text)) {
            const std::string* st = e->style();
            error("Unexpected extra text '" + excerpt(text) + "' following '" + excerpt(*e->text) + "' in element " +
                      e->tag + "[" + (st ? *st : "") + "]",
                  e->pos);
            e->text->append(text);
        }
    }
    clearAttribNodes(n);
}

void USFMParser::appendText(Node* n, Token& tok)
{
    switch (n->kind) {
    case KBook:
        appendBookText(n, tok);
        return;
    case KNumber:
        appendNumberText(n, tok);
        return;
    case KNote:
        appendNoteText(n, tok);
        return;
    case KPeriph:
        appendPeriphText(n, tok);
        return;
    case KMilestone:
        appendMilestoneText(n, tok);
        return;
    case KAttrib:
        appendAttribText(n, tok);
        return;
    case KVid:
        appendVidText(n, tok);
        return;
    default:
        baseAppendText(n, std::move(tok.text), tok.pos);
    }
}

// The book line: the book code, then the rest as the book element's text.
void USFMParser::appendBookText(Node* n, Token& tok)
{
    ParentElement* e = n->el;
    if (n->book_has_code) {
        // More text after the book line: kept, and reported.
        if (!allWS(tok.text)) {
            error("Unexpected extra text '" + excerpt(tok.text) + "' following '" + excerpt(e->text.value_or("")) +
                      "' in element book[id]",
                  tok.pos);
            if (!e->text)
                e->text.emplace();
            if (!e->text->empty())
                *e->text += ' ';
            e->text->append(stripWS(tok.text));
        }
        return;
    }
    std::string_view s = tok.text;
    std::size_t i = 0;
    while (i < s.size() && isPySpaceLike(s[i]))
        ++i;
    std::size_t j = i;
    std::size_t count = 0;
    while (j < s.size() && count < 3 && !isPySpaceLike(s[j])) {
        std::size_t k = j;
        decodeUtf8(s, k);
        j = k;
        ++count;
    }
    if (count == 3) {
        std::string code(s.substr(i, j - i));
        if (std::string up = asciiUpper(code); up != code) {
            // Book codes are upper case; "php" is PHP.
            bookId = up;
            error("Book code '" + code + "' read as '" + up + "'", advance(tok.pos, s.substr(0, i)));
            code = std::move(up);
        }
        if (code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)
            error("Book code '" + code + "' is not three letters or digits", advance(tok.pos, s.substr(0, i)));
        e->set("code", code);
        bookId = code;
        std::string_view rest = s.substr(j);
        if (auto nl = rest.find_first_of("\n"); nl != std::string_view::npos)
            rest = rest.substr(0, nl);
        std::size_t lead = 0;
        while (lead < rest.size() && isPySpaceLike(rest[lead]))
            ++lead;
        Pos tp = advance(tok.pos, s.substr(0, j + lead));
        e->text = std::string(trim(rest, " \t\r\n\f\v"));
        e->textpos = TextPos(tp.l, tp.c);
        n->book_has_code = true;
    } else if (!allWS(s)) {
        error("Bad book code: '" + excerpt(stripWS(s)) + "'", tok.pos);
    }
    removeTag("id", true);
}

// A chapter or verse number, and text after it handed on to the paragraph.
void USFMParser::appendNumberText(Node* n, Token& tok)
{
    if (n->hasarg) {
        if (!allWS(tok.text)) {
            // The blanks after the number's own markers (\va 2\va* \vp 2b\vp*)
            // separate it from its text, as after the number itself.
            std::size_t k = 0;
            while (k < tok.text.size() && isWS(tok.text[k]))
                ++k;
            tok.pos = advance(tok.pos, std::string_view(tok.text).substr(0, k));
            tok.text.erase(0, k);
            removeTag(n->name, true);
            if (n->ispara) {
                static const std::string p = "p";
                addNode(openNode(KNode, "para", nullptr, &p, false, n->el->pos));
            }
            current_ = top();
            if (current_)
                appendText(current_, tok);
        }
        return;
    }
    std::string_view s = tok.text;
    std::size_t i = 0;
    while (i < s.size() && isWS(s[i]))
        ++i;
    std::size_t j = i;
    while (j < s.size() && !isWS(s[j]))
        ++j;
    std::string num(s.substr(i, j - i));
    std::size_t k = j;
    while (k < s.size() && isWS(s[k]))
        ++k;
    // A verse number may carry a part letter ("5a") or be a bridge; a
    // chapter number is a whole number.
    const bool chapterNum = n->el->tag == "chapter"sv;
    if (num.empty() || !(num[0] >= '0' && num[0] <= '9') ||
        (chapterNum && num.find_first_not_of("0123456789") != std::string::npos))
        error("Bad verse or chapter number: '" + excerpt(num) + "'", Pos(n->el->pos.l, n->el->pos.c + 2));
    if (!num.empty()) {
        setAfterStyle(*n->el, "number", num);
        n->hasarg = true;
        (n->name == "c"sv ? chapter : verse) = num;
    }
    std::string_view rest = s.substr(k);
    if (!rest.empty() && !allWS(rest)) {
        Pos rp = advance(tok.pos, s.substr(0, k));
        removeTag(n->name, true);
        if (n->ispara) {
            static const std::string p = "p";
            addNode(openNode(KNode, "para", nullptr, &p, false, n->el->pos));
        }
        current_ = top();
        if (current_) {
            // The rest of the token's text, moved on rather than copied.
            tok.text.erase(0, k);
            tok.pos = rp;
            appendText(current_, tok);
        }
    }
}

// A note's caller, then its text.
void USFMParser::appendNoteText(Node* n, Token& tok)
{
    if (n->hascaller) {
        baseAppendText(n, std::move(tok.text), tok.pos);
        return;
    }
    n->hascaller = true;
    std::string_view s = tok.text;
    std::size_t i = 0;
    while (i < s.size() && isWS(s[i]))
        ++i;
    std::size_t j = i;
    while (j < s.size() && !isWS(s[j]))
        ++j;
    setAfterStyle(*n->el, "caller", std::string(s.substr(i, j - i)));
    std::size_t k = j;
    while (k < s.size() && isWS(s[k]))
        ++k;
    if (k < s.size())
        baseAppendText(n, std::string(s.substr(k)), advance(tok.pos, s.substr(0, k)));
}

// A peripheral's title, as its alt attribute.
// A division's title: its text as it stands, "//" included; the blanks
// about it are stripped when the division ends.
void USFMParser::appendPeriphText(Node* n, Token& tok)
{
    std::string alt = n->el->get("alt");
    alt += tok.text;
    if (!allWS(alt))
        n->el->set("alt", alt);
}

// Text after a milestone closes it and goes to the element below.
void USFMParser::appendMilestoneText(Node* n, Token& tok)
{
    if (allWS(tok.text))
        return;
    removeTag(n->name);
    current_ = top();
    if (current_)
        appendText(current_, tok);
}

// The value of an attribute marker (\usfm also sets the document's version).
void USFMParser::appendAttribText(Node* n, Token& tok)
{
    const std::string* an = attribtag(n->name);
    if (!an) {
        // An attribute marker without an attribute to set: its text is
        // kept as text of the element it follows.
        removeParser(n);
        current_ = top();
        if (current_)
            appendText(current_, tok);
        return;
    }
    // The version is its line; what the lines after it hold (before the
    // next marker) is text of the element it follows.
    std::optional<Token> rest;
    if (n->name == "usfm"sv) {
        const std::string_view t = stripWS(tok.text);
        const std::size_t eol = t.find('\n');
        if (eol != std::string_view::npos) {
            rest.emplace();
            rest->kind = Token::Text;
            rest->text = tok.text.substr(tok.text.find('\n', tok.text.find_first_not_of(" \t\r\n")) + 1);
            rest->pos = tok.pos;
            tok.text = std::string(t.substr(0, eol));
        }
    }
    std::string val(stripWS(tok.text));
    if (n->name == "usfm"sv) {
        // The book's version, whatever it follows; its place is right after
        // the book line.
        if (n->aparent && n->aparent->el && n->aparent->el != rootEl_) {
            const std::string* st = n->aparent->el->style();
            error("'\\usfm' after '" + (st ? "\\" + excerpt(*st) : n->aparent->el->tag) +
                      "' belongs right after the book line: read as the book's version",
                  n->apos);
        }
        rootEl_->set(*an, val);
    } else if (n->aparent && n->aparent->el) {
        n->aparent->el->set(*an, val);
    }
    if (n->name == "usfm"sv) {
        version_ = parseVersion(val);
        if (rest) {
            removeParser(n);
            current_ = top();
            if (current_)
                appendText(current_, *rest);
        }
    }
}

// Text after a \vid marker goes to the element below.
void USFMParser::appendVidText(Node* n, Token& tok)
{
    removeParser(n);
    current_ = top();
    if (current_ && !allWS(tok.text))
        appendText(current_, tok);
}

// Before 3.2 a paragraph or a note has no attribute list in USFM: one read
// is kept and reported, as the USFM written for this version cannot carry it.
void USFMParser::reportAttribsBefore32(const ParentElement& target, const Pos& pos)
{
    if ((target.tag == "para"sv || target.tag == "note"sv) &&
        (versionBelow(version_, kV32) || version_ == kVersionUnstated))
        error("Attributes of '\\" + excerpt(target.get("style")) + "' need USFM 3.2 or later", pos);
}

void USFMParser::addAttribs(Node* n, Token& tok)
{
    if (n->kind == KAttrib) {
        // An attribute marker's value is its text: attributes after it
        // have no element of their own to go to.
        error("Attributes after '\\" + excerpt(n->name) + "' belong to no element: left out", tok.pos);
        removeParser(n);
        current_ = top();
        return;
    }
    if (n->kind == KVid) {
        pendingVid_.clear();
        for (const auto& [k, v] : tok.attribs)
            if (k == "ref"sv || k == "vid"sv || k == "h"sv)
                pendingVid_.set(k == "vid"sv ? "ref" : k, v);
        if (!pendingVid_.has("ref"))
            pendingVid_.clear(); // no reference: nothing to continue
        return;
    }
    if (!n->el) {
        removeParser(n);
        current_ = top();
        if (current_)
            addAttribs(current_, tok);
        return;
    }
    ParentElement* target = unknownBefore(n);
    if (!tok.attribs.empty())
        reportAttribsBefore32(*target, tok.pos);
    for (const auto& [k, v] : tok.attribs) {
        if (target->attrib.size() >= kMaxElementAttribs && !target->attrib.has(k)) {
            error("Too many attributes", tok.pos);
            break;
        }
        target->set(k, v);
        if (k == "style"sv && target == n->el)
            n->cat = styleCat(v);
    }
    clearAttribNodes(n);
}

void USFMParser::addDefault(Node* n, Token& tok)
{
    if (n->kind == KAttrib) {
        // An attribute marker's value is its text: attributes after it
        // have no element of their own to go to.
        error("Attributes after '\\" + excerpt(n->name) + "' belong to no element: left out", tok.pos);
        removeParser(n);
        current_ = top();
        return;
    }
    if (n->kind == KVid) {
        pendingVid_.clear();
        if (std::string_view v = stripWS(tok.text); !v.empty())
            pendingVid_.set("ref", std::string(v));
        return;
    }
    if (!n->el) {
        removeParser(n);
        current_ = top();
        if (current_)
            addDefault(current_, tok);
        return;
    }
    ParentElement* target = unknownBefore(n);
    reportAttribsBefore32(*target, tok.pos);
    const std::string name = target == n->el ? n->name : target->get("style");
    std::string an;
    if (const std::string* d = grammar->defaultAttrib(name))
        an = *d;
    else if (endsWith(name, "-e"))
        an = "eid";
    else
        an = noDefaultAttrib(*target, name, tok);
    target->set(an, tok.text);
    if (an == "style"sv && target == n->el)
        n->cat = styleCat(tok.text);
    clearAttribNodes(n);
}

USFMParser::Node* USFMParser::openSidebar() const
{
    for (Node* n : stack_)
        if (n->el && n->el->tag == "sidebar"sv)
            return n;
    return nullptr;
}

bool USFMParser::barOpensAttribs(std::string_view before) const
{
    if (allWS(before) && (afterMarker_ || loneMs_))
        return true;
    const Node* n = current_;
    if (!n)
        return true;
    if (n->kind == KNumber) {
        // Text after a chapter or verse number goes on to the element
        // beneath (a new paragraph after a chapter): the bar stands there.
        std::size_t i = 0;
        while (i < before.size() && isWS(before[i]))
            ++i;
        if (!n->hasarg)
            while (i < before.size() && !isWS(before[i]))
                ++i;
        if (!allWS(before.substr(i))) {
            auto it = std::find(stack_.begin(), stack_.end(), n);
            if (n->ispara || it == stack_.begin() || it == stack_.end())
                return false;
            n = *(it - 1);
        }
    }
    if (n->kind == KMilestone || n->kind == KVid || n->kind == KPeriph)
        return true;
    if (n->kind != KNode || !n->el)
        return false;
    if (unknownMs_ && !n->el->empty() && n->el->lastChild() == unknownMs_)
        return true;
    // An unknown marker's span open here (\zq a \+w b\+w*|x\zq*).
    if (!unknownOpen_.empty() && unknownOpen_.back()->parent == n->el)
        return true;
    const std::string& t = n->el->tag;
    return t == "char"sv || t == "figure"sv || t == "ref"sv;
}

bool USFMParser::attribsEndWithLine() const
{
    return current_ && current_->kind == KPeriph;
}

ParentElement* USFMParser::unknownBefore(Node* n) const
{
    if (unknownMs_ && !n->el->empty() && n->el->lastChild() == unknownMs_)
        return unknownMs_;
    // Attributes after a span nested in an unknown marker's text belong to
    // the unknown marker (\zcloth a \+w b\+w*|kind="x"\zcloth*).
    if (!unknownOpen_.empty() && unknownOpen_.back()->parent == n->el)
        return unknownOpen_.back();
    return n->el;
}

void USFMParser::appendBreak(Node* n, Token& tok)
{
    if (n->kind == KPeriph && n->el) {
        // A title is text: "//" in it is no break.
        n->el->set("alt", n->el->get("alt") + "//");
        return;
    }
    // A milestone and a chapter or verse number hold nothing: the break
    // stands after them, as text does.
    if (n->kind == KMilestone || n->kind == KNumber || !n->el) {
        if (n->kind == KMilestone) {
            removeTag(n->name);
        } else if (n->kind == KNumber) {
            // (after a chapter, in a paragraph of its own, as text is)
            removeTag(n->name, true);
            if (n->ispara) {
                static const std::string p = "p";
                addNode(openNode(KNode, "para", nullptr, &p, false, n->el->pos));
            }
        } else {
            removeParser(n);
        }
        current_ = top();
        if (current_)
            appendBreak(current_, tok);
        return;
    }
    ElementPtr e = factory("optbreak", Attribs{}, n->el, tok.pos);
    n->el->append(std::move(e));
    clearAttribNodes(n);
}

ParentElement* USFMParser::place(Node* n, ElementPtr el)
{
    // A milestone holds nothing: what opens while it is on top stands after
    // it, as text after it does.
    if (n->kind == KNumber || n->kind == KMilestone) {
        removeTag(n->name, true);
        Node* t = top();
        if (!t || t == n)
            return appendTo(rootEl_, std::move(el));
        return place(t, std::move(el));
    }
    if (n->kind == KAttrib || n->kind == KVid || !n->el) {
        Node* par =
            n->aparent && std::find(stack_.begin(), stack_.end(), n->aparent) != stack_.end() ? n->aparent : nullptr;
        ParentElement* res = nullptr;
        if (n->kind == KAttrib || n->kind == KVid) {
            if (n->kind == KVid)
                removeParser(n);
            else
                removeTag(n->name);
        }
        Node* t = par ? par : top();
        if (t && t != n && (t->kind != KAttrib && t->kind != KVid))
            res = place(t, std::move(el));
        else
            res = appendTo(rootEl_, std::move(el));
        return res;
    }
    return appendTo(n->el, std::move(el));
}

ParentElement* USFMParser::appendTo(ParentElement* p, ElementPtr el)
{
    el->parent = p;
    return p->append(std::move(el));
}

// ---------------------------------------------------------------------------
// Handlers

USFMParser::Node* USFMParser::numberBefore(std::string_view name) const
{
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        Node* n = *it;
        if (n->kind == KNumber)
            return name.empty() || n->name == name ? n : nullptr;
        if (n->kind != KAttrib && n->kind != KVid)
            return nullptr;
        if (n->kind == KAttrib && (!n->aparent || n->aparent->kind != KNumber))
            return nullptr;
    }
    return nullptr;
}

USFMParser::Node* USFMParser::attribNode(Tag& tag, const std::vector<std::string>& allowedAfter)
{
    Node* par = top();
    // An attribute marker right after another of the same element (\ca
    // after the \cp of a \c): the first has had its value, and the second
    // sets its own on that element.
    if (par && par->kind == KAttrib && par->aparent && stack_.size() >= 2 &&
        stack_[stack_.size() - 2] == par->aparent) {
        Node* owner = par->aparent;
        removeParser(par);
        par = owner;
    }
    std::string txt = tag.str();
    if (!allowedAfter.empty() && par &&
        std::find(allowedAfter.begin(), allowedAfter.end(), par->name) == allowedAfter.end()) {
        // Away from its chapter or verse it is kept as the character span
        // it is, where it stands.
        try {
            error("Attrib marker '" + txt + "' found after '" + (par->hasMarker ? par->disp() : std::string("usx")) +
                      "' but may only follow '" + join(allowedAfter, ", ") + "'",
                  tag.pos);
        } catch (const UsfmError& e) {
            errors.push_back({e.what(), tag.pos, cvref()});
        }
        return addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
    }
    Node* n = newNode(KAttrib, tag.name, &tag, true);
    n->aparent = par;
    n->apos = tag.pos;
    if (par)
        par->attribnodes.push_back(n);
    return addNode(n);
}

void USFMParser::standalone(Tag& tag)
{
    Node* t = top();
    Attribs a;
    a.set("style", tag.name);
    if (tag.attribs)
        for (const auto& [k, v] : *tag.attribs)
            a.set(k, v);
    if (t)
        loneMs_ = place(t, factory("ms", std::move(a), t->el, tag.pos));
    current_ = top();
}

void USFMParser::releaseBlank()
{
    if (!heldBlank_)
        return;
    Token t;
    t.kind = Token::Text;
    t.text = std::move(heldBlank_->first);
    t.pos = heldBlank_->second;
    heldBlank_.reset();
    if (current_)
        appendText(current_, t);
}

bool USFMParser::takeLoneMs(Token& tok)
{
    ParentElement* ms = loneMs_;
    switch (tok.kind) {
    case Token::Text:
        if (tok.text.find_first_not_of(" \t\r\n") == std::string::npos) {
            if (heldBlank_)
                heldBlank_->first += tok.text;
            else
                heldBlank_.emplace(std::move(tok.text), tok.pos);
            return true;
        }
        break;
    case Token::AttribList:
        heldBlank_.reset();
        for (const auto& [k, v] : tok.attribs) {
            if (ms->attrib.size() >= kMaxElementAttribs && !ms->attrib.has(k)) {
                error("Too many attributes", tok.pos);
                break;
            }
            ms->set(k, v);
        }
        return true;
    case Token::AttribText: {
        heldBlank_.reset();
        const std::string st = ms->get("style");
        const std::string* d = grammar->defaultAttrib(st);
        ms->set(d ? *d : endsWith(st, "-e") ? "eid" : noDefaultAttrib(*ms, st, tok), tok.text);
        return true;
    }
    case Token::Marker:
        if (tok.tag->isend && (tok.tag->name.empty() || tok.tag->name == ms->get("style"))) {
            heldBlank_.reset(); // "\zaln-e \*": the blank belongs to the marker
            const bool unknown = !unknownOpen_.empty() && unknownOpen_.back() == ms;
            if (unknown)
                unknownOpen_.pop_back();
            // An unknown marker closed by its own name is an empty span.
            if (unknown && !tok.tag->name.empty())
                spanFromMilestone(ms);
            // Closed, it has no text: attributes after the text that
            // follows are not its own.
            if (unknownMs_ == ms)
                unknownMs_ = nullptr;
            loneMs_ = nullptr;
            return true;
        }
        break;
    default:
        break;
    }
    loneMs_ = nullptr;
    releaseBlank();
    return false;
}

void USFMParser::unknownHandler(Tag& tag)
{
    if (tag.isend && !tag.name.empty() && closeUnknownSpan(tag))
        return;
    std::string in = "usx";
    for (auto i = stack_.rbegin(); i != stack_.rend(); ++i)
        if ((*i)->hasMarker) {
            in = (*i)->disp();
            break;
        }
    error("Unknown tag '" + excerpt(tag.str()) + "' in '" + excerpt(in) + "'", tag.pos);
    if (tag.isend && !tag.name.empty()) {
        // A closing marker with nothing to close stays one.
        tag.name += '*';
        standalone(tag);
        unknownMs_ = nullptr;
        return;
    }
    standalone(tag);
    unknownMs_ = loneMs_;
    if (loneMs_ && loneMs_->parent != rootEl_) {
        constexpr std::size_t kMaxUnknownOpen = 32;
        if (unknownOpen_.size() >= kMaxUnknownOpen)
            unknownOpen_.erase(unknownOpen_.begin());
        unknownOpen_.push_back(loneMs_);
    }
}

bool USFMParser::closeUnknownSpan(const Tag& tag)
{
    for (std::size_t i = unknownOpen_.size(); i-- > 0;) {
        ParentElement* ms = unknownOpen_[i];
        const std::string* st = ms->style();
        if (!st || *st != tag.name)
            continue;
        auto holder = std::find_if(stack_.rbegin(), stack_.rend(), [&](const Node* n) { return n->el == ms->parent; });
        if (holder == stack_.rend())
            continue;
        // What opened after it inside it closes with it.
        while (top() != *holder) {
            Node* n = top();
            stack_.pop_back();
            close(n);
        }
        // Unknown milestones after it are in the span now, or closed.
        unknownOpen_.erase(unknownOpen_.begin() + static_cast<std::ptrdiff_t>(i), unknownOpen_.end());
        spanFromMilestone(ms);
        if (loneMs_ == ms)
            loneMs_ = nullptr;
        unknownMs_ = nullptr;
        current_ = top();
        return true;
    }
    return false;
}

void USFMParser::spanFromMilestone(ParentElement* ms)
{
    ParentElement* par = ms->parent;
    ms->tag = "char";
    if (ms->tail) {
        // Its text was read as the milestone's tail.
        std::string t = std::move(*ms->tail);
        ms->tail.reset();
        std::size_t k = 0;
        while (k < t.size() && isWS(t[k]))
            ++k;
        Pos tp = advance(ms->tailpos.pos(), std::string_view(t).substr(0, k));
        ms->text = t.substr(k);
        ms->textpos = TextPos(tp.l, tp.c);
        ms->tailpos = TextPos();
    }
    const std::size_t at = par->index(ms);
    for (ElementPtr& c : par->takeChildren(at + 1)) {
        c->parent = ms;
        ms->append(std::move(c));
    }
}

std::string USFMParser::noDefaultAttrib(const ParentElement& el, const std::string& marker, const Token& tok)
{
    // A figure's bare value is its older form, taken apart by the clean-up;
    // an unknown marker is reported as such.
    if (el.tag != "figure"sv && grammar->category(marker))
        error("No default attribute for '\\" + excerpt(marker) + "': the bare value '" + excerpt(tok.text) +
                  "' is kept as it stands",
              tok.pos);
    return "_unknown_";
}

bool USFMParser::markerHandler(const Dispatch& d, Tag& tag)
{
    const int own = d.own;
    const std::string* cat = d.cat;
    if (own == kOwnNone)
        return false;
    if (own == kOwnId) {
        if (bookSeen_ && !tag.isend) {
            // A second book line ends the book before it: everything open
            // closes, and the new book element stands at the top level.
            error("A second '\\id' at line " + std::to_string(tag.pos.l + 1) + " ends the book begun before it",
                  tag.pos);
            while (stack_.size() > 1) {
                Node* o = stack_.back();
                stack_.pop_back();
                close(o);
            }
        }
        bookSeen_ = true;
        Node* n = openNode(KBook, "book", &tag, nullptr, false, tag.pos);
        lexer.readLine(true);
        current_ = n;
        return true;
    }
    if (own == kOwnC) {
        closeParagraphs();
        // A sidebar holds paragraphs and tables, no chapter: one left open
        // ends here, so that it does not take the rest of the book.
        if (Node* sb = openSidebar()) {
            error("Sidebar '\\esb' begun at line " + std::to_string(sb->el->pos.l + 1) +
                      " is not closed by '\\esbe': it ends at this chapter",
                  tag.pos);
            removeTag(sb->name);
            closeParagraphs();
        }
        Node* n = openNode(KNumber, "chapter", &tag, nullptr, false, tag.pos);
        n->ispara = true;
        current_ = addNode(n);
        return true;
    }
    if (own == kOwnCp) {
        if (tag.isend) {
            current_ = removeTag(tag.str());
        } else if (Node* c = numberBefore("c"); c && c->el && !c->el->attrib.has("pubnumber")) {
            // As \vp after its verse.
            while (top() != c && top()->kind == KVid)
                removeParser(top());
            current_ = attribNode(tag, {});
        } else {
            // Away from its chapter it is a paragraph of its own: it ends
            // the one open, and the spans in it.
            closeParagraphs();
            static const std::string cp = "cp";
            Node* n = openNode(KNode, "para", nullptr, &cp, false, tag.pos);
            n->ispara = true;
            current_ = addNode(n);
        }
        return true;
    }
    if (own == kOwnCa || own == kOwnVa) {
        if (tag.isend)
            current_ = removeTag(tag.str());
        else
            current_ = attribNode(tag, {own == kOwnCa ? "c" : "v"});
        return true;
    }
    if (own == kOwnV) {
        // The chapter's or verse's attribute markers end here.
        for (Node* n = numberBefore(); n && top() != n;)
            removeParser(top());
        if (top() && top()->kind == KNumber && top()->name == "v"sv)
            removeTag("v", true);
        if (top() && top()->kind == KNumber && top()->name == "c"sv) {
            removeTag("c", true);
            static const std::string p = "p";
            addNode(openNode(KNode, "para", nullptr, &p, false, tag.pos));
        }
        current_ = addNode(openNode(KNumber, "verse", &tag, nullptr, false, tag.pos));
        return true;
    }
    if (own == kOwnVp) {
        // The verse's published number when nothing but its other attribute
        // markers stands between them and it has none yet (what the writer
        // writes right after a verse); otherwise a span of its own.
        Node* v = tag.isend ? nullptr : numberBefore("v");
        if (tag.isend)
            current_ = removeTag(tag.str());
        else if (v && v->el && !v->el->attrib.has("pubnumber")) {
            while (top() != v && top()->kind == KVid)
                removeParser(top());
            current_ = attribNode(tag, {});
        } else
            current_ = addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
        return true;
    }
    if (own == kOwnEsb) {
        closeParagraphs();
        static const std::string esb = "esb";
        current_ = addNode(openNode(KNode, "sidebar", nullptr, &esb, false, tag.pos));
        return true;
    }
    if (own == kOwnEsbe) {
        current_ = removeTag("esb");
        return true;
    }
    if (own == kOwnPeriph) {
        // A new division ends the paragraphs and the division before it.
        closeParagraphs();
        removeTag("periph", true);
        Node* n = openNode(KPeriph, "periph", &tag, nullptr, true, tag.pos);
        current_ = addNode(n);
        return true;
    }
    if (own == kOwnRef) {
        if (!cat || *cat != "internal"sv)
            return false;
        if (tag.isend)
            current_ = removeTag(tag.str());
        else
            current_ = addNode(openNode(KNode, "ref", &tag, nullptr, true, tag.pos));
        return true;
    }
    if (own == kOwnRem) {
        // An ordinary paragraph unless the book says it is 3.2 or later: a
        // book without a \usfm line (or with an unreadable one) counts as 3.0.
        if (versionBelow(version_, kV32) || version_ == kVersionUnstated)
            return categoryHandler(kKindPara, 0, tag);
        if (tag.isend) {
            current_ = removeTag(tag.str());
            return true;
        }
        closeParagraphs();
        static const std::string rem = "rem";
        Node* n = openNode(KNode, "para", nullptr, &rem, false, tag.pos);
        n->ispara = true;
        current_ = addNode(n);
        lexer.readLine();
        lexer.appendtag("rem*");
        return true;
    }
    if (own == kOwnTr) {
        removeTag("tr", true);
        if (!(top() && top()->el && top()->el->tag == "table"sv)) {
            removeType(kParaCats, 0);
            static const std::string tbl = " table";
            addNode(openNode(KNode, "table", nullptr, &tbl, true, tag.pos));
        }
        static const std::string tr = "tr";
        current_ = addNode(openNode(KNode, "row", nullptr, &tr, false, tag.pos));
        return true;
    }
    if (own == kOwnFig) {
        if (tag.isend) {
            current_ = removeTag(tag.str());
        } else {
            static const std::string fig = "fig";
            current_ = addNode(openNode(KNode, "figure", nullptr, &fig, false, tag.pos));
        }
        return true;
    }
    if (own == kOwnXt) {
        bool closed = false;
        // A verse number just read in the span ends here, as any marker
        // after it ends it: the span it stands in is the one closed.
        if (top() && top()->kind == KNumber && stack_.size() >= 2 && stack_[stack_.size() - 2]->hasMarker) {
            const std::string* under = grammar->category(stack_[stack_.size() - 2]->name);
            if (under && *under == "crossreferencechar"sv)
                removeTag(top()->name, true);
        }
        if (top() && top()->hasMarker) {
            const std::string* tc = grammar->category(top()->name);
            if (tc && *tc == "crossreferencechar"sv) {
                removeType(kCrossRefCharCat, 0);
                closed = true;
            }
        }
        if (!tag.isend)
            current_ = addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
        else if (!closed)
            current_ = removeTag("xt");
        else
            current_ = top();
        return true;
    }
    if (own == kOwnVid) {
        if (tag.isend) {
            current_ = removeTag(tag.str(), true);
            return true;
        }
        Node* n = newNode(KVid, "vid", &tag, true);
        n->aparent = top();
        current_ = addNode(n);
        return true;
    }
    return false;
}

bool USFMParser::categoryHandler(int kind, unsigned cat, Tag& tag)
{
    if (kind == kKindPara) {
        closeParagraphs();
        // The marker as written, "+" and "*" included.
        const std::string written = tag.isplus || tag.isend ? tag.str() : std::string();
        Node* n = openNode(KNode, "para", nullptr, tag.isplus || tag.isend ? &written : &tag.name, false, tag.pos);
        n->name = tag.name;
        n->dplus = tag.isplus;
        n->dend = tag.isend;
        n->ispara = true;
        current_ = addNode(n);
        return true;
    }
    if (kind == kKindSpan) {
        if (tag.isend) {
            current_ = removeTag(tag.str());
        } else {
            endNoteSpan(tag);
            Node* n = openNode(KNode, "char", nullptr, &tag.name, false, tag.pos);
            current_ = addNode(n);
        }
        return true;
    }
    if (kind == kKindChar) {
        if (tag.isend) {
            current_ = removeTag(tag.str());
            return true;
        }
        endNoteSpan(tag);
        Node* t = top();
        if (t && t->kind == KAttrib && (t->name == "cp"sv || t->name == "vp"sv)) {
            std::string nm = t->name;
            Pos ap = t->apos;
            Node* ap_parent = t->aparent;
            removeTag(nm);
            if (ap_parent && ap_parent->el)
                ap_parent->el->attrib.erase(*attribtag(nm));
            addNode(openNode(KNode, "char", nullptr, &nm, false, ap));
        }
        current_ = addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
        return true;
    }
    if (kind == kKindNote) {
        if (tag.isend)
            current_ = removeTag(tag.str());
        else
            current_ = addNode(openNode(KNote, "note", &tag, nullptr, false, tag.pos));
        return true;
    }
    if (kind == kKindNoteChar) {
        if (!noteSpanReach(cat)) {
            // Outside a note nothing of its kind is open: the paragraph and
            // the spans in it stay open, and the marker is a span in them.
            error("Note marker '" + excerpt(tag.str()) + "' outside a note", tag.pos);
            if (!tag.isend)
                current_ = addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
            return true;
        }
        if (tag.isplus) {
            // Nested in the open span (\+fq ...\+fq*), as any "+" marker.
            current_ =
                tag.isend ? removeTag(tag.str()) : addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
            return true;
        }
        removeType(cat, kBoundNote);
        if (!tag.isend)
            current_ = addNode(openNode(KNode, "char", &tag, nullptr, false, tag.pos));
        else
            current_ = top();
        return true;
    }
    if (kind == kKindCell) {
        if (!tag.isend)
            rowForCell(tag);
        Node* was = current_;
        removeType(kCellCat, kBoundRow);
        if (!tag.isend)
            current_ = addNode(openNode(KNode, "cell", &tag, nullptr, false, tag.pos));
        else
            current_ = std::find(stack_.begin(), stack_.end(), was) != stack_.end() ? was : top();
        return true;
    }
    if (kind == kKindMilestone) {
        if (tag.isend)
            current_ = removeTag(tag.str());
        else
            current_ = addNode(openNode(KMilestone, "ms", &tag, nullptr, false, tag.pos));
        return true;
    }
    if (kind == kKindAttribute) {
        if (tag.isend)
            current_ = removeTag(tag.str());
        else
            current_ = attribNode(tag, {});
        return true;
    }
    if (kind == kKindStandalone) {
        standalone(tag);
        return true;
    }
    return false;
}

void USFMParser::endNoteSpan(const Tag& tag)
{
    if (tag.isplus)
        return;
    for (auto i = stack_.rbegin(); i != stack_.rend(); ++i) {
        const Node* n = *i;
        if (!n->el || n->kind == KMilestone)
            continue;
        if (n->el->tag == "char"sv && n->el->parent && n->el->parent->tag == "note"sv &&
            (n->cat & (kFootnoteCharCat | kCrossRefCharCat)))
            removeType(n->cat, kBoundNote);
        return;
    }
}

void USFMParser::rowForCell(const Tag& tag)
{
    for (auto i = stack_.rbegin(); i != stack_.rend(); ++i) {
        const Node* n = *i;
        if (n->el && n->el->tag == "row"sv)
            return;
        if (n->boundary || (n->bound & kBoundSidebar))
            break;
    }
    error("Table cell '\\" + excerpt(tag.str()) + "' outside a table row: a row begins here", tag.pos);
    if (!(top() && top()->el && top()->el->tag == "table"sv)) {
        closeParagraphs();
        static const std::string tbl = " table";
        addNode(openNode(KNode, "table", nullptr, &tbl, true, tag.pos));
    }
    static const std::string tr = "tr";
    current_ = addNode(openNode(KNode, "row", nullptr, &tr, false, tag.pos));
}

unsigned USFMParser::styleCat(const std::string& style)
{
    auto it = styleCats_.find(std::string_view(style));
    if (it == styleCats_.end())
        it = styleCats_.emplace(style, catBit(grammar->category(style))).first;
    return it->second;
}

const USFMParser::Dispatch& USFMParser::dispatchOf(const Tag& tag)
{
    auto it = dispatch_.find(std::string_view(tag.name));
    if (it != dispatch_.end())
        return it->second;
    Dispatch d;
    const std::string base = parsetag(tag.name);
    static const std::string milestone = "milestone", internal = "internal";
    d.cat = tag.name.empty() ? &milestone : grammar->category(base);
    if (!d.cat)
        d.cat = &internal;
    for (const auto& [name, own] : kOwnRules)
        if (base == name)
            d.own = own;
    d.kind = catKind(*d.cat);
    d.catBit = catBit(d.cat);
    d.nameCat = catBit(grammar->category(tag.name));
    return dispatch_.emplace(tag.name, d).first->second;
}

void USFMParser::dispatchMarker(Token& tok)
{
    Tag& tag = *tok.tag;
    const Dispatch& d = dispatchOf(tag);
    struct Current {
        const Dispatch*& cur;
        ~Current() { cur = nullptr; }
    } current{curDispatch_ = &d};
    if (markerHandler(d, tag))
        return;
    if (categoryHandler(d.kind, d.catBit, tag))
        return;
    unknownHandler(tag);
}

ElementPtr USFMParser::parse()
{
    nodeUsed_ = 0;
    stack_.clear();
    lexer.reset();
    Node* root = openNode(KNode, "usx", nullptr, nullptr, true, Pos());
    ElementPtr rootEl(root->el);
    rootEl_ = root->el;
    rootEl->set("version", "3.0");
    stack_.push_back(root);
    current_ = root;
    loneMs_ = nullptr;
    unknownMs_ = nullptr;
    bookSeen_ = false;
    afterMarker_ = false;
    heldBlank_.reset();
    unknownOpen_.clear();
    free_.clear();
    nextRecycle_ = kChunk;
    nextOffer_ = kSettledBatch;
    std::optional<Pos> badUtf8 = badUtf8_;
    auto reportBadUtf8 = [&] {
        errors.push_back({"Invalid UTF-8 text read as U+FFFD", *badUtf8, cvref()});
        badUtf8.reset();
    };
    Token tok;
    while (lexer.next(tok)) {
        // The reference reached once the parse has passed the place.
        if (badUtf8 && (tok.pos.l > badUtf8->l || (tok.pos.l == badUtf8->l && tok.pos.c > badUtf8->c)))
            reportBadUtf8();
        // Between tokens no record or element is held outside the members.
        if (free_.empty() && nodeUsed_ >= nextRecycle_)
            recycleNodes();
        if (settledHook_ && rootEl_->size() >= nextOffer_)
            offerSettled();
        // After a closing marker a bar begins attributes only in a span
        // still open (\bd a \+w b\+w*|x\bd*), never the paragraph's.
        afterMarker_ = tok.kind == Token::Marker && !tok.tag->isend;
        if (loneMs_ && takeLoneMs(tok))
            continue;
        if (tok.kind == Token::Marker) {
            dispatchMarker(tok);
            continue;
        }
        if (!current_)
            continue;
        switch (tok.kind) {
        case Token::Text:
            appendText(current_, tok);
            break;
        case Token::AttribList:
            addAttribs(current_, tok);
            break;
        case Token::AttribText:
            addDefault(current_, tok);
            break;
        case Token::OptBreak:
            appendBreak(current_, tok);
            break;
        default:
            break;
        }
    }
    loneMs_ = nullptr;
    releaseBlank();
    unknownOpen_.clear();
    if (badUtf8)
        reportBadUtf8();
    // A chapter or verse marker at the very end of the book, still waiting
    // for its number.
    for (Node* n : stack_) {
        if (n->kind == KNumber && !n->hasarg)
            error("Missing number argument in '" + n->disp() + "'", n->el ? n->el->pos : Pos());
        if (n->kind == KPeriph && n->el)
            stripPeriphTitle(*n->el);
    }
    if (Node* sb = openSidebar())
        error("Sidebar '\\esb' begun at line " + std::to_string(sb->el->pos.l + 1) +
                  " is not closed by '\\esbe' before the end of the book",
              sb->el->pos);
    stack_.clear();
    for (auto& c : nodes_)
        if (nodePool.size() < 64)
            nodePool.push_back(std::move(c));
    nodes_.clear();
    nodeUsed_ = 0;
    free_.clear();
    current_ = nullptr;
    return rootEl;
}

void USFMParser::recycleNodes()
{
    for (std::size_t i = 0; i < nodeUsed_; ++i)
        nodes_[i / kChunk][i % kChunk].live = false;
    // Reachable: the stack, the current node, and the attribute nodes and
    // parents they name (pending holds records to visit).
    std::vector<Node*> pending(stack_.begin(), stack_.end());
    if (current_)
        pending.push_back(current_);
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        if (n->live)
            continue;
        n->live = true;
        pending.insert(pending.end(), n->attribnodes.begin(), n->attribnodes.end());
        if (n->aparent)
            pending.push_back(n->aparent);
    }
    free_.clear();
    std::size_t live = 0;
    for (std::size_t i = nodeUsed_; i-- > 0;) {
        Node& n = nodes_[i / kChunk][i % kChunk];
        if (!n.live) {
            n = Node{}; // its strings and lists go now
            free_.push_back(&n);
        } else {
            ++live;
        }
    }
    // The next look comes after at least as many new records as are held
    // now, so that the looks cost a constant per record however many stay.
    nextRecycle_ = nodeUsed_ + std::max(kChunk, live);
}

void USFMParser::offerSettled()
{
    // The top-level elements that something open still points into.
    std::vector<const ParentElement*> held;
    auto hold = [&](const ParentElement* e) {
        while (e && e->parent && e->parent != rootEl_)
            e = e->parent;
        if (e && e->parent == rootEl_)
            held.push_back(e);
    };
    for (const Node* n : stack_) {
        hold(n->el);
        for (const Node* a : n->attribnodes)
            hold(a->el);
        if (n->aparent)
            hold(n->aparent->el);
    }
    if (current_)
        hold(current_->el);
    hold(loneMs_);
    hold(unknownMs_);
    std::sort(held.begin(), held.end(), std::less<const ParentElement*>());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    // The last child's tail may still grow: it is never settled.
    std::size_t settled = 0;
    const std::size_t limit = rootEl_->size() - 1;
    while (settled < limit &&
           !std::binary_search(held.begin(), held.end(), rootEl_->child(settled), std::less<const ParentElement*>()))
        ++settled;
    if (settled > 0)
        settledHook_(*rootEl_, settled);
    // Children held longer are looked at again once the root has doubled.
    nextOffer_ = std::max(kSettledBatch, 2 * rootEl_->size());
}

} // namespace inkstave
