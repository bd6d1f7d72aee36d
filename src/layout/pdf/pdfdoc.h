// A PDF document of the finishing steps: a qpdf document shared between the
// steps that read, change and write it.
#pragma once

#include "layout/layouterror.h"
#include "services/base/error.h"

#include <memory>
#include <stdexcept>

class QPDF;

namespace qs {

using PdfDoc = std::shared_ptr<QPDF>;

// A value in the document that a finishing step cannot use (a number that
// does not parse, image data of the wrong length). The pipeline abandons the
// finished file when a step raises it.
class PdfValueError : public LayoutError {
public:
    using LayoutError::LayoutError;
};

} // namespace qs
