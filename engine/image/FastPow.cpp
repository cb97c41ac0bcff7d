#include "engine/image/FastPow.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/image/CpuClones.h"

namespace nuvrel {

namespace {

constexpr double kLn2 = 0.693147180559945309417232121458176568;
constexpr double kInverseLn2 = 1.44269504088896340735992468100189214;
constexpr std::uint64_t kExponentOne = 1023;
// Adding 1.5 * 2^52 to a double of magnitude below 2^51 leaves it rounded to a whole number in
// the low bits of the sum: rounding and conversion to an integer without a conversion instruction,
// which the vector units lack for 64-bit integers.
constexpr double kRoundingShift = 0x1.8p52;

// 2^f = e^(f ln 2) as its Taylor series: for |f| <= 1/2 the term after the last is below 5e-18.
struct Exp2Series {
  double c[14];
};

constexpr Exp2Series exp2Series() {
  Exp2Series s{};
  double term = 1.0;
  for (int i = 0; i < 14; ++i) {
    s.c[i] = term;
    term = term * kLn2 / double(i + 1);
  }
  return s;
}

constexpr Exp2Series kExp2 = exp2Series();

// log2 of x > 0: x = 2^k m with m in [sqrt(1/2), sqrt(2)), and ln m = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| <= 0.172, whose odd series ends below 3e-17 after ten terms.
inline double log2Positive(double x) {
  const bool subnormal = x < 0x1p-1022;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(subnormal ? x * 0x1p54 : x);
  // The bits of sqrt(1/2) subtracted move the exponent field down by one exactly when the mantissa
  // lies below sqrt(2); 1024 added keeps the difference positive for every positive double.
  const std::uint64_t biasedK = (bits - 0x3FE6A09E667F3BCDull + (std::uint64_t(1024) << 52)) >> 52;
  const double m = std::bit_cast<double>(bits - ((biasedK - 1024) << 52));
  const double k =
      std::bit_cast<double>(biasedK | 0x4330000000000000ull) - (0x1p52 + 1024.0) - (subnormal ? 54.0 : 0.0);
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  double series = 1.0 / 19.0;
  series = series * z + 1.0 / 17.0;
  series = series * z + 1.0 / 15.0;
  series = series * z + 1.0 / 13.0;
  series = series * z + 1.0 / 11.0;
  series = series * z + 1.0 / 9.0;
  series = series * z + 1.0 / 7.0;
  series = series * z + 1.0 / 5.0;
  series = series * z + 1.0 / 3.0;
  series = series * z + 1.0;
  return k + 2.0 * s * series * kInverseLn2;
}

// 2^y, y held to +-1100 (beyond either end the result is infinity or 0 anyway). The whole power
// 2^n is applied as two halves, so that each is a normal double even where the result is not.
inline double exp2Of(double y) {
  y = std::min(std::max(y, -1100.0), 1100.0);
  const double shifted = y + kRoundingShift;
  const double n = shifted - kRoundingShift;
  const double f = y - n;
  const std::uint64_t whole =
      std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kRoundingShift);
  const std::uint64_t half = ((whole + 2048) >> 1) - 1024;
  const double scaleA = std::bit_cast<double>((half + kExponentOne) << 52);
  const double scaleB = std::bit_cast<double>((whole - half + kExponentOne) << 52);
  const double* c = kExp2.c;
  const double p =
      ((((((((((((c[13] * f + c[12]) * f + c[11]) * f + c[10]) * f + c[9]) * f + c[8]) * f + c[7]) * f +
            c[6]) *
               f +
           c[5]) *
              f +
          c[4]) *
             f +
         c[3]) *
            f +
        c[2]) *
           f +
       c[1]) *
          f +
      c[0];
  return p * scaleA * scaleB;
}

// log2 m = (2 / ln 2) atanh(s) with s = (m - 1) / (m + 1), as the odd series in s. For the floats'
// mantissas, m in [sqrt(1/2), sqrt(2)), |s| <= 0.172 and s^2 <= 0.0295: the first term left out,
// s^17 / 17, is below 4e-14 of the sum.
struct Log2Series {
  double c[8];
};

constexpr Log2Series log2Series() {
  Log2Series s{};
  for (int i = 0; i < 8; ++i) s.c[i] = 2.0 * kInverseLn2 / double(2 * i + 1);
  return s;
}

constexpr Log2Series kLog2 = log2Series();
// The bits of sqrt(1/2) rounded to float.
constexpr std::uint32_t kFloatSqrtHalf = 0x3F3504F3u;

// The float power in doubles. The error of y = e log2 |x| stays below 2e-13 and that of 2^f, the
// series to its eleventh term, below 3e-13: together below 2^-40 of the result before it is
// rounded to float. y is held to +-200, beyond the floats' range either way, so that 2^n is a
// normal double and the one conversion to float rounds to infinity, a subnormal or 0 as it must.
inline float powSignedOf(float x, double e) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t sign = bits & 0x80000000u;
  const std::uint32_t magnitude = bits ^ sign;
  // A subnormal is scaled into the normal range, exactly.
  const bool subnormal = magnitude < 0x00800000u;
  const std::uint32_t normal =
      subnormal ? std::bit_cast<std::uint32_t>(std::bit_cast<float>(magnitude) * 0x1p23f) : magnitude;
  // |x| = 2^k m: the bits of sqrt(1/2) subtracted move the exponent field down by one exactly when
  // the mantissa lies below them.
  const std::int32_t k = std::int32_t(normal - kFloatSqrtHalf) >> 23;
  const double m = std::bit_cast<float>(normal - (std::uint32_t(k) << 23));
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  const double* c = kLog2.c;
  // Both series in pairs (Estrin's scheme): the terms do not wait on each other one by one.
  const double z2 = z * z;
  const double series =
      ((c[0] + c[1] * z) + (c[2] + c[3] * z) * z2) + ((c[4] + c[5] * z) + (c[6] + c[7] * z) * z2) * (z2 * z2);
  const double log2x = double(k - (subnormal ? 23 : 0)) + s * series;
  const double y = std::min(std::max(e * log2x, -200.0), 200.0);
  const double shifted = y + kRoundingShift;
  const double f = y - (shifted - kRoundingShift);
  const std::uint64_t whole =
      std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kRoundingShift);
  const double scale = std::bit_cast<double>((whole + kExponentOne) << 52);
  const double* t = kExp2.c;
  const double f2 = f * f;
  const double f4 = f2 * f2;
  const double p =
      (((t[0] + t[1] * f) + (t[2] + t[3] * f) * f2) + ((t[4] + t[5] * f) + (t[6] + t[7] * f) * f2) * f4) +
      ((t[8] + t[9] * f) + t[10] * f2) * (f4 * f4);
  const float r = float(p * scale);
  // 0, infinity and NaN are their own powers.
  const bool finitePositive = magnitude - 1u < 0x7F7FFFFFu;
  return std::bit_cast<float>((finitePositive ? std::bit_cast<std::uint32_t>(r) : magnitude) | sign);
}

inline double powOf(double x, double e) {
  const double p = exp2Of(e * log2Positive(x));
  return x > DBL_MAX ? (e > 0.0 ? x : 0.0) : p;
}

}  // namespace

// A power of 1 gives its base back exactly, as the identity it is (2^(log2 x) need not).
double powPositive(double x, double e) { return e == 1.0 ? x : powOf(x, e); }

NUVREL_AVX2_CLONES void powPositiveSpan(double* values, std::size_t count, double e) {
  if (e == 1.0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = values[i];
    const double p = powOf(x, e);
    values[i] = x > 0.0 ? p : x;
  }
}

float powSigned(float x, float e) { return powSignedOf(x, e); }

NUVREL_AVX2_CLONES void powSignedSpan(const float* from, float* to, std::size_t count, float e) {
  const double power = e;
  // In place the loop reads and writes through one pointer, which the vectoriser need not check.
  if (from == to) {
    for (std::size_t i = 0; i < count; ++i) to[i] = powSignedOf(to[i], power);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) to[i] = powSignedOf(from[i], power);
}

}  // namespace nuvrel
