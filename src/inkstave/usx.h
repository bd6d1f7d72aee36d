// A scripture document: the root of a USX element tree with the grammar it
// was read with and, for USFM input, the problems met. Reads a book by its
// file extension and writes it back as USX or USFM.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usfmparser.h"
#include "inkstave/usjproc.h"
#include "inkstave/usxcursor.h"
#include "inkstave/usxmilestones.h"
#include "inkstave/usxwalk.h"
#include "inkstave/utils.h"
#include "inkstave/versification.h"
#include "inkstave/xmlutils.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkstave {

namespace validating {
struct ValidatingGrammar;
class Failure;
} // namespace validating

inline constexpr const char* kToolkitVersion = "0.4";

// Lower-case extension with its dot -> format name ("usx", "usfm", "usfm3.0", "usj").
const std::string* fileFormat(std::string_view ext);

struct ReadOptions {
    std::optional<std::string> informat;         // default: from the extension
    std::shared_ptr<Grammar> grammar;            // default: built-in tables plus "markers.ext" beside the file
    std::vector<std::filesystem::path> extfiles; // marker extension files merged into a new grammar
    bool strict = false;
    bool keepparser = false;
    Tagger tagger;
    ElementFactory elfactory;
    // The validating reader: USFM read by the parser compiled from the
    // annotated grammar (validating/validating.h) in place of the ordinary
    // one. Its grammar: altgrammar when given, else gramfile (default
    // "usx.rng" beside the toolkit) with the extension files applied.
    bool altparser = false;
    std::optional<std::filesystem::path> gramfile;
    std::shared_ptr<const validating::ValidatingGrammar> altgrammar;
    double timeout = 10000000.0; // seconds, for the validating reader
};

class USX {
public:
    USX() = default;
    explicit USX(ElementPtr root, std::shared_ptr<Grammar> grammar = {},
                 std::optional<std::vector<Problem>> errors = std::nullopt);

    ElementPtr xml;
    std::shared_ptr<Grammar> grammar;
    // Problems of a USFM input; nullopt for USX input.
    std::optional<std::vector<Problem>> errors;
    // The parser, when read with keepparser (its lexer's lengths stay readable).
    std::unique_ptr<USFMParser> parser;
    // The compiled validating parser, when read through it.
    std::shared_ptr<const validating::ValidatingGrammar> altgrammar;

    // USX text (a path is read when the text names an existing file).
    static std::unique_ptr<USX> fromUsx(const std::string& src, const ElementFactory& factory = {},
                                        std::shared_ptr<Grammar> grammar = {});
    // USFM text (readsrc rules: a short single line names a file).
    static std::unique_ptr<USX> fromUsfm(const std::string& src, const ReadOptions& opts = {});
    // USFM given as the book's text itself.
    static std::unique_ptr<USX> fromUsfmText(std::string text, const ReadOptions& opts = {});
    // USFM read by the validating parser (opts.altparser); a text that does
    // not fit the grammar raises validating::NoParseError.
    static std::unique_ptr<USX> fromUsfmAlt(std::string text, const ReadOptions& opts);
    // USJ (readsrc rules: a short single line names a file). Malformed JSON
    // raises nlohmann::json::parse_error (out_of_range for a number beyond
    // a double), a missing key or what USX cannot hold UsjError.
    static std::unique_ptr<USX> fromUsj(const std::string& src, const ElementFactory& factory = {},
                                        std::shared_ptr<Grammar> grammar = {});
    static std::unique_ptr<USX> fromUsjText(std::string_view json, const ElementFactory& factory = {},
                                            std::shared_ptr<Grammar> grammar = {});

    ParentElement* getroot() const { return xml.get(); }
    std::unique_ptr<USX> copy() const;

    // Indents the tree in place and returns the USX text.
    std::string outUsx();
    // Writes USX to a file (atomically).
    void outUsx(const std::filesystem::path& file, Flush flush = Flush::Now);
    std::string outUsfm(const Grammar* grammar = nullptr, UsfmWriteOptions opts = {});
    void outUsfm(const std::filesystem::path& file, const Grammar* grammar = nullptr, UsfmWriteOptions opts = {},
                 Flush flush = Flush::Now);
    // The grammar-driven writer: the USFM that the annotated grammar writes
    // for the tree, or nullopt (with the failure when asked) when the tree
    // does not fit the grammar.
    std::optional<std::string> outUsfmAlt(const ParentElement& grammarDoc,
                                          std::optional<std::string> outversion = std::nullopt,
                                          validating::Failure* failure = nullptr) const;
    // The tree as a USJ object.
    UsjObject outUsj() const;
    // USJ text indented by 2; non-ASCII escaped with ensureAscii.
    std::string outUsjText(bool ensureAscii = false) const;
    void outUsj(const std::filesystem::path& file, bool ensureAscii = false, Flush flush = Flush::Now) const;
    // Saves in the format of outformat or the extension (usx, usj, usfm,
    // usfm3.0). An unknown format raises std::invalid_argument and writes
    // nothing. addesids adds verse milestones first (USX only); flush as for
    // writeFileAtomic.
    bool saveAs(const std::filesystem::path& outfpath, std::optional<std::string> outformat = std::nullopt,
                const Grammar* grammar = nullptr, UsfmWriteOptions opts = {}, bool addesids = false,
                bool ensureAscii = false, Flush flush = Flush::Now);

    // The walk over the root.
    UsxIter iterusx(IterOptions opts = {}) { return UsxIter(*xml, std::move(opts)); }

    struct RefsOptions {
        bool addintro = false;
        bool titles = true;
        bool headers = true;
        bool chapters = true;
        ElementTest skiptest;
    };
    // A new document holding the passages of refs (those of other books are
    // skipped), sharing this document's grammar.
    std::unique_ptr<USX> getrefs(const std::vector<RefItem>& refs, const RefsOptions& opts) const;
    std::unique_ptr<USX> getrefs(const std::vector<RefItem>& refs) const { return getrefs(refs, RefsOptions{}); }
    // The plain text of each passage, one per line.
    std::string gettext(const std::vector<RefItem>& refs, const ElementTest& skiptest = {}) const;

    // Renumbers from srcvrs into tgtvrs; with no srcvrs, from the base
    // numbering into tgtvrs.
    void reversify(const Versification* srcvrs, const Versification* tgtvrs, bool keep = false, bool chnums = false);
    ParentElement* addesids(bool force = false);
    // Runs the reference annotation once; later calls do nothing.
    void addorncv();
    void addindexes();
    std::optional<Bridges> bridges;
    bool addorned = false;
    Indexes indexes;

    // The root's version attribute as numbers, or nullopt.
    std::optional<Version> version() const;
    void setVersion(const std::string& v);
    void setVersion(const Version& v);
    // Code of the first book element, or nullopt.
    std::optional<std::string> book() const;

    void canonicalise(std::optional<std::string> version = std::nullopt);
    void regularise(bool qsx = false);
};

// Reads a book by its extension (or opts.informat): USX or USFM. nullptr when
// no format applies. Without a grammar, a "markers.ext" beside the file extends
// the built-in marker tables.
std::unique_ptr<USX> readFile(const std::filesystem::path& infpath, const ReadOptions& opts = {});
// The options readFile reads a USFM file with: without a grammar, one of the
// built-in tables extended by the extension files and "markers.ext" beside it.
ReadOptions usfmReadOptions(const std::filesystem::path& infpath, const ReadOptions& opts);

// USFM text written as USX to outfile while it is read: the finished
// top-level elements of a long book are tidied (cleanup, and canonicalise
// when canonical), indented, written and let go, so the memory is that of the
// text and the elements in progress. The root gets version (else "3.1" when
// it has none). The same file as readFile, setVersion, canonicalise and
// outUsx; the problems met, as a document's. Nothing is written, and nullopt
// returned, for a book whose root changes after its start tag was written (the
// whole-tree path then applies). A strict reader's UsfmError and write errors
// raise, and an existing outfile stays as it was.
std::optional<std::vector<Problem>> writeUsfmAsUsx(std::string text, const ReadOptions& opts,
                                                   const std::filesystem::path& outfile,
                                                   const std::optional<std::string>& version, bool canonical);
// The same as USJ: the same file as readFile, setVersion, canonicalise and
// outUsj; nullopt (nothing written) also for a book with an attribute
// named "marker" or "content", which the object form writes.
std::optional<std::vector<Problem>> writeUsfmAsUsj(std::string text, const ReadOptions& opts,
                                                   const std::filesystem::path& outfile,
                                                   const std::optional<std::string>& version, bool canonical,
                                                   bool ensureAscii);

} // namespace inkstave
