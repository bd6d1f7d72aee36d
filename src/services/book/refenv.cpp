/*
 * Translates between book names and book codes for one project. addBookName fills two tables, the
 * names of each code and an index from lower-cased names and prefixes to codes; parsebook searches
 * the index, localbook the names. makeEmpty hands on the pointers to both tables, so later
 * additions show in the environments that share them, while setBookNames swaps the pointers of one
 * environment only. Index keys are lower-cased with unicodeLower both when stored and when looked
 * up, or they would not match.
 */
#include "services/book/refenv.h"

#include "inkstave/text.h"

#include <expat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qs {

std::string unicodeLower(std::string_view s)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

void VXEnvironment::setBookNames(std::shared_ptr<BookNames> names, const BookStrings& strings)
{
    // A null table becomes an empty one, because the lookups dereference booknames without a
    // check.
    booknames = names ? std::move(names) : std::make_shared<BookNames>();
    // A new index is built instead of clearing the old one, which other environments may still
    // share. Keys that differ only in case fall together, and the one visited last stays.
    auto idx = std::make_shared<BookStrings>();
    for (const auto& [k, v] : strings)
        (*idx)[unicodeLower(k)] = v;
    bookstrings = std::move(idx);
}

std::string VXEnvironment::localbook(const std::string& code, int lvl) const
{
    if (lvl == -1)
        lvl = level;
    auto it = booknames->find(code);
    if (it == booknames->end() || lvl < 0 || static_cast<std::size_t>(lvl) >= it->second.size() ||
        it->second[static_cast<std::size_t>(lvl)].empty())
        return code;
    return it->second[static_cast<std::size_t>(lvl)];
}

std::string VXEnvironment::parsebook(const std::string& text) const
{
    auto it = bookstrings->find(unicodeLower(text));
    if (it != bookstrings->end())
        return it->second;
    return Environment::parsebook(text);
}

// Expects key already lower-cased; only the code and the stored names are lowered here.
bool VXEnvironment::isFullName(const std::string& key, const std::string& code) const
{
    if (key == unicodeLower(code))
        return true;
    auto it = booknames->find(code);
    if (it == booknames->end())
        return false;
    for (const auto& n : it->second)
        if (!n.empty() && unicodeLower(n) == key)
            return true;
    return false;
}

void VXEnvironment::addBookName(const std::string& code, const std::vector<std::string>& names)
{
    (*booknames)[code] = names;
    // Prefixes first: a later book takes over a prefix from an earlier one,
    // but never a whole name or code of another book ("Phil" of Philippians
    // must not become a prefix of Philemon).
    for (const auto& name : names) {
        // Grows the prefix by a whole character at a time, so that no key ends inside a UTF-8
        // sequence. If "Phil" is a name of PHP and Philemon is then added as PHM, "p", "ph" and
        // "phi" move to PHM, "phil" stays, and "phile" is new.
        std::size_t i = 0;
        while (i < name.size()) {
            char32_t cp = inkstave::decodeUtf8(name, i);
            if (u_isUWhiteSpace(static_cast<UChar32>(cp)))
                break;
            std::string key = unicodeLower(std::string_view(name).substr(0, i));
            auto it = bookstrings->find(key);
            if (it != bookstrings->end() && it->second != code && isFullName(key, it->second))
                continue;
            (*bookstrings)[key] = code;
        }
    }
    (*bookstrings)[unicodeLower(code)] = code;
    // Unlike the prefixes, a whole name is written without asking who holds it: of two books with
    // the same name, the one added last gets it.
    for (const auto& name : names)
        if (!name.empty() && name.find_first_of(" \t") == std::string::npos)
            (*bookstrings)[unicodeLower(name)] = code;
}

namespace {

struct BookNamesReader {
    std::vector<std::pair<std::string, std::vector<std::string>>> books;

    static void start(void* ud, const XML_Char* el, const XML_Char** attrs)
    {
        auto* self = static_cast<BookNamesReader*>(ud);
        if (std::string_view(el) != "book")
            return;
        std::string code;
        // Three slots from the start keep each name at its level when an attribute is missing;
        // localbook then finds an empty name and gives the code.
        std::vector<std::string> names(3);
        for (int i = 0; attrs[i]; i += 2) {
            std::string_view k(attrs[i]);
            if (k == "code")
                code = attrs[i + 1];
            else if (k == "long")
                names[0] = attrs[i + 1];
            else if (k == "short")
                names[1] = attrs[i + 1];
            else if (k == "abbr")
                names[2] = attrs[i + 1];
        }
        self->books.emplace_back(std::move(code), std::move(names));
    }
};

} // namespace

void VXEnvironment::readBookNamesText(std::string_view xml, const std::string& name)
{
    BookNamesReader reader;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &reader);
    XML_SetStartElementHandler(parser, &BookNamesReader::start);
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    std::string err;
    // The position and error code belong to the parser, so the message is made before it is freed.
    if (!ok)
        err = name + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!ok)
        throw std::runtime_error(err);
    // Names are added only after the whole text has parsed, in document order, which decides who
    // ends up with a shared prefix.
    for (const auto& [code, names] : reader.books)
        addBookName(code, names);
}

void VXEnvironment::readBookNames(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error(path.string() + ": cannot be read");
    std::ostringstream ss;
    ss << f.rdbuf();
    readBookNamesText(ss.str(), path.string());
}

std::shared_ptr<inkstave::Environment> VXEnvironment::makeEmpty() const
{
    auto e = std::make_shared<VXEnvironment>();
    e->booknames = booknames;
    e->bookstrings = bookstrings;
    e->level = level;
    return e;
}

} // namespace qs
