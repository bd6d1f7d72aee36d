// The reference environment of one project: references are written and read
// with the project's own book names (long, short and abbreviation) instead of
// bare book codes. Copies share the name tables, so names added through one
// environment are seen by all its copies.
#pragma once

#include "inkstave/reference.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qs {

class VXEnvironment : public inkstave::Environment {
public:
    // Book code -> names by level: 0 long, 1 short, 2 abbreviation.
    using BookNames = std::unordered_map<std::string, std::vector<std::string>>;
    // Lower-cased name text (every prefix of a name up to its first blank)
    // -> book code.
    using BookStrings = std::unordered_map<std::string, std::string>;

    std::shared_ptr<BookNames> booknames = std::make_shared<BookNames>();
    std::shared_ptr<BookStrings> bookstrings = std::make_shared<BookStrings>();
    int level = 2; // level localbook uses when none is given

    // Stores the name table as given (shared with the caller) and the index
    // with its keys lower-cased.
    void setBookNames(std::shared_ptr<BookNames> names, const BookStrings& strings);

    // The name at that level (-1: level); the code itself when the book has
    // no name, or an empty one, there. Never title-cases.
    std::string localbook(const std::string& code, int lvl = -1) const override;
    // The code of a name or name prefix (any case); otherwise the base decides
    // (a book-code shape passes, anything else raises RefSyntaxError).
    std::string parsebook(const std::string& text) const override;

    // Adds every book element of a book-names XML file. Raises
    // std::runtime_error ("file:line: message") for a file that cannot be
    // read or is not well-formed; nothing is added then.
    void readBookNames(const std::filesystem::path& path);
    void readBookNamesText(std::string_view xml, const std::string& name = "BookNames.xml");
    // Records the names of a book (long, short, abbreviation) and indexes the
    // code and every prefix of each name up to its first blank. A prefix held
    // by an earlier book is taken over, unless it is that book's whole name
    // or code: an abbreviation always reads back as its own book.
    void addBookName(const std::string& code, const std::vector<std::string>& names);

protected:
    std::shared_ptr<inkstave::Environment> makeEmpty() const override;

private:
    bool isFullName(const std::string& key, const std::string& code) const;
};

// Lower case of a whole text, by Unicode rules.
std::string unicodeLower(std::string_view s);

} // namespace qs
