#include "typeset/apartjob.h"

#include <algorithm>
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

} // namespace

std::optional<ApartJob> readApartJob(std::string_view tex)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= tex.size();) {
        const std::size_t end = std::min(tex.find('\n', at), tex.size());
        lines.emplace_back(tex.substr(at, end - at));
        at = end + 1;
    }
    ApartJob job;
    std::size_t i = 0;
    bool path = false;
    for (; i < lines.size() && !(path && startsWith(lines[i], kBook)); ++i) {
        path = path || startsWith(lines[i], "\\QsxFilePath=");
        job.head.push_back(lines[i]);
    }
    // The books are numbered from the page the job's own line sets.
    if (job.head.empty() || !startsWith(job.head.back(), "\\ifnum\\pageno<1 "))
        return std::nullopt;
    bool flagged = false;
    for (; i < lines.size(); ++i) {
        if (startsWith(lines[i], kBook) && !flagged)
            job.books.push_back(lines[i]);
        else if (lines[i] == kLastFlag && !flagged && i + 1 < lines.size() && startsWith(lines[i + 1], kBook))
            flagged = true;
        else if (startsWith(lines[i], kBook)) {
            job.books.push_back(lines[i]);
            ++i;
            break;
        } else
            return std::nullopt; // a line between books
    }
    job.tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    const bool another = std::any_of(job.tail.begin(), job.tail.end(),
                                     [](const std::string& l) { return startsWith(l, kBook) || l == kLastFlag; });
    if (!flagged || another || job.books.size() < 2)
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
        if (b > starts.back() && starts.size() < n && before + s / 2 > total * starts.size() / n)
            starts.push_back(b);
        before += s;
    }
    return starts;
}

std::size_t partsFor(const std::vector<std::uintmax_t>& sizes, unsigned cores)
{
    const std::uintmax_t total = std::accumulate(sizes.begin(), sizes.end(), std::uintmax_t{0});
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
        if (from > 0 && l == kDocumentSpecialsBegin)
            specials = true;
        if (from == 0 || (!specials && !frontMatterLine(l)))
            add(l);
        if (l == kDocumentSpecialsEnd)
            specials = false;
    }
    if (from > 0)
        add("\\pageno=" + std::to_string(firstPage));
    const bool last = to >= job.books.size();
    to = std::min(to, job.books.size());
    for (std::size_t b = from; b < to; ++b) {
        if (last && b + 1 == to)
            add(kLastFlag);
        add(job.books[b]);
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
        if (const auto books = l.find(kBooks); k > 0 && books != std::string_view::npos)
            l.remove_prefix(books + 1);
        if (const auto end = l.rfind(kEnd); k + 1 < logs.size() && end != std::string_view::npos)
            l = l.substr(0, end + 1);
        out.append(l);
    }
    return out;
}

} // namespace qs
