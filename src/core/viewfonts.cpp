// The view model: fonts and page geometry.
#include "core/view.h"

#include "core/detail/viewshared.h"

#include "core/projectsettings.h"
#include "core/version.h"
#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "services/book/books.h"
#include "services/files/paths.h"
#include "services/fonts/fontref.h"
#include "services/gitver.h"
#include "services/i18n.h"
#include "services/ini.h"
#include "services/logging.h"
#include "services/utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qs {

using viewdetail::viewLogger;

// ---- Fonts and page geometry ------------------------------------------------------

std::optional<std::string> ViewModel::getFont(const std::string& style) const
{
    // Looks the section name up in the font map, so style "regular" matches the entry
    // "fontregular". The first match ends the search, and an absent setting gives no value just as
    // an unknown style does.
    for (const auto& [sect, wid] : fontModelMap())
        if (sect == "font" + style) {
            const Value v = get(wid, Value());
            return v.absent() ? std::nullopt : std::optional(v.text());
        }
    return std::nullopt;
}

// Gathers from three sources in turn: the font settings, the styles' "fontname" values and,
// recursively, each loaded diglot side. Duplicates are kept, since every entry names its own
// source.
std::vector<FontUse> ViewModel::fontUses() const
{
    std::vector<FontUse> uses;
    for (const auto& [option, wid] : fontModelMap()) {
        // The fallback font counts as used only while its switch is on, even if a font is still
        // set for it.
        if (wid == "bl_fontExtraR" && !strToBool(get("c_useFallbackFont")))
            continue;
        const Value v = get(wid, Value());
        if (v.absent() || inkstave::trim(v.text()).empty())
            continue;
        try {
            uses.push_back({FontRef::fromConfig(v.text()).texFontName(), option + " (" + wid + ")"});
        } catch (const std::exception& e) {
            // (a setting that names no font is reported where it is read)
            QS_LOG(viewLogger(), logging::DEBUG) << wid << " names no font: " << e.what();
        }
    }
    if (styleEditor)
        for (const auto& m : styleEditor->allStyles()) {
            const auto v = styleEditor->getval(m, "fontname", std::nullopt, false, true);
            if (!v)
                continue;
            const std::string name(inkstave::trim(styleValueText(*v)));
            // (a font file in brackets names no family; the flags after a
            // family are not part of its name)
            if (name.empty() || name.front() == '[')
                continue;
            // Cuts at the first "/": "Some Font/B" gives "Some Font". Without a "/", find returns
            // npos and substr keeps the whole name.
            uses.push_back({std::string(inkstave::trim(name.substr(0, name.find('/')))), "\\FontName of style " + m,
                            FontUse::Kind::Style});
        }
    for (const auto& [code, side] : diglotViews)
        if (side)
            for (auto u : side->fontUses()) {
                // The entry is a copy, so the side's code can be put in front of its source before
                // it joins this list.
                u.source = fillTemplate(_("text {}: {}"), {code, u.source});
                uses.push_back(std::move(u));
            }
    return uses;
}

void ViewModel::setFont(const std::string& btn, const std::string& name, const std::string& style)
{
    set(btn + "/name", Value(name));
    set(btn + "/style", Value(style));
}

void ViewModel::updateFont2BaselineRatio()
{
    // A line spacing of 0 leaves the previous ratio in place and avoids a division by zero; size
    // 12 on spacing 15 stores 0.8.
    const double ls = getNumber("s_linespacing", 0);
    if (ls != 0)
        font2baselineRatio = getNumber("s_fontsize", 0) / ls;
}

std::pair<double, double> ViewModel::calcPageSize() const
{
    // Not anchored at the end, so a trailing "(A5)" is ignored. In "148x210" the unit group first
    // swallows "x210", then backtracks to empty so that "x" can serve as the separator.
    static const inkstave::Regex re(R"(^\s*(\d+(?:\.\d*)?|\.\d+)\s*("|\w*)\s*[,xX]\s*(\d+(?:\.\d*)?|\.\d+)\s*("|\w*))");
    // Factor to millimetres; a missing or unknown unit counts as mm. "8.5in, 11in" thus becomes
    // 215.9 by 279.4.
    auto unit = [](std::string_view u) {
        if (u == "cm")
            return 10.0;
        if (u == "in" || u == "\"")
            return 25.4;
        return 1.0;
    };
    const std::string ps = getText("ecb_pagesize");
    if (auto m = re.match(ps)) {
        const double w = parseNumber(m->group(1)).value_or(148) * unit(m->group(2));
        const double h = parseNumber(m->group(3)).value_or(210) * unit(m->group(4));
        return {w, h};
    }
    return {148.0, 210.0};
}

namespace {

// TeX points to millimetres, at 72.27 points to the inch: 12 gives about 4.22.
double asmm(double v)
{
    return v * 25.4 / 72.27;
}

} // namespace

// Returns the body height and the line spacing, both in mm. The regular font's descent is taken
// off the bottom margin, which makes the body taller: a descent of 200 in 1000 units at 12 points
// adds about 0.84 mm. Without metrics the margin is used as set.
std::pair<double, double> ViewModel::calcBodyHeight() const
{
    const double linespacing = asmm(getNumber("s_linespacing"));
    double bottom = getNumber("s_bottommargin");
    const double top = getNumber("s_topmargin");
    if (auto f = getFont("regular"))
        if (auto fm = fontMetrics(*f); fm && fm->upem > 0)
            bottom -= std::fabs(fm->descent) / fm->upem * asmm(getNumber("s_fontsize"));
    return {calcPageSize().second - bottom - top, linespacing};
}

// Works in mm throughout, converting the settings held in points. With neither a font for "h" nor
// a regular font, the default Margins are returned.
Margins ViewModel::getMargins() const
{
    Margins m;
    std::optional<std::string> hfont = styleValue("h", "font");
    if (!hfont || hfont->empty())
        hfont = getFont("regular");
    if (!hfont || hfont->empty())
        return m;
    // Without the font's file the header is placed as if its ascent were
    // 0.7 of the size, which makes no correction.
    double headHeight = 0.7;
    if (auto fm = fontMetrics(*hfont); fm && fm->upem > 0)
        headHeight = fm->ascent / fm->upem;
    const double fontsize = asmm(getNumber("s_fontsize"));
    const double linespace = asmm(getNumber("s_linespacing"));
    double hscale = 1.0;
    // The "h" style's FontSize is a factor on the body size; a missing or unreadable one counts as
    // 1.
    if (auto fs = styleValue("h", "FontSize"))
        hscale = parseNumber(*fs).value_or(1.0);
    m.headerFontSize = hscale * fontsize;
    m.margin = getNumber("s_margins");
    m.topMargin = getNumber("s_topmargin") + linespace - fontsize;
    m.bottomMargin = getNumber("s_bottommargin");
    m.headerPosition = getNumber("s_topmargin") - asmm(getNumber("s_headerposition")) - 0.7 * m.headerFontSize;
    m.footerPosition = asmm(getNumber("s_footerposition"));
    // Only the ascent's difference from 0.7 shifts the label: an ascent of 0.9 at a 4 mm header
    // size lowers the value by 0.8 mm.
    m.headerLabel = m.headerPosition - (headHeight - 0.7) * m.headerFontSize;
    m.footerLabel = strToBool(get("c_noinkinmargin"))
                        ? m.bottomMargin
                        : m.bottomMargin - m.footerPosition - headHeight * m.headerFontSize;
    // Both positions are in points, so their difference is converted once.
    m.rulerPosition = asmm(getNumber("s_headerposition") - getNumber("s_rhruleposition"));
    return m;
}

bool ViewModel::onNumTabsChanged()
{
    // While a configuration loads, the labels are left alone and false tells the caller that
    // nothing was updated.
    if (loadingConfig)
        return false;
    const Margins m = getMargins();
    set("l_margin2header", Value(f2s(m.headerLabel, 1) + "mm"));
    set("l_footer2edge", Value(f2s(m.footerLabel, 1) + "mm"));
    return true;
}

std::optional<FontMetrics> ViewModel::fontMetrics(const std::string& fontref) const
{
    try {
        // A reference without "|" is taken as a bare family name in its Regular face; one with "|"
        // is parsed as a stored font setting.
        const FontRef f =
            fontref.find('|') == std::string::npos ? FontRef(fontref, "Regular") : FontRef::fromConfig(fontref);
        const auto tt = f.getTtfont();
        if (!tt || !tt->filename)
            return std::nullopt;
        return FontMetrics{tt->ascent, tt->descent, static_cast<double>(tt->upem)};
    } catch (const std::exception& e) {
        // A font that cannot be read is no error here: callers get no metrics and keep their
        // uncorrected values.
        QS_LOG(viewLogger(), logging::DEBUG) << "No metrics for font " << fontref << ": " << e.what();
        return std::nullopt;
    }
}

std::optional<std::string> ViewModel::styleValue(const std::string& marker, const std::string& key) const
{
    if (!styleEditor)
        return std::nullopt;
    // Only a marker the configuration's own sheet has gives a value.
    const auto v = styleEditor->getval(marker, key);
    if (!v)
        return std::nullopt;
    if (const double* d = std::get_if<double>(&*v))
        return reprDouble(*d); // every digit: a FontSize is held in twelfths
    return styleValueText(*v);
}

} // namespace qs
