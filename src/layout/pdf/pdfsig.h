// Page trees and the imposition of pages onto folded signatures.
#pragma once

#include "layout/pdf/pdfdoc.h"
#include "services/unicode/error.h"

#include <stdexcept>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs {

// A balanced page tree over pages (indirect page objects of pdf): returns
// its root /Pages node (indirect, without /Parent); every node holds at most
// a few kids, every page's /Parent points at its node.
QPDFObjectHandle buildPagesTree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

struct SignatureSettings {
    int pgsperspread = 1;
    double sheetwidth = 0, sheetheight = 0; // in PDF units
    int sheetsinsigntr = 0;
    double foldmargin = 0; // in PDF units
    bool cropmarks = false;
    bool rtl = false;
    bool foldfirst = false;
};

// The pages do not fit the sheet with the folding margin; what() is the
// message for the user.
class SignatureOverflow : public Error {
public:
    using Error::Error;
};

// Imposes the pages of doc onto sheets; returns the imposed document.
// Throws SignatureOverflow when the fold margin does not fit.
//
// Hook point: imposition is not in place yet; the document is currently
// returned unchanged.
PdfDoc make_signatures(PdfDoc doc, const SignatureSettings& settings);

} // namespace qs
