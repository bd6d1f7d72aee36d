#include "services/unicode/ucd.h"

#include <gtest/gtest.h>

TEST(Ucd, Smoke)
{
    EXPECT_EQ(qs::get_ucd(0x41, "sc"), "Latn");
}
