#pragma once

#include <cstdint>
#include <vector>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// A picked colour in the qualifier's model: hue in degrees (0 <= hue < 360), saturation and
// Rec. 709 luminance in 0..1.
struct Hsl {
  double hue = 0.0;
  double saturation = 0.0;
  double luminance = 0.0;
};

// One channel of the HSL qualifier. A hue range runs upwards from `low` to `high` round the
// circle (degrees), so `high` below `low` wraps through 0; saturation and luminance use 0..1.
struct QualifierRange {
  bool enabled = false;
  double low = 0.0;
  double high = 0.0;
  double lowSoft = 0.0;
  double highSoft = 0.0;
};

// The qualifier's colour model of a straight RGB colour.
Hsl qualifierHsl(double r, double g, double b);

// How much `value` lies inside the range: 1 inside, a smooth falloff across the soft edges, 0
// beyond them (and for a value that is not a number). A disabled range passes everything.
double qualifyChannel(const QualifierRange& range, double value, bool isHue);

// Sets the three ranges from picked samples; with `add`, enabled channels grow to take them in.
void fitQualifier(const std::vector<Hsl>& samples, bool add, QualifierRange& hue, QualifierRange& sat,
                  QualifierRange& lum);

// Narrows one edge of one range so the selected samples fall outside; false when nothing moves.
bool subtractQualifier(const std::vector<Hsl>& samples, QualifierRange& hue, QualifierRange& sat,
                       QualifierRange& lum);

struct KeySettings {
  std::int32_t method = 0;  // 0 colour difference, 1 HSL qualifier
  float keyColor[3] = {0.0f, 1.0f, 0.0f};
  double gain = 1.0;
  double balance = 0.5;
  QualifierRange hue;
  QualifierRange sat;
  QualifierRange lum;
  double preBlur = 0.0;
  double cleanBackground = 0.0;
  double cleanForeground = 0.0;
  double blackClip = 0.0;
  double whiteClip = 1.0;
  double cleanBlack = 0.0;
  double cleanWhite = 0.0;
  double shrinkGrow = 0.0;
  double soften = 0.0;
  double inOutRatio = 0.0;
  double despill = 1.0;
  bool invert = false;
  // 0 keyed foreground, 1 matte, 2 despilled source, 3 the selected part
  std::int32_t output = 0;
  // 0 result, 1 alpha, 2 inner, 3 outer, 4 original
  std::int32_t preview = 0;
};

// Pulls a matte from `source` and writes the chosen output into `destination` (another buffer),
// which is reset to the source's size first.
// Rows spread through `parallel` when given; the result is the same either way.
void keyImage(const ImageBuffer& source, ImageBuffer& destination, const KeySettings& settings,
              const RowParallel& parallel = {});

// The keyers' plane helpers. A plane's value (x, y) sits at (y * width + x) * stride, so one
// channel of an interleaved array can be worked on alone.

// Three box passes along the rows, then three along the columns, of box radius `radius`, edges
// repeated. Costs the same per value whatever the radius.
// Row groups and column strips spread through `parallel` when given, here and in growShrink; the
// result is the same either way.
void blurPlane(float* plane, int width, int height, int stride, int radius, const RowParallel& parallel = {});

// Each value becomes the largest (amount > 0) or smallest (amount < 0) of the (2|amount| + 1)
// square around it, clipped to the picture. Costs the same per value whatever the amount.
void growShrink(float* matte, int width, int height, int amount, const RowParallel& parallel = {});

}  // namespace nuvrel
