// The CPU device's kernels are built twice, for any x86-64 and for AVX2, and some take several
// cells at once: neither may change a single bit of what a kernel writes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gpu/CpuKernels.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

// Odd sizes, so that the grouped box passes leave lines over on both axes.
constexpr int kW = 151, kH = 113;

// One run of a kernel straight through a CPU entry, over the cells [first, end) of a one-row grid
// or the rows [first, end) of any other, into a picture pre-filled with 7s.
struct Launch {
  std::string what;
  int kernel;
  std::vector<std::uint32_t> block;  // the parameter block, grid included
  int gx, gy;
  Pixels a, b;

  Pixels run(CpuKernel entry) const { return runCells(entry, 0, gy == 1 ? gx : gy); }
  Pixels runCells(CpuKernel entry, int first, int end,
                  Pixels out = Pixels(std::size_t(kW) * kH * 4, 7.0f)) const {
    entry(out.data(), a.data(), b.empty() ? nullptr : b.data(), nullptr, nullptr, block.data(), gx, gy, first,
          end);
    return out;
  }
};

template <typename P>
Launch launch(std::string what, int kernel, P p, int gx, int gy, Pixels a, Pixels b = {}) {
  p.gx = gx;
  p.gy = gy;
  p.w = kW;
  p.h = kH;
  std::vector<std::uint32_t> block(sizeof p / 4);
  std::memcpy(block.data(), &p, sizeof p);
  return {std::move(what), kernel, std::move(block), gx, gy, std::move(a), std::move(b)};
}

std::vector<Launch> launches() {
  const Pixels a = awkwardPicture(kW, kH, 3), b = awkwardPicture(kW, kH, 4);
  std::vector<Launch> out;
  for (int r : {0, 3, 200}) {
    QmBoxParams p{};
    p.r = r;
    out.push_back(launch("box across, r " + std::to_string(r), qmBoxHId, p, kH, 1, a));
    out.push_back(launch("box down, r " + std::to_string(r), qmBoxVId, p, kW, 1, a));
  }
  QmWarpParams warp{};
  warp.sw = kW, warp.sh = kH, warp.haveSrc = 1;
  const float m[9] = {0.93f, -0.31f, 24.2f, 0.27f, 0.88f, -13.1f, 0.0009f, -0.0013f, 1.02f};
  std::copy(m, m + 9, warp.m);
  out.push_back(launch("projective warp", qmWarpId, warp, kW, kH, a));
  warp.cropOn = 1, warp.crop[0] = 2.5f, warp.crop[1] = 1.0f, warp.crop[2] = kW - 3.0f,
  warp.crop[3] = kH - 2.5f;
  warp.cropSoft = 1.5f;
  out.push_back(launch("cropped warp", qmWarpId, warp, kW, kH, a));
  warp.cropOn = 0, warp.clipBehind = 1, warp.m[6] = -0.03f;
  out.push_back(launch("warp cut behind the camera", qmWarpId, warp, kW, kH, a));
  out.push_back(launch("warp as one row of cells", qmWarpId, warp, kW, 1, a));
  QmLensParams lens{};
  lens.cx = 0.4f * kW, lens.cy = 0.6f * kH, lens.radius = 40.0f, lens.zx = 1.6f, lens.zy = 1.3f;
  lens.curve = 1.7f, lens.par = 1.1f, lens.scale = 1.25f, lens.lensOn = 1;
  out.push_back(launch("lens", qmLensId, lens, kW, kH, a));
  for (int mode : {1, 14, 26}) {
    QmBlendParams blend{};
    blend.mode = mode, blend.opacity = 0.7f, blend.haveBg = blend.haveFg = 1;
    out.push_back(launch("blend mode " + std::to_string(mode), qmBlendId, blend, kW, kH, a, b));
  }
  QmDirBlurParams dir{};
  dir.dx = 0.8f, dir.dy = 0.6f, dir.length = 9.5f, dir.samples = 7;
  out.push_back(launch("directional blur", qmDirBlurId, dir, kW, kH, a));
  for (int r : {4, 90})
    for (int grow : {0, 1}) {
      QmMinMaxParams p{};
      p.r = r, p.grow = grow;
      const std::string what = std::string(grow ? "grow" : "shrink") + " r " + std::to_string(r);
      out.push_back(launch(what + " across", qmMinMaxHId, p, kW, kH, a));
      out.push_back(launch(what + " down", qmMinMaxVId, p, kW, kH, a));
      out.push_back(launch(what + " across the first row", qmMinMaxHId, p, kW, 1, a));
      out.push_back(launch(what + " down from the first row", qmMinMaxVId, p, kW, 1, a));
    }
  QmColorParams colour{};
  colour.haveSrc = 1, colour.contrast = 1.2f, colour.pivot = 0.4f, colour.saturation = 0.8f;
  for (int k = 0; k < 3; ++k) colour.lift[k] = 0.02f, colour.gamma[k] = 1.1f, colour.gain[k] = 0.9f;
  for (int k = 0; k < 9; ++k) colour.hue[k] = k % 4 == 0 ? 1.0f : 0.0f;
  out.push_back(launch("colour", qmColorId, colour, kW, kH, a));
  return out;
}

TEST(CpuKernelBuilds, TheAvx2BuildGivesTheBaselineBits) {
  if (!processorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  for (const Launch& l : launches())
    EXPECT_TRUE(identical(l.run(avx2Kernels()[l.kernel]), l.run(baselineKernels()[l.kernel]), kW)) << l.what;
}

// The CPU forms that take several cells at once (box lines, runs of warped or grown pixels) give
// what each cell gives alone, in both builds, wherever a band starts and ends: whole groups,
// cells left over, single cells. One-row grids let every cell run alone.
TEST(CpuKernelBuilds, CellsTakenTogetherGiveWhatEachGivesAlone) {
  std::vector<const CpuKernel*> builds = {baselineKernels()};
  if (processorHasAvx2()) builds.push_back(avx2Kernels());
  for (const CpuKernel* build : builds)
    for (const Launch& l : launches()) {
      if (l.gy != 1) continue;
      const CpuKernel entry = build[l.kernel];
      const auto oneByOne = [&](int first, int end) {
        Pixels out(std::size_t(kW) * kH * 4, 7.0f);
        for (int cell = first; cell < end; ++cell) out = l.runCells(entry, cell, cell + 1, out);
        return out;
      };
      EXPECT_TRUE(identical(l.run(entry), oneByOne(0, l.gx), kW)) << l.what;
      // A band that starts inside a group and ends a few cells past the last whole one.
      EXPECT_TRUE(identical(l.runCells(entry, 5, l.gx - 2), oneByOne(5, l.gx - 2), kW))
          << l.what << ", a band";
    }
}

}  // namespace
}  // namespace nuvrel::gpu
