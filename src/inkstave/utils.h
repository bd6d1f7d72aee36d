// Reading sources and writing files for the toolkit's readers and writers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace inkstave {

// The whole file as bytes (a byte-order mark stays). std::runtime_error when
// the file cannot be read.
std::string readTextFile(const std::filesystem::path& path);

// A source given as text: when shorter than 128 bytes, without a line break,
// it names a file whose contents are returned (std::runtime_error "file not
// found" when there is none); otherwise the text itself is the content.
std::string readsrc(std::string_view src);

// Writes data to path through a temporary file in the same folder that
// replaces the target only when everything was written: a failed write never
// leaves a truncated file. std::runtime_error on failure.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

} // namespace inkstave
