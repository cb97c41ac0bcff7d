// Push-pull hole filling on a picture pyramid, restricted to a band around the holes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/image/Filters.h"

namespace nuvrel {

namespace {

// Alpha below this marks a hole when the band is built. The final blend works from the exact 1 -
// alpha instead, so a pixel at 0.9995 starts no band of its own but is still topped up if it lies
// in one.
constexpr float kOpaqueAlpha = 0.999f;

// Marks every row position within r columns of a hole, by a running count along the row.
void widenRow(const std::uint8_t* holes, std::uint8_t* out, int n, int r) {
  // The count covers x - r to x + r, so the cost does not grow with r: with r = 2, a hole at 5
  // marks 3 to 7. `out` must not be `holes`, whose old values are read again as they leave the
  // window.
  int count = 0;
  for (int x = 0; x <= std::min(r, n - 1); ++x) count += holes[x];
  for (int x = 0; x < n; ++x) {
    out[x] = count > 0;
    if (x + r + 1 < n) count += holes[x + r + 1];
    if (x - r >= 0) count -= holes[x - r];
  }
}

// The same along the columns [c0, c1), swept row by row with one running count per column.
void widenColumns(const std::uint8_t* rowMask, std::uint8_t* band, int w, int h, int r, int c0, int c1,
                  std::vector<int>& counts) {
  // Each caller clears and uses only its own columns of the shared `counts`, so column ranges can
  // run side by side.
  std::fill(counts.begin() + c0, counts.begin() + c1, 0);
  const std::size_t stride = std::size_t(w);
  for (int y = 0; y <= std::min(r, h - 1); ++y)
    for (int x = c0; x < c1; ++x) counts[x] += rowMask[y * stride + x];
  for (int y = 0; y < h; ++y) {
    for (int x = c0; x < c1; ++x) band[y * stride + x] = counts[x] > 0;
    if (y + r + 1 < h)
      for (int x = c0; x < c1; ++x) counts[x] += rowMask[(y + r + 1) * stride + x];
    if (y - r >= 0)
      for (int x = c0; x < c1; ++x) counts[x] -= rowMask[(y - r) * stride + x];
  }
}

// Halves a level: coarse pixel x is centred on fine pixel 2x, and neighbours off the picture are
// skipped.
void pullLevel(const ImageBuffer& fine, ImageBuffer& coarse, int y0, int y1) {
  static constexpr float kWeight[3] = {0.5f, 1.0f, 0.5f};
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < coarse.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < 3; ++j) {
        const int fy = 2 * y - 1 + j;
        if (fy < 0 || fy >= fine.height) continue;
        for (int i = 0; i < 3; ++i) {
          const int fx = 2 * x - 1 + i;
          if (fx < 0 || fx >= fine.width) continue;
          const float wgt = kWeight[i] * kWeight[j];
          const float* p = fine.at(fx, fy);
          for (int c = 0; c < 4; ++c) sum[c] += wgt * p[c];
        }
      }
      float* out = coarse.at(x, y);
      const float a = sum[3];
      // The weights total 4, so alpha can sum to 4. Above 1, dividing colour and alpha alike caps
      // coverage at 1 and keeps the colour; a lower sum stays as partial coverage, such as 0.25
      // from one opaque corner.
      for (int c = 0; c < 4; ++c) out[c] = a > 1.0f ? sum[c] / a : sum[c];
    }
  }
}

// Needs a separate `out`, because neighbouring pixels still read the unsmoothed values. Edge
// pixels repeat, so the weights always total 16.
void smoothLevel(const ImageBuffer& level, ImageBuffer& out, int y0, int y1) {
  static constexpr float kWeight[3] = {1.0f, 2.0f, 1.0f};
  const int w = level.width;
  const int h = level.height;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < 3; ++j) {
        const int sy = std::clamp(y - 1 + j, 0, h - 1);
        for (int i = 0; i < 3; ++i) {
          const int sx = std::clamp(x - 1 + i, 0, w - 1);
          const float wgt = kWeight[i] * kWeight[j];
          const float* p = level.at(sx, sy);
          for (int c = 0; c < 4; ++c) sum[c] += wgt * p[c];
        }
      }
      float* o = out.at(x, y);
      for (int c = 0; c < 4; ++c) o[c] = sum[c] / 16.0f;
    }
  }
}

void pushLevel(const ImageBuffer& smoothed, ImageBuffer& level, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < level.width; ++x) {
      float up[4];
      // Index (x / 2, y / 2) of the coarser level, in the pixel-centre units of the shared read.
      sample(smoothed, x * 0.5 + 0.5, y * 0.5 + 0.5, up);
      float* p = level.at(x, y);
      // The coarser colour goes underneath, only into the coverage this pixel lacks: alpha 0.75
      // takes a quarter of it, and full alpha takes none.
      const float open = std::clamp(1.0f - p[3], 0.0f, 1.0f);
      for (int c = 0; c < 4; ++c) p[c] += up[c] * open;
    }
  }
}

}  // namespace

int edgeBandRadius(double bandWidth) {
  // Clamping before the conversion keeps the int in range. A width of 0 still gives 1, and 2.5
  // gives 3.
  if (!std::isfinite(bandWidth)) return 1;
  const double r = std::round(std::clamp(bandWidth, 0.0, 1000.0));
  return std::clamp(int(r), 1, 1000);
}

// Copies the band around the holes into level 0, pulls it down to a single pixel, then pushes
// colour back up from coarse to fine and blends level 0 under the picture.
void fillFromEdges(ImageBuffer& picture, double bandWidth, const RowParallel& parallel) {
  const int w = picture.width;
  const int h = picture.height;
  if (w < 1 || h < 1 || picture.pixels.size() < picture.pixelCount() * 4) return;
  const std::size_t count = picture.pixelCount();
  bool anyOpen = false;
  for (std::size_t i = 0; i < count && !anyOpen; ++i) anyOpen = picture.pixels[i * 4 + 3] < 1.0f;
  if (!anyOpen) return;
  const int r = edgeBandRadius(bandWidth);

  std::vector<std::uint8_t> holes(count);
  std::vector<std::uint8_t> rowMask(count);
  forEachRowRange(parallel, h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = picture.row(y);
      std::uint8_t* hole = holes.data() + std::size_t(y) * w;
      for (int x = 0; x < w; ++x) hole[x] = p[std::size_t(x) * 4 + 3] < kOpaqueAlpha;
      widenRow(hole, rowMask.data() + std::size_t(y) * w, w, r);
    }
  });
  // The column pass reads only `rowMask`, so it can overwrite this storage.
  std::vector<std::uint8_t>& band = holes;  // the hole mask is not needed any longer
  std::vector<int> counts(std::size_t(w), 0);
  forEachRowRange(parallel, w, [&](int c0, int c1) {
    widenColumns(rowMask.data(), band.data(), w, h, r, c0, c1, counts);
  });
  rowMask = {};

  std::vector<ImageBuffer> levels;
  levels.emplace_back(w, h);
  forEachRowRange(parallel, h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* in = picture.row(y);
      float* out = levels[0].row(y);
      const std::uint8_t* b = band.data() + std::size_t(y) * w;
      for (int x = 0; x < w; ++x)
        if (b[x])
          for (int c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] = in[std::size_t(x) * 4 + c];
    }
  });
  band = {};

  // Odd sizes round up, so 5x3 goes to 3x2, 2x1 and 1x1.
  while (levels.back().width > 1 || levels.back().height > 1) {
    const ImageBuffer& fine = levels.back();
    ImageBuffer coarse((fine.width + 1) / 2, (fine.height + 1) / 2);
    forEachRowRange(parallel, coarse.height, [&](int y0, int y1) { pullLevel(fine, coarse, y0, y1); });
    // Growing `levels` can invalidate `fine`, so this must come after its last use.
    levels.push_back(std::move(coarse));
  }
  // Coarse to fine, so each level draws on one already filled. A 1x1 picture has no coarser level
  // and skips the loop.
  for (int k = int(levels.size()) - 2; k >= 0; --k) {
    const ImageBuffer& coarse = levels[std::size_t(k) + 1];
    ImageBuffer smoothed(coarse.width, coarse.height);
    forEachRowRange(parallel, coarse.height, [&](int y0, int y1) { smoothLevel(coarse, smoothed, y0, y1); });
    ImageBuffer& level = levels[std::size_t(k)];
    forEachRowRange(parallel, level.height, [&](int y0, int y1) { pushLevel(smoothed, level, y0, y1); });
  }

  const ImageBuffer& filled = levels[0];
  forEachRowRange(parallel, h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* f = filled.row(y);
      float* p = picture.row(y);
      for (int x = 0; x < w; ++x) {
        const float* fp = f + std::size_t(x) * 4;
        float* pp = p + std::size_t(x) * 4;
        const float A = fp[3];
        // Without coverage there is no colour to divide out, so the pixel stays as it was; a NaN
        // alpha also lands here.
        if (!(A > 1e-6f)) continue;
        const float e = std::max(1.0f - pp[3], 0.0f);
        // Dividing by A gives the fill's straight colour, and e scales it to the missing coverage.
        // With picture alpha 0.25 and a fill of 0.3 at A = 0.6, this adds 0.5 * 0.75 = 0.375, and
        // alpha becomes 1.
        for (int c = 0; c < 3; ++c) pp[c] += fp[c] / A * e;
        pp[3] += e;
      }
    }
  });
}

}  // namespace nuvrel
