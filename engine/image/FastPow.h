#pragma once

// Powers over whole spans of values, written as plain arithmetic on the bits of doubles so that
// the compiler runs a loop of them on vector registers. A value comes out with the same bits
// whether it was raised alone or in a span, at any position and on any thread: the grade of one
// pixel and the grade of a band agree exactly.
//
// The relative error is a few parts in 1e15, growing with |e log2 x| (the rounding of that
// product), far below anything a float picture holds; std::pow is correctly rounded but runs one
// value at a time.

#include <cstddef>

namespace nuvrel {

// x^e for x above 0 (infinity included) and a finite e; overflows to infinity, underflows to 0.
// A power of 1 gives x itself.
double powPositive(double x, double e);

// Raises every value above 0 to the power e in place; 0, negatives and NaN are left as they are.
void powPositiveSpan(double* values, std::size_t count, double e);

}  // namespace nuvrel
