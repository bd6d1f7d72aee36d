// The parse problems of the books a job prints, told with the job's outcome:
// their number per book and the first few with book, line and column, for
// the command line and the window's status line (the layout report lists
// them all).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qs {

class UsfmCollection;

struct BookProblem {
    std::string book, ref, message;
    int line = 0, column = 0; // from 1
};

struct BookProblems {
    std::vector<BookProblem> problems;            // book by book, each in source order
    std::vector<std::pair<std::string, int>> per; // (book, count) of the books with problems
    bool empty() const { return problems.empty(); }
    // "Parse errors: 4 in JON" (or "... in JON 3, RUT 1"), then up to `few`
    // lines "  JON 1:1 line 6, column 4: Bad verse or chapter number: 'x'"
    // and one that says how many more the layout report holds.
    std::vector<std::string> lines(std::size_t few = 5) const;
    // One line for a status line: the count and the first problem.
    std::string statusLine() const;
};

// The problems of the books (codes; a module's file name, which its own
// reading reports, is passed over) as the collection parsed them. A book
// that cannot be read is a problem of its own.
BookProblems bookProblems(UsfmCollection& books, const std::vector<std::string>& codes);

} // namespace qs
