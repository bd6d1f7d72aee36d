/*
 * Loads an image set into memory and works on it without touching a widget. loadImageset reads two
 * JSON files and the image folder, pickImages filters and sorts the images, and pictureFromImage
 * turns one id into picture fields. The accessors walk the JSON through member, so absent or
 * wrongly typed data gives an empty or zero result. References are parsed by firstRef, and refTag
 * turns them into the string keys that the sort compares.
 */
#include "mainwindow/pictures/imagepicker.h"

#include "inkstave/utils.h"
#include "inkstave/versification.h"
#include "services/book/books.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qs::window {

namespace {

// The characters stand in ascending ASCII order, so tags of equal length compare as strings just
// as their numbers do. Reordering them would break the sort in pickImages.
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz|~";
const std::string kSubverse = "!@#$%^&*()";

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A missing file, bad JSON and JSON that is not an object all come back as null, because parse is
// told not to throw and gives a discarded value instead.
nlohmann::json readJson(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    return j.is_discarded() || !j.is_object() ? nlohmann::json(nullptr) : j;
}

// The pointer leads into j, so it holds only while j lives unchanged.
const nlohmann::json* member(const nlohmann::json& j, const std::string& k)
{
    if (!j.is_object())
        return nullptr;
    auto it = j.find(k);
    return it == j.end() ? nullptr : &*it;
}

// Text that throws while being parsed counts the same as text without a reference, so one bad
// entry does not stop the caller's loop.
std::optional<inkstave::Ref> firstRef(const std::string& text)
{
    try {
        inkstave::RefList l(text);
        if (l.empty())
            return std::nullopt;
        const auto all = l.allrefs();
        if (all.empty())
            return std::nullopt;
        return all.front();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

int chapterOffset(const std::string& book)
{
    static const std::map<std::string, int> offsets = [] {
        std::map<std::string, int> m;
        int n = 0;
        for (const BookSlot& b : bookslist)
            if (b.chapters >= 1 && b.chapters <= 998) {
                m.emplace(b.code, n);
                n += b.chapters;
            }
        return m;
    }();
    auto it = offsets.find(book);
    return it == offsets.end() ? -1 : it->second;
}

std::string refTag(const inkstave::Ref& r)
{
    const int off = chapterOffset(r.book.value_or(""));
    // An unknown book gives -1, which is raised to 0, so its tag rests on chapter and verse alone.
    int c = std::max(0, off) + r.chapter.value_or(0);
    int v = std::min(r.verse.value_or(0), 127);
    // A verse has seven bits, too few for the end of Psalm 119. Verse 130 becomes c 1408 and v 4,
    // so n is 180228 and the tag "i04".
    if (r.book == "PSA" && r.chapter == 119 && r.verse.value_or(0) > 126) {
        c = 1408;
        v = *r.verse - 126;
    }
    const int n = c * 128 + std::max(v, 0);
    // The low 18 bits of n are cut into three groups of six, highest first: 129 gives 0, 2 and 1.
    std::string tag = {kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
    if (r.subverse && r.subverse->size() == 1 && (*r.subverse)[0] >= 'a' && (*r.subverse)[0] <= 'j')
        tag.insert(tag.begin(), kSubverse[(*r.subverse)[0] - 'a']);
    return tag;
}

// The order in the file is kept, and pictureFromImage depends on it because it anchors at the
// first entry.
std::vector<std::string> Imageset::refs(const std::string& image) const
{
    std::vector<std::string> out;
    const auto* imgs = member(desc, "images");
    const auto* img = imgs ? member(*imgs, image) : nullptr;
    const auto* r = img ? member(*img, "refs") : nullptr;
    if (r && r->is_array())
        for (const auto& x : *r)
            if (x.is_string())
                out.push_back(x.get<std::string>());
    return out;
}

std::string Imageset::title(const std::string& image) const
{
    const auto* e = member(lang, image);
    const auto* t = e ? member(*e, "title") : nullptr;
    return t && t->is_string() ? t->get<std::string>() : "";
}

std::vector<std::string> Imageset::keywords(const std::string& image) const
{
    std::vector<std::string> out;
    const auto* e = member(lang, image);
    const auto* k = e ? member(*e, "kwds") : nullptr;
    if (k && k->is_array())
        for (const auto& x : *k)
            if (x.is_string())
                out.push_back(x.get<std::string>());
    return out;
}

double Imageset::pop(const std::string& image) const
{
    const auto* imgs = member(desc, "images");
    const auto* img = imgs ? member(*imgs, image) : nullptr;
    const auto* p = img ? member(*img, "pop") : nullptr;
    return p && p->is_number() ? p->get<double>() : 0;
}

Imageset loadImageset(const fs::path& folder, const std::string& langCode)
{
    Imageset s;
    s.id = folder.filename().string();
    s.folder = folder;
    s.desc = readJson(folder / "illustrations.json");
    s.lang = readJson(folder / ("lang_" + lower(langCode) + ".json"));
    // The English file also steps in when the wanted one exists but does not parse.
    if (s.lang.is_null())
        s.lang = readJson(folder / "lang_en.json");
    // With the error code, a missing "images" folder gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "images", ec)) {
        const std::string ext = lower(e.path().extension().string());
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".tif"))
            s.images.emplace_back(e.path().stem().string(), e.path());
    }
    // Directory order is unspecified. Pairs sort by id and then path, so a .jpg and a .tif with
    // the same stem stay as two neighbouring entries.
    std::sort(s.images.begin(), s.images.end());
    return s;
}

std::vector<std::string> pickImages(const Imageset& set, const PickerFilter& f)
{
    struct Kept {
        std::string id, key;
        double pop;
    };
    std::vector<Kept> kept;
    for (const auto& [id, path] : set.images) {
        if (!f.artists.empty() && !f.artists.count(lower(id.substr(0, 2))))
            continue;
        // Without language data there is nothing to match, so the word filter is passed over
        // rather than hiding every image.
        if (!f.words.empty() && !set.lang.is_null()) {
            bool hit = false;
            for (const auto& k : set.keywords(id))
                hit = hit || f.words.count(k);
            std::istringstream words(lower(set.title(id)));
            for (std::string w; !hit && words >> w;)
                hit = f.words.count(w) > 0;
            if (!hit)
                continue;
        }
        // Used when no reference filter is set: the shared prefix leaves the id to decide the
        // order.
        std::string key = "zzzz" + id;
        if (!f.refs.empty()) {
            std::optional<inkstave::Ref> found;
            for (const auto& text : set.refs(id)) {
                auto r = firstRef(text);
                if (!r)
                    continue;
                // Only list items holding a single Ref are compared; other kinds of item match
                // nothing here.
                for (const auto& item : f.refs)
                    if (const auto* single = std::get_if<inkstave::Ref>(&item); single && *single == *r) {
                        found = r;
                        break;
                    }
                if (found)
                    break;
            }
            if (!found)
                continue;
            key = refTag(*found);
        }
        kept.push_back({id, key, f.byPopularity ? set.pop(id) : 0});
    }
    // Lower popularity comes first. When it is not asked for, each pop is 0 and the key decides,
    // and equal keys keep the order of set.images.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return std::tie(a.pop, a.key) < std::tie(b.pop, b.key); });
    std::vector<std::string> out;
    for (const auto& k : kept)
        out.push_back(k.id);
    return out;
}

std::optional<std::map<std::string, std::string>> pictureFromImage(const Imageset& set, const std::string& image)
{
    const auto refs = set.refs(image);
    if (refs.empty())
        return std::nullopt;
    // Only the first entry is tried; if it does not parse, later ones are not looked at.
    auto r = firstRef(refs.front());
    if (!r || !r->book || !r->chapter)
        return std::nullopt;
    // A whole chapter (verse 0) anchors at its middle verse.
    int verse = r->verse.value_or(0);
    // With 31 verses the anchor is 31 / 2 + 1 = 16; an unknown or zero count gives verse 1.
    if (verse <= 0) {
        const inkstave::Versification* vrs = r->effectiveVersification();
        const int count = vrs ? vrs->verseCount(*r->book, *r->chapter) : -1;
        verse = count > 0 ? count / 2 + 1 : 1;
    }
    return std::map<std::string, std::string>{
        {"anchor", *r->book + " " + std::to_string(*r->chapter) + "." + std::to_string(verse)},
        {"src", image + ".jpg"},
        {"caption", set.title(image)},
        {"size", "col"},
        {"pgpos", "tl"},
        {"scale", "1"}};
}

} // namespace qs::window
