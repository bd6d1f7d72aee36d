// Derived values of the TeX model: note rules, running heads and footers with
// mirroring, margins.
#include "typeset/texmodel.h"

#include "typeset/detail/texshared.h"
#include "typeset/detail/texvalues.h"

#include "core/modelmap.h"
#include "core/texpert.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/dimension.h"
#include "services/files/fileio.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/i18n.h"
#include "services/utils.h"
#include "typeset/snippets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qs {

using namespace texdetail;

namespace {

// Swaps the two ends of a reference range for mirrored pages; mirrorHeaders leaves a label without
// an entry as it is.
const std::map<std::string, std::string>& mirrorRL()
{
    static const std::map<std::string, std::string> m = {{"\\lastref", "\\firstref"}, {"\\firstref", "\\lastref"}};
    return m;
}

// The centre maps to itself because processHdrFtr reads this table with at(), which throws on a
// missing key.
const std::map<std::string, std::string>& swapRL()
{
    static const std::map<std::string, std::string> m = {{"left", "right"}, {"center", "center"}, {"right", "left"}};
    return m;
}

} // namespace

// Turns the note settings into blocks of TeX definitions, so it must run after updatefields has
// filled them. Footnotes come before cross-references: the first kind set at the page foot
// supplies the foot rule, and the first kind set as endnotes supplies the end rule. With both at
// the foot, fn wins and the end block stays empty.
void TexModel::calcRuleParameters()
{
    std::optional<std::string> foot, end;
    std::vector<std::string> markers;
    for (const char* k : {"fn", "xr"}) {
        if (text(std::string("notes/") + k + "pos") == "endnote") {
            // Only the first letter of the kind goes into the marker, giving f for fn and x for
            // xr.
            markers.push_back(std::string("\\NoteAtEnd{") + k[0] + "}");
            if (!end)
                end = k;
        } else if (!foot) {
            foot = k;
        }
    }
    // Builds the block for one rule. R names the TeX macros, while kind chooses the settings to
    // read; no kind gives an empty block.
    auto rule = [&](const char* R, const std::optional<std::string>& kind) -> std::string {
        if (!kind)
            return "";
        const std::string& k = *kind;
        const int pos = static_cast<int>(num(text("notes/" + k + "ruleposn"), 0));
        // The indent is a fixed skip on one side and stretching glue on the other, which pushes
        // the rule towards the fixed side. Positions 2 and 4 exchange the two.
        std::string left = "\\hskip " + fixed(num(text("notes/" + k + "ruleindent"), 0), 2) + " mm";
        std::string right = "\\hss";
        if (pos == 2 || pos == 4)
            std::swap(left, right);
        // Glue on both sides centres the rule.
        if (pos == 5)
            left = "\\hss";
        std::vector<std::string> lines;
        const std::string r(R);
        if (pos < 3 || pos == 5) {
            lines.push_back("\\def\\" + r + "NoteRuleLeftIndent{" + left + "}");
            lines.push_back("\\def\\" + r + "NoteRuleRightIndent{" + right + "}");
        } else {
            // Positions 3 and 4 depend on the page: TeX tests the page number when it uses the
            // macro, and even pages get the two indents exchanged.
            lines.push_back("\\def\\" + r + "NoteRuleLeftIndent{\\ifodd\\pageno " + left + "\\else " + right + "\\fi}");
            lines.push_back("\\def\\" + r + "NoteRuleRightIndent{\\ifodd\\pageno " + right + "\\else " + left +
                            "\\fi}");
        }
        // The thickness as it stands when it is a number (a setting that is
        // none refuses the print before this is written).
        const std::string thick = text("notes/" + k + "rulethick");
        lines.push_back(
            "\\def\\" + r + "NoteRuleThickness{" +
            (thick.empty() || valueProblem("notes/" + k + "rulethick", Value(thick)) ? std::string("0.4") : thick) +
            " pt}");
        // The length is a percentage and TeX gets a fraction, so 50 becomes 0.50 and a missing
        // length becomes 1.00.
        lines.push_back("\\def\\" + r + "NoteRuleWidth{" + fixed(num(text("notes/" + k + "rulelength"), 100) / 100, 2) +
                        "}");
        // The spacing settings spell the kind out, unlike the rule settings with their two-letter
        // prefix.
        const std::string n = k == "fn" ? "note" : k == "xr" ? "xref" : "study";
        const double b = num(text("notes/below" + n + "rulespace"), 0);
        lines.push_back("\\def\\Below" + r + "NoteRuleSpace{" + fixed(b, 1) + " pt}");
        // The space above the notes includes the space below the rule: 10 above and 3 below give
        // 13.0 pt.
        const double a = num(text("notes/above" + n + "space"), 0) + b;
        lines.push_back("\\Above" + (r == "Foot" ? std::string() : r) + "NoteSpace=" + fixed(a, 1) + " pt");
        return inkstave::join(lines, "\n");
    };
    map_["noterules/foot"] = Value(rule("Foot", foot));
    map_["noterules/end"] = Value(rule("End", end));
    map_["noterules/study"] = Value(rule("Study", std::string("sn")));
    map_["noterules/endnotemarkers"] = Value(inkstave::join(markers, "\n"));
}

// Marks a header or footer item with its diglot side. The listed macros take an L or R suffix,
// with the R form also styled; other text is wrapped whole, and \empty passes through unchanged.
std::string TexModel::addLR(const std::string& t, bool pri)
{
    static const std::set<std::string> refs = {"\\firstref", "\\lastref",       "\\rangeref", "\\pagenumber",
                                               "\\hrsmins",  "\\isodate\\book", "\\bookalt"};
    if (refs.count(t))
        return pri ? t + "L" : "\\cstyle{hR}{" + t + "R}";
    if (t == "\\empty")
        return t;
    return pri ? "\\headfootL{" + t + "}" : "\\headfootR{" + t + "}";
}

// Exchanges first and last references for the facing page. With dig set, a final L or R is removed
// for the lookup and then put back, so \firstrefL becomes \lastrefL.
std::string TexModel::mirrorHeaders(const std::string& h, bool dig) const
{
    const auto& m = mirrorRL();
    if (dig && !h.empty() && (h.back() == 'L' || h.back() == 'R')) {
        auto it = m.find(h.substr(0, h.size() - 1));
        return it == m.end() ? h : it->second + h.back();
    }
    auto it = m.find(h);
    return it == m.end() ? h : it->second;
}

// Spreads the single header and footer settings over odd, even, title and noV entries. The
// vocabulary must already be in the map.
void TexModel::processHdrFtr()
{
    // Such a flag is on when its key is present with empty text, so both tests are needed.
    const bool diglot = has("document/ifdiglot") && text("document/ifdiglot").empty();
    auto mapped = [&](const std::string& key, const std::string& sidekey) {
        // A label of the table is TeX (\\firstref ...); any other text is what
        // the user typed to be printed, so its TeX specials are escaped.
        std::string t = text(key);
        auto it = hdrmappings_.find(t);
        t = it != hdrmappings_.end() ? it->second : texescape(t);
        // The side is added after escaping, so the wrapper's own backslashes and braces reach TeX
        // intact.
        if (diglot)
            t = addLR(t, text(sidekey) == "Pri");
        return t;
    };
    const std::string ftr = mapped("footer/ftrcenter", "footer/ftrcenterside");
    map_["footer/oddcenter"] = Value(ftr);
    map_["footer/evencenter"] = Value(ftr);
    // A page number on the title page takes precedence over the configuration name; with neither,
    // the title page repeats the ordinary footer.
    if (has("footer/ifftrtitlepagenum") && text("footer/ifftrtitlepagenum").empty()) {
        const std::string pn = addLR("\\pagenumber", text("footer/ftrcenterside") == "Pri");
        map_["footer/titleoddcenter"] = Value(pn);
        map_["footer/titleevencenter"] = Value(pn);
    } else if (has("footer/ifprintconfigname") && text("footer/ifprintconfigname").empty()) {
        map_["footer/titleoddcenter"] = Value(setup_.cfgid);
        map_["footer/titleevencenter"] = Value(setup_.cfgid);
    } else {
        map_["footer/titleevencenter"] = map_["footer/evencenter"];
        map_["footer/titleoddcenter"] = map_["footer/oddcenter"];
    }
    const bool mirror = asBool("header/mirrorlayout");
    // Testing prefixes also catches labels that carry a side suffix, such as \firstrefL.
    auto isRef = [](const std::string& t) {
        return inkstave::startsWith(t, "\\first") || inkstave::startsWith(t, "\\last") ||
               inkstave::startsWith(t, "\\range");
    };
    for (const char* side : {"left", "center", "right"}) {
        const std::string s(side);
        const std::string t = mapped("header/hdr" + s, "header/hdr" + s + "side");
        map_["header/odd" + s] = Value(t);
        map_["header/noVodd" + s] = Value(isRef(t) ? std::string("\\empty") : t);
        if (mirror) {
            // The item moves to the opposite side of even pages: \firstref at odd left becomes
            // \lastref at even right.
            const std::string other = swapRL().at(s);
            const std::string mt = mirrorHeaders(t, diglot);
            map_["header/even" + other] = Value(mt);
            // Testing t instead of mt gives the same answer, since the exchange only turns a first
            // reference into a last one or back.
            map_["header/noVeven" + other] = Value(isRef(t) ? std::string("\\empty") : mt);
        } else {
            map_["header/even" + s] = Value(t);
            map_["header/noVeven" + s] = Value(isRef(t) ? std::string("\\empty") : t);
        }
    }
    // This comes last because it extends finished entries. The fill goes after the text, except on
    // even pages of a mirrored layout, where it goes before.
    if (diglot && asBool("document/diglotadjcenter")) {
        static const std::string fill = "\\ifdiglot\\ifseriesdiglot\\else\\hskip 0pt plus 0fil\\fi\\fi";
        for (const char* k :
             {"header/oddcenter", "header/evencenter", "footer/oddcenter", "footer/evencenter",
              "footer/titleevencenter", "footer/titleoddcenter", "header/noVevencenter", "header/noVoddcenter"}) {
            const std::string key(k);
            const bool even = key.find("even") != std::string::npos;
            map_[key] = Value(mirror && even ? fill + text(key) : text(key) + fill);
        }
    }
}

// Works in millimetres, from the setup's own callback if there is one and otherwise from the view,
// where a setting that is no number takes the default given beside it.
void TexModel::calculateMargins()
{
    std::array<double, 9> m{};
    if (setup_.margins) {
        m = setup_.margins();
    } else {
        auto vnum = [&](const char* wid, double d) {
            auto n = view_.get(wid).tryNumber();
            return n ? *n : d;
        };
        // Points to millimetres at 72.27 points to the inch, so 12 pt is about 4.22 mm.
        auto asmm = [](double v) { return v * 25.4 / 72.27; };
        const double fontsize = asmm(vnum("s_fontsize", 12));
        const double linespace = asmm(vnum("s_linespacing", 15));
        m[0] = vnum("s_margins", 12);
        // The extra line spacing is added to the top margin: with the defaults, 16 mm plus 3 pt is
        // about 17.05 mm, a factor of about 1.42 for a 12 mm side margin.
        m[1] = vnum("s_topmargin", 16) + linespace - fontsize;
        m[2] = vnum("s_bottommargin", 10);
        m[3] = vnum("s_topmargin", 16) - asmm(vnum("s_headerposition", 12)) - 0.7 * fontsize;
        m[4] = asmm(vnum("s_footerposition", 12));
        m[5] = asmm(vnum("s_headerposition", 12) - vnum("s_rhruleposition", 10));
        m[8] = fontsize;
    }
    const double side = m[0] > 0 ? m[0] : 12.0; // ratios need a positive side margin
    map_["paper/topmarginfactor"] = Value(f2s(m[1] / side));
    map_["paper/bottommarginfactor"] = Value(f2s(m[2] / side));
    map_["paper/headerposition"] = Value(f2s(m[3] / side));
    map_["paper/footerposition"] = Value(f2s(m[4] / side));
    // Unlike the four values above, this is no ratio: it is turned back into points, so the
    // default positions 12 and 10 give 2. A margins callback must therefore supply this slot in
    // millimetres.
    map_["paper/ruleposition"] = Value(f2s(m[5] * 72.27 / 25.4));
}

} // namespace qs
