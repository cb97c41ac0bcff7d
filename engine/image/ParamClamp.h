#pragma once

#include <algorithm>
#include <cmath>

namespace nuvrel {

// Picture operations take parameters straight from stored graphs and host sliders; these helpers
// turn any double into a safe one before it is used or converted to an integer.

// `v` when finite, else `fallback`.
inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// `v` clamped to lo..hi when finite, else `fallback`.
inline double clampOr(double v, double lo, double hi, double fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Nearest whole number, halves away from zero, of a value the caller has already bounded.
inline int roundToInt(double boundedValue) { return static_cast<int>(std::round(boundedValue)); }

// The pixel aspect rule of the geometric operations: used only strictly between 0.1 and 10.
inline double effectiveAspect(double aspect) { return aspect > 0.1 && aspect < 10.0 ? aspect : 1.0; }

}  // namespace nuvrel
