/*
 * Works out a page's measures from the settings and says in words why a layout cannot be set.
 * pageGeometry turns the settings into points; pageLayoutProblems and polyglotLayoutProblems then
 * test the size of page, cover and sheet first, the column widths next and the number of lines
 * last. Problems go into the returned list and doubtful sizes into the optional warnings, and a
 * size that is refused ends the checks early. PageGeometry holds points, whereas the size and
 * cover checks reckon in millimetres, with kPtPerMm between the two.
 */
#include "typeset/pagegeometry.h"

#include "core/value.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/dimension.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qs {

namespace {

// An inch is 72.27 TeX points or 25.4 mm, which makes about 2.845 pt per mm.
constexpr double kPtPerMm = 72.27 / 25.4;

// The default is in points. A value that texLengthPoints cannot read falls back to it with no more
// than a debug message, so a mistyped size is judged as if it were the default.
double points(const TexModel& model, const char* key, double dflt)
{
    if (const auto pt = texLengthPoints(model.text(key)))
        return *pt;
    QS_LOG(logging::getLogger("job"), logging::DEBUG) << key << " read as its default: " << model.text(key);
    return dflt;
}

// The result carries no unit; callers multiply by kPtPerMm or the font unit where the setting
// needs it.
double number(const TexModel& model, const char* key, double dflt)
{
    return model.has(key) ? asfloat(model.text(key), dflt) : dflt;
}

// Takes points, not millimetres, and rounds to a tenth: 34.14 pt comes out as 12 mm. A caller that
// holds millimetres must multiply by kPtPerMm first.
std::string mm(double pt)
{
    return f2s(std::round(pt / kPtPerMm * 10) / 10, 1) + " mm";
}

} // namespace

std::optional<double> texLengthPoints(std::string_view text)
{
    // A number, optional space and exactly two letters: ".5in" and "12 mm" read, while "12",
    // "1,5cm" and "12 inch" give nothing.
    static const inkstave::Regex re(R"(^\s*([-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))\s*([A-Za-z]{2})\s*$)");
    // Points per unit: "12mm" gives 12 * 2.845 = 34.14 pt. A pair of letters not listed, such as
    // "em", gives nothing.
    static const std::pair<const char*, double> units[] = {
        {"pt", 1},  {"mm", 72.27 / 25.4},  {"cm", 72.27 / 2.54},       {"in", 72.27},      {"bp", 72.27 / 72},
        {"pc", 12}, {"dd", 1238.0 / 1157}, {"cc", 12 * 1238.0 / 1157}, {"sp", 1.0 / 65536}};
    const auto m = re.fullmatch(std::string(text));
    if (!m)
        return std::nullopt;
    // (TeX reads its units in either case)
    const std::string unit = inkstave::asciiLower(m->group(2));
    for (const auto& [name, factor] : units)
        if (unit == name)
            return asfloat(std::string(m->group(1)), 0) * factor;
    return std::nullopt;
}

double spineWidthMM(double thicknessOrWeight, bool byWeight, double pages, double adjustMM)
{
    // Dividing by 0.845 turns a weight in g/m² into a thickness in micrometres. Two pages make a
    // leaf and 1000 micrometres a millimetre, hence the 2000: 80 g/m² gives 94.67 micrometres, and
    // 200 such pages 9.47 mm before the adjustment.
    const double micrometres = byWeight ? thicknessOrWeight / 0.845 : thicknessOrWeight;
    return micrometres * pages / 2000.0 + adjustMM;
}

bool spineIncluded(const TexModel& model)
{
    return model.has("cover/includespine") && model.at("cover/includespine").isSet() &&
           strToBool(model.at("cover/includespine"));
}

// A page count above 0 makes the spine follow from the paper; otherwise the written width counts,
// and a blank one means 0. mm is left empty when the written width does not read, which
// checkLargePage reports. what names the settings the result came from, for use in messages.
CoverSpine coverSpine(const TexModel& model)
{
    CoverSpine out;
    const double pages = number(model, "cover/totalpages", 0);
    if (pages > 0) {
        const double paper = number(model, "cover/weightorthick", 80);
        // With a value other than "weight" the paper figure is taken as micrometres, the default
        // of 80 included.
        const bool byWeight = model.text("cover/papercalcunits") == "weight";
        const double adjust = number(model, "cover/coveradjust", 0);
        out.mm = spineWidthMM(paper, byWeight, pages, adjust);
        out.what = fillTemplate(_("{} pages of paper {} {} (cover/totalpages, cover/weightorthick) with {} mm added "
                                  "(cover/coveradjust)"),
                                {f2s(pages), f2s(paper), byWeight ? _("g/m²") : _("micrometres thick"), f2s(adjust)});
        return out;
    }
    const std::string written(inkstave::trim(model.text("cover/spinewidth")));
    out.mm = written.empty() ? std::optional<double>(0) : lengthInMm(written);
    out.what = "cover/spinewidth = " + written;
    return out;
}

PageGeometry pageGeometry(const TexModel& model)
{
    // As the macros set the page (\usfm@setuppage) from the values the
    // template gives them.
    PageGeometry g;
    g.paperWidth = points(model, "paper/width", 148 * kPtPerMm);
    g.paperHeight = points(model, "paper/height", 210 * kPtPerMm);
    // The side margin is the base of the other two: 12 mm gives 13.8 mm at the top (factor 1.15)
    // and 12 mm at the bottom (factor 1), so a change of paper/margins moves them as well.
    g.sideMargin = number(model, "paper/margins", 12) * kPtPerMm;
    g.topMargin = number(model, "paper/topmarginfactor", 1.15) * g.sideMargin;
    g.bottomMargin = number(model, "paper/bottommarginfactor", 1) * g.sideMargin;
    if (model.asBool("paper/ifaddgutter") && model.text("paper/ifaddgutter") != "False")
        g.gutter = number(model, "paper/gutter", 0) * kPtPerMm;
    // By default the em is 12 * 0.8333 = 10 pt and the line distance 14 * 0.8333 = 11.67 pt.
    // Changing the font factor scales the em, the line distance and the column gap together.
    const double unit = number(model, "paper/fontfactor", 0.8333); // \FontSizeUnit, in points
    g.em = 12 * unit;                                              // the body's \FontSize 12
    g.baseline = number(model, "texpert/linespacebase", 14) * unit * number(model, "paragraph/linespacingfactor", 1);
    g.columns = model.text("paper/columns") == "2" ? 2 : 1;
    // Nothing is held above zero here: margins wider than the page give a negative width, which
    // the column checks then find too small.
    g.textWidth = g.paperWidth - 2 * g.sideMargin - g.gutter;
    g.columnGap = g.columns == 2 ? number(model, "document/colgutterfactor", 15) * unit : 0;
    // Two columns on the default page: 148 - 24 = 124 mm of text, a gap of 12.5 pt or 4.4 mm, and
    // (124 - 4.4) / 2 = 59.8 mm for each column.
    g.columnWidth = g.columns == 2 ? (g.textWidth - g.columnGap) / 2 : g.textWidth;
    g.textHeight = g.paperHeight - g.topMargin - g.bottomMargin;
    return g;
}

namespace {

std::string points1(double pt)
{
    return f2s(std::round(pt * 10) / 10, 1) + " pt";
}

void checkLines(const TexModel& model, const PageGeometry& g, std::vector<std::string>& out)
{
    if (g.lines() >= kMinTextLines)
        return;
    // The margins as set (the top margin the page gets also has the first
    // line's room above its baseline).
    const double top = number(model, "paper/topmargin", g.topMargin / kPtPerMm) * kPtPerMm;
    // Both margins serve the message alone; the line count tested above comes from g. The settings
    // are in millimetres, so the derived margins are divided by kPtPerMm to act as defaults, and
    // the result is turned back into points for mm().
    const double bottom = number(model, "paper/bottommargin", g.bottomMargin / kPtPerMm) * kPtPerMm;
    out.push_back(fillTemplate(
        _("The text area would hold {} lines, fewer than 5: check the page height ({}), the top margin ({}), the "
          "bottom margin ({}) and the line spacing ({})"),
        {f2s(std::round(g.lines() * 10) / 10, 1), mm(g.paperHeight), mm(top), mm(bottom), points1(g.baseline)}));
}

// A page too large for a PDF (with what the print sets around it), or
// larger than any sheet of paper.
void checkLargePage(const TexModel& model, const PageGeometry& g, std::vector<std::string>& out,
                    std::vector<std::string>* warnings)
{
    const double width = g.paperWidth / kPtPerMm, height = g.paperHeight / kPtPerMm;
    const std::string size = model.text("paper/pagesize");
    // crop marks stand 12 mm outside the page (\CropMarkMargin)
    const double crop = model.text("paper/ifcropmarks") == "true" ? 2 * 12 : 0;
    std::vector<std::string> sides;
    // crop covers both ends of a side, 24 mm together, so a page that fits by itself may still be
    // refused with crop marks; the message then gives both lengths.
    auto side = [&](double length, const std::string& how) {
        if (length + crop <= kMaxTexPageMm)
            return;
        std::string s = fillTemplate(how, {mm(length * kPtPerMm)});
        if (crop > 0)
            s += fillTemplate(_(" ({} with its crop marks)"), {mm((length + crop) * kPtPerMm)});
        sides.push_back(s);
    };
    side(width, _("{} wide"));
    side(height, _("{} high"));
    // Each refusal in this function returns at once, so it adds at most one problem to the list.
    if (!sides.empty()) {
        out.push_back(fillTemplate(_("The page would be {}, more than a page can be set ({} mm a side): check "
                                     "the page size (paper/pagesize = {})"),
                                   {inkstave::join(sides, _(" and ")), f2s(kMaxTexPageMm), size}));
        return;
    }
    // The cover: back and front page, the spine between them, its bleed or
    // crop marks around them (at least 12 mm with crop marks).
    if (model.has("cover/makecoverpage") && model.text("cover/makecoverpage") != "%") {
        // Reached when cover/makecoverpage is present and is not "%". The spine stays 0 and its
        // source text empty unless the spine is included.
        double spine = 0;
        std::string spineFrom;
        if (spineIncluded(model)) {
            const CoverSpine given = coverSpine(model);
            // A negative spine would make the spread below look narrower than its two pages, so it
            // is refused before the sum is made.
            if (!given.mm || *given.mm < 0) {
                out.push_back(fillTemplate(
                    given.mm ? _("The cover's spine would be {} mm wide, less than nothing: check its settings ({})")
                             : _("The cover's spine width does not read as a length ({}): give a number with its "
                                 "unit (mm, cm, in, pt)"),
                    given.mm ? std::vector<std::string>{f2s(*given.mm, 3), given.what}
                             : std::vector<std::string>{given.what}));
                return;
            }
            spine = *given.mm;
            spineFrom = given.what;
        }
        const double bleed = std::max(0.0, number(model, "cover/coverbleed", 0));
        const bool coverCrop = model.asBool("cover/covercropmarks") && model.text("cover/covercropmarks") != "False";
        // With crop marks the margin is at least 12 mm and at least 3 mm more than the bleed, so
        // bleeds above 9 mm widen it: 10 gives 13.
        const double margin = coverCrop ? std::max(12.0, bleed + 3) : bleed;
        // A 148 mm page, a 9.5 mm spine and crop marks make 296 + 9.5 + 24 = 329.5 mm. The margin
        // counts at both outer edges, as it does at the top and bottom of the height.
        const double spread = 2 * width + spine + 2 * margin;
        if (spread > kMaxPdfPageMm || height + 2 * margin > kMaxPdfPageMm) {
            // The part that makes it too wide is named first.
            const std::string pageCheck = fillTemplate(_("the page size (paper/pagesize = {})"), {size});
            const std::string spineCheck = fillTemplate(_("the spine width ({})"), {spineFrom});
            // The spine is named first when it is at least as wide as a page and the height fits.
            // A height that is too large cannot come from the spine, so the page size leads there,
            // and without a spine it stands alone.
            const std::string check = spine >= width && height + 2 * margin <= kMaxPdfPageMm
                                          ? spineCheck + _(" or ") + pageCheck
                                      : spine > 0 ? pageCheck + _(" or ") + spineCheck
                                                  : pageCheck;
            out.push_back(
                fillTemplate(_("The cover would be {} mm wide and {} mm high (two pages of {} mm, a spine "
                               "of {} mm and {} mm of bleed a side), more than a PDF page can be ({} mm, "
                               "200 inches): check {}"),
                             {f2s(std::round(spread)), f2s(std::round(height + 2 * margin)), f2s(std::round(width)),
                              f2s(spine, 3), f2s(margin), f2s(kMaxPdfPageMm), check}));
            return;
        }
        // A spine wider than the page it binds is printed, but looks mistaken.
        if (warnings && spine > width)
            warnings->push_back(fillTemplate(_("The cover's spine would be {} mm wide, wider than a page ({} mm): "
                                               "check the spine width ({})"),
                                             {f2s(spine, 3), f2s(std::round(width)), spineFrom}));
    }
    // The imposition's sheet, when pages are imposed on it.
    if (number(model, "finishing/pgsperspread", 1) > 1) {
        const std::string sheet = model.text("finishing/sheetsize");
        // Width and then height, with a comma between them. Further parts are ignored, and a
        // single part is checked as the width.
        const auto parts = inkstave::split(sheet, ",");
        for (std::size_t i = 0; i < 2 && i < parts.size(); ++i)
            try {
                // The try stands inside the loop, so a side that does not read is passed over and
                // the other one is still tested.
                if (const double side = Dimension(std::string(inkstave::trim(parts[i]))).val / kPtPerMm;
                    side > kMaxPdfPageMm) {
                    out.push_back(fillTemplate(
                        _("The sheet the pages are imposed on would be {} mm {}, more than a "
                          "PDF page can be ({} mm, 200 inches): check the sheet size (finishing/sheetsize = {})"),
                        {f2s(std::round(side)), i == 0 ? _("wide") : _("high"), f2s(kMaxPdfPageMm), sheet}));
                    return;
                }
            } catch (const std::exception& e) {
                // (a size that does not read is refused where it is read)
                QS_LOG(logging::getLogger("job"), logging::DEBUG) << "sheet size not read: " << e.what();
            }
    }
    // A warning and not a problem: the list of problems is untouched, so the caller goes on to its
    // column and line checks.
    if (warnings && std::max(width, height) > kLargestSheetMm)
        warnings->push_back(fillTemplate(_("The page is {} by {}, larger than any sheet of paper (A0 is 841 by 1189 "
                                           "mm): check the page size (paper/pagesize = {})"),
                                         {mm(g.paperWidth), mm(g.paperHeight), size}));
}

} // namespace

std::vector<std::string> pageLayoutProblems(const TexModel& model, std::vector<std::string>* warnings)
{
    std::vector<std::string> out;
    const PageGeometry g = pageGeometry(model);
    checkLargePage(model, g, out, warnings);
    if (!out.empty())
        return out;
    const std::string size = points1(g.em);
    // Written as a negation so that a width that is not a number also counts as too narrow. With a
    // 10 pt em and the 10 ems the message names, the least width is 100 pt, about 35 mm.
    if (!(g.columnWidth >= kMinColumnEms * g.em)) {
        std::string why = fillTemplate(_("The text column would be {} wide, less than 10 ems of the {} body font ({})"),
                                       {mm(g.columnWidth), size, mm(kMinColumnEms * g.em)});
        why +=
            fillTemplate(_(": check the page width ({}), the side margins ({})"), {mm(g.paperWidth), mm(g.sideMargin)});
        // The gutter and the column gap are mentioned just where they take width away, so the
        // message does not point to a setting that plays no part.
        if (g.gutter > 0)
            why += fillTemplate(_(", the binding gutter ({})"), {mm(g.gutter)});
        if (g.columns == 2)
            why += fillTemplate(_(", two columns with their gap ({})"), {mm(g.columnGap)});
        why += fillTemplate(_(" and the font size ({})"), {size});
        out.push_back(why);
    }
    checkLines(model, g, out);
    return out;
}

namespace {

// The layout's bands of side codes, page by page ("/" starts a band below,
// "," the facing page, a second "," another band there); a side it leaves
// out joins the last band of the first page. pages: 1 or 2.
std::vector<std::vector<std::string>> bandsOf(const std::string& layout, const std::vector<PolyglotSide>& sides,
                                              std::vector<int>* pageOfBand = nullptr)
{
    // "LR/A,B" gives the bands LR and A on page 1 and B on page 2, with pageOf 1, 1, 2. The two
    // lists must grow together, since callers use one index for both. A band exists from the
    // start, so back() is valid before any separator is met.
    std::vector<std::vector<std::string>> bands{{}};
    std::vector<int> pageOf{1};
    std::size_t firstPageBands = 1, pages = 1;
    for (char c : layout) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            bands.back().push_back(std::string(1, c));
        else if (c == '/' || (c == ',' && pages == 2)) {
            // A second comma also comes here and opens another band on page 2 instead of a third
            // page.
            bands.emplace_back();
            pageOf.push_back(static_cast<int>(pages));
        } else if (c == ',') {
            ++pages;
            bands.emplace_back();
            pageOf.push_back(2);
        }
        // The count stops once a comma turns the page, so that a side left out finds the last band
        // of page 1: with "LR/A,B" a side C joins A.
        if (pages == 1)
            firstPageBands = bands.size();
    }
    for (const auto& sd : sides) {
        bool placed = false;
        for (const auto& b : bands)
            placed = placed || std::find(b.begin(), b.end(), sd.code) != b.end();
        if (!placed)
            bands[firstPageBands - 1].push_back(sd.code);
    }
    if (pageOfBand)
        *pageOfBand = pageOf;
    return bands;
}

} // namespace

std::vector<std::pair<std::string, double>> polyglotWidths(const PageGeometry& g, double gap, const std::string& layout,
                                                           const std::vector<PolyglotSide>& sides)
{
    const auto bands = bandsOf(layout, sides);
    const auto fractionOf = [&](const std::string& code) {
        // A code with no matching side, or with a negative fraction, counts as 0, which means that
        // it has no share of its own.
        for (const auto& sd : sides)
            if (sd.code == code)
                return std::max(0.0, sd.fraction);
        return 0.0;
    };
    std::vector<std::pair<std::string, double>> out;
    for (const auto& band : bands) {
        // A layout that starts with "/" or "," can leave a band without codes, which has no widths
        // to give.
        if (band.empty())
            continue;
        const double n = static_cast<double>(band.size());
        double sum = 0, zeros = 0;
        for (const auto& c : band) {
            sum += fractionOf(c);
            zeros += fractionOf(c) == 0;
        }
        double zero = 0;
        if (zeros > 0) {
            // Texts without a share divide what is left: with 0.6 and 0 the second gets 0.4. When
            // 0.95 or more is already taken they get the band's average instead: with 1 and 0 that
            // is 0.5, and the sum grows to 1.5.
            zero = sum < 0.95 ? (1 - sum) / zeros : sum / n;
            sum += zeros * zero;
        }
        // A band of n texts has n - 1 gaps between them; a single text keeps the whole width.
        const double avail = g.textWidth - gap * (n - 1);
        for (const auto& c : band) {
            const double f = fractionOf(c) == 0 ? zero : fractionOf(c);
            // Dividing by the sum makes the band fill the width whatever its shares add up to: 0.3
            // and 0.5 become 3/8 and 5/8, and the 1 and 0.5 above become two thirds and one third.
            out.emplace_back(c, sum > 0 ? avail * f / sum : avail / n);
        }
    }
    return out;
}

std::vector<std::string> polyglotLayoutProblems(const TexModel& model, const std::vector<PolyglotSide>& sides,
                                                std::vector<std::string>* warnings)
{
    std::vector<std::string> out;
    const PageGeometry g = pageGeometry(model);
    checkLargePage(model, g, out, warnings);
    if (!out.empty())
        return out;
    // Worked out here because g.columnGap is 0 unless the page itself is set in two columns.
    const double gap = number(model, "document/colgutterfactor", 15) * number(model, "paper/fontfactor", 0.8333);
    std::string layout = model.text("document/diglotlayout");
    // Without a layout the codes are strung together, which bandsOf reads as a single band on one
    // page.
    if (layout.empty())
        for (const auto& sd : sides)
            layout += sd.code;
    // Texts set side by side whose shares of the width add up to more than
    // the whole are refused: each would be set narrower than its share.
    std::vector<int> pageOf;
    const auto bands = bandsOf(layout, sides, &pageOf);
    const bool facing = std::find(pageOf.begin(), pageOf.end(), 2) != pageOf.end();
    // Each band is summed by itself, since texts above one another or on facing pages do not share
    // one width.
    for (std::size_t b = 0; b < bands.size(); ++b) {
        double sum = 0;
        std::vector<std::string> shares;
        for (const auto& code : bands[b])
            for (const auto& sd : sides)
                if (sd.code == code && sd.fraction > 0) {
                    // Texts without a share of their own add nothing here; polyglotWidths finds
                    // them a width.
                    sum += sd.fraction;
                    shares.push_back(code + " " + f2s(std::round(sd.fraction * 10000) / 100, 2) + " %");
                }
        if (sum <= 1.001) // a tenth of a percent over is rounding (seven even shares make 100.03 %)
            continue;
        out.push_back(fillTemplate(
            _("The widths of the texts side by side {} add up to {} ({}), more than the page: give them widths that "
              "add up to 100 % (Distribute Widths in the table of texts)"),
            {facing ? (pageOf[b] == 2 ? _("on the right-hand page") : _("on the left-hand page")) : _("on the page"),
             f2s(std::round(sum * 10000) / 100, 2) + " %", inkstave::join(shares, ", ")}));
    }
    // Widths are tested once the shares are in order, because polyglotWidths would quietly scale
    // shares that are too large down to the page.
    if (!out.empty())
        return out;
    for (const auto& [code, width] : polyglotWidths(g, gap, layout, sides)) {
        const auto sd = std::find_if(sides.begin(), sides.end(), [&](const auto& x) { return x.code == code; });
        // A text's own em counts where one is set, so larger type needs a wider column: a 12 pt em
        // asks for 120 pt, about 42 mm, where 10 pt asks for 35.
        const double em = sd != sides.end() && sd->em > 0 ? sd->em : g.em;
        if (width >= kMinColumnEms * em)
            continue;
        std::string why =
            fillTemplate(_("The column of text {} would be {} wide, less than 10 ems of its {} body font ({})"),
                         {code, mm(width), points1(em), mm(kMinColumnEms * em)});
        why +=
            fillTemplate(_(": check the page width ({}), the side margins ({})"), {mm(g.paperWidth), mm(g.sideMargin)});
        if (g.gutter > 0)
            why += fillTemplate(_(", the binding gutter ({})"), {mm(g.gutter)});
        why += fillTemplate(_(", the layout of the texts ({}) with their shares of the width and gaps ({}) and the "
                              "font size ({})"),
                            {layout, mm(gap), points1(em)});
        out.push_back(why);
    }
    // Lines are counted with the page's own line distance, not with one for each text, and the
    // result is added even when columns have already been reported.
    checkLines(model, g, out);
    return out;
}

} // namespace qs
