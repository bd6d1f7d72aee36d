#include "core/booklist.h"

#include "inkstave/books.h"
#include "inkstave/text.h"
#include "services/book/books.h"

#include <optional>

namespace qs {

namespace {

// A reference to a book the program knows ("E" reads as a reference, but
// names no book; "XXM" is the maps book).
std::optional<inkstave::RefItem> readEntry(std::string_view text)
{
    try {
        auto r = inkstave::parseRef(text);
        // the toolkit's books and the program's own (the maps book)
        const std::string book = inkstave::itemFirst(r).book.value_or("");
        if (!inkstave::bookcodes().count(book) && canonicalIndex(book) < 0)
            return std::nullopt;
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

BookListEntries readBookList(std::string_view text)
{
    BookListEntries out;
    for (const auto& tok : inkstave::splitWs(text)) {
        if (auto r = readEntry(tok)) {
            out.refs.push_back(std::move(*r));
            continue;
        }
        if (tok.find(',') == std::string::npos) {
            out.bad.push_back(tok);
            continue;
        }
        for (const auto& part : inkstave::split(tok, ",")) {
            if (part.empty())
                continue;
            if (auto r = readEntry(part))
                out.refs.push_back(std::move(*r));
            else
                out.bad.push_back(part);
        }
    }
    return out;
}

} // namespace qs
