// The blend, warp, blur and glow kernels on the CPU device at UHD float RGBA, each timed in the
// same loop as the engine/image operation it mirrors. "ratio" is kernel / operation (below 1 the
// kernel is faster). The CPU device runs large grids in bands on all cores while the operations
// run on the calling thread, so "one_band_ratio" also times the kernel's CPU build in one band on
// the calling thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "bench/BenchSupport.h"
#include "bench/gpu/KernelRuns.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/image/BlendModes.h"
#include "engine/image/Filters.h"
#include "engine/image/Glow.h"
#include "engine/image/Perspective.h"

namespace nuvrel::gpu {
namespace {

constexpr int kW = 3840, kH = 2160;

const ImageBuffer& pictureA() {
  static const ImageBuffer p = bench::opaquePicture(kW, kH, 1);
  return p;
}

const ImageBuffer& pictureB() {
  static const ImageBuffer p = bench::opaquePicture(kW, kH, 2);
  return p;
}

// Times the kernel on the device, the kernel in one band and the operation in alternation; the
// benchmark's own time is the device's.
void pairedRun(benchmark::State& state, const std::function<void()>& device,
               const std::function<void()>& oneBand, const std::function<void()>& operation) {
  const std::vector<double> totals = bench::timeInAlternation(state, {device, oneBand, operation});
  const double deviceTotal = totals[0], bandTotal = totals[1], opTotal = totals[2];
  const double n = double(state.iterations());
  state.counters["kernel_ms"] = 1e3 * deviceTotal / n;
  state.counters["one_band_ms"] = 1e3 * bandTotal / n;
  state.counters["operation_ms"] = 1e3 * opTotal / n;
  state.counters["ratio"] = deviceTotal / opTotal;
  state.counters["one_band_ratio"] = bandTotal / opTotal;
  state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH);
}

void BM_BlendScreen(benchmark::State& state) {
  auto bg = onDevice(pictureA()), fg = onDevice(pictureB());
  auto out = cpu()->allocate(kW, kH, false);
  QmBlendParams p{};
  p.w = kW;
  p.h = kH;
  p.mode = int(BlendMode::Screen);
  p.opacity = 0.8f;
  p.haveBg = p.haveFg = 1;
  ImageBuffer cpuOut(kW, kH);
  auto kernel = [&](bool band) { runOn(qmBlendId, kW, kH, out.get(), bg.get(), fg.get(), nullptr, p, band); };
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); },
      [&] {
        for (int y = 0; y < kH; ++y)
          blendRowPremultiplied(BlendMode::Screen, pictureA().row(y), pictureB().row(y), 0.8f, cpuOut.row(y),
                                kW, 0, y);
      });
}

// A turn of 10 degrees about the centre, as the Position node's 2D path.
void BM_WarpRotate(benchmark::State& state) {
  auto src = onDevice(pictureA());
  auto out = cpu()->allocate(kW, kH, false);
  QmWarpParams p{};
  p.w = p.sw = kW;
  p.h = p.sh = kH;
  p.haveSrc = 1;
  const double a = 10.0 * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  const double cx = kW * 0.5, cy = kH * 0.5;
  // Output centre to source position: turn back about the centre, then into pixel-index space.
  const double m[9] = {c, s, cx - c * cx - s * cy - 0.5, -s, c, cy + s * cx - c * cy - 0.5, 0, 0, 1};
  for (int k = 0; k < 9; ++k) p.m[k] = float(m[k]);
  Transform2D t;
  t.rotation = 10.0;
  ImageBuffer cpuOut;
  auto kernel = [&](bool band) { runOn(qmWarpId, kW, kH, out.get(), src.get(), nullptr, nullptr, p, band); };
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); },
      [&] { transformImage(pictureA(), cpuOut, t, 1.0); });
}

void BM_Lens(benchmark::State& state) {
  auto src = onDevice(pictureA());
  auto out = cpu()->allocate(kW, kH, false);
  QmLensParams p{};
  p.w = kW;
  p.h = kH;
  p.cx = kW * 0.5f;
  p.cy = kH * 0.5f;
  p.radius = 900.0f;
  p.zx = p.zy = float(std::pow(2.0, 40.0 / 25.0));
  p.curve = 1.0f;
  p.par = 1.0f;
  p.scale = 1.1f;
  p.lensOn = 1;
  ImageBuffer cpuOut;
  auto kernel = [&](bool band) { runOn(qmLensId, kW, kH, out.get(), src.get(), nullptr, nullptr, p, band); };
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); },
      [&] {
        lensWarp(pictureA(), cpuOut, {kW * 0.5, kH * 0.5}, 900.0, 40.0, 40.0, 1.0, 1.0, 1.1);
      });
}

// The Blur node's soft blur: three horizontal and three vertical box passes of radius r.
void BM_BoxBlur(benchmark::State& state) {
  const int r = int(state.range(0));
  auto pic = onDevice(pictureA());
  auto scratch = cpu()->allocate(kW, kH, false);
  QmBoxParams p{};
  p.w = kW;
  p.h = kH;
  p.r = r;
  auto kernel = [&](bool band) {
    DeviceImage* from = pic.get();
    DeviceImage* to = scratch.get();
    for (int k = 0; k < 6; ++k) {
      runOn(k < 3 ? qmBoxHId : qmBoxVId, k < 3 ? kH : kW, 1, to, from, nullptr, nullptr, p, band);
      std::swap(from, to);
    }
  };
  ImageBuffer cpuOut;
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); },
      [&] { blurImage(pictureA(), cpuOut, 3.0 * r, 3.0 * r); });
}

void BM_DirBlur(benchmark::State& state) {
  auto src = onDevice(pictureA());
  auto out = cpu()->allocate(kW, kH, false);
  QmDirBlurParams p{};
  p.w = kW;
  p.h = kH;
  p.dx = float(std::cos(std::numbers::pi / 6.0));
  p.dy = float(std::sin(std::numbers::pi / 6.0));
  p.length = 40.0f;
  p.samples = 41;
  ImageBuffer cpuOut;
  auto kernel = [&](bool band) {
    runOn(qmDirBlurId, kW, kH, out.get(), src.get(), nullptr, nullptr, p, band);
  };
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); },
      [&] { directionalBlur(pictureA(), cpuOut, 30.0, 40.0); });
}

// The whole glow: bright pass, pyramid down and up, final blend, from the CPU glow's own plan.
void BM_Glow(benchmark::State& state) {
  GlowSettings settings;
  settings.threshold = 0.8;
  const GlowKnee knee = glowKnee(settings.threshold, settings.softness);
  const GlowLevels plan = glowLevels(settings.size, settings.spread, kW, kH);
  const int last = plan.lastLevel;
  auto src = onDevice(pictureA());
  auto out = cpu()->allocate(kW, kH, false);
  std::vector<DeviceImagePtr> level;
  for (int k = 0; k <= last; ++k) level.push_back(cpu()->allocate(plan.widths[k], plan.heights[k], false));
  auto kernel = [&](bool band) {
    QmGlowPrefilterParams pre{};
    pre.w = kW;
    pre.h = kH;
    pre.linear = settings.linearLight;
    pre.threshold = knee.threshold;
    pre.low = knee.low;
    pre.width = knee.width;
    pre.scale = knee.scale;
    pre.norm = knee.norm;
    runOn(qmGlowPrefilterId, kW, kH, level[0].get(), src.get(), nullptr, nullptr, pre, band);
    // Level 0 is kept as the light; the pyramid goes down into levels 1 .. last.
    for (int k = 1; k <= last; ++k) {
      QmGlowLevelParams d{};
      d.w = plan.widths[k];
      d.h = plan.heights[k];
      d.ow = plan.widths[k - 1];
      d.oh = plan.heights[k - 1];
      runOn(qmGlowDownId, d.w, d.h, level[k].get(), level[k - 1].get(), nullptr, nullptr, d, band);
    }
    for (int k = last; k >= 1; --k) {
      QmGlowLevelParams u{};
      u.w = plan.widths[k];
      u.h = plan.heights[k];
      u.haveCoarse = k < last;
      u.ow = k < last ? plan.widths[k + 1] : 0;
      u.oh = k < last ? plan.heights[k + 1] : 0;
      u.weight = plan.weights[k];
      runOn(qmGlowUpId, u.w, u.h, level[k].get(), level[k].get(), k < last ? level[k + 1].get() : nullptr,
            nullptr, u, band);
    }
    QmGlowFinalParams f{};
    f.w = kW;
    f.h = kH;
    f.haveCoarse = last >= 1;
    f.ow = last >= 1 ? plan.widths[1] : 0;
    f.oh = last >= 1 ? plan.heights[1] : 0;
    f.linear = settings.linearLight;
    f.w0 = plan.weights[0];
    f.saturation = 1.0f;
    f.intensity = 1.0f;
    for (int k = 0; k < 3; ++k) f.tint[k] = 1.0f;
    runOn(qmGlowFinalId, kW, kH, out.get(), src.get(), last >= 1 ? level[1].get() : nullptr, level[0].get(),
          f, band);
  };
  ImageBuffer cpuOut;
  pairedRun(
      state, [&] { kernel(false); }, [&] { kernel(true); }, [&] { glowImage(pictureA(), cpuOut, settings); });
}

BENCHMARK(BM_BlendScreen)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpRotate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lens)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlur)->Arg(2)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirBlur)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glow)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel::gpu
