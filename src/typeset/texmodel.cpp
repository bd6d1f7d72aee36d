#include "typeset/texmodel.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/files/paths.h"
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

namespace {

std::string fixed(double x, int dp)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dp, x);
    return buf;
}

double num(const std::string& s, double d)
{
    return asfloat(s, d);
}

const std::map<std::string, std::string>& mirrorRL()
{
    static const std::map<std::string, std::string> m = {{"\\lastref", "\\firstref"}, {"\\firstref", "\\lastref"}};
    return m;
}

const std::map<std::string, std::string>& swapRL()
{
    static const std::map<std::string, std::string> m = {{"left", "right"}, {"center", "center"}, {"right", "left"}};
    return m;
}

const char* const kTocLeaders[] = {"", "\\hskip .5pt .\\hskip .5pt", "\\hskip 3pt .\\hskip 3pt",
                                   "\\hskip 6pt \\emdash\\hskip 3pt", "\\hrule"};

// Book range -> section-introduction id, in placing order.
const std::vector<std::tuple<const char*, const char*, const char*>>& bookInserts()
{
    static const std::vector<std::tuple<const char*, const char*, const char*>> t = {
        {"GEN", "REV", "intbible"},    {"GEN", "MAL", "intot"},      {"GEN", "DEU", "intpent"},
        {"JOS", "EST", "inthistory"},  {"JOB", "SNG", "intpoetry"},  {"ISA", "MAL", "intprophesy"},
        {"TOB", "LAO", "intdc"},       {"MAT", "REV", "intnt"},      {"MAT", "JHN", "intgospels"},
        {"ROM", "PHM", "intepistles"}, {"HEB", "REV", "intletters"},
    };
    return t;
}

int bookNumberOf(std::string_view code)
{
    const auto& bn = bookTables().booknumbers;
    auto it = bn.find(code);
    return it == bn.end() || it->second == 0 ? 200 : it->second;
}

std::string localDate(std::time_t t, const char* fmt)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw TexModelError("Cannot read the TeX template " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    if (t.rfind("\xEF\xBB\xBF", 0) == 0)
        t.erase(0, 3);
    return t;
}

} // namespace

const std::vector<BorderRow>& borders()
{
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
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"title page", "title"},
        {"half title page", "halftitle"},
        {"promotional page", "promo"},
        {"imprimatur", "imprimatur"},
        {"publication data", "pubdata"},
        {"foreword", "foreword"},
        {"preface", "preface"},
        {"table of contents", "contents"},
        {"alphabetical contents", "alphacontents"},
        {"table of abbreviations", "abbreviations"},
        {"bible introduction", "intbible"},
        {"old testament introduction", "intot"},
        {"pentateuch introduction", "intpent"},
        {"history introduction", "inthistory"},
        {"poetry introduction", "intpoetry"},
        {"prophecy introduction", "intprophesy"},
        {"deuterocanon introduction", "intdc"},
        {"new testament introduction", "intnt"},
        {"gospels introduction", "intgospels"},
        {"epistles introduction", "intepistles"},
        {"letters introduction", "intletters"},
        {"chronology", "chron"},
        {"weights and measures", "measures"},
        {"map index", "maps"},
        {"lxx quotes in nt", "lxxquotes"},
        {"cover", "cover"},
        {"spine", "spine"},
    };
    return t;
}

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

TexModel::TexModel(ModelView& view, TexSetup setup, bool inArchive)
    : view_(view), setup_(std::move(setup)), inArchive_(inArchive)
{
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
    update();
}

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
    map_[key] = Value(inkstave::join(items, " "));
    lists_[key] = std::move(items);
}

const std::vector<std::string>& TexModel::list(std::string_view key) const
{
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

void TexModel::setDate()
{
    if (setup_.stampDate) {
        setup_.stampDate();
        return;
    }
    const std::time_t t = setup_.now ? *setup_.now : std::time(nullptr);
    std::tm loc{};
    localtime_r(&t, &loc);
    const long off = loc.tm_gmtoff;
    std::string zone = "Z";
    const long hours = std::labs(off) / 3600, mins = (std::labs(off) % 3600) / 60;
    if (hours != 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%c%02ld'%02ld'", off < 0 ? '-' : '+', hours, mins);
        zone = buf;
    }
    std::string xmpzone = zone;
    std::replace(xmpzone.begin(), xmpzone.end(), '\'', ':');
    if (!xmpzone.empty() && xmpzone.back() == ':')
        xmpzone.pop_back();
    view_.set("_pdfdate", Value(localDate(t, "%Y%m%d%H%M%S") + zone));
    view_.set("_date", Value(localDate(t, "%Y-%m-%d %H:%M:%S ") + zone));
    view_.set("_xmpdate", Value(localDate(t, "%Y-%m-%dT%H:%M:%S") + xmpzone));
}

void TexModel::updatefields(const std::vector<std::string>* keys)
{
    const ModelMap& mm = ModelMap::instance();
    auto fill = [&](const ModelInfo& row) {
        try {
            map_[row.key()] = row.evaluate(view_, this);
        } catch (const std::exception& e) {
            if (inkstave::startsWith(row.key(), "scripts/"))
                map_[row.key()] = Value();
            else
                throw TexModelError("In TeXModel with key " + row.key() + ", " + e.what());
        }
    };
    if (keys) {
        for (const auto& k : *keys)
            if (const ModelInfo* row = mm.find(k))
                fill(*row);
    } else {
        for (const ModelInfo& row : mm)
            fill(row);
    }
    // Fonts: the font reference's own TeX form (style flags and features)
    // where the font can be read; otherwise the vocabulary's plain form.
    for (const char* k : {"document/fontregular", "document/fontbold", "document/fontitalic", "document/fontbolditalic",
                          "document/fontextraregular"}) {
        const ModelInfo* row = mm.find(k);
        if (!row || !row->widget)
            continue;
        const Value raw = view_.get(*row->widget);
        if (!raw.isSet())
            continue;
        try {
            map_[k] = Value(FontRef::fromConfig(raw.text()).asTeXFont(inArchive_));
        } catch (const std::exception&) {
            // keep the plain form
        }
    }
    for (const auto& o : TeXpert::table()) {
        Value v = view_.get(widgetName(o));
        map_["texpert/" + o.ident] = v.absent() ? o.convert(o.defaultValue()) : o.convert(v);
    }
}

void TexModel::update()
{
    setDate();
    updatefields();
    if (!setup_.prjid.empty())
        map_["project/id"] = Value(setup_.prjid);

    const fs::path& C = setup_.cfgdir;
    map_["document/directory"] = Value(".");
    map_["project/adjlists"] = Value(relpath(C / "AdjLists") + "/");
    map_["project/triggers"] = Value(relpath(C / "triggers") + "/");
    map_["project/piclists"] = Value(relpath(setup_.printdir / "tmpPicLists") + "/");
    map_["config/name"] = Value(setup_.cfgid);
    map_["/qsxrpath"] = Value(relpath(setup_.prjdir));
    map_["/cfgrpath"] = Value(relpath(C));
    map_["/quireset_version"] = Value(VersionStr);
    map_["/quireset_gitversion"] = Value(setup_.gitversion.empty() ? std::string(VersionStr) : setup_.gitversion);

    processHdrFtr();

    std::string picdir = "figures";
    for (const char* d : {"Figures", "figures"})
        if (fs::is_directory(setup_.prjdir / d)) {
            picdir = d;
            break;
        }
    map_["project/picdir"] = Value(relpath(setup_.prjdir / picdir));
    map_["/modspath"] = Value(relpath(C / "quireset-mods.tex"));
    map_["/premodspath"] = Value(relpath(C / "quireset-premods.tex"));
    if (!has("document/diglotcfgrpath"))
        map_["document/diglotcfgrpath"] = Value("");

    {
        const double ls = num(text("paragraph/linespacing"), 15.0);
        const double base = num(text("texpert/linespacebase"), 14.0);
        const double ff = num(text("paper/fontfactor"), 1.0);
        map_["paragraph/linespacingfactor"] = Value(f2s(ls / (base == 0 ? 14.0 : base) / (ff == 0 ? 1.0 : ff), 8));
    }
    const fs::path hyph = setup_.shareddir / ("hyphen-" + setup_.prjid + ".tex");
    map_["paragraph/ifhavehyphenate"] = Value(!setup_.prjid.empty() && fs::exists(hyph) ? "" : "%");

    if (text("project/ifusemodssty").empty() && has("project/ifusemodssty") && !C.empty()) {
        std::error_code ec;
        const fs::path mods = C / "quireset-mods.sty", old = setup_.printdir / "Proofsheet-mods.sty";
        if (!fs::exists(mods, ec) && fs::exists(old, ec))
            fs::copy_file(old, mods, ec);
    }

    {
        double width = 148;
        try {
            width = convert2mm(text("paper/width"));
        } catch (const std::exception&) {
        }
        if (text("paper/ifaddgutter") == "true")
            width -= num(text("paper/gutter"), 0);
        map_["paper/pagegutter"] = Value(fixed(width, 2) + "mm");
    }

    const ModelInfo* fr = ModelMap::instance().find("document/fontregular");
    const Value regular = fr && fr->widget ? view_.get(*fr->widget) : Value();
    if (regular.isSet()) {
        bool ctx = false;
        try {
            ctx = FontRef::fromConfig(regular.text()).isCtxtSpace;
        } catch (const std::exception&) {
        }
        if (ctx) {
            map_["document/spacecntxtlztn"] = Value("2");
            map_["document/ifletter"] = Value("%");
            map_["document/letterspace"] = Value(0);
        } else {
            map_["document/spacecntxtlztn"] = Value("0");
        }
        calculateMargins();
    }

    if (inArchive_) {
        for (const auto& b : borders()) {
            if (text(b.key).empty())
                continue;
            if (b.dflt[0] == '\\') {
                std::vector<std::string> lines;
                if (auto files = view_.pathListSetting(b.attr))
                    for (const auto& f : *files)
                        lines.push_back(
                            fillTemplate(b.dflt, {"../shared/quireset/" + fs::path(f).filename().string()}));
                else if (auto f = view_.pathSetting(b.attr))
                    lines.push_back(fillTemplate(b.dflt, {"../shared/quireset/" + fs::path(*f).filename().string()}));
                map_[b.key] = Value(inkstave::join(lines, "\n"));
            } else {
                auto f = view_.pathSetting(b.attr);
                map_[b.key] = Value("../shared/quireset/" + (f ? fs::path(*f).filename().string() : b.dflt));
            }
        }
    }

    if (text("fancy/versedecorator") != "%" && has("fancy/versedecorator")) {
        const std::string type = text("fancy/versedecoratortype");
        map_["fancy/versedecoratorisfile"] = Value(type == "file" ? "" : "%");
        map_["fancy/versedecoratorisayah"] = Value(type == "ayah" ? "" : "%");
    } else {
        map_["fancy/versedecoratorisfile"] = Value("%");
        map_["fancy/versedecoratorisayah"] = Value("%");
    }
    map_["notes/abovenotetotal"] =
        Value(f2s(num(text("notes/abovenotespace"), 0) + num(text("notes/belownoterulespace"), 0)));
    const Value gridOffset = view_.get("fcb_gridOffset");
    if (gridOffset.isText() && gridOffset.asText() == "margin") {
        map_["grid/xoffset_"] = map_["paper/margins"];
        map_["grid/yoffset_"] = map_["paper/topmargin"];
    } else {
        map_["grid/xoffset_"] = Value("0.0");
        map_["grid/yoffset_"] = Value("0.0");
    }
    for (const char* k : {"project/frontfile", "project/quiresetstyfile_", "diglot/quiresetstyfile_"})
        if (!has(k))
            map_[k] = Value("");
    const Value crop = at("paper/cropmarks");
    map_["paper/ifcropmarks"] =
        Value(crop.isSet() && strToBool(crop) && num(text("finishing/pgsperspread"), 1) < 2 ? "true" : "false");

    {
        if (!has("document/tocleaders") || at("document/tocleaders").absent())
            map_["document/tocleaders"] = Value(0);
        int n = static_cast<int>(num(text("document/tocleaders"), 0));
        if (n < 0 || n > 4)
            n = 0;
        map_["document/iftocleaders"] = Value(n > 0 ? "" : "%");
        map_["document/tocleaderstyle"] = Value(kTocLeaders[n]);
        map_["document/tocleaderrule"] = Value(n == 4 ? "hrule" : "");
    }
    calcRuleParameters();

    {
        const Value inclSpine = at("cover/includespine");
        if (inclSpine.isSet() && strToBool(inclSpine)) {
            std::string w = text("cover/spinewidth");
            if (w.empty())
                w = "0mm";
            auto p = w.find("mm");
            if (p != std::string::npos)
                w.erase(p, 2);
            map_["cover/spinewidth_"] = Value(num(w, 0));
        } else if (at("cover/covercropmarks").isSet() && strToBool(at("cover/covercropmarks"))) {
            map_["cover/spinewidth_"] = Value(0);
        } else {
            map_["cover/spinewidth_"] = Value(-0.1);
        }
    }
    map_["project/intfile"] = Value("");
    if (text("cover/makecoverpage") != "%")
        map_["transparency_"] = Value("false");

    {
        const std::string pl(inkstave::trim(text("project/plugins")));
        plugins.clear();
        if (!pl.empty() && pl[0] != '\\') {
            static const inkstave::Regex sep(R"([ ,]+)");
            for (const auto& w : sep.split(pl))
                if (!w.empty())
                    plugins.insert(w);
            map_["project/plugins"] = Value("");
        }
    }
    if (text("header/chvseparator") == ":")
        map_["chvssep_"] = Value(view_.projectSetting("ChapterVerseSeparator").value_or(":"));
    else
        map_["chvssep_"] = map_["header/chvseparator"];
    {
        std::string r = view_.projectSetting("RangeIndicator").value_or("-");
        auto bar = r.rfind('|');
        if (bar != std::string::npos)
            r.erase(0, bar + 1);
        map_["rangesep_"] = Value(r == "-" ? std::string("\u2013") : r);
    }
}

void TexModel::calcRuleParameters()
{
    std::optional<std::string> foot, end;
    std::vector<std::string> markers;
    for (const char* k : {"fn", "xr"}) {
        if (text(std::string("notes/") + k + "pos") == "endnote") {
            markers.push_back(std::string("\\NoteAtEnd{") + k[0] + "}");
            if (!end)
                end = k;
        } else if (!foot) {
            foot = k;
        }
    }
    auto rule = [&](const char* R, const std::optional<std::string>& kind) -> std::string {
        if (!kind)
            return "";
        const std::string& k = *kind;
        const int pos = static_cast<int>(num(text("notes/" + k + "ruleposn"), 0));
        std::string left = "\\hskip " + fixed(num(text("notes/" + k + "ruleindent"), 0), 2) + " mm";
        std::string right = "\\hss";
        if (pos == 2 || pos == 4)
            std::swap(left, right);
        if (pos == 5)
            left = "\\hss";
        std::vector<std::string> lines;
        const std::string r(R);
        if (pos < 3 || pos == 5) {
            lines.push_back("\\def\\" + r + "NoteRuleLeftIndent{" + left + "}");
            lines.push_back("\\def\\" + r + "NoteRuleRightIndent{" + right + "}");
        } else {
            lines.push_back("\\def\\" + r + "NoteRuleLeftIndent{\\ifodd\\pageno " + left + "\\else " + right + "\\fi}");
            lines.push_back("\\def\\" + r + "NoteRuleRightIndent{\\ifodd\\pageno " + right + "\\else " + left +
                            "\\fi}");
        }
        const std::string thick = text("notes/" + k + "rulethick");
        lines.push_back("\\def\\" + r + "NoteRuleThickness{" + (thick.empty() ? std::string("0.4") : thick) + " pt}");
        lines.push_back("\\def\\" + r + "NoteRuleWidth{" + fixed(num(text("notes/" + k + "rulelength"), 100) / 100, 2) +
                        "}");
        const std::string n = k == "fn" ? "note" : k == "xr" ? "xref" : "study";
        const double b = num(text("notes/below" + n + "rulespace"), 0);
        lines.push_back("\\def\\Below" + r + "NoteRuleSpace{" + fixed(b, 1) + " pt}");
        const double a = num(text("notes/above" + n + "space"), 0) + b;
        lines.push_back("\\Above" + (r == "Foot" ? std::string() : r) + "NoteSpace=" + fixed(a, 1) + " pt");
        return inkstave::join(lines, "\n");
    };
    map_["noterules/foot"] = Value(rule("Foot", foot));
    map_["noterules/end"] = Value(rule("End", end));
    map_["noterules/study"] = Value(rule("Study", std::string("sn")));
    map_["noterules/endnotemarkers"] = Value(inkstave::join(markers, "\n"));
}

std::string TexModel::addLR(const std::string& t, bool pri)
{
    static const std::set<std::string> refs = {"\\firstref", "\\lastref",       "\\rangeref", "\\pagenumber",
                                               "\\hrsmins",  "\\isodate\\book", "\\bookalt"};
    if (refs.count(t))
        return pri ? t + "L" : "\\cstyle{hR}{" + t + "R}";
    if (t == "\\empty")
        return t;
    return pri ? "\\headfootL{" + t + "}" : "\\headfootR{" + t + "}";
}

std::string TexModel::mirrorHeaders(const std::string& h, bool dig) const
{
    const auto& m = mirrorRL();
    if (dig && !h.empty() && (h.back() == 'L' || h.back() == 'R')) {
        auto it = m.find(h.substr(0, h.size() - 1));
        return it == m.end() ? h : it->second + h.back();
    }
    auto it = m.find(h);
    return it == m.end() ? h : it->second;
}

void TexModel::processHdrFtr()
{
    const bool diglot = has("document/ifdiglot") && text("document/ifdiglot").empty();
    auto mapped = [&](const std::string& key, const std::string& sidekey) {
        std::string t = text(key);
        auto it = hdrmappings_.find(t);
        if (it != hdrmappings_.end())
            t = it->second;
        if (diglot)
            t = addLR(t, text(sidekey) == "Pri");
        return t;
    };
    const std::string ftr = mapped("footer/ftrcenter", "footer/ftrcenterside");
    map_["footer/oddcenter"] = Value(ftr);
    map_["footer/evencenter"] = Value(ftr);
    if (has("footer/ifftrtitlepagenum") && text("footer/ifftrtitlepagenum").empty()) {
        const std::string pn = addLR("\\pagenumber", text("footer/ftrcenterside") == "Pri");
        map_["footer/titleoddcenter"] = Value(pn);
        map_["footer/titleevencenter"] = Value(pn);
    } else if (has("footer/ifprintconfigname") && text("footer/ifprintconfigname").empty()) {
        map_["footer/titleoddcenter"] = Value(setup_.cfgid);
        map_["footer/titleevencenter"] = Value(setup_.cfgid);
    } else {
        map_["footer/titleevencenter"] = map_["footer/evencenter"];
        map_["footer/titleoddcenter"] = map_["footer/oddcenter"];
    }
    const bool mirror = asBool("header/mirrorlayout");
    auto isRef = [](const std::string& t) {
        return inkstave::startsWith(t, "\\first") || inkstave::startsWith(t, "\\last") ||
               inkstave::startsWith(t, "\\range");
    };
    for (const char* side : {"left", "center", "right"}) {
        const std::string s(side);
        const std::string t = mapped("header/hdr" + s, "header/hdr" + s + "side");
        map_["header/odd" + s] = Value(t);
        map_["header/noVodd" + s] = Value(isRef(t) ? std::string("\\empty") : t);
        if (mirror) {
            const std::string other = swapRL().at(s);
            const std::string mt = mirrorHeaders(t, diglot);
            map_["header/even" + other] = Value(mt);
            map_["header/noVeven" + other] = Value(isRef(t) ? std::string("\\empty") : mt);
        } else {
            map_["header/even" + s] = Value(t);
            map_["header/noVeven" + s] = Value(isRef(t) ? std::string("\\empty") : t);
        }
    }
    if (diglot && asBool("document/diglotadjcenter")) {
        static const std::string fill = "\\ifdiglot\\ifseriesdiglot\\else\\hskip 0pt plus 0fil\\fi\\fi";
        for (const char* k :
             {"header/oddcenter", "header/evencenter", "footer/oddcenter", "footer/evencenter",
              "footer/titleevencenter", "footer/titleoddcenter", "header/noVevencenter", "header/noVoddcenter"}) {
            const std::string key(k);
            const bool even = key.find("even") != std::string::npos;
            map_[key] = Value(mirror && even ? fill + text(key) : text(key) + fill);
        }
    }
}

void TexModel::calculateMargins()
{
    std::array<double, 9> m{};
    if (setup_.margins) {
        m = setup_.margins();
    } else {
        auto vnum = [&](const char* wid, double d) {
            auto n = view_.get(wid).tryNumber();
            return n ? *n : d;
        };
        auto asmm = [](double v) { return v * 25.4 / 72.27; };
        const double fontsize = asmm(vnum("s_fontsize", 12));
        const double linespace = asmm(vnum("s_linespacing", 15));
        m[0] = vnum("s_margins", 12);
        m[1] = vnum("s_topmargin", 16) + linespace - fontsize;
        m[2] = vnum("s_bottommargin", 10);
        m[3] = vnum("s_topmargin", 16) - asmm(vnum("s_headerposition", 12)) - 0.7 * fontsize;
        m[4] = asmm(vnum("s_footerposition", 12));
        m[5] = asmm(vnum("s_headerposition", 12) - vnum("s_rhruleposition", 10));
        m[8] = fontsize;
    }
    const double side = m[0] > 0 ? m[0] : 12.0; // ratios need a positive side margin
    map_["paper/topmarginfactor"] = Value(f2s(m[1] / side));
    map_["paper/bottommarginfactor"] = Value(f2s(m[2] / side));
    map_["paper/headerposition"] = Value(f2s(m[3] / side));
    map_["paper/footerposition"] = Value(f2s(m[4] / side));
    map_["paper/ruleposition"] = Value(f2s(m[5] * 72.27 / 25.4));
}

bool TexModel::asBool(std::string_view key, std::optional<std::string> t, std::optional<std::string> f) const
{
    auto it = map_.find(std::string(key));
    if (it == map_.end() || it->second.absent())
        return false;
    const Value& v = it->second;
    if (t)
        return v.text() == *t && !v.isBool();
    if (f)
        return v.text() != *f;
    if (v.isBool())
        return v.asBool();
    const std::string s = v.text();
    return s != "%" && s != "false";
}

std::vector<std::string> TexModel::prePrintChecks() const
{
    std::vector<std::string> reasons;
    if (text("document/fontregular").empty())
        reasons.push_back(fillTemplate(_("Missing font ({})"), {"regular"}));
    return reasons;
}

std::tuple<double, double, double> TexModel::getTextBlockSize() const
{
    static const inkstave::Regex re(R"(^\s*([0-9]*\.?[0-9]+)\s*(mm|cm|in|"|pt)?)");
    double height = 210 * 2.8453;
    const std::string h = text("paper/height");
    if (auto m = re.search(h)) {
        const std::string unit(m->group(2));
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

std::vector<std::string> TexModel::getinsertname(const std::string& bk)
{
    std::vector<std::string> res;
    const int b = bookNumberOf(bk);
    for (const auto& [first, last, id] : bookInserts()) {
        if (inserts.count(id))
            continue;
        if (bookNumberOf(first) <= b && b <= bookNumberOf(last)) {
            inserts[id] = bk;
            res.push_back(id);
        }
    }
    return res;
}

std::string TexModel::fillLine(std::string_view line, const TexModel* side, const std::string& sidecode) const
{
    std::string out;
    out.reserve(line.size() + 32);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '{' && i + 1 < line.size() && line[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && i + 1 < line.size() && line[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{') {
            const auto close = line.find('}', i);
            if (close == std::string_view::npos)
                throw TexModelError("Unclosed placeholder in the TeX template line: " + std::string(line));
            const std::string key(line.substr(i + 1, close - i - 1));
            if (side && key == "s_") {
                out += sidecode;
            } else if (inkstave::startsWith(key, "diglot[") && key.back() == ']') {
                if (!side)
                    throw TexModelError("The TeX template names '" + key + "' outside a diglot line");
                out += templateText(side->at(key.substr(7, key.size() - 8)));
            } else {
                auto it = map_.find(key);
                if (it == map_.end())
                    throw TexModelError("The TeX template names '" + key + "', which the TeX model does not hold");
                out += templateText(it->second);
            }
            i = close;
        } else {
            out += c;
        }
    }
    return rtrim(std::move(out));
}

std::vector<std::string> TexModel::doqsxfile(const std::string& fname, bool diglots, const std::string& templ,
                                             const std::vector<std::string>* beforelast,
                                             std::optional<std::size_t> index)
{
    std::vector<std::string> res;
    auto withFile = [&](const std::string& f) { return fillTemplate(templ, {f}); };
    if (diglots) {
        res.push_back("\\zglot|L\\*");
        res.push_back(withFile(fname));
    } else {
        if (beforelast)
            res.insert(res.end(), beforelast->begin(), beforelast->end());
        res.push_back(withFile(fname));
    }
    if (!index || !diglots)
        return res;
    for (const auto& [code, m] : this->diglots) {
        res.push_back("\\zglot|" + code + "\\*");
        if (beforelast)
            res.insert(res.end(), beforelast->begin(), beforelast->end());
        const auto& books = m->list("project/books");
        res.push_back(withFile(*index < books.size() ? books[*index] : fname));
    }
    res.push_back("\\zglot|\\*");
    res.push_back("\\diglottrue");
    return res;
}

std::vector<std::string> TexModel::qsxfileLines(const std::string& filedir, const std::string& extra, bool diglots)
{
    std::vector<std::string> res;
    std::string rel = saferelpath(filedir, setup_.printdir.string());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    res.push_back("\\QsxFilePath={" + rel + "/}");
    const auto& ids = list("project/bookids");
    const auto& books = list("project/books");
    const auto& nonScripture = bookTables().nonScriptureBooks;
    const auto& oneCh = bookTables().oneChbooks;
    const std::vector<std::string> serial = inkstave::split(text("document/diglotserialbooks"), " ");
    bool flag = false, numbered = false;
    for (std::size_t i = 0; i < ids.size() && i < books.size(); ++i) {
        const std::string& f = ids[i];
        std::string n = books[i];
        if (!extra.empty()) {
            auto dot = n.find('.');
            n = dot == std::string::npos ? n + extra : n.substr(0, dot) + extra + n.substr(dot);
        }
        const bool scripture = !nonScripture.count(f);
        if (scripture != flag) {
            flag = scripture;
            res.push_back(scripture ? "\\scripturebooktrue" : "\\scripturebookfalse");
        }
        if (asBool("project/sectintros")) {
            auto ins = getinsertname(f);
            if (!ins.empty()) {
                if (!diglots)
                    res.push_back("\\diglotfalse");
                for (const auto& id : ins) {
                    const std::string T = asBool("project/periphpagebreak")
                                              ? "\\intropages{{}}"
                                              : "\\prepusfm\\zgetperiph|{}\\*\\unprepusfm";
                    auto l = doqsxfile(id, diglots, T, nullptr, std::nullopt);
                    res.insert(res.end(), l.begin(), l.end());
                }
                if (diglots)
                    res.push_back("\\diglottrue");
            }
        }
        std::vector<std::string> beforelast;
        if (i + 1 == ids.size()) {
            beforelast.push_back("\\lastqsxfiletrue");
            if (has("project/ifcolophon") && text("project/ifcolophon").empty() &&
                text("project/pgbreakcolophon") != "%")
                beforelast.push_back("\\endbooknoejecttrue");
        }
        if (scripture && !numbered) {
            numbered = true;
            if (!asBool("document/noblankpage") || !at("document/noblankpage").isSet()) {
                res.push_back("\\par\\ifdim\\pagetotal>0pt \\pagebreak\\fi");
                res.push_back("\\catcode`\\@=11 \\need@oddpage{\\emptyoutput}\\catcode`\\@=12");
            }
            res.push_back("\\edef\\oldpageno{\\the\\pageno}% Just in case the user wants it");
            res.push_back("\\ifnum\\pageno<1 \\pageno=" + templateText(at("document/startpagenum")) + "\\fi");
        }
        const bool D = diglots && std::find(serial.begin(), serial.end(), f) != serial.end();
        const std::string T = "\\qsxfile{{}}";
        auto lines = [&] { return doqsxfile(n, D, T, &beforelast, i); };
        const bool oneChap = std::find(oneCh.begin(), oneCh.end(), f) != oneCh.end();
        const Value show1 = has("document/ifshow1chbooknum") ? at("document/ifshow1chbooknum") : Value();
        const std::vector<std::string> diffBooks = inkstave::split(text("document/diffcolayoutbooks"), " ");
        if (!show1.isSet() && text("document/ifshowchapternums") == "%" && oneChap) {
            res.push_back("\\OneChapBooktrue");
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
            res.push_back("\\OneChapBookfalse");
        } else if (has("document/diffcolayout") && at("document/diffcolayout").isSet() &&
                   strToBool(at("document/diffcolayout")) &&
                   std::find(diffBooks.begin(), diffBooks.end(), f) != diffBooks.end()) {
            res.push_back(text("paper/columns") == "1" ? "\\BodyColumns=2" : "\\BodyColumns=1");
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
            res.push_back("\\BodyColumns=" + text("paper/columns"));
        } else {
            auto l = lines();
            res.insert(res.end(), l.begin(), l.end());
        }
    }
    return res;
}

std::vector<std::string> TexModel::extrafontLines() const
{
    static const inkstave::Regex esc(R"(\\[uU]([0-9a-fA-F]{4,6}))");
    std::string chars = esc.sub(
        [](const inkstave::Match& m) {
            return inkstave::fromU32(
                std::u32string(1, static_cast<char32_t>(std::stoul(std::string(m.group(1)), nullptr, 16))));
        },
        text("paragraph/missingchars"));
    if (!asBool("paragraph/ifusefallback") || !at("paragraph/ifusefallback").isSet() || chars.empty())
        return {"% No special/missing characters specified for fallback font"};
    std::u32string keep;
    for (char32_t c : inkstave::toU32(chars)) {
        if (c == U' ' || c == U'\u2018' || c == U'\u2019' || c == U'\u201C' || c == U'\u201D' || c == U'*' ||
            c == U'#' || c == U'%')
            continue;
        keep += c;
    }
    if (keep.empty())
        return {};
    std::vector<std::string> res = {
        "% for defname @active+ @+digit => 0->@, 1->a ... 9->i A->j B->k .. F->o",
        "% 12 (size) comes from \\p size",
        "\\def\\extraregular{\"" + text("document/fontextraregular") + "\"}",
        "\\catcode`\\@=11\\catcode`\\^=7",
        "\\def\\do@xtrafont{\\x@\\s@textrafont\\ifx\\thisch@rstyle\\undefined\\m@rker\\else\\thisch@rstyle\\fi}",
    };
    for (char32_t c : keep) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
        std::string h = hex, a;
        for (char d : h)
            a += d == '0'                 ? '@'
                 : (d >= '1' && d <= '9') ? static_cast<char>('a' + (d - '1'))
                                          : static_cast<char>('j' + (d - 'a'));
        std::size_t width = h.size() <= 2 ? 2 : h.size() <= 4 ? 4 : 6;
        std::string C(width, '^');
        C += std::string(width - h.size(), '0') + h;
        res.push_back("\\def\\@ctive" + a + "{\\leavevmode{\\do@xtrafont " + C + "}}");
        res.push_back("\\DefineActiveChar{" + C + "}{\\@ctive" + a + "}");
    }
    res.push_back("\\activ@tecustomch@rs");
    res.push_back("\\catcode`\\@=12");
    return res;
}

std::string TexModel::horizNoteSpacing() const
{
    const double mn = num(text("notes/horiznotespacemin"), 7), mx = num(text("notes/horiznotespacemax"), 27);
    const double target = mn + (mx - mn) / 3;
    return "\\internoteskip=" + f2s(target) + "pt plus " + f2s(mx - target) + "pt minus " + f2s(target - mn) + "pt";
}

std::vector<std::string> TexModel::optimizePoetry() const
{
    std::vector<std::string> res;
    if (text("document/ifchaplabels") != "%" || text("document/clabelbooks").empty())
        return res;
    const auto& ids = list("project/bookids");
    for (const auto& bk : inkstave::split(text("document/clabelbooks"), " ")) {
        if (std::find(ids.begin(), ids.end(), bk) == ids.end())
            continue;
        res.push_back(
            "\\setbookhook{start}{" + bk +
            "}{\\xdef\\lBalThresh{\\BalanceThreshold}\\gdef\\BalanceThreshold{3}\\clubpenalty=50\\widowpenalty=50}");
        res.push_back("\\setbookhook{end}{" + bk +
                      "}{\\gdef\\BalanceThreshold{\\lBalThresh}\\clubpenalty=10000\\widowpenalty=10000}");
    }
    return res;
}

std::vector<std::string> TexModel::snippetLines()
{
    std::vector<std::string> res;
    for (const auto& s : tablespans)
        res.push_back("\\spanningcols{" + s[0] + "}{" + s[1] + "}{" + s[2] + "}{" + s[3] + "}");
    std::vector<std::pair<int, std::size_t>> order;
    const auto& table = snippetTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        order.emplace_back(snippetOrder(table[i].key), i);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string text_;
    for (const auto& [o, i] : order) {
        const auto& row = table[i];
        if (!row.always && !asBool(row.key))
            continue;
        text_ += snippetTex(row.key, *this);
    }
    if (!text_.empty())
        for (auto& l : inkstave::split(text_, "\n"))
            res.push_back(l);
    auto strip = [](std::string s) {
        for (const char* g : {"\uFDEE", "\uFDEF"}) {
            std::size_t p;
            while ((p = s.find(g)) != std::string::npos)
                s.erase(p, 3);
        }
        return s;
    };
    res.push_back("");
    res.push_back("\\catcode\"FDEE=1 \\catcode\"FDEF=2");
    res.push_back("\\prepusfm");
    res.push_back("\\def\\zcopyright\uFDEE" + strip(text("project/copyright")) + "\uFDEF");
    res.push_back("\\def\\zlicense\uFDEE" + strip(text("project/license")) + "\uFDEF");
    res.push_back("");
    res.push_back("\\unprepusfm");
    res.push_back("");
    res.push_back("%% Advanced TeXpert options");
    const std::string tx = TeXpert::generateTeX(view_);
    if (!tx.empty())
        for (auto& l : inkstave::split(tx, "\n"))
            res.push_back(l);
    return res;
}

std::vector<std::string> TexModel::defzvarLines() const
{
    std::vector<std::string> res;
    for (const auto& [name, value] : setup_.vars)
        res.push_back("\\defzvar{" + name + "}{" + texprotect(value) + "}");
    res.push_back("\\defzvar{toctitle}{" + texprotect(text("document/toctitle")) + "}");
    return res;
}

std::string TexModel::asTex(const fs::path& templ, const std::string& filedir, const std::string& jobname,
                            const std::string& extra, bool diglots)
{
    for (const auto& [key, setting] :
         {std::pair{"notes/xrcallers", "crossrefs"}, std::pair{"notes/fncallers", "footnotes"}}) {
        if (text(key).empty())
            map_[key] =
                Value(view_.projectSetting(setting).value_or("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z"));
    }
    map_["jobname"] = Value(jobname);
    if (!has("document/imageCopyrights"))
        map_["document/imageCopyrights"] = Value("");
    {
        std::string c = text("project/colophontext");
        static const inkstave::Regex url("://");
        c = url.sub(":/\u200B/\u200B", c);
        static const inkstave::Regex dbl("//");
        c = dbl.sub("\u2028", c);
        static const inkstave::Regex zimg(R"(\\zimagecopyrights([A-Za-z]{2,3}))");
        c = zimg.sub([](const inkstave::Match& m) { return inkstave::asciiLower(std::string(m.group(0))); }, c);
        map_["project/colophontext"] = Value(c);
    }
    for (const auto& [attr, box, key] : {std::tuple{"FrontPDFs", "c_inclFrontMatter", "frontincludes_"},
                                         std::tuple{"BackPDFs", "c_inclBackMatter", "backincludes_"}}) {
        auto files = view_.pathListSetting(attr);
        if (files && view_.get(box).isSet()) {
            std::vector<std::string> lines;
            for (const auto& f : *files)
                if (fs::exists(f))
                    lines.push_back("\\includepdf{" + fs::path(f).generic_string() + "}");
            map_[key] = Value(inkstave::join(lines, "\n"));
        } else {
            map_[key] = Value("");
        }
    }
    if (has("fancy/enableornaments") && text("fancy/enableornaments") != "%")
        plugins.insert("ornaments");
    const std::string layout = has("document/diglotlayout") && at("document/diglotlayout").isSet()
                                   ? text("document/diglotlayout")
                                   : std::string("LR");
    if (layout.find('/') != std::string::npos) {
        plugins.insert("polyglot-complexpages");
        plugins.erase("polyglot-simplepages");
    } else if (layout.find(',') != std::string::npos) {
        plugins.insert("polyglot-simplepages");
    }
    if (has("cover/makecoverpage") && text("cover/makecoverpage") != "%")
        plugins.insert("cover");
    map_["plugins_"] = Value(inkstave::join(std::vector<std::string>(plugins.begin(), plugins.end()), ","));

    const std::string source = readText(templ);
    std::vector<std::string> out;
    auto add = [&](const std::vector<std::string>& lines) { out.insert(out.end(), lines.begin(), lines.end()); };
    std::size_t lineNo = 0;
    std::vector<std::string> lines = inkstave::split(source, "\n");
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back(); // the line break that ends the last line
    for (const auto& raw : lines) {
        ++lineNo;
        std::string line = raw;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        try {
            if (inkstave::startsWith(line, "%\\qsxfile"))
                add(qsxfileLines(filedir, extra, diglots));
            else if (inkstave::startsWith(line, "%\\extrafont")) {
                if (text("document/fontextraregular").empty())
                    out.push_back(fillLine(line));
                else
                    add(extrafontLines());
            } else if (inkstave::startsWith(line, "%\\horiznotespacing"))
                out.push_back(horizNoteSpacing());
            else if (inkstave::startsWith(line, "%\\optimizepoetry"))
                add(optimizePoetry());
            else if (inkstave::startsWith(line, "%\\snippets"))
                add(snippetLines());
            else if (inkstave::startsWith(line, "%\\defzvar"))
                add(defzvarLines());
            else if (inkstave::startsWith(line, "%\\diglot ")) {
                if (diglots) {
                    const std::string t(inkstave::trim(line.substr(9)));
                    for (const auto& [code, m] : this->diglots)
                        out.push_back(fillLine(t, m, code));
                }
            } else
                out.push_back(fillLine(line));
        } catch (const TexModelError& e) {
            throw TexModelError(templ.filename().string() + ", line " + std::to_string(lineNo) + ": " + e.what());
        }
    }
    std::string res = inkstave::join(out, "\n");
    static const std::string pair = "\\OneChapBookfalse\n\\OneChapBooktrue\n";
    std::size_t p;
    while ((p = res.find(pair)) != std::string::npos)
        res.erase(p, pair.size());
    return res;
}

} // namespace qs

namespace qs {

std::filesystem::path TexModel::writeTex(const std::filesystem::path& templ, const std::string& jobname,
                                         const std::string& extra, bool diglots)
{
    const std::string tex = asTex(templ, setup_.printdir.string(), jobname, extra, diglots);
    const fs::path out = setup_.printdir / (jobname + ".tex");
    writeFileAtomic(out, tex);
    return out;
}

} // namespace qs
