// Interlinear glosses: the editing application's lexicon of glosses per word
// sense ("Lexicon.xml") and, per book, the approved analysis of every verse
// ("Interlinear_<lang>/Interlinear_<lang>_<BOOK>.xml"). Each analysed word of
// the book's text becomes a character span carrying its gloss.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qs {

class Usfm;

// "5a-6" -> [(5, "a"), (6, "")]; a part without a number gives (0, "").
std::vector<std::pair<int, std::string>> mkvss(const std::string& v);
// -1, 0, 1 as a is before, equal to or after b (part by part; a longer
// list that starts equal is greater).
int vcmp(const std::string& a, const std::string& b);

class Interlinear {
public:
    // Reads the lexicon of the project folder for the gloss language.
    Interlinear(std::string lang, std::filesystem::path prjdir);

    struct Lexeme {
        int start = 0;  // code points into the verse's source text
        int length = 0; // code points
        std::string gloss;
    };

    // Adds the glosses of book bk to doc as character spans of marker
    // with the attribute "gloss". Without the book's file nothing is done.
    // A malformed verse reference raises std::runtime_error "Bad Reference".
    void convertBk(const std::string& bk, Usfm& doc, const std::string& marker = "rb", bool keep_punct = true);
    // Glosses one verse (chapter number, verse text as in the file).
    void replaceusx(Usfm& doc, int chapter, const std::string& verse, std::vector<Lexeme> lexemes,
                    const std::string& marker);
    // The lexicon's gloss of a lexeme key ("Word:house") and sense id.
    std::string gloss(const std::string& key, const std::string& sense) const;

    std::string lang;
    std::filesystem::path prjdir;
    // Verses found unapproved and glossed nowhere else ("BOOK C:V").
    std::vector<std::string> fails;

private:
    std::map<std::string, std::map<std::string, std::string>> lexicon_;
};

} // namespace qs
