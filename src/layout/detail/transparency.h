// Transparency in a finished PDF: where the pages use it, what of it only
// looks like transparency and can go without changing the print, and the
// blending spaces of what stays, for a print in CMYK or grey.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace qs::transparency {

// One use of transparency: the page and what ("a soft mask on the image
// /Im3 of form /Fm1 on page 2").
struct Use {
    int page = 0;
    std::string what;
};

// The uses of transparency the pages make, at most max of them: soft masks
// (on images, in graphics states), the alpha channel of JPEG 2000 images,
// opacities below 1 (graphics states, annotations), blend modes other than
// Normal and Compatible, and, unless groups is false, transparency groups of
// pages and forms. A graphics state or image counts only where a content
// stream uses it.
std::vector<Use> uses(QPDF& pdf, bool groups = true, std::size_t max = std::numeric_limits<std::size_t>::max());

// Takes out what only looks like transparency, so that every page prints as
// it did: a soft mask of an image that is opaque everywhere goes, one that
// is opaque or clear everywhere becomes a stencil mask (which is not
// transparency), and when nothing else is transparent, the transparency
// groups of pages and forms go (a group of opaque content paints as its
// content does).
void dropMereTransparency(QPDF& pdf);

// The blending space of a print: every transparency group's /CS becomes
// space ("/DeviceCMYK" or "/DeviceGray"), and the backdrop colour (/BC) of a
// luminosity soft mask is converted from its group's old space.
void blendIn(QPDF& pdf, const std::string& space);

} // namespace qs::transparency
