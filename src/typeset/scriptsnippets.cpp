/*
 * Gives each supported script its text-changing rules, dialog entries and TeX lines. The classes
 * in table() build a ChangeList through makeChange, which takes its compiled pattern from
 * cachedRegex and may attach a context filter that limits where the rule acts. The order within a
 * list carries meaning, since rules clear or insert marks that later ones count on.
 * findScriptSnippetClass hands out pointers into the one static table, and registerScriptSnippets
 * passes that function on so that other code can look classes up by script code.
 */
#include "typeset/scriptsnippets.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/i18n.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qs {

using inkstave::Regex;

// The rules are made afresh for every book from mostly the same patterns:
// a compiled pattern is kept (copies share it) and handed out again.
Regex cachedRegex(std::string_view pattern, unsigned flags)
{
    // m guards cache wherever it is touched, but is not held while a pattern compiles, so a slow
    // or throwing compile keeps no other thread waiting.
    static std::mutex m;
    static std::unordered_map<std::string, Regex> cache;
    std::string key = std::to_string(flags) + ":" + std::string(pattern);
    {
        std::lock_guard lock(m);
        if (const auto it = cache.find(key); it != cache.end())
            return it->second;
    }
    Regex re(pattern, flags); // throws for a pattern that does not compile
    std::lock_guard lock(m);
    // A full reset bounds the memory without tracking use, and copies handed out earlier live on.
    // The test comes before the insertion, so the cache can reach 4097 entries.
    if (cache.size() > 4096)
        cache.clear();
    // If another thread has stored the same key meanwhile, emplace leaves that entry alone and the
    // copy made here is returned all the same.
    cache.emplace(std::move(key), re);
    return re;
}

ChangeRule makeChange(std::string_view pattern, std::string replacement, unsigned flags,
                      std::optional<ContextFn> context, CallerPlace where)
{
    ChangeRule r;
    if (context)
        r.context = std::move(*context);
    r.pattern = cachedRegex(pattern, flags);
    r.replacement = std::move(replacement);
    r.location = std::filesystem::path(where.file).filename().string() + " line " + std::to_string(where.line);
    return r;
}

const std::vector<std::string>& nonbodymarkers()
{
    static const std::vector<std::string> m{"id", "h", "h1"};
    return m;
}

namespace {

// Tests the marker that opens the line, which a blank must follow: "\id GEN" gives "id" and true,
// "\ide UTF-8" gives "ide", which is not listed, and a bare "\p" leaves hasMarker false. hasMarker
// is set on every path.
bool isNonBody(std::string_view line, bool& hasMarker)
{
    static const Regex lead(R"(^\\(\S+) )");
    const auto m = lead.match(line);
    hasMarker = m.has_value();
    if (!m)
        return false;
    const auto& nb = nonbodymarkers();
    return std::find(nb.begin(), nb.end(), m->group(1)) != nb.end();
}

// Applies fn to the lines that choose says so, line by line.
template <typename Choose> std::string byLines(const SubstFn& fn, std::string_view text, Choose choose)
{
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t pos = 0;
    // Each line break is put back by this loop and fn never sees one, so a rule run through it
    // cannot match across lines, and "^" and "$" mean the ends of one line. Empty text counts as
    // one empty line.
    while (true) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        bool hasMarker = false;
        const bool nonbody = isNonBody(line, hasMarker);
        if (choose(nonbody, hasMarker))
            out += fn(line);
        else
            out += line;
        if (nl == std::string_view::npos)
            break;
        out += '\n';
        pos = nl + 1;
    }
    return out;
}

} // namespace

ContextFn onlybody()
{
    return [](const SubstFn& fn, const std::string&, std::string_view text) {
        return byLines(fn, text, [](bool nonbody, bool) { return !nonbody; });
    };
}

ContextFn nonbody()
{
    return [](const SubstFn& fn, const std::string&, std::string_view text) {
        // Lines without a marker pass this filter and onlybody alike: here "\p text" is left
        // alone, while "\h text" and "text" are changed.
        return byLines(fn, text, [](bool nonbody, bool hasMarker) { return nonbody || !hasMarker; });
    };
}

ContextFn notattrib()
{
    return [](const SubstFn& fn, const std::string&, std::string_view text) {
        // Matches from an unescaped bar to the first backslash that a small letter or star
        // follows. In a/b|x="c/d"\w* the pieces given to fn are a/b and *, while |x="c/d"\w is
        // copied unchanged.
        static const Regex attrib(R"(((?<!\\)\|.*?\\[a-z*]))");
        std::string out;
        std::size_t pos = 0;
        attrib.forEach(text, [&](const inkstave::Match& m) {
            out += fn(text.substr(pos, m.start() - pos));
            out += m.group(0);
            pos = m.end();
            return true;
        });
        out += fn(text.substr(pos));
        return out;
    };
}

namespace {

// The dialogstruct methods keep the result in a static, so labels are translated once, at the
// first call, and stay in that language. An empty tip skips the look-up.
std::vector<ScriptDialogItem> items(std::initializer_list<ScriptDialogItem> l)
{
    std::vector<ScriptDialogItem> v;
    for (const auto& i : l)
        v.push_back({i.wid, _(i.label.c_str()), i.tip.empty() ? std::string() : _(i.tip.c_str())});
    return v;
}

// Scripts that set no blanks between words: a line may hold no break but
// the zero-width spaces, and its paragraph may need looser lines.
constexpr const char* kUnspaced = R"(\UnspacedScripttrue)";

// Myanmar: "/" marks where unspaced text may break; with syllable breaking
// every syllable boundary inside a word may break too.
class Mymr : public ScriptSnippet {
public:
    std::string name() const override { return "mymr"; }
    const std::vector<ScriptDialogItem>& dialogstruct() const override
    {
        static const auto d = items({{"c_scrmymrSyllable", "Syllable line breaking", ""}});
        return d;
    }
    bool isSyllableBreaking(const SettingIsOn& on) const override { return on("c_scrmymrSyllable"); }
    ChangeList regexes(const SettingIsOn& on) const override
    {
        ChangeList r;
        // The first four rules delete slashes beside white space, inside quotation marks or before
        // U+104A and U+104B, where no break is wanted. They must precede the general rule, which
        // turns the slashes left outside attributes into zero-width spaces.
        r.push_back(makeChange(R"((\s)/)", R"(\1)"));
        r.push_back(
            makeChange(R"(([\u00ab\u2018\u201b\u201c\u201f\u2039\u2e02\u2e04\u2e09\u2e0c\u2e1c\u2e20])/)", R"(\1)"));
        r.push_back(makeChange(R"(/([\u00bb\u2019\u201d\u203a\u2e03\u2e05\u2e0a\u2e0d\u2e1d\u2e21]))", R"(\1)"));
        r.push_back(makeChange(R"(/([\s\u104a\u104b]))", R"(\1)"));
        r.push_back(makeChange("/", R"(\u200b)", 0, notattrib()));
        r.push_back(makeChange(R"(\u200b)", "", 0, nonbody()));
        if (isSyllableBreaking(on)) {
            const std::string cons =
                R"([\u1000-\u102a\u103f\u104c-\u1055\u105a-\u105d\u1061\u1065\u1066\u106e-\u1070\u1075-\u1081\u108e\u109e\u109f\ua9e0-\ua9e4\ua9e7-\ua9ef\ua9f8-\ua9fe\uaa60-\uaa6f\uaa71-\uaa7a\uaa7e\uaa7f]\ufe00?)";
            // Signs that hang on a letter, or U+1039 with the letter stacked under it. The
            // alternatives have no group of their own, so each use must wrap this string in
            // (?:...).
            const std::string ncons =
                R"([\u102b-\u103e\u1056-\u1059\u105e-\u1060\u1062-\u1064\u1067-\u106d\u1071-\u1074\u1082-\u108d\u108f\u109a-\u109d\ua9e5\ua9e6\uaa70\uaa7b-\uaa7d]|\u1039)" +
                cons;
            // Puts a break before a consonant, except after white space, U+1039, an opening
            // bracket or a quotation mark. The look-ahead also spares a consonant whose signs run
            // up to white space or U+103A: in U+1000 U+1019 U+103A none comes before U+1019, which
            // closes the syllable.
            r.push_back(makeChange(R"((?<![\s\u1039\u0022'\[\(\{\u2018-\u201f])()" + cons + R"()(?!(?:)" + ncons +
                                       R"()*[\s\u103a]))",
                                   R"(\u200b\1)", 0, onlybody()));
            r.push_back(makeChange(R"((\u103a\u1039)" + cons + R"()\u200b)", R"(\1)", 0, onlybody()));
            // Takes out the break after the first syllable that follows white space, so that this
            // syllable does not stand alone at a line's end.
            r.push_back(makeChange(R"((\s)" + cons + R"((?:\u1039)" + cons + R"()*(?:)" + ncons + R"()*)\u200b)",
                                   R"(\1)", 0, onlybody()));
        }
        return r;
    }
    std::string tex(const SettingIsOn&) const override { return kUnspaced; }
};

// Thai and its relatives: "/" marks break opportunities; zero-width spaces
// at the edges of the script's block are removed.
class ThaiLike : public ScriptSnippet {
public:
    ThaiLike(std::string code, std::string block, std::string repeat)
        : code_(std::move(code)), block_(std::move(block)), repeat_(std::move(repeat))
    {
    }
    std::string name() const override { return code_; }
    ChangeList regexes(const SettingIsOn&) const override
    {
        ChangeList r;
        // The Thai and Lao repetition marks lie inside their blocks, so the edge rules below would
        // keep a break before them. With no mark given both rules can go: a slash beside a blank
        // becomes a zero-width space that the edge rules remove.
        if (!repeat_.empty()) {
            r.push_back(makeChange(R"((\s)/)", R"(\1)"));
            r.push_back(makeChange(R"(/([\s)" + repeat_ + "])", R"(\1)"));
        }
        r.push_back(makeChange("/", R"(\u200b)", 0, notattrib()));
        // In Thai, U+0E01/A first gets a zero-width space for the slash, and the second of these
        // rules drops it because A is outside the block. A backslash is exempt there, so a break
        // survives before a marker.
        r.push_back(makeChange("([^" + block_ + R"(])\u200B)", R"(\1)"));
        r.push_back(makeChange(R"(\u200B([^\\)" + block_ + "])", R"(\1)"));
        r.push_back(makeChange(R"(\u200b)", "", 0, nonbody()));
        return r;
    }
    std::string tex(const SettingIsOn&) const override { return kUnspaced; }

private:
    std::string code_, block_, repeat_;
};

// Arabic: no rules; its one setting reaches the template by its key.
class Arab : public ScriptSnippet {
public:
    std::string name() const override { return "arab"; }
    const std::vector<ScriptDialogItem>& dialogstruct() const override
    {
        static const auto d = items({{"c_scrarabrefs", "First verse on left", ""}});
        return d;
    }
    // The Arabic reference separators, whatever the setting.
    static inkstave::Environment getrefseps()
    {
        // The hyphen and colon have no strong direction of their own; U+200F before them keeps
        // them in the right-to-left run.
        inkstave::Environment e;
        e.rangemk = "\u200f-";
        e.cvsep = "\u200f:";
        e.versesep = "\u060c ";
        e.chapsep = "\u061b ";
        return e;
    }
};

// The character sets of an Indic script (the insides of character classes).
struct IndicSets {
    // The table fills these by position, so their order matters. Each holds ranges without
    // brackets, ready to be joined into one class.
    std::string wordChars, cons, indVowels, matras, viramas, cmodifiers, vmodifiers;
};

// Syllable break points in Indic scripts: never before the last or after the
// first syllable of a word.
class Indic : public ScriptSnippet {
public:
    Indic(std::string code, IndicSets sets, bool tamil = false)
        : code_(std::move(code)), sets_(std::move(sets)), tamil_(tamil)
    {
    }
    std::string name() const override { return code_; }
    const std::vector<ScriptDialogItem>& dialogstruct() const override
    {
        static const auto d =
            items({{"c_scrindicSyllable", "Syllable line breaking", ""}, {"c_scrindicshowhyphen", "Show Hyphen", ""}});
        return d;
    }
    bool isSyllableBreaking(const SettingIsOn& on) const override { return on("c_scrindicSyllable"); }
    ChangeList regexes(const SettingIsOn& on) const override
    {
        if (!isSyllableBreaking(on) || sets_.cons.empty())
            return {};
        // A soft hyphen shows a hyphen when the line breaks at it, a zero-width space shows
        // nothing.
        const std::string h = on("c_scrindicshowhyphen") ? "\u00ad" : "\u200b";
        ChangeList r = indicSyls(h);
        if (tamil_)
            r.push_back(makeChange(h + R"(([\u0b95-\u0bb9]\u0bcd))", R"(\1)"));
        return r;
    }
    // The syllable rules with the break character h.
    ChangeList indicSyls(const std::string& h) const
    {
        const IndicSets& s = sets_;
        // A word's edge is a character outside this set. "=" and h are added to the word
        // characters, so neither counts as an edge.
        const std::string nonword = R"((?:[^\u003d)" + h + s.wordChars + "])";
        const std::string gnonword = R"(([^\u003d)" + h + s.wordChars + "]|^|$)";
        const std::string consp = "[" + s.cons + "][" + s.cmodifiers + "]*";
        // (?!) can never match, so without viramas the cluster loop runs zero times and syll2
        // drops out.
        const std::string virp = s.viramas.empty() ? "(?!)" : "[" + s.viramas + R"(][\u200c\u200d\u0324]*)";
        const std::string matras = "[" + s.matras + s.vmodifiers + "]*";
        // The inner groups capture nothing, so syll is one group and \1 and \2 below stay right.
        // syll2 serves the rule for a last syllable: when a word ends in a virama, syll1 stops
        // before it, finds no edge there, and the match falls back to syll2.
        const std::string syll1 = "(?:(?:" + consp + virp + ")*" + consp + matras + ")";
        const std::string syll2 = "(?:(?:" + consp + virp + ")*" + consp + virp + "(?=" + nonword + "))";
        const std::string syll3 = "(?:[" + s.indVowels + "][" + s.vmodifiers + "]*)";
        const std::string syll = "(" + syll1 + "|" + syll2 + "|" + syll3 + ")";
        ChangeList r;
        // A break goes before every syllable, then three rules remove those at the word's start,
        // after its first syllable and before its last. ABCD goes from hAhBhChD to AhBhChD, ABhChD
        // and ABhCD; a word of three syllables keeps none. The leading h must go first, as the
        // third rule needs the edge right beside the syllable.
        r.push_back(makeChange(syll, h + R"(\1)", 0, onlybody()));
        r.push_back(makeChange(gnonword + h, R"(\1)", 0, onlybody()));
        r.push_back(makeChange(gnonword + syll + h, R"(\1\2)", 0, onlybody()));
        r.push_back(makeChange(h + syll + gnonword, R"(\1\2)", 0, onlybody()));
        // This rule and the next concern Malayalam consonants without a vowel, written as one
        // letter or with U+0D4D U+200D. They close a syllable, so no break may precede them.
        r.push_back(makeChange(h + R"((?=[\u0d7a-\u0d7f]))", "", 0, onlybody()));
        r.push_back(makeChange(h + R"((?=[\u0d23\u0d28\u0d30\u0d32\u0d33\u0d15]\u0d4d\u200d))", "", 0, onlybody()));
        return r;
    }

private:
    std::string code_;
    IndicSets sets_;
    bool tamil_;
};

// Bengali: a marker before a consonant cluster that a pre-base vowel sign
// follows inside a word.
class Beng : public ScriptSnippet {
public:
    std::string name() const override { return "beng"; }
    ChangeList regexes(const SettingIsOn&) const override
    {
        ChangeList r;
        // The look-behind leaves out U+09CD, so a match cannot start inside a cluster. In U+0995
        // U+09B0 U+09C7 the marker goes before U+09B0; the vowel sign is looked at but not
        // consumed.
        r.push_back(makeChange(
            R"((?<=[\u0980-\u09cc\u09ce-\u09ff])([\u0985-\u09b9]\u09bc?(?:\u09cd[\u0985-\u09b9]\u09bc?)*)(?=[\u09c7-\u09cc]))",
            R"(\ufdd0\1)", 0, onlybody()));
        return r;
    }
};

// Chinese: horizontal gridding and paired-punctuation kerning.
class Hans : public ScriptSnippet {
public:
    explicit Hans(std::string code) : code_(std::move(code)) {}
    std::string name() const override { return code_; }
    const std::vector<ScriptDialogItem>& dialogstruct() const override
    {
        static const auto d =
            items({{"c_scrcjkgrid", "Enabling horizontal gridding",
                    "Align chapter numbers with grid and remove spaces before verses"},
                   {"c_scrcjkhalfpunc", "Automatic halfwidth punctuation pairs",
                    "Adjust spacing of punctuation pairs so they take up a single full width character"}});
        return d;
    }
    ChangeList regexes(const SettingIsOn& on) const override
    {
        ChangeList r;
        // The look-behind spares the blank that ends another marker: "text \v 2" becomes "text\v
        // 2", but "\p \v 1" stays as it is.
        if (on("c_scrcjkgrid"))
            r.push_back(makeChange(R"((?<!\\\S+)\s+(?=\\v\s))", ""));
        if (on("c_scrcjkhalfpunc")) {
            // Moves a note from between two marks to behind them, so that they become neighbours
            // for the pair rules. "*" and "\" are punctuation too but belong to the markers, hence
            // the subtraction.
            r.push_back(
                makeChange(R"(([\p{Po}\p{Pe}\p{Pf}--[*\\]])(\\f\s(?:.(?!\\f\*))*.\\f\*)([\p{Po}\p{Pe}\p{Pf}--[*\\]]))",
                           R"(\1\3\2)"));
            // A closing mark before an opening one has its blank halves in the middle, so \cjksqm
            // kerns a whole em there; \cjksq kerns half an em after each mark. Either way two
            // marks of one em take up 2 - 1 = 1 em.
            r.push_back(makeChange(R"(([\p{Pe}\p{Pf}\p{Po}--[*\\]])([\p{Ps}\p{Pi}]))", R"(\\cjksqm\1\2)"));
            r.push_back(makeChange(R"(([\p{Ps}\p{Pi}])([\p{Ps}\p{Po}\p{Pi}--[*\\]]))", R"(\\cjksq\1\2)"));
            r.push_back(makeChange(R"(([\p{Pe}\p{Pf}])([\p{Pe}\p{Pf}\p{Po}--[*\\]]))", R"(\\cjksq\1\2)"));
            r.push_back(makeChange(R"(([\p{Po}--[*\\]])([\p{Pe}\p{Pf}]))", R"(\\cjksq\1\2)"));
        }
        return r;
    }
    std::string tex(const SettingIsOn& on) const override
    {
        std::vector<std::string> lines;
        if (on("c_scrcjkgrid"))
            lines.push_back(R"(\cjkgridchapterbox)");
        // The rules write these macros into the text under the same setting, so the two tests must
        // stay alike.
        if (on("c_scrcjkhalfpunc")) {
            lines.push_back(R"(\def\cjksq#1#2{#1\kern-.5em #2\kern-.5em})");
            lines.push_back(R"(\def\cjksqm#1#2{#1\kern-1em #2})");
        }
        return inkstave::join(lines, "\n");
    }

private:
    std::string code_;
};

using Table = std::vector<std::unique_ptr<ScriptSnippet>>;

const Table& table()
{
    // Built at the first use and not changed afterwards, so pointers into it stay good. Entries
    // are pushed singly because an initializer list cannot give up move-only pointers.
    static const Table t = [] {
        Table t;
        t.push_back(std::make_unique<Mymr>());
        t.push_back(std::make_unique<ThaiLike>("thai", R"(\u0E00-\u0E7F)", R"(\u0e46)"));
        t.push_back(std::make_unique<ThaiLike>("laoo", R"(\u0E80-\u0EFF)", R"(\u0ec6)"));
        t.push_back(std::make_unique<ThaiLike>("lana", R"(\u1A20-\u1A7F)", R"(\u1aa7)"));
        t.push_back(std::make_unique<ThaiLike>("talu", R"(\u1980-\u19DF)", ""));
        t.push_back(std::make_unique<Arab>());
        t.push_back(std::make_unique<Indic>("Indic", IndicSets{}));
        t.push_back(std::make_unique<Indic>(
            "mlym", IndicSets{R"(\u0d01-\u0d63\u0d7a-\u0d7f\u200c\u200d\u0324)", R"(\u0d15-\u0d39\u0d7a-\u0d7f)",
                              R"(\u0d05-\u0d14\u0d60\u0d61)", R"(\u0d3e-\u0d4c\u0d57\u0d62\u0d63)", R"(\u0d4d)",
                              R"(\u0324)", R"(\u0d02-\u0d03\u0d3d\u0324)"}));
        // The virama set is empty: U+0BCD stands among the vowel signs, so syll1 takes a consonant
        // with it as a syllable, and the flag adds the rule that removes the break before it.
        t.push_back(std::make_unique<Indic>("taml",
                                            IndicSets{R"(\u0b81-\u0be3)", R"(\u0b95-\u0bb9)", R"(\u0b85-\u0b94)",
                                                      R"(\u0bbc-\u0bcc\u0bd7\u0bcd)", "", R"(\u0324)", R"(\u0b82)"},
                                            true));
        t.push_back(
            std::make_unique<Indic>("sinh", IndicSets{R"(\u0d81-\u0df3)", R"(\u0d9a-\u0dc6)", R"(\u0d85-\u0d96)",
                                                      R"(\u0dcf-\u0df3)", R"(\u0dca)", R"(\u0324)", R"(\u0d82)"}));
        t.push_back(std::make_unique<Indic>("telu", IndicSets{R"(\u0c01-\u0c63\u0c7f)", R"(\u0c15-\u0c39\u0c58\u0c59)",
                                                              R"(\u0c05-\u0c14\u0c60\u0c61)",
                                                              R"(\u0c3e-\u0c4c\u0c55\u0c56\u0c62\u0c63)", R"(\u0c4d)",
                                                              R"(\u0324)", R"(\u0c01-\u0c03\u0c4d)"}));
        t.push_back(std::make_unique<Indic>("knda", IndicSets{R"(\u0c81-\u0ce3\u0cf1\u0cf2)", R"(\u0c95-\u0cb9\u0cde)",
                                                              R"(\u0c85-\u0c94\u0ce0\u0ce1)",
                                                              R"(\u0cbe-\u0ccc\u0cd5\u0cd6\u0ce2\u0ce3)", R"(\u0ccd)",
                                                              R"(\u0324\u0cbc)", R"(\u0c82-\u0c83\u0cbd)"}));
        t.push_back(std::make_unique<Indic>(
            "orya", IndicSets{R"(\u0b01-\u0b63\u0b70\u0b71)", R"(\u0b15-\u0b39\u0b5c\u0b5d\u0b5f\u0b70\u0b71)",
                              R"(\u0b05-\u0b14\u0b60\u0b61)", R"(\u0b3e-\u0b4c\u0b56\u0b57\u0b62\u0b63)", R"(\u0b4d)",
                              R"(\u0324\u0b3c)", R"(\u0b01-\u0b03\u0b4d)"}));
        t.push_back(std::make_unique<Beng>());
        t.push_back(std::make_unique<Hans>("hans"));
        t.push_back(std::make_unique<Hans>("hant"));
        return t;
    }();
    return t;
}

} // namespace

const ScriptSnippet* findScriptSnippetClass(std::string_view code)
{
    // Lower-casing lets "Thai" find "thai". The table owns what is returned.
    const std::string c = inkstave::asciiLower(code);
    for (const auto& s : table())
        if (s->name() == c)
            return s.get();
    return nullptr;
}

std::vector<std::string> scriptSnippetNames()
{
    std::vector<std::string> v;
    for (const auto& s : table())
        v.push_back(s->name());
    return v;
}

inkstave::Environment arabicRefSeparators()
{
    return Arab::getrefseps();
}

void registerScriptSnippets()
{
    setScriptSnippetLookup(findScriptSnippetClass);
}

} // namespace qs
