/*
 * Holds three independent searches that share no state: a minimum of a function of one variable,
 * an index in an ordered sequence, and a common subsequence of several strings. The first two
 * reach their data only through a callback, so the caller decides what is evaluated or compared.
 * The third works on code points, so that a character of several bytes is never split.
 */
#include "services/minimise.h"

#include "inkstave/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace qs {

// Narrows the bracket [a, b] around x, the best point so far; w is the second best and v the one
// before it. The caller must pass left and right in ascending order with mid between them, as
// nothing here checks it. If fn gives no value at mid, mid is returned.
double brent(double left, double right, double mid, const std::function<std::optional<double>(double)>& fn, double tol,
             std::vector<std::pair<double, double>>* log, int maxiter)
{
    constexpr double cgold = 0.381966;
    double a = left, b = right;
    double x = mid, w = mid, v = mid;
    const auto f0 = fn(mid);
    if (!f0)
        return mid;
    double fx = *f0, fw = *f0, fv = *f0;
    // e starts at 0 so that the first turn takes a golden section step, as three distinct points
    // for a parabola do not exist yet. xm starts at mid so that a maxiter of 0 returns the guess.
    double d = 0, e = 0, xm = mid;
    for (int iter = 0; iter < maxiter; ++iter) {
        xm = (a + b) / 2;
        // The small constant keeps the tolerance above zero when x is at or near 0.
        const double t1 = tol * std::fabs(x) + 1e-08;
        const double t2 = 2 * t1;
        // True when both ends of the bracket lie within t2 of x.
        if (std::fabs(x - xm) <= t2 - (b - a) / 2)
            return x;
        if (std::fabs(e) > t1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            // Refuses the parabola's step p / q if it is not under half of the step before last or
            // would leave the bracket, and falls back to golden section. With a = 0, b = 1 and x =
            // 0.5 that gives e = -0.5 and d = -0.190983.
            if (std::fabs(p) > std::fabs(q * etemp / 2) || p <= q * (a - x) || p >= q * (b - x)) {
                e = x >= xm ? a - x : b - x;
                d = cgold * e;
            } else {
                d = p / q;
                const double u = x + d;
                if (u - a < t2 || b - u < t2)
                    return xm;
            }
        } else {
            e = x >= xm ? a - x : b - x;
            d = cgold * e;
        }
        const double u = std::fabs(x) >= t1 ? x + d : (d > 0 ? x + t1 : x - t1);
        const auto fr = fn(u);
        const double fu = fr ? *fr : fx + d;
        if (log)
            log->emplace_back(u, fu);
        // A tie counts as an improvement. The old x becomes the end of the bracket on the side
        // away from u.
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w, w = x, x = u;
            fv = fw, fw = fx, fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w, w = u;
                fv = fw, fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    return xm;
}

// cmp returns a negative value when the item at the index comes before the target, and a positive
// one when it comes after. Without a match the result is the last index probed, a neighbour of the
// target's place: with n = 4 and cmp always negative it probes 1, 2, 3 and returns 3.
std::size_t binsearch(std::size_t n, const std::function<int(std::size_t)>& cmp)
{
    if (n == 0)
        return 0;
    std::size_t lo = 0, hi = n - 1, mid = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        const int c = cmp(mid);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else if (mid == 0)
            break;
        else
            hi = mid - 1;
    }
    return mid;
}

// Builds the result from back to front, each turn taking the shared character whose last
// occurrences lie closest to the current ends.
std::string mlcs(const std::vector<std::string>& strings)
{
    if (strings.empty())
        throw std::invalid_argument("mlcs() argument is an empty sequence");
    std::vector<std::u32string> texts;
    // The set drops duplicates, which would only add weight to the distances.
    for (const auto& s : std::set<std::string>(strings.begin(), strings.end()))
        texts.push_back(inkstave::toU32(s));
    // Positions of every character in every text, and the characters common
    // to all texts.
    std::vector<std::map<char32_t, std::vector<std::size_t>>> pos(texts.size());
    for (std::size_t t = 0; t < texts.size(); ++t)
        for (std::size_t i = 0; i < texts[t].size(); ++i)
            pos[t][texts[t][i]].push_back(i);
    std::set<char32_t> alphabet;
    for (const auto& [c, ps] : pos[0])
        if (std::all_of(pos.begin(), pos.end(), [c = c](const auto& m) { return m.contains(c); }))
            alphabet.insert(c);
    std::vector<std::size_t> ends;
    for (const auto& t : texts)
        ends.push_back(t.size());
    std::u32string result;
    for (;;) {
        bool found = false;
        std::tuple<double, char32_t, std::vector<std::size_t>> best;
        for (char32_t c : alphabet) {
            std::vector<std::size_t> at;
            double dist = 0;
            bool ok = true;
            for (std::size_t t = 0; t < texts.size() && ok; ++t) {
                const auto& ps = pos[t].at(c);
                // Finds the last occurrence before the end; begin() means that this text has none
                // left.
                auto it = std::lower_bound(ps.begin(), ps.end(), ends[t]);
                if (it == ps.begin()) {
                    ok = false;
                    break;
                }
                const std::size_t p = *(it - 1);
                at.push_back(p);
                dist += static_cast<double>(ends[t] - p) * static_cast<double>(ends[t] - p);
            }
            if (!ok)
                continue;
            auto cand = std::make_tuple(dist, c, std::move(at));
            // Ties in distance go to the smaller character. For "abcd" and "acbd", d is taken
            // first; then b and c both score 5, b wins, and the result is "abd".
            if (!found || cand < best) {
                best = std::move(cand);
                found = true;
            }
        }
        if (!found)
            break;
        // The chosen positions become the new exclusive ends, so each end shrinks every turn and
        // the loop must finish.
        ends = std::get<2>(best);
        result.insert(result.begin(), std::get<1>(best));
    }
    return inkstave::fromU32(result);
}

} // namespace qs
