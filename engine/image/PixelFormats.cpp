/*
 * Converts pictures between packed memory layouts and the engine's bottom-up float RGBA rows,
 * scales them into a destination, measures their luma and tests for rows doubled or interpolated
 * from their neighbours. Import and export choose a converter per row by format, while the CbYCrY
 * pair handles one line at a time and derives both directions from the same luma weights.
 * LineDoublingTest is the one piece with state: start sizes its list, judge may fill parts of it
 * in bands, and verdict completes and counts it.
 */
#include "engine/image/PixelFormats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/image/CpuClones.h"
#include "engine/model/PixelPool.h"

namespace nuvrel {

// A matrix other than Rec601 takes the second set. kg is the remainder, so the three sum to 1 and
// a grey pixel's luma equals its own value.
LumaWeights weightsOf(YCbCrMatrix matrix) {
  const double kr = matrix == YCbCrMatrix::Rec601 ? 0.299 : 0.2126;
  const double kb = matrix == YCbCrMatrix::Rec601 ? 0.114 : 0.0722;
  return {kr, 1.0 - kr - kb, kb};
}

// Cb is (B - Y) / (2(1 - kb)) and Cr is (R - Y) / (2(1 - kr)); solving Y = kr R + kg G + kb B for
// the colours gives these factors, about 1.402, 0.344, 0.714 and 1.772 for Rec601. rgbaToCbycry8
// divides by the same terms, so change both together.
ChromaFactors chromaFactors(YCbCrMatrix matrix) {
  const LumaWeights k = weightsOf(matrix);
  return {2.0 * (1.0 - k.kr), 2.0 * k.kb * (1.0 - k.kb) / k.kg, 2.0 * k.kr * (1.0 - k.kr) / k.kg,
          2.0 * (1.0 - k.kb)};
}

namespace {

// Rounded half away from zero, as lround(clamp(v, 0, 1) * 255) would, NaN counting as 0; written
// without a branch or a library call so that a row of them runs on vector registers. The fraction
// of a float below 256 above its whole part is exact, and so is doubling it.
inline std::uint8_t toByte(float v) {
  // The argument order matters: std::max returns its first argument when a comparison with NaN is
  // false, so NaN becomes 0 before the cast to int, which is undefined for it.
  const float scaled = std::min(std::max(0.0f, v), 1.0f) * 255.0f;
  const int whole = int(scaled);
  // Doubling the fraction and cutting it off adds 1 from one half upward: v = 0.5 gives 127.5, so
  // 127 plus int(1.0), which is 128.
  return std::uint8_t(whole + int((scaled - float(whole)) * 2.0f));
}

// One row of an 8-bit format to float RGBA and back, the byte offsets of R, G, B and A fixed so
// that the loop is vectorised. Division by 255 (not a multiply by its inverse) gives the same
// quotient as the plain form.
template <int R, int G, int B, int A>
inline void bytesToFloats(const std::uint8_t* in, float* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = in + x * 4;
    float* o = out + x * 4;
    o[0] = float(p[R]) / 255.0f;
    o[1] = float(p[G]) / 255.0f;
    o[2] = float(p[B]) / 255.0f;
    o[3] = float(p[A]) / 255.0f;
  }
}

template <int R, int G, int B, int A>
inline void floatsToBytes(const float* in, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const float* p = in + x * 4;
    std::uint8_t* o = out + x * 4;
    o[R] = toByte(p[0]);
    o[G] = toByte(p[1]);
    o[B] = toByte(p[2]);
    o[A] = toByte(p[3]);
  }
}

// The format is chosen once per row, so the pixel loops stay free of branches. Float pixels are
// copied as they are, 16 bytes each, and a format code without a case of its own is read as bytes
// in R, G, B, A order.
NUVREL_AVX2_CLONES void importRow(const std::uint8_t* in, float* out, std::size_t width,
                                  std::uint32_t format) {
  switch (format) {
    case RgbaFloat:
      std::memcpy(out, in, width * 16);
      break;
    case Bgra8:
      bytesToFloats<2, 1, 0, 3>(in, out, width);
      break;
    case Argb8:
      bytesToFloats<1, 2, 3, 0>(in, out, width);
      break;
    default:
      bytesToFloats<0, 1, 2, 3>(in, out, width);
      break;
  }
}

// The byte offsets must match importRow's, or a picture comes back with its channels swapped. The
// 8-bit formats clamp to 0..1, while float output keeps values outside it.
NUVREL_AVX2_CLONES void exportRow(const float* in, std::uint8_t* out, std::size_t width,
                                  std::uint32_t format) {
  switch (format) {
    case RgbaFloat:
      std::memcpy(out, in, width * 16);
      break;
    case Bgra8:
      floatsToBytes<2, 1, 0, 3>(in, out, width);
      break;
    case Argb8:
      floatsToBytes<1, 2, 3, 0>(in, out, width);
      break;
    default:
      floatsToBytes<0, 1, 2, 3>(in, out, width);
      break;
  }
}

// A code value rounded half away from zero and kept within 1..254; NaN gives `neutral`, held in
// that range too (full-range black would otherwise be the reserved code 0).
std::uint8_t toCode(double v, int neutral) {
  if (std::isnan(v)) return std::uint8_t(std::clamp(neutral, 1, 254));
  return std::uint8_t(std::clamp(std::round(std::clamp(v, -1.0, 256.0)), 1.0, 254.0));
}

bool holdsPixels(const ImageBuffer& p) {
  return p.width >= 1 && p.height >= 1 && p.pixels.size() >= p.pixelCount() * 4;
}

// Reads the first pixel before the loop, so width must be at least 1. The row tests use this span
// to skip flat rows, which have too little detail to tell a copied row from a similar one.
float greenSpan(const float* row, int width) {
  float lo = row[1];
  float hi = row[1];
  for (int x = 1; x < width; ++x) {
    lo = std::min(lo, row[std::size_t(x) * 4 + 1]);
    hi = std::max(hi, row[std::size_t(x) * 4 + 1]);
  }
  return hi - lo;
}

// The sum of every value's difference between two rows, a sum per channel so that the four run
// side by side.
NUVREL_AVX2_CLONES double rowDifference(const float* a, const float* b, int width) {
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t x = 0; x < std::size_t(width); ++x)
    for (std::size_t c = 0; c < 4; ++c) sums[c] += std::fabs(double(a[x * 4 + c]) - double(b[x * 4 + c]));
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Bilinear tap positions along one axis for scaleInto: both indices and the weight of the second.
struct AxisTap {
  int i0, i1;
  float f;
};

// Clamping repeats the edge pixel: with size 4, position 2.25 gives taps 2 and 3 with weight 0.25,
// and 3.5 gives tap 3 twice with weight 0. NaN fails the first comparison and becomes 0, so the
// indices stay in range.
AxisTap axisTap(double p, int size) {
  p = p > 0.0 ? (p < size - 1 ? p : size - 1) : 0.0;
  const int i0 = int(p);
  return {i0, std::min(i0 + 1, size - 1), float(p - i0)};
}

}  // namespace

void importPixels(const void* pixels, const PixelLayout& layout, ImageBuffer& out,
                  const RowParallel& parallel) {
  const int w = std::max(layout.width, 0);
  const int h = std::max(layout.height, 0);
  if (pixels == nullptr || w == 0 || h == 0) {
    out.reset(w, h);
    return;
  }
  // Every row is written whole below: clearing the picture first would only cost time.
  resetUncleared(out, w, h);
  const auto* base = static_cast<const std::uint8_t*>(pixels);
  forEachRowRange(parallel, h, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      // Engine rows run bottom up, so a top-down layout is read from its end: with h = 1080, row 0
      // comes from memory row 1079. The same flip is made in exportPixels.
      const std::uint64_t memoryRow = layout.topDown ? std::uint64_t(h - 1 - y) : std::uint64_t(y);
      importRow(base + layout.rowBytes * memoryRow, out.row(y), std::size_t(w), layout.format);
    }
  });
}

// Copies the area common to picture and layout and leaves the remaining bytes as they were.
// Top-down rows count from layout.height and not from h, so a smaller picture lands in the lower
// left corner in both row orders.
void exportPixels(const ImageBuffer& picture, void* pixels, const PixelLayout& layout,
                  const RowParallel& parallel) {
  if (pixels == nullptr || !holdsPixels(picture)) return;
  const int w = std::min(picture.width, layout.width);
  const int h = std::min(picture.height, layout.height);
  if (w <= 0) return;
  auto* base = static_cast<std::uint8_t*>(pixels);
  forEachRowRange(parallel, h, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const std::uint64_t memoryRow =
          layout.topDown ? std::uint64_t(layout.height - 1 - y) : std::uint64_t(y);
      exportRow(picture.row(y), base + layout.rowBytes * memoryRow, std::size_t(w), layout.format);
    }
  });
}

// Two pixels share a group of four bytes, and both get its chroma without interpolation. In video
// range, luma codes 16..235 map to 0..1 and chroma 240 to (240 - 128) / 224 = 0.5.
void cbycry8ToRgba(const std::uint8_t* line, int width, float* rgba, YCbCrMatrix matrix, bool videoRange,
                   CbYCrYOrder order) {
  if (line == nullptr || rgba == nullptr || width < 1) return;
  const ChromaFactors factors = chromaFactors(matrix);
  const double chromaScale = videoRange ? 224.0 : 255.0;
  // Declared outside the loop so that a sample that cannot be read keeps the value of the group
  // before; the first group falls back on neutral chroma and black.
  int cb = 128, cr = 128;
  int luma = videoRange ? 16 : 0;
  const auto toY = [&](int code) { return videoRange ? (code - 16) / 219.0 : code / 255.0; };
  const auto write = [&](int x, int lumaCode) {
    ycbcrToRgba(factors, toY(lumaCode), (cb - 128) / chromaScale, (cr - 128) / chromaScale,
                rgba + std::size_t(x) * 4);
  };
  for (int x = 0; x < width; x += 2) {
    const std::uint8_t* g = line + std::size_t(x) * 2;
    // An odd width ends in a half group of two bytes. With positions 0, 1, 2, 3 for Cb, Y0, Cr,
    // Y1, the last pixel reads its own Cb and luma and keeps the Cr of the previous group.
    const int available = x + 1 < width ? 4 : 2;
    // Positions outside the group's bytes (or outside 0..3) are not read.
    const auto readable = [available](int pos) { return pos >= 0 && pos < available; };
    if (readable(order.cb)) cb = g[order.cb];
    int y0 = luma;
    if (readable(order.y0)) {
      y0 = luma = g[order.y0];
    } else if (available == 2 && readable(order.y1)) {
      y0 = luma = g[order.y1];
    }
    if (readable(order.cr)) cr = g[order.cr];
    write(x, y0);
    if (available == 4) {
      if (readable(order.y1)) luma = g[order.y1];
      write(x + 1, luma);
    }
  }
}

// A pair's chroma is the mean of both pixels' colour differences, scaled so that pure blue reaches
// Cb 0.5, code 240 in video range. At an odd end p1 repeats p0, so the mean is that pixel's own
// chroma, and just the positions within the last two bytes are written.
void rgbaToCbycry8(const float* rgba, int width, std::uint8_t* out, YCbCrMatrix matrix, bool videoRange,
                   CbYCrYOrder order) {
  if (rgba == nullptr || out == nullptr || width < 1) return;
  const LumaWeights k = weightsOf(matrix);
  const double S = videoRange ? 224.0 : 255.0;
  const int black = videoRange ? 16 : 0;
  const auto lumaCode = [&](double Y) { return toCode(videoRange ? Y * 219.0 + 16.0 : Y * 255.0, black); };
  for (int x = 0; x < width; x += 2) {
    const float* p0 = rgba + std::size_t(x) * 4;
    const float* p1 = x + 1 < width ? p0 + 4 : p0;
    const double Y0 = k.kr * p0[0] + k.kg * p0[1] + k.kb * p0[2];
    const double Y1 = k.kr * p1[0] + k.kg * p1[1] + k.kb * p1[2];
    const double cbv = ((p0[2] - Y0) + (p1[2] - Y1)) * 0.5 / (2.0 * (1.0 - k.kb)) * S + 128.0;
    const double crv = ((p0[0] - Y0) + (p1[0] - Y1)) * 0.5 / (2.0 * (1.0 - k.kr)) * S + 128.0;
    const std::uint8_t codes[4] = {toCode(cbv, 128), lumaCode(Y0), toCode(crv, 128), lumaCode(Y1)};
    const int positions[4] = {order.cb, order.y0, order.cr, order.y1};
    const int available = x + 1 < width ? 4 : 2;
    std::uint8_t* g = out + std::size_t(x) * 2;
    for (int i = 0; i < 4; ++i)
      if (positions[i] >= 0 && positions[i] < available) g[positions[i]] = codes[i];
  }
}

// Works from destination to source: a pixel whose centre falls inside the source gets the mean of
// nx × ny bilinear reads, and the others get fill. Offsets count from the top left corner while
// both buffers run bottom up, hence the row flips. The caller sizes destination, which must not be
// the source, and may split the work: firstRow..endRow is half open, and a negative endRow stands
// for the full height.
NUVREL_AVX2_CLONES void scaleInto(const ImageBuffer& source, ImageBuffer& destination, double offsetX,
                                  double offsetY, double scaleX, double scaleY,
                                  const std::array<float, 4>& fill, int firstRow, int endRow) {
  const int W = destination.width;
  const int H = destination.height;
  if (W < 1 || H < 1 || destination.pixels.size() < destination.pixelCount() * 4) return;
  const int first = std::max(firstRow, 0);
  const int end = endRow < 0 || endRow > H ? H : endRow;
  const auto fillRow = [&](int r) {
    float* o = destination.row(r);
    for (int x = 0; x < W; ++x) std::copy(fill.begin(), fill.end(), o + std::size_t(x) * 4);
  };
  const bool valid = std::isfinite(offsetX) && std::isfinite(offsetY) && scaleX > 0.0 && scaleY > 0.0 &&
                     std::isfinite(scaleX) && std::isfinite(scaleY) && holdsPixels(source);
  if (!valid) {
    for (int r = first; r < end; ++r) fillRow(r);
    return;
  }
  const int sw = source.width;
  const int sh = source.height;
  // About one read per source pixel covered, at most 8: scale 0.5 takes 2 and 0.3 takes ceil(3.33)
  // = 4. The 1e-9 keeps a scale such as 1/3 at 3 if its inverse lands a hair above. rowTaps has 8
  // entries to match the cap.
  const int nx = int(std::clamp(std::ceil(1.0 / scaleX - 1e-9), 1.0, 8.0));
  const int ny = int(std::clamp(std::ceil(1.0 / scaleY - 1e-9), 1.0, 8.0));
  const bool single = nx == 1 && ny == 1;
  // The horizontal taps depend only on the column: worked out once for the whole call.
  std::vector<AxisTap> columnTaps(std::size_t(W) * nx);
  // u grows with x, so the covered columns are one run, [coveredBegin, coveredEnd).
  int coveredBegin = W, coveredEnd = W;
  for (int x = 0; x < W; ++x) {
    const double u = (x + 0.5 - offsetX) / scaleX;
    if (u >= 0.0 && u < sw) {
      if (coveredBegin == W) coveredBegin = x;
      coveredEnd = x + 1;
    }
    for (int i = 0; i < nx; ++i) {
      // The reads sit at the centres of nx equal parts of the pixel: at scale 0.5 without offset,
      // column 3 reads (3 + 0.25) / 0.5 - 0.5 = 6 and (3 + 0.75) / 0.5 - 0.5 = 7.
      const double px = single ? u - 0.5 : (x - offsetX + (i + 0.5) / nx) / scaleX - 0.5;
      columnTaps[std::size_t(x) * nx + i] = axisTap(px, sw);
    }
  }
  bool wholeColumns = true;
  for (const AxisTap& t : columnTaps) wholeColumns = wholeColumns && t.f == 0.0f;
  // At half size the two reads of covered column x usually fall on source columns 2x + k and
  // 2x + k + 1 for one k; then the row can be read with plain strides.
  bool evenPairs = nx == 2 && wholeColumns && coveredBegin < coveredEnd;
  // Checked column by column because clamping can break the pattern at an edge: at scale 0.5 with
  // offsetX 0.5, column 0 reads at -1 and 0, which both become source column 0.
  for (int x = coveredBegin; evenPairs && x < coveredEnd; ++x) {
    const AxisTap* tx = columnTaps.data() + std::size_t(x) * 2;
    evenPairs = tx[0].i0 == columnTaps[std::size_t(coveredBegin) * 2].i0 + 2 * (x - coveredBegin) &&
                tx[1].i0 == tx[0].i0 + 1;
  }
  std::array<AxisTap, 8> rowTaps;
  const float norm = 1.0f / float(nx * ny);
  for (int r = first; r < end; ++r) {
    const int t = H - 1 - r;
    const double v = (t + 0.5 - offsetY) / scaleY;
    if (!(v >= 0.0 && v < sh)) {
      fillRow(r);
      continue;
    }
    for (int j = 0; j < ny; ++j) {
      const double py = single ? v - 0.5 : (t - offsetY + (j + 0.5) / ny) / scaleY - 0.5;
      rowTaps[std::size_t(j)] = axisTap(py, sh);
    }
    float* o = destination.row(r);
    bool rowsWhole = true;
    for (int j = 0; j < ny; ++j) rowsWhole = rowsWhole && rowTaps[std::size_t(j)].f == 0.0f;
    for (int x = 0; x < W; ++x) {
      // Jumps over the covered run, which is written further down. The jump may land on W, hence
      // the test that follows.
      if (x == coveredBegin) x = std::max(coveredEnd, x);
      if (x < W) std::copy(fill.begin(), fill.end(), o + std::size_t(x) * 4);
    }
    if (rowsWhole && wholeColumns && nx == 2 && ny == 2) {
      // Half size, the commonest reduction, spelled out in the same order as the general loops.
      const float* __restrict row0 = source.row(sh - 1 - rowTaps[0].i0);
      const float* __restrict row1 = source.row(sh - 1 - rowTaps[1].i0);
      if (evenPairs) {
        // Columns 2x + k and 2x + k + 1 for every covered x: plain strides the compiler can widen.
        const std::size_t first = std::size_t(columnTaps[std::size_t(coveredBegin) * 2].i0) * 4;
        const float* __restrict a = row0 + first;
        const float* __restrict c = row1 + first;
        float* __restrict op = o + std::size_t(coveredBegin) * 4;
        const std::size_t count = std::size_t(coveredEnd - coveredBegin);
        for (std::size_t x = 0; x < count; ++x)
          for (int ch = 0; ch < 4; ++ch)
            op[x * 4 + ch] =
                (((a[x * 8 + ch] + a[x * 8 + 4 + ch]) + c[x * 8 + ch]) + c[x * 8 + 4 + ch]) * norm;
        continue;
      }
      for (int x = coveredBegin; x < coveredEnd; ++x) {
        const AxisTap* tx = columnTaps.data() + std::size_t(x) * 2;
        const float* a = row0 + std::size_t(tx[0].i0) * 4;
        const float* b = row0 + std::size_t(tx[1].i0) * 4;
        const float* c = row1 + std::size_t(tx[0].i0) * 4;
        const float* d = row1 + std::size_t(tx[1].i0) * 4;
        float* __restrict op = o + std::size_t(x) * 4;
        for (int ch = 0; ch < 4; ++ch) op[ch] = (((a[ch] + b[ch]) + c[ch]) + d[ch]) * norm;
      }
      continue;
    }
    for (int x = coveredBegin; x < coveredEnd; ++x) {
      float* op = o + std::size_t(x) * 4;
      float sum[4] = {0, 0, 0, 0};
      const AxisTap* tx = columnTaps.data() + std::size_t(x) * nx;
      if (rowsWhole && wholeColumns) {
        // Every read lands on a pixel centre (whole-number reductions): the bilinear weights are
        // 1 and 0, so only the first tap of each read counts.
        for (int j = 0; j < ny; ++j) {
          const float* row0 = source.row(sh - 1 - rowTaps[std::size_t(j)].i0);
          for (int i = 0; i < nx; ++i) {
            const float* a = row0 + std::size_t(tx[i].i0) * 4;
            for (int ch = 0; ch < 4; ++ch) sum[ch] += a[ch];
          }
        }
      } else {
        for (int j = 0; j < ny; ++j) {
          const AxisTap& ty = rowTaps[std::size_t(j)];
          // Top-down row t is buffer row sh - 1 - t.
          const float* row0 = source.row(sh - 1 - ty.i0);
          const float* row1 = source.row(sh - 1 - ty.i1);
          for (int i = 0; i < nx; ++i) {
            const float* a = row0 + std::size_t(tx[i].i0) * 4;
            const float* b = row0 + std::size_t(tx[i].i1) * 4;
            const float* c = row1 + std::size_t(tx[i].i0) * 4;
            const float* d = row1 + std::size_t(tx[i].i1) * 4;
            for (int ch = 0; ch < 4; ++ch)
              sum[ch] += (1.0f - ty.f) * ((1.0f - tx[i].f) * a[ch] + tx[i].f * b[ch]) +
                         ty.f * ((1.0f - tx[i].f) * c[ch] + tx[i].f * d[ch]);
          }
        }
      }
      for (int ch = 0; ch < 4; ++ch) op[ch] = single ? sum[ch] : sum[ch] * norm;
    }
  }
}

PictureStats pictureStats(const ImageBuffer& picture) {
  PictureStats stats;
  if (!holdsPixels(picture)) return stats;
  const std::uint64_t area = std::uint64_t(picture.width) * std::uint64_t(picture.height);
  // Strides both axes to take about 250000 samples from a large picture: 1920 × 1080 gives
  // sqrt(8.29) = 2.88, so step 3 and 640 × 360 = 230400 samples.
  const int step = std::max(1, int(std::ceil(std::sqrt(double(area) / 250000.0))));
  double sum = 0.0;
  std::uint64_t dark = 0, bright = 0, count = 0;
  float lo = 0.0f, hi = 0.0f;
  for (int y = 0; y < picture.height; y += step) {
    const float* row = picture.row(y);
    for (int x = 0; x < picture.width; x += step) {
      const float* p = row + std::size_t(x) * 4;
      const float luma = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      // One NaN or infinity would spoil the sum, so such samples are left out of the count too,
      // and the fractions relate to finite samples.
      if (!std::isfinite(luma)) continue;
      lo = count == 0 ? luma : std::min(lo, luma);
      hi = count == 0 ? luma : std::max(hi, luma);
      sum += luma;
      dark += luma < 16.0f / 255.0f;
      bright += luma > 235.0f / 255.0f;
      ++count;
    }
  }
  if (count == 0) return stats;
  stats.samples = std::int32_t(count);
  stats.minLuma = lo;
  stats.maxLuma = hi;
  stats.meanLuma = float(sum / double(count));
  stats.darkFraction = double(dark) / double(count);
  stats.brightFraction = double(bright) / double(count);
  return stats;
}

std::string describePictureStats(const PictureStats& stats) {
  if (stats.samples < 1) return "no picture to measure";
  char text[200];
  std::snprintf(text, sizeof text,
                "luma min %.3f max %.3f mean %.3f, %.1f%% below 16/255, %.1f%% above 235/255 (%d samples)",
                double(stats.minLuma), double(stats.maxLuma), double(stats.meanLuma),
                100.0 * stats.darkFraction, 100.0 * stats.brightFraction, int(stats.samples));
  return text;
}

bool isLineDoubled(const ImageBuffer& picture, const RowParallel& parallel) {
  LineDoublingTest test;
  test.start(picture.width, picture.height);
  return test.verdict(picture, parallel);
}

void LineDoublingTest::start(int width, int height) {
  width_ = width;
  height_ = height;
  // Entry y stands for rows y and y + 1: -2 not judged yet, -1 too flat to tell, 0 different, 1
  // alike. Below three rows the list is empty and verdict answers false.
  verdicts_.assign(width >= 1 && height >= 3 ? std::size_t(height - 2) : 0, -2);
}

// Judging pairs up to end - 1 also reads row end, so that row must be finished before the call.
// Separate ranges write separate entries. A picture whose size differs from the one given to start
// is ignored.
void LineDoublingTest::judge(const ImageBuffer& picture, int begin, int end) {
  if (picture.width != width_ || picture.height != height_ || !holdsPixels(picture)) return;
  const int w = width_;
  begin = std::max(begin, 0);
  end = std::min(end, int(verdicts_.size()));
  for (int y = begin; y < end; ++y) {
    const float* a = picture.row(y);
    if (greenSpan(a, w) < 0.02f) {
      verdicts_[std::size_t(y)] = -1;
      continue;
    }
    const double diff = rowDifference(a, picture.row(y + 1), w);
    // 1/510 is half of one 8-bit step, so copied rows still match after slight rounding noise.
    verdicts_[std::size_t(y)] = diff / (3.0 * w) < 1.0 / 510.0 ? 1 : 0;
  }
}

bool LineDoublingTest::verdict(const ImageBuffer& picture, const RowParallel& parallel) {
  if (picture.width != width_ || picture.height != height_) start(picture.width, picture.height);
  if (verdicts_.empty() || !holdsPixels(picture)) return false;
  // What the bands left: the pairs across their edges, or every pair when nothing was judged.
  const auto unjudged = [&](int begin, int end) {
    for (int y = begin; y < end;) {
      if (verdicts_[std::size_t(y)] != -2) {
        ++y;
        continue;
      }
      // Gathers neighbouring open entries into one judge call but stops at the band's end, so
      // bands do not write each other's entries.
      int last = y + 1;
      while (last < end && verdicts_[std::size_t(last)] == -2) ++last;
      judge(picture, y, last);
      y = last;
    }
  };
  forEachRowRange(parallel, int(verdicts_.size()), unjudged);
  int tested = 0;
  int matches[2] = {0, 0};
  for (std::size_t y = 0; y < verdicts_.size(); ++y) {
    if (verdicts_[y] < 0) continue;
    ++tested;
    // Doubling makes the pairs of one parity match and leaves the other parity different; counting
    // both finds it whichever row it starts on.
    matches[y % 2] += verdicts_[y];
  }
  if (tested < 42) return false;
  const int half = tested / 2;
  const int more = std::max(matches[0], matches[1]);
  const int fewer = std::min(matches[0], matches[1]);
  // With 200 tested pairs half is 100, so one parity needs more than 90 matches and the other
  // fewer than 50. The second limit turns away pictures such as vertical stripes, whose rows match
  // throughout.
  return more > 0.9 * half && fewer < 0.5 * half;
}

// Looks for a picture where the rows of one parity are nearly the mean of their neighbours and the
// rows of the other are not. Entry k belongs to row k + 1, because the outermost rows lack a
// neighbour.
bool isLineInterpolated(const ImageBuffer& picture, const RowParallel& parallel) {
  if (picture.width < 1 || picture.height < 8 || !holdsPixels(picture)) return false;
  const int w = picture.width;
  // Per row from 1: its mean deviation from the average of its neighbours, or -1 (flat green, not
  // tested). Summed in row order afterwards, so the bands change nothing in the sums.
  std::vector<double> deviations(std::size_t(picture.height - 2));
  forEachRowRange(parallel, picture.height - 2, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      const int y = k + 1;
      const float* row = picture.row(y);
      if (greenSpan(row, w) < 0.02f) {
        deviations[std::size_t(k)] = -1.0;
        continue;
      }
      const float* below = picture.row(y - 1);
      const float* above = picture.row(y + 1);
      double deviation = 0.0;
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = std::size_t(x) * 4 + c;
          deviation += std::fabs(double(row[i]) - (double(below[i]) + double(above[i])) / 2.0);
        }
      }
      deviations[std::size_t(k)] = deviation / (3.0 * w);
    }
  });
  double sums[2] = {0.0, 0.0};
  int counts[2] = {0, 0};
  for (std::size_t k = 0; k < deviations.size(); ++k) {
    if (deviations[k] < 0.0) continue;
    const std::size_t y = k + 1;
    sums[y % 2] += deviations[k];
    ++counts[y % 2];
  }
  // Each parity needs 20 rows with detail for its mean to say anything; this also keeps the
  // divisions below away from 0.
  if (counts[0] < 20 || counts[1] < 20) return false;
  const double m0 = sums[0] / counts[0];
  const double m1 = sums[1] / counts[1];
  const double lo = std::min(m0, m1);
  const double hi = std::max(m0, m1);
  // One parity must deviate by under 0.6 of an 8-bit step and the other by over 2, with a fourfold
  // gap besides: 0.58 and 2.2 pass the first two limits but fail the last, as 4 × 0.58 = 2.32.
  return lo < 0.6 / 255.0 && hi > 2.0 / 255.0 && hi > 4.0 * lo;
}

}  // namespace nuvrel
