/*
 * Loads the table that ties each setting's key to a widget, an import category and a conversion,
 * and turns widget values into the values that TeX is given. ModelMap::parse checks the rows and
 * stores them, then index builds the lookups by widget and by stored key; the lookups hold
 * positions in rows_. ModelInfo::evaluate reads the row's widget from the view and hands the value
 * to convert, which acts by the kind of conversion and, for the custom kind, calls the function
 * registered under the row's key. The remaining functions choose the rows an import takes and
 * write a font setting in TeX's form.
 */
#include "core/modelmap.h"

#include "core/coreerror.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/base/datadir.h"
#include "services/base/error.h"
#include "services/colours.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace qs {

namespace {

using inkstave::asciiLower;

// Lets the conversions run without a view: each widget then reads as the empty Value().
Value vget(const ModelView* view, std::string_view wid)
{
    return view ? view->get(wid) : Value();
}

// A path setting can hold the text "None", which counts as no path just as a missing one does.
bool isNoneText(const std::optional<std::string>& s)
{
    return !s || *s == "None";
}

std::string portablePath(const std::string& p)
{
    return std::filesystem::path(p).generic_string();
}

// The user's own path wins. Otherwise an empty libDefault gives an empty text, and any other is
// put behind the library path. Without a TexLookup the key "/quiresetlibpath" itself stands as the
// prefix.
std::string filePathValue(const ModelView* view, const TexLookup* tex, const std::string& attr,
                          const std::string& libDefault)
{
    std::optional<std::string> p = view ? view->pathSetting(attr) : std::nullopt;
    if (!isNoneText(p))
        return portablePath(*p);
    if (libDefault.empty())
        return "";
    const std::string lib = tex ? tex->get("/quiresetlibpath") : std::string("/quiresetlibpath");
    return lib + "/" + libDefault;
}

std::string colourTripleText(const Value& v)
{
    auto f = coltoonemax(v.text());
    return fixedText(f[0], 2) + " " + fixedText(f[1], 2) + " " + fixedText(f[2], 2);
}

// Cuts towards zero: 2.9 gives 2 and -2.9 gives -2. Settings that must go to the nearest whole
// number use roundWhole instead.
long long wholePart(double x)
{
    return static_cast<long long>(std::trunc(x));
}

long long roundWhole(double x)
{
    return static_cast<long long>(roundHalfEven(x, 0));
}

using CC = CustomConversion;

// "on" when the value is set, else "off".
CC whenSet(std::string on, std::string off)
{
    // The texts are captured by value because the function is kept in a static table long after
    // this call has ended.
    return [on, off](const ModelView*, const Value& v, const TexLookup*) { return Value(v.isSet() ? on : off); };
}

// "yes" when the value is the text cmp, else "no".
CC whenIs(std::string cmp, std::string yes, std::string no)
{
    return [cmp, yes, no](const ModelView*, const Value& v, const TexLookup*) {
        // The isText test comes first so that asText is asked of a text only; a value of another
        // type counts as no match.
        return Value(v.isText() && v.asText() == cmp ? yes : no);
    };
}

// The value, or dflt when unset.
CC valueOr(std::string dflt)
{
    return [dflt](const ModelView*, const Value& v, const TexLookup*) { return v.isSet() ? v : Value(dflt); };
}

// fn(number) when the value is set, else dflt.
CC numeric(Value dflt, std::function<Value(double)> fn)
{
    // dflt is given out as it stands and does not pass through fn, so it has to be written in the
    // converted form already.
    return [dflt, fn](const ModelView*, const Value& v, const TexLookup*) { return v.isSet() ? fn(v.number()) : dflt; };
}

// Like numeric, but only an absent value takes the default.
CC numericUnlessAbsent(Value dflt, std::function<Value(double)> fn)
{
    // A value that is present but not set still goes to fn through number(), where numeric would
    // give the default.
    return
        [dflt, fn](const ModelView*, const Value& v, const TexLookup*) { return v.absent() ? dflt : fn(v.number()); };
}

// The value when the check box is set, else "".
CC whenChecked(std::string check)
{
    return [check](const ModelView* view, const Value& v, const TexLookup*) {
        // The box is read from the view at the time of conversion, not when the table is built.
        return vget(view, check).isSet() ? v : Value("");
    };
}

Value oneDecimal(double x)
{
    return Value(fixedText(x, 1));
}

// The keys must match the table's texname exactly, trailing underscore included, because convert
// looks a custom row up by it. Defaults are texts where a fixed spelling is wanted ("1.000") and
// numbers elsewhere.
std::map<std::string, CC, std::less<>> buildCustom()
{
    std::map<std::string, CC, std::less<>> m;
    // A setting of 4 gives 12, which is also the default that the two gutter factors use; the
    // default itself is not multiplied.
    const auto timesThree = [](double x) { return Value(roundWhole(x * 3)); };
    // A scale of 1.5 gives 1500, so the default of 1000 that goes with it stands for a scale of 1.
    const auto thousandths = [](double x) { return Value(wholePart(x * 1000)); };
    const auto asDecimal = [](double x) { return Value(x); };
    const auto whole = [](double x) { return Value(wholePart(x)); };
    const auto roundedText = [](double x) { return Value(std::to_string(roundWhole(x))); };
    const auto shortText = [](double x) { return Value(f2s(x)); };

    m["L_"] = whenSet("L", "");
    m["R_"] = whenSet("R", "");
    m["transparency_"] = [](const ModelView*, const Value& v, const TexLookup*) {
        // No choice, "None" and "PDF/X-4" give "false"; any other value gives "true".
        const bool plain = v.absent() || (v.isText() && (v.asText() == "None" || v.asText() == "PDF/X-4"));
        return Value(plain ? "false" : "true");
    };

    m["project/modulefile"] = [](const ModelView*, const Value& v, const TexLookup*) {
        // Replaces backslashes on every platform, whereas portablePath changes only what the
        // platform itself takes for a separator.
        return Value(v.absent() ? std::string() : inkstave::replaceAll(v.text(), "\\", "/"));
    };
    m["project/ruby"] = whenSet("t", "b");
    m["project/colophontext"] = [](const ModelView*, const Value& v, const TexLookup*) {
        return Value(v.absent() ? std::string() : ustr(v.text()));
    };

    // The row's own value is not used: the check box decides whether there is a watermark and the
    // path setting names the file. The empty library default means that no path gives an empty
    // text.
    m["paper/watermarkpdf"] = [](const ModelView* view, const Value&, const TexLookup* tex) {
        if (!vget(view, "c_applyWatermark").isSet())
            return Value("");
        return Value(filePathValue(view, tex, "watermarks", ""));
    };
    m["paper/ifgrid"] = [](const ModelView* view, const Value&, const TexLookup*) {
        const bool any =
            vget(view, "c_gridLines").isSet() || vget(view, "c_noteLines").isSet() || vget(view, "c_gridGraph").isSet();
        // The result is put before a line of TeX: a "%" turns the line into a comment and an empty
        // text leaves it active. One ticked box of the three is enough. The other rows that give
        // "" or "%" work the same way.
        return Value(any ? "" : "%");
    };
    m["paper/margins"] = numeric(Value("12"), [](double x) { return Value(roundHalfEven(x, 2)); });
    m["paper/gutter"] = numeric(Value("0"), [](double x) { return Value(roundWhole(x)); });
    m["paper/notelines"] = whenSet("\\doNoteLines", "");
    m["paper/colgutteroffset"] = numeric(Value("0.0"), oneDecimal);
    m["paper/columns"] = whenSet("2", "1");
    // The size is taken relative to 12, so 9 gives a factor of 0.75.
    m["paper/fontfactor"] = numeric(Value("1.000"), [](double x) { return Value(f2s(x / 12, 8)); });

    m["grid/gridlines"] = whenSet("\\doGridLines", "");
    m["grid/gridgraph"] = whenSet("\\doGraphPaper", "");
    m["grid/divisions"] = numeric(Value("10"), whole);
    m["grid/xyadvance"] = [](const ModelView*, const Value& v, const TexLookup*) {
        if (!v.isSet())
            return Value("0.25");
        // Text that is no number counts as 4, which gives the same 0.25 as an unset value. Numbers
        // below 1 are raised to 1, which rules out a division by zero and keeps the advance at 1
        // or less; 5 gives 0.2.
        const double n = v.tryNumber().value_or(4.0);
        return Value(1.0 / std::max(n, 1.0));
    };

    m["fancy/pageborder"] = whenIs("pdf", "", "%");
    m["fancy/sectionborder"] = whenIs("legacy", "", "%");
    m["fancy/sectionheadershift"] = numeric(Value(0.0), asDecimal);
    m["fancy/sectionheaderscale"] = numeric(Value(1000), thousandths);
    m["fancy/versedecoratorshift"] = numeric(Value(0.0), asDecimal);
    m["fancy/versedecoratorscale"] = numeric(Value(1000), thousandths);

    m["document/title"] = [](const ModelView* view, const Value&, const TexLookup*) {
        if (vget(view, "c_sensitive").isSet())
            return Value("[Unknown]");
        auto name = view ? view->projectSetting("FullName") : std::nullopt;
        return Value(name ? *name : "[Unknown]");
    };
    m["document/subject"] = [](const ModelView* view, const Value& v, const TexLookup*) {
        const Value scope = vget(view, "r_book");
        // With several books the row's own value is the subject; otherwise it is the single book
        // chosen in ecb_book.
        return scope.isText() && scope.asText() == "multiple" ? v : vget(view, "ecb_book");
    };
    m["document/author"] = [](const ModelView* view, const Value&, const TexLookup*) {
        if (vget(view, "c_sensitive").isSet())
            return Value("");
        auto c = view ? view->projectSetting("Copyright") : std::nullopt;
        return Value(c ? *c : "");
    };
    // The start page is cut to a whole number, while the two chapter limits below are rounded and
    // given as text.
    m["document/startpagenum"] = numeric(Value("1"), whole);
    m["document/chapfrom"] = numeric(Value("1"), roundedText);
    m["document/chapto"] = numeric(Value("999"), roundedText);
    m["document/colgutterfactor"] = numeric(Value(12), timesThree);
    m["document/ifrtl"] = whenIs("rtl", "true", "false");
    m["document/toptobottom"] = whenIs("ttb", "", "%");
    m["document/script"] = [](const ModelView*, const Value& v, const TexLookup*) {
        // "Zyyy" is the ISO 15924 code for an undetermined script and names none to the font, so
        // it is left out like an unset value. "Latn" gives ":script=latn".
        if (!v.isSet() || v.text() == "Zyyy")
            return Value("");
        return Value(":script=" + asciiLower(v.text()));
    };
    m["document/columnshift"] = valueOr("16");
    m["document/glossarydepth"] = numeric(Value(), whole);
    m["document/indentunit"] = numeric(Value(1.0), [](double x) { return Value(roundHalfEven(x, 1)); });
    // The setting is a percentage of the normal space, and TeX gets the part above 100 as a
    // fraction: the default 150 gives 0.5. Decimals are cut first, so 125.9 counts as 125 and
    // gives 0.25.
    m["document/spacestretch"] = [](const ModelView*, const Value& v, const TexLookup*) {
        const double n = v.isSet() ? v.number() : 150.0;
        return Value(reprDouble(static_cast<double>(wholePart(n) - 100) / 100));
    };
    // The counterpart for the part below 100: the default 66 gives 0.34.
    m["document/spaceshrink"] = [](const ModelView*, const Value& v, const TexLookup*) {
        const double n = v.isSet() ? v.number() : 66.0;
        return Value(reprDouble(static_cast<double>(100 - wholePart(n)) / 100));
    };
    m["document/letterspace"] = whenSet("1", "0");
    // The default is divided by 100 here because numeric does not send it through the function.
    m["document/letterstretch"] = numeric(Value(5.0 / 100), [](double x) { return Value(x / 100); });
    m["document/lettershrink"] = numeric(Value(1.0 / 100), [](double x) { return Value(x / 100); });
    m["document/clabelbooks"] = [](const ModelView*, const Value& v, const TexLookup*) {
        return Value(v.isSet() ? inkstave::asciiUpper(v.text()) : std::string());
    };
    m["document/ifdiglotcolour"] = [](const ModelView*, const Value& v, const TexLookup*) {
        // No colour (absent or empty, as a configuration written in full
        // holds it) is no background, like white.
        if (!v.isSet())
            return Value("%");
        auto f = coltoonemax(v.text());
        // White adds up to 3, and the limit a little below it lets a nearly white colour count as
        // no background: three times 0.99 is 2.97 and gives "%", three times 0.98 is 2.94 and
        // keeps the colour.
        return Value(f[0] + f[1] + f[2] > 2.95 ? "%" : "");
    };
    m["document/rulethickness"] = numeric(Value(0.4), asDecimal);

    m["paragraph/linespacing"] = numeric(Value("15"), [](double x) { return Value(f2s(x, 8)); });
    m["poly/fraction"] = numeric(Value("0.0"), [](double x) { return Value(reprDouble(x / 100)); });
    m["cover/coverartbleed"] = valueOr("0");

    m["header/chvseparator"] = whenIs("colon", ":", ".");
    for (const char* k : {"header/hdrleft", "header/hdrcenter", "header/hdrright", "footer/ftrcenter"})
        m[k] = valueOr("-empty-");

    m["notes/fncallers"] = whenChecked("c_fnautocallers");
    m["notes/xrcallers"] = whenChecked("c_xrautocallers");
    m["notes/xrlocation"] = whenIs("centre", "", "%");
    m["notes/xrcentrecolwidth"] = numeric(Value("60"), whole);
    m["notes/xrguttermargin"] = numeric(Value("2.0"), oneDecimal);
    m["notes/columnnotes_"] = whenIs("column", "true", "false");
    m["notes/endnotes_"] = whenIs("endnote", "", "%");
    m["notes/internotespace"] = numeric(Value("3"), shortText);
    // These two differ from the row above: only an absent value takes the default, so a value that
    // is present but not set is still read as a number.
    m["notes/horiznotespacemin"] = numericUnlessAbsent(Value("7"), shortText);
    m["notes/horiznotespacemax"] = numericUnlessAbsent(Value("27"), shortText);

    m["studynotes/colgutterfactor"] = numeric(Value(12), timesThree);
    m["studynotes/internote"] = numeric(Value("0.0"), oneDecimal);
    m["studynotes/colgutteroffset"] = numeric(Value("0.0"), oneDecimal);

    // Gives a truth value and not a text, unlike the switches above.
    m["snippets/diglot"] = [](const ModelView*, const Value& v, const TexLookup*) { return Value(v.isSet()); };
    return m;
}

// Reads the table's fourth field, written as a name with up to two arguments after colons, and
// rejects unknown names and missing arguments while the table loads. The where text, origin and
// line number, starts each message.
Conversion parseConversion(const std::string& text, const std::string& where)
{
    static const std::map<std::string, ConvKind, std::less<>> kinds = {
        {"", ConvKind::Plain},
        {"switch-on", ConvKind::SwitchOn},
        {"switch-off", ConvKind::SwitchOff},
        {"true-false", ConvKind::TrueFalse},
        {"false-true", ConvKind::FalseTrue},
        {"text-or-empty", ConvKind::TextOrEmpty},
        {"colour-triple", ConvKind::ColourTriple},
        {"protected-text", ConvKind::ProtectedText},
        {"file-path", ConvKind::FilePath},
        {"include-lines", ConvKind::IncludeLines},
        {"tex-font", ConvKind::TexFont},
        {"page-height", ConvKind::PageHeight},
        {"page-width", ConvKind::PageWidth},
        {"custom", ConvKind::Custom},
    };
    // At most two cuts are made, so a third part keeps any further colons.
    auto parts = inkstave::split(text, ":", 2);
    auto it = kinds.find(parts[0]);
    if (it == kinds.end())
        throw CoreError(where + ": unknown conversion '" + parts[0] + "'");
    Conversion c{it->second, parts.size() > 1 ? parts[1] : "", parts.size() > 2 ? parts[2] : ""};
    const bool needsArg = c.kind == ConvKind::FilePath || c.kind == ConvKind::IncludeLines;
    if (needsArg && c.arg.empty())
        throw CoreError(where + ": conversion '" + parts[0] + "' needs a setting name");
    if (c.kind == ConvKind::IncludeLines && c.arg2.empty())
        throw CoreError(where + ": conversion 'include-lines' needs a check box");
    // The default of a colour is one text that may hold colons itself, so the two parts are joined
    // again. The test looks at the number of parts and not at arg2, so that a colon at the very
    // end is kept too.
    if (c.kind == ConvKind::ColourTriple && parts.size() > 2)
        c.arg += ":" + c.arg2, c.arg2.clear();
    return c;
}

} // namespace

const std::map<std::string, CustomConversion, std::less<>>& customConversions()
{
    // Built on the first call; the language makes this initialisation happen once even when
    // threads race for it.
    static const auto table = buildCustom();
    return table;
}

bool ModelInfo::isDerived() const
{
    // A trailing underscore in the key marks a row whose value is worked out for TeX from a
    // widget, often one that another row stores. Such a row is kept out of the stored keys.
    return !texname.empty() && texname.back() == '_';
}

bool ModelInfo::isStored() const
{
    return widget.has_value() && !isDerived();
}

std::string ModelInfo::section() const
{
    // "paper/margins" has the section "paper" and the option "margins". A key without a slash has
    // an empty section and is its own option.
    const auto p = texname.find('/');
    return p == std::string::npos ? std::string() : texname.substr(0, p);
}

std::string ModelInfo::option() const
{
    const auto p = texname.find('/');
    return p == std::string::npos ? texname : texname.substr(p + 1);
}

Value ModelInfo::evaluate(const ModelView& view, const TexLookup* tex) const
{
    // A row without a widget converts the empty Value(), which leaves its conversion to give a
    // default or to read other settings.
    return convert(&view, widget ? view.get(*widget) : Value(), tex);
}

Value ModelInfo::convert(const ModelView* view, const Value& v, const TexLookup* tex) const
{
    switch (process.kind) {
    case ConvKind::Plain:
        return v;
    case ConvKind::SwitchOn:
        return Value(v.isSet() ? "" : "%");
    case ConvKind::SwitchOff:
        return Value(v.isSet() ? "%" : "");
    case ConvKind::TrueFalse:
        return Value(v.isSet() ? "true" : "false");
    case ConvKind::FalseTrue:
        return Value(v.isSet() ? "false" : "true");
    case ConvKind::TextOrEmpty:
        return v.isSet() ? v : Value("");
    case ConvKind::ColourTriple:
        // The default is given as it stands and is not read as a colour. Without a default an
        // unset value still goes through the colour reader.
        if (!v.isSet() && !process.arg.empty())
            return Value(process.arg);
        return Value(colourTripleText(v));
    case ConvKind::ProtectedText:
        // Text for TeX, never TeX code: the text's TeX specials are escaped.
        return Value(v.isSet() ? texprotectText(v.text()) : std::string());
    case ConvKind::FilePath:
        // The row's own value plays no part: arg names the path setting and arg2 the library file
        // to fall back on.
        return Value(filePathValue(view, tex, process.arg, process.arg2));
    case ConvKind::IncludeLines: {
        // Without a view the check box reads as unset, so this return also keeps the null view
        // from being used below.
        if (!vget(view, process.arg2).isSet())
            return Value("");
        auto files = view->pathListSetting(process.arg);
        if (!files)
            return Value("");
        std::vector<std::string> lines;
        // "None" entries stand for no file and are left out; the others keep their order, one
        // \includepdf line each.
        for (const auto& f : *files)
            if (f != "None")
                lines.push_back("\\includepdf{" + portablePath(f) + "}");
        return Value(inkstave::join(lines, "\n"));
    }
    case ConvKind::TexFont:
        return Value(v.isSet() ? texFontFromConfig(v.text(), tex && tex->inArchive()) : std::string());
    case ConvKind::PageHeight: {
        // Takes what follows the first comma or x, up to a bracket: "148mm, 210mm (A5)" gives
        // "210mm". A text without a separator does not match and comes back whole.
        static const inkstave::Regex re(R"(^.*?[,xX]\s*(.+?)\s*(?:\(.*|$))");
        return Value(re.sub("\\1", v.isSet() ? v.text() : std::string("210mm")));
    }
    case ConvKind::PageWidth: {
        // Takes what stands before the first comma or x, so "148mm, 210mm (A5)" gives "148mm". The
        // two unset values together make an A5 page.
        static const inkstave::Regex re(R"(^(.*?)\s*[,xX].*$)");
        return Value(re.sub("\\1", v.isSet() ? v.text() : std::string("148mm")));
    }
    case ConvKind::Custom: {
        const auto& custom = customConversions();
        auto it = custom.find(texname);
        // The table asks for a custom conversion that buildCustom does not have. That is a
        // mismatch between table and program, hence a logic_error and not the CoreError of a
        // malformed row.
        if (it == custom.end())
            throw std::logic_error("no conversion is written for the setting " + texname);
        return it->second(view, v, tex);
    }
    }
    return v;
}

ModelMap ModelMap::parse(std::string_view text, const std::string& origin)
{
    ModelMap m;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    // The test allows pos to equal the size, so a last line without a line end is read too. After
    // a final line end this gives one more, empty line, which is skipped; pos then passes the size
    // and the loop ends.
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Counted before blank lines and comments are skipped, so that messages give the line as
        // an editor shows it.
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = origin + ":" + std::to_string(lineNo);
        // All three tabs are needed even when the fields after them are empty, because a row is
        // accepted only with exactly four fields.
        auto f = inkstave::split(line, "\t");
        if (f.size() != 4)
            throw CoreError(where + ": expected 4 tab-separated fields (key, widget, category, conversion), found " +
                            std::to_string(f.size()));
        if (f[0].empty())
            throw CoreError(where + ": the key is empty");
        auto optional = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
        ModelInfo info{f[0], optional(f[1]), optional(f[2]), parseConversion(f[3], where)};
        if (m.byKey_.count(info.texname))
            throw CoreError(where + ": duplicate key " + info.texname);
        // The position is taken before the row is added and so is the new row's own. Positions
        // stay right while rows_ grows, where pointers would not.
        m.byKey_.emplace(info.texname, m.rows_.size());
        m.rows_.push_back(std::move(info));
    }
    m.index(origin);
    return m;
}

void ModelMap::index(const std::string& origin)
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& r = rows_[i];
        // Several rows may share a widget, and rowsOfWidget collects them all.
        if (r.widget)
            byWidget_.emplace(*r.widget, i);
        // Stored keys are found without regard to letter case, so two that differ only in case
        // could not be told apart and the table is refused. Rows that are not stored skip this
        // test.
        if (r.isStored() && !byStoredLower_.emplace(asciiLower(r.texname), i).second)
            throw CoreError(origin + ": keys " + r.texname + " and " +
                            rows_[byStoredLower_[asciiLower(r.texname)]].texname + " differ only in letter case");
    }
}

const ModelMap& ModelMap::instance()
{
    static std::once_flag once;
    static ModelMap table;
    // If reading or parsing throws, the flag stays unset: the caller gets the exception and the
    // next call tries again.
    std::call_once(once, [] {
        const std::string path = (dataDir() / "modelmap.tsv").string();
        table = parse(inkstave::readFileBytes(path), path);
    });
    return table;
}

const ModelInfo* ModelMap::find(std::string_view key) const
{
    // Letter case counts here, unlike in findStored, and derived rows are found as well. The
    // pointer is into rows_ and holds as long as the map is neither changed nor destroyed.
    auto it = byKey_.find(std::string(key));
    return it == byKey_.end() ? nullptr : &rows_[it->second];
}

const ModelInfo& ModelMap::at(std::string_view key) const
{
    if (auto* r = find(key))
        return *r;
    // For keys that the program itself relies on: a missing one is an error here, where find gives
    // null.
    throw std::out_of_range("no setting " + std::string(key));
}

const ModelInfo* ModelMap::findStored(std::string_view section, std::string_view option) const
{
    // Both parts are lowered just as index lowered the keys, so "Paper" and "Margins" find
    // "paper/margins". Derived rows and rows without a widget give null.
    auto it = byStoredLower_.find(asciiLower(section) + "/" + asciiLower(option));
    return it == byStoredLower_.end() ? nullptr : &rows_[it->second];
}

std::vector<const ModelInfo*> ModelMap::rowsOfWidget(std::string_view wid) const
{
    std::vector<std::size_t> idx;
    auto [a, b] = byWidget_.equal_range(std::string(wid));
    for (auto it = a; it != b; ++it)
        idx.push_back(it->second);
    // Sorting the positions gives the rows in table order, whatever order the lookup holds them
    // in. An unknown widget gives an empty list.
    std::sort(idx.begin(), idx.end());
    std::vector<const ModelInfo*> out;
    for (auto i : idx)
        out.push_back(&rows_[i]);
    return out;
}

const std::vector<std::pair<std::string, std::string>>& importCategories()
{
    // The first text is the check box of the import dialog, the second the category as the table's
    // third field writes it; a differing spelling would leave that category's rows out of an
    // import.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"c_oth_Body", "body"},         {"c_oth_NotesRefs", "noteref"},     {"c_oth_HeaderFooter", "headfoot"},
        {"c_oth_FrontMatter", "front"}, {"c_oth_ThumbTabs", "thumbtabs"},   {"c_oth_Advanced", "advanced"},
        {"c_oth_Cover", "cover"},       {"c_oth_Finish", "finish"},         {"c_oth_Texpert", "texpert"},
        {"c_oth_Decorate", "decorate"}, {"c_impFontsScript", "fontscript"}, {"c_impLayout", "layout"},
        {"c_impPictures", "pictures"},
    };
    return table;
}

std::set<std::string> importCategorySet(const std::function<bool(const std::string&)>& ticked)
{
    std::set<std::string> out;
    for (const auto& [box, cat] : importCategories())
        if (ticked(box))
            out.insert(cat);
    return out;
}

bool importTakes(const ModelInfo& row, const std::set<std::string>& categories, bool everything)
{
    // This test comes before everything, so even a full import leaves out derived rows and rows
    // without a widget.
    if (!row.isStored())
        return false;
    if (everything)
        return true;
    // A row without a category is taken only by a full import.
    return row.category && categories.count(*row.category) > 0;
}

std::string texFontFromConfig(const std::string& configForm, bool /*inArchive*/)
{
    // Until the font reference of the services layer is plugged in here, the
    // family is written as it stands, with the language and the features.
    auto f = inkstave::split(configForm, "|");
    // Field 0 is the family, and field 1 is not used. "Gentium
    // Plus||false|false|language=vie|smcp=1" gives "Gentium Plus:language=vie:smcp=1".
    std::string out = f.empty() ? std::string() : f[0];
    std::string lang;
    std::vector<std::string> feats;
    for (std::size_t i = 2; i < f.size(); ++i) {
        const std::string low = asciiLower(f[i]);
        // Only fields 2 and 3 can be flags; anything else in these places, and a "true" further
        // on, is read as a language or a feature.
        if ((i == 2 || i == 3) && (low == "true" || low == "false" || low.empty()))
            continue; // Graphite and contextual-spacing flags
        if (inkstave::startsWith(f[i], "language="))
            lang = f[i].substr(9);
        else if (!f[i].empty())
            feats.push_back(f[i]);
    }
    // The language goes before the features wherever it stood in the setting; if there are
    // several, the last one counts.
    if (!lang.empty())
        out += ":language=" + lang;
    if (!feats.empty())
        out += ":" + inkstave::join(feats, ":");
    return out;
}

} // namespace qs
