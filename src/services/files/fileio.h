// Whole-file reading and atomic writing: the toolkit's reader and writer
// (inkstave/utils.h) serve the whole program.
#pragma once

#include "inkstave/utils.h"

#include <filesystem>
#include <string>

namespace qs {

// The whole content of a file (inkstave::readTextFile); throws
// std::filesystem::filesystem_error naming the file when it cannot be read.
inline std::string readFileBytes(const std::filesystem::path& fname)
{
    return inkstave::readFileBytes(fname);
}

// Writes a file atomically (inkstave::writeFileAtomic): a temporary file in
// the same folder, flushed, then renamed over the target, so a reader sees
// the old or the new content and never a part. Throws
// std::filesystem::filesystem_error.
using inkstave::writeFileAtomic;

} // namespace qs
