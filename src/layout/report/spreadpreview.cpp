// The report's drawing of an open two-page spread of the configured page:
// page size, margins, the binding gutter on the inner or outer edge, one or
// two text columns, the body font size and line spacing, the margins written
// in millimetres. Plain XHTML with inline styles, scaled so that a page is
// maxHeightPx high.
#include "core/view.h"
#include "layout/report/report.h"
#include "services/logging.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qs {

namespace {

// snprintf cuts the text at the buffer's 63 characters, so a huge value gives a shortened number
// instead of writing past buf.
std::string f2(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

std::string f1(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

std::string px(double x)
{
    return f2(x) + "px";
}

} // namespace

// Draws one page as a positioned div whose padding is the margins, so the text block at 100% fills
// what they leave. All lengths are already scaled to pixels; labelsMm holds the unscaled values in
// the order top, bottom, left, right. Left and right mean sides of the drawing, not inner and
// outer: the caller has to map those, and to pass pixels and labels in the same order.
std::string Report::renderSinglePage(const std::string& side, double widthPx, double heightPx, double topPx,
                                     double bottomPx, double leftPx, double rightPx,
                                     const std::array<double, 4>& labelsMm, const std::string& pagenum, int columns,
                                     double labelSize, double fontsize, double linespacing)
{
    // Margins larger than the page would give negative sizes, so both stop at 0. They size only
    // the strips that centre the labels; the text block gets its size from the CSS padding.
    const double blockW = std::max(0.0, widthPx - leftPx - rightPx);
    const double blockH = std::max(0.0, heightPx - topPx - bottomPx);
    // border-box keeps padding and border inside the given width and height, so larger margins
    // shrink the text block and not the page's place in the spread. CSS wants the padding as top,
    // right, bottom, left, which differs from the parameter order.
    std::string out = "<div class=\"page-dummy page-" + side +
                      "\" style=\"position: relative; box-sizing: border-box; width: " + px(widthPx) +
                      "; height: " + px(heightPx) + "; padding: " + px(topPx) + " " + px(rightPx) + " " + px(bottomPx) +
                      " " + px(leftPx) + "; background-color: #e0e8ff; border: 1px solid #333;\">";
    // The number sits in the upper outer corner, away from the spine. Its size is rounded to whole
    // pixels: a labelSize of 11 gives 13.2 and so 13px.
    out += "<span class=\"page-number\" style=\"position: absolute; top: 5px; " +
           std::string(side == "left" ? "left" : "right") +
           ": 5px; font-size: " + std::to_string(static_cast<int>(std::lround(1.2 * labelSize))) +
           "px; color: #555;\">" + reportEscape(pagenum) + "</span>";
    // The caption grows with the page, 300px high giving 16.67px, and stops shrinking at 8px.
    // position: relative makes this box the reference for the column rule's 50%.
    out += "<div class=\"text-block-area\" style=\"position: relative; box-sizing: border-box; width: 100%; height: "
           "100%; background-color: white; border: 1px dashed #666; display: flex; align-items: center; "
           "justify-content: center; text-align: center; color: #444; font-size: " +
           px(std::max(8.0, heightPx / 18)) + "; line-height: 1.1;\">";
    if (columns > 1)
        out += "<div class=\"column-rule\" style=\"position: absolute; left: 50%; top: 0; bottom: 0; border-left: 1px "
               "solid #aaa;\"></div>";
    out += std::string("<span>") + (columns > 1 ? "Double" : "Single") + "<br/>Column<br/>Text Block<br/><br/>" +
           f2(fontsize) + "pt/" + f2(linespacing) + "pt</span></div>";
    const std::string common = "position: absolute; color: #36c; font-size: " + px(labelSize) + "; ";
    // Builds one margin label: the value with one decimal is both the visible text and part of the
    // tooltip, and style adds only the placing to the shared look.
    auto label = [&](const char* which, double mm, const std::string& style) {
        const std::string v = f1(mm) + "mm";
        return "<span class=\"margin-label\" title=\"" + std::string(which) + " Margin: " + v + "\" style=\"" + common +
               style + "\">" + v + "</span>";
    };
    // Half the margin less half the text height centres the label in the margin strip, with 1px
    // more towards the edge. With topPx 24 and labelSize 11 that is 12 - 5.5 - 1 = 5.5px. A margin
    // thinner than the text gives a negative offset, which CSS accepts and which moves the label
    // over the page's edge.
    out += label("Top", labelsMm[0],
                 "top: " + px(topPx / 2 - labelSize / 2 - 1) + "; left: " + px(leftPx) + "; width: " + px(blockW) +
                     "; text-align: center;");
    out += label("Bottom", labelsMm[1],
                 "bottom: " + px(bottomPx / 2 - labelSize / 2 - 1) + "; left: " + px(leftPx) +
                     "; width: " + px(blockW) + "; text-align: center;");
    // Vertical writing turned by 180 degrees makes the side labels read from bottom to top. The
    // height of the text block together with text-align centres them along it.
    const std::string vertical =
        "; height: " + px(blockH) + "; writing-mode: vertical-rl; transform: rotate(180deg); text-align: center;";
    // Here 0.6 of the label size stands for half the width of the vertical line: leftPx 40 and
    // labelSize 10 give 20 - 6 = 14px.
    out += label("Left", labelsMm[2], "left: " + px(leftPx / 2 - 0.6 * labelSize) + "; top: " + px(topPx) + vertical);
    out +=
        label("Right", labelsMm[3], "right: " + px(rightPx / 2 - 0.6 * labelSize) + "; top: " + px(topPx) + vertical);
    out += "</div>";
    return out;
}

// Turns the millimetre values into two mirrored pages side by side. Unusable input gives a short
// XHTML message in place of the drawing, not an exception.
std::string Report::generatePageSpreadVisualization(const std::optional<PageValues>& page,
                                                    const std::optional<MarginValues>& margins,
                                                    const std::optional<LayoutOptions>& layout, double maxHeightPx)
{
    // The gutter is not asked for here, since a missing one counts as 0 below.
    if (!page || !margins || !layout || !page->width || !page->height || !margins->top || !margins->bottom ||
        !margins->side)
        return "<p><em>Page, margin, or layout option data not available for visualization.</em></p>";
    const double vals[] = {*page->width,     *page->height,      *margins->top,
                           *margins->bottom, *margins->side,     margins->gutter.value_or(0),
                           layout->fontsize, layout->linespacing};
    // This has to come before the size check: a NaN compares false with everything, so "<= 0"
    // would let it through into the scale and the styles.
    for (double v : vals)
        if (!std::isfinite(v))
            return "<p><em>Invalid data for spread visualization: " + reportEscape("a value is not a finite number") +
                   "</em></p>";
    const double wmm = *page->width, hmm = *page->height;
    // The height is the divisor of the scale, so zero must not get past this point.
    if (wmm <= 0 || hmm <= 0)
        return "<p><em>Page dimensions must be positive.</em></p>";
    const double gutter = margins->gutter.value_or(0);
    const double side = *margins->side;
    // The gutter widens just one of the two side margins. A side of 12 and a gutter of 5 give
    // inner 17 and outer 12, or inner 12 and outer 17 with outerGutter.
    const double inner = layout->outerGutter ? side : side + gutter;
    const double outer = layout->outerGutter ? side + gutter : side;
    // One factor serves both directions, so the proportions hold. A page of 148 x 210 mm at 300px
    // gets 300 / 210 = 1.4286 and is drawn 211.43px wide.
    const double scale = maxHeightPx / hmm;
    const double wpx = wmm * scale, hpx = hmm * scale;
    // Labels stay between 7 and 11px: a 300px page would give 15 and gets 11, and one of 140px or
    // less gets 7.
    const double labelSize = std::max(7.0, std::min(11.0, hpx / 20));
    const double spine = std::max(2.0, wpx / 40);
    // The binding direction changes the page numbers alone: 4 and 5 from left to right, 7 and 6
    // for RTL. The margins need no swap, as the spine lies between the two pages either way.
    const bool rtl = layout->binding == "RTL";
    const double top = *margins->top, bottom = *margins->bottom;
    // On the left page the outer margin is at the left and the inner one at the spine; the right
    // page below mirrors this. The label array must follow the same order as the pixel arguments.
    std::string left = renderSinglePage("left", wpx, hpx, top * scale, bottom * scale, outer * scale, inner * scale,
                                        {top, bottom, outer, inner}, rtl ? "7" : "4", layout->columns, labelSize,
                                        layout->fontsize, layout->linespacing);
    std::string right = renderSinglePage("right", wpx, hpx, top * scale, bottom * scale, inner * scale, outer * scale,
                                         {top, bottom, inner, outer}, rtl ? "6" : "5", layout->columns, labelSize,
                                         layout->fontsize, layout->linespacing);
    std::string out = "<div class=\"page-spread-visualization\" style=\"text-align: center; padding: 10px 5px 5px 5px; "
                      "margin-top: 10px; border: 1px solid #eee; background-color: #f9f9f9;\"><div "
                      "class=\"spread-container\" style=\"display: flex; justify-content: center; align-items: "
                      "flex-start; gap: " +
                      px(spine) + ";\">" + left + right + "</div></div>";
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

void Report::get_layout_preview(ViewModel& view)
{
    const auto [wmm, hmm] = view.calcPageSize();
    // The margins the print used: the view's, with the TeX model's defaults
    // for settings the configuration does not hold.
    Margins m = view.getMargins();
    // The default applies when a setting holds no number; a stored 0 is kept.
    auto num = [&](const char* wid, double dflt) { return view.get(wid).tryNumber().value_or(dflt); };
    // TeX points to millimetres, at 72.27 points to the inch: 15pt is 5.27mm.
    auto asmm = [](double pt) { return pt * 25.4 / 72.27; };
    m.margin = num("s_margins", 12);
    // The top margin is widened by the difference between line spacing and font size. With the
    // defaults this is 16 + 5.27 - 4.22 = 17.05mm.
    m.topMargin = num("s_topmargin", 16) + asmm(num("s_linespacing", 15)) - asmm(num("s_fontsize", 12));
    m.bottomMargin = num("s_bottommargin", 10);
    // A stored gutter width counts only while the gutter is switched on.
    const bool gutterOn = strToBool(view.get("c_pagegutter"));
    const double gutter = gutterOn ? view.getNumber("s_pagegutter", 0) : 0;
    LayoutOptions lo;
    lo.columns = strToBool(view.get("c_doublecolumn")) ? 2 : 1;
    lo.binding = strToBool(view.get("c_RTLbookBinding")) ? "RTL" : "LTR";
    lo.outerGutter = strToBool(view.get("c_outerGutter"));
    std::tie(lo.fontsize, lo.linespacing) = getSizeSpacing(view);
    // The same rule as in generatePageSpreadVisualization, worked out again for the text line.
    // Change both together, or the written margins and the drawn ones will disagree.
    const double inner = lo.outerGutter ? m.margin : m.margin + gutter;
    const double outer = lo.outerGutter ? m.margin + gutter : m.margin;
    const std::string line1 = "<b>Page Size (per page):</b> " + f2(wmm) + "mm x " + f2(hmm) + "mm";
    const std::string line2 = "<b>Margins (mm):</b> Top: " + f1(m.topMargin) + ", Bottom: " + f1(m.bottomMargin) +
                              ", Side: " + reprDouble(m.margin) + ", Gutter: " + reprDouble(gutter) +
                              " (Effective Inner: " + f1(inner) + ", Effective Outer: " + f1(outer) + ")";
    std::string spread;
    // A failure while drawing costs only the drawing: the section is still added, with the size
    // and margin lines followed by the error text.
    try {
        spread = generatePageSpreadVisualization(PageValues{wmm, hmm},
                                                 MarginValues{m.topMargin, m.bottomMargin, m.margin, gutter}, lo, 300);
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("quireset.report"), logging::ERROR)
            << "Error during page spread visualization generation: " << e.what();
        spread = "<p style='color:red;'><i>Error generating page layout visualization: " + reportEscape(e.what()) +
                 "</i></p>";
    }
    add("2. Layout/ Page Spread Preview", line1 + "<br/>" + line2 + spread, 10, 100, "html");
}

} // namespace qs
