/*
 * Builds small zips, folders and PDFs in a temporary folder and checks what reading and unpacking
 * them gives. The fixture hands each test an emptied folder, makeZip writes the input there, and
 * ZipArchive or UnzipDir opens it; both offer namelist and extractall and can be read through
 * zipopentext. The refusal tests share one pattern: extractall has to throw ArchiveError, and
 * afterwards the disk is inspected, because an exception alone would not show that nothing was
 * written. The PDF test goes the whole way round, from zip bytes embedded in a document to an
 * archive opened from memory.
 */
#include "services/files/archive.h"

// The qpdf headers look at this macro while they are being included, so it has to stay above them.
#define POINTERHOLDER_TRANSITION 4
#include "services/files/fileio.h"
#include "services/files/pdfconfig.h"

#include "support/tempdir.h"
#include "support/zipmaker.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using Entry = qs::testing::ZipMember;

// Writes a zip with the given members (a link member holds its target).
void makeZip(const fs::path& file, const std::vector<Entry>& entries)
{
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with a
    // missing or incomplete zip.
    ASSERT_TRUE(qs::testing::writeZip(file, entries));
}

// GoogleTest constructs a new fixture for each test, so dir is chosen anew every time; SetUp then
// clears whatever is at that path before the test writes to it.
class ArchiveTest : public ::testing::Test {
protected:
    fs::path dir = qs::testing::freshTempDir();
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// A folder that does not exist counts as empty, so a refusal may come before or after the target
// folder is created.
bool emptyFolder(const fs::path& p)
{
    return !fs::exists(p) || fs::is_empty(p);
}

} // namespace

TEST_F(ArchiveTest, ZipReadAndExtract)
{
    makeZip(dir / "s.zip", {{"quireset.cfg", "\xEF\xBB\xBF[config]\n"}, {"sub/changes.txt", "a > b\n"}});
    qs::ZipArchive z(dir / "s.zip");
    EXPECT_EQ(z.namelist(), (std::vector<std::string>{"quireset.cfg", "sub/changes.txt"}));
    // The three bytes written in front of [config] are the UTF-8 byte order mark; zipopentext
    // drops it, so the text starts at the bracket.
    EXPECT_EQ(qs::zipopentext(z, "quireset.cfg"), "[config]\n");
    // The third argument is put before the name, so this reads sub/changes.txt.
    EXPECT_EQ(qs::zipopentext(z, "changes.txt", "sub/"), "a > b\n");
    EXPECT_THROW(qs::zipopentext(z, "missing.txt"), qs::MemberNotFound);

    z.extractall(dir / "out");
    EXPECT_EQ(qs::readFileBytes(dir / "out/sub/changes.txt"), "a > b\n");
    // With a list, just the named members are unpacked, and the folder they need is created along
    // with them.
    z.extractall(dir / "some", std::vector<std::string>{"sub/changes.txt"});
    EXPECT_FALSE(fs::exists(dir / "some/quireset.cfg"));
    EXPECT_TRUE(fs::exists(dir / "some/sub/changes.txt"));

    EXPECT_THROW(qs::ZipArchive(dir / "missing.zip"), qs::ArchiveError);
    std::ofstream(dir / "notzip.zip") << "plain text";
    EXPECT_THROW(qs::ZipArchive(dir / "notzip.zip"), qs::ArchiveError);
}

TEST_F(ArchiveTest, UnsafeMembersAreRefusedBeforeWriting)
{
    // The flag marks a link member. Backslash and drive-letter names are refused too, even where
    // the platform would take them as plain file names.
    const std::vector<std::pair<std::string, bool>> bad = {
        {"../evil", false},  {"sub/../../evil", false}, {"/etc/evil", false}, {"C:evil", false},
        {"..\\evil", false}, {"\\evil", false},         {"link", true},       {"sub\\evil.txt", false},
    };
    for (const auto& [name, link] : bad) {
        SCOPED_TRACE(name);
        const fs::path zipf = dir / "bad.zip";
        // The harmless first.txt comes first on purpose: if names were checked one by one during
        // writing, it would already be in the target when the bad one is met.
        makeZip(zipf, {{"first.txt", "fine"}, {name, link ? "/etc/passwd" : "evil", link}});
        qs::ZipArchive z(zipf);
        try {
            // The target lies two levels down so that an escape would land inside the test folder:
            // both ../evil and sub/../../evil would end up as out/evil, which is looked for below.
            z.extractall(dir / "out" / "target");
            FAIL() << "extraction must be refused";
        } catch (const qs::ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find("Refusing to extract"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(emptyFolder(dir / "out" / "target"));
        EXPECT_FALSE(fs::exists(dir / "out" / "evil"));
        EXPECT_FALSE(fs::exists(dir / "evil"));
        fs::remove_all(dir / "out");
    }
    // A folder link already inside the target does not lead the files out.
    fs::create_directories(dir / "target");
    fs::create_directories(dir / "elsewhere");
    // The name sub/x.txt is harmless in itself, so it can be refused only by looking at what
    // already stands on the disk.
    fs::create_directory_symlink(dir / "elsewhere", dir / "target" / "sub");
    makeZip(dir / "s.zip", {{"sub/x.txt", "x"}});
    EXPECT_THROW(qs::ZipArchive(dir / "s.zip").extractall(dir / "target"), qs::ArchiveError);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(ArchiveTest, FolderBehavesLikeAnArchive)
{
    fs::create_directories(dir / "cfg/sub");
    std::ofstream(dir / "cfg/quireset.cfg") << "[config]\n";
    std::ofstream(dir / "cfg/sub/x.txt") << "x";
    qs::UnzipDir u(dir / "cfg");
    // Names are relative to the folder and use forward slashes; sub itself is not listed, only the
    // file in it.
    EXPECT_EQ(u.namelist(), (std::vector<std::string>{"quireset.cfg", "sub/x.txt"}));
    EXPECT_EQ(qs::zipopentext(u, "quireset.cfg"), "[config]\n");
    EXPECT_THROW(u.read("missing"), qs::MemberNotFound);
    // The path leads back to a file that exists inside the folder, yet it is refused for its "..",
    // not resolved first.
    EXPECT_THROW(u.read("../cfg/quireset.cfg"), qs::ArchiveError);
    u.extractall(dir / "copy");
    EXPECT_EQ(qs::readFileBytes(dir / "copy/sub/x.txt"), "x");
    // One link spoils the whole copy: quireset.cfg must not appear either, so links have to be
    // found before the first file is copied.
    fs::create_symlink("/etc/passwd", dir / "cfg/pw");
    EXPECT_THROW(u.extractall(dir / "copy2"), qs::ArchiveError);
    EXPECT_FALSE(fs::exists(dir / "copy2/quireset.cfg"));
}

TEST_F(ArchiveTest, SettingsZipFromPdf)
{
    makeZip(dir / "settings.zip", {{"quireset.cfg", "[config]\nname = test\n"}});
    const std::string zipBytes = qs::readFileBytes(dir / "settings.zip");

    // Writes a one-page PDF and, if asked, hangs the zip into it as a stream at /PieceInfo,
    // /quireset, /Private under the document root. That path must match the one getPDFconfig
    // follows.
    auto writePdf = [&](const fs::path& out, bool withSettings) {
        QPDF pdf;
        pdf.emptyPDF();
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
        if (withSettings) {
            auto stream = QPDFObjectHandle::newStream(&pdf, zipBytes);
            auto ours = QPDFObjectHandle::newDictionary();
            ours.replaceKey("/Private", stream);
            auto info = QPDFObjectHandle::newDictionary();
            info.replaceKey("/quireset", ours);
            pdf.getRoot().replaceKey("/PieceInfo", info);
        }
        QPDFWriter w(pdf, out.c_str());
        // The stream may be stored compressed, so getting back exactly zipBytes also shows that it
        // is decoded on reading.
        w.setCompressStreams(true);
        w.write();
    };
    writePdf(dir / "with.pdf", true);
    writePdf(dir / "without.pdf", false);

    const auto got = qs::getPDFconfig(dir / "with.pdf");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, zipBytes);
    auto z = qs::ZipArchive::fromBytes(*got);
    EXPECT_EQ(qs::zipopentext(*z, "quireset.cfg"), "[config]\nname = test\n");

    // A sound PDF without settings gives no value, while a file that cannot be read as a PDF
    // throws; callers have to handle both.
    EXPECT_EQ(qs::getPDFconfig(dir / "without.pdf"), std::nullopt);
    fs::copy_file(dir / "settings.zip", dir / "x.ZIP");
    // A zip is returned as it is, and the extension is recognised in capitals too.
    EXPECT_EQ(qs::getPDFconfig(dir / "x.ZIP"), zipBytes);
    std::ofstream(dir / "broken.pdf") << "not a pdf at all";
    EXPECT_THROW(qs::getPDFconfig(dir / "broken.pdf"), qs::ArchiveError);
}

// A small zip that unpacks into far more than it holds is refused by the
// caps before anything is written; a file never takes a folder's place.
TEST_F(ArchiveTest, LimitsAndFoldersStopHostileZips)
{
    const std::string zeros(1 << 20, '\0'); // about a kilobyte deflated
    struct Case {
        const char* what;
        std::vector<Entry> members;
        qs::ExtractLimits limits;
        const char* said;
    };
    // The limits stand in the order bytes per member, bytes together, number of members. In the
    // second case each 1048576-byte member is far below its own cap, and two fit into 2621440
    // bytes, but three make 3145728. The other caps are set high enough that just the one under
    // test can strike.
    const std::vector<Case> cases = {
        {"one member too large",
         {{"a.bin", zeros}},
         {std::uint64_t(64) << 10, std::uint64_t(1) << 30, 10},
         "larger than 65536 bytes"},
        {"too large together",
         {{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}},
         {std::uint64_t(1) << 30, std::uint64_t(5) << 19, 10},
         "larger than 2621440 bytes together"},
        {"too many members",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}},
         {std::uint64_t(1) << 30, std::uint64_t(1) << 30, 2},
         "holds 3 members, more than 2"},
    };
    for (const auto& c : cases) {
        makeZip(dir / "bomb.zip", c.members);
        try {
            qs::ZipArchive(dir / "bomb.zip").extractall(dir / "out", std::nullopt, c.limits);
            ADD_FAILURE() << c.what << ": extracted";
        } catch (const qs::ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_TRUE(emptyFolder(dir / "out")) << c.what;
        fs::remove_all(dir / "out");
    }
    // The default caps let a real member through; the stream gives what the
    // member holds, and a cap below its size stops it.
    makeZip(dir / "ok.zip", {{"a.bin", zeros}});
    qs::ZipArchive ok(dir / "ok.zip");
    ok.extractall(dir / "out");
    EXPECT_EQ(fs::file_size(dir / "out" / "a.bin"), zeros.size());
    EXPECT_THROW(ok.stream("a.bin", 1000, [](const char*, std::size_t) {}), qs::ArchiveError);

    // A member that gives more bytes than it states is stopped by the count
    // of what really comes, and nothing of it stays.
    {
        std::string bytes = qs::readFileBytes(dir / "ok.zip");
        // Overwrites the four-byte, little-endian size at a given distance from the first matching
        // signature. One match is enough as ok.zip has a single member. The explicit lengths are
        // needed because the new value contains zero bytes, which would otherwise end the string.
        const auto patch = [&](const char* sig, std::size_t at) {
            const auto p = bytes.find(std::string(sig, 4));
            ASSERT_NE(p, std::string::npos);
            bytes.replace(p + at, 4, std::string("\x64\0\0\0", 4)); // states 100 bytes
        };
        // A zip states the unpacked size twice, 22 bytes into the local header and 24 bytes into
        // the central directory entry; both are changed so that they agree.
        patch("PK\3\4", 22);
        patch("PK\1\2", 24);
        qs::writeFileAtomic(dir / "liar.zip", bytes);
        qs::ZipArchive liar(dir / "liar.zip");
        // The stated 100 bytes pass the 65536-byte cap, so the refusal has to come while the real
        // 1048576 bytes are being unpacked.
        EXPECT_THROW(liar.extractall(dir / "lied", std::nullopt, {std::uint64_t(64) << 10, std::uint64_t(1) << 30, 10}),
                     qs::ArchiveError);
        EXPECT_TRUE(emptyFolder(dir / "lied"));
    }

    // The member doc is a plain file where the target already has a folder of that name with
    // something in it; the folder must survive.
    fs::create_directories(dir / "tree" / "doc" / "kept");
    makeZip(dir / "over.zip", {{"doc", "a file"}});
    EXPECT_THROW(qs::ZipArchive(dir / "over.zip").extractall(dir / "tree"), qs::ArchiveError);
    EXPECT_TRUE(fs::is_directory(dir / "tree" / "doc" / "kept"));
}
