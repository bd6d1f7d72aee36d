/*
 * Reads PDF function objects of types 0, 2, 3 and 4 and evaluates them on vectors of doubles. The
 * reader checks the common entries, builds the evaluator for the type and fills in domain, range
 * and output count last. Malformed input is refused with PdfValueError while reading, so the
 * evaluators index their tables without checking again. A call passes through one operator that
 * clamps the inputs to the domain, runs the evaluator, and clamps the outputs to the range. An
 * array of single-output functions is joined into one function with several outputs.
 */
#include "layout/detail/pdffunction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <qpdf/Buffer.hh>

namespace qs::pdffn {

namespace {

using QOH = QPDFObjectHandle;

constexpr std::size_t kMaxSamples = 1u << 20; // sampled values of one function
constexpr std::size_t kMaxProgram = 1u << 16; // bytes of a calculator program
// The outermost braces of a program count as level 1, so a ninth level is refused.
constexpr int kMaxDepth = 8;                  // stitching and nested procedures
// A push onto a full stack fails the evaluation, which then yields zeros.
constexpr std::size_t kMaxStack = 100;
constexpr long kMaxSteps = 100000; // operators one evaluation runs

// Being noreturn lets callers test and carry on below without a return of their own.
[[noreturn]] void refuse(const std::string& why)
{
    throw PdfValueError("A function cannot be read: " + why);
}

// An absent entry arrives as null and gives an empty vector. Callers take empty to mean "not
// given" and then refuse it or fill in the default, so an empty array is treated like a missing
// one.
std::vector<double> numbers(QOH a, const char* what)
{
    std::vector<double> v;
    if (a.isNull())
        return v;
    if (!a.isArray())
        refuse(std::string(what) + " is not an array");
    for (auto& i : a.aitems()) {
        if (!i.isNumber())
            refuse(std::string(what) + " holds something that is not a number");
        const double d = i.getNumericValue();
        if (!std::isfinite(d))
            refuse(std::string(what) + " holds a number out of range");
        v.push_back(d);
    }
    return v;
}

// Maps x from x0..x1 to y0..y1 without clamping. An interval of no width, such as a domain of [1
// 1] or two equal stitching bounds, gives y0 instead of dividing by zero.
double interpolate(double x, double x0, double x1, double y0, double y1)
{
    return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// ------------------------------------------------------------- type 0

class Sampled : public Function {
public:
    // Number of samples along each input. The first input varies fastest in samples, and each grid
    // point holds one value per output, side by side.
    std::vector<std::size_t> size;
    // encode holds a pair per input and decode a pair per output.
    std::vector<double> encode, decode, samples; // samples as 0..1
    // Interpolates linearly between the 2^m grid points around the input. With one input, size 3,
    // domain 0..1 and encode 0..2, the input 0.75 lands at 1.5, and the result is half of sample 1
    // plus half of sample 2, then decoded.
    std::vector<double> eval(const std::vector<double>& in) const override
    {
        const std::size_t m = size.size(), n = outputs_;
        // Each input's sample position, the two samples around it and the
        // weight of the upper one.
        std::vector<std::size_t> lo(m), hi(m);
        std::vector<double> w(m);
        for (std::size_t i = 0; i < m; ++i) {
            double e = interpolate(in[i], domain_[2 * i], domain_[2 * i + 1], encode[2 * i], encode[2 * i + 1]);
            e = std::clamp(e, 0.0, static_cast<double>(size[i] - 1));
            lo[i] = static_cast<std::size_t>(std::floor(e));
            // On the last sample there is no upper neighbour, so hi stays on lo; the weight is 0
            // there.
            hi[i] = std::min(lo[i] + 1, size[i] - 1);
            w[i] = e - static_cast<double>(lo[i]);
        }
        std::vector<double> out(n, 0.0);
        // Each bit of corner chooses the lower or upper sample for one input. read() allows at
        // most four inputs, so at most 16 corners are visited.
        for (std::size_t corner = 0; corner < (std::size_t{1} << m); ++corner) {
            double weight = 1;
            std::size_t at = 0, stride = 1;
            for (std::size_t i = 0; i < m; ++i) {
                const bool up = (corner >> i) & 1;
                weight *= up ? w[i] : 1 - w[i];
                // With sizes {3, 2}, the grid point (2, 1) is 2 + 1 * 3 = 5, and with three
                // outputs its values start at samples[15].
                at += (up ? hi[i] : lo[i]) * stride;
                stride *= size[i];
            }
            if (weight == 0)
                continue;
            for (std::size_t j = 0; j < n; ++j)
                out[j] += weight * samples[at * n + j];
        }
        // Stretches the 0..1 result over the decode pair of each output.
        for (std::size_t j = 0; j < n; ++j)
            out[j] = decode[2 * j] + out[j] * (decode[2 * j + 1] - decode[2 * j]);
        return out;
    }
};

// Fills in only the sizes and checks the sample width; read() adds encode, decode and the samples,
// since it knows the domain and range.
std::shared_ptr<Sampled> readSampled(QOH fn)
{
    if (!fn.isStream())
        refuse("a sampled function is not a stream");
    QOH d = fn.getDict();
    auto f = std::make_shared<Sampled>();
    QOH sizes = d.getKey("/Size");
    // A /Size that is not an array leaves size empty, which read() then refuses because it cannot
    // match the number of inputs.
    for (auto& s : sizes.isArray() ? sizes.getArrayAsVector() : std::vector<QOH>{}) {
        if (!s.isInteger() || s.getIntValue() < 1 || s.getIntValue() > 65536)
            refuse("/Size holds a value that is not a count of samples");
        f->size.push_back(static_cast<std::size_t>(s.getIntValue()));
    }
    QOH bpsObj = d.getKey("/BitsPerSample");
    const long long bps = bpsObj.isInteger() ? bpsObj.getIntValue() : 0;
    // read() fetches this value again without a check and relies on this one.
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 && bps != 32)
        refuse("/BitsPerSample is not 1, 2, 4, 8, 12, 16, 24 or 32");
    return f;
}

// ------------------------------------------------------------- type 2

class Exponential : public Function {
public:
    // The outputs at p = 0 and p = 1. read() makes sure that both have the same length.
    std::vector<double> c0, c1;
    double n = 1;
    std::vector<double> eval(const std::vector<double>& in) const override
    {
        const double x = in[0];
        double p = std::pow(x, n);
        // pow gives infinity for 0 to a negative power and NaN for a negative base with a
        // fractional exponent. Both become 0, which yields c0.
        if (!std::isfinite(p))
            p = 0;
        std::vector<double> out(c0.size());
        for (std::size_t j = 0; j < out.size(); ++j)
            out[j] = c0[j] + p * (c1[j] - c0[j]);
        return out;
    }
};

// ------------------------------------------------------------- type 3

class Stitching : public Function {
public:
    // There is one bound fewer than parts and two encode values per part; read() checks this, and
    // eval depends on it.
    std::vector<std::shared_ptr<const Function>> parts;
    std::vector<double> bounds, encode;
    std::vector<double> eval(const std::vector<double>& in) const override
    {
        const double x = in[0];
        std::size_t k = 0;
        // An input equal to a bound belongs to the part on its right. With domain 0..1 and bounds
        // {0.5}, an input of 0.5 picks part 1 and maps to encode[2], the start of that part.
        while (k < bounds.size() && x >= bounds[k])
            ++k;
        const double lo = k == 0 ? domain_[0] : bounds[k - 1];
        const double hi = k == bounds.size() ? domain_[1] : bounds[k];
        // The part is called through its operator, so its own domain and range clamp the value as
        // well.
        return (*parts[k])({interpolate(x, lo, hi, encode[2 * k], encode[2 * k + 1])});
    }
};

// ------------------------------------------------------------- type 4

// One item of a calculator program: a number, an operator, or a procedure
// (the operands of if and ifelse).
struct Item {
    // kind tells which of the fields below counts: value for Number, op (one of Ops) for Op, proc
    // for Proc.
    enum Kind { Number, Op, Proc } kind = Number;
    double value = 0;
    int op = 0;
    std::vector<Item> proc;
};

// An operator needs its spelling in opNames and a case in Calculator::run. Without the first a
// program using it is refused as an unknown word; without the second an evaluation that reaches it
// fails.
enum Ops {
    Abs,
    Add,
    Atan,
    Ceiling,
    Cos,
    Cvi,
    Cvr,
    Div,
    Exp,
    Floor,
    Idiv,
    Ln,
    Log,
    Mod,
    Mul,
    Neg,
    Round,
    Sin,
    Sqrt,
    Sub,
    Truncate,
    And,
    Bitshift,
    Eq,
    False,
    Ge,
    Gt,
    Le,
    Lt,
    Ne,
    Not,
    Or,
    True,
    Xor,
    If,
    Ifelse,
    Copy,
    Dup,
    Exch,
    Index,
    Pop,
    Roll
};

// The table is built on the first call and shared after that. Words must match exactly, including
// case.
const std::map<std::string, int>& opNames()
{
    static const std::map<std::string, int> names{{"abs", Abs},
                                                  {"add", Add},
                                                  {"atan", Atan},
                                                  {"ceiling", Ceiling},
                                                  {"cos", Cos},
                                                  {"cvi", Cvi},
                                                  {"cvr", Cvr},
                                                  {"div", Div},
                                                  {"exp", Exp},
                                                  {"floor", Floor},
                                                  {"idiv", Idiv},
                                                  {"ln", Ln},
                                                  {"log", Log},
                                                  {"mod", Mod},
                                                  {"mul", Mul},
                                                  {"neg", Neg},
                                                  {"round", Round},
                                                  {"sin", Sin},
                                                  {"sqrt", Sqrt},
                                                  {"sub", Sub},
                                                  {"truncate", Truncate},
                                                  {"and", And},
                                                  {"bitshift", Bitshift},
                                                  {"eq", Eq},
                                                  {"false", False},
                                                  {"ge", Ge},
                                                  {"gt", Gt},
                                                  {"le", Le},
                                                  {"lt", Lt},
                                                  {"ne", Ne},
                                                  {"not", Not},
                                                  {"or", Or},
                                                  {"true", True},
                                                  {"xor", Xor},
                                                  {"if", If},
                                                  {"ifelse", Ifelse},
                                                  {"copy", Copy},
                                                  {"dup", Dup},
                                                  {"exch", Exch},
                                                  {"index", Index},
                                                  {"pop", Pop},
                                                  {"roll", Roll}};
    return names;
}

// Turns the text of a calculator program into nested Items by recursive descent, with at_ as the
// one reading position that all methods move forward.
class ProgramReader {
public:
    explicit ProgramReader(const std::string& text) : s_(text) {}
    std::vector<Item> program()
    {
        skipSpace();
        if (at_ >= s_.size() || s_[at_] != '{')
            refuse("a calculator program does not begin with {");
        ++at_;
        // proc expects its opening brace to be consumed already, here and for nested procedures.
        auto items = proc(1);
        skipSpace();
        if (at_ != s_.size())
            refuse("a calculator program goes on after its closing }");
        return items;
    }

private:
    // Only a reference, so the text must outlive the reader. read() passes a temporary, which
    // lasts because program() is called within the same expression.
    const std::string& s_;
    std::size_t at_ = 0;
    // Comments run from % to the end of the line and count as space, as does a zero byte.
    void skipSpace()
    {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '%') {
                while (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != '\r')
                    ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') {
                ++at_;
            } else {
                break;
            }
        }
    }
    // Reads items up to the matching } and leaves at_ just past it. The text "{dup mul}" becomes
    // the two operators Dup and Mul.
    std::vector<Item> proc(int depth)
    {
        if (depth > kMaxDepth)
            refuse("a calculator program nests its procedures too deeply");
        std::vector<Item> items;
        for (;;) {
            skipSpace();
            if (at_ >= s_.size())
                refuse("a calculator program has no closing }");
            const char c = s_[at_];
            if (c == '}') {
                ++at_;
                return items;
            }
            if (c == '{') {
                ++at_;
                Item it;
                it.kind = Item::Proc;
                it.proc = proc(depth + 1);
                items.push_back(std::move(it));
                continue;
            }
            std::size_t end = at_;
            // A zero byte also ends a word, but needs its own test because the literal in the
            // string_view ends at its terminator.
            while (end < s_.size() && std::string_view(" \t\r\n\f{}%").find(s_[end]) == std::string_view::npos &&
                   s_[end] != '\0')
                ++end;
            const std::string word = s_.substr(at_, end - at_);
            at_ = end;
            Item it;
            if (auto op = opNames().find(word); op != opNames().end()) {
                it.kind = Item::Op;
                it.op = op->second;
            } else {
                char* stop = nullptr;
                it.value = std::strtod(word.c_str(), &stop);
                // strtod has to use up the whole word, so "2x" is refused, and so are "inf" and
                // numbers too large for a double.
                if (word.empty() || stop != word.c_str() + word.size() || !std::isfinite(it.value))
                    refuse("a calculator program has an unknown word: " + word.substr(0, 40));
            }
            // if and ifelse take the procedures just before them
            if (it.kind == Item::Op && (it.op == If || it.op == Ifelse)) {
                const std::size_t need = it.op == If ? 1 : 2;
                if (items.size() < need)
                    refuse("a calculator program's if or ifelse has no procedure");
                for (std::size_t i = 0; i < need; ++i)
                    if (items[items.size() - 1 - i].kind != Item::Proc)
                        refuse("a calculator program's if or ifelse has no procedure");
            }
            items.push_back(std::move(it));
        }
    }
};

// Thrown inside Calculator when a program cannot go on, such as on an empty stack or a division by
// zero. eval catches it, so it does not reach callers.
struct Failed {};

class Calculator : public Function {
public:
    std::vector<Item> program;
    // The inputs start out as the stack, the first at the bottom. If the program fails anywhere,
    // the outputs are all 0 rather than a partial result.
    std::vector<double> eval(const std::vector<double>& in) const override
    {
        std::vector<double> stack(in);
        long steps = 0;
        try {
            run(program, stack, steps);
        } catch (const Failed&) {
            return std::vector<double>(outputs_, 0.0);
        }
        std::vector<double> out(outputs_, 0.0);
        // the last values on the stack are the outputs
        for (std::size_t j = 0; j < outputs_ && j < stack.size(); ++j)
            out[outputs_ - 1 - j] = stack[stack.size() - 1 - j];
        return out;
    }

private:
    static double pop(std::vector<double>& s)
    {
        if (s.empty())
            throw Failed{};
        const double v = s.back();
        s.pop_back();
        return v;
    }
    // Results pass through here, so an overflow or a NaN, such as from a negative base with a
    // fractional exponent in exp, fails the evaluation at once.
    static void push(std::vector<double>& s, double v)
    {
        if (s.size() >= kMaxStack || !std::isfinite(v))
            throw Failed{};
        s.push_back(v);
    }
    // Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2. The limit lies just below
    // 2^53, where doubles still hold each integer exactly and the cast is well defined. The
    // negated comparison also catches NaN.
    static long long whole(double v)
    {
        if (!(std::abs(v) < 9.0e15))
            throw Failed{};
        return static_cast<long long>(v);
    }
    // Runs one procedure on the shared stack. steps is passed by reference through the nested
    // runs, so the limit covers the whole evaluation and not each procedure.
    void run(const std::vector<Item>& items, std::vector<double>& s, long& steps) const
    {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (++steps > kMaxSteps)
                throw Failed{};
            const Item& it = items[i];
            if (it.kind == Item::Number) {
                push(s, it.value);
                continue;
            }
            if (it.kind == Item::Proc)
                continue; // taken by the if or ifelse after it
            double a = 0, b = 0;
            switch (it.op) {
            case Abs:
                push(s, std::abs(pop(s)));
                break;
            case Add:
                // The second operand lies on top and so comes off first. The order matters for
                // sub, div, exp, atan and the comparisons.
                b = pop(s);
                a = pop(s);
                push(s, a + b);
                break;
            case Atan: {
                b = pop(s);
                a = pop(s);
                // Angles are in degrees. atan2 gives -180..180 and negative results are moved up
                // by 360: operands -1 and 0 give -90, pushed as 270.
                double deg = std::atan2(a, b) * 180 / M_PI;
                if (deg < 0)
                    deg += 360;
                push(s, deg);
                break;
            }
            case Ceiling:
                push(s, std::ceil(pop(s)));
                break;
            case Cos:
                push(s, std::cos(pop(s) * M_PI / 180));
                break;
            case Cvi:
                push(s, static_cast<double>(whole(pop(s))));
                break;
            // Values are all kept as doubles, so a conversion to real has nothing to do.
            case Cvr:
                break;
            case Div:
                b = pop(s);
                a = pop(s);
                if (b == 0)
                    throw Failed{};
                push(s, a / b);
                break;
            case Exp:
                b = pop(s);
                a = pop(s);
                push(s, std::pow(a, b));
                break;
            case Floor:
                push(s, std::floor(pop(s)));
                break;
            case Idiv:
            case Mod: {
                // The declarators are evaluated from left to right, so y is the top value, the
                // divisor. C++ division drops the fraction: -7 and 2 give -3 for idiv and -1 for
                // mod, whose sign follows the dividend.
                const long long y = whole(pop(s)), x = whole(pop(s));
                if (y == 0)
                    throw Failed{};
                push(s, static_cast<double>(it.op == Idiv ? x / y : x % y));
                break;
            }
            case Ln:
            case Log:
                a = pop(s);
                if (a <= 0)
                    throw Failed{};
                push(s, it.op == Ln ? std::log(a) : std::log10(a));
                break;
            case Mul:
                b = pop(s);
                a = pop(s);
                push(s, a * b);
                break;
            case Neg:
                push(s, -pop(s));
                break;
            case Round:
                // Halves go upwards: 2.5 gives 3 and -2.5 gives -2. std::round would give -3 for
                // the latter.
                push(s, std::floor(pop(s) + 0.5));
                break;
            case Sin:
                push(s, std::sin(pop(s) * M_PI / 180));
                break;
            case Sqrt:
                a = pop(s);
                if (a < 0)
                    throw Failed{};
                push(s, std::sqrt(a));
                break;
            case Sub:
                b = pop(s);
                a = pop(s);
                push(s, a - b);
                break;
            case Truncate:
                push(s, std::trunc(pop(s)));
                break;
            // Booleans are held as 0 and 1, so the bitwise operators serve for them too.
            case And:
            case Or:
            case Xor: {
                const long long y = whole(pop(s)), x = whole(pop(s));
                push(s, static_cast<double>(it.op == And ? (x & y) : it.op == Or ? (x | y) : (x ^ y)));
                break;
            }
            case Bitshift: {
                const long long sh = whole(pop(s)), x = whole(pop(s));
                // Shifting a 32-bit value by 32 or more is undefined in C++, so larger counts
                // fail.
                if (sh > 31 || sh < -31)
                    throw Failed{};
                // Works on unsigned 32 bits, so a right shift brings in zeros, and the result is
                // read back as signed. 1 shifted by 3 gives 8, and -1 shifted by -1 gives
                // 2147483647.
                const auto ux = static_cast<std::uint32_t>(x);
                push(s, static_cast<double>(static_cast<std::int32_t>(sh >= 0 ? ux << sh : ux >> -sh)));
                break;
            }
            case Eq:
                b = pop(s);
                a = pop(s);
                // The comparison is exact, and its bool is pushed as 1 or 0.
                push(s, a == b);
                break;
            case Ne:
                b = pop(s);
                a = pop(s);
                push(s, a != b);
                break;
            case Ge:
                b = pop(s);
                a = pop(s);
                push(s, a >= b);
                break;
            case Gt:
                b = pop(s);
                a = pop(s);
                push(s, a > b);
                break;
            case Le:
                b = pop(s);
                a = pop(s);
                push(s, a <= b);
                break;
            case Lt:
                b = pop(s);
                a = pop(s);
                push(s, a < b);
                break;
            case True:
                push(s, 1);
                break;
            case False:
                push(s, 0);
                break;
            case Not: {
                // booleans are 0 and 1; other values are integers
                a = pop(s);
                // For any value but 0 and 1 the bits are inverted, so 5 gives -6.
                push(s, a == 0 ? 1 : a == 1 ? 0 : static_cast<double>(~whole(a)));
                break;
            }
            case If:
                if (pop(s) != 0)
                    run(items[i - 1].proc, s, steps);
                break;
            case Ifelse:
                // The procedure for true was written first, so it is two items back and the one
                // for false is one back.
                run(pop(s) != 0 ? items[i - 2].proc : items[i - 1].proc, s, steps);
                break;
            case Copy: {
                const long long n = whole(pop(s));
                if (n < 0 || static_cast<std::size_t>(n) > s.size())
                    throw Failed{};
                // from is fixed before the stack grows, so the loop reads only the original
                // values. A stack of 1 2 3 with a count of 2 becomes 1 2 3 2 3.
                const std::size_t from = s.size() - static_cast<std::size_t>(n);
                for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
                    push(s, s[from + k]);
                break;
            }
            case Dup:
                a = pop(s);
                push(s, a);
                push(s, a);
                break;
            case Exch:
                b = pop(s);
                a = pop(s);
                push(s, b);
                push(s, a);
                break;
            case Index: {
                const long long n = whole(pop(s));
                if (n < 0 || static_cast<std::size_t>(n) >= s.size())
                    throw Failed{};
                // Counted from the top after n itself is popped, so 0 repeats the top value. On 7
                // 8 9 an n of 2 pushes 7.
                push(s, s[s.size() - 1 - static_cast<std::size_t>(n)]);
                break;
            }
            case Pop:
                pop(s);
                break;
            case Roll: {
                const long long j = whole(pop(s)), n = whole(pop(s));
                if (n < 0 || static_cast<std::size_t>(n) > s.size())
                    throw Failed{};
                if (n == 0)
                    break;
                // Brings any j, negative ones too, into 0..n-1; n is not 0 here, so the remainder
                // is defined. For 1 2 3 with n = 3, j = 1 gives 3 1 2, and j = -1 becomes a shift
                // of 2 and gives 2 3 1.
                const long long shift = ((j % n) + n) % n;
                std::rotate(s.end() - n, s.end() - shift, s.end());
                break;
            }
            default:
                throw Failed{};
            }
        }
    }
};

// Gives the stream's data with its filters undone. An exception from qpdf is turned into a
// refusal, so callers have a single error type to deal with.
std::string streamText(QOH fn, std::size_t limit)
{
    std::shared_ptr<Buffer> b;
    try {
        b = fn.getStreamData(qpdf_dl_specialized);
    } catch (const std::exception& e) {
        refuse(std::string("its data cannot be decoded: ") + e.what());
    }
    if (b->getSize() > limit)
        refuse("its data is too long");
    // The length is passed along because sample data may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

} // namespace

// The way into every evaluator. Missing inputs count as 0 and surplus ones are dropped, so eval
// gets exactly inputs() values, each inside the domain. read() has refused domains with reversed
// pairs, which std::clamp could not handle.
std::vector<double> Function::operator()(std::vector<double> in) const
{
    in.resize(inputs(), 0.0);
    // A NaN or infinite input becomes the lower end of its domain pair.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::clamp(std::isfinite(in[i]) ? in[i] : domain_[2 * i], domain_[2 * i], domain_[2 * i + 1]);
    auto out = eval(in);
    out.resize(outputs_, 0.0);
    for (std::size_t j = 0; j < out.size(); ++j) {
        if (!std::isfinite(out[j]))
            out[j] = 0;
        // Types 2 and 3 may come without a /Range, and then their outputs are not clamped.
        if (2 * j + 1 < range_.size())
            out[j] = std::clamp(out[j], range_[2 * j], range_[2 * j + 1]);
    }
    return out;
}

// Reads one function, and for stitching its parts by recursion. Returns a finished object or
// throws; it does not return null.
std::shared_ptr<const Function> read(QOH fn, int depth)
{
    if (depth > kMaxDepth)
        refuse("its functions nest too deeply");
    QOH d = fn.isStream() ? fn.getDict() : fn;
    if (!d.isDictionary())
        refuse("it is not a dictionary or a stream");
    QOH typeObj = d.getKey("/FunctionType");
    // A missing or non-integer type becomes -1, which ends in the refusal after the last branch.
    const long long type = typeObj.isInteger() ? typeObj.getIntValue() : -1;
    const auto domain = numbers(d.getKey("/Domain"), "/Domain");
    const auto range = numbers(d.getKey("/Range"), "/Range");
    if (domain.empty() || domain.size() % 2 != 0 || range.size() % 2 != 0)
        refuse("/Domain or /Range does not hold pairs");
    for (std::size_t i = 0; i < domain.size(); i += 2)
        if (domain[i] > domain[i + 1])
            refuse("/Domain has a pair whose first value is the larger");
    std::shared_ptr<Function> f;
    const std::size_t m = domain.size() / 2;
    // 0 stands for "no /Range given". Types 2 and 3 then take the count from their own data; types
    // 0 and 4 refuse.
    std::size_t outputs = range.size() / 2;
    if (type == 0) {
        auto s = readSampled(fn);
        if (s->size.size() != m || m > 4 || range.empty())
            refuse("a sampled function's /Size, /Domain and /Range do not agree");
        std::size_t count = outputs;
        for (std::size_t n : s->size) {
            count *= n;
            // Tested after each factor so that large sizes stop at the first step past the limit.
            // Three outputs with /Size [65536 65536] pass at 196608 and are refused at the second
            // factor.
            if (count > kMaxSamples)
                refuse("a sampled function has too many samples");
        }
        s->encode = numbers(d.getKey("/Encode"), "/Encode");
        // By default the domain of each input spans all its samples, from 0 to size - 1.
        if (s->encode.empty())
            for (std::size_t n : s->size)
                s->encode.insert(s->encode.end(), {0.0, static_cast<double>(n - 1)});
        s->decode = numbers(d.getKey("/Decode"), "/Decode");
        // By default the samples spread over the whole range.
        if (s->decode.empty())
            s->decode = range;
        if (s->encode.size() != 2 * m || s->decode.size() != range.size())
            refuse("a sampled function's /Encode or /Decode has the wrong length");
        const int bps = static_cast<int>(d.getKey("/BitsPerSample").getIntValue());
        // Room for the largest sample count at 32 bits, or 4 bytes, each, with a little to spare
        // at the end.
        const std::string data = streamText(fn, 4 * kMaxSamples + 4096);
        if (data.size() * 8 < count * static_cast<std::size_t>(bps))
            refuse("a sampled function has fewer samples than its /Size asks");
        // The largest value of a sample, such as 255 for 8 bits, so that dividing by it brings
        // samples to 0..1.
        const double top = std::ldexp(1.0, bps) - 1;
        s->samples.reserve(count);
        std::size_t bit = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t v = 0;
            // Samples follow one another without padding, high bit first, and may cross byte
            // borders. At 4 bits the byte 0xA5 gives 10 and 5, stored as 10/15 and 5/15.
            for (int b = 0; b < bps; ++b, ++bit)
                v = (v << 1) | ((static_cast<unsigned char>(data[bit / 8]) >> (7 - bit % 8)) & 1u);
            s->samples.push_back(static_cast<double>(v) / top);
        }
        f = s;
    } else if (type == 2) {
        auto e = std::make_shared<Exponential>();
        e->c0 = numbers(d.getKey("/C0"), "/C0");
        e->c1 = numbers(d.getKey("/C1"), "/C1");
        // Without /C0 and /C1 the function is simply x to the power n.
        if (e->c0.empty())
            e->c0 = {0};
        if (e->c1.empty())
            e->c1 = {1};
        QOH n = d.getKey("/N");
        if (!n.isNumber() || !std::isfinite(n.getNumericValue()) || e->c0.size() != e->c1.size() || m != 1)
            refuse("an exponential function's /N, /C0, /C1 or /Domain is wrong");
        e->n = n.getNumericValue();
        if (outputs == 0)
            outputs = e->c0.size();
        if (outputs != e->c0.size() || outputs > 32)
            refuse("an exponential function's /Range does not fit its /C0");
        f = e;
    } else if (type == 3) {
        auto st = std::make_shared<Stitching>();
        QOH parts = d.getKey("/Functions");
        if (!parts.isArray() || parts.getArrayNItems() == 0 || parts.getArrayNItems() > 256 || m != 1)
            refuse("a stitching function's /Functions or /Domain is wrong");
        for (auto& p : parts.aitems()) {
            // The greater depth also ends a function that lists itself among its parts: it is
            // refused once kMaxDepth is passed.
            auto part = read(p, depth + 1);
            // eval hands each part a single value, and callers expect the same number of outputs
            // whichever part is chosen.
            if (part->inputs() != 1 || (!st->parts.empty() && part->outputs() != st->parts.front()->outputs()))
                refuse("a stitching function's parts do not agree");
            st->parts.push_back(part);
        }
        st->bounds = numbers(d.getKey("/Bounds"), "/Bounds");
        st->encode = numbers(d.getKey("/Encode"), "/Encode");
        // eval walks the bounds upwards, so they must be in order; equal neighbours are allowed.
        if (st->bounds.size() + 1 != st->parts.size() || st->encode.size() != 2 * st->parts.size() ||
            !std::is_sorted(st->bounds.begin(), st->bounds.end()))
            refuse("a stitching function's /Bounds or /Encode is wrong");
        if (outputs == 0)
            outputs = st->parts.front()->outputs();
        if (outputs != st->parts.front()->outputs())
            refuse("a stitching function's /Range does not fit its parts");
        f = st;
    } else if (type == 4) {
        // The output count can only come from /Range here, since a program does not state how many
        // values it leaves. The limit of 32 inputs keeps the starting stack below kMaxStack.
        if (!fn.isStream() || range.empty() || outputs > 32 || m > 32)
            refuse("a calculator function is not a stream with a /Range");
        auto c = std::make_shared<Calculator>();
        c->program = ProgramReader(streamText(fn, kMaxProgram)).program();
        f = c;
    } else {
        refuse("its /FunctionType is not 0, 2, 3 or 4");
    }
    // Set for all types at the end, once outputs is settled. The object cannot be called before
    // this, as the operator depends on all three.
    f->domain_ = domain;
    f->range_ = range;
    f->outputs_ = outputs;
    return f;
}

namespace {

// Functions of one output each, taken together.
class Joined : public Function {
public:
    std::vector<std::shared_ptr<const Function>> parts;
    // Each part is called through its operator and so clamps to its own range. Joined has no range
    // itself, and its outputs pass through unchanged. front() needs a part with an output, which
    // readEntry makes sure of.
    std::vector<double> eval(const std::vector<double>& in) const override
    {
        std::vector<double> out;
        for (const auto& p : parts)
            out.push_back((*p)(in).front());
        return out;
    }
    // To be called once the parts are complete, and with at least one. The first domain can stand
    // for all because readEntry accepts only equal ones.
    void setUp()
    {
        domain_ = parts.front()->domain();
        outputs_ = parts.size();
    }
};

} // namespace

// Takes either one function or an array of them and gives back a single Function in both cases. An
// array of four functions becomes one with four outputs, in array order.
std::shared_ptr<const Function> readEntry(QOH entry)
{
    if (!entry.isArray())
        return read(entry);
    if (entry.getArrayNItems() == 0 || entry.getArrayNItems() > 32)
        refuse("an array of functions is empty or too long");
    auto j = std::make_shared<Joined>();
    for (auto& p : entry.aitems()) {
        auto part = read(p);
        if (part->outputs() != 1 || (!j->parts.empty() && part->domain() != j->parts.front()->domain()))
            refuse("an array of functions holds one with more than one output or another domain");
        j->parts.push_back(part);
    }
    j->setUp();
    return j;
}

} // namespace qs::pdffn
