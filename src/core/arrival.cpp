/*
 * Records in a marker file inside a configuration folder which sources the configuration came
 * from, and uses that marker to decide which files named for a print are held back. markReceived
 * adds a source, receivedFrom reads the marker and clearReceived removes it. filesNamedForPrint
 * gathers the files that settings, fonts and style sheets name, and heldBackFiles keeps those of a
 * marked configuration that lie outside the project and pycodedir() and were not chosen here. The
 * marker on disk is the state these calls share, so a configuration without one holds nothing
 * back.
 */
#include "core/arrival.h"

#include "core/view.h"
#include "core/viewconfig.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto alog = &logging::named<"received">;

// The sources a marker lists, one a line, each once.
std::vector<std::string> sourcesOf(const fs::path& marker)
{
    std::vector<std::string> out;
    for (const auto& line : inkstave::split(inkstave::sanitizeUtf8(readFileBytes(marker)), "\n")) {
        std::string s(inkstave::trim(line));
        // The first occurrence keeps its place and blank lines are dropped: the lines A, B, an
        // empty one and A give A, B.
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(std::move(s));
    }
    return out;
}

} // namespace

// Reads the sources already listed, adds this one if it is new and writes the whole list back, so
// marking twice with the same source leaves one line. A std::exception on the way is logged and
// does not reach the caller.
void markReceived(const fs::path& cfgdir, const std::string& source)
{
    std::error_code ec;
    // symlink_status does not follow links, so a configuration folder that is itself a link gets
    // no marker written through it.
    if (!fs::is_directory(fs::symlink_status(cfgdir, ec)))
        return;
    // One line a source: a name with line breaks or other controls in it
    // stays on its line.
    std::string name;
    // The cast matters where char is signed: without it the bytes of non-ASCII UTF-8 letters would
    // be negative, compare below 0x20 and turn into spaces.
    for (char c : source)
        name += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    const fs::path marker = cfgdir / kReceivedMarker;
    try {
        std::vector<std::string> sources;
        if (fs::is_regular_file(marker, ec))
            sources = sourcesOf(marker);
        // Trimmed before the comparison below, because sourcesOf returns trimmed lines; an
        // untrimmed name would never match its own entry.
        name = std::string(inkstave::trim(name));
        if (name.empty())
            name = "?";
        if (std::find(sources.begin(), sources.end(), name) == sources.end())
            sources.push_back(name);
        writeFileAtomic(marker, inkstave::join(sources, "\n") + "\n");
    } catch (const std::exception& e) {
        QS_LOG(alog(), logging::WARNING) << marker.string() << ": " << e.what();
    }
}

std::vector<fs::path> configFolders(const fs::path& prjdir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path top = prjdir / "shared" / "quireset";
    if (!fs::is_directory(fs::symlink_status(top, ec)))
        return out;
    // is_directory follows links, hence the separate is_symlink test that leaves linked folders
    // out. With the error_code overloads a failing step ends the walk instead of throwing, and the
    // folders found so far are returned.
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) && fs::is_regular_file(it->path() / kConfigFile, ec))
            out.push_back(it->path());
    // The order of a directory_iterator is unspecified; sorting gives callers the same order each
    // time.
    std::sort(out.begin(), out.end());
    return out;
}

void markReceivedConfigs(const fs::path& prjdir, const std::string& source)
{
    for (const auto& cfg : configFolders(prjdir))
        markReceived(cfg, source);
}

// nullopt means that there is no marker. A marker that is empty or cannot be read still gives "?",
// so the configuration goes on counting as received and heldBackFiles goes on checking it.
std::optional<std::string> receivedFrom(const fs::path& cfgdir)
{
    std::error_code ec;
    const fs::path marker = cfgdir / kReceivedMarker;
    if (cfgdir.empty() || !fs::is_regular_file(marker, ec))
        return std::nullopt;
    try {
        const auto sources = sourcesOf(marker);
        return sources.empty() ? std::string("?") : inkstave::join(sources, ", ");
    } catch (const std::exception& e) {
        QS_LOG(alog(), logging::WARNING) << marker.string() << ": " << e.what();
        return std::string("?");
    }
}

void clearReceived(const fs::path& cfgdir)
{
    std::error_code ec;
    // With an empty folder the path would be the bare marker name, and the remove would act on the
    // working folder. A marker that is not there is no error.
    if (!cfgdir.empty())
        fs::remove(cfgdir / kReceivedMarker, ec);
}

// Compares resolved paths, so a link inside the folder that leads out of it counts as outside.
// With the folder /p/a, the file /p/a/x/f.pdf gives the relative path x/f.pdf and is inside, while
// /p/ab/f.pdf gives ../ab/f.pdf and is outside, which a plain prefix test would get wrong. The
// folder itself gives "." and counts as inside; a path that cannot be resolved counts as outside.
bool insideFolder(const fs::path& file, const fs::path& dir)
{
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(fs::absolute(file), ec);
    if (ec)
        return false;
    const fs::path d = fs::weakly_canonical(fs::absolute(dir), ec);
    if (ec || d.empty())
        return false;
    const fs::path rel = f.lexically_relative(d);
    return !rel.empty() && *rel.begin() != "..";
}

// Finds the file a style value means. One pair of surrounding quotes is taken off, and a name that
// is then absolute or empty is returned without a search. A relative name is tried in the print
// folder, the configuration folder and the project folder, in this order, and the first regular
// file wins.
fs::path styleFile(const std::string& value, const ViewModel& view)
{
    std::string name(inkstave::trim(value));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    fs::path p(name);
    try {
        p = Path(name, &view);
    } catch (const std::invalid_argument&) {
        // (a variable this view cannot expand: the name as it stands)
    }
    if (p.is_absolute() || name.empty())
        return p.lexically_normal();
    std::vector<fs::path> places;
    if (const Project* prj = view.currentProject()) {
        const std::string cfg = view.cfgid();
        places.push_back(prj->printPath(cfg.empty() ? std::nullopt : std::optional<std::string_view>(cfg)));
        if (!view.configPath().empty())
            places.push_back(view.configPath());
        places.push_back(prj->path);
    }
    std::error_code ec;
    for (const auto& dir : places)
        if (fs::is_regular_file(dir / p, ec))
            return fs::absolute(dir / p).lexically_normal();
    // Nothing was found: the name is placed in the print folder, the first of the places, or in
    // the working folder when the view has no project. The caller thus gets an absolute path to
    // judge even for a missing file.
    return fs::absolute(places.empty() ? p : places.front() / p).lexically_normal();
}

namespace {

bool on(const ViewModel& v, const char* wid)
{
    return strToBool(v.get(wid));
}

// A file setting and when a print reads it.
struct FileUse {
    const char* attr; // the view attribute, or the widget of an ordinary setting
    const char* key;  // the configuration key
    bool (*used)(const ViewModel&);
};

// An ornament's file is read when both the general ornaments switch and the ornament's own switch
// are on.
bool ornaments(const ViewModel& v, const char* wid)
{
    return on(v, "c_useOrnaments") && on(v, wid);
}

// filesNamedForPrint walks this table, so a new file setting needs a row here to be listed and
// checked. An attr starting with "btn_" is read as a widget's text, another one as a view
// attribute that may hold several files. heldBackFiles finds the row again by its key, so keys
// must stay unique.
const FileUse kFileUses[] = {
    {"FrontPDFs", "project/frontincludes", [](const ViewModel& v) { return on(v, "c_inclFrontMatter"); }},
    {"BackPDFs", "project/backincludes", [](const ViewModel& v) { return on(v, "c_inclBackMatter"); }},
    {"watermarks", "paper/watermarkpdf", [](const ViewModel& v) { return on(v, "c_applyWatermark"); }},
    {"pageborder", "fancy/pageborderpdf", [](const ViewModel& v) { return ornaments(v, "c_inclPageBorder"); }},
    {"sectionheader", "fancy/sectionheaderpdf", [](const ViewModel& v) { return ornaments(v, "c_inclSectionHeader"); }},
    {"endofbook", "fancy/endofbookpdf", [](const ViewModel& v) { return ornaments(v, "c_inclEndOfBook"); }},
    {"versedecorator", "fancy/versedecoratorpdf",
     [](const ViewModel& v) { return ornaments(v, "c_inclVerseDecorator"); }},
    {"customFigFolder", "document/customfigfolder", [](const ViewModel& v) { return on(v, "c_useCustomFolder"); }},
    {"customXRfile", "project/selectxrfile",
     [](const ViewModel& v) { return v.getText("fcb_xRefExtListSource") == "custom"; }},
    {"moduleFile", "project/modulefile", [](const ViewModel& v) { return v.getText("r_book") == "module"; }},
    {"customScript", "project/selectscript", [](const ViewModel& v) { return on(v, "c_processScript"); }},
    {"btn_selectDiffPDF", "document/diffpdf", [](const ViewModel& v) { return v.docreatediff; }},
};

} // namespace

// Lists the files in four steps: the settings of the table that are in use, the main fonts, the
// style editor's values, and the sheets on disk. Each entry carries the place that names the file,
// the value as written there and the resolved path.
std::vector<NamedFile> filesNamedForPrint(const ViewModel& view)
{
    std::vector<NamedFile> out;
    for (const FileUse& u : kFileUses) {
        if (!u.used(view))
            continue;
        std::vector<std::string> values;
        if (std::string_view(u.attr).starts_with("btn_")) {
            if (const std::string v = view.getText(u.attr); !inkstave::trim(v).empty())
                values.push_back(v);
        } else
            values = view.attribute(u.attr);
        for (const auto& v : values) {
            if (inkstave::trim(v).empty())
                continue;
            fs::path file(v);
            try {
                file = Path(v, &view);
            } catch (const std::invalid_argument&) {
                // (a variable this view cannot expand: the name as it stands)
            }
            out.push_back({u.key, v, fs::absolute(file).lexically_normal()});
        }
    }
    // A font named by its file ("[<file>]"), which XeTeX opens wherever it
    // lies (relative to the print folder).
    auto fontFile = [&](const std::string& where, const std::string& value) {
        // The value is cut at the first "|" and then the text between the brackets is taken:
        // "[fonts/a.ttf]|x" gives fonts/a.ttf. A family name without brackets names no file and
        // adds nothing.
        const std::string family(inkstave::trim(value.substr(0, value.find('|'))));
        const auto close = family.find(']');
        if (family.size() > 2 && family.front() == '[' && close != std::string::npos)
            out.push_back({where, value, styleFile(family.substr(1, close - 1), view)});
    };
    for (const auto& [wid, key] : {std::pair{"bl_fontR", "document/fontregular"},
                                   {"bl_fontB", "document/fontbold"},
                                   {"bl_fontI", "document/fontitalic"},
                                   {"bl_fontBI", "document/fontbolditalic"},
                                   {"bl_fontExtraR", "document/fontextraregular"}})
        fontFile(key, view.getText(wid));
    if (view.styleEditor)
        for (const auto& marker : view.styleEditor->allStyles()) {
            for (const char* key : kStyleFileKeys) {
                const auto v = view.styleEditor->getval(marker, key, std::nullopt, false, true);
                const std::string text = v ? styleValueText(*v) : std::string();
                if (!inkstave::trim(text).empty())
                    out.push_back({"style " + marker + " \\" + key, text, styleFile(text, view)});
            }
            if (const auto v = view.styleEditor->getval(marker, "FontName", std::nullopt, false, true))
                fontFile("style " + marker + " \\FontName", styleValueText(*v));
        }
    // The sheets as TeX reads them: the editor shows a font file that is
    // there by its family, the sheet keeps its file.
    if (const Project* prj = view.currentProject()) {
        // A sheet with a null switch is read whenever it exists; the other two also need their
        // setting to be on.
        const std::pair<fs::path, const char*> sheets[] = {{view.configPath() / "quireset.sty", nullptr},
                                                           {view.configPath() / "quireset-mods.sty", "c_useModsSty"},
                                                           {prj->path / "custom.sty", "c_useCustomSty"}};
        for (const auto& [sheet, onoff] : sheets) {
            std::error_code ec;
            if ((onoff && !on(view, onoff)) || view.configPath().empty() || !fs::is_regular_file(sheet, ec))
                continue;
            // Carries over from line to line: a \FontName belongs to the last \Marker above it.
            std::string marker;
            for (const auto& line : inkstave::split(readFileBytes(sheet), "\n")) {
                const std::string_view l = inkstave::trim(line);
                auto value = [&](std::string_view key) -> std::optional<std::string> {
                    // The key must end the line or be followed by white space, so that a longer
                    // keyword that merely begins with \FontName is not taken for it.
                    if (!l.starts_with(key) ||
                        (l.size() > key.size() && !std::isspace(static_cast<unsigned char>(l[key.size()]))))
                        return std::nullopt;
                    return std::string(inkstave::trim(l.substr(key.size())));
                };
                if (auto m = value("\\Marker"))
                    marker = *m;
                else if (auto f = value("\\FontName")) {
                    const std::string where = "style " + marker + " \\FontName";
                    // The style editor may already have given the same font for this marker; an
                    // equal place and value is not listed twice, while a differing value is added
                    // as a further entry.
                    if (std::none_of(out.begin(), out.end(),
                                     [&](const NamedFile& n) { return n.where == where && n.value == *f; }))
                        fontFile(where, *f);
                }
            }
        }
    }
    return out;
}

// Returns an empty list without a current project or a marker. Otherwise each named file is held
// unless its setting was chosen here, or it lies inside the project or pycodedir() from wherever
// it may be read.
std::vector<NamedFile> heldBackFiles(const ViewModel& view)
{
    std::vector<NamedFile> held;
    const Project* prj = view.currentProject();
    if (!prj || !receivedFrom(view.configPath()))
        return held;
    const std::string cfg = view.cfgid();
    const fs::path printdir = prj->printPath(cfg.empty() ? std::nullopt : std::optional<std::string_view>(cfg));
    for (auto& f : filesNamedForPrint(view)) {
        // Maps the entry back to its attribute in the table. Fonts and style values have no row
        // there and give an empty string, so the chosenHere exemption does not apply to them and
        // their location alone decides.
        const std::string attr = [&] {
            for (const FileUse& u : kFileUses)
                if (f.where == u.key)
                    return std::string(u.attr);
            return std::string();
        }();
        if (!attr.empty() && view.chosenHere.count(attr))
            continue;
        auto inside = [&](const fs::path& file) {
            return insideFolder(file, prj->path) || insideFolder(file, pycodedir());
        };
        // A relative name is read from the working folder by the program,
        // and from the print folder by the job's staging and TeX: it must
        // lie inside from both.
        fs::path given(inkstave::trim(f.value));
        try {
            given = Path(std::string(inkstave::trim(f.value)), &view);
        } catch (const std::invalid_argument&) {
            // (a variable this view cannot expand: the name as it stands)
        }
        // For an absolute name the first test is enough. Take the project /p, the working folder
        // /p/x/y and the print folder /p/z: the setting ../../a.pdf means /p/a.pdf from the first,
        // which is inside, but /a.pdf from the second, so it is held.
        if (inside(f.file) && (given.empty() || given.is_absolute() || inside(printdir / given)))
            continue;
        held.push_back(std::move(f));
    }
    return held;
}

// Gives one line per file in the order of the list, such as "document/diffpdf = /tmp/a.pdf", with
// the value as it was written and not the resolved path.
std::vector<std::string> heldBackLines(const std::vector<NamedFile>& held)
{
    std::vector<std::string> lines;
    for (const auto& f : held)
        lines.push_back(f.where + " = " + f.value);
    return lines;
}

} // namespace qs
