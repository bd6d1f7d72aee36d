// Page trees and the imposition of pages onto folded signatures.
#pragma once

#include "layout/layouterror.h"
#include "layout/pdf/pdfdoc.h"
#include "services/base/error.h"

#include <array>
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
class SignatureOverflow : public LayoutError {
public:
    using LayoutError::LayoutError;
};

// Settings imposition cannot work with (pages per side other than 2, 4 or
// 8, a sheet without size); what() is the message for the user.
class SignatureSettingsError : public LayoutError {
public:
    using LayoutError::LayoutError;
};

// One page placed on a sheet: the sheet side (output page, from 0), the
// cell and the matrix from the page's space to the sheet's.
struct Placement {
    int sheetPage = 0;
    int cell = 0;
    std::array<double, 6> cm{1, 0, 0, 1, 0, 0};
};

// Where source page i (from 0) of maxpages goes: signature, output page and
// cell, for ppside pages per side (2, 4 or 8); sigsheets 0 makes one
// signature of all sheets.
struct PagePosition {
    int signature = 0, page = 0, cell = 0;
};
PagePosition pagenum(int i, int maxpages, int ppside, int sigsheets, bool rtl, bool cutfirst);

// Imposes the pages of doc onto sheets, settings.pgsperspread to a side:
// every sheet side is a new page over the placed pages (as forms), with
// crop marks at the trimmed corners when asked; named destinations,
// outline entries and link annotations follow their pages onto the sheets.
// Returns the document. Throws SignatureOverflow when the fold margin does
// not fit, SignatureSettingsError for settings it cannot use.
PdfDoc make_signatures(PdfDoc doc, const SignatureSettings& settings);

} // namespace qs
