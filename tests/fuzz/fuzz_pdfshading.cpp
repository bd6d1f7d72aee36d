// Shadings as the colour step reads them: a PDF whose pages fill with
// shadings (their functions, sampled, exponential, stitching or calculator
// programs, and the vertices of their meshes). Each target either converts
// the document or reports a PdfValueError; a shading it converted for CMYK
// has a function that reads back with four outputs.
#include "fuzz_check.h"
#include "layout/detail/pdffunction.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/pdfdoc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

using QOH = QPDFObjectHandle;

qs::PdfDoc readDoc(const std::string& bytes)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile("fuzz.pdf", bytes.data(), bytes.size());
    return pdf;
}

void checkConverted(QPDF& pdf)
{
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QOH res = ph.getObjectHandle().getKey("/Resources");
        QOH shadings = res.isDictionary() ? res.getKey("/Shading") : QOH::newNull();
        if (!shadings.isDictionary())
            continue;
        for (const auto& key : shadings.getKeys()) {
            QOH sh = shadings.getKey(key);
            QOH d = sh.isStream() ? sh.getDict() : sh;
            if (!d.isDictionary() || !d.getKey("/ColorSpace").isName() ||
                d.getKey("/ColorSpace").getName() != "/DeviceCMYK" || d.getKey("/Function").isNull())
                continue;
            try {
                const auto fn = qs::pdffn::readEntry(d.getKey("/Function"));
                FUZZ_CHECK(fn->outputs() >= 4, "a CMYK shading's function gives four colours");
            } catch (const qs::PdfValueError&) {
                // A CMYK shading that was CMYK before keeps its own function.
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* target : {"cmyk", "gray"}) {
        qs::PdfDoc doc;
        try {
            doc = readDoc(bytes);
            QPDFPageDocumentHelper(*doc).getAllPages();
        } catch (const std::exception&) {
            return 0; // not a PDF qpdf reads
        }
        try {
            auto out = qs::fixpdffile(doc, target);
            if (std::string(target) == "cmyk")
                checkConverted(*out);
        } catch (const qs::PdfValueError&) {
        } catch (const QPDFExc&) {
            // damaged objects that qpdf reads only when asked for them
        }
    }
    return 0;
}
