#pragma once

#include <cstdint>

namespace nuvrel {

// The layer blend modes. The numbers are what the mode parameters of stored graphs hold, so the
// order is part of the stored format: never reorder or insert.
enum class BlendMode : std::int32_t {
  Normal = 0,
  Dissolve = 1,
  Darken = 2,
  Multiply = 3,
  ColorBurn = 4,
  LinearBurn = 5,
  DarkerColor = 6,
  Lighten = 7,
  Screen = 8,
  ColorDodge = 9,
  LinearDodge = 10,
  LighterColor = 11,
  Overlay = 12,
  SoftLight = 13,
  HardLight = 14,
  VividLight = 15,
  LinearLight = 16,
  PinLight = 17,
  HardMix = 18,
  Difference = 19,
  Exclusion = 20,
  Subtract = 21,
  Divide = 22,
  Hue = 23,
  Saturation = 24,
  Color = 25,
  Luminosity = 26,
};

inline constexpr int kBlendModeCount = 27;

// Display name of a mode; any value outside the enumeration reads as "Normal".
const char* blendModeName(BlendMode mode);

// Composites the straight foreground `fg` over the straight background `bg` into `out` (four
// floats each; `out` may be `bg`). `opacity` scales the foreground's coverage; x and y place the
// pixel for Dissolve's fixed noise pattern. Unknown modes blend as Normal.
void blendPixel(BlendMode mode, const float* bg, const float* fg, float opacity, float* out, int x, int y);

// The same for premultiplied pixels; the result is premultiplied. `out` may be `bg`.
void blendPixelPremultiplied(BlendMode mode, const float* bg, const float* fg, float opacity, float* out,
                             int x, int y);

// One row of premultiplied pixels: `count` pixels starting at column x0 of row y. The mode is chosen
// once for the row, so this is the form for whole pictures; each pixel gets exactly what
// blendPixelPremultiplied gives it. `out` may be `bg`.
void blendRowPremultiplied(BlendMode mode, const float* bg, const float* fg, float opacity, float* out,
                           int count, int x0, int y);

// Luminosity of three floats (red, green, blue) with the weights 0.3, 0.59, 0.11.
float blendLum(const float* rgb);

// Writes to `out` the colour `rgb` moved to luminosity `lum` and clipped into gamut. Only three floats
// of `out` are written; `out` may be `rgb`.
void blendSetLum(const float* rgb, float lum, float* out);

}  // namespace nuvrel
