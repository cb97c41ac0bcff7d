#include "engine/image/Keying.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>

#include "engine/image/CpuClones.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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

// Lines are worked on many at a time, laid side by side as lanes, so that the running sums and
// extremes of neighbouring lines are independent and vectorise: columns in strips of kStrip
// (in place where the plane is dense), rows gathered kLanes at a time. The scratch stays small
// and in cache; no picture-sized buffer is allocated per call.
constexpr std::int64_t kStrip = 64;
constexpr std::int64_t kLanes = 16;

// Every value is written before it is read, so the scratch is not cleared first.
std::unique_ptr<float[]> scratchFloats(std::size_t n) { return std::make_unique_for_overwrite<float[]>(n); }

// Lines side by side: value i of lane j at data[i * pitch + j].
struct Lanes {
  float* data;
  std::int64_t pitch;
  float* line(std::int64_t i) const { return data + i * pitch; }
};

#if defined(__SSE__)
// One 4 x 4 tile: reads four rows of four values and writes them as four columns.
inline void transpose4(const float* src, std::int64_t srcPitch, float* dst, std::int64_t dstPitch) {
  __m128 r0 = _mm_loadu_ps(src), r1 = _mm_loadu_ps(src + srcPitch);
  __m128 r2 = _mm_loadu_ps(src + 2 * srcPitch), r3 = _mm_loadu_ps(src + 3 * srcPitch);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(dst, r0);
  _mm_storeu_ps(dst + dstPitch, r1);
  _mm_storeu_ps(dst + 2 * dstPitch, r2);
  _mm_storeu_ps(dst + 3 * dstPitch, r3);
}
#endif

// A transpose: value x of source line j (lines `srcPitch` apart, values `srcStep` apart) becomes
// value j of destination line x (lines `dstPitch` apart, values `dstStep` apart).
NUVREL_AVX2_CLONES void transposeTile(const float* src, std::int64_t srcPitch, std::int64_t srcStep,
                                      std::int64_t lines, std::int64_t count, float* dst,
                                      std::int64_t dstPitch, std::int64_t dstStep) {
  std::int64_t xs = 0, js = 0;  // the part done four by four
#if defined(__SSE__)
  if (srcStep == 1 && dstStep == 1) {
    xs = count - count % 4;
    js = lines - lines % 4;
    for (std::int64_t x = 0; x < xs; x += 4)
      for (std::int64_t j = 0; j < js; j += 4)
        transpose4(src + j * srcPitch + x, srcPitch, dst + x * dstPitch + j, dstPitch);
  }
#endif
  for (std::int64_t x = 0; x < count; ++x)
    for (std::int64_t j = x < xs ? js : 0; j < lines; ++j)
      dst[x * dstPitch + j * dstStep] = src[j * srcPitch + x * srcStep];
}

// Rows y0 .. y0 + lanes of a plane (values `stride` floats apart) into a dense block of lanes
// and back; lanes past the last row are zeros and are not written back.
void gatherRows(const float* plane, std::int64_t width, std::int64_t height, std::int64_t stride,
                std::int64_t y0, std::int64_t lanes, float* block) {
  const std::int64_t rows = std::min(lanes, height - y0);
  if (rows < lanes) std::fill(block, block + width * lanes, 0.0f);
  transposeTile(plane + y0 * width * stride, width * stride, stride, rows, width, block, lanes, 1);
}

void scatterRows(float* plane, std::int64_t width, std::int64_t height, std::int64_t stride, std::int64_t y0,
                 std::int64_t lanes, const float* block) {
  const std::int64_t rows = std::min(lanes, height - y0);
  transposeTile(block, lanes, 1, width, rows, plane + y0 * width * stride, width * stride, stride);
}

// Columns x0 .. x0 + lanes of a strided plane into a dense block and back.
void gatherColumns(const float* plane, std::int64_t width, std::int64_t height, std::int64_t stride,
                   std::int64_t x0, std::int64_t lanes, float* block) {
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t j = 0; j < lanes; ++j) block[y * lanes + j] = plane[(y * width + x0 + j) * stride];
}

void scatterColumns(float* plane, std::int64_t width, std::int64_t height, std::int64_t stride,
                    std::int64_t x0, std::int64_t lanes, const float* block) {
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t j = 0; j < lanes; ++j) plane[(y * width + x0 + j) * stride] = block[y * lanes + j];
}

// One box mean of radius r along `lanes` lines of `length`, the sums in double, positions
// clamped to the line (the edge value repeats).
NUVREL_AVX2_CLONES void boxLanes(Lanes in, Lanes out, std::int64_t lanes, std::int64_t length, std::int64_t r,
                                 double* sums) {
  const std::int64_t last = length - 1;
  const double inv = 1.0 / double(2 * r + 1);
  for (std::int64_t j = 0; j < lanes; ++j) sums[j] = double(r + 1) * in.data[j];
  for (std::int64_t q = 1; q <= std::min(r, last); ++q)
    for (std::int64_t j = 0; j < lanes; ++j) sums[j] += in.line(q)[j];
  if (r > last)
    for (std::int64_t j = 0; j < lanes; ++j) sums[j] += double(r - last) * in.line(last)[j];
  for (std::int64_t i = 0; i < length; ++i) {
    const float* entering = in.line(std::min(i + r + 1, last));
    const float* leaving = in.line(std::max(i - r, std::int64_t(0)));
    float* dst = out.line(i);
    for (std::int64_t j = 0; j < lanes; ++j) {
      dst[j] = float(sums[j] * inv);
      sums[j] += double(float(entering[j] - leaving[j]));
    }
  }
}

// Three box passes along the lanes, in place in `io`, through two dense scratch blocks.
void box3Lanes(Lanes io, std::int64_t lanes, std::int64_t length, std::int64_t r, float* a, float* b,
               double* sums) {
  boxLanes(io, {a, lanes}, lanes, length, r, sums);
  boxLanes({a, lanes}, {b, lanes}, lanes, length, r, sums);
  boxLanes({b, lanes}, io, lanes, length, r, sums);
}

template <bool Grow>
float pick(float a, float b) {
  if constexpr (Grow)
    return std::max(a, b);
  else
    return std::min(a, b);
}

// Running extremes over windows of k = 2r + 1 along every lane, in place (van Herk /
// Gil-Werman): blocks of k positions carry a prefix extreme g and a suffix extreme h, and a
// window is the suffix of one block and the prefix of the next. Clipped at the line's ends, a
// window that starts a block is its prefix alone, and one cut short inside a block its suffix.
// The suffixes are kept only as one running row: the backward sweep reaches a window's first
// position with its suffix in hand and writes the window's result r positions further on,
// which the sweep has already read. Three comparisons a value whatever r is.
template <bool Grow>
NUVREL_AVX2_CLONES void extremeLanes(Lanes io, std::int64_t lanes, std::int64_t length, std::int64_t r,
                                     float* g, float* run) {
  const std::int64_t k = 2 * r + 1, last = length - 1;
  // Lines are a few dozen floats: copied in place rather than through a library call, and the
  // position inside its block of k is counted along rather than divided out for every line.
  const auto copyLine = [lanes](const float* from, float* to) {
    for (std::int64_t j = 0; j < lanes; ++j) to[j] = from[j];
  };
  for (std::int64_t i = 0, phase = 0; i < length; ++i, phase = phase + 1 == k ? 0 : phase + 1) {
    float* gi = g + i * lanes;
    const float* in = io.line(i);
    if (phase == 0) {
      copyLine(in, gi);
    } else {
      const float* prev = gi - lanes;
      for (std::int64_t j = 0; j < lanes; ++j) gi[j] = pick<Grow>(prev[j], in[j]);
    }
  }
  for (std::int64_t lo = last, phase = last % k; lo > 0; --lo, phase = phase == 0 ? k - 1 : phase - 1) {
    const float* in = io.line(lo);
    if (lo == last || phase == k - 1) {
      copyLine(in, run);
    } else {
      for (std::int64_t j = 0; j < lanes; ++j) run[j] = pick<Grow>(run[j], in[j]);
    }
    const std::int64_t at = lo + r;  // the window starting at lo
    if (at > last) continue;
    const std::int64_t hi = std::min(at + r, last);
    const float* prefix = g + hi * lanes;
    float* dst = io.line(at);
    if (phase == 0)
      copyLine(prefix, dst);
    else if (phase + (hi - lo) < k)  // hi in lo's block
      copyLine(run, dst);
    else
      for (std::int64_t j = 0; j < lanes; ++j) dst[j] = pick<Grow>(run[j], prefix[j]);
  }
  // Windows clipped at the start begin a block: their prefix alone.
  for (std::int64_t at = 0; at <= std::min(r, last); ++at) {
    copyLine(g + std::min(at + r, last) * lanes, io.line(at));
  }
}

// Runs body(first, end) over the groups 0 .. count - 1 of `size` lines each, the groups spread
// through `parallel`; every group is worked on by one band alone.
template <typename Body>
void forEachGroup(const RowParallel& parallel, std::int64_t lines, std::int64_t size, const Body& body) {
  const std::int64_t count = (lines + size - 1) / size;
  forEachRowRange(parallel, int(count), [&](int first, int end) { body(first, end); });
}

template <bool Grow>
void growShrinkPlane(float* matte, std::int64_t width, std::int64_t height, std::int64_t r,
                     const RowParallel& parallel) {
  // A window wider than the line already covers all of it.
  const std::int64_t rx = std::min(r, width - 1), ry = std::min(r, height - 1);
  const std::size_t scratch = std::size_t(std::max(width * kLanes, height * kStrip));
  if (rx > 0)
    forEachGroup(parallel, height, kLanes, [&](std::int64_t first, std::int64_t end) {
      const auto block = scratchFloats(scratch), g = scratchFloats(scratch),
                 run = scratchFloats(std::size_t(kStrip));
      for (std::int64_t y0 = first * kLanes; y0 < end * kLanes; y0 += kLanes) {
        gatherRows(matte, width, height, 1, y0, kLanes, block.get());
        extremeLanes<Grow>({block.get(), kLanes}, kLanes, width, rx, g.get(), run.get());
        scatterRows(matte, width, height, 1, y0, kLanes, block.get());
      }
    });
  if (ry > 0)
    forEachGroup(parallel, width, kStrip, [&](std::int64_t first, std::int64_t end) {
      const auto g = scratchFloats(scratch), run = scratchFloats(std::size_t(kStrip));
      for (std::int64_t x0 = first * kStrip; x0 < end * kStrip; x0 += kStrip)
        extremeLanes<Grow>({matte + x0, width}, std::min(kStrip, width - x0), height, ry, g.get(), run.get());
    });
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

// Straight colour of a premultiplied pixel; black where it is transparent.
void straightColour(const float* px, double* c) {
  const float a = px[3];
  for (int i = 0; i < 3; ++i) c[i] = a > 1e-6f ? double(px[i] / a) : 0.0;
}

// Pulls from the softened straight colour when there is one, else straight from the pixels.
void pullMatte(const float* src, const float* blurred, std::size_t first, std::size_t end,
               const KeySettings& s, const Screen& screen, std::vector<float>& matte) {
  for (std::size_t i = first; i < end; ++i) {
    double c[3];
    if (blurred)
      for (int k = 0; k < 3; ++k) c[k] = blurred[i * 3 + k];
    else
      straightColour(src + i * 4, c);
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

void levelMatte(std::vector<float>& matte, std::size_t first, std::size_t end, const KeySettings& s) {
  const double cleanSpan = std::max(1.0 - s.cleanBackground - s.cleanForeground, 1e-6);
  const double clipSpan = std::max(s.whiteClip - s.blackClip, 1e-6);
  for (std::size_t i = first; i < end; ++i) {
    float& m = matte[i];
    double v = clamp01((m - s.cleanBackground) / cleanSpan);
    m = float(clamp01((v - s.blackClip) / clipSpan));
  }
}

void cleanMatte(std::vector<float>& matte, int width, int height, const KeySettings& s,
                const RowParallel& parallel) {
  float* m = matte.data();
  if (const int k = roundedRadius(s.cleanBlack); k > 0) {
    growShrink(m, width, height, -k, parallel);
    growShrink(m, width, height, k, parallel);
  }
  if (const int k = roundedRadius(s.cleanWhite); k > 0) {
    growShrink(m, width, height, k, parallel);
    growShrink(m, width, height, -k, parallel);
  }
  growShrink(m, width, height, roundedRadius(s.shrinkGrow), parallel);
  if (const int k = roundedRadius(s.soften); k > 0) {
    const std::vector<float> sharp = matte;
    blurPlane(m, width, height, 1, k, parallel);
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

void blurPlane(float* plane, int width, int height, int stride, int radius, const RowParallel& parallel) {
  if (width <= 0 || height <= 0 || radius <= 0 || !plane) return;
  const std::int64_t w = width, h = height, r = radius, step = std::max(stride, 1);
  const std::size_t scratch = std::size_t(std::max(w * kLanes, h * kStrip));
  // Each band of row groups or column strips works in scratch blocks of its own.
  struct Scratch {
    explicit Scratch(std::size_t n)
        : block(scratchFloats(n)),
          a(scratchFloats(n)),
          b(scratchFloats(n)),
          sums(std::size_t(std::max(kLanes, kStrip))) {}
    std::unique_ptr<float[]> block, a, b;
    std::vector<double> sums;
  };
  forEachGroup(parallel, h, kLanes, [&](std::int64_t first, std::int64_t end) {
    Scratch t(scratch);
    for (std::int64_t y0 = first * kLanes; y0 < end * kLanes; y0 += kLanes) {
      gatherRows(plane, w, h, step, y0, kLanes, t.block.get());
      box3Lanes({t.block.get(), kLanes}, kLanes, w, r, t.a.get(), t.b.get(), t.sums.data());
      scatterRows(plane, w, h, step, y0, kLanes, t.block.get());
    }
  });
  forEachGroup(parallel, w, kStrip, [&](std::int64_t first, std::int64_t end) {
    Scratch t(scratch);
    for (std::int64_t x0 = first * kStrip; x0 < end * kStrip; x0 += kStrip) {
      const std::int64_t lanes = std::min(kStrip, w - x0);
      if (step == 1) {
        box3Lanes({plane + x0, w}, lanes, h, r, t.a.get(), t.b.get(), t.sums.data());
      } else {
        gatherColumns(plane, w, h, step, x0, lanes, t.block.get());
        box3Lanes({t.block.get(), lanes}, lanes, h, r, t.a.get(), t.b.get(), t.sums.data());
        scatterColumns(plane, w, h, step, x0, lanes, t.block.get());
      }
    }
  });
}

void growShrink(float* matte, int width, int height, int amount, const RowParallel& parallel) {
  if (amount == 0 || width <= 0 || height <= 0 || !matte) return;
  const std::int64_t r = amount < 0 ? -std::int64_t(amount) : std::int64_t(amount);
  if (amount > 0)
    growShrinkPlane<true>(matte, width, height, r, parallel);
  else
    growShrinkPlane<false>(matte, width, height, r, parallel);
}

void keyImage(const ImageBuffer& source, ImageBuffer& destination, const KeySettings& settings,
              const RowParallel& parallel) {
  if (&source == &destination) {
    const ImageBuffer copy = source;
    keyImage(copy, destination, settings, parallel);
    return;
  }
  destination.reset(source.width, source.height);
  const std::size_t count = source.pixelCount();
  if (count == 0 || source.pixels.size() < count * 4) return;
  const KeySettings s = tidyKeySettings(settings);
  const float* src = source.pixels.data();
  // The per-pixel steps spread their rows, each band taking the pixels [first, end) of its rows.
  const std::size_t w = std::size_t(source.width);
  const auto eachBand = [&](const auto& fn) {
    forEachRowRange(parallel, source.height,
                    [&](int begin, int end) { fn(std::size_t(begin) * w, std::size_t(end) * w); });
  };

  // The matte is pulled from a softened copy of the straight colour when asked; despill and
  // output always use the sharp colour.
  std::vector<float> matte(count, 1.0f), blurred;
  if (const int r = roundedRadius(s.preBlur); r > 0) {
    blurred.resize(count * 3);
    eachBand([&](std::size_t first, std::size_t end) {
      for (std::size_t i = first; i < end; ++i) {
        double c[3];
        straightColour(src + i * 4, c);
        for (int k = 0; k < 3; ++k) blurred[i * 3 + k] = float(c[k]);
      }
    });
    for (int c = 0; c < 3; ++c) blurPlane(blurred.data() + c, source.width, source.height, 3, r, parallel);
  }
  const Screen screen = screenOf(s.keyColor);
  const float* soft = blurred.empty() ? nullptr : blurred.data();
  eachBand([&](std::size_t first, std::size_t end) {
    if (s.method == 1 || screen.pulls()) pullMatte(src, soft, first, end, s, screen, matte);
    levelMatte(matte, first, end, s);
  });
  cleanMatte(matte, source.width, source.height, s, parallel);

  float* dst = destination.pixels.data();
  eachBand([&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      double straight[3];
      straightColour(src + i * 4, straight);
      writeKeyed(src + i * 4, straight, float(clamp01(matte[i])), s, screen, dst + i * 4);
    }
  });
}

}  // namespace nuvrel
