// The settings zip that the PDF finisher embeds in a produced PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qs {

// The settings zip of a produced PDF, as bytes: a name ending ".zip" (any
// case) gives the whole file; otherwise the stream at /PieceInfo /quireset
// /Private of the PDF's catalogue, decompressed. nullopt when the PDF has no
// such stream; ArchiveError when the file cannot be read as a PDF.
std::optional<std::string> getPDFconfig(const std::filesystem::path& fname);

// What is wrong with a PDF a program has just written, or nullopt when it is
// whole: it has the size the program counted (when given), ends with a
// cross-reference and its end mark, and reads, without repair, as a document
// of at least one page. A full disk leaves a PDF cut short although its
// writer ended well.
// Reads a PDF and writes it again (repaired where it was damaged) to out,
// through a temporary file beside it. Throws what the reader or writer throws.
void rewritePdf(const std::filesystem::path& src, const std::filesystem::path& out);

std::optional<std::string> writtenPdfFault(const std::filesystem::path& fname,
                                           std::optional<std::uintmax_t> counted = std::nullopt);

} // namespace qs
