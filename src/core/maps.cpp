/*
 * Turns map files into pictures of a maps book and into the USFM text that shows them. addMaps
 * hands each map to addMapPicture, which brings the file to where the print finds it, takes the
 * next free anchor, adds a record to the view's picture list and gives back the anchor and the
 * marker text. The collected pieces then go into the book file in one write. The marker's id is
 * cut from the record's anchor, so the two agree. updateBooklist4maps is a separate step: addMaps
 * does not touch the list of books to print.
 */
#include "core/maps.h"

#include "core/project.h"
#include "core/view.h"
#include "inkstave/text.h"
#include "services/files/fileio.h"
#include "services/pictures/piclist.h"
#include "services/utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fs = std::filesystem;

namespace qs {

std::string usfmAttribute(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "\\u0022";
        else if (c == '\\')
            out += "\\u005C";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string mapPiece(const std::string& id, const std::string& caption)
{
    return "\\pb\n\\zfiga |id=\"" + usfmAttribute(id) + "\" rem=\"" + usfmAttribute(caption) + "\"\\*";
}

void writeMapsBook(const fs::path& file, const std::string& code, const std::vector<std::string>& pieces)
{
    // Without pieces the file is neither created nor rewritten.
    if (pieces.empty())
        return;
    std::string text;
    // The text written below has no line end after its last piece, so the added one keeps a later
    // piece's page break from joining the previous marker's line.
    if (fs::exists(file))
        text = readFileBytes(file) + "\n";
    else
        text = "\\id " + code + " Maps index\n\\h Maps\n\\toc3 Maps\n\\mt1 Maps\n";
    text += inkstave::join(pieces, "\n");
    writeFileAtomic(file, text);
}

std::string nextMapAnchor(const Piclist& pics, const std::string& code)
{
    // Numbers run 01 to 09, then 10 and on without padding. The first gap is taken: with map01 and
    // map03 in the list the result is map02.
    for (int n = 1;; ++n) {
        const std::string a = code + " map" + (n < 10 ? "0" : "") + std::to_string(n);
        if (pics.find({{"anchor", a}}).empty())
            return a;
    }
}

namespace {

// The project's picture folders, as the print looks for pictures in them.
std::vector<fs::path> figureFolders(const fs::path& prjdir)
{
    std::vector<fs::path> out;
    for (const char* c : {"local/figures", "local/Figures", "Local/figures", "Local/Figures", "figures", "Figures"}) {
        std::error_code ec;
        const fs::path p = prjdir / c;
        if (!fs::is_directory(p, ec))
            continue;
        // Several of the spellings can lead to one folder, through links for instance; comparing
        // canonical paths lists such a folder once.
        const fs::path canon = fs::weakly_canonical(p, ec);
        if (std::find(out.begin(), out.end(), canon) == out.end())
            out.push_back(canon);
    }
    return out;
}

bool within(const fs::path& file, const fs::path& folder)
{
    // Compares path text only, so both paths must be canonical already. For the folder /p/figures,
    // /p/figures/a.jpg gives a.jpg and is inside, while /p/b.jpg gives ../b.jpg and is not. An
    // empty result means that no relative path exists.
    const fs::path rel = file.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

fs::path mapInFigures(const fs::path& prjdir, const fs::path& map)
{
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(map, ec);
    const std::vector<fs::path> folders = figureFolders(prjdir);
    for (const fs::path& f : folders)
        if (within(file, f))
            return map;
    // The print knows a picture by its name: a name that another picture of
    // the folders has already (in any case, any extension) gets a number.
    std::set<std::string> taken;
    for (const fs::path& f : folders)
        for (auto it = fs::recursive_directory_iterator(f, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec))
                taken.insert(newBase(it->path().filename().string()));
    const fs::path dir = prjdir / "local" / "figures";
    const std::string stem = map.stem().string(), ext = map.extension().string();
    fs::path dest = dir / map.filename();
    // Tries map.jpg, map-2.jpg, map-3.jpg and so on. A file with the same bytes ends the search
    // although its name is taken, so adding the same map again reuses the earlier copy.
    for (int n = 2;; ++n) {
        const bool same = fs::is_regular_file(dest, ec) && readFileBytes(dest) == readFileBytes(map);
        if (same || !taken.count(newBase(dest.filename().string())))
            break;
        dest = dir / (stem + "-" + std::to_string(n) + ext);
    }
    // A target that exists already is kept as it is. Making the folder and copying report failure
    // by throwing, unlike the tests above, which use the error code.
    if (!fs::exists(dest, ec)) {
        fs::create_directories(dir);
        fs::copy_file(map, dest);
    }
    return dest;
}

std::optional<std::pair<std::string, std::string>> addMapPicture(ViewModel& view, const MapEntry& m,
                                                                 const std::string& code)
{
    std::error_code ec;
    if (m.file.empty() || !fs::exists(m.file, ec))
        return std::nullopt;
    if (!view.picinfos)
        view.loadPics(false);
    if (!view.picinfos)
        return std::nullopt;
    // With the pictures switched off the view has not read the list: the
    // map joins the list as the file holds it (or as the books give it),
    // so that saving it keeps the other pictures.
    if (!view.picinfos->loaded)
        view.picinfos->load_files();
    // The picture list keeps the map's name: a map from elsewhere is copied
    // where the next print looks for it.
    fs::path file = m.file;
    // Without a project there is no folder to copy into, and the map keeps its own path.
    if (const Project* prj = view.currentProject())
        file = mapInFigures(prj->path, m.file);
    // Must come after the list is loaded, or the anchors it holds in its files would look free.
    const std::string anchor = nextMapAnchor(*view.picinfos, code);
    Picture::Fields f = {
        {"anchor", anchor}, {"caption", m.caption}, {"srcpath", file.string()}, {"src", file.filename().string()},
        {"size", m.size},   {"pgpos", m.pgpos},     {"scale", f2s(m.scale)},    {"sync", "true"}};
    if (!m.rotate.empty() && m.rotate != "0")
        f["x-xetex"] = "rotated " + m.rotate;
    view.picinfos->addpic(std::move(f));
    view.picinfos->loaded = true;
    // Cuts the code off the anchor: "XXM map01" gives the marker id "map01".
    return std::make_pair(anchor, mapPiece(anchor.substr(anchor.find(' ') + 1), m.caption));
}

fs::path mapsBookFile(const ViewModel& view, const std::string& code)
{
    const Project* prj = view.currentProject();
    if (!prj)
        return {};
    const auto name = view.getBookFilename(code);
    return prj->path / (name && !name->empty() ? *name : code + ".SFM");
}

std::vector<std::string> addMaps(ViewModel& view, const std::vector<MapEntry>& maps, const std::string& code)
{
    std::vector<std::string> anchors, pieces;
    // A map whose file is missing is skipped without using up a number. Each added map is in the
    // list before the next one asks for an anchor, so the numbers differ.
    for (const MapEntry& m : maps)
        if (auto added = addMapPicture(view, m, code)) {
            anchors.push_back(added->first);
            pieces.push_back(added->second);
        }
    // Without a project the path is empty: the pictures stay in the list and no book is written.
    if (const fs::path book = mapsBookFile(view, code); !book.empty() && !pieces.empty())
        writeMapsBook(book, code, pieces);
    return anchors;
}

std::string booklistWithMaps(const std::string& list, const std::string& code, bool include)
{
    std::vector<std::string> words;
    // The code is dropped in both cases and then put back at the end if wanted, so it never stands
    // twice: "GEN XXM EXO" becomes "GEN EXO XXM".
    for (const auto& w : inkstave::split(list, " "))
        if (!w.empty() && w != code)
            words.push_back(w);
    if (include)
        words.push_back(code);
    return inkstave::join(words, " ");
}

bool updateBooklist4maps(ViewModel& view, bool include, const std::string& code)
{
    if (view.configLocked()) {
        view.doStatus("The configuration is locked: the maps book was not " +
                      std::string(include ? "added to" : "removed from") + " its books.");
        return false;
    }
    const std::vector<std::string> scope = view.getBooks(std::nullopt).value_or(std::vector<std::string>{});
    const bool inScope = std::find(scope.begin(), scope.end(), code) != scope.end();
    // Including switches to a list of several books, filled from the present scope: a scope of GEN
    // alone becomes "GEN XXM". Removing a code that is not in the scope changes nothing and
    // returns before the save, still as a success.
    if (include) {
        view.set("r_book", Value("multiple"));
        if (!inScope)
            view.set("ecb_booklist", Value(booklistWithMaps(inkstave::join(scope, " "), code, true)));
    } else if (inScope)
        view.set("ecb_booklist", Value(booklistWithMaps(view.get("ecb_booklist", Value("")).text(), code, false)));
    else
        return true;
    view.saveConfig();
    view.doStatus(include ? "Maps added to: " + code : "Maps book (" + code + ") removed from list of books to print.");
    return true;
}

std::vector<std::string> getPicsInConfig(const Piclist& pics, const std::set<std::string>& books)
{
    std::vector<std::string> out;
    for (const Picture* p : pics.get_pics()) {
        // The first three characters of an anchor are its book code. Pictures that share a number
        // each give an entry, so the result can hold duplicates.
        if (!books.count(p->str("anchor").substr(0, 3)))
            continue;
        std::string stem = fs::path(p->str("src")).stem().string();
        std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
        // A variant letter follows the number directly ("ab01234b").
        if (stem.size() > 2 && std::isalpha(static_cast<unsigned char>(stem.back())) &&
            std::isdigit(static_cast<unsigned char>(stem[stem.size() - 2])))
            stem.pop_back();
        if (!stem.empty())
            out.push_back(stem);
    }
    return out;
}

} // namespace qs
