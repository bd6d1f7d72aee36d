/*
 * Runs a callback over each operation of a PDF content stream and stores an edited stream when the
 * callback supplies replacement text. decoded unpacks the stream, Collector gathers operands until
 * qpdf reports an operator, and the finished operation goes to the callback. rewriteStream puts
 * the result back, while scanStream only looks.
 */
#include "layout/detail/contentrewrite.h"

#include "layout/pdf/pdfdoc.h"
#include "services/logging.h"

#include <cmath>
#include <cstdio>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

namespace qs::content {

std::vector<double> Operation::numbers() const
{
    std::vector<double> out;
    out.reserve(operands.size());
    for (auto o : operands) {
        if (!o.isNumber())
            throw PdfValueError("A colour operand of \"" + op + "\" is not a number: " + o.unparse());
        out.push_back(o.getNumericValue());
    }
    return out;
}

std::string fixed(double v, int dp)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", dp, v);
    std::string s = buf;
    if (s.rfind("-0", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

std::string simplefloat(double v, int dp)
{
    std::string s = fixed(v, dp);
    // Zeros are stripped only when there is a decimal point, so 2.50 becomes 2.5 and 2.00 becomes
    // 2, but 100 with dp 0 stays 100.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

namespace {

class Collector : public QPDFObjectHandle::ParserCallbacks {
public:
    Collector(const std::string& data, const std::function<void(const Operation&, std::size_t, std::size_t)>& each)
        : data_(data), each_(each)
    {
    }
    void handleObject(QPDFObjectHandle obj, size_t offset, size_t length) override
    {
        if (obj.isOperator()) {
            cur_.op = obj.getOperatorValue();
            // The range starts at the first operand, or at the operator if there is none: for 1 0
            // 0 rg at offset 10 it is 10 to 18, the end exclusive.
            const std::size_t from = cur_.raw.empty() ? offset : start_;
            each_(cur_, from, offset + length);
            cur_.operands.clear();
            cur_.raw.clear();
            return;
        }
        if (cur_.raw.empty())
            start_ = offset;
        cur_.operands.push_back(obj);
        // raw runs parallel to operands and its emptiness means that none are pending, so a slice
        // outside data_ adds an empty view rather than nothing.
        cur_.raw.push_back(offset + length <= data_.size() ? std::string_view(data_).substr(offset, length)
                                                           : std::string_view());
    }
    void handleEOF() override {}
    std::size_t pendingFrom() const { return cur_.raw.empty() ? std::string::npos : start_; }

private:
    const std::string& data_;
    const std::function<void(const Operation&, std::size_t, std::size_t)>& each_;
    Operation cur_;
    std::size_t start_ = 0;
};

std::string decoded(QPDFObjectHandle stream, bool& ok)
{
    try {
        auto b = stream.getStreamData(qpdf_dl_specialized);
        // ok separates an empty stream from one qpdf cannot decode, since both give an empty
        // string.
        ok = true;
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    } catch (const std::exception&) {
        ok = false;
        return {};
    }
}

} // namespace

std::string rewrite(QPDFObjectHandle stream, const std::string& data, const Handler& handler)
{
    std::string out;
    out.reserve(data.size() + data.size() / 4);
    bool changed = false;
    // A named std::function, because Collector keeps a reference; a lambda passed straight in
    // would become a temporary that dies before the parse.
    std::function<void(const Operation&, std::size_t, std::size_t)> each = [&](const Operation& op, std::size_t,
                                                                               std::size_t) {
        if (!out.empty())
            out += '\n';
        if (auto r = handler(op)) {
            out += *r;
            changed = true;
            return;
        }
        // Operands are copied from the source text, so numbers in operations that are kept do not
        // change their spelling.
        for (const auto& t : op.raw) {
            out.append(t);
            out += ' ';
        }
        out += op.op;
    };
    Collector c(data, each);
    try {
        QPDFObjectHandle::parseContentStream(stream, &c);
    } catch (const PdfValueError&) {
        // A bad value reported by the handler reaches the caller; other standard exceptions
        // discard the partial output and return the input.
        throw;
    } catch (const std::exception&) {
        return data;
    }
    if (!changed)
        return data;
    return out;
}

void rewriteStream(QPDFObjectHandle stream, const Handler& handler)
{
    bool ok = false;
    const std::string data = decoded(stream, ok);
    if (!ok)
        return;
    std::string out = rewrite(stream, data, handler);
    // Equal text leaves the stream with its original filter and encoded data.
    if (out.size() == data.size() && out == data)
        return;
    stream.replaceStreamData(out, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

void scanStream(QPDFObjectHandle stream, const std::function<void(const Operation&)>& visit)
{
    bool ok = false;
    const std::string data = decoded(stream, ok);
    if (!ok)
        return;
    // visit runs during the parse and op.raw points into data, so a visitor must copy any raw text
    // it keeps.
    std::function<void(const Operation&, std::size_t, std::size_t)> each = [&](const Operation& op, std::size_t,
                                                                               std::size_t) { visit(op); };
    Collector c(data, each);
    try {
        QPDFObjectHandle::parseContentStream(stream, &c);
    } catch (const PdfValueError&) {
        throw;
    } catch (const std::exception& e) {
        // The operations read before the fault have been visited; the rest
        // of a broken stream stays as it is.
        QS_LOG(logging::getLogger("quireset.pdf"), logging::WARNING)
            << "A page's content could not be read to its end: " << e.what();
    }
}

} // namespace qs::content
