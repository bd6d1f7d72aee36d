// Maps as pictures of a generated maps book: the book's USFM (a page break
// and a picture marker per map, captions escaped so that no quote or
// backslash can break the marker), the map's picture record under the next
// free anchor ("XXM map01"), the maps book in the book list to print, and
// the illustration numbers of a configuration's pictures.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

class Piclist;
class ViewModel;

// An attribute value that the USFM reader gives back as it was: quote and
// backslash as code-point escapes, line ends as blanks.
std::string usfmAttribute(std::string_view text);
// One map's piece of the maps book.
std::string mapPiece(const std::string& id, const std::string& caption);
// Writes the pieces into the maps book file: a new file starts with the
// book's head; an existing one gets them at its end.
void writeMapsBook(const std::filesystem::path& file, const std::string& code, const std::vector<std::string>& pieces);
// The first anchor code + " mapNN" (from 01) not in the list.
std::string nextMapAnchor(const Piclist& pics, const std::string& code);

// Where a map's file is found by its name: in the project's picture folders
// as it is; a file from elsewhere is copied into the project's
// "local/figures" (under a numbered name when another picture there has its
// name) and the copy is given.
std::filesystem::path mapInFigures(const std::filesystem::path& prjdir, const std::filesystem::path& map);

struct MapEntry {
    std::filesystem::path file;
    std::string caption;
    std::string size = "page";
    std::string pgpos = "Pc";
    double scale = 1.0;
    std::string rotate = "0";
};
// Adds one map as a picture under the next free anchor; gives the anchor and
// the map's piece of the maps book, or nothing when its file is missing.
std::optional<std::pair<std::string, std::string>> addMapPicture(ViewModel& view, const MapEntry& map,
                                                                 const std::string& code = "XXM");
// The project's file of the maps book (empty without a project).
std::filesystem::path mapsBookFile(const ViewModel& view, const std::string& code);
// Adds the maps as pictures and writes them into the project's maps book;
// gives the anchors given.
std::vector<std::string> addMaps(ViewModel& view, const std::vector<MapEntry>& maps, const std::string& code = "XXM");

// The book list with the maps book added or removed (blanks around a removed
// code collapse to one).
std::string booklistWithMaps(const std::string& list, const std::string& code, bool include);
// Puts the maps book into or out of the books to print (included, the scope
// becomes its books and the maps book) and saves the configuration; a
// locked configuration is left unchanged and unwritten (false).
bool updateBooklist4maps(ViewModel& view, bool include, const std::string& code = "XXM");

// The illustration numbers of the pictures anchored in the books: each
// file's name without its extension (any length: ".jpg", ".jpeg", ".tiff")
// and without a variant letter after the number, in lower case, in list
// order ("AB01234b.jpeg" -> "ab01234").
std::vector<std::string> getPicsInConfig(const Piclist& pics, const std::set<std::string>& books);

} // namespace qs
