/*
 * Holds a view's settings in three stores: values by widget id, two lists of variables, and path
 * texts by attribute name. Also supplies the fixed tables that tie configuration keys to widgets
 * and attributes. Reads of single values go through get, which tries the store and then the
 * settings-widget table; writes go through the five-parameter set, which also drops the cached
 * book references and normalises numbers. Path texts are kept as given and go through Path only
 * when pathSetting or pathListSetting reads them.
 */
#include "core/view.h"
#include "core/settingswidgets.h"

#include "core/detail/viewshared.h"

#include "core/projectsettings.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/pictures/picchecks.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

logging::Logger& viewdetail::viewLogger()
{
    return logging::named<"view">();
}

std::string gitVersionStr()
{
    // The plain program version serves twice: as the text handed to get_gitver, and as the result
    // when that gives nothing.
    return get_gitver(std::nullopt, std::string(VersionStr)).value_or(VersionStr);
}

const std::vector<ViewAttribute>& viewAttributes()
{
    // Built on the first call and kept for the rest of the run, so attributeRow can hand out
    // references to its rows. The isList column matters to setAttribute, which cuts the other rows
    // to one path.
    static const std::vector<ViewAttribute> table = {
        {"project/frontincludes", "FrontPDFs", true, "lb_inclFrontMatter"},
        {"project/backincludes", "BackPDFs", true, "lb_inclBackMatter"},
        {"project/selectscript", "customScript", false, "btn_selectScript"},
        {"project/selectxrfile", "customXRfile", false, "btn_customXrFile"},
        {"project/modulefile", "moduleFile", false, "lb_bibleModule"},
        {"paper/watermarkpdf", "watermarks", false, "lb_applyWatermark"},
        {"fancy/pageborderpdf", "pageborder", false, "lb_inclPageBorder"},
        {"fancy/sectionheaderpdf", "sectionheader", false, "lb_inclSectionHeader"},
        {"fancy/endofbookpdf", "endofbook", false, "lb_inclEndOfBook"},
        {"fancy/versedecoratorpdf", "versedecorator", false, "lb_inclVerseDecorator"},
        {"document/diffPDF", "diffPDF", false, "lb_diffPDF"},
        {"document/customfigfolder", "customFigFolder", false, "lb_selectFigureFolder"},
        {"import/impsourcepdf", "impSourcePDF", false, "lb_impSource_pdf"},
        {"import/imptgtfolder", "impTargetFolder", false, "lb_tgtFolder"},
        {"covergen/imagefile", "coverImage", false, "lb_coverImageFilename"},
        {"document/customoutputfolder", "customOutputFolder", false, ""},
    };
    return table;
}

const std::vector<std::pair<std::string, std::string>>& fontModelMap()
{
    static const std::vector<std::pair<std::string, std::string>> table = {{"fontregular", "bl_fontR"},
                                                                           {"fontbold", "bl_fontB"},
                                                                           {"fontitalic", "bl_fontI"},
                                                                           {"fontbolditalic", "bl_fontBI"},
                                                                           {"fontextraregular", "bl_fontExtraR"}};
    return table;
}

const std::vector<std::pair<std::string, std::string>>& settingMappings()
{
    static const std::vector<std::pair<std::string, std::string>> table = {{"notes/xrcallers", "crossrefs"},
                                                                           {"notes/fncallers", "footnotes"}};
    return table;
}

const std::vector<std::pair<std::string, std::string>>& activeKeys()
{
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"import/project", "updateimpProjectConfigList"}};
    return table;
}

const std::vector<std::string>& nonResetControls()
{
    static const std::vector<std::string> ids = {
        "r_book",   "r_book_multiple",       "ecb_book",      "ecb_booklist", "t_chapfrom",
        "t_chapto", "btn_chooseBibleModule", "+uiChangeLevel"};
    return ids;
}

const std::vector<std::string>& includeExts()
{
    static const std::vector<std::string> exts = {".cfg", ".txt", ".adj", ".sfm", ".tex", ".sty", ".piclist"};
    return exts;
}

const std::vector<FontSetting>& fontSettings()
{
    static const std::vector<FontSetting> table = {{"bl_fontR", ""},
                                                   {"bl_fontB", ""},
                                                   {"bl_fontI", ""},
                                                   {"bl_fontBI", ""},
                                                   {"bl_fontExtraR", "c_useFallbackFont"}};
    return table;
}

// Both forms use the same hours and minutes and differ only in punctuation. An offset of -12600
// gives a = 12600, so 3 hours and 1800 / 60 = 30 minutes: "-03'30'" and "-03:30". Seconds short of
// a full minute are dropped.
std::pair<std::string, std::string> zoneTexts(long offsetSeconds)
{
    if (offsetSeconds == 0)
        return {"Z", "Z"};
    // The sign is taken before labs removes it; dividing the negative offset itself would put a
    // minus sign into the hours and the minutes as well.
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const long a = std::labs(offsetSeconds);
    char pdf[48], xmp[48];
    std::snprintf(pdf, sizeof pdf, "%c%02ld'%02ld'", sign, a / 3600, (a % 3600) / 60);
    std::snprintf(xmp, sizeof xmp, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
    return {pdf, xmp};
}

// Quotes and backslashes inside an item get a backslash, so the item it's prints as 'it\'s'. An
// empty list gives "[]".
std::string printedList(const std::vector<std::string>& items)
{
    std::string r = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        r += i ? ", '" : "'";
        for (char c : items[i])
            r += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        r += "'";
    }
    return r + "]";
}

// ---- Construction ---------------------------------------------------------

ViewModel::ViewModel(ProjectList* prjTree, IniFile* userconfig, fs::path scriptsdir, const Options* args)
    : prjTree(prjTree), userconfig(userconfig), scriptsdir(std::move(scriptsdir)), args(args), out(&std::cout)
{
    try {
        // The parameter scriptsdir was moved from in the initialiser list and hides the member of
        // the same name, so the member has to be reached through this.
        styleEditor = std::make_unique<StyleEditor>(this, this->scriptsdir / "usfm_sb.sty");
    } catch (const std::exception& e) {
        // The base sheet is the program's own; without it the editor starts empty.
        QS_LOG(viewdetail::viewLogger(), logging::ERROR) << "Base style sheet: " << e.what();
        styleEditor = std::make_unique<StyleEditor>(this);
    }
    // Set after the try block so that the editor gets its log whichever way it was made.
    styleEditor->log = [](const std::string& msg) { QS_LOG(viewdetail::viewLogger(), logging::INFO) << msg; };
}

// Defined here and not in the header, where types such as Piclist and PicChecks are only declared:
// the unique_ptr members need the complete types to delete them.
ViewModel::~ViewModel() = default;

// ---- Value store ------------------------------------------------------------

namespace {

// Sub-values share the one store under a composed key: "x" with sub 2 becomes "x[2]", while a
// negative sub leaves the id as it is.
std::string keyOf(std::string_view wid, int sub)
{
    std::string k(wid);
    if (sub >= 0)
        k += "[" + std::to_string(sub) + "]";
    return k;
}

} // namespace

Value ViewModel::get(std::string_view wid, const Value& dflt, int sub) const
{
    // The map compares with std::less<>, so a plain id is looked up as a string_view without
    // building a string; only a sub-value needs keyOf.
    auto it = sub >= 0 ? values_.find(keyOf(wid, sub)) : values_.find(wid);
    if (it != values_.end())
        return it->second;
    // A setting the configuration did not store starts where the window's
    // widget starts (the settings-widget table), unless the caller names a
    // default of its own.
    if (dflt.absent() && sub < 0)
        return SettingsWidgets::instance().defaultOf(wid);
    // Reached with the caller's own default, or for a sub-value, which the settings-widget table
    // is not asked about.
    return dflt;
}

bool ViewModel::set(std::string_view wid, const Value& value)
{
    set(wid, value, -1);
    return true;
}

// The two unnamed flags have no effect in this base version. An "s_" value is checked before it is
// stored, so when ConversionError is thrown the old value stays.
void ViewModel::set(std::string_view wid, const Value& value, int sub, bool, bool)
{
    const std::string key = keyOf(wid, sub);
    // A changed book scope makes the cached reference list stale.
    static const std::vector<std::string_view> scopeIds = {"r_book", "ecb_booklist", "ecb_book", "t_chapfrom",
                                                           "t_chapto"};
    // The whole composed key is compared, so storing a sub-value such as "r_book[1]" leaves the
    // cached list alone.
    if (std::find(scopeIds.begin(), scopeIds.end(), key) != scopeIds.end())
        bookrefs_.reset();
    if (inkstave::startsWith(key, "s_")) {
        const auto n = value.tryNumber();
        // Text that reads as infinity or not-a-number is refused along with text that is no
        // number.
        if (!n || !std::isfinite(*n))
            throw ConversionError("Setting " + key + ": " + quoteShort(value.text()) + " is not a number");
        // The number is stored as text from f2s with precision 3, so later reads get this form and
        // not the text that was passed in.
        values_[key] = Value(f2s(*n, 3));
        return;
    }
    values_[key] = value;
}

// Looks at stored values only: an id that get answers from the settings-widget table still gives
// false here.
bool ViewModel::has(std::string_view wid) const
{
    return values_.find(wid) != values_.end();
}

std::string ViewModel::getText(std::string_view wid, const std::string& dflt) const
{
    // An absent default is passed on purpose: it lets get consult the settings-widget table, so
    // dflt counts only when neither the store nor the table has a value.
    const Value v = get(wid, Value());
    return v.absent() ? dflt : v.text();
}

double ViewModel::getNumber(std::string_view wid, double dflt) const
{
    // As in getText the table's default comes before dflt, but here dflt also replaces a value
    // that does not read as a number.
    return get(wid, Value()).tryNumber().value_or(dflt);
}

std::optional<std::string> ViewModel::apiGet(const std::string& wid, const std::optional<std::string>& dflt) const
{
    const Value v = get(wid, Value());
    if (v.absent())
        return dflt;
    return v.text();
}

void ViewModel::apiSet(const std::string& wid, const std::string& value, bool mod)
{
    set(wid, Value(value), -1, false, mod);
}

// ---- Variables ----------------------------------------------------------------

namespace {

using VarList = std::vector<std::pair<std::string, std::string>>;

// The pointer leads into the list itself, so it must not be kept across a setvar or clearvars,
// which can move or remove entries.
const std::string* findVar(const VarList& l, const std::string& k)
{
    for (const auto& [n, v] : l)
        if (n == k)
            return &v;
    return nullptr;
}

} // namespace

std::string ViewModel::getvar(const std::string& k, const std::string& dflt,
                              const std::optional<std::string>& dest) const
{
    // No dest means the publication variables and "strongs" the Strong's ones; another dest has no
    // list and gives empty text, not dflt.
    const VarList* l = !dest ? &pubvars_ : *dest == "strongs" ? &strongsvars_ : nullptr;
    if (!l)
        return {};
    const std::string* v = findVar(*l, k);
    return v ? *v : dflt;
}

// A known name is changed in place and a new one goes to the end, so names stay unique and keep
// their order. A dest without a list is ignored, as are the last two parameters.
void ViewModel::setvar(const std::string& k, const std::string& v, const std::optional<std::string>& dest, bool,
                       const std::optional<std::string>&)
{
    VarList* l = !dest ? &pubvars_ : *dest == "strongs" ? &strongsvars_ : nullptr;
    if (!l)
        return;
    for (auto& [n, val] : *l)
        if (n == k) {
            val = v;
            return;
        }
    l->emplace_back(k, v);
}

std::vector<std::string> ViewModel::allvars(const std::optional<std::string>& dest) const
{
    const VarList& l = dest && *dest == "strongs" ? strongsvars_ : pubvars_;
    std::vector<std::string> res;
    for (const auto& [n, v] : l)
        res.push_back(n);
    return res;
}

void ViewModel::clearvars()
{
    // The Strong's variables are left as they are.
    pubvars_.clear();
}

// ---- File-valued settings -----------------------------------------------------

namespace {

// The one check of attribute names: attribute and setAttribute both call it, so a misspelt name
// throws instead of reading as unset.
const ViewAttribute& attributeRow(std::string_view attr)
{
    for (const auto& a : viewAttributes())
        if (attr == a.attr)
            return a;
    throw std::invalid_argument("No file-valued setting named " + std::string(attr));
}

} // namespace

const std::vector<std::string>& ViewModel::attribute(std::string_view attr) const
{
    static const std::vector<std::string> none;
    // Called only for its exception; the row is not needed here.
    attributeRow(attr);
    auto it = attrs_.find(attr);
    // An unset attribute gives the static empty vector, since a reference to a local one would
    // dangle.
    return it == attrs_.end() ? none : it->second;
}

void ViewModel::setAttribute(std::string_view attr, std::vector<std::string> values)
{
    const ViewAttribute& row = attributeRow(attr);
    // The cut comes before empty texts are dropped, so the first text alone decides for a single
    // path: if it is empty, the setting is removed.
    if (!row.isList && values.size() > 1)
        values.resize(1);
    std::erase_if(values, [](const std::string& s) { return s.empty(); });
    // Unset is held as a missing entry, not as an empty vector.
    if (values.empty())
        attrs_.erase(std::string(attr));
    else
        attrs_[std::string(attr)] = std::move(values);
}

std::optional<std::string> ViewModel::pathSetting(std::string_view attr) const
{
    // Kept outside the try block: an unknown attribute name also throws std::invalid_argument,
    // which must reach the caller and not be taken for a path that cannot be resolved.
    const auto& v = attribute(attr);
    if (v.empty())
        return std::nullopt;
    try {
        return Path(v.front(), this).generic_string();
    } catch (const std::invalid_argument&) {
        // A text that Path rejects is given back as stored, so the setting does not look unset.
        return v.front();
    }
}

std::optional<std::vector<std::string>> ViewModel::pathListSetting(std::string_view attr) const
{
    const auto& v = attribute(attr);
    if (v.empty())
        return std::nullopt;
    std::vector<std::string> res;
    for (const auto& s : v) {
        // Each item has its own try, so one rejected text is passed through as stored while the
        // others are still resolved; the result keeps the number and order of the stored texts.
        try {
            res.push_back(Path(s, this).generic_string());
        } catch (const std::invalid_argument&) {
            res.push_back(s);
        }
    }
    return res;
}

} // namespace qs
