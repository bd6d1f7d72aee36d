// The table of contents of a job: the entries the macros wrote into
// "<job>.toc" (\defTOC<main>< \doTOCline<BK><toc1><toc2><toc3><page> >,
// "<" and ">" standing for U+FDEE and U+FDEF, between which a name holds
// the braces and TeX specials of the book's text as characters; the older
// form with braces is read too) and the sorted variants written back the
// same way for the next pass: by page, by canon section, alphabetically by
// each of the three book names, per diglot side.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class DUCET;

class TOC {
public:
    using Entry = std::array<std::string, 5>; // book code (+ side), toc1, toc2, toc3, page
    using Variants = std::map<std::string, std::vector<Entry>>;

    TOC() = default;
    // Reads the main table of a ".toc" file; a missing file reads nothing.
    explicit TOC(const std::filesystem::path& infname);
    // Reads the main table from text.
    void read(std::string_view text);
    // The entries the macros will write for these books (code and book
    // text, in order), with the page "0": what a first pass sets in place
    // of a table it cannot know yet, so that its pages are those of the
    // next. Books outside scripture get no entry; a book without one of its
    // \toc lines repeats the book's before, as the macros do.
    void readBooks(const std::vector<std::pair<std::string, std::string>>& books);

    // Variant name -> entries, for every side and all sides together. The
    // book list is not used; ducet: the project's collation (the default
    // table when null).
    Variants createtocvariants(const std::vector<std::string>& booklist = {},
                               std::shared_ptr<const DUCET> ducet = nullptr) const;
    // The TeX of the variants: \defTOC<name>< \doTOCline... > per variant.
    static std::string generateTex(const Variants& variants);

    std::vector<Entry> entries;
    std::vector<std::string> sides;
};

// Entries in page order (bksorted false) or book order (true).
std::vector<TOC::Entry> sortToC(std::vector<TOC::Entry> entries, bool bksorted);
// Empty cells of a column that has text in another entry become "\kern-3pt".
void fillEmpties(std::vector<TOC::Entry>& entries);

} // namespace qs
