// The two zips that carry a configuration out of the program: the settings
// zip (the configuration's settings files, embedded in produced PDFs) and
// the project archive (everything one configuration needs to typeset its
// books elsewhere, with run scripts for XeTeX).
#include "core/viewarchive.h"

#include "core/arrival.h"
#include "core/detail/received.h"
#include "core/jobstarter.h"
#include "core/projectsettings.h"
#include "core/view.h"

#include "core/detail/viewshared.h"
#include "inkstave/text.h"
#include "services/base/datadir.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/files/pdfconfig.h"
#include "services/fonts/fontcache.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/pictures/piclist.h"
#include "services/styles/styleditor.h"

#include <chrono>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

namespace {

bool settingsMember(const fs::path& p)
{
    const std::string name = p.filename().string();
    const std::string ext = inkstave::asciiLower(p.extension().string());
    const auto& exts = includeExts();
    return std::find(exts.begin(), exts.end(), ext) != exts.end() && name.find("_override") == std::string::npos &&
           name != "_runinfo.txt";
}

std::string posix(const fs::path& p)
{
    return p.generic_string();
}

} // namespace

std::string withoutLockPassword(const std::string& cfgText)
{
    std::string out;
    std::string section;
    bool dropping = false;
    std::size_t start = 0;
    // A line ends as the reader takes it: at "\n", "\r\n" or a "\r" alone;
    // a byte order mark before the first line is no part of it.
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (cfgText.starts_with(kBom)) {
        out += kBom;
        start = kBom.size();
    }
    while (start < cfgText.size()) {
        auto nl = cfgText.find_first_of("\r\n", start);
        if (nl != std::string::npos && cfgText[nl] == '\r' && nl + 1 < cfgText.size() && cfgText[nl + 1] == '\n')
            ++nl;
        const std::size_t end = nl == std::string::npos ? cfgText.size() : nl + 1;
        const std::string line = cfgText.substr(start, end - start);
        start = end;
        const std::string t(inkstave::trim(line));
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string::npos) {
            // (the reader takes "config" in any case; "DEFAULT", whose
            // options stand in every section, as it is spelt)
            section = std::string(inkstave::trim(t.substr(1, t.find(']') - 1)));
            if (section != IniFile::kDefault)
                section = inkstave::asciiLower(section);
            dropping = false;
        } else if (dropping && !line.empty() && (line[0] == ' ' || line[0] == '\t') && !t.empty()) {
            continue; // a continuation line of the password
        } else {
            dropping = false;
            const auto sep = t.find_first_of("=:");
            std::string key = sep == std::string::npos ? std::string() : inkstave::asciiLower(t.substr(0, sep));
            std::erase(key, '*'); // (an overlay's mark of an editable value)
            if ((section == "config" || section == IniFile::kDefault) && inkstave::trim(key) == "pwd") {
                dropping = true;
                continue;
            }
        }
        out += line;
    }
    return out;
}

std::string shellQuote(const std::string& s)
{
    return "'" + inkstave::replaceAll(s, "'", "'\\''") + "'";
}

std::optional<std::string> batchQuote(const std::string& s)
{
    if (s.find('"') != std::string::npos || s.find('\n') != std::string::npos || s.find('\r') != std::string::npos)
        return std::nullopt;
    return "\"" + inkstave::replaceAll(s, "%", "%%") + "\"";
}

std::string runtexSh(const std::string& cfgname, const std::vector<std::string>& texfiles)
{
    std::vector<std::string> lines{"#!/bin/sh", "cd " + shellQuote("local/quireset/" + cfgname)};
    for (const auto& t : texfiles)
        lines.push_back("hyph_size=32749 stack_size=32768 FONTCONFIG_FILE=\"`pwd`/../../../fonts.conf\" "
                        "TEXINPUTS=../../../src:. xetex " +
                        shellQuote(t));
    return inkstave::join(lines, "\n");
}

std::string runtexBat(const std::string& cfgname, const std::vector<std::string>& texfiles)
{
    std::vector<std::string> lines{"@echo off", "REM To run this batch script (in Windows) change the extension ",
                                   "REM from .txt to .bat and then type: runtex.bat <Enter>"};
    if (auto q = batchQuote("local\\quireset\\" + cfgname))
        lines.push_back("cd " + *q);
    else
        lines.push_back("REM The configuration's name cannot be written here: change into its print folder first");
    lines.insert(lines.end(),
                 {"for %%i in (xetex.exe) do set truetex=%%~$PATH:i",
                  "if \"%truetex%\" == \"\" set truetex=C:\\\\Program Files\\\\Quireset\\\\quireset\\\\xetex\\\\bin\\\\"
                  "windows\\\\xetex.exe",
                  "set FONTCONFIG_FILE=%cd%\\\\..\\\\..\\\\..\\\\fonts.conf",
                  "set TEXINPUTS=.;%cd%\\\\..\\\\..\\\\..\\\\src\\\\;", "set hyph_size=32749", "set stack_size=32768"});
    bool any = false;
    for (const auto& t : texfiles)
        if (auto q = batchQuote(t)) {
            lines.push_back("if exist \"%truetex%\" \"%truetex%\" " + *q);
            any = true;
        }
    if (any)
        lines.push_back("cd ..\\..\\..");
    return inkstave::join(lines, "\n");
}

void ViewModel::createSettingsZip(ZipWriter& zip) const
{
    const fs::path dir = configPath();
    if (dir.empty())
        return;
    std::error_code ec;
    for (const auto& [sub, prefix] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", ""}, {"AdjLists", "AdjLists/"}, {"triggers", "triggers/"}}) {
        const fs::path folder = *sub ? dir / sub : dir;
        if (!fs::is_directory(folder, ec))
            continue;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto& p : files) {
            // A link counts by what it leads to.
            if (!fs::is_regular_file(p, ec) || !settingsMember(p))
                continue;
            std::string bytes = readFileBytes(p);
            if (p.filename() == kConfigFile)
                bytes = withoutLockPassword(bytes);
            zip.add(prefix + p.filename().string(), std::move(bytes));
        }
    }
}

std::optional<std::string> findConfigInArchive(const Archive& archive)
{
    std::vector<std::string> found;
    for (const auto& m : archive.infolist())
        if (m.name.find("quireset.cfg") != std::string::npos && m.name.find("shared") != std::string::npos)
            found.push_back(m.name);
    std::optional<std::string> chosen;
    if (found.size() > 1) {
        for (const auto& name : found) {
            std::istringstream text(inkstave::sanitizeUtf8(archive.read(name)));
            for (std::string line; std::getline(text, line);) {
                const std::string t(inkstave::trim(line));
                if (inkstave::startsWith(t, "ifdiglot") && t.size() >= 4 && t.compare(t.size() - 4, 4, "True") == 0)
                    chosen = name;
            }
        }
    } else if (found.size() == 1) {
        chosen = found.front();
    }
    if (!chosen)
        return std::nullopt;
    const auto slash = chosen->rfind('/');
    return slash == std::string::npos ? std::string() : chosen->substr(0, slash);
}

std::optional<SettingsSource> openSettingsSource(const fs::path& file)
{
    SettingsSource src;
    if (inkstave::asciiLower(file.extension().string()) == ".pdf") {
        auto bytes = getPDFconfig(file);
        if (!bytes)
            return std::nullopt;
        src.archive = ZipArchive::fromBytes(std::move(*bytes), file.filename().string());
    } else {
        src.archive = std::make_unique<ZipArchive>(file);
        src.prefix = findConfigInArchive(*src.archive).value_or("");
    }
    return src;
}

std::vector<std::string> unpackSettings(const Archive& archive, const std::string& prefix, const fs::path& folder,
                                        std::vector<std::string>* notes)
{
    const std::string below = prefix.empty() || prefix.back() == '/' ? prefix : prefix + "/";
    const auto names = archive.namelist();
    for (const auto& n : names)
        checkMemberName(n, archive.describe());
    std::vector<std::string> chosen;
    for (const auto& n : names) {
        if (!inkstave::startsWith(n, below))
            continue;
        const fs::path rel(n.substr(below.size()));
        const std::string dir = rel.parent_path().generic_string();
        if ((dir.empty() || dir == "AdjLists" || dir == "triggers") && settingsMember(rel))
            chosen.push_back(n);
    }
    if (chosen.empty())
        return chosen;
    // Into a fresh folder beside the target first: the names and links are
    // checked there, the lock and the script are dealt with, and only then
    // do the files join the target.
    fs::create_directories(folder);
    const fs::path stage =
        folder / (".unpack-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    struct Cleanup {
        fs::path p;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{stage};
    archive.extractall(stage, chosen);
    // The folder's own configuration: an add-on it switches on is the
    // user's, whether or not its file is there yet.
    IniFile own;
    std::error_code oec;
    const bool haveOwn = fs::is_regular_file(folder / kConfigFile, oec);
    if (haveOwn)
        try {
            own.readFile(folder / kConfigFile);
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << e.what();
        }
    std::vector<std::string> written;
    for (const auto& n : chosen) {
        fs::path rel(n.substr(below.size()));
        const fs::path from = stage / n;
        std::error_code ec;
        // An add-on (TeX additions, extra style sheet) never takes the place
        // of one the folder holds: it lands beside it.
        if (rel.parent_path().empty())
            for (const auto& a : configAddOns())
                if (inkstave::asciiLower(rel.filename().string()) == a.file &&
                    (fs::exists(folder / a.file, ec) || (haveOwn && optionOn(own, a.option)))) {
                    rel = receivedAddOnName(a.file);
                    const std::string told = inkstave::replaceAll(
                        inkstave::replaceAll(
                            inkstave::replaceAll(_("{file} of {from} was put beside the one in the folder, as "
                                                   "{beside}."),
                                                 "{file}", a.file),
                            "{from}", archive.describe()),
                        "{beside}", rel.string());
                    QS_LOG(viewLogger(), logging::WARNING) << told;
                    if (notes)
                        notes->push_back(told);
                }
        const fs::path to = folder / rel;
        if (fs::is_symlink(to, ec) || fs::is_directory(to, ec))
            throw ArchiveError("Refusing to replace " + to.string());
        fs::create_directories(to.parent_path());
        if (rel.filename() == kConfigFile) {
            IniFile cfg;
            cfg.readString(readFileBytes(from));
            // What was switched off is told naming the file written.
            const auto told = disarmedNotes(disarmConfig(cfg), to.string());
            for (const auto& n : told)
                QS_LOG(viewLogger(), logging::WARNING) << n;
            if (notes)
                notes->insert(notes->end(), told.begin(), told.end());
            writeFileAtomic(to, cfg.str());
        } else
            writeFileAtomic(to, readFileBytes(from));
        written.push_back(rel.generic_string());
    }
    // Settings unpacked into a configuration folder came from elsewhere:
    // looked at before their first print, as an import's are.
    if (fs::is_regular_file(folder / kConfigFile, oec))
        markReceived(folder, fs::path(archive.describe()).filename().string());
    return written;
}

std::string ViewModel::settingsZipBytes(const std::vector<std::pair<std::string, std::string>>& extra) const
{
    ZipWriter zip;
    createSettingsZip(zip);
    for (const auto& [name, text] : extra)
        zip.add(name, text);
    zip.close();
    return zip.bytes();
}

// ---- The project archive ---------------------------------------------------------

namespace {

// Walks a folder's files (following no links out of it), giving each with its
// path relative to the folder.
void walkFiles(const fs::path& dir, const std::function<void(const fs::path&, const fs::path&)>& fn)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        fn(f, f.lexically_relative(dir));
}

} // namespace

struct ViewModel::ArchiveSink {
    ZipWriter& zip;
    // Files (and folders) that settings which arrived from elsewhere name
    // outside the project: never sent on (core/arrival.h).
    std::vector<fs::path> heldBack;
    // Writes a file under a member name; a missing source is skipped (and
    // logged when tell is set: a file the job should have left, or one the
    // configuration names; the standard output is the caller's, and a log
    // line at INFO would reach it through the report's handler).
    void put(const fs::path& src, const std::string& member, bool tell = true)
    {
        std::error_code ec;
        if (!fs::is_regular_file(src, ec)) {
            if (tell)
                QS_LOG(viewLogger(), logging::DEBUG)
                    << "Archive: left out " << src.string() << ", which does not exist";
            return;
        }
        for (const auto& h : heldBack)
            if (insideFolder(src, h)) {
                QS_LOG(viewLogger(), logging::WARNING)
                    << "Archive: left out " << src.string()
                    << ": settings that came from elsewhere name it, outside the project, and nobody has accepted them";
                return;
            }
        try {
            zip.addFile(member, src);
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << "Archive member " << member << ": " << e.what();
        }
    }
};

namespace {

// The pictures of the picture list anchored in the books, as found in the
// figure folders.
void archivePictures(ViewModel& vm, ViewModel::ArchiveSink& sink, const std::string& P,
                     const std::vector<std::string>& books)
{
    vm.loadPics(false);
    if (vm.picinfos) {
        Piclist::SourceSearch opts;
        opts.keys = std::set<std::string>(books.begin(), books.end());
        opts.exclusive = strToBool(vm.get("c_exclusiveFiguresFolder"));
        if (strToBool(vm.get("c_useCustomFolder")))
            if (auto f = vm.pathSetting("customFigFolder"); f && !f->empty())
                opts.figFolder = fs::path(*f);
        opts.imgorder = vm.getText("t_imageTypeOrder");
        opts.lowres = vm.getText("r_pictureRes") == "Low";
        vm.picinfos->getFigureSources(opts);
        for (const Picture* pic : vm.picinfos->get_pics()) {
            const std::string& src = pic->str("srcpath");
            if (!src.empty() && opts.keys->count(pic->str("anchor").substr(0, 3)))
                sink.put(src, P + "/local/figures/" + fs::path(src).filename().string());
        }
    }
}

// The files of the decorations switched on (switch, file setting, the
// program's own file when none is chosen), as the job's archived TeX
// file names them.
void archiveDecorations(const ViewModel& vm, ViewModel::ArchiveSink& sink, const std::string& P,
                        const std::function<fs::path(const std::string&)>& resolved)
{
    struct Decoration {
        const char* sw;
        const char* attr;
        const char* dflt;
    };
    const Decoration decorations[] = {{"c_inclPageBorder", "pageborder", "A5 page border.pdf"},
                                      {"c_inclSectionHeader", "sectionheader", "A5 section head border.pdf"},
                                      {"c_inclEndOfBook", "endofbook", "decoration.pdf"},
                                      {"c_inclVerseDecorator", "versedecorator", "Verse number star.pdf"},
                                      {"c_inclFrontMatter", "FrontPDFs", nullptr},
                                      {"c_inclBackMatter", "BackPDFs", nullptr},
                                      {"c_applyWatermark", "watermarks", nullptr}};
    for (const auto& d : decorations) {
        if (!strToBool(vm.get(d.sw)))
            continue;
        bool chosen = false;
        for (const auto& f : vm.attribute(d.attr)) {
            if (f.empty())
                continue;
            chosen = true;
            const fs::path p = resolved(f);
            sink.put(p, P + "/shared/quireset/" + p.filename().string());
        }
        if (!chosen && d.dflt)
            sink.put(dataDir() / d.dflt, P + "/shared/quireset/" + d.dflt);
    }
}

} // namespace

std::vector<std::string> ViewModel::archiveAdd(ArchiveSink& sink, const std::optional<std::vector<std::string>>& given,
                                               const std::string& fontcfg, const std::optional<fs::path>& xdv)
{
    for (const auto& h : heldBackFiles(*this))
        sink.heldBack.push_back(h.file);
    const std::string P = prj_->project.prjid, C = cfgid();
    const fs::path prjdir = prj_->project.path;
    std::error_code ec;
    auto put = [&](const fs::path& src, const std::string& member, bool tell = true) { sink.put(src, member, tell); };
    auto resolved = [&](const std::string& text) -> fs::path {
        try {
            return Path(text, this);
        } catch (const std::exception&) {
            return fs::path(text);
        }
    };
    // Settings that the archived configuration names inside the archive
    // (file-valued members, then widget values), put back afterwards.
    std::vector<std::pair<std::string, std::vector<std::string>>> attrUndo;
    auto changeAttr = [&](const std::string& attr, std::vector<std::string> v) {
        attrUndo.emplace_back(attr, attribute(attr));
        setAttribute(attr, std::move(v));
    };
    std::vector<std::pair<std::string, Value>> undo;
    auto change = [&](const std::string& wid, const Value& v) {
        undo.emplace_back(wid, get(wid));
        set(wid, v, -1, true, false);
    };

    // Books of the scope and the introduction; with a module, the books it
    // refers to (the scope's own list is the module file).
    const bool moduleScope = !given && getText("r_book") == "module";
    std::vector<std::string> books;
    std::optional<fs::path> module;
    if (given)
        books = *given;
    else if (moduleScope) {
        if (auto m = pathSetting("moduleFile"); m && !m->empty())
            module = resolved(*m);
    } else
        books = getBooks(std::nullopt, true).value_or(std::vector<std::string>{});
    if (module && moduleBookRefs()) {
        try {
            for (const auto& bk : moduleBookRefs()(*this, *module))
                if (std::find(books.begin(), books.end(), bk) == books.end())
                    books.push_back(bk);
        } catch (const std::exception& e) {
            doError(_("The module's books could not be read: ") + module->string(), e.what());
        }
    }
    if (std::find(books.begin(), books.end(), "INT") == books.end())
        books.push_back("INT");
    for (const auto& bk : books)
        if (auto f = getBookFilename(bk))
            put(prjdir / *f, P + "/" + *f);
    // Interlinear glosses of those books and their lexicon.
    const std::string ilang = getText("t_interlinearLang");
    const bool interlinear = strToBool(get("c_interlinear")) && !ilang.empty() &&
                             ilang.find_first_of("/\\") == std::string::npos && ilang.find("..") == std::string::npos;
    if (interlinear) {
        const std::string folder = "Interlinear_" + ilang;
        for (const auto& bk : books) {
            const std::string rel = folder + "/" + folder + "_" + bk + ".xml";
            put(prjdir / rel, P + "/" + rel, false);
        }
    }
    if (module) {
        const std::string name = module->filename().string();
        put(*module, P + "/" + name);
        changeAttr("moduleFile", {"${prjdir}/" + name});
        change("lb_bibleModule", Value(name));
    }

    // The pictures of the picture list anchored in those books.
    archivePictures(*this, sink, P, books);

    // What the job's XDV file names beyond the settings: the font files it
    // typeset with and the pictures it placed (a relative name is taken in
    // the XDV file's folder, where TeX ran).
    if (xdv && xdvFileLister() && fs::is_regular_file(*xdv, ec)) {
        XdvFiles used;
        try {
            used = xdvFileLister()(*xdv);
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << "The XDV file " << xdv->string() << " was not read: " << e.what();
        }
        for (const auto& f : used.fonts)
            put(f, P + "/local/quireset/" + fontcfg + "/fonts/" + fs::path(f).filename().string(), false);
        for (const auto& f : used.pictures) {
            fs::path pic(f);
            if (pic.is_relative())
                pic = xdv->parent_path() / pic;
            put(pic.lexically_normal(), P + "/local/figures/" + pic.filename().string(), false);
        }
        change("c_usesysfonts", Value(false));
    }

    // The configuration's files, its style sheet in archive form and the
    // project's shared settings.
    const fs::path sdir = configPath();
    walkFiles(sdir, [&](const fs::path& f, const fs::path& rel) {
        const std::string r = posix(rel);
        if (r == "quireset.sty" || r == kConfigFile)
            return;
        put(f, P + "/shared/quireset/" + C + "/" + r);
    });
    if (styleEditor) {
        // The styles' background and foreground images go into the archive's
        // figures folder, which the archived style sheet names.
        std::unique_ptr<StyleEditor> archived = styleEditor->copy();
        for (const auto& m : archived->allStyles())
            for (const char* key : {"bgimage", "fgimage"}) {
                const auto v = archived->getval(m, key, std::nullopt, false, true);
                const std::string* text = v ? std::get_if<std::string>(&*v) : nullptr;
                if (!text || text->empty())
                    continue;
                fs::path img = resolved(*text);
                if (img.is_relative())
                    img = sdir / img;
                const std::string name = img.filename().string();
                put(img, P + "/figures/" + name);
                archived->setval(m, key, StyleValue("../../../figures/" + name));
            }
        std::ostringstream sty;
        archived->output_diffile(sty, true);
        try {
            sink.zip.add(P + "/shared/quireset/" + C + "/quireset.sty", sty.str());
        } catch (const std::exception& e) {
            QS_LOG(viewLogger(), logging::WARNING) << "Archive style sheet of " << P << ": " << e.what();
        }
    }
    for (fs::directory_iterator it(prjdir / "shared" / "quireset", ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            put(it->path(), P + "/shared/quireset/" + it->path().filename().string());

    // Fonts of the configuration and the project's font mappings.
    for (const auto& f : getallfonts())
        put(f, P + "/local/quireset/" + fontcfg + "/fonts/" + fs::path(f).filename().string());
    walkFiles(prjdir / "shared" / "fonts" / "mappings", [&](const fs::path& f, const fs::path& rel) {
        if (f.filename() != ".uuid")
            put(f, P + "/shared/fonts/mappings/" + posix(rel));
    });

    // The files of the decorations switched on.
    archiveDecorations(*this, sink, P, resolved);
    // The cross-reference list and the processing script, which the
    // archived configuration names in the project folder.
    for (const char* attr : {"customXRfile", "customScript"}) {
        const auto& v = attribute(attr);
        if (v.empty() || v.front().empty())
            continue;
        const fs::path p = resolved(v.front());
        put(p, P + "/" + p.filename().string());
        changeAttr(attr, {(prjdir / p.filename()).string()});
    }

    // Optional project files and the project settings.
    const std::pair<const char*, const char*> optional[] = {{"custom.sty", "c_useCustomSty"},
                                                            {"ProofsheetChanges.txt", "c_useProofsheetChanges"},
                                                            {"TermRenderings.xml", "c_strongsShowInText"},
                                                            {"picChecks.txt", ""}};
    for (const auto& [name, sw] : optional)
        if (!*sw || strToBool(get(sw)))
            if (fs::exists(prjdir / name, ec))
                put(prjdir / name, P + "/" + name);
    if (interlinear)
        put(prjdir / "Lexicon.xml", P + "/Lexicon.xml", false);
    if (const VersantoSettings* vs = _getVxSettings())
        for (const auto& [path, name] : vs->getArchiveFiles())
            put(path, P + "/" + name);

    // The configuration as the view holds it, with the archive's own
    // settings, and without the lock's digest.
    if (strToBool(get("c_useCustomFolder"))) {
        change("c_useCustomFolder", Value(false));
        changeAttr("customFigFolder", {"${prjdir}/figures"});
    }
    IniFile cfg = createConfig();
    globaliseConfig(cfg);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it)
        set(it->first, it->second, -1, true, false);
    for (auto it = attrUndo.rbegin(); it != attrUndo.rend(); ++it)
        setAttribute(it->first, it->second);
    cfg.remove("config", "pwd");
    try {
        sink.zip.add(P + "/shared/quireset/" + C + "/" + kConfigFile, cfg.str());
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::WARNING) << "Archive configuration of " << P << ": " << e.what();
    }
    return books;
}

bool ViewModel::createArchive(std::optional<fs::path> fname)
{
    if (!prj_ || !cfgid_) {
        doError(_("Error: Cannot create Archive!"), _("No project and configuration is selected."));
        return false;
    }
    const std::string P = prj_->project.prjid, C = *cfgid_;
    const fs::path prjdir = prj_->project.path;
    const fs::path printdir = prj_->project.printPath(C);
    if (!fname)
        fname = printdir / "quiresetArchive.zip";
    if (!inkstave::endsWith(inkstave::asciiLower(fname->string()), ".zip"))
        fname = fname->string() + ".zip";
    std::error_code ec;
    fs::create_directories(fname->parent_path().empty() ? fs::path(".") : fname->parent_path(), ec);
    std::unique_ptr<ZipWriter> zip;
    try {
        zip = std::make_unique<ZipWriter>(*fname);
    } catch (const std::exception& e) {
        doError(_("Error: Cannot create Archive!"),
                std::string(_("The ZIP file seems to be open in another program.")) + "\n" + e.what());
        return false;
    }
    ArchiveSink sink{*zip};

    // The archive job converts the books and writes the TeX file with
    // archive paths; it runs no TeX. Its files are those it writes now,
    // among them the name of the XDV file a print makes.
    const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    int jobres = -1;
    if (const auto& runner = archiveJobRunner())
        jobres = runner(*this);
    std::vector<std::string> texfiles;
    for (const auto& t : tempFiles)
        if (inkstave::endsWith(t, ".tex"))
            texfiles.push_back(t);

    // The PDF and the report of the last print of this job, in the print
    // folder or beside it; their XDV file tells the fonts and pictures the
    // print used.
    std::optional<fs::path> xdv;
    std::vector<fs::path> printed;
    for (const char* ext : {".pdf", ".html"})
        for (const fs::path& dir : {printdir, printdir.parent_path()})
            for (const auto& t : tempFiles) {
                if (!inkstave::endsWith(t, ".xdv"))
                    continue;
                const fs::path namesake = dir / (fs::path(t).stem().string() + ext);
                if (fs::is_regular_file(namesake, ec)) {
                    printed.push_back(namesake);
                    if (!xdv)
                        xdv = fs::path(t).is_relative() ? printdir / t : fs::path(t);
                    break;
                }
            }

    const std::vector<std::string> books = archiveAdd(sink, std::nullopt, C, xdv);

    // The secondary texts of a diglot or polyglot: their books of the main
    // text's choice, their settings and configuration, their fonts beside
    // the main text's.
    if (strToBool(get("c_diglot"))) {
        std::vector<std::string> codes;
        for (const auto& [code, d] : polyglots)
            if (code != "L")
                codes.push_back(code);
        for (const auto& [code, v] : diglotViews)
            if (std::find(codes.begin(), codes.end(), code) == codes.end())
                codes.push_back(code);
        for (const auto& code : codes) {
            ViewModel* view = nullptr;
            if (auto it = diglotViews.find(code); it != diglotViews.end())
                view = it->second.get();
            if (!view) {
                try {
                    view = createDiglotView(code);
                } catch (const std::exception& e) {
                    QS_LOG(viewLogger(), logging::WARNING) << e.what();
                }
            }
            if (!view || !view->prj_ || !view->cfgid_) {
                doError(_("The secondary text could not be opened: ") + code);
                continue;
            }
            view->archiveAdd(sink, books, C, std::nullopt);
        }
    }

    // The job's files in the print folder, and the last print's PDF and
    // report.
    walkFiles(printdir, [&](const fs::path& f, const fs::path&) {
        std::error_code e2;
        if (f == *fname || fs::last_write_time(f, e2) < started || e2)
            return;
        const std::string ext = inkstave::asciiLower(f.extension().string());
        if (ext == ".zip" || ext == ".part" || f.filename().string().front() == '.')
            return; // the archive itself, and the print folder's lock
        sink.put(f, P + "/" + posix(f.lexically_relative(prjdir)));
    });
    for (const auto& f : printed)
        sink.put(f, P + "/" + posix(f.lexically_relative(prjdir)));

    // The TeX macros, a monospaced font, the font configuration and the run
    // scripts.
    walkFiles(scriptsdir, [&](const fs::path& f, const fs::path& rel) {
        const std::string ext = inkstave::asciiLower(f.extension().string());
        if ((ext == ".tex" || ext == ".sty" || ext == ".tec") && f.filename() != "usfm.sty")
            sink.put(f, P + "/src/" + posix(rel));
    });
    try {
        if (auto mono = getfontcache().get("Source Code Pro"))
            sink.put(*mono, P + "/shared/fonts/" + fs::path(*mono).filename().string());
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::DEBUG) << "No monospaced font for the archive: " << e.what();
    }
    try {
        zip->add(P + "/fonts.conf", writefontsconf(std::nullopt, true));
    } catch (const std::exception& e) {
        QS_LOG(viewLogger(), logging::WARNING) << "fonts.conf for the archive: " << e.what();
    }
    std::vector<std::string> runnable;
    for (const auto& t : texfiles) {
        const std::string base = fs::path(t).filename().string();
        if (!inkstave::endsWith(base, "_FRT.SFM"))
            runnable.push_back(base);
    }
    zip->add(P + "/runtex.sh", runtexSh(C, runnable), 0755);
    zip->add(P + "/runtex.txt", runtexBat(C, runnable));
    try {
        zip->close();
    } catch (const std::exception& e) {
        doError(_("Error: Cannot create Archive!"), e.what());
        return false;
    }
    if (jobres != 0)
        doError(_("Warning: The print job failed, and so the archive is incomplete"));
    finished(jobres == 0);
    return true;
}

} // namespace qs
