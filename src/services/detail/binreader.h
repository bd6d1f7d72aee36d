// Bounds-checked reading of binary data: every read past the end of the
// data raises TruncatedData instead of reading out of bounds.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qs {

class TruncatedData : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// A cursor over bytes in memory, reading big-endian numbers.
class ByteCursor {
public:
    explicit ByteCursor(std::string_view data, std::size_t pos = 0) : data_(data), pos_(pos) {}
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    void seek(std::size_t pos);
    void skip(std::size_t n) { take(n); }
    std::string_view bytes(std::size_t n) { return take(n); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t be16();
    std::uint32_t be32();
    std::int32_t sbe32() { return static_cast<std::int32_t>(be32()); }
    // An unsigned big-endian number of n bytes (1 to 4).
    std::uint32_t beN(int n);

private:
    std::string_view take(std::size_t n);
    std::string_view data_;
    std::size_t pos_;
};

// Random access to the bytes of a file without reading all of it.
class FileByteReader {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit FileByteReader(const std::filesystem::path& file);
    std::uint64_t size() const { return size_; }
    // Exactly n bytes at offset; TruncatedData when the file is shorter.
    std::string read(std::uint64_t offset, std::size_t n);
    // The bytes from offset to the end of the file.
    std::string readToEnd(std::uint64_t offset);

private:
    std::filesystem::path file_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

} // namespace qs
