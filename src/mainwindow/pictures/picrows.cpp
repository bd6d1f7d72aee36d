/*
 * Turns picture records into rows of text and back, and translates position and credit codes
 * between their stored form and the parts a form or dialog offers. PicRows::load builds the rows
 * in reference order, edit changes the selected ones, and writeBack carries them into the records
 * through picRowInto; add and removeSelected change the list itself at once. The key column ties a
 * row to its record. The selection is kept as ascending positions in the rows, which
 * removeSelected relies on.
 */
#include "mainwindow/pictures/picrows.h"

#include "services/book/books.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace qs::window {

// An entry's place is its column index, and picRowFrom and picRowInto use most of the names as
// record fields too, so moving or renaming one changes what is read and saved.
const std::array<const char*, pcCount> picColumnNames = {
    "anchor", "caption", "src",      "size",     "scale",     "pgpos", "ref",   "alt",
    "copy",   "mirror",  "captionR", "disabled", "cleardest", "key",   "media", "x-xetex"};

int picColumn(const std::string& name)
{
    for (int i = 0; i < pcCount; ++i)
        if (name == picColumnNames[i])
            return i;
    return -1;
}

namespace {

bool oneOf(char c, const char* set)
{
    return c && std::string_view(set).find(c) != std::string_view::npos;
}

std::string keepLetters(const std::string& media, const std::string& allowed)
{
    std::string out;
    for (char c : media)
        if (allowed.find(c) != std::string::npos)
            out += c;
    return out;
}

} // namespace

PicRow picRowFrom(const Picture& pic, const std::string& mediaDefault, const std::string& mediaLimit)
{
    PicRow r;
    for (int c : {pcAnchor, pcCaption, pcSrc, pcSize, pcPgpos, pcRef, pcAlt, pcCopy, pcMirror, pcXetex})
        r[c] = pic.str(picColumnNames[c]);
    double scale = 100;
    // The record holds a factor and the row a percentage: "0.8" becomes 80. A missing value,
    // trailing text as in "0.8x", or a value that is not finite gives 100.
    if (auto s = pic.get("scale")) {
        char* end = nullptr;
        const double v = std::strtod(s->c_str(), &end);
        if (end && end != s->c_str() && *end == '\0' && std::isfinite(v))
            scale = v * 100;
    }
    r[pcScale] = f2s(scale);
    r[pcCaptionR] = pic.has("captionR") ? pic.str("captionR") : pic.str("captionL");
    r[pcDisabled] = pic.isTrue("disabled") ? "true" : "false";
    r[pcClearDest] = "false";
    r[pcKey] = pic.key();
    // Recorded media lose the letters the limit does not allow, "paw" under "pw" becoming "pw";
    // the default is taken only when the field is absent.
    r[pcMedia] = pic.has("media") ? keepLetters(pic.str("media"), mediaLimit) : mediaDefault;
    return r;
}

void picRowInto(const PicRow& row, Picture& pic)
{
    for (int c = 0; c < pcCount; ++c) {
        // The key identifies the record and is not one of its fields.
        if (c == pcKey)
            continue;
        if (c == pcScale)
            pic.set("scale", f2s(std::atof(row[c].c_str()) / 100));
        else if (c == pcClearDest) {
            // A flag of the row, not a field: it is never stored and only takes away destfile.
            if (row[c] == "true")
                pic.erase("destfile");
        } else if (c == pcMirror || c == pcCaptionR || c == pcXetex || c == pcAlt || c == pcRef || c == pcCopy) {
            // Optional fields stay absent while empty, so a saved list keeps
            // its lines as short as it read them.
            if (row[c].empty())
                pic.erase(picColumnNames[c]);
            else
                pic.set(picColumnNames[c], row[c]);
        } else
            pic.set(picColumnNames[c], row[c]);
    }
}

PicPosForm readPgpos(const std::string& code, const std::string& rowSize)
{
    PicPosForm f;
    const char first = code.empty() ? 0 : code[0];
    if (first == 'P' || first == 'F') {
        f.size = first == 'P' ? "page" : "full";
        // Both parts are centred unless a letter says otherwise, and the letters may come in
        // either order: "Plt" gives "Pt" and "l". A c counts as horizontal, so "Pl" gives "Pc" and
        // "l".
        char v = 'c', h = 'c';
        for (std::size_t i = 1; i < code.size(); ++i) {
            if (oneOf(code[i], "tfb"))
                v = code[i];
            else if (oneOf(code[i], "lcrio"))
                h = code[i];
        }
        f.vert = std::string(1, first) + v;
        f.horiz = std::string(1, h);
    } else {
        const char second = code.size() > 1 ? code[1] : 0;
        // The size is judged from the code alone, "tl" being col and "t" span, while the side
        // shows as "-" only when the row's own size is span.
        f.size = oneOf(second, "lcrio") ? "col" : "span";
        f.vert = code.empty() ? "t" : code.substr(0, 1);
        f.horiz = rowSize == "span" ? "-" : (second ? std::string(1, second) : "");
    }
    std::size_t i = 0;
    while (i < code.size() && !std::isdigit(static_cast<unsigned char>(code[i])) && code[i] != '-' && code[i] != '.')
        ++i;
    const double n = std::atof(code.c_str() + i);
    // Keeps two decimals by cutting, not rounding: 2.567 becomes 2.56. A code without a number
    // gives 0.
    f.lines = std::trunc(n * 100) / 100;
    return f;
}

std::string composePgpos(const std::string& vert, const std::string& horiz, double lines)
{
    std::string s = vert + horiz;
    std::erase(s, '-');
    // The form has the vertical letter first, the stored code the horizontal one: "Pt" with "l" is
    // stored as "Plt".
    if (s.size() >= 3 && (s[0] == 'P' || s[0] == 'F') && oneOf(s[1], "tcb") && oneOf(s[2], "lcrio"))
        std::swap(s[1], s[2]);
    if (!s.empty() && (s[0] == 'P' || s[0] == 'F')) {
        // Centre is what readPgpos assumes, so a trailing c is left out: "Pc" with "c" becomes
        // "P", and "Pc" with "l" becomes "Pl". In "Pct" the c is not last and stays.
        while (s.size() > 1 && s.back() == 'c')
            s.pop_back();
    }
    if (lines != 0 && !s.empty() && (s[0] == 'p' || s[0] == 'c'))
        s += f2s(lines);
    return s;
}

std::string getLocnKey(int cols, const std::string& size, const std::string& pgpos)
{
    std::string k = std::to_string(cols) + "-" + size + "-" + pgpos;
    static const std::regex pageFull("^\\d-(page|full)-.+$");
    std::smatch m;
    if (std::regex_match(k, m, pageFull))
        return m[1].str() == "page" ? "page" : "full";
    // Each step applies at most once and works on the result of those before it, so their order
    // matters. Inner is drawn as left and outer as right. For one column, "1-col-pi2" becomes
    // "1-pi2", "1-pl2", "1-p2" and at last "1-p".
    static const std::vector<std::pair<std::regex, std::string>> steps = {
        {std::regex("^1-(col|span)-"), "1-"},   {std::regex("^(.+)i(\\d?)$"), "$1l$2"},
        {std::regex("^(.+)o(\\d?)$"), "$1r$2"}, {std::regex("^1-([tb])[lcrio]$"), "1-$1"},
        {std::regex("^1-p[lcrio]"), "1-p"},     {std::regex("^2-col-p[lcrio]"), "2-col-p"},
        {std::regex("^2-col-h$"), "2-col-hc"},  {std::regex("^2-col-c$"), "2-col-cl"},
        {std::regex("^1-c$"), "1-cl"},          {std::regex("-?\\d+\\.?\\d*$"), ""},
    };
    for (const auto& [re, rep] : steps)
        k = std::regex_replace(k, re, rep, std::regex_constants::format_first_only);
    std::replace(k.begin(), k.end(), 'B', 'b');
    return k;
}

// Gives column and row, counted from 0, in a sheet of eight by four: "2-col-cl" is at 6, 1. An
// unknown key gets the last cell, which has no key of its own.
std::pair<int, int> locPreviewCell(const std::string& key)
{
    static const std::array<std::array<const char*, 8>, 4> grid = {{
        {"1", "1-b", "1-cl", "1-cr", "1-hc", "1-hl", "1-hr", "1-p"},
        {"1-pa", "1-pb", "1-t", "2", "2-col-bl", "2-col-br", "2-col-cl", "2-col-cr"},
        {"2-col-hc", "2-col-hl", "2-col-hr", "2-col-p", "2-col-pa", "2-col-pb", "2-col-tl", "2-col-tr"},
        {"2-span-b", "2-span-t", "full", "page", nullptr, nullptr, nullptr, nullptr},
    }};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 8; ++col)
            if (grid[row][col] && key == grid[row][col])
                return {col, row};
    return {7, 3};
}

std::vector<PosChoice> pgPosChoices(const std::string& size, bool fill)
{
    if (size == "page" || size == "full") {
        const std::string letter = size == "page" ? "P" : "F";
        std::vector<PosChoice> out = {{"Top", letter + "t"}, {"Center", letter + "c"}};
        if (fill)
            out.push_back({"Fill", letter + "f"});
        // Fill goes in after Center, so that Center stays at index 1, where defaultPgPosChoice
        // expects it.
        out.push_back({"Bottom", letter + "b"});
        return out;
    }
    if (size == "span")
        return {{"Top", "t"}, {"Bottom", "b"}, {"Below Notes", "B"}};
    return {{"Top", "t"}, {"Bottom", "b"}, {"Before Verse", "h"}, {"After Paragraph", "p"}, {"Cutout", "c"}};
}

int defaultPgPosChoice(const std::string& size)
{
    return size == "page" || size == "full" ? 1 : 0;
}

std::vector<PosChoice> horizChoices(const std::string& size, const std::string& vert)
{
    std::vector<PosChoice> out = {{"Left", "l"}};
    // Expects the bare vertical letter, not "Pt". A cutout, or a column picture at the top or
    // bottom, gets no Center.
    if (size == "page" || size == "full" || vert == "h" || vert == "p")
        out.push_back({"Center", "c"});
    out.insert(out.end(), {{"Right", "r"}, {"Inner", "i"}, {"Outer", "o"}, {"-", "-"}});
    return out;
}

std::string dialogPosCode(const std::string& vert, const std::string& horiz, double lines)
{
    std::string code = (vert.empty() ? "c" : vert) + (horiz == "-" ? "" : horiz);
    if (lines != 0)
        code += f2s(lines);
    // Stores the side before the vertical letter, "Ptl" as "Plt". Unlike composePgpos it keeps a
    // centred side, so "Pc" with "c" is "Pcc".
    if (code.size() == 3 && oneOf(code[0], "PF") && oneOf(code[1], "tcbf") && oneOf(code[2], "lcrio"))
        std::swap(code[1], code[2]);
    return code;
}

std::optional<DialogPos> parseDialogPos(const std::string& stored)
{
    std::string code = stored;
    // Undoes the swap of dialogPosCode, so "Plt" is matched as "Ptl" and yields P, t and l.
    if (code.size() >= 3 && oneOf(code[0], "PF") && oneOf(code[1], "lcrio") && oneOf(code[2], "tcbf"))
        std::swap(code[1], code[2]);
    // The vertical letters of every size, so that a code the dialog writes
    // (pl2, B) reads back.
    static const std::regex form("^([PF]?)([tcbfBhp])([lrcio]?)([0-9.-]*)$");
    std::smatch m;
    if (!std::regex_match(code, m, form))
        return std::nullopt;
    DialogPos p{m[1].str(), m[2].str(), m[3].str(), 0};
    if (m[4].length())
        p.lines = std::atof(m[4].str().c_str());
    return p;
}

std::optional<CreditBox> parseCreditBox(const std::string& text)
{
    static const std::regex form("^([tcb]?)([lrcio]?),(-?9?0?|None),(\\w*)$");
    std::smatch m;
    const std::string s = text.empty() ? "bl,0,None" : text;
    if (!std::regex_match(s, m, form))
        return std::nullopt;
    return CreditBox{m[1].str(), m[2].str(), m[3].str(), m[4].str()};
}

std::string composeCreditBox(const CreditBox& box)
{
    return box.vpos + box.hpos + "," + (box.rotation.empty() ? "0" : box.rotation) + "," + box.style;
}

std::string normaliseAnchor(const std::string& text)
{
    std::string s = text;
    for (std::size_t i = 0; i < s.size() && i < 4; ++i)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    // The first four characters, the book code and what follows it, are only put in capitals. The
    // space at index 3 thus survives while later ones go: "gen 1:3 - 5" becomes "GEN 1.3-5".
    if (s.size() > 4) {
        static const std::regex colon("(\\d+):(\\d+)");
        s = s.substr(0, 4) + std::regex_replace(s.substr(4), colon, "$1.$2");
    }
    if (s.size() > 5) {
        std::string tail = s.substr(5);
        std::erase_if(tail, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        s = s.substr(0, 5) + tail;
    }
    static const std::regex marker("\\\\\\+?[a-z0-9-]+\\*? ");
    return std::regex_replace(s, marker, "");
}

// Looks anywhere in the name for a series code directly followed by five digits: for a code "ab",
// "AB01234.jpg" counts and "ab0123.jpg" does not. The name is put in lower case, so the codes must
// be too.
bool hasSeriesCredit(const std::string& src)
{
    std::string low = src;
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& code : seriesCodes())
        for (auto at = low.find(code); at != std::string::npos; at = low.find(code, at + 1)) {
            std::size_t n = 0;
            while (n < 5 && at + code.size() + n < low.size() &&
                   std::isdigit(static_cast<unsigned char>(low[at + code.size() + n])))
                ++n;
            if (n == 5)
                return true;
        }
    return false;
}

void PicRows::load(const Piclist* list, const std::vector<std::string>& bks, const MediaFn& media)
{
    clear();
    if (!list)
        return;
    std::vector<Picture*> pics = list->get_pics();
    std::stable_sort(pics.begin(), pics.end(), [](const Picture* a, const Picture* b) {
        return refSort(a->str("anchor")) < refSort(b->str("anchor"));
    });
    for (const Picture* p : pics) {
        // Books are compared by the anchor's first three characters, and an empty book list lets
        // every picture through. A picture left out has no row, so writeBack does not touch its
        // record.
        if (!bks.empty() && std::find(bks.begin(), bks.end(), p->str("anchor").substr(0, 3)) == bks.end())
            continue;
        auto [dflt, limit] = media ? media(p->str("src")) : std::pair<std::string, std::string>{"paw", "paw"};
        PicRow row = picRowFrom(*p, dflt, limit);
        if (shown(row))
            rows_.push_back(std::move(row));
    }
    if (!rows_.empty())
        selected_ = {0};
}

void PicRows::clear()
{
    rows_.clear();
    selected_.clear();
}

bool PicRows::select(const std::vector<int>& rows)
{
    // A row without an anchor cannot be left: if the last selected row has none, another selection
    // is refused and the present one stays.
    if (!selected_.empty()) {
        const int last = selected_.back();
        if (last >= 0 && last < static_cast<int>(rows_.size()) && rows_[last][pcAnchor].empty() && rows != selected_)
            return false;
    }
    selected_.clear();
    for (int r : rows)
        if (r >= 0 && r < static_cast<int>(rows_.size()))
            selected_.push_back(r);
    std::sort(selected_.begin(), selected_.end());
    return true;
}

bool PicRows::singleRowField(int col)
{
    return col == pcAnchor || col == pcCaption || col == pcSrc || col == pcRef || col == pcAlt || col == pcXetex;
}

std::vector<int> PicRows::edit(int col, const std::string& value)
{
    std::vector<int> changed;
    if (col < 0 || col >= pcCount || (singleRowField(col) && selected_.size() != 1))
        return changed;
    // An empty mirror makes picRowInto drop the field instead of storing the word.
    const std::string v = col == pcMirror && value == "None" ? "" : value;
    for (int r : selected_) {
        PicRow& row = rows_[r];
        if (row[col] == v)
            continue;
        // A new file or size marks the row, and picRowInto then erases destfile, so a value
        // recorded for the former one does not outlive the change. Rows that already hold the
        // value are passed over above and keep theirs.
        if (col == pcSrc || col == pcSize)
            row[pcClearDest] = "true";
        row[col] = v;
        changed.push_back(r);
    }
    return changed;
}

int PicRows::find(const std::string& anchor) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i][pcAnchor] == anchor && shown(rows_[i]))
            return static_cast<int>(i);
    return -1;
}

int PicRows::add(Piclist& list, const PicRow& values)
{
    Picture* pic = list.add_picture(Picture(), std::nullopt, true);
    PicRow row = values;
    // The values may be copied from another row, key included; without the new record's own key,
    // writeBack would overwrite that other record.
    row[pcKey] = pic->key();
    row[pcClearDest] = "false";
    if (row[pcDisabled].empty())
        row[pcDisabled] = "false";
    if (row[pcScale].empty())
        row[pcScale] = "100";
    rows_.push_back(row);
    selected_ = {static_cast<int>(rows_.size()) - 1};
    return selected_.front();
}

int PicRows::removeSelected(Piclist& list)
{
    if (selected_.empty())
        return -1;
    const int first = selected_.front();
    // Goes from the last position to the first, because erasing a row shifts those behind it: with
    // 1 and 3 selected, 3 goes first and 1 still points to its row.
    for (auto it = selected_.rbegin(); it != selected_.rend(); ++it) {
        list.erase(rows_[*it][pcKey]);
        rows_.erase(rows_.begin() + *it);
    }
    selected_.clear();
    if (rows_.empty())
        return -1;
    // Selects the row that moved up into the first gap, or the last row left: removing position 4
    // of five rows selects 3.
    selected_ = {std::min(first, static_cast<int>(rows_.size()) - 1)};
    return selected_.front();
}

// Writes every shown row, edited or not; a row whose key finds no record is passed over.
void PicRows::writeBack(Piclist& list) const
{
    for (const PicRow& r : rows_)
        if (shown(r))
            if (Picture* p = list.get(r[pcKey]))
                picRowInto(r, *p);
}

} // namespace qs::window
