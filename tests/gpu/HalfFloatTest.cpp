#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/gpu/CpuDevice.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/gpu/Residency.h"

namespace nuvrel::gpu {
namespace {

float bits(std::uint32_t u) { return std::bit_cast<float>(u); }

struct Case {
  float in;
  std::uint16_t out;
  const char* what;
};

// Halves worked out by hand from the IEEE rules: rounding to nearest even, ties, the subnormals,
// overflow, and every NaN made the quiet NaN of its sign.
std::vector<Case> halfCases() {
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {0.0f, 0x0000, "+0"},
      {-0.0f, 0x8000, "-0 keeps its sign"},
      {1.0f, 0x3C00, "one"},
      {-2.0f, 0xC000, "minus two"},
      {0.5f, 0x3800, "a half"},
      {1.0f / 3.0f, 0x3555, "a third rounds down"},
      {0.1f, 0x2E66, "a tenth"},
      {65504.0f, 0x7BFF, "largest half"},
      {65519.0f, 0x7BFF, "just below the tie to infinity"},
      {65520.0f, 0x7C00, "tie rounds to even, which is infinity"},
      {1e10f, 0x7C00, "overflow"},
      {-1e10f, 0xFC00, "negative overflow"},
      {inf, 0x7C00, "+inf"},
      {-inf, 0xFC00, "-inf"},
      {std::ldexp(1.0f, -14), 0x0400, "smallest normal"},
      {std::ldexp(1023.0f, -24), 0x03FF, "largest subnormal"},
      {std::ldexp(1.0f, -24), 0x0001, "smallest subnormal"},
      {std::ldexp(1.0f, -25), 0x0000, "half the smallest subnormal ties to even zero"},
      {std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001, "just above that tie"},
      {-std::ldexp(1.0f, -25), 0x8000, "negative tie gives -0"},
      {std::ldexp(3.0f, -25), 0x0002, "subnormal tie 1.5 rounds up to even 2"},
      {std::ldexp(5.0f, -25), 0x0002, "subnormal tie 2.5 rounds down to even 2"},
      {std::ldexp(1.0f, -30), 0x0000, "far below the subnormals"},
      {bits(0x00000001u), 0x0000, "float subnormal"},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00, "normal tie rounds to even (down)"},
      {1.0f + std::ldexp(3.0f, -11), 0x3C02, "normal tie rounds to even (up)"},
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01, "just above a tie"},
      {std::ldexp(2047.0f, -25), 0x0400, "rounding carries a subnormal into the smallest normal"},
      {bits(0x7FC00000u), 0x7E00, "quiet NaN"},
      {bits(0x7F800001u), 0x7E00, "signalling NaN becomes quiet"},
      {bits(0x7FFFFFFFu), 0x7E00, "NaN payload is dropped"},
      {bits(0xFFC00000u), 0xFE00, "negative NaN"},
      {bits(0xFFFFE001u), 0xFE00, "negative NaN with a payload"},
  };
}

TEST(HalfFloat, FloatToHalfTable) {
  for (const Case& c : halfCases()) EXPECT_EQ(floatToHalf(c.in), c.out) << c.what;
}

// The CPU device converts whole bands at once (eight values an instruction where it can): every
// value of the table, at every place within a group of eight and in the short tails of the rows,
// gives the same half as worked out by hand.
TEST(HalfFloat, TheCpuDevicesConversionMatchesTheTable) {
  const std::vector<Case> cases = halfCases();
  constexpr int kW = 13, kH = 7;  // 52 values a row: six groups of eight and a tail of four
  std::vector<float> values(std::size_t(kW) * kH * 4);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = cases[(i * 5) % cases.size()].in;
  Device& device = *cpu();
  DeviceImagePtr floats = device.allocate(kW, kH, false);
  ASSERT_TRUE(floats && device.upload(*floats, values.data()));
  DeviceImagePtr halves = toHalf(device, *floats);
  ASSERT_TRUE(halves);
  const auto* words = static_cast<const std::uint16_t*>(halves->buffer);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Case& c = cases[(i * 5) % cases.size()];
    ASSERT_EQ(words[i], c.out) << c.what << " at value " << i;
  }
}

TEST(HalfFloat, HalfToFloatTable) {
  struct Case {
    std::uint16_t in;
    float out;
  };
  const Case cases[] = {
      {0x0000, 0.0f},
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x3555, 0.333251953125f},
      {0x7BFF, 65504.0f},
      {0x0001, std::ldexp(1.0f, -24)},
      {0x0002, std::ldexp(1.0f, -23)},
      {0x03FF, std::ldexp(1023.0f, -24)},
      {0x0400, std::ldexp(1.0f, -14)},
      {0x8001, -std::ldexp(1.0f, -24)},
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) EXPECT_EQ(halfToFloat(c.in), c.out) << std::hex << c.in;

  // The CPU device reading a half image straight into host floats, the cases at every lane of a
  // group of eight and in the row tails (13 x 7 pixels, 52 values a row).
  constexpr int kW = 13, kH = 7;
  const std::size_t count = std::size(cases);
  auto* const device = dynamic_cast<CpuDevice*>(cpu());
  ASSERT_NE(device, nullptr);
  DeviceImagePtr halves = device->allocate(kW, kH, true);
  ASSERT_TRUE(halves);
  auto* words = static_cast<std::uint16_t*>(halves->buffer);
  for (std::size_t i = 0; i < std::size_t(kW) * kH * 4; ++i) words[i] = cases[(i * 5) % count].in;
  std::vector<float> host(std::size_t(kW) * kH * 4, -1.0f);
  ASSERT_TRUE(device->floatsOf(*halves, host.data()));
  for (std::size_t i = 0; i < host.size(); ++i)
    ASSERT_EQ(host[i], cases[(i * 5) % count].out)
        << std::hex << cases[(i * 5) % count].in << " at value " << i;

  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_EQ(halfToFloat(0x8000), 0.0f);
  // A NaN keeps its payload in the float's top mantissa bits.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(halfToFloat(0x7E01)), 0x7FC02000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(halfToFloat(0xFD00)), 0xFFA00000u);
}

// Every half that is not a NaN comes back from float unchanged.
TEST(HalfFloat, EveryHalfRoundTrips) {
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const bool nan = (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0;
    if (nan) continue;
    ASSERT_EQ(floatToHalf(halfToFloat(std::uint16_t(h))), h) << std::hex << h;
  }
}

// The compiler's own IEEE conversion is the oracle for a spread of floats across the whole
// half range and beyond, including values right at and beside the rounding ties.
TEST(HalfFloat, MatchesTheCompilersConversion) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::uint32_t> mant(0, 0x7FFFFF);
  std::uniform_int_distribution<int> exp(127 - 30, 127 + 17);
  auto check = [](float v) {
    const _Float16 h = static_cast<_Float16>(v);
    ASSERT_EQ(floatToHalf(v), std::bit_cast<std::uint16_t>(h)) << v;
  };
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t sign = (i & 1) ? 0x80000000u : 0u;
    const float v = bits(sign | (std::uint32_t(exp(rng)) << 23) | mant(rng));
    check(v);
    // The tie and its neighbours for this value's half spacing.
    const std::uint32_t tie = (std::bit_cast<std::uint32_t>(v) & ~0x1FFFu) | 0x1000u;
    check(bits(tie));
    check(bits(tie - 1));
    check(bits(tie + 1));
  }
}

}  // namespace
}  // namespace nuvrel::gpu
