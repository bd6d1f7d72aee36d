// The glossary in a print job: the filter that keeps only the entries the
// printed books use (and those they use in turn), and footnotes that give
// each marked glossary word its definition where it stands.
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/xmlutils.h"
#include "services/book/books.h"
#include "services/book/refenv.h"
#include "services/book/usfm.h"
#include "services/files/textfile.h"
#include "services/utils.h"
#include "services/viewapi.h"
#include "typeset/texmodel.h"

namespace qs {

using inkstave::Regex;

namespace {

// The text of an element and everything inside it (not its own tail).
void innerText(const inkstave::ParentElement& e, std::string& out)
{
    if (e.text)
        out += *e.text;
    for (const auto& c : e.children()) {
        innerText(*c, out);
        if (c->tail)
            out += *c->tail;
    }
}

// Removes spaces and tabs only; line breaks stay in the key.
std::string withoutBlanks(std::string s)
{
    std::erase_if(s, [](char c) { return c == ' ' || c == '\t'; });
    return s;
}

std::string lower(std::string_view s)
{
    return unicodeLower(s);
}

// The key of a glossary word: its lemma, else its text without blanks.
std::string wordKey(const inkstave::ParentElement& e)
{
    // A lemma is only lower-cased and keeps its blanks, while text loses them: the text "Living
    // Water" gives "livingwater", the same words as a lemma "living water". filterGlossary treats
    // the key attribute and text of \k the same way, and the two must stay alike for words to find
    // their entries.
    if (const auto* lemma = e.attrib.find("lemma"))
        return lower(*lemma);
    std::string t;
    innerText(e, t);
    return lower(withoutBlanks(t));
}

// Visits a parent before its children and siblings in document order. filterGlossary relies on
// this to meet a \k before the words of its definition.
template <typename Fn> void walk(const inkstave::ParentElement& e, Fn&& fn)
{
    fn(e);
    for (const auto& c : e.children())
        walk(*c, fn);
}

bool isCharOf(const inkstave::ParentElement& e, std::string_view style)
{
    return e.tag == "char" && e.get("style") == style;
}

} // namespace

// Collects the words marked \w in the printed scripture books, then follows the words marked
// inside their glossary entries. found_glosses holds all the keys reached, processed_glosses those
// whose entries have been followed.
void TexModel::filterGlossary(ViewApi& printer)
{
    found_glosses.clear();
    processed_glosses.clear();
    printer.get_usfms();
    if (const auto books = printer.getBooks())
        for (const auto& bk : *books) {
            if (!isScriptureBook(bk))
                continue;
            const Usfm* u = printer.get_usfm(bk, true);
            if (!u || !u->getroot())
                continue;
            walk(*u->getroot(), [&](const inkstave::ParentElement& e) {
                if (isCharOf(e, "w"))
                    found_glosses.insert(wordKey(e));
            });
        }
    // Each round goes one step further. If a book marks "ark" and that entry marks "covenant",
    // depth 1 adds "covenant", but words marked in the entry for "covenant" need depth 2.
    const int depth = static_cast<int>(asfloat(text("document/glossarydepth"), 0));
    for (int i = 0; i < depth; ++i) {
        const Usfm* glo = printer.get_usfm("GLO", true);
        if (!glo || !glo->getroot())
            break;
        // New words wait here until the walk ends. Added at once, they could open entries further
        // down in the same round, and the depth reached would depend on the order of the glossary.
        std::set<std::string> fresh;
        bool active = false;
        walk(*glo->getroot(), [&](const inkstave::ParentElement& e) {
            if (isCharOf(e, "k")) {
                std::string key;
                if (const auto* k = e.attrib.find("key"))
                    key = lower(*k);
                else {
                    innerText(e, key);
                    key = lower(withoutBlanks(key));
                }
                // The flag holds until the next \k, so each \w counts towards the entry it stands
                // in. Entries already followed are not opened again.
                active = found_glosses.count(key) && !processed_glosses.count(key);
                if (active)
                    processed_glosses.insert(key);
            } else if (active && isCharOf(e, "w"))
                fresh.insert(wordKey(e));
        });
        found_glosses.insert(fresh.begin(), fresh.end());
    }
}

// Leaves the books' text alone: each glossary entry becomes a local change that adds a footnote
// after the marked word.
void TexModel::makeGlossaryFootnotes(ViewApi* printer, const std::string&)
{
    if (!printer || !printer->project())
        return;
    const auto fname = printer->getBookFilename("GLO");
    if (!fname)
        return;
    const auto path = printer->project()->path / *fname;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    // A default, used unless the project has an Encoding setting that isn't empty.
    std::string cp = "65001";
    if (auto e = printer->projectSetting("Encoding"); e && !e->empty())
        cp = *e;
    const auto tf = universalopen(path, false, cp);
    if (!tf)
        return;
    static const Regex entry(R"((\S+~\s*)?\\k (.+?)\\k\*(.+?)\r?\n)");
    static const Regex xt(R"(\\xt\s+(.*?)\\xt\*)");
    static const Regex w(R"(\\w\s+(?:[^|\\]*\|)?(.*?)\\w\*)");
    static const Regex tilde(R"(~\s*)");
    // Backslashes are special in a replacement string, so those meant as USFM markers are doubled.
    auto literal = [](std::string_view s) { return inkstave::replaceAll(std::string(s), "\\", "\\\\"); };
    entry.forEach(tf->text, [&](const inkstave::Match& m) {
        const std::string keyword(m.group(2));
        std::string def = w.sub(R"(\1)", xt.sub(R"(\1)", m.group(3)));
        def = literal(def);
        const std::string prefix = m.matched(1) ? tilde.sub(" ", m.group(1)) : std::string();
        // \1 puts the marked word back before its note: \w ark\w* becomes \w ark\w*\f + \fq ark:
        // \ft, then the definition and \f*. The keyword is escaped in the pattern so that its
        // punctuation is matched literally.
        addLocalChange("notes/glossaryfootnotes", R"((\\w (.+?\|)?)" + Regex::escape(keyword) + R"( ?\\w\*))",
                       R"(\1\\f + )" + literal(prefix) + R"(\\fq )" + literal(keyword) + R"(: \\ft )" + def +
                           R"(\\f* )",
                       Regex::Multiline);
        return true;
    });
}

} // namespace qs
