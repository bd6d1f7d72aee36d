// Installing image-set zips: a set goes whole into its own folder, loose
// pictures into the project's figures, and a hostile zip writes nothing.
#include "services/pictures/imagesets.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace qs;

namespace {

// One member of a test zip. With link set, it is stored as a symbolic link and content is the path
// it points to.
struct Entry {
    std::string name, content;
    bool link = false;
};

// Writes the entries to file, replacing a zip already there. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void makeZip(const fs::path& file, const std::vector<Entry>& entries)
{
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it as late as
        // zip_close, so the entries must live until then.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << e.name;
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        // Unix file modes sit in the upper 16 bits of the external attributes, hence the shift;
        // the link type in those bits is what makes the member a symbolic link.
        if (e.link)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Declares the uncompressed size of every member as 2 GiB (the bytes stay
// small), in the local headers and the central directory.
void declareHuge(const fs::path& file)
{
    std::string bytes = qs::testing::readFile(file);
    // Overwrites four bytes at off behind every occurrence of sig. Zip numbers are little-endian,
    // so 00 00 00 80 reads as 0x80000000, which is 2 GiB. The search covers raw bytes, so no
    // member's content may contain a signature.
    auto patch = [&](const std::string& sig, std::size_t off) {
        for (auto at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
            bytes[at + off] = 0;
            bytes[at + off + 1] = 0;
            bytes[at + off + 2] = 0;
            bytes[at + off + 3] = static_cast<char>(0x80);
        }
    };
    // The uncompressed size lies 22 bytes into a local header and 24 bytes into a central
    // directory entry.
    patch(std::string("PK\x03\x04", 4), 22);
    patch(std::string("PK\x01\x02", 4), 24);
    std::ofstream(file, std::ios::binary) << bytes;
}

// A descriptor that installs; its id "demo" becomes the name of the set's folder.
const char* kDesc = R"({"id": "demo", "sets": ["ab"], "images": {"ab00001": {"refs": ["GEN 1:1"], "pop": 2}}})";

class Imagesets : public ::testing::Test {
protected:
    qs::testing::TempDir tmp;
    // These paths are built from tmp, which therefore has to be declared first. Nothing exists at
    // them when a test starts.
    fs::path zip = tmp.path / "set.zip", prj = tmp.path / "PRJ", sets = tmp.path / "data" / "imagesets";
};

} // namespace

TEST_F(Imagesets, ASetIsInstalledWholeAndListed)
{
    makeZip(zip, {{"illustrations.json", kDesc},
                  {"readme.txt", "terms"},
                  {"lang_en.json", "{}"},
                  {"images/ab00001.jpg", "jpg"},
                  {"images/AB00002.TIF", "tif"},
                  {"images/notes.txt", "x"}});
    const auto r = installImageset(zip, prj, sets);
    ASSERT_EQ(r.kind, ImagesetInstall::Set) << r.reason;
    EXPECT_EQ(r.id, "demo");
    EXPECT_TRUE(fs::exists(sets / "demo" / "images" / "ab00001.jpg"));
    EXPECT_FALSE(fs::exists(sets / "demo" / "images" / "notes.txt")) << "only pictures go into images/";
    // The one skipped member is images/notes.txt; the readme and the language file beside the
    // descriptor do not count as skipped.
    EXPECT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(installedImagesets(sets), std::vector<std::string>{"demo"});
    const auto imgs = imagesetImages(sets / "demo");
    ASSERT_EQ(imgs.size(), 2u);
    // Images are named without their extension and with their case kept. Capitals sort before
    // small letters, so AB00002 precedes ab00001.
    EXPECT_EQ(imgs[0].first, "AB00002");
    // A folder that does not exist gives no value at all, which differs from an empty list.
    EXPECT_FALSE(installedImagesets(tmp.path / "none"));

    // Installing it again replaces it only when the user agrees.
    std::ofstream(sets / "demo" / "mine.txt") << "x";
    EXPECT_EQ(installImageset(zip, prj, sets, [](const fs::path&) { return false; }).kind, ImagesetInstall::Refused);
    EXPECT_TRUE(fs::exists(sets / "demo" / "mine.txt"));
    EXPECT_EQ(installImageset(zip, prj, sets, [](const fs::path&) { return true; }).kind, ImagesetInstall::Set);
    // The added file is gone, so a set that is replaced is not merged with the old folder.
    EXPECT_FALSE(fs::exists(sets / "demo" / "mine.txt"));
}

TEST_F(Imagesets, LoosePicturesGoIntoTheProjectWithoutOverwriting)
{
    fs::create_directories(prj / "local" / "figures");
    std::ofstream(prj / "local" / "figures" / "a.png") << "mine";
    // Without illustrations.json the zip counts as loose pictures. The folder "sub" is dropped
    // from the target path, and the extension is recognised in capitals too.
    makeZip(zip, {{"a.png", "new"}, {"sub/b.JPEG", "b"}, {"c.txt", "text"}});
    const auto r = installImageset(zip, prj, sets);
    ASSERT_EQ(r.kind, ImagesetInstall::LooseImages) << r.reason;
    EXPECT_EQ(qs::testing::readFile(prj / "local" / "figures" / "a.png"), "mine");
    EXPECT_TRUE(fs::exists(prj / "local" / "figures" / "b.JPEG"));
    EXPECT_FALSE(fs::exists(prj / "local" / "figures" / "c.txt"));
    EXPECT_FALSE(fs::exists(sets));

    // A zip with neither a descriptor nor a picture has nothing to install.
    makeZip(zip, {{"a.txt", "text"}});
    EXPECT_EQ(installImageset(zip, prj, sets).kind, ImagesetInstall::Refused);
}

TEST_F(Imagesets, HostileZipsWriteNothing)
{
    // The text in what names the row in failure messages; huge has the finished zip patched by
    // declareHuge.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool huge = false;
    };
    // Rows with kDesc use the descriptor that installs in the first test, so the refusal has to
    // come from the picture beside it or its declared size. In the link rows, "/etc/passwd" is the
    // target of the link.
    const std::vector<Case> cases = {
        {"climbs out", {{"illustrations.json", kDesc}, {"images/../../../evil.jpg", "x"}}},
        {"link", {{"illustrations.json", kDesc}, {"images/ab00001.jpg", "/etc/passwd", true}}},
        {"absolute", {{"/tmp/evil.png", "x"}}},
        {"id leaves", {{"illustrations.json", R"({"id": "../evil"})"}, {"images/ab00001.jpg", "x"}}},
        {"huge", {{"illustrations.json", kDesc}, {"images/ab00001.jpg", "x"}}, true},
        {"loose link", {{"a.png", "/etc/passwd", true}}},
    };
    // The rows share one temporary folder, so a file that one of them left at a checked path would
    // make the following rows fail too.
    for (const Case& c : cases) {
        makeZip(zip, c.entries);
        if (c.huge)
            declareHuge(zip);
        const auto r = installImageset(zip, prj, sets);
        EXPECT_EQ(r.kind, ImagesetInstall::Refused) << c.what;
        EXPECT_FALSE(r.reason.empty()) << c.what;
        EXPECT_FALSE(fs::exists(sets / "demo")) << c.what;
        EXPECT_FALSE(fs::exists(prj / "local" / "figures" / "a.png")) << c.what;
        EXPECT_FALSE(fs::exists(tmp.path / "evil.jpg")) << c.what;
        EXPECT_FALSE(fs::exists(tmp.path / "evil")) << c.what;
    }
    // The folder for sets may not exist here, so no value is taken as an empty list.
    EXPECT_EQ(installedImagesets(sets).value_or(std::vector<std::string>{}), std::vector<std::string>{});
}
