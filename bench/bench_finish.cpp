// The colour step of the finishing on one PDF, as the job runs it: read the
// PDF, convert it, check the standards it claims, write the finished file.
// Prints the page count and the time of each stage; bench_finish.sh runs it as a whole process on the
// whole-Bible print.
// Usage: bench_finish IN.pdf OUT.pdf [cmyk|gray|spot|rgbx4]
#include "layout/detail/pdfclaims.h"
#include "layout/pdf/fixcol.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: bench_finish IN.pdf OUT.pdf [cmyk|gray|spot|rgbx4]\n";
        return 2;
    }
    using clock = std::chrono::steady_clock;
    const std::string colour = argc > 3 ? argv[3] : "cmyk";
    auto ms = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const auto t0 = clock::now();
    auto doc = qs::readpdf(argv[1]);
    const auto pages = QPDFPageDocumentHelper(*doc).getAllPages().size();
    const auto t1 = clock::now();
    qs::ColourSettings s;
    s.color = {1, 0, 0};
    doc = qs::fixpdffile(doc, colour, s);
    // A print in these formats claims PDF/X-1a: its check reads every page's
    // colour (the whole-Bible print is made as "Screen").
    if (colour == "cmyk" || colour == "gray" || colour == "spot") {
        QPDFObjectHandle info = doc->getTrailer().getKey("/Info");
        if (info.isDictionary())
            info.replaceKey("/GTS_PDFXConformance", QPDFObjectHandle::newString("PDF/X-1a:2003"));
    }
    const auto t2 = clock::now();
    std::size_t unmet = 0;
    for (auto& c : qs::pdfclaims::check(*doc)) {
        unmet += c.unmet.size();
        for (const auto& why : c.unmet)
            std::printf("%s not met: %s\n", c.name.c_str(), why.c_str());
    }
    const auto t3 = clock::now();
    qs::outpdf(*doc, argv[2]);
    const auto t4 = clock::now();
    std::printf("%zu pages to %s: read %.0f ms, convert %.0f ms, check claims %.0f ms (%zu unmet), write %.0f ms\n",
                pages, colour.c_str(), ms(t0, t1), ms(t1, t2), ms(t2, t3), unmet, ms(t3, t4));
    return 0;
}
