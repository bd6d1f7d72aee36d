/*
 * Feeds typed lists to qs::readBookList and compares two flat strings per case: the codes of the
 * books kept, and the messages for the entries rejected. One table drives the loop, and two
 * helpers turn the result's refs and bad entries into those strings. The one long range is checked
 * through the result's ranges instead, by its two ends and its count.
 */
#include "core/booklist.h"

#include "inkstave/text.h"

#include <gtest/gtest.h>

namespace {

std::string booksOf(const qs::BookListEntries& e)
{
    std::vector<std::string> out;
    // A reference without a book shows as "?", so a case fails with a readable difference instead
    // of an exception.
    for (const auto& r : e.refs)
        out.push_back(inkstave::itemFirst(r).book.value_or("?"));
    return inkstave::join(out, " ");
}

// One message per line, in the order of bad; an empty string means that nothing was rejected,
// which is what an empty third column expects.
std::string leftOut(const qs::BookListEntries& e)
{
    std::vector<std::string> out;
    for (const auto& b : e.bad)
        out.push_back(qs::leftOutMessage(b));
    return inkstave::join(out, "\n");
}

} // namespace

// What a typed book list gives: its books (a range of books in the order of
// the canon, whole books) and the entries left out, each with its reason.
TEST(BookList, RangesOfBooksAndEntriesLeftOut)
{
    struct Case {
        const char* typed;
        const char* books;
        const char* left;
    };
    // A rejected entry does not stop the rest: "RUT,JON-MIC,E" still gives RUT JON MIC and one
    // message for E. A range with equal ends, JON-JON, gives its book once.
    for (const Case& c : {
             Case{"JON-PHM",
                  "JON MIC NAM HAB ZEP HAG ZEC MAL MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH PHP COL 1TH 2TH "
                  "1TI 2TI TIT PHM",
                  ""},
             Case{"RUT-JON", "", ""}, // (checked by count below)
             Case{"rut-1sa", "RUT 1SA", ""},
             Case{"JON-JON MRK", "JON MRK", ""},
             Case{"TOB-JDT", "TOB JDT", ""},
             Case{"MAL-TOB", "MAL TOB", ""},
             Case{"MAL-MAT", "MAL MAT", ""},
             Case{"XYZ", "", "'XYZ' in the book list is no book or reference; it is left out"},
             Case{"JON-XYZ", "",
                  "'JON-XYZ' in the book list is no range of books (XYZ is no book of the canon); it is left out"},
             Case{"ABC-XYZ RUT", "RUT",
                  "'ABC-XYZ' in the book list is no range of books (ABC and XYZ are no books of the canon); it is "
                  "left out"},
             Case{"PHM-JON", "",
                  "'PHM-JON' in the book list is no range of books (PHM comes after JON); it is left out"},
             Case{"FRT-GEN", "",
                  "'FRT-GEN' in the book list is no range of books (FRT is no book of the canon); it is left out"},
             Case{"RUT,JON-MIC,E", "RUT JON MIC", "'E' in the book list is no book or reference; it is left out"},
             // (a range typed with blanks or a typographic dash)
             Case{"RUT JON - MIC", "RUT JON MIC", ""},
             Case{"JON -MIC RUT", "JON MIC RUT", ""},
             Case{"JON- MIC", "JON MIC", ""},
             Case{"JON\u2013MIC", "JON MIC", ""},
             Case{"JON \u2014 MIC", "JON MIC", ""},
         }) {
        const auto e = qs::readBookList(c.typed);
        // The books column of RUT-JON is empty only as a placeholder, so that comparison is
        // skipped; its messages are still compared below.
        if (std::string(c.typed) != "RUT-JON") {
            EXPECT_EQ(booksOf(e), c.books) << c.typed;
        }
        EXPECT_EQ(leftOut(e), c.left) << c.typed;
    }
    const auto e = qs::readBookList("RUT-JON");
    ASSERT_EQ(e.ranges.size(), 1u);
    EXPECT_EQ(e.ranges[0].books.front(), "RUT");
    EXPECT_EQ(e.ranges[0].books.back(), "JON");
    // One reference for each book of the range, with none dropped or doubled.
    EXPECT_EQ(e.refs.size(), e.ranges[0].books.size());
}
