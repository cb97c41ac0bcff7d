#include "engine/editor/viewer/DisplayConversion.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/model/WorkerPool.h"

namespace nuvrel::editor {
namespace {

constexpr int kGammaSteps = 4096;
// Rows a band of the conversion takes at least: small pictures (the loupe's) stay on one thread.
constexpr int kRowsPerBand = 16;

struct GammaTable {
  int mode = -1;
  std::array<std::uint8_t, kGammaSteps + 1> bytes{};
};

double gammaCurve(int mode, double c) {
  if (mode == 1) {
    c = std::pow(c, 2.4);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  }
  if (mode == 2) return std::pow(c, 2.4 / 2.2);
  return c;
}

std::uint8_t unitToByte(double v) {
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  return std::uint8_t(std::lround(v * 255.0));
}

// Rebuilt only when this thread asks for another mode: each viewer thread keeps its own.
const GammaTable& gammaTable(int mode) {
  thread_local GammaTable table;
  if (table.mode != mode) {
    for (int i = 0; i <= kGammaSteps; ++i)
      table.bytes[i] = unitToByte(gammaCurve(mode, double(i) / kGammaSteps));
    table.mode = mode;
  }
  return table;
}

// The comparisons send NaN to 0 and infinities to the ends, so every value lands inside the table.
inline float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One RGBA pixel's colour through the table, alpha shown opaque. The clamp and the rounding are
// the same as unit() and a half added before truncation (unit() is never negative, so that rounds
// halves away from zero); the vector form does one pixel's channels at once.
inline void lookUpPixel(const float* p, const std::uint8_t* table, std::uint8_t* dst) {
#if defined(__SSE2__)
  // max(v, 0) gives its second operand for NaN, so NaN reads entry 0 here too.
  const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128i index =
      _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(float(kGammaSteps))), _mm_set1_ps(0.5f)));
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
  dst[0] = table[i[0]];
  dst[1] = table[i[1]];
  dst[2] = table[i[2]];
#else
  for (int c = 0; c < 3; ++c) dst[c] = table[int(unit(p[c]) * float(kGammaSteps) + 0.5f)];
#endif
  dst[3] = 255;
}

// One output row: `src` is the picture row shown at display row `y`.
void convertRow(const float* src, std::uint8_t* dst, int width, int y, const ViewerTransform& transform,
                const std::uint8_t* table, float* scratch) {
  if (transform.alphaView == 1) {
    for (int x = 0; x < width; ++x, dst += 4) {
      const std::uint8_t v = std::uint8_t(int(unit(src[x * 4 + 3]) * 255.0f + 0.5f));
      dst[0] = dst[1] = dst[2] = v;
      dst[3] = 255;
    }
    return;
  }
  const bool checker = transform.alphaView == 2;
  const bool legal = transform.legalToFull;
  if (!checker && !legal && !transform.lut) {
    for (int x = 0; x < width; ++x, src += 4, dst += 4) lookUpPixel(src, table, dst);
    return;
  }
  // The slow path works on a copy of the row so the LUT can take the whole row at once.
  std::copy(src, src + std::size_t(width) * 4, scratch);
  for (int x = 0; x < width; ++x) {
    float* p = scratch + std::size_t(x) * 4;
    if (checker) {
      const float k = ((x / 16 + y / 16) % 2 == 0) ? 0.30f : 0.45f;
      const float under = (1.0f - unit(p[3])) * k;
      p[0] += under, p[1] += under, p[2] += under;
    }
    if (legal)
      for (int c = 0; c < 3; ++c) p[c] = (p[c] * 255.0f - 16.0f) / 219.0f;
  }
  if (transform.lut) transform.lut->applyRgba(scratch, std::size_t(width));
  for (int x = 0; x < width; ++x, dst += 4) lookUpPixel(scratch + std::size_t(x) * 4, table, dst);
}

}  // namespace

bool toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform, std::uint8_t* out) {
  const int width = picture.width;
  const int height = picture.height;
  if (width <= 0 || height <= 0 || picture.pixels.size() < picture.pixelCount() * 4) return false;
  // The calling thread's table; the bands below only read it while this thread waits for them.
  const std::uint8_t* table = gammaTable(transform.gamma).bytes.data();
  const std::size_t rowBytes = std::size_t(width) * 4;
  const auto band = [&](int first, int end) {
    std::vector<float> scratch;
    if (transform.alphaView == 2 || transform.legalToFull || transform.lut) scratch.resize(rowBytes);
    for (int y = first; y < end; ++y)
      convertRow(picture.row(height - 1 - y), out + std::size_t(y) * rowBytes, width, y, transform, table,
                 scratch.data());
  };
  WorkerPool& pool = WorkerPool::shared();
  const int bands = std::min(height / kRowsPerBand, int(4 * pool.threads()));
  if (bands < 2) {
    band(0, height);
    return true;
  }
  pool.forEach(unsigned(bands), [&](unsigned i) {
    band(int(std::int64_t(height) * i / bands), int(std::int64_t(height) * (i + 1) / bands));
  });
  return true;
}

void toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform,
                    std::vector<std::uint8_t>& out) {
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() < picture.pixelCount() * 4) {
    out.clear();
    return;
  }
  // Every byte is written, so a buffer of the right size is used as it is.
  out.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
  toDisplayRGBA8(picture, transform, out.data());
}

std::vector<std::uint8_t> toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform) {
  std::vector<std::uint8_t> out;
  toDisplayRGBA8(picture, transform, out);
  return out;
}

}  // namespace nuvrel::editor
