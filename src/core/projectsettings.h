// One project folder of the scripture-editing application, read at once: its
// settings file, language data (LDML), book names and versification file,
// and what a folder without settings implies (the book file-name pattern,
// the books present, a guid). Read-only after construction except for the
// guid that createGuid may add.
#pragma once

#include "core/value.h"
#include "services/book/refenv.h"
#include "services/files/projectxml.h"
#include "services/viewapi.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

// The namespace of the program's private extension elements in LDML files
// (caller lists, fonts).
inline constexpr const char* kLdmlPrivateNs = "urn:quireset:ldml";

// Ids and names taken from project files that become paths (book file names
// from the pattern, language and versification file names, project and
// configuration ids) pass isSafeId (services/viewapi.h) first.

class VersantoSettings {
public:
    using SettingsMap = std::map<std::string, Value, std::less<>>;

    // Reads the folder. A folder that cannot be listed raises
    // std::filesystem::filesystem_error; a settings, book-names or LDML file
    // that is not well-formed XML raises ProjectXmlError.
    explicit VersantoSettings(std::filesystem::path prjdir);

    const std::filesystem::path& prjdir() const { return prjdir_; }

    // The whole settings map (element name -> value; absent for an empty
    // element). "Encoding" is the number 65001 when the file gives none;
    // "DefaultFontSize" is a number when the LDML names a font.
    const SettingsMap& settings() const { return settings_; }
    // The value as text, or nothing when the key is missing or absent.
    std::optional<std::string> get(std::string_view key) const;
    std::string get(std::string_view key, std::string_view dflt) const;
    // The value; throws std::out_of_range when the key is missing.
    const Value& operator[](std::string_view key) const;

    // The book's file name: the one found by the books-present step, else
    // the pattern's name with the book's code ("0" for an id without one).
    // Empty when the made name would not be a plain file name.
    std::string getBookFilename(std::string_view bookid) const;
    // The first book after bookid in slot order (from the first slot when
    // bookid is not in the table) whose file exists, or nothing.
    std::optional<std::string> getABook(std::string_view bookid = {}) const;
    // The book's name at level 0 long, 1 short, 2 abbreviation, or the id.
    std::string getLocalBook(std::string_view bookid, int level = 0) const;

    // A localised day or month name for a key "ldml.month.jan" or
    // "ldml.day.sun" at a length letter ("a" short, "s" abbreviated, "l"
    // wide); the third piece of the key when there is none.
    std::string get_ldml(std::string_view length, std::string_view key) const;
    // The LDML element at a path below its root, or nullptr.
    const XmlNode* find_ldml(std::string_view path) const;
    // The collation rules element (its text holds the tailoring), or nullptr.
    // This and the reference environment are made once, when the folder is
    // read.
    const XmlNode* getCollation() const;
    // The index characters, or nothing without an index exemplar set.
    // Minimal form: the set is split into single characters, {strings} and
    // ranges a-z; the full set flattener replaces it later.
    std::optional<std::vector<std::string>> getIndexList() const;
    // The project's reference environment: its book names (long, short,
    // abbreviation; name prefixes read back in any case) and the separators
    // of its settings. Made once; copies share the name tables.
    const VXEnvironment& getRefEnvironment() const;
    // Full path -> archive name of "Settings.xml", "BookNames.xml",
    // "qsxSettings.xml" and the LDML file that exist, in that order.
    std::vector<std::pair<std::filesystem::path, std::string>> getArchiveFiles() const;

    // Makes, stores and returns a new guid; sets saveme.
    std::string createGuid();
    // Writes the whole settings map as a settings file (atomically).
    void saveAs(const std::filesystem::path& file) const;

    // The books-present step and the inference step.
    void calcbookspresent(bool inferred = false, bool forced = false);
    void inferValues(bool forced = false);

    // Public state, as the other parts read it.
    std::optional<std::string> langid;          // set by the LDML step
    std::string dir = "left";                   // text direction, "left" or "right"
    bool saveme = false;                        // a guid was made
    std::map<std::string, std::string> bookmap; // book id -> file name
    std::map<std::string, std::array<std::string, 3>> bookStrs;
    std::map<std::string, std::string> bkNames; // name prefix -> book id
    bool hasLocalBookNames = false;
    std::optional<std::string> versification; // file name in the folder
    // What was refused or ignored while reading (unsafe names and the like),
    // one message per problem, naming the file.
    std::vector<std::string> problems;

    const XmlNode* ldml() const { return ldml_.get(); }

private:
    void note(std::string msg);
    std::shared_ptr<VXEnvironment> makeRefEnvironment() const;
    void readSettingsFile(const std::filesystem::path& file);
    void read_ldml();
    void read_bookNames(const std::filesystem::path& file);
    void default_bookNames();
    void set_versification();
    // The pattern parts when all three are usable, else nothing.
    struct Pattern {
        std::string pre, form, post;
    };
    std::optional<Pattern> pattern() const;
    std::string fromPattern(const Pattern& p, std::string_view bookid) const;
    bool inferPattern();
    std::vector<std::string> listNames(bool files) const;

    std::filesystem::path prjdir_;
    SettingsMap settings_;
    std::unique_ptr<XmlNode> ldml_;
    const XmlNode* collation_ = nullptr;
    std::shared_ptr<VXEnvironment> refenv_;
};

// A new guid: the 128-bit value of a time-based UUID in upper-case
// hexadecimal without separators or leading zeros.
std::string newGuid();

// The language id from a "LanguageIsoCode" value: ":" becomes "-" and each
// "-" followed by "-" or the end is dropped ("abc:Latn::" -> "abc-Latn").
std::string ldmlLangId(std::string_view isocode);

} // namespace qs
