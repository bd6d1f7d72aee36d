// Whole-file reading and atomic writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qs {

// The whole content of a file; throws std::filesystem::filesystem_error
// naming the file when it cannot be read.
std::string readFileBytes(const std::filesystem::path& fname);

// Writes a file atomically: a temporary file in the same folder, flushed,
// then renamed over the target, so a reader sees the old or the new content
// and never a part. Throws std::filesystem::filesystem_error.
void writeFileAtomic(const std::filesystem::path& fname, std::string_view content);

} // namespace qs
