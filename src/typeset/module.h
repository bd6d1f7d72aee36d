// Module documents: USFM written by the user (a reading plan, a lectionary, a
// topical booklet) that pulls passages out of the project's books by
// reference. Flattening replaces the reference paragraphs ("ref", "refnp")
// by the text of those passages, applies "rep" replacements, follows "inc"
// switches of what passages include, reads other modules named by "mod"
// paragraphs (guarded against cycles and deep nesting) and localises
// references written "$a(JHN 3:16)" in the text.
#pragma once

#include "inkstave/reference.h"
#include "inkstave/xmlutils.h"
#include "services/base/error.h"
#include "services/book/changes.h"
#include "typeset/typeseterror.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace inkstave {
class Grammar;
class ParentElement;
} // namespace inkstave

namespace qs {

class Usfm;
class UsfmCollection;
class VersantoSettings;

// A reference line that does not read; the flattening stops.
class ModuleError : public TypesetError {
public:
    using TypesetError::TypesetError;
};

// One row of what passages may include.
struct ModuleExclusion {
    std::string code;                // "x", "f", "s", "p"
    std::vector<std::string> styles; // empty: any
    std::string setting;             // TeX-model key ("" : none)
    bool sense = true;               // the setting includes when set
    std::string element;             // element tag
};
const std::vector<ModuleExclusion>& exclusionmap();

class Module {
public:
    struct Context {
        UsfmCollection* books = nullptr;               // the project's parsed books
        std::shared_ptr<inkstave::Grammar> grammar;    // the project's grammar (null: built-in markers)
        const VersantoSettings* settings = nullptr;    // project settings (reference mode, LDML)
        std::shared_ptr<inkstave::Environment> refenv; // the project's reference environment
        // The TeX model's value of a setting (null: no model, see testexclude).
        std::function<std::optional<std::string>(const std::string& key)> setting;
        // Where problems go (cycles, missing modules, unreadable references).
        ErrorFn report;
    };

    // The module at path (its text read as UTF-8 unless given), through the
    // "module" change rules when given.
    Module(const std::filesystem::path& path, Context ctx, const std::optional<std::string>& text = std::nullopt,
           const ChangeList* changes = nullptr, ErrorFn changeError = {});
    ~Module();

    // Flattens the document in place; a reference line that does not read
    // raises ModuleError.
    void parse();
    // The document (flattened after parse).
    Usfm& doc() { return *doc_; }
    std::unique_ptr<Usfm> release() { return std::move(doc_); }
    // Parse problems of the module text ("message in REF at line L char C").
    std::vector<std::string> problems() const;
    // Book codes named by "ref" and "refnp" paragraphs.
    std::set<std::string> getBookRefs();
    // One localised reference: type "a", "s", "l" or "" (the reference mode).
    std::string localref(const std::string& type, const std::string& text) const;
    // Whether the configuration excludes the row.
    bool testexclude(const ModuleExclusion& row) const;
    // The passage of ref without the excluded elements (null: nothing),
    // headed by a milestone "zvid" that says where it comes from (book,
    // chapter, first verse and the book's short name as "h").
    std::unique_ptr<inkstave::ParentElement> get_passage(const inkstave::RefItem& ref,
                                                         const std::vector<const ModuleExclusion*>& exclusions);

    // Modules being read, outermost first (for the cycle guard).
    std::vector<std::filesystem::path> chain;
    static constexpr std::size_t kMaxDepth = 16;

private:
    std::filesystem::path path_;
    Context ctx_;
    std::unique_ptr<Usfm> doc_;
    std::string mode_ = "a";
    inkstave::RefList readList(const std::string& text) const;
    inkstave::ElementPtr sourceMark(const inkstave::ParentElement& at, const std::string& book,
                                    std::optional<int> chapter, std::optional<int> verse) const;
};

} // namespace qs
