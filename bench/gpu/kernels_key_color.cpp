// The keyer, roto, edge-fill, LUT and curves kernels on the CPU device at UHD float RGBA, each
// timed in the same loop as the engine/image operation it mirrors. "ratio" is kernel time over
// operation time (below 1 the kernel is faster). The device runs a grid in bands on all cores
// where most operations run on the calling thread, so the ratio mostly shows the core count; the
// per-pixel cost is compared by "kernel_ms" against "operation_ms" times the cores in use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "bench/BenchSupport.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/image/CubeLut.h"
#include "engine/image/Curves.h"
#include "engine/image/Filters.h"
#include "engine/image/Keying.h"
#include "engine/image/Roto.h"

namespace nuvrel::gpu {
namespace {

constexpr int kW = 3840, kH = 2160;

// Footage-like: smooth colour across the frame, a green-screen area, soft and clear alphas.
ImageBuffer frame(bool holes) {
  ImageBuffer p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float* px = p.at(x, y);
      const bool screen = x > kW / 3 && x < 2 * kW / 3;
      px[0] = screen ? 0.1f : float(x) / kW;
      px[1] = screen ? 0.8f : float(y) / kH;
      px[2] = 0.5f + 0.4f * std::sin(float(x) * 0.01f + float(y) * 0.013f);
      px[3] = 1.0f;
      if (holes && std::hypot(x - kW * 0.6, y - kH * 0.5) < 500.0) px[3] = 0.0f;
      for (int c = 0; c < 3; ++c) px[c] *= px[3];
    }
  return p;
}

DeviceImagePtr onDevice(const ImageBuffer& p) {
  DeviceImagePtr image = cpu()->allocate(p.width, p.height, false);
  cpu()->upload(*image, p.pixels.data());
  return image;
}

DeviceImagePtr scratch(int w = kW, int h = kH) { return cpu()->allocate(w, h, false); }

template <typename P>
void run(int id, int w, int h, DeviceImage* dst, P p, const DeviceImage* a, const DeviceImage* b = nullptr,
         const DeviceImage* c = nullptr, const std::vector<float>* table = nullptr) {
  p.w = w;
  p.h = h;
  cpu()->run(id, w, h, dst, a, b, c, table ? table->data() : nullptr, table ? int(table->size()) : 0, &p,
             sizeof p);
}

template <typename Kernel, typename Operation>
void paired(benchmark::State& state, Kernel kernel, Operation operation) {
  bench::pairedRun(state, "operation", kernel, operation, "kernel");
  state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH);
}

// Colour-difference key of the green screen with a shrink of 2 pixels, against keyImage.
void BM_Keyer(benchmark::State& state) {
  const ImageBuffer source = frame(false);
  auto src = onDevice(source);
  auto straight = scratch(), matte = scratch(), pass = scratch(), out = scratch();
  KeySettings s;
  s.keyColor[0] = 0.1f, s.keyColor[1] = 0.8f, s.keyColor[2] = 0.2f;
  s.shrinkGrow = -2;
  QmKeyMatteParams m{};
  QmKeyFinalParams f{};
  const double d = 0.2126 * s.keyColor[0] + 0.7152 * s.keyColor[1] + 0.0722 * s.keyColor[2];
  double kn2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    m.kc[k] = f.kc[k] = float(s.keyColor[k] - d);
    kn2 += (s.keyColor[k] - d) * (s.keyColor[k] - d);
  }
  m.kn2 = f.kn2 = float(kn2);
  m.pull = 1;
  m.gain = 1.0f;
  m.balance = 0.5f;
  m.whiteClip = 1.0f;
  f.despill = 1.0f;
  QmMinMaxParams shrink{};
  shrink.r = 2;
  ImageBuffer cpuOut;
  paired(
      state,
      [&] {
        run(qmKeyStraightId, kW, kH, straight.get(), QmImageParams{}, src.get());
        run(qmKeyMatteId, kW, kH, matte.get(), m, straight.get());
        run(qmMinMaxHId, kW, kH, pass.get(), shrink, matte.get());
        run(qmMinMaxVId, kW, kH, matte.get(), shrink, pass.get());
        run(qmKeyFinalId, kW, kH, out.get(), f, straight.get(), matte.get(), src.get());
      },
      [&] { keyImage(source, cpuOut, s); });
}

// A round outline of 96 points, feathered 20 pixels outwards, as a matte: every pixel tests
// every edge on the device, where the CPU matte visits only the pixels near each edge.
void BM_RotoMatte(benchmark::State& state) {
  RotoPoints points;
  std::vector<float> table;
  for (int i = 0; i < 96; ++i) {
    const double t = 2.0 * std::numbers::pi * i / 96.0;
    RotoPoint p;
    p.pos = {kW * 0.5 + 800.0 * std::cos(t), kH * 0.5 + 600.0 * std::sin(t)};
    points.push_back(p);
    table.insert(table.end(), {float(p.pos.x), float(p.pos.y), 0.0f});
  }
  auto out = scratch();
  QmRotoParams p{};
  p.n = 96;
  p.feather = 20.0f;
  p.matteOnly = 1;
  std::vector<float> cpuMatte;
  paired(
      state, [&] { run(qmRotoId, kW, kH, out.get(), p, nullptr, nullptr, nullptr, &table); },
      [&] { rotoMatte(points, 20.0, kW, kH, cpuMatte); });
}

// The Merge node's edge fill of a round hole with a band of 8 pixels, against fillFromEdges.
void BM_EdgeFill(benchmark::State& state) {
  const ImageBuffer source = frame(true);
  auto src = onDevice(source);
  auto holes = scratch(), pass = scratch(), band = scratch(), out = scratch();
  std::vector<DeviceImagePtr> levels{scratch()}, softened{nullptr};
  std::vector<int> ws{kW}, hs{kH};
  while (ws.back() > 1 || hs.back() > 1) {
    ws.push_back((ws.back() + 1) / 2);
    hs.push_back((hs.back() + 1) / 2);
    levels.push_back(scratch(ws.back(), hs.back()));
    softened.push_back(scratch(ws.back(), hs.back()));
  }
  QmMinMaxParams grow{};
  grow.r = edgeBandRadius(8.0);
  grow.grow = 1;
  ImageBuffer cpuOut;
  paired(
      state,
      [&] {
        run(qmEdgeClearId, kW, kH, holes.get(), QmImageParams{}, src.get());
        run(qmMinMaxHId, kW, kH, pass.get(), grow, holes.get());
        run(qmMinMaxVId, kW, kH, band.get(), grow, pass.get());
        run(qmEdgeSeedId, kW, kH, levels[0].get(), QmImageParams{}, src.get(), band.get());
        for (std::size_t k = 1; k < levels.size(); ++k) {
          QmEdgeLevelParams down{};
          down.ow = ws[k - 1];
          down.oh = hs[k - 1];
          run(qmEdgeDownId, ws[k], hs[k], levels[k].get(), down, levels[k - 1].get());
        }
        for (std::size_t k = levels.size() - 1; k-- > 0;) {
          run(qmEdgeSoftenId, ws[k + 1], hs[k + 1], softened[k + 1].get(), QmImageParams{},
              levels[k + 1].get());
          QmEdgeLevelParams up{};
          up.ow = ws[k + 1];
          up.oh = hs[k + 1];
          run(qmEdgeUpId, ws[k], hs[k], levels[k].get(), up, levels[k].get(), softened[k + 1].get());
        }
        run(qmEdgeOverId, kW, kH, out.get(), QmImageParams{}, src.get(), levels[0].get());
      },
      [&] {
        cpuOut = source;
        fillFromEdges(cpuOut, 8.0, RowParallel{});
      });
}

// A 33-point 3D LUT with cross-talk, against CubeLut::applyRgba on straight colour.
void BM_Lut3D(benchmark::State& state) {
  const int n = 33;
  CubeLut lut;
  lut.is3D = true;
  lut.size = n;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const float x = float(r) / (n - 1), y = float(g) / (n - 1), z = float(b) / (n - 1);
        lut.table.insert(lut.table.end(), {std::pow(x, 0.8f) * 0.9f + 0.05f * y, 0.1f * x + 0.85f * y,
                                           std::sqrt(z) * 0.8f + 0.1f * x * y});
      }
  const ImageBuffer source = frame(false);
  auto src = onDevice(source);
  auto out = scratch();
  QmLutParams p{};
  p.size = n;
  p.is3D = 1;
  p.haveSrc = 1;
  p.mx[0] = p.mx[1] = p.mx[2] = 1.0f;
  p.mix = 1.0f;
  std::vector<float> work;
  paired(
      state, [&] { run(qmLutId, kW, kH, out.get(), p, src.get(), nullptr, nullptr, &lut.table); },
      [&] {
        work = source.pixels;  // opaque, so the straight colour is the picture
        lut.applyRgba(work.data(), work.size() / 4);
      });
}

// An S-curve on RGB and a luminance curve, against applyCurves.
void BM_Curves(benchmark::State& state) {
  const int size = 256;
  const Curve sCurve = {{0, 0.05}, {0.25, 0.15}, {0.5, 0.5}, {0.75, 0.9}, {1, 0.97}};
  const Curve lum = {{0, 0}, {0.4, 0.3}, {1, 1}};
  const CurveTables tables =
      curveTables({sCurve, identityCurve(), identityCurve(), identityCurve(), lum}, false, size);
  QmCurvesParams p{};
  p.size = size;
  p.haveSrc = 1;
  std::vector<float> data(5 * size, 0.0f);
  for (int c = 0; c < 5; ++c) {
    const CurveTable& t = tables.tables[std::size_t(c)];
    if (t.empty()) continue;
    p.on[c] = 1;
    p.slopeLow[c] = t.slopeLow;
    p.slopeHigh[c] = t.slopeHigh;
    std::copy(t.values.begin(), t.values.end(), data.begin() + c * size);
  }
  const ImageBuffer source = frame(false);
  auto src = onDevice(source);
  auto out = scratch();
  ImageBuffer work;
  paired(
      state, [&] { run(qmCurvesId, kW, kH, out.get(), p, src.get(), nullptr, nullptr, &data); },
      [&] {
        work = source;
        applyCurves(work, tables);
      });
}

BENCHMARK(BM_Keyer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotoMatte)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFill)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lut3D)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curves)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel::gpu
