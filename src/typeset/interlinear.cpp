/*
 * Puts word glosses from a project's analysis files into a parsed book as character spans. The
 * constructor loads the lexicon once, and convertBk then walks one book's analysis, gathers each
 * verse's words with their offsets and hands approved verses to replaceusx. That method finds the
 * verse in the document, collects its pieces of text and splits them around each word. Offsets
 * count code points of the source, so the positions stored in the elements must still describe
 * that source when glossing starts. Verses left without glosses are added to fails, which is not
 * cleared between books.
 */
#include "typeset/interlinear.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/usfmparser.h"
#include "inkstave/usx.h"
#include "services/base/error.h"
#include "services/book/usfm.h"
#include "services/files/projectxml.h"
#include "typeset/typeseterror.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using inkstave::ParentElement;

namespace qs {

// Letters right after the number are kept and the rest of the part is dropped, so "5a.2" gives (5,
// "a").
std::vector<std::pair<int, std::string>> mkvss(const std::string& v)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& part : inkstave::split(v, "-")) {
        std::size_t i = 0;
        while (i < part.size() && part[i] >= '0' && part[i] <= '9')
            ++i;
        if (i == 0) {
            out.emplace_back(0, "");
            continue;
        }
        std::size_t j = i;
        while (j < part.size() && ((part[j] >= 'a' && part[j] <= 'z') || (part[j] >= 'A' && part[j] <= 'Z')))
            ++j;
        out.emplace_back(inkstave::leadingInt(part.substr(0, i), 0), part.substr(i, j - i));
    }
    return out;
}

// Numbers compare as numbers and letters only break a tie, so "9" comes before "10", and "5"
// before "5a" before "6".
int vcmp(const std::string& a, const std::string& b)
{
    const auto x = mkvss(a), y = mkvss(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    if (x.size() == y.size())
        return 0;
    return x.size() < y.size() ? -1 : 1;
}

Interlinear::Interlinear(std::string lang_, fs::path prjdir_) : lang(std::move(lang_)), prjdir(std::move(prjdir_))
{
    const fs::path lexfile = prjdir / "Lexicon.xml";
    std::error_code ec;
    // Without a lexicon the map stays empty and gloss answers every key with an empty string. A
    // file system error ends the same way, because the error code overload does not throw.
    if (!fs::is_regular_file(lexfile, ec))
        return;
    auto root = parseXmlFile(lexfile);
    for (const XmlNode* item : root->descendants("item")) {
        std::string key, sense;
        // key and sense are shared by the whole recursion and start empty for each item, so a
        // Gloss is filed under the Lexeme and Sense last seen before it in document order.
        std::function<void(const XmlNode&)> visit = [&](const XmlNode& n) {
            if (n.name == "Lexeme")
                key = n.attr("Type") + ":" + n.attr("Form");
            else if (n.name == "Sense")
                sense = n.attr("Id");
            for (const auto& c : n.children)
                visit(*c);
            // A later gloss with the same key, sense and language replaces the earlier one.
            if (n.name == "Gloss" && n.attr("Language") == lang)
                lexicon_[key][sense] = n.text;
        };
        for (const auto& c : item->children)
            visit(*c);
    }
}

// Looks up with find, so an unknown key or sense adds no entry and gives an empty string.
std::string Interlinear::gloss(const std::string& key, const std::string& sense) const
{
    auto k = lexicon_.find(key);
    if (k == lexicon_.end())
        return {};
    auto s = k->second.find(sense);
    return s == k->second.end() ? std::string() : s->second;
}

void Interlinear::convertBk(const std::string& bk, Usfm& doc, const std::string& marker, bool keep_punct)
{
    const std::string folder = "Interlinear_" + lang;
    const fs::path file = prjdir / folder / (folder + "_" + bk + ".xml");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    doc.addorncv();
    auto root = parseXmlFile(file);
    // The book name may start with a digit: "1SA 2:3" gives chapter 2 and verse text "3".
    static const inkstave::Regex refre(R"(^(\d?\D+?)\s+(\d+):(\S+)\s*$)");
    static const inkstave::Regex bridgere(R"(^(\d+)[-,](\d+))");

    int chapter = 0;
    std::string vtext;
    std::vector<int> verses;
    std::vector<Lexeme> lexemes;
    // The Range last met holds for the lexemes and punctuation that follow it, until the next
    // Range replaces it.
    Lexeme range;
    std::set<std::pair<int, int>> done, notdone;

    std::function<void(const XmlNode&)> visit = [&](const XmlNode& n) {
        // Returning here skips the whole subtree, so the punctuation's own Range does not
        // overwrite the current one either.
        if (!keep_punct && n.name == "Punctuation")
            return;
        // starts
        if (n.name == "Range") {
            range.start = inkstave::leadingInt(n.attr("Index"), 0);
            range.length = inkstave::leadingInt(n.attr("Length"), 0);
        } else if (n.name == "Lexeme") {
            const std::string id = n.attr("Id");
            // The id has the form of the constructor's lexicon keys, Type and Form joined by a
            // colon. Ids of other types are passed over.
            if (inkstave::startsWith(id, "Word:")) {
                Lexeme l = range;
                l.gloss = gloss(id, n.attr("GlossId"));
                lexemes.push_back(l);
            }
        }
        for (const auto& c : n.children)
            visit(*c);
        // ends
        if (n.name == "string") {
            auto m = refre.fullmatch(n.text);
            if (!m)
                throw TypesetError("Bad Reference " + n.text);
            chapter = inkstave::leadingInt(m->group(2), 0);
            vtext = std::string(m->group(3));
            verses.clear();
            if (auto b = bridgere.match(vtext)) {
                const int a = inkstave::leadingInt(b->group(1), 0), z = inkstave::leadingInt(b->group(2), 0);
                // "12-14" lists 12, 13 and 14. The limit of 200 keeps a mistyped end from filling
                // the sets, and an end before the start lists nothing.
                for (int v = a; v <= z && v - a < 200; ++v)
                    verses.push_back(v);
            } else
                verses.push_back(inkstave::leadingInt(vtext, 0));
            lexemes.clear();
        } else if (n.name == "AfterText") {
            // Punctuation is its own gloss: its text is attached to the range it covers.
            Lexeme l = range;
            l.gloss = n.text;
            lexemes.push_back(l);
        } else if (n.name == "VerseData") {
            if (!n.attr("Hash").empty()) {
                replaceusx(doc, chapter, vtext, lexemes, marker);
                for (int v : verses)
                    done.insert({chapter, v});
            } else
                for (int v : verses)
                    notdone.insert({chapter, v});
        }
    };
    visit(*root);
    // The same verse may appear both with and without a hash, so the two sets can be compared only
    // after the whole file is read.
    for (const auto& cv : notdone)
        if (!done.count(cv))
            fails.push_back(bk + " " + std::to_string(cv.first) + ":" + std::to_string(cv.second));
}

void Interlinear::replaceusx(Usfm& doc, int chapter, const std::string& verse, std::vector<Lexeme> lexemes,
                             const std::string& marker)
{
    // chapters holds the index in the root where each chapter starts, so the entry after this one
    // is needed as its end.
    if (chapter < 0 || chapter + 1 >= static_cast<int>(doc.chapters.size()))
        return;
    ParentElement* root = doc.getroot();
    // The splitting below moves forward through the text and relies on ascending starts. Length
    // and gloss break ties, so the result does not depend on the order in the file.
    std::sort(lexemes.begin(), lexemes.end(), [](const Lexeme& a, const Lexeme& b) {
        return std::tie(a.start, a.length, a.gloss) < std::tie(b.start, b.length, b.gloss);
    });
    const std::vector<int>* lengths = nullptr;
    if (doc.xml && doc.xml->parser)
        lengths = &doc.xml->parser->lexer.lengths;

    // The elements walked: (element, entering) in document order.
    struct Slot {
        ParentElement* el;
        bool tail;
    };
    // Slots are collected first and edited later, because spans inserted during the walk would
    // shift the children still to be visited.
    std::vector<Slot> slots;
    // Verse "0" is the matter before the first verse, so it starts at once and ends at the first
    // numbered verse.
    bool started = verse == "0", stopped = false;
    // A bridge in the analyses ("12-13") starts at the verse that begins it
    // (the book may hold "12-13" or "12" and "13") and ends after its last.
    const auto dash = verse.find('-');
    const std::string firstv = verse.substr(0, dash),
                      lastv = dash == std::string::npos ? verse : verse.substr(dash + 1);
    ParentElement* first = nullptr;
    std::function<void(ParentElement&)> walk = [&](ParentElement& e) {
        if (stopped)
            return;
        const bool isverse = e.tag == "verse" && !e.get("number").empty();
        if (isverse) {
            const std::string num = e.get("number");
            // For "12-13" in a book with separate verses, 12 starts the stretch, 13 equals the
            // last verse and goes on, and 14 stops it.
            if (!started) {
                if (num == verse || vcmp(num.substr(0, num.find('-')), firstv) == 0)
                    started = true;
            } else if (verse == "0" || vcmp(num, lastv) > 0) {
                stopped = true;
                return;
            }
        }
        // The test of first lets the chapter element that opens verse "0" through; a later chapter
        // ends the stretch.
        if (e.tag == "chapter" && started && first) {
            stopped = true;
            return;
        }
        if (started) {
            if (!first)
                first = &e;
            if (e.text && e.textpos.valid())
                slots.push_back({&e, false});
        }
        for (std::size_t i = 0; i < e.size() && !stopped; ++i)
            walk(e[i]);
        // If a child ended the stretch, this element's tail lies beyond it and must not be
        // collected.
        if (stopped)
            return;
        if (started && e.tail && e.tailpos.valid())
            slots.push_back({&e, true});
    };
    const int from = doc.chapters[chapter], to = doc.chapters[chapter + 1];
    for (int i = from; i < to && i < static_cast<int>(root->size()) && !stopped; ++i)
        walk((*root)[i]);
    if (!first)
        return;
    // Offsets count from the first element of the verse, but for the opening of chapter 1 they
    // count from the start of the book.
    inkstave::Pos base = first->pos;
    if (chapter == 1 && verse == "0" && root->size() > 0)
        base = (*root)[0].pos;
    if (!base.valid())
        return;

    auto offsetOf = [&](const inkstave::TextPos& tp) {
        long off = 0;
        if (lengths)
            for (int l = base.l; l < tp.l && l < static_cast<int>(lengths->size()); ++l)
                off += (*lengths)[l];
        return off - base.c + tp.c + 1;
    };

    for (const Slot& s : slots) {
        std::string& text = s.tail ? *s.el->tail : *s.el->text;
        const long off = offsetOf(s.tail ? s.el->tailpos : s.el->textpos);
        const std::u32string u = inkstave::toU32(text);
        const long len = static_cast<long>(u.size());
        std::vector<const Lexeme*> here;
        // A lexeme belongs to the piece of text its start falls in; any length beyond that piece
        // is cut off.
        for (const auto& l : lexemes)
            if (l.start >= off && l.start < off + len)
                here.push_back(&l);
        if (here.empty())
            continue;
        std::vector<inkstave::ElementPtr> made;
        // For the text "the house." at offset 3, a lexeme with start 7 and length 5 gives st 4 and
        // en 9: the lead is "the ", the span "house" and its tail ".".
        long prevEnd = 0; // in the text, code points
        std::string lead;
        for (std::size_t k = 0; k < here.size(); ++k) {
            const long st = here[k]->start - off;
            const long en = std::min(len, st + here[k]->length);
            const std::string between =
                st > prevEnd ? inkstave::fromU32(u.substr(prevEnd, st - prevEnd)) : std::string();
            if (k == 0)
                lead = between;
            else if (!between.empty())
                made.back()->tail = between;
            // A tail stands outside its element, so its spans become siblings and are made by the
            // parent.
            ParentElement* holder = s.tail ? s.el->parent : s.el;
            if (!holder)
                return;
            auto ch = holder->makeelement("char", inkstave::Attribs{{"style", marker}, {"gloss", here[k]->gloss}});
            // An overlapping lexeme starts where the previous one ended, so no letter is printed
            // twice. One that is wholly covered gets an empty span that still carries its gloss.
            const long from2 = std::max(st, prevEnd);
            ch->text = inkstave::fromU32(u.substr(from2, std::max(0L, en - from2)));
            made.push_back(std::move(ch));
            prevEnd = std::max(prevEnd, en);
        }
        if (prevEnd < len)
            made.back()->tail = inkstave::fromU32(u.substr(prevEnd));
        // text refers to the element's own string, so this shortens it in the document; the cuts
        // above were taken from the copy in u.
        text = lead;
        if (!s.tail) {
            // An element's text comes before its children, so the spans go in front of them.
            std::size_t pos = 0;
            for (auto& m : made) {
                m->parent = nullptr;
                s.el->insert(pos, std::move(m))->parent = s.el;
                ++pos;
            }
        } else {
            ParentElement* parent = s.el->parent;
            // The index is looked up for each slot, since earlier slots may have added siblings.
            std::size_t pos = parent->index(s.el) + 1;
            for (auto& m : made) {
                m->parent = nullptr;
                parent->insert(pos, std::move(m))->parent = parent;
                ++pos;
            }
        }
    }
}

} // namespace qs
