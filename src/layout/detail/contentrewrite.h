// Rewriting of PDF content streams operator by operator (used by the colour
// conversion): operands collect until their operator; a handler may give
// the replacement for the whole operation, else it passes as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace qs::content {

// One operation: its operands (parsed, and as they were written) and its
// operator.
struct Operation {
    mutable std::vector<QPDFObjectHandle> operands; // qpdf reads objects through non-const handles
    std::vector<std::string_view> raw;
    std::string op;
    // The operands as numbers; throws PdfValueError when one is not a number.
    std::vector<double> numbers() const;
};

// Gives the replacement text of an operation, or nothing to keep it.
using Handler = std::function<std::optional<std::string>(const Operation&)>;

// The content of data rewritten: each operation on a line of its own, its
// tokens joined by blanks. Content that does not parse stays as it was.
std::string rewrite(QPDFObjectHandle stream, const std::string& data, const Handler& handler);

// Decodes stream, rewrites it and stores the result back (unfiltered).
// A stream whose data cannot be decoded stays as it is.
void rewriteStream(QPDFObjectHandle stream, const Handler& handler);

// Calls visit for every operation of stream without changing it.
void scanStream(QPDFObjectHandle stream, const std::function<void(const Operation&)>& visit);

// A number with at most dp decimals, trailing zeros and a bare point dropped
// ("0.5", "1", "0").
std::string simplefloat(double v, int dp = 3);
// A number with exactly dp decimals ("0.50").
std::string fixed(double v, int dp = 2);

} // namespace qs::content
