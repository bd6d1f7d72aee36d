#include "typeset/pagegeometry.h"

#include "services/dimension.h"
#include "services/i18n.h"
#include "services/logging.h"
#include "services/utils.h"
#include "typeset/texmodel.h"

#include <cmath>

namespace qs {

namespace {

constexpr double kPtPerMm = 72.27 / 25.4;

double points(const TexModel& model, const char* key, double dflt)
{
    try {
        return Dimension(model.text(key)).val;
    } catch (const std::exception& e) {
        QS_LOG(logging::getLogger("job"), logging::DEBUG) << key << " read as its default: " << e.what();
        return dflt;
    }
}

double number(const TexModel& model, const char* key, double dflt)
{
    return model.has(key) ? asfloat(model.text(key), dflt) : dflt;
}

std::string mm(double pt)
{
    return f2s(std::round(pt / kPtPerMm * 10) / 10, 1) + " mm";
}

} // namespace

PageGeometry pageGeometry(const TexModel& model)
{
    // As the macros set the page (\usfm@setuppage) from the values the
    // template gives them.
    PageGeometry g;
    g.paperWidth = points(model, "paper/width", 148 * kPtPerMm);
    g.paperHeight = points(model, "paper/height", 210 * kPtPerMm);
    g.sideMargin = number(model, "paper/margins", 12) * kPtPerMm;
    g.topMargin = number(model, "paper/topmarginfactor", 1.15) * g.sideMargin;
    g.bottomMargin = number(model, "paper/bottommarginfactor", 1) * g.sideMargin;
    if (model.asBool("paper/ifaddgutter") && model.text("paper/ifaddgutter") != "False")
        g.gutter = number(model, "paper/gutter", 0) * kPtPerMm;
    const double unit = number(model, "paper/fontfactor", 0.8333); // \FontSizeUnit, in points
    g.em = 12 * unit;                                              // the body's \FontSize 12
    g.baseline = number(model, "texpert/linespacebase", 14) * unit * number(model, "paragraph/linespacingfactor", 1);
    g.columns = model.text("paper/columns") == "2" ? 2 : 1;
    g.textWidth = g.paperWidth - 2 * g.sideMargin - g.gutter;
    g.columnGap = g.columns == 2 ? number(model, "document/colgutterfactor", 15) * unit : 0;
    g.columnWidth = g.columns == 2 ? (g.textWidth - g.columnGap) / 2 : g.textWidth;
    g.textHeight = g.paperHeight - g.topMargin - g.bottomMargin;
    return g;
}

std::vector<std::string> pageLayoutProblems(const TexModel& model)
{
    std::vector<std::string> out;
    const PageGeometry g = pageGeometry(model);
    const std::string size = f2s(std::round(g.em * 10) / 10, 1) + " pt";
    if (!(g.columnWidth >= kMinColumnEms * g.em)) {
        std::string why = fillTemplate(_("The text column would be {} wide, less than 10 ems of the {} body font ({})"),
                                       {mm(g.columnWidth), size, mm(kMinColumnEms * g.em)});
        why +=
            fillTemplate(_(": check the page width ({}), the side margins ({})"), {mm(g.paperWidth), mm(g.sideMargin)});
        if (g.gutter > 0)
            why += fillTemplate(_(", the binding gutter ({})"), {mm(g.gutter)});
        if (g.columns == 2)
            why += fillTemplate(_(", two columns with their gap ({})"), {mm(g.columnGap)});
        why += fillTemplate(_(" and the font size ({})"), {size});
        out.push_back(why);
    }
    if (!(g.lines() >= kMinTextLines)) {
        // The margins as set (the top margin the page gets also has the
        // first line's room above its baseline).
        const double top = number(model, "paper/topmargin", g.topMargin / kPtPerMm) * kPtPerMm;
        const double bottom = number(model, "paper/bottommargin", g.bottomMargin / kPtPerMm) * kPtPerMm;
        out.push_back(fillTemplate(
            _("The text area would hold {} lines, fewer than 5: check the page height ({}), the top margin ({}), the "
              "bottom margin ({}) and the line spacing ({})"),
            {f2s(std::round(g.lines() * 10) / 10, 1), mm(g.paperHeight), mm(top), mm(bottom),
             f2s(std::round(g.baseline * 10) / 10, 1) + " pt"}));
    }
    return out;
}

} // namespace qs
