// Opening project texts whatever their encoding. The editing application
// stores a project's encoding as a Windows code-page number ("Encoding",
// 65001 for UTF-8); universalopen tries that code page first, then UTF-16,
// then Windows code page 1252.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/error.h"
#include "services/files/fileio.h"
#include "services/serviceserror.h"

namespace qs {

// An encoding name that no table knows ("cp28602", "cp99999").
class UnknownEncoding : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// Bytes that are not valid in the encoding being read.
class DecodeError : public ServicesError {
public:
    DecodeError(const std::string& msg, std::size_t offset, std::size_t line)
        : ServicesError(msg), offset(offset), line(line)
    {
    }
    std::size_t offset; // byte offset of the fault
    std::size_t line;   // line of the fault, from 1
};

// The encoding of a code-page alias ("cp950" -> "BIG5", "cp65001" ->
// "UTF-8", "cp1200" -> "UTF-16LE"), or nullopt for a code page that is no
// alias ("cp1252" names Windows code page 1252 itself).
std::optional<std::string> wincpaliases(std::string_view enc);

// The encoding for a code page given as number text ("65001" -> "UTF-8",
// "1252" -> "CP1252", "950" -> "BIG5"). Throws UnknownEncoding when the
// system cannot decode it.
std::string codepageEncoding(std::string_view cp);

// Decodes bytes strictly into UTF-8. Encodings: "UTF-8", "UTF-16" (byte
// order from its mark, else guessed from the zero bytes of ASCII text),
// "UTF-16LE", "UTF-16BE", "UTF-32" (mark, else little-endian), "UTF-32BE",
// the code-page aliases and "CP<n>". A byte-order mark is not part of the
// text. Throws DecodeError (with offset and line) for invalid bytes, and
// UnknownEncoding.
std::string decodeText(std::string_view bytes, const std::string& encoding);

struct TextFile {
    std::string text;     // UTF-8, without a byte-order mark
    std::string encoding; // the encoding it was read in
    // The text split after each line end ("\n", "\r\n" or "\r"), line ends
    // kept.
    std::vector<std::string> lines() const;
};

// Reads a text file. The start of the file (its first block of 8 KiB, and at
// least its first line) decides the encoding: the code page cp (number text,
// "65001" UTF-8 by default), else UTF-16, else cp1252; nullopt when none of
// them decodes it. Text further on that does not decode in the chosen
// encoding raises DecodeError. With rewrite, a file read through a fallback
// is written back in UTF-8 (atomically), undecodable bytes dropped.
// A missing file raises std::filesystem::filesystem_error, an unknown code
// page UnknownEncoding.
std::optional<TextFile> universalopen(const std::filesystem::path& fname, bool rewrite = false,
                                      std::string_view cp = "65001");

} // namespace qs
