// Bringing configurations of earlier format versions up to date: the INI
// content step by step (versionFwdConfig, with the few steps that rename or
// create files in the configuration's folder) and the style sheet of an old
// configuration once it is loaded (updateStyles).
#include "core/configupgrade.h"

#include "core/value.h"
#include "core/version.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/book/changes.h"
#include "services/colours.h"
#include "services/digest.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto upLogger = &logging::named<"config">;

// The key of a section "/" option.
std::pair<std::string, std::string> splitKey(const std::string& key)
{
    // Only the first slash divides: "scripts/mymr/syllables" is the option "mymr/syllables" of the
    // section "scripts".
    const auto slash = key.find('/');
    return {key.substr(0, slash), key.substr(slash + 1)};
}

// The content being upgraded with the readers the steps use.
class Cfg {
public:
    // The content is held by reference, so each set changes the caller's settings at once, and a
    // later step reads what an earlier one wrote.
    explicit Cfg(IniFile& ini) : ini(ini) {}
    IniFile& ini;

    std::optional<std::string> get(const std::string& key) const
    {
        const auto [s, o] = splitKey(key);
        return ini.get(s, o);
    }
    std::string get(const std::string& key, const std::string& dflt) const { return get(key).value_or(dflt); }
    bool has(const std::string& key) const { return get(key).has_value(); }
    // A truth value (dflt when missing); nothing when the text is none.
    std::optional<bool> flag(const std::string& key, bool dflt = false) const
    {
        // There are three outcomes: a missing option gives dflt, a readable one its value, and an
        // unreadable one nothing. Callers that write value_or(false) take an unreadable text as
        // off, even where dflt is true.
        const auto v = get(key);
        if (!v)
            return dflt;
        return iniBool(*v);
    }
    // A number (dflt when missing or not a number).
    double num(const std::string& key, double dflt) const
    {
        const auto v = get(key);
        return v ? parseNumber(inkstave::trim(*v)).value_or(dflt) : dflt;
    }
    void set(const std::string& key, const std::string& value)
    {
        const auto [s, o] = splitKey(key);
        ini.set(s, o, value);
    }
    void set(const std::string& key, bool value) { set(key, std::string(value ? "true" : "false")); }
    // This overload is needed for string literals: without it a literal would turn into a bool
    // rather than a std::string, and set(key, "3") would store "true".
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
};

// The "not old option" steps: false when a value is no truth value, which
// ends the step at that point.
bool invertAll(Cfg& c, const std::vector<std::pair<const char*, const char*>>& pairs)
{
    // Each pair names the new option first and the old one second. A missing old option counts as
    // off, so its opposite is set to "true". The pairs before an unreadable value stay written,
    // those after it are not touched.
    for (const auto& [to, from] : pairs) {
        const auto v = c.flag(from);
        if (!v)
            return false;
        c.set(to, !*v);
    }
    return true;
}

// In a configuration folder "Default", "MRK-draft.piclist" becomes "MRK-Default.piclist".
void moveDraftLists(const fs::path& cfgpath)
{
    const std::string cfgname = cfgpath.filename().string();
    std::error_code ec;
    for (const char* sub : {"PicLists", "AdjLists"}) {
        const fs::path dir = cfgpath / sub;
        if (!fs::is_directory(dir, ec))
            continue;
        // The names are gathered before anything is renamed, because a directory iterator may or
        // may not show entries that change while it runs.
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path());
        for (const auto& p : files) {
            std::string name = p.filename().string();
            const auto at = name.find("-draft");
            if (at == std::string::npos)
                continue;
            // The search goes on behind the text just put in. For a configuration that is itself
            // called "my-draft" it would otherwise find its own replacement again and never end.
            std::string to = name;
            // Every "-draft" in the name, as the older versions wrote it.
            for (std::size_t i = to.find("-draft"); i != std::string::npos;
                 i = to.find("-draft", i + 1 + cfgname.size()))
                to.replace(i, 6, "-" + cfgname);
            // A list that already has the new name wins, and the draft file then stays beside it.
            // A failed rename is passed over.
            if (!fs::exists(dir / to, ec))
                fs::rename(p, dir / to, ec);
        }
    }
}

// A file the configuration needs, made when missing; a folder that cannot
// be written (an installed copy) is logged and left as it is.
void writeIfMissing(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    if (fs::exists(file, ec))
        return;
    try {
        writeFileAtomic(file, text);
    } catch (const std::exception& e) {
        QS_LOG(upLogger(), logging::WARNING) << "Cannot make " << file.string() << ": " << e.what();
    }
}

std::string twoLines(const std::string& a)
{
    return a + "\n";
}

} // namespace

// The custom delimiter is needed because the rule itself contains a parenthesis followed by a
// quote, which would end a plain raw string. The rule turns a marker such as \s_2 into \s^2.
// addUnderscoreRule compares whole lines with this text, so a changed wording would be appended
// again beside the old one.
const char* const kUnderscoreRule = R"rule("(\\[a-z0-9]+)_([0-9]+)" > "\1^\2")rule";

namespace {

// Whether the configuration was written before a version.
struct Before {
    double version;
    // The small margin keeps a version equal to the bound from counting as earlier when the two
    // numbers differ by a rounding error.
    bool operator()(double bound) const { return version < bound - 1e-9; }
};

// Versions before 1.9: inverted switches, the book scope, the draft lists,
// the style sheets and the margins.
void upgradeBefore19(Cfg& c, const Before& below, const std::optional<fs::path>& cfgpath)
{
    // Versions compare as decimal numbers, not part by part: 1.29 comes before 1.4, and 1.403
    // before 1.404. The steps stand in rising order and must stay so, since later ones read
    // options that earlier ones write.
    std::error_code ec;
    // An unreadable value ends this group of switches but not the upgrade; the result of invertAll
    // is not used.
    if (below(0.9))
        invertAll(c, {{"document/ifshowchapternums", "document/ifomitchapternum"},
                      {"document/ifshowversenums", "document/ifomitallverses"},
                      {"document/bookintro", "document/supressbookintro"},
                      {"document/introoutline", "document/supressintrooutline"},
                      {"document/firstparaindent", "document/supressindent"},
                      {"document/sectionheads", "document/supresssectheads"},
                      {"document/parallelrefs", "document/supressparallels"}});
    if (below(1.2))
        // An old file without a book list gets the single-book scope.
        c.set("project/bookscope", c.get("project/booklist", "").empty() ? "single" : "multiple");
    if (below(1.201) && cfgpath)
        moveDraftLists(*cfgpath);
    // The old modifications sheet becomes the main sheet only where there is no main sheet yet. An
    // empty one then takes its place; if the rename failed, the old file is still there and
    // writeIfMissing leaves it as it is.
    if (below(1.29) && cfgpath && !fs::exists(*cfgpath / "quireset.sty", ec) &&
        fs::exists(*cfgpath / "quireset-mods.sty", ec)) {
        fs::rename(*cfgpath / "quireset-mods.sty", *cfgpath / "quireset.sty", ec);
        writeIfMissing(*cfgpath / "quireset-mods.sty", "");
    }
    // Only a unit of exactly 2 is changed, and only with two columns, which a missing
    // "paper/columns" counts as.
    if (below(1.4) && c.has("document/indentunit") && c.num("document/indentunit", 0) == 2 &&
        c.flag("paper/columns", true).value_or(false))
        c.set("document/indentunit", "1.000");
    if (below(1.403) && cfgpath)
        fs::remove(*cfgpath / "NestedStyles.sty", ec);
    if (below(1.404))
        c.set("fancy/versedecoratorshift", "-5");
    if (below(1.502) && !c.has("document/includeimg"))
        c.set("document/includeimg", c.get("snippets/imgcredits", "false"));
    // The old settings were one margin and factors of it; the new ones are lengths. With a margin
    // of 10, a top factor of 2, a header position of 1 and a font size of 12, the top margin is 20
    // and the header position 20 - 10 - 12 * 25.4 / 72.27, about 5.78. The last term turns the
    // font size from points into millimetres.
    if (below(1.503) && c.has("paper/margins")) {
        // Without the old margin there is nothing to derive the new ones from.
        const double m = c.num("paper/margins", 0);
        const double top = c.num("paper/topmarginfactor", 1.0), bot = c.num("paper/bottommarginfactor", 1.0);
        c.set("paper/topmargin", f2s(top * m));
        c.set("paper/headerpos",
              f2s(top * m - c.num("header/headerposition", 1.0) * m - c.num("paper/fontfactor", 12) * 25.4 / 72.27));
        c.set("paper/bottommargin", f2s(bot * m));
        c.set("paper/footerpos", f2s(c.num("header/footerposition", 1.0) * m));
        c.set("paper/rulegap", f2s(c.num("header/ruleposition", 0.0)));
    }
    if (below(1.504))
        invertAll(c, {{"notes/fneachnewline", "notes/fnparagraphednotes"},
                      {"notes/xreachnewline", "notes/xrparagraphednotes"}});
    // The 3.0 given to the new space below the rule is taken from the space above the notes, so
    // their sum stays the same: the default 6 becomes 3 and 3.
    if (below(1.602)) {
        c.set("notes/belownoterulespace", "3.0");
        c.set("notes/abovenotespace", f2s(c.num("notes/abovenotespace", 6.0) - 3.0));
    }
    if (below(1.7) && c.flag("document/pdfx1aoutput").value_or(false))
        c.set("document/pdfoutput", "PDF/X-1A");
}

// Versions 1.9 to 1.96: script switches, chapter and header numbers, the
// interface level, digit mappings and note rules.
void upgradeBefore197(Cfg& c, IniFile& config, const Before& below)
{
    if (below(1.9)) {
        // The switch is written in either case, as "false" when the old one is missing, empty or
        // unreadable.
        const std::string old = c.get("scrmymr/syllables", "");
        const std::string key = "mymr/syllables";
        config.set("scripts", key, (!old.empty() && iniBool(old).value_or(false)) ? "true" : "false");
    }
    if (below(1.93))
        c.set("notes/xrcolside", "3");
    // Unlike in invertAll, an unreadable old value does not end the step here: it counts as off,
    // so the two inverted options come out as on.
    if (below(1.94)) {
        c.set("document/ifshow1chbooknum", !c.flag("document/ifomitsinglechnum").value_or(false));
        c.set("header/ifshowchapter", !c.flag("header/ifomitrhchapnum").value_or(false));
        c.set("header/ifshowverse", c.flag("header/ifverses").value_or(false));
        c.set("header/ifshowbook", true);
    }
    if (below(1.95))
        c.set("texpert/bottomrag", "0");
    if (below(1.96)) {
        c.set("notes/r_fnpos", "normal");
        // A missing "project/hideadvsettings" counts as hidden and gives level 4; a value that is
        // off or unreadable gives 6.
        c.set("project/uilevel", c.flag("project/hideadvsettings", true).value_or(false) ? "4" : "6");
        // The digit mapping moves into the font settings, whose fields are parted by "|". At least
        // three fields must stand before it, so short values are filled up: "A|B" with the mapping
        // "Thai" becomes "A|B||mapping=mappings/thaidigits".
        const std::string digits = c.get("document/digitmapping", "Default");
        if (digits != "Default")
            for (const char* style : {"regular", "bold", "bolditalic", "italic"}) {
                const std::string key = std::string("document/font") + style;
                std::vector<std::string> fields = inkstave::split(c.get(key, "||||"), "|");
                while (fields.size() < 3)
                    fields.emplace_back();
                fields.push_back("mapping=mappings/" + inkstave::asciiLower(digits) + "digits");
                c.set(key, inkstave::join(fields, "|"));
            }
        // The prefix makes keys such as "notes/fnruleposn" and "notes/xrpos", so both kinds of
        // notes start with the same rule.
        for (const char* x : {"fn", "xr"}) {
            const std::string p = std::string("notes/") + x;
            c.set(p + "ruleposn", "1");
            c.set(p + "ruleindent", "0");
            c.set(p + "pos", "page");
            c.set(p + "rulelength", "100");
            c.set(p + "rulethick", "0.4");
        }
    }
}

// Version 1.97 turned two compatibility settings off; the user is told
// which. True when one was on (the file is then written again).
bool turnCompatibilityOff(Cfg& c, ViewModel* view)
{
    // Without a view the settings are still turned off, but nobody is told. The texts gathered
    // here serve both as the message and as the sign that something changed.
    std::string noted;
    if (c.flag("paragraph/linespacebase").value_or(false)) {
        c.set("paragraph/linespacebase", false);
        noted += "   * Legacy 1/14 LineSpacing\n";
    }
    if (c.flag("paragraph/useglyphmetrics").value_or(false)) {
        c.set("paragraph/useglyphmetrics", false);
        noted += "   * Use glyph metrics\n";
    }
    if (!noted.empty()) {
        if (view)
            view->doError(
                _("Warning: Compatibility Settings Changed"),
                _("We noticed the following setting(s) were turned ON:") + std::string("\n") + noted +
                    _("We have turned these settings OFF on the Advanced page due to the confusion it caused "
                      "people. Note that compatibility settings will change your layout. If you need to keep "
                      "the layout as it is then turn the compatibility setting(s) back ON. We will not do this "
                      "again.") +
                    "\n\n" + _("(Ignore this minor warning if you don't understand it)"));
        // The caller has to save the file: otherwise it would keep its old version and its
        // switches, and the same warning would come at the next reading.
        return true;
    }
    return false;
}

// Versions 1.97 to 2.12: column layouts, the changes file, PDF output,
// footers and the difference colour.
void upgradeBefore213(Cfg& c, const Before& below, const std::optional<fs::path>& cfgpath)
{
    if (below(2.06)) {
        c.set("document/diffcolayout", !c.flag("document/clsinglecol").value_or(false));
        c.set("document/diffcolayoutbooks", c.get("document/clsinglecolbooks", "FRT INT PSA PRO BAK GLO"));
    }
    if (below(2.07) && cfgpath && c.flag("project/usechangesfile").value_or(false))
        writeIfMissing(*cfgpath / "changes.txt", chgsHeader);
    // "None" stands for a missing option as well as for that text stored in the file, so both get
    // the new value. The next step does the same.
    if (below(2.08) && c.get("snippets/pdfoutput", "None") == "None")
        c.set("snippets/pdfoutput", "Screen");
    if (below(2.09)) {
        if (c.get("finishing/pgsperspread", "None") == "None")
            c.set("finishing/pgsperspread", "1");
        if (c.get("paper/cropmarks", "None") == "None")
            c.set("paper/cropmarks", c.flag("paper/ifcropmarks").value_or(false));
    }
    // The footer position changes its meaning in place, from millimetres to points measured from
    // the bottom margin. A bottom margin of 20 and a footer at 10 give (20 - 10) * 72.27 / 25.4,
    // about 28.45; a footer beyond the margin gives 0. Files from before 1.503 had both values
    // written by the margin step, which therefore has to run first.
    if (below(2.1)) {
        const double k = 72.27 / 25.4;
        c.set("paper/footerpos",
              reprDouble(std::max(0.0, c.num("paper/bottommargin", 10) * k - c.num("paper/footerpos", 10) * k)));
        c.set("document/marginalposn", "left");
        // The switch is inverted under its own name, so a second run would turn it back. The
        // version check is what keeps this to one run.
        c.set("footer/noinkinmargin", !c.flag("footer/noinkinmargin").value_or(false));
    }
    if (below(2.12) && c.has("document/diffcolor")) {
        // Option names compare without case: "diffColor" reads here too.
        const std::string old = c.get("document/diffcolor", "");
        // The old colour stays for one side, and the other gets it with red and blue exchanged: a
        // pure red gives "rgb(0,0,255)".
        c.set("document/odiffcolor", old);
        const auto f = coltoonemax(old);
        c.set("document/ndiffcolor", "rgb(" + std::to_string(int(f[2] * 255)) + "," + std::to_string(int(f[1] * 255)) +
                                         "," + std::to_string(int(f[0] * 255)) + ")");
    }
}

// Version 2.13 reads "_" in markers differently: a changes file with rules
// that use it gets the rule that keeps the old reading.
void addUnderscoreRule(const fs::path& cfgpath)
{
    // A rule is looked for in lines that are not comments, and the added rule itself does not
    // count as a use of "_". Trailing blanks are cut before comparing, so a file with "\r\n" line
    // ends is recognised too.
    const fs::path file = cfgpath / "changes.txt";
    const std::string text = inkstave::sanitizeUtf8(readFileBytes(file));
    bool underscore = false, present = false;
    for (const auto& line : inkstave::split(text, "\n")) {
        const std::string l(inkstave::rtrim(line));
        if (l == kUnderscoreRule)
            present = true;
        if (!inkstave::startsWith(l, "#") && l.find('_') != std::string::npos && l != kUnderscoreRule)
            underscore = true;
    }
    // Appended once: a file read again before it was saved already has it.
    if (underscore && !present) {
        std::string out = text;
        // Without this line end the rule would be joined to a last line that has none, and neither
        // would be read as it should.
        if (!out.empty() && out.back() != '\n')
            out += "\n";
        try {
            writeFileAtomic(file, out + twoLines(kUnderscoreRule));
        } catch (const std::exception& e) {
            QS_LOG(upLogger(), logging::WARNING) << "Cannot add to " << file.string() << ": " << e.what();
        }
    }
}

// Versions 2.13 to 2.23: the password digest, plug-ins that became
// switches, borders, expert options, bottom rag, adjustment lists and grids.
// True when the file is to be written again.
bool upgradeBefore224(Cfg& c, IniFile& config, const Before& below, const std::optional<fs::path>& cfgpath)
{
    bool rewrite = false;
    // The password is replaced by its digest under the same key, so this may happen only once: a
    // digest of the digest would no longer match. The rewrite makes sure that the plain text does
    // not stay in the file and that the new version is recorded.
    if (below(2.15)) {
        const std::string pwd = c.get("config/pwd", "");
        if (!pwd.empty()) {
            c.set("config/pwd", md5Base64(pwd));
            rewrite = true;
        }
        const std::string plugins = c.get("project/plugins", "");
        if (plugins.find("ornaments") != std::string::npos) {
            c.set("fancy/enableornaments", true);
            std::string rest = plugins;
            // What is left is trimmed at both ends: "ornaments, x" leaves ", x" and then "x". When
            // "ornaments" was the only entry nothing is found to keep, and substr must not be
            // called with npos, which would throw.
            rest.erase(rest.find("ornaments"), 9);
            const auto first = rest.find_first_not_of(" ,");
            const auto last = rest.find_last_not_of(" ,");
            c.set("project/plugins", first == std::string::npos ? std::string() : rest.substr(first, last - first + 1));
        }
    }
    if (below(2.17)) {
        if (c.flag("fancy/pageborder").value_or(false)) {
            c.set("fancy/pageborders", true);
            c.set("fancy/pagebordertype", "pdf");
        }
        if (c.flag("fancy/enableborders").value_or(false))
            c.set("fancy/enableornaments", true);
    }
    if (below(2.18) && c.flag("project/ifstarthalfpage").value_or(false))
        c.set("texpert/bookstartpage", "multi");
    // The old value is copied, not removed. For files from before 1.97 the two paragraph switches
    // were already turned off by turnCompatibilityOff, so what is carried over here is their new
    // "false".
    if (below(2.19)) {
        // These settings are expert options since; a value stored in the old
        // section is carried to the expert section unless one is there.
        for (const char* k : {"document/pagefullfactor", "document/afterchapterspace", "document/afterversespace",
                              "document/cutouterpadding", "document/underlinethickness", "document/underlineposition",
                              "paragraph/linespacebase", "paragraph/useglyphmetrics"}) {
            const auto [s, o] = splitKey(k);
            if (auto v = config.get(s, o); v && !config.has("texpert", o))
                config.set("texpert", o, *v);
        }
    }
    // The comparison is one of texts: just the value "0" forbids unbalanced columns, and a missing
    // one counts as "3", which allows them.
    if (below(2.2)) {
        const std::string r = c.get("paper/bottomrag", "3");
        c.set("texpert/bottomrag", r);
        c.set("paper/allowunbalanced", r != "0");
    }
    if (below(2.21) && cfgpath)
        clean_adj_files(*cfgpath / "AdjLists");
    if (below(2.22)) {
        c.set("texpert/showadjpoints", c.flag("snippets/adjlabelling").value_or(false));
        c.set("texpert/showusfmcodes", c.flag("snippets/paralabelling").value_or(false));
        c.set("texpert/showhboxerrorbars", c.flag("document/ifhidehboxerrors").value_or(false));
    }
    // With the grid as a whole off, its two parts are stored as off, so that they do not appear on
    // their own.
    if (below(2.23) && !c.flag("paper/ifgrid").value_or(false)) {
        c.set("grid/gridgraph", false);
        c.set("grid/gridlines", false);
    }
    return rewrite;
}

// Version 2.24 moved the diglot settings into a section for each side.
void moveDiglotSettings(Cfg& c)
{
    // Each pair names the new key first. A value that was not stored is not made up, and the old
    // keys stay in the file.
    const std::pair<const char*, const char*> moved[] = {{"diglot_R/projectid", "document/diglotsecprj"},
                                                         {"diglot_R/projectguid", "document/diglotsecprjguid"},
                                                         {"diglot_R/config", "document/diglotsecconfig"},
                                                         {"diglot_R/color", "document/diglotcolour"}};
    for (const auto& [to, from] : moved)
        if (auto v = c.get(from))
            c.set(to, *v);
    for (const char* s : {"diglot_L", "diglot_R"}) {
        c.set(std::string(s) + "/page", "1");
        c.set(std::string(s) + "/weight", "50");
    }
    // The two sides share 100: a primary fraction of 60 gives 60 for the left side and 40 for the
    // right.
    const double f = c.num("document/diglotprifraction", 50);
    c.set("poly/fraction", f2s(f));
    c.set("diglot_L/fraction", f2s(f));
    c.set("diglot_R/fraction", f2s(100 - f));
    // "pri" gives captions to the left side, "sec" to the right and "bth" to both. A missing
    // setting counts as "pri".
    const std::string p = c.get("document/diglotpicsources", "pri");
    c.set("diglot_L/captions", p == "pri" || p == "bth");
    c.set("diglot_R/captions", p == "sec" || p == "bth");
    // The left side is this project itself, so its identity, font size and line spacing come from
    // the configuration's main settings.
    c.set("diglot_L/projectid", c.get("project/id", ""));
    c.set("diglot_L/config", c.get("config/name", ""));
    c.set("document/diglotlayout", c.get("document/diglotswapside", "") == "True" ? "RL" : "LR");
    c.set("diglot_L/fontsize", c.get("paper/fontfactor", "12"));
    c.set("diglot_L/baseline", c.get("paragraph/linespacing", "15"));
}

// What every configuration and overlay gets, whatever its version.
void normaliseValues(Cfg& c)
{
    // These changes run on each call and not once per version, so they must do no harm when
    // repeated: "period" and "colon" match neither test again, and the lower-case marker names are
    // not found a second time.
    if (auto sep = c.get("header/chvseparator")) {
        if (*sep == "False")
            c.set("header/chvseparator", "period");
        else if (*sep == "True")
            c.set("header/chvseparator", "colon");
    }
    if (auto col = c.get("project/colophontext")) {
        std::string t = *col;
        for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"zCopyright", "zcopyright"}, {"zImageCopyrights", "zimagecopyrights"}, {"zLicense", "zlicense"}})
            t = inkstave::replaceAll(t, from, to);
        c.set("project/colophontext", t);
    }
}

} // namespace

// Runs the steps in the order of their versions on the content in memory, then records the current
// version. Apart from the files the steps make or rename, nothing is saved here; rewrite in the
// result tells the caller that the settings have to be.
ConfigUpgrade versionFwdConfig(IniFile& config, const std::optional<fs::path>& cfgpathArg, ViewModel* view)
{
    Cfg c(config);
    const std::string recorded(inkstave::trim(c.get("config/version", "")));
    const double current = parseNumber(ConfigVersion).value_or(0);
    // A missing or unreadable version counts as the current one: the version steps are then
    // skipped, while the general clean-up, the version entry and the style sheet below still
    // follow.
    double version = recorded.empty() ? current : parseNumber(recorded).value_or(current);
    // The result keeps the version found at the start, as the entry in the settings is overwritten
    // below and can no longer tell it.
    ConfigUpgrade res{version, false};
    std::optional<fs::path> cfgpath = cfgpathArg;
    // An empty path is taken as none; joined with a file name it would point into the current
    // working folder.
    if (cfgpath && cfgpath->empty())
        cfgpath.reset();
    std::error_code ec;
    const Before below{version};

    upgradeBefore19(c, below, cfgpath);
    upgradeBefore197(c, config, below);
    // This has to come before upgradeBefore224, which copies the same two switches to the expert
    // section.
    if (below(1.97) && turnCompatibilityOff(c, view))
        res.rewrite = true;
    upgradeBefore213(c, below, cfgpath);
    // The changes file is looked for after upgradeBefore213, which may just have made it.
    if (below(2.13) && cfgpath && c.flag("project/usechangesfile").value_or(false) &&
        fs::exists(*cfgpath / "changes.txt", ec))
        addUnderscoreRule(*cfgpath);
    if (upgradeBefore224(c, config, below, cfgpath))
        res.rewrite = true;
    if (below(2.24) && c.flag("snippets/diglot").value_or(false))
        moveDiglotSettings(c);
    normaliseValues(c);
    c.set("config/version", ConfigVersion);
    // A folder that does not exist is not made for the sake of this file.
    if (cfgpath && fs::is_directory(*cfgpath, ec))
        writeIfMissing(*cfgpath / "quireset.sty", "# This file left intentionally blank\n");
    QS_LOG(upLogger(), logging::DEBUG) << "Configuration of version " << version << " brought up to " << ConfigVersion;
    return res;
}

void updateStyles(StyleEditor& se, double version, bool rtl, bool xrBlend)
{
    // A negative version leaves the sheet wholly untouched, the cross-reference blending at the
    // end included.
    if (version < 0)
        return;
    // Gives each style whose justification is a text the value that the function returns for it;
    // no value returned leaves the style as it is. Each style is read and set once, so exchanging
    // "Left" and "Right" cannot undo itself.
    auto swapJust = [&](const std::function<std::optional<std::string>(const std::string&)>& to) {
        for (const auto& m : se.allStyles()) {
            auto v = se.getval(m, "justification");
            if (!v)
                continue;
            if (const auto* s = std::get_if<std::string>(&*v))
                if (auto n = to(*s))
                    se.setval(m, "justification", StyleValue(*n));
        }
    };
    // The steps are alternatives: a sheet gets the first one whose bound lies above its version.
    if (version < 1.601) {
        if (rtl)
            swapJust([](const std::string& j) -> std::optional<std::string> {
                if (j == "Right")
                    return "Left";
                if (j == "Left")
                    return "Right";
                return std::nullopt;
            });
    } else if (version < 1.602) {
        // The two loops make the note markers from "fk" to "xw". Only a font size held by the
        // sheet itself is moved to the scale; one that comes from the base sheet stays.
        for (const char fx : {'f', 'x'})
            for (const char l : std::string("klmopqrtvw")) {
                const std::string m{fx, l};
                if (!se.sheet.contains(m))
                    continue;
                const StyleRecord* rec = se.sheet.find(m);
                if (!rec || !rec->contains("fontsize"))
                    continue;
                // The value is copied before the font size is cleared, because rec points into the
                // sheet that the next call changes.
                const StyleValue v = *rec->find("fontsize");
                se.setval(m, "fontsize", std::nullopt);
                se.setval(m, "fontscale", v);
            }
    } else if (version < 2.11) {
        for (StyleLayer* layer : {&se.basesheet, &se.sheet}) {
            // The names are gathered first, since erasing and adding records while going through
            // the layer would upset the loop.
            std::vector<std::string> names;
            for (const auto& [m, rec] : *layer)
                if (inkstave::startsWith(m, "x-credit:"))
                    names.push_back(m);
            for (const auto& m : names) {
                std::string to;
                static const std::string box = "x-credit:box=";
                // "x-credit:box=col|fig" becomes "col|x-credit", while "x-credit:left" becomes
                // "x-credit:left|x-credit".
                if (inkstave::startsWith(m, box)) {
                    std::string v = m.substr(box.size());
                    if (inkstave::endsWith(v, "|fig"))
                        v.resize(v.size() - 4);
                    to = v + "|x-credit";
                } else
                    to = m + "|x-credit";
                // The record is copied out before the erase, which destroys the original.
                StyleRecord rec = *layer->find(m);
                layer->erase(m);
                (*layer)[to] = std::move(rec);
            }
        }
    } else if (version < 2.16) {
        swapJust([](const std::string& j) -> std::optional<std::string> {
            return j == "Left" ? std::optional<std::string>("LeftBal") : std::nullopt;
        });
    }
    // This follows the present setting, whatever the version. When blending is off, the property
    // is cleared only if the sheet itself holds it, so a sheet without it gets no needless change.
    if (xrBlend)
        se.setval("x", "noteblendinto", StyleValue(std::string("f")));
    else if (const StyleRecord* x = se.sheet.find("x"); x && x->contains("noteblendinto"))
        se.setval("x", "noteblendinto", std::nullopt);
}

} // namespace qs
