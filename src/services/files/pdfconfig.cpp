// Reads the settings embedded in a PDF, and writes PDFs so that a bad result is noticed before it
// replaces anything. Writing runs from QPDFWriter through FilePipeline into an AtomicFile, which
// writtenPdfFault then reads back; the caller must still commit the returned file. rewritePdf and
// readIncludedPdf both build on that path, the first throwing on trouble and the second reporting
// it in its result. The macro has to precede the qpdf headers, which read it to choose their smart
// pointer type.
#define POINTERHOLDER_TRANSITION 4
#include "services/files/pdfconfig.h"

#include "services/files/archive.h"

#include "inkstave/text.h"
#include "services/files/fileio.h"

#include <algorithm>
#include <exception>
#include <fstream>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace qs {

std::optional<std::string> getPDFconfig(const std::filesystem::path& fname)
{
    // This branch lies outside the try, so a zip that cannot be read throws filesystem_error and
    // not ArchiveError.
    if (inkstave::endsWith(inkstave::asciiLower(fname.filename().string()), ".zip"))
        return readFileBytes(fname);
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(fname.c_str());
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle info = root.getKey("/PieceInfo");
        // A missing key comes back from qpdf as a null object, so these type checks cover both an
        // absent entry and one of the wrong kind.
        if (!info.isDictionary())
            return std::nullopt;
        QPDFObjectHandle ours = info.getKey("/quireset");
        if (!ours.isDictionary())
            return std::nullopt;
        QPDFObjectHandle priv = ours.getKey("/Private");
        if (!priv.isStream())
            return std::nullopt;
        auto data = priv.getStreamData(qpdf_dl_generalized);
        // Copied into a string, because the buffer goes away with data on return.
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception& e) {
        throw ArchiveError("Cannot read the settings of " + fname.string() + ": " + e.what());
    }
}

namespace {

// The writer's output, in blocks through the checked writes of the file.
// A failed write is kept for the caller, never thrown through the writer
// (which may finish its pipelines again while it unwinds).
class FilePipeline : public Pipeline {
public:
    // No next pipeline: this one ends the chain, and the file takes the bytes.
    explicit FilePipeline(inkstave::AtomicFile& file) : Pipeline("checked file", nullptr), file_(file) {}
    void write(unsigned char const* data, size_t len) override
    {
        // After a failure the rest of the output is swallowed, so the writer runs to its end
        // undisturbed and check() reports the first error.
        if (failed_)
            return;
        buf_.append(reinterpret_cast<const char*>(data), len);
        // Gathers the writer's many small pieces into writes of about 1 MiB; what is left under
        // that goes out in finish().
        if (buf_.size() >= kBlock)
            flush();
    }
    void finish() override { flush(); }
    // Throws what a write threw.
    void check() const
    {
        if (failed_)
            std::rethrow_exception(failed_);
    }

private:
    void flush()
    {
        if (!failed_) {
            try {
                file_.write(buf_);
            } catch (...) {
                failed_ = std::current_exception();
            }
        }
        // Cleared after a failure as well, so a repeated finish() has nothing stale to write.
        buf_.clear();
    }
    static constexpr std::size_t kBlock = 1 << 20;
    inkstave::AtomicFile& file_;
    std::string buf_;
    std::exception_ptr failed_;
};

} // namespace

std::unique_ptr<inkstave::AtomicFile> writePdfChecked(QPDF& pdf, const std::filesystem::path& out,
                                                      const std::function<void(QPDFWriter&)>& setup,
                                                      inkstave::Flush flush)
{
    auto file = std::make_unique<inkstave::AtomicFile>(out);
    FilePipeline sink(*file);
    // The writer puts the count of objects in a trailer that names it; a
    // repaired file's trailer may not.
    if (QPDFObjectHandle trailer = pdf.getTrailer(); trailer.isDictionary() && !trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    {
        // The block ends the writer's life before the sink is finished and checked, so nothing it
        // does while being destroyed can come after the check.
        QPDFWriter w(pdf);
        w.setOutputPipeline(&sink);
        if (setup)
            setup(w);
        w.write();
    }
    // Harmless if the writer has already finished the sink, as the buffer is then empty. check()
    // must follow, since a failure in this last flush is also just stored.
    sink.finish();
    sink.check();
    // The pages as the writer found them, from the catalogue down.
    pdf.updateAllPagesCache();
    const std::size_t pages = pdf.getAllPages().size();
    // The check is handed to close(), so a fault throws out of this function before the caller
    // receives anything to commit.
    file->close(flush, [&](const std::filesystem::path& written) {
        if (const auto fault = writtenPdfFault(written, std::nullopt, pages))
            throw PdfWriteError("The PDF written for " + out.string() + " does not read back whole: " + *fault);
    });
    return file;
}

void rewritePdf(const std::filesystem::path& src, const std::filesystem::path& out)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(src.string().c_str());
    // Refused before any output is started, because the copy below is written without encryption.
    if (pdf.isEncrypted() && !pdf.allowExtractAll())
        throw PdfWriteError(src.string() + " is encrypted against copying its content");
    // The job's copies are scratch files, made again at will: no wait for
    // the disk.
    writePdfChecked(
        pdf, out, [](QPDFWriter& w) { w.setPreserveEncryption(false); }, inkstave::Flush::Later)
        ->commit(inkstave::Flush::Later);
}

IncludedPdf readIncludedPdf(const std::filesystem::path& src, const std::filesystem::path& dst)
{
    IncludedPdf out;
    // Has three outcomes: a fault is noted, a copy is written to dst, or neither. Neither means
    // that src was read as it stands, without recovery or encryption, and can be used directly.
    const auto read = [&](bool recover) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(recover);
        pdf.processFile(src.string().c_str());
        if (pdf.getAllPages().empty())
            out.fault = "it has no pages";
        else if (pdf.isEncrypted() && !pdf.allowExtractAll())
            out.fault = "it is encrypted against copying its content";
        else if (pdf.isEncrypted() || recover) {
            writePdfChecked(
                pdf, dst, [](QPDFWriter& w) { w.setPreserveEncryption(false); }, inkstave::Flush::Later)
                ->commit(inkstave::Flush::Later);
            // Set after the commit, so a copy that failed on the way is not announced.
            out.written = true;
            out.repaired = recover;
        }
    };
    const std::string damaged = "it cannot be read as a PDF (damaged or cut short): ";
    // Two levels, because an exception from the second read is thrown inside the inner handler and
    // can be caught just by the outer ones.
    try {
        try {
            read(false);
        } catch (const QPDFExc& e) {
            // Repair cannot supply a password, so this error skips the second attempt and gets its
            // own message below.
            if (e.getErrorCode() == qpdf_e_password)
                throw;
            // Read as it is, it is damaged; repaired, it may still serve.
            read(true);
        }
    } catch (const QPDFExc& e) {
        out.fault = e.getErrorCode() == qpdf_e_password ? std::string("it is encrypted and opens only with a password")
                                                        : damaged + e.getMessageDetail();
    } catch (const std::exception& e) {
        out.fault = damaged + e.what();
    }
    return out;
}

// Goes from cheap to costly tests: the size, then the closing marks, then a full parse. The first
// fault found is returned as text.
std::optional<std::string> writtenPdfFault(const std::filesystem::path& fname, std::optional<std::uintmax_t> counted,
                                           std::optional<std::size_t> pages)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fname, ec);
    if (ec)
        return "it cannot be read: " + ec.message();
    if (counted && size != *counted)
        return "it has " + std::to_string(size) + " bytes of the " + std::to_string(*counted) + " written";
    // A 5000-byte file is read from offset 3976; one under 1024 bytes is read whole. An empty file
    // gives an empty tail and is reported as having no end.
    std::string tail(std::min<std::uintmax_t>(size, 1024), '\0');
    std::ifstream in(fname, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return std::string("it cannot be read");
    if (tail.find("startxref") == std::string::npos || tail.find("%%EOF") == std::string::npos)
        return std::string("it has no end (no cross-reference offset and end mark)");
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // With recovery on, qpdf could rebuild a broken cross-reference table and so hide the
        // damage this function looks for.
        pdf.setAttemptRecovery(false);
        pdf.processFile(fname.c_str());
        // Without an expected number the count stated in the page tree is enough; with one, the
        // pages are actually walked and counted below.
        if (!pages && pdf.getRoot().getKey("/Pages").getKey("/Count").getIntValueAsInt() < 1)
            return std::string("it has no pages");
        if (const std::size_t got = pages ? pdf.getAllPages().size() : 0; pages && got != *pages)
            return "it has " + std::to_string(got) + " pages of the " + std::to_string(*pages) + " written";
    } catch (const std::exception& e) {
        return std::string("it does not read as a PDF: ") + e.what();
    }
    return std::nullopt;
}

} // namespace qs
