// Bounds-checked big-endian reading of font data. Every read names what it
// reads and throws FontFormatError when it would leave the data, so a
// truncated or hostile font file is an error and never a crash.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qs {

class FontFormatError : public ServicesError {
public:
    using ServicesError::ServicesError;
};

// A view of bytes (one table or one header) with checked accessors.
class FontBytes {
public:
    FontBytes() = default;
    FontBytes(std::string data, std::string what) : data_(std::move(data)), what_(std::move(what)) {}

    std::size_t size() const { return data_.size(); }
    const std::string& what() const { return what_; }

    std::uint8_t u8(std::uint64_t off) const { return static_cast<std::uint8_t>(at(off, 1)[0]); }
    std::uint16_t u16(std::uint64_t off) const
    {
        const char* p = at(off, 2);
        return static_cast<std::uint16_t>((byte(p[0]) << 8) | byte(p[1]));
    }
    std::int16_t s16(std::uint64_t off) const { return static_cast<std::int16_t>(u16(off)); }
    std::uint32_t u32(std::uint64_t off) const
    {
        const char* p = at(off, 4);
        return (std::uint32_t(byte(p[0])) << 24) | (std::uint32_t(byte(p[1])) << 16) |
               (std::uint32_t(byte(p[2])) << 8) | std::uint32_t(byte(p[3]));
    }
    std::string_view bytes(std::uint64_t off, std::uint64_t len) const { return {at(off, len), std::size_t(len)}; }
    // Throws unless [off, off+len) lies inside the data.
    void need(std::uint64_t off, std::uint64_t len) const { at(off, len); }

private:
    static unsigned byte(char c) { return static_cast<unsigned char>(c); }
    const char* at(std::uint64_t off, std::uint64_t len) const
    {
        if (off > data_.size() || len > data_.size() - off)
            throw FontFormatError(what_ + ": " + std::to_string(len) + " bytes at offset " + std::to_string(off) +
                                  " run past its end (" + std::to_string(data_.size()) + " bytes)");
        return data_.data() + off;
    }

    std::string data_;
    std::string what_;
};

// Where font bytes come from: a file on disk or bytes in memory.
class FontSource {
public:
    virtual ~FontSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads len bytes at off; throws FontFormatError past the end.
    virtual FontBytes read(std::uint64_t off, std::uint64_t len, const std::string& what) = 0;
};

class MemoryFontSource : public FontSource {
public:
    explicit MemoryFontSource(std::string data) : data_(std::move(data)) {}
    std::uint64_t size() const override { return data_.size(); }
    FontBytes read(std::uint64_t off, std::uint64_t len, const std::string& what) override
    {
        if (off > data_.size() || len > data_.size() - off)
            throw FontFormatError(what + " lies outside the font data (" + std::to_string(len) + " bytes at " +
                                  std::to_string(off) + ", data has " + std::to_string(data_.size()) + ")");
        return FontBytes(data_.substr(off, len), what);
    }
    const std::string& data() const { return data_; }

private:
    std::string data_;
};

class FileFontSource : public FontSource {
public:
    explicit FileFontSource(const std::string& path);
    std::uint64_t size() const override { return size_; }
    FontBytes read(std::uint64_t off, std::uint64_t len, const std::string& what) override;

private:
    std::string path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

} // namespace qs
