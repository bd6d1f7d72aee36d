/*
 * Collects findings about a typeset layout as entries with a severity, grouped by section name,
 * and turns them into one XHTML page. Entries arrive from two sides: a logging handler that lives
 * as long as the report and copies messages into "1. Runtime", and the checks that run_view()
 * calls one after another. Both go through add(), which guards the section map with a mutex. The
 * page is built from a copy of that map, so messages may still arrive while it is written. For a
 * finished job, jobBase has to be set before the checks run, because they find the job's files
 * through it.
 */
#include "layout/report/report.h"

#include "core/view.h"
#include "inkstave/text.h"
#include "inkstave/xmlutils.h"
#include "services/base/datadir.h"
#include "services/files/fileio.h"
#include "services/logging.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto logger = &logging::named<"quireset.report">;

// This list and colours() need seven items each, since levelIndex() returns 0 to 6 and nothing
// checks the range again.
const std::vector<std::string>& labels()
{
    static const std::vector<std::string> l{"\u00a0", "\u00a0", "\u2714", "W", "E", "F", "C"};
    return l;
}

const std::vector<std::string>& colours()
{
    static const std::vector<std::string> c{"white",     "lightskyblue", "palegreen", "orange",
                                            "orangered", "fuchsia",      "red"};
    return c;
}

// Severities between two levels fall to the lower one and those outside the scale go to its ends:
// 35 gives 3 ("W", orange), -20 gives 0 and 75 gives 6.
std::size_t levelIndex(int severity)
{
    return static_cast<std::size_t>(std::clamp(severity / 10, 0, 6));
}

// The report's style sheet, carried in the page itself so that a report
// sent to someone else keeps its looks. A "<" would end the style element
// early and is left out; a sheet that cannot be read leaves the page plain.
std::string embeddedStyle()
{
    std::string css;
    try {
        css = readFileBytes(dataDir() / "report" / "sakura.css");
    } catch (const std::exception&) {
        return {};
    }
    std::erase(css, '<');
    return "<style type=\"text/css\">\n" + css + "</style>\n";
}

} // namespace

const std::string& reportLabel(int severity)
{
    return labels()[levelIndex(severity)];
}

const std::string& reportColour(int severity)
{
    return colours()[levelIndex(severity)];
}

std::string reportLevelName(int severity)
{
    switch (severity) {
    case 0:
        return "NOTSET";
    case 10:
        return "DEBUG";
    case 20:
        return "INFO";
    case 30:
        return "WARNING";
    case 40:
        return "ERROR";
    case 50:
        return "CRITICAL";
    default:
        return "Level " + std::to_string(severity);
    }
}

// Invalid UTF-8 is repaired before escaping, so a badly encoded log line or file still ends up in
// the page instead of spoiling its encoding.
std::string reportEscape(std::string_view text)
{
    if (inkstave::isValidUtf8(text))
        return inkstave::usfmToUsxEscapes(text);
    return inkstave::usfmToUsxEscapes(inkstave::sanitizeUtf8(text));
}

// The wrapper element lets a fragment be bare text or several elements side by side, which XML
// does not allow at the top of a document. A fragment that closes the wrapper itself, such as
// "a</f><f>b", fails because content follows the root element. Named HTML entities such as
// "&nbsp;" fail too, as no DTD declares them; use the character or a numeric reference.
bool wellFormedFragment(std::string_view fragment)
{
    if (!inkstave::isValidUtf8(fragment))
        return false;
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p)
        return false;
    // No DTD may come in through a fragment: "<!" outside a comment or
    // CDATA section is refused by the wrapper element below anyway.
    const std::string doc = "<f>" + std::string(fragment) + "</f>";
    const bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// ---- the logging handler ------------------------------------------------------

class ReportLoggingHandler : public logging::Handler {
public:
    explicit ReportLoggingHandler(Report& r) : report_(r)
    {
        level = logging::INFO;
        formatter = std::make_shared<logging::Formatter>("%(message)s");
    }
    // Runs on whichever thread logged the message. It takes the report's mutex through add(), and
    // that mutex is not recursive, so code that holds it must not log.
    void emit(const logging::Record& r) override
    {
        const std::string text = formatter->format(r);
        std::fputs((text + "\n").c_str(), stdout);
        std::fflush(stdout);
        report_.add("1. Runtime", text, r.level, 0, "text");
    }

private:
    Report& report_;
};

// The handler gets a reference to a report still under construction. It only stores it, and is
// registered in the body, when the mutex and the section map exist and a message can be taken.
Report::Report() : reporthandler(std::make_shared<ReportLoggingHandler>(*this))
{
    logging::getLogger().addHandler(reporthandler);
}

// The handler refers back to this report and is shared, so it is taken off the logger before the
// members it writes to are destroyed.
Report::~Report()
{
    logging::getLogger().removeHandler(reporthandler);
}

void Report::clear()
{
    std::lock_guard lk(mutex_);
    sections_.clear();
}

void Report::add(const std::string& section, std::string msg, int severity, int order, std::string txttype)
{
    std::lock_guard lk(mutex_);
    sections_[section].push_back({std::move(msg), severity, order, std::move(txttype)});
}

std::map<std::string, std::vector<ReportEntry>> Report::snapshot() const
{
    std::lock_guard lk(mutex_);
    return sections_;
}

// Gives an empty path when there is no project or no job name can be found, so callers test for
// that before opening anything. The extension is appended as text, not swapped in: a job named
// "a.b" with ".log" gives "a.b.log", where replace_extension would give "a.log".
fs::path Report::jobFile(ViewModel& view, const std::string& ext) const
{
    if (jobBase)
        return fs::path(jobBase->string() + ext);
    const ProjectInfo* prj = view.project();
    if (!prj)
        return {};
    std::string base;
    try {
        base = view.baseTeXPDFnames().front();
    } catch (const std::exception& e) {
        QS_LOG(logger(), logging::DEBUG) << "No job name for the report: " << e.what();
        return {};
    }
    return prj->printPath(view.cfgid()) / (base + ext);
}

std::pair<double, double> Report::getSizeSpacing(ViewModel& view)
{
    return {view.getNumber("s_fontsize", 11.0), view.getNumber("s_linespacing", 14.0)};
}

// "1. Runtime" survives because its messages were logged earlier and no check could make them
// again. The lock covers only this clean-up and is released before the checks start, since each
// add() takes it anew.
void Report::run_view(ViewModel& view, Paragraphs* parlocs)
{
    {
        std::lock_guard lk(mutex_);
        for (auto it = sections_.begin(); it != sections_.end();)
            it = it->first == "1. Runtime" ? std::next(it) : sections_.erase(it);
    }
    // One check that fails leaves the others' entries: its failure is
    // logged (and so listed under "1. Runtime").
    auto guarded = [&](const char* name, auto&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            QS_LOG(logger(), logging::ERROR) << "The report's " << name << " check failed: " << e.what();
        }
    };
    guarded("styles", [&] { get_styles(view); });
    guarded("writing system", [&] { get_writingSystems(view); });
    guarded("layout", [&] { get_layout(view); });
    guarded("page spread", [&] { get_layout_preview(view); });
    guarded("books", [&] { get_usfms(view); });
    guarded("files", [&] { get_files(view); });
    guarded("general", [&] { get_general_info(view); });
    guarded("layout oddities", [&] { get_layoutinfo(view, parlocs); });
    guarded("log", [&] {
        if (auto log = get_log_file_content(view))
            get_log_analysis(view, *log, parlocs);
    });
}

namespace {

// Makes one block for each number from 1 to 9, coloured by the worst severity among all sections
// starting with that number and a dot. With entries of 10 and 30 in "2. Layout" and "2.
// Layout/Diglot", block 2 is orange and titled WARNING. A number without entries stays at 0, white
// and NOTSET. The links rely on the "section-N" ids that html() gives its top headings.
std::string summaryLine(const std::map<std::string, std::vector<ReportEntry>>& sections, const std::string& when)
{
    std::string blocks;
    for (int n = 1; n <= 9; ++n) {
        const std::string prefix = std::to_string(n) + ".";
        int sev = 0;
        for (const auto& [name, entries] : sections)
            if (name.rfind(prefix, 0) == 0)
                for (const auto& e : entries)
                    sev = std::max(sev, e.severity);
        blocks += "<a href=\"#section-" + std::to_string(n) + "\" title=\"Go to Section " + std::to_string(n) + ": " +
                  reportLevelName(sev) +
                  "\" style=\"text-decoration: none;\"><span style=\"display: inline-block; background-color: " +
                  reportColour(sev) +
                  "; color: black; font-weight: bold; width: 25px; height: 25px; text-align: center; line-height: "
                  "25px; margin-right: 5px; border-radius: 4px; border: 1px solid grey;\">" +
                  std::to_string(n) + "</span></a>";
    }
    return "<div class=\"summary\" style=\"display: flex; justify-content: space-between; align-items: center; "
           "margin: 10px 0;\"><div style=\"display: flex; align-items: center; gap: 10px;\"><b>Section "
           "Links:</b>" +
           blocks +
           "</div><span style=\"font-size: 0.9em; color: #555; font-family: monospace; white-space: nowrap;\">" +
           reportEscape(when) + "</span></div>\n";
}

// Splits at each slash, so "2. Layout/Diglot" gives "2. Layout" and "Diglot"; a name without a
// slash comes back as a single part.
std::vector<std::string> splitSection(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t p = 0;
    while (true) {
        const auto q = name.find('/', p);
        parts.push_back(name.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    return parts;
}

std::string entryCell(const ReportEntry& e)
{
    if (e.txttype == "pretext")
        return "<pre>" + reportEscape(e.msg) + "</pre>";
    if (e.txttype == "html" && wellFormedFragment(e.msg))
        return e.msg;
    // Plain text, and html that is not well-formed, is shown as text.
    std::string t = reportEscape(e.msg);
    // Line breaks are put in after escaping; done earlier, the "<br/>" tags would be escaped
    // themselves and show as text.
    std::string out;
    for (char c : t)
        out += c == '\n' ? std::string("<br/>") : std::string(1, c);
    return out;
}

} // namespace

std::string Report::html(const std::map<std::string, std::string>& texmodel) const
{
    const auto sections = snapshot();
    auto value = [&](const char* k) {
        auto it = texmodel.find(k);
        return it == texmodel.end() ? std::string() : it->second;
    };
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    // Built once and used at the head and the foot of the page, so both show the same time and
    // colours.
    const std::string bar = summaryLine(sections, when);

    std::string out = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\n<title>";
    out += reportEscape("Quireset report on " + value("project/id") + "/" + value("config/name"));
    out += "</title>\n" + embeddedStyle() + "</head>\n<body>\n";
    out += bar + "<hr/>\n";
    std::vector<std::string> prev;
    for (const auto& [name, entries] : sections) {
        if (entries.empty())
            continue;
        const auto parts = splitSection(name);
        std::size_t from = 0;
        // Only the heading parts that differ from the previous section are written. After "2.
        // Layout/Diglot", the section "2. Layout/Illustrations" shares one part, so just an h2
        // "Illustrations" follows. This works because the map is sorted, which keeps sections with
        // a common parent together.
        while (from < parts.size() && from < prev.size() && parts[from] == prev[from])
            ++from;
        for (std::size_t i = from; i < parts.size(); ++i) {
            const std::string h = "h" + std::to_string(std::min<std::size_t>(i + 1, 6));
            std::string id;
            if (i == 0) {
                // The part before the first dot becomes the id: "3. USFM" gives "section-3", the
                // target of the summary bar's link.
                std::string num = parts[0].substr(0, parts[0].find('.'));
                for (char& c : num)
                    if (std::isspace(static_cast<unsigned char>(c)))
                        c = '-';
                id = " id=\"section-" + reportEscape(num) + "\"";
            }
            out += "<" + h + id + ">" + reportEscape(parts[i]) + "</" + h + ">\n";
        }
        prev = parts;
        std::vector<const ReportEntry*> sorted;
        for (const auto& e : entries)
            sorted.push_back(&e);
        // Order and severity are negated to put larger values first; equal ones go by message
        // text. Order outranks severity, so a DEBUG entry of order 100 stands above a WARNING of
        // order 0.
        std::stable_sort(sorted.begin(), sorted.end(), [](const ReportEntry* a, const ReportEntry* b) {
            return std::make_tuple(-a->order, -a->severity, a->msg) < std::make_tuple(-b->order, -b->severity, b->msg);
        });
        out += "<table>\n";
        for (const ReportEntry* e : sorted)
            out += "<tr><td class=\"severity\" style=\"background-color: " + reportColour(e->severity) +
                   "; text-align: center; width: 2em;\">" + reportLabel(e->severity) + "</td><td>" + entryCell(*e) +
                   "</td></tr>\n";
        out += "</table>\n";
    }
    out += "<hr/>\n" + bar + "</body>\n</html>\n";
    return out;
}

void Report::generate_html(const fs::path& fname, const std::map<std::string, std::string>& texmodel) const
{
    writeFileAtomic(fname, html(texmodel));
}

void writeJobReport(Report& r, ViewModel& view, const fs::path& html, const fs::path& printdir, const std::string& job,
                    const std::map<std::string, std::string>& texmodel,
                    std::optional<std::unique_ptr<Paragraphs>> analysed,
                    const std::vector<std::pair<std::string, std::string>>& notes)
{
    // Has to come before run_view(), whose checks would otherwise look for the job's files under
    // the view's names.
    r.jobBase = printdir / job;
    // An engaged optional holding null means that the analysis was made and gave nothing, so it is
    // not repeated; only an empty optional starts one here.
    auto parlocs = analysed ? std::move(*analysed)
                            : analyseJobLayout(view, printdir / (job + ".parlocs"), printdir / (job + ".xdv"));
    r.run_view(view, parlocs.get());
    // The notes are added after run_view(), which would erase them along with the other old
    // sections.
    for (const auto& [section, text] : notes)
        r.add(section, text, logging::WARNING, 0, "text");
    r.generate_html(html, texmodel);
    // The analysis holds every glyph of the print: freeing it takes about
    // as long as reading the XDV did (0.4 s for the whole Bible), and
    // nothing waits for it, so it is freed on a thread of its own.
    if (parlocs)
        std::thread([p = std::move(parlocs)]() mutable { p.reset(); }).detach();
}

} // namespace qs
