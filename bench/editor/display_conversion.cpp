// The viewer's display conversion timed in the same loop as a copy of the same float RGBA frame
// (the least any step of the picture's way to the screen costs). "ratio" is conversion / copy:
//   DisplayConversion/1080p, /4K   toDisplayRGBA8 with the viewer's usual Rec.709 -> sRGB, into a
//                                  new vector (.._reused: into the last call's bytes, as the
//                                  window's texture host converts)
//   DisplayConversionFull/4K       legal range, a 33-point viewing LUT and the checkerboard too
//   FrameToScreen4K                a rendered 4K picture to bytes in a texture-sized buffer;
//                                  "budget_ratio" is its time over one frame at 25 fps (40 ms)
//   FrameToScreen4KOnGl            the same through the window's texture host into a real OpenGL
//                                  texture (needs a display: under xvfb-run the driver is Mesa's
//                                  software one)
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GlTextures.h"
#include "engine/editor/viewer/DisplayConversion.h"
#include "platform/window/GlWindow.h"

namespace nuvrel {
namespace {

using editor::ViewerTransform;

// A 3D LUT that lifts the shadows a little: every lattice point is used, none is an identity.
std::shared_ptr<const CubeLut> latticeLut() {
  constexpr int n = 33;
  std::string text = "LUT_3D_SIZE 33\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const auto lift = [](int v) { return std::to_string(0.05 + 0.95 * double(v) / (n - 1)); };
        text += lift(r) + " " + lift(g) + " " + lift(b) + "\n";
      }
  auto lut = CubeLut::parse(text);
  return lut ? std::make_shared<const CubeLut>(std::move(*lut)) : nullptr;
}

// `reuse`: into the bytes of the previous call, as the window's texture host converts; otherwise
// into a new vector each time.
void runConversion(benchmark::State& state, int width, int height, const ViewerTransform& transform,
                   bool reuse) {
  const ImageBuffer picture = bench::opaquePicture(width, height, 11);
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<ImageBuffer> copy;
  bench::pairedRun(
      state, "copy",
      [&] {
        if (reuse)
          editor::toDisplayRGBA8(picture, transform, bytes);
        else
          bytes = editor::toDisplayRGBA8(picture, transform);
        benchmark::DoNotOptimize(bytes.data());
      },
      [&] {
        copy = std::make_unique<ImageBuffer>(picture);
        benchmark::DoNotOptimize(copy->pixels.data());
      },
      "convert");
}

void BM_DisplayConversion(benchmark::State& state, int width, int height, bool reuse) {
  ViewerTransform transform;
  transform.gamma = 1;
  runConversion(state, width, height, transform, reuse);
}
BENCHMARK_CAPTURE(BM_DisplayConversion, 1080p, 1920, 1080, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayConversion, 4K, 3840, 2160, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayConversion, 1080p_reused, 1920, 1080, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayConversion, 4K_reused, 3840, 2160, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DisplayConversionFull4K(benchmark::State& state) {
  ViewerTransform transform;
  transform.gamma = 1;
  transform.legalToFull = true;
  transform.alphaView = 2;
  transform.lut = latticeLut();
  if (!transform.lut) {
    state.SkipWithError("the LUT did not parse");
    return;
  }
  runConversion(state, 3840, 2160, transform, true);
}
BENCHMARK(BM_DisplayConversionFull4K)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrameToScreen4K(benchmark::State& state) {
  const ImageBuffer picture = bench::opaquePicture(3840, 2160, 12);
  std::vector<std::uint8_t> texture(std::size_t(3840) * 2160 * 4), bytes;
  ViewerTransform transform;
  transform.gamma = 1;
  std::unique_ptr<ImageBuffer> copy;
  bench::pairedRun(
      state, "copy",
      [&] {
        editor::toDisplayRGBA8(picture, transform, bytes);
        std::memcpy(texture.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
      },
      [&] {
        copy = std::make_unique<ImageBuffer>(picture);
        benchmark::DoNotOptimize(copy->pixels.data());
      },
      "toScreen");
  state.counters["budget_ratio"] = state.counters["toScreen_ms"] / 40.0;
}
BENCHMARK(BM_FrameToScreen4K)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrameToScreen4KOnGl(benchmark::State& state) {
  std::string error;
  const auto window = bench::openBenchWindow(&error);
  if (!window) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  const ImageBuffer picture = bench::opaquePicture(3840, 2160, 13);
  ViewerTransform transform;
  transform.gamma = 1;
  editor::GlTextures textures;
  std::uint64_t texture = textures.upload(picture, 0, transform);
  if (texture == 0) {
    state.SkipWithError("no texture");
    return;
  }
  std::unique_ptr<ImageBuffer> copy;
  bench::pairedRun(
      state, "copy", [&] { texture = textures.upload(picture, texture, transform); },
      [&] {
        copy = std::make_unique<ImageBuffer>(picture);
        benchmark::DoNotOptimize(copy->pixels.data());
      },
      "toScreen");
  state.counters["budget_ratio"] = state.counters["toScreen_ms"] / 40.0;
  textures.release(texture);
}
BENCHMARK(BM_FrameToScreen4KOnGl)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
