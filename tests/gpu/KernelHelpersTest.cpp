// The shared helpers of the kernel text, compiled here from the same files as the engine's.
#define QM_KERNEL_BODIES 1
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "assets/kernels/qm_kernels.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(KernelHelpers, FloatToIntIsDefinedForEveryFloat) {
  struct Case {
    float in;
    int out;
  };
  const Case cases[] = {
      {2.7f, 2},       {-2.7f, -2},         {0.0f, 0},       {kNaN, 0},           {-kNaN, 0},
      {kInf, 1 << 30}, {-kInf, -(1 << 30)}, {3e9f, 1 << 30}, {-3e9f, -(1 << 30)}, {1073741760.0f, 1073741760},
  };
  for (const Case& c : cases) EXPECT_EQ(qm_ftoi(c.in), c.out) << c.in;
}

// A 3 x 2 picture held in a vector of exactly its size, so that any read outside it is caught by
// the address sanitizer. Pixel (x, y) is (x + 10y, 1, 2, 3) scaled by 1 + x.
struct Picture {
  static constexpr int w = 3, h = 2;
  std::vector<float> px;
  Picture() : px(w * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch)
          px[std::size_t((y * w + x) * 4 + ch)] = (ch == 0 ? float(x + 10 * y) : float(ch)) * float(1 + x);
  }
  std::array<float, 4> at(int x, int y) const {
    const std::size_t i = std::size_t((y * w + x) * 4);
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
};

std::array<float, 4> sampleZero(const Picture& p, float sx, float sy) {
  std::array<float, 4> out{};
  qm_sampleZero(p.px.data(), Picture::w, Picture::h, sx, sy, out.data());
  return out;
}

std::array<float, 4> sampleClamp(const Picture& p, float sx, float sy) {
  std::array<float, 4> out{};
  qm_sampleClamp(p.px.data(), Picture::w, Picture::h, sx, sy, out.data());
  return out;
}

TEST(KernelHelpers, SampleZeroFadesOutsideAndIgnoresNaN) {
  const Picture pic;
  EXPECT_EQ(sampleZero(pic, 1.0f, 1.0f), pic.at(1, 1));  // exactly on a pixel
  EXPECT_EQ(sampleZero(pic, 0.0f, 0.0f), pic.at(0, 0));

  // Half a pixel past the last column: half of that column.
  const auto past = sampleZero(pic, 2.5f, 0.0f);
  for (int ch = 0; ch < 4; ++ch) EXPECT_FLOAT_EQ(past[std::size_t(ch)], pic.at(2, 0)[std::size_t(ch)] * 0.5f);

  // Midway between four pixels: their mean.
  const auto mid = sampleZero(pic, 0.5f, 0.5f);
  for (std::size_t ch = 0; ch < 4; ++ch)
    EXPECT_FLOAT_EQ(mid[ch],
                    (pic.at(0, 0)[ch] + pic.at(1, 0)[ch] + pic.at(0, 1)[ch] + pic.at(1, 1)[ch]) / 4.0f);

  const std::array<float, 4> none{};
  struct Case {
    float x, y;
  };
  for (const Case& c : {Case{kNaN, 0.5f}, Case{0.5f, kNaN}, Case{kNaN, kNaN}, Case{kInf, 0.0f},
                        Case{-kInf, 1.0f}, Case{1e30f, 1e30f}, Case{-1e30f, 0.0f}, Case{-3.0f, 0.0f}})
    EXPECT_EQ(sampleZero(pic, c.x, c.y), none) << c.x << "," << c.y;
}

TEST(KernelHelpers, SampleClampRepeatsEdgesAndReadsNaNAsTheFirstPixel) {
  const Picture pic;
  EXPECT_EQ(sampleClamp(pic, -100.0f, -100.0f), pic.at(0, 0));
  EXPECT_EQ(sampleClamp(pic, 2.5f, 1.5f), pic.at(2, 1));  // a pixel centre
  EXPECT_EQ(sampleClamp(pic, 1e30f, kInf), pic.at(2, 1));
  EXPECT_EQ(sampleClamp(pic, -kInf, 1.5f), pic.at(0, 1));

  // Between the centres of (0, 0) and (1, 0).
  const auto between = sampleClamp(pic, 1.0f, 0.5f);
  for (std::size_t ch = 0; ch < 4; ++ch)
    EXPECT_FLOAT_EQ(between[ch], (pic.at(0, 0)[ch] + pic.at(1, 0)[ch]) / 2.0f);

  EXPECT_EQ(sampleClamp(pic, kNaN, 1.5f), pic.at(0, 1));
  EXPECT_EQ(sampleClamp(pic, 2.5f, kNaN), pic.at(2, 0));
  EXPECT_EQ(sampleClamp(pic, kNaN, kNaN), pic.at(0, 0));
}

}  // namespace
