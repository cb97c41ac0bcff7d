#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/image/FastPow.h"

namespace nuvrel {
namespace {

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
      SCOPED_TRACE(testing::Message() << x << " ^ " << e);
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

}  // namespace
}  // namespace nuvrel
