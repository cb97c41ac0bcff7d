/*
 * Runs the image kernels on the CPU device and holds what they write against plain reference code,
 * at two picture sizes. A test uploads a source picture, fills a parameter block and passes both
 * to the fixture's run, which adds the grid size, runs the kernel into a fresh target and
 * downloads the result. The half conversion and the in-place crop call the device directly, as
 * they need a target of their own. Crop against its double-precision reference is the one
 * comparison with a tolerance; the others are exact.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace {

using testing::download;
using testing::testPicture;
using testing::upload;

// Odd sizes: one that runs inline and one large enough to run in bands.
struct Size {
  int w, h;
};
const Size kSizes[] = {{37, 23}, {151, 113}};

class Kernels : public ::testing::Test {
 protected:
  Device& device = *cpu();

  // Runs `kernel` over the image grid with up to three inputs and returns what it wrote.
  template <typename P>
  std::vector<float> run(int kernel, P p, int w, int h, const DeviceImage* a = nullptr,
                         const DeviceImage* b = nullptr, const DeviceImage* c = nullptr) {
    // The block is taken by value, so the caller's copy keeps its own w and h; a test that calls
    // device.run itself has to set both first.
    p.w = w;
    p.h = h;
    // The target starts at 7 so that a pixel the kernel skips shows up, even where zero is the
    // expected result.
    auto dst = upload(device, w, h, std::vector<float>(std::size_t(w) * h * 4, 7.0f));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method returns a
    // vector.
    EXPECT_TRUE(device.run(kernel, w, h, dst.get(), a, b, c, nullptr, 0, &p, sizeof p));
    return download(device, *dst);
  }
};

TEST_F(Kernels, CopyClearAndFill) {
  for (const Size s : kSizes) {
    const auto src = testPicture(s.w, s.h, 1);
    auto a = upload(device, s.w, s.h, src);
    EXPECT_EQ(run(qmCopyId, QmImageParams{}, s.w, s.h, a.get()), src);
    EXPECT_EQ(run(qmClearId, QmImageParams{}, s.w, s.h), std::vector<float>(src.size(), 0.0f));

    QmFillParams fill{};
    // One value is negative and one above 1, so a fill that clamped to 0..1 would fail.
    const float colour[4] = {0.2f, -0.5f, 3.25f, 0.75f};
    std::copy(colour, colour + 4, fill.rgba);
    const auto out = run(qmFillId, fill, s.w, s.h);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], colour[i % 4]) << i;
  }
}

// Reads a half image straight from the CPU device's memory, as 16-bit words.
std::vector<std::uint16_t> halfWords(const DeviceImage& image) {
  const auto* words = static_cast<const std::uint16_t*>(image.buffer);
  return {words, words + std::size_t(image.width) * image.height * 4};
}

// NaN is handled apart so that the expected word is one fixed quiet NaN per sign, whatever payload
// the float carried. Other values rely on the compiler's own conversion to half, which rounds to
// nearest, ties to even.
std::uint16_t referenceHalf(float v) {
  if (std::isnan(v)) return std::signbit(v) ? 0xFE00 : 0x7E00;
  return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
}

TEST_F(Kernels, HalfConversionsMatchIeeeHalves) {
  for (const Size s : kSizes) {
    // The exponent shift below runs from -25 to 15: a 1 would become 2^-25, which rounds to zero
    // as a half, at one end and 32768 at the other.
    auto src = testPicture(s.w, s.h, 2);
    // Spread the values over the whole half range and past it, with the specials in between.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::ldexp(src[i], int(i % 41) - 25);
    src[0] = std::numeric_limits<float>::quiet_NaN();
    src[1] = -std::numeric_limits<float>::infinity();
    src[2] = -0.0f;
    // Midway between 65504, the largest finite half, and 65536: the tie rounds up to infinity.
    src[3] = 65520.0f;
    auto a = upload(device, s.w, s.h, src);

    QmImageParams p{};
    p.w = s.w;
    p.h = s.h;
    auto halves = device.allocate(s.w, s.h, true);
    ASSERT_TRUE(
        device.run(qmToHalfId, s.w, s.h, halves.get(), a.get(), nullptr, nullptr, nullptr, 0, &p, sizeof p));
    const auto words = halfWords(*halves);
    for (std::size_t i = 0; i < src.size(); ++i)
      ASSERT_EQ(words[i], referenceHalf(src[i])) << i << " " << src[i];

    const auto back = run(qmFromHalfId, QmImageParams{}, s.w, s.h, halves.get());
    // Element 0 is the NaN, which compares unequal to itself, so the loop below starts at 1.
    EXPECT_TRUE(std::isnan(back[0]));
    for (std::size_t i = 1; i < src.size(); ++i) {
      const float expected = float(static_cast<_Float16>(src[i]));
      // Compared as bits because -0 == 0 as floats, and the sign of the zero in element 2 must
      // survive.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(expected)) << i;
    }
  }
}

// The crop as a plain double-precision reference.
std::vector<float> referenceCrop(const std::vector<float>& src, int w, int h, const QmCropParams& p) {
  // Without a source the result is all zero, even when inverted.
  std::vector<float> out(src.size(), 0.0f);
  if (!p.haveSrc) return out;
  // Takes the distance from a pixel centre to a cut, positive inside, and gives the share kept. At
  // softness 0, distances -0.5, 0 and 0.5 give 0, 0.5 and 1; at softness 3.5 the ramp runs from
  // -0.5 to 4.
  auto keep = [&](double d) { return std::clamp((d + 0.5) / (p.softness + 1.0), 0.0, 1.0); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      // The nearer cut decides on each axis and the two axes multiply. Bottom is measured from y =
      // 0, so row 0 is the lowest.
      double m =
          keep(std::min(cx - p.left, w - p.right - cx)) * keep(std::min(cy - p.bottom, h - p.top - cy));
      if (p.invert) m = 1.0 - m;
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      for (int ch = 0; ch < 4; ++ch) out[i + ch] = float(src[i + ch] * m);
    }
  return out;
}

TEST_F(Kernels, CropAgainstReference) {
  struct Case {
    float left, right, bottom, top, softness;
    int invert, haveSrc;
  };
  // In the last case, at width 37, even the middle centre 18.5 lies 11.5 outside both cuts, so
  // nothing is kept; at width 151 columns 30 to 120 remain.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 1},        {1, 0, 0, 0, 0, 0, 1},       {0.5f, 0, 0, 0, 0, 0, 1},
      {3.25f, 7, 2, 4.5f, 0, 0, 1}, {3, 5, 1.5f, 2, 3.5f, 0, 1}, {4, 2, 6, 1, 10, 1, 1},
      {0, 0, 0, 0, 0, 1, 1},        {2, 2, 2, 2, 0, 0, 0},       {2, 2, 2, 2, 0, 1, 0},
      {30, 30, 0, 0, 2, 0, 1},  // cuts that meet in the middle
  };
  for (const Size s : kSizes) {
    const auto src = testPicture(s.w, s.h, 3);
    auto a = upload(device, s.w, s.h, src);
    for (const Case& c : cases) {
      QmCropParams p{};
      p.left = c.left;
      p.right = c.right;
      p.bottom = c.bottom;
      p.top = c.top;
      p.softness = c.softness;
      p.invert = c.invert;
      p.haveSrc = c.haveSrc;
      const auto out = run(qmCropId, p, s.w, s.h, c.haveSrc ? a.get() : nullptr);
      p.w = s.w;
      p.h = s.h;
      const auto expected = referenceCrop(src, s.w, s.h, p);
      // The allowance grows with the value, since the reference works in double.
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6f * (1.0f + std::fabs(expected[i])))
            << i << " cuts " << c.left << "," << c.right << "," << c.bottom << "," << c.top;
    }
  }
}

TEST_F(Kernels, CropEdges) {
  const int w = 9, h = 7;
  const auto src = testPicture(w, h, 4);
  auto a = upload(device, w, h, src);
  QmCropParams p{};
  p.haveSrc = 1;
  EXPECT_EQ(run(qmCropId, p, w, h, a.get()), src);  // no cuts: every pixel exactly as it was

  auto column = [&](const std::vector<float>& img, int x, int y) {
    return img[(std::size_t(y) * w + x) * 4 + 1];
  };
  p.left = 1;
  auto out = run(qmCropId, p, w, h, a.get());
  // Centre 0.5 is 0.5 outside the cut at 1 and centre 1.5 is 0.5 inside it, so the column goes
  // from nothing to whole.
  EXPECT_EQ(column(out, 0, 3), 0.0f);
  EXPECT_EQ(column(out, 1, 3), column(src, 1, 3));
  p.left = 0.5f;
  out = run(qmCropId, p, w, h, a.get());
  EXPECT_EQ(column(out, 0, 3), column(src, 0, 3) * 0.5f);

  // Per-pixel kernels may write over their own source.
  auto inPlace = upload(device, w, h, src);
  p.w = w;
  p.h = h;
  p.left = 2.5f;
  p.softness = 1.5f;
  ASSERT_TRUE(
      device.run(qmCropId, w, h, inPlace.get(), inPlace.get(), nullptr, nullptr, nullptr, 0, &p, sizeof p));
  EXPECT_EQ(download(device, *inPlace), run(qmCropId, p, w, h, a.get()));
}

TEST_F(Kernels, SeparateAgainstReference) {
  for (const Size s : kSizes) {
    const auto src = testPicture(s.w, s.h, 5);
    auto a = upload(device, s.w, s.h, src);
    // Channels 4 and -1 name no channel and must give transparent black.
    for (int channel : {0, 1, 2, 3, 4, -1}) {
      for (int have : {0, 1}) {
        QmSeparateParams p{};
        p.channel = channel;
        p.haveSrc = have;
        const auto out = run(qmSeparateId, p, s.w, s.h, have ? a.get() : nullptr);
        for (std::size_t i = 0; i < out.size(); i += 4) {
          float expected[4] = {0, 0, 0, 0};
          if (have && channel >= 0 && channel <= 3) {
            const float v = src[i + std::size_t(channel)];
            expected[0] = expected[1] = expected[2] = v;
            expected[3] = channel == 3 ? 1.0f : src[i + 3];
          }
          for (int ch = 0; ch < 4; ++ch)
            ASSERT_EQ(out[i + ch], expected[ch]) << "channel " << channel << " have " << have << " at " << i;
        }
      }
    }
  }
  // Alpha 0.25 taken apart gives an opaque grey of 0.25.
  auto one = upload(device, 1, 1, {0.1f, 0.2f, 0.3f, 0.25f});
  QmSeparateParams p{};
  p.channel = 3;
  p.haveSrc = 1;
  EXPECT_EQ(run(qmSeparateId, p, 1, 1, one.get()), (std::vector<float>{0.25f, 0.25f, 0.25f, 1.0f}));
}

TEST_F(Kernels, CombineAgainstReference) {
  for (const Size s : kSizes) {
    const auto r = testPicture(s.w, s.h, 6), g = testPicture(s.w, s.h, 7), b = testPicture(s.w, s.h, 8);
    auto ia = upload(device, s.w, s.h, r), ib = upload(device, s.w, s.h, g), ic = upload(device, s.w, s.h, b);
    // Each bit of flags says whether one input is present, so all eight combinations run.
    for (int flags = 0; flags < 8; ++flags) {
      QmCombineParams p{};
      p.have0 = flags & 1;
      p.have1 = (flags >> 1) & 1;
      p.have2 = (flags >> 2) & 1;
      const auto out = run(qmCombineId, p, s.w, s.h, p.have0 ? ia.get() : nullptr,
                           p.have1 ? ib.get() : nullptr, p.have2 ? ic.get() : nullptr);
      for (std::size_t i = 0; i < out.size(); i += 4) {
        // The first input's alpha wins outright when present. Otherwise the larger of the other
        // two counts, and starting from 0 turns a negative alpha into 0.
        float alpha = 0.0f;
        if (p.have0) {
          alpha = r[i + 3];
        } else {
          if (p.have1) alpha = std::max(alpha, g[i + 3]);
          if (p.have2) alpha = std::max(alpha, b[i + 3]);
        }
        const float expected[4] = {p.have0 ? r[i] : 0.0f, p.have1 ? g[i + 1] : 0.0f,
                                   p.have2 ? b[i + 2] : 0.0f, alpha};
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(out[i + ch], expected[ch]) << "flags " << flags << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace nuvrel::gpu
