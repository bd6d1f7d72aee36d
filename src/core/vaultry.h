// Library bundles and zipped projects turned into project folders: a
// Vaultry library bundle (a zip with "metadata.xml" and USX books), a zipped
// editing-application project (a zip holding a "Settings.xml"), or a plain
// zip of book files. Books are written as USFM files named by book number,
// book id and project id ("01GENABC.USFM"), with "qsxSettings.xml" and
// "BookNames.xml" made where the zip has none.
//
// Nothing is written into the tree until the whole project is made: every
// way unpacks into a temporary folder beside the target, which then becomes
// the project folder. A project that is there already is never replaced. Project ids must be one plain folder name and
// book ids known book codes; every member name is checked before anything
// is written.
#pragma once

#include "core/coreerror.h"
#include "services/base/error.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

class ZipArchive;

class BundleError : public CoreError {
public:
    using CoreError::CoreError;
};

// A bundle zip opened for reading, with the book names collected from the
// books while unpacking.
class BundleZip {
public:
    explicit BundleZip(const std::filesystem::path& zip);
    ~BundleZip();
    const ZipArchive& zip() const { return *zip_; }
    std::vector<std::string> namelist() const;
    std::string read(const std::string& member) const;
    bool has(const std::string& member) const;
    // A member's name ends in "booknames.xml" (any case).
    bool hasbooknames = false;
    // book id -> long, short, abbreviation (empty: absent).
    std::map<std::string, std::array<std::string, 3>> booknames;

    // Keeps the \toc1-3 names of a book read from USFM text.
    void collectBookNames(const std::string& bookid, const std::string& usfm);
    // Writes "BookNames.xml" into folder; nothing when no book has a name.
    void outBookNames(const std::filesystem::path& folder) const;

private:
    std::unique_ptr<ZipArchive> zip_;
};

// The proposed project id: the metadata's language tag (ldml, else iso, up
// to its first "-") followed by its abbreviation; nothing without metadata.
std::optional<std::string> GetVaultryName(const std::filesystem::path& zip);
// The bundle's name and, after " - ", its description (the metadata's
// identification); nothing without metadata.
std::optional<std::string> GetVaultryNameDesc(const std::filesystem::path& zip);

// Unpacks the zip as the new project prjid in the tree folder (its folder
// appears only once it is complete). An empty prjid takes the bundle's
// abbreviation. Gives the project id made; throws BundleError (or
// ArchiveError) with the reason when the zip cannot be made a project, and
// BundleError when the tree folder has an entry of that name (in any letter
// case): an existing project is never replaced. The configurations of a
// zipped project arrive with their processing scripts and TeX additions
// switched off and without their locks, and without the files a print writes
// and reads back, and are marked as received; notes, when given, receives a
// note of each thing switched off or removed.
std::string UnpackBundle(const std::filesystem::path& zip, std::string prjid, const std::filesystem::path& treedir,
                         std::vector<std::string>* notes = nullptr);

// The file name of a book: its number, id, project id and ".USFM".
std::string bundleBookFileName(const std::string& bookid, const std::string& prjid);

// The books-present text: 125 digits, "1" at each book's slot.
std::string booksPresent(const std::vector<std::string>& books);

} // namespace qs
