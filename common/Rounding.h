#pragma once
// Rounding with halves going to the even neighbour, the rule the program uses
// for every computed count and rounded value (never qRound, which rounds
// halves away from zero).

// x rounded to a whole number, halves to the even neighbour:
// 2.5 -> 2, 3.5 -> 4, -2.5 -> -2. Non-finite values come back unchanged.
long double RoundHalfEven(long double x);

// x rounded to the given number of decimals (0..15), halves to even.
// The decision is taken on the binary value x really holds: 0.125 is exact
// and a true tie, so it gives 0.12; the double nearest to 2.675 is
// 2.67499999999999982..., below the tie, so it gives 2.67. For a double
// argument and up to 4 decimals the scaling is exact, so no tie is made or
// lost by the multiplication.
long double RoundHalfEven(long double x, int decimals);

// The whole number nearest to x (halves to even) as a 32-bit integer; false
// (and 0) when x is not finite or the result is outside the 32-bit range.
bool RoundHalfEvenToInt(long double x, int &result);
