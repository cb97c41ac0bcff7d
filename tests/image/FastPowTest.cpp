#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/image/FastPow.h"

namespace nuvrel {
namespace fast_pow_test {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Bases from subnormal to near the end of double, across the places where the mantissa's range
// turns over (sqrt(1/2), 1, sqrt(2)); exponents of the grade's gammas (0.05 to 1400 inverted) and
// of the linear-light curve.
const double kBases[] = {4.9e-324, 1e-310,     1e-300, 1e-40,   1e-7, 0.001,   0.25,
                         0.5,      0.70710678, 0.7072, 0.99999, 1.0,  1.00001, 1.41421,
                         1.4143,   2.0,        3.7,    255.0,   1e10, 1e30,    1e300};
const double kExponents[] = {2.4, 1.0 / 2.4, 0.05, 20.0, 1.0 / 1400.0, 1400.0, 1.0, 3.0, -0.7};

TEST(FastPow, AgreesWithTheLibraryPowWithinTheRoundingOfTheLogarithm) {
  for (double e : kExponents) {
    for (double x : kBases) {
      const double want = std::pow(x, e);
      const double got = powPositive(x, e);
      SCOPED_TRACE(::testing::Message() << x << " ^ " << e);
      if (std::isinf(want)) {
        EXPECT_EQ(got, kInf);
      } else if (want < DBL_MIN) {
        // Subnormal results hold fewer bits: a unit of the smallest subnormal either way.
        EXPECT_LE(std::fabs(got - want), 2 * 4.9e-324);
      } else {
        // y = e log2(x) is rounded to a double before 2^y is taken: its rounding error, up to
        // |y| units of 2^-53, becomes a relative error of the result. The rest is a few units.
        const double y = std::fabs(e * std::log2(x));
        EXPECT_LE(std::fabs(got - want), 1e-15 * (4.0 + y) * want);
      }
    }
  }
}

TEST(FastPow, ExactWhereThePowerIsExact) {
  const struct {
    double x, e, want;
  } cases[] = {{1.0, 2.4, 1.0},     {4.0, 0.5, 2.0}, {0.25, 0.5, 0.5},      {8.0, 1.0, 8.0},
               {2.0, 10.0, 1024.0}, {3.7, 1.0, 3.7}, {1e-300, 1.0, 1e-300}, {0.1, 1.0, 0.1}};
  for (const auto& c : cases) EXPECT_EQ(powPositive(c.x, c.e), c.want) << c.x << " ^ " << c.e;
  EXPECT_EQ(powPositive(kInf, 2.4), kInf);
  EXPECT_EQ(powPositive(kInf, 0.4), kInf);
  EXPECT_EQ(powPositive(kInf, -0.4), 0.0);
}

// A span raises only the values above 0, each to the bits it gets alone, wherever it sits in the
// span (the vector loop and its scalar tail must agree).
TEST(FastPowSpan, RaisesPositiveValuesAsAloneAndLeavesTheRest) {
  std::vector<double> values;
  for (double x : kBases) values.insert(values.end(), {x, -x});
  values.insert(values.end(), {0.0, -0.0, std::nan(""), -kInf, kInf});
  for (std::size_t offset = 0; offset < 4; ++offset) {
    std::vector<double> span(values.begin() + std::ptrdiff_t(offset), values.end());
    const std::vector<double> before = span;
    powPositiveSpan(span.data(), span.size(), 1.0 / 2.4);
    for (std::size_t i = 0; i < span.size(); ++i) {
      const double x = before[i];
      if (x > 0.0) {
        EXPECT_EQ(span[i], powPositive(x, 1.0 / 2.4)) << x << " at " << i;
      } else {
        EXPECT_EQ(std::memcmp(&span[i], &x, sizeof x), 0) << x << " at " << i;
      }
    }
  }
}

// The float power against two outside references: the long double power rounded nowhere (the
// bound the header states, half a unit of the result plus 2^-40 of it) and the C library's powf
// with the sign put back as the picture code did (at most one unit apart, both being rounded).
constexpr float kFloatExponents[] = {2.4f, 1.0f / 2.4f, 0.5f, 3.0f, 0.05f, 20.0f};

std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// Units in the last place between two finite floats of one sign.
std::int64_t unitsApart(float a, float b) {
  return std::llabs(std::int64_t(bitsOf(a)) - std::int64_t(bitsOf(b)));
}

float libraryPower(float x, float e) { return std::copysign(std::pow(std::fabs(x), e), x); }

// One power: NaN, 0 and infinity are their own; a finite result lies within the bound of the
// exact power and one unit of powf's.
::testing::AssertionResult powerWithinBounds(float x, float e, float got) {
  const auto failure = [&](const char* what) {
    return ::testing::AssertionFailure() << std::hexfloat << x << " ^ " << e << " gave " << got << ", powf "
                                         << libraryPower(x, e) << ": " << what;
  };
  if (std::isnan(x)) return std::isnan(got) ? ::testing::AssertionSuccess() : failure("not NaN");
  if (x == 0.0f || std::isinf(x))
    return bitsOf(got) == bitsOf(x) ? ::testing::AssertionSuccess() : failure("not the value itself");
  if (std::signbit(got) != std::signbit(x)) return failure("sign lost");
  const long double exact = std::pow(std::fabs((long double)x), (long double)e);
  const float library = libraryPower(x, e);
  if (exact > (long double)FLT_MAX * (1.0L + 0x1p-25L))
    return std::isinf(got) && std::isinf(library) ? ::testing::AssertionSuccess() : failure("no overflow");
  const float magnitude = std::fabs(got);
  // A unit of the result: the gap above it, the subnormals' own below FLT_MIN.
  const long double unit = std::ldexp(1.0L, magnitude < FLT_MIN ? -149 : std::ilogb(magnitude) - 23);
  if (std::fabs((long double)magnitude - exact) > 0.5L * unit + 0x1p-40L * exact)
    return failure("beyond half a unit of the exact power");
  if (unitsApart(got, library) > 1) return failure("more than a unit from powf");
  return ::testing::AssertionSuccess();
}

TEST(FastPowFloat, EdgeValuesAgainstTheLibraryAndTheExactPower) {
  const float kInfF = std::numeric_limits<float>::infinity();
  const float sqrtHalf = std::bit_cast<float>(0x3F3504F3u);
  const float sqrtTwo = std::bit_cast<float>(0x3FB504F3u);
  std::vector<float> bases = {0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::bit_cast<float>(0x00000003u),
                              std::bit_cast<float>(0x00012345u),
                              std::bit_cast<float>(0x007FFFFFu),
                              FLT_MIN,
                              std::nextafter(FLT_MIN, 1.0f),
                              1e-30f,
                              1e-7f,
                              0.001f,
                              0.18f,
                              0.5f,
                              std::nextafter(sqrtHalf, 0.0f),
                              sqrtHalf,
                              std::nextafter(sqrtHalf, 1.0f),
                              std::nextafter(1.0f, 0.0f),
                              1.0f,
                              std::nextafter(1.0f, 2.0f),
                              std::nextafter(sqrtTwo, 0.0f),
                              sqrtTwo,
                              2.0f,
                              4.0f,
                              255.0f,
                              65504.0f,
                              1e10f,
                              3e38f,
                              FLT_MAX,
                              kInfF,
                              std::numeric_limits<float>::quiet_NaN()};
  const std::size_t positives = bases.size();
  for (std::size_t i = 0; i < positives; ++i) bases.push_back(-bases[i]);
  for (float e : kFloatExponents)
    for (float x : bases) EXPECT_TRUE(powerWithinBounds(x, e, powSigned(x, e)));
  // Exact powers come out exact.
  EXPECT_EQ(powSigned(4.0f, 0.5f), 2.0f);
  EXPECT_EQ(powSigned(-8.0f, 3.0f), -512.0f);
  EXPECT_EQ(powSigned(1.0f, 2.4f), 1.0f);
  EXPECT_EQ(powSigned(0x1p-140f, 0.5f), 0x1p-70f);
}

// Every 4099th float from the smallest subnormal to infinity, both signs, through spans that
// start at every offset of a vector: the span gives each value the bits it gets alone.
TEST(FastPowFloat, DenseSweepOfTheFloatsInSpans) {
  std::vector<float> values;
  for (std::uint32_t b = 1; b < 0x7F800000u; b += 4099) {
    values.push_back(std::bit_cast<float>(b));
    values.push_back(-std::bit_cast<float>(b));
  }
  for (float e : {2.4f, 1.0f / 2.4f}) {
    std::vector<float> out(values.size());
    powSignedSpan(values.data(), out.data(), values.size(), e);
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(powerWithinBounds(values[i], e, out[i]));
      ASSERT_EQ(bitsOf(out[i]), bitsOf(powSigned(values[i], e))) << std::hexfloat << values[i];
    }
    for (std::size_t offset = 1; offset < 9; ++offset) {
      std::vector<float> inPlace(values.begin() + std::ptrdiff_t(offset), values.begin() + 300);
      powSignedSpan(inPlace.data(), inPlace.data(), inPlace.size(), e);
      for (std::size_t i = 0; i < inPlace.size(); ++i)
        ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(out[i + offset])) << "offset " << offset << " at " << i;
    }
  }
}

}  // namespace fast_pow_test
}  // namespace nuvrel
