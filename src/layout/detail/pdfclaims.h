// The standards a finished PDF claims (PDF/X in its document information
// and metadata, PDF/A in its metadata), checked against what the file
// holds, so that a file never claims one it does not meet.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace qs::pdfclaims {

// One standard a file claims, and what keeps the file from meeting it
// (each with its page), empty when nothing the check knows of does.
struct Claim {
    std::string name; // "PDF/X-1a:2003", "PDF/X-4", "PDF/A-1b" ...
    bool pdfx = false;
    std::vector<std::string> unmet;
};

// The claims of pdf, each checked. What is checked:
// - every claim: fonts embedded, an output intent of the standard with its
//   colour profile;
// - PDF/X: a trim box (or art box) on every page;
// - PDF/X-1a: PDF 1.4 at most, no transparency, colour only in grey, CMYK
//   and separations or DeviceN over them (no RGB, calibrated, Lab or
//   ICC-based colour), in content, images, shadings and inline images;
// - PDF/X-4: PDF 1.6 at most;
// - PDF/A-1: PDF 1.4 at most, no transparency, no attached files, no
//   optional content, no JavaScript, every annotation printed, and device
//   RGB or CMYK colour only where the output intent's profile is of that
//   kind.
std::vector<Claim> check(QPDF& pdf);

// Takes the claims out of the document information (/GTS_PDFXVersion and
// /GTS_PDFXConformance) and the metadata (the PDF/X and PDF/A
// identification).
void withdraw(QPDF& pdf, const std::vector<Claim>& claims);

} // namespace qs::pdfclaims
