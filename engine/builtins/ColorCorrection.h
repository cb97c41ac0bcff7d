#pragma once

// Color Correction's grade, worked out once from the node's parameters and applied per pixel in
// double precision on the CPU pass; the `qmColor` kernel applies the same grade in float.

namespace nuvrel::builtins {

// The parameters of one frame as read, before they are made into a grade.
struct GradeSettings {
  double lift[2] = {0.0, 0.0}, gamma[2] = {0.0, 0.0}, gain[2] = {0.0, 0.0};  // wheels (x, y)
  double liftMaster = 0.0, gammaMaster = 1.0, gainMaster = 1.0;
  double exposure = 0.0;
  int exposureCurve = 0;
  double temperature = 0.0, tint = 0.0;
  bool doubleRange = false;  // "Temperature / tint range" is "Double"
  double contrast = 1.0, pivot = 0.33, saturation = 1.0;
  double hueShift = 0.0;
};

struct Grade {
  double lift[3], gamma[3], gain[3], warm[3];
  double contrast, pivot, saturation;
  double hue[9];  // row per output channel
  bool exposureOn;
  int exposureCurve;  // the "Exposure in" order: Rec.709, sRGB, Linear, LogC3, S-Log3, ACEScct
  double exposureGain;
  bool identity;
};

// Values a grade step may not leave: far beyond any picture, yet small enough that the steps after
// it cannot overflow float on the compute device, where an infinity would turn into NaN at the
// next multiply by 0 or sum of opposite infinities. Linear light inside the exposure step is held
// only near float's end, at the most the log curves encode back without overflowing float.
constexpr double kGradeLimit = 1e30;
constexpr double kLinearLimit = 5e37;

// Non-finite settings take their defaults, the others are held to ranges wide enough for any
// grade but narrow enough to keep the pixel arithmetic finite.
Grade makeGrade(const GradeSettings& settings);

// One curve's encoding of a value to linear light and back (sign kept where the curve says so).
double exposureToLinear(double v, int curve);
double exposureFromLinear(double l, int curve);

// Grades one premultiplied RGBA pixel; `out` may be `in`. The alpha is kept.
void gradePixel(const Grade& grade, const float* in, float* out);

// gradePixel over `count` pixels, with the same bits, leaving out the steps the grade makes exact
// identities: a gamma of 1, gain 1 with lift 0, no warmth, no hue shift.
void gradeSpan(const Grade& grade, const float* in, float* out, int count);

}  // namespace nuvrel::builtins
