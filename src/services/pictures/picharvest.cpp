// Harvesting the picture list from the \fig markers of the books' USFM text,
// in the legacy six-part form and in the attribute form.
#include "services/pictures/piclist.h"

#include <cstdio>

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/textfile.h"
#include "services/viewapi.h"

namespace fs = std::filesystem;
using inkstave::Match;
using inkstave::Regex;

namespace qs {

namespace {

const Regex& chapterRe()
{
    // The number must stay the first group, here and in verseRe, because cutAt takes that group as
    // the label.
    static const Regex re("\\\\c\\s+(\\d+)");
    return re;
}

const Regex& verseRe()
{
    // Accepts a single verse, a part or a range and needs the blank after it: "\v 12b-13 " gives
    // "12b-13".
    static const Regex re("\\\\v (\\d+[abc]?(?:[,-]\\d+[abc]?)?) ");
    return re;
}

const Regex& paraRe()
{
    // The closing blank keeps a short marker from matching the start of a longer one: "\q2 "
    // matches, "\qr " does not.
    static const Regex re("\\\\(?:ms|mt|mse|mte|imt|imte|iex|ib|ie|im|io|ip|iq|is|sd|sp|sr|cl|cd|p|q|r|s)\\d?\\s");
    return re;
}

// \fig DESC|FILE|SIZE|LOC|COPY|CAPTION|REF\fig* (the last four optional).
const Regex& legacyFigRe()
{
    // Needs at least two bars, a file name with a three or four character extension, and a size of
    // three or four characters. A marker with one bar, as in the attribute form, therefore cannot
    // match.
    static const Regex re("\\\\fig ([^|\\\\]*?)\\|([^|\\\\]+\\.[^|\\\\]{3,4})\\|([^|\\\\]{3,4})"
                          "(?:\\|([^\\\\|]*))?(?:\\|([^\\\\|]*))?(?:\\|([^\\\\|]*))?(?:\\|([^\\\\|]*))?"
                          "\\\\fig\\*");
    return re;
}

// \fig CAPTION|ATTRIBUTES\fig* (a value may hold an escaped character:
// "\\", "\"", "\|").
const Regex& attrFigRe()
{
    // The second group admits no bare bar, so the caption runs up to the last unescaped one.
    static const Regex re(R"(\\fig ([^\\]*)\|((?:[^\\|]|\\[\\"|])*)\\fig\*)");
    return re;
}

const Regex& figAttrRe()
{
    static const Regex re(R"re(([a-z][a-z-]*)\s*=\s*"((?:[^"\\]|\\.)*)")re");
    return re;
}

// An attribute value with its escapes resolved.
std::string unescapedValue(std::string_view v)
{
    std::string out;
    // A backslash gives way to the character after it; one at the very end has nothing to escape
    // and is kept.
    for (std::size_t i = 0; i < v.size(); ++i)
        out += v[i] == '\\' && i + 1 < v.size() ? v[++i] : v[i];
    return out;
}

const Regex& keywordRe()
{
    static const Regex re("\\\\k\\s+([^\\\\]*?)\\s*\\\\k\\*");
    return re;
}

std::string pnum(std::size_t n)
{
    char buf[32];
    // Three digits is a minimum width: 7 gives "p007", 1234 gives "p1234".
    std::snprintf(buf, sizeof buf, "p%03zu", n);
    return buf;
}

std::string noBlanks(std::string_view s)
{
    std::string res;
    for (char c : s)
        if (!inkstave::isUsfmSpace(c))
            res += c;
    return res;
}

// Splits text at every match of re: the text before the first match, then
// for each match the match and the text up to the next one.
struct Piece {
    std::string label; // the match's first group, empty for the lead
    std::string_view text;
};
// Gives one piece more than there are matches: "x\c 1 a\c 2 b" becomes ("", "x"), ("1", " a"),
// ("2", " b"). The pieces are views into text, which must outlive them.
std::vector<Piece> cutAt(const Regex& re, std::string_view text, bool& anyMatch)
{
    std::vector<Piece> res;
    const auto ms = re.findAll(text);
    anyMatch = !ms.empty();
    std::size_t start = 0;
    std::string label;
    for (const auto& m : ms) {
        res.push_back({label, text.substr(start, m.start() - start)});
        label = std::string(m.group(1));
        start = m.end();
    }
    res.push_back({label, text.substr(start)});
    return res;
}

} // namespace

void Piclist::harvestText(const std::string& bk, std::string_view text, bool sync, const PicFn& fn)
{
    // When fn is given it receives each picture and sync has no effect here; otherwise add_picture
    // gets both.
    auto emit = [&](Picture p) {
        if (fn)
            fn(std::move(p));
        else
            add_picture(std::move(p), std::nullopt, sync);
    };
    const bool peripheral = bookTables().nonScriptureBooks.count(bk) > 0;
    const bool glossary = bk == "GLO";

    // One block of text (a verse, or a whole peripheral book).
    auto readBlock = [&](const std::string& chapter, const std::string& verse, std::string_view block) {
        // Glossary state: the current keyword anchor and its segment.
        std::string kwAnchor;
        // kwSeg is the number of the segment that set kwAnchor; n counts segments from 1, the
        // first being the text before any paragraph marker.
        std::size_t kwSeg = 0;
        std::size_t n = 0;
        std::size_t start = 0;
        const auto paras = paraRe().findAll(block);
        // The extra round, with si equal to the number of markers, reads the text after the last
        // one.
        for (std::size_t si = 0; si <= paras.size(); ++si) {
            const std::size_t end = si < paras.size() ? paras[si].start() : block.size();
            const std::string_view seg = block.substr(start, end - start);
            if (si < paras.size())
                start = paras[si].end();
            ++n;
            bool legacy = true;
            // The attribute form is tried just for a segment without a legacy figure, so in a
            // segment with both forms the legacy ones alone are harvested.
            auto figs = legacyFigRe().findAll(seg);
            if (figs.empty()) {
                legacy = false;
                figs = attrFigRe().findAll(seg);
            }
            std::vector<Match> keywords;
            if (glossary)
                keywords = keywordRe().findAll(seg);
            std::size_t i = 0;
            for (const Match& m : figs) {
                // In scripture, figures of one verse share an anchor such as "GEN 1.3". Elsewhere
                // the name counts the figure within its segment and adds the segment from the
                // second on: with bk "FRT", the first figure of segment 3 gets "FRT p001=3".
                ++i;
                std::string anchor;
                if (!peripheral)
                    anchor = bk + " " + chapter + "." + verse;
                else if (!glossary)
                    anchor = bk + " " + pnum(i) + (n > 1 ? "=" + std::to_string(n) : "");
                else {
                    // Matches come in text order, so the last one ending before the figure is the
                    // nearest keyword. Failing that, the remembered keyword serves, with the
                    // distance in segments plus one: keyword in segment 4, figure in 5, suffix
                    // "=2". Before any keyword the segment number is used, so segment 2 gives "GLO
                    // p003".
                    const Match* kw = nullptr;
                    for (const Match& k : keywords)
                        if (k.end() <= m.start())
                            kw = &k;
                    if (kw)
                        anchor = bk + " k." + noBlanks(kw->group(1));
                    else if (!kwAnchor.empty())
                        anchor = kwAnchor + (n - kwSeg > 0 ? "=" + std::to_string(n - kwSeg + 1) : "");
                    else
                        anchor = bk + " " + pnum(n + 1);
                }
                Picture pic;
                pic.set("anchor", anchor);
                pic.set("srcref", anchor);
                if (legacy) {
                    // The order follows the groups of legacyFigRe. An empty part is left unset,
                    // except the caption, which is stored even when empty.
                    static const char* const names[] = {"alt", "src", "size", "pgpos", "copy", "caption", "ref"};
                    for (std::size_t g = 1; g <= 7; ++g) {
                        const std::string name = names[g - 1];
                        const std::string val = m.matched(g) ? std::string(m.group(g)) : std::string();
                        if (name == "caption" || !val.empty())
                            pic.set(name, val);
                    }
                    pic.fixPicinfo();
                } else {
                    pic.set("caption", std::string(inkstave::trim(m.group(1))));
                    const std::string_view attrs = m.group(2);
                    figAttrRe().forEach(attrs, [&](const Match& a) {
                        const std::string value = unescapedValue(a.group(2));
                        // An equals sign inside a value is what a missing closing quote leaves
                        // behind: src="a.jpg size="col" is read as the value "a.jpg size=". Such a
                        // parameter is noted and not stored.
                        if (value.find('=') != std::string::npos)
                            note(PicLogLevel::Debug, "Invalid Picture parameter: " + std::string(a.group(0)));
                        else
                            pic.set(std::string(a.group(1)), value);
                        return true;
                    });
                    // Waits until the attributes are all read, since a given "media" takes
                    // precedence and the default is worked out from "src" and "loc".
                    if (!pic.has("media"))
                        pic.set("media", defaultMedia(pic.str("src"), pic.get("loc")));
                }
                // Set after the marker's own values, so these replace any position or scale it
                // gave.
                if (glossary) {
                    pic.set("pgpos", "p");
                    pic.set("scale", "0.7");
                }
                dropMisfits(pic, "\\fig of " + bk);
                emit(std::move(pic));
            }
            // Just a segment with keywords and no figure becomes the anchor for later segments;
            // one with figures of its own leaves the remembered keyword unchanged.
            if (glossary && figs.empty() && !keywords.empty()) {
                kwAnchor = bk + " k." + noBlanks(keywords.back().group(1));
                kwSeg = n;
            }
        }
    };

    if (peripheral) {
        // The zeros are placeholders: anchors of peripheral books use neither chapter nor verse.
        readBlock("0", "0", text);
        return;
    }
    bool anyChapter = false;
    for (const Piece& chap : cutAt(chapterRe(), text, anyChapter)) {
        // Text before the first chapter marker has no label and counts as chapter 0.
        const std::string chapter = chap.label.empty() ? "0" : chap.label;
        bool anyVerse = false;
        const auto verses = cutAt(verseRe(), chap.text, anyVerse);
        // A piece without a verse marker is passed over with its figures, and this includes the
        // text before chapter 1.
        if (!anyVerse)
            continue;
        // What stands between the chapter marker and its first verse becomes verse 0, with an
        // anchor such as "GEN 3.0".
        for (const Piece& v : verses)
            readBlock(chapter, v.label.empty() ? "0" : v.label, v.text);
    }
}

void Piclist::read_sfm(const std::string& bk, const fs::path& fname, bool sync, const PicFn& fn)
{
    std::error_code ec;
    if (!fs::is_regular_file(fname, ec))
        return;
    if (auto text = openText(fname, "the book is in no known encoding; its pictures are skipped"))
        harvestText(bk, *text, sync, fn);
}

void Piclist::threadUsfms(bool nosave)
{
    if (!model_)
        return;
    // The destructor clears inthread on each way out, exceptions included. In the constructor the
    // parameter hides the member, but both refer to the same flag.
    struct Flag {
        bool& f;
        explicit Flag(bool& f) : f(f) { f = true; }
        ~Flag() { f = false; }
    } running(inthread);
    // One adder serves the whole loop, so pictures from different books pass through the same one.
    const PicFn add = uniqueAdder();
    for (const auto& [bk, path] : model_->getAllBooks())
        read_sfm(bk, path, false, add);
    set_positions(2, true);
    // The harvest is the list now: saved, so that the next print reads the
    // same positions (the view saves only a loaded list).
    loaded = true;
    if (!nosave)
        model_->savePics();
}

void Piclist::read_books(const std::vector<std::string>& bks,
                         const std::vector<std::pair<std::string, fs::path>>& allbooks, bool random, int cols,
                         bool sync)
{
    // Without sync the harvest replaces what the list held for these books, so the old pictures go
    // first.
    if (!sync)
        clear_bks(bks);
    // Passed to harvestText as fn, so the syncing is decided here: a picture is offered to the
    // existing ones until one accepts it, and just those that none accepts get a position and are
    // inserted.
    auto add = [&](Picture p) {
        if (sync)
            for (Picture* e : get_pics())
                if (e->sync(p))
                    return;
        p.set_position(cols, random, "");
        insert(std::move(p));
    };
    for (const auto& bk : bks) {
        auto it = std::find_if(allbooks.begin(), allbooks.end(), [&](const auto& e) { return e.first == bk; });
        // A book without a file is skipped; without sync its old pictures have been cleared by
        // then.
        if (it == allbooks.end())
            continue;
        read_sfm(bk, it->second, sync, add);
    }
}

} // namespace qs
