// The model of the styles of one print configuration: a read-only base layer
// merged from a chain of ".sty" files and an editable override layer from the
// configuration's own sheet. Twenty-five keys are held in typed form and
// converted from and to their text by a table of converters. The model
// writes its overrides back as a difference file (only what differs from the
// base) and merges style changes between configurations.
//
// The key font holds the marker's font reference, built from its font keys
// when a record is read and written back as those keys.
//
// A deleted base value is kept in the override layer as `StyleUnset` and
// written to the difference file as the comment line "#!\Key" (a truth key is
// also written with its false form first, for readers that skip comments), so
// the deletion survives saving and reloading.
//
// The desktop editor derives from StyleEditor and only adds widgets: it may
// override setval, addMarker and create (see below).
#pragma once

#include "services/fonts/fontref.h"
#include "services/orderedmap.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qs {

class ViewApi;

// A base value deleted by the user.
struct StyleUnset {
    bool operator==(const StyleUnset&) const = default;
};

// A set of words with their positions; written in order of position.
using WordSet = std::map<std::string, int>;

using StyleValue = std::variant<std::string, double, bool, WordSet, FontRef, StyleUnset>;
using StyleRecord = OrderedMap<StyleValue>; // lower-cased key -> value
using StyleLayer = OrderedMap<StyleRecord>; // marker -> record

// Key kinds of the typed keys.
enum class FieldKind { Bool, Number, Points, Twelfths, Font, WordSet, Colour, File };
// The typed keys and their kinds.
const std::map<std::string, FieldKind>& fieldmap();
// Markers that stand for level 1 of a numbered family (q for q1).
const std::set<std::string>& styleAliases();
// The spelling of a key in the difference file (fontsize -> FontSize,
// occursunder -> Occursunder).
std::string spellKey(std::string_view key);

// Value constraints tested after loading.
class StyleConstraint {
public:
    virtual ~StyleConstraint() = default;
    virtual bool test(const StyleValue& v) const = 0;
    virtual std::string text() const = 0;
};
// key -> constraint.
const std::map<std::string, std::unique_ptr<StyleConstraint>>& styleConstraints();

// A value's text for messages and comparisons (typed values in short form).
std::string styleValueText(const StyleValue& v);

// The class of a marker from its typed record (see the plain-text mrktype of
// the style-sheet records); a found class is cached in the record.
std::optional<std::string> mrktype(StyleRecord& rec, std::string_view marker);

class StyleEditor {
public:
    explicit StyleEditor(ViewApi* model, const std::optional<std::filesystem::path>& basepath = std::nullopt);
    virtual ~StyleEditor() = default;

    ViewApi* model;
    StyleLayer basesheet;              // marker -> record: the base layer
    StyleLayer sheet;                  // marker -> record: the overrides
    std::optional<std::string> marker; // the current marker
    // Information messages (failed constraints). Hook for the logging unit;
    // nothing is reported while it is empty.
    std::function<void(const std::string&)> log;

    // A new editor of the same class with deep copies of both layers.
    std::unique_ptr<StyleEditor> copy() const;
    // The base layer becomes the records of that one file (empty without one).
    void reset(const std::optional<std::filesystem::path>& basepath = std::nullopt);
    // Reads a chain: every file but the last merged into the base layer key
    // by key, the last one into the emptied override layer; constraints are
    // tested on both. A missing file contributes nothing; a file that is not
    // UTF-8 raises std::runtime_error.
    void load(const std::vector<std::filesystem::path>& sheetfiles);
    // The override layer becomes the records read from the stream.
    void loadfh(std::istream& in);
    void loadText(std::string_view text);

    std::set<std::string> allStyles() const;
    std::set<std::string> allValueKeys(const std::string& m) const;
    // The merged record of a marker (deleted keys left out).
    StyleRecord asStyle(const std::string& m) const;
    std::map<std::string, StyleRecord> asStyles() const;

    std::optional<StyleValue> getval(const std::string& mrk, const std::string& key,
                                     const std::optional<StyleValue>& dflt = std::nullopt, bool baseonly = false,
                                     bool includebase = false) const;
    // Changes one override; an absent val deletes the key.
    virtual void setval(const std::string& mrk, const std::string& key, const std::optional<StyleValue>& val,
                        bool ifunchanged = false, const std::optional<std::string>& parm = std::nullopt,
                        bool mapin = false);
    bool haskey(const std::string& mrk, const std::string& key) const;
    virtual void addMarker(const std::string& mrk, const std::string& name);
    void set_legacy_types(const std::string& mrk);
    std::optional<std::string> get_font(const std::string& mrk, const std::string& style = "") const;
    void test_constraints(StyleLayer& layer);
    double _convertabs(const std::string& key, double val) const;

    // Writes the difference file. Other layers may be given in place of the
    // editor's own.
    void output_diffile(std::ostream& out, bool inArchive = false, const StyleLayer* sheet = nullptr,
                        const StyleLayer* basesheet = nullptr);
    std::vector<std::string> haschanged(const std::string& mrk, bool styleonly = false) const;
    // Three-way merge of newse's changes against basese into this editor.
    void merge(const StyleEditor& basese, const StyleEditor& newse);
    // Merges an imported editor's overrides into this one.
    void mergein(const StyleEditor& newse, bool force = false, const std::set<std::string>* exclfields = nullptr);

    // The typed form of a value read from text (or passed typed).
    StyleValue fromText(const std::string& key, const StyleValue& val,
                        const std::optional<std::string>& mrk = std::nullopt) const;
    // The text of a held value in the difference file.
    std::string toText(const std::string& key, const StyleValue& val) const;
    // A length with an optional unit (pt, in, mm, em, ex) in points.
    // ctx: a record being read, whose own FontSize is used first.
    double readLength(const StyleValue& val, const std::optional<std::string>& mrk = std::nullopt,
                      const StyleRecord* ctx = nullptr) const;
    bool eqVal(const std::optional<StyleValue>& a, const std::optional<StyleValue>& b, const std::string& key) const;

protected:
    // A new, empty editor of the object's own class on the model alone.
    virtual std::unique_ptr<StyleEditor> create(ViewApi* model) const;
    // The font of a marker from its font keys: FontName from the record just
    // read, else the override, else the base record; the other font keys from
    // the record just read, else the effective style.
    std::optional<FontRef> fromTeXStyle(const std::string& mrk, const StyleRecord* justRead) const;
    // Writes the font back as font keys of the override record of mrk:
    // FontName straight into the record, the other keys through setval.
    void updateTeXStyle(const std::string& mrk, const FontRef& font);

private:
    void refreshFont(const std::string& mrk);
    StyleLayer readSty(std::string_view text, const std::string& name) const;
    StyleLayer readStyFile(const std::filesystem::path& path) const;
    std::optional<double> fontsizePoints(const std::string& mrk, const StyleRecord* ctx) const;
};

} // namespace qs
