#pragma once

#include "engine/image/Geometry.h"
#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// The picture filters never fail: a parameter out of range is clamped, one that is not finite takes
// its default, and one that makes the filter do nothing gives a copy of the source. The source must
// hold host pixels; the destination ends host-only with a new serial and the source's size.

// Soft blur, three box passes per axis; the radii are in pixels and the cost does not depend on them.
// The destination may be the source.
// Rows and columns spread through `parallel` when given; the result is the same either way.
void blurImage(const ImageBuffer& source, ImageBuffer& destination, double radiusX, double radiusY,
               const RowParallel& parallel = {});

// Blur along a line through each pixel (angle 0 along the rows, 90 along the columns).
// Rows spread through `parallel` when given, here and in radialBlur; the result is the same either way.
void directionalBlur(const ImageBuffer& source, ImageBuffer& destination, double angleDegrees, double length,
                     const RowParallel& parallel = {});

// Zoom blur toward `centre` over the fraction `amount` (0..1) of the way.
void radialBlur(const ImageBuffer& source, ImageBuffer& destination, Vec2 centre, double amount,
                const RowParallel& parallel = {});

// Square cells of their average colour, the grid anchored at the picture's middle.
void mosaicImage(const ImageBuffer& source, ImageBuffer& destination, double cellSize);

// The scale factor lensWarp takes, from the Lens node's scale in percent.
double lensScaleFactor(double scalePercent);

// Radial bulge (positive amounts) or pinch within `radius` of `centre`, then a zoom of the whole
// picture by `scaleFactor` about its middle.
void lensWarp(const ImageBuffer& source, ImageBuffer& destination, Vec2 centre, double radius, double amountX,
              double amountY, double curve, double pixelAspect, double scaleFactor,
              const RowParallel& parallel = {});

// Unsharp mask of the colour channels; alpha is left alone. Rows spread through `parallel` when
// given, as in lensWarp; the result is the same either way.
void sharpenImage(const ImageBuffer& source, ImageBuffer& destination, double amount, double radius,
                  double threshold, const RowParallel& parallel = {});

// The band radius, in whole pixels (1..1000), that fillFromEdges uses for a band width.
int edgeBandRadius(double bandWidth);

// Fills the transparent and partly transparent pixels of `picture`, in place, with colour pulled in
// from the opaque pixels within the band around them. Each pass runs through `parallel` (an empty
// function runs it on the calling thread).
void fillFromEdges(ImageBuffer& picture, double bandWidth, const RowParallel& parallel);

// Bilinear read at (px, py) in pixel-centre units (a pixel's centre at column + 0.5, row + 0.5);
// positions beyond the edges repeat the edge pixels. Writes four floats. The picture must hold at
// least one pixel.
inline void sample(const ImageBuffer& picture, double px, double py, float* out) {
  const int w = picture.width;
  const int h = picture.height;
  double u = px - 0.5;
  double v = py - 0.5;
  // Written so that a NaN lands on the first pixel instead of reaching the integer conversion.
  u = u > 0.0 ? (u < w - 1 ? u : w - 1) : 0.0;
  v = v > 0.0 ? (v < h - 1 ? v : h - 1) : 0.0;
  const int x0 = static_cast<int>(u);
  const int y0 = static_cast<int>(v);
  const float fx = static_cast<float>(u - x0);
  const float fy = static_cast<float>(v - y0);
  const int x1 = x0 + 1 < w ? x0 + 1 : w - 1;
  const int y1 = y0 + 1 < h ? y0 + 1 : h - 1;
  const float* p00 = picture.at(x0, y0);
  const float* p10 = picture.at(x1, y0);
  const float* p01 = picture.at(x0, y1);
  const float* p11 = picture.at(x1, y1);
  for (int c = 0; c < 4; ++c)
    out[c] = (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p10[c]) + fy * ((1.0f - fx) * p01[c] + fx * p11[c]);
}

}  // namespace nuvrel
