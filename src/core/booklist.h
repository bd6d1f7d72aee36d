// The entries of a typed book list ("MRK JHN 3:16 ACT"): blank-separated
// references. An entry that does not read as one is tried again part by
// part between its commas ("MRK,E"), so that a comma typed between books
// costs only the part that is no book. A reference must name a book the
// program knows.
#pragma once

#include "inkstave/reference.h"

#include <string>
#include <string_view>
#include <vector>

namespace qs {

struct BookListEntries {
    std::vector<inkstave::RefItem> refs;
    std::vector<std::string> bad; // the texts that are no book or reference, in order
};

BookListEntries readBookList(std::string_view text);

} // namespace qs
