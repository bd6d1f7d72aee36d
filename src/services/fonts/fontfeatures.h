// The features a font file declares, as the features dialog lists them: one
// row per feature tag with its name, its value names and the kind of control
// that edits it, the font's languages and the defaults each language sets;
// and the feature text a set of chosen values gives back.
#pragma once

#include "services/fonts/fontref.h"
#include "services/fonts/ttfont.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qs {

struct FontFeatureRow {
    enum class Kind { Check, Choice, Number };
    std::string tag;
    std::string name;
    std::map<int, std::string> values; // value -> name (may be empty)
    std::string tooltip;               // Pango markup (may be empty)
    Kind kind = Kind::Check;
};

struct FontFeatureList {
    std::vector<FontFeatureRow> rows;                // in tag order
    std::vector<std::string> languages;              // in tag order
    FeatMap defaults;                                // Graphite: first listed value of each feature
    std::map<std::string, FeatMap> languageDefaults; // Graphite: per-language settings
};

// The features of a read font file: its Graphite tables when graphite is
// set, else its OpenType tables (value names only for character variants).
FontFeatureList fontFeatureList(const TTFont& font, bool graphite);

// The feature text for the chosen values: "language=" and the language
// first when one is chosen (whose settings then are the defaults), then
// tag=value for each feature whose value differs from its default, joined
// by ", ". A feature without a default counts as 0.
std::string fontFeatureText(const FontFeatureList& list, const std::optional<std::string>& language,
                            const std::map<std::string, int>& values);

} // namespace qs
