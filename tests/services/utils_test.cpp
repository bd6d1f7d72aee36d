#include "services/utils.h"

#include <gtest/gtest.h>

TEST(F2s, ShortDecimalText)
{
    struct Case {
        double x;
        int dp;
        const char* want;
    } cases[] = {
        {10.0, 3, "10"},   {1.5, 3, "1.5"},        {0.0001, 3, "0"}, {2.5, 3, "2.5"},    {1.0, 1, "1"},
        {-0.0001, 3, "0"}, {12.3456, 3, "12.346"}, {0.1, 8, "0.1"},  {-2.25, 1, "-2.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qs::f2s(c.x, c.dp), c.want) << c.x << " dp=" << c.dp;
}
