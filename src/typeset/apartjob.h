// A job's TeX file cut into parts of consecutive books, each typeset apart
// (side by side, one part a processor) and their pages joined: the cut, and
// each part's TeX file. A part after the first starts from the page number
// its books take in one run, holds no front matter and leaves what a PDF
// holds once (its information, colour profile and metadata) to the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// The marker lines around the TeX of what a PDF holds once.
inline constexpr std::string_view kDocumentSpecialsBegin = "% the document's own specials";
inline constexpr std::string_view kDocumentSpecialsEnd = "% end of the document's own specials";

// A job's TeX file read as the lines before its first book, one entry a
// book (its line, after the flags the job sets before it: a one-chapter
// book, its columns, a book outside scripture) and the lines after its
// last; with each book, the flags in force before its own, which a part
// that starts with it sets first.
struct ApartJob {
    std::vector<std::string> head, books, tail;
    std::vector<std::vector<std::string>> flags;
};

// The job's TeX as parts can be cut from it: nothing when other lines than
// those flags stand between its books (introductions, a diglot's sides),
// when it numbers no pages or holds fewer than two books, or when its
// settings tie its books together (a book starting on the page of the one
// before, callers counted on over books, endnotes gathered at the end);
// those print in one run.
std::optional<ApartJob> readApartJob(std::string_view tex);

// The bytes of converted books a part must hold to gain from being typeset
// apart: a part's XeTeX start (the macros, fonts and settings loaded, about
// 1.2 s of CPU) costs what a pass spends on some half a megabyte of books
// (the whole Bible's 4.9 MB take 10.5 to 12.5 s).
inline constexpr std::uintmax_t kApartPartBytes = 512 * 1024;

// How many parts books of these sizes are typeset in on `cores`
// processors: one per processor, no more than the books, each holding
// about kApartPartBytes or more; 1 (one run) for a small job.
std::size_t partsFor(const std::vector<std::uintmax_t>& sizes, unsigned cores);

// The first book of each of at most n parts of consecutive books, as even
// in their books' sizes as whole books allow (the first part starts at 0).
std::vector<std::size_t> cutBooks(const std::vector<std::uintmax_t>& sizes, std::size_t n);

// The TeX file of the part holding books [from, to): the first part is the
// job's own lines up to its books; a later one starts on page firstPage,
// without the job's front matter (cover texts, front PDFs, introductions
// and front matter) and the document's own specials. The last part ends
// as the job does (back matter, the last book's flag).
std::string partTex(const ApartJob& job, std::size_t from, std::size_t to, int firstPage);

// The log one run would have written, from the logs of the parts in
// order: the first part's start (the macros' and settings' loading, which
// every part repeats), each part's books, and the last part's end (TeX's
// memory figures, after which a failed run's messages stop). A log that
// names no book, or has no end, is taken as it stands.
std::string joinLogs(const std::vector<std::string>& logs);

// The log with its last "Output written on <file> (<n> pages, <b> bytes)."
// line naming what the joined parts made: one run's XDV file, its pages
// and bytes. A log without that line is returned as it is.
std::string outputWrittenAs(std::string log, std::string_view xdv, std::uintmax_t pages, std::uintmax_t bytes);

} // namespace qs
