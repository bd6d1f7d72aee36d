/*
 * Turns picture bytes into interleaved 8-bit pixels, alters them in memory and writes them out as
 * JPEG. decodePicture yields RGB or RGBA, toMode converts between colour modes for the other
 * steps, and padding, cropping and black generation hand back a new picture. contentBox and
 * getBorder read one byte a pixel and so need a grey picture; cropBorder makes one only to measure
 * and then cuts the original. Failures of GdkPixbuf and libjpeg end as PicImageError.
 */
#include "services/pictures/picimage.h"

#include "inkstave/utils.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>

extern "C" {
#include <jpeglib.h>
}

namespace fs = std::filesystem;

namespace qs {

std::optional<std::pair<int, int>> pictureSize(const fs::path& file)
{
    int w = 0, h = 0;
    // Only the header is parsed, no pixels are decoded. The sizes are tested as well as the
    // result, so a caller may divide by them.
    if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h) || w <= 0 || h <= 0)
        return std::nullopt;
    return std::pair{w, h};
}

PicImage decodePicture(std::string_view bytes, const std::string& name)
{
    // A picture whose header asks for more pixels than any print needs is
    // refused before its pixels are decoded.
    constexpr long long kMaxPixels = 200'000'000;
    // Written by the size-prepared handler through its address. The handler runs inside
    // GdkPixbuf's C code, which an exception must not cross, so it leaves a flag here and the
    // throw is done outside.
    struct Guard {
        bool tooLarge = false;
    } guard;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                         // The product is taken in 64 bits: 50000 by 50000 is 2,500,000,000, more
                         // than a 32-bit int holds. 20000 by 10000 is exactly the limit and still
                         // passes.
                         if (static_cast<long long>(w) * h > kMaxPixels || w <= 0 || h <= 0) {
                             static_cast<Guard*>(data)->tooLarge = true;
                             gdk_pixbuf_loader_set_size(l, 0, 0); // the reader stops here
                         }
                     }),
                     &guard);
    GError* err = nullptr;
    bool ok = true;
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; ok && at < bytes.size() && !guard.tooLarge; at += kChunk)
        ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                     std::min(kChunk, bytes.size() - at), &err);
    if (guard.tooLarge) {
        if (err)
            g_error_free(err);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        throw PicImageError("The picture " + name + " is too large");
    }
    // Closing reads what is still buffered and reports a truncated picture, so it counts as part
    // of decoding. A loader has to be closed before its last reference goes, which is why the
    // failure path below closes it too.
    ok = ok && gdk_pixbuf_loader_close(loader, err ? nullptr : &err);
    if (guard.tooLarge) { // found while closing (a short file is read then)
        if (err)
            g_error_free(err);
        g_object_unref(loader);
        throw PicImageError("The picture " + name + " is too large");
    }
    std::string why = err ? err->message : "";
    if (err)
        g_error_free(err);
    // The loader owns this pixbuf and gives out no reference, so it is not released here. The
    // oriented one below is a reference of its own.
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pb) {
        if (!ok)
            gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        throw PicImageError("Cannot read the picture " + name + (why.empty() ? "" : ": " + why));
    }
    // A picture may carry an orientation; it is applied.
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pb);
    PicImage img;
    img.width = gdk_pixbuf_get_width(oriented);
    img.height = gdk_pixbuf_get_height(oriented);
    const int n = gdk_pixbuf_get_n_channels(oriented);
    img.mode = n == 4 ? PicImage::Mode::RGBA : PicImage::Mode::RGB;
    const int stride = gdk_pixbuf_get_rowstride(oriented);
    const guchar* data = gdk_pixbuf_read_pixels(oriented);
    const std::size_t row = std::size_t(img.width) * img.channels();
    img.px.resize(row * img.height);
    // GdkPixbuf may pad its rows to a stride longer than the pixels need. Copying only row bytes
    // from each stride drops the padding, which PicImage::at does not allow for.
    for (int y = 0; y < img.height; ++y)
        std::copy_n(data + std::size_t(y) * stride, row, img.px.data() + row * y);
    g_object_unref(oriented);
    g_object_unref(loader);
    if (img.width <= 0 || img.height <= 0)
        throw PicImageError("The picture " + name + " has no pixels");
    return img;
}

namespace {

// Composites an RGBA pixel over white.
inline std::uint8_t overWhite(std::uint8_t v, std::uint8_t a)
{
    // Adding 127 rounds the division to the nearest value. With v 0 and a 128 the sum is 32512,
    // which gives 127; an alpha of 255 gives v back.
    return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
}

} // namespace

// Each pixel passes through RGB, so a new mode needs a case in both switches. The way out and back
// loses data: the black of a CMYK picture is folded into r, g and b and comes back from RGB as 0.
PicImage toMode(const PicImage& img, PicImage::Mode mode)
{
    if (img.mode == mode)
        return img;
    PicImage out;
    out.width = img.width;
    out.height = img.height;
    out.mode = mode;
    out.px.resize(std::size_t(img.width) * img.height * out.channels());
    const std::size_t n = std::size_t(img.width) * img.height;
    const int ic = img.channels(), oc = out.channels();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* s = img.px.data() + i * ic;
        std::uint8_t* d = out.px.data() + i * oc;
        // To RGB first.
        std::uint8_t r = 0, g = 0, b = 0, a = 255;
        switch (img.mode) {
        case PicImage::Mode::Grey:
            r = g = b = s[0];
            break;
        case PicImage::Mode::RGB:
            r = s[0], g = s[1], b = s[2];
            break;
        case PicImage::Mode::RGBA:
            r = s[0], g = s[1], b = s[2], a = s[3];
            if (mode != PicImage::Mode::RGBA)
                r = overWhite(r, a), g = overWhite(g, a), b = overWhite(b, a);
            break;
        case PicImage::Mode::CMYK: {
            // Ink and black together can pass 255, as with 200 and 100; the result is then held at
            // 0 instead of wrapping round.
            auto comp = [&](int c) { return static_cast<std::uint8_t>(std::max(0, 255 - c - s[3])); };
            r = comp(s[0]), g = comp(s[1]), b = comp(s[2]);
            break;
        }
        }
        switch (mode) {
        case PicImage::Mode::Grey:
            d[0] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
            break;
        case PicImage::Mode::RGB:
            d[0] = r, d[1] = g, d[2] = b;
            break;
        case PicImage::Mode::RGBA:
            d[0] = r, d[1] = g, d[2] = b, d[3] = a;
            break;
        case PicImage::Mode::CMYK:
            d[0] = 255 - r, d[1] = 255 - g, d[2] = 255 - b, d[3] = 0;
            break;
        }
    }
    return out;
}

PicImage padOnWhite(const PicImage& img, int newWidth)
{
    // RGB and grey pictures are opaque: their rows are copied as they are.
    const bool opaque = img.mode == PicImage::Mode::RGB || img.mode == PicImage::Mode::Grey;
    // The copy loop below knows only RGB and RGBA. Grey becomes RGB, CMYK becomes RGBA with an
    // alpha of 255, and a picture already in one of the two is used in place through src.
    const PicImage conv = img.mode == PicImage::Mode::RGB || img.mode == PicImage::Mode::RGBA
                              ? PicImage()
                              : toMode(img, opaque ? PicImage::Mode::RGB : PicImage::Mode::RGBA);
    const PicImage& src = conv.px.empty() ? img : conv;
    PicImage out;
    out.width = std::max(newWidth, 1);
    out.height = src.height;
    out.mode = PicImage::Mode::RGB;
    out.px.assign(std::size_t(out.width) * out.height * 3, 255);
    const int off = (out.width - src.width) / 2;
    // off is negative when the canvas is narrower than the picture, which then loses columns on
    // both sides. From 60 to 40 wide, off is -10 and columns 10 to 49 land on 0 to 39.
    const int x0 = std::max(0, -off), x1 = std::min(src.width, out.width - off);
    if (x1 <= x0)
        return out;
    for (int y = 0; y < src.height; ++y) {
        if (src.mode == PicImage::Mode::RGB) {
            std::copy_n(src.at(x0, y), std::size_t(x1 - x0) * 3, out.at(x0 + off, y));
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* s = src.at(x, y);
            std::uint8_t* d = out.at(x + off, y);
            d[0] = overWhite(s[0], s[3]), d[1] = overWhite(s[1], s[3]), d[2] = overWhite(s[2], s[3]);
        }
    }
    return out;
}

std::optional<PicBox> contentBox(const PicImage& grey)
{
    // The box starts inside out, so the first non-zero pixel sets all four sides, and a right of
    // -1 after the loops means there was none. A single pixel at (3, 5) ends as 3, 5, 4, 6.
    PicBox b{grey.width, grey.height, -1, -1};
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x)
            if (*grey.at(x, y)) {
                b.left = std::min(b.left, x), b.top = std::min(b.top, y);
                b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
            }
    if (b.right < 0)
        return std::nullopt;
    ++b.right, ++b.bottom;
    return b;
}

int getBorder(const PicImage& grey, const PicBox& box, int start, int end, bool vertical)
{
    const int step = end >= start ? 1 : -1;
    int line = start;
    for (;; line += step) {
        long sum = 0, count = 0;
        if (vertical)
            for (int y = box.top; y < box.bottom; ++y, ++count)
                sum += *grey.at(line, y);
        else
            for (int x = box.left; x < box.right; ++x, ++count)
                sum += *grey.at(x, line);
        // The mean is compared without a division: over 100 pixels a sum of 800 is still border
        // and 801 is not.
        if (sum > 8 * count || line == end)
            return line;
    }
}

PicImage cropBorder(const PicImage& img)
{
    const PicImage grey = toMode(img, PicImage::Mode::Grey);
    const auto box = contentBox(grey);
    if (!box)
        return img;
    const int left = getBorder(grey, *box, box->left, box->right - 1, true);
    const int top = getBorder(grey, *box, box->top, box->bottom - 1, false);
    // The right and bottom sides found are the last lines kept: one past
    // them is the limit (taking the line found itself as the limit would
    // drop a column and a row of every picture, border or not).
    const int right = getBorder(grey, *box, box->right - 1, box->left, true) + 1;
    const int bottom = getBorder(grey, *box, box->bottom - 1, box->top, false) + 1;
    // (a border black to the last bit lies outside the box already: the
    // picture is cropped to the box then)
    if (left == 0 && top == 0 && right == img.width && bottom == img.height)
        return img;
    // Content too dark to pass the threshold makes the walks cross: in a box from 10 to 20, left
    // ends at 19 and right at 11. The picture is then returned whole.
    if (right <= left || bottom <= top)
        return img;
    PicImage out;
    out.mode = img.mode;
    out.width = right - left;
    out.height = bottom - top;
    const int c = img.channels();
    out.px.resize(std::size_t(out.width) * out.height * c);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(img.at(left, top + y), std::size_t(out.width) * c, out.at(0, y));
    return out;
}

void _cmytocmyk(std::uint8_t& c, std::uint8_t& m, std::uint8_t& y, std::uint8_t& k)
{
    // With 200, 150, 100 and a black of 0, 100 moves over and leaves 100, 50, 0, 100. With a black
    // of 200 only 55 fits, which leaves 145, 95, 45, 255.
    int d = std::min({c, m, y});
    int kk = k;
    if (kk + d > 255) {
        d = 255 - kk;
        kk = 255;
    } else
        kk += d;
    c = static_cast<std::uint8_t>(c - d);
    m = static_cast<std::uint8_t>(m - d);
    y = static_cast<std::uint8_t>(y - d);
    k = static_cast<std::uint8_t>(kk);
}

PicImage cmytocmyk(PicImage img)
{
    if (img.mode != PicImage::Mode::CMYK)
        img = toMode(img, PicImage::Mode::CMYK);
    for (std::size_t i = 0; i + 3 < img.px.size(); i += 4)
        _cmytocmyk(img.px[i], img.px[i + 1], img.px[i + 2], img.px[i + 3]);
    return img;
}

namespace {

struct JpegErr {
    // Has to stay the first member: libjpeg hands back a pointer to mgr, and jpegFail casts it to
    // the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's own error_exit, which ends the process. It must not return to libjpeg, so it
// stores the text and jumps back into saveJpeg.
void jpegFail(j_common_ptr info)
{
    auto* e = reinterpret_cast<JpegErr*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

} // namespace

void saveJpeg(const PicImage& input, const fs::path& target, int quality)
{
    const PicImage img = input.mode == PicImage::Mode::RGBA ? toMode(input, PicImage::Mode::RGB) : input;
    jpeg_compress_struct cinfo{};
    JpegErr err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* mem = nullptr;
    unsigned long memsize = 0;
    // Armed before the first libjpeg call that can fail. cinfo was zeroed above, so destroying it
    // is allowed even when creating it failed.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        throw PicImageError("Cannot write the picture " + target.string() + ": " + err.message);
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates this buffer and leaves it to the caller to free. mem and memsize have
    // their final values only once jpeg_finish_compress has run.
    jpeg_mem_dest(&cinfo, &mem, &memsize);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = img.channels();
    cinfo.in_color_space = img.mode == PicImage::Mode::Grey   ? JCS_GRAYSCALE
                           : img.mode == PicImage::Mode::CMYK ? JCS_CMYK
                                                              : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Adobe's convention for CMYK JPEG stores inverted values, which readers
    // expect when the Adobe marker is present (libjpeg writes it for CMYK).
    std::vector<std::uint8_t> row(std::size_t(img.width) * img.channels());
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* src = img.at(0, static_cast<int>(cinfo.next_scanline));
        std::copy_n(src, row.size(), row.data());
        if (img.mode == PicImage::Mode::CMYK)
            for (auto& v : row)
                v = static_cast<std::uint8_t>(255 - v);
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The job's copies are scratch files made again at will: written under
    // a temporary name and renamed, without waiting for the disk.
    const fs::path part = target.parent_path() / ("." + target.filename().string() + ".part");
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mem), static_cast<std::streamsize>(memsize));
    // Closing flushes the stream, so a full disk may show in out only after this.
    out.close();
    std::free(mem);
    std::error_code ec;
    // The rename is tried only when the whole file was written, and the comma makes its error code
    // the result. The temporary file lies in target's own folder, so the rename stays within it.
    if (!out || (fs::rename(part, target, ec), ec)) {
        fs::remove(part, ec);
        throw PicImageError("Cannot write the picture " + target.string());
    }
}

} // namespace qs
