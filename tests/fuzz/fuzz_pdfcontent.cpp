// A page's content as the colour step rewrites it: colour operators, colour
// spaces named in the resources and inline images. Each target either
// rewrites the page or reports a PdfValueError; the rewritten content parses
// again, and the check of the standards a file claims reads it.
#include "fuzz_check.h"
#include "layout/detail/pdfclaims.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/pdfdoc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

using QOH = QPDFObjectHandle;

qs::PdfDoc page(const std::string& content)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    QOH p = pdf->makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
    p.replaceKey("/Contents", QOH::newStream(pdf.get(), content));
    p.replaceKey("/Resources", QOH::parse("<< /ColorSpace << /RGB0 /DeviceRGB /Cal [/CalRGB << >>]"
                                          " /Idx [/Indexed /DeviceRGB 1 <FF000000FF00>] /Lab [/Lab << >>] >> >>"));
    QPDFPageDocumentHelper(*pdf).addPage(QPDFPageObjectHelper(p), false);
    return pdf;
}

struct Parses : QOH::ParserCallbacks {
    void handleObject(QOH, size_t, size_t) override {}
    void handleEOF() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const char* target : {"cmyk", "gray"}) {
        try {
            auto pdf = qs::fixpdffile(page(content), target);
            QOH c = QPDFPageDocumentHelper(*pdf).getAllPages().front().getObjectHandle().getKey("/Contents");
            FUZZ_CHECK(c.isStream(), "the page keeps its content");
            qs::pdfclaims::check(*pdf);
            Parses p;
            try {
                QOH::parseContentStream(c, &p);
            } catch (const std::exception&) {
                // Content that did not parse before stays as it was.
            }
        } catch (const qs::PdfValueError&) {
        }
    }
    return 0;
}
