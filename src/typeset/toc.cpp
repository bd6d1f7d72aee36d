/*
 * Reads the main contents table of a job, or foretells its entries from the books' USFM text, and
 * derives from them the sorted and filtered tables that go back to TeX. TOC::read and
 * TOC::readBooks append to the object's entries; createtocvariants copies these into a map of
 * named tables and leaves the object as it was; generateTex writes such a map as text. The fields
 * are enclosed in U+FDEE and U+FDEF, which readEntry looks for and texField writes, so the two
 * must change together. Book codes are three letters long, and what follows them is the letter of
 * a diglot side.
 */
#include "typeset/toc.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/utils.h"
#include "services/book/books.h"
#include "services/unicode/ducet.h"
#include "services/utils.h"

#include <algorithm>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Leading digits are enough for std::stol, so "12a" counts as 12. A page that starts with no
// number, such as "iv", or one too large for a long counts as 0 and comes first in page order.
long pageOf(const TOC::Entry& e)
{
    try {
        return std::stol(e[4]);
    } catch (const std::exception&) {
        return 0;
    }
}

// The books from first to last, both included, in the order of the book table and without "ZZZ". A
// first that is not met before last gives an empty list; an unknown last lets the range run to the
// end of the table.
std::vector<std::string> range(const std::string& first, const std::string& last)
{
    const auto& all = bookTables().allbooks;
    std::vector<std::string> r;
    bool in = false;
    for (const auto& b : all) {
        if (b == first)
            in = true;
        if (in && b != "ZZZ")
            r.push_back(b);
        if (b == last)
            break;
    }
    return r;
}

// A named choice of books. The name begins the key of the variant, and bybook tells whether its
// entries are put in book order or in page order.
struct Range {
    const char* name;
    std::vector<std::string> books;
    bool bybook;
};

// Built at the first call and kept. The order of the books inside a range has no effect on the
// tables, because createtocvariants tests for membership alone and sortToC sets the order.
const std::vector<Range>& bkranges()
{
    static const std::vector<Range> r = [] {
        const std::vector<std::string> dc = {"TOB", "JDT", "ESG", "WIS", "SIR", "BAR", "LJE", "S3Y", "SUS", "BEL",
                                             "1MA", "2MA", "3MA", "4MA", "1ES", "2ES", "MAN", "PS2", "DAG", "LAO"};
        std::vector<std::string> bible = range("GEN", "MAL");
        bible.insert(bible.end(), dc.begin(), dc.end());
        const auto nt = range("MAT", "REV");
        bible.insert(bible.end(), nt.begin(), nt.end());
        std::vector<std::string> post = range("XXA", "XXG");
        for (const char* b : {"XXS", "XXM", "GLO", "TDX", "NDX", "CNC", "OTH", "BAK"})
            post.push_back(b);
        return std::vector<Range>{{"ot", range("GEN", "MAL"), true},
                                  {"nt", nt, true},
                                  {"dc", dc, true},
                                  {"pre", {"FRT", "INT"}, false},
                                  {"post", post, false},
                                  {"heb", bookTables().hebOrder, true},
                                  {"bible", bible, true}};
    }();
    return r;
}

// The natural key of a text: digit runs compare as numbers, other runs by
// collation; pieces last first.
struct NaturalKey {
    std::vector<std::pair<bool, std::string>> parts; // (is number, key)
    bool operator<(const NaturalKey& o) const
    {
        const std::size_t n = std::min(parts.size(), o.parts.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto& [an, a] = parts[i];
            const auto& [bn, b] = o.parts[i];
            if (an && bn) {
                // Number pieces carry no leading zeros, so the longer one is the larger, and those
                // of equal length compare as text: "9" comes before "10". No conversion means no
                // overflow, however long the run of digits.
                if (a.size() != b.size())
                    return a.size() < b.size();
                if (a != b)
                    return a < b;
            } else if (an != bn)
                return an; // numbers first
            else if (a != b)
                return a < b;
        }
        return parts.size() < o.parts.size();
    }
};

// Cuts the text into runs of digits and of other characters and stores them from the end. "1 John"
// gives the key of " John" and then "1", so it is compared by the name first and stands beside "2
// John" instead of among the other books that begin with 1.
NaturalKey naturalKey(const std::string& text, const DUCET* ducet)
{
    NaturalKey k;
    std::vector<std::pair<bool, std::string>> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        std::size_t j = i;
        while (j < text.size() && (text[j] >= '0' && text[j] <= '9') == digit)
            ++j;
        std::string piece = text.substr(i, j - i);
        if (digit) {
            // "007" becomes "7" and "000" becomes "0": one digit has to stay, as operator< takes
            // the length for the size of the number.
            const auto nz = piece.find_first_not_of('0');
            piece = nz == std::string::npos ? "0" : piece.substr(nz);
        } else
            piece = get_sortkey(piece, 0, SHIFTTRIM, ducet);
        pieces.emplace_back(digit, piece);
        i = j;
    }
    k.parts.assign(pieces.rbegin(), pieces.rend());
    return k;
}

// The group characters of the table's file (U+FDEE, U+FDEF): a book's text
// holds neither, so a name between them keeps its braces.
constexpr std::string_view kOpen = "\uFDEE", kClose = "\uFDEF";

// One entry line: "\doTOCline" and five fields between the group
// characters, or the older "\doTOCline{BK}{toc1}{toc2}{toc3}{page}".
std::optional<TOC::Entry> readEntry(std::string_view l)
{
    // The groups are greedy and part at "}{", so a name may hold single braces of its own.
    static const inkstave::Regex older(R"(\\doTOCline\{(.*)\}\{(.*)\}\{(.*)\}\{(.*)\}\{(.*)\})");
    const auto at = l.find("\\doTOCline");
    if (at == std::string_view::npos)
        return std::nullopt;
    // 10 is the length of "\doTOCline".
    std::string_view rest = l.substr(at + 10);
    if (inkstave::startsWith(rest, kOpen)) {
        TOC::Entry e;
        for (auto& field : e) {
            // The five fields must follow one another with nothing between them. A line that
            // breaks off yields no entry rather than one with some fields blank.
            if (!inkstave::startsWith(rest, kOpen))
                return std::nullopt;
            const auto close = rest.find(kClose);
            if (close == std::string_view::npos)
                return std::nullopt;
            field = std::string(rest.substr(kOpen.size(), close - kOpen.size()));
            rest.remove_prefix(close + kClose.size());
        }
        return e;
    }
    const std::string line(l.substr(at));
    if (auto m = older.search(line)) {
        TOC::Entry e;
        for (std::size_t i = 0; i < 5; ++i)
            e[i] = std::string(m->group(i + 1));
        return e;
    }
    return std::nullopt;
}

// fillEmpties writes this text and texField knows it again by comparing the whole field, so both
// have to use this constant.
constexpr const char* kEmptyCell = "\\kern-3pt";

// A field for the macros to read back, between the group characters, where
// every character but the backslash is a character: without the group
// characters, a backslash (of an older file) escaped; the filler of an
// empty cell is TeX of the job's own.
std::string texField(const std::string& text)
{
    std::string out;
    if (text == kEmptyCell)
        out = text;
    else
        for (const char c : inkstave::replaceAll(inkstave::replaceAll(text, kOpen, ""), kClose, ""))
            out += c == '\\' ? std::string("\\Uchar92 ") : std::string(1, c);
    return std::string(kOpen) + out + std::string(kClose);
}

} // namespace

TOC::TOC(const fs::path& infname)
{
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file instead of raising an
    // exception.
    if (fs::is_regular_file(infname, ec))
        read(inkstave::readTextFile(infname));
}

void TOC::read(std::string_view text)
{
    // Lines are passed over until the table named main opens, and reading stops at the line that
    // closes it, so the variants in the same file are not taken for entries.
    bool reading = false;
    std::set<std::string> seen;
    for (const auto& l : inkstave::split(text, "\n")) {
        if (!reading) {
            reading = inkstave::startsWith(l, "\\defTOC{main}") ||
                      inkstave::startsWith(l, "\\defTOC" + std::string(kOpen) + "main" + std::string(kClose));
            continue;
        }
        if (inkstave::startsWith(l, "}") || inkstave::startsWith(l, kClose))
            break;
        if (auto e = readEntry(l)) {
            // "GENL" gives the side "L" and "GEN" gives none. The set keeps repeats out, while
            // sides itself keeps the order in which they first appear.
            const std::string side = (*e)[0].size() > 3 ? (*e)[0].substr(3) : std::string();
            if (!side.empty() && seen.insert(side).second)
                sides.push_back(side);
            entries.push_back(std::move(*e));
        }
    }
}

void TOC::readBooks(const std::vector<std::pair<std::string, std::string>>& books)
{
    const auto& nonScripture = bookTables().nonScriptureBooks;
    // (a name a book does not give is the one before, as the macros keep
    // it; a diglot side's start empty in each book)
    std::array<std::string, 3> carried;
    for (const auto& [code, text] : books) {
        // A skipped book leaves carried alone, so the names pass over it to the next scripture
        // book.
        if (nonScripture.count(code))
            continue;
        // The rest of a \toc line up to a marker, its blanks run together
        // (the lines before the first chapter: the macros write the entry
        // where the book's text starts). A diglot's merged book gives an
        // entry for each side that names it ("\polyglotcolumn S" opens a
        // side's block), its letter after the code.
        std::vector<std::string> sides;
        std::map<std::string, std::array<std::string, 3>> names;
        std::string side;
        // This is npos when the text has no chapter. The search below gives npos as well when no
        // backslash is left, and npos is not less than npos, so the loop ends in either case.
        const std::size_t body = text.find("\n\\c ");
        static const std::string column = "\\polyglotcolumn ";
        for (std::size_t at = 0; (at = text.find('\\', at)) < body; ++at) {
            const bool lineStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
            if (!lineStart)
                continue;
            if (text.compare(at, column.size(), column) == 0) {
                const std::size_t from = at + column.size();
                // On a last line without a line end the count is far too large, and substr cuts it
                // at the end of the text.
                side = inkstave::trim(text.substr(from, text.find_first_of("\r\n", from) - from));
                continue;
            }
            if (text.compare(at, 4, "\\toc") != 0)
                continue;
            const std::size_t n = at + 4;
            // Takes "\toc1", "\toc2" and "\toc3" followed by a blank or tab; "\toca1" fails
            // because its next character is no such digit.
            if (n + 1 >= text.size() || text[n] < '1' || text[n] > '3' || (text[n + 1] != ' ' && text[n + 1] != '\t'))
                continue;
            // The first name of a side registers it. The unnamed side begins with the names of the
            // book before, so a line it lacks keeps the old value.
            if (!names.count(side)) {
                sides.push_back(side);
                if (side.empty())
                    names[side] = carried;
            }
            // The digit picks the slot, '1' being slot 0. The name is emptied first, so a repeated
            // line replaces the earlier one.
            std::string& name = names[side][text[n] - '1'];
            name.clear();
            bool blank = false;
            for (std::size_t i = n + 2; i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '\\'; ++i) {
                if (text[i] == ' ' || text[i] == '\t') {
                    // A blank is noted here and written before the next character, which drops
                    // those at either end: "  The  Book " gives "The Book".
                    blank = !name.empty();
                    continue;
                }
                if (blank)
                    name += ' ';
                blank = false;
                name += text[i];
            }
        }
        // A book without a name line still gets its entry, with the three names carried to it.
        if (sides.empty()) {
            sides.push_back("");
            names[""] = carried;
        }
        if (names.count(""))
            carried = names[""];
        for (const auto& sd : sides) {
            const auto& nm = names[sd];
            // Code and side are joined as in the file, "GEN" and "S" to "GENS", which
            // createtocvariants splits again after the third letter.
            entries.push_back({code + sd, nm[0], nm[1], nm[2], "0"});
        }
    }
}

// Both sorts are stable, so entries on the same page, or with the same key, stay in the order they
// came in.
std::vector<TOC::Entry> sortToC(std::vector<TOC::Entry> entries, bool bksorted)
{
    if (bksorted)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TOC::Entry& a, const TOC::Entry& b) { return refKey(a[0]) < refKey(b[0]); });
    else
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TOC::Entry& a, const TOC::Entry& b) { return pageOf(a) < pageOf(b); });
    return entries;
}

void fillEmpties(std::vector<TOC::Entry>& entries)
{
    // Each column is judged for itself: with toc2 holding "" and "Gen." the first gets the filler,
    // and with two empty ones both stay empty.
    for (std::size_t c = 0; c < 5; ++c) {
        const bool any = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return !e[c].empty(); });
        if (any)
            for (auto& e : entries)
                if (e[c].empty())
                    e[c] = kEmptyCell;
    }
}

// Makes the full set of tables for each side and once more for all entries together. The side
// follows the variant's name: "otL" holds the Old Testament entries of side L, "ot" those of every
// side.
TOC::Variants TOC::createtocvariants(const std::vector<std::string>&, std::shared_ptr<const DUCET> ducet) const
{
    if (!ducet)
        ducet = defaultDucet();
    static const char* numberRules = "&[first primary ignorable] << 0 << 1 << 2 << 3 << 4 << 5 << 6 << 7 << 8 << 9";
    const std::shared_ptr<const DUCET> digitsSecondary = tailored(numberRules, ducet);
    Variants res;
    std::vector<std::string> allsides = sides;
    allsides.push_back("");
    for (const auto& s : allsides) {
        std::vector<Entry> mine;
        // The empty side takes all entries, those with a side letter too.
        for (const auto& e : entries)
            if (s.empty() || (e[0].size() > 3 && e[0].substr(3) == s))
                mine.push_back(e);
        // (empty cells are filled within each variant's own entries: a
        // column that only another range uses stays empty in this one)
        for (const auto& r : bkranges()) {
            std::vector<Entry> sel;
            for (const auto& e : mine)
                if (std::find(r.books.begin(), r.books.end(), e[0].substr(0, 3)) != r.books.end())
                    sel.push_back(e);
            fillEmpties(sel);
            res[std::string(r.name) + s] = sortToC(sel, r.bybook);
        }
        // Must come after the ranges above, which copy from mine: filled earlier, they would get
        // fillers for columns that only books outside the range use.
        fillEmpties(mine);
        res["main" + s] = sortToC(mine, false);
        // Already filled and in book order, so books with equal names stay in that order when
        // sorted below.
        const std::vector<Entry> bible = res["bible" + s];
        for (int c = 1; c <= 3; ++c) {
            const DUCET* d = c == 3 ? digitsSecondary.get() : ducet.get();
            const std::string x(1, static_cast<char>('a' + c - 1));
            auto sorted = [&](std::vector<Entry> v) {
                std::vector<std::pair<NaturalKey, Entry>> keyed;
                for (auto& e : v)
                    keyed.emplace_back(naturalKey(e[c], d), std::move(e));
                // The keys are made once per entry before sorting, since building them inside the
                // comparison would repeat the collation many times.
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                std::vector<Entry> out;
                for (auto& [k, e] : keyed)
                    out.push_back(std::move(e));
                return out;
            };
            res["sort" + x + s] = sorted(mine);
            res["bib" + x + s] = sorted(bible);
        }
    }
    return res;
}

// Writes the forms that TOC::read takes: a line that opens the table, one line per entry, and a
// line with the closing character alone. The tables follow in the order of their names, as the map
// keeps them, and an empty one is still defined.
std::string TOC::generateTex(const Variants& variants)
{
    std::vector<std::string> lines;
    for (const auto& [name, entries] : variants) {
        lines.push_back("\\defTOC" + texField(name) + std::string(kOpen));
        for (const auto& e : entries) {
            std::string line = "\\doTOCline";
            for (const auto& field : e)
                line += texField(field);
            lines.push_back(std::move(line));
        }
        lines.push_back(std::string(kClose));
    }
    return inkstave::join(lines, "\n");
}

} // namespace qs
