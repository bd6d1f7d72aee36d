// Image data of a PDF as the colour step decodes it. The first byte chooses
// what is read: 0 JPEG and 1 JPEG 2000 data (the rest of the input), 2 an
// image object (its dictionary text up to the first NUL byte, its data
// after it). Decoding gives pixels of the image's size, fractions 0..1, or a
// PdfValueError; decoded grey and RGB pixels encode again, and a decoded
// image object recodes for each colour target and writes back.
#include "fuzz_check.h"
#include "layout/detail/imagecodecs.h"
#include "layout/detail/pdfimage.h"
#include "layout/pdf/pdfdoc.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>

namespace {

void imageObject(const std::string& rest)
{
    const auto nul = rest.find('\0');
    if (nul == std::string::npos)
        return;
    QPDF pdf;
    pdf.emptyPDF();
    pdf.setSuppressWarnings(true);
    QPDFObjectHandle dict;
    try {
        dict = QPDFObjectHandle::parse(rest.substr(0, nul));
    } catch (const std::exception&) {
        return;
    }
    if (!dict.isDictionary())
        return;
    QPDFObjectHandle img = QPDFObjectHandle::newStream(&pdf, rest.substr(nul + 1));
    for (const auto& k : dict.getKeys())
        if (k != "/Length")
            img.getDict().replaceKey(k, dict.getKey(k));
    try {
        qs::pdfimg::PdfImage px(img);
        if (!px.usable())
            return;
        FUZZ_CHECK(px.img->v.size() == static_cast<std::size_t>(px.width) * px.height * px.img->channels,
                   "pixel count");
        for (float v : px.img->v)
            FUZZ_CHECK(v >= 0 && v <= 1, "a sample outside 0..1");
        if (static_cast<double>(px.width) * px.height > 1 << 20)
            return;
        qs::pdfimg::PdfImage cmyk = px, duo = px;
        if (cmyk.img->channels == 3)
            cmyk.rgb_cmyk();
        cmyk.asXobj(pdf);
        duo.duotone(true, {0, 1, 1}, 0.05, QPDFObjectHandle::newName("/DeviceN"),
                    QPDFObjectHandle::newName("/DeviceGray"));
        duo.asXobj(pdf);
    } catch (const qs::PdfValueError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 3 == 2) {
        imageObject(rest);
        return 0;
    }
    try {
        const auto px = data[0] % 3 == 0 ? qs::pdfimg::decodeJpeg(rest) : qs::pdfimg::decodeJpx(rest);
        FUZZ_CHECK(px.v.size() == static_cast<std::size_t>(px.width) * px.height * px.channels, "pixel count");
        for (float v : px.v)
            FUZZ_CHECK(v >= 0 && v <= 1, "a sample outside 0..1");
        if ((px.channels == 1 || px.channels == 3) && px.width > 0 && px.height > 0 && px.v.size() < (1u << 20))
            FUZZ_CHECK(!qs::pdfimg::encodeJpeg(px).empty(), "re-encoding");
    } catch (const qs::PdfValueError&) {
    }
    return 0;
}
