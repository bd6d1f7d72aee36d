/*
 * Builds the preview's context menus as plain vectors of entries and does the small string and
 * number work behind them, keeping no state between calls. A menu call takes a filled input
 * struct, derives the current values from it and writes labels whose action strings carry the
 * choice, such as "vpos:b". For pictures, figCurrentPos splits a position code into its vertical
 * and horizontal parts, and figVpos or figHpos then puts a newly chosen part back. The reference
 * helpers convert between the compact form "GEN1.1" and the spaced forms.
 */
#include "mainwindow/preview/previewmenumodel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

namespace qs::preview {

namespace {

MenuEntry item(const std::string& label, const std::string& action, bool sensitive = true)
{
    MenuEntry e;
    e.label = label;
    e.action = action;
    e.sensitive = sensitive;
    return e;
}
MenuEntry separator()
{
    MenuEntry e;
    e.separator = true;
    return e;
}
// The number is appended after translation, so the text looked up stays the same whatever the
// value: "Expand Text" with 103 gives "Expand Text (103%)".
std::string withNumber(const std::string& text, int n, bool percent)
{
    return text + " (" + std::to_string(n) + (percent ? "%" : "") + ")";
}
// Only the ends are trimmed. In a page code the frame letter comes first, so just a trailing
// centre goes: "Plc" becomes "Pl", while "Pct" keeps its c.
std::string stripC(std::string s)
{
    while (!s.empty() && s.front() == 'c')
        s.erase(0, 1);
    while (!s.empty() && s.back() == 'c')
        s.pop_back();
    return s;
}
std::string noDash(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}
// The search resumes after the inserted text, so a replacement that contains the searched string
// cannot loop. An empty search string would match everywhere and is turned away first.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return s;
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

} // namespace

// Goes half of the way to the limit, but takes the whole remainder when half would be less than
// one step. With limit 92 and step 2, 100 gives -4 (to 96), and 95 gives trunc(-1.6) = -1, which
// is too small, so the result is -3 (to 92). At the limit it is 0.
int shrinkBothAmount(int e, int limit, int step)
{
    int a = static_cast<int>(std::trunc(0.5 * (limit - e) - 0.1));
    if (a > -step)
        a = limit - e;
    return a;
}

int shrinkFloor(int e, int limit, int step)
{
    return std::max(limit, e - step);
}

std::pair<std::string, std::string> bookAndColumn(const std::string& ref)
{
    // The letter in fourth place counts as part of the book, so "GENR1.1" gives "GENR" and "R",
    // while "GEN1.1" gives "GEN" and "L". The size test guards the index for short references.
    if (ref.size() > 3 && std::string("LRABCDEFGSTUVWXYZ").find(ref[3]) != std::string::npos)
        return {ref.substr(0, 4), std::string(1, ref[3])};
    return {ref.substr(0, std::min<std::size_t>(3, ref.size())), "L"};
}

std::vector<MenuEntry> paraMenu(const ParaMenuInput& in, const Translate& tr)
{
    std::vector<MenuEntry> m;
    const int E = in.expansion;
    const std::string& S = in.stretch;
    const std::string suffix = in.parnum && *in.parnum > 1 ? "[" + std::to_string(*in.parnum) + "]" : "";
    // The book part is a prefix of the reference, so cutting its length off below leaves the
    // chapter and verse. The column is not needed here.
    const auto [book, col] = bookAndColumn(in.ref);
    (void)col;
    // An unsigned stretch is shown with a plus, so "0" reads "+0"; a value that already has a sign
    // is left alone.
    const std::string shownS = (!S.empty() && (S[0] == '+' || S[0] == '-')) ? S : "+" + S;
    m.push_back(item(book + " " + in.ref.substr(book.size()) + suffix + "   \\" + in.mrk + "  " + shownS + "  " +
                         std::to_string(E) + "%",
                     "", false));
    m.push_back(separator());
    // This floor labels "Shrink Text" and also switches both text-shrinking entries off once the
    // expansion is at or under the limit. At 93 with step 2 and limit 92 it is 92.
    const int floor = shrinkFloor(E, in.shrinkLimit, in.shrinkStep);
    m.push_back(
        item(withNumber(tr("Shrink -1 line and Text"), E + shrinkBothAmount(E, in.shrinkLimit, in.shrinkStep), true),
             "shrinkboth", E > floor));
    // A stretch with a minus other than exactly "-1", for example "-2", gets the "Yes!" wording;
    // "0" and "-1" get "Try".
    const bool yes = S.find('-') != std::string::npos && S != "-1";
    m.push_back(
        item(withNumber(tr(yes ? "Yes! Shrink -1 line" : "Try Shrink -1 line"), in.lines - 1, false), "shrinkline"));
    m.push_back(item(withNumber(tr("Shrink Text"), floor, true), "shrinktext", E > floor));
    m.push_back(separator());
    m.push_back(item(withNumber(tr("Expand +1 line"), in.lines + 1, false), "expandline"));
    // The last step is cut to the limit: 105 offers 106, and at 106 the entry is disabled because
    // nothing is gained.
    const int X = std::min(in.expandLimit, E + in.expandStep);
    m.push_back(item(withNumber(tr("Expand Text"), X, true), "expandtext", E < X));
    MenuEntry reset;
    reset.label = tr("Reset Adjustments");
    std::string bare = S;
    if (!bare.empty() && bare[0] == '+')
        bare.erase(0, 1);
    int sv = 0;
    // stoi throws on text without a leading number, including an empty stretch. That counts as
    // adjusted, so the paragraph reset stays available; only a stretch of zero together with 100%
    // disables it.
    try {
        sv = std::stoi(bare);
    } catch (const std::exception&) {
        sv = 1; // not a number: treat as an adjustment
    }
    const bool adjusted = E != 100 || sv != 0;
    reset.sub.push_back(item(tr("Paragraph"), "reset:para", adjusted));
    if (in.doublecolumn)
        reset.sub.push_back(item(tr("Column"), "reset:col"));
    reset.sub.push_back(item(tr("Page"), "reset:page"));
    if (in.spreadOfTwo)
        reset.sub.push_back(item(tr("Spread"), "reset:sprd"));
    m.push_back(reset);
    m.push_back(separator());
    if (!in.diglot && (in.mrk == "p" || in.mrk == "m"))
        m.push_back(item(tr("SpeedSlice"), "speedslice"));
    if (!in.mrk.empty())
        m.push_back(item(tr("Edit Style") + " \\" + in.mrk, "editstyle"));
    m.push_back(item(tr("Zoom to Fit") + " (Ctrl + F)", "zoomfit"));
    if (!in.updatePDF)
        m.push_back(item("Print (Update PDF)", "print"));
    return m;
}

std::string figAnchor(const std::string& ref)
{
    std::string a = ref;
    const std::string pre = "-preverse";
    if (a.size() >= pre.size() && a.compare(a.size() - pre.size(), pre.size(), pre) == 0)
        a.erase(a.size() - pre.size());
    // An optional digit and the capitals after it form the head, so "1CO2.3" becomes "1CO 2.3". A
    // remainder that is empty or already starts with a space leaves the reference as it is.
    static const std::regex head(R"(^(\d?[A-Z]+)(.*)$)");
    std::smatch mm;
    if (std::regex_match(a, mm, head) && !mm[2].str().empty() && mm[2].str()[0] != ' ')
        return mm[1].str() + " " + mm[2].str();
    return a;
}

FigPos figCurrentPos(const std::string& frame, const std::string& pgpos)
{
    // Page and full codes put the horizontal letter before the vertical one, the reverse of column
    // codes: "Plt" gives v "t" and h "l". A lone t or b is vertical with h "-"; any other lone
    // letter is horizontal with v "c".
    if (frame == "page" || frame == "full") {
        std::string rest = pgpos;
        if (!rest.empty() && (rest[0] == 'P' || rest[0] == 'F'))
            rest.erase(0, 1);
        if (rest.empty())
            return {"c", "c"};
        if (rest.size() == 1) {
            if (rest == "t" || rest == "b")
                return {rest, "-"};
            return {"c", rest};
        }
        return {rest.substr(1, 1), rest.substr(0, 1)};
    }
    if (pgpos.empty())
        return {"c", "c"};
    if (pgpos.size() == 1)
        return {pgpos, "-"};
    // The horizontal code is the last letter, found from the end so that trailing digits are
    // passed over: "tl2" gives "l".
    std::string h;
    for (auto it = pgpos.rbegin(); it != pgpos.rend(); ++it)
        if (std::isalpha(static_cast<unsigned char>(*it))) {
            h = std::string(1, *it);
            break;
        }
    return {pgpos.substr(0, 1), h};
}

std::string figVpos(const std::string& code, const std::string& chosen, const FigPos& cur)
{
    std::string out;
    // Page codes are rebuilt from their parts, since the order is frame, horizontal, vertical:
    // "Plt" with "b" chosen gives "Plb". Other codes have the old letter swapped in place, "tl" to
    // "bl". The dash stands for an unspecified or centred part and is dropped at the end, so "Pl-"
    // is stored as "Pl".
    if (!code.empty() && (code[0] == 'P' || code[0] == 'F'))
        out = stripC(code.substr(0, 1) + cur.h + chosen);
    else
        out = replaceAll(code, cur.v, chosen);
    return noDash(out);
}

std::string figHpos(const std::string& code, const std::string& chosen, const FigPos& cur)
{
    std::string out;
    if (!code.empty() && (code[0] == 'P' || code[0] == 'F'))
        out = stripC(code.substr(0, 1) + chosen + cur.v);
    else if (code.size() == 1)
        out = code + chosen;
    else
        out = replaceAll(code, cur.h, chosen);
    return noDash(out);
}

std::string frameStartPos(const std::string& frame)
{
    if (frame == "page")
        return "P";
    if (frame == "full")
        return "F";
    if (frame == "span")
        return "t";
    return "tl";
}

std::vector<MenuEntry> picMenu(const PicMenuInput& in, const Translate& tr)
{
    std::vector<MenuEntry> m;
    // No list gives an empty menu, whereas a list without this picture gives a single disabled
    // line.
    if (!in.haveList)
        return m;
    if (!in.found) {
        m.push_back(item(tr("Image Anchor Not Found"), "", false));
        return m;
    }
    // Makes a submenu in which the current choice carries the dot and is disabled, so picking it
    // again is impossible. The code is joined to the action, which makes "Never" under mirroring
    // end in a bare colon.
    auto choices = [&](const std::string& title, const std::string& action,
                       const std::vector<std::pair<std::string, std::string>>& opts, const std::string& current) {
        MenuEntry e;
        e.label = tr(title);
        for (const auto& [code, label] : opts) {
            const bool cur = code == current;
            e.sub.push_back(item((cur ? "\u25CF " : "   ") + tr(label), action + ":" + code, !cur));
        }
        return e;
    };
    m.push_back(item(tr("Anchored at:") + " " + in.anchor, "", false));
    m.push_back(item(tr("Change Anchor Ref"), "anchor"));
    const std::string frame = in.frame.empty() ? "col" : in.frame;
    m.push_back(choices("Frame Size", "frame",
                        {{"col", "Column"}, {"span", "Span"}, {"page", "Page"}, {"full", "Full"}}, frame));
    const FigPos cur = figCurrentPos(frame, in.pgpos.empty() ? "tl" : in.pgpos);
    // These strings work as sets: each character admits one code, and the order shown comes from
    // the tables below. Case matters, as "b" is Bottom and "B" is Below Notes.
    std::string vcodes = "tbhpc", hcodes = "lrio-";
    if (frame == "span")
        vcodes = "tbB", hcodes.clear();
    else if (frame == "page" || frame == "full")
        vcodes = "t-b", hcodes = "lcrio-";
    const std::vector<std::pair<std::string, std::string>> vall = {
        {"t", "Top"},    {"-", "Center"},     {"b", "Bottom"}, {"h", "Before Verse"}, {"p", "After Paragraph"},
        {"c", "Cutout"}, {"B", "Below Notes"}};
    const std::vector<std::pair<std::string, std::string>> hall = {
        {"l", "Left"}, {"c", "Center"}, {"r", "Right"}, {"i", "Inner"}, {"o", "Outer"}, {"-", "Unspecified"}};
    std::vector<std::pair<std::string, std::string>> vs, hs;
    for (const auto& o : vall)
        if (vcodes.find(o.first) != std::string::npos)
            vs.push_back(o);
    for (const auto& o : hall)
        if (hcodes.find(o.first) != std::string::npos)
            hs.push_back(o);
    m.push_back(choices("Vertical Position", "vpos", vs, cur.v));
    if (frame != "span")
        m.push_back(choices("Horizontal Position", "hpos", hs, cur.h));
    m.push_back(choices("Mirror Picture", "mirror",
                        {{"", "Never"}, {"both", "Always"}, {"odd", "If on odd page"}, {"even", "If on even page"}},
                        in.mirror));
    m.push_back(separator());
    m.push_back(item(tr("Shrink by 1 line"), "shrinkpic"));
    m.push_back(item(tr("Grow by 1 line"), "growpic"));
    m.push_back(separator());
    m.push_back(item(tr("Show Details..."), "details"));
    m.push_back(item(tr("Edit Caption Style") + " \\fig", "figstyle"));
    if (!in.updatePDF) {
        m.push_back(separator());
        m.push_back(item("Print (Update PDF)", "print"));
    }
    return m;
}

std::string cleanRef(const std::string& ref)
{
    // The pattern is tied to the start only, so text after the verse is dropped along with the
    // column letter. A reference that does not fit, such as one with a keyword, is returned
    // unchanged.
    static const std::regex re(R"(^([1-3A-Z]{3}) ?[LRA-G]?(\d+)\.(\d+))");
    std::smatch m;
    if (std::regex_search(ref, m, re))
        return m[1].str() + " " + m[2].str() + ":" + m[3].str();
    return ref;
}

std::string sliceRef(const std::string& ref)
{
    std::string rest = ref.size() > 3 ? ref.substr(3) : std::string();
    std::replace(rest.begin(), rest.end(), '.', ':');
    return ref.substr(0, std::min<std::size_t>(3, ref.size())) + " " + rest;
}

AnchorCheck checkAnchor(const std::string& typed)
{
    AnchorCheck c;
    c.text = typed;
    // Colons are turned before the test because the pattern accepts only dots. "GEN 1:5" becomes
    // "GEN 1.5" and passes; "GEN1.5" fails for want of white space. The changed text is returned
    // even when invalid.
    std::replace(c.text.begin(), c.text.end(), ':', '.');
    static const std::regex re(R"(^[1-3A-Z]{3}[LRA-G]*\s+(?:\d+\.\d+(?:-\d+)*|k\.\S+)$)");
    c.valid = std::regex_search(c.text, re);
    return c;
}

std::string figRef(const std::string& anchor, const std::string& before)
{
    // Reverses figAnchor: white space goes out and the suffix returns only if the earlier
    // reference ended with it.
    std::string bare;
    for (char ch : anchor)
        if (!std::isspace(static_cast<unsigned char>(ch)))
            bare += ch;
    const std::string suffix = "-preverse";
    const bool had =
        before.size() >= suffix.size() && before.compare(before.size() - suffix.size(), suffix.size(), suffix) == 0;
    return had ? bare + suffix : bare;
}

} // namespace qs::preview
