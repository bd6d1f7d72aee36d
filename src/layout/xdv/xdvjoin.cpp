/*
 * Merges several XDV files by streaming each through a reader into one writer, and looks up page
 * figures from a file's tail without decoding the pages. In the join, every font definition is
 * reduced to a key that leaves out its number; equal keys share one output number, and font
 * selections are translated through a map kept for each part. Postamble data is gathered along the
 * way and written after the last page, while the writer supplies the file pointers.
 */
#include "layout/xdv/xdvjoin.h"

#include "layout/xdv/xdv.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace qs {

namespace {

constexpr std::uint8_t kPre = 247, kPost = 248, kPostPost = 249, kFontDef1 = 243;

// What makes two definitions the same font, whatever number each gave it.
std::string fontKey(const XdvCommand& c)
{
    std::string k;
    auto add = [&](std::int64_t v) { k += std::to_string(v) + ','; };
    if (c.handler == XdvHandler::xfontdef) {
        const XdvFont& f = c.font;
        // The length before the name keeps it from running into the numbers after it. The leading
        // x or t keeps native and TeX fonts apart.
        k = "x" + std::to_string(f.name.size()) + ':' + f.name;
        // Starts at 1 to leave out values[0], the part's own font number.
        for (std::size_t i = 1; i < c.values.size(); ++i)
            add(c.values[i]);
        add(f.ident);
        // No stored color can equal -1, so a font without color differs from one with color 0.
        add(f.color ? static_cast<std::int64_t>(*f.color) : -1);
        add(f.ext);
        add(f.slant);
        add(f.embolden);
        add(f.vertical);
        for (auto v : f.variations)
            add(v);
    } else {
        k = "t";
        for (std::size_t i = 1; i < c.values.size(); ++i)
            add(c.values[i]);
        k += c.text;
    }
    return k;
}

// A definition under another number (a TeX font's opcode sized to it).
XdvCommand renumbered(XdvCommand c, std::int32_t n)
{
    c.fontnum = n;
    if (c.handler == XdvHandler::fontdef) {
        // For a TeX font the writer emits opcode and values as they stand, so both must change:
        // number 300 needs opcode 244 and its two-byte operand. A native font is written from
        // fontnum alone.
        c.values[0] = n;
        c.opcode = static_cast<std::uint8_t>(kFontDef1 + (n < 0x100 ? 0 : n < 0x10000 ? 1 : n < 0x1000000 ? 2 : 3));
    }
    return c;
}

} // namespace

void joinXdv(const std::vector<fs::path>& parts, const fs::path& out)
{
    if (parts.empty())
        throw XdvError("No XDV files to join into " + out.string());
    // Opening the writer empties out before any part is read, so out must not be one of the parts.
    XdvWriter w(out);
    std::map<std::string, std::int32_t> numbers; // font key -> number in out
    std::set<std::int32_t> written;              // numbers defined in out's pages
    std::vector<XdvCommand> defs;                // the postamble's, in order
    XdvCommand post, postpost;
    std::int64_t pages = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        XdvReader r(parts[i]);
        // Starts empty for each part, since the same number may stand for different fonts in
        // different parts.
        std::map<std::int32_t, std::int32_t> renum; // the part's number -> out's
        bool inpost = false;
        XdvCommand c;
        while (r.next(c)) {
            if (c.handler == XdvHandler::fontdef || c.handler == XdvHandler::xfontdef) {
                // A new key gets the count of keys so far, giving 0, 1, 2 and so on; a known key
                // keeps its number.
                const auto [it, fresh] = numbers.emplace(fontKey(c), static_cast<std::int32_t>(numbers.size()));
                // The reader sets fontnum for native definitions only; a TeX definition has its
                // number in values[0].
                renum[c.handler == XdvHandler::fontdef ? static_cast<std::int32_t>(c.values[0]) : c.fontnum] =
                    it->second;
                XdvCommand def = renumbered(c, it->second);
                if (fresh)
                    defs.push_back(def);
                // Tracked apart from fresh: a font first met in one part's postamble is already
                // known, yet must still be written when a later part defines it among its pages.
                if (!inpost && written.insert(it->second).second)
                    w.write(def);
                continue;
            }
            if (c.opcode == kPre) {
                if (i == 0)
                    w.write(c);
                continue;
            }
            if (c.opcode == kPost) {
                inpost = true;
                pages += c.values.at(7);
                if (i == 0)
                    post = c;
                else
                    for (std::size_t v = 4; v <= 6; ++v)
                        post.values.at(v) = std::max(post.values.at(v), c.values.at(v));
                continue;
            }
            if (c.opcode == kPostPost) {
                if (i == 0)
                    postpost = c;
                continue;
            }
            // Past the post command only font definitions matter, and those were handled above.
            if (inpost)
                continue;
            if (c.handler == XdvHandler::font) {
                const auto n = renum.find(c.fontnum);
                if (n == renum.end())
                    throw XdvError(parts[i].string() + ": font " + std::to_string(c.fontnum) +
                                   " is selected before it is defined");
                c.fontnum = n->second;
            }
            w.write(c);
        }
        if (!inpost)
            throw XdvError(parts[i].string() + ": no postamble");
    }
    post.values.at(7) = pages;
    // The writer fills in the last page's offset here and this command's own offset in post_post,
    // so this order must stay.
    w.write(post);
    for (const auto& d : defs)
        w.write(d);
    w.write(postpost);
    w.finish();
}

XdvPages xdvPages(const fs::path& xdv)
{
    std::ifstream in(xdv, std::ios::binary);
    auto fault = [&](const char* what) { return XdvError(xdv.string() + ": " + what); };
    if (!in)
        throw fault("cannot be read");
    // Reads n bytes, at most 4, as a big-endian number. A negative position or a short read raises
    // the error, so damaged pointers end here too.
    auto at = [&](std::streamoff pos, std::size_t n) {
        std::string b(n, '\0');
        if (pos < 0 || !in.seekg(pos) || !in.read(b.data(), static_cast<std::streamsize>(n)))
            throw fault("ends in no postamble");
        std::uint32_t v = 0;
        for (char ch : b)
            v = v << 8 | static_cast<std::uint8_t>(ch);
        return v;
    };
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    // The file ends in 223s after the post_post's pointer and identification.
    while (end > 0 && at(end - 1, 1) == 223)
        --end;
    // end now lies just past the identification byte. Before that byte come the four-byte pointer,
    // at end - 5, and the post_post opcode, at end - 6.
    const std::streamoff post = at(end - 5, 4);
    if (at(end - 6, 1) != kPostPost || at(post, 1) != kPost)
        throw fault("ends in no postamble");
    XdvPages out;
    // The page count follows the opcode and six four-byte and one two-byte operands: 1 + 24 + 2 =
    // 27.
    out.pages = at(post + 27, 2);
    // With no page the pointer is 0xFFFFFFFF, which reads as -1 here and leaves last at 0.
    const auto lastBop = static_cast<std::int32_t>(at(post + 1, 4));
    if (out.pages > 0 && lastBop >= 0)
        out.last = static_cast<std::int32_t>(at(lastBop + 1, 4));
    return out;
}

} // namespace qs
