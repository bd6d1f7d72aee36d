/*
 * Reads a scripture book into an element tree, writes it back as USFM or USX, and answers
 * questions about its verses, names, words and markers. The central step is addorncv, which walks
 * the tree once in document order, tags elements with the reference in force and fills the
 * chapter, bridge and keyword tables. getcvpara relies on those tables, so addorncv must run
 * first, and they hold positions and pointers into the tree that go stale when its top level is
 * rearranged. The word and marker queries need only the tree.
 */
#include "services/book/usfm.h"

#include "inkstave/text.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usxmodel.h"
#include "services/book/books.h"
#include "services/detail/treewalk.h"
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

const std::set<std::string> Usfm::nonvernacular = {"otherpara", "header", "attribute"};

Usfm::Usfm(std::unique_ptr<inkstave::USX> x, std::shared_ptr<Grammar> g, std::optional<std::string> bk)
    : xml(std::move(x)), grammar(std::move(g)), book(std::move(bk))
{
    // A grammar passed in wins, then the one the document was read with, then a new default one,
    // so later code can use grammar without a null test.
    if (!grammar)
        grammar = xml && xml->grammar ? xml->grammar : std::make_shared<Grammar>();
    if (!book && xml)
        book = xml->book();
}

std::unique_ptr<Usfm> Usfm::readfile(const std::string& fname, std::shared_ptr<Grammar> g,
                                     std::optional<std::string> informat, inkstave::ElementFactory elfactory,
                                     Sheets* sheet)
{
    if (!g)
        g = sheetsGrammar(sheet);
    // Only an existing file gets this default; an informat given by the caller is kept.
    if (!informat) {
        std::error_code ec;
        std::filesystem::path p(fname);
        static const std::set<std::string> known = {".xml", ".usx", ".usfm", ".sfm", ".json", ".usj"};
        if (std::filesystem::is_regular_file(p, ec) && !known.count(p.extension().string()))
            informat = "usfm";
    }
    inkstave::ReadOptions o;
    o.informat = informat;
    o.grammar = g;
    o.keepparser = true;
    o.tagger = qsxTagger();
    o.elfactory = std::move(elfactory);
    std::unique_ptr<inkstave::USX> doc;
    // A line break or a length of 128 bytes or more marks fname as the text itself rather than a
    // path. Such text is parsed only when informat is given; otherwise doc stays null and so does
    // the result.
    bool literal = fname.find('\n') != std::string::npos || fname.size() >= 128;
    if (literal && informat && *informat == "usfm")
        doc = inkstave::USX::fromUsfmText(fname, o);
    else if (literal && informat)
        doc = inkstave::USX::fromUsx(fname, o.elfactory, g);
    else if (!literal)
        doc = inkstave::readFile(fname, o);
    if (!doc || !doc->xml)
        return nullptr;
    std::optional<std::string> bk;
    doc->xml->iter([&](ParentElement& e) {
        if (!bk && e.tag == "book")
            bk = e.get("code");
    });
    return std::make_unique<Usfm>(std::move(doc), g, bk);
}

std::unique_ptr<Usfm> Usfm::fromText(std::string text, std::shared_ptr<Grammar> g)
{
    if (!g)
        g = sheetsGrammar(nullptr);
    inkstave::ReadOptions o;
    o.grammar = g;
    o.keepparser = true;
    o.tagger = qsxTagger();
    auto doc = inkstave::USX::fromUsfmText(std::move(text), o);
    if (!doc || !doc->xml)
        return nullptr;
    // No book code is passed, so the constructor takes it from the document.
    return std::make_unique<Usfm>(std::move(doc), g);
}

std::string Usfm::asUsfm(const Grammar* g) const
{
    // Stretch suffixes survive: "\p^95".
    inkstave::UsfmWriteOptions o;
    o.emitter = qsxEmitterFactory();
    return xml->outUsfm(g ? g : grammar.get(), o);
}

void Usfm::asUsfm(const std::filesystem::path& file, const Grammar* g) const
{
    inkstave::UsfmWriteOptions o;
    o.emitter = qsxEmitterFactory();
    xml->outUsfm(file, g ? g : grammar.get(), o);
}

std::string Usfm::outUsx() const
{
    return xml->outUsx();
}

void Usfm::normalise()
{
    xml->canonicalise();
}

namespace {

// Turns a verse number as written into a reference, trying ever looser readings: plain digits, the
// toolkit's parser, the parser on digits and hyphens alone, and at last verse 0. It therefore
// always yields a value, which lets addorncv dereference the result unchecked.
std::optional<RefItem> verseRef(const std::string& bk, int chap, const std::string& vtext)
{
    // The common shapes "12" and "12-14" directly.
    auto num = [](std::string_view t) {
        int n = 0;
        for (char ch : t) {
            // The bound is tested before the multiplication, so n stays far below the int limit;
            // overlong or non-digit text gives -1.
            if (ch < '0' || ch > '9' || n > 100000)
                return -1;
            n = n * 10 + (ch - '0');
        }
        return t.empty() ? -1 : n;
    };
    auto dash = vtext.find('-');
    std::string_view vt(vtext);
    if (dash == std::string::npos) {
        if (int n = num(vt); n >= 0)
            return RefItem(Ref(bk, chap, n));
    } else {
        int a = num(vt.substr(0, dash)), b = num(vt.substr(dash + 1));
        // "12-14" becomes a range here. "14-12", "12-12" and "12-14-16" (whose second part "14-16"
        // is no number) go on to the parser.
        if (a >= 0 && b > a)
            return RefItem(RefRange(Ref(bk, chap, a), Ref(bk, chap, b)));
    }
    auto attempt = [&](const std::string& v) -> std::optional<RefItem> {
        try {
            inkstave::RefReadOptions ro;
            return inkstave::parseRef(bk + " " + std::to_string(chap) + ":" + v, nullptr, ro);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (auto r = attempt(vtext))
        return r;
    // If the parser refuses "12a", it is tried again as "12"; text without digits or hyphens
    // becomes "0".
    std::string digits;
    for (char ch : vtext)
        if ((ch >= '0' && ch <= '9') || ch == '-')
            digits += ch;
    if (digits.empty())
        digits = "0";
    if (auto r = attempt(digits))
        return r;
    return RefItem(Ref(bk, chap, 0));
}

using TagPtr = std::shared_ptr<const RefPos>;

// Reference records of one book, made in blocks: a book has tens of
// thousands of them, and one allocation each is the slow part of tagging.
struct TagArena {
    static constexpr std::size_t kBlock = 512;
    std::vector<std::unique_ptr<RefPos[]>> blocks;
    // Starting at kBlock makes the first call to next() allocate a block. Records never move: when
    // the vector grows, only the pointers to the blocks are moved.
    std::size_t used = kBlock;
    RefPos* next()
    {
        if (used == kBlock) {
            blocks.push_back(std::make_unique<RefPos[]>(kBlock));
            used = 0;
        }
        return &blocks.back()[used++];
    }
};

TagPtr makeTag(const std::shared_ptr<TagArena>& arena, const std::optional<RefItem>& ref,
               std::shared_ptr<const inkstave::PosExtra> kw = {})
{
    RefPos* rp = arena->next();
    rp->ref = ref;
    rp->kw = std::move(kw);
    // The pointer refers to one record but counts as an owner of the whole arena, so all blocks
    // live until the last tag from any of them is gone.
    return TagPtr(arena, rp); // shares the arena's lifetime
}

// Elements without extras of their own share the record of the reference.
void tagOne(ParentElement& e, const TagPtr& tag, const std::shared_ptr<TagArena>& arena)
{
    // An element may be tagged more than once, as headings are. Taking kw out of an earlier record
    // keeps the original extras and stops records from nesting inside each other.
    std::shared_ptr<const inkstave::PosExtra> kw = e.pos.extra;
    if (auto old = dynamic_cast<const RefPos*>(kw.get()))
        kw = old->kw;
    int l = e.pos.valid() ? e.pos.l : 0, c = e.pos.valid() ? e.pos.c : 0;
    e.pos = inkstave::Pos(l, c);
    e.pos.extra = kw ? makeTag(arena, tag->ref, std::move(kw)) : tag;
}

void tagTree(ParentElement& el, const TagPtr& tag, const std::shared_ptr<TagArena>& arena)
{
    el.iter([&](ParentElement& e) { tagOne(e, tag, arena); });
}

std::string nospaces(std::string_view s)
{
    std::string out;
    for (char c : inkstave::trim(s))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

} // namespace

// Walks the tree with curr as the running reference, changed by chapters, verses and paragraphs
// that open with a verse. On an empty root it returns before cvaddorned is set, so a later call
// tries again.
void Usfm::addorncv(std::optional<RefItem> curr, inkstave::ElementFactory fac)
{
    if (cvaddorned)
        return;
    bridges.clear();
    ParentElement* root = getroot();
    factory = fac ? std::move(fac) : ParentElement::factory();
    if (!root || root->empty()) {
        std::cerr << "root is empty!\n";
        return;
    }
    std::string bk = root->child(0)->get("code", "UNK");
    if (bk.empty())
        bk = "UNK";
    // chapters[n] is the index of the top-level element where chapter n starts; chapter 0 is the
    // matter before the first chapter.
    chapters.assign(1, 0);
    kpars.clear();
    std::vector<ParentElement*> pending;
    auto arena = std::make_shared<TagArena>();
    TagPtr currTag = makeTag(arena, curr);
    int toppos = -1;
    int currchap = 0;
    ParentElement* currpara = nullptr;

    auto addBridge = [&](const RefItem& r) {
        if (auto rr = std::get_if<RefRange>(&r)) {
            // Only real ranges that end below verse 200 are kept. The last test skips a bridge
            // already entered, as happens when a verse opens a paragraph and is then met again
            // itself. For "12-14", verses 12, 13 and 14 each map to the whole range.
            if (!rr->first.identical(rr->last) && rr->last.verse && *rr->last.verse < 200 &&
                !bridges.count(rr->first)) {
                for (const Ref& v : rr->verses())
                    bridges.emplace(v, *rr);
            }
        }
    };
    auto lastVerseText = [&]() -> std::string {
        if (!curr)
            return "0";
        // For a bridge this is its last verse: after "12-14" the text is "14".
        const Ref& l = inkstave::itemLast(*curr);
        return std::to_string(l.verse.value_or(0));
    };

    std::function<void(ParentElement&)> visit = [&](ParentElement& e) {
        bool tagged = false;
        if (e.tag == "para")
            currpara = &e;
        if (e.parent == root)
            ++toppos;
        if (e.tag == "chapter") {
            std::string n = e.get("number");
            int num = 0;
            try {
                std::size_t used = 0;
                num = std::stoi(n, &used);
                // stoi stops at the first non-digit, so "3b" would pass as 3; the throw sends it
                // to the handler below, which gathers the digits instead.
                if (used != n.size())
                    throw std::invalid_argument(n);
            } catch (const std::exception&) {
                std::string d;
                for (char ch : n)
                    if (ch >= '0' && ch <= '9')
                        d += ch;
                num = d.empty() ? 0 : inkstave::leadingInt(d);
            }
            if (num >= 0) {
                // Skipped chapter numbers take the start of the chapter before them. With {0, 2}
                // and chapter 3 at element 9, the list becomes {0, 2, 2, 9}.
                while ((int)chapters.size() <= num)
                    chapters.push_back(chapters.back());
                chapters[num] = toppos;
            }
            currchap = num;
            curr = RefItem(Ref(bk, num, 0));
            currTag = makeTag(arena, curr);
        } else if (e.tag == "para" && e.style() && istype(*e.style(), {"sectionpara", "title"})) {
            // Headings belong to the text below them, so they wait here for the next ordinary
            // paragraph and are then tagged again with its reference.
            pending.push_back(&e);
        } else if (e.tag == "para") {
            // The opening verse is looked up before the paragraph is tagged; otherwise the
            // paragraph and the headings above it would carry the previous verse. A verse without
            // a number keeps the last one.
            if (inkstave::isempty(e.text) && !e.empty() && e[0].tag == "verse") {
                std::string v = e[0].attrib.has("number") ? e[0].get("number") : lastVerseText();
                curr = verseRef(bk, curr ? currchap : 0, v);
                currTag = makeTag(arena, curr);
                addBridge(*curr);
            }
            tagOne(e, currTag, arena); // its descendants are tagged as they are entered
            for (ParentElement* h : pending)
                tagTree(*h, currTag, arena);
            pending.clear();
            tagged = true;
        } else if (e.tag == "verse" && curr) {
            curr = verseRef(bk, currchap, e.get("number"));
            currTag = makeTag(arena, curr);
            addBridge(*curr);
        } else if (e.tag == "char" && e.style() && *e.style() == "k") {
            // The key attribute wins over the text, which is stripped of blanks. When a key occurs
            // again, the later paragraph replaces the earlier one.
            std::string key = e.attrib.has("key") ? e.get("key") : nospaces(e.text.value_or(""));
            if (currpara)
                kpars[key] = currpara;
        }
        if (curr && !tagged)
            tagOne(e, currTag, arena);
        // curr is not restored on leaving an element, so a verse stays in force through the
        // siblings and paragraphs after it.
        for (std::size_t i = 0; i < e.size(); ++i)
            visit(e[i]);
    };
    for (std::size_t i = 0; i < root->size(); ++i)
        visit((*root)[i]);
    // The closing entry gives the last chapter an end; getcvpara counts on it. Headings with no
    // paragraph after them then take the last reference.
    chapters.push_back((int)root->size());
    for (ParentElement* h : pending)
        tagTree(*h, currTag, arena);
    cvaddorned = true;
}

ParentElement* Usfm::getcvpara(const std::string& chap, const std::string& verse)
{
    if (chap.empty())
        return nullptr;
    if (chap == "k") {
        auto it = kpars.find(verse);
        return it == kpars.end() ? nullptr : it->second;
    }
    for (char c : chap)
        if (c < '0' || c > '9')
            return nullptr;
    int ch = inkstave::leadingInt(chap, -1);
    // The last entry of chapters is the end mark, not a chapter, hence the minus one. Before
    // addorncv the list is empty and every number fails here.
    if (ch < 0 || ch >= (int)chapters.size() - 1) {
        std::cerr << "Failed to find chapter " << ch << " of " << chapters.size() << "\n";
        return nullptr;
    }
    ParentElement* root = getroot();
    int end = chapters[ch + 1];
    // When the next chapter number was skipped, its start equals this one's and the span would be
    // empty, so the search runs to the end of the book.
    if (end <= chapters[ch])
        end = chapters.back();
    for (int i = chapters[ch]; i < end && i < (int)root->size(); ++i) {
        ParentElement& e = (*root)[i];
        // Only direct children are tested, and numbers are compared as text: a bridge "12-14" is
        // found by "12-14", not by "13".
        for (std::size_t j = 0; j < e.size(); ++j)
            if (e[j].tag == "verse" && e[j].get("number") == verse)
                return &e;
    }
    return nullptr;
}

void Usfm::readnames()
{
    tocs = {"", "", ""};
    std::array<bool, 3> seen{};
    getroot()->iter([&](ParentElement& e) {
        if (e.tag != "para" || !e.style())
            return;
        const std::string& s = *e.style();
        // The first paragraph of each of toc1 to toc3 wins, even if it is empty; text inside child
        // elements is not included.
        for (int i = 0; i < 3; ++i)
            if (!seen[i] && s == "toc" + std::to_string(i + 1)) {
                seen[i] = true;
                tocs[i] = std::string(inkstave::trim(e.text.value_or("")));
            }
    });
}

namespace {
bool isWordChar(char32_t c)
{
    int t = u_charType((UChar32)c);
    // Marks and format characters count too, so combining accents and invisible joiners do not
    // split a word; digits and punctuation end it.
    return (U_MASK(t) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_CF_MASK)) != 0;
}

std::string lowerText(const std::string& s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size())
        inkstave::appendUtf8(out, (char32_t)u_tolower((UChar32)inkstave::decodeUtf8(s, i)));
    return out;
}
} // namespace

// Adds to the counts already in init when given, and returns a copy of the result. With lowercase,
// constrain is compared with the lowered word, so its entries must be lowercase.
std::map<std::string, int> Usfm::getwords(std::map<std::string, int>* init, const std::set<std::string>* constrain,
                                          bool lowercase) const
{
    std::map<std::string, int> local;
    std::map<std::string, int>& res = init ? *init : local;
    for (const std::string& piece : textiter(*getroot(), nonvernacular)) {
        std::size_t i = 0;
        std::string word;
        auto flush = [&] {
            if (word.empty())
                return;
            std::string w = lowercase ? lowerText(word) : word;
            if (!constrain || constrain->count(w))
                ++res[w];
            word.clear();
        };
        while (i < piece.size()) {
            std::size_t start = i;
            char32_t c = inkstave::decodeUtf8(piece, i);
            if (isWordChar(c))
                word.append(piece, start, i - start);
            else
                flush();
        }
        // A word ends with its piece of text, so one that runs across an element boundary is
        // counted as separate parts.
        flush();
    }
    return init ? *init : local;
}

std::set<std::string> Usfm::getmarkers(ParentElement* root, std::set<std::string>* acc) const
{
    static const std::set<std::string> styled = {"char", "para", "note", "ms",      "figure",
                                                 "link", "book", "row",  "sidebar", "cell"};
    std::set<std::string> local;
    // With acc, markers from several calls gather in one set, and the copy returned holds the
    // earlier ones too.
    std::set<std::string>& res = acc ? *acc : local;
    (root ? root : getroot())->iter([&](ParentElement& e) {
        if (styled.count(e.tag))
            res.insert(e.get("style"));
        else if (e.tag == "chapter" || e.tag == "verse" || e.tag == "ref")
            res.insert(elementMarker(e));
    });
    return res;
}

std::string Usfm::catOf(const ParentElement& el) const
{
    const std::string* s = el.style();
    if (!s)
        return {};
    // Asks the book's own grammar, so markers defined there are known, unlike in category(), which
    // uses the default grammar.
    const std::string* c = grammar->category(inkstave::parsetag(*s));
    return c ? *c : std::string();
}

} // namespace qs
