// The settings zip that the PDF finisher embeds in a produced PDF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qs {

// The settings zip of a produced PDF, as bytes: a name ending ".zip" (any
// case) gives the whole file; otherwise the stream at /PieceInfo /quireset
// /Private of the PDF's catalogue, decompressed. nullopt when the PDF has no
// such stream; ArchiveError when the file cannot be read as a PDF.
std::optional<std::string> getPDFconfig(const std::filesystem::path& fname);

} // namespace qs
