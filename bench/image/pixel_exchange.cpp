// The host pixel exchange against OpenCV's convertTo doing the same conversion, at HD and UHD:
//   Import  8-bit RGBA -> float RGBA (byte / 255)
//   Export  float RGBA -> 8-bit RGBA (clamped, rounded)
// Both sides split the rows into the same bands over the same worker pool, so they run on as many
// threads as each other. "ratio" is ours / OpenCV (below 1: ours is faster).
#include <benchmark/benchmark.h>

#ifdef ZELVO_HAVE_OPENCV

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/image/PixelFormats.h"
#include "engine/image/RowParallel.h"

namespace {

using nuvrel::ImageBuffer;
using nuvrel::PixelLayout;

// The bands of bench::poolRows, in the form the conversions take.
void poolBands(int n, const nuvrel::RowBody& body) { nuvrel::bench::poolRows(n, body); }

struct Frames {
  int w, h;
  std::vector<std::uint8_t> bytes;
  ImageBuffer picture;
  cv::Mat bytesMat, floatsMat;

  Frames(int width, int height) : w(width), h(height), bytes(std::size_t(width) * height * 4) {
    const ImageBuffer noise = nuvrel::bench::opaquePicture(w, h, 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(noise.pixels[i] * 255.0f);
    picture = noise;
    bytesMat = cv::Mat(h, w, CV_8UC4, bytes.data());
    floatsMat = cv::Mat(h, w, CV_32FC4);
  }
  PixelLayout layout() const { return PixelLayout{nuvrel::Rgba8, w, h, std::uint64_t(w) * 4, false}; }
};

void BM_ImportVsConvertTo(benchmark::State& state) {
  Frames f(int(state.range(0)), int(state.range(1)));
  ImageBuffer out;
  nuvrel::bench::pairedRun(
      state, "opencv", [&] { nuvrel::importPixels(f.bytes.data(), f.layout(), out, poolBands); },
      [&] {
        poolBands(f.h, [&](int begin, int end) {
          cv::Mat rows = f.floatsMat.rowRange(begin, end);
          f.bytesMat.rowRange(begin, end).convertTo(rows, CV_32F, 1.0 / 255.0);
        });
      });
}

void BM_ExportVsConvertTo(benchmark::State& state) {
  Frames f(int(state.range(0)), int(state.range(1)));
  const cv::Mat floats(f.h, f.w, CV_32FC4, f.picture.pixels.data());
  std::vector<std::uint8_t> host(f.bytes.size());
  cv::Mat hostMat(f.h, f.w, CV_8UC4, host.data());
  nuvrel::bench::pairedRun(
      state, "opencv", [&] { nuvrel::exportPixels(f.picture, f.bytes.data(), f.layout(), poolBands); },
      [&] {
        poolBands(f.h, [&](int begin, int end) {
          cv::Mat rows = hostMat.rowRange(begin, end);
          floats.rowRange(begin, end).convertTo(rows, CV_8U, 255.0);
        });
      });
}

BENCHMARK(BM_ImportVsConvertTo)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportVsConvertTo)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // ZELVO_HAVE_OPENCV
