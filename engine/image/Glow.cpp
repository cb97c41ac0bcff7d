#include "engine/image/Glow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/image/Filters.h"
#include "engine/image/ParamClamp.h"
#include "engine/model/PixelPool.h"

namespace nuvrel {

namespace {

constexpr int kMaxGlowLevels = 13;

// The fine level read around the point c = (2x + 1, 2y + 1): a 13-tap filter whose weights add to 1.
void downsample13(const ImageBuffer& fine, ImageBuffer& coarse, const RowParallel& parallel) {
  struct Tap {
    double dx, dy;
    float weight;
  };
  static constexpr Tap kTaps[13] = {{0, 0, 0.125f},   {1, 1, 0.125f},   {-1, -1, 0.125f},   {1, -1, 0.125f},
                                    {-1, 1, 0.125f},  {2, 0, 0.0625f},  {-2, 0, 0.0625f},   {0, 2, 0.0625f},
                                    {0, -2, 0.0625f}, {2, 2, 0.03125f}, {-2, -2, 0.03125f}, {2, -2, 0.03125f},
                                    {-2, 2, 0.03125f}};
  forEachRowRange(parallel, coarse.height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* out = coarse.row(y);
      for (int x = 0; x < coarse.width; ++x) {
        const double cx = 2.0 * x + 1.0;
        const double cy = 2.0 * y + 1.0;
        float sum[4] = {0, 0, 0, 0};
        float v[4];
        for (const Tap& t : kTaps) {
          sample(fine, cx + t.dx, cy + t.dy, v);
          for (int c = 0; c < 4; ++c) sum[c] += t.weight * v[c];
        }
        for (int c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] = sum[c];
      }
    }
  });
}

// tentUp reads a coarse level at a fine pixel (x, y) with a 3 x 3 tent of bilinear reads around
// the fine pixel's centre in coarse units, u = (x + 0.5) / 2 and v = (y + 0.5) / 2:
//   (4 S(u, v) + 2 (S(u - 1, v) + S(u + 1, v) + S(u, v - 1) + S(u, v + 1))
//    + S(u - 1, v - 1) + S(u + 1, v - 1) + S(u - 1, v + 1) + S(u + 1, v + 1)) / 16.
// A step of one coarse unit is a step of two fine pixels, so every read is S at (u of column
// x + 2i, v of row y + 2j). The reads of one fine row "key" (a row y + 2j) are made once into a
// line and shared by the three fine rows that use it; the sums keep the order above.
class TentUp {
 public:
  TentUp(const ImageBuffer& coarse, int width) : coarse_(coarse), width_(width) {
    for (Line& l : lines_) l.values.resize((std::size_t(width) + 4) * 4);
  }

  // One fine row of tentUp values, four floats a pixel, into `out`.
  void row(int y, float* out) {
    const float* below = line(y - 2);
    const float* here = line(y);
    const float* above = line(y + 2);
    for (int x = 0; x < width_; ++x) {
      // Column x + 2i of a line sits at index x + 2 + 2i.
      const std::size_t m = std::size_t(x) * 4;
      const std::size_t l = m, c = m + 8, r = m + 16;
      for (int ch = 0; ch < 4; ++ch) {
        float cross = 0.0f;
        cross += here[l + ch];
        cross += here[r + ch];
        cross += below[c + ch];
        cross += above[c + ch];
        float corner = 0.0f;
        corner += below[l + ch];
        corner += below[r + ch];
        corner += above[l + ch];
        corner += above[r + ch];
        out[m + ch] = (4.0f * here[c + ch] + 2.0f * cross + corner) / 16.0f;
      }
    }
  }

 private:
  struct Line {
    int key = std::numeric_limits<int>::min();
    std::vector<float> values;
  };

  // S at the v of fine row `key` for the fine columns -2 .. width + 1.
  const float* line(int key) {
    Line& l = lines_[std::size_t(((key % 6) + 6) % 6)];
    if (l.key != key) {
      l.key = key;
      const double v = (key + 0.5) * 0.5;
      for (int x = -2; x < width_ + 2; ++x)
        sample(coarse_, (x + 0.5) * 0.5, v, l.values.data() + std::size_t(x + 2) * 4);
    }
    return l.values.data();
  }

  const ImageBuffer& coarse_;
  int width_;
  // Six consecutive keys (y - 2 .. y + 3) never share a slot.
  std::array<Line, 6> lines_;
};

// level = level * weight + tentUp(coarser), or the source times its weight in the first case.
// Each band of rows reads the coarse lines it needs on its own.
void addTentUp(const ImageBuffer& base, float weight, const ImageBuffer* coarser, ImageBuffer& out,
               const RowParallel& parallel) {
  forEachRowRange(parallel, out.height, [&](int begin, int end) {
    std::vector<float> up(std::size_t(out.width) * 4, 0.0f);
    std::optional<TentUp> tent;
    if (coarser) tent.emplace(*coarser, out.width);
    for (int y = begin; y < end; ++y) {
      if (tent) tent->row(y, up.data());
      const float* in = base.row(y);
      float* o = out.row(y);
      for (std::size_t i = 0; i < std::size_t(out.width) * 4; ++i) o[i] = in[i] * weight + up[i];
    }
  });
}

}  // namespace

bool glowIdentity(const GlowSettings& settings) {
  return !(settings.intensity > 0.0) && settings.output == 0;
}

GlowKnee glowKnee(double threshold, double softness) {
  const double t = clampOr(threshold, 0.0, 1.0, 0.0);
  const double s = clampOr(softness, 0.0, 1.0, 0.0);
  const double k = t * s + 0.00001;
  return {float(t), float(t - k), float(2.0 * k), float(0.25 / k), float(1.0 / std::max(0.05, 1.0 - t))};
}

float glowPrefilter(float brightness, const GlowKnee& knee) {
  const float q = std::clamp(brightness - knee.low, 0.0f, knee.width);
  return std::max(brightness - knee.threshold, knee.scale * q * q) / std::max(brightness, 0.0001f) *
         knee.norm;
}

float glowToWorking(float value, bool linearLight) {
  if (!linearLight) return value;
  return std::copysign(std::pow(std::fabs(value), 2.4f), value);
}

float glowFromWorking(float value, bool linearLight) {
  if (!linearLight) return value;
  return std::copysign(std::pow(std::fabs(value), 1.0f / 2.4f), value);
}

GlowLevels glowLevels(double size, double spread, int width, int height) {
  GlowLevels plan;
  plan.widths.push_back(std::max(width, 1));
  plan.heights.push_back(std::max(height, 1));
  while ((plan.widths.back() > 1 || plan.heights.back() > 1) && int(plan.widths.size()) < kMaxGlowLevels) {
    plan.widths.push_back((plan.widths.back() + 1) / 2);
    plan.heights.push_back((plan.heights.back() + 1) / 2);
  }
  const int n = int(plan.widths.size());
  const double f = clampOr(spread, 0.0, 1.0, 0.8);
  const double r = clampOr(size, 0.01, 1000000.0, 50.0);
  const double h = std::log2(r / 2.2);
  std::vector<double> raw;
  if (n == 1) {
    raw = {1.0};
  } else if (h < 1.0) {
    const double l = std::max(h, 0.0);
    raw = l > 0.0 ? std::vector<double>{1.0 - l, l} : std::vector<double>{1.0};
  } else {
    const int e = int(std::ceil(h));  // h is at most log2(1e6 / 2.2), about 19
    const int count = e < n ? e + 1 : n;
    raw.assign(std::size_t(count), 0.0);
    for (int i = 1; i < count; ++i) raw[std::size_t(i)] = std::pow(f, i - 1);
    if (e < n) raw[std::size_t(e)] *= h - e + 1.0;
  }
  plan.lastLevel = int(raw.size()) - 1;
  plan.widths.resize(raw.size());
  plan.heights.resize(raw.size());
  double sum = 0.0;
  for (double v : raw) sum += v;
  plan.weights.assign(raw.size(), 0.0f);
  if (sum > 0.0) {
    for (std::size_t i = 0; i < raw.size(); ++i) plan.weights[i] = float(raw[i] / sum);
  } else {
    plan.weights[0] = 1.0f;
  }
  return plan;
}

namespace {

// The spread of a light that holds its pixels into `out`, a picture of the light's size that may be
// the light itself: the last step reads each light pixel just before it writes the same pixel.
void spreadInto(const ImageBuffer& light, ImageBuffer& destination, const GlowLevels& levels,
                const RowParallel& parallel) {
  const int L = std::min<int>(levels.lastLevel, int(levels.widths.size()) - 1);
  const auto weight = [&](int k) {
    return std::size_t(k) < levels.weights.size() ? levels.weights[std::size_t(k)] : 0.0f;
  };
  const float w0 = levels.weights.empty() ? 1.0f : levels.weights[0];
  if (L < 1) {
    addTentUp(light, w0, nullptr, destination, parallel);
    return;
  }
  // pyramid[k - 1] holds level k; level 0 is the light itself.
  std::vector<ImageBuffer> pyramid;
  pyramid.reserve(std::size_t(L));
  for (int k = 1; k <= L; ++k) {
    const ImageBuffer& fine = k == 1 ? light : pyramid.back();
    ImageBuffer coarse;
    resetUncleared(coarse, (fine.width + 1) / 2, (fine.height + 1) / 2);
    downsample13(fine, coarse, parallel);
    pyramid.push_back(std::move(coarse));
  }
  ImageBuffer& last = pyramid.back();
  const float wl = weight(L);
  for (float& v : last.pixels) v *= wl;
  for (int k = L - 1; k >= 1; --k) {
    ImageBuffer& level = pyramid[std::size_t(k) - 1];
    addTentUp(level, weight(k), &pyramid[std::size_t(k)], level, parallel);
  }
  addTentUp(light, w0, &pyramid[0], destination, parallel);
}

}  // namespace

void glowSpread(const ImageBuffer& light, ImageBuffer& destination, const GlowLevels& levels) {
  destination.reset(std::max(light.width, 0), std::max(light.height, 0));
  if (light.width < 1 || light.height < 1 || light.pixels.size() < light.pixelCount() * 4) return;
  spreadInto(light, destination, levels, {});
}

void glowImage(const ImageBuffer& source, ImageBuffer& destination, const GlowSettings& settings,
               const RowParallel& parallel) {
  const bool glowOnly = settings.output == 1;
  const int w = source.width;
  const int h = source.height;
  if (w < 1 || h < 1 || source.pixels.size() < source.pixelCount() * 4 ||
      (!glowOnly && !(settings.intensity > 0.0))) {
    destination = source;
    return;
  }
  const bool lin = settings.linearLight;
  const GlowKnee knee = glowKnee(settings.threshold, settings.softness);
  // The source in the working space is needed twice, for the light and for the final blend; the
  // power is costly, so it is kept in the destination until the blend reads it back.
  // Both are written whole by the first pass, alpha included.
  resetUncleared(destination, w, h);
  ImageBuffer light;
  resetUncleared(light, w, h);
  const auto rowPixels = [w](int begin, int end) {
    return std::pair{std::size_t(begin) * std::size_t(w), std::size_t(end) * std::size_t(w)};
  };
  forEachRowRange(parallel, h, [&](int begin, int end) {
    const auto [first, last] = rowPixels(begin, end);
    for (std::size_t i = first; i < last; ++i) {
      const float* p = source.pixels.data() + i * 4;
      float* working = destination.pixels.data() + i * 4;
      float* q = light.pixels.data() + i * 4;
      const float F = glowPrefilter(std::max({p[0], p[1], p[2]}), knee);
      for (int c = 0; c < 3; ++c) {
        working[c] = glowToWorking(p[c], lin);
        q[c] = working[c] * F;
      }
      working[3] = 0.0f;
      q[3] = 0.0f;
    }
  });
  // The light becomes the glow in place, which saves a picture-sized buffer.
  spreadInto(light, light, glowLevels(settings.size, settings.spread, w, h), parallel);
  const ImageBuffer& glow = light;

  float tint[3];
  for (int c = 0; c < 3; ++c) tint[c] = glowToWorking(float(finiteOr(settings.tint[c], 1.0)), lin);
  const float intensity = float(finiteOr(settings.intensity, 0.0));
  const float saturation = float(finiteOr(settings.saturation, 1.0));
  const bool add = settings.blend == 1;
  forEachRowRange(parallel, h, [&](int begin, int end) {
    const auto [first, last] = rowPixels(begin, end);
    for (std::size_t i = first; i < last; ++i) {
      const float* src = source.pixels.data() + i * 4;
      const float* G = glow.pixels.data() + i * 4;
      float* out = destination.pixels.data() + i * 4;
      const float Y = 0.2126f * G[0] + 0.7152f * G[1] + 0.0722f * G[2];
      float g[3];
      for (int c = 0; c < 3; ++c) g[c] = std::max(0.0f, Y + (G[c] - Y) * saturation) * tint[c] * intensity;
      if (glowOnly) {
        for (int c = 0; c < 3; ++c) out[c] = glowFromWorking(g[c], lin);
        out[3] = std::clamp(std::max({out[0], out[1], out[2]}), 0.0f, 1.0f);
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const float wv = out[c];
        const float r = add ? wv + g[c] : wv + g[c] * (1.0f - std::clamp(wv, 0.0f, 1.0f));
        out[c] = glowFromWorking(r, lin);
      }
      out[3] = std::max(src[3], std::clamp(std::max({out[0], out[1], out[2]}), 0.0f, 1.0f));
    }
  });
}

}  // namespace nuvrel
