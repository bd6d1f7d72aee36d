/*
 * Checks the minimiser brent, the index search binsearch and the common subsequence mlcs on small
 * inputs whose results can be worked out by hand.
 */
#include "services/minimise.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Brent, FindsMinimum)
{
    std::vector<std::pair<double, double>> log;
    const double x = qs::brent(
        0, 1, 0.5, [](double t) { return std::optional<double>((t - 0.3) * (t - 0.3)); }, 1e-4, &log, 50);
    EXPECT_NEAR(x, 0.3, 1e-3);
    EXPECT_FALSE(log.empty());
    // A step function with a plateau: the minimiser stays inside the bracket.
    const double y = qs::brent(
        0.2, 0.8, 0.5, [](double t) { return std::optional<double>(std::floor(std::fabs(t - 0.61) * 50)); }, 1e-3);
    EXPECT_GE(y, 0.2);
    EXPECT_LE(y, 0.8);
    // The function is 0 wherever t is less than 1/50 = 0.02 from 0.61, so every point between 0.59
    // and 0.63 is a minimum and 0.03 covers the whole plateau.
    EXPECT_NEAR(y, 0.61, 0.03);
}

TEST(Brent, DegenerateIntervalAndMissingValues)
{
    int calls = 0;
    auto f = [&calls](double t) {
        ++calls;
        return std::optional<double>(t);
    };
    EXPECT_EQ(qs::brent(0.4, 0.4, 0.4, f, 1e-3), 0.4);
    // An interval of no width still costs one evaluation, and no more.
    EXPECT_EQ(calls, 1);
    // Points that cannot be evaluated count as uphill; the search still ends.
    const double x = qs::brent(
        0, 1, 0.5, [](double t) { return t < 0.5 ? std::nullopt : std::optional<double>(t); }, 1e-3);
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
}

TEST(Binsearch, FoundAndNot)
{
    const std::vector<int> v = {1, 3, 5, 7, 9};
    auto cmp = [&v](int want) { return [&v, want](std::size_t i) { return v[i] - want; }; };
    EXPECT_EQ(qs::binsearch(v.size(), cmp(7)), 3u);
    EXPECT_EQ(qs::binsearch(v.size(), cmp(1)), 0u);
    // A value that is not there also gives an index, here the same 0 as for the value 1, so the
    // result alone does not tell found from missing.
    EXPECT_EQ(qs::binsearch(v.size(), cmp(0)), 0u);
    EXPECT_EQ(qs::binsearch(0, cmp(1)), 0u);
}

TEST(Mlcs, CommonSubsequence)
{
    EXPECT_EQ(qs::mlcs({"abcde", "abXde", "aYbde"}), "abde");
    EXPECT_EQ(qs::mlcs({"same", "same"}), "same");
    EXPECT_EQ(qs::mlcs({"abc", "xyz"}), "");
    // The blanks stand in one string only and drop out; each two-byte letter comes through whole.
    EXPECT_EQ(qs::mlcs({"\u00e9t\u00e9", "\u00e9 t \u00e9"}), "\u00e9t\u00e9");
    EXPECT_THROW(qs::mlcs({}), std::invalid_argument);
}
