/*
 * Holds the fixed tables of book codes, answers lookups on them and turns references into keys for
 * sorting. On first use bookTables derives its maps from the static arrays, and the lookups then
 * share that one constant object. Row order in bookslist carries meaning: positions, two-digit
 * codes and the canonical ranges are computed from it, so inserting or moving a row shifts the
 * others. refKey finds its book through bookPosition, and refSort adjusts the key that refKey
 * makes.
 */
#include "services/book/books.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"

#include <algorithm>
#include <charconv>
#include <unicode/uchar.h>

namespace qs {

// clang-format off
const std::array<BookSlot, kBookSlots> bookslist = {{
    // 1-39
    {"GEN", 50}, {"EXO", 40}, {"LEV", 27}, {"NUM", 36}, {"DEU", 34}, {"JOS", 24}, {"JDG", 21}, {"RUT", 4},
    {"1SA", 31}, {"2SA", 24}, {"1KI", 22}, {"2KI", 25}, {"1CH", 29}, {"2CH", 36}, {"EZR", 10}, {"NEH", 13},
    {"EST", 10}, {"JOB", 42}, {"PSA", 150}, {"PRO", 31}, {"ECC", 12}, {"SNG", 8}, {"ISA", 66}, {"JER", 52},
    {"LAM", 5}, {"EZK", 48}, {"DAN", 12}, {"HOS", 14}, {"JOL", 3}, {"AMO", 9}, {"OBA", 1}, {"JON", 4},
    {"MIC", 7}, {"NAM", 3}, {"HAB", 3}, {"ZEP", 3}, {"HAG", 2}, {"ZEC", 14}, {"MAL", 4},
    // 40
    {"ZZZ", 0},
    // 41-67
    {"MAT", 28}, {"MRK", 16}, {"LUK", 24}, {"JHN", 21}, {"ACT", 28}, {"ROM", 16}, {"1CO", 16}, {"2CO", 13},
    {"GAL", 6}, {"EPH", 6}, {"PHP", 4}, {"COL", 4}, {"1TH", 5}, {"2TH", 3}, {"1TI", 6}, {"2TI", 4},
    {"TIT", 3}, {"PHM", 1}, {"HEB", 13}, {"JAS", 5}, {"1PE", 5}, {"2PE", 3}, {"1JN", 5}, {"2JN", 1},
    {"3JN", 1}, {"JUD", 1}, {"REV", 22},
    // 68-85
    {"TOB", 14}, {"JDT", 16}, {"ESG", 10}, {"WIS", 19}, {"SIR", 51}, {"BAR", 6}, {"LJE", 1}, {"S3Y", 1},
    {"SUS", 1}, {"BEL", 1}, {"1MA", 16}, {"2MA", 15}, {"3MA", 7}, {"4MA", 18}, {"1ES", 9}, {"2ES", 16},
    {"MAN", 1}, {"PS2", 1},
    // 86-93
    {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0},
    // 94-100
    {"XXA", 999}, {"XXB", 999}, {"XXC", 999}, {"XXD", 999}, {"XXE", 999}, {"XXF", 999}, {"XXG", 999},
    // 101-105
    {"FRT", 0}, {"BAK", 999}, {"OTH", 999}, {"XXM", 0}, {"XXS", 0},
    // 106-108
    {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0},
    // 109-114
    {"INT", 999}, {"CNC", 999}, {"GLO", 999}, {"TDX", 999}, {"NDX", 999}, {"DAG", 14},
    // 115-124
    {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0}, {"ZZZ", 0},
    {"ZZZ", 0}, {"ZZZ", 0},
    // 125
    {"LAO", 1},
}};

namespace {

// Gives codes to the named slots from 100 up, which build does not number by itself.
const std::pair<const char*, const char*> kEndBkCodes[] = {
    {"XXG", "100"}, {"FRT", "A0"}, {"BAK", "A1"}, {"OTH", "A2"}, {"INT", "A7"}, {"CNC", "A8"}, {"GLO", "A9"},
    {"TDX", "B0"}, {"NDX", "B1"}, {"DAG", "B2"}, {"LAO", "C3"}, {"XXM", "101"}, {"XXS", "102"},
};

// The same 39 books as slots 1 to 39, arranged as law, prophets and writings.
const char* const kHebOrder[] = {
    "GEN", "EXO", "LEV", "NUM", "DEU", "JOS", "JDG", "1SA", "2SA", "1KI", "2KI", "ISA", "JER",
    "EZK", "HOS", "JOL", "AMO", "OBA", "JON", "MIC", "NAM", "HAB", "ZEP", "HAG", "ZEC", "MAL",
    "PSA", "PRO", "JOB", "SNG", "RUT", "LAM", "ECC", "EST", "DAN", "EZR", "NEH", "1CH", "2CH",
};

const char* const kNonScripture[] = {
    "FRT", "INT", "GLO", "TDX", "NDX", "CNC", "OTH", "BAK", "XXA",
    "XXB", "XXC", "XXD", "XXE", "XXF", "XXG", "XXM", "XXS",
};

// codes is one string of book codes parted by blanks, which build splits. The two colours are for
// the normal and the checked state.
struct CategoryRow {
    const char* name;
    const char* codes;
    const char* normal;
    const char* checked;
};

const CategoryRow kCategories[] = {
    {"Pentateuch", "GEN EXO LEV NUM DEU", "#E3F2FD", "#BBDEFB"},
    {"OT_Historical", "JOS JDG RUT 1SA 2SA 1KI 2KI 1CH 2CH EZR NEH EST", "#E8F5E9", "#C8E6C9"},
    {"Wisdom", "JOB PSA PRO ECC SNG", "#FFFDE7", "#FFF9C4"},
    {"Major_Prophets", "ISA JER LAM EZK DAN", "#FFEBEE", "#FFCDD2"},
    {"Minor_Prophets", "HOS JOL AMO OBA JON MIC NAM HAB ZEP HAG ZEC MAL", "#F3E5F5", "#E1BEE7"},
    {"Gospels", "MAT MRK LUK JHN", "#FFF8E1", "#FFECB3"},
    {"Acts", "ACT", "#E0F7FA", "#B2EBF2"},
    {"Pauline_Epistles", "ROM 1CO 2CO GAL EPH PHP COL 1TH 2TH 1TI 2TI TIT PHM", "#FCE4EC", "#F8BBD0"},
    {"General_Epistles", "HEB JAS 1PE 2PE 1JN 2JN 3JN JUD", "#EDE7F6", "#D1C4E9"},
    {"Apocalyptic", "REV", "#F5F5F5", "#E0E0E0"},
    {"Deuterocanon", "TOB JDT ESG WIS SIR BAR LJE S3Y SUS BEL 1MA 2MA 3MA 4MA 1ES 2ES MAN PS2 DAG LAO",
     "#FBE9E7", "#FFCCBC"},
    {"Extra_Material", "FRT INT XXA XXB XXC XXD XXE XXF XXG BAK OTH CNC GLO TDX NDX", "#FAFAFA", "#F0F0F0"},
    {"Unique_Extras", "XXM XXS", "#E0F2F1", "#B2DFDB"},
};
// Enters only the colour map, not the list of categories, and serves as the fallback in
// bookColors.
const CategoryRow kDefaultCategory = {"Default", "", "#FAFAFA", "#EAEAEA"};

const char* const kRtlScripts[] = {"Arab", "Armi", "Avst", "Hebr", "Mand", "Mani", "Nkoo", "Phli", "Phlp",
                                   "Phnx", "Prti", "Samr", "Sarb", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi"};
const char* const kNonSpacingScripts[] = {"Khmr", "Laoo", "Mymr", "Thai"};
// clang-format on

std::string twoDigits(int n)
{
    std::string s = std::to_string(n);
    return n < 10 ? "0" + s : s;
}

// Must not call bookTables or a function that uses it: this runs while that function's static
// object is still being initialised. booknum is fine here, as it works on its argument alone.
BookTables build()
{
    BookTables t;
    for (std::size_t i = 0; i < bookslist.size(); ++i) {
        const BookSlot& b = bookslist[i];
        // Slots count from 1 and indexes from 0: MAT has index 40, slot 41 and so the code "41".
        const int slot = static_cast<int>(i) + 1;
        t.allbooks.emplace_back(b.code);
        t.chaps[b.code] = std::to_string(b.chapters);
        // Slots without chapters, the ZZZ fillers and also FRT, XXM and XXS, get no position in
        // books.
        if (b.chapters != 0) {
            t.books[b.code] = static_cast<int>(i);
            if (slot < 100)
                t.bookcodes[b.code] = twoDigits(slot);
        }
        if (b.chapters == 1)
            t.oneChbooks.emplace_back(b.code);
    }
    for (const auto& [code, num] : kEndBkCodes) {
        t.endBkCodes.emplace_back(code, num);
        t.bookcodes[code] = num;
    }
    // Runs after the end codes are in, so that these get numbers too: "41" becomes 41 and "A0"
    // becomes 110.
    for (const auto& [code, num] : t.bookcodes)
        t.booknumbers[code] = booknum(num);

    // Canonical order: front matter, Old Testament, deuterocanon, New
    // Testament, then the peripheral books.
    auto addSlots = [&t](int first, int last) {
        // Both ends are slot numbers and are included. The ranges used below step around the ZZZ
        // fillers.
        for (int s = first; s <= last; ++s)
            t.canonical.emplace_back(bookslist[s - 1].code);
    };
    t.canonical = {"FRT", "INT"};
    addSlots(1, 39);
    addSlots(68, 85);
    t.canonical.insert(t.canonical.end(), {"DAG", "LAO"});
    addSlots(41, 67);
    addSlots(94, 100);
    t.canonical.insert(t.canonical.end(), {"XXS", "XXM", "GLO", "TDX", "NDX", "CNC", "OTH", "BAK"});
    // Ranks count from 0: FRT is 0, INT 1, GEN 2 and TOB, after the 39 books from GEN on, 41.
    for (std::size_t i = 0; i < t.canonical.size(); ++i)
        t.canonicalIndex[t.canonical[i]] = static_cast<int>(i);

    t.hebOrder.assign(std::begin(kHebOrder), std::end(kHebOrder));
    t.nonScriptureBooks.insert(std::begin(kNonScripture), std::end(kNonScripture));
    for (const auto& row : kCategories) {
        auto codes = inkstave::splitWs(row.codes);
        // The codes are read here before the next statement moves the vector away.
        for (const auto& c : codes)
            t.bookToCategory[c] = row.name;
        t.bookCategories.emplace_back(row.name, std::move(codes));
        t.categoryColors[row.name] = {row.normal, row.checked, "#000000"};
    }
    t.categoryColors[kDefaultCategory.name] = {kDefaultCategory.normal, kDefaultCategory.checked, "#000000"};
    t.rtlScripts.insert(std::begin(kRtlScripts), std::end(kRtlScripts));
    t.nonSpacingScripts.insert(std::begin(kNonSpacingScripts), std::end(kNonSpacingScripts));
    return t;
}

// Decimal value of a run of decimal digit characters of any script.
int digitsValue(std::string_view s)
{
    // An empty run gives 0 and a character that is no digit counts as 0. Stopping at 1,000,000,000
    // keeps a very long run from overflowing the sum or the int returned.
    long long v = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = inkstave::decodeUtf8(s, i);
        const int d = u_charDigitValue(static_cast<UChar32>(c));
        v = v * 10 + (d < 0 ? 0 : d);
        if (v > 1'000'000'000)
            return 1'000'000'000;
    }
    return static_cast<int>(v);
}

} // namespace

const BookTables& bookTables()
{
    static const BookTables tables = build();
    return tables;
}

// The index from 0 in bookslist, or -1 for an unknown code and for one without chapters, such as
// FRT.
int bookPosition(std::string_view code)
{
    const auto& m = bookTables().books;
    auto it = m.find(code);
    return it == m.end() ? -1 : it->second;
}

// Unlike bookPosition, this knows FRT, as rank 0; -1 means the code is not in the canonical order.
int canonicalIndex(std::string_view code)
{
    const auto& m = bookTables().canonicalIndex;
    auto it = m.find(code);
    return it == m.end() ? -1 : it->second;
}

const CategoryColors& bookColors(std::string_view code)
{
    const auto& t = bookTables();
    auto cat = t.bookToCategory.find(code);
    // This lookup cannot miss, because build enters colours for each category name it assigns and
    // for "Default". The reference returned stays valid, as the tables are never rebuilt.
    auto it = t.categoryColors.find(cat == t.bookToCategory.end() ? std::string_view("Default") : cat->second);
    return it->second;
}

bool isScriptureBook(std::string_view code)
{
    const auto& codes = bookTables().bookcodes;
    const auto it = codes.find(code);
    if (it == codes.end() || it->second.empty())
        return false;
    const std::string& c = it->second;
    // Slots 1 to 85 pass when they hold a book, so PS2 ("85") is accepted. XXA ("94") fails on the
    // limit, and DAG ("B2") and LAO ("C3") fail on their letter.
    return std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) && std::stoi(c) < 89;
}

// A leading A, B or C stands for 110, 120 or 130, to which the rest is added: "B2" gives 120 + 2 =
// 122. When the rest is not wholly a number only the base counts, so "A" gives 110 and other text
// 0.
int booknum(std::string_view bookcode)
{
    if (bookcode.empty())
        return 0;
    int base = 0;
    const char c = bookcode.front();
    if (c == 'A' || c == 'B' || c == 'C') {
        base = 100 + 10 * (c - 'A' + 1);
        bookcode.remove_prefix(1);
    }
    int n = 0;
    auto r = std::from_chars(bookcode.data(), bookcode.data() + bookcode.size(), n);
    if (r.ec != std::errc() || r.ptr != bookcode.data() + bookcode.size())
        return base;
    return base + n;
}

RefKey refKey(std::string_view r, std::string_view info)
{
    // The book code is a digit and two other characters (1SA) or three
    // non-digits (GEN); S3Y and PS2, which have a digit later on, are named
    // explicitly so that they sort with their books.
    static const inkstave::Regex re(R"(^(\d\D\D|\D{3}|S3Y|PS2)?([A-Z]?)\s*(\d*)[.:]?(\d*)(\S*?)(\s+.*)?$)");
    // For example "GENA 3:16b note" gives book 1, letter "A", chapter 3, verse 16, extra "b" and
    // rest " note".
    RefKey k;
    k.info = std::string(info);
    auto m = re.match(r);
    // Text that does not fit the pattern is kept whole in letter, so that different texts still
    // get different keys.
    if (!m) {
        k.letter = std::string(r);
        return k;
    }
    if (m->matched(1)) {
        // The book counts from 1 here; an unknown code, or one without chapters, leaves the
        // field's default.
        const int pos = bookPosition(m->group(1));
        if (pos >= 0)
            k.book = pos + 1;
    }
    k.letter = std::string(m->group(2));
    k.chapter = digitsValue(m->group(3));
    k.verse = digitsValue(m->group(4));
    k.extra = std::string(m->group(5));
    if (m->matched(6))
        k.rest = std::string(m->group(6));
    return k;
}

// Differs from refKey for a reference with text where its numbers should be: "GEN-x" has chapter
// 0, verse 0 and extra "-x", and so moves from book 1 to book 100.
RefKey refSort(std::string_view r, std::string_view info)
{
    RefKey k = refKey(r, info);
    if (k.chapter == 0 && k.verse == 0 && !k.extra.empty())
        k.book = 100;
    return k;
}

// Drops a capital that directly follows a three-character code: "GENA 3:16" becomes "GEN 3:16". In
// "GEN 3:16" the fourth character is a blank, so it comes back unchanged.
std::string dediglotref(std::string_view r)
{
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (r.size() >= 4 && (isDigit(r[0]) || isUpper(r[0])) && isUpper(r[1]) && isUpper(r[2]) && isUpper(r[3]))
        return std::string(r.substr(0, 3)) + std::string(r.substr(4));
    return std::string(r);
}

} // namespace qs
