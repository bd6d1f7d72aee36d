// The settings zip that the PDF finisher embeds in a produced PDF, and the
// checked writing of the PDFs the program makes with the PDF library.
#pragma once

#include "inkstave/utils.h"
#include "services/serviceserror.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPDF;
class QPDFWriter;

namespace qs {

// A PDF the program wrote does not read back whole.
class PdfWriteError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// The settings zip of a produced PDF, as bytes: a name ending ".zip" (any
// case) gives the whole file; otherwise the stream at /PieceInfo /quireset
// /Private of the PDF's catalogue, decompressed. nullopt when the PDF has no
// such stream; ArchiveError when the file cannot be read as a PDF.
std::optional<std::string> getPDFconfig(const std::filesystem::path& fname);

// Reads a PDF and writes it again (repaired where it was damaged, without
// an encryption that lets it open without a password and be copied) to out,
// through a checked temporary file beside it (writePdfChecked). Throws what
// the reader or writer throws, and PdfWriteError for a PDF encrypted against
// copying.
void rewritePdf(const std::filesystem::path& src, const std::filesystem::path& out);

// A PDF the print includes (a watermark, a decoration, a page of front
// matter, a picture), read as TeX's PDF reader needs it. fault says what
// keeps it from being read (damaged beyond repair, encrypted with a password,
// encrypted against copying, without pages), or is empty. written says that
// a readable copy was written to dst (untouched otherwise): decrypted (an
// encryption that opens without a password and allows copying) or repaired
// (then repaired is set: its cross-reference table was damaged).
struct IncludedPdf {
    std::optional<std::string> fault;
    bool written = false;
    bool repaired = false;
};
IncludedPdf readIncludedPdf(const std::filesystem::path& src, const std::filesystem::path& dst);

// What is wrong with a PDF a program has just written, or nullopt when it is
// whole: it has the size the program counted (when given), ends with a
// cross-reference and its end mark, and reads, without repair, as a document
// of the given number of pages (of at least one page when none is given). A
// full disk leaves a PDF cut short although its writer ended well.
std::optional<std::string> writtenPdfFault(const std::filesystem::path& fname,
                                           std::optional<std::uintmax_t> counted = std::nullopt,
                                           std::optional<std::size_t> pages = std::nullopt);

// Writes pdf for the file out: to a temporary file beside it, through a
// writer that setup configures, with every write, the flush and the close
// checked; the written file is then read back and must be whole, with the
// document's number of pages (writtenPdfFault). The file is not in place
// yet: commit() on the result puts it there, over the old one; dropped
// without a commit, it is removed and the old file stays. Throws
// std::filesystem::filesystem_error (a write, flush or close failed: a full
// disk) or PdfWriteError (it does not read back whole).
std::unique_ptr<inkstave::AtomicFile> writePdfChecked(QPDF& pdf, const std::filesystem::path& out,
                                                      const std::function<void(QPDFWriter&)>& setup = {},
                                                      inkstave::Flush flush = inkstave::Flush::Now);

} // namespace qs
