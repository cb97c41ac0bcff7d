/*
 * Evaluates tone curves given as control points and applies them to pictures. Points are first
 * tidied into ascending, distinct inputs, then a natural cubic spline through them is sampled into
 * a table, and the pixel code reads only the tables. An empty table stands for an identity curve,
 * and that is how later steps skip it. The point-editing functions work on the caller's curve
 * directly, without tidying, so they need it already sorted by x. The histogram divides out alpha
 * and measures luminance as the curves do.
 */
#include "engine/image/Curves.h"

#include <algorithm>
#include <cmath>

#include "engine/image/BlendModes.h"
#include "engine/image/PixelLoops.h"

namespace nuvrel {

namespace {

// Tidied points lie further apart than this, so the spline never divides by a zero-width segment.
constexpr double kMinGap = 1e-6;
constexpr double kEditGap = 2.0 / 255.0;
// Limits addCurvePoint only; a longer curve is still evaluated in full.
constexpr int kMaxEditPoints = 16;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Second derivatives of the natural cubic spline through tidied points (n >= 2), zero at the ends.
std::vector<double> splineCurvature(const Curve& p) {
  const std::size_t n = p.size();
  std::vector<double> m(n, 0.0);
  if (n < 3) return m;
  std::vector<double> c(n, 0.0), d(n, 0.0);
  // Forward sweep of the tridiagonal system hl*M[i-1] + 2*(hl+hr)*M[i] + hr*M[i+1] = rhs. c stays
  // below 1, so denom stays positive while the inputs ascend.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double hl = p[i].x - p[i - 1].x, hr = p[i + 1].x - p[i].x;
    const double rhs = 6.0 * ((p[i + 1].y - p[i].y) / hr - (p[i].y - p[i - 1].y) / hl);
    const double below = i > 1 ? hl : 0.0;  // the sub-diagonal term meets M_0 = 0 on the first row
    const double denom = 2.0 * (hl + hr) - below * c[i - 1];
    c[i] = hr / denom;
    d[i] = (rhs - below * d[i - 1]) / denom;
  }
  // Back substitution from the last interior point down to index 1; both ends keep their zero.
  // With three points the loop does not run.
  m[n - 2] = d[n - 2];
  for (std::size_t i = n - 2; i-- > 1;) m[i] = d[i] - c[i] * m[i + 1];
  return m;
}

// Needs at least two tidied points: at() reads front() and back() unchecked, so callers handle
// shorter curves themselves.
class Spline {
 public:
  explicit Spline(Curve points) : p_(std::move(points)), m_(splineCurvature(p_)) {}

  // Value at v, the segment found by walking forward from `segment` (kept for the next call).
  double at(double v, std::size_t& segment) const {
    if (!(v > p_.front().x)) return p_.front().y;  // a NaN input reads the first point too
    if (v >= p_.back().x) return p_.back().y;
    // The segment is the first whose right end reaches v; start over when the hint is past it.
    if (segment + 1 >= p_.size() || p_[segment].x >= v) segment = 0;
    while (p_[segment + 1].x < v) ++segment;
    const CurvePoint& a = p_[segment];
    const CurvePoint& b = p_[segment + 1];
    const double h = b.x - a.x;
    const double wa = (b.x - v) / h, wb = (v - a.x) / h;
    // The straight line between a and b plus a cubic term that vanishes at both. Through (0,0),
    // (0.5,0.75), (1,1) the middle curvature is -3, so v = 0.25 gives 0.375 + 0.046875 = 0.421875.
    // The cubic can overshoot its points, hence the clamp on return.
    const double value =
        wa * a.y + wb * b.y +
        ((wa * wa * wa - wa) * m_[segment] + (wb * wb * wb - wb) * m_[segment + 1]) * h * h / 6.0;
    return std::isfinite(value) ? clamp01(value) : v;
  }

 private:
  // Must stay declared before m_, whose initialiser reads it.
  Curve p_;
  std::vector<double> m_;
};

float lum(const float* c) { return blendLum(c); }

// Moves c to luminance l. Inside 0..1 the colour is squeezed back into gamut; at or beyond the
// ends it is only shifted, since squeezing a super-white would turn its colour round its grey.
void curvesSetLum(const float* c, float l, float* out) {
  if (l > 0.0f && l < 1.0f) {
    blendSetLum(c, l, out);
    return;
  }
  // Taken before the loop writes, because curvesPixel passes the same array as c and out.
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
}

}  // namespace

const char* curveChannelName(int channel) {
  static const char* const kNames[kCurveChannelCount] = {"RGB", "Red", "Green", "Blue", "Luminance"};
  return channel >= 0 && channel < kCurveChannelCount ? kNames[channel] : "";
}

Curve identityCurve() { return {{0.0, 0.0}, {1.0, 1.0}}; }

Curve tidyCurve(const Curve& curve) {
  Curve points;
  for (const CurvePoint& p : curve)
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back({clamp01(p.x), clamp01(p.y)});
  // Stability makes the first given of several points at one x the one kept: (0.5,0.2) then
  // (0.5,0.8) leaves 0.2.
  std::stable_sort(points.begin(), points.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  Curve tidied;
  for (const CurvePoint& p : points)
    if (tidied.empty() || p.x > tidied.back().x + kMinGap) tidied.push_back(p);
  return tidied;
}

bool isIdentityCurve(const Curve& curve) {
  const Curve t = tidyCurve(curve);
  if (t.size() < 2) return true;
  // Points on the diagonal are not enough: the spline is flat outside its ends, so a curve
  // starting at (0.2,0.2) maps 0.1 to 0.2.
  if (std::fabs(t.front().x) > 1e-9 || std::fabs(t.back().x - 1.0) > 1e-9) return false;
  return std::all_of(t.begin(), t.end(), [](const CurvePoint& p) { return std::fabs(p.y - p.x) <= 1e-9; });
}

std::vector<float> curveLut(const Curve& curve, int size) {
  // At least two entries, so that the division by last is never by zero.
  const std::size_t n = std::size_t(std::max(size, 2));
  std::vector<float> table(n);
  const double last = double(n - 1);
  Curve t = tidyCurve(curve);
  if (t.size() < 2) {
    for (std::size_t i = 0; i < n; ++i) table[i] = float(double(i) / last);
    return table;
  }
  const Spline spline(std::move(t));
  // The inputs rise, so the hint lets the whole table be filled in one walk along the points.
  std::size_t segment = 0;
  for (std::size_t i = 0; i < n; ++i) table[i] = float(spline.at(double(i) / last, segment));
  return table;
}

// Tidies and solves the spline on every call; curveLut does that once for many inputs.
double curveValue(const Curve& curve, double x) {
  Curve t = tidyCurve(curve);
  if (t.size() < 2) return std::isfinite(x) ? clamp01(x) : 0.0;
  std::size_t segment = 0;
  return Spline(std::move(t)).at(x, segment);
}

Curve blendCurves(const Curve& a, const Curve& b, double t) {
  t = std::isnan(t) ? 0.0 : clamp01(t);
  const Curve ta = tidyCurve(a), tb = tidyCurve(b);
  if (t <= 0.0) return ta;
  if (t >= 1.0) return tb;
  // Equal counts pair points by index, so they slide: (0.4,0.2) and (0.6,0.6) at t = 0.25 give
  // (0.45,0.3).
  if (ta.size() == tb.size()) {
    Curve mixed(ta.size());
    for (std::size_t i = 0; i < ta.size(); ++i)
      mixed[i] = {ta[i].x + (tb[i].x - ta[i].x) * t, ta[i].y + (tb[i].y - ta[i].y) * t};
    return tidyCurve(mixed);
  }
  // Different shapes: mix the two curves' values at the union of their inputs.
  std::vector<double> xs;
  for (const Curve* c : {&ta, &tb})
    for (const CurvePoint& p : *c) xs.push_back(p.x);
  std::sort(xs.begin(), xs.end());
  Curve mixed;
  for (double x : xs) {
    if (!mixed.empty() && x - mixed.back().x < kEditGap) continue;
    // A side with fewer than two points reads as the straight line: at x = 0.5, an empty curve
    // against a value of 0.8 gives 0.65 halfway.
    const double va = curveValue(ta, x), vb = curveValue(tb, x);
    mixed.push_back({x, va + (vb - va) * t});
  }
  return mixed;
}

CurveTable curveTable(const Curve& curve, int size) {
  CurveTable table;
  if (isIdentityCurve(curve)) return table;
  table.values = curveLut(curve, size);
  const std::size_t n = table.values.size();
  const double steps = double(n - 1);
  // End slopes in output per unit of input: a difference of 0.002 between entries of a 256-entry
  // table is a slope of 0.51.
  table.slopeLow = float((double(table.values[1]) - double(table.values[0])) * steps);
  table.slopeHigh = float((double(table.values[n - 1]) - double(table.values[n - 2])) * steps);
  return table;
}

bool CurveTables::identity() const {
  return std::all_of(tables.begin(), tables.end(), [](const CurveTable& t) { return t.empty(); });
}

CurveTables curveTables(const std::array<Curve, kCurveChannelCount>& curves, bool toneOnly, int size) {
  CurveTables result;
  for (int i = 0; i < kCurveChannelCount; ++i)
    result.tables[std::size_t(i)] = curveTable(curves[std::size_t(i)], size);
  result.toneOnly = toneOnly;
  return result;
}

void curvesPixel(const CurveTables& tables, const float* in, float* out) {
  const float a = in[3];
  // Colour is stored multiplied by alpha, so a pixel with almost none, or a NaN alpha, is copied
  // rather than divided.
  if (!(a > 1e-6f)) {
    std::copy(in, in + 4, out);
    return;
  }
  const CurveTable& rgb = tables.tables[int(CurveChannel::Rgb)];
  const CurveTable& luminance = tables.tables[int(CurveChannel::Luminance)];
  // Kept unchanged beside c, because toneOnly needs the colour from before the curves.
  const float o[3] = {in[0] / a, in[1] / a, in[2] / a};
  float c[3] = {o[0], o[1], o[2]};
  bool toned = !rgb.empty();
  for (int ch = 0; ch < 3; ++ch) {
    // Table 0 is the RGB curve, so channel ch has its own at ch + 1. It runs before the shared RGB
    // curve, and swapping them would change the result.
    const CurveTable& own = tables.tables[std::size_t(ch + 1)];
    if (!own.empty()) {
      c[ch] = own.sample(c[ch]);
      toned = true;
    }
  }
  if (!rgb.empty())
    for (float& v : c) v = rgb.sample(v);
  // Keeps the original colour and takes only the luminance the curves produced. The luminance
  // curve comes afterwards and applies in either mode.
  if (tables.toneOnly && toned) curvesSetLum(o, lum(c), c);
  if (!luminance.empty()) curvesSetLum(c, luminance.sample(lum(c)), c);
  for (int ch = 0; ch < 3; ++ch) out[ch] = c[ch] * a;
  out[3] = a;
}

void applyCurves(ImageBuffer& picture, const CurveTables& tables) {
  if (tables.identity()) return;
  forEachHostPixel(picture, [&](float* px) { curvesPixel(tables, px, px); });
}

// Returns the new point's index, or -1 with the curve untouched.
int addCurvePoint(Curve& curve, double x, double y) {
  if (!std::isfinite(y) || !std::isfinite(x)) return -1;
  if (curve.size() < 2 || curve.size() >= std::size_t(kMaxEditPoints)) return -1;
  x = clamp01(x);
  const auto place =
      std::upper_bound(curve.begin(), curve.end(), x, [](double v, const CurvePoint& p) { return v < p.x; });
  // A new point never becomes an end point.
  if (place == curve.begin() || place == curve.end()) return -1;
  // The slack lets a point exactly kEditGap from its neighbour pass despite rounding.
  const double tooClose = kEditGap - 1e-9;
  if (x - std::prev(place)->x < tooClose || place->x - x < tooClose) return -1;
  const auto at = curve.insert(place, {x, clamp01(y)});
  return int(at - curve.begin());
}

bool moveCurvePoint(Curve& curve, int index, double x, double y) {
  if (index < 0 || std::size_t(index) >= curve.size() || !std::isfinite(y) || !std::isfinite(x)) return false;
  CurvePoint& p = curve[std::size_t(index)];
  p.y = clamp01(y);
  // The end points keep their x.
  if (index == 0 || std::size_t(index) + 1 == curve.size()) return true;
  const double before = curve[std::size_t(index) - 1].x, after = curve[std::size_t(index) + 1].x;
  const double lo = before + kEditGap, hi = after - kEditGap;
  // std::clamp needs lo <= hi. Neighbours at 0.50 and 0.51 leave no room for both gaps, so the
  // point goes midway, to 0.505.
  p.x = hi >= lo ? std::clamp(x, lo, hi) : (before + after) / 2.0;
  return true;
}

bool removeCurvePoint(Curve& curve, int index) {
  // Refusing both end points also means a removal never leaves fewer than two.
  if (index <= 0 || std::size_t(index) + 1 >= curve.size()) return false;
  curve.erase(curve.begin() + index);
  return true;
}

ImageHistogram imageHistogram(const ImageBuffer& picture, int maxSamples) {
  ImageHistogram h;
  // Rounds to the nearest of 256 bins: 0.5 becomes 128. Negatives and NaN go to bin 0, and the
  // upper test precedes the cast because converting an out-of-range float to int is undefined.
  const auto bin = [](float v) {
    const float b = v * 255.0f + 0.5f;
    if (!(b > 0.0f)) return 0;
    return b >= 255.0f ? 255 : int(b);
  };
  forEachHistogramSample(picture, maxSamples, [&](const float* px) {
    const float a = px[3];
    // Skipped pixels are not counted in samples either, so each of the four rows gains exactly
    // samples entries.
    if (!(a > 1e-6f)) return;
    const float c[3] = {px[0] / a, px[1] / a, px[2] / a};
    for (int ch = 0; ch < 3; ++ch) ++h.counts[ch][bin(c[ch])];
    ++h.counts[3][bin(lum(c))];
    ++h.samples;
  });
  return h;
}

}  // namespace nuvrel
