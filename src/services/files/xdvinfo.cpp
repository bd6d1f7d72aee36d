/*
 * Works backwards from the end of an XDV file: the trailer gives the position of the postamble,
 * and the postamble leads to the last page or holds the font definitions. Both public functions
 * start with readTrailer and check the command byte at a position before using what follows it.
 * Truncated data or a filesystem error ends in 0 or in the fonts gathered so far, not in an
 * exception.
 */
#include "services/files/xdvinfo.h"

#include "services/detail/binreader.h"
#include "services/logging.h"
#include "services/utils.h"

#include <optional>

namespace qs {

namespace {

constexpr std::uint8_t kBop = 139;
// The commands 243 to 246 carry a font number of 1 to 4 bytes, so cmd - kFntDef1 + 1 is its width.
constexpr std::uint8_t kFntDef1 = 243;
constexpr std::uint8_t kFntDef4 = 246;
constexpr std::uint8_t kPost = 248;
constexpr std::uint8_t kPostPost = 249;
constexpr std::uint8_t kNativeFontDef = 252;
constexpr std::uint8_t kTrailerFill = 223;

// Each of these flags announces extra data after the face index, which must be skipped exactly to
// land on the next command.
constexpr std::uint16_t kFlagColored = 0x0200;
constexpr std::uint16_t kFlagVariations = 0x0800;
constexpr std::uint16_t kFlagExtend = 0x1000;
constexpr std::uint16_t kFlagSlant = 0x2000;
constexpr std::uint16_t kFlagEmbolden = 0x4000;

struct Trailer {
    std::uint32_t post;     // position of the postamble
    std::uint64_t postPost; // position of the post_post command
};

// The trailer: post_post, the postamble's position, the identification byte
// and the filler bytes 223.
std::optional<Trailer> readTrailer(FileByteReader& f)
{
    // Twelve bytes hold the 5 that are needed and at most 7 fillers; with more fillers the size
    // test below fails.
    const std::uint64_t n = f.size() < 12 ? f.size() : 12;
    std::string t = f.read(f.size() - n, static_cast<std::size_t>(n));
    std::size_t fill = 0;
    while (!t.empty() && static_cast<std::uint8_t>(t.back()) == kTrailerFill) {
        t.pop_back();
        ++fill;
    }
    if (t.size() < 5)
        return std::nullopt;
    ByteCursor c(t, t.size() - 5);
    Trailer tr;
    tr.post = c.be32();
    // With 1000 bytes and 5 fillers, end is 995: the identification byte is at 994, the pointer at
    // 990 to 993 and post_post at 989, which is end - 6.
    const std::uint64_t end = f.size() - fill;
    if (end < 6)
        return std::nullopt;
    tr.postPost = end - 6;
    return tr;
}

} // namespace

int xdvigetpages(const std::filesystem::path& xdv)
{
    try {
        FileByteReader f(xdv);
        const auto tr = readTrailer(f);
        if (!tr)
            return 0;
        const std::string post = f.read(tr->post, 5);
        ByteCursor pc(post);
        if (pc.u8() != kPost)
            return 0;
        const std::uint32_t bop = pc.be32();
        const std::string page = f.read(bop, 5);
        ByteCursor bc(page);
        if (bc.u8() != kBop)
            return 0;
        // Signed, because TeX page numbers may be negative.
        return bc.sbe32();
    } catch (const TruncatedData&) {
        return 0;
    } catch (const std::filesystem::filesystem_error&) {
        return 0; // missing or unreadable
    }
}

std::set<std::string> xdvigetfonts(const std::filesystem::path& xdv)
{
    std::set<std::string> fonts;
    try {
        FileByteReader f(xdv);
        const auto tr = readTrailer(f);
        // A post_post before the postamble would make the unsigned length below wrap round to a
        // huge value.
        if (!tr || tr->postPost < tr->post)
            return fonts;
        // The + 1 takes in the post_post byte itself, which ends the loop.
        const std::string post = f.read(tr->post, static_cast<std::size_t>(tr->postPost - tr->post + 1));
        ByteCursor c(post);
        if (c.u8() != kPost)
            return fonts;
        // The command byte, six 4-byte fields and two 2-byte fields: 1 + 24 + 4 = 29.
        c.seek(29); // past the postamble's fixed fields
        while (c.remaining() > 0) {
            const std::uint8_t cmd = c.u8();
            if (cmd == kPostPost)
                break;
            if (cmd == kNativeFontDef) {
                c.skip(4 + 4); // font number, size
                const std::uint16_t flags = c.be16();
                const std::uint8_t len = c.u8();
                // The path, decoded as UTF-8 with undecodable bytes dropped.
                fonts.insert(dropInvalidUtf8(c.bytes(len)));
                c.skip(4); // face index
                if (flags & kFlagColored)
                    c.skip(4);
                if (flags & kFlagVariations) {
                    const std::uint16_t count = c.be16();
                    c.skip(4u * count);
                }
                for (const std::uint16_t fl : {kFlagExtend, kFlagSlant, kFlagEmbolden})
                    if (flags & fl)
                        c.skip(4);
            } else if (cmd >= kFntDef1 && cmd <= kFntDef4) {
                // A TeX font: number, checksum, size, design size, area and
                // name lengths, area and name.
                c.skip(static_cast<std::size_t>(cmd - kFntDef1 + 1) + 4 + 4 + 4);
                const std::size_t a = c.u8();
                const std::size_t l = c.u8();
                c.skip(a + l);
            } else {
                break; // not a font definition: the postamble is damaged
            }
        }
    } catch (const TruncatedData&) {
        // What was collected so far.
        QS_LOG(logging::getLogger("xdv"), logging::DEBUG) << "Font list cut short by a damaged postamble";
    } catch (const std::filesystem::filesystem_error&) {
        // Missing or unreadable.
    }
    return fonts;
}

} // namespace qs
