#include "typeset/runjob.h"

#include "typeset/snippets.h"

#include "core/arrival.h"
#include "core/missingfonts.h"
#include "core/options.h"
#include "core/projectsettings.h"
#include "core/unpackstaging.h"
#include "core/version.h"
#include "core/view.h"
#include "inkstave/reference.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/base/datadir.h"
#include "services/book/books.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/files/folderlock.h"
#include "services/files/paths.h"
#include "services/files/pdfconfig.h"
#include "services/files/runner.h"
#include "services/fonts/fontcache.h"
#include "services/fonts/fontcheck.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/styles/styleditor.h"
#include "services/styles/stylevalues.h"
#include "services/unicode/ducet.h"
#include "services/utils.h"
#include "typeset/bookproblems.h"
#include "typeset/detail/jobpass.h"
#include "typeset/detail/jobsources.h"
#include "typeset/jobpictures.h"
#include "typeset/module.h"
#include "typeset/pagegeometry.h"
#include "typeset/strongs.h"
#include "typeset/texlog.h"
#include "typeset/texmodel.h"
#include "typeset/toc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qs {

namespace fs = std::filesystem;

namespace {
TexSetup jobSetup(ViewModel& printer, const fs::path& macrosdir, const fs::path& printdir);
void hookConversion(TexModel& model, ViewModel& printer);
} // namespace

namespace jobpass {

LayoutSteps& layoutSteps()
{
    static LayoutSteps steps;
    return steps;
}

std::string readfile(const fs::path& p)
{
    std::error_code ec;
    if (!fs::exists(p, ec))
        return {};
    return dropInvalidUtf8(readFileBytes(p));
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(std::move(l));
    }
    return lines;
}

bool hasLineStarting(std::string_view text, std::string_view start)
{
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string_view::npos; at += start.size())
        if (at == 0 || text[at - 1] == '\n')
            return true;
    return false;
}

bool picturesChangedSide(const std::string& log, const std::string& picpages)
{
    static const inkstave::Regex side(R"((?m)^PICSIDE: (\d+) (-?\d+)$)");
    static const inkstave::Regex shipped(R"(\\figonpage\{(-?\d+)\}\{(\d+)\})");
    std::map<std::string, long> taken;
    side.forEach(log, [&](const inkstave::Match& m) {
        taken[std::string(m.group(1))] = std::stol(std::string(m.group(2)));
        return true;
    });
    if (taken.empty())
        return false;
    bool changed = false;
    shipped.forEach(picpages, [&](const inkstave::Match& m) {
        const auto it = taken.find(std::string(m.group(2)));
        if (it != taken.end() && (std::stol(std::string(m.group(1))) - it->second) % 2 != 0)
            changed = true;
        return !changed;
    });
    return changed;
}

std::string lastTexError(const std::string& output)
{
    std::string found;
    for (const auto& l : splitLines(output))
        if (l.rfind("! ", 0) == 0)
            found = l;
    return dropInvalidUtf8(found);
}

bool delayedAsksRerun(const fs::path& delayed)
{
    for (const auto& l : splitLines(readfile(delayed)))
        if (l.rfind("\\Rerun{", 0) == 0)
            return true;
    return false;
}

} // namespace jobpass

using namespace jobpass;

namespace {

// Ends the xdvipdfmx step when the filter before it failed.
struct XdvFilterFailed {};

#ifdef _WIN32
constexpr char kPathSep = ';';
#else
constexpr char kPathSep = ':';
#endif

} // namespace

std::optional<std::string> heldBackReason(const ViewModel& view)
{
    const auto held = heldBackFiles(view);
    if (held.empty())
        return std::nullopt;
    const std::string name = view.prjid() + "::" + (view.cfgid().empty() ? std::string("Default") : view.cfgid());
    return fillTemplate(
        _("The settings of {} came from {} and name files outside the project, which are held back "
          "until you have looked at them (Print in the window asks first; or accept them with -A "
          "acceptReceivedSettings): {}"),
        {name, receivedFrom(view.configPath()).value_or("?"), inkstave::join(heldBackLines(held), "; ")});
}

namespace {

} // namespace

std::optional<std::string> fullDisk(const fs::path& dir, std::string_view output)
{
    // Said by the TeX programs' runtime ("xetex: fwrite: No space left on
    // device"), in English or in the user's language; or seen on the disk.
    const bool said = output.find("No space left on device") != std::string_view::npos ||
                      output.find(std::strerror(ENOSPC)) != std::string_view::npos;
    struct statvfs st {};
    const bool empty =
        ::statvfs(dir.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kNearlyFullDisk;
    if (!said && !empty)
        return std::nullopt;
    // The disk, by the folder it is mounted at: the highest folder above
    // dir on the same device.
    fs::path mount = fs::absolute(dir).lexically_normal();
    struct stat here {};
    if (::stat(mount.c_str(), &here) == 0)
        for (fs::path up = mount.parent_path(); !up.empty(); up = up.parent_path()) {
            struct stat above {};
            if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev)
                break;
            mount = up;
            if (up == up.root_path())
                break;
        }
    return fillTemplate(_("The disk is full: the disk mounted at {} (which holds the print folder {}) had no room left "
                          "while XeTeX wrote the job's files. Make room on it and print again; the previous PDF is "
                          "kept."),
                        {mount.string(), dir.string()});
}

namespace {

std::string isoNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::ostringstream s;
    s << std::put_time(&tm, "%Y-%m-%dT%H:%M:%S");
    return s.str();
}

} // namespace

RunJob::RunJob(ViewModel& printer, fs::path scriptsdir, fs::path macrosdir, Options& args, bool inArchive)
    : printer(printer), scriptsdir(std::move(scriptsdir)), macrosdir(std::move(macrosdir)), args(args),
      inArchive(inArchive)
{
}

RunJob::~RunJob() = default;

std::vector<RunJob::Job> RunJob::formJobs(const std::vector<std::pair<std::string, std::string>>& bookrefs)
{
    std::vector<Job> jobs;
    for (const auto& [bk, ref] : bookrefs) {
        if (jobs.empty() || jobs.back().book != bk)
            jobs.push_back({bk, {}});
        jobs.back().refs.push_back(ref);
    }
    return jobs;
}

namespace {

// Whether the TeX file search reads a folder's name as it stands.
bool plainForSearch(const std::string& name)
{
    return name.find_first_of(std::string("{}$~!") + kPathSep) == std::string::npos;
}

} // namespace

bool RunJob::searchable(const fs::path& dir)
{
    return plainForSearch(fs::absolute(dir).lexically_normal().string());
}

std::string RunJob::texinputs(const std::string& inherited, const fs::path& printdir, const fs::path& macros)
{
    // The TeX file search reads braces, "$", "~", "!" and the separator in a
    // folder's name as its own syntax: such a folder is named from the print
    // folder, where the TeX programs run, with "." and "..".
    const fs::path print = fs::absolute(printdir).lexically_normal();
    auto named = [&](const fs::path& dir) {
        const fs::path abs = fs::absolute(dir).lexically_normal();
        if (searchable(abs))
            return abs.string();
        const fs::path rel = abs.lexically_relative(print);
        if (rel.empty() || !plainForSearch(rel.string()))
            throw TypesetError(_("TeX cannot be given the folder ") + abs.string() +
                               _(": its name holds a character that TeX's file search reads as its own ({ } $ ~ ! or "
                                 ":), and so does its path from the print folder. Move it or rename it."));
        return rel.string();
    };
    // The macros (with their subfolders), then the print folder alone: what
    // else TeX reads the job names there (it wrote it, or copied it there
    // after checking it). The folders the process was given come last.
    const std::string macrosName = named(macros), printName = named(printdir);
    std::vector<std::string> entries{macrosName + "//", printName};
    for (const auto& e : inkstave::split(inherited, std::string(1, kPathSep)))
        if (!e.empty() && e != macrosName && e != printName &&
            std::find(entries.begin(), entries.end(), e) == entries.end())
            entries.push_back(e);
    return inkstave::join(entries, std::string(1, kPathSep));
}

std::string RunJob::allocatorTunables(const std::string& inherited)
{
    // (half of xdvipdfmx's time on a whole Bible went to giving memory
    // back and taking it again; a third of XeTeX's start to its tables'
    // pages)
    static const std::pair<const char*, const char*> ours[] = {{"glibc.malloc.trim_threshold", "268435456"},
                                                               {"glibc.malloc.hugetlb", "1"}};
    std::string out = inherited;
    for (const auto& [name, value] : ours) {
        const std::string key = std::string(name) + "=";
        bool set = false;
        for (std::size_t at = 0; at <= inherited.size();) {
            const std::size_t end = std::min(inherited.find(':', at), inherited.size());
            set = set || inherited.compare(at, key.size(), key) == 0;
            at = end + 1;
        }
        if (!set)
            out += (out.empty() ? "" : ":") + key + value;
    }
    return out;
}

void RunJob::keepVersions(const fs::path& pdf, int n)
{
    const fs::path dir = pdf.parent_path();
    const std::string stem = pdf.stem().string();
    auto version = [&](int c) { return c == 0 ? pdf : dir / (stem + "_" + std::to_string(c) + ".pdf"); };
    for (int c = n; c >= 1; --c) {
        const fs::path target = version(c), source = version(c - 1);
        std::error_code ec;
        fs::remove(target, ec);
        if (!fs::exists(source, ec))
            continue;
        fs::copy_file(source, target, ec);
        if (!ec) {
            const auto t = fs::last_write_time(source, ec);
            if (!ec)
                fs::last_write_time(target, t, ec);
        } else
            std::cerr << "Failed to copy: " << source.string() << " to " << target.string() << "\n";
    }
}

void RunJob::fail(const std::string& text)
{
    printer.set("l_statusLine", Value(text));
    refused = true;
    refusals.push_back(text);
    printer.finished(false);
    busy = false;
    unlockme();
}

void RunJob::doit(bool noview_)
{
    if (!lockme())
        return;
    // Whatever happens, the flag is free when the job ends.
    struct Release {
        RunJob& job;
        ~Release()
        {
            job.printLock_.reset();
            unlockme();
        }
    } release{*this};
    try {
        run(noview_);
    } catch (const std::exception& e) {
        // A fault before or after the passes (a template that does not
        // expand, a folder that cannot be written): the job failed.
        busy = false;
        res = kResJobFailed;
        failure = e.what();
        ErrorOptions eo;
        eo.title = std::string("Quireset [") + VersionStr + "] - Error!";
        printer.doError(_("The print job failed"), failure, eo);
        printer.finished(false);
    }
}

void RunJob::run(bool noview_)
{
    noview = noview_;
    texfiles.clear();
    if (!printer.project() || !printer._getVxSettings())
        return fail(_("Illegal Project"));
    printer.loadHyphenation();
    printer.incrementProgress(true, "pr");

    prjid = printer.prjid();
    prjdir = printer.project()->path;
    const std::string cfgid = printer.cfgid();
    if (prjid.empty()) {
        printer.finished(false);
        return;
    }
    tmpdir = printer.project()->printPath(cfgid.empty() ? std::nullopt : std::optional<std::string>(cfgid));
    if (!inArchive && layoutSteps().report)
        report_ = layoutSteps().report();

    TexModel model(printer, jobSetup(printer, macrosdir, tmpdir), inArchive);
    model["document/debug"] = Value(args.debug);
    hookConversion(model, printer);

    const auto booklist = printer.getBooks(std::nullopt, true).value_or(std::vector<std::string>{});
    // Books edited since the last print are read afresh.
    if (const auto& rl = printer.bookrefs())
        printer.wipe_usfms(*rl);
    std::vector<std::pair<std::string, std::string>> refs;
    if (const auto& rl = printer.bookrefs())
        for (const auto& item : rl->items)
            refs.emplace_back(inkstave::itemFirst(item).book.value_or(""), inkstave::itemStr(item));
    std::vector<Job> jobs = formJobs(refs);
    if (jobs.empty())
        for (const auto& b : booklist)
            jobs.push_back({b, {}});

    auto reasons = model.prePrintChecks();
    // A font the settings name that is not installed would end the print
    // in XeTeX with a message of its own, on the first of them: each is
    // named here with what names it (a style's is left out, with a word,
    // where its sheet is checked).
    if (!inArchive)
        if (const auto missing = missingFonts(printer, FontScope::Settings, tmpdir); !missing.empty())
            reasons.push_back(missingFontsMessage(missing));
    // (a diglot's page is checked with its texts' columns once they are known)
    std::vector<std::string> pageWarnings;
    if (const auto page = pageLayoutProblems(model, &pageWarnings); reasons.empty() && !page.empty() && !isDiglotJob())
        reasons.push_back(inkstave::join(page, ". "));
    if (!reasons.empty())
        return fail(inkstave::join(reasons, ", "));
    if (jobs.empty())
        return fail(_("No books to print"));
    if (!inArchive)
        if (auto held = heldBackReason(printer))
            return fail(*held);
    if (!pageWarnings.empty() && !isDiglotJob())
        printer.doError(_("Warning: the page size looks mistaken"), inkstave::join(pageWarnings, "\n"));

    fs::create_directories(tmpdir);
    // Two prints of one project and configuration would share the print
    // folder: the second one is refused while the first holds it.
    printLock_ = FolderLock::tryLock(tmpdir);
    if (!printLock_) {
        const std::string who = FolderLock::holder(tmpdir);
        return fail(_("Another print of this configuration is running") + (who.empty() ? "" : " (" + who + ")") +
                    _("; try again when it has finished: ") + tmpdir.string());
    }
    // An unpack that was killed left its staging folders in the tree.
    for (const auto& f : removeLeftStaging(printer.project()->path.parent_path()))
        QS_LOG(logging::getLogger("job"), logging::INFO)
            << "Removed a staging folder left by an unpack: " << f.string();
    books.clear();
    maxRuns = strToBool(printer.get("c_quickRun")) ? 1 : (args.runs > 0 ? args.runs : 5);
    ispdfxa = printer.getText("fcb_outputFormat");
    if (ispdfxa.empty())
        ispdfxa = "Screen";
    if (!inArchive)
        checkForMissingDecorations(model);
    takeScriptOfBooks(model, printer, jobs);
    if (isDiglotJob()) {
        if (!prepareDiglot(jobs, model))
            return;
        std::vector<PolyglotSide> sides{
            {"L", asfloat(model.text("poly/fraction"), 0), 12 * asfloat(model.text("paper/fontfactor"), 0.8333)}};
        for (const Side& sd : sides_)
            sides.push_back({sd.code, asfloat(sd.model->text("poly/fraction"), 0),
                             12 * asfloat(sd.model->text("paper/fontfactor"), 0.8333)});
        std::vector<std::string> warnings;
        if (const auto page = polyglotLayoutProblems(model, sides, &warnings); !page.empty())
            return fail(inkstave::join(page, ". "));
        if (!warnings.empty())
            printer.doError(_("Warning: the page size looks mistaken"), inkstave::join(warnings, "\n"));
        const auto files = digdojob(jobs, model);
        texfiles.insert(texfiles.end(), files.begin(), files.end());
        printer.tempFiles = texfiles;
        return;
    }
    const auto files = dojob(jobs, model);
    texfiles.insert(texfiles.end(), files.begin(), files.end());
    printer.tempFiles = texfiles;
}

void RunJob::takeScriptOfBooks(TexModel& model, ViewModel& view, const std::vector<Job>& jobs)
{
    std::vector<std::string> books;
    for (const auto& j : jobs)
        if (j.book.find_first_of("./\\") == std::string::npos) // (a module job names a file)
            books.push_back(j.book);
    if (const auto script = view.guessedScriptFor(books))
        model.setBookScript(*script);
}

void RunJob::checkForMissingDecorations(TexModel& model)
{
    auto missing = [&](const std::string& f) {
        if (f.empty())
            return true;
        fs::path p(f);
        if (p.is_relative())
            p = tmpdir / p;
        std::error_code ec;
        return !fs::exists(p, ec);
    };
    std::vector<std::string> entries;
    if (model.asBool("fancy/enableornaments")) {
        static const std::pair<const char*, const char*> decorations[] = {{"pageborder", "Page Border"},
                                                                          {"sectionheader", "Section Heading"},
                                                                          {"endofbook", "End of Book"},
                                                                          {"versedecorator", "Verse Number"}};
        for (const auto& [name, label] : decorations) {
            const std::string key = std::string("fancy/") + name;
            if (!model.asBool(key) || (model.has(key + "type") && model.text(key + "type") != "file"))
                continue;
            const std::string f = model.text(key + "pdf");
            if (missing(f))
                entries.push_back(std::string(label) + " Decorator\n" + f + "\n\n");
        }
    }
    if (model.asBool("paper/ifwatermark") && missing(model.text("paper/watermarkpdf")))
        entries.push_back("Watermark\n" + model.text("paper/watermarkpdf") + "\n\n");
    if (!entries.empty())
        printer.doError(_("Warning: Could not locate decorative PDF(s):"), inkstave::join(entries, "\n"));
}

std::vector<std::string> RunJob::dojob(const std::vector<Job>& jobs, TexModel& model)
{
    std::vector<std::string> copies, jobbooks;
    model.changes.clear();
    model.usedfiles.clear();
    // Pictures of non-scripture books are anchored through the picture list.
    if (model.asBool("document/ifinclfigs") && strToBool(printer.get("c_includeillustrations"))) {
        printer.loadPics(false);
        model.piclist = printer.picinfos.get();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs.size() >= 5 && i % (jobs.size() / 5) == 0)
            printer.incrementProgress(true, "pr");
        const std::string& bk = jobs[i].book;
        // A module job names the module's file.
        const bool module = bk.find_first_of("./\\") != std::string::npos;
        const auto fname = module ? std::optional<std::string>(bk) : printer.getBookFilename(bk);
        const fs::path src = fname ? prjdir / *fname : fs::path();
        std::error_code ec;
        if (!fname || !fs::is_regular_file(src, ec)) {
            printer.doError(_("Cannot find the file of book ") + bk, src.string());
            continue;
        }
        // (a reference past the book's code names chapters or verses)
        const bool someChapters = std::any_of(jobs[i].refs.begin(), jobs[i].refs.end(), [](const std::string& r) {
            return r.find_first_of("0123456789", std::min<std::size_t>(3, r.size())) != std::string::npos;
        });
        if (someChapters || !model.text("slice/ref").empty())
            partialBooks_.insert(bk);
        ChapRange range;
        if (!jobs[i].refs.empty()) {
            inkstave::RefList rl;
            for (const auto& r : jobs[i].refs)
                rl.parse(r);
            range = std::move(rl);
        }
        std::string copy;
        try {
            copy = model.convertBook(bk, range, tmpdir, prjdir, true, static_cast<int>(i));
        } catch (const ProcessError& e) {
            // The configuration's conversion script failed: the job ends
            // with that failure, rather than print without the book.
            fail(e.what());
            return {};
        } catch (const std::exception& e) {
            // A full disk or a missing right ends the job (the previous PDF
            // stays); a fault of the book's text skips the book.
            if (isMachineError(e))
                throw;
            printer.doError(e.what());
            continue;
        }
        if (copy.empty())
            continue;
        if (!module)
            writeBookNotes(model, printer, bk, tmpdir / copy);
        copies.push_back(copy);
        jobbooks.push_back(bk);
    }
    if (copies.empty()) {
        fail(_("None of the books could be converted; nothing was printed"));
        return {};
    }
    books = copies;
    // A module's book id is "MOD"; the job is named after its file.
    std::vector<std::string> bookids = jobbooks;
    for (auto& b : bookids)
        if (b.find_first_of("./\\") != std::string::npos)
            b = "MOD";
    model.setList("project/bookids", bookids);
    model.setList("project/books", copies);
    std::vector<std::string> out;
    for (const auto& c : copies)
        out.push_back((tmpdir / c).string());
    const auto more = sharedjob(jobbooks, model);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::vector<std::string> RunJob::sharedjob(const std::vector<std::string>& jobbooks, TexModel& model, bool diglots)
{
    // The PDF bears the configuration's name; the job's own files (which TeX
    // reads and writes) a form of it that TeX can read.
    bookcodes = jobbooks;
    const std::string jobname = printer.baseTeXPDFnames(jobbooks).front();
    const std::string texjob = texSafeName(jobname);
    const std::string texname = texjob + ".tex";
    // The model is refilled from the view just before the TeX file is
    // written: the view may have changed while the books were converted.
    model.update();
    model["document/debug"] = Value(args.debug);
    if (model.text("project/iffrontmatter") != "%" && model.has("project/iffrontmatter")) {
        model.createFrontMatter(tmpdir / (texjob + "_FRT.SFM"));
        if (!model.frontMatterProblems.empty())
            printer.doError(_("Warning: the front matter asks for what cannot be printed:"),
                            inkstave::join(model.frontMatterProblems, "\n"));
    }
    if (model.asBool("project/sectintros")) {
        model.addInt(tmpdir / (texjob + "_INT.SFM"));
        if (diglots && !model.diglots.empty())
            model["project/intfile"] = Value(diglotIntroductions(model, texjob));
    }
    model.analyzeImageCopyrights();
    model["document/piclistfile"] = Value("");
    // Without pictures, the maps book (when printed) still sets its maps:
    // they are what the book is.
    std::string mapsbook = printer.getText("fcb_qsxMapBook");
    if (mapsbook.empty())
        mapsbook = "XXM";
    const bool maps = std::find(jobbooks.begin(), jobbooks.end(), mapsbook) != jobbooks.end();
    if (model.asBool("document/ifinclfigs") || maps) {
        JobPictures pics(printer, model, tmpdir, ispdfxa,
                         [&](const std::string& text, const std::string& why) { printer.doError(text, why); });
        if (model.asBool("document/ifinclfigs"))
            picfiles = pics.gatherIllustrations(jobbooks, texjob);
        else
            picfiles = pics.gatherIllustrations({mapsbook}, texjob, true);
        listedPictures_ = pics.listed;
        picturesLeftOut_ = pics.leftOut;
        if (!pics.missing.empty()) {
            std::ostream& out = printer.out ? *printer.out : std::cout;
            out << _("Missing Pictures: ") << inkstave::join(pics.missing, ", ") << "\n";
        }
    }
    // Marginal verses: the verse marker's position in the style sheet is the
    // chosen side, saved with the configuration's styles that the job reads.
    if (model.has("document/marginalverses") && model.text("document/marginalverses") != "%" && printer.styleEditor) {
        printer.styleEditor->setval("v", "Position", StyleValue(model.text("document/marginalposn")));
        printer.saveStyles();
    }
    stageInputs(model, texjob);
    measurePageBorder(model);
    std::vector<std::string> hyphenLists;
    if (const auto h = model.writeHyphenation())
        hyphenLists.push_back(h->string());
    for (const auto& [code, side] : model.diglots)
        if (const auto h = side->writeHyphenation();
            h && std::find(hyphenLists.begin(), hyphenLists.end(), h->string()) == hyphenLists.end())
            hyphenLists.push_back(h->string());
    const fs::path tex = model.writeTex(pycodedir() / "template.tex", texjob, "", diglots);
    std::vector<std::string> out{tex.string(), (tmpdir / (texjob + ".xdv")).string()};
    out.insert(out.end(), hyphenLists.begin(), hyphenLists.end());
    if (inArchive)
        return out;
    setupEnvironment(model);
    pdfname = (tmpdir / ".." / (jobname + ".pdf")).lexically_normal();
    // A run at a forced looseness (the adjustment-list generator's) makes
    // no PDF: the user's print and its kept versions stay as they are.
    if (!forcedlooseness)
        keepVersions(pdfname, static_cast<int>(printer.getNumber("s_keepVersions", 0)));
    if (nothreads)
        guardedRun(texname, model);
    else {
        busy = true;
        std::thread t([&] { guardedRun(texname, model); });
        printer.waitThread(t);
        if (t.joinable())
            t.join();
    }
    busy = false;
    done_job(texname, model);
    return out;
}

void RunJob::measurePageBorder(TexModel& model)
{
    // As the border snippet switches the border on (FancyBorders).
    const auto on = [&](const char* key) { return model.has(key) && model.text(key).empty(); };
    if (!layoutSteps().borderInsets || !model.asBool("snippets/fancyborders") || !on("fancy/pageborders") ||
        !on("fancy/pageborder") || !(on("fancy/pageborderfullpage") || on("fancy/pagebordernfullpage_")))
        return;
    fs::path pdf = model.text("fancy/pageborderpdf");
    if (pdf.empty())
        return;
    if (pdf.is_relative())
        pdf = tmpdir / pdf;
    std::error_code ec;
    if (!fs::is_regular_file(pdf, ec))
        return;
    const PageGeometry g = pageGeometry(model);
    double width = g.paperWidth;
    if (!on("fancy/pageborderfullpage"))
        try {
            width = Dimension(model.text("paper/pagegutter")).val;
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("job"), logging::DEBUG) << "page border measured page wide: " << e.what();
        }
    const auto in = layoutSteps().borderInsets(pdf, width, g.paperHeight, g.sideMargin, width - g.sideMargin,
                                               g.topMargin, g.paperHeight - g.bottomMargin);
    if (!in)
        return;
    model["fancy/pageborderinsettop_"] = Value(f2s(in->first, 2));
    model["fancy/pageborderinsetbottom_"] = Value(f2s(in->second, 2));
}

void RunJob::setupEnvironment(TexModel& model)
{
    env_.clear();
    env_["hyph_size"] = "65521";
    env_["stack_size"] = "32768";
    env_["pool_size"] = "12500000";
    env_["max_print_line"] = "32767";
    std::error_code ec;
    fs::path macros = fs::absolute(macrosdir);
    if (!fs::exists(macros / "versanto2.tex", ec)) {
        macros = pycodedir() / "qsx2pdf";
        if (!fs::exists(macros, ec))
            macros = (pycodedir() / "../../../src").lexically_normal();
    }
    macros_ = macros;
    const char* inherited = std::getenv("TEXINPUTS");
    env_["TEXINPUTS"] = texinputs(inherited ? inherited : "", tmpdir, macros);
    // Beyond them TeX reads and writes nothing: no name with "..", no
    // absolute name (TEXMFOUTPUT empty), no hidden file, whatever the
    // folders are named. xdvipdfmx is given the same, though it reads what
    // the XDV file names without asking.
    env_["openin_any"] = "p";
    env_["openout_any"] = "p";
    env_["TEXMFOUTPUT"] = "";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    env_["GLIBC_TUNABLES"] = allocatorTunables(tunables ? tunables : "");

    const bool nosysfonts = !strToBool(Value(model.text("texpert/usesysfonts"))) || args.nofontcache;
    std::vector<std::string> fontdirs;
    fontdirs = getfontcache().fontpaths();
    for (const fs::path& p : {macros.parent_path() / "fonts", tmpdir / "fonts", prjdir / "shared" / "fonts", macros})
        fontdirs.push_back(fs::absolute(p).lexically_normal().string());
    const std::string sep(1, kPathSep);
    // Font mappings ("mappings/<name>.tec") are found below these folders:
    // the project's own first, then those the program ships (the digits).
    const std::string shipped = fs::absolute(generatedDataFile("mappings")).parent_path().string();
    if (nosysfonts) {
        const fs::path conf = tmpdir / "fonts.conf";
        writeFileAtomic(conf, fillFontsConf(fontconfig_template_nofc, fontDirLines(fontdirs)));
        env_["FONTCONFIG_FILE"] = fs::absolute(conf).string();
        env_["MISCFONTS"] = macros.string() + sep + (prjdir / "shared" / "fonts").string() + sep + shipped;
    } else
        env_["MISCFONTS"] = inkstave::join(fontdirs, sep) + sep + shipped;
}

std::pair<std::vector<fs::path>, std::set<fs::path>> RunJob::readScope(TexModel& model) const
{
    // The project, the print folder, the macros and the program's data, a
    // diglot's other projects and the picture folder the settings choose;
    // and every file a file setting names.
    std::vector<fs::path> folders{prjdir, tmpdir, macros_, pycodedir()};
    for (const auto& [code, side] : model.diglots)
        folders.push_back(side->setup().prjdir);
    std::set<fs::path> files;
    if (!model.text("/iccfpath").empty())
        files.insert(fs::path(model.text("/iccfpath")));
    for (const auto& a : viewAttributes()) {
        std::vector<std::string> paths;
        if (a.isList)
            paths = printer.pathListSetting(a.attr).value_or(paths);
        else if (auto p = printer.pathSetting(a.attr))
            paths.push_back(*p);
        for (const auto& p : paths)
            if (!p.empty()) {
                if (a.attr == std::string_view("customFigFolder"))
                    folders.emplace_back(p);
                else
                    files.insert(fs::path(p));
            }
    }
    return {folders, files};
}

void RunJob::rewriteToc(const fs::path& toc)
{
    fs::path org = toc;
    org.replace_filename(toc.stem().string() + "_org.toc");
    std::error_code ec;
    fs::copy_file(toc, org, fs::copy_options::overwrite_existing, ec);
    writeTocVariants(TOC(toc), toc);
}

void RunJob::seedToc(const fs::path& toc, TexModel& model)
{
    const auto& ids = model.list("project/bookids");
    const auto& copies = model.list("project/books");
    std::vector<std::pair<std::string, std::string>> books;
    for (std::size_t i = 0; i < ids.size() && i < copies.size(); ++i)
        books.emplace_back(ids[i], readfile(tmpdir / copies[i]));
    TOC t;
    t.readBooks(books);
    if (!t.entries.empty())
        writeTocVariants(t, toc);
}

void RunJob::writeTocVariants(const TOC& t, const fs::path& toc)
{
    std::shared_ptr<const DUCET> ducet;
    if (const VersantoSettings* vs = printer._getVxSettings())
        if (const XmlNode* c = vs->getCollation(); c && !inkstave::trim(c->text).empty()) {
            try {
                ducet = tailored(c->text);
            } catch (const std::exception& e) {
                ErrorOptions eo;
                eo.threaded = !nothreads;
                printer.doError(_("The project's collation rules could not be read: ") + std::string(e.what()),
                                std::nullopt, eo);
            }
        }
    const auto books = printer.getBooks(std::nullopt);
    writeFileAtomic(toc, TOC::generateTex(t.createtocvariants(books.value_or(std::vector<std::string>{}), ducet)));
}

void RunJob::guardedRun(const std::string& texname, TexModel& model)
{
    try {
        run_xetex(texname, model);
    } catch (const std::exception& e) {
        failure = e.what();
        res = kResJobFailed;
    } catch (...) {
        failure = _("An unknown error ended the job");
        res = kResJobFailed;
    }
}

std::vector<std::string> RunJob::parselog(const fs::path& log, bool* rerun, std::size_t lines)
{
    return logTail(readfile(log), rerun, lines);
}

std::vector<std::string> RunJob::logTail(const std::string& text, bool* rerun, std::size_t lines)
{
    std::vector<std::string> all = splitLines(text);
    if (rerun) {
        *rerun = false;
        for (const auto& l : all)
            if (l.rfind("PARLOC: Rerun.", 0) == 0)
                *rerun = true;
    }
    if (all.size() > lines)
        all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(lines));
    return all;
}

void RunJob::removeLeftovers()
{
    // mkstemp's six letters and digits after the name (AtomicFile, the
    // finished PDF), and the PDF xdvipdfmx writes before it is whole.
    static const inkstave::Regex inPrintFolder(R"(^\..+\.(?:[A-Za-z0-9]{6}|partial\.pdf)$)");
    const std::string stem = pdfname.stem().string();
    const inkstave::Regex ofThisJob("^\\." + inkstave::Regex::escape(stem) +
                                    R"((?:_(?!quir\.)[^._/]+)?\.(?:pdf\.[A-Za-z0-9]{6}|partial\.pdf)$)");
    auto sweep = [](const fs::path& dir, const inkstave::Regex& re) {
        std::error_code ec;
        std::vector<fs::path> gone;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && re.search(it->path().filename().string()))
                gone.push_back(it->path());
        for (const auto& f : gone)
            if (fs::remove(f, ec))
                QS_LOG(logging::getLogger("job"), logging::DEBUG)
                    << "Removed " << f.string() << ", left by a killed print";
    };
    sweep(tmpdir, inPrintFolder);
    if (!stem.empty())
        sweep(pdfname.parent_path(), ofThisJob);
}

bool RunJob::recredit(const std::string& texname, TexModel& model)
{
    const std::string credits = model.generateImageCopyrightText();
    if (credits == model.text("document/imageCopyrights"))
        return false;
    // The credits stand between two comment lines of the job's TeX file.
    static const std::string begin = "% picture credits\n", end = "% end of picture credits";
    const fs::path file = tmpdir / texname;
    std::string tex = readfile(file);
    const auto from = tex.find(begin);
    const auto to = from == std::string::npos ? from : tex.find(end, from + begin.size());
    if (to == std::string::npos)
        return false;
    tex.replace(from + begin.size(), to - from - begin.size(), credits);
    writeFileAtomic(file, tex);
    model["document/imageCopyrights"] = Value(credits);
    return true;
}

std::string RunJob::outputJob(const std::string& texname) const
{
    const std::string job = fs::path(texname).stem().string();
    return forcedlooseness ? job + kLoosenessJobSuffix : job;
}

void RunJob::run_xetex(const std::string& texname, TexModel& model)
{
    // A run at a forced looseness writes what XeTeX writes under a name of
    // its own, starting from the positions the user's last print found
    // (its contents, pictures' pages, cut-outs, notes' places), and makes
    // no PDF: the user's print, its job files and its report stay.
    const std::string job = outputJob(texname);
    struct Cache {
        const char* ext;
        const char* label;
        bool rerun;
    };
    static const Cache cacheexts[] = {{"toc", "table of contents", true},
                                      {"picpages", "image copyrights", false},
                                      {"parlocs", "chapter positions", true},
                                      {"marginnotes", "margin note positions", true}};
    std::error_code ec;
    fs::remove(tmpdir / (job + ".marginnotes"), ec);
    fs::remove(tmpdir / (job + ".mnpos"), ec); // the margin notes' anchors, as the macros found them
    if (forcedlooseness) {
        const std::string own = fs::path(texname).stem().string();
        for (const char* ext : {"toc", "picpages", "cutouts", "xrpos", "notepages", "runs"}) {
            fs::remove(tmpdir / (job + "." + ext), ec);
            if (fs::exists(tmpdir / (own + "." + ext), ec))
                fs::copy_file(tmpdir / (own + "." + ext), tmpdir / (job + "." + ext), ec);
        }
        fs::remove(tmpdir / (job + ".parlocs"), ec); // a failed run leaves no layout data behind
    }
    removeLeftovers();
    // xdvipdfmx writes its PDF under this name first.
    const fs::path target = procpdfFile(texname, model);
    const fs::path partial = target.parent_path() / ("." + target.stem().string() + ".partial.pdf");
    std::map<std::string, std::string> stored;
    for (const auto& c : cacheexts)
        stored[c.ext] = readfile(tmpdir / (job + "." + c.ext));
    // The contents file XeTeX writes is compared with what the last pass
    // wrote, not with the sorted variants it was rewritten into (which
    // this pass reads).
    // A pass that writes none leaves the rewritten file as it was.
    std::string tocRewritten = stored["toc"];
    if (const fs::path org = tmpdir / (job + "_org.toc"); fs::exists(org, ec) && !stored["toc"].empty())
        stored["toc"] = readfile(org);
    // The first pass of a job has no contents file to read: it reads one
    // with the job's books and no page numbers, so that a table set from it
    // takes the room it will have and the next pass keeps the pages.
    if (const fs::path toc = tmpdir / (job + ".toc"); !fs::exists(toc, ec) && !isDiglotJob())
        seedToc(toc, model);

    RunOptions opts;
    opts.cwd = tmpdir;
    opts.env = env_;
    opts.path = "xetex";
    opts.errors = RunOptions::Errors::Merge;
    // --timeout bounds the passes and xdvipdfmx together.
    if (args.timeout > 0)
        opts.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.timeout);
    std::ostream& out = printer.out ? *printer.out : std::cout;

    // Books that can be typeset apart are, side by side; what cannot be (or
    // whose parts' page numbers did not settle) is typeset in one run.
    const Apart apart = forcedlooseness ? Apart::NotCut : runApart(texname, model, opts, stored, tocRewritten);
    if (apart == Apart::Stopped)
        return;
    if (apart != Apart::Done)
        passes = 0;
    while (apart != Apart::Done && passes < maxRuns) {
        // From the worker thread, the window's events are not for it to dispatch.
        printer.incrementProgress(nothreads, "lo", passes);
        std::optional<std::string> full;
        try {
            const RunResult r = call(passCommand(texname), opts);
            res = r.status < 0 ? kResSignalBase - r.status : r.status;
            if (r.timedOut)
                return stoppedAt("XeTeX");
            xetexError = lastTexError(r.output);
            if (res != 0 && failure.empty())
                full = fullDisk(tmpdir, r.output);
        } catch (const ProgramNotFound& e) {
            failure = _("XeTeX could not be started: ") + e.what();
            res = kResNotStarted;
        }
        out << "cd " << tmpdir.string() << "; xetex " << texname << " -> " << res << "\n";
        // A disk that filled while XeTeX wrote ends the job as such, not as
        // a TeX error of the text.
        if (full) {
            failure = *full;
            res = kResJobFailed;
        }
        // The log is read once: its last lines, and the lines by which the
        // macros ask for another pass or say what they set.
        const std::string logtext = readfile(tmpdir / (job + ".log"));
        bool rerun = false;
        loglines = logTail(logtext, &rerun, 300);
        printer.editFile_delayed(job + ".log", "wrk", "tb_XeTeXlog", false);
        ++passes;
        rerunReasons.clear();
        if (res != 0) {
            xetexFailed = true;
            fs::remove(tmpdir / (job + ".toc"), ec);
            break;
        }
        bool again = rerun;
        // A cut-out that runs past the foot of its column (its page's notes
        // came after its room was guessed) waits for a later paragraph in
        // the next pass: even a quick run takes passes for it, up to a full
        // print's number.
        if (logtext.find("PARLOC: Rerun. Cut-out") != std::string::npos) {
            if (passes >= maxRuns && maxRuns < kCutOutPasses)
                maxRuns = passes + 1;
            if (passes >= maxRuns)
                rerunReasons.push_back(_("cut-out positions"));
            else
                out << _("Rerunning because a cut-out ran past the foot of its column") << "\n";
        }
        // Margin notes set in a pass that knew none of their anchors (the
        // job's first) stand where the anchors were guessed: the next pass,
        // which knows them, follows even in a quick run.
        if (logtext.find("PARLOC: Rerun. Margin notes placed without their anchors") != std::string::npos &&
            maxRuns == 1)
            maxRuns = 2;
        // Margin notes that overlap are moved apart; the next pass reads
        // the moved positions.
        if (tidyNotes(tmpdir / (job + ".marginnotes"), model))
            again = true;
        // Every position file is compared with what the pass before wrote
        // (the files the next pass reads), so that one changed by the first
        // pass and left alone by the second asks for no third. A contents
        // file asks for a pass only when this one set a table from it.
        const bool tocSet = hasLineStarting(logtext, "PARLOC: Contents set");
        bool told = false;
        bool picsMoved = false;
        for (const auto& c : cacheexts) {
            const bool toc = c.ext == std::string_view("toc");
            const std::string now = readfile(tmpdir / (job + "." + c.ext));
            if (now == stored[c.ext] || (toc && !now.empty() && now == tocRewritten))
                continue;
            stored[c.ext] = now;
            if (toc && !tocSet)
                continue;
            if (c.ext == std::string_view("picpages")) {
                picsMoved = true;
                continue;
            }
            if (passes >= maxRuns || !c.rerun) {
                rerunReasons.push_back(c.label);
                continue;
            }
            if (!told)
                out << _("Rerunning because the ") << c.label << _(" changed") << "\n";
            told = true;
            again = true;
        }
        // The pictures' pages: the credits follow them (another pass when
        // their text changed), and so does a picture in the text that took
        // its side (mirrored on one kind of page, its credit on the inner or
        // outer side) from a page of the other kind than the one it was
        // shipped on.
        std::vector<const char*> picReasons;
        if (!forcedlooseness) {
            if (picsMoved && recredit(texname, model))
                picReasons.push_back(cacheexts[1].label);
            if (picturesChangedSide(logtext, stored["picpages"]))
                picReasons.push_back("picture sides");
        }
        for (const char* label : picReasons) {
            if (passes >= maxRuns) {
                rerunReasons.push_back(label);
                continue;
            }
            if (!told)
                out << _("Rerunning because the ") << label << _(" changed") << "\n";
            told = true;
            again = true;
        }
        if (!rerun && delayedAsksRerun(tmpdir / (job + ".delayed"))) {
            out << "Rerunning because the delayed file asked us to\n";
            again = true;
        }
        const fs::path toc = tmpdir / (job + ".toc");
        if (fs::exists(toc, ec)) {
            rewriteToc(toc);
            tocRewritten = readfile(toc);
        }
        if (!again)
            break;
    }

    if (forcedlooseness) {
        if (res == 0) {
            layoutData = tmpdir / (job + ".parlocs");
            out << "Done\n";
        }
        return;
    }
    if (res == 0) {
        if (report_)
            report_->prepare(printer, tmpdir, job);
        printer.incrementProgress(nothreads, "xp");
        // xdvipdfmx writes beside its target under a temporary name, which
        // replaces the target only when it succeeded: a failure part-way
        // leaves the previous print as it was.
        // The version agrees with the PDF/X level the metadata names.
        const int version = pdfVersionFor(model.text("snippets/pdfoutput"), args.pdfversion);
        // Deflate at level 6, not xdvipdfmx's own 9: over the whole Bible
        // level 9 spends a quarter of xdvipdfmx's CPU time (1.1 to 1.9 s)
        // on a PDF 1.7% smaller.
        std::vector<std::string> cmd{"xdvipdfmx", "-E", "-V", f2s(version / 10.0), "-C", "16", "-z", "6", "-v"};
        if (args.extras & 7)
            cmd.push_back("-" + std::string(args.extras & 7, 'v'));
        const std::string xdvname = getxdvname(texname, model);
        if (xdvname != job + ".xdv" && !processxdv(tmpdir / (job + ".xdv"), tmpdir / xdvname))
            res = kResXdvipdfmxFailed;
        // xdvipdfmx reads what the XDV file names without asking the file
        // search: TeX code of the configuration (its modifications) that
        // would have it embed a file the job did not name stops here.
        if (res == 0 && layoutSteps().unaskedReads) {
            const auto [folders, files] = readScope(model);
            const auto unasked = layoutSteps().unaskedReads(tmpdir / xdvname, tmpdir, folders, files);
            if (!unasked.empty()) {
                failure = _("The TeX output asks xdvipdfmx to read what the print does not: ") +
                          inkstave::join(unasked, "; ");
                res = kResXdvipdfmxFailed;
            }
        }
        cmd.insert(cmd.end(), {"-o", partial.string(), xdvname});
        RunOptions xo = opts;
        xo.path.clear();
        xo.outputFile = tmpdir / (job + ".xdvi_log");
        try {
            if (res != 0)
                throw XdvFilterFailed();
            const RunResult r = call(cmd, xo);
            if (args.extras & 1)
                out << "Subprocess return value: " << r.status << "\n";
            res = r.status != 0 ? kResXdvipdfmxFailed : 0;
            if (r.timedOut)
                stoppedAt("xdvipdfmx");
        } catch (const ProgramNotFound& e) {
            failure = _("xdvipdfmx could not be started: ") + e.what();
            res = kResXdvipdfmxFailed;
        } catch (const XdvFilterFailed&) {
        }
        const fs::path made = partial.is_absolute() ? partial : tmpdir / partial;
        if (res == 0) {
            // xdvipdfmx ends well on a full disk, with its PDF cut short: the
            // PDF is checked against its own count of bytes written.
            std::optional<std::uintmax_t> counted;
            static const inkstave::Regex written(R"((\d+) bytes written)");
            const std::string xlog = readfile(xo.outputFile);
            for (const auto& m : written.findAll(xlog))
                counted = std::stoull(std::string(m.group(1)));
            if (const auto fault = writtenPdfFault(made, counted)) {
                failure = _("xdvipdfmx did not write the whole PDF (is the disk full?): ") + *fault;
                res = kResXdvipdfmxFailed;
            }
        }
        if (res == 0) {
            fs::rename(made, target.is_absolute() ? target : tmpdir / target, ec);
            if (ec) {
                failure = _("Cannot replace the PDF: ") + ec.message() + " (" + target.string() + ")";
                res = kResXdvipdfmxFailed;
            }
        }
        fs::remove(made, ec);
        printer.incrementProgress(nothreads, "fn");
        if (res == 0 && !procpdf(texname, model))
            res = kResFinishingFailed;
    }
    // A failed step is told by the job's completion, without a "Done" first.
    if (res == 0)
        out << "Done\n";
}

std::vector<std::string> RunJob::passCommand(const std::string& texname) const
{
    const std::string comment =
        "\"date=" + isoNow() + " quireset_version=" + VersionStr + " run=" + std::to_string(passes) + "\"";
    // Settings can come from files others send: TeX runs no programs.
    std::vector<std::string> cmd{
        "xetex",  "-halt-on-error", "-interaction=nonstopmode", "-no-shell-escape", "-output-comment=" + comment,
        "-no-pdf"};
    if (forcedlooseness)
        cmd.push_back("-jobname=" + outputJob(texname));
    cmd.push_back(forcedlooseness ? "\\def\\ForcedLooseness{" + *forcedlooseness + "}\\input " + texname : texname);
    return cmd;
}

bool RunJob::tidyNotes(const fs::path& mnotes, TexModel& model)
{
    std::error_code ec;
    if (!fs::exists(mnotes, ec) || !layoutSteps().tidymarginnotes)
        return false;
    const auto [psize, top, bot] = model.getTextBlockSize();
    bool moved = false;
    try {
        moved = layoutSteps().tidymarginnotes(mnotes, psize, top, bot);
    } catch (const std::exception& e) {
        ErrorOptions eo;
        eo.threaded = !nothreads;
        printer.doError(_("Margin notes could not be placed: ") + std::string(e.what()), std::nullopt, eo);
    }
    if (moved && maxRuns == 1)
        maxRuns = 2;
    return moved;
}

void RunJob::stoppedAt(const char* program)
{
    failure = _("The print ran past its time limit of ") + std::to_string(args.timeout) +
              _(" seconds (--timeout) and was stopped in ") + program + _("; the previous PDF is kept");
    res = kResJobFailed;
}

fs::path RunJob::procpdfFile(const std::string& texname, TexModel& model) const
{
    const bool prepress =
        ispdfxa != "Screen" ||
        (model.asBool("finishing/pgsperspread") && std::atoi(model.text("finishing/pgsperspread").c_str()) > 1) ||
        model.asBool("finishing/inclsettings") || model.text("cover/makecoverpage") != "%" ||
        model.asBool("finishing/extractinserts");
    if (prepress)
        return fs::path(texname).stem().string() + ".prepress.pdf";
    return pdfname.string();
}

std::string RunJob::getxdvname(const std::string& texname, TexModel& model) const
{
    const std::string job = fs::path(texname).stem().string();
    return job + (model.asBool("finishing/extraxdvproc") ? "_proc.xdv" : ".xdv");
}

bool RunJob::processxdv(const fs::path& in, const fs::path& out)
{
    if (!layoutSteps().processxdv) {
        failure = _("No XDV filter is available");
        return false;
    }
    try {
        layoutSteps().processxdv(in, out);
    } catch (const std::exception& e) {
        failure = _("The XDV file could not be coloured: ") + e.what();
        return false;
    }
    return true;
}

void setLayoutSteps(LayoutSteps steps)
{
    layoutSteps() = std::move(steps);
}

namespace {

PdfFinisher& pdfFinisher()
{
    static PdfFinisher finisher;
    return finisher;
}

} // namespace

void setPdfFinisher(PdfFinisher finisher)
{
    pdfFinisher() = std::move(finisher);
}

namespace {

PdfDiffer& pdfDiffer()
{
    static PdfDiffer differ;
    return differ;
}

// The name with its last four characters (".pdf") replaced.
fs::path replaceLastFour(const fs::path& p, const std::string& with)
{
    std::string s = p.string();
    s.resize(s.size() >= 4 ? s.size() - 4 : 0);
    return s + with;
}

} // namespace

void setPdfDiffer(PdfDiffer differ)
{
    pdfDiffer() = std::move(differ);
}

std::optional<fs::path> RunJob::createDiff()
{
    const Value basev = printer.get("btn_selectDiffPDF");
    std::string base = basev.absent() ? std::string() : basev.text();
    if (base == _("Previous PDF (_1)"))
        base.clear();
    else if (base.empty() && !basev.absent())
        return std::nullopt; // a base asked for and left empty
    PdfDiffRequest r;
    r.pdfname = pdfname;
    r.base = base.empty() ? replaceLastFour(pdfname, "_1.pdf") : fs::path(base);
    r.outname = args.diffoutfile && !args.diffoutfile->empty() ? fs::path(*args.diffoutfile)
                                                               : replaceLastFour(pdfname, "_diff.pdf");
    r.dpi = args.diffdpi;
    auto text = [&](const char* wid) {
        const Value v = printer.get(wid);
        return v.absent() ? std::string() : v.text();
    };
    r.color = text("col_odiffColor");
    r.oldcolor = text("col_ndiffColor");
    const Value only = printer.get("c_onlyDiffs");
    r.onlydiffs = only.absent() ? true : strToBool(only);
    r.limit = static_cast<int>(printer.get("s_diffpages").tryNumber().value_or(0));
    if (!pdfDiffer())
        return std::nullopt;
    std::error_code ec;
    const bool hadOld = fs::exists(r.outname, ec);
    const auto result = pdfDiffer()(printer, r);
    diffBase_ = r.base;
    diffOut_ = r.outname;
    if (const int* code = std::get_if<int>(&result)) {
        diffCode_ = *code;
        // 1 nothing could be rendered, 2 the base is missing, 3 the pages
        // differ in size: no difference was made.
        if (*code >= 1 && *code <= 3) {
            res = kResDiffFailed;
            diffStale_ = hadOld;
        }
        return pdfname;
    }
    diffCode_ = -1;
    return std::get<fs::path>(result);
}

bool RunJob::procpdf(const std::string& texname, TexModel& model)
{
    if (!pdfFinisher()) {
        failure = _("No PDF finishing is available");
        return false;
    }
    PdfFinishRequest r;
    r.outfname = tmpdir / texname;
    r.pdffile = pdfname;
    r.ispdfxa = ispdfxa;
    r.burst = model.asBool("finishing/extractinserts");
    r.cover = model.text("cover/makecoverpage") != "%";
    try {
        extrafiles = pdfFinisher()(printer, r);
    } catch (const std::exception& e) {
        // A file that could not be written whole (a full disk): the previous
        // files stay, and so does the prepress file.
        failure =
            _("The finished PDF could not be written: ") + std::string(e.what()) + _("; the previous PDF is kept");
        extrafiles.clear();
        return false;
    }
    if (auto it = extrafiles.find(std::string(kFinishFailed)); it != extrafiles.end()) {
        failure = _("The PDF could not be finished; the unfinished pages are kept in ") + it->second.string();
        extrafiles.clear();
        return false;
    }
    if (r.cover) {
        auto it = extrafiles.find("cover");
        if (it == extrafiles.end())
            return false;
        coverfile = it->second;
    }
    return true;
}

void RunJob::done_job(const std::string& texname, TexModel& model)
{
    std::ostream& out = printer.out ? *printer.out : std::cout;
    const std::string job = outputJob(texname);
    const bool headless = noview || args.print;
    // The PDF's path only when this job made it: a failed one leaves the
    // previous print, which is not this job's result (nor is it a run at a
    // forced looseness's, which makes none).
    if ((res == 0 || res == kResDiffFailed) && !forcedlooseness)
        out << pdfname.string() << "\n";
    // The job may be gone when the call runs (the adjustment-list generator
    // runs one job after another): the call holds the view, not the job.
    printer.onIdle([view = &printer] { view->set("l_statusLine", Value("")); });
    out << "res=" << res << " (job)\n";

    const std::string title = std::string("Quireset [") + VersionStr + "] - Error!";
    ErrorOptions eo;
    eo.title = title;
    eo.threaded = true;
    const std::string failed = _("Failed to create: ") + pdfname.filename().string();

    if (res == 0 && printer.docreatediff && !forcedlooseness) {
        // The difference PDF against the base; shown in place of the PDF.
        if (auto shown = createDiff()) {
            out << shown->string() << "\n";
            // The differ's codes (PdfDiffer): only 0 and 4 (an older
            // difference PDF held open) found the two alike.
            if (diffCode_ == 0 || diffCode_ == 4)
                out << _("No differences found") << "\n";
            else if (diffCode_ == 2)
                printer.doError(_("No difference PDF was made: its base PDF does not exist"), diffBase_.string());
            else if (diffCode_ == 1)
                printer.doError(_("No difference PDF was made: the PDF or its base could not be read"),
                                diffBase_.string());
            // (3: the differ said that the page sizes differ)
            if (diffStale_) {
                std::error_code ec;
                if (fs::exists(diffOut_, ec))
                    printer.doError(_("The earlier difference PDF could not be removed; it does not compare this "
                                      "PDF"),
                                    diffOut_.string());
                else
                    out << _("The earlier difference PDF was removed: ") << diffOut_.string() << "\n";
            }
        }
        printer.docreatediff = false;
    }
    if (forcedlooseness && res == 0) {
        // (what the generator measures: no summary, no report of its own)
    } else if (res == 0 || res == kResDiffFailed) {
        std::error_code ec;
        summariseLog(tmpdir / (job + ".log"), out, headless);
        reportPicturesNotPrinted(job);
        if (!noview && printer.isDisplay && fs::exists(pdfname, ec))
            printer.incrementProgress(true, "");
    } else if (!failure.empty()) {
        printer.doError(failed, failure, eo);
    } else if (xetexFailed) {
        // XeTeX's own exit status may be any number, 3 and 4 included: its
        // failure is told from the log, never as a PDF step's.
        reportXetexFailure(failed, eo);
    } else if (res == kResFinishingFailed) {
        printer.doError(failed, _("Faulty PDF, could not parse"), eo);
    } else if (res == kResXdvipdfmxFailed) {
        std::vector<std::string> details;
        std::error_code ec;
        const fs::path xlog = tmpdir / (job + ".xdvi_log");
        if (fs::exists(xlog, ec)) {
            details = splitLines(readfile(xlog));
            for (const auto& l : details)
                if (l == "xdvipdfmx:fatal: Invalid font: -1 (0)") {
                    details.push_back("\n" +
                                      _("To fix this error: Use a different font which is not a Variable Font."));
                    break;
                }
        } else
            details.push_back(_("Bad xdvi file, probably failed to load a picture or font"));
        if (details.size() > 12)
            details.erase(details.begin(), details.end() - 12);
        printer.doError(failed, inkstave::join(details, "\n"), eo);
    } else {
        reportXetexFailure(failed, eo);
    }
    if (!rerunReasons.empty() && printer.getText("l_statusLine").empty())
        printer.set("l_statusLine", Value(_("Rerun to fix: ") + inkstave::join(rerunReasons, ", ")));
    reportBookProblems(out, headless);
    printer.finished(res == 0);
    busy = false;
    if (!forcedlooseness)
        writeReport(job, model);
    unlockme();
}

void RunJob::reportBookProblems(std::ostream& out, bool headless)
{
    UsfmCollection* usfms = printer.get_usfms();
    if (!usfms)
        return;
    const BookProblems found = bookProblems(*usfms, bookcodes);
    if (found.empty())
        return;
    for (const auto& l : found.lines())
        out << l << "\n";
    // (after the status line's clearing, which the window runs when the
    // job is done)
    if (!headless)
        printer.onIdle([view = &printer, line = found.statusLine()] { view->set("l_statusLine", Value(line)); });
}

void RunJob::summariseLog(const fs::path& log, std::ostream& out, bool headless)
{
    std::error_code ec;
    if (!fs::exists(log, ec))
        return;
    const std::string text = readfile(log);
    const TexLogSummary sum = summarizeTexLog(text);
    // The layout report names the underfilled pages, headless too.
    printer.ufCurrIndex = 0;
    printer.ufPages = sum.underfilled;
    if (!headless)
        printer.set("l_statusLine", Value(""));
    if (sum.warnings() + sum.errors() > 0) {
        const std::string line = "XeTeX Log Summary: Info: " + std::to_string(sum.counts.at("I")) +
                                 "   Warn: " + std::to_string(sum.warnings()) +
                                 "   Error: " + std::to_string(sum.errors());
        const std::string msgs = inkstave::join(sum.lines, "\n");
        out << line << "\n" << msgs << "\n";
        if (!headless && printer.getText("showPDFmode") != "preview") {
            if (sum.lines.size() == 1 && sum.lines.front().find("underfilled") != std::string::npos) {
                auto onePage = [](std::string t) {
                    if (t.find(',') == std::string::npos && t.find('-') == std::string::npos)
                        t = inkstave::replaceAll(t, "pages", "page");
                    return t;
                };
                const std::string uf = onePage(sum.lines.front());
                printer.set("l_statusLine", Value(uf));
                std::string status = uf;
                if (uf.size() > 50) {
                    const auto a = uf.find(':');
                    const auto b = a == std::string::npos ? a : uf.find(':', a + 1);
                    std::string mid = a == std::string::npos
                                          ? uf
                                          : uf.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                    mid = mid.substr(0, 50);
                    while (!mid.empty() && (std::isdigit(static_cast<unsigned char>(mid.back())) || mid.back() == '-' ||
                                            mid.back() == ' '))
                        mid.pop_back();
                    status = onePage("Check pages:" + mid + " ...");
                }
                printer.onIdle([view = &printer, status] { view->set("l_statusLine", Value(status)); });
            } else
                printer.set("l_statusLine", Value(line));
        }
        std::ofstream app(log, std::ios::app);
        app << "\n" << line << "\n" << msgs;
    }
    if (!headless) {
        // Pages on which the macros gave up on the layout.
        static const inkstave::Regex bad(R"((?i)SOMETHING BAD HAPPENED on page (\d+)\.)");
        std::vector<std::string> pages;
        for (const auto& m : bad.findAll(text))
            pages.emplace_back(m.group(1));
        if (!pages.empty()) {
            out << "Layout problems were encountered on page(s): " << inkstave::join(pages, ", ") << "\n";
            ErrorOptions eo;
            eo.title = inkstave::replaceAll(_("Quireset [{}] - Warning!"), "{}", VersionStr);
            eo.threaded = true;
            printer.doError(_("PDF was created BUT..."),
                            "Layout problems were encountered on page(s): " + inkstave::join(pages, ",") +
                                _("\n\nTry changing the PicList and/or AdjList settings to solve issues."),
                            eo);
        }
    }
}

void RunJob::reportPicturesNotPrinted(const std::string& job)
{
    if (listedPictures_.empty() && picturesLeftOut_.empty())
        return;
    // The verses of the books as printed (a diglot's merged texts are not
    // checked verse by verse).
    std::map<std::string, std::set<std::string>> verses;
    if (!isDiglotJob())
        for (std::size_t i = 0; i < books.size() && i < bookcodes.size(); ++i)
            if (isScriptureBook(bookcodes[i]))
                verses[bookcodes[i]] = versesOfBook(readfile(tmpdir / books[i]));
    std::vector<std::string> lines = picturesLeftOut_;
    const auto notPrinted =
        picturesNotPrinted(listedPictures_, readfile(tmpdir / (job + ".picpages")), verses, partialBooks_);
    lines.insert(lines.end(), notPrinted.begin(), notPrinted.end());
    if (lines.empty())
        return;
    for (const auto& l : lines)
        if (report_)
            report_->note("2. Layout/Illustrations", _("Not printed: ") + l);
    ErrorOptions eo;
    eo.threaded = true;
    printer.doError(fillTemplate(_("Pictures of the list that were not printed ({}):"), {std::to_string(lines.size())}),
                    inkstave::join(lines, "\n"), eo);
}

void RunJob::writeReport(const std::string& job, TexModel& model)
{
    if (!report_)
        return;
    std::map<std::string, std::string> values;
    values["project/id"] = model.has("project/id") ? model.text("project/id") : prjid;
    values["config/name"] = model.has("config/name") ? model.text("config/name") : printer.cfgid();
    try {
        report_->write(printer, tmpdir / (job + ".html"), tmpdir, job, values);
    } catch (const std::exception& e) {
        // The print itself is done; a report that cannot be written is told,
        // never a failure of the job.
        ErrorOptions eo;
        eo.threaded = true;
        printer.doError(_("The layout report could not be written: ") + (tmpdir / (job + ".html")).string(),
                        std::string(e.what()), eo);
    }
    report_.reset();
}

void RunJob::reportXetexFailure(const std::string& failed, const ErrorOptions& eo)
{
    auto lines = parseLogLines(loglines, prjid);
    if (lines.size() > 30)
        lines.resize(30);
    if (!xetexError.empty() && std::find(lines.begin(), lines.end(), xetexError) == lines.end())
        lines.insert(lines.begin(), xetexError);
    ErrorOptions xo = eo;
    xo.copy2clip = true;
    printer.doError(failed, inkstave::join(lines, "\n"), xo);
}

namespace {

// Where a job of the view lies and what its TeX model reads of the view.
TexSetup jobSetup(ViewModel& printer, const fs::path& macrosdir, const fs::path& printdir)
{
    TexSetup setup;
    setup.prjid = printer.prjid();
    setup.cfgid = printer.cfgid();
    setup.prjdir = printer.project()->path;
    setup.shareddir = setup.prjdir / "shared" / "quireset";
    setup.cfgdir = printer.configPath();
    setup.printdir = printdir;
    setup.macrosdir = macrosdir;
    setup.datadir = pycodedir();
    setup.gitversion = gitVersionStr();
    setup.vars = [&printer] {
        std::vector<std::pair<std::string, std::string>> vars;
        for (const auto& name : printer.allvars())
            vars.emplace_back(name, printer.getvar(name));
        return vars;
    };
    return setup;
}

// The view's hyphenation, adjustment lists and change rules for the
// model's book conversion.
void hookConversion(TexModel& model, ViewModel& printer)
{
    if (printer.hyphenation)
        model.convhooks.hyphenation = printer.hyphenation.get();
    model.convhooks.adjlist = [&printer](const std::string& bk) -> const AdjListRows* {
        return printer.get_adjlist(bk);
    };
    model.diglotSuffix = printer.digSuffix;
    model.convhooks.localChanges = [&model, &printer](const std::string& bk, const ChapRange* range) {
        return &model.jobLocalChanges(&printer, bk, range);
    };
    installJobSources(model, printer);
}

} // namespace

void registerRunJob()
{
    setJobFactory([](ViewModel& view, const fs::path& codedir, const fs::path& macros, Options& args) {
        return std::make_unique<RunJob>(view, codedir, macros, args);
    });
    setArchiveJobRunner([](ViewModel& view) {
        Options args = view.args ? *view.args : Options{};
        RunJob job(view, pycodedir(), view.scriptsdir, args, true);
        job.nothreads = true;
        job.doit(true);
        return job.refused ? 10 : job.res;
    });
    setModuleBookRefs([](ViewModel& view, const fs::path& file) {
        Module::Context ctx;
        ctx.books = view.get_usfms();
        if (ctx.books)
            ctx.grammar = ctx.books->grammar;
        ctx.settings = view._getVxSettings();
        ctx.refenv = view.getRefEnv();
        ctx.report = [&view](const std::string& m) { view.doError(m); };
        Module mod(file, ctx);
        return mod.getBookRefs();
    });
    setBookConverter([](ViewModel& view, const std::string& bk) -> std::optional<fs::path> {
        if (!view.project())
            return std::nullopt;
        const fs::path printdir = view.project()->printPath(view.cfgid());
        TexModel model(view, jobSetup(view, view.scriptsdir, printdir));
        hookConversion(model, view);
        fs::create_directories(printdir);
        return printdir / model.convertBook(bk, ChapRange{}, printdir, view.project()->path);
    });
    registerStrongs();
}

} // namespace qs
