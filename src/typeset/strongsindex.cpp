// The Strong's index book: one entry per term with its renderings,
// definitions and key verse, then an index of the rendered words.
#include "typeset/strongs.h"

#include "core/projectsettings.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/refenv.h"
#include "services/files/projectxml.h"
#include "services/unicode/ducet.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Copies s without its parenthesised stretches, each running from "(" to the nearest ")" after it.
// The blanks around a stretch stay, so "ox (young) calf" keeps two blanks between the words. A "("
// that nothing closes is copied as plain text, with what follows it.
std::string dropComments(const std::string& s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '(') {
            auto close = s.find(')', i);
            if (close != std::string::npos) {
                i = close + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Keeps the digits in their order and drops the rest, so "H0430" gives "0430" with its leading
// zero. The entry can do without the letter because it stands under its language's heading.
std::string digitsOf(const std::string& num)
{
    std::string d;
    for (char c : num)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

} // namespace

// Collects the whole book in one string and writes it at the end. The call also changes the
// object: it loads the term information in the index's language, may take in the fallback
// renderings, and leaves the definition of each term it gets to in _defn.
void StrongsXrefs::generateStrongsIndex(const std::string& bkid, int cols, const fs::path& outfile, bool onlylocal,
                                        const StrongsIndexSettings& st)
{
    loadinfo(st.majorLang);
    std::error_code ec;
    // The error code keeps a path that can't be examined from throwing; such a file is passed over
    // like an absent one.
    if (st.fallbackRenderings && fs::is_regular_file(*st.fallbackRenderings, ec))
        _readTermRenderings(*st.fallbackRenderings, false, false, false);
    const std::string title = st.title.empty() ? std::string("Strong's Index") : st.title;

    std::string out;
    out += "\\id " + bkid + " Strong's based terms index\n";
    out += "\\h " + title + "\n";
    out += "\\NoXrefNotes\n";
    out += "\\strong-s\\*\n";
    out += "\\mt1 " + title + "\n";
    out += cols == 1 ? "\\onebody\n" : "\\twobody\n";

    struct Lang {
        const char* letter;
        bool on;
        const std::string* title;
    };
    // The titles are pointed to, not copied, which holds because st outlives the loop. The order
    // here is the order of the sections in the book.
    const Lang langs[] = {{"H", st.hebrew, &st.hebrewTitle}, {"G", st.greek, &st.greekTitle}};
    for (const Lang& lg : langs) {
        if (!lg.on)
            continue;
        // The map is ordered by text, where "H10" comes before "H2". Sorting on the value first
        // restores the numeric order, and the number's text settles equal values.
        std::vector<std::pair<long, std::string>> nums;
        for (const auto& [num, t] : strongs)
            if (inkstave::startsWith(num, lg.letter))
                nums.emplace_back(strongsValue(num), num);
        std::sort(nums.begin(), nums.end());
        bool started = false;
        for (const auto& [v, num] : nums) {
            Term& t = strongs[num];
            // The project's own renderings win outright over the definition's and are not mixed
            // with them. With onlylocal, a term without its own renderings is left out; without
            // it, a term with no renderings at all still gets a line.
            std::vector<std::string> rends;
            if (!t.local.empty())
                rends = t.local;
            else if (!onlylocal && t.def)
                rends = *t.def;
            if (rends.empty() && onlylocal)
                continue;
            std::vector<std::string> trimmed;
            for (auto& r : rends)
                trimmed.push_back(std::string(inkstave::trim(r)));
            std::string defn = inkstave::join(trimmed, ", ");
            if (st.noComments)
                defn = dropComments(defn);
            // For "bless*", "remove" gives "bless" and "hyphen" gives "bless-"; with another value
            // the star is printed.
            if (st.wildcards == "remove")
                defn = inkstave::replaceAll(defn, "*", "");
            else if (st.wildcards == "hyphen")
                defn = inkstave::replaceAll(defn, "*", "-");
            t._defn = defn;
            // The heading waits for the first term that is really listed, so a language whose
            // terms were all passed over leaves no empty section.
            if (!started) {
                out += "\n\\mt2 " + *lg.title + "\n\\p\n";
                started = true;
            }
            const std::string lang = lg.letter[0] == 'H' ? "h" : "g";
            // The text pieces bring their own ";" as a separator, and the last one is cut again
            // below. Renderings and notes give "\k house\k*; notes", while a key verse at the end
            // has no ";" to lose.
            std::vector<std::string> parts;
            if (st.srcLang && t.lemma && !t.lemma->empty())
                parts.push_back("\\w" + lang + " " + *t.lemma + "\\w" + lang + "*");
            if (st.translit && t.translit && !t.translit->empty())
                parts.push_back("\\wl " + *t.translit + "\\wl*");
            if (st.renderings && !t._defn.empty())
                parts.push_back("\\k " + t._defn + "\\k*;");
            if (st.defn && !t.trans.empty())
                parts.push_back(t.trans + ";");
            if (st.notes && !t.notes.empty())
                parts.push_back(t.notes + ";");
            if (st.keyVref && t.head && !t.head->empty())
                parts.push_back("\\xt $a(" + *t.head + ")\\xt*");
            std::string line = "\\li \\bd " + digitsOf(num) + "\\bd*";
            if (!parts.empty()) {
                std::string tail = inkstave::join(parts, " ");
                if (!tail.empty() && tail.back() == ';')
                    tail.pop_back();
                line += " " + tail;
            }
            out += line + "\n";
        }
    }

    if (revwds && !revwds->empty() && st.index) {
        std::shared_ptr<const DUCET> ducet;
        // A blank collation in the project counts as none, and the default order then applies.
        if (st.settings)
            if (const XmlNode* c = st.settings->getCollation(); c && !inkstave::trim(c->text).empty())
                ducet = tailored(c->text);
        if (!ducet)
            ducet = defaultDucet();
        std::vector<std::string> letters;
        if (st.settings)
            if (auto il = st.settings->getIndexList())
                for (const auto& l : *il)
                    letters.push_back(unicodeLower(l));
        // Longer letters come first so that "ch" is tried before "c"; otherwise a word in "ch"
        // would fall under "c". The length is counted in characters, as bytes would favour
        // non-Latin letters.
        std::stable_sort(letters.begin(), letters.end(), [](const auto& a, const auto& b) {
            return inkstave::toU32(a).size() > inkstave::toU32(b).size();
        });
        out += "\n\\mt2 " + st.reverseTitle + "\n";
        std::vector<std::pair<std::string, std::string>> words;
        // The star is left out of the key so that it has no part in the order. The word itself
        // keeps it, since it is both printed and looked up again in revwds.
        for (const auto& [w, nums] : *revwds)
            words.emplace_back(ducet->sortkey(inkstave::replaceAll(w, "*", ""), 0, SHIFTTRIM), w);
        std::sort(words.begin(), words.end());
        std::string initial;
        bool anyInitial = false;
        for (const auto& [key, w] : words) {
            std::vector<std::string> nums;
            for (const auto& n : revwds->at(w))
                if ((n[0] != 'H' || st.hebrew) && (n[0] != 'G' || st.greek))
                    nums.push_back(n);
            // This comes before the initial is worked out, so a word whose numbers are all
            // switched off can't open a paragraph.
            if (nums.empty())
                continue;
            std::sort(nums.begin(), nums.end(), [](const auto& a, const auto& b) {
                const long va = strongsValue(a), vb = strongsValue(b);
                return va != vb ? va < vb : a < b;
            });
            std::string ini;
            bool found = false;
            if (!letters.empty()) {
                // Moves on from the start of the word until a listed letter fits, which passes
                // over a leading star or mark: "*chair" gives "ch".
                for (std::size_t i = 0; i < w.size() && !found; ++i)
                    for (const auto& l : letters)
                        if (w.compare(i, l.size(), l) == 0) {
                            ini = l;
                            found = true;
                            break;
                        }
            } else {
                // Without a letter list, the first non-zero primary weight stands for the initial.
                // Words that share it share a paragraph, and it is used for comparison, not
                // printed.
                auto ces = ducet->getces(inkstave::replaceAll(w, "*", ""), SHIFTTRIM);
                for (const auto& ce : ces)
                    if (ce.p) {
                        ini = std::to_string(ce.p);
                        found = true;
                        break;
                    }
            }
            // Each change of initial opens a new paragraph. A word for which none was found runs
            // on in the current one.
            if (found && (!anyInitial || ini != initial)) {
                initial = ini;
                anyInitial = true;
                out += "\n\\m ";
            }
            out += w + "\u200A(" + inkstave::join(nums, ", ") + ") ";
        }
        out += "\n";
    }
    out += "\n\\singlecolumn\n\\strong-e\\*\n";
    inkstave::writeFileAtomic(outfile, out);
}

} // namespace qs
