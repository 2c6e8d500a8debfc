#include "common/Rounding.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(Rounding, WholeNumbersHalvesToEven)
{
    struct Case { long double x, expected; };
    const Case cases[] = {
        {0.5L, 0.0L},   {1.5L, 2.0L},   {2.5L, 2.0L},    {3.5L, 4.0L},     {4.5L, 4.0L},
        {-0.5L, 0.0L},  {-1.5L, -2.0L}, {-2.5L, -2.0L},  {-3.5L, -4.0L},   {2.4999L, 2.0L},
        {2.5000001L, 3.0L}, {-2.5000001L, -3.0L}, {7.0L, 7.0L}, {1e300L, 1e300L},
        {8388608.5L, 8388608.0L}, {9007199254740993.0L, 9007199254740993.0L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RoundHalfEven(c.x), c.expected) << double(c.x);
    EXPECT_TRUE(std::isinf(RoundHalfEven(std::numeric_limits<long double>::infinity())));
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::numeric_limits<long double>::quiet_NaN())));
}

TEST(Rounding, DecimalsDecideOnTheBinaryValue)
{
    struct Case { double x; int decimals; double expected; };
    const Case cases[] = {
        {0.125, 2, 0.12},    // exact tie: to even
        {0.375, 2, 0.38},    // exact tie: to even
        {-0.125, 2, -0.12},
        {2.675, 2, 2.67},    // the double is 2.67499999999999982...: below the tie
        {2.665, 2, 2.67},    // the double is 2.66500000000000003...: above the tie
        {1.005, 2, 1.00},    // the double is 1.00499999999999989...
        {0.0625, 3, 0.062},  // exact tie at 3 decimals
        {0.03125, 4, 0.0312},
        {1234.5, 0, 1234.0},
        {1235.5, 0, 1236.0},
        {12.3456, 2, 12.35},
        {-7.0, 2, -7.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(double(RoundHalfEven(c.x, c.decimals)), c.expected)
            << c.x << " to " << c.decimals;
}

TEST(Rounding, ToIntChecksTheRange)
{
    int r = -1;
    EXPECT_TRUE(RoundHalfEvenToInt(2147483647.4L, r));
    EXPECT_EQ(r, INT_MAX);
    EXPECT_TRUE(RoundHalfEvenToInt(-2147483648.5L, r));   // the even neighbour is in range
    EXPECT_EQ(r, INT_MIN);
    EXPECT_FALSE(RoundHalfEvenToInt(2147483647.5L, r));   // to even: 2147483648
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(RoundHalfEvenToInt(1e10L, r));
    EXPECT_FALSE(RoundHalfEvenToInt(std::numeric_limits<long double>::quiet_NaN(), r));
    EXPECT_TRUE(RoundHalfEvenToInt(-6.5L, r));
    EXPECT_EQ(r, -6);
}
