/*
 * Translates between XDV bytes and command values in both directions, driven by one table indexed
 * by the command byte. On the way in, each command's fixed operands are read as the table says,
 * then its variable tail, and a virtual hook updates fonts, page number or position before the
 * caller sees the command. On the way out, a running byte count supplies the pointers that link
 * pages and postamble, so commands must be written in file order and finish() called last. The
 * filter joins the two sides, reusing a single command object from start to end.
 */
#include "layout/xdv/xdv.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qs {

namespace {

// Both sides depend on these operand lists: XdvReader::next() fills values by them and
// XdvWriter::outop() takes its byte widths from them, so a changed entry alters reading and
// writing together. Parts whose length depends on the data are not listed and are handled in
// next() and write().
std::vector<XdvOpcode> makeTable()
{
    using H = XdvHandler;
    std::vector<XdvOpcode> t(256);
    const XdvOperand u1{1, false}, u2{2, false}, u3{3, false}, u4{4, false};
    const XdvOperand s1{1, true}, s2{2, true}, s3{3, true}, s4{4, true};
    for (int i = 0; i < 128; ++i)
        t[i] = {H::setchar, {}, "", i};
    t[128] = {H::parmop, {u1}, "setcode"};
    t[129] = {H::parmop, {u2}, "setcode"};
    t[130] = {H::parmop, {u3}, "setcode"};
    t[131] = {H::parmop, {s4}, "setcode"};
    t[132] = {H::multiparm, {s4, s4}, "setrule"};
    t[133] = {H::parmop, {u1}, "putcode"};
    t[134] = {H::parmop, {u2}, "putcode"};
    t[135] = {H::parmop, {u3}, "putcode"};
    t[136] = {H::parmop, {s4}, "putcode"};
    t[137] = {H::multiparm, {s4, s4}, "setrule"};
    t[138] = {H::simple, {}, "nop"};
    t[139] = {H::bop, std::vector<XdvOperand>(11, u4), "bop"};
    t[140] = {H::simple, {}, "eop"};
    t[141] = {H::push, {}, "push"};
    t[142] = {H::pop, {}, "pop"};
    const XdvOperand signedSizes[] = {s1, s2, s3, s4};
    const char* moves[] = {"right", "w", "x", "down", "y", "z"};
    const int firsts[] = {143, 147, 152, 157, 161, 166};
    for (int m = 0; m < 6; ++m) {
        int op = firsts[m];
        // w, x, y and z each begin with a form without operand that repeats the stored distance;
        // right and down have none. For w, 147 is that form and 148 to 151 take 1 to 4 signed
        // bytes, while right starts straight away with its one-byte form at 143.
        if (m != 0 && m != 3)
            t[op++] = {H::simple, {}, moves[m]};
        for (int k = 0; k < 4; ++k)
            t[op + k] = {H::parmop, {signedSizes[k]}, moves[m]};
    }
    for (int i = 171; i <= 234; ++i)
        t[i] = {H::font, {}, "", i - 171};
    const XdvOperand unsignedSizes[] = {u1, u2, u3, u4};
    for (int k = 0; k < 4; ++k) {
        t[235 + k] = {H::font, {unsignedSizes[k]}, ""};
        t[239 + k] = {H::xxx, {unsignedSizes[k]}, ""};
        // The last two bytes are lengths; next() adds them to learn how much name text follows.
        t[243 + k] = {H::fontdef, {unsignedSizes[k], u4, u4, u4, u1, u1}, ""};
    }
    t[247] = {H::pre, {u1, u4, u4, u4, u1}, ""};
    t[248] = {H::multiparm, {u4, u4, u4, u4, u4, u4, u2, u2}, "post"};
    t[249] = {H::multiparm, {u4, u1}, "postpost"};
    t[250] = {H::simple, {}, "reflect"};
    t[251] = {H::simple, {}, "unreflect"};
    // Only the number, size and flags are fixed. Which fields follow the name depends on the
    // flags.
    t[252] = {H::xfontdef, {u4, u4, u2}, ""};
    t[253] = {H::xglyphs, {}, "", 1};
    t[254] = {H::xglyphs, {}, "", 0};
    t[255] = {H::parmop, {u1}, "direction"};
    return t;
}

// Reads the low size bytes of v as two's complement by subtracting 2^(8*size) when the top bit is
// set: 0xFF in one byte becomes 255 - 256 = -1, while 0x7F stays 127.
std::int64_t asSigned(std::uint64_t v, int size)
{
    const std::uint64_t bit = 1ull << (size * 8 - 1);
    return v & bit ? static_cast<std::int64_t>(v) - static_cast<std::int64_t>(bit << 1) : static_cast<std::int64_t>(v);
}

} // namespace

const std::vector<XdvOpcode>& xdvOpcodes()
{
    static const std::vector<XdvOpcode> table = makeTable();
    return table;
}

// ---- reader ----

XdvReader::XdvReader(fs::path fname) : name_(fname.string()), path_(std::move(fname)) {}

// data_ is a view into owned_, which the class declares first, so the string is already in place
// when the view is taken. Starting as loaded keeps open() from looking for a file.
XdvReader::XdvReader(std::string bytes, std::string name)
    : name_(std::move(name)), owned_(std::move(bytes)), data_(owned_), loaded_(true)
{
}

void XdvReader::open()
{
    // next() calls this for every command, so all calls after the first successful one must end
    // here.
    if (loaded_)
        return;
    // The file is mapped, not copied: a whole Bible's XDV is tens of MB.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw XdvError("Cannot open " + name_);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw XdvError("Cannot read " + name_);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero. An empty file therefore keeps an empty data_, and the first
    // readval() reports the unexpected end.
    if (size > 0) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            throw XdvError("Cannot read " + name_);
        }
        // The mapping outlives the descriptor, which can be closed at once. The deleter keeps the
        // size because munmap needs it, and data_ is valid only as long as map_ holds the mapping.
        map_ = std::shared_ptr<void>(p, [size](void* q) { ::munmap(q, size); });
        data_ = std::string_view(static_cast<const char*>(p), size);
    }
    ::close(fd);
    loaded_ = true;
}

// Reads a big-endian number: bytes 01 02 give 258. A signed result travels as the 64-bit pattern
// of the negative number, so callers cast it back to a signed type.
std::uint64_t XdvReader::readval(int size, bool sign)
{
    // pos_ never passes the end of data_, so the subtraction cannot wrap. Nothing is consumed
    // before the check, and the message gives the offset where the failing read began.
    if (size < 1 || size > 4 || data_.size() - pos_ < static_cast<std::size_t>(size))
        throw XdvError(name_ + ": unexpected end of file at byte " + std::to_string(pos_));
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(data_[pos_++]);
    return sign ? static_cast<std::uint64_t>(asSigned(v, size)) : v;
}

std::string XdvReader::readbytes(std::size_t n)
{
    // Comparing n with what is left, rather than adding it to pos_, keeps a huge n from
    // overflowing the test.
    if (data_.size() - pos_ < n)
        throw XdvError(name_ + ": unexpected end of file at byte " + std::to_string(pos_));
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
}

bool XdvReader::next(XdvCommand& c)
{
    open();
    if (done_)
        return false;
    // Data that stops before a post_post raises XdvError here; false is returned only once that
    // command has been read.
    c.opcode = static_cast<std::uint8_t>(readval(1, false));
    const XdvOpcode& e = xdvOpcodes()[c.opcode];
    c.handler = e.handler;
    // Callers reuse c, so these two are emptied for every command. The font and glyph fields are
    // refreshed only by the commands that carry them and otherwise still hold older data.
    c.values.clear();
    c.text.clear();
    for (const auto& o : e.operands)
        c.values.push_back(static_cast<std::int64_t>(readval(o.size, o.sign)));
    switch (e.handler) {
    case XdvHandler::bop:
        onBop(c);
        break;
    case XdvHandler::font:
        // The forms without operand have their number in the table: opcode 174 selects font 174 -
        // 171 = 3.
        c.fontnum = c.values.empty() ? e.number : static_cast<std::int32_t>(c.values[0]);
        onFont(c);
        break;
    case XdvHandler::xxx:
        c.text = readbytes(static_cast<std::size_t>(c.values[0]));
        onOther(c);
        break;
    case XdvHandler::fontdef:
        // The two lengths cover adjoining strings, which are kept together in text. At most 255 +
        // 255 = 510 bytes are read.
        c.text = readbytes(static_cast<std::size_t>(c.values[4] + c.values[5]));
        onFontdef(c);
        break;
    case XdvHandler::pre:
        c.text = readbytes(static_cast<std::size_t>(c.values[4]));
        onPre(c);
        break;
    case XdvHandler::xfontdef: {
        XdvFont f;
        f.native = true;
        c.fontnum = static_cast<std::int32_t>(c.values[0]);
        f.points = static_cast<double>(c.values[1]);
        const auto flags = static_cast<unsigned>(c.values[2]);
        f.name = readbytes(readval(1, false));
        f.ident = static_cast<std::int32_t>(readval(4, true));
        // The optional fields have no tags of their own, so their order is fixed: color,
        // variations, extend, slant, embolden. XdvWriter::write() must emit them in the same
        // order.
        if (flags & kXdvFontColored)
            f.color = static_cast<std::uint32_t>(readval(4, false));
        if (flags & kXdvFontVariations) {
            const auto n = readval(2, false);
            for (std::uint64_t i = 0; i < n; ++i)
                f.variations.push_back(static_cast<std::uint32_t>(readval(4, false)));
        }
        if (flags & kXdvFontExtend)
            f.ext = static_cast<std::int32_t>(readval(4, true));
        if (flags & kXdvFontSlant)
            f.slant = static_cast<std::int32_t>(readval(4, true));
        if (flags & kXdvFontEmbolden)
            f.embolden = static_cast<std::int32_t>(readval(4, true));
        f.vertical = flags & kXdvFontVertical;
        c.font = std::move(f);
        onXfontdef(c);
        break;
    }
    case XdvHandler::xglyphs: {
        c.plain = e.number == 1;
        c.glyphtext.clear();
        // Only opcode 254 carries text: a count of UTF-16 units, then two bytes for each, high
        // byte first.
        if (!c.plain) {
            const auto n = readval(2, false);
            const std::string b = readbytes(n * 2);
            c.glyphtext.resize(n);
            for (std::uint64_t i = 0; i < n; ++i)
                c.glyphtext[i] = static_cast<char16_t>((static_cast<unsigned char>(b[2 * i]) << 8) |
                                                       static_cast<unsigned char>(b[2 * i + 1]));
        }
        c.width = static_cast<std::int32_t>(readval(4, true));
        const auto n = readval(2, false);
        // Check the whole run is there before sizing anything by its count.
        if (data_.size() - pos_ < n * 10)
            throw XdvError(name_ + ": unexpected end of file at byte " + std::to_string(pos_));
        // All offset pairs come before all glyph ids. A glyph takes 4 + 4 + 2 = 10 bytes in total,
        // which is the factor in the check above.
        c.offsets.resize(n);
        for (auto& o : c.offsets) {
            o.first = static_cast<std::int32_t>(readval(4, true));
            o.second = static_cast<std::int32_t>(readval(4, true));
        }
        c.glyphs.resize(n);
        for (auto& g : c.glyphs)
            g = static_cast<std::uint16_t>(readval(2, false));
        onOther(c);
        break;
    }
    default:
        // Stopping here keeps the 223 padding from being decoded; as a command byte, 223 would
        // select font 223 - 171 = 52.
        if (c.opcode == 249)
            done_ = true;
        onOther(c);
        break;
    }
    return true;
}

void XdvReader::onBop(XdvCommand& c)
{
    pageno = static_cast<std::uint32_t>(c.values[0]);
}

void XdvReader::onFont(XdvCommand& c)
{
    currfont = c.fontnum;
}

void XdvReader::onFontdef(XdvCommand& c)
{
    XdvFont f;
    f.name = c.text;
    f.checksum = static_cast<std::uint32_t>(c.values[1]);
    // The size is the scaled size over the design size, times mag / 1000, so the preamble must
    // have been read before. Equal sizes at mag 1000 give 1, and a zero design size gives 0
    // instead of a division by zero.
    const double d = static_cast<double>(c.values[3]);
    f.size = d == 0 ? 0 : mag * static_cast<double>(c.values[2]) / 1000.0 / d;
    fonts[static_cast<std::int32_t>(c.values[0])] = std::move(f);
}

void XdvReader::onPre(XdvCommand& c)
{
    num = static_cast<std::uint32_t>(c.values[1]);
    denom = static_cast<std::uint32_t>(c.values[2]);
    mag = static_cast<std::uint32_t>(c.values[3]);
}

void XdvReader::onXfontdef(XdvCommand& c)
{
    fonts[c.fontnum] = c.font;
}

// ---- positioned reader ----

void XdvPositionedReader::onPre(XdvCommand& c)
{
    // The base method stores mag, num and denom, which the ratio below needs.
    XdvReader::onPre(c);
    // num / denom is a DVI unit in 10^-7 metres. Dividing by 10000 gives millimetres, by 25.4
    // inches, and times 72 points; mag counts in thousandths. With a zero denom the default ratio
    // stays.
    if (denom != 0)
        dviratio = static_cast<double>(mag) * num / denom / 1000.0 / 10000.0 / 25.4 * 72.0;
}

void XdvPositionedReader::onBop(XdvCommand& c)
{
    XdvReader::onBop(c);
    // A page starts from fresh registers, and entries left on the stack by an unbalanced page must
    // not reach the next one.
    h = v = 72;
    w = x = y = z = 0;
    stack_.clear();
}

void XdvPositionedReader::onXfontdef(XdvCommand& c)
{
    // Converted in place before the base method copies the font, so both the fonts entry and the
    // caller's command hold points. values[1] keeps the DVI units, which the writer relies on.
    c.font.points = topt(c.font.points);
    XdvReader::onXfontdef(c);
}

// Runs before next() returns, so after a glyph run the caller finds h already moved past it.
void XdvPositionedReader::onOther(XdvCommand& c)
{
    // By opcode: right 143-146, w 147-151, x 152-156, down 157-160,
    // y 161-165, z 166-170.
    const std::uint8_t op = c.opcode;
    if (op >= 143 && op <= 170) {
        const double d = c.values.empty() ? 0 : topt(static_cast<double>(c.values[0]));
        if (op <= 146) {
            h += d;
        } else if (op <= 151) {
            // 147 reuses the stored w and the longer forms replace it first: 148 with distance 5
            // followed by 147 moves right by 5 twice. x, y and z work alike.
            if (op != 147)
                w = d;
            h += w;
        } else if (op <= 156) {
            if (op != 152)
                x = d;
            h += x;
        } else if (op <= 160) {
            v += d;
        } else if (op <= 165) {
            if (op != 161)
                y = d;
            v += y;
        } else {
            if (op != 166)
                z = d;
            v += z;
        }
        return;
    }
    switch (c.handler) {
    case XdvHandler::push:
        stack_.push_back({h, v, w, x, y, z});
        break;
    case XdvHandler::pop:
        // A pop without a matching push leaves the registers as they are.
        if (!stack_.empty()) {
            const Regs r = stack_.back();
            stack_.pop_back();
            h = r.h, v = r.v, w = r.w, x = r.x, y = r.y, z = r.z;
        }
        break;
    case XdvHandler::xglyphs:
        h += topt(c.width);
        break;
    default:
        break;
    }
}

// ---- writer ----

XdvWriter::XdvWriter(const fs::path& fname) : path_(fname), out_(fname, std::ios::binary | std::ios::trunc)
{
    if (!out_)
        throw XdvError("Cannot write " + fname.string());
}

// Without finish(), the buffered bytes still go out, but no padding is added and a failed write
// raises nothing.
XdvWriter::~XdvWriter()
{
    if (!finished_) {
        flushBuf();
        out_.close();
    }
}

void XdvWriter::flushBuf()
{
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
}

// All output passes through here, so written_ counts buffered bytes too and equals the file offset
// of the next byte. The pointers saved in write() depend on that.
void XdvWriter::outbytes(const std::string& s)
{
    buf_ += s;
    written_ += s.size();
    if (buf_.size() > (1u << 20))
        flushBuf();
}

// size must be 1 to 4, the room in b. Higher bits are dropped: -2 in two bytes becomes FF FE.
void XdvWriter::outval(int size, std::int64_t value)
{
    // Two's complement in size bytes: also right for unsigned values.
    char b[4];
    auto u = static_cast<std::uint64_t>(value);
    for (int i = size - 1; i >= 0; --i) {
        b[i] = static_cast<char>(u & 0xFF);
        u >>= 8;
    }
    outbytes(std::string(b, static_cast<std::size_t>(size)));
}

void XdvWriter::outopcode(std::uint8_t op)
{
    outval(1, op);
}

void XdvWriter::outop(std::uint8_t op, const std::vector<std::int64_t>& values)
{
    outopcode(op);
    const auto& ops = xdvOpcodes()[op].operands;
    // Stops at the shorter list, so a caller that needs every operand written resizes its values
    // first, as bop and pre do.
    for (std::size_t i = 0; i < ops.size() && i < values.size(); ++i)
        outval(ops[i].size, values[i]);
}

void XdvWriter::xxx(const std::string& text)
{
    const std::size_t n = text.size();
    // Picks the shortest length field that fits: 300 bytes of text give k = 1, hence opcode 240
    // and a two-byte length.
    const int k = n < 256 ? 0 : n < 65536 ? 1 : n < 16777216 ? 2 : 3;
    outopcode(static_cast<std::uint8_t>(239 + k));
    outval(k + 1, static_cast<std::int64_t>(n));
    outbytes(text);
}

void XdvWriter::xglyphs(bool plain, std::int32_t width,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& offsets,
                        const std::vector<std::uint16_t>& glyphs, const std::u16string& text)
{
    outopcode(plain ? 253 : 254);
    if (!plain) {
        outval(2, static_cast<std::int64_t>(text.size()));
        for (char16_t ch : text)
            outval(2, ch);
    }
    outval(4, width);
    outval(2, static_cast<std::int64_t>(glyphs.size()));
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Glyphs beyond the end of offsets get a zero pair, since a reader expects one pair for
        // each glyph.
        const auto o = i < offsets.size() ? offsets[i] : std::pair<std::int32_t, std::int32_t>{0, 0};
        outval(4, o.first);
        outval(4, o.second);
    }
    for (auto g : glyphs)
        outval(2, g);
}

void XdvWriter::write(const XdvCommand& c)
{
    switch (c.handler) {
    case XdvHandler::setchar:
        if (c.opcode < 128)
            outopcode(c.opcode);
        else
            outop(c.opcode, c.values);
        break;
    case XdvHandler::bop: {
        std::vector<std::int64_t> v = c.values;
        v.resize(11);
        // The pointer read from the source is replaced, because offsets shift when commands are
        // added or dropped. With pages starting at 100 and 900, the second stores 100 and the
        // postamble 900; the first stores 0xFFFFFFFF, meaning none.
        v[10] = lastbop_;
        lastbop_ = static_cast<std::uint32_t>(written_);
        outop(139, v);
        break;
    }
    case XdvHandler::multiparm: {
        std::vector<std::int64_t> v = c.values;
        // The post command must be written before post_post, which points back to the offset saved
        // here.
        if (c.opcode == 248) {
            postpos_ = static_cast<std::uint32_t>(written_);
            v[0] = lastbop_;
        } else if (c.opcode == 249) {
            v[0] = postpos_;
        }
        outop(c.opcode, v);
        break;
    }
    case XdvHandler::font: {
        // The opcode is chosen from the number, not copied from c: 63 gives 234 alone, 64 gives
        // 235 with one byte, and 300 gives 236 with two.
        const auto n = static_cast<std::uint32_t>(c.fontnum);
        if (n < 64) {
            outopcode(static_cast<std::uint8_t>(171 + n));
        } else {
            const int k = n < 256 ? 1 : n < 65536 ? 2 : n < 16777216 ? 3 : 4;
            outopcode(static_cast<std::uint8_t>(234 + k));
            outval(k, n);
        }
        break;
    }
    case XdvHandler::xxx:
        xxx(c.text);
        break;
    case XdvHandler::fontdef: {
        // Opcode and values go out as given. Whoever changes the number must pick an opcode wide
        // enough for it, and text must match the two lengths.
        std::vector<std::int64_t> v = c.values;
        outop(c.opcode, v);
        outbytes(c.text);
        break;
    }
    case XdvHandler::pre: {
        std::vector<std::int64_t> v = c.values;
        v.resize(5);
        v[4] = static_cast<std::int64_t>(c.text.size() & 0xFF);
        outop(247, v);
        outbytes(c.text.substr(0, 255));
        break;
    }
    case XdvHandler::xfontdef: {
        const XdvFont& f = c.font;
        // Flags are rebuilt from the fields, so the flag word always agrees with the optional data
        // written below. A colored vertical font gives 0x0300.
        unsigned flags = 0;
        if (f.vertical)
            flags |= kXdvFontVertical;
        if (f.color)
            flags |= kXdvFontColored;
        if (!f.variations.empty())
            flags |= kXdvFontVariations;
        if (f.ext)
            flags |= kXdvFontExtend;
        if (f.slant)
            flags |= kXdvFontSlant;
        if (f.embolden)
            flags |= kXdvFontEmbolden;
        outopcode(252);
        outval(4, c.fontnum);
        // The raw operand is preferred because f.points may already have been converted to points
        // by a positioned reader.
        outval(4, static_cast<std::int64_t>(c.values.size() > 1 ? c.values[1] : static_cast<std::int64_t>(f.points)));
        outval(2, flags);
        // The length field is one byte, so a longer path is cut to 255 bytes.
        const std::string path = f.name.substr(0, 255);
        outval(1, static_cast<std::int64_t>(path.size()));
        outbytes(path);
        outval(4, f.ident);
        if (f.color)
            outval(4, *f.color);
        if (!f.variations.empty()) {
            outval(2, static_cast<std::int64_t>(f.variations.size()));
            for (auto v : f.variations)
                outval(4, v);
        }
        if (f.ext)
            outval(4, f.ext);
        if (f.slant)
            outval(4, f.slant);
        if (f.embolden)
            outval(4, f.embolden);
        break;
    }
    case XdvHandler::xglyphs:
        xglyphs(c.plain, c.width, c.offsets, c.glyphs, c.glyphtext);
        break;
    case XdvHandler::parmop:
    case XdvHandler::simple:
    case XdvHandler::push:
    case XdvHandler::pop:
        outop(c.opcode, c.values);
        break;
    }
}

void XdvWriter::finish()
{
    if (finished_)
        return;
    const std::uint64_t rem = written_ % 4;
    // After 1001 bytes the remainder is 1, so 7 bytes are added to reach 1008; a remainder of 0
    // still adds 4.
    outbytes(std::string(rem == 0 ? 4 : 8 - rem, static_cast<char>(223)));
    flushBuf();
    out_.close();
    finished_ = true;
    // Stream errors persist, so this check after closing also catches a write that failed earlier.
    // finished_ is already set, which keeps the destructor from writing again.
    if (!out_)
        throw XdvError("Cannot write " + path_.string());
}

// ---- filter ----

void XdvFilter::process()
{
    XdvCommand c;
    // The reader's hooks have run by the time filter() is called, so a dropped command still
    // counts in the reader's fonts and position. The caller must call finish() on the writer
    // afterwards.
    while (reader_.next(c))
        if (filter(c))
            writer_.write(c);
}

} // namespace qs
