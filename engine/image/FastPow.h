#pragma once

// Powers over whole spans of values, written as plain arithmetic on the bits of doubles (and of
// floats, for the float power) so that the compiler runs a loop of them on vector registers. A
// value comes out with the same bits whether it was raised alone or in a span, at any position and
// on any thread: the grade of one pixel and the grade of a band agree exactly.
//
// The double power's relative error is a few parts in 1e15, growing with |e log2 x| (the rounding
// of that product), far below anything a float picture holds; std::pow is correctly rounded but
// runs one value at a time. The float power lies within one unit in the last place of glibc's powf
// and gives another float than it for fewer than 1 value in 1500.

#include <cstddef>

namespace nuvrel {

// x^e for x above 0 (infinity included) and a finite e; overflows to infinity, underflows to 0.
// A power of 1 gives x itself.
double powPositive(double x, double e);

// Raises every value above 0 to the power e in place; 0, negatives and NaN are left as they are.
void powPositiveSpan(double* values, std::size_t count, double e);

// The float power of pictures, |x|^e with the sign of x, for a finite e above 0: what
// std::copysign(std::pow(std::fabs(x), e), x) gives, 0 staying 0, infinity infinity and NaN NaN,
// overflow giving infinity and underflow reaching 0 through the subnormals. Worked in doubles to
// within 2^-40 of the exact power before its one rounding to float: the nearest float, but where
// the exact power lies that close to halfway between two floats, perhaps the other one.
float powSigned(float x, float e);

// to[i] = powSigned(from[i], e) with the same bits, for i below count; `from` may be `to`.
void powSignedSpan(const float* from, float* to, std::size_t count, float e);

}  // namespace nuvrel
