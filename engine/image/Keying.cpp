#include "engine/image/Keying.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace nuvrel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt3Half = 0.8660254037844386;
constexpr double kGreySaturation = 0.05;
// Radii past this are no different to the eye and keep every index sum inside 64 bits.
constexpr double kRadiusCap = 1 << 20;

// A NaN counts as 0 so that no later step (nor a table index) ever sees it.
double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// round() halves away from zero, after the value is made finite and bounded.
int roundedRadius(double v) {
  if (!std::isfinite(v)) return 0;
  return int(std::lround(std::clamp(v, -kRadiusCap, kRadiusCap)));
}

double wrapDegrees(double deg) {
  double d = std::fmod(deg, 360.0);
  if (d < 0.0) d += 360.0;
  return d >= 360.0 ? 0.0 : d;
}

double rangeWidth(const QualifierRange& range) {
  const double width = range.high - range.low;
  return width < 0.0 ? width + 360.0 : width;
}

double falloff(double d, double soft) {
  if (soft <= 0.0 || d >= soft) return 0.0;
  const double t = d / soft;
  return 1.0 - (3.0 - 2.0 * t) * t * t;
}

bool finiteSample(const Hsl& s) {
  return std::isfinite(s.hue) && std::isfinite(s.saturation) && std::isfinite(s.luminance);
}

void fitLinearRange(double lo, double hi, bool add, QualifierRange& range) {
  if (add && range.enabled) {
    range.low = std::min(range.low, lo);
    range.high = std::max(range.high, hi);
  } else {
    range.low = lo - 0.02;
    range.high = hi + 0.02;
    range.lowSoft = range.highSoft = 0.05;
  }
  range.low = clamp01(range.low);
  range.high = clamp01(range.high);
  range.enabled = true;
}

void fitHueRange(std::vector<double> hues, bool add, QualifierRange& range) {
  const bool grow = add && range.enabled;
  if (grow) {
    const double width = rangeWidth(range);
    for (double step = 0.0; step < width; step += 1.0) hues.push_back(wrapDegrees(range.low + step));
    hues.push_back(wrapDegrees(range.low + width));
  }
  if (hues.empty()) return;
  std::sort(hues.begin(), hues.end());
  double bestGap = 360.0 + hues.front() - hues.back();
  double low = hues.front(), high = hues.back();
  for (std::size_t i = 1; i < hues.size(); ++i) {
    const double gap = hues[i] - hues[i - 1];
    if (gap > bestGap) {
      bestGap = gap;
      low = hues[i];
      high = hues[i - 1];
    }
  }
  if (!grow) {
    low -= 2.0;
    high += 2.0;
    range.lowSoft = range.highSoft = 10.0;
  }
  if (bestGap <= 4.0) {
    range.low = 0.0;
    range.high = 360.0;
  } else {
    range.low = wrapDegrees(low);
    range.high = wrapDegrees(high);
  }
  range.enabled = true;
}

struct Cut {
  QualifierRange* range = nullptr;
  double low = 0.0;
  double high = 0.0;
  double score = 0.0;
  void offer(QualifierRange& target, double newLow, double newHigh, double newScore) {
    if (range && !(newScore < score)) return;
    range = &target;
    low = newLow;
    high = newHigh;
    score = newScore;
  }
};

void offerLinearCuts(const std::vector<double>& values, QualifierRange& range, Cut& cut) {
  if (!range.enabled) return;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double width = std::max(range.high - range.low, 1e-6);
  const double raised = *hi + range.lowSoft + 0.01;
  if (raised <= range.high) cut.offer(range, raised, range.high, (raised - range.low) / width);
  const double lowered = *lo - range.highSoft - 0.01;
  if (lowered >= range.low) cut.offer(range, range.low, lowered, (range.high - lowered) / width);
}

void offerHueCuts(const std::vector<Hsl>& kept, QualifierRange& range, Cut& cut) {
  if (!range.enabled) return;
  const double width = rangeWidth(range);
  if (width >= 360.0) return;
  double omin = 0.0, omax = 0.0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].saturation < kGreySaturation) return;
    double o = wrapDegrees(kept[i].hue - range.low);
    if (o > width + range.highSoft) o -= 360.0;
    omin = i == 0 ? o : std::min(omin, o);
    omax = i == 0 ? o : std::max(omax, o);
  }
  const double raise = omax + range.lowSoft + 1.0;
  if (raise < width) cut.offer(range, wrapDegrees(range.low + raise), range.high, raise / width);
  const double lower = width - omin + range.highSoft + 1.0;
  if (lower < width) cut.offer(range, range.low, wrapDegrees(range.high - lower), lower / width);
}

// Three box means of radius r along one line of n values, in place in `a`, `b` as scratch.
void boxLine3(float* a, float* b, std::int64_t n, std::int64_t r) {
  const std::int64_t last = n - 1;
  const double span = double(2 * r + 1);
  for (int pass = 0; pass < 3; ++pass) {
    const float* in = pass == 1 ? b : a;
    float* out = pass == 1 ? a : b;
    double sum = double(r + 1) * in[0];
    for (std::int64_t q = 1; q <= std::min(r, last); ++q) sum += in[q];
    if (r > last) sum += double(r - last) * in[last];
    for (std::int64_t p = 0; p < n; ++p) {
      out[p] = float(sum / span);
      sum += double(float(in[std::min(p + r + 1, last)] - in[std::max(p - r, std::int64_t(0))]));
    }
  }
  std::copy(b, b + n, a);
}

// One box mean of radius r down the columns of a dense width x height plane, a whole row at a
// time so that memory is read in order.
void boxColumns(const float* in, float* out, std::int64_t width, std::int64_t height, std::int64_t r,
                std::vector<double>& sums) {
  const std::int64_t last = height - 1;
  const double span = double(2 * r + 1);
  const auto rowOf = [&](auto* plane, std::int64_t y) { return plane + y * width; };
  for (std::int64_t x = 0; x < width; ++x) sums[std::size_t(x)] = double(r + 1) * in[x];
  for (std::int64_t q = 1; q <= std::min(r, last); ++q)
    for (std::int64_t x = 0; x < width; ++x) sums[std::size_t(x)] += rowOf(in, q)[x];
  if (r > last)
    for (std::int64_t x = 0; x < width; ++x) sums[std::size_t(x)] += double(r - last) * rowOf(in, last)[x];
  for (std::int64_t y = 0; y < height; ++y) {
    const float* entering = rowOf(in, std::min(y + r + 1, last));
    const float* leaving = rowOf(in, std::max(y - r, std::int64_t(0)));
    float* dst = rowOf(out, y);
    double* s = sums.data();
    for (std::int64_t x = 0; x < width; ++x) {
      dst[x] = float(s[x] / span);
      s[x] += double(float(entering[x] - leaving[x]));
    }
  }
}

template <bool Grow>
float pick(float a, float b) {
  if constexpr (Grow)
    return a < b ? b : a;
  else
    return b < a ? b : a;
}

// Running extremes over windows of 2r + 1 (van Herk / Gil-Werman): blocks of k = 2r + 1 values
// carry a prefix extreme g and a suffix extreme h, and any window clipped to 0..n-1 is covered by
// the suffix of one block and the prefix of the next. Three comparisons a value whatever r is.
struct WindowSplit {
  bool prefixOnly;
  bool suffixOnly;
};

inline WindowSplit splitWindow(std::int64_t lo, std::int64_t hi, std::int64_t k) {
  return {lo % k == 0, lo / k == hi / k};
}

template <bool Grow>
void extremeLine(const float* in, float* out, std::int64_t n, std::int64_t r, float* g, float* h) {
  const std::int64_t k = 2 * r + 1;
  for (std::int64_t i = 0; i < n; ++i) g[i] = i % k == 0 ? in[i] : pick<Grow>(g[i - 1], in[i]);
  for (std::int64_t i = n - 1; i >= 0; --i)
    h[i] = (i == n - 1 || (i + 1) % k == 0) ? in[i] : pick<Grow>(h[i + 1], in[i]);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t lo = std::max(i - r, std::int64_t(0)), hi = std::min(i + r, n - 1);
    const WindowSplit split = splitWindow(lo, hi, k);
    out[i] = split.prefixOnly ? g[hi] : split.suffixOnly ? h[lo] : pick<Grow>(h[lo], g[hi]);
  }
}

// The same down the columns, a row at a time; `plane` holds the input and ends as h.
template <bool Grow>
void extremeColumns(float* plane, float* g, float* out, std::int64_t width, std::int64_t height,
                    std::int64_t r) {
  const std::int64_t k = 2 * r + 1;
  const auto row = [&](float* p, std::int64_t y) { return p + y * width; };
  for (std::int64_t y = 0; y < height; ++y) {
    float* gy = row(g, y);
    const float* in = row(plane, y);
    if (y % k == 0) {
      std::copy(in, in + width, gy);
    } else {
      const float* prev = row(g, y - 1);
      for (std::int64_t x = 0; x < width; ++x) gy[x] = pick<Grow>(prev[x], in[x]);
    }
  }
  for (std::int64_t y = height - 2; y >= 0; --y) {
    if ((y + 1) % k == 0) continue;
    float* hy = row(plane, y);
    const float* next = row(plane, y + 1);
    for (std::int64_t x = 0; x < width; ++x) hy[x] = pick<Grow>(next[x], hy[x]);
  }
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t lo = std::max(y - r, std::int64_t(0)), hi = std::min(y + r, height - 1);
    const WindowSplit split = splitWindow(lo, hi, k);
    float* dst = row(out, y);
    const float* gh = row(g, hi);
    const float* hl = row(plane, lo);
    if (split.prefixOnly)
      std::copy(gh, gh + width, dst);
    else if (split.suffixOnly)
      std::copy(hl, hl + width, dst);
    else
      for (std::int64_t x = 0; x < width; ++x) dst[x] = pick<Grow>(hl[x], gh[x]);
  }
}

template <bool Grow>
void growShrinkPlane(float* matte, std::int64_t width, std::int64_t height, std::int64_t r) {
  const std::size_t count = std::size_t(width) * std::size_t(height);
  std::vector<float> rows(count), g(count);
  std::vector<float> lineG(static_cast<std::size_t>(width)), lineH(static_cast<std::size_t>(width));
  // A window wider than the line already covers all of it.
  const std::int64_t rx = std::min(r, width - 1), ry = std::min(r, height - 1);
  for (std::int64_t y = 0; y < height; ++y)
    extremeLine<Grow>(matte + y * width, rows.data() + y * width, width, rx, lineG.data(), lineH.data());
  extremeColumns<Grow>(rows.data(), g.data(), matte, width, height, ry);
}

// Non-finite settings take the Keyer node's defaults; the choices are held to their lists.
KeySettings tidyKeySettings(const KeySettings& in) {
  KeySettings s = in;
  for (float& c : s.keyColor) c = std::isfinite(c) ? c : 0.0f;
  s.method = std::clamp(s.method, 0, 1);
  s.gain = finiteOr(s.gain, 1.0);
  s.balance = finiteOr(s.balance, 0.5);
  s.preBlur = finiteOr(s.preBlur, 0.0);
  s.cleanBackground = finiteOr(s.cleanBackground, 0.0);
  s.cleanForeground = finiteOr(s.cleanForeground, 0.0);
  s.blackClip = finiteOr(s.blackClip, 0.0);
  s.whiteClip = finiteOr(s.whiteClip, 1.0);
  s.inOutRatio = std::clamp(finiteOr(s.inOutRatio, 0.0), -1.0, 1.0);
  s.despill = finiteOr(s.despill, 1.0);
  s.output = std::clamp(s.output, 0, 3);
  return s;
}

struct Screen {
  double k[3] = {0.0, 0.0, 0.0};  // chroma of the screen colour
  double n = 0.0;                 // |k|^2
  bool pulls() const { return n > 1e-8; }
  // How much of the screen's chroma a straight colour carries, and what is left beside it.
  double share(const double* c, double* rest = nullptr) const {
    const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const double v[3] = {c[0] - l, c[1] - l, c[2] - l};
    const double p = (v[0] * k[0] + v[1] * k[1] + v[2] * k[2]) / n;
    if (rest)
      for (int i = 0; i < 3; ++i) rest[i] = v[i] - p * k[i];
    return p;
  }
};

Screen screenOf(const float* keyColor) {
  Screen screen;
  const double d = 0.2126 * keyColor[0] + 0.7152 * keyColor[1] + 0.0722 * keyColor[2];
  for (int i = 0; i < 3; ++i) {
    screen.k[i] = keyColor[i] - d;
    screen.n += screen.k[i] * screen.k[i];
  }
  return screen;
}

void pullMatte(const float* colour, std::size_t count, const KeySettings& s, const Screen& screen,
               std::vector<float>& matte) {
  for (std::size_t i = 0; i < count; ++i) {
    const double c[3] = {colour[i * 3], colour[i * 3 + 1], colour[i * 3 + 2]};
    double value = 0.0;
    if (s.method == 1) {
      const Hsl hsl = qualifierHsl(c[0], c[1], c[2]);
      value = qualifyChannel(s.hue, hsl.hue, true) * qualifyChannel(s.sat, hsl.saturation, false) *
              qualifyChannel(s.lum, hsl.luminance, false);
    } else {
      double rest[3];
      const double p = screen.share(c, rest);
      value =
          p - s.balance * std::sqrt((rest[0] * rest[0] + rest[1] * rest[1] + rest[2] * rest[2]) / screen.n);
    }
    matte[i] = float(1.0 - clamp01(value * s.gain));
  }
}

void levelMatte(std::vector<float>& matte, const KeySettings& s) {
  const double cleanSpan = std::max(1.0 - s.cleanBackground - s.cleanForeground, 1e-6);
  const double clipSpan = std::max(s.whiteClip - s.blackClip, 1e-6);
  for (float& m : matte) {
    double v = clamp01((m - s.cleanBackground) / cleanSpan);
    m = float(clamp01((v - s.blackClip) / clipSpan));
  }
}

void cleanMatte(std::vector<float>& matte, int width, int height, const KeySettings& s) {
  float* m = matte.data();
  if (const int k = roundedRadius(s.cleanBlack); k > 0) {
    growShrink(m, width, height, -k);
    growShrink(m, width, height, k);
  }
  if (const int k = roundedRadius(s.cleanWhite); k > 0) {
    growShrink(m, width, height, k);
    growShrink(m, width, height, -k);
  }
  growShrink(m, width, height, roundedRadius(s.shrinkGrow));
  if (const int k = roundedRadius(s.soften); k > 0) {
    const std::vector<float> sharp = matte;
    blurPlane(m, width, height, 1, k);
    const float o = float(s.inOutRatio);
    if (o != 0.0f) {
      for (std::size_t i = 0; i < matte.size(); ++i) {
        const float blurred = matte[i];
        const float edge = o > 0.0f ? std::max(sharp[i], blurred) : std::min(sharp[i], blurred);
        matte[i] = blurred + (edge - blurred) * std::fabs(o);
      }
    }
  }
  if (s.invert)
    for (float& v : matte) v = 1.0f - v;
}

void writeKeyed(const float* src, const double* straight, float m, const KeySettings& s, const Screen& screen,
                float* dst) {
  double c[3] = {straight[0], straight[1], straight[2]};
  const float a = src[3];
  if (s.despill > 0.0 && screen.pulls()) {
    const double p = screen.share(c);
    if (p > 0.0)
      for (int i = 0; i < 3; ++i) c[i] -= s.despill * std::min(p, 1.0) * screen.k[i];
  }
  switch (s.output) {
    case 0:
      for (int i = 0; i < 3; ++i) dst[i] = float(c[i] * m * a);
      dst[3] = m * a;
      break;
    case 1:
      dst[0] = dst[1] = dst[2] = m;
      dst[3] = 1.0f;
      break;
    case 2:
      for (int i = 0; i < 3; ++i) dst[i] = float(c[i] * a);
      dst[3] = a;
      break;
    default:
      for (int i = 0; i < 4; ++i) dst[i] = src[i] * (1.0f - m);
  }
  switch (s.preview) {
    case 1:
      dst[0] = dst[1] = dst[2] = dst[3];
      dst[3] = 1.0f;
      break;
    case 2:
      for (int i = 0; i < 4; ++i) dst[i] = src[i] * (1.0f - m);
      break;
    case 3:
      for (int i = 0; i < 4; ++i) dst[i] = src[i] * m;
      break;
    case 4:
      std::copy(src, src + 4, dst);
      break;
    default:
      break;
  }
}

}  // namespace

Hsl qualifierHsl(double r, double g, double b) {
  Hsl out;
  const double a = r - (g + b) / 2.0;
  const double c = (g - b) * kSqrt3Half;
  if (!(a == 0.0 && c == 0.0)) out.hue = wrapDegrees(std::atan2(c, a) * 180.0 / kPi);
  const double largest = std::max({r, g, b});
  const double smallest = std::min({r, g, b});
  out.saturation = largest <= 1e-6 ? 0.0 : clamp01((largest - smallest) / largest);
  out.luminance = clamp01(0.2126 * r + 0.7152 * g + 0.0722 * b);
  return out;
}

double qualifyChannel(const QualifierRange& range, double value, bool isHue) {
  if (!range.enabled) return 1.0;
  if (std::isnan(value)) return 0.0;
  if (!isHue) {
    if (value < range.low) return falloff(range.low - value, range.lowSoft);
    if (value > range.high) return falloff(value - range.high, range.highSoft);
    return 1.0;
  }
  const double width = rangeWidth(range);
  if (width >= 360.0) return 1.0;
  const double d = wrapDegrees(value - range.low);
  if (d <= width) return 1.0;
  return std::max(falloff(d - width, range.highSoft), falloff(360.0 - d, range.lowSoft));
}

void fitQualifier(const std::vector<Hsl>& samples, bool add, QualifierRange& hue, QualifierRange& sat,
                  QualifierRange& lum) {
  // A sample that is not a number would poison the sort of hues and every span.
  std::vector<Hsl> usable;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(usable), finiteSample);
  if (usable.empty()) return;
  double satLo = usable[0].saturation, satHi = satLo, lumLo = usable[0].luminance, lumHi = lumLo;
  std::vector<double> hues;
  for (const Hsl& s : usable) {
    satLo = std::min(satLo, s.saturation);
    satHi = std::max(satHi, s.saturation);
    lumLo = std::min(lumLo, s.luminance);
    lumHi = std::max(lumHi, s.luminance);
    if (s.saturation >= kGreySaturation) hues.push_back(wrapDegrees(s.hue));
  }
  fitLinearRange(satLo, satHi, add, sat);
  fitLinearRange(lumLo, lumHi, add, lum);
  fitHueRange(std::move(hues), add, hue);
}

bool subtractQualifier(const std::vector<Hsl>& samples, QualifierRange& hue, QualifierRange& sat,
                       QualifierRange& lum) {
  std::vector<Hsl> kept;
  for (const Hsl& s : samples) {
    if (!finiteSample(s)) continue;
    const double q = qualifyChannel(hue, s.hue, true) * qualifyChannel(sat, s.saturation, false) *
                     qualifyChannel(lum, s.luminance, false);
    if (q > 0.0) kept.push_back(s);
  }
  if (kept.empty()) return false;
  std::vector<double> sats, lums;
  for (const Hsl& s : kept) {
    sats.push_back(s.saturation);
    lums.push_back(s.luminance);
  }
  Cut cut;
  offerLinearCuts(sats, sat, cut);
  offerLinearCuts(lums, lum, cut);
  offerHueCuts(kept, hue, cut);
  if (!cut.range) return false;
  cut.range->low = cut.low;
  cut.range->high = cut.high;
  return true;
}

void blurPlane(float* plane, int width, int height, int stride, int radius) {
  if (width <= 0 || height <= 0 || radius <= 0 || !plane) return;
  stride = std::max(stride, 1);
  const std::int64_t w = width, h = height, r = radius;
  const std::size_t count = std::size_t(w) * std::size_t(h);
  const auto at = [&](std::int64_t i) -> float& { return plane[std::size_t(i) * std::size_t(stride)]; };
  std::vector<float> a(count), b(count);
  std::vector<float> lineB(static_cast<std::size_t>(w));
  for (std::int64_t y = 0; y < h; ++y) {
    float* line = a.data() + y * w;
    for (std::int64_t x = 0; x < w; ++x) line[x] = at(y * w + x);
    boxLine3(line, lineB.data(), w, r);
  }
  std::vector<double> sums(static_cast<std::size_t>(w));
  boxColumns(a.data(), b.data(), w, h, r, sums);
  boxColumns(b.data(), a.data(), w, h, r, sums);
  boxColumns(a.data(), b.data(), w, h, r, sums);
  for (std::size_t i = 0; i < count; ++i) at(std::int64_t(i)) = b[i];
}

void growShrink(float* matte, int width, int height, int amount) {
  if (amount == 0 || width <= 0 || height <= 0 || !matte) return;
  const std::int64_t r = amount < 0 ? -std::int64_t(amount) : std::int64_t(amount);
  if (amount > 0)
    growShrinkPlane<true>(matte, width, height, r);
  else
    growShrinkPlane<false>(matte, width, height, r);
}

void keyImage(const ImageBuffer& source, ImageBuffer& destination, const KeySettings& settings) {
  if (&source == &destination) {
    const ImageBuffer copy = source;
    keyImage(copy, destination, settings);
    return;
  }
  destination.reset(source.width, source.height);
  const std::size_t count = source.pixelCount();
  if (count == 0 || source.pixels.size() < count * 4) return;
  const KeySettings s = tidyKeySettings(settings);
  const float* src = source.pixels.data();

  std::vector<float> colour(count * 3), matte(count, 1.0f);
  for (std::size_t i = 0; i < count; ++i) {
    const float a = src[i * 4 + 3];
    for (int c = 0; c < 3; ++c) colour[i * 3 + c] = a > 1e-6f ? src[i * 4 + c] / a : 0.0f;
  }
  // The matte is pulled from a softened copy; despill and output keep the sharp colour.
  std::vector<float> blurred;
  const float* pullFrom = colour.data();
  if (const int r = roundedRadius(s.preBlur); r > 0) {
    blurred = colour;
    for (int c = 0; c < 3; ++c) blurPlane(blurred.data() + c, source.width, source.height, 3, r);
    pullFrom = blurred.data();
  }
  const Screen screen = screenOf(s.keyColor);
  if (s.method == 1 || screen.pulls()) pullMatte(pullFrom, count, s, screen, matte);
  levelMatte(matte, s);
  cleanMatte(matte, source.width, source.height, s);

  float* dst = destination.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    const double straight[3] = {colour[i * 3], colour[i * 3 + 1], colour[i * 3 + 2]};
    writeKeyed(src + i * 4, straight, float(clamp01(matte[i])), s, screen, dst + i * 4);
  }
}

}  // namespace nuvrel
