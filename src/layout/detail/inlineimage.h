// Inline images (BI ... ID ... EI in a content stream) as image streams, so
// that the colour step recodes them like image objects, and back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace qs::pdfimg {

// An image stream in pdf for an inline image: its dictionary (the operands
// between BI and ID, abbreviated keys and names spelled out, a colour space
// name resolved through resources) and its data, with the generic filters
// undone. Nothing, with why set, when it cannot be read.
std::optional<QPDFObjectHandle> inlineAsStream(QPDF& pdf, const std::vector<QPDFObjectHandle>& dict,
                                               const std::string& data, QPDFObjectHandle resources, std::string& why);

// The content text "BI ... ID ... EI" of an image stream, its data written
// as hexadecimal; a colour space that is not a device name gets a name in
// resources. Nothing when resources cannot take it.
std::optional<std::string> streamAsInline(QPDF& pdf, QPDFObjectHandle image, QPDFObjectHandle resources);

} // namespace qs::pdfimg
