#include "core/booklist.h"

#include "inkstave/books.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/i18n.h"
#include "services/utils.h"

#include <algorithm>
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

bool isBookCode(const std::string& code)
{
    return canonicalIndex(code) >= 0 && isScriptureBook(code);
}

// "JON-PHM": two book codes of the canon, the first not after the last.
// Nothing when the text is no range; a range that cannot be taken is added
// to the entries left out.
bool readRange(std::string_view text, BookListEntries& out)
{
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos)
        return false;
    const std::string first = inkstave::asciiUpper(std::string(inkstave::trim(text.substr(0, dash))));
    const std::string last = inkstave::asciiUpper(std::string(inkstave::trim(text.substr(dash + 1))));
    // (a chapter or verse range such as "JHN 3-4" is a reference)
    static const auto looksLikeCode = [](const std::string& s) {
        return s.size() == 3 &&
               std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    };
    if ((!looksLikeCode(first) && !looksLikeCode(last)) || first.empty() || last.empty())
        return false;
    std::vector<std::string> unknown;
    for (const auto& end : {first, last})
        if (!isBookCode(end))
            unknown.push_back(end);
    if (!unknown.empty()) {
        out.bad.push_back({std::string(text),
                           unknown.size() == 1
                               ? fillTemplate(_("{} is no book of the canon"), {unknown[0]})
                               : fillTemplate(_("{} and {} are no books of the canon"), {unknown[0], unknown[1]})});
        return true;
    }
    const int from = canonicalIndex(first), to = canonicalIndex(last);
    if (from > to) {
        out.bad.push_back({std::string(text), fillTemplate(_("{} comes after {}"), {first, last})});
        return true;
    }
    BookRange range{std::string(text), {}};
    const auto& tables = bookTables();
    const auto& order = tables.canonical;
    // The deuterocanon stands between the testaments in the canonical order:
    // a range crosses it only when one of its ends is one of its books.
    const auto deutero = [&](const std::string& code) {
        const auto c = tables.bookToCategory.find(code);
        return c != tables.bookToCategory.end() && c->second == "Deuterocanon";
    };
    const bool withDeutero = deutero(first) || deutero(last);
    for (int i = from; i <= to; ++i)
        if (isScriptureBook(order[i]) && (withDeutero || !deutero(order[i])))
            if (auto r = readEntry(order[i])) {
                out.refs.push_back(std::move(*r));
                range.books.push_back(order[i]);
            }
    out.ranges.push_back(std::move(range));
    return true;
}

void readPart(std::string_view text, BookListEntries& out, bool& taken)
{
    if (auto r = readEntry(text)) {
        out.refs.push_back(std::move(*r));
        taken = true;
    } else if (readRange(text, out))
        taken = true;
}

} // namespace

namespace {

// The entries as typed: a dash a word processor makes (U+2010-U+2015, the
// minus sign) is a hyphen, and a range typed with blanks around its hyphen
// ("JON - MIC", "JON -MIC", "JON- MIC") is one entry.
std::vector<std::string> entryTexts(std::string_view typed)
{
    std::string text(typed);
    for (const char* dash : {"\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2015", "\u2212"})
        text = inkstave::replaceAll(text, dash, "-");
    std::vector<std::string> out;
    for (const auto& tok : inkstave::splitWs(text)) {
        const bool joins = !out.empty() && (tok.front() == '-' || out.back().back() == '-');
        if (joins && (tok == "-" || out.back() == "-" || tok.size() == 4 || out.back().size() == 4))
            out.back() += tok;
        else
            out.emplace_back(tok);
    }
    return out;
}

} // namespace

BookListEntries readBookList(std::string_view text)
{
    BookListEntries out;
    for (const auto& tok : entryTexts(text)) {
        bool taken = false;
        readPart(tok, out, taken);
        if (taken)
            continue;
        if (tok.find(',') == std::string::npos) {
            out.bad.push_back({tok, ""});
            continue;
        }
        for (const auto& part : inkstave::split(tok, ",")) {
            if (part.empty())
                continue;
            bool partTaken = false;
            readPart(part, out, partTaken);
            if (!partTaken)
                out.bad.push_back({part, ""});
        }
    }
    return out;
}

std::string leftOutMessage(const BookListEntry& entry)
{
    if (entry.why.empty())
        return fillTemplate(_("'{}' in the book list is no book or reference; it is left out"), {entry.text});
    return fillTemplate(_("'{}' in the book list is no range of books ({}); it is left out"), {entry.text, entry.why});
}

} // namespace qs
