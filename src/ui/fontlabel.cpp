/*
 * Makes a font button's label from a font reference; a style text that is set and not empty wins
 * over the flags.
 */
#include "ui/fontlabel.h"

#include "services/i18n.h"

#include <vector>

namespace qs {

std::string fontStyleLine(const FontRef& font)
{
    if (font.style && !font.style->empty())
        return *font.style;
    // Faked styles come before real ones: the feature "embolden" with isItalic set gives "(bold)
    // Italic", and no flag at all gives an empty line.
    std::vector<std::string> parts;
    if (font.feats.contains("embolden"))
        parts.push_back("(bold)");
    if (font.feats.contains("slant"))
        parts.push_back("(italic)");
    if (font.isBold)
        parts.push_back("Bold");
    if (font.isItalic)
        parts.push_back("Italic");
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

std::string fontButtonLabel(const std::optional<FontRef>& font)
{
    if (!font)
        return _("Set Font...");
    return font->name + "\n" + fontStyleLine(*font);
}

} // namespace qs
