// The adjustment-list generator: the books are typeset once each at a forced
// looseness of "0", "-1" and "+1"; the paragraph lengths the layout data
// reports tell, per paragraph, whether it can lose or gain a line, and
// every such paragraph gets a row in its book's list ("-0", "+0", "+-0" or
// "0"). The "0" run must succeed before any list changes.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class AdjList;
class JobStarter;
class ViewModel;

// Lines of one paragraph at looseness "-1", "0" and "+1" (0: not reported).
struct ParaRuns {
    std::array<int, 3> lines{0, 0, 0};
    std::string marker;
};
// (reference text, paragraph number) -> its runs.
using RunTable = std::map<std::pair<std::string, int>, ParaRuns>;

// The looseness texts by position in ParaRuns::lines.
const std::array<std::string, 3>& loosenessRuns();
// Takes every "\@parlen{ref}{n}{lines}{marker}" line of layout data into
// the table at position pos.
void readParlens(const std::string& text, int pos, RunTable& table);
// "0", "-0", "+0" or "+-0".
std::string stretchFor(const ParaRuns& runs);
// The book column (code and side letter) and the reference column of a row
// for a layout-data reference ("RUT1.16" -> "RUT", "1.16").
std::pair<std::string, std::string> rowPlace(const std::string& ref);
// Puts the table's paragraphs of one book into its list (a paragraph's row
// is replaced; one without a reference, such as a book's title, is left
// out); overwrite empties the list first. The list is sorted and
// marked changed. Gives the number of rows written.
std::size_t addRunRows(AdjList& list, const std::string& bk, const RunTable& table, bool overwrite);

// The existing, non-empty list files of the books (file names).
std::vector<std::string> existingAdjLists(ViewModel& view, const std::vector<std::string>& books);
// Those names one a line; more than 13 are shown as the first six, "..."
// and the last six.
std::string shortenedNames(const std::vector<std::string>& names);

// One run at a looseness: the layout data it wrote, or nothing when the job
// failed or was not started.
using LoosenessRun = std::function<std::optional<std::string>(const std::string& looseness)>;
// Runs through the process's job starter: one pass, no preview; nothreads
// runs the pass on the calling thread. Reads the layout data the job names
// (its own, not the user's print's).
LoosenessRun jobLoosenessRun(ViewModel& view, JobStarter& starter, const std::vector<std::string>& books,
                             bool nothreads);

struct AdjGenerateResult {
    bool ok = false;
    std::string error;                        // why nothing changed
    std::size_t rows = 0;                     // rows written
    std::vector<std::string> failedRuns;      // loosenesses whose run failed
    std::vector<std::string> unreadable;      // books whose list file could not be read (left alone)
    std::vector<std::filesystem::path> lists; // the lists that changed
};
AdjGenerateResult generateAdjLists(ViewModel& view, const std::vector<std::string>& books, bool overwrite,
                                   const LoosenessRun& run);

// Registers the view operation "generateAdjList" (merges into the lists of
// the scope's books and saves them).
void registerAdjGenerateAction();

} // namespace qs
