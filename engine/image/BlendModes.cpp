/*
 * Blends a foreground RGBA pixel over a background one, in straight or premultiplied form, singly
 * or by the row. Premultiplied pixels are first divided by their alpha, since the mode formulas
 * work on straight colour; blendStraight then picks the blended colour, weighs it by both
 * coverages, and the result is multiplied by its new alpha. Modes either treat each channel alone
 * or mix hue, saturation and luminance of the whole colour. A mode outside the known range is
 * drawn as Normal. No state is kept between calls.
 */
#include "engine/image/BlendModes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/image/CpuClones.h"

namespace nuvrel {

namespace {

// Indexed by the mode's integer value, so the order must match BlendMode. Entry 0 doubles as the
// name of unknown modes.
constexpr std::array<const char*, kBlendModeCount> kBlendModeNames = {"Normal",
                                                                      "Dissolve",
                                                                      "Darken",
                                                                      "Multiply",
                                                                      "Color Burn",
                                                                      "Linear Burn",
                                                                      "Darker Color",
                                                                      "Lighten",
                                                                      "Screen",
                                                                      "Color Dodge",
                                                                      "Linear Dodge (Add)",
                                                                      "Lighter Color",
                                                                      "Overlay",
                                                                      "Soft Light",
                                                                      "Hard Light",
                                                                      "Vivid Light",
                                                                      "Linear Light",
                                                                      "Pin Light",
                                                                      "Hard Mix",
                                                                      "Difference",
                                                                      "Exclusion",
                                                                      "Subtract",
                                                                      "Divide",
                                                                      "Hue",
                                                                      "Saturation",
                                                                      "Color",
                                                                      "Luminosity"};

// Guards both tables below, which are indexed by the mode without a check of their own.
bool isKnownMode(BlendMode mode) {
  const auto v = static_cast<std::int32_t>(mode);
  return v >= 0 && v < kBlendModeCount;
}

// A coverage that is not a number counts as no coverage, so a broken value never spreads NaN.
inline float clampUnit(float v) {
  // The negated test is what catches NaN: every comparison with it is false, so `v <= 0.0f` would
  // let it through.
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// The weights add up to 1, so adding d to all three channels moves the result by d; setLum3 relies
// on this.
inline float lum3(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Shifts all channels equally to reach luminance l, then squeezes them towards L if one left 0 to
// 1. Red (1, 0, 0) with l = 0.59 shifts by 0.29 to (1.29, 0.29, 0.29), then shrinks to about (1,
// 0.414, 0.414), still of luminance 0.59.
inline void setLum3(const float* c, float l, float* out) {
  const float d = l - lum3(c);
  float r[3] = {c[0] + d, c[1] + d, c[2] + d};
  // Both corrections measure the colour as it stood before either of them.
  const float L = lum3(r);
  const float n = std::min({r[0], r[1], r[2]});
  const float x = std::max({r[0], r[1], r[2]});
  // Scaling the distances from L by L / (L - n) lands the lowest channel on 0 and leaves the
  // luminance alone. The 1e-6 margin keeps the divisor away from zero.
  if (n < 0.0f && L - n > 1e-6f) {
    for (float& v : r) v = L + (v - L) * L / (L - n);
  }
  if (x > 1.0f && x - L > 1e-6f) {
    for (float& v : r) v = L + (v - L) * (1.0f - L) / (x - L);
  }
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

inline float sat3(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the channels so that the lowest is 0 and the highest is s, keeping the middle one's
// relative place. (0.2, 0.8, 0.5) with s = 0.3 gives (0, 0.3, 0.15).
inline void setSat3(const float* c, float s, float* out) {
  int hi = 0;
  int lo = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // The indices agree only when no channel differs: a grey has no hue to stretch, and the division
  // below would be by zero.
  if (hi == lo) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  // The three indices add up to 3, so the remaining one is found by subtraction.
  const int mid = 3 - hi - lo;
  const float mv = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
  out[hi] = s;
  out[lo] = 0.0f;
  out[mid] = mv;
}

inline float screen(float b, float s) { return b + s - b * s; }

inline float colorBurn(float b, float s) {
  // Tested before s, so a white backdrop stays white even under a black source.
  if (b >= 1.0f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - std::min(1.0f, (1.0f - b) / s);
}

inline float colorDodge(float b, float s) {
  // Tested before s, so a black backdrop stays black even under a white source.
  if (b <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return std::min(1.0f, b / (1.0f - s));
}

// Each half of s is stretched to the full range: 0.25 burns with 0.5, 0.75 dodges with 0.5.
inline float vividLight(float b, float s) {
  return s <= 0.5f ? colorBurn(b, 2.0f * s) : colorDodge(b, 2.0f * s - 1.0f);
}

// Blends one channel, backdrop b with source s. Results are not held to 0 to 1: LinearDodge can
// pass 1, Subtract can fall below 0. Normal takes the default branch, which returns the source.
inline float separable(BlendMode mode, float b, float s) {
  switch (mode) {
    case BlendMode::Darken:
      return std::min(b, s);
    case BlendMode::Multiply:
      return b * s;
    case BlendMode::ColorBurn:
      return colorBurn(b, s);
    case BlendMode::LinearBurn:
      return std::max(0.0f, b + s - 1.0f);
    case BlendMode::Lighten:
      return std::max(b, s);
    case BlendMode::Screen:
      return screen(b, s);
    case BlendMode::ColorDodge:
      return colorDodge(b, s);
    case BlendMode::LinearDodge:
      return b + s;
    case BlendMode::Overlay:
      return b <= 0.5f ? s * (2.0f * b) : screen(s, 2.0f * b - 1.0f);
    case BlendMode::SoftLight: {
      if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
      // The two curves meet at b = 0.25, where both give 0.5, so there is no step between them.
      const float d = b <= 0.25f ? ((16.0f * b - 12.0f) * b + 4.0f) * b : std::sqrt(std::max(0.0f, b));
      return b + (2.0f * s - 1.0f) * (d - b);
    }
    case BlendMode::HardLight:
      return s <= 0.5f ? b * (2.0f * s) : screen(b, 2.0f * s - 1.0f);
    case BlendMode::VividLight:
      return vividLight(b, s);
    case BlendMode::LinearLight:
      return b + 2.0f * s - 1.0f;
    case BlendMode::PinLight:
      return s <= 0.5f ? std::min(b, 2.0f * s) : std::max(b, 2.0f * s - 1.0f);
    case BlendMode::HardMix:
      return vividLight(std::clamp(b, 0.0f, 1.0f), std::clamp(s, 0.0f, 1.0f)) < 0.5f ? 0.0f : 1.0f;
    case BlendMode::Difference:
      return std::fabs(b - s);
    case BlendMode::Exclusion:
      return b + s - 2.0f * b * s;
    case BlendMode::Subtract:
      return b - s;
    case BlendMode::Divide:
      // Avoids dividing by zero: black over black stays 0, anything brighter becomes 1.
      if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
      return b / s;
    default:
      return s;
  }
}

// The blended colour B of two straight colours.
inline void blendedColour(BlendMode mode, const float* b, const float* s, float* B) {
  switch (mode) {
    case BlendMode::DarkerColor: {
      const float* c = lum3(b) < lum3(s) ? b : s;
      B[0] = c[0], B[1] = c[1], B[2] = c[2];
      return;
    }
    case BlendMode::LighterColor: {
      const float* c = lum3(b) > lum3(s) ? b : s;
      B[0] = c[0], B[1] = c[1], B[2] = c[2];
      return;
    }
    case BlendMode::Hue: {
      float t[3];
      // Saturation goes first because setSat3 changes the luminance, which setLum3 then restores
      // to the backdrop's.
      setSat3(s, sat3(b), t);
      setLum3(t, lum3(b), B);
      return;
    }
    case BlendMode::Saturation: {
      float t[3];
      setSat3(b, sat3(s), t);
      setLum3(t, lum3(b), B);
      return;
    }
    case BlendMode::Color:
      setLum3(s, lum3(b), B);
      return;
    case BlendMode::Luminosity:
      setLum3(b, lum3(s), B);
      return;
    default:
      for (int c = 0; c < 3; ++c) B[c] = separable(mode, b[c], s[c]);
  }
}

// Dissolve's coverage noise: a fixed hash of the pixel position, so the pattern stands still.
inline float dissolveNoise(int x, int y) {
  // Unsigned arithmetic wraps by definition, so negative coordinates and large products are well
  // defined.
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // Both operands fit in 24 bits, so the result is at least 0 and below 1. Full coverage therefore
  // passes the `<` test at every pixel, and zero coverage at none.
  return float((h & 0xFFFFFFu) ^ (h >> 16)) * (1.0f / 16777216.0f);
}

// Takes and returns straight colour; opacity scales only the foreground's alpha. Inlining is
// forced so that the constant mode from blendRow reaches the switches. The output is written last,
// so it may be the same array as an input.
__attribute__((always_inline)) inline void blendStraight(BlendMode mode, const float* bg, const float* fg,
                                                         float opacity, float* out, int x, int y) {
  float as = clampUnit(opacity * fg[3]);
  // Coverage becomes all or nothing per pixel, after which the plain Normal formula applies.
  if (mode == BlendMode::Dissolve) {
    as = dissolveNoise(x, y) < as ? 1.0f : 0.0f;
    mode = BlendMode::Normal;
  }
  float B[3];
  blendedColour(mode, bg, fg, B);
  const float ab = clampUnit(bg[3]);
  const float ao = ab * (1.0f - as) + as;
  float r[3] = {0.0f, 0.0f, 0.0f};
  // The mode counts only as far as the backdrop covers; over an empty one the foreground shows
  // unchanged. Multiply of 0.5 on an opaque 0.5 with coverage 0.5 gives 0.25 * 0.5 + 0.5 * 0.5 =
  // 0.375. When both are empty the colour stays black, avoiding 0 / 0.
  if (ao > 0.0f) {
    for (int c = 0; c < 3; ++c)
      r[c] = ((B[c] * ab + fg[c] * (1.0f - ab)) * as + bg[c] * ab * (1.0f - as)) / ao;
  }
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
  out[3] = ao;
}

inline void unpremultiply(const float* p, float* s) {
  const float a = p[3];
  // At or below this alpha the division would magnify rounding noise, so the colour is taken as
  // black while the alpha is kept.
  if (a > 1e-6f) {
    s[0] = p[0] / a, s[1] = p[1] / a, s[2] = p[2] / a;
  } else {
    s[0] = s[1] = s[2] = 0.0f;
  }
  s[3] = a;
}

__attribute__((always_inline)) inline void blendPremultiplied(BlendMode mode, const float* bg,
                                                              const float* fg, float opacity, float* out,
                                                              int x, int y) {
  float b[4];
  float s[4];
  unpremultiply(bg, b);
  unpremultiply(fg, s);
  float r[4];
  blendStraight(mode, b, s, opacity, r, x, y);
  out[0] = r[0] * r[3];
  out[1] = r[1] * r[3];
  out[2] = r[2] * r[3];
  out[3] = r[3];
}

using RowFunction = void (*)(const float*, const float*, float, float*, int, int, int);

// One row loop per mode, so the mode's branch is decided at compile time inside the loop.
template <int M>
NUVREL_AVX2_CLONES void blendRow(const float* bg, const float* fg, float opacity, float* out, int count,
                                 int x0, int y) {
  // The column x0 + i feeds Dissolve, so a row drawn in pieces keeps its pattern if each piece
  // passes its true x0.
  for (int i = 0; i < count; ++i) {
    const std::size_t o = std::size_t(i) * 4;
    blendPremultiplied(BlendMode(M), bg + o, fg + o, opacity, out + o, x0 + i, y);
  }
}

template <std::size_t... I>
constexpr std::array<RowFunction, sizeof...(I)> rowFunctions(std::index_sequence<I...>) {
  return {&blendRow<int(I)>...};
}

constexpr auto kRowFunctions = rowFunctions(std::make_index_sequence<kBlendModeCount>{});

}  // namespace

const char* blendModeName(BlendMode mode) {
  return isKnownMode(mode) ? kBlendModeNames[std::size_t(mode)] : kBlendModeNames[0];
}

void blendPixel(BlendMode mode, const float* bg, const float* fg, float opacity, float* out, int x, int y) {
  blendStraight(isKnownMode(mode) ? mode : BlendMode::Normal, bg, fg, opacity, out, x, y);
}

void blendPixelPremultiplied(BlendMode mode, const float* bg, const float* fg, float opacity, float* out,
                             int x, int y) {
  blendPremultiplied(isKnownMode(mode) ? mode : BlendMode::Normal, bg, fg, opacity, out, x, y);
}

void blendRowPremultiplied(BlendMode mode, const float* bg, const float* fg, float opacity, float* out,
                           int count, int x0, int y) {
  // Falls back to entry 0, while the single-pixel functions name BlendMode::Normal; they agree
  // only as long as Normal has the value 0.
  const std::size_t index = isKnownMode(mode) ? std::size_t(mode) : 0;
  kRowFunctions[index](bg, fg, opacity, out, count, x0, y);
}

float blendLum(const float* rgb) { return lum3(rgb); }

// The result is built in a local array, so out may be rgb itself.
void blendSetLum(const float* rgb, float lum, float* out) { setLum3(rgb, lum, out); }

}  // namespace nuvrel
