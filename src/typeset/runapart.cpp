// The passes of a job whose books are typeset in parts side by side: one
// XeTeX process a part, at most one a processor. A part is the job's TeX
// file cut at a book (apartjob.h) under a name of its own, "<job>-part<k>",
// which reads and writes its own position files; after every pass the job's
// own files are made from the parts' as one run would have written them:
// the log, the contents (set for every part from all of them), the
// pictures' pages (and so the picture credits), the paragraph positions,
// and at the end the XDV file, joined page after page.
#include "typeset/apartjob.h"
#include "typeset/detail/jobpass.h"
#include "typeset/runjob.h"

#include "core/view.h"
#include "services/files/fileio.h"
#include "services/files/runner.h"
#include "services/i18n.h"
#include "typeset/toc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include <sched.h>

namespace qs {

namespace fs = std::filesystem;
using namespace jobpass;

namespace {

struct Part {
    std::string name; // the part's TeX file and XeTeX's files: name + ext
    std::size_t from = 0, to = 0;
    int first = 1; // the number of its first page
    std::map<std::string, std::string> stored;
    RunResult run;
    std::string notStarted; // why XeTeX did not start
    std::string log;
};

// The processors this process may run on (those it is bound to, as by
// taskset or a container's limit), not all the machine has.
unsigned usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The parts a job is cut into: as many as the idle processors and the
// books' sizes call for, or QUIRESET_PARTS (a developer's setting: 1
// typesets every job in one run). On a machine busy with other work, parts
// would only add their start to it.
std::size_t partsWanted(const std::vector<std::uintmax_t>& sizes)
{
    if (const char* v = std::getenv("QUIRESET_PARTS"); v && *v)
        return std::strtoul(v, nullptr, 10);
    const unsigned cores = usableProcessors();
    double load = 0;
    const unsigned busy = getloadavg(&load, 1) == 1 ? static_cast<unsigned>(std::lround(load)) : 0;
    return partsFor(sizes, busy >= cores ? 1 : cores - busy);
}

// The parts of the job's last print, kept in its ".parts" file (its books'
// count, then "<first book> <first page>" a part): a re-print of as many
// books in as many parts is cut where it was (an edit that changes a book's
// size keeps the cut) and starts from those pages; none otherwise.
std::vector<Part> lastCut(const fs::path& file, std::size_t books, std::size_t count)
{
    std::istringstream in(readfile(file));
    std::size_t n = 0, from = 0;
    int first = 0;
    std::vector<Part> parts;
    if (!(in >> n) || n != books)
        return {};
    while (in >> from >> first) {
        if (from >= books || (parts.empty() ? from != 0 : from <= parts.back().from))
            return {};
        parts.emplace_back().from = from;
        parts.back().first = first;
    }
    if (parts.size() != count)
        return {};
    return parts;
}

// The books' converted files, from their lines ("\qsxfile{<file>}").
std::vector<std::uintmax_t> bookSizes(const ApartJob& job, const fs::path& dir)
{
    std::vector<std::uintmax_t> sizes;
    for (const auto& l : job.books) {
        const auto open = l.find('{', l.rfind('\n') + 1), close = l.rfind('}');
        std::error_code ec;
        const auto size = open < close ? fs::file_size(dir / l.substr(open + 1, close - open - 1), ec) : 0;
        sizes.push_back(ec ? 0 : size);
    }
    return sizes;
}

// Writes a file only when its text changed.
void writeChanged(const fs::path& file, const std::string& text)
{
    if (readfile(file) != text)
        writeFileAtomic(file, text);
}

// The numbers after each prefix (a page's "\figonpage{" record) raised by
// shift; with an empty prefix, a number that is the whole of a "{...}".
std::string shiftPages(std::string text, std::string_view prefix, int shift)
{
    if (shift == 0)
        return text;
    const std::string open = std::string(prefix.empty() ? "{" : prefix);
    for (std::size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
        at += open.size();
        std::size_t end = at + (at < text.size() && text[at] == '-');
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == at || end >= text.size() || text[end] != '}' || (end == at + 1 && text[at] == '-'))
            continue;
        const std::string n = std::to_string(std::stol(text.substr(at, end - at)) + shift);
        text.replace(at, end - at, n);
        at += n.size();
    }
    return text;
}

std::string tocMain(const std::vector<TOC::Entry>& entries)
{
    return TOC::generateTex({{"main", entries}});
}

} // namespace

RunJob::Apart RunJob::runApart(const std::string& texname, TexModel& model, const RunOptions& opts,
                               std::map<std::string, std::string>& stored, std::string& tocRewritten)
{
    std::optional<ApartJob> cut = readApartJob(readfile(tmpdir / texname));
    if (!cut || isDiglotJob() || !layoutSteps().joinxdv || !layoutSteps().xdvpages)
        return Apart::NotCut;
    const auto sizes = bookSizes(*cut, tmpdir);
    const auto starts = cutBooks(sizes, partsWanted(sizes));
    if (starts.size() < 2)
        return Apart::NotCut;
    const std::string job = fs::path(texname).stem().string();
    const fs::path at = tmpdir / job, firstsFile = at.string() + ".parts";
    // A part's first page number is learnt from the pages of the parts
    // before it: without last print's numbers, a first pass learns them.
    std::vector<Part> parts = lastCut(firstsFile, cut->books.size(), starts.size());
    if (parts.empty()) {
        parts.resize(starts.size());
        for (std::size_t k = 0; k < parts.size(); ++k)
            parts[k].from = starts[k];
        if (maxRuns < 2)
            maxRuns = 2;
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        parts[k].name = job + "-part" + std::to_string(k + 1);
        parts[k].to = k + 1 < parts.size() ? parts[k + 1].from : cut->books.size();
    }
    std::ostream& out = printer.out ? *printer.out : std::cout;
    std::error_code ec;
    // Passes beyond the run limit while the page numbers settle.
    const int limit = std::max(maxRuns, 2) + 2;
    const auto file = [&](const Part& p, const char* ext) { return tmpdir / (p.name + ext); };
    for (auto& p : parts) {
        fs::remove(file(p, ".marginnotes"), ec);
        fs::remove(file(p, ".mnpos"), ec);
        for (const char* ext : {"parlocs", "marginnotes"})
            p.stored[ext] = readfile(file(p, (std::string(".") + ext).c_str()));
    }
    // The contents are compared as the job's own main table.
    if (!stored["toc"].empty()) {
        TOC t;
        t.read(stored["toc"]);
        stored["toc"] = tocMain(t.entries);
    }
    const unsigned cores = usableProcessors();
    passes = 0;
    while (true) {
        printer.incrementProgress(nothreads, "lo", passes);
        // (the job's TeX file holds the picture credits the last pass found)
        if (auto again = readApartJob(readfile(tmpdir / texname)); again && again->books == cut->books)
            cut = std::move(again);
        const std::string toc = readfile(at.string() + ".toc");
        for (auto& p : parts) {
            writeChanged(file(p, ".tex"), partTex(*cut, p.from, p.to, p.first));
            writeChanged(file(p, ".toc"), toc);
            p.run = {};
            p.notStarted.clear();
        }
        std::vector<std::vector<std::string>> commands;
        for (const auto& p : parts)
            commands.push_back(passCommand(p.name + ".tex"));
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t k; (k = next++) < parts.size();) {
                try {
                    parts[k].run = call(commands[k], opts);
                } catch (const std::exception& e) {
                    parts[k].notStarted = e.what();
                } catch (...) {
                    parts[k].notStarted = _("An unknown error ended the job");
                }
            }
        };
        {
            std::vector<std::jthread> workers;
            for (std::size_t w = 0; w < std::min<std::size_t>(cores, parts.size()); ++w)
                workers.emplace_back(work);
        }
        ++passes;
        rerunReasons.clear();
        // The job's log: the parts' in order, up to a part that failed.
        std::vector<std::string> logs;
        const Part* failed = nullptr;
        for (auto& p : parts) {
            const int status = p.run.status < 0 ? kResSignalBase - p.run.status : p.run.status;
            out << "cd " << tmpdir.string() << "; xetex " << p.name << ".tex -> "
                << (p.notStarted.empty() ? status : kResNotStarted) << "\n";
            p.log = readfile(file(p, ".log"));
            logs.push_back(p.log);
            if (!failed && (status != 0 || !p.notStarted.empty() || p.run.timedOut))
                failed = &p;
            if (failed)
                break;
        }
        const std::string logtext = joinLogs(logs);
        writeFileAtomic(at.string() + ".log", logtext);
        bool rerun = false;
        loglines = logTail(logtext, &rerun, 300);
        printer.editFile_delayed(job + ".log", "wrk", "tb_XeTeXlog", false);
        if (failed) {
            xetexFailed = true;
            fs::remove(at.string() + ".toc", ec);
            if (!failed->notStarted.empty()) {
                failure = _("XeTeX could not be started: ") + failed->notStarted;
                res = kResNotStarted;
                return Apart::Done;
            }
            res = failed->run.status < 0 ? kResSignalBase - failed->run.status : failed->run.status;
            if (failed->run.timedOut) {
                stoppedAt("XeTeX");
                return Apart::Stopped;
            }
            xetexError = lastTexError(failed->run.output);
            if (const auto full = fullDisk(tmpdir, failed->run.output); full && failure.empty()) {
                failure = *full;
                res = kResJobFailed;
            }
            return Apart::Done;
        }
        res = 0;
        // Books tied together (on a shared page, by their callers or
        // endnotes) take one run's pages only in one run.
        if (std::any_of(parts.begin(), parts.end(),
                        [](const Part& p) { return hasLineStarting(p.log, "PARLOC: Books tied"); })) {
            out << _("The books are tied together: they are typeset in one run") << "\n";
            fs::remove(firstsFile, ec);
            return Apart::Unsettled;
        }
        // Each part starts on the page after the last of the part before: a
        // part that started on another page has its pages' numbers in its
        // files shifted by the difference, as it would have written them.
        bool moved = false;
        std::vector<int> shift(parts.size(), 0);
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const int first = layoutSteps().xdvpages(file(parts[k - 1], ".xdv")).second + shift[k - 1] + 1;
            shift[k] = first - parts[k].first;
            moved = moved || shift[k] != 0;
            parts[k].first = first;
        }
        bool again = rerun, told = false;
        const auto ask = [&](const std::string& label) {
            if (passes >= maxRuns) {
                rerunReasons.push_back(label);
                return;
            }
            if (!told)
                out << _("Rerunning because the ") << label << _(" changed") << "\n";
            told = again = true;
        };
        if (logtext.find("PARLOC: Rerun. Cut-out") != std::string::npos) {
            if (passes >= maxRuns && maxRuns < kCutOutPasses)
                maxRuns = passes + 1;
            if (passes >= maxRuns)
                rerunReasons.push_back(_("cut-out positions"));
            else {
                out << _("Rerunning because a cut-out ran past the foot of its column") << "\n";
                again = true;
            }
        }
        if (logtext.find("PARLOC: Rerun. Margin notes placed without their anchors") != std::string::npos &&
            maxRuns == 1)
            maxRuns = 2;
        std::string picpages, parlocs;
        bool tocWritten = false, sides = false;
        TOC merged;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Part& p = parts[k];
            if (tidyNotes(file(p, ".marginnotes"), model))
                again = true;
            std::string now = shiftPages(readfile(file(p, ".parlocs")), "\\@pgstart{", shift[k]);
            if (now != p.stored["parlocs"]) {
                p.stored["parlocs"] = std::move(now);
                ask("chapter positions");
            }
            if (now = readfile(file(p, ".marginnotes")); now != p.stored["marginnotes"]) {
                p.stored["marginnotes"] = std::move(now);
                ask("margin note positions");
            }
            parlocs += p.stored["parlocs"];
            const std::string pics = readfile(file(p, ".picpages"));
            sides = sides || picturesChangedSide(p.log, pics);
            picpages += shiftPages(pics, "\\figonpage{", shift[k]);
            if (shift[k] != 0)
                writeFileAtomic(file(p, ".picpages"), shiftPages(pics, "\\figonpage{", shift[k]));
            // A part that wrote no contents left the job's as they were.
            if (const std::string t = readfile(file(p, ".toc")); t != toc) {
                TOC part;
                part.read(t);
                for (auto& e : part.entries) {
                    const std::string page = shiftPages("{" + e[4] + "}", "", shift[k]);
                    e[4] = page.substr(1, page.size() - 2);
                }
                merged.entries.insert(merged.entries.end(), part.entries.begin(), part.entries.end());
                tocWritten = true;
            }
            if (!rerun && delayedAsksRerun(file(p, ".delayed")))
                again = true;
        }
        writeChanged(at.string() + ".parlocs", parlocs);
        writeChanged(at.string() + ".picpages", picpages);
        // The contents ask for a pass only when a part set a table of them.
        if (tocWritten) {
            const std::string now = tocMain(merged.entries);
            if (now != stored["toc"]) {
                stored["toc"] = now;
                if (hasLineStarting(logtext, "PARLOC: Contents set"))
                    ask("table of contents");
            }
            writeFileAtomic(at.string() + "_org.toc", now);
            writeTocVariants(merged, at.string() + ".toc");
            tocRewritten = readfile(at.string() + ".toc");
        }
        if (picpages != stored["picpages"]) {
            stored["picpages"] = picpages;
            if (recredit(texname, model))
                ask("image copyrights");
        }
        if (sides)
            ask("picture sides");
        if (moved) {
            if (passes >= limit) {
                out << _("The parts' page numbers did not settle: the books are typeset in one run") << "\n";
                fs::remove(firstsFile, ec);
                return Apart::Unsettled;
            }
            maxRuns = std::max(maxRuns, passes + 1);
            out << _("Rerunning because the parts' first page numbers changed") << "\n";
            again = true;
        }
        if (!again || passes >= maxRuns)
            break;
    }
    std::vector<fs::path> xdvs;
    std::string firsts = std::to_string(cut->books.size()) + "\n";
    for (const auto& p : parts) {
        xdvs.push_back(file(p, ".xdv"));
        firsts += std::to_string(p.from) + " " + std::to_string(p.first) + "\n";
    }
    try {
        layoutSteps().joinxdv(xdvs, at.string() + ".xdv");
    } catch (const std::exception& e) {
        failure = _("The parts' pages could not be joined: ") + std::string(e.what());
        res = kResJobFailed;
        return Apart::Done;
    }
    writeFileAtomic(firstsFile, firsts);
    // The log tells the joined pages, as one run's does.
    std::uintmax_t pages = 0;
    for (const auto& x : xdvs)
        pages += layoutSteps().xdvpages(x).first;
    const fs::path joined = at.string() + ".xdv", log = at.string() + ".log";
    const std::uintmax_t size = fs::file_size(joined, ec);
    writeChanged(log, outputWrittenAs(readfile(log), joined.filename().string(), pages, ec ? 0 : size));
    return Apart::Done;
}

} // namespace qs
