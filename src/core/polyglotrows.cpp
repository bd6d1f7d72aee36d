/*
 * Converts saved diglot records to editable rows and back, and checks or adjusts the rows in
 * between. rowFromRecord fills a row from a record's fields and options, the middle functions work
 * on the whole list of rows, and rowToRecord writes each row back. The page, "1" for left or "2"
 * for right, ties them together: widths must total 100 on each page, and the layout text lists the
 * codes page by page. The widthWrong flags are refreshed only by checkWidths, directly or through
 * distributeWidths, so a change to a fraction or page needs one of these calls afterwards.
 */
#include "core/polyglotrows.h"

#include "core/viewconfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace qs::polyglot {

const std::vector<std::string>& codes()
{
    static const std::vector<std::string> c = {"L", "R", "A", "B", "C", "D", "E", "F", "G"};
    return c;
}

Row newRow(const std::string& code)
{
    Row r;
    r.code = code;
    r.pg = (code == "L" || code == "R") ? "1" : "2";
    return r;
}

namespace {

std::string upper(std::string_view s)
{
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// True for an empty text, so the caller has to check the length first.
bool isHex(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

bool isNoColour(std::string_view colour)
{
    const auto u = upper(colour);
    return u.empty() || u == "#FFFFFF" || u == "#FFFFFE";
}

// Accepts "#rrggbb" in either case, or three components in "rgb(...)" or "rgba(...)", and returns
// upper-case "#RRGGBB". Fractions are rounded: "rgb(255, 127.5, 0)" gives "#FF8000". Short forms
// such as "#FFF" and colour names give nullopt.
std::optional<std::string> normaliseColour(std::string_view colour)
{
    if (colour.size() == 7 && colour[0] == '#' && isHex(colour.substr(1)))
        return upper(colour);
    const auto open = colour.find('(');
    const auto close = colour.rfind(')');
    // The order test covers a text like ")(", where the length computed below would wrap round.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    const auto head = colour.substr(0, open);
    if (head != "rgb" && head != "rgba")
        return std::nullopt;
    auto body = colour.substr(open + 1, close - open - 1);
    int comps[3];
    for (int i = 0; i < 3; ++i) {
        while (!body.empty() && body.front() == ' ')
            body.remove_prefix(1);
        double d = 0;
        const auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
        if (ec != std::errc() || d < 0 || d > 255)
            return std::nullopt;
        comps[i] = static_cast<int>(std::lround(d));
        body.remove_prefix(static_cast<std::size_t>(p - body.data()));
        while (!body.empty() && body.front() == ' ')
            body.remove_prefix(1);
        // Nothing is required after the third component, so the alpha value of "rgba" is accepted
        // but ignored.
        if (i < 2) {
            if (body.empty() || body.front() != ',')
                return std::nullopt;
            body.remove_prefix(1);
        }
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", comps[0], comps[1], comps[2]);
    return std::string(buf);
}

// The row at index except does not block its own code, so a row being edited is still offered the
// code it has. A negative index leaves no row out.
std::vector<std::string> freeCodes(const std::vector<Row>& rows, int except)
{
    std::vector<std::string> out;
    for (const auto& c : codes()) {
        bool used = false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (static_cast<int>(i) != except && rows[i].code == c)
                used = true;
        if (!used)
            out.push_back(c);
    }
    return out;
}

// The tolerance allows for shares rounded to hundredths: three rows of 33.33 total 99.99 and pass,
// while three of 33.3 total 99.9 and are flagged. The tiny extra term absorbs floating-point
// error.
void checkWidths(std::vector<Row>& rows)
{
    for (const char* page : {"1", "2"}) {
        double total = 0;
        for (const auto& r : rows)
            if (r.pg == page)
                total += r.fraction;
        const bool wrong = std::abs(total - 100.0) > 0.02 + 1e-9;
        for (auto& r : rows)
            if (r.pg == page)
                r.widthWrong = wrong;
    }
}

// The last row takes what rounding leaves over, so the page totals exactly 10000 hundredths: three
// rows get 33.33, 33.33 and 33.34. Returns the indexes of the rows on the page; an empty page
// returns early, before the division by its count.
std::vector<std::size_t> distributeWidths(std::vector<Row>& rows, const std::string& page)
{
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].pg == page)
            idx.push_back(i);
    if (idx.empty())
        return idx;
    // In hundredths, so the remainder is exact.
    const long n = static_cast<long>(idx.size());
    const long each = std::lround(10000.0 / static_cast<double>(n));
    for (std::size_t k = 0; k < idx.size(); ++k) {
        const long h = k + 1 < idx.size() ? each : 10000 - each * (n - 1);
        rows[idx[k]].fraction = static_cast<double>(h) / 100.0;
    }
    checkWidths(rows);
    return idx;
}

// Codes follow row order within each page, and the comma appears only when both pages have some: L
// and R on page 1 with A on page 2 give "LR,A".
std::string layoutOf(const std::vector<Row>& rows)
{
    std::string left, right;
    for (const auto& r : rows) {
        if (r.code.empty())
            continue;
        if (r.pg == "1")
            left += r.code;
        else if (r.pg == "2")
            right += r.code;
    }
    if (!left.empty() && !right.empty())
        return left + "," + right;
    return left.empty() ? right : left;
}

// Returns the message for the first rule broken, or an empty string if the layout passes. The
// order of the tests therefore decides which message the user sees.
std::string checkLayout(std::string_view layout, const std::vector<Row>& rows)
{
    std::set<char> page1, page2, used;
    for (const auto& r : rows) {
        if (r.code.size() != 1)
            continue;
        used.insert(r.code[0]);
        if (r.pg == "1")
            page1.insert(r.code[0]);
        else if (r.pg == "2")
            page2.insert(r.code[0]);
    }
    if (layout.find(' ') != std::string_view::npos)
        return "Spaces not allowed";
    if (layout.find_first_of("/\\") != std::string_view::npos)
        return "Complex layouts are not yet supported";
    const auto comma = layout.find(',');
    if (!page1.empty() && !page2.empty() && comma == std::string_view::npos)
        return "Comma required for\nmulti-page spread";
    // The split is at the first comma; a second one falls into the right half and is reported
    // there, as it is not a page 2 code.
    if (comma != std::string_view::npos) {
        for (char c : layout.substr(0, comma))
            if (!page1.count(c))
                return "Codes on left must \nbe assigned to page '1'";
        for (char c : layout.substr(comma + 1))
            if (!page2.count(c))
                return "Codes on right must \nbe assigned to page '2'";
    }
    std::set<char> present;
    for (char c : layout)
        if (c != ',')
            present.insert(c);
    if (!present.count('L') || !present.count('R'))
        return "L or R missing";
    std::string missing;
    for (char c : used)
        if (!present.count(c))
            missing += (missing.empty() ? "" : ",") + std::string(1, c);
    if (!missing.empty())
        return "Missing: " + missing;
    for (char c : layout)
        if (!used.count(c) && c != ',' && c != '-' && c != '/')
            return "Invalid characters";
    for (char c : layout)
        if (c != ',' && !used.count(c))
            return "Invalid codes used";
    return {};
}

// The first two rows cannot be picked up, and a refused move leaves the list untouched. The target
// index is right in both directions because the row is erased before it is inserted: moving index
// 2 of four rows by 1 puts it last.
std::optional<std::size_t> moveRow(std::vector<Row>& rows, std::size_t i, int by)
{
    const long to = static_cast<long>(i) + by;
    if (i < 2 || i >= rows.size() || to < 0 || to >= static_cast<long>(rows.size()))
        return std::nullopt;
    Row r = std::move(rows[i]);
    rows.erase(rows.begin() + static_cast<long>(i));
    rows.insert(rows.begin() + to, std::move(r));
    return static_cast<std::size_t>(to);
}

namespace {

// Null means the option is absent, which differs from present but empty. The pointer leads into d,
// so use it before changing the options.
const std::string* option(const DiglotText& d, const std::string& k)
{
    for (const auto& [key, v] : d.options)
        if (key == k)
            return &v;
    return nullptr;
}

void setOption(DiglotText& d, const std::string& k, const std::string& v)
{
    for (auto& [key, old] : d.options)
        if (key == k) {
            old = v;
            return;
        }
    d.options.emplace_back(k, v);
}

// Only the start of the text has to be a number: "12pt" gives 12, while " 12" or "+12" gives the
// default.
double number(const DiglotText& d, const std::string& k, double dflt)
{
    const auto* v = option(d, k);
    if (!v)
        return dflt;
    double x = 0;
    const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), x);
    return ec == std::errc() ? x : dflt;
}

// Rounds to two decimals, then drops trailing zeros before the point: 12.50 becomes "12.5" and
// 100.00 becomes "100". The point stops the loop from eating the zeros of 100.
std::string shortNumber(double x)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    std::string s(buf);
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

// Starts from newRow, so an absent option, an unreadable number or a page other than "1" or "2"
// keeps the default.
Row rowFromRecord(const DiglotText& d)
{
    Row r = newRow(d.code);
    if (const auto* v = option(d, "page"); v && (*v == "1" || *v == "2"))
        r.pg = *v;
    if (!d.prj.empty())
        r.prj = d.prj;
    r.prjguid = d.prjguid;
    r.cfg = d.cfg.value_or("");
    if (const auto* v = option(d, "captions")) {
        std::string t = *v;
        for (auto& c : t)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.captions = t == "true" || t == "1" || t == "yes" || t == "on";
    }
    r.fontsize = number(d, "fontsize", r.fontsize);
    r.baseline = number(d, "baseline", r.baseline);
    r.fraction = number(d, "fraction", r.fraction);
    r.weight = number(d, "weight", r.weight);
    if (const auto* v = option(d, "backcolor"))
        r.color = normaliseColour(*v).value_or(kNoColour);
    return r;
}

void rowToRecord(const Row& r, DiglotText& d)
{
    d.code = r.code;
    d.prj = r.prj == "(Select)" ? std::string() : r.prj;
    d.prjguid = r.prjguid;
    if (!r.cfg.empty())
        d.cfg = r.cfg;
    // Code, project id and guid are stored both as fields and as options; rowFromRecord reads the
    // fields, so keep the two in step.
    setOption(d, "code", r.code);
    setOption(d, "projectid", d.prj);
    setOption(d, "projectguid", r.prjguid);
    setOption(d, "config", r.cfg);
    setOption(d, "page", r.pg);
    setOption(d, "fraction", shortNumber(r.fraction));
    setOption(d, "weight", shortNumber(r.weight));
    setOption(d, "fontsize", shortNumber(r.fontsize));
    setOption(d, "baseline", shortNumber(r.baseline));
    setOption(d, "captions", r.captions ? "true" : "false");
    setOption(d, "backcolor", isNoColour(r.color) ? std::string(kNoColour) : r.color);
}

// The first two types are offered only for fewer than three texts.
std::vector<std::pair<std::string, std::string>> mergeTypes(std::size_t ntexts)
{
    std::vector<std::pair<std::string, std::string>> m;
    if (ntexts < 3) {
        m.emplace_back("doc", "Document based");
        m.emplace_back("simple", "Chapter Verse");
    }
    m.emplace_back("scores", "Scored");
    m.emplace_back("scores-chapter", "Scored (Chapter)");
    m.emplace_back("scores-verse", "Scored (Verse)");
    return m;
}

} // namespace qs::polyglot
