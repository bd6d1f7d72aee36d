// The entries of a typed book list ("MRK JHN 3:16 ACT", "JON-PHM"):
// blank-separated references and ranges of books. An entry that does not
// read as one is tried again part by part between its commas ("MRK,E"), so
// that a comma typed between books costs only the part that is no book. A
// reference must name a book the program knows; a range of books ("RUT-JON")
// stands for every book of the canon from its first to its last, in the
// canonical order (the deuterocanon, between the testaments, only when one
// of its ends is of it), of which a project prints those it has.
#pragma once

#include "inkstave/reference.h"

#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct BookListEntry {
    std::string text; // as typed
    std::string why;  // why it is left out (empty: no book or reference)
};

struct BookRange {
    std::string text;               // as typed ("JON-PHM")
    std::vector<std::string> books; // the books it spans, in order
};

struct BookListEntries {
    // Every reference, a range's books among them (each a whole book).
    std::vector<inkstave::RefItem> refs;
    std::vector<BookListEntry> bad; // what is left out, in order
    std::vector<BookRange> ranges;
};

BookListEntries readBookList(std::string_view text);

// The line a command line prints for an entry left out.
std::string leftOutMessage(const BookListEntry& entry);

} // namespace qs
