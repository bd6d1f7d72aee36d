// The book model: one parsed scripture book (Usfm) with the operations the
// rest of the program needs on a whole book (the transformations are in
// booktransforms.cpp), and the per-project cache of parsed books
// (UsfmCollection, bookcache.cpp). Tree walks are in detail/treewalk.h, the link
// between style sheets and the USFM toolkit in stylemarkup.h.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/reference.h"
#include "inkstave/regex.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usfmlexer.h"
#include "inkstave/usx.h"
#include "inkstave/usxmilestones.h"
#include "inkstave/versification.h"
#include "inkstave/xmlutils.h"
#include "services/book/changes.h"
#include "services/book/refenv.h"
#include "services/book/stylemarkup.h"
#include "services/styles/stylesheet.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qs {

using inkstave::ParentElement;
using RefPos = inkstave::RefPos;

class Hyphenation;
class AdjListRows;

// What the book transformations need of the typesetting job's Strong's data.
class StrongsData {
public:
    virtual ~StrongsData() = default;
    // Strong's numbers ("G2316", "H0430") of a verse or verse range.
    virtual std::vector<std::string> getstrongs(const inkstave::RefItem& ref) = 0;
    // Cached search patterns, number -> pattern text.
    std::map<std::string, std::string> regexes;
    // The pattern for the renderings of a number ("" when none); also cached.
    virtual std::string addregexes(const std::string& strongs, const std::optional<std::string>& script) = 0;
};

// The rows of one book's adjustment list: 0 book, 1 reference, 2 paragraph
// number, 5 expansion percentage.
class AdjListRows {
public:
    virtual ~AdjListRows() = default;
    virtual std::vector<std::vector<std::string>> liststore() const = 0;
};

// A text rewrite of transform_text: an optional test on the element whose
// text or tail is rewritten, a pattern and its replacement template.
struct TextRule {
    std::function<bool(const ParentElement&)> test;
    inkstave::Regex pattern;
    std::string replacement;
};

// ---- one book ----

class Usfm {
public:
    static const std::set<std::string> nonvernacular; // otherpara, header, attribute

    explicit Usfm(std::unique_ptr<inkstave::USX> xml, std::shared_ptr<inkstave::Grammar> grammar = {},
                  std::optional<std::string> book = std::nullopt);

    // A book file (or, with informat, literal text). Without a grammar, the
    // grammar of sheet (or of no sheets: built-in markers and TeX commands). A file whose extension the toolkit does
    // not know is read as USFM. Null when nothing is read.
    static std::unique_ptr<Usfm> readfile(const std::string& fname, std::shared_ptr<inkstave::Grammar> grammar = {},
                                          std::optional<std::string> informat = std::nullopt,
                                          inkstave::ElementFactory elfactory = {}, Sheets* sheet = nullptr);
    // USFM text.
    static std::unique_ptr<Usfm> fromText(std::string text, std::shared_ptr<inkstave::Grammar> grammar = {});

    std::unique_ptr<inkstave::USX> xml;
    std::shared_ptr<inkstave::Grammar> grammar;
    std::optional<std::string> book;
    bool cvaddorned = false;
    std::vector<int> chapters;
    std::unordered_map<inkstave::Ref, inkstave::RefRange, inkstave::RefHash, inkstave::RefIdentical> bridges;
    std::map<std::string, ParentElement*> kpars;
    inkstave::ElementFactory factory;
    std::array<std::string, 3> tocs;

    ParentElement* getroot() const { return xml->getroot(); }
    std::string asUsfm(const inkstave::Grammar* grammar = nullptr) const;
    void asUsfm(const std::filesystem::path& file, const inkstave::Grammar* grammar = nullptr) const;
    std::string outUsx() const;

    // Tags every element with the reference in force (once).
    void addorncv(std::optional<inkstave::RefItem> curr = std::nullopt, inkstave::ElementFactory factory = {});
    // The top-level element holding a verse ("k" and a key: the keyword's
    // paragraph); null when not found. Requires addorncv.
    ParentElement* getcvpara(const std::string& chap, const std::string& verse);
    void readnames();
    std::map<std::string, int> getwords(std::map<std::string, int>* init = nullptr,
                                        const std::set<std::string>* constrain = nullptr, bool lowercase = false) const;
    std::set<std::string> getmarkers(ParentElement* root = nullptr, std::set<std::string>* acc = nullptr) const;
    void normalise();

    // ---- transformations a print job applies, in place ----
    // A new book (same grammar, no book code) holding the passages of refs,
    // with the introduction when addintro.
    std::unique_ptr<Usfm> getsubbook(const std::vector<inkstave::RefItem>& refs, bool addintro = true) const;
    // Moves the text from src to tgt versification (null src: from the base
    // numbering); published verse numbers for changed verses with vpvrse, and
    // chapter numbers where the chapter changes with vpchap. Both null: nothing.
    void reversify(const inkstave::Versification* src, const inkstave::Versification* tgt, bool vpvrse, bool vpchap);
    void stripIntro(bool noIntro = true, bool noOutline = true);
    void stripEmptyChVs(bool ellipsis = false);
    void versesToEnd();
    void removeGlosses(const std::set<std::string>& keys);
    void hyphenate(const Hyphenation& hyph, bool nbhyphens);
    void addStrongs(StrongsData& strongs, bool showall, const std::optional<std::string>& script = std::nullopt);
    void apply_adjlist(const std::string& bk, const AdjListRows* adjlist);
    void transform_text(const std::vector<TextRule>& rules, const std::vector<ParentElement*>& parts = {});
    std::optional<std::string> findScript() const;

private:
    std::string catOf(const ParentElement& el) const;
};

// ---- the per-project book cache ----

class UsfmCollection {
public:
    using BookMapper = std::function<std::optional<std::string>(const std::string& bk)>;

    // grammar: made from the project's style sheets (createGrammar); null:
    // the grammar of no sheets.
    // codepage: the project's "Encoding" setting (number text).
    UsfmCollection(BookMapper bkmapper, std::filesystem::path basedir, std::shared_ptr<inkstave::Grammar> grammar = {},
                   std::optional<std::filesystem::path> changes = std::nullopt, std::string codepage = "65001",
                   ErrorFn doError = printError);

    // The grammar made from the project's ordered style sheets.
    UsfmCollection(BookMapper bkmapper, std::filesystem::path basedir, Sheets& sheets,
                   std::optional<std::filesystem::path> changes = std::nullopt, std::string codepage = "65001",
                   ErrorFn doError = printError);

    BookMapper bkmapper;
    std::filesystem::path basedir;
    std::shared_ptr<inkstave::Grammar> grammar;
    std::optional<ChangeList> changes;
    std::string codepage;
    ErrorFn doError;

    // Reads the rules of the pass "initial". Whenever the rules differ from
    // those the cached books were read with (new, changed or gone), the
    // cache is emptied.
    void reload(std::optional<std::filesystem::path> changesfile);
    void setgrammar(std::shared_ptr<inkstave::Grammar> g);
    void setgrammar(Sheets& sheets);
    // The parsed book, or null (no file name, no file). Reader errors reach
    // the caller. Served from memory until the book file or the rules file
    // changes.
    Usfm* get(const std::string& bk);
    void clear(const std::string& bk);
    // The project's book names, made once: from "BookNames.xml" in basedir,
    // else from the \toc1-3 lines of every book file of the book table.
    std::unique_ptr<VXEnvironment> booknames;
    VXEnvironment& makeBookNames();
    std::set<std::string> get_markers(const std::vector<std::string>& bks);

private:
    struct Entry {
        std::unique_ptr<Usfm> usfm;
        std::filesystem::file_time_type mtime;
        bool fresh = false;
    };
    std::map<std::string, Entry> books_;
    std::optional<std::filesystem::path> changesfile_;
    std::filesystem::file_time_type changesmtime_{};
    bool changesExisted_ = false;
    std::string rulesKey_;
};

} // namespace qs
