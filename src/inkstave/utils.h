// Reading sources and writing files for the toolkit's readers and writers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace inkstave {

// The whole file as text (decodeText). std::runtime_error when the file
// cannot be read.
std::string readTextFile(const std::filesystem::path& path);

// Text read from a file as UTF-8: UTF-32 and UTF-16 with a byte-order mark,
// and UTF-16 without one (told by its zero bytes), are converted, the mark
// dropped (a unit that does not decode becomes U+FFFD); anything else is
// returned as it is (a UTF-8 byte-order mark stays).
std::string decodeText(std::string bytes);

// A source given as text: when shorter than 128 bytes, without a line break,
// it names a file whose contents are returned (std::runtime_error "file not
// found" when there is none); otherwise the text itself is the content.
std::string readsrc(std::string_view src);

// Writes data to path through a temporary file in the same folder that
// replaces the target only when everything was written: a failed write never
// leaves a truncated file. std::runtime_error on failure.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

} // namespace inkstave
