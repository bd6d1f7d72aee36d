// The reshaping a print job applies to a parsed book before it is typeset.
#include "inkstave/text.h"
#include "services/book/hyphen.h"
#include "services/book/refenv.h"
#include "services/book/usfm.h"
#include "services/detail/treewalk.h"
#include "services/unicode/ucd.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

namespace qs {

using inkstave::ElementPtr;
using inkstave::Ref;
using inkstave::RefItem;

namespace {
// An element has text when its text or tail is present, even if empty.
bool hasText(const ParentElement& e)
{
    return e.text.has_value() || e.tail.has_value();
}
bool isEmptyVerse(const ParentElement& e)
{
    // A verse element's words follow it as its tail. A tail that is present but an empty string
    // does not count as empty here, which stripEmptyChVs relies on when it marks a verse it has
    // dealt with.
    return e.tag == "verse" && !e.tail.has_value();
}
} // namespace

namespace {
// The script code of a character from the character database; ICU's own
// tables answer while the database file is not installed.
std::string scriptOf(char32_t c)
{
    std::string sc = get_ucd(c, "sc");
    if (sc.empty()) {
        UErrorCode err = U_ZERO_ERROR;
        UScriptCode code = uscript_getScript((UChar32)c, &err);
        if (U_SUCCESS(err))
            if (const char* n = uscript_getShortName(code))
                sc = n;
    }
    return sc;
}
} // namespace

// Gives null when getrefs finds no document. Otherwise the result owns the extracted document and
// uses the same grammar as this book; its book member is cleared after construction.
std::unique_ptr<Usfm> Usfm::getsubbook(const std::vector<RefItem>& refs, bool addintro) const
{
    inkstave::USX::RefsOptions o;
    o.addintro = addintro;
    auto doc = xml->getrefs(refs, o);
    if (!doc)
        return nullptr;
    auto u = std::make_unique<Usfm>(std::move(doc), grammar);
    u->book.reset();
    return u;
}

void Usfm::reversify(const inkstave::Versification* src, const inkstave::Versification* tgt, bool vpvrse, bool vpchap)
{
    // One versification may be null and is passed on as it is; only when both are null is there
    // nothing to map.
    if (!src && !tgt)
        return;
    xml->reversify(src, tgt, vpvrse, vpchap);
}

// Looks only at the paragraphs before the first chapter or first verse paragraph, so later
// material keeps its place whatever its style. The removals wait until the scan has finished,
// because taking a paragraph out of the tree during it would shift the siblings still to be
// visited.
void Usfm::stripIntro(bool noIntro, bool noOutline)
{
    if (!noIntro && !noOutline)
        return;
    ParentElement* root = getroot();
    std::vector<ParentElement*> doomed;
    std::vector<ParentElement*> tops;
    for (std::size_t i = 0; i < root->size(); ++i)
        tops.push_back(&(*root)[i]);
    for (ParentElement* p : allparas(tops)) {
        if (p->tag == "chapter")
            break;
        std::string cat = catOf(*p);
        if (cat == "versepara")
            break;
        if (p->tag != "para")
            continue;
        // Styles starting with "io" are the outline. With noIntro alone an "io1" paragraph stays
        // while the other introduction paragraphs go; with noOutline alone only the "io" ones go;
        // with both flags the whole introduction category goes.
        bool outline = inkstave::startsWith(p->get("style"), "io");
        bool intro = cat == "introduction";
        if ((noIntro && noOutline && intro) || (noOutline && !noIntro && outline) ||
            (noIntro && !noOutline && intro && !outline))
            doomed.push_back(p);
    }
    for (ParentElement* p : doomed)
        p->parent->remove(p);
    if (!doomed.empty())
        std::clog << "stripIntro removed " << doomed.size() << " paragraphs\n";
}

// Works in two passes: first runs of empty verses within each paragraph, then runs of chapters
// with nothing between them. The verse pass comes first because it can remove whole paragraphs,
// which may leave chapters standing next to each other for the second pass. A book without a
// chapter is left alone.
void Usfm::stripEmptyChVs(bool ellipsis)
{
    ParentElement* root = getroot();
    std::size_t first = root->size();
    for (std::size_t i = 0; i < root->size(); ++i)
        if ((*root)[i].tag == "chapter") {
            first = i;
            break;
        }
    if (first >= root->size())
        return;
    const std::string mark = ellipsis ? "..." : "";

    // Empty verses inside paragraphs.
    std::vector<ParentElement*> after;
    for (std::size_t i = first + 1; i < root->size(); ++i)
        after.push_back(&(*root)[i]);
    for (ParentElement* p : allparas(after)) {
        if (p->tag != "para")
            continue;
        // The first empty verse of the current run; none is npos.
        constexpr std::size_t none = std::size_t(-1);
        std::size_t runstart = none;
        std::size_t i = 0;
        while (i < p->size()) {
            ParentElement& c = (*p)[i];
            // A run starts at an empty verse and ends at the next child that has text or a tail. A
            // child with neither, such as an element holding only nested elements, does not end
            // the run.
            if (isEmptyVerse(c)) {
                if (runstart == none)
                    runstart = i;
                ++i;
            } else if (hasText(c)) {
                // A single empty verse is left as it is. In a run of three at positions 0 to 2,
                // followed by text at 3, the first gets the mark as its tail and the middle one
                // goes; the text is then at position 2, which is where i is reset.
                if (runstart != none && i > runstart + 1) {
                    (*p)[runstart].tail = mark;
                    // Keep the run's first and last elements.
                    for (std::size_t k = runstart + 1; k + 1 < i; ++k)
                        p->removeAt(runstart + 1);
                    i = runstart + 2;
                }
                runstart = none;
                ++i;
            } else
                ++i;
        }
        if (runstart != none) {
            // This run reaches the end of the paragraph. If nothing stands before it the whole
            // paragraph goes; otherwise the paragraph is cut after the run's first verse, which
            // takes the mark.
            if (runstart == 0 && inkstave::isempty(p->text)) {
                p->parent->remove(p);
            } else {
                while (p->size() > runstart + 1)
                    p->removeAt(runstart + 1);
                (*p)[runstart].tail = mark;
            }
        }
    }

    // Empty chapters.
    auto makeEllipsis = [&]() {
        auto el = root->makeelement("para", inkstave::Attribs{{"style", "p"}});
        el->parent = nullptr;
        el->text = "...";
        return el;
    };
    // The scan starts after the first chapter, so that one stays even when it is empty.
    std::size_t i = first + 1;
    while (i < root->size()) {
        if ((*root)[i].tag != "chapter") {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < root->size() && (*root)[j].tag == "chapter")
            ++j;
        std::size_t runlen = j - i;
        // Content follows the run, and it belongs to the run's last chapter, so only the chapters
        // before that one go. Chapters 3, 4 and 5 followed by a paragraph become an optional "..."
        // paragraph and chapter 5.
        if (j < root->size()) {
            std::size_t removed = runlen - 1;
            for (std::size_t k = 0; k < removed; ++k)
                root->removeAt(i);
            if (ellipsis && removed > 0) {
                root->insert(i, makeEllipsis());
                (*root)[i].parent = root;
                ++i;
            }
            i += 1;
        } else {
            // The run closes the book, so no chapter in it has content and all of them go. The
            // "..." paragraph is added only for a run of three or more.
            for (std::size_t k = 0; k < runlen; ++k)
                root->removeAt(i);
            if (ellipsis && runlen >= 3) {
                root->insert(i, makeEllipsis());
                (*root)[i].parent = root;
            }
            break;
        }
    }
}

namespace {

// Trailing USFM white space of s moved out: s loses it, the result holds it.
std::optional<std::string> splitTrailingSpace(std::optional<std::string>& s)
{
    // An absent string gives an absent result, while a present one without trailing space gives an
    // empty string; the caller tells the two apart.
    if (!s)
        return std::nullopt;
    std::size_t n = s->size();
    while (n > 0 && inkstave::isUsfmSpace((*s)[n - 1]))
        --n;
    std::string ws = s->substr(n);
    s->resize(n);
    return ws;
}

// The slot holding the text just before position idx of holder.
std::optional<std::string>& textBefore(ParentElement& holder, std::size_t idx)
{
    // Text before the first child lives in the holder itself; text before any later child is the
    // tail of the child in front of it.
    return idx == 0 ? holder.text : holder[idx - 1].tail;
}

} // namespace

// Works in two passes: a walk in document order records where each verse ends without touching the
// tree, then a "vp" char element holding the verse number is inserted at each recorded place.
void Usfm::versesToEnd()
{
    // Each verse ends at the next verse or chapter, or before a heading or
    // other non-verse paragraph that follows its text: the end of the last
    // paragraph that held it.
    ParentElement* root = getroot();
    // An insertion place: the new element becomes child idx of holder, and idx equal to the child
    // count means the end.
    struct End {
        ParentElement* holder;
        std::size_t idx;
    };
    std::vector<std::pair<std::string, End>> ends; // verse number text, place
    std::optional<std::string> current;
    ParentElement* lastpara = nullptr;
    // Ends the open verse at the given place or, without one, at the end of the last paragraph
    // that held it. It also forgets both, so calling it with no verse open records nothing.
    auto close = [&](std::optional<End> at) {
        if (current) {
            if (at)
                ends.emplace_back(*current, *at);
            else if (lastpara)
                ends.emplace_back(*current, End{lastpara, lastpara->size()});
        }
        current.reset();
        lastpara = nullptr;
    };
    std::function<void(ParentElement&)> walk = [&](ParentElement& p) {
        // A paragraph with something before its first verse holds the
        // current verse too.
        if (current && p.tag != "table" && p.tag != "row" &&
            (!inkstave::isempty(p.text) || (!p.empty() && p[0].tag != "verse")))
            lastpara = &p;
        for (std::size_t i = 0; i < p.size(); ++i) {
            ParentElement& c = p[i];
            if (c.tag == "verse") {
                // If the open verse already has content in this paragraph, it ends right before
                // the new verse. If the paragraph opens with the new verse, lastpara is still an
                // earlier one and the old verse ends there instead.
                if (current && lastpara == &p)
                    close(End{&p, i});
                else
                    close(std::nullopt);
                current = c.get("number");
                // The paragraph now holds the new verse, so a following verse in the same
                // paragraph closes at its own index rather than at the end.
                lastpara = &p;
            } else if (c.tag == "char" || c.tag == "note" || c.tag == "figure" || c.tag == "ms")
                continue;
            else if (c.tag == "para" || c.tag == "sidebar" || c.tag == "table" || c.tag == "row" || c.tag == "cell")
                walk(c);
        }
    };
    for (std::size_t i = 0; i < root->size(); ++i) {
        ParentElement& top = (*root)[i];
        if (top.tag == "chapter" || top.tag == "book") {
            close(std::nullopt);
            continue;
        }
        std::string cat = catOf(top);
        if (top.tag == "para" && cat != "versepara" && cat != "list" && cat != "")
            continue; // headings and the like do not continue a verse
        walk(top);
        // A verse still open after a table is taken to end with the whole table, not with the cell
        // where it began; the insertion pass then goes down to the last cell.
        if (top.tag == "table")
            lastpara = current ? &top : nullptr;
    }
    close(std::nullopt);

    // Insert from the back so that earlier indexes stay valid.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        auto& [num, at] = *it;
        ParentElement* holder = at.holder;
        while (holder->tag == "table" || holder->tag == "row") { // the last cell ends it
            if (holder->empty())
                break;
            holder = holder->lastChild();
            at.idx = holder->size();
        }
        auto vp = holder->makeelement("char", inkstave::Attribs{{"style", "vp"}});
        vp->parent = nullptr;
        vp->text = num;
        std::optional<std::string>& before = textBefore(*holder, at.idx);
        // White space before the number moves behind it, so the number sits tight against the
        // verse's last word: "word " becomes "word", the number, then " ".
        vp->tail = splitTrailingSpace(before);
        // When another element follows directly, an empty tail is turned into an absent one, the
        // form used for an element with no text after it.
        if (vp->tail && vp->tail->empty() && at.idx < holder->size())
            vp->tail.reset();
        holder->insert(at.idx, std::move(vp));
        (*holder)[at.idx].parent = holder;
    }
}

// The keys must be lower case and free of white space, since the entry's key is brought to that
// form before the lookup: "Ark of God" is looked up as "arkofgod".
void Usfm::removeGlosses(const std::set<std::string>& keys)
{
    ParentElement* root = getroot();
    // The decision carries over from paragraph to paragraph, so paragraphs without a "k" element
    // share the fate of the entry above them. Paragraphs before the first entry are kept.
    bool drop = false;
    std::size_t i = 0;
    while (i < root->size()) {
        ParentElement& e = (*root)[i];
        if (e.tag == "para") {
            for (std::size_t j = 0; j < e.size(); ++j) {
                ParentElement& c = e[j];
                if (c.tag == "char" && c.get("style") == "k") {
                    // A key attribute takes precedence over the element's text, even when it is
                    // empty.
                    std::string key = c.attrib.has("key") ? c.get("key") : c.text.value_or("");
                    std::string nb;
                    for (char ch : key)
                        if (!inkstave::isUsfmSpace(ch))
                            nb += ch;
                    // With several "k" elements in one paragraph, the last one decides.
                    drop = !keys.count(unicodeLower(nb));
                }
            }
            if (drop) {
                root->removeAt(i);
                continue;
            }
        }
        ++i;
    }
}

// Rewrites the text in place. With nbhyphens the inserted character is U+2011, the non-breaking
// hyphen, in place of the one the hyphenation data names.
void Usfm::hyphenate(const Hyphenation& hyph, bool nbhyphens)
{
    std::string hc = nbhyphens ? "\u2011" : hyph.get_hyphen_char();
    modifytext(
        *getroot(), [&](const std::string& t, ParentElement&) { return hyph.hyphenate(t, hc); }, nonvernacular);
}

// Changes the given parts in place, or the whole book when the list is empty.
void Usfm::transform_text(const std::vector<TextRule>& rules, const std::vector<ParentElement*>& parts)
{
    std::vector<ParentElement*> ps = parts;
    if (ps.empty())
        ps.push_back(getroot());
    for (ParentElement* part : ps)
        modifytext(*part, [&](const std::string& t, ParentElement& el) {
            std::string s = t;
            // The order of the rules matters: each one works on what those before it left. A rule
            // with a test is applied only to text whose element passes it.
            for (const auto& r : rules) {
                if (r.test && !r.test(el))
                    continue;
                s = r.pattern.sub(r.replacement, s);
            }
            return s;
        });
}

// Of each row, column 0 is the book, 1 the chapter and verse, 2 the paragraph counted from 1 at
// that verse, and 5 the percentage. Rows for other books, with fewer than six columns, or at 100
// per cent change nothing.
void Usfm::apply_adjlist(const std::string& bk, const AdjListRows* adjlist)
{
    if (!adjlist)
        return;
    addorncv();
    for (const auto& row : adjlist->liststore()) {
        if (row.size() < 6 || row[0] != bk)
            continue;
        int pct = inkstave::leadingInt(row[5], 100);
        if (pct == 100)
            continue;
        // Both separators are accepted: "3:16" and "3.16" each split into "3" and "16". A
        // reference that does not give exactly two parts is skipped.
        std::string ref = inkstave::replaceAll(row[1], ":", ".");
        auto cv = inkstave::split(ref, ".");
        if (cv.size() != 2)
            continue;
        ParentElement* el = getcvpara(cv[0], cv[1]);
        if (!el)
            continue;
        // Paragraph 1 is the one getcvpara finds, so paragraph 3 takes two steps along the
        // siblings. A "b" paragraph met after a step is passed over without using up a step.
        int steps = inkstave::leadingInt(row[2], 1) - 1;
        for (int s = 0; s < steps && el; ++s) {
            el = el->getnext_sibling();
            if (el && el->tag == "para" && el->get("style") == "b")
                el = el->getnext_sibling();
        }
        if (!el || el->tag != "para")
            continue;
        std::string style = el->get("style");
        // The percentage is appended to the style name, so "p" at 95 becomes "p^95". A style that
        // already has a "^" keeps it, so the first of two rows for one paragraph wins, and a
        // paragraph with a stretch attribute is left alone.
        if (style.find('^') == std::string::npos && !el->attrib.has("stretch"))
            el->set("style", style + "^" + std::to_string(pct));
    }
}

// Counts characters by script after the first chapter marker and stops as soon as one script
// passes 100, so a long book need not be read through. A shorter text gives its most frequent
// script, and one with nothing to count gives no value.
std::optional<std::string> Usfm::findScript() const
{
    ParentElement* root = getroot();
    std::size_t start = root->size();
    for (std::size_t i = 0; i < root->size(); ++i)
        if ((*root)[i].tag == "chapter") {
            start = i + 1;
            break;
        }
    if (start >= root->size())
        return std::nullopt;
    std::vector<std::pair<std::string, int>> counts; // in order first counted
    std::optional<std::string> winner;
    auto count = [&](const std::optional<std::string>& s) {
        if (winner || !s || inkstave::isempty(*s))
            return;
        std::size_t i = 0;
        while (i < s->size()) {
            char32_t c = inkstave::decodeUtf8(*s, i);
            std::string sc = scriptOf(c);
            // Zyyy and Zinh are the common and inherited scripts, to which spaces, most
            // punctuation and combining marks belong; they say nothing about the language's
            // script.
            if (sc == "Zyyy" || sc == "Zinh")
                continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == sc; });
            if (it == counts.end()) {
                counts.emplace_back(sc, 0);
                it = counts.end() - 1;
            }
            if (++it->second > 100) {
                winner = sc;
                return;
            }
        }
    };
    std::function<void(ParentElement&)> walk = [&](ParentElement& e) {
        // For a paragraph outside the verse category only its own text and tail are passed over;
        // its children are still walked.
        bool skipown = e.tag == "para" && catOf(e) != "versepara";
        if (!skipown)
            count(e.text);
        for (std::size_t i = 0; i < e.size() && !winner; ++i)
            walk(e[i]);
        if (!skipown)
            count(e.tail);
    };
    for (std::size_t i = start; i < root->size() && !winner; ++i)
        walk((*root)[i]);
    if (winner)
        return winner;
    if (counts.empty())
        return std::nullopt;
    auto best = counts.begin();
    // The strict comparison leaves a tie with the script that was counted first.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second)
            best = it;
    return best->first;
}

// Puts an "ms" milestone with the Strong's number in front of each matching word. The numbers come
// from the reference of the text being looked at. Without showall, a word form is marked once per
// number until the reference changes.
void Usfm::addStrongs(StrongsData& strongs, bool showall, const std::optional<std::string>& script)
{
    addorncv();
    static const std::set<std::string> enter = {"cell", "char", "versepara"};
    std::optional<RefItem> currref;
    std::vector<std::string> nums;
    std::map<std::string, std::set<std::string>> seen;
    std::map<std::string, inkstave::Regex> compiled;
    // Milestones carry the matched words in their tails, so the walk must recognise its own and
    // pass over them, or the same words would be matched again.
    std::set<const ParentElement*> made; // milestones inserted here

    auto piece = [&](ParentElement& el, bool entering) {
        std::optional<std::string>& slot = entering ? el.text : el.tail;
        if (!slot || slot->empty())
            return;
        const RefPos* rp = refPos(el);
        std::optional<RefItem> r = rp ? rp->ref : std::nullopt;
        if (!r)
            return;
        // The numbers are fetched again only when the reference changes, and seen is cleared with
        // them, so a word marked in one verse can be marked again in the next.
        if (!currref || !inkstave::itemIdentical(*currref, *r)) {
            currref = r;
            nums = strongs.getstrongs(*r);
            seen.clear();
        }
        // Every match of every number, left to right; overlaps: first wins.
        struct Hit {
            std::size_t s, e;
            std::string num;
        };
        std::vector<Hit> hits;
        for (auto it = nums.begin(); it != nums.end();) {
            std::string pat;
            auto c = strongs.regexes.find(*it);
            pat = c != strongs.regexes.end() ? c->second : strongs.addregexes(*it, script);
            // A number without a pattern leaves the list, so later pieces of the same reference do
            // not ask for it again.
            if (pat.empty()) {
                it = nums.erase(it);
                continue;
            }
            auto ci = compiled.find(pat);
            if (ci == compiled.end()) {
                try {
                    ci = compiled.emplace(pat, inkstave::Regex(pat, inkstave::Regex::IgnoreCase)).first;
                } catch (const std::exception& e) {
                    throw inkstave::RegexError("Faulty regex in " + pat + ": " + e.what());
                }
            }
            ci->second.forEach(*slot, [&](const inkstave::Match& m) {
                // Where the pattern has a first group that took part in the match, only that group
                // is the word to mark; the rest is context around it.
                std::size_t g = m.groupCount() >= 1 && m.matched(1) ? 1 : 0;
                if (m.end(g) > m.start(g))
                    hits.push_back({m.start(g), m.end(g), *it});
                return true;
            });
            ++it;
        }
        if (hits.empty())
            return;
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.s < b.s; });
        std::vector<Hit> chosen;
        for (const Hit& h : hits) {
            // With hits at 3 to 8 and 5 to 10 the second is dropped, since 5 lies before 8; a hit
            // starting exactly at 8 would be kept.
            if (!chosen.empty() && h.s < chosen.back().e)
                continue;
            std::string word = slot->substr(h.s, h.e - h.s);
            if (!showall && seen[h.num].count(word))
                continue;
            seen[h.num].insert(word);
            chosen.push_back(h);
        }
        if (chosen.empty())
            return;
        std::string text = *slot;
        // The slot keeps the text before the first hit, and each milestone's tail takes the text
        // from its hit up to the next. For "in the beginning God" with hits at 7 and 17, the
        // pieces are "in the ", "beginning " and "God", so no original text is lost.
        slot = text.substr(0, chosen[0].s) + "\u200B";
        // Milestones cut from an element's own text become its first children; those cut from its
        // tail go right after it in its parent.
        ParentElement* holder = entering ? &el : el.parent;
        std::size_t pos = entering ? 0 : holder->index(&el) + 1;
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            std::size_t upto = k + 1 < chosen.size() ? chosen[k + 1].s : text.size();
            std::string num = chosen[k].num;
            // The leading G or H is left off the attribute, so "G2316" is written as "2316".
            std::size_t f = num.find_first_not_of("GH");
            auto ms = holder->makeelement(
                "ms", inkstave::Attribs{
                          {"style", "xts"}, {"strongs", num.substr(f == std::string::npos ? 0 : f)}, {"align", "r"}});
            ms->parent = nullptr;
            ms->tail = "\u2064\u200A" + text.substr(chosen[k].s, upto - chosen[k].s);
            made.insert(ms.get());
            holder->insert(pos, std::move(ms));
            (*holder)[pos].parent = holder;
            ++pos;
        }
    };
    std::function<void(ParentElement&)> walk = [&](ParentElement& e) {
        piece(e, true);
        for (std::size_t i = 0; i < e.size(); ++i) {
            ParentElement& c = e[i];
            if (made.count(&c))
                continue;
            // Only the inside of a child depends on its category. Its tail belongs to the
            // surrounding text and is looked at either way.
            bool entered = c.style() && enter.count(category(*c.style()));
            if (entered)
                walk(c);
            std::size_t before = e.size();
            piece(c, false);
            // The growth in child count is the number of milestones placed after c; adding it
            // moves on to the next original child.
            i += e.size() - before; // skip milestones just inserted after c
        }
    };
    ParentElement* root = getroot();
    for (std::size_t i = 0; i < root->size(); ++i) {
        ParentElement& top = (*root)[i];
        if (top.style() && enter.count(category(*top.style())))
            walk(top);
    }
}

} // namespace qs
