// Whole-file reading and atomic writing: the toolkit's reader and writer
// (inkstave/utils.h) serve the whole program.
#pragma once

#include "inkstave/utils.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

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

// Whether an error is the machine's rather than the data's: no space left, no
// right to a file, an input/output fault, a read-only file system, a file too
// large, no memory. A job ends on such an error; a fault of one book's text
// only skips that book.
inline bool isMachineError(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return true;
    const auto* se = dynamic_cast<const std::system_error*>(&e);
    if (!se || (se->code().category() != std::generic_category() && se->code().category() != std::system_category()))
        return false;
    switch (se->code().value()) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EACCES:
    case EPERM:
    case EROFS:
    case EFBIG:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return true;
    default:
        return false;
    }
}

} // namespace qs
