/*
 * Keeps adjustment rows in memory and converts them to and from the lines of a text file.
 * parseAdjLine and adjLine are the two directions. readAdjlist and sort order the rows by calckey,
 * and changeval depends on that order to find a row or the place for a new one. increment, expand
 * and getinfo each hand changeval a small action to run on the row. Saving goes through
 * createAdjlist, which removes the file of an empty list and refuses to write over one that could
 * not be read.
 */
#include "layout/adjlist.h"

#include "inkstave/text.h"
#include "layout/layouterror.h"
#include "services/base/error.h"
#include "services/book/books.h"
#include "services/files/fileio.h"
#include "services/logging.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Groups: book code, optional side letter, reference, stretch, paragraph number. The reference is
// either chapter and verse, with "." or ":" and an optional second number as in "1.16-17", or any
// word without blanks, as in "GLO grace +1".
const std::regex& entryRe()
{
    static const std::regex re(R"(^(\S{3})([A-Z]?)\s*(\d+[.:]\d+(?:[+-]*\d+)?|\S+)\s+([+-]{0,2}\d+)(?:\[(\d+)\])?)");
    return re;
}

// The same as entryRe without the stretch, for text that only names a paragraph, such as "RUT
// 1.16[2]". Keep the two in step, or changeval will read references differently from the file.
const std::regex& parrefRe()
{
    static const std::regex re(R"(^(\S{3})([A-Z]?)\s*(\d+[.:]\d+(?:[+-]*\d+)?|\S+)(?:\[(\d+)\])?)");
    return re;
}

int toInt(const std::string& s, int dflt)
{
    try {
        return s.empty() ? dflt : std::stoi(s);
    } catch (const std::exception&) {
        return dflt;
    }
}

} // namespace

// "RUT 1.16 +1[2] % \p 95 tight" gives book "RUT", reference "1.16", stretch "+1", paragraph 2,
// marker "p", expansion 95 and comment "tight". Without "[n]" the paragraph is 1, and without a
// marker the expansion is centre. A line that does not fit, such as a blank one, gives nothing.
std::optional<AdjRow> parseAdjLine(const std::string& line, int centre)
{
    std::string entry = line, comment;
    // The text is cut at the first "%" before matching, so nothing in a comment can be taken for
    // part of the entry.
    if (const auto pc = line.find('%'); pc != std::string::npos) {
        entry = line.substr(0, pc);
        comment = inkstave::trim(std::string_view(line).substr(pc + 1));
    }
    std::smatch m;
    if (!std::regex_search(entry, m, entryRe()))
        return std::nullopt;
    AdjRow r;
    r.book = m.str(1) + m.str(2);
    r.reference = m.str(3);
    r.stretch = m.str(4);
    r.paragraph = m[5].matched ? toInt(m.str(5), 1) : 1;
    r.expansion = centre;
    r.comment = comment;
    static const std::regex cre(R"(^\s*\\(\S+)\s*(\d+)([\s\S]*?)$)");
    std::smatch cm;
    if (std::regex_search(comment, cm, cre)) {
        r.marker = cm.str(1);
        r.expansion = toInt(cm.str(2), centre);
        std::string rest = cm.str(3);
        // With nothing but blanks left, find_first_not_of gives npos; the min turns that into the
        // length, so substr returns an empty text instead of throwing.
        r.comment = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
    }
    return r;
}

std::string adjLine(const AdjRow& row)
{
    // The reference is normalised so that it stays one word when read back: "1:16" is written as
    // "1.16" and blanks are dropped.
    std::string ref;
    for (char ch : row.reference)
        if (ch == ':')
            ref += '.';
        else if (ch != ' ')
            ref += ch;
    std::string s = row.book + " " + ref + " " + row.stretch;
    // Paragraph 1 is left unwritten because parseAdjLine assumes it when there is no bracket.
    if (row.paragraph > 1)
        s += "[" + std::to_string(row.paragraph) + "]";
    if (!row.marker.empty())
        s += " % \\" + row.marker + " " + std::to_string(row.expansion) + " " + row.comment;
    return s;
}

AdjList::AdjList(int centre_, int lowdiff_, int highdiff_, std::optional<fs::path> fname)
    : centre(centre_), lowdiff(lowdiff_), highdiff(highdiff_), adjfile(std::move(fname))
{
}

// The side letter is taken off the book before refKey sees it and goes into the key separately.
// The paragraph number is part of the key too, so two paragraphs of one verse have different keys.
AdjList::Key AdjList::calckey(const AdjRow& row)
{
    const std::string side = row.book.size() > 3 ? row.book.substr(3) : std::string();
    const RefKey k = refKey(row.book.substr(0, 3) + " " + row.reference);
    return {k.book, k.chapter, k.verse, k.extra, row.paragraph, side, k.rest};
}

void AdjList::readAdjlist(const fs::path& path)
{
    // Set before reading, so that after a failure the list still knows which file it must not
    // overwrite.
    adjfile = path;
    const std::string text = readFileBytes(path);
    if (!inkstave::isValidUtf8(text))
        throw LayoutError(path.string() + ": not UTF-8 text");
    // Rows are gathered apart from the store, so an exception from reading or from the UTF-8 check
    // leaves the present rows untouched.
    std::vector<AdjRow> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF line end, which would otherwise end up in
        // the matched text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto r = parseAdjLine(line, centre))
            rows.push_back(std::move(*r));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AdjRow& a, const AdjRow& b) { return calckey(a) < calckey(b); });
    liststore_.clear();
    for (auto& r : rows)
        liststore_.append(std::move(r));
}

void AdjList::remove_file(const fs::path& path)
{
    std::error_code ec;
    // The overload with an error code does not throw, and a file that is already gone counts as no
    // error. Only a refused permission is logged.
    fs::remove(path, ec);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        logging::getLogger("adjlist").log(logging::WARNING,
                                          "Warning! File: " + path.string() + " is locked. Could not be deleted.");
}

void AdjList::createAdjlist(std::optional<fs::path> path)
{
    if (!path)
        path = adjfile;
    if (!path)
        return;
    // Must come before the test for an empty list: a list whose reading failed may hold no rows,
    // and the step below would then delete the very file it could not read. Writing to a different
    // path is still allowed.
    if (unreadable && path == adjfile) {
        // The file holds what this list could not read: it stays as it is.
        logging::getLogger("adjlist").log(logging::ERROR, "Not saved: " + path->string() + " could not be read");
        return;
    }
    if (liststore_.empty()) {
        remove_file(*path);
        return;
    }
    if (path->has_parent_path())
        fs::create_directories(path->parent_path());
    // The whole text is built first and handed over in one write.
    std::string out;
    for (const auto& r : liststore_)
        out += adjLine(r) + "\n";
    writeFileAtomic(*path, out);
}

// Writes whether or not anything changed; the result tells whether changes were pending. It is
// also false when the list has no file.
bool AdjList::save()
{
    if (!adjfile)
        return false;
    createAdjlist();
    const bool was = changed;
    // Cleared only after createAdjlist has returned, so an exception while writing leaves the list
    // marked as changed.
    changed = false;
    return was;
}

// The type of the result carries the meaning: size_t is the index of a matching row, ptrdiff_t is
// a position to insert before, or -1 to add at the end. Callers must test the alternative, not
// just the number.
std::variant<std::size_t, std::ptrdiff_t> AdjList::find(const std::string& book, const std::string& ref, int para) const
{
    for (std::size_t i = 0; i < liststore_.size(); ++i) {
        const AdjRow& r = liststore_[i];
        if (r.book == book && r.reference == ref && r.paragraph == para)
            return i;
        if (r.reference > ref || (r.reference == ref && r.paragraph > para))
            return static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(-1);
}

void AdjList::setval(const std::string& book, const std::string& ref, int para, const std::string& stretch,
                     const std::string& marker, std::optional<int> expansion, bool append, bool force,
                     const std::string& comment)
{
    // An expansion that is missing or 0 is replaced by centre.
    AdjRow row{book, ref, para, stretch, marker, expansion && *expansion != 0 ? *expansion : centre, comment};
    // Appending skips the search, so it neither replaces a row nor keeps the order; call sort
    // afterwards where order matters.
    if (append) {
        liststore_.append(std::move(row));
        return;
    }
    const auto f = find(book, ref, para);
    if (const auto* h = std::get_if<std::size_t>(&f)) {
        liststore_[*h] = std::move(row); // every column differing is set: the same as replacing
        (void)force;
        return;
    }
    const auto pos = std::get<std::ptrdiff_t>(f);
    if (pos < 0)
        liststore_.append(std::move(row));
    else
        liststore_.insert(static_cast<std::size_t>(pos), std::move(row));
}

void AdjList::sort()
{
    std::vector<AdjRow> rows(liststore_.begin(), liststore_.end());
    // A stable sort, so rows with equal keys keep their relative order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AdjRow& a, const AdjRow& b) { return calckey(a) < calckey(b); });
    liststore_.clear();
    for (auto& r : rows)
        liststore_.append(std::move(r));
}

// The target is a row index or a reference text. The action runs at most once, and a false result
// means it did not run. Actions that edit a row must raise changed themselves; here it is raised
// only for a new row.
bool AdjList::changeval(const Target& target, const Action& action, bool insert)
{
    if (const auto* h = std::get_if<std::size_t>(&target)) {
        if (*h >= liststore_.size())
            return false;
        action(liststore_[*h], *h);
        return true;
    }
    std::smatch m;
    const std::string& text = std::get<std::string>(target);
    if (!std::regex_search(text, m, parrefRe()))
        return false;
    AdjRow want;
    want.book = m.str(1) + m.str(2);
    want.reference = m.str(3);
    want.paragraph = m[4].matched ? toInt(m.str(4), 1) : 1;
    const Key wkey = calckey(want);
    // Finds the first row whose key is not below the wanted one: either the row itself or the
    // place where a new one keeps the order. If every key is lower, pos stays at the end.
    std::size_t pos = liststore_.size();
    Key found{};
    bool any = false;
    for (std::size_t i = 0; i < liststore_.size(); ++i) {
        const Key k = calckey(liststore_[i]);
        if (!(k < wkey)) {
            pos = i;
            found = k;
            any = true;
            break;
        }
    }
    if (!any) {
        AdjRow end = want;
        end.reference = "200.200";
        found = calckey(end);
    }
    if (any && found == wkey) {
        action(liststore_[pos], pos);
        return true;
    }
    if (!insert)
        return false;
    AdjRow r{want.book, want.reference, want.paragraph, "0", "", 100, ""};
    // The new row goes in before the action runs, so the action meets an ordinary stored row and
    // its real index.
    const std::size_t h = liststore_.insert(pos, std::move(r));
    changed = true;
    action(liststore_[h], h);
    return true;
}

// The "+" is taken off before the arithmetic and put back only for results of 0 or more. By an
// offset of 1, "+1" becomes "+2", "-1" becomes "-0" and "+-1" becomes "+-0"; by -1, "+0" becomes
// "-1".
void AdjList::increment(const Target& target, int offset, const std::optional<std::string>& marker)
{
    changeval(target, [&](AdjRow& row, std::size_t) {
        const std::string s = row.stretch;
        std::string digits;
        for (char ch : s)
            if (ch != '+')
                digits += ch;
        const int old = toInt(digits, 0);
        const bool plus = s.find('+') != std::string::npos;
        const bool negative = old < 0 || (old == 0 && s.find('-') != std::string::npos);
        const int v = old + offset;
        if (v > 0 && plus)
            row.stretch = "+" + std::to_string(v);
        else if (v == 0)
            row.stretch = std::string(plus ? "+" : "") + (negative && old < 0 ? "-" : "") + "0";
        else
            row.stretch = std::to_string(v);
        // A marker already on the row is kept; the given one only fills a gap.
        if (marker && row.marker.empty())
            row.marker = *marker;
        changed = true;
    });
}

void AdjList::expand(const Target& target, int offset, const std::optional<std::string>& marker)
{
    changeval(target, [&](AdjRow& row, std::size_t) {
        // The offset is relative: -3 on an expansion of 100 gives 97.
        row.expansion += offset;
        changed = true;
        if (marker && row.marker.empty())
            row.marker = *marker;
    });
}

std::optional<AdjList::Info> AdjList::getinfo(const Target& target, bool insert)
{
    // Stays empty when changeval finds no row and may not insert one. With insert set, asking can
    // itself add a row and mark the list changed.
    std::optional<Info> info;
    changeval(
        target,
        [&](AdjRow& row, std::size_t h) {
            info = Info{row.stretch, row.expansion, h};
        },
        insert);
    return info;
}

std::vector<std::vector<std::string>> AdjList::liststore() const
{
    // A copy as text, with the columns in the order book, reference, paragraph, stretch, marker,
    // expansion, comment; changing it does not touch the list.
    std::vector<std::vector<std::string>> out;
    out.reserve(liststore_.size());
    for (const auto& r : liststore_)
        out.push_back({r.book, r.reference, std::to_string(r.paragraph), r.stretch, r.marker,
                       std::to_string(r.expansion), r.comment});
    return out;
}

void registerAdjLists()
{
    setAdjListMaker([](const fs::path& file) -> std::shared_ptr<ViewAdjList> {
        // Centre 100, low 95 and high 105. The file is recorded at once, so a list whose file does
        // not exist yet can still be saved.
        auto list = std::make_shared<AdjList>(100, 95, 105, file);
        std::error_code ec;
        if (fs::exists(file, ec)) {
            try {
                list->readAdjlist(file);
            } catch (const std::exception& e) {
                // The exception goes no further: the caller still gets a list, and the flag makes
                // createAdjlist leave the file alone and generateAdjLists skip the book.
                list->unreadable = true;
                logging::getLogger("adjlist").log(logging::ERROR, e.what());
            }
        }
        return list;
    });
}

} // namespace qs
