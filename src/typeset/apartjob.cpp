/*
 * Splits the TeX text of a whole job into head, books and tail, writes the text of one part from
 * those pieces, and merges the parts' logs into one. partsFor and cutBooks work from the book
 * sizes alone and settle how many parts there are and at which book each starts. Everything
 * happens on strings in memory with no state kept between calls, so parts can be written in any
 * order. The reading is strict: text that breaks the expected line pattern gives no ApartJob at
 * all.
 */
#include "typeset/apartjob.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace qs {

namespace {

bool startsWith(std::string_view s, std::string_view with)
{
    return s.substr(0, with.size()) == with;
}

constexpr std::string_view kBook = "\\qsxfile{", kLastFlag = "\\lastqsxfiletrue";

// The lines of a later part's head that only the first part sets.
bool frontMatterLine(std::string_view l)
{
    for (std::string_view start : {"\\CoverTexts{", "\\Introductions{", "\\FrontMatter{", "\\includepdf"})
        if (startsWith(l, start))
            return true;
    return false;
}

// The flag a line between books sets, as the job's TeX writes them around
// a book: a one-chapter book, its columns, a book outside scripture; empty
// for any other line.
std::string flagOf(std::string_view l)
{
    // The key leaves out true or false, so \scripturebookfalse replaces \scripturebooktrue in
    // readApartJob's state map instead of standing beside it.
    for (std::string_view flag : {"\\OneChapBook", "\\scripturebook"})
        if (l == std::string(flag) + "true" || l == std::string(flag) + "false")
            return std::string(flag);
    constexpr std::string_view columns = "\\BodyColumns=";
    // At least one digit must follow, and nothing else: \BodyColumns=2 gives the key
    // \BodyColumns=, while \BodyColumns=2x counts as an ordinary line.
    if (startsWith(l, columns) && l.size() > columns.size() &&
        std::all_of(l.begin() + static_cast<std::ptrdiff_t>(columns.size()), l.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(columns);
    return {};
}

} // namespace

std::optional<ApartJob> readApartJob(std::string_view tex)
{
    std::vector<std::string> lines;
    // The <= gives text that ends in a newline a last, empty entry: "a\n" becomes "a" and "".
    // partTex leaves that entry out again.
    for (std::size_t at = 0; at <= tex.size();) {
        const std::size_t end = std::min(tex.find('\n', at), tex.size());
        lines.emplace_back(tex.substr(at, end - at));
        at = end + 1;
    }
    ApartJob job;
    std::size_t i = 0;
    bool path = false;
    // A book line counts as one once the path line has been seen; before that it stays in the
    // head.
    for (; i < lines.size() && !(path && startsWith(lines[i], kBook)); ++i) {
        path = path || startsWith(lines[i], "\\QsxFilePath=");
        job.head.push_back(lines[i]);
    }
    // (a first book's flags go with it)
    std::vector<std::string> pending;
    // Lines come off the back of the head, so each goes to the front of pending to keep the
    // written order.
    while (!job.head.empty() && !flagOf(job.head.back()).empty()) {
        pending.insert(pending.begin(), job.head.back());
        job.head.pop_back();
    }
    // Books that share a page, or count callers or gather endnotes over
    // the job, are typeset together.
    for (const auto& l : job.head)
        if (l == "\\def\\PageAlign{multi}" || l == "\\bookresetcallersfalse" || l == "\\notesEachBookfalse")
            return std::nullopt;
    // The books are numbered from the page the job's own line sets.
    if (job.head.empty() || !startsWith(job.head.back(), "\\ifnum\\pageno<1 "))
        return std::nullopt;
    // The flags in force before each book, and those before its own.
    std::map<std::string, std::string> state, before;
    for (const auto& l : pending)
        state[flagOf(l)] = l;
    // Set by the marker line before the last book. The marker is not stored with the book, so
    // partTex has to write it anew.
    bool flagged = false;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (startsWith(l, kBook)) {
            std::string book;
            for (const auto& p : pending)
                book += p + "\n";
            job.books.push_back(book + l);
            std::vector<std::string> flags;
            // With flags of its own, a book gets the state from before them; without, the current
            // state. If \BodyColumns=2 is in force and \BodyColumns=1 stands before book 2,
            // flags[1] holds the 2 and books[1] starts with the 1. The first book's entry is empty
            // either way.
            for (const auto& [flag, line] : pending.empty() ? state : before)
                flags.push_back(line);
            job.flags.push_back(std::move(flags));
            pending.clear();
            // The last book ends the list; i moves past it so that the tail starts on the next
            // line.
            if (flagged) {
                ++i;
                break;
            }
        } else if (l == kLastFlag && !flagged && i + 1 < lines.size() &&
                   (startsWith(lines[i + 1], kBook) || !flagOf(lines[i + 1]).empty()))
            flagged = true;
        else if (const std::string flag = flagOf(l); !flag.empty()) {
            // The snapshot is taken at the first flag of a group; taken at each, it would already
            // hold the book's own earlier flags.
            if (pending.empty())
                before = state;
            pending.push_back(l);
            state[flag] = l;
        } else
            return std::nullopt; // a line between books
    }
    job.tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    // A book or a second marker in the tail would be printed without being counted in books, so
    // such a job is refused.
    const bool another = std::any_of(job.tail.begin(), job.tail.end(),
                                     [](const std::string& l) { return startsWith(l, kBook) || l == kLastFlag; });
    if (!flagged || another || !pending.empty() || job.books.size() < 2)
        return std::nullopt;
    return job;
}

std::vector<std::size_t> cutBooks(const std::vector<std::uintmax_t>& sizes, std::size_t n)
{
    std::vector<std::size_t> starts{0};
    if (sizes.empty() || n < 2)
        return starts;
    const double total = static_cast<double>(std::accumulate(sizes.begin(), sizes.end(), std::uintmax_t{0}));
    double before = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        // A book goes to the next part when more than its half lies past
        // the present part's share.
        const double s = static_cast<double>(sizes[b]);
        // The first test gives every part at least one book. Sizes 3, 2, 3 with n = 2 make a share
        // of 4: book 1 has its middle at 3 + 1 = 4, not past it, and stays; book 2 has it at 5 +
        // 1.5 = 6.5 and starts a part, giving 0, 2.
        if (b > starts.back() && starts.size() < n && before + s / 2 > total * starts.size() / n)
            starts.push_back(b);
        before += s;
    }
    return starts;
}

std::size_t partsFor(const std::vector<std::uintmax_t>& sizes, unsigned cores)
{
    const std::uintmax_t total = std::accumulate(sizes.begin(), sizes.end(), std::uintmax_t{0});
    // The division rounds down: 1,500,000 bytes / 524,288 gives 2 parts, even with 8 cores and 5
    // books. Zero cores or no books still give 1.
    return std::max<std::size_t>(1, std::min<std::size_t>({cores, sizes.size(), total / kApartPartBytes}));
}

std::string partTex(const ApartJob& job, std::size_t from, std::size_t to, int firstPage)
{
    std::string out;
    const auto add = [&](std::string_view l) {
        out.append(l);
        out += '\n';
    };
    bool specials = false;
    for (const auto& l : job.head) {
        // Set before the line is added and cleared after it, so both marker lines are dropped
        // along with what they enclose.
        if (from > 0 && l == kDocumentSpecialsBegin)
            specials = true;
        if (from == 0 || (!specials && !frontMatterLine(l)))
            add(l);
        if (l == kDocumentSpecialsEnd)
            specials = false;
    }
    if (from > 0) {
        // This must follow the head, whose last line also deals with \pageno. The inherited flags
        // come next, and the book's own flags, stored in its entry, then override them.
        add("\\pageno=" + std::to_string(firstPage));
        if (from < job.flags.size())
            for (const auto& l : job.flags[from])
                add(l);
    }
    const bool last = to >= job.books.size();
    to = std::min(to, job.books.size());
    for (std::size_t b = from; b < to; ++b) {
        std::string_view book = job.books[b];
        // The marker goes between the book's own flags and its \qsxfile line, so the entry is
        // split after its last newline.
        if (last && b + 1 == to) {
            const auto own = book.rfind('\n') + 1; // (npos + 1: the book is its own line)
            out.append(book.substr(0, own));
            add(kLastFlag);
            book.remove_prefix(own);
        }
        add(book);
    }
    if (last) {
        for (std::size_t t = 0; t < job.tail.size(); ++t)
            if (t + 1 < job.tail.size() || !job.tail[t].empty())
                add(job.tail[t]);
    } else
        add("\n\\bye");
    return out;
}

std::string joinLogs(const std::vector<std::string>& logs)
{
    static constexpr std::string_view kBooks = " Typesetting book ", kEnd = "\nHere is how much of TeX's memory";
    std::string out;
    for (std::size_t k = 0; k < logs.size(); ++k) {
        std::string_view l = logs[k];
        // The first mention of a book is where the repeated start ends; the + 1 drops the blank
        // before "Typesetting".
        if (const auto books = l.find(kBooks); k > 0 && books != std::string_view::npos)
            l.remove_prefix(books + 1);
        // Cutting at end + 1 keeps the newline, so the next part's log starts on a line of its
        // own.
        if (const auto end = l.rfind(kEnd); k + 1 < logs.size() && end != std::string_view::npos)
            l = l.substr(0, end + 1);
        out.append(l);
    }
    return out;
}

std::string outputWrittenAs(std::string log, std::string_view xdv, std::uintmax_t pages, std::uintmax_t bytes)
{
    static constexpr std::string_view kWritten = "Output written on ";
    const auto at = log.rfind(kWritten);
    if (at == std::string::npos)
        return log;
    // The search runs over line breaks, so an entry that TeX wrapped is replaced whole, up to and
    // including the ")."; the text after it stays.
    const auto end = log.find(").", at);
    if (end == std::string::npos)
        return log;
    log.replace(at, end + 2 - at,
                std::string(kWritten) + std::string(xdv) + " (" + std::to_string(pages) + " pages, " +
                    std::to_string(bytes) + " bytes).");
    return log;
}

} // namespace qs
