// Cross-reference notes that are not in the translation's own text: lists of
// cross-references (".xre", ".xrf" and XML lists) and translated checking
// questions, gathered per book into a trigger map (a verse or verse bridge
// -> the note text inserted there) and written as the book copy's
// ".triggers" file, which the TeX macros read to place the notes at their
// verses.
//
// Every list is in the "eng" versification; references are mapped into the
// project's versification when the notes are made (revrsf).
#pragma once

#include "inkstave/reference.h"

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace inkstave {
class Versification;
}

namespace qs {

class Usfm;
class TexModel;
class VersantoSettings;
class StrongsXrefs;

// Verse (or verse bridge) -> the note text to insert there. A note added
// for a reference already present is appended to its text.
class TriggerMap {
public:
    struct Entry {
        inkstave::RefItem ref;
        std::string text;
    };
    void add(const inkstave::RefItem& ref, const std::string& note);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    // The text stored for a reference, or null.
    const std::string* find(const inkstave::RefItem& ref) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The references of r mapped from the "eng" versification into vrs (through
// the base numbering); unchanged without vrs or when "eng" is not found.
inkstave::RefItem revrsf(const inkstave::RefItem& r, const inkstave::Versification* vrs);
inkstave::RefList revrsf(const inkstave::RefList& r, const inkstave::Versification* vrs);

// Reads references leniently: a text that does not read gives none.
inkstave::RefList readRefsLenient(std::string_view text, const inkstave::RefReadOptions& opts = {});

// The note environment and template shared by every list reader.
class BaseXrefs {
public:
    BaseXrefs(std::shared_ptr<inkstave::Environment> env, bool rtl, bool shortrefs);
    virtual ~BaseXrefs() = default;

    // Adds the notes of book bk to triggers. doc: the parsed book (its
    // verse bridges gather the notes of their verses), or null; vrs: the
    // project's versification, or null.
    virtual void process(const std::string& bk, TriggerMap& triggers, Usfm* doc,
                         const inkstave::Versification* vrs) = 0;

    std::shared_ptr<inkstave::Environment> env;
    bool rtl = false;
    bool shortrefs = false;
    // Books the notes may point to; empty: any.
    std::set<std::string> filter;
    // The list's credit text (".xrf" "attribution" or "copyright" lines).
    std::string xrefcopyright;

    // "\x - \cat strongs\cat*\xo <origin>\u00A0\xt <refs>\x*"
    static std::string note(const std::string& origin, const std::string& refs);

protected:
    // The origin of a note for key (re-versified): the key without book, or
    // with shortrefs the verse (a range: first and last verse).
    std::string origin(const inkstave::RefItem& key) const;
    // References written with the note environment, book names at level 2,
    // optionally relative to a context.
    std::string writeRefs(const inkstave::RefList& refs, const inkstave::Ref* context = nullptr,
                          const std::string& start = "book") const;
    // The references to books of the filter, in order.
    inkstave::RefList filtered(const inkstave::RefList& refs) const;
};

// ".xrf" lists ("{GEN.1.1} {JHN.1.1} ..." per line; "copyright=..." lines)
// and, with StandardXrefs, ".xre" lists ("GEN 1:1|JHN 1:1|HEB 11:3").
class XrefFileXrefs : public BaseXrefs {
public:
    XrefFileXrefs(std::shared_ptr<inkstave::Environment> env, int listsize, bool rtl, bool shortrefs);
    // Reads the list text (UTF-8).
    virtual void readdat(const std::string& text);
    // Reads a list file through the per-user cache (cacheDir; none: the
    // user's): a cached list made from this very file is used, a stale,
    // unreadable or ill-shaped one is made again.
    void readFile(const std::filesystem::path& file, const std::optional<std::filesystem::path>& cacheDir = {});
    // The read list as JSON and back (a value of another shape throws).
    nlohmann::json toJson() const;
    void fromJson(const nlohmann::json& j);
    void process(const std::string& bk, TriggerMap& triggers, Usfm* doc, const inkstave::Versification* vrs) override;

    struct Key {
        inkstave::RefItem key;
        std::vector<inkstave::RefList> entries; // in rank order
        bool gathered = false;                  // a bridge's: each verse's entries already cut to the list size
    };
    // Book code -> its keys in file order.
    std::map<std::string, std::vector<Key>> data;
    int listsize = 0;

protected:
    void addKey(inkstave::RefItem key, std::vector<inkstave::RefList> entries);
    // Keys of the verses of each verse bridge of doc gathered under the bridge.
    void _addranges(const std::string& bk, Usfm& doc);
};

class StandardXrefs : public XrefFileXrefs {
public:
    using XrefFileXrefs::XrefFileXrefs;
    void readdat(const std::string& text) override;
};

// One entry of an XML key's list: a reference item or a group of entries,
// each with an optional Strong's number ("G25", "H157") and style.
struct XrefEntry {
    std::optional<std::string> num;
    std::optional<std::string> style;
    bool group = false;
    inkstave::RefList refs;       // a reference item's references
    std::vector<XrefEntry> items; // a group's entries
};
using XrefEntries = std::vector<XrefEntry>;

// Orders Strong's numbers by their digits (Greek and Hebrew interleaved),
// then by letter; unnumbered entries first, in their order (a stable sort).
void sortByNumber(XrefEntries& list);
// Numeric value of a Strong's number's digits (0 when none).
long strongsValue(const std::string& num);

// XML lists: <xref ref="GEN 1:1"><ref strongs="G25" style="crossref">JHN
// 3:16</ref><refgroup strongs="H157">...</refgroup></xref>.
class XMLXrefs : public BaseXrefs {
public:
    XMLXrefs(std::shared_ptr<inkstave::Environment> env, bool shownums, bool rtl, bool shortrefs);
    // Reads a list document; a malformed one raises ProjectXmlError.
    void readxml(std::string_view xml, const std::string& name);
    // Reads a list file through the per-user cache, as XrefFileXrefs does.
    void readFile(const std::filesystem::path& file, const std::optional<std::filesystem::path>& cacheDir = {});
    nlohmann::json toJson() const;
    void fromJson(const nlohmann::json& j);
    void process(const std::string& bk, TriggerMap& triggers, Usfm* doc, const inkstave::Versification* vrs) override;

    // Book code -> first verse (bcv) -> (key, entries).
    struct Key {
        inkstave::RefItem key;
        XrefEntries list;
    };
    std::map<std::string, std::map<std::int64_t, Key>> data;
    bool shownums = false;
    // Strong's numbers whose entries are shown; none: every entry.
    std::optional<std::set<std::string>> strongsfilter;

    // The rendering of a key's list (empty when nothing remains).
    std::string _procnested(const XrefEntries& list, const inkstave::RefItem& key,
                            const inkstave::Versification* vrs) const;
    // A's list receives B's (groups and items matched by number).
    static void _updatedat(XrefEntries& a, const XrefEntries& b);

protected:
    // How a key's entries are kept: plain lists gather the top-level
    // reference items into one unnumbered group.
    virtual XrefEntries simplify(XrefEntries items) const;
    // Verse bridges of doc not yet keys get the merged lists of their verses.
    void _addranges(const std::string& bk, Usfm& doc);
    std::string renderEntry(const XrefEntry& e, const inkstave::RefItem& key, const inkstave::Versification* vrs) const;
};

// The job's cross-reference source: picks the reader for the configured
// list and adds each book's notes.
class Xrefs {
public:
    struct Options {
        std::set<std::string> filter;                    // books the notes may name (empty: all)
        std::filesystem::path prjdir;                    // the project folder
        std::optional<std::filesystem::path> customFile; // the custom list
        int listsize = 0;                                // entries per note (0: the first)
        std::string source;                              // list source name ("strongs...", a file name)
        std::optional<std::filesystem::path> localFile;  // the project's term renderings
        bool shownums = false;                           // Strong's numbers in notes
        bool shortrefs = false;                          // origins show the verse only
        std::filesystem::path datadir;                   // the program's data folder (lists in "xrefs")
        std::shared_ptr<inkstave::Environment> env;      // the project's reference environment
        bool rtl = false;                                // right-to-left text
        const VersantoSettings* settings = nullptr;      // the project settings
        StrongsXrefs* strongs = nullptr;                 // Strong's data already loaded (the view's)
        std::optional<std::filesystem::path> cacheDir;   // the per-user cache (default: the user's)
    };
    explicit Xrefs(Options opts);
    ~Xrefs();

    // The note environment of the options: separators of notes, no-break
    // space after the book, the verse identifier.
    static std::shared_ptr<inkstave::Environment> noteEnv(const inkstave::Environment& base, bool rtl,
                                                          const std::string& verseident);

    // Adds the notes of bk (doc: the parsed book, or null).
    void process(const std::string& bk, TriggerMap& triggers, Usfm* doc);
    // The list file used (none: no reader, no notes).
    const std::optional<std::filesystem::path>& listFile() const { return file_; }
    BaseXrefs* reader() { return reader_; }

private:
    Options opts_;
    std::optional<std::filesystem::path> file_;
    std::unique_ptr<BaseXrefs> own_;
    BaseXrefs* reader_ = nullptr;
    const inkstave::Versification* vrs_ = nullptr;
};

// Options of the question notes.
struct QuerentOptions {
    std::string lang;      // the language tag of the questions (compared exactly)
    bool rtl = false;      // right-to-left text
    bool overview = false; // include overview questions
    bool numbered = false; // "n. " before each question
    bool showRefs = false; // "(reference) " before each question
};
// Adds the book's translated checking questions ("pluginData/Querent/
// Querent/Translated Checking Questions for <bk>.xml" in the project
// folder) as extended footnotes. A missing file adds nothing; a malformed
// one raises ProjectXmlError.
void querent(TriggerMap& triggers, const std::string& bk, const std::filesystem::path& prjdir,
             const QuerentOptions& opts, Usfm* doc);

// Writes the entries of bk in reference order as "\AddTrigger GEN1.1",
// the note and "\EndTrigger" (atomically).
void outtriggers(const TriggerMap& triggers, const std::string& bk, const std::filesystem::path& outpath);
// The trigger-file form of a reference: GEN1.1, GEN1.3-4, GEN1.31-2.3.
std::string triggerRef(const inkstave::RefItem& r);

} // namespace qs
