// Filling the TeX model from the view: the vocabulary, the expert options and
// the values update works out in its steps.
#include "typeset/texmodel.h"

#include "services/logging.h"
#include "typeset/detail/texshared.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/book/hyphen.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "typeset/pagegeometry.h"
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

namespace {

const char* const kTocLeaders[] = {"", "\\hskip .5pt .\\hskip .5pt", "\\hskip 3pt .\\hskip 3pt",
                                   "\\hskip 6pt \\emdash\\hskip 3pt", "\\hrule"};

std::string localDate(std::time_t t, const char* fmt)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

} // namespace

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
            if (bookScript_ && row.key() == "document/script")
                map_[row.key()] = row.convert(&view_, Value(*bookScript_), this);
            else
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
        } catch (const std::exception& e) {
            // keep the plain form
            QS_LOG(logging::getLogger("typeset"), logging::DEBUG)
                << "Font setting " << k << " kept as written: " << e.what();
        }
    }
    for (const auto& o : TeXpert::table()) {
        Value v = view_.get(widgetName(o));
        map_["texpert/" + o.ident] = v.absent() ? o.convert(o.defaultValue()) : o.convert(v);
    }
}

void TexModel::setBookScript(const std::string& code)
{
    bookScript_ = code;
    const std::vector<std::string> key{"document/script"};
    updatefields(&key);
}

void TexModel::update()
{
    setDate();
    updatefields();
    setFolders();
    processHdrFtr();
    setPicturesAndMods();
    setLineSpacingAndHyphenation();
    copyOldModsSheet();
    setPageGutter();
    setFontContextAndMargins();
    setArchiveBorders();
    setDecorationsAndGrid();
    setTocLeaders();
    calcRuleParameters();
    setCover();
    setPluginsAndSeparators();
}

// The project's id and the folders, paths and versions the job's TeX file names.
void TexModel::setFolders()
{
    if (!setup_.prjid.empty())
        map_["project/id"] = Value(setup_.prjid);

    const fs::path& C = setup_.cfgdir;
    map_["document/directory"] = Value(".");
    // The files the job's TeX reads from the project are named relative to
    // the print folder, as an archive's run script finds them; a print names
    // its own copies of them instead (RunJob's staging), since its TeX reads
    // nothing outside the macros and the print folder.
    map_["project/adjlists"] = Value(relpath(C / "AdjLists") + "/");
    map_["project/triggers"] = Value(relpath(C / "triggers") + "/");
    map_["project/piclists"] = Value(relpath(setup_.printdir / "tmpPicLists") + "/");
    map_["config/name"] = Value(setup_.cfgid);
    map_["/qsxrpath"] = Value(relpath(setup_.prjdir));
    map_["/cfgrpath"] = Value(relpath(C));
    map_["/customsty"] = Value(relpath(setup_.prjdir / "custom.sty"));
    map_["/modssty"] = Value(relpath(C / "quireset-mods.sty"));
    map_["/quiresetsty"] = Value(relpath(C / "quireset.sty"));
    // The job's own copy of the project's hyphenation list (writeHyphenation).
    map_["/hyphenpath"] = Value("./hyphen-" + texSafeName(setup_.prjid) + ".hyph");
    map_["/quireset_version"] = Value(VersionStr);
    map_["/quireset_gitversion"] = Value(setup_.gitversion.empty() ? std::string(VersionStr) : setup_.gitversion);
}

// The picture folder, the modification files and the diglot configuration path.
void TexModel::setPicturesAndMods()
{
    const fs::path& C = setup_.cfgdir;
    std::string picdir = "figures";
    for (const char* d : {"Figures", "figures"})
        if (fs::is_directory(setup_.prjdir / d)) {
            picdir = d;
            break;
        }
    // (a print's pictures are its copies in "tmpPics")
    map_["project/picdir"] = Value(inArchive_ ? relpath(setup_.prjdir / picdir) : std::string("tmpPics"));
    map_["/modspath"] = Value(relpath(C / "quireset-mods.tex"));
    map_["/premodspath"] = Value(relpath(C / "quireset-premods.tex"));
    if (!has("document/diglotcfgrpath"))
        map_["document/diglotcfgrpath"] = Value("");
    // The job's sheet of style pictures (RunJob::stageStylePictures).
    if (!has("project/stylepics_")) {
        map_["project/stylepics_"] = Value("");
        map_["project/ifstylepics_"] = Value("%");
    }
}

// The line-spacing factor, and whether the project has a hyphenation file.
void TexModel::setLineSpacingAndHyphenation()
{
    {
        const double ls = num(text("paragraph/linespacing"), 15.0);
        const double base = num(text("texpert/linespacebase"), 14.0);
        const double ff = num(text("paper/fontfactor"), 1.0);
        map_["paragraph/linespacingfactor"] = Value(f2s(ls / (base == 0 ? 14.0 : base) / (ff == 0 ? 1.0 : ff), 8));
    }
    // A list that cannot be read, or holds no word, is left out.
    const bool have = !setup_.prjid.empty() && projectHyphenation();
    map_["paragraph/ifhavehyphenate"] = Value(have ? "" : "%");
}

std::optional<fs::path> TexModel::writeHyphenation()
{
    if (text("paragraph/ifhavehyphenate") != "" || !has("paragraph/ifhavehyphenate"))
        return std::nullopt;
    const Hyphenation* h = projectHyphenation();
    if (!h)
        return std::nullopt;
    const fs::path out = setup_.printdir / fs::path(text("/hyphenpath")).filename();
    h->outTeX(out);
    return out;
}

const Hyphenation* TexModel::projectHyphenation()
{
    if (!hyphenRead_) {
        hyphenRead_ = true;
        try {
            auto h = Hyphenation::fromTeXFile(setup_.prjid, setup_.prjdir);
            if (!h.notWords.empty()) {
                std::vector<std::string> shown;
                for (std::size_t i = 0; i < h.notWords.size() && i < 5; ++i)
                    shown.push_back(printableText(quoteShort(h.notWords[i])));
                QS_LOG(logging::getLogger("quireset"), logging::WARNING)
                    << "The hyphenation list " << Hyphenation::texPath(setup_.prjid, setup_.prjdir).string() << " has "
                    << h.notWords.size()
                    << " entries that are not words of letters, marks and hyphens; they are left out: "
                    << inkstave::join(shown, ", ") << (h.notWords.size() > shown.size() ? ", ..." : "");
            }
            if (!h.empty())
                hyphen_ = std::make_shared<Hyphenation>(std::move(h));
        } catch (const std::exception& e) {
            hyphenUnreadable_ = true;
            QS_LOG(logging::getLogger("quireset"), logging::WARNING)
                << "The hyphenation list cannot be read and is left out of the print: " << e.what();
        }
    }
    return hyphen_.get();
}

// A modifications sheet of the old name is copied to the current name once.
void TexModel::copyOldModsSheet()
{
    const fs::path& C = setup_.cfgdir;
    if (text("project/ifusemodssty").empty() && has("project/ifusemodssty") && !C.empty()) {
        std::error_code ec;
        const fs::path mods = C / "quireset-mods.sty", old = setup_.printdir / "Proofsheet-mods.sty";
        if (!fs::exists(mods, ec) && fs::exists(old, ec))
            fs::copy_file(old, mods, ec);
    }
}

// The page width less the gutter.
void TexModel::setPageGutter()
{
    double width = 148;
    try {
        width = convert2mm(text("paper/width"));
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("typeset"), logging::DEBUG) << "Paper width not read, 148 mm taken: " << e.what();
    }
    if (text("paper/ifaddgutter") == "true")
        width -= num(text("paper/gutter"), 0);
    map_["paper/pagegutter"] = Value(fixed(width, 2) + "mm");
}

// Contextual spacing from the regular font, then the margins.
void TexModel::setFontContextAndMargins()
{
    const ModelInfo* fr = ModelMap::instance().find("document/fontregular");
    const Value regular = fr && fr->widget ? view_.get(*fr->widget) : Value();
    if (regular.isSet()) {
        bool ctx = false;
        try {
            ctx = FontRef::fromConfig(regular.text()).isCtxtSpace;
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("typeset"), logging::DEBUG)
                << "Regular font not read for contextual spacing: " << e.what();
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
}

// In an archive, decoration files are named in the project's shared
// settings folder, where the archive puts them: from the print folder
// (local/quireset/<configuration>, where the run scripts start TeX) three
// levels up.
namespace {
const std::string kArchivedDecorations = "../../../shared/quireset/";
} // namespace

void TexModel::setArchiveBorders()
{
    if (inArchive_) {
        for (const auto& b : borders()) {
            if (text(b.key).empty())
                continue;
            if (b.dflt[0] == '\\') {
                std::vector<std::string> lines;
                if (auto files = view_.pathListSetting(b.attr))
                    for (const auto& f : *files)
                        lines.push_back(fillTemplate(b.dflt, {kArchivedDecorations + fs::path(f).filename().string()}));
                else if (auto f = view_.pathSetting(b.attr))
                    lines.push_back(fillTemplate(b.dflt, {kArchivedDecorations + fs::path(*f).filename().string()}));
                map_[b.key] = Value(inkstave::join(lines, "\n"));
            } else {
                auto f = view_.pathSetting(b.attr);
                map_[b.key] = Value(kArchivedDecorations + (f ? fs::path(*f).filename().string() : b.dflt));
            }
        }
    }
}

// Verse decorator kind, the space above notes, the grid offsets, empty
// defaults and crop marks.
void TexModel::setDecorationsAndGrid()
{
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
    for (const char* k : {"project/frontfile", "project/coverfile", "project/quiresetstyfile_",
                          "diglot/quiresetstyfile_", "document/piclistfile"})
        if (!has(k))
            map_[k] = Value("");
    const Value crop = at("paper/cropmarks");
    map_["paper/ifcropmarks"] =
        Value(crop.isSet() && strToBool(crop) && num(text("finishing/pgsperspread"), 1) < 2 ? "true" : "false");
}

// The leaders of the table of contents.
void TexModel::setTocLeaders()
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

// The spine width, and no transparency when a cover is made.
void TexModel::setCover()
{
    {
        if (spineIncluded(*this)) {
            // (a width that does not read, or one below 0, is refused with
            // the page's layout before TeX runs)
            const CoverSpine spine = coverSpine(*this);
            map_["cover/spinewidth_"] = spine.mm ? Value(f2s(*spine.mm, 3)) : Value(text("cover/spinewidth"));
        } else if (at("cover/covercropmarks").isSet() && strToBool(at("cover/covercropmarks"))) {
            map_["cover/spinewidth_"] = Value(0);
        } else {
            map_["cover/spinewidth_"] = Value(-0.1);
        }
    }
    map_["project/intfile"] = Value("");
    if (text("cover/makecoverpage") != "%")
        map_["transparency_"] = Value("false");
}

// The plug-in list and the chapter-verse and range separators.
void TexModel::setPluginsAndSeparators()
{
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

} // namespace qs
