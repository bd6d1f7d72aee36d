// Building the serialised character database: from the database in XML (flat
// file or a zip holding it) or from the Unicode Character Database text files
// (UnicodeData.txt and its companions), both read into one column table that
// the writer serialises.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qs {

// The properties of every code point, column by column, as a source gives
// them. The writer numbers the values of an enumerated field in the order in
// which the source first set them.
struct UcdSource {
    static constexpr char32_t kCodeSpace = 0x110000;
    UcdSource();

    std::vector<uint8_t> defined; // 1 where the source defines a character
    std::vector<uint64_t> bin;
    std::array<std::vector<uint16_t>, 23> ev;
    std::array<std::vector<std::string>, 23> evNames;
    std::array<std::unordered_map<std::string, uint16_t>, 23> evIds;
    // Per value id: when a source first set it (the order of first appearance).
    std::array<std::vector<uint64_t>, 23> evFirstSet;
    uint64_t setCount = 0;
    std::array<std::map<char32_t, std::u32string>, 13> cpf;
    // first code point -> (last code point, name); "#" stands for the code point.
    std::map<char32_t, std::pair<char32_t, std::string>> names;

    uint16_t intern(int field, std::string_view value);
    void setEnum(char32_t first, char32_t last, int field, std::string_view value);
    // Sets a field from its source text (enumerated, code-point, binary or
    // "na"); other names are ignored. Code-point text "#" or empty is empty.
    void setField(char32_t first, char32_t last, std::string_view name, std::string_view value);
};

// The serialised database (uncompressed).
std::string serialiseUcd(const UcdSource& src);
// The database in XML: elements whose name ends in "char" are read.
// Throws runtime_error with the line on malformed XML.
UcdSource readUcdXml(std::string_view xml);
// The first member of a zip archive, read as XML.
UcdSource readUcdZip(const std::string& path);
// The Unicode Character Database text files in folder dir.
UcdSource readUcdTextFiles(const std::string& dir);

std::string bz2Compress(std::string_view data);
// Decompresses every bzip2 stream of data; throws runtime_error when damaged.
std::string bz2Decompress(std::string_view data);

// Build mode: reads source (".xml", ".zip" or a folder of text files) and
// writes the serialised database to output, compressed when it ends ".bz2".
void buildUcdFile(const std::string& source, const std::string& output);

} // namespace qs
