#include "engine/editor/viewer/DisplayConversion.h"

#include <array>
#include <cmath>

namespace nuvrel::editor {
namespace {

constexpr int kGammaSteps = 4096;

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

std::uint8_t lookUp(const GammaTable& table, float v) {
  // Clamping first keeps NaN and infinities inside the table: NaN reads entry 0.
  const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return table.bytes[std::size_t(std::lround(clamped * kGammaSteps))];
}

}  // namespace

std::vector<std::uint8_t> toDisplayRGBA8(const ImageBuffer& picture, const ViewerTransform& transform) {
  const int width = picture.width;
  const int height = picture.height;
  if (width <= 0 || height <= 0 || picture.pixels.size() < picture.pixelCount() * 4) return {};
  const GammaTable& table = gammaTable(transform.gamma);
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4, 0);
  for (int y = 0; y < height; ++y) {
    const float* row = picture.row(height - 1 - y);
    std::uint8_t* dst = out.data() + std::size_t(y) * std::size_t(width) * 4;
    for (int x = 0; x < width; ++x, dst += 4) {
      const float* p = row + std::size_t(x) * 4;
      const float a = p[3] > 0.0f ? (p[3] < 1.0f ? p[3] : 1.0f) : 0.0f;
      if (transform.alphaView == 1) {
        const std::uint8_t v = unitToByte(a);
        dst[0] = dst[1] = dst[2] = v;
        dst[3] = 255;
        continue;
      }
      float rgb[3] = {p[0], p[1], p[2]};
      if (transform.alphaView == 2) {
        const float k = ((x / 16 + y / 16) % 2 == 0) ? 0.30f : 0.45f;
        for (float& c : rgb) c += (1.0f - a) * k;
      }
      if (transform.legalToFull) {
        for (float& c : rgb) c = (c * 255.0f - 16.0f) / 219.0f;
      }
      if (transform.lut) transform.lut->apply(rgb);
      for (int c = 0; c < 3; ++c) dst[c] = lookUp(table, rgb[c]);
      dst[3] = 255;
    }
  }
  return out;
}

}  // namespace nuvrel::editor
