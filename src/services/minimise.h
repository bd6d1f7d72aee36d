// Numerical search helpers: a one-dimensional minimiser, binary search and a
// greedy common subsequence of several texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

// Brent's minimisation of fn over [left, right], starting at mid, to the
// relative tolerance tol; returns the best point found. fn may give nothing
// for a point it cannot evaluate (the step then counts as uphill). Each
// evaluated point and its value are appended to log when given.
double brent(double left, double right, double mid, const std::function<std::optional<double>(double)>& fn, double tol,
             std::vector<std::pair<double, double>>* log = nullptr, int maxiter = 20);

// Binary search over indices 0 .. n-1; cmp(mid) < 0 searches higher, > 0
// lower, 0 is found. Returns the found index or the last middle examined (0
// for n == 0).
std::size_t binsearch(std::size_t n, const std::function<int(std::size_t)>& cmp);

// A long common subsequence of several texts (code points), found greedily
// from the ends; not always the longest. Throws std::invalid_argument for an
// empty list.
std::string mlcs(const std::vector<std::string>& strings);

} // namespace qs
