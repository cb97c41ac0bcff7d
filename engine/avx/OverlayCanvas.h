#pragma once

// What the blend overlay draws with: lines and filled rectangles in port pixels (x right, y down)
// on a surface the host lends for one draw call.

#include <cstdint>
#include <memory>

namespace zelv {

struct OverlayColor {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};

class OverlayCanvas {
 public:
  virtual ~OverlayCanvas() = default;
  virtual void clear() = 0;
  virtual void line(double x0, double y0, double x1, double y1, const OverlayColor& color, int width) = 0;
  virtual void fillRect(double x0, double y0, double x1, double y1, const OverlayColor& color) = 0;
};

// A canvas over a pixel buffer of 4-byte pixels in the order blue, green, red, alpha; none for a
// null buffer, another pixel size, rows shorter than the width or a size outside 1..16384.
std::unique_ptr<OverlayCanvas> makePixelCanvas(void* buffer, int width, int height, int rowBytes,
                                               int bytesPerPixel);

}  // namespace zelv
