#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/image/CubeLut.h"

namespace nuvrel::testing {

// The LUT lookup written out as plainly as it is defined: divide into the domain, clamp, and add
// the eight corners (two for 1D) with their weights. CubeLut::apply avoids the divisions and
// shares work between corners; this is what it must agree with, and what the benchmark times it
// against. Finite colours only.
inline void plainLutApply(const CubeLut& lut, float* rgb) {
  const int n = lut.size;
  int i[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    float t = (rgb[k] - lut.domainMin[k]) / (lut.domainMax[k] - lut.domainMin[k]);
    t = std::min(std::max(t, 0.0f), 1.0f) * float(n - 1);
    i[k] = std::min(int(t), n - 2);
    f[k] = t - float(i[k]);
  }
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
