// Everything a PDF's pages draw: each page's content and the forms, tiling
// patterns, Type 3 glyphs, annotation appearances and soft-mask groups it
// draws through, each with the resources its names refer to. Used by the
// finishing's transparency step and its check of the standards a file
// claims.
#pragma once

#include <functional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qs::pdfwalk {

// One content stream a page draws.
struct Drawing {
    int page = 0;               // the first page that draws it, from 1
    QPDFObjectHandle stream;    // the content stream
    QPDFObjectHandle resources; // the resources its names refer to (may be null)
    // The page dictionary, or the form, pattern or glyph stream the content
    // belongs to (which carries a /Group).
    QPDFObjectHandle owner;
    std::string what; // "page 3", "form /Fm1 on page 3" ...
    // A form used as the group of a soft mask (which must stay a group).
    bool softMaskGroup = false;
};

// Calls visit for every drawing of every page, each indirect stream once,
// pages in order and a page's own content first.
void eachDrawing(QPDF& pdf, const std::function<void(const Drawing&)>& visit);

// The names a content stream uses with an operator (op "gs": the graphics
// states, "Do": the XObjects, "sh": the shadings). A stream that cannot be
// read uses none.
std::vector<std::string> namesUsed(QPDFObjectHandle stream, const std::string& op);

} // namespace qs::pdfwalk
