// Library bundles, zipped projects and zips of books as project folders.
#include "core/vaultry.h"

#include "core/arrival.h"
#include "core/detail/received.h"

#include "inkstave/regex.h"
#include "inkstave/text.h"
#include "inkstave/usx.h"
#include "services/book/books.h"
#include "services/files/archive.h"
#include "services/files/fileio.h"
#include "services/files/projectxml.h"
#include "services/logging.h"
#include "services/utils.h"
#include "services/viewapi.h"

#include <cerrno>
#include <random>
#include <system_error>

#include <cstdio>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr auto bundleLogger = &logging::named<"vaultry">;

// Only s is lowered, so tail must be given in lower case.
bool iEnds(const std::string& s, const std::string& tail)
{
    return inkstave::endsWith(inkstave::asciiLower(s), tail);
}

bool knownBook(const std::string& id)
{
    const auto& codes = bookTables().bookcodes;
    return id.size() == 3 && codes.find(id) != codes.end();
}

// The whole text of an element and its descendants, each piece trimmed.
std::string allText(const XmlNode& n)
{
    std::string out(inkstave::trim(n.text));
    for (const auto& c : n.children)
        out += allText(*c);
    return out;
}

// A null root or a path that is not found gives the empty text, so callers can ask for optional
// elements, or ask a style sheet the bundle lacks, without testing first.
std::string pathText(const XmlNode* root, const std::string& path)
{
    const XmlNode* n = root ? root->find(path) : nullptr;
    return n ? std::string(inkstave::trim(allText(*n))) : std::string();
}

// Whether the tree folder has an entry named prjid, in any letter case (such
// names are one folder on some systems, and one project to the tree).
bool taken(const fs::path& treedir, const std::string& prjid)
{
    // The exact name is tried first, without following links, so a dangling link counts as taken.
    // The scan then compares lower-cased names: "abc" is refused when the tree holds "ABC".
    std::error_code ec;
    if (fs::exists(fs::symlink_status(treedir / prjid, ec)))
        return true;
    const std::string lower = inkstave::asciiLower(prjid);
    for (fs::directory_iterator it(treedir, ec), end; !ec && it != end; it.increment(ec))
        if (inkstave::asciiLower(it->path().filename().string()) == lower)
            return true;
    return false;
}

[[noreturn]] void refuseTaken(const std::string& prjid)
{
    throw BundleError("The tree has a project " + prjid +
                      " already; a bundle is unpacked only as a new project, under an id of its own");
}

// A fresh folder beside the target that becomes the project folder once it
// is complete; removed when unpacking fails. A project of the same id is
// never replaced.
class Staging {
public:
    Staging(const fs::path& treedir, const std::string& prjid) : target_(treedir / prjid)
    {
        // Checked before the folder is made, so a refused id leaves nothing behind in the tree.
        if (taken(treedir, prjid))
            refuseTaken(prjid);
        std::random_device rd;
        do
            dir_ = treedir / (".quireset-bundle-" + std::to_string(rd()));
        while (fs::exists(dir_));
        fs::create_directories(dir_);
    }
    ~Staging()
    {
        std::error_code ec;
        // An empty dir_ means commit has handed the folder over. Otherwise an exception is
        // unwinding or the unpacking stopped early, and the partial folder goes.
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }
    // The staged folder becomes the project folder, unless one of that name
    // came meanwhile.
    void commit()
    {
        // RENAME_NOREPLACE makes the test and the move one step, where a plain rename would
        // silently take the place of an empty folder. Both paths lie in the tree folder, so this
        // is a rename and not a copy.
        if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            if (err == EEXIST || err == ENOTEMPTY)
                refuseTaken(target_.filename().string());
            // EINVAL tells that the file system does not know the flag, ENOSYS that the kernel
            // does not know the call. These two go on to the separate test and rename; any other
            // error is reported with both paths.
            if (err != EINVAL && err != ENOSYS)
                throw fs::filesystem_error("Cannot make the project folder", dir_, target_,
                                           std::error_code(err, std::generic_category()));
            // A file system that cannot rename without replacing.
            if (fs::exists(fs::symlink_status(target_)))
                refuseTaken(target_.filename().string());
            fs::rename(dir_, target_);
        }
        // From here on the folder belongs to the tree, and the destructor must not remove it.
        dir_.clear();
    }

private:
    fs::path target_, dir_;
};

// A book's document from its text in the given format ("usx", "usfm",
// "usj"); a USX text must be XML (never a file name).
std::unique_ptr<inkstave::USX> readBook(const std::string& text, const std::string& format, const std::string& what)
{
    std::unique_ptr<inkstave::USX> doc;
    if (format == "usx") {
        if (text.find('<') == std::string::npos)
            throw BundleError(what + " is no USX document");
        doc = inkstave::USX::fromUsx(text);
    } else if (format == "usj")
        doc = inkstave::USX::fromUsjText(text);
    else
        doc = inkstave::USX::fromUsfmText(text);
    if (!doc)
        throw BundleError(what + " cannot be read as a book");
    return doc;
}

// Converts one book into the staging folder; gives its id and USFM text.
std::pair<std::string, std::string> unpackBook(const BundleZip& bz, const std::string& member,
                                               std::optional<std::string> bookid, const std::string& format,
                                               const std::string& prjid, const fs::path& folder)
{
    // The bytes are made valid UTF-8 before any parser sees them. An id given by the caller wins
    // over the one in the document, which is asked only when bookid is empty. The id becomes part
    // of the file name, so it must be in the book table before anything is written. The USFM text
    // is returned for collectBookNames, which saves reading the file again.
    const std::string text = inkstave::sanitizeUtf8(bz.read(member));
    auto doc = readBook(text, format, member);
    if (!bookid)
        bookid = doc->book();
    if (!bookid || !knownBook(*bookid))
        throw BundleError(member + ": the book " + bookid.value_or("(none)") + " is no known book code");
    const std::string usfm = doc->outUsfm();
    fs::create_directories(folder);
    writeFileAtomic(folder / bundleBookFileName(*bookid, prjid), usfm);
    return {*bookid, usfm};
}

// Writes the settings in the order given. Values are escaped but keys go in as element names
// unchanged, so a key must be a valid XML name.
void writeQsxSettings(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& settings)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ScriptureText>\n    ";
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& [k, v] = settings[i];
        out += "<" + k + ">" + htmlprotect(v) + "</" + k + ">";
        out += i + 1 < settings.size() ? "\n    " : "\n";
    }
    out += "</ScriptureText>\n";
    writeFileAtomic(folder / "qsxSettings.xml", out);
}

// Builds a project from a library bundle: the metadata gives the id, the list of books and the
// settings, and each book is converted from USX to USFM. prjid is a reference because an empty one
// is filled from the bundle's abbreviation, and UnpackBundle returns it to its caller. Any
// exception after stage exists drops the whole staging folder.
void unpackVaultry(BundleZip& bz, std::string& prjid, const fs::path& treedir)
{
    std::string root;
    bool found = false;
    for (const auto& n : bz.namelist())
        if (n == "metadata.xml" || inkstave::endsWith(n, "/metadata.xml")) {
            // root is the folder prefix with its slash, or empty at the top level:
            // "abc/metadata.xml" gives "abc/". The later member names are built on it, so a bundle
            // packed inside a folder reads the same way.
            root = n.substr(0, n.size() - std::string("metadata.xml").size());
            found = true;
            break;
        }
    if (!found)
        throw BundleError("The bundle has no metadata.xml");
    auto meta = parseXml(bz.read(root + "metadata.xml"), "metadata.xml");
    if (prjid.empty())
        prjid = pathText(meta.get(), "identification/abbreviation");
    // The id may come from the bundle's own text and becomes a folder name, so it is checked
    // before Staging joins it to the tree path. A leading dot is refused as well; names of that
    // form are used for staging folders.
    if (!isSafeId(prjid) || inkstave::startsWith(prjid, "."))
        throw BundleError("\"" + prjid + "\" cannot be a project id: it must be one plain folder name");
    Staging stage(treedir, prjid);
    const fs::path folder = stage.dir();

    std::unique_ptr<XmlNode> styles;
    // The first of the two places that has a style sheet wins. With neither, styles stays null and
    // the font settings come out empty.
    for (const char* s : {"styles.xml", "release/styles.xml"})
        if (bz.has(root + s)) {
            styles = parseXml(bz.read(root + s), s);
            break;
        }
    const std::string iso = pathText(meta.get(), "language/iso"), ldml = pathText(meta.get(), "language/ldml");
    const std::string ldmlName = iso + "_" + ldml + ".ldml";
    // The name is put together from metadata text, so it must pass as a plain file name before it
    // is used in a path. Codes "eng" and "en" give "eng_en.ldml".
    if (isSafeId(ldmlName))
        for (const std::string& m : {root + ldmlName, root + "release/" + ldmlName})
            if (bz.has(m)) {
                writeFileAtomic(folder / ldmlName, bz.read(m));
                break;
            }

    std::vector<std::pair<std::string, std::string>> books; // id, member
    // The default publication's structure names the member of each book itself. Without one, the
    // default book list gives only codes, and the member is taken to be "USX_1/" plus the code and
    // ".usx".
    if (const XmlNode* st = meta->find("publications/publication[@default=\"true\"]/structure")) {
        for (const XmlNode* c : st->descendants("content"))
            books.emplace_back(c->attr("role"), root + c->attr("src"));
    } else
        for (const XmlNode* b : meta->findall("contents/bookList[@default=\"true\"]/books/book"))
            books.emplace_back(b->attr("code"), root + "USX_1/" + b->attr("code") + ".usx");
    std::vector<std::string> present;
    for (const auto& [id, member] : books) {
        // An unknown code costs only that book, with a warning. An error while converting a known
        // book is not caught here and ends the whole unpacking.
        if (!knownBook(id)) {
            QS_LOG(bundleLogger(), logging::WARNING) << "Bundle book skipped: " << id << " is no known book code";
            continue;
        }
        const auto [bk, usfm] = unpackBook(bz, member, id, "usx", prjid, folder);
        bz.collectBookNames(bk, usfm);
        present.push_back(bk);
    }
    if (present.empty())
        throw BundleError("The bundle holds no book");

    std::string copyright;
    // Paragraphs are joined by "//": "A" and "B" give "A//B". Nothing is put in front while the
    // text is still empty.
    for (const XmlNode* p : meta->findall("copyright/fullStatement/statementContent/p")) {
        if (!copyright.empty())
            copyright += "//";
        copyright += allText(*p);
    }
    // The project's full name: the editing application's own, else the
    // bundle's name.
    std::string fullName = pathText(meta.get(), "identification/systemId[@type=\"versanto\"]/fullName");
    if (inkstave::trim(fullName).empty())
        fullName = pathText(meta.get(), "identification/name");
    auto styleProp = [&](const char* name) {
        return pathText(styles.get(), std::string("property[@name=\"") + name + "\"]");
    };
    // The file name settings must agree with bundleBookFileName, or the converted books would not
    // be found under them: the form "41MAT" followed by the project id and ".USFM" gives
    // "41MATABC.USFM" for project ABC. BooksPresent lists the books actually converted, not those
    // the metadata promised.
    writeQsxSettings(folder, {
                                 {"Name", pathText(meta.get(), "identification/systemId[@type=\"versanto\"]/name")},
                                 {"Language", pathText(meta.get(), "language/name")},
                                 {"Encoding", "65001"},
                                 {"Copyright", copyright},
                                 {"DefaultFont", styleProp("font-family")},
                                 {"DefaultFontSize", styleProp("font-size")},
                                 {"FileNamePostPart", prjid + ".USFM"},
                                 {"FileNameBookNameForm", "41MAT"},
                                 {"NoSpaceBetweenBookAndChapter", "False"},
                                 {"ChapterVerseSeparator", ":"},
                                 {"RangeIndicator", "-"},
                                 {"SequenceIndicator", ","},
                                 {"ChapterRangeSeparator", "\u2013"},
                                 {"BookSequenceSeparator", "; "},
                                 {"ChapterNumberSeparator", "; "},
                                 {"FileNamePrePart", ""},
                                 {"StyleSheet", "usfm.sty"},
                                 {"MinVersantoVersion", "8.0.63.1"},
                                 {"FullName", fullName},
                                 {"Editable", "F"},
                                 {"BooksPresent", booksPresent(present)},
                             });
    if (!bz.hasbooknames)
        bz.outBookNames(folder);
    // Comes last, so the project appears in the tree with its books and settings already in place.
    stage.commit();
}

// Builds a project from a zip that already is a project folder: its members are extracted as they
// are, its configurations are disarmed and marked as received, and book names are gathered where
// the zip has none. notes may be null; the disarming messages are logged either way.
void unpackQsx(BundleZip& bz, const std::string& prjid, const fs::path& treedir, const std::string& source,
               std::vector<std::string>* notes)
{
    Staging stage(treedir, prjid);
    // The files a print writes and reads back stay out: the next print
    // writes them afresh.
    std::vector<std::string> members;
    for (const auto& n : bz.namelist())
        if (!printWrittenMember(n))
            members.push_back(n);
    bz.zip().extractall(stage.dir(), members);
    // Configurations that came in the zip run no script and no TeX of their
    // own until the user switches them on, and come unlocked; the user is
    // told, and sees what they switch on before their first print.
    for (const auto& m : disarmConfigs(stage.dir())) {
        // This loop runs on the staging folder, before commit, so the project does not show up in
        // the tree with its configurations still armed.
        QS_LOG(bundleLogger(), logging::WARNING) << m;
        if (notes)
            notes->push_back(m);
    }
    markReceivedConfigs(stage.dir(), source);
    // Looks only at files directly in the project folder. The ending "sfm" in any letter case
    // takes in both ".SFM" and ".usfm".
    if (!bz.hasbooknames) {
        std::error_code ec;
        for (fs::directory_iterator it(stage.dir(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!iEnds(name, "sfm") || !it->is_regular_file())
                continue;
            try {
                const std::string text = inkstave::sanitizeUtf8(readFileBytes(it->path()));
                auto doc = readBook(text, "usfm", name);
                if (auto bk = doc->book())
                    bz.collectBookNames(*bk, text);
            } catch (const std::exception& e) {
                // The books are already extracted and are read here just for their names, so one
                // that cannot be read loses its names and does not stop the unpacking.
                QS_LOG(bundleLogger(), logging::WARNING) << name << ": " << e.what();
            }
        }
        bz.outBookNames(stage.dir());
    }
    stage.commit();
}

// Builds a project from loose book files. The extension alone, in any letter case, decides the
// format, and members with other extensions are passed over. Unlike unpackQsx, each book is
// converted, so one that fails ends the unpacking. No settings file is written here.
void unpackBooks(BundleZip& bz, const std::string& prjid, const fs::path& treedir)
{
    Staging stage(treedir, prjid);
    bool any = false;
    for (const auto& member : bz.namelist()) {
        const fs::path p(member);
        const std::string ext = inkstave::asciiLower(p.extension().string());
        std::string format;
        if (ext == ".xml" || ext == ".usx")
            format = "usx";
        else if (ext == ".usfm" || ext == ".sfm")
            format = "usfm";
        else if (ext == ".json" || ext == ".usj")
            format = "usj";
        else
            continue;
        const std::string stem = p.stem().string();
        std::optional<std::string> id;
        // The id is looked for in the first three letters of the file name, then in the last
        // three: "41MAT.usfm" fails with "41M" and succeeds with "MAT". When neither is a known
        // code, id stays empty and unpackBook takes the one in the document.
        if (stem.size() >= 3 && knownBook(inkstave::asciiUpper(stem.substr(0, 3))))
            id = inkstave::asciiUpper(stem.substr(0, 3));
        else if (stem.size() >= 3 && knownBook(inkstave::asciiUpper(stem.substr(stem.size() - 3))))
            id = inkstave::asciiUpper(stem.substr(stem.size() - 3));
        const auto [bk, usfm] = unpackBook(bz, member, id, format, prjid, stage.dir());
        bz.collectBookNames(bk, usfm);
        any = true;
    }
    // Thrown before commit, so a zip without books leaves no empty project behind.
    if (!any)
        throw BundleError("The zip holds no book file");
    if (!bz.hasbooknames)
        bz.outBookNames(stage.dir());
    stage.commit();
}

} // namespace

// The name is the book's table code, its id, the project id and ".USFM". An id the table lacks
// gets "ZZ" in front, though unpackBook refuses such ids before it comes here.
std::string bundleBookFileName(const std::string& bookid, const std::string& prjid)
{
    const auto& codes = bookTables().bookcodes;
    const auto it = codes.find(bookid);
    return (it == codes.end() ? std::string("ZZ") : it->second) + bookid + prjid + ".USFM";
}

// Gives a row of kBookSlots characters, one for each place in the allbooks table: with only its
// third book present the row begins "001". The order of books does not matter, a repeated id sets
// the same place again, and an id not in the table sets none.
std::string booksPresent(const std::vector<std::string>& books)
{
    std::string out(kBookSlots, '0');
    const auto& all = bookTables().allbooks;
    for (const auto& b : books)
        for (std::size_t i = 0; i < all.size() && i < out.size(); ++i)
            if (all[i] == b) {
                out[i] = '1';
                break;
            }
    return out;
}

BundleZip::BundleZip(const fs::path& zip) : zip_(std::make_unique<ZipArchive>(zip))
{
    // A book names file anywhere in the zip counts, in any letter case. The flag turns off
    // collectBookNames and keeps the unpackers from calling outBookNames.
    for (const auto& n : zip_->namelist())
        if (iEnds(n, "booknames.xml"))
            hasbooknames = true;
}

BundleZip::~BundleZip() = default;

std::vector<std::string> BundleZip::namelist() const
{
    return zip_->namelist();
}

std::string BundleZip::read(const std::string& member) const
{
    return zip_->read(member);
}

bool BundleZip::has(const std::string& member) const
{
    return zip_->contains(member);
}

// Remembers the three names of a book from its \toc1, \toc2 and \toc3 lines, at index 0 to 2. The
// first non-empty line of a level counts and later ones are ignored. A second call for the same
// book replaces what the first one stored.
void BundleZip::collectBookNames(const std::string& bookid, const std::string& usfm)
{
    if (hasbooknames)
        return;
    static const inkstave::Regex toc(R"((?m)^\\toc([123])\s+(.*?)\s*$)");
    std::array<std::string, 3> names;
    for (const auto& m : toc.findAll(usfm)) {
        const int level = m.group(1)[0] - '1';
        if (names[level].empty())
            names[level] = std::string(m.group(2));
    }
    booknames[bookid] = names;
}

void BundleZip::outBookNames(const fs::path& folder) const
{
    std::vector<std::pair<int, std::string>> order;
    const auto& nums = bookTables().booknumbers;
    for (const auto& [bk, names] : booknames) {
        // A book without any name gets no entry, and if that leaves no book at all, no file is
        // written.
        if (names[0].empty() && names[1].empty() && names[2].empty())
            continue;
        const auto it = nums.find(bk);
        // A book the number table lacks gets 1 << 30 and so sorts behind the numbered ones; equal
        // numbers are ordered by book id.
        order.emplace_back(it == nums.end() ? 1 << 30 : it->second, bk);
    }
    if (order.empty())
        return;
    std::stable_sort(order.begin(), order.end());
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BookNames>\n";
    for (const auto& [n, bk] : order) {
        const auto& names = booknames.at(bk);
        out += "  <book code=\"" + htmlprotect(bk) + "\"";
        const char* attrs[] = {"long", "short", "abbr"};
        for (int i = 0; i < 3; ++i)
            if (!names[i].empty())
                out += std::string(" ") + attrs[i] + "=\"" + htmlprotect(names[i]) + "\"";
        out += " />\n";
    }
    out += "</BookNames>\n";
    writeFileAtomic(folder / "BookNames.xml", out);
}

// Reads the first metadata.xml in the zip and puts the language before the abbreviation. The
// language is cut at its first hyphen: "en-GB" and "ABC" give "enABC". Without a hyphen find gives
// npos and the whole code stays. Nothing is returned when the zip has no metadata.xml.
std::optional<std::string> GetVaultryName(const fs::path& zip)
{
    ZipArchive z(zip);
    for (const auto& n : z.namelist())
        if (inkstave::endsWith(n, "metadata.xml")) {
            auto meta = parseXml(z.read(n), "metadata.xml");
            std::string lang = pathText(meta.get(), "language/ldml");
            if (lang.empty())
                lang = pathText(meta.get(), "language/iso");
            lang = lang.substr(0, lang.find('-'));
            return lang + pathText(meta.get(), "identification/abbreviation");
        }
    return std::nullopt;
}

std::optional<std::string> GetVaultryNameDesc(const fs::path& zip)
{
    ZipArchive z(zip);
    for (const auto& n : z.namelist())
        if (inkstave::endsWith(n, "metadata.xml")) {
            auto meta = parseXml(z.read(n), "metadata.xml");
            std::string name = pathText(meta.get(), "identification/name");
            const std::string desc = pathText(meta.get(), "identification/description");
            // The dash is put in only between two texts, so a bundle without a name shows its
            // description alone.
            if (!desc.empty())
                name += (name.empty() ? "" : " - ") + desc;
            return name;
        }
    return std::nullopt;
}

// Picks the unpacker by what the zip holds and returns the id the project was given, which may
// differ from the argument when that was empty. Failures come out as exceptions, and the
// unpackers' staging folders then clean up after themselves.
std::string UnpackBundle(const fs::path& zip, std::string prjid, const fs::path& treedir,
                         std::vector<std::string>* notes)
{
    BundleZip bz(zip);
    const auto names = bz.namelist();
    // All member names go through the check before the first folder is made, so a zip is not half
    // unpacked when a late member has a bad name.
    for (const auto& n : names)
        checkMemberName(n, zip.string());
    auto any = [&](const std::string& tail, bool anyCase) {
        for (const auto& n : names)
            if (anyCase ? iEnds(n, tail) : inkstave::endsWith(n, tail))
                return true;
        return false;
    };
    fs::create_directories(treedir);
    // Asked first, so a zip with both a metadata.xml and a settings file is taken as a library
    // bundle. It also goes before the id check, because unpackVaultry can find an empty id in the
    // metadata and checks it itself.
    if (any("metadata.xml", false)) {
        unpackVaultry(bz, prjid, treedir);
        return prjid;
    }
    // The other two kinds carry no id that is read here, so the zip's file name stands in:
    // "abc.zip" gives "abc".
    if (prjid.empty())
        prjid = zip.stem().string();
    if (!isSafeId(prjid) || inkstave::startsWith(prjid, "."))
        throw BundleError("\"" + prjid + "\" cannot be a project id: it must be one plain folder name");
    // The ending is compared in lower case, so "qsxSettings.xml" matches as well as a plain
    // "Settings.xml".
    if (any("settings.xml", true))
        unpackQsx(bz, prjid, treedir, zip.filename().string(), notes);
    else
        unpackBooks(bz, prjid, treedir);
    return prjid;
}

} // namespace qs
