// The program's Strong's data: the term information ("strongs_info.xml"),
// the Strong's cross-reference list ("strongs.xml", an XML list), the
// project's term renderings ("TermRenderings.xml") and, optionally, its word
// analyses ("WordAnalyses.xml"). It gives cross-reference notes from the
// source "strongs", the numbers and search patterns with which the book
// transformations mark Strong's numbers in the text (StrongsData), and the
// Strong's index book.
#pragma once

#include "services/book/usfm.h"
#include "typeset/xrefs.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs {

class ViewModel;
class VersantoSettings;

// One stem with the prefixes and suffixes its analyses give.
class WordForm {
public:
    WordForm(std::string stem, std::optional<std::string> prefix, std::optional<std::string> suffix);
    // Takes an analysis of the same stem when its prefix or suffix already
    // fits (adding the other); false when refused.
    bool merge(const std::string& stem, const std::optional<std::string>& prefix,
               const std::optional<std::string>& suffix);
    // "(pre1|pre2)stem(suf)" (pieces as literal text, shorter first).
    std::string pattern() const;

    std::string stem;
    std::optional<std::set<std::string>> prefixes, suffixes;
};

// A stem with its forms.
class WordForms {
public:
    explicit WordForms(std::string stem) : stem(std::move(stem)) {}
    void merge(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix);
    // "(" + the forms' patterns and the bare stem joined by "|" + ")".
    std::string pattern() const;

    std::string stem;
    std::vector<WordForm> forms;
};

// What the index book takes of the settings.
struct StrongsIndexSettings {
    bool srcLang = false, translit = false, renderings = true, defn = false, notes = false, keyVref = false;
    bool hebrew = true, greek = true, index = true, noComments = false;
    std::string wildcards; // "remove", "hyphen" or other (keep)
    std::string majorLang; // term information language
    std::string title;     // index_book_title
    std::string hebrewTitle = "Hebrew", greekTitle = "Greek", reverseTitle = "Index";
    std::optional<std::filesystem::path> fallbackRenderings; // another project's TermRenderings.xml
    const VersantoSettings* settings = nullptr;              // collation and index letters
};

class StrongsXrefs : public XMLXrefs, public StrongsData {
public:
    struct Options {
        std::filesystem::path xmlfile;                  // "strongs.xml"
        std::filesystem::path infofile;                 // "strongs_info.xml"
        std::optional<std::filesystem::path> cacheDir;  // the per-user cache (default: the user's)
        std::set<std::string> filter;                   // books notes may name (empty: all)
        std::optional<std::filesystem::path> localfile; // the project's term renderings
        std::optional<std::filesystem::path> wanal;     // the project's word analyses
        std::shared_ptr<inkstave::Environment> env;     // the note environment
        bool shownums = false, rtl = false, shortrefs = false;
        std::string lang; // term information language ("" : und)
    };
    explicit StrongsXrefs(const Options& opts);

    struct Term {
        std::optional<std::string> btid, lemma, head, translit;
        std::optional<std::vector<std::string>> def;
        std::string trans;
        std::vector<std::string> local;
        std::string notes;
        std::string _defn;
    };
    std::map<std::string, Term> strongs;      // number -> term
    std::map<std::string, std::string> btmap; // term id (NFC) -> number
    std::optional<std::map<std::string, std::set<std::string>>> revwds;
    std::map<std::string, WordForms> wfi; // stem -> its forms
    std::string lang;

    // ---- StrongsData ----
    std::vector<std::string> getstrongs(const inkstave::RefItem& ref) override;
    std::string addregexes(const std::string& num, const std::optional<std::string>& script) override;

    void loadinfo(const std::string& language);
    void loadlocal(const std::optional<std::filesystem::path>& renderings, bool addfilter,
                   const std::optional<std::filesystem::path>& wanal);
    void _readTermRenderings(const std::filesystem::path& file, bool local, bool gatherReverse, bool addfilter);
    void _readWordAnalysis(const std::filesystem::path& file);

    // Writes the index book (UTF-8) to outfile.
    void generateStrongsIndex(const std::string& bkid, int cols, const std::filesystem::path& outfile, bool onlylocal,
                              const StrongsIndexSettings& st);

protected:
    XrefEntries simplify(XrefEntries items) const override { return items; }

private:
    std::filesystem::path infofile_;
    bool localRead_ = false;
};

// The view's Strong's data and index book, plugged into the view model.
void registerStrongs();
// Settings of the index from the view (variables, switches, fallback project).
StrongsIndexSettings strongsIndexSettings(ViewModel& view);

} // namespace qs
