/*
 * Turns project texts, sizes and settings into values the window can show, without touching a
 * widget. The functions keep no changing state; data goes in as arguments and comes out as
 * results, and openOnSettingsPages alone also changes the list it is given. tidyCreditText works
 * on what autoCorrectTidyUp leaves, and wholeLines can read back the count that linesOnPageText
 * writes.
 */
#include "mainwindow/frame/refreshrules.h"

#include "inkstave/text.h"

#include <pango/pango.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace qs::window {

bool hasQuestionFiles(const fs::path& prjdir)
{
    // The error code form answers false for a folder that cannot be read instead of throwing.
    std::error_code ec;
    return !prjdir.empty() && fs::is_directory(prjdir / "pluginData" / "Querent" / "Querent", ec);
}

std::string autoCorrectTidyUp(const std::string& text)
{
    std::string s = inkstave::replaceAll(inkstave::replaceAll(text, "<p>", ""), "</p>", "");
    s = inkstave::replaceAll(inkstave::replaceAll(s, "(c)", "\u00A9"), "(C)", "\u00A9");
    s = inkstave::replaceAll(inkstave::replaceAll(s, "(r)", "\u00AE"), "(R)", "\u00AE");
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The index test keeps the look-ahead inside the text. In "A(Tm)B" the match at index 1
        // adds the sign and moves i to 4, and the loop's own step goes on to "B".
        if (s[i] == '(' && i + 3 < s.size() && (s[i + 1] == 't' || s[i + 1] == 'T') &&
            (s[i + 2] == 'm' || s[i + 2] == 'M') && s[i + 3] == ')') {
            out += "\u2122";
            i += 3;
        } else
            out += s[i];
    }
    return out;
}

std::string tidyCreditText(const std::string& text, bool sensitive, const nlohmann::json& settings)
{
    const std::string tidy = autoCorrectTidyUp(text);
    const auto it = settings.find("creditHolder");
    // The size counts bytes after tidying, so only a three-byte credit can match the code.
    if (tidy.size() != 3 || it == settings.end() || !it->is_object())
        return tidy;
    const std::string code = it->value("code", "");
    if (code.empty() || inkstave::asciiLower(tidy) != inkstave::asciiLower(code))
        return tidy;
    const std::string name = it->value(sensitive ? "shortName" : "fullName", "");
    return name.empty() ? tidy : "\u00A9 " + name;
}

std::string linesOnPageText(double textHeight, double lineSpacing)
{
    // Less than one line has no whole number of lines to reach: no count.
    if (!(lineSpacing > 0) || !std::isfinite(textHeight) || textHeight < lineSpacing)
        return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", textHeight / lineSpacing);
    return buf;
}

bool wholeLines(const std::string& shown)
{
    const std::string t(inkstave::trim(shown));
    if (t.empty())
        return false;
    char* end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end)
        return false;
    // The comparison is made in tenths with room for rounding: 37.0 differs by 0 and passes, 36.9
    // and 37.1 differ by about 1 and fail.
    return std::abs(x * 10 - std::round(x) * 10) < 0.5;
}

const std::vector<std::string>& editFontWidgets()
{
    static const std::vector<std::string> ids = {
        "t_clHeading",  "t_tocTitle",    "t_configNotes", "tb_FinalSFM",       "tb_AdjList",  "tb_FrontMatter",
        "tb_Settings1", "tb_Settings2",  "tb_Settings3",  "ecb_ftrcenter",     "ecb_hdrleft", "ecb_hdrcenter",
        "ecb_hdrright", "t_fncallers",   "t_xrcallers",   "l_projectFullName", "t_plCaption", "t_plRef",
        "t_plAltText",  "t_plCopyright", "textv_colophon"};
    return ids;
}

namespace {

std::string cssString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A raw line break would cut a CSS string short, so it is left out.
        if (c == '\n' || c == '\r')
            continue;
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string editFontCss(const std::string& pangoDescription)
{
    if (inkstave::trim(pangoDescription).empty())
        return "";
    // The family name read below belongs to this description, so the description is freed only
    // after the rule is built.
    PangoFontDescription* d = pango_font_description_from_string(pangoDescription.c_str());
    std::string css = "* {";
    if (const char* fam = pango_font_description_get_family(d); fam && *fam) {
        std::vector<std::string> quoted;
        for (const std::string& f : inkstave::split(fam, ","))
            if (!inkstave::trim(f).empty())
                quoted.push_back(cssString(std::string(inkstave::trim(f))));
        css += " font-family: " + inkstave::join(quoted, ", ") + ";";
    }
    // Without a size in the description Pango answers 0, so no size is written then. A size of 12
    // points is held as 12 times PANGO_SCALE, and the division brings back "12pt".
    if (pango_font_description_get_set_fields(d) & PANGO_FONT_MASK_SIZE) {
        const double pt = static_cast<double>(pango_font_description_get_size(d)) / PANGO_SCALE;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%gpt", pt);
        css += std::string(" font-size: ") + buf + ";";
    }
    css += " font-weight: " + std::to_string(static_cast<int>(pango_font_description_get_weight(d))) + ";";
    const PangoStyle st = pango_font_description_get_style(d);
    css += std::string(" font-style: ") +
           (st == PANGO_STYLE_ITALIC    ? "italic"
            : st == PANGO_STYLE_OBLIQUE ? "oblique"
                                        : "normal") +
           "; }";
    pango_font_description_free(d);
    return css;
}

int openOnSettingsPages(std::vector<std::string>& pages, const std::string& path)
{
    if (pages.size() < 3)
        pages.resize(3);
    // An empty path never matches, though unused pages are empty too; it is pushed in as a new
    // first page.
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (!path.empty() && pages[i] == path)
            return static_cast<int>(i);
    // Moving from the end keeps each entry until it has been copied: a, b, c with d opened becomes
    // d, a, b.
    for (std::size_t i = pages.size() - 1; i > 0; --i)
        pages[i] = pages[i - 1];
    pages[0] = path;
    return 0;
}

std::optional<std::string> emptyScopeBook(const std::string& scope, bool scopeHasBooks,
                                          const std::vector<std::string>& projectBooks)
{
    if ((scope != "single" && scope != "multiple") || scopeHasBooks || projectBooks.empty())
        return std::nullopt;
    return projectBooks.front();
}

} // namespace qs::window
