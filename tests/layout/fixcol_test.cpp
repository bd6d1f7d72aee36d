/*
 * Checks that streams are compressed where that pays off, and that a PDF is written to its target
 * whole or not at all. The tests build small PDFs in a temporary directory, run the code, then
 * reopen the output with a separate QPDF object or compare raw bytes. The last test forks, because
 * a file size limit applies to a whole process. The child reports its result to the parent through
 * the exit code alone.
 */
#include "layout/pdf/fixcol.h"

#include "pdffixture.h"
#include "services/files/fileio.h"

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qs::testing;

namespace {

// Returns the bytes as stored, with no filter undone, so a test can see whether the data itself
// was changed.
std::string raw(QPDFObjectHandle s)
{
    auto b = s.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string decoded(QPDFObjectHandle s)
{
    // The generalized level undoes general-purpose filters such as Flate and ASCIIHex, so this
    // compares content whatever the compression.
    auto b = s.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

} // namespace

TEST(Compress, StreamsByFilterAndGain)
{
    QPDF pdf;
    pdf.emptyPDF();
    const std::string text(2000, 'a');
    std::string noise(100 * 1024, '\0');
    // The fixed seed gives the same noise on each run. Random bytes leave deflate nothing to
    // shorten.
    std::mt19937 gen(7);
    for (auto& c : noise)
        c = static_cast<char>(gen());

    auto plain = QPDFObjectHandle::newStream(&pdf, text);
    plain.getDict().replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    // These parameters belong to the old encoding. Left beside a new /FlateDecode they would be
    // applied to the deflated data, so they have to go when the filter is set.
    plain.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    auto random = QPDFObjectHandle::newStream(&pdf, noise);
    random.getDict().replaceKey("/Binary", QPDFObjectHandle::newBool(true));
    auto filtered = QPDFObjectHandle::newStream(&pdf, "0123456789");
    filtered.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/ASCIIHexDecode"));
    auto emptyFilter = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta/>");
    // An empty filter array means no filter at all. The key is expected to disappear while the 12
    // bytes stay as they are.
    emptyFilter.getDict().replaceKey("/Filter", QPDFObjectHandle::newArray());
    // Not a stream: the list may hold such objects, and compress has to pass over them without
    // throwing.
    auto dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());

    qs::compress({plain, random, filtered, emptyFilter, dict});

    EXPECT_EQ(plain.getDict().getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_FALSE(plain.getDict().hasKey("/Binary"));
    EXPECT_FALSE(plain.getDict().hasKey("/DecodeParms"));
    EXPECT_LT(raw(plain).size(), 100u);
    EXPECT_EQ(decoded(plain), text);

    // Compression would make it longer by 30 bytes or more: kept as it is.
    EXPECT_FALSE(random.getDict().hasKey("/Filter"));
    // The dictionary changes only together with the data, so a stream left as it was keeps its
    // /Binary key.
    EXPECT_TRUE(random.getDict().getKey("/Binary").getBoolValue());
    EXPECT_EQ(raw(random), noise);

    EXPECT_EQ(filtered.getDict().getKey("/Filter").getName(), "/ASCIIHexDecode");
    EXPECT_EQ(raw(filtered), "0123456789");
    EXPECT_FALSE(emptyFilter.getDict().hasKey("/Filter"));
    EXPECT_EQ(raw(emptyFilter), "<x:xmpmeta/>");
}

TEST(Outpdf, RewritesTheFileItReadsWithMetadataUncompressed)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    const auto file = dir / "book.pdf";
    makeFixturePdf(file, {.pages = {"", "", ""}, .group = 2});
    const auto before = fs::status(file).permissions();

    {
        // QPDF loads objects lazily from the open file, so the source must stay readable until the
        // output is complete. The inner scope closes doc before the result is checked.
        qs::PdfDoc doc = qs::readpdf(file);
        qs::outpdf(*doc, file); // over the file that doc still reads from
    }
    expectQpdfCheckPasses(file);
    EXPECT_EQ(pageNumbers(file), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(fs::status(file).permissions(), before);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"book.pdf"}); // no temporary file left behind

    QPDF pdf;
    pdf.processFile(file.c_str());
    // Page handles count from 0, so index 1 is the page whose content says "page 2".
    auto page = pdf.getAllPages()[1];
    EXPECT_EQ(page.getKey("/Contents").getDict().getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_EQ(decoded(page.getKey("/Contents")), "0 0 m 20 100 l S % page 2");
    auto md = pdf.getRoot().getKey("/Metadata");
    EXPECT_FALSE(md.getDict().hasKey("/Filter"));
    // Searching the raw bytes proves that the metadata is readable without decoding.
    EXPECT_NE(raw(md).find("xmpmeta"), std::string::npos);
}

TEST(Outpdf, FailureLeavesTheTargetAlone)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "a.pdf", {.pages = {""}});
    qs::PdfDoc doc = qs::readpdf(dir / "a.pdf");
    // The parent directory doesn't exist: the call must throw and must not create it.
    EXPECT_THROW(qs::outpdf(*doc, dir / "missing" / "b.pdf"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A disk that fills while the PDF is written (here the size limit of a
// file: the writes past it fail with EFBIG, as on a full disk) ends with the
// error, and the old file stays as it was: nothing cut short replaces it.
TEST(Outpdf, AFullDiskLeavesTheOldFile)
{
    const TempDir tmp;
    const auto& dir = tmp.path;
    makeFixturePdf(dir / "a.pdf", {.pages = {"", "", ""}});
    // Written before the fork, so the size limit can't affect these 8 bytes.
    qs::writeFileAtomic(dir / "b.pdf", "previous");
    // In a child, so that the limit holds for this write alone.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process at the first write past the limit. Ignored, it lets
        // the write fail with EFBIG, which the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // A failed expectation in the child would not reach the parent's test result, so each
        // outcome gets its own code. Leaving by _exit also skips exit handlers and the flushing of
        // stdio buffers copied from the parent.
        int status = 0;
        try {
            qs::PdfDoc doc = qs::readpdf(dir / "a.pdf");
            qs::outpdf(*doc, dir / "b.pdf");
            status = 1; // written whole, or cut short: no error
        } catch (const fs::filesystem_error& e) {
            status = e.code() == std::errc::file_too_large ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // Checked first, because WEXITSTATUS has a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "1: no error; 2: another error; 3: no file system error";
    const std::string b = qs::readFileBytes(dir / "b.pdf");
    EXPECT_TRUE(b == "previous") << "replaced by " << b.size() << " bytes";
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.pdf", "b.pdf"})); // no temporary file left behind
}
