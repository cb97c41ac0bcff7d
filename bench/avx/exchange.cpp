// Reading and writing a 4K frame through the picture exchange in each host format, timed in the
// same loop as one memcpy of the float RGBA frame, the floor any exchange must be held against.
// "ratio" is exchange / memcpy:
//   Read   host image -> float RGBA picture (readImage, unscaled, with alpha)
//   Write  float RGBA picture -> host image (writeImage, every line, alpha from the source)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/avx/PictureExchange.h"
#include "tools/zelvo-host/RenderHost.h"

namespace {

using zelvhost::PixelKind;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

AcfRef<zelvhost::HostImage> hostFrame(PixelKind kind) {
  zelvhost::ImageSpec spec;
  spec.kind = kind;
  spec.width = kWidth;
  spec.height = kHeight;
  return zelvhost::imageOf(spec, zelvhost::backgroundPicture(kWidth, kHeight));
}

void Read(benchmark::State& state) {
  const auto kind = PixelKind(state.range(0));
  const AcfRef<zelvhost::HostImage> image = hostFrame(kind);
  nuvrel::ImageBuffer picture;
  const nuvrel::ImageBuffer source = nuvrel::bench::opaquePicture(kWidth, kHeight, 1);
  std::vector<float> copy(source.pixels.size());
  nuvrel::bench::pairedRun(
      state, "memcpy", [&] { zelv::readImage(image.get(), picture, kWidth, kHeight, 0, 0, true, nullptr); },
      [&] { std::memcpy(copy.data(), source.pixels.data(), copy.size() * sizeof(float)); }, "read");
  state.SetLabel(zelvhost::pixelKindName(kind));
}

void Write(benchmark::State& state) {
  const auto kind = PixelKind(state.range(0));
  const AcfRef<zelvhost::HostImage> below = hostFrame(kind);
  const AcfRef<zelvhost::HostImage> output = hostFrame(kind);
  const nuvrel::ImageBuffer picture = nuvrel::bench::opaquePicture(kWidth, kHeight, 2);
  std::vector<float> copy(picture.pixels.size());
  nuvrel::bench::pairedRun(
      state, "memcpy", [&] { zelv::writeImage(picture, output.get(), below.get(), {}); },
      [&] { std::memcpy(copy.data(), picture.pixels.data(), copy.size() * sizeof(float)); }, "write");
  state.SetLabel(zelvhost::pixelKindName(kind));
}

void formats(benchmark::internal::Benchmark* b) {
  for (const PixelKind kind : zelvhost::kPixelKinds) b->Arg(int(kind));
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(Read)->Apply(formats);
BENCHMARK(Write)->Apply(formats);

}  // namespace
