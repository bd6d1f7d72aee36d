#include "inkstave/detail/reversify.h"

#include "inkstave/text.h"

#include <cctype>
#include <utility>
#include <vector>

namespace inkstave {

namespace {

bool catIs(const Grammar& g, const ParentElement& e, std::string_view c)
{
    const std::string* st = e.style();
    const std::string* k = st ? g.category(parsetag(*st)) : nullptr;
    return k && *k == c;
}

bool hasVerseChild(const ParentElement& e)
{
    for (const auto& c : e.children())
        if (c->tag == "verse")
            return true;
    return false;
}

int chapterNumber(const std::string& n)
{
    std::string_view t = trim(n);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument("invalid chapter number: " + n);
    return leadingInt(t);
}

// A paragraph split where a chapter begins goes on after the chapter marker
// as a paragraph "nb" (no break with the paragraph before it), which USFM,
// USX and USJ all carry; when the chapter marker moves away again, such a
// paragraph joins the one it continues.
const char* const kNoBreak = "nb";

bool isNoBreak(const ParentElement& e)
{
    const std::string* st = e.style();
    return e.tag == "para" && st && *st == kNoBreak;
}

bool endsBlank(const std::optional<std::string>& s)
{
    return s && !s->empty() && std::string_view(" \t\n\r").find(s->back()) != std::string_view::npos;
}

// Appends second's content to first (which keeps its own attributes). The
// line end between the two paragraphs was a blank between their texts; a
// paragraph read from a file has lost it at its end, so it comes back.
void join(ParentElement& first, ParentElement& second)
{
    std::optional<std::string>& slot = first.empty() ? first.text : first.lastChild()->tail;
    const bool secondBlank =
        second.text && !second.text->empty() && std::isspace(static_cast<unsigned char>((*second.text)[0]));
    if ((first.text || !first.empty()) && !endsBlank(slot) && !secondBlank)
        slot = slot.value_or("") + " ";
    if (second.text && !second.text->empty())
        slot = slot.value_or("") + *second.text;
    while (!second.empty()) {
        ParentElement* c = first.append(second.removeAt(0));
        c->parent = &first;
    }
}

std::string verseText(const Ref& r)
{
    return std::to_string(r.verse.value_or(0)) + r.subverse.value_or("");
}

} // namespace

void reversify(ParentElement& root, const std::string& book, const Grammar& g, const Versification& srcvrs,
               const Versification* tgt, const ReversifyOptions& opts)
{
    if (tgt && srcvrs.issame_map(*tgt))
        return;
    std::vector<ElementPtr> src = root.takeChildren();
    const std::size_t n = src.size();
    // The children stay reachable here after they have moved into results.
    std::vector<ParentElement*> raw(n);
    for (std::size_t i = 0; i < n; ++i)
        raw[i] = src[i].get();
    std::vector<long> cht;
    for (std::size_t i = 0; i < n; ++i)
        if (src[i]->tag == "chapter") {
            const auto c = static_cast<std::size_t>(chapterNumber(src[i]->get("number")));
            if (cht.size() <= c)
                cht.resize(c + 1, -1);
            cht[c] = static_cast<long>(i);
        }
    // The first root child after chapter ci that is a paragraph holding a
    // verse marker (not a heading), or n.
    auto limitAfter = [&](std::size_t ci) {
        for (std::size_t j = ci + 1; j < n; ++j)
            if (src[j] && !(src[j]->tag == "para" && catIs(g, *src[j], "sectionpara")) && hasVerseChild(*src[j]))
                return j;
        return n;
    };
    auto remap = [&](const RefItem& r) { return srcvrs.remap(r, tgt, opts.reverse); };

    // Whether a paragraph that continues across a chapter break (el, the
    // root child at source index i, or its first part) now directly follows
    // the verse paragraph it continues: the chapter marker that stood
    // between them moved away.
    // placed[i]: the element that root child i became (itself, or the
    // paragraph it joined).
    const bool markBreaks = g.category(kNoBreak) != nullptr;
    std::vector<const ParentElement*> placed(raw.begin(), raw.end());
    auto continues = [&](const ParentElement& el, std::size_t i, const std::vector<ElementPtr>& res) {
        if (!isNoBreak(el) || res.empty() || i == 0)
            return false;
        const ParentElement& before = *res.back();
        return before.tag == "para" && catIs(g, before, "versepara") && &before != placed[i - 1];
    };

    std::vector<ElementPtr> results;
    std::vector<std::pair<std::size_t, std::size_t>> held; // (results position, source index)
    std::optional<RefItem> curr;
    int srcChapter = 0;
    bool pendingChVerse = false;
    long headingLimit = -1;

    for (std::size_t i = 0; i < n; ++i) {
        ParentElement* el = raw[i];
        // A chapter that already went ahead with its target chapter still
        // starts its source chapter here; anything else that moved is done.
        if (!src[i] && el->tag != "chapter")
            continue;
        if (el->tag == "chapter") {
            srcChapter = chapterNumber(el->get("number"));
            RefItem r = remap(Ref(book, srcChapter, 0));
            const Ref& rf = itemFirst(r);
            if (rf.verse && *rf.verse > 0) {
                for (std::size_t j = i + 1; j < n; ++j) {
                    if (raw[j]->tag == "chapter")
                        break;
                    ParentElement& p = *raw[j];
                    if (p.tag != "para" || !catIs(g, p, "versepara"))
                        continue;
                    std::string num;
                    if (const RefRange* rr = std::get_if<RefRange>(&r))
                        num = verseText(rr->first) + "-" + verseText(rr->last);
                    else
                        num = verseText(rf);
                    Attribs a{{"style", "v"}, {"number", num}};
                    if (opts.keep)
                        a.set("pubnumber", "");
                    ElementPtr v = p.makeelement("verse", std::move(a));
                    v->tail = p.text;
                    p.text.reset();
                    ParentElement* pv = p.insert(0, std::move(v));
                    pv->parent = &p;
                    pendingChVerse = true;
                    break;
                }
            }
            const std::size_t lim = limitAfter(i);
            if (lim < n)
                headingLimit = static_cast<long>(lim);
            continue;
        }
        // A paragraph (or any other root child); the remainder is still to be copied.
        std::vector<ParentElement*> verses;
        for (const auto& c : el->children())
            if (c->tag == "verse")
                verses.push_back(c.get());
        for (ParentElement* V : verses) {
            const RefItem s = parseRef(book + " " + std::to_string(srcChapter) + ":" + V->get("number"));
            const RefItem t = remap(s);
            const Ref& sf = itemFirst(s);
            const Ref& tf = itemFirst(t);
            if (!curr || tf.chapter.value_or(0) > itemFirst(*curr).chapter.value_or(0)) {
                const std::size_t idx = el->index(V);
                if (idx > 0 || !isempty(el->text)) {
                    ElementPtr part = el->makeelement(el->tag, el->attrib, &el->pos);
                    part->parent = nullptr;
                    part->text = el->text;
                    el->text.reset();
                    for (std::size_t k = 0; k < idx; ++k)
                        part->append(el->removeAt(0))->parent = part.get();
                    if (continues(*part, i, results))
                        join(*results.back(), *part);
                    else
                        results.push_back(std::move(part));
                    // The rest goes on after the chapter marker, without a
                    // break.
                    if (markBreaks && el->tag == "para")
                        el->set("style", kNoBreak);
                }
                const int tc = tf.chapter.value_or(0);
                const long ci =
                    tc >= 0 && static_cast<std::size_t>(tc) < cht.size() ? cht[static_cast<std::size_t>(tc)] : -1;
                if (ci < 0 || !src[static_cast<std::size_t>(ci)]) {
                    // A new chapter marker goes before the headings that
                    // lead into its first verse.
                    auto at = results.end();
                    while (at != results.begin() && (*(at - 1))->tag == "para" && catIs(g, **(at - 1), "sectionpara"))
                        --at;
                    results.insert(at, std::make_unique<ParentElement>(
                                           "chapter", Attribs{{"style", "c"}, {"number", std::to_string(tc)}}));
                } else {
                    const auto c0 = static_cast<std::size_t>(ci);
                    results.push_back(std::move(src[c0]));
                    // Everything up to the chapter's first verse paragraph
                    // (headings, tables, other paragraphs) travels with it.
                    const std::size_t lim = limitAfter(c0);
                    for (std::size_t j = c0 + 1; j < lim && j < n; ++j) {
                        if (j == i || (src[j] && src[j]->tag == "chapter"))
                            break;
                        if (src[j])
                            results.push_back(std::move(src[j]));
                    }
                }
            }
            if (pendingChVerse) {
                pendingChVerse = false;
                curr = s;
                continue;
            }
            if (curr && itemEqual(t, *curr) && (!opts.keep || tf.verse.value_or(0) == 0)) {
                const std::size_t idx = el->index(V);
                if (V->tail && !V->tail->empty()) {
                    if (idx > 0) {
                        ParentElement& prev = (*el)[idx - 1];
                        prev.tail = prev.tail.value_or("") + *V->tail;
                    } else {
                        el->text = el->text.value_or("") + *V->tail;
                    }
                }
                el->removeAt(idx);
            } else if (tf.verse != sf.verse || tf.subverse != sf.subverse) {
                V->set("number", std::to_string(tf.verse.value_or(0)));
                if (opts.keep && sf.verse.value_or(0) != 0) {
                    std::string pub = verseText(sf);
                    if (opts.chnums && tf.chapter != sf.chapter)
                        pub = std::to_string(sf.chapter.value_or(0)) + ":" + pub;
                    V->set("pubnumber", pub);
                }
            }
            curr = t;
        }
        if (static_cast<long>(i) < headingLimit) {
            held.emplace_back(results.size(), i); // goes with its chapter, or stays here
        } else if (continues(*el, i, results)) {
            join(*results.back(), *el);
            placed[i] = results.back().get();
            src[i].reset();
        } else {
            results.push_back(std::move(src[i]));
        }
    }
    // Material whose chapter never began in the target keeps its place.
    std::size_t added = 0;
    for (const auto& [at, idx] : held)
        if (src[idx]) {
            results.insert(results.begin() + static_cast<long>(at + added), std::move(src[idx]));
            ++added;
        }
    for (auto& e : results) {
        ParentElement* c = root.append(std::move(e));
        c->parent = &root;
    }
}

} // namespace inkstave
