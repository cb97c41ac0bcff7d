#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// One control point of a colour or hue curve: input x, output y.
struct CurvePoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// Control points as stored or edited: not necessarily sorted, in range or finite until tidied.
using Curve = std::vector<CurvePoint>;

// The five curves of a Curves node, in the order of its parametric parameter's dimensions.
enum class CurveChannel : int { Rgb = 0, Red = 1, Green = 2, Blue = 3, Luminance = 4 };
constexpr int kCurveChannelCount = 5;

// "RGB", "Red", "Green", "Blue", "Luminance"; "" for any other value.
const char* curveChannelName(int channel);

Curve identityCurve();
// Finite points clamped to 0..1, sorted by x, neighbours more than 1e-6 apart.
Curve tidyCurve(const Curve& curve);
bool isIdentityCurve(const Curve& curve);

// The natural cubic spline through the tidied points, flat beyond its ends, sampled at `size`
// evenly spaced inputs from 0 to 1 (at least 2).
std::vector<float> curveLut(const Curve& curve, int size);
double curveValue(const Curve& curve, double x);
// The curve between a (t = 0) and b (t = 1).
Curve blendCurves(const Curve& a, const Curve& b, double t);

// One sampled curve. Empty values mean the identity: the table is off and never read.
struct CurveTable {
  std::vector<float> values;
  float slopeLow = 0.0f;   // how the curve continues below input 0
  float slopeHigh = 0.0f;  // and above input 1

  bool empty() const { return values.empty(); }
  // Linear lookup; inputs beyond 0..1 follow the end slopes rather than clip. A NaN reads the
  // low end and never becomes an index.
  float sample(float v) const {
    const std::size_t n = values.size();
    if (!(v > 0.0f)) return slopeLow != 0.0f ? values[0] + v * slopeLow : values[0];
    if (v >= 1.0f) return slopeHigh != 0.0f ? values[n - 1] + (v - 1.0f) * slopeHigh : values[n - 1];
    const float p = v * float(n - 1);
    const std::size_t i = std::size_t(p) < n - 2 ? std::size_t(p) : n - 2;
    return values[i] + (values[i + 1] - values[i]) * (p - float(i));
  }
};

CurveTable curveTable(const Curve& curve, int size);

struct CurveTables {
  std::array<CurveTable, kCurveChannelCount> tables;
  // What the RGB and channel curves do is kept only as a change of luminance.
  bool toneOnly = false;

  bool identity() const;
};

CurveTables curveTables(const std::array<Curve, kCurveChannelCount>& curves, bool toneOnly, int size);

// Curves one premultiplied RGBA pixel; `out` may be `in`. Alpha never changes.
void curvesPixel(const CurveTables& tables, const float* in, float* out);
// curvesPixel over every host pixel, in place.
void applyCurves(ImageBuffer& picture, const CurveTables& tables);

// The curves panel's edits (curve sorted by x, at most 16 points). See the .cpp for refusals.
int addCurvePoint(Curve& curve, double x, double y);
bool moveCurvePoint(Curve& curve, int index, double x, double y);
bool removeCurvePoint(Curve& curve, int index);

// Counts of straight colour behind the curves panel: blocks red, green, blue, luminance.
struct ImageHistogram {
  std::int32_t counts[4][256] = {};
  std::int32_t samples = 0;
};

// Reads at most about `maxSamples` pixels (all of them when it is 0 or less).
ImageHistogram imageHistogram(const ImageBuffer& picture, int maxSamples);

}  // namespace nuvrel
