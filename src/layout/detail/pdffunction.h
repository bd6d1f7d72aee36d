// PDF functions as the colour step evaluates them: sampled (type 0),
// exponential (type 2), stitching (type 3) and calculator programs (type 4).
// A function comes from the document being finished: one that cannot be read
// (a bad entry, a program with an unknown operator, too many samples) is
// refused with a PdfValueError when it is read, never when it runs.
#pragma once

#include "layout/pdf/pdfdoc.h"

#include <memory>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs::pdffn {

class Function {
public:
    virtual ~Function() = default;
    // The outputs for in (clipped to the domain; outputs to the range when
    // the function has one). A calculator program that fails as it runs
    // (its stack runs out, a division by zero) gives zeros.
    std::vector<double> operator()(std::vector<double> in) const;
    std::size_t inputs() const { return domain_.size() / 2; }
    std::size_t outputs() const { return outputs_; }
    const std::vector<double>& domain() const { return domain_; }

protected:
    virtual std::vector<double> eval(const std::vector<double>& in) const = 0;
    std::vector<double> domain_, range_;
    std::size_t outputs_ = 0;
    friend std::shared_ptr<const Function> read(QPDFObjectHandle fn, int depth);
};

// Reads fn (a dictionary or a stream); depth counts the stitching levels.
std::shared_ptr<const Function> read(QPDFObjectHandle fn, int depth = 0);

// A shading's /Function entry: one function, or an array of functions of
// one output each, taken together as one function.
std::shared_ptr<const Function> readEntry(QPDFObjectHandle entry);

} // namespace qs::pdffn
