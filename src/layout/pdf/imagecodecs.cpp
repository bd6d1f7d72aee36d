/*
 * Converts between compressed image data and interleaved float samples from 0 to 1, reading JPEG
 * and JPEG 2000 and writing JPEG. The JPEG functions share an error manager that jumps back into
 * the calling function, where the library's state is released and a PdfValueError thrown. The JPEG
 * 2000 reader gives the library three callbacks that share one position in the caller's string.
 * Both decoders compare the declared size with a common limit before they fill their sample
 * arrays.
 */
#include "layout/detail/imagecodecs.h"

#include "layout/pdf/pdfdoc.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <openjpeg.h>

namespace qs::pdfimg {

namespace {

double clip01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

} // namespace

namespace {

// The most samples (pixels times channels) an image is decoded to: four
// channels of 8,000 x 8,000 pixels, a full page at 1,200 dpi and more.
constexpr double kMaxSamples = 4.0 * 8000 * 8000;

// The library knows only mgr; jpegFail casts that pointer back to the whole struct, so mgr has to
// stay the first member. The message lives here because it is read after the jump, once the
// library's state has been destroyed.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces the library's error exit, which would end the process. The library does not expect this
// function to return, so it formats the message while info is still valid and jumps to the setjmp
// of the running decode or encode.
void jpegFail(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Silences warnings and trace messages, which the library would otherwise print to stderr. Damage
// it can work around does not stop a decode; only its error exit does.
void jpegQuiet(j_common_ptr, int) {}

} // namespace

Pixels decodeJpeg(const std::string& data)
{
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    // These are declared ahead of setjmp, so that a jump back out of the library passes over no
    // destructor of theirs.
    Pixels px;
    std::vector<unsigned char> row;
    // setjmp gives 0 on the first pass and 1 when jpegFail jumps here. It has to be set before the
    // first library call that can fail, which includes creating the decompressor.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        throw PdfValueError(std::string("Cannot decode a JPEG image: ") + err.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    // The size a header declares is checked before memory is taken for it:
    // a Huffman-coded image spends at least two bits on each block of 64
    // samples (and a chroma block stands for at most four luma blocks), so
    // one that claims far more samples than its data can hold is damaged;
    // and no image is decoded past kMaxSamples.
    const double samples = static_cast<double>(info.image_width) * info.image_height * info.num_components;
    // Two bits a block make four blocks, or 256 samples, a byte; the factor of four for chroma
    // makes that 1024. A file of 10,000 bytes may thus declare up to 1024 x 11,024 = 11,288,576
    // samples, and 3000 x 1500 pixels in three channels, 13.5 million, are refused. The extra 1024
    // bytes give very small files some room.
    if (samples > kMaxSamples || (!info.arith_code && samples > 1024.0 * (static_cast<double>(data.size()) + 1024))) {
        jpeg_destroy_decompress(&info);
        throw PdfValueError("Cannot decode a JPEG image: its size (" + std::to_string(info.image_width) + " x " +
                            std::to_string(info.image_height) + ") is more than its data can hold");
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // The library converts YCCK to CMYK and YCbCr to RGB by itself when the output space asks for
    // it. This has to be set after the header is read and before decompression starts.
    info.out_color_space = cmyk ? JCS_CMYK : info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    px.width = static_cast<int>(info.output_width);
    px.height = static_cast<int>(info.output_height);
    px.channels = info.output_components;
    px.mode = px.channels == 4 ? "CMYK" : px.channels == 3 ? "RGB" : "L";
    px.v.resize(static_cast<std::size_t>(px.width) * px.height * px.channels);
    row.resize(static_cast<std::size_t>(px.width) * px.channels);
    // Adobe writes CMYK JPEGs inverted.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    // Counts through all samples, row after row from the top, with the channels of a pixel side by
    // side. For inverted data a stored 255 becomes 0.0 and a stored 0 becomes 1.0.
    std::size_t at = 0;
    while (info.output_scanline < info.output_height) {
        unsigned char* rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (unsigned char c : row)
            px.v[at++] = (inverted ? 255 - c : c) / 255.0f;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return px;
}

// Writes the samples with the library's default settings and returns the finished file. px.v has
// to hold at least width x height x channels values, in the layout decodeJpeg produces.
std::string encodeJpeg(const Pixels& px)
{
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    // The library allocates this buffer and may replace it as the data grows. It belongs to the
    // caller, so both the error path and the normal one free it.
    unsigned char* out = nullptr;
    unsigned long outlen = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        throw PdfValueError(std::string("Cannot encode a JPEG image: ") + err.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outlen);
    info.image_width = static_cast<JDIMENSION>(px.width);
    info.image_height = static_cast<JDIMENSION>(px.height);
    info.input_components = px.channels;
    info.in_color_space = px.channels == 1 ? JCS_GRAYSCALE : px.channels == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(px.width) * px.channels);
    std::size_t at = 0;
    while (info.next_scanline < info.image_height) {
        // Values outside 0 to 1 are clipped, and the rest is cut down, not rounded: 0.5 x 255 =
        // 127.5 is written as 127.
        for (auto& c : row)
            c = static_cast<unsigned char>(clip01(px.v[at++]) * 255);
        unsigned char* rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // Finishing the compression writes out what is still buffered and settles the length, so the
    // copy is made after it and before the buffer is freed.
    std::string res(reinterpret_cast<const char*>(out), outlen);
    jpeg_destroy_compress(&info);
    std::free(out);
    return res;
}

namespace {

// Borrows the image data, which must outlive the stream. pos stays between 0 and the size of the
// data, and the three callbacks below rely on that.
struct JpxSource {
    const std::string* data;
    std::size_t pos = 0;
};

// Hands over as much as is left, which may be less than asked for. At the end it returns -1, the
// library's sign for end of data, and not 0.
OPJ_SIZE_T jpxRead(void* buf, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<JpxSource*>(user);
    const std::size_t left = s->data->size() - s->pos;
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t k = std::min<std::size_t>(n, left);
    std::memcpy(buf, s->data->data() + s->pos, k);
    s->pos += k;
    return k;
}

// Stays within the data and reports the distance really moved: at 90 of 100 bytes, a skip of 20
// stops at 100 and returns 10. A negative n moves backwards, at most to the start.
OPJ_OFF_T jpxSkip(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<JpxSource*>(user);
    const auto to =
        std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(s->pos) + n, 0, static_cast<OPJ_OFF_T>(s->data->size()));
    const OPJ_OFF_T moved = to - static_cast<OPJ_OFF_T>(s->pos);
    s->pos = static_cast<std::size_t>(to);
    return moved;
}

// A position outside the data is refused and the old one kept. The position just past the last
// byte is allowed.
OPJ_BOOL jpxSeek(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<JpxSource*>(user);
    if (n < 0 || static_cast<std::size_t>(n) > s->data->size())
        return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

} // namespace

// Decodes to grey, RGB or CMYK at the size of the first component. alphaOut may be null; it is
// filled only when an alpha component with data is found, and otherwise left as the caller passed
// it.
Pixels decodeJpx(const std::string& data, std::vector<float>* alphaOut)
{
    // A JP2 file starts with a signature box whose type stands at byte 4, after the box length.
    // Anything else is taken as a bare codestream, which needs the other codec.
    const bool jp2 = data.size() > 12 && data.compare(4, 4, "jP  ") == 0;
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    JpxSource src{&data};
    opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
    // src is a local object, so the stream gets no function to free it.
    opj_stream_set_user_data(stream, &src, nullptr);
    opj_stream_set_user_data_length(stream, data.size());
    opj_stream_set_read_function(stream, jpxRead);
    opj_stream_set_skip_function(stream, jpxSkip);
    opj_stream_set_seek_function(stream, jpxSeek);
    opj_image_t* image = nullptr;
    // The steps run in this order and stop at the first that fails. The image may exist by then,
    // as reading the header creates it, so the failure branch below still has to destroy it.
    const bool ok =
        opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (!ok || !image || image->numcomps == 0) {
        if (image)
            opj_image_destroy(image);
        throw PdfValueError("Cannot decode a JPEG 2000 image");
    }
    Pixels px;
    const opj_image_comp_t& c0 = image->comps[0];
    px.width = static_cast<int>(c0.w);
    px.height = static_cast<int>(c0.h);
    // The colour components, and the alpha channel when one is marked so.
    std::vector<OPJ_UINT32> colour;
    // The number of components serves as "no alpha", since it is one past the last index. When
    // several components are marked as alpha, the first is taken and the others are ignored.
    OPJ_UINT32 alpha = image->numcomps;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        if (image->comps[i].alpha && alpha == image->numcomps)
            alpha = i;
        else if (!image->comps[i].alpha)
            colour.push_back(i);
    }
    // The colour space the file names decides how many components are
    // colour; without one, four are CMYK, three RGB. A component left over
    // is the alpha channel when none is marked so.
    const std::size_t named = image->color_space == OPJ_CLRSPC_GRAY ? 1
                              : image->color_space == OPJ_CLRSPC_SRGB || image->color_space == OPJ_CLRSPC_SYCC ||
                                      image->color_space == OPJ_CLRSPC_EYCC
                                  ? 3
                              : image->color_space == OPJ_CLRSPC_CMYK ? 4
                                                                      : 0;
    // Used when no colour space is named, or when it wants more components than there are. Five
    // unmarked components without a name give four colours and the fifth as alpha; two give grey
    // and alpha; a file that names sRGB but has one colour component is read as grey.
    const std::size_t byCount = colour.size() >= 4 ? 4 : colour.size() >= 3 ? 3 : colour.empty() ? 0 : 1;
    const int n = static_cast<int>(named && named <= colour.size() ? named : byCount);
    if (alpha == image->numcomps && colour.size() > static_cast<std::size_t>(n))
        alpha = colour[n];
    // The added 1 leaves room for the alpha plane.
    if (n == 0 || (static_cast<double>(px.width) * px.height * (n + 1) > kMaxSamples)) {
        opj_image_destroy(image);
        throw PdfValueError("Cannot decode a JPEG 2000 image: it has no colour or is too large");
    }
    // Four components without a colour space named: CMYK, as a PDF reader
    // takes them.
    px.channels = n;
    px.mode = n == 4 ? "CMYK" : n == 3 ? "RGB" : "L";
    const std::size_t count = static_cast<std::size_t>(px.width) * px.height;
    // Scales a sample to 0 to 1 by its bit depth. Signed samples are first moved up by half the
    // range: at 8 bits, -128 becomes 0 and 127 becomes 255. For a component at half width, x = 5
    // reads column 2, and the clamp keeps the last pixels inside a component that is smaller than
    // expected.
    auto sample = [&](const opj_image_comp_t& c, int x, int y) {
        const double maxv = std::pow(2.0, c.prec) - 1;
        // Subsampled components are read at their own resolution.
        const int cx = std::min<int>(x / std::max<OPJ_UINT32>(c.dx, 1), static_cast<int>(c.w) - 1);
        const int cy = std::min<int>(y / std::max<OPJ_UINT32>(c.dy, 1), static_cast<int>(c.h) - 1);
        double v = c.data[static_cast<std::size_t>(std::max(cy, 0)) * c.w + std::max(cx, 0)];
        if (c.sgnd)
            v += (maxv + 1) / 2;
        return clip01(v / maxv);
    };
    px.v.resize(count * n);
    for (int ch = 0; ch < n; ++ch) {
        const opj_image_comp_t& c = image->comps[colour[ch]];
        // The image is released before each throw from here on, since nothing else owns it.
        if (!c.data || c.w == 0 || c.h == 0) {
            opj_image_destroy(image);
            throw PdfValueError("Cannot decode a JPEG 2000 image: a component has no data");
        }
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x)
                px.v[(static_cast<std::size_t>(y) * px.width + x) * n + ch] = static_cast<float>(sample(c, x, y));
    }
    // YCC (the JP2 file says so) to RGB.
    if (n == 3 && (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC))
        for (std::size_t i = 0; i < count; ++i) {
            // Both chroma values are stored around 0.5 and are centred on 0 here. The result can
            // leave the range and is clipped: y 0.5 with cr 0.5 gives a red of 0.5 + 0.701 =
            // 1.201, stored as 1.
            const double y = px.v[i * 3], cb = px.v[i * 3 + 1] - 0.5, cr = px.v[i * 3 + 2] - 0.5;
            px.v[i * 3] = static_cast<float>(clip01(y + 1.402 * cr));
            px.v[i * 3 + 1] = static_cast<float>(clip01(y - 0.344136 * cb - 0.714136 * cr));
            px.v[i * 3 + 2] = static_cast<float>(clip01(y + 1.772 * cb));
        }
    // The alpha plane goes through the same sampling, so it has one value per pixel of the first
    // component even when it is stored at a lower resolution.
    if (alphaOut && alpha < image->numcomps && image->comps[alpha].data && image->comps[alpha].w &&
        image->comps[alpha].h) {
        alphaOut->resize(count);
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x)
                (*alphaOut)[static_cast<std::size_t>(y) * px.width + x] =
                    static_cast<float>(sample(image->comps[alpha], x, y));
    }
    opj_image_destroy(image);
    return px;
}

} // namespace qs::pdfimg
