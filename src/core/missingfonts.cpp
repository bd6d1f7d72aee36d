/*
 * Picks the font uses to check by scope and words the result as one message.
 */
#include "core/missingfonts.h"

#include "core/view.h"
#include "services/i18n.h"

#include "inkstave/text.h"

namespace qs {

std::vector<MissingFont> missingFonts(const ViewModel& view, FontScope scope, const std::filesystem::path& runDir)
{
    std::vector<FontUse> uses = view.fontUses();
    if (scope == FontScope::Settings)
        std::erase_if(uses, [](const FontUse& u) { return u.kind != FontUse::Kind::Setting; });
    // Styles' uses are dropped before this point when only settings count. runDir goes to each
    // check, since a font file's relative name depends on it.
    return missingFontFamilies(uses, [&](const std::string& name) { return fontInstalled(name, runDir); });
}

std::string missingFontsMessage(const std::vector<MissingFont>& missing)
{
    if (missing.empty())
        return {};
    return _("Fonts that are not installed: ") + inkstave::join(missingFontLines(missing), "; ") +
           _(" (install them, or choose installed ones on the Fonts page)");
}

} // namespace qs
