#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/image/Curves.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// A hue curve is a Curve whose x is the hue as a fraction of the circle (0 red, 1/3 green, 2/3
// blue, periodic with period 1) and whose y is in 0..1, 0.5 meaning no change.

// The three curves of a Color Warper node, in the order its tables are kept.
enum class HueCurve : int { HueVsHue = 0, HueVsSaturation = 1, HueVsLuminance = 2 };
constexpr int kHueCurveCount = 3;

// "Hue vs Hue", "Hue vs Saturation", "Hue vs Luminance"; "" for any other value.
const char* hueCurveName(int curve);

// Finite points, y clamped, x wrapped into 0..1, sorted, neighbours (and the two across the seam)
// more than 1e-6 apart.
Curve tidyHueCurve(const Curve& curve);
bool isIdentityHueCurve(const Curve& curve);

// The periodic monotone cubic through the tidied points at any hue (wrapped into 0..1).
double hueCurveValue(const Curve& curve, double hue);
// The curve at hues i / size, i = 0 .. size - 1 (at least one entry).
std::vector<float> hueCurveLut(const Curve& curve, int size);

// A hue curve's change at full weight sampled round the circle: the turn in radians for Hue vs
// Hue, the gain less 1 for the others. Empty means off.
struct HueCurveTable {
  std::vector<float> values;

  bool empty() const { return values.empty(); }
  // Linear lookup that wraps from the last entry to the first.
  float sample(float hue) const;
};

struct HueCurveTables {
  std::array<HueCurveTable, kHueCurveCount> tables;
  bool identity() const;
};

HueCurveTables hueCurveTables(const std::array<Curve, kHueCurveCount>& curves, int size);

// Hue (0 <= hue < 1) and chroma of a straight RGB colour on the opponent axes.
void hueAndChroma(const float* rgb, float& hue, float& chroma);
// The weight the curves act with on a colour of that chroma: 0 for greys, 1 from 0.15 up.
float hueCurveWeight(float chroma);
// The fully saturated colour of a hue, smallest channel 0 and largest 1.
void hueSpectrumColor(double hue, float* rgb);

// Warps one premultiplied pixel; `out` may be `in`.
void hueCurvesPixel(const HueCurveTables& tables, const float* in, float* out);
// hueCurvesPixel over every host pixel, in place.
void applyHueCurves(ImageBuffer& picture, const HueCurveTables& tables);

// The hue-curve panel's edits (at most 32 points, kept sorted by hue).
int addHueCurvePoint(Curve& curve, double hue, double y);
int moveHueCurvePoint(Curve& curve, int index, double hue, double y);
bool removeHueCurvePoint(Curve& curve, int index);
// A point at the hue plus two neighbours 20 degrees away that pin the curve's shape around it.
int addHuePoints(Curve& curve, double hue);

// Chroma (capped at 1) summed per degree of hue.
struct HueHistogram {
  float bins[360] = {};
  std::int32_t samples = 0;
};

HueHistogram hueHistogram(const ImageBuffer& picture, int maxSamples);

}  // namespace nuvrel
