/*
 * Draws lines and rectangles straight into a borrowed buffer of 4-byte pixels. Both shapes are
 * reduced to whole-pixel blocks that pass through one clipping fill, so coordinates may lie
 * outside the surface. The canvas neither owns nor frees the buffer, which must outlive it.
 */
#include "engine/avx/OverlayCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelv {

namespace {

// Far enough outside any buffer to be skipped, near enough for an int.
double held(double v) { return std::clamp(v, -1.0e6, 1.0e6); }

// Maps 0..1 to 1..255: 0.5 gives 128, while 0, negative values and NaN give 1, so no drawn channel
// is ever 0.
std::uint8_t colorByte(float c) {
  const float v = std::isnan(c) ? 0.0f : std::round(c * 255.0f);
  return std::uint8_t(std::clamp(v, 1.0f, 255.0f));
}

class PixelCanvas final : public OverlayCanvas {
 public:
  PixelCanvas(std::uint8_t* buffer, int width, int height, int rowBytes)
      : buffer_(buffer), width_(width), height_(height), rowBytes_(rowBytes) {}

  void clear() override {
    // Goes row by row and clears only the visible width, leaving the padding bytes at the end of
    // each row untouched.
    for (int y = 0; y < height_; ++y)
      std::memset(buffer_ + std::size_t(y) * std::size_t(rowBytes_), 0, std::size_t(width_) * 4);
  }

  void line(double x0, double y0, double x1, double y1, const OverlayColor& color, int width) override {
    const int t = std::clamp(width, 1, 4);
    const double dx = x1 - x0, dy = y1 - y0;
    const double length = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
    if (std::isnan(length) || std::isnan(x0) || std::isnan(y0)) return;
    // One step per pixel of the longer axis leaves no gaps. The cap bounds the work, so beyond
    // 8192 pixels the stamps lie further apart.
    const int n = int(std::min(length, 8192.0));
    const Bgra c = bgra(color);
    for (int i = 0; i <= n; ++i) {
      // A line of zero length still draws one stamp, and this avoids dividing by zero.
      const double f = n == 0 ? 0.0 : double(i) / n;
      // Centres the square stamp on the point: at thickness 3 and x = 10 it covers columns 9 to
      // 11.
      const int px = int(std::floor(held(x0 + dx * f))) - t / 2;
      const int py = int(std::floor(held(y0 + dy * f))) - t / 2;
      fill(px, py, px + t, py + t, c);
    }
  }

  void fillRect(double x0, double y0, double x1, double y1, const OverlayColor& color) override {
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
    // Corners may come in any order, and edges round outward: 10.2 to 12.5 fills columns 10, 11
    // and 12.
    fill(int(std::floor(held(std::min(x0, x1)))), int(std::floor(held(std::min(y0, y1)))),
         int(std::ceil(held(std::max(x0, x1)))), int(std::ceil(held(std::max(y0, y1)))), bgra(color));
  }

 private:
  // The member order is the byte order in the buffer, because fill copies the struct as it stands.
  struct Bgra {
    std::uint8_t b, g, r, a;
  };
  static Bgra bgra(const OverlayColor& c) {
    return {colorByte(c.blue), colorByte(c.green), colorByte(c.red), 255};
  }

  // Columns x0..x1 - 1 and rows y0..y1 - 1, cut to the buffer.
  void fill(int x0, int y0, int x1, int y1, const Bgra& c) {
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(width_, x1);
    y1 = std::min(height_, y1);
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = buffer_ + std::size_t(y) * std::size_t(rowBytes_);
      for (int x = x0; x < x1; ++x) std::memcpy(row + std::size_t(x) * 4, &c, 4);
    }
  }

  std::uint8_t* buffer_;
  int width_, height_, rowBytes_;
};

}  // namespace

std::unique_ptr<OverlayCanvas> makePixelCanvas(void* buffer, int width, int height, int rowBytes,
                                               int bytesPerPixel) {
  // These limits are what the drawing code relies on: with each row at least width * 4 bytes long,
  // a clipped pixel stays within its row.
  if (!buffer || bytesPerPixel != 4 || width < 1 || width > 16384 || height < 1 || height > 16384 ||
      rowBytes < width * 4)
    return nullptr;
  return std::make_unique<PixelCanvas>(static_cast<std::uint8_t*>(buffer), width, height, rowBytes);
}

}  // namespace zelv
