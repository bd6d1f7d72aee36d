// The project's list of hyphenated words: built from the editing
// application's "hyphenatedWords.txt", written as the TeX file the print job
// loads ("hyphen-<prjid>.tex" in shared/quireset), read back from it, and
// used to insert soft hyphens into text.
#pragma once

#include "inkstave/regex.h"
#include "services/book/changes.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs {

class ViewApi;

class Hyphenation {
public:
    // The largest number of words the TeX file may hold.
    static constexpr std::size_t listlimit = 63929;

    explicit Hyphenation(std::map<std::string, std::string> words = {});

    // Builds the list from the project's word list and writes the TeX file.
    // m1 and m2 tell the user what happened. syllableRules: the rules of the
    // project's script that break words into syllables (none for the
    // generic script); with addsyls they hyphenate frequent words the list
    // lacks.
    static Hyphenation fromQSXFile(ViewApi& view, const std::string& prjid, const std::filesystem::path& prjdir,
                                   bool inbooks = false, bool addsyls = false, bool strict = false,
                                   const std::string& hyphen = "\u2010", const ChangeList* syllableRules = nullptr);
    // The list read back from the TeX file; empty when there is none. The
    // file is read as data: the words of its lines (but those that begin
    // with "\", "{" or "}"), each made of letters, marks and hyphens; what
    // else stands there is kept in notWords and left out.
    static Hyphenation fromTeXFile(const std::string& prjid, const std::filesystem::path& prjdir);
    static std::filesystem::path texPath(const std::string& prjid, const std::filesystem::path& prjdir);

    // lower-case word without break marks -> word with "-" at each break
    std::map<std::string, std::string> wordlist;
    bool has2010 = false;
    std::string m1, m2;
    // What fromTeXFile found in the word lines that is no word.
    std::vector<std::string> notWords;

    std::size_t size() const { return wordlist.size(); }
    bool empty() const { return wordlist.empty(); }
    bool contains(const std::string& k) const { return wordlist.count(k) != 0; }
    std::optional<std::string> get(const std::string& k) const;

    void analyse();
    std::string get_hyphen_char() const { return has2010 ? "\u2010" : "-"; }
    // Writes the TeX file (UTF-8, no line end after the last line). The
    // words are written as they stand: a list read from a file holds only
    // letters, marks and hyphens.
    void outTeX(const std::filesystem::path& outfname) const;
    // t with U+00AD at the listed break points; every "-" becomes hyphenchar.
    std::string hyphenate(const std::string& t, const std::string& hyphenchar) const;

private:
    std::optional<std::set<char32_t>> chars_;
    std::optional<inkstave::Regex> splitre_;
};

} // namespace qs
