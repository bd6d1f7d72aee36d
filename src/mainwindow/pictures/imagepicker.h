// The illustration picker without a display: an installed image set's
// description and language data, the reference tag that sorts its images,
// which images the picker shows for its filters (artist series, keywords,
// references) and in what order, and the picture records made from the
// images chosen. imagepickerdlg.cpp shows them as a grid of thumbnails.
#pragma once

#include "inkstave/reference.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qs::window {

// The tag of a reference: three characters of a 64-letter alphabet whose
// plain order is the books' order (GEN 1:1 "021", JHN 3:16 "VGG"), after a
// mark for a subverse letter a to j.
std::string refTag(const inkstave::Ref& r);
// Chapters before a book among the books with 1 to 998 chapters (GEN 0,
// EXO 50, MAT 929); -1 for another book.
int chapterOffset(const std::string& book);

struct Imageset {
    std::string id;
    std::filesystem::path folder;
    nlohmann::json desc; // "illustrations.json", null when missing
    nlohmann::json lang; // "lang_XX.json" (else "lang_en.json"), null when missing
    std::vector<std::pair<std::string, std::filesystem::path>> images; // id -> file, by id
    std::vector<std::string> refs(const std::string& image) const;
    std::string title(const std::string& image) const;
    std::vector<std::string> keywords(const std::string& image) const;
    double pop(const std::string& image) const;
};
// Reads an installed set; a description or language file that is not JSON
// reads as missing.
Imageset loadImageset(const std::filesystem::path& folder, const std::string& langCode = "en");

struct PickerFilter {
    std::set<std::string> artists; // lower-case series codes; empty: all
    std::set<std::string> words;   // lower-case words; empty: all
    inkstave::RefList refs;        // empty: all
    bool byPopularity = false;
};
// The ids shown, in order.
std::vector<std::string> pickImages(const Imageset& set, const PickerFilter& f);

// A chosen image as a picture record's fields: anchored at its first
// reference (a whole chapter at its middle verse), the file its id and
// ".jpg", its title as caption, a column picture at the top left. Nothing
// when it has no reference.
std::optional<std::map<std::string, std::string>> pictureFromImage(const Imageset& set, const std::string& image);

} // namespace qs::window
