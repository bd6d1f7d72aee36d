// Shadings as the colour step reads them: a PDF whose pages fill with
// shadings (their functions, sampled, exponential, stitching or calculator
// programs, and the vertices of their meshes). Each target either converts
// the document or reports a PdfValueError; a shading it converted for CMYK
// has a function that reads back with four outputs; no target leaves an RGB
// shading (one it cannot read goes to one flat colour), and a spot print
// puts those of the spot colour's hue into black and the spot ink (two
// outputs).
#include "fuzz_check.h"
#include "layout/detail/pdffunction.h"
#include "layout/pdf/fixcol.h"
#include "layout/pdf/pdfdoc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Calls fn with each shading of the pages' resources and its dictionary.
template <typename Fn> void forEachShading(QPDF& pdf, Fn fn)
{
    for (auto& ph : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QOH res = ph.getObjectHandle().getKey("/Resources");
        QOH shadings = res.isDictionary() ? res.getKey("/Shading") : QOH::newNull();
        if (!shadings.isDictionary())
            continue;
        for (const auto& key : shadings.getKeys()) {
            QOH sh = shadings.getKey(key);
            QOH d = sh.isStream() ? sh.getDict() : sh;
            if (d.isDictionary())
                fn(sh, d);
        }
    }
}

void checkConverted(QPDF& pdf)
{
    forEachShading(pdf, [](QOH, QOH d) {
        QOH cs = d.getKey("/ColorSpace");
        if (!cs.isName() || cs.getName() != "/DeviceCMYK" || d.getKey("/Function").isNull())
            return;
        try {
            const auto fn = qs::pdffn::readEntry(d.getKey("/Function"));
            FUZZ_CHECK(fn->outputs() >= 4, "a CMYK shading's function gives four colours");
        } catch (const qs::PdfValueError&) {
            // A CMYK shading that was CMYK before keeps its own function.
        }
    });
}

// The shadings of the pages' resources that are in /DeviceRGB.
std::vector<QOH> rgbShadings(QPDF& pdf)
{
    std::vector<QOH> out;
    forEachShading(pdf, [&](QOH sh, QOH d) {
        if (d.getKey("/ColorSpace").isName() && d.getKey("/ColorSpace").getName() == "/DeviceRGB")
            out.push_back(sh);
    });
    return out;
}

// Each shading that was RGB is now in the target's space: black and spot
// with a function of two tints, for one.
void checkNoRgb(const std::vector<QOH>& wereRgb)
{
    for (QOH sh : wereRgb) {
        QOH d = sh.isStream() ? sh.getDict() : sh;
        QOH cs = d.getKey("/ColorSpace");
        FUZZ_CHECK(!cs.isName() || cs.getName() != "/DeviceRGB", "a converted print has no RGB shading");
        const bool duo = cs.isArray() && cs.getArrayNItems() > 0 && cs.getArrayItem(0).isName() &&
                         cs.getArrayItem(0).getName() == "/DeviceN";
        if (duo && !d.getKey("/Function").isNull()) {
            const auto fn = qs::pdffn::readEntry(d.getKey("/Function"));
            FUZZ_CHECK(fn->outputs() >= 2, "a black and spot shading's function gives two tints");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qs::ColourSettings spot;
    spot.color = {1, 0, 0}; // red, the hue of the seeds' shadings
    spot.range = 0.05;
    for (const std::string target : {"cmyk", "gray", "spot"}) {
        qs::PdfDoc doc;
        std::vector<QOH> wereRgb;
        try {
            doc = readDoc(bytes);
            wereRgb = rgbShadings(*doc);
        } catch (const std::exception&) {
            return 0; // not a PDF qpdf reads
        }
        try {
            auto out = qs::fixpdffile(doc, target, target == "spot" ? spot : qs::ColourSettings{});
            if (target == "cmyk")
                checkConverted(*out);
            checkNoRgb(wereRgb);
        } catch (const qs::PdfValueError&) {
        } catch (const QPDFExc&) {
            // damaged objects that qpdf reads only when asked for them
        }
    }
    return 0;
}
