// A font as the user chose it for a text: family, style, bold and italic,
// Graphite rendering and contextual spacing, features with values and a
// language, with its configuration, dialog, XeTeX, style-sheet and Pango
// text forms.
#pragma once

#include "services/base/error.h"
#include "services/fonts/ttfont.h"
#include "services/serviceserror.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qs {

// A feature text, configuration string or style-sheet value that cannot be
// read.
class FontRefFormatError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// A feature value: text as read, or a number (written in shortest form).
using FeatValue = std::variant<std::string, double>;
std::string featValueText(const FeatValue& v);

// Feature key -> value in insertion order; equality ignores the order.
class FeatMap {
public:
    using Item = std::pair<std::string, FeatValue>;
    FeatMap() = default;
    FeatMap(std::initializer_list<Item> items);
    void set(const std::string& key, FeatValue value); // keeps the place of an existing key
    bool erase(const std::string& key);
    const FeatValue* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool operator==(const FeatMap& o) const;

private:
    std::vector<Item> items_;
};

// The font keys of one style-sheet record. Keys are matched without regard
// to case.
class FontStyleRecord {
public:
    virtual ~FontStyleRecord() = default;
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    bool has(const std::string& key) const { return get(key).has_value(); }
};

// A record held in a map whose keys are lower case.
class MapStyleRecord : public FontStyleRecord {
public:
    explicit MapStyleRecord(std::map<std::string, std::string>& fields) : fields_(fields) {}
    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::map<std::string, std::string>& fields_;
};

class FontRef {
public:
    FontRef() = default;
    // Bold, Italic and Regular words of the style become flags or vanish.
    FontRef(std::string family, const std::optional<std::string>& style, bool isGraphite = false,
            bool isCtxtSpace = false, const std::optional<FeatMap>& feats = std::nullopt,
            std::optional<std::string> lang = std::nullopt);

    // Throws FontRefFormatError on a malformed string.
    static FontRef fromConfig(const std::string& config);
    static FontRef fromDialog(const std::string& family, const std::string& style, bool isGraphite, bool isCtxtSpace,
                              const std::string& featText,
                              const std::optional<std::pair<std::string, std::string>>& fake,
                              const std::string& stretch, const std::string& mapping);
    // Nothing when the record has no FontName.
    static std::optional<FontRef> fromTeXStyle(const FontStyleRecord& record);

    // (language, features) of a feature text over defaults.
    static std::pair<std::optional<std::string>, FeatMap>
    parseFeatString(const std::optional<std::string>& text, const FeatMap& defaults = {},
                    const std::map<std::string, FeatMap>& langDefaults = {});

    FontRef copy() const;
    void updateFeats(const std::string& text, bool keep = false);
    void updateTeXFeats(const std::string& text, bool keep = false);
    // The face for bold / italic built from this (regular) font; nothing when
    // the family has no regular face.
    std::optional<FontRef> fromStyle(bool bold, bool italic) const;
    TTFont::Ptr getTtfont() const;
    std::optional<std::string> getFake(const std::string& name) const;

    std::string asTeXFont(bool inArchive = false);
    // The name XeTeX looks the font up by: the family, followed by the style
    // words that no style flag stands for ("Noto Serif SemiBold").
    std::string texFontName() const;
    void updateTeXStyle(FontStyleRecord& record, const FontRef* regular = nullptr, bool inArchive = false,
                        const std::string& rootdir = "", bool force = false, bool noStyles = false);
    std::string asConfig() const;
    std::string asFeatStr() const;
    std::string getMapping() const;
    std::string asPango(const std::vector<std::string>& fallbacks, const std::optional<std::string>& size) const;

    // Family, style (unless ignored), Graphite flag, language and features.
    bool equals(const FontRef& other, bool ignoreStyle = false) const;
    bool operator==(const FontRef& other) const { return equals(other); }

    // Whether QUIRESETBADFONTS was set (read once); settable for tests.
    static bool badFonts();
    static void setBadFonts(bool on);

    std::string name;
    std::optional<std::string> style;
    bool isBold = false;
    bool isItalic = false;
    bool isGraphite = false;
    bool isCtxtSpace = false;
    FeatMap feats;
    std::optional<std::string> lang;

private:
    std::string styleText() const;
    std::string texFlags(const std::string& styleFlag, bool withBoldItalic) const;
    std::optional<std::string> styleFlag() const;
    std::vector<std::string> texFeaturePairs(const TTFont& reader) const;
};

// XeTeX's style flag for a style, or nothing.
std::optional<std::string> fontStyleFlag(const std::string& style);

} // namespace qs
