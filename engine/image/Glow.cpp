#include "engine/image/Glow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/image/CpuClones.h"
#include "engine/image/FastPow.h"
#include "engine/image/Filters.h"
#include "engine/image/ParamClamp.h"
#include "engine/model/PixelPool.h"

namespace nuvrel {

namespace {

constexpr int kMaxGlowLevels = 13;
// The per-pixel passes work through runs of this many pixels, which stay in the first-level cache
// between the steps over them.
constexpr std::size_t kRunPixels = 256;
constexpr float kToWorking = 2.4f;
constexpr float kFromWorking = 1.0f / 2.4f;

// The 13 taps around the point c = (2x + 1, 2y + 1) of the fine level; the weights add to 1.
struct Tap {
  int dx, dy;
  float weight;
};
constexpr Tap kTaps[13] = {{0, 0, 0.125f},   {1, 1, 0.125f},   {-1, -1, 0.125f},   {1, -1, 0.125f},
                           {-1, 1, 0.125f},  {2, 0, 0.0625f},  {-2, 0, 0.0625f},   {0, 2, 0.0625f},
                           {0, -2, 0.0625f}, {2, 2, 0.03125f}, {-2, -2, 0.03125f}, {2, -2, 0.03125f},
                           {-2, 2, 0.03125f}};

// One coarse pixel from bilinear reads of the fine level, which repeat its edge pixels.
void downsamplePixel(const ImageBuffer& fine, int x, int y, float* out) {
  const double cx = 2.0 * x + 1.0;
  const double cy = 2.0 * y + 1.0;
  float sum[4] = {0, 0, 0, 0};
  float v[4];
  for (const Tap& t : kTaps) {
    sample(fine, cx + t.dx, cy + t.dy, v);
    for (int c = 0; c < 4; ++c) sum[c] += t.weight * v[c];
  }
  for (int c = 0; c < 4; ++c) out[c] = sum[c];
}

// Away from the edges every tap reads halfway between four fine pixels, the "quad" of fine
// column i and row j: 0.5 (0.5 p(i, j) + 0.5 p(i + 1, j)) + 0.5 (0.5 p(i, j + 1) + 0.5 p(i + 1, j + 1)),
// the bilinear read's own steps at fractions of one half. A coarse row takes the quads of five
// fine rows j = 2y - 2 .. 2y + 2; the next coarse row shares three of them.
NUVREL_AVX2_CLONES void quadRow(const float* top, const float* bottom, std::size_t floats, float* out) {
  for (std::size_t k = 0; k < floats; ++k)
    out[k] = 0.5f * (0.5f * top[k] + 0.5f * top[k + 4]) + 0.5f * (0.5f * bottom[k] + 0.5f * bottom[k + 4]);
}

// Coarse pixels [begin, end) of one row from its five quad rows, each starting at fine column 0.
// The sum keeps the order of the taps.
NUVREL_AVX2_CLONES void tapRow(const float* const quads[5], int begin, int end, float* out) {
  for (int x = begin; x < end; ++x) {
    float sum[4] = {0, 0, 0, 0};
    for (const Tap& t : kTaps) {
      const float* q = quads[t.dy + 2] + std::size_t(2 * x + t.dx) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += t.weight * q[c];
    }
    for (int c = 0; c < 4; ++c) out[std::size_t(x) * 4 + c] = sum[c];
  }
}

class Downsample13 {
 public:
  // Coarse columns 1 .. and rows 1 .. whose 13 taps stay inside the fine level: 2x + 4 <= width.
  explicit Downsample13(const ImageBuffer& fine)
      : fine_(fine),
        end_(fine.width >= 4 ? (fine.width - 2) / 2 : 1),
        rowEnd_(fine.height >= 4 ? (fine.height - 2) / 2 : 1) {
    for (Quads& q : quads_) q.values.resize((std::size_t(2 * end_) + 1) * 4);
  }

  void row(int y, int coarseWidth, float* out) {
    if (y < 1 || y >= rowEnd_ || end_ <= 1) {
      for (int x = 0; x < coarseWidth; ++x) downsamplePixel(fine_, x, y, out + std::size_t(x) * 4);
      return;
    }
    const float* rows[5];
    for (int dy = -2; dy <= 2; ++dy) rows[dy + 2] = quads(2 * y + dy);
    downsamplePixel(fine_, 0, y, out);
    tapRow(rows, 1, end_, out);
    for (int x = end_; x < coarseWidth; ++x) downsamplePixel(fine_, x, y, out + std::size_t(x) * 4);
  }

 private:
  struct Quads {
    int key = std::numeric_limits<int>::min();
    std::vector<float> values;
  };

  const float* quads(int j) {
    Quads& q = quads_[std::size_t(j % 5)];  // j >= 0 here; five consecutive rows never share a slot
    if (q.key != j) {
      q.key = j;
      quadRow(fine_.row(j), fine_.row(j + 1), q.values.size(), q.values.data());
    }
    return q.values.data();
  }

  const ImageBuffer& fine_;
  int end_;
  int rowEnd_;
  std::array<Quads, 5> quads_;
};

void downsample13(const ImageBuffer& fine, ImageBuffer& coarse, const RowParallel& parallel) {
  forEachRowRange(parallel, coarse.height, [&](int begin, int end) {
    Downsample13 reader(fine);
    for (int y = begin; y < end; ++y) reader.row(y, coarse.width, coarse.row(y));
  });
}

// The tent of one fine row from its three lines (see TentUp), the sums in a fixed order.
NUVREL_AVX2_CLONES void tentRow(const float* below, const float* here, const float* above, int width,
                                float* out) {
  for (int x = 0; x < width; ++x) {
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

// For k = 1 .. cw - 2, the bilinear reads at a quarter before and after coarse column k between
// the coarse rows `top` and `bottom` (weight fy), into out[(2k - 2) * 4 ..] and out[(2k - 1) * 4 ..]:
// eight floats from the twelve of coarse columns k - 1 .. k + 1, the weights of the left column
// of each read in `left` and of the right column in `right`.
NUVREL_AVX2_CLONES void interpolateQuarters(const float* top, const float* bottom, float fy, std::size_t cw,
                                            float* out) {
  static constexpr float left[8] = {0.25f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f};
  static constexpr float right[8] = {0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f, 0.25f};
  const float gy = 1.0f - fy;
  for (std::size_t k = 1; k + 1 < cw; ++k) {
    const float* a = top + (k - 1) * 4;
    const float* b = bottom + (k - 1) * 4;
    float* o = out + (k - 1) * 8;
    for (int e = 0; e < 8; ++e)
      o[e] = gy * (left[e] * a[e] + right[e] * a[e + 4]) + fy * (left[e] * b[e] + right[e] * b[e + 4]);
  }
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
  void row(int y, float* out) { tentRow(line(y - 2), line(y), line(y + 2), width_, out); }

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
      float* values = l.values.data();
      // The fine columns 2 .. 2 w - 3 of a coarse level w wide read between two coarse columns
      // without reaching an edge.
      const int cw = coarse_.width;
      const int inner = cw >= 3 ? 2 * cw - 2 : 2;
      if (cw >= 3) lineInterior(v, cw, values + std::size_t(2 + 2) * 4);
      for (int x = -2; x < width_ + 2; ++x)
        if (x < 2 || x >= inner) sample(coarse_, (x + 0.5) * 0.5, v, values + std::size_t(x + 2) * 4);
    }
    return l.values.data();
  }

  // The fine columns 2 .. 2 w - 3 at the height py of a line, into `out`, as `sample` reads them: fine
  // column 2k lies a quarter before coarse column k (fractions 0.25 and 0.75 of columns k - 1 and
  // k), column 2k + 1 a quarter after it.
  void lineInterior(double py, int cw, float* out) const {
    const int h = coarse_.height;
    double v = py - 0.5;
    v = v > 0.0 ? (v < h - 1 ? v : h - 1) : 0.0;
    const int y0 = static_cast<int>(v);
    const float fy = static_cast<float>(v - y0);
    const int y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    interpolateQuarters(coarse_.row(y0), coarse_.row(y1), fy, std::size_t(cw), out);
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

namespace {

// The first pass over `count` pixels (at most kRunPixels): the source into the working space, its
// light through the bright pass; alpha 0 in both. The powers run over the colours alone, packed.
NUVREL_AVX2_CLONES void brightPass(const float* source, float* working, float* light, std::size_t count,
                                   const GlowKnee& knee, bool linear) {
  float colour[kRunPixels * 3] = {};
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) colour[i * 3 + c] = source[i * 4 + c];
  if (linear) powSignedSpan(colour, colour, count * 3, kToWorking);
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) working[i * 4 + c] = colour[i * 3 + c];
    working[i * 4 + 3] = 0.0f;
  }
  for (std::size_t i = 0; i < count * 4; i += 4) {
    const float f = glowPrefilter(std::max({source[i], source[i + 1], source[i + 2]}), knee);
    for (int c = 0; c < 3; ++c) light[i + c] = working[i + c] * f;
    light[i + 3] = 0.0f;
  }
}

struct GlowBlend {
  float tint[3];
  float intensity;
  float saturation;
  bool add;
  bool glowOnly;
  bool linear;
};

// The glow saturated, tinted and scaled, laid over the working picture `out` and taken back out of
// the working space, over `count` pixels (at most kRunPixels). The colours are worked in planes, one
// channel of the run after another, which the vector units take without shuffling.
NUVREL_AVX2_CLONES void blendGlow(const float* source, const float* glow, float* out, std::size_t count,
                                  const GlowBlend& b) {
  float plane[3][kRunPixels];
  const float saturation = b.saturation, intensity = b.intensity;
  const bool glowOnly = b.glowOnly, add = b.add;
  for (int c = 0; c < 3; ++c) {
    const float tint = b.tint[c];
    float* to = plane[c];
    for (std::size_t i = 0; i < count; ++i) {
      const float* G = glow + i * 4;
      const float Y = 0.2126f * G[0] + 0.7152f * G[1] + 0.0722f * G[2];
      const float g = std::max(0.0f, Y + (G[c] - Y) * saturation) * tint * intensity;
      const float wv = out[i * 4 + c];
      to[i] = glowOnly ? g : add ? wv + g : wv + g * (1.0f - std::clamp(wv, 0.0f, 1.0f));
    }
    if (b.linear) powSignedSpan(to, to, count, kFromWorking);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float r = plane[0][i], g = plane[1][i], bl = plane[2][i];
    const float most = std::clamp(std::max({r, g, bl}), 0.0f, 1.0f);
    out[i * 4] = r;
    out[i * 4 + 1] = g;
    out[i * 4 + 2] = bl;
    out[i * 4 + 3] = glowOnly ? most : std::max(source[i * 4 + 3], most);
  }
}

}  // namespace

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
  const GlowKnee knee = glowKnee(settings.threshold, settings.softness);
  // The source in the working space is needed twice, for the light and for the final blend; the
  // power is costly, so it is kept in the destination until the blend reads it back.
  // Both are written whole by the first pass, alpha included.
  resetUncleared(destination, w, h);
  ImageBuffer light;
  resetUncleared(light, w, h);
  const auto forRuns = [&](int begin, int end, const auto& run) {
    const std::size_t last = std::size_t(end) * std::size_t(w);
    for (std::size_t i = std::size_t(begin) * std::size_t(w); i < last; i += kRunPixels)
      run(i * 4, std::min(kRunPixels, last - i));
  };
  forEachRowRange(parallel, h, [&](int begin, int end) {
    forRuns(begin, end, [&](std::size_t at, std::size_t count) {
      brightPass(source.pixels.data() + at, destination.pixels.data() + at, light.pixels.data() + at, count,
                 knee, settings.linearLight);
    });
  });
  // The light becomes the glow in place, which saves a picture-sized buffer.
  spreadInto(light, light, glowLevels(settings.size, settings.spread, w, h), parallel);

  GlowBlend blend;
  for (int c = 0; c < 3; ++c)
    blend.tint[c] = glowToWorking(float(finiteOr(settings.tint[c], 1.0)), settings.linearLight);
  blend.intensity = float(finiteOr(settings.intensity, 0.0));
  blend.saturation = float(finiteOr(settings.saturation, 1.0));
  blend.add = settings.blend == 1;
  blend.glowOnly = glowOnly;
  blend.linear = settings.linearLight;
  forEachRowRange(parallel, h, [&](int begin, int end) {
    forRuns(begin, end, [&](std::size_t at, std::size_t count) {
      blendGlow(source.pixels.data() + at, light.pixels.data() + at, destination.pixels.data() + at, count,
                blend);
    });
  });
}

}  // namespace nuvrel
