// XDV, the page description XeTeX writes: DVI plus the native-font
// commands 250 to 255. A reader decodes a file command by command, a
// positioned reader also follows the DVI position registers, a writer writes
// commands back (repairing the page and postamble pointers) and a filter
// copies from a reader to a writer, letting a subclass change or drop
// commands on the way.
//
// Every read is bounds-checked: a truncated or damaged file raises XdvError,
// never reads past its end.
#pragma once

#include "layout/layouterror.h"
#include "services/base/error.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

class TTFont;

class XdvError : public LayoutError {
public:
    using LayoutError::LayoutError;
};

// The handler kind of a command byte: what its operands mean.
enum class XdvHandler : std::uint8_t {
    setchar,
    parmop,
    multiparm,
    simple,
    push,
    pop,
    bop,
    font,
    xxx,
    fontdef,
    pre,
    xfontdef,
    xglyphs
};

struct XdvOperand {
    std::uint8_t size; // 1 to 4 bytes
    bool sign;
};

// One entry of the opcode table. param is the command's parameter text
// ("setcode", "right", "w" ...) or, for set_char and fnt_num, its number.
struct XdvOpcode {
    XdvHandler handler;
    std::vector<XdvOperand> operands;
    std::string param;
    int number = 0;
};

// The 256 entries, one per command byte.
const std::vector<XdvOpcode>& xdvOpcodes();

// Native font flags.
inline constexpr unsigned kXdvFontVertical = 0x0100;
inline constexpr unsigned kXdvFontColored = 0x0200;
inline constexpr unsigned kXdvFontVariations = 0x0800;
inline constexpr unsigned kXdvFontExtend = 0x1000;
inline constexpr unsigned kXdvFontSlant = 0x2000;
inline constexpr unsigned kXdvFontEmbolden = 0x4000;

// One defined font.
struct XdvFont {
    std::string name; // TeX font name, or the native font's file path
    bool native = false;
    // TeX fonts
    std::uint32_t checksum = 0;
    double size = 0;
    // native fonts
    double points = 0; // size: DVI units, or points in a positioned reader
    std::int32_t ident = 0;
    std::optional<std::uint32_t> color;
    std::vector<std::uint32_t> variations;
    std::int32_t ext = 0, slant = 0, embolden = 0;
    bool vertical = false;          // the vertical-layout flag, kept through a copy
    std::shared_ptr<TTFont> ttfont; // attached by users on first need
};

// One decoded command: the opcode and what its handler read.
struct XdvCommand {
    std::uint8_t opcode = 0;
    XdvHandler handler = XdvHandler::simple;
    std::vector<std::int64_t> values; // the fixed operands in table order
    std::string text;                 // xxx text, fontdef name, pre comment (bytes as read)
    std::int32_t fontnum = 0;         // font, xfontdef
    XdvFont font;                     // xfontdef
    // glyph runs
    bool plain = true; // 253 (no text) rather than 254
    std::int32_t width = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> offsets;
    std::vector<std::uint16_t> glyphs;
    std::u16string glyphtext;

    const XdvOpcode& entry() const { return xdvOpcodes()[opcode]; }
};

class XdvReader {
public:
    explicit XdvReader(std::filesystem::path fname);
    // Reads from bytes held in memory (name is used in messages).
    XdvReader(std::string bytes, std::string name);
    virtual ~XdvReader() = default;

    // Reads the next command into cmd; false after post_post.
    bool next(XdvCommand& cmd);
    // Reads every command, handing each to fn.
    template <class Fn> void parse(Fn&& fn)
    {
        XdvCommand c;
        while (next(c))
            fn(c);
    }

    std::map<std::int32_t, XdvFont> fonts;
    std::int32_t currfont = -1;
    std::uint32_t pageno = 0;
    std::uint32_t mag = 1000, denom = 1, num = 1;
    std::size_t offset() const { return pos_; }
    const std::string& name() const { return name_; }

protected:
    // What each handler does besides reading; overrides see every command.
    virtual void onBop(XdvCommand& c);
    virtual void onFont(XdvCommand& c);
    virtual void onFontdef(XdvCommand& c);
    virtual void onPre(XdvCommand& c);
    virtual void onXfontdef(XdvCommand& c);
    virtual void onOther(XdvCommand&) {}

    std::uint64_t readval(int size, bool sign);
    std::string readbytes(std::size_t n);

private:
    void open();
    std::string name_;
    std::filesystem::path path_;
    std::string owned_;     // bytes given in memory
    std::string_view data_; // the file's bytes (mapped) or owned_
    std::shared_ptr<void> map_;
    bool loaded_ = false;
    bool done_ = false;
    std::size_t pos_ = 0;
};

// Follows DVI's registers, in points, y downward from the page's top-left
// corner (the DVI origin lies 72 points right of and below it).
class XdvPositionedReader : public XdvReader {
public:
    using XdvReader::XdvReader;
    double h = 0, v = 0, w = 0, x = 0, y = 0, z = 0;
    double dviratio = 72.0 / 72.27 / 65536.0;
    double topt(double dvi) const { return dvi * dviratio; }

protected:
    void onBop(XdvCommand& c) override;
    void onPre(XdvCommand& c) override;
    void onXfontdef(XdvCommand& c) override;
    void onOther(XdvCommand& c) override;

private:
    struct Regs {
        double h, v, w, x, y, z;
    };
    std::vector<Regs> stack_;
};

class XdvWriter {
public:
    explicit XdvWriter(const std::filesystem::path& fname);
    ~XdvWriter();
    XdvWriter(const XdvWriter&) = delete;
    XdvWriter& operator=(const XdvWriter&) = delete;

    // Writes one command as its handler's writer method says.
    void write(const XdvCommand& c);
    // Convenience forms used by filters that insert commands.
    void xxx(const std::string& text);
    void xglyphs(bool plain, std::int32_t width, const std::vector<std::pair<std::int32_t, std::int32_t>>& offsets,
                 const std::vector<std::uint16_t>& glyphs, const std::u16string& text);
    // Pads to a multiple of 4 with 4 to 7 bytes of 223 and closes the file.
    void finish();

    void outval(int size, std::int64_t value);
    void outopcode(std::uint8_t op);
    void outbytes(const std::string& s);
    std::uint64_t tell() const { return written_; }

private:
    void outop(std::uint8_t op, const std::vector<std::int64_t>& values);
    void flushBuf();
    std::filesystem::path path_;
    std::ofstream out_;
    std::string buf_;
    std::uint64_t written_ = 0;
    std::uint32_t lastbop_ = 0xFFFFFFFFu;
    std::uint32_t postpos_ = 0;
    bool finished_ = false;
};

// Copies a reader to a writer in one pass. filter() sees every command and
// may change it; returning false drops it. It may call the writer itself to
// insert commands.
class XdvFilter {
public:
    XdvFilter(XdvReader& reader, XdvWriter& writer) : reader_(reader), writer_(writer) {}
    virtual ~XdvFilter() = default;
    void process();

protected:
    virtual bool filter(XdvCommand&) { return true; }
    XdvReader& reader_;
    XdvWriter& writer_;
};

} // namespace qs
