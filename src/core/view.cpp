#include "core/view.h"

#include "core/version.h"
#include "core/projectsettings.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/files/paths.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

namespace {

logging::Logger& viewLogger()
{
    static logging::Logger& l = logging::getLogger("view");
    return l;
}

} // namespace

std::string gitVersionStr()
{
    return get_gitver(std::nullopt, std::string(VersionStr)).value_or(VersionStr);
}

const std::vector<ViewAttribute>& viewAttributes()
{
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

std::pair<std::string, std::string> zoneTexts(long offsetSeconds)
{
    if (offsetSeconds == 0)
        return {"Z", "Z"};
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const long a = std::labs(offsetSeconds);
    char pdf[48], xmp[48];
    std::snprintf(pdf, sizeof pdf, "%c%02ld'%02ld'", sign, a / 3600, (a % 3600) / 60);
    std::snprintf(xmp, sizeof xmp, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
    return {pdf, xmp};
}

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
}

ViewModel::~ViewModel() = default;

// ---- Value store ------------------------------------------------------------

namespace {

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
    auto it = sub >= 0 ? values_.find(keyOf(wid, sub)) : values_.find(wid);
    return it == values_.end() ? dflt : it->second;
}

bool ViewModel::set(std::string_view wid, const Value& value)
{
    set(wid, value, -1);
    return true;
}

void ViewModel::set(std::string_view wid, const Value& value, int sub, bool, bool)
{
    const std::string key = keyOf(wid, sub);
    // A changed book scope makes the cached reference list stale.
    static const std::vector<std::string_view> scopeIds = {"r_book", "ecb_booklist", "ecb_book", "t_chapfrom",
                                                           "t_chapto"};
    if (std::find(scopeIds.begin(), scopeIds.end(), key) != scopeIds.end())
        bookrefs_.reset();
    if (inkstave::startsWith(key, "s_")) {
        const auto n = value.tryNumber();
        if (!n || !std::isfinite(*n))
            throw ConversionError("Setting " + key + ": '" + value.text() + "' is not a number");
        values_[key] = Value(f2s(*n, 3));
        return;
    }
    values_[key] = value;
}

bool ViewModel::has(std::string_view wid) const
{
    return values_.find(wid) != values_.end();
}

std::string ViewModel::getText(std::string_view wid, const std::string& dflt) const
{
    const Value v = get(wid, Value());
    return v.absent() ? dflt : v.text();
}

double ViewModel::getNumber(std::string_view wid, double dflt) const
{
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
    const VarList* l = !dest ? &pubvars_ : *dest == "strongs" ? &strongsvars_ : nullptr;
    if (!l)
        return {};
    const std::string* v = findVar(*l, k);
    return v ? *v : dflt;
}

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
    pubvars_.clear();
}

// ---- File-valued settings -----------------------------------------------------

namespace {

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
    attributeRow(attr);
    auto it = attrs_.find(attr);
    return it == attrs_.end() ? none : it->second;
}

void ViewModel::setAttribute(std::string_view attr, std::vector<std::string> values)
{
    const ViewAttribute& row = attributeRow(attr);
    if (!row.isList && values.size() > 1)
        values.resize(1);
    std::erase_if(values, [](const std::string& s) { return s.empty(); });
    if (values.empty())
        attrs_.erase(std::string(attr));
    else
        attrs_[std::string(attr)] = std::move(values);
}

std::optional<std::string> ViewModel::pathSetting(std::string_view attr) const
{
    const auto& v = attribute(attr);
    if (v.empty())
        return std::nullopt;
    try {
        return Path(v.front(), this).generic_string();
    } catch (const std::invalid_argument&) {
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
        try {
            res.push_back(Path(s, this).generic_string());
        } catch (const std::invalid_argument&) {
            res.push_back(s);
        }
    }
    return res;
}

// ---- Project and configuration ------------------------------------------------

void ViewModel::setProject(const Project& prj)
{
    prj_.emplace(CurrentProject{prj, ProjectInfo{prj.path, prj.prjid}, nullptr, false});
    bookrefs_.reset();
}

void ViewModel::clearProject()
{
    prj_.reset();
    cfgid_.reset();
    bookrefs_.reset();
}

const VersantoSettings* ViewModel::_getVxSettings() const
{
    if (!prj_)
        return nullptr;
    if (!prj_->settings && !prj_->settingsFailed) {
        try {
            prj_->settings = std::make_shared<VersantoSettings>(prj_->info.path);
        } catch (const std::exception& e) {
            prj_->settingsFailed = true;
            const_cast<ViewModel*>(this)->doError(_("Cannot read the project's settings"),
                                                  prj_->info.path.string() + ": " + e.what());
        }
    }
    return prj_->settings.get();
}

std::shared_ptr<const VersantoSettings> ViewModel::_getVxSettings(const std::string& prjid) const
{
    if (prj_ && prjid == prj_->info.prjid) {
        _getVxSettings();
        return prj_->settings;
    }
    if (prjTree)
        if (auto p = prjTree->findProject(prjid)) {
            try {
                return std::make_shared<VersantoSettings>(p->path);
            } catch (const std::exception& e) {
                QS_LOG(viewLogger(), logging::WARNING) << "Settings of " << prjid << ": " << e.what();
                return nullptr;
            }
        }
    _getVxSettings();
    return prj_ ? prj_->settings : nullptr;
}

fs::path ViewModel::configPath() const
{
    if (!prj_ || !cfgid_)
        return {};
    try {
        return prj_->project.srcPath(*cfgid_);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::optional<std::string> ViewModel::projectSetting(std::string_view name) const
{
    const VersantoSettings* s = _getVxSettings();
    if (!s)
        return std::nullopt;
    if (name == "dir")
        return s->dir;
    return s->get(name);
}

std::optional<std::string> ViewModel::apiProjectSetting(const std::string& key,
                                                        const std::optional<std::string>& dflt) const
{
    auto v = projectSetting(std::string_view(key));
    return v ? v : dflt;
}

bool ViewModel::setPrjid(const std::string& prjid, const std::string&, bool, bool, bool)
{
    if (!prjTree)
        return false;
    auto p = prjTree->findProject(prjid);
    if (!p)
        return false;
    setProject(*p);
    cfgid_.reset();
    return true;
}

bool ViewModel::setConfigId(const std::string& configid, bool, bool, bool loadConfig)
{
    cfgid_ = configid;
    if (loadConfig)
        readConfig(configid);
    return true;
}

// ---- Host hooks -------------------------------------------------------------------

bool ViewModel::setup_ini()
{
    setDate();
    clearReport();
    return true;
}

void ViewModel::doError(const std::string& text, const std::optional<std::string>& secondary, const ErrorOptions&)
{
    *out << text << "\n";
    if (secondary)
        *out << *secondary << "\n";
    out->flush();
}

void ViewModel::doStatus(const std::string& txt)
{
    if (!txt.empty())
        *out << "Status: "
             << " " << txt << "\n";
}

void ViewModel::waitThread(std::thread& t)
{
    if (t.joinable())
        t.join();
}

void ViewModel::setPrintBtnStatus(int, const std::string& txt)
{
    doStatus(txt);
}

void ViewModel::onIdle(std::function<void()> fn)
{
    if (fn)
        fn();
}

bool ViewModel::msgQuestion(const std::string& q1, const std::string& q2, bool dflt)
{
    *out << "Answering \"no\" to: " << q1 << "\n" << q2 << "\n";
    return dflt;
}

void ViewModel::resetToInitValues(bool)
{
    if (projectSetting("dir") == std::optional<std::string>("right"))
        set("fcb_textDirection", Value("rtl"));
}

std::pair<std::string, int> ViewModel::parse_fontname(const std::string& font) const
{
    static const inkstave::Regex trailing(R"(^(.*?)\s*(\d+)\s*$)");
    if (auto m = trailing.match(font)) {
        try {
            return {std::string(m->group(1)), std::stoi(std::string(m->group(2)))};
        } catch (const std::out_of_range&) {
        }
    }
    return {font, 0};
}

void ViewModel::onFontChanged()
{
    const Value reg = get("bl_fontR");
    if (reg.absent() || reg.text().empty())
        return;
    FontRef font;
    try {
        font = FontRef::fromConfig(reg.text());
    } catch (const std::exception& e) {
        doError(_("The regular font setting cannot be read"), reg.text() + ": " + e.what());
        return;
    }
    if (font.feats.empty()) {
        // Features that the project's language data gives for the family.
        const VersantoSettings* vs = _getVxSettings();
        if (const XmlNode* ldml = vs ? vs->ldml() : nullptr) {
            const std::string ns = kLdmlPrivateNs;
            for (const XmlNode* f : ldml->findall(".//special/{" + ns + "}external-resources/{" + ns + "}font"))
                if (f->attr("name") == font.name && f->hasAttr("features")) {
                    font.updateFeats(f->attr("features"));
                    set("bl_fontR", Value(font.asConfig()));
                    break;
                }
        }
    }
    const std::pair<const char*, std::pair<bool, bool>> faces[] = {
        {"bl_fontB", {true, false}}, {"bl_fontI", {false, true}}, {"bl_fontBI", {true, true}}};
    for (const auto& [wid, bi] : faces) {
        try {
            if (auto f = font.fromStyle(bi.first, bi.second))
                set(wid, Value(f->asConfig()));
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << "No " << wid << " face for " << font.name << ": " << e.what();
        }
    }
}

// ---- Dates, names, books ---------------------------------------------------------

void ViewModel::setDate(std::optional<std::time_t> when)
{
    const std::time_t t = when.value_or(std::time(nullptr));
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const auto [pdfzone, xmpzone] = zoneTexts(tm.tm_gmtoff);
    auto fmt = [&](const char* f) {
        char buf[64];
        return std::string(buf, std::strftime(buf, sizeof buf, f, &tm));
    };
    set("_pdfdate", Value(fmt("%Y%m%d%H%M%S") + pdfzone));
    set("_date", Value(fmt("%Y-%m-%d %H:%M:%S ") + pdfzone));
    set("_xmpdate", Value(fmt("%Y-%m-%dT%H:%M:%S") + xmpzone));
}

std::vector<std::string> ViewModel::baseTeXPDFnames(const std::optional<std::vector<std::string>>& bks, bool diff)
{
    std::vector<std::string> books;
    if (bks)
        books = *bks;
    else
        books = getBooks(std::nullopt, true).value_or(std::vector<std::string>{});
    if (books.empty())
        return {""};
    std::string bkpart;
    if (books.size() > 1)
        bkpart = books.front() + "-" + books.back();
    else if (books.front().find('.') != std::string::npos)
        bkpart = fs::path(books.front()).stem().string();
    else
        bkpart = books.front();
    const std::string cfgpart = cfgid_ && !cfgid_->empty() ? "_" + *cfgid_ : std::string();
    const std::string name = prjid() + cfgpart + "_" + bkpart + "_quir";
    if (diff)
        return {name, name + "_diff"};
    return {name};
}

std::string ViewModel::getPDFname(const std::optional<std::vector<std::string>>& bks, bool noext)
{
    const auto names = baseTeXPDFnames(bks);
    if (names.empty())
        return {};
    std::string res = names.front();
    if (!noext) {
        const auto suffix = outputPDFsuffix(getText("fcb_outputFormat"));
        if (suffix && !suffix->empty())
            res += "_" + *suffix;
    }
    return res + ".pdf";
}

namespace {

std::vector<std::string> booksOf(const inkstave::RefList& l)
{
    std::vector<std::string> res;
    for (const auto& item : l) {
        const auto& b = inkstave::itemFirst(item).book;
        const std::string bk = b.value_or("");
        if (res.empty() || res.back() != bk)
            res.push_back(bk);
    }
    return res;
}

// A chapter setting as a whole number; nothing when it does not read as one.
std::optional<int> chapterOf(const std::string& text, int dflt)
{
    const auto t = inkstave::trim(text);
    if (t.empty())
        return dflt;
    const auto n = parseNumber(t);
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e6)
        return std::nullopt;
    return static_cast<int>(roundHalfEven(*n));
}

} // namespace

std::optional<std::string> ViewModel::getBookFilename(const std::string& bk) const
{
    if (bk.empty() || bk.find_first_of("./\\") != std::string::npos)
        return std::nullopt;
    const VersantoSettings* s = _getVxSettings();
    if (!s)
        return std::nullopt;
    std::string fn = s->getBookFilename(bk);
    return fn.empty() ? std::nullopt : std::optional(fn);
}

std::vector<std::pair<std::string, fs::path>> ViewModel::getAllBooks() const
{
    std::vector<std::pair<std::string, fs::path>> res;
    if (!prj_ || prj_->info.prjid.empty())
        return res;
    for (const auto& bk : bookTables().canonical) {
        if (auto fn = getBookFilename(bk)) {
            const fs::path p = prj_->info.path / *fn;
            std::error_code ec;
            if (fs::is_regular_file(p, ec))
                res.emplace_back(bk, p);
        }
    }
    return res;
}

std::optional<std::vector<std::string>> ViewModel::apiGetBooks() const
{
    return const_cast<ViewModel*>(this)->getBooks(std::nullopt, false, true);
}

std::optional<std::vector<std::string>> ViewModel::getBooks(const std::optional<std::string>& scopeArg, bool files,
                                                            bool local)
{
    if (!prj_)
        return std::nullopt;
    const std::string scope = scopeArg.value_or(getText("r_book"));
    auto hasFile = [&](const std::string& bk) {
        auto fn = getBookFilename(bk);
        std::error_code ec;
        return fn && fs::is_regular_file(prj_->info.path / *fn, ec);
    };
    if (scope == "module") {
        auto mod = pathSetting("moduleFile");
        if (!mod || !files)
            return std::vector<std::string>{};
        return std::vector<std::string>{fs::path(*mod).generic_string()};
    }
    if (scope != "single" && !local && bookrefs_)
        return booksOf(*bookrefs_);

    inkstave::RefList bl;
    for (const auto& tok : inkstave::splitWs(getText("ecb_booklist"))) {
        try {
            bl.append(inkstave::parseRef(tok));
        } catch (const std::exception&) {
            // Lenient: an entry that does not read as a reference is left out.
        }
    }
    if (scope == "single" || bl.empty()) {
        const std::string bk = getText("ecb_book");
        if (bk.empty() || !hasFile(bk))
            return std::vector<std::string>{};
        auto chapter = [&](const char* wid, int dflt) {
            auto c = chapterOf(getText(wid), dflt);
            if (!c)
                doError(_("The chapter is not a number: ") + getText(wid),
                        _("The whole book is used instead of this bound."));
            return c.value_or(dflt);
        };
        const int from = chapter("t_chapfrom", 0);
        const int to = chapter("t_chapto", 200);
        inkstave::RefList one;
        try {
            one.append(inkstave::RefRange(inkstave::Ref(bk, from, 0), inkstave::Ref(bk, to, 200)));
        } catch (const inkstave::RefValueError&) {
            if (from <= to)
                throw;
            one.append(inkstave::RefRange(inkstave::Ref(bk, to, 0), inkstave::Ref(bk, to, 200)));
        }
        if (!local)
            bookrefs_ = one;
        return booksOf(one);
    }
    if (scope == "multiple") {
        inkstave::RefList kept;
        for (const auto& item : bl) {
            const std::string bk = inkstave::itemFirst(item).book.value_or("");
            if (!hasFile(bk))
                continue;
            if (bk == "FRT") {
                switchFRTsettings();
                continue;
            }
            if (bk == "INT" && strToBool(get("c_useSectIntros")))
                continue;
            kept.append(item);
        }
        kept.simplify(false);
        if (!local)
            bookrefs_ = kept;
        return booksOf(kept);
    }
    (void)files;
    return std::vector<std::string>{};
}

void ViewModel::switchFRTsettings()
{
    const fs::path cfgdir = configPath();
    std::error_code ec;
    const fs::path frt = cfgdir / "FRTlocal.sfm";
    if (!cfgdir.empty() && fs::is_regular_file(frt, ec) && fs::file_size(frt, ec) > 0)
        return;
    doError(_("FRT must not be included in the list of books"),
            _("The 'Front Matter' option has now been enabled for you on the Peripherals page and the contents of "
              "Versanto's FRT book has been copied to the Quireset settings location for this publication. It can "
              "be edited if needed on the View+Edit page."));
    set("c_frontmatter", generateFrontMatter("versanto"));
}

Value ViewModel::generateFrontMatter(const std::string&, bool)
{
    return Value(false);
}

// ---- Fonts and page geometry ------------------------------------------------------

std::optional<std::string> ViewModel::getFont(const std::string& style) const
{
    for (const auto& [sect, wid] : fontModelMap())
        if (sect == "font" + style) {
            const Value v = get(wid, Value());
            return v.absent() ? std::nullopt : std::optional(v.text());
        }
    return std::nullopt;
}

void ViewModel::setFont(const std::string& btn, const std::string& name, const std::string& style)
{
    set(btn + "/name", Value(name));
    set(btn + "/style", Value(style));
}

void ViewModel::updateFont2BaselineRatio()
{
    const double ls = getNumber("s_linespacing", 0);
    if (ls != 0)
        font2baselineRatio = getNumber("s_fontsize", 0) / ls;
}

std::pair<double, double> ViewModel::calcPageSize() const
{
    static const inkstave::Regex re(R"(^\s*(\d+(?:\.\d*)?|\.\d+)\s*("|\w*)\s*[,xX]\s*(\d+(?:\.\d*)?|\.\d+)\s*("|\w*))");
    auto unit = [](std::string_view u) {
        if (u == "cm")
            return 10.0;
        if (u == "in" || u == "\"")
            return 25.4;
        return 1.0;
    };
    const std::string ps = getText("ecb_pagesize");
    if (auto m = re.match(ps)) {
        const double w = parseNumber(m->group(1)).value_or(148) * unit(m->group(2));
        const double h = parseNumber(m->group(3)).value_or(210) * unit(m->group(4));
        return {w, h};
    }
    return {148.0, 210.0};
}

namespace {

double asmm(double v)
{
    return v * 25.4 / 72.27;
}

} // namespace

std::pair<double, double> ViewModel::calcBodyHeight() const
{
    const double linespacing = asmm(getNumber("s_linespacing"));
    double bottom = getNumber("s_bottommargin");
    const double top = getNumber("s_topmargin");
    if (auto f = getFont("regular"))
        if (auto fm = fontMetrics(*f); fm && fm->upem > 0)
            bottom -= std::fabs(fm->descent) / fm->upem * asmm(getNumber("s_fontsize"));
    return {calcPageSize().second - bottom - top, linespacing};
}

Margins ViewModel::getMargins() const
{
    Margins m;
    std::optional<std::string> hfont = styleValue("h", "font");
    if (!hfont || hfont->empty())
        hfont = getFont("regular");
    if (!hfont || hfont->empty())
        return m;
    // Without the font's file the header is placed as if its ascent were
    // 0.7 of the size, which makes no correction.
    double headHeight = 0.7;
    if (auto fm = fontMetrics(*hfont); fm && fm->upem > 0)
        headHeight = fm->ascent / fm->upem;
    const double fontsize = asmm(getNumber("s_fontsize"));
    const double linespace = asmm(getNumber("s_linespacing"));
    double hscale = 1.0;
    if (auto fs = styleValue("h", "FontSize"))
        hscale = parseNumber(*fs).value_or(1.0);
    m.headerFontSize = hscale * fontsize;
    m.margin = getNumber("s_margins");
    m.topMargin = getNumber("s_topmargin") + linespace - fontsize;
    m.bottomMargin = getNumber("s_bottommargin");
    m.headerPosition = getNumber("s_topmargin") - asmm(getNumber("s_headerposition")) - 0.7 * m.headerFontSize;
    m.footerPosition = asmm(getNumber("s_footerposition"));
    m.headerLabel = m.headerPosition - (headHeight - 0.7) * m.headerFontSize;
    m.footerLabel = strToBool(get("c_noinkinmargin"))
                        ? m.bottomMargin
                        : m.bottomMargin - m.footerPosition - headHeight * m.headerFontSize;
    m.rulerPosition = asmm(getNumber("s_headerposition") - getNumber("s_rhruleposition"));
    return m;
}

bool ViewModel::onNumTabsChanged()
{
    if (loadingConfig)
        return false;
    const Margins m = getMargins();
    set("l_margin2header", Value(f2s(m.headerLabel, 1) + "mm"));
    set("l_footer2edge", Value(f2s(m.footerLabel, 1) + "mm"));
    return true;
}

std::optional<FontMetrics> ViewModel::fontMetrics(const std::string& fontref) const
{
    try {
        const FontRef f =
            fontref.find('|') == std::string::npos ? FontRef(fontref, "Regular") : FontRef::fromConfig(fontref);
        const auto tt = f.getTtfont();
        if (!tt || !tt->filename)
            return std::nullopt;
        return FontMetrics{tt->ascent, tt->descent, static_cast<double>(tt->upem)};
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::DEBUG) << "No metrics for font " << fontref << ": " << e.what();
        return std::nullopt;
    }
}

std::optional<std::string> ViewModel::styleValue(const std::string&, const std::string&) const
{
    return std::nullopt;
}

std::pair<std::string, std::string> ViewModel::picMedia(const std::string&, const std::optional<std::string>&)
{
    return {"", ""};
}

// ---- Operations by name -------------------------------------------------------------

namespace {

std::string pyNum(double d)
{
    return reprDouble(d);
}

struct ActionTable {
    std::mutex m;
    std::map<std::string, ViewModel::Action> actions;
    ActionTable()
    {
        auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("None"); };
        actions["getPDFname"] = [](ViewModel& v) { return v.getPDFname(); };
        actions["getBooks"] = [](ViewModel& v) {
            auto b = v.getBooks(std::nullopt);
            return b ? printedList(*b) : std::string("None");
        };
        actions["baseTeXPDFnames"] = [](ViewModel& v) { return printedList(v.baseTeXPDFnames()); };
        actions["calcPageSize"] = [](ViewModel& v) {
            auto [w, h] = v.calcPageSize();
            return "(" + pyNum(w) + ", " + pyNum(h) + ")";
        };
        actions["calcBodyHeight"] = [](ViewModel& v) {
            auto [b, l] = v.calcBodyHeight();
            return "(" + pyNum(b) + ", " + pyNum(l) + ")";
        };
        actions["getMargins"] = [](ViewModel& v) {
            const Margins m = v.getMargins();
            std::string r = "(";
            for (double d : {m.margin, m.topMargin, m.bottomMargin, m.headerPosition, m.footerPosition, m.rulerPosition,
                             m.headerLabel, m.footerLabel, m.headerFontSize})
                r += (r.size() > 1 ? ", " : "") + pyNum(d);
            return r + ")";
        };
        actions["getFont"] = [opt](ViewModel& v) { return opt(v.getFont()); };
        actions["setDate"] = [](ViewModel& v) {
            v.setDate();
            return std::string("None");
        };
        actions["updateFont2BaselineRatio"] = [](ViewModel& v) {
            v.updateFont2BaselineRatio();
            return std::string("None");
        };
        actions["onNumTabsChanged"] = [](ViewModel& v) { return std::string(v.onNumTabsChanged() ? "True" : "False"); };
        actions["getAllBooks"] = [](ViewModel& v) {
            std::vector<std::string> bks;
            for (const auto& [b, p] : v.getAllBooks())
                bks.push_back(b);
            return printedList(bks);
        };
        actions["prjid"] = [](ViewModel& v) { return v.project() ? v.prjid() : std::string("None"); };
        actions["cfgid"] = [opt](ViewModel& v) { return opt(v.configId()); };
        actions["VersionStr"] = [](ViewModel&) { return std::string(VersionStr); };
        actions["ConfigVersion"] = [](ViewModel&) { return std::string(ConfigVersion); };
    }
};

ActionTable& actionTable()
{
    static ActionTable t;
    return t;
}

} // namespace

void ViewModel::registerAction(const std::string& name, Action fn)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    t.actions[name] = std::move(fn);
}

const ViewModel::Action* ViewModel::findAction(const std::string& name)
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    auto it = t.actions.find(name);
    return it == t.actions.end() ? nullptr : &it->second;
}

std::vector<std::string> ViewModel::actionNames()
{
    auto& t = actionTable();
    std::lock_guard g(t.m);
    std::vector<std::string> res;
    for (const auto& [n, f] : t.actions)
        res.push_back(n);
    return res;
}

} // namespace qs
