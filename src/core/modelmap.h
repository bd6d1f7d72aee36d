// The settings vocabulary: every setting of a configuration with its key in
// the configuration file (section "/" option), the widget id under which the
// view holds it, its key in the TeX model, the category a selective settings
// import uses, and the conversion from the view's value to the TeX value.
// The table is read from "modelmap.tsv" in the data folder once and never
// changes.
#pragma once

#include "core/modelview.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qs {

// The conversions that the table names by kind. Custom rows have their own
// code, looked up by key.
enum class ConvKind {
    Plain,         // the view's value unchanged
    SwitchOn,      // "" when set, else "%"
    SwitchOff,     // "%" when set, else ""
    TrueFalse,     // "true" when set, else "false"
    FalseTrue,     // "false" when set, else "true"
    TextOrEmpty,   // the value, or "" when unset
    ColourTriple,  // "r g b" fractions with two decimals; arg: text when unset
    ProtectedText, // \uXXXX, \UXXXXXXXX and "://" protected for TeX
    FilePath,      // arg: file setting; arg2: file in the data folder when absent
    IncludeLines,  // arg: list file setting; arg2: enabling check box
    TexFont,       // the font reference's TeX form
    PageHeight,    // the page size's second dimension ("210mm" when unset)
    PageWidth,     // the page size's first dimension ("148mm" when unset)
    Custom,
};

struct Conversion {
    ConvKind kind = ConvKind::Plain;
    std::string arg;
    std::string arg2;
};

struct ModelInfo;

// A conversion written in code: the view (absent for a polyglot text's own
// values), the view's value of the row's widget and the TeX model (absent
// outside a TeX model).
using CustomConversion = std::function<Value(const ModelView* view, const Value& value, const TexLookup* tex)>;

struct ModelInfo {
    std::string texname; // equals the key
    std::optional<std::string> widget;
    std::optional<std::string> category;
    Conversion process;

    const std::string& key() const { return texname; }
    bool hasProcess() const { return process.kind != ConvKind::Plain; }
    // Derived keys end "_": they live only in the TeX model.
    bool isDerived() const;
    // Stored in a configuration file: has a widget and is not derived.
    bool isStored() const;
    std::string section() const;
    std::string option() const;

    // The TeX value of a view value (the row's conversion, or the value itself
    // for a plain row). Throws ConversionError when a number is needed and the
    // value does not read as one.
    Value convert(const ModelView* view, const Value& value, const TexLookup* tex = nullptr) const;
    // Reads the row's widget from the view and converts it.
    Value evaluate(const ModelView& view, const TexLookup* tex = nullptr) const;
};

class ModelMap {
public:
    // The one table, loaded on first use. Throws std::runtime_error when the
    // data file is missing or malformed.
    static const ModelMap& instance();
    // Builds a table from the text of a vocabulary file (for tests and tools).
    static ModelMap parse(std::string_view text, const std::string& origin);

    std::size_t size() const { return rows_.size(); }
    const std::vector<ModelInfo>& rows() const { return rows_; }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

    // Lookup by key (= TeX name), exactly as spelled; nullptr when absent.
    const ModelInfo* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const ModelInfo& at(std::string_view key) const;
    // The stored row of a configuration file's section and option, matched
    // without regard to letter case; nullptr when it is not a setting here.
    const ModelInfo* findStored(std::string_view section, std::string_view option) const;
    // Every row that reads a widget id, in table order.
    std::vector<const ModelInfo*> rowsOfWidget(std::string_view wid) const;

private:
    std::vector<ModelInfo> rows_;
    std::unordered_map<std::string, std::size_t> byKey_;
    std::unordered_map<std::string, std::size_t> byStoredLower_;
    std::unordered_multimap<std::string, std::size_t> byWidget_;
    void index(const std::string& origin);
};

// The keys whose conversion is written in code.
const std::map<std::string, CustomConversion, std::less<>>& customConversions();

// Import check box -> category.
const std::vector<std::pair<std::string, std::string>>& importCategories();
// The categories selected by the ticked check boxes.
std::set<std::string> importCategorySet(const std::function<bool(const std::string& wid)>& ticked);
// Whether a selective import of these categories takes the row; an import of
// everything takes every stored row.
bool importTakes(const ModelInfo& row, const std::set<std::string>& categories, bool everything);

// Hook for font references: the TeX form of a font setting in its
// configuration form ("family|style|graphite|ctxspace|feat=val|...|language=xx").
// The font reference of the services layer plugs in here; until then the
// family, the language and the features are written directly.
std::string texFontFromConfig(const std::string& configForm, bool inArchive);

} // namespace qs
