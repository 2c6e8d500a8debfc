/*
 * Rounds halves to the even neighbour; the decimal and int forms scale or range-check around the
 * whole-number form.
 */
#include "common/Rounding.h"

#include <climits>
#include <cmath>

long double RoundHalfEven(long double x)
{
    if (!std::isfinite(x))
        return x;
    // Decided by hand rather than by the current FPU rounding mode.
    const long double lower = std::floor(x);
    const long double diff = x - lower;   // exact: both lie in the same binade or below
    if (diff < 0.5L)
        return lower;
    if (diff > 0.5L)
        return lower + 1.0L;
    // A true tie: -2.5 gives lower -3, which is odd, so -2; 2.5 gives lower 2, which is even, so
    // 2.
    return std::fmod(lower, 2.0L) == 0.0L ? lower : lower + 1.0L;
}

long double RoundHalfEven(long double x, int decimals)
{
    if (!std::isfinite(x))
        return x;
    if (decimals < 0)
        decimals = 0;
    if (decimals > 15)
        decimals = 15;
    long double scale = 1.0L;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0L;
    const long double scaled = x * scale;
    // Scaling overflowed to infinity, so x comes back unrounded.
    if (!std::isfinite(scaled))
        return x;
    return RoundHalfEven(scaled) / scale;
}

bool RoundHalfEvenToInt(long double x, int &result)
{
    result = 0;
    if (!std::isfinite(x))
        return false;
    const long double r = RoundHalfEven(x);
    // A result past the int range would make the cast undefined, so the call fails instead.
    if (r < static_cast<long double>(INT_MIN) || r > static_cast<long double>(INT_MAX))
        return false;
    result = static_cast<int>(r);
    return true;
}
