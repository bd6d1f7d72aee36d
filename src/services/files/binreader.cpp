/*
 * Reads byte runs and big-endian numbers, from data in memory through ByteCursor and from a file
 * through FileByteReader. The number calls end in take, which checks the length before it moves
 * pos_, so a refused read leaves the cursor where it was. FileByteReader measures the file once on
 * opening and checks each requested range against that size.
 */
#include "services/detail/binreader.h"

namespace qs {

void ByteCursor::seek(std::size_t pos)
{
    // A position equal to the size is allowed; the cursor then stands at the end.
    if (pos > data_.size())
        throw TruncatedData("Position " + std::to_string(pos) + " lies past the end of the data (" +
                            std::to_string(data_.size()) + " bytes)");
    pos_ = pos;
}

std::string_view ByteCursor::take(std::size_t n)
{
    if (n > remaining())
        throw TruncatedData("Data ends at byte " + std::to_string(data_.size()) + " where " + std::to_string(n) +
                            " more bytes were expected at " + std::to_string(pos_));
    const auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::uint16_t ByteCursor::be16()
{
    return static_cast<std::uint16_t>(beN(2));
}
std::uint32_t ByteCursor::be32()
{
    return beN(4);
}

std::uint32_t ByteCursor::beN(int n)
{
    if (n < 1 || n > 4)
        throw std::invalid_argument("beN reads 1 to 4 bytes");
    const auto b = take(static_cast<std::size_t>(n));
    std::uint32_t v = 0;
    // The first byte ends up highest: 01 02 gives 0x0102, or 258. Without the cast a byte from
    // 0x80 up would be sign-extended where char is signed.
    for (char c : b)
        v = (v << 8) | static_cast<std::uint8_t>(c);
    return v;
}

FileByteReader::FileByteReader(const std::filesystem::path& file) : file_(file), in_(file, std::ios::binary)
{
    if (!in_)
        throw std::filesystem::filesystem_error("Cannot open file", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
}

std::string FileByteReader::read(std::uint64_t offset, std::size_t n)
{
    // Subtracting avoids an offset + n that could wrap. With 100 bytes and offset 90, n = 10
    // passes and 11 throws.
    if (offset > size_ || n > size_ - offset)
        throw TruncatedData(file_.string() + " ends at byte " + std::to_string(size_) + " where " + std::to_string(n) +
                            " bytes were expected at " + std::to_string(offset));
    std::string out(n, '\0');
    // seekg fails while the error flags of an earlier short read are still set.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(in_.gcount()) != n)
        throw TruncatedData("Cannot read " + std::to_string(n) + " bytes at " + std::to_string(offset) + " of " +
                            file_.string());
    return out;
}

std::string FileByteReader::readToEnd(std::uint64_t offset)
{
    if (offset > size_)
        throw TruncatedData(file_.string() + " ends before byte " + std::to_string(offset));
    return read(offset, static_cast<std::size_t>(size_ - offset));
}

} // namespace qs
