#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Host pixel formats. Any other value of PixelLayout::format is read and written as Rgba8.
enum PixelFormat : std::uint32_t {
  Rgba8 = 0,      // bytes R, G, B, A
  Bgra8 = 1,      // bytes B, G, R, A
  Argb8 = 2,      // bytes A, R, G, B
  RgbaFloat = 3,  // four 32-bit floats R, G, B, A
};

// A host pixel buffer. With `topDown` the first row in memory is the picture's top row.
struct PixelLayout {
  std::uint32_t format = Rgba8;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t rowBytes = 0;
  bool topDown = false;
};

// Luma coefficients: 0 is Rec. 601; any other value is Rec. 709.
enum class YCbCrMatrix : std::int32_t { Rec601 = 0, Rec709 = 1 };

// Kr, Kg and Kb of a matrix.
struct LumaWeights {
  double kr, kg, kb;
};
LumaWeights weightsOf(YCbCrMatrix matrix);

// The factors that turn luma (0..1) and chroma (-0.5..0.5) of a matrix into R, G and B.
struct ChromaFactors {
  double rCr, gCb, gCr, bCb;
};
ChromaFactors chromaFactors(YCbCrMatrix matrix);

// One pixel's RGBA (alpha 1), unclamped, each value stored as a 32-bit float.
inline void ycbcrToRgba(const ChromaFactors& f, double y, double cb, double cr, float* rgba) {
  rgba[0] = float(y + f.rCr * cr);
  rgba[1] = float(y - f.gCb * cb - f.gCr * cr);
  rgba[2] = float(y + f.bCb * cb);
  rgba[3] = 1.0f;
}

// Byte positions (0..3) within each four-byte group of two pixels.
struct CbYCrYOrder {
  std::int32_t cb = 0;
  std::int32_t y0 = 1;
  std::int32_t cr = 2;
  std::int32_t y1 = 3;
};

struct PictureStats {
  std::int32_t samples = 0;
  float minLuma = 0.0f;
  float maxLuma = 0.0f;
  float meanLuma = 0.0f;
  double darkFraction = 0.0;
  double brightFraction = 0.0;
};

// Resets `out` to the layout's size and fills it from the host buffer, colour taken as it is. The
// rows are spread through `parallel` when given.
void importPixels(const void* pixels, const PixelLayout& layout, ImageBuffer& out,
                  const RowParallel& parallel = {});

// Writes the overlap of the picture and the layout into the host buffer; the rest is left alone.
void exportPixels(const ImageBuffer& picture, void* pixels, const PixelLayout& layout,
                  const RowParallel& parallel = {});

// One row of 8-bit CbYCrY (two pixels in four bytes) to `width` RGBA pixels of alpha 1. `videoRange`
// selects codes 16..235 / 16..240 instead of the full 0..255.
void cbycry8ToRgba(const std::uint8_t* line, int width, float* rgba, YCbCrMatrix matrix, bool videoRange,
                   CbYCrYOrder order);

// `width` RGBA pixels to 2 x width bytes of CbYCrY; codes 0 and 255 are never written.
void rgbaToCbycry8(const float* rgba, int width, std::uint8_t* out, YCbCrMatrix matrix, bool videoRange,
                   CbYCrYOrder order);

// Resamples `source`, its top-left corner placed at (offsetX, offsetY) of `destination` (top-down
// pixels) and scaled by (scaleX, scaleY), into destination rows firstRow..endRow - 1 (a negative or
// too large end means the last row). Uncovered pixels get `fill`. The destination keeps its size and
// serial; disjoint row ranges may run on several threads.
void scaleInto(const ImageBuffer& source, ImageBuffer& destination, double offsetX, double offsetY,
               double scaleX, double scaleY, const std::array<float, 4>& fill, int firstRow, int endRow);

// Luma statistics over at most about 250,000 sampled pixels.
PictureStats pictureStats(const ImageBuffer& picture);

std::string describePictureStats(const PictureStats& stats);

// One field with each line repeated. The rows are compared through `parallel` when given: an
// editor checks every host frame it fetches, at 4K too, on its UI thread.
bool isLineDoubled(const ImageBuffer& picture, const RowParallel& parallel = {});

// The same test on a picture whose rows are being written: each pair of rows can be judged as soon
// as both are written, while they are still in the processor's caches, instead of reading the whole
// frame again afterwards. Pairs of disjoint ranges may be judged on several threads at once; the
// verdict judges whatever pairs are left.
class LineDoublingTest {
 public:
  // For a picture of that size.
  void start(int width, int height);
  // Judges the pairs (y, y + 1) for y from `begin` up to `end`, rows y and y + 1 both written.
  void judge(const ImageBuffer& picture, int begin, int end);
  // The answer of isLineDoubled for the picture, every row of which is now written.
  bool verdict(const ImageBuffer& picture, const RowParallel& parallel = {});

 private:
  // Per pair from row y: -2 not judged yet, -1 not tested (flat green), 0 differs, 1 matches.
  std::vector<signed char> verdicts_;
  int width_ = 0;
  int height_ = 0;
};

// One field with every other line the average of its neighbours.
bool isLineInterpolated(const ImageBuffer& picture, const RowParallel& parallel = {});

}  // namespace nuvrel
