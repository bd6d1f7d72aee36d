/*
 * Turns text into sort keys made of collation weights, which come from a table in the allkeys.txt
 * format or from tailoring rules applied to one. The text is normalised to NFD, the longest known
 * run of code points is matched and its weights are written out level by level, so that plain byte
 * comparison of two keys orders the texts. A tailored table holds its own entries and passes other
 * lookups to its base, which it shares and leaves unchanged. Rules apply in order, each seeing the
 * weights set before it.
 */
#include "services/unicode/ducet.h"

#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/unicode/ucd.h"
#include "services/unicode/unicodeerror.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace qs {

namespace {

const char* const kPackageAllkeys = "/usr/share/unicode/allkeys.txt";

// High byte first, so that comparing keys byte by byte compares whole weights: 0x0120 becomes 01
// 20 and sorts before 02 00.
void putBE16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// The character check comes first because stoul alone would accept leading blanks, a sign or a
// "0x" prefix and stop quietly at the first bad character.
unsigned long hexValue(std::string_view s)
{
    if (s.empty() || s.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        throw UnicodeError("bad hexadecimal number '" + std::string(s) + "'");
    return std::stoul(std::string(s), nullptr, 16);
}

Weights3 triple(const CollElement& e)
{
    return {e.p, e.s, e.t};
}

} // namespace

std::string LookupElement::bytes() const
{
    std::string out;
    putBE16(out, p);
    putBE16(out, s);
    putBE16(out, t);
    putBE16(out, static_cast<uint16_t>(q >> 16));
    putBE16(out, static_cast<uint16_t>(q & 0xFFFF));
    return out;
}

std::string DUCET::defaultFile()
{
    return generatedDataFile("unicode/allkeys.txt").string();
}

// Some values are starting points that read moves: "first regular" begins at 0xFFFF so that a
// lower entry replaces it, "last regular" at 0 so that a higher one does. The names in parameters_
// are also the options that tailored will store.
void DUCET::setDefaults()
{
    specials_ = {
        {"first tertiary ignorable", {0, 0, 0}},   {"last tertiary ignorable", {0, 0, 0}},
        {"first secondary ignorable", {0, 0, 0}},  {"last secondary ignorable", {0, 0, 0x1F}},
        {"first primary ignorable", {0, 0x20, 0}}, {"last primary ignorable", {0, 0, 0}},
        {"first variable", {0x200, 0, 0}},         {"last variable", {0, 0, 0}},
        {"first regular", {0xFFFF, 0, 0}},         {"last regular", {0, 0, 0}},
        {"last implicit", {0xFCC1, 0, 0}},         {"first trailing", {0xFCC2, 0, 0}},
        {"last trailing", {0xFFFC, 0, 0}},
    };
    parameters_ = {{"alternate", "non-ignorable"},
                   {"maxVariable", "punct"},
                   {"normalization", "off"},
                   {"strength", "3"},
                   {"backwards", "0"},
                   {"caseLevel", "off"},
                   {"caseFirst", "off"},
                   {"numericOrdering", "off"},
                   {"hiraganaQ", "off"},
                   {"supressContractions", ""},
                   {"optimize", ""},
                   {"reorder", ""}};
}

// Starts with no entries of its own, so lookups fall through to base until some are set. Specials
// and parameters are copied, as tailored changes parameters and must not touch base, which may not
// be null.
DUCET::DUCET(std::shared_ptr<const DUCET> base) : base_(std::move(base))
{
    specials_ = base_->specials_;
    parameters_ = base_->parameters_;
}

DUCET::DUCET(const std::unordered_map<std::u32string, DucetEntry>& basedict) : entries_(basedict)
{
    setDefaults();
}

DUCET::DUCET(const std::string& localfile)
{
    setDefaults();
    std::string path = localfile;
    if (path.empty()) {
        path = defaultFile();
        // Opening the file is the test for its presence. The package copy stands in for the
        // default file alone; a path named by the caller is used as it is.
        if (!std::ifstream(path))
            path = kPackageAllkeys;
    }
    const std::string text = inkstave::readFileBytes(path);
    try {
        read(text);
    } catch (const std::exception& e) {
        throw UnicodeError(path + ": " + e.what());
    }
}

void DUCET::read(const std::string& text)
{
    entries_.reserve(40000);
    Weights3& lastPrimIgn = specials_["last primary ignorable"];
    Weights3& lastVariable = specials_["last variable"];
    Weights3& firstRegular = specials_["first regular"];
    Weights3& lastRegular = specials_["last regular"];
    inkstave::forEachDataLine(text, [&](std::string_view line, int lineNo) {
        if (inkstave::startsWith(line, "@version"))
            return;
        try {
            auto semi = line.find(';');
            if (semi == std::string_view::npos)
                throw UnicodeError("no ';'");
            // 16 is the length of "@implicitweights". The range is written out as one entry per
            // code point, so find succeeds for these and entry does not derive their weights. The
            // specials are left alone.
            if (inkstave::startsWith(line, "@implicitweights")) {
                std::string_view range = inkstave::trim(line.substr(16, semi - 16));
                auto dots = range.find("..");
                if (dots == std::string_view::npos)
                    throw UnicodeError("no code-point range");
                const auto first = static_cast<char32_t>(hexValue(range.substr(0, dots)));
                const auto last = static_cast<char32_t>(hexValue(range.substr(dots + 2)));
                const auto base = static_cast<uint16_t>(hexValue(inkstave::trim(line.substr(semi + 1))));
                for (char32_t c = first; c <= last; ++c)
                    entries_[std::u32string(1, c)] = {{{base, 0, 0}, {static_cast<uint16_t>(c - first + 0x8000), 0, 0}},
                                                      false};
                return;
            }
            std::u32string key;
            for (const auto& w : inkstave::splitWs(line.substr(0, semi)))
                key.push_back(static_cast<char32_t>(hexValue(w)));
            if (key.empty())
                throw UnicodeError("no code points");
            DucetEntry e;
            std::string_view rest = line.substr(semi + 1);
            for (size_t i = 0; (i = rest.find('[', i)) != std::string_view::npos;) {
                auto close = rest.find(']', i);
                // The shortest element, such as "[.1C47.0020.0002]", has its "]" 16 places after
                // the "["; anything less would make the fixed offsets 1, 6 and 11 below miss their
                // digits.
                if (close == std::string_view::npos || close - i < 16)
                    throw UnicodeError("bad collation element");
                std::string_view ce = rest.substr(i + 1, close - i - 1); // *0000.0000.0000
                if (e.ces.empty())
                    e.variable = ce[0] == '*';
                e.ces.push_back({static_cast<uint16_t>(hexValue(ce.substr(1, 4))),
                                 static_cast<uint16_t>(hexValue(ce.substr(6, 4))),
                                 static_cast<uint16_t>(hexValue(ce.substr(11, 4)))});
                i = close + 1;
            }
            if (e.ces.empty())
                throw UnicodeError("no collation elements");
            const Weights3 first = triple(e.ces[0]);
            if (first[0] == 0 && first[1] > lastPrimIgn[1])
                lastPrimIgn[1] = first[1];
            if (e.variable && first > lastVariable)
                lastVariable = first;
            // Only elements with a primary weight are regular: ignorables
            // would make the first regular position (0, 0, 0).
            if (!e.variable && first[0] != 0 && first < firstRegular)
                firstRegular = first;
            if (first[0] < 0xFFF0 && first > lastRegular)
                lastRegular = first;
            // Moved last, after e was read for the specials. A later line with the same code
            // points replaces the earlier entry.
            entries_[key] = std::move(e);
        } catch (const std::exception& ex) {
            throw UnicodeError("line " + std::to_string(lineNo) + ": " + ex.what());
        }
    });
}

// Asks this table, then its base and so on; the nearest entry wins, which is how a tailored one
// hides the original. The pointer leads into a table's map, so it must not outlive that table.
const DucetEntry* DUCET::find(std::u32string_view key) const
{
    for (const DUCET* t = this; t; t = t->base_.get()) {
        auto it = t->entries_.find(std::u32string(key));
        if (it != t->entries_.end())
            return &it->second;
    }
    return nullptr;
}

// Derives two elements for a single code point without an entry: the bits above the low 15 go into
// the first primary, the low 15 with the top bit set into the second. U+E000 gives 0xFBC1 and
// 0xE000. Longer unknown keys give no elements.
DucetEntry DUCET::entry(std::u32string_view key) const
{
    if (const DucetEntry* e = find(key))
        return *e;
    if (key.size() == 1) {
        const char32_t c = key[0];
        return {
            {{static_cast<uint16_t>(0xFBC0 + (c >> 15)), 0, 0}, {static_cast<uint16_t>((c & 0x7FFF) | 0x8000), 0, 0}},
            false};
    }
    return {};
}

// The key is looked up whole, not searched for matches. state says that a variable entry came
// before with only ignorable elements since; the returned flag must go into the next call, or
// ignorables after a variable entry would keep their weights.
std::pair<std::vector<LookupElement>, bool> DUCET::lookup(std::u32string_view key, int mode, bool state) const
{
    std::vector<LookupElement> out;
    if (key.empty())
        return {out, state};
    const DucetEntry* found = find(key);
    DucetEntry derived;
    if (!found) {
        derived = entry(key);
        found = &derived;
    }
    const DucetEntry& e = *found;
    out.reserve(e.ces.size());
    if (mode == NONIGNORE) {
        // The added 0x01000000 keeps the upper half of q from being zero: U+0041 gives 0x01000041,
        // so the code point breaks ties at the last levels.
        for (const auto& c : e.ces)
            out.push_back({c.p, c.s, c.t, 0x01000000u + static_cast<uint32_t>(key[0])});
        return {out, false};
    }
    // A variable entry loses its three weights; except under BLANK its primary moves to q, where
    // it counts at the last level.
    if (e.variable) {
        for (const auto& c : e.ces)
            out.push_back(mode == BLANK ? LookupElement{} : LookupElement{0, 0, 0, c.p});
        return {out, true};
    }
    for (const auto& c : e.ces) {
        // An ignorable element right after a variable entry vanishes with it, and state stays set
        // for the next one.
        if (state && c.p == 0) {
            out.push_back({});
            continue;
        }
        if (c.p != 0)
            state = false;
        out.push_back({c.p, c.s, c.t, mode == SHIFT ? 0xFFFFu : 0u});
    }
    return {out, state};
}

void DUCET::getces(std::string_view text, int mode, const std::function<bool(const LookupElement&)>& fn) const
{
    const std::u32string s = inkstave::toU32(normal_ucd(text, "NFD"));
    bool state = false;
    size_t start = 0;
    while (start < s.size()) {
        size_t len = 1;
        // Grows the match one code point at a time, so a sequence of three is reached only when
        // its first two have an entry as well; tailored adds such prefixes for this reason. A lone
        // code point is taken even without an entry.
        while (start + len < s.size() && find(std::u32string_view(s).substr(start, len + 1)))
            ++len;
        auto [ces, next] = lookup(std::u32string_view(s).substr(start, len), mode, state);
        state = next;
        for (const auto& ce : ces)
            if (!fn(ce))
                return;
        start += len;
    }
}

std::vector<LookupElement> DUCET::getces(std::string_view text, int mode) const
{
    std::vector<LookupElement> out;
    getces(text, mode, [&](const LookupElement& e) {
        out.push_back(e);
        return true;
    });
    return out;
}

// Weights are gathered by level with zeros dropped, then joined with a zero between levels, which
// sorts below them so that a shorter run comes first. Primaries 1C47 1C60 with secondaries 0020
// 0020 at level 2 give 1C47 1C60 0000 0020 0020. A level of 0 or less means all five.
std::string DUCET::sortkey(std::string_view text, int level, int mode) const
{
    if (text.empty())
        return {};
    std::array<std::vector<uint16_t>, 5> runs;
    getces(text, mode, [&](const LookupElement& e) {
        const uint16_t w[5] = {e.p, e.s, e.t, static_cast<uint16_t>(e.q >> 16), static_cast<uint16_t>(e.q & 0xFFFF)};
        for (int i = 0; i < 5; ++i)
            if (w[i])
                runs[i].push_back(w[i]);
        return true;
    });
    const int n = level <= 0 ? 5 : std::min(level, 5);
    std::string key;
    for (int i = 0; i < n; ++i) {
        if (i)
            putBE16(key, 0);
        for (uint16_t w : runs[i])
            putBE16(key, w);
    }
    return key;
}

// ---------------------------------------------------------------- tailoring

namespace {

using Runs = std::array<std::vector<uint16_t>, 3>;

// The first three runs of a sort key.
Runs runsOf(const std::string& key)
{
    // Undoes sortkey: a zero weight ends a level, and what follows the third level is dropped.
    Runs r;
    size_t level = 0;
    for (size_t i = 0; i + 1 < key.size() && level < 3; i += 2) {
        const uint16_t w =
            static_cast<uint16_t>(static_cast<unsigned char>(key[i]) << 8 | static_cast<unsigned char>(key[i + 1]));
        if (w == 0)
            ++level;
        else
            r[level].push_back(w);
    }
    return r;
}

Runs runsOf(const Weights3& w)
{
    Runs r;
    for (int i = 0; i < 3; ++i)
        if (w[i])
            r[i].push_back(w[i]);
    return r;
}

// Pairs the runs index by index and pads with zeros, so weights may land in other elements than
// they came from. The sort key stays the same, because sortkey drops zeros and reads each level by
// itself.
DucetEntry entryOf(const Runs& r)
{
    DucetEntry e;
    const size_t n = std::max({r[0].size(), r[1].size(), r[2].size()});
    for (size_t i = 0; i < n; ++i)
        e.ces.push_back({i < r[0].size() ? r[0][i] : uint16_t(0), i < r[1].size() ? r[1][i] : uint16_t(0),
                         i < r[2].size() ? r[2][i] : uint16_t(0)});
    return e;
}

void append(Runs& to, const Runs& from)
{
    for (int i = 0; i < 3; ++i)
        to[i].insert(to[i].end(), from[i].begin(), from[i].end());
}

// A backslash makes the next character stand for itself; "\\uXXXX" and
// "\\UXXXXXXXX" are characters given in hexadecimal, as locale data writes them.
std::string unescape(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            // An escape with too few hexadecimal digits falls through to the plain case, which
            // drops the backslash and keeps the letter.
            const size_t n = s[i + 1] == 'u' ? 4 : s[i + 1] == 'U' ? 8 : 0;
            if (n && i + 2 + n <= s.size() &&
                s.substr(i + 2, n).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
                inkstave::appendUtf8(out, static_cast<char32_t>(hexValue(s.substr(i + 2, n))));
                i += 1 + n;
                continue;
            }
            ++i;
        }
        out += s[i];
    }
    return out;
}

struct RuleText {
    std::string text;
    int op = -1; // operator before it: 0, 1, 2 for <, <<, <<<; 3 for identity
};

// A reset group split at its relation operators (escaped characters kept).
std::vector<RuleText> splitGroup(std::string_view g)
{
    std::vector<RuleText> out(1);
    for (size_t i = 0; i < g.size(); ++i) {
        const char c = g[i];
        if (c == '\\' && i + 1 < g.size()) {
            out.back().text += g.substr(i, 2);
            ++i;
        } else if (c == '<' || c == '=') {
            size_t n = 1;
            if (c == '<')
                while (i + n < g.size() && g[i + n] == '<')
                    ++n;
            out.push_back({"", c == '=' || n >= 4 ? 3 : static_cast<int>(n) - 1});
            i += n - 1;
        } else {
            out.back().text += c;
        }
    }
    return out;
}

// Splits at each "&" not escaped by a backslash. The first piece is what stands before the first
// reset, such as options, and may be empty.
std::vector<std::string> splitResets(std::string_view rules)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i] == '\\' && i + 1 < rules.size()) {
            out.back() += rules.substr(i, 2);
            ++i;
        } else if (rules[i] == '&') {
            out.emplace_back();
        } else {
            out.back() += rules[i];
        }
    }
    return out;
}

} // namespace

std::shared_ptr<DUCET> tailored(std::string_view rules, std::shared_ptr<const DUCET> base)
{
    if (!base)
        base = defaultDucet();
    std::shared_ptr<DUCET> t(new DUCET(base));
    const uint16_t start[3] = {t->specials_["first trailing"][0], t->specials_["last primary ignorable"][1],
                               t->specials_["last secondary ignorable"][2]};
    // Uses the table being built, so a reset or an expansion can name a string that an earlier
    // rule placed.
    auto keyRuns = [&](const std::string& text) { return runsOf(t->sortkey(text)); };
    for (const auto& group : splitResets(rules)) {
        if (inkstave::trim(group).empty())
            continue;
        Runs pos;
        bool haveReset = false;
        const auto texts = splitGroup(group);
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string_view raw = inkstave::trim(texts[i].text);
            // Bracketed items: specials, options, [before n].
            bool special = false;
            size_t keyStart = 0;
            for (size_t j = 0; j < raw.size(); ++j) {
                if (raw[j] == '\\') {
                    ++j;
                    continue;
                }
                if (raw[j] != '[')
                    continue;
                const size_t close = raw.find(']', j);
                if (close == std::string_view::npos)
                    break;
                const std::string item(inkstave::trim(raw.substr(j + 1, close - j - 1)));
                keyStart = close + 1;
                j = close;
                // Specials are tried before options because their names contain a blank too. The
                // first one sets the position and its text needs no key; later ones are passed
                // over.
                if (auto sp = t->specials_.find(item); sp != t->specials_.end()) {
                    if (!haveReset) {
                        pos = runsOf(sp->second);
                        haveReset = special = true;
                        break;
                    }
                    continue;
                }
                const auto blank = item.find(' ');
                if (blank != std::string::npos) {
                    const std::string name = item.substr(0, blank);
                    if (t->parameters_.count(name))
                        t->parameters_[name] = std::string(inkstave::trim(std::string_view(item).substr(blank + 1)));
                }
            }
            if (special)
                continue;
            std::string key = unescape(inkstave::trim(raw.substr(std::min(keyStart, raw.size()))));
            std::string expansion;
            if (auto slash = key.find('/'); slash != std::string::npos) {
                expansion = std::string(inkstave::trim(std::string_view(key).substr(slash + 1)));
                key = std::string(inkstave::trim(std::string_view(key).substr(0, slash)));
            }
            if (key.empty())
                continue;
            // The first text with a key serves as the reset when no special did: it fixes the
            // position and gets no entry.
            if (i == 0 || !haveReset) {
                if (!haveReset) {
                    pos = keyRuns(key);
                    haveReset = true;
                }
                continue;
            }
            const int op = texts[i].op;
            // Identity keeps the position. Otherwise the run of the operator's level moves up: for
            // "&a<b<c" with a floor of 0xFCC2 and a primary of 1C47 for a, b gets the run 1C47
            // FCC3 and c gets 1C47 FCC4, both after a and before higher primaries.
            if (op < 3) {
                auto& run = pos[op];
                if (!run.empty() && run.back() > start[op])
                    ++run.back();
                else
                    run.push_back(static_cast<uint16_t>(start[op] + 1));
            }
            // A copy, so that the expansion's weights belong to this entry alone and don't shift
            // the next relation.
            Runs entryRuns = pos;
            if (!expansion.empty())
                append(entryRuns, keyRuns(expansion));
            // Keys must be in NFD because getces looks up text in that form.
            const std::u32string k = inkstave::toU32(normal_ucd(key, "NFD"));
            t->set(k, entryOf(entryRuns));
            // Gives each missing prefix of a longer key an entry, so that getces can grow to the
            // full key: for "abc", "ab" gets the weights of "a" followed by those of "b", and so
            // sorts as before.
            for (size_t len = 2; len + 1 <= k.size() && k.size() >= 3; ++len) {
                const std::u32string prefix = k.substr(0, len);
                if (t->find(prefix))
                    continue;
                Runs r = keyRuns(inkstave::fromU32(prefix.substr(0, len - 1)));
                append(r, keyRuns(inkstave::fromU32(prefix.substr(len - 1))));
                t->set(prefix, entryOf(r));
            }
        }
    }
    return t;
}

std::shared_ptr<const DUCET> defaultDucet()
{
    // Built on the first call, even when several threads arrive at once; if loading throws, the
    // next call tries again.
    static const std::shared_ptr<const DUCET> table = std::make_shared<const DUCET>();
    return table;
}

std::string get_sortkey(std::string_view text, int level, int variable, const DUCET* ducet)
{
    return (ducet ? *ducet : *defaultDucet()).sortkey(text, level, variable);
}

std::vector<LookupElement> get_ces(std::string_view text, int variable, const DUCET* ducet)
{
    return (ducet ? *ducet : *defaultDucet()).getces(text, variable);
}

// Four digits per weight, joined by dots: the bytes 1C 47 00 00 give "1C47.0000". An odd last byte
// is left out.
std::string strkey(std::string_view key)
{
    std::string out;
    char buf[8];
    for (size_t i = 0; i + 1 < key.size(); i += 2) {
        std::snprintf(
            buf, sizeof buf, "%04X",
            static_cast<unsigned>(static_cast<unsigned char>(key[i]) << 8 | static_cast<unsigned char>(key[i + 1])));
        if (!out.empty())
            out += '.';
        out += buf;
    }
    return out;
}

} // namespace qs
