#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/image/CubeLut.h"

namespace nuvrel::testing {

// Where a colour falls in a table of n entries over min..max: the entry below it and how far on.
inline void plainLutPosition(float v, float min, float max, int n, int& i, float& f) {
  float t = (v - min) / (max - min);
  t = std::min(std::max(t, 0.0f), 1.0f) * float(n - 1);
  i = std::min(int(t), n - 2);
  f = t - float(i);
}

// The LUT lookup written out as plainly as it is defined: through the shaper's curves where there
// is one, then divide into the domain, clamp, and add the eight corners (two for 1D) with their
// weights. CubeLut::apply avoids the divisions and shares work between corners; this is what it
// must agree with, and what the benchmark times it against. Finite colours only.
inline void plainLutApply(const CubeLut& lut, float* rgb) {
  if (lut.shaperSize >= 2)
    for (int k = 0; k < 3; ++k) {
      int i;
      float f;
      plainLutPosition(rgb[k], lut.shaperMin[k], lut.shaperMax[k], lut.shaperSize, i, f);
      rgb[k] = (1 - f) * lut.shaper[3 * i + k] + f * lut.shaper[3 * (i + 1) + k];
    }
  const int n = lut.size;
  int i[3];
  float f[3];
  for (int k = 0; k < 3; ++k) plainLutPosition(rgb[k], lut.domainMin[k], lut.domainMax[k], n, i[k], f[k]);
  float out[3] = {0, 0, 0};
  if (!lut.is3D) {
    for (int k = 0; k < 3; ++k)
      out[k] = (1 - f[k]) * lut.table[3 * i[k] + k] + f[k] * lut.table[3 * (i[k] + 1) + k];
  } else {
    for (int dr = 0; dr < 2; ++dr)
      for (int dg = 0; dg < 2; ++dg)
        for (int db = 0; db < 2; ++db) {
          const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
          const std::size_t e = std::size_t((i[0] + dr) + (i[1] + dg) * n + (i[2] + db) * n * n);
          for (int c = 0; c < 3; ++c) out[c] += w * lut.table[3 * e + c];
        }
  }
  for (int k = 0; k < 3; ++k) rgb[k] = out[k];
}

}  // namespace nuvrel::testing
