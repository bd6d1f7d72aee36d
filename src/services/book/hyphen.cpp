/*
 * Builds a list of words with their break points, writes it out as a TeX \hyphenation file and
 * puts soft hyphens into running text from it. Entries are keyed by the lower-case word without
 * "-", and the value holds the same word with "-" at each break. The list comes either from a
 * project's word file, filtered and perhaps extended by syllable rules, or from a TeX file written
 * earlier. A non-empty list must go through analyse() before hyphenate() can find words, because
 * analyse() derives the splitting pattern from the keys.
 */
#include "services/book/hyphen.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/usfm.h"
#include "services/files/fileio.h"
#include "services/files/textfile.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/viewapi.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace qs {

namespace {

// Maps code point by code point, so the result has as many code points as the input, though
// perhaps not as many bytes. hyphenate() relies on this when it counts through the original
// spelling.
std::string lower(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size())
        inkstave::appendUtf8(out, (char32_t)u_tolower((UChar32)inkstave::decodeUtf8(s, i)));
    return out;
}

// Turns the character's general category into a bit and tests it against the letter and mark
// groups, so combining accents and vowel signs count as parts of a word. Digits, punctuation and
// joiners such as ZWJ do not.
bool isLetterOrMark(char32_t c)
{
    return (U_MASK(u_charType((UChar32)c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// Only letters, marks and the three hyphens.
bool wordChars(std::string_view s)
{
    // Empty text passes, so callers rule it out themselves.
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = inkstave::decodeUtf8(s, i);
        if (!(isLetterOrMark(c) || c == '-' || c == 0x2010 || c == 0x2011))
            return false;
    }
    return true;
}

// Takes out the ASCII "-" that marks a break. U+2010 and U+2011 stay, as they belong to the word,
// so a key may contain them.
std::string removeDashes(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c != '-')
            out += c;
    return out;
}

// "{}" replaced by the arguments in turn.
std::string fmt(std::string s, const std::vector<std::string>& args)
{
    std::size_t pos = 0;
    for (const auto& a : args) {
        // The search resumes after the inserted argument, so a "{}" inside a path or word is not
        // taken for a placeholder. Arguments left over are ignored.
        pos = s.find("{}", pos);
        if (pos == std::string::npos)
            break;
        s.replace(pos, 2, a);
        pos += a.size();
    }
    return s;
}

} // namespace

Hyphenation::Hyphenation(std::map<std::string, std::string> words) : wordlist(std::move(words))
{
    analyse();
}

std::optional<std::string> Hyphenation::get(const std::string& k) const
{
    auto it = wordlist.find(k);
    return it == wordlist.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void Hyphenation::analyse()
{
    // With no words the pattern stays unset, so a list that is filled later can still be analysed
    // then.
    if (wordlist.empty())
        return;
    // The letters are collected once; a further call keeps the existing set and pattern, even if
    // the words have changed.
    if (!chars_) {
        std::set<char32_t> cs;
        for (const auto& [k, v] : wordlist) {
            std::size_t i = 0;
            while (i < k.size())
                cs.insert(inkstave::decodeUtf8(k, i));
        }
        // Runs of consecutive letters as ranges: a script's letters make a
        // short pattern.
        std::string pat = "[^";
        char buf[40];
        // The set is sorted, so neighbours in it can be joined while each is one above the last.
        // Letters a, b, c and e give [^\x{61}-\x{63}\x{65}]+, which matches the stretches between
        // words.
        for (auto it = cs.begin(); it != cs.end();) {
            const char32_t first = *it;
            char32_t last = first;
            while (++it != cs.end() && *it == last + 1)
                last = *it;
            if (last == first)
                std::snprintf(buf, sizeof buf, "\\x{%x}", (unsigned)first);
            else
                std::snprintf(buf, sizeof buf, "\\x{%x}-\\x{%x}", (unsigned)first, (unsigned)last);
            pat += buf;
        }
        pat += "]+";
        try {
            // Keys made by the loaders are lower case; ignoring case keeps capitals in a text from
            // being treated as separators.
            splitre_.emplace(pat, inkstave::Regex::IgnoreCase);
        } catch (const inkstave::RegexError& e) {
            // (A list of very many different letters makes a pattern too
            // large.) The list is then not applied to the text.
            QS_LOG(logging::getLogger("hyphenation"), logging::WARNING)
                << "The hyphenation list's letters make no usable pattern; the list is not applied: "
                << std::string(e.what()).substr(0, 120);
        }
        chars_ = std::move(cs);
    }
    has2010 = chars_->count(0x2010) != 0;
}

std::filesystem::path Hyphenation::texPath(const std::string& prjid, const std::filesystem::path& prjdir)
{
    // The id becomes part of a file name, so it is checked before the path is built.
    checkId(prjid, "project id");
    return prjdir / "shared" / "quireset" / ("hyphen-" + prjid + ".tex");
}

void Hyphenation::outTeX(const std::filesystem::path& outfname) const
{
    // Pointers into the map spare copying the words; they hold because nothing changes the list
    // during this method.
    std::vector<std::pair<std::size_t, const std::string*>> words;
    words.reserve(wordlist.size());
    for (const auto& [k, v] : wordlist)
        words.emplace_back(inkstave::cpLength(v), &v);
    // Longest first, then by bytes, so the same set of values gives the same file whatever their
    // keys.
    std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return *a.second < *b.second; // UTF-8 byte order is code-point order
    });
    // Category code 12 makes ZWNJ (U+200C) and ZWJ (U+200D) ordinary "other" characters to TeX
    // before the list is read.
    std::string out = "\\catcode\"200C=12\n\\catcode\"200D=12\n\\hyphenation{\n";
    for (const auto& w : words) {
        out += *w.second;
        out += '\n';
    }
    out += "}";
    std::filesystem::create_directories(outfname.parent_path());
    writeFileAtomic(outfname, out);
}

// Reads back what outTeX() writes. A missing file gives an empty list, and entries that are not
// words are kept aside in notWords instead of being dropped silently.
Hyphenation Hyphenation::fromTeXFile(const std::string& prjid, const std::filesystem::path& prjdir)
{
    std::filesystem::path p = texPath(prjid, prjdir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec))
        return Hyphenation();
    std::optional<TextFile> tf = universalopen(p);
    std::map<std::string, std::string> words;
    std::vector<std::string> notWords;
    if (tf)
        for (const std::string& raw : tf->lines()) {
            const std::string l(inkstave::trim(raw));
            // Skips the lines outTeX() puts around the words: the \catcode settings, the opening
            // \hyphenation{ and the closing brace.
            if (l.empty() || l[0] == '\\' || l[0] == '{' || l[0] == '}')
                continue;
            // The file may have come from elsewhere: only words reach TeX.
            for (const auto& w : inkstave::splitWs(l)) {
                // A token of nothing but "-" would pass wordChars() yet give an empty key, hence
                // the second test. "Ex-am-ple" is stored under "example".
                if (wordChars(w) && w.find_first_not_of("-") != std::string::npos)
                    words[lower(removeDashes(w))] = w;
                else
                    notWords.push_back(w);
            }
        }
    Hyphenation h(std::move(words));
    h.notWords = std::move(notWords);
    return h;
}

// Filters the project's word file, trims or extends the result according to the books, then writes
// the TeX file and returns the list with a title (m1) and message (m2) for the user. The two early
// returns, for a missing source and for no usable entries, leave an existing TeX file untouched.
Hyphenation Hyphenation::fromQSXFile(ViewApi& view, const std::string& prjid, const std::filesystem::path& prjdir,
                                     bool inbooks, bool addsyls, bool strict, const std::string& hyphen,
                                     const ChangeList* syllableRules)
{
    std::filesystem::path src = prjdir / "hyphenatedWords.txt";
    std::filesystem::path target = texPath(prjid, prjdir);
    Hyphenation res;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(src, ec)) {
        res.m1 = _("Failed to Generate Hyphenation List");
        res.m2 = fmt(_("{} Versanto Project's Hyphenation file not found:\n{}"), {prjid, src.string()});
        return res;
    }
    std::string cp = view.projectSetting("Encoding", std::string("65001")).value_or("65001");
    std::optional<TextFile> tf;
    try {
        tf = universalopen(src, false, cp);
    } catch (const UnknownEncoding&) {
        // An encoding name that is not known does not stop the import: the file is opened again
        // without one.
        tf = universalopen(src);
    }
    std::vector<std::string> taken;
    std::size_t excluded = 0;
    if (tf) {
        auto lines = tf->lines();
        // The first eight lines are passed over; entries are read from the ninth on.
        for (std::size_t n = 8; n < lines.size(); ++n) {
            std::string l(inkstave::trim(lines[n]));
            l = inkstave::replaceAll(l, "\uFEFF", "");
            std::string clean;
            for (char c : l)
                if (std::string_view("\"',;:!?").find(c) == std::string_view::npos)
                    clean += c;
            // The order matters: real hyphens must become the given hyphen before "=" becomes the
            // break mark "-", or the two could no longer be told apart. With U+2010 as hyphen,
            // "well-be=ing" keeps U+2010 after "well" and gets "-" between "be" and "ing".
            clean = inkstave::replaceAll(clean, "-", hyphen);
            clean = inkstave::replaceAll(clean, "=", "-");
            // A leading asterisk marks an approved entry, so this test has to come before the
            // asterisks are stripped.
            if (strict && (clean.empty() || clean[0] != '*'))
                continue;
            std::size_t st = clean.find_first_not_of('*');
            clean = st == std::string::npos ? std::string() : clean.substr(st);
            if (clean.find('-') == std::string::npos)
                continue;
            if (!wordChars(clean)) {
                ++excluded;
                continue;
            }
            // The length includes the break marks: "ab-cd" has five code points and is dropped,
            // "ab-cde" has six and is kept. clean is not empty here, since it contains a "-".
            if (clean[0] != '-' && inkstave::cpLength(clean) > 5)
                taken.push_back(clean);
        }
    }
    std::size_t c = taken.size();
    if (c == 0) {
        res.m1 = _("Hyphenation List Empty");
        res.m2 = fmt(_("{} Versanto Project's Hyphenation file does not contain any {}entries:\n{}"),
                     {prjid, strict ? "approved " : "", src.string()});
        if (strict)
            res.m2 += _("\nThe option 'Only Use Approved Hyphenation Words' was enabled. Try disabling that option "
                        "and try again.");
        return res;
    }
    const bool hasRules = syllableRules && !syllableRules->empty();
    std::string note;
    // Counting words means going through every book, so it is done only when the counts may be
    // needed: to limit the list to words in use, to rank an overlong list or to find words for the
    // syllable rules.
    if (c >= listlimit || inbooks || hasRules) {
        std::map<std::string, int> counts;
        if (auto bks = view.getBooks())
            for (const auto& bk : *bks)
                if (Usfm* u = view.get_usfm(bk, true))
                    u->getwords(&counts, nullptr, true);
        if (inbooks) {
            std::vector<std::string> kept;
            for (auto& w : taken)
                if (counts.count(lower(removeDashes(w))))
                    kept.push_back(std::move(w));
            taken = std::move(kept);
            c = taken.size();
        }
        if (c >= listlimit) {
            std::vector<std::pair<int, std::size_t>> keys; // count, index
            for (std::size_t i = 0; i < taken.size(); ++i) {
                auto it = counts.find(lower(removeDashes(taken[i])));
                keys.emplace_back(it == counts.end() ? 0 : it->second, i);
            }
            // The most frequent words come first, longer ones first among equals; remaining ties
            // keep the file's order. Words not found in the books count as 0 and are the first to
            // be cut.
            std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
                if (a.first != b.first)
                    return a.first > b.first;
                return inkstave::cpLength(taken[a.second]) > inkstave::cpLength(taken[b.second]);
            });
            std::vector<std::string> kept;
            for (std::size_t i = 0; i < listlimit; ++i)
                kept.push_back(taken[keys[i].second]);
            taken = std::move(kept);
            note = fmt(_("\n\nThat is too many for XeTeX! List truncated to longest {} words found in the active "
                         "sources."),
                       {std::to_string(taken.size())});
        } else if (addsyls && hasRules) {
            // Holds the keys already covered, so that a listed word keeps its own breaks and is
            // not broken again by rule.
            std::set<std::string> have;
            for (const auto& w : taken)
                have.insert(lower(removeDashes(w)));
            // The map hands the words over in key order and the stable sort keeps that order among
            // equal counts, so the choice of words is repeatable when the limit cuts it short.
            std::vector<std::pair<std::string, int>> byCount(counts.begin(), counts.end());
            std::stable_sort(byCount.begin(), byCount.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            std::vector<std::string> added;
            for (const auto& [w, n] : byCount) {
                if (added.size() + c >= listlimit)
                    break;
                if (inkstave::cpLength(w) < 7 || have.count(w))
                    continue;
                if (!wordChars(w)) {
                    ++excluded;
                    continue;
                }
                // The book code is empty, so rules meant for one book do not apply. An unchanged
                // word means the rules found no break, and it is left out.
                std::string r = runChanges(*syllableRules, "", w);
                if (r == w)
                    continue;
                // Rules may mark a break with a soft hyphen or a zero-width space; both become the
                // list's "-".
                r = inkstave::replaceAll(inkstave::replaceAll(r, "\u00AD", "-"), "\u200B", "-");
                added.push_back(r);
                have.insert(w);
            }
            std::stable_sort(added.begin(), added.end(), [](const std::string& a, const std::string& b) {
                return inkstave::cpLength(a) > inkstave::cpLength(b);
            });
            taken.insert(taken.end(), added.begin(), added.end());
            std::size_t total = 0;
            {
                // Entries that differ just in their breaks share one key and end up as one word,
                // so keys are counted rather than entries.
                std::set<std::string> keys;
                for (const auto& w : taken)
                    keys.insert(lower(removeDashes(w)));
                total = keys.size();
            }
            note =
                fmt(_("\n{} additional words were added using syllable-based rules."), {std::to_string(added.size())}) +
                fmt(_("\nResulting in a total of {} words in the hyphenation list."), {std::to_string(total)});
        }
    }
    // When two entries have the same key, the later one wins.
    for (const auto& w : taken)
        res.wordlist[lower(removeDashes(w))] = w;
    res.analyse();
    res.outTeX(target);
    if (res.size() > 1) {
        res.m1 = _("Hyphenation List Generated");
        res.m2 = fmt(_("{} words were gathered from Versanto's hyphenation word list."), {std::to_string(c)}) + note;
        if (excluded)
            res.m2 += fmt(_("\n\nNote: {} words containing non-Letters and non-Marks"), {std::to_string(excluded)}) +
                      _("\n(ZWJ, ZWNJ, etc.) have not been included in the hyphenation list.");
    } else {
        res.m1 = _("Hyphenation List was NOT Generated");
        res.m2 = _("No valid words were found in Versanto's Hyphenation List");
    }
    return res;
}

// Splits the text at characters outside the list's letters, looks up each run between them and
// copies the separators unchanged. Runs that are not listed pass through as they are.
std::string Hyphenation::hyphenate(const std::string& t, const std::string& hyphenchar) const
{
    // Done before the split, so a hyphenated word is looked up with the same hyphen its entry
    // holds, provided the list was imported with that one.
    std::string text = inkstave::replaceAll(t, "-", hyphenchar);
    if (!splitre_)
        return text;
    static const std::string shy = "\u00AD";
    std::string out;
    auto doRun = [&](std::string_view run) {
        if (run.empty())
            return;
        std::string lw = lower(run);
        auto it = wordlist.find(lw);
        if (it == wordlist.end()) {
            out += run;
            return;
        }
        std::string listed = lower(it->second);
        if (lw == run) {
            out += inkstave::replaceAll(listed, "-", shy);
            return;
        }
        // A run with capitals keeps its spelling: each listed piece only says how many code points
        // to copy. "Example" with "ex-am-ple" is copied as 2, 2 and 3 code points, with a soft
        // hyphen before the second and third pieces.
        std::size_t bytepos = 0;
        std::vector<std::string> pieces = inkstave::split(listed, "-");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::size_t n = inkstave::cpLength(pieces[i]);
            std::size_t start = bytepos;
            for (std::size_t k = 0; k < n && bytepos < run.size(); ++k)
                inkstave::decodeUtf8(run, bytepos);
            if (i)
                out += shy;
            out.append(run.substr(start, bytepos - start));
        }
        out.append(run.substr(bytepos));
    };
    std::size_t last = 0;
    try {
        splitre_->forEach(text, [&](const inkstave::Match& m) {
            doRun(std::string_view(text).substr(last, m.start() - last));
            out.append(text, m.start(), m.end() - m.start());
            last = m.end();
            return true;
        });
    } catch (const inkstave::RegexError& e) {
        // A match that runs past its limit: this text stays unhyphenated.
        QS_LOG(logging::getLogger("hyphenation"), logging::WARNING)
            << "A text could not be hyphenated and is left as it is: " << std::string(e.what()).substr(0, 120);
        // Drops the partly built output, so a text is never left half hyphenated; the hyphens
        // replaced at the start stay replaced.
        return text;
    }
    // The text after the last separator, or the whole text when there was none, is still to be
    // looked up.
    doRun(std::string_view(text).substr(last));
    return out;
}

} // namespace qs
