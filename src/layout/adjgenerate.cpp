/*
 * Works out from trial typesettings which paragraphs can lose or gain a line, and merges the
 * answer into the books' adjustment lists. The runs share one RunTable: readParlens fills one slot
 * per paragraph for each run, then addRunRows turns a book's entries into rows through rowPlace
 * and stretchFor. generateAdjLists drives this through a run function handed to it, so it does not
 * depend on how jobs are started. It changes the lists in memory only; the registered view action
 * saves them afterwards.
 */
#include "layout/adjgenerate.h"

#include "core/jobstarter.h"
#include "core/project.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "layout/adjlist.h"
#include "layout/layouterror.h"
#include "services/base/error.h"
#include "services/book/books.h"
#include "services/files/fileio.h"
#include "services/i18n.h"
#include "services/logging.h"

#include <sstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Text that is no number, or one too large for int, gives 0, which ParaRuns::lines takes as "not
// reported".
int toInt(const std::string& s)
{
    try {
        return std::stoi(s);
    } catch (const std::exception&) {
        return 0;
    }
}

// The texts between "{" and "}" (shortest matches).
std::vector<std::string> braceGroups(const std::string& line)
{
    // "\@parlen{RUT1.16}{2}{5}{p}" gives "RUT1.16", "2", "5" and "p". A group ends at the first
    // "}", and an unclosed "{" ends the search, keeping the groups found so far.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = line.find('{', at)) != std::string::npos) {
        const std::size_t end = line.find('}', at + 1);
        if (end == std::string::npos)
            break;
        out.push_back(line.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

} // namespace

const std::array<std::string, 3>& loosenessRuns()
{
    // The order is fixed by stretchFor, which compares slots 0 and 2 with the neutral slot 1.
    static const std::array<std::string, 3> runs = {"-1", "0", "+1"};
    return runs;
}

// Called once per run on the same table, so a paragraph's three counts meet under one key. pos is
// used as an index unchecked and must be 0, 1 or 2. If a run reports a paragraph twice, the later
// line wins.
void readParlens(const std::string& text, int pos, RunTable& table)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("\\@parlen"))
            continue;
        const auto g = braceGroups(line);
        if (g.size() < 3)
            continue;
        // The first run to mention a paragraph creates its entry with all counts 0; later runs
        // fill only their own slot.
        ParaRuns& r = table[{g[0], toInt(g[1])}];
        r.lines[static_cast<std::size_t>(pos)] = toInt(g[2]);
        if (g.size() > 3)
            r.marker = g[3];
    }
}

std::string stretchFor(const ParaRuns& r)
{
    // The test for more than 0 keeps an unreported tight run from passing as a shorter paragraph.
    // Counts of 4, 5, 6 give "+-0"; 4, 5, 5 give "-0"; 0, 5, 5 give "0".
    std::string s = (r.lines[0] > 0 && r.lines[0] < r.lines[1]) ? "-" : "";
    if (r.lines[1] < r.lines[2])
        s = "+" + s;
    return s + "0";
}

std::pair<std::string, std::string> rowPlace(const std::string& ref)
{
    const RefKey k = refKey(ref);
    const std::string book = ref.substr(0, std::min<std::size_t>(3, ref.size())) + k.letter;
    // Without a usable chapter and verse only the extra text can serve as the reference. It may be
    // empty, and addRunRows then leaves the paragraph out.
    if (k.book >= 100 || (k.chapter == 0 && k.verse == 0))
        return {book, k.extra};
    return {book, std::to_string(k.chapter) + "." + std::to_string(k.verse) + k.extra};
}

std::size_t addRunRows(AdjList& list, const std::string& bk, const RunTable& table, bool overwrite)
{
    if (overwrite)
        list.clear();
    std::size_t n = 0;
    // The table holds the paragraphs of all the books typeset together, so the keys are filtered
    // by their leading book code.
    for (const auto& [key, runs] : table) {
        if (!key.first.starts_with(bk))
            continue;
        const auto [book, ref] = rowPlace(key.first);
        if (ref.empty())
            continue; // a title before chapter 1: no row could address it
        // With append false, setval looks for an existing row first. A row it finds is replaced
        // whole, so its expansion returns to the list's centre and its comment is emptied.
        list.setval(book, ref, key.second, stretchFor(runs), runs.marker, list.centre, false, true, "");
        ++n;
    }
    list.sort();
    // setval does not raise this flag itself, so it is set here, even when no row was written.
    list.changed = true;
    return n;
}

std::vector<std::string> existingAdjLists(ViewModel& view, const std::vector<std::string>& books)
{
    std::vector<std::string> names;
    for (const auto& bk : books)
        if (const auto p = view.getAdjListPath(bk)) {
            std::error_code ec;
            // ec is tested last because file_size reports failure through it and then returns a
            // huge value that would pass the size test.
            if (fs::exists(*p, ec) && fs::file_size(*p, ec) > 0 && !ec)
                names.push_back(p->filename().string());
        }
    return names;
}

std::string shortenedNames(const std::vector<std::string>& names)
{
    std::vector<std::string> shown = names;
    // 14 names become 13 lines, six from each end around the dots, so the text never has more than
    // 13 entries.
    if (names.size() > 13) {
        shown.assign(names.begin(), names.begin() + 6);
        shown.push_back("...");
        shown.insert(shown.end(), names.end() - 6, names.end());
    }
    return inkstave::join(shown, "\n");
}

LoosenessRun jobLoosenessRun(ViewModel& view, JobStarter& starter, const std::vector<std::string>& books,
                             bool nothreads)
{
    // The view and the starter are captured by reference and must outlive the returned function.
    return [&view, &starter, nothreads](const std::string& looseness) -> std::optional<std::string> {
        // No job, a refused one, a non-zero result, no layout data and an unreadable file all end
        // as an empty optional, so the caller has one kind of failure to handle.
        auto job = starter(view, JobRequest{1, true, nothreads, looseness});
        if (!job || job->refused || job->res != 0 || job->layoutData.empty())
            return std::nullopt;
        const fs::path parlocs = job->layoutData;
        try {
            return readFileBytes(parlocs);
        } catch (const std::exception& e) {
            QS_LOG(logging::getLogger("adjlist"), logging::WARNING) << "No layout data: " << e.what();
            return std::nullopt;
        }
    };
}

AdjGenerateResult generateAdjLists(ViewModel& view, const std::vector<std::string>& books, bool overwrite,
                                   const LoosenessRun& run)
{
    AdjGenerateResult res;
    if (books.empty()) {
        res.error = _("No books to generate adjustment lists for.");
        return res;
    }
    // The neutral run first: without it no stretch can be told, and no
    // list is touched.
    RunTable table;
    const auto& runs = loosenessRuns();
    const auto neutral = run(runs[1]);
    if (!neutral) {
        res.error = _("The print at the normal line spacing failed: no adjustment list was changed.");
        return res;
    }
    readParlens(*neutral, 1, table);
    // A failure here is not fatal: the slot stays 0 and the looseness is noted. If the "-1" run
    // fails, for instance, no paragraph can get a "-", but "+" is still worked out.
    for (int pos : {0, 2})
        if (const auto data = run(runs[static_cast<std::size_t>(pos)]))
            readParlens(*data, pos, table);
        else
            res.failedRuns.push_back(runs[static_cast<std::size_t>(pos)]);
    for (const auto& bk : books) {
        auto* list = dynamic_cast<AdjList*>(view.get_adjlist(bk, false));
        if (!list)
            continue;
        // An unreadable list is passed over before any row is added, as its rows do not reflect
        // what its file holds.
        if (list->unreadable) {
            res.unreadable.push_back(bk);
            continue;
        }
        if (!list->adjfile)
            list->adjfile = view.getAdjListPath(bk);
        res.rows += addRunRows(*list, bk, table, overwrite);
        if (list->adjfile)
            res.lists.push_back(*list->adjfile);
    }
    // True even when failedRuns or unreadable has entries; callers must look at those separately.
    res.ok = true;
    return res;
}

void registerAdjGenerateAction()
{
    ViewModel::registerAction("generateAdjList", [](ViewModel& v) -> std::string {
        // Looked up when the action runs, not when it is registered, so a starter may be set up in
        // between.
        JobStarter* starter = processJobStarter();
        if (!starter)
            throw LayoutError("no job starter in this process");
        // No scope becomes an empty list of books, which generateAdjLists answers with an error
        // that is thrown below.
        const auto books = v.getBooks(std::nullopt).value_or(std::vector<std::string>{});
        const auto r = generateAdjLists(v, books, false, jobLoosenessRun(v, *starter, books, true));
        // Thrown before the saving loop, so a failed generation writes no file.
        if (!r.ok)
            throw LayoutError(r.error);
        std::vector<std::string> out;
        for (const auto& bk : books)
            if (auto* list = dynamic_cast<AdjList*>(v.get_adjlist(bk, false)); list && !list->unreadable)
                list->save();
        for (const auto& p : r.lists)
            out.push_back(p.string());
        for (const auto& l : r.failedRuns)
            out.push_back("failed run at looseness " + l);
        for (const auto& b : r.unreadable)
            out.push_back("unreadable list left alone: " + b);
        return inkstave::join(out, "\n");
    });
}

} // namespace qs
