/*
 * Keeps the settings of one print job in a single map and answers the questions the job asks of it
 * before and while it runs. The constructor enters the job's folders and then lets update() fill
 * in the rest; lookups, truth tests, page measures and the checks that can refuse a print all read
 * that same map. List values live twice, joined in the map and item by item beside it. The section
 * introductions already placed are remembered too, so the answer for one book depends on the books
 * asked about before it.
 */
#include "typeset/texmodel.h"

#include "typeset/detail/texshared.h"
#include "typeset/detail/texvalues.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "core/version.h"
#include "core/view.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/books.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "typeset/snippets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

using namespace texdetail;

namespace texdetail {

// Rounds to dp decimals and keeps trailing zeros: fixed(2.5, 2) gives "2.50".
std::string fixed(double x, int dp)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dp, x);
    return buf;
}

} // namespace texdetail

namespace {

// Book range -> section-introduction id, in placing order.
const std::vector<std::tuple<const char*, const char*, const char*>>& bookInserts()
{
    // The order matters: getinsertname walks the rows from the top, so for a book that opens
    // several ranges the wider introduction comes before the narrower one, as with intbible, intot
    // and intpent at GEN.
    static const std::vector<std::tuple<const char*, const char*, const char*>> t = {
        {"GEN", "REV", "intbible"},    {"GEN", "MAL", "intot"},      {"GEN", "DEU", "intpent"},
        {"JOS", "EST", "inthistory"},  {"JOB", "SNG", "intpoetry"},  {"ISA", "MAL", "intprophesy"},
        {"TOB", "LAO", "intdc"},       {"MAT", "REV", "intnt"},      {"MAT", "JHN", "intgospels"},
        {"ROM", "PHM", "intepistles"}, {"HEB", "REV", "intletters"},
    };
    return t;
}

// A code that is missing from the table or numbered 0 ranks as 200, so the range tests in
// getinsertname need no separate case for unknown books.
int bookNumberOf(std::string_view code)
{
    const auto& bn = bookTables().booknumbers;
    auto it = bn.find(code);
    return it == bn.end() || it->second == 0 ? 200 : it->second;
}

} // namespace

const std::vector<BorderRow>& borders()
{
    // Rows whose default contains "{}" take a list of files; the others name one default file.
    static const std::vector<BorderRow> t = {
        {"c_inclPageBorder", "pageborder", "fancy/pageborderpdf", "A5 page border.pdf"},
        {"c_inclSectionHeader", "sectionheader", "fancy/sectionheaderpdf", "A5 section head border.pdf"},
        {"c_inclEndOfBook", "endofbook", "fancy/endofbookpdf", "decoration.pdf"},
        {"c_inclVerseDecorator", "versedecorator", "fancy/versedecoratorpdf", "Verse number star.pdf"},
        {"c_inclFrontMatter", "FrontPDFs", "project/frontincludes", "\\includepdf{{}}"},
        {"c_inclBackMatter", "BackPDFs", "project/backincludes", "\\includepdf{{}}"},
        {"c_applyWatermark", "watermarks", "paper/watermarkpdf", "\\def\\MergePDF{\"{}\"}"},
    };
    return t;
}

const std::vector<std::pair<std::string, std::string>>& periphids()
{
    return frontPeriphIds();
}

// Absence, truth values and fractions have a written form of their own here; everything else,
// whole numbers included, goes through text().
std::string templateText(const Value& v)
{
    if (v.absent())
        return "None";
    if (v.isBool())
        return v.asBool() ? "True" : "False";
    if (v.isDouble())
        return reprDouble(v.asDouble());
    return v.text();
}

const std::vector<TexModel::SnippetRow>& TexModel::snippetTable()
{
    // The output format is a choice and not a switch, so its row is marked as on whatever the
    // value.
    static const std::vector<SnippetRow> t = {
        {"snippets/fancyintro", "c_prettyIntroOutline", false},
        {"snippets/pdfoutput", "fcb_outputFormat", true},
        {"snippets/diglot", "c_diglot", false},
        {"snippets/fancyborders", "c_useOrnaments", false},
        {"snippets/thumbtabs", "c_thumbtabs", false},
        {"snippets/colophon", "c_colophon", false},
        {"snippets/grid", "c_gridLines", false},
        {"texpert/showusfmcodes", "c_showusfmcodes", false},
    };
    return t;
}

// The parameter is moved into setup_, so the body must read the member. Folders are stored with
// forward slashes because TeX takes a backslash as the start of a command.
TexModel::TexModel(ModelView& view, TexSetup setup, bool inArchive)
    : view_(view), setup_(std::move(setup)), inArchive_(inArchive)
{
    // The model converts its books one after another, each through many
    // whole-text copies.
    inkstave::keepMemoryBetweenBooks();
    map_.reserve(1024);
    map_["/qsxpath"] = Value(setup_.prjdir.generic_string());
    map_["/quiresetlibpath"] = Value(setup_.datadir.generic_string());
    map_["/iccfpath"] = Value((setup_.datadir / "default_cmyk.icc").generic_string());
    map_["/qsx2pdf"] = Value(setup_.macrosdir.generic_string());
    map_["/qsxdocpath"] = Value(setup_.printdir.generic_string());
    if (!setup_.prjid.empty())
        map_["project/id"] = Value(setup_.prjid);
    for (const auto& [label, tex] : localhdrmappings())
        hdrmappings_[label] = tex;
    // Comes last, so that the folders, the project id and the running-head mappings are in place
    // while the model is filled.
    update();
}

// Use this where a missing key is an error and text() where it may count as empty. Neither adds
// the key, unlike operator[].
const Value& TexModel::at(std::string_view key) const
{
    auto it = map_.find(std::string(key));
    if (it == map_.end())
        throw TexModelError("The TeX model has no value for '" + std::string(key) + "'");
    return it->second;
}

std::string TexModel::text(std::string_view key) const
{
    auto it = map_.find(std::string(key));
    return it == map_.end() ? std::string() : it->second.text();
}

void TexModel::setList(const std::string& key, std::vector<std::string> items)
{
    // The joined text must be made before the next line moves the items away. Items GEN and EXO
    // are stored as "GEN EXO" here and as two entries in lists_.
    map_[key] = Value(inkstave::join(items, " "));
    lists_[key] = std::move(items);
}

const std::vector<std::string>& TexModel::list(std::string_view key) const
{
    // Static, so that the reference returned for an unknown key stays valid after the call.
    static const std::vector<std::string> none;
    auto it = lists_.find(key);
    return it == lists_.end() ? none : it->second;
}

std::pair<std::string, std::string> TexModel::docdir() const
{
    return {text("/qsxdocpath"), text("/qsxpath")};
}

std::string TexModel::relpath(const fs::path& p) const
{
    std::string r = saferelpath(p.string(), setup_.printdir.string());
    std::replace(r.begin(), r.end(), '\\', '/');
    return r;
}

bool TexModel::asBool(std::string_view key, std::optional<std::string> t, std::optional<std::string> f) const
{
    // An absent key is false before t or f is looked at, so asking whether a missing value differs
    // from f also gives false.
    auto it = map_.find(std::string(key));
    if (it == map_.end() || it->second.absent())
        return false;
    const Value& v = it->second;
    // When t is given, f is ignored. A truth value never equals t, whatever its text.
    if (t)
        return v.text() == *t && !v.isBool();
    if (f)
        return v.text() != *f;
    if (v.isBool())
        return v.asBool();
    const std::string s = v.text();
    return s != "%" && s != "false";
}

// Gathers all the reasons instead of stopping at the first, so the user sees them together. Keys
// the model lacks pass the check of kinds, but a missing regular font is itself a reason.
std::vector<std::string> TexModel::prePrintChecks() const
{
    std::vector<std::string> reasons;
    if (text("document/fontregular").empty())
        reasons.push_back(fillTemplate(_("Missing font ({})"), {"regular"}));
    // Values the TeX file takes as numbers, words or switches: one that is
    // none (a setting from a file others sent) refuses the print.
    for (const auto& [key, kind] : valueKinds())
        if (auto it = map_.find(key); it != map_.end())
            if (auto problem = valueProblem(key, it->second))
                reasons.push_back(*problem);
    // A text TeX cannot take whole (a running head of two million letters,
    // a variable of a word as long) is named with its length.
    // (named by the setting it comes from: the model's own keys made from
    // it, such as the running heads of odd and even pages, only when no
    // setting is)
    std::vector<std::string> settings, derived;
    // The map is unordered, so the order of the reasons found here is not fixed.
    for (const auto& [key, v] : map_)
        if (v.isText())
            if (auto problem = lengthProblem(key, v.asText())) {
                // A key with a widget in the settings vocabulary is something the user can change;
                // other keys count as derived.
                const ModelInfo* row = ModelMap::instance().find(key);
                (row && row->widget ? settings : derived).push_back(*problem);
            }
    // Derived keys are named only when no setting was too long, so one long text is not reported
    // again under each key made from it.
    reasons.insert(reasons.end(), settings.empty() ? derived.begin() : settings.begin(),
                   settings.empty() ? derived.end() : settings.end());
    // vars may be unset, and calling an empty std::function throws.
    if (setup_.vars)
        for (const auto& [name, value] : setup_.vars())
            if (auto problem = lengthProblem(name, value, true))
                reasons.push_back(*problem);
    return reasons;
}

// Top and bottom are both measured up from the lower page edge, with 2.8453 points to the
// millimetre. A height of 210mm with margins of 10 and 20 gives 597.51, less 28.45 for a top of
// 569.06, and a bottom of 56.91.
std::tuple<double, double, double> TexModel::getTextBlockSize() const
{
    static const inkstave::Regex re(R"(^\s*([0-9]*\.?[0-9]+)\s*(mm|cm|in|"|pt)?)");
    // Stands when the height setting does not begin with a number: 210 mm.
    double height = 210 * 2.8453;
    const std::string h = text("paper/height");
    if (auto m = re.search(h)) {
        const std::string unit(m->group(2));
        // Points, which also serve for a number without a unit.
        double f = 1;
        if (unit == "mm")
            f = 2.8453;
        else if (unit == "cm")
            f = 28.453;
        else if (unit == "in" || unit == "\"")
            f = 72.27;
        if (!unit.empty() || true)
            height = num(std::string(m->group(1)), 210) * f;
    }
    const double top = height - num(text("paper/topmargin"), 0) * 2.8453;
    const double bottom = num(text("paper/bottommargin"), 0) * 2.8453;
    return {height, top, bottom};
}

// Gives the introductions whose range holds the book and that no earlier call has given, so books
// must be asked about in printing order. If GEN is asked first it takes intbible, and MAT later
// gets only intnt and intgospels.
std::vector<std::string> TexModel::getinsertname(const std::string& bk)
{
    std::vector<std::string> res;
    const int b = bookNumberOf(bk);
    for (const auto& [first, last, id] : bookInserts()) {
        if (inserts.count(id))
            continue;
        if (bookNumberOf(first) <= b && b <= bookNumberOf(last)) {
            // Marks the introduction as placed and records the book it stands before.
            inserts[id] = bk;
            res.push_back(id);
        }
    }
    return res;
}

} // namespace qs
