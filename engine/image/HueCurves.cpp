/*
 * Shifts hue, saturation and luminance by amounts read from periodic curves over the hue circle.
 * For rendering, a curve is tidied, fitted with a periodic cubic and sampled into a table, and
 * hueCurvesPixel looks the tables up for each pixel; a curve that changes nothing leaves its table
 * empty, which means off. The editing functions work on the caller's curve directly and find
 * places by binary search, so it has to be sorted by hue already. They return a point's index
 * after the edit, which may differ from the one before it.
 */
#include "engine/image/HueCurves.h"

#include <algorithm>
#include <cmath>

#include "engine/image/PixelLoops.h"

namespace nuvrel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Smallest spacing tidyHueCurve leaves between points; it keeps the divisions by hue gaps in
// periodicSlopes and periodicAt away from zero.
constexpr double kMinGap = 1e-6;
// One degree, the closest that edits place points to each other.
constexpr double kEditGap = 1.0 / 360.0;
constexpr std::size_t kMaxEditPoints = 32;
constexpr float kFullChroma = 0.15f;

// Into 0 <= h < 1; a hue that is not finite reads as red rather than reaching any index.
double wrapHue(double h) {
  if (!std::isfinite(h)) return 0.0;
  const double w = h - std::floor(h);
  // A tiny negative hue such as -1e-20 rounds to exactly 1.0 here, which would break the half-open
  // range, so it becomes 0.
  return w < 0.0 || w >= 1.0 ? 0.0 : w;
}

// Both hues must already be wrapped. 0.98 and 0.03 differ by 0.95 directly but by 0.05 across the
// seam.
double circularDistance(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 1.0 - d);
}

// The 1e-9 slack keeps rounding from rejecting a hue that lies exactly one degree away.
bool nearAnyPoint(const Curve& curve, double hue) {
  return std::any_of(curve.begin(), curve.end(),
                     [&](const CurvePoint& p) { return circularDistance(p.x, hue) < kEditGap - 1e-9; });
}

std::size_t insertionPlace(const Curve& curve, double hue) {
  return std::size_t(std::upper_bound(curve.begin(), curve.end(), hue,
                                      [](double v, const CurvePoint& p) { return v < p.x; }) -
                     curve.begin());
}

// Fritsch-Butland slopes, taken round the circle, so that the cubic between two neighbouring
// points never leaves the band of their two values.
std::vector<double> periodicSlopes(const Curve& p) {
  const std::size_t n = p.size();
  std::vector<double> m(n, 0.0);
  if (n < 2) return m;
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbours across the seam are shifted by a whole turn so that both gaps stay positive. With
    // points at 0.2 and 0.7, the first sees the second at -0.3 and at 0.7.
    const CurvePoint prev = i == 0 ? CurvePoint{p[n - 1].x - 1.0, p[n - 1].y} : p[i - 1];
    const CurvePoint next = i + 1 == n ? CurvePoint{p[0].x + 1.0, p[0].y} : p[i + 1];
    const double hl = p[i].x - prev.x, hr = next.x - p[i].x;
    const double dl = (p[i].y - prev.y) / hl, dr = (next.y - p[i].y) / hr;
    // A weighted harmonic mean that leans towards the flatter side: equal gaps with slopes 1 and 3
    // give 1.5. At a peak, a dip or a flat side the slope stays 0.
    if (dl * dr > 0.0) m[i] = 3.0 * (hl + hr) / ((2.0 * hr + hl) / dl + (2.0 * hl + hr) / dr);
  }
  return m;
}

class PeriodicCurve {
 public:
  explicit PeriodicCurve(const Curve& curve) : p_(tidyHueCurve(curve)), m_(periodicSlopes(p_)) {}

  // The curve's value at a wrapped hue: 0.5 when empty, the one y of a single point.
  double at(double v) const {
    if (p_.empty()) return 0.5;
    if (p_.size() == 1) return p_[0].y;
    const double value = periodicAt(v);
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5;
  }

 private:
  double periodicAt(double v) const {
    const std::size_t n = p_.size();
    std::size_t left = insertionPlace(p_, v);
    // With points at 0.1 and 0.9, a hue of 0.05 becomes 1.05 on the segment from 0.9 to 1.1, so t
    // is 0.75.
    if (left == 0) {
      left = n - 1;  // before the first point: the segment across the seam
      v += 1.0;
    } else {
      --left;
    }
    const std::size_t right = left + 1 == n ? 0 : left + 1;
    const double xl = p_[left].x, xr = right == 0 ? p_[0].x + 1.0 : p_[right].x;
    const double yl = p_[left].y, yr = p_[right].y, ml = m_[left], mr = m_[right];
    // Returns the value exactly, without the cubic's rounding. A flat stretch at 0.5 thus gives
    // table entries of exactly 0, which lets hueCurvesPixel leave those hues untouched.
    if (yl == yr && ml == 0.0 && mr == 0.0) return yl;
    // Hermite form on t in 0..1; the slopes are per unit of hue, so they are multiplied by the
    // segment's length h.
    const double h = xr - xl, t = (v - xl) / h, t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * yl + (t3 - 2 * t2 + t) * h * ml + (-2 * t3 + 3 * t2) * yr +
           (t3 - t2) * h * mr;
  }

  // Must stay declared before m_, whose initialiser reads it.
  Curve p_;
  std::vector<double> m_;
};

float luma709(const float* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

}  // namespace

const char* hueCurveName(int curve) {
  static const char* const kNames[kHueCurveCount] = {"Hue vs Hue", "Hue vs Saturation", "Hue vs Luminance"};
  return curve >= 0 && curve < kHueCurveCount ? kNames[curve] : "";
}

Curve tidyHueCurve(const Curve& curve) {
  Curve points;
  for (const CurvePoint& p : curve)
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back({wrapHue(p.x), std::clamp(p.y, 0.0, 1.0)});
  // Stability decides between points of equal hue: the one given first is kept by the loop below.
  std::stable_sort(points.begin(), points.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  Curve tidied;
  for (const CurvePoint& p : points)
    if (tidied.empty() || p.x > tidied.back().x + kMinGap) tidied.push_back(p);
  while (tidied.size() > 1 && tidied.back().x >= tidied.front().x + 1.0 - kMinGap) tidied.pop_back();
  return tidied;
}

// An empty curve counts as identity too, in line with PeriodicCurve giving 0.5 for it.
bool isIdentityHueCurve(const Curve& curve) {
  const Curve t = tidyHueCurve(curve);
  return std::all_of(t.begin(), t.end(), [](const CurvePoint& p) { return std::fabs(p.y - 0.5) <= 1e-9; });
}

double hueCurveValue(const Curve& curve, double hue) { return PeriodicCurve(curve).at(wrapHue(hue)); }

std::vector<float> hueCurveLut(const Curve& curve, int size) {
  const std::size_t n = std::size_t(std::max(size, 1));
  const PeriodicCurve periodic(curve);
  std::vector<float> lut(n);
  for (std::size_t i = 0; i < n; ++i) lut[i] = float(periodic.at(double(i) / double(n)));
  return lut;
}

// The table must not be empty. With four entries, hue 0.875 gives p = 3.5, halfway between the
// last entry and the first.
float HueCurveTable::sample(float hue) const {
  const std::size_t n = values.size();
  const float p = hue * float(n);
  std::size_t i = 0;
  if (p > 0.0f) i = p >= float(n - 1) ? n - 1 : std::size_t(p);
  const std::size_t j = i + 1 == n ? 0 : i + 1;
  return values[i] + (values[j] - values[i]) * (p - float(i));
}

bool HueCurveTables::identity() const {
  return std::all_of(tables.begin(), tables.end(), [](const HueCurveTable& t) { return t.empty(); });
}

HueCurveTables hueCurveTables(const std::array<Curve, kHueCurveCount>& curves, int size) {
  HueCurveTables result;
  for (int c = 0; c < kHueCurveCount; ++c) {
    if (isIdentityHueCurve(curves[std::size_t(c)])) continue;
    std::vector<float> values = hueCurveLut(curves[std::size_t(c)], size);
    // Recentres the curve so that 0.5 becomes 0. At y = 1 the hue turns by half a circle or the
    // gain doubles; at y = 0 the gain falls to 0.
    for (float& v : values)
      v = c == int(HueCurve::HueVsHue) ? float((double(v) - 0.5) * kTwoPi) : float(2.0 * double(v) - 1.0);
    result.tables[std::size_t(c)].values = std::move(values);
  }
  return result;
}

// Pure green gives a = -0.5 and b = 0.866, so chroma 1 and an angle of a third of a turn. Blue
// comes out at -1/3 and is lifted to 2/3. The last test catches a tiny negative hue that rounds to
// 1 when lifted.
void hueAndChroma(const float* rgb, float& hue, float& chroma) {
  const float a = rgb[0] - (rgb[1] + rgb[2]) / 2.0f;
  const float b = (rgb[1] - rgb[2]) * 0.8660254f;
  chroma = std::sqrt(a * a + b * b);
  hue = chroma > 0.0f ? std::atan2(b, a) * 0.15915494f : 0.0f;
  if (hue < 0.0f) hue += 1.0f;
  if (hue >= 1.0f) hue -= 1.0f;
}

// Smoothstep, so the effect fades in without a visible edge near grey: chroma 0.075 gives 0.5.
float hueCurveWeight(float chroma) {
  const float u = chroma / kFullChroma;
  if (!(u > 0.0f)) return 0.0f;
  if (u >= 1.0f) return 1.0f;
  return u * u * (3.0f - 2.0f * u);
}

void hueSpectrumColor(double hue, float* rgb) {
  const double angle = wrapHue(hue) * kTwoPi;
  const double s = std::sin(angle), c = std::cos(angle), root3 = std::sqrt(3.0);
  // Inverts the opponent axes for chroma 1 and channels summing to 0. Hue 0 gives (2/3, -1/3,
  // -1/3), which the stretch below turns into (1, 0, 0).
  const double colour[3] = {2.0 / 3.0 * c, -c / 3.0 + s / root3, -c / 3.0 - s / root3};
  const double lo = std::min({colour[0], colour[1], colour[2]});
  const double hi = std::max({colour[0], colour[1], colour[2]});
  for (int i = 0; i < 3; ++i) rgb[i] = float((colour[i] - lo) / (hi - lo));
}

void hueCurvesPixel(const HueCurveTables& tables, const float* in, float* out) {
  // Copied first so that each early return leaves the pixel unchanged.
  std::copy(in, in + 4, out);
  const float alpha = in[3];
  if (!(alpha > 1e-6f)) return;
  const float s[3] = {in[0] / alpha, in[1] / alpha, in[2] / alpha};
  const float a = s[0] - (s[1] + s[2]) / 2.0f;
  const float b = (s[1] - s[2]) * 0.8660254f;
  const float w = hueCurveWeight(std::sqrt(a * a + b * b));
  if (!(w > 0.0f)) return;  // greys leave before the arc tangent
  float hue = std::atan2(b, a) * 0.15915494f;
  if (hue < 0.0f) hue += 1.0f;
  if (hue >= 1.0f) hue -= 1.0f;
  const auto& t = tables.tables;
  const float turn = t[0].empty() ? 0.0f : t[0].sample(hue) * w;
  const float sat = t[1].empty() ? 1.0f : 1.0f + t[1].sample(hue) * w;
  const float lum = t[2].empty() ? 1.0f : 1.0f + t[2].sample(hue) * w;
  if (turn == 0.0f && sat == 1.0f && lum == 1.0f) return;

  const float cs = std::cos(turn), sn = std::sin(turn);
  // Rotating (a, b) turns the hue, and scaling it changes the chroma.
  const float a2 = (a * cs - b * sn) * sat, b2 = (a * sn + b * cs) * sat;
  float o[3] = {0.6666667f * a2, b2 * 0.57735026f - a2 * 0.33333334f, -b2 * 0.57735026f - a2 * 0.33333334f};
  const bool inGamut = std::all_of(s, s + 3, [](float v) { return v >= 0.0f && v <= 1.0f; });
  float l = luma709(s) * lum;
  if (inGamut) l = std::clamp(l, 0.0f, 1.0f);
  // Adding one amount to all three channels sets the luma to l without disturbing hue or chroma.
  const float shift = l - luma709(o);
  for (float& v : o) v += shift;
  if (inGamut) {
    // Pull the colour towards its grey until it fits; colours that came in out of gamut stay so.
    const float lo = std::min({o[0], o[1], o[2]}), hi = std::max({o[0], o[1], o[2]});
    // With l = 0.2 and lo = -0.2, k is 0.5 and the lowest channel lands on 0. Luma survives
    // because its weights sum to 1, and the clamp on l keeps both divisors positive.
    float k = 1.0f;
    if (lo < 0.0f) k = std::min(k, l / (l - lo));
    if (hi > 1.0f) k = std::min(k, (1.0f - l) / (hi - l));
    if (k < 1.0f)
      for (float& v : o) v = l + (v - l) * k;
  }
  for (int i = 0; i < 3; ++i) out[i] = o[i] * alpha;
}

void applyHueCurves(ImageBuffer& picture, const HueCurveTables& tables) {
  if (tables.identity()) return;
  forEachHostPixel(picture, [&](float* px) { hueCurvesPixel(tables, px, px); });
}

int addHueCurvePoint(Curve& curve, double hue, double y) {
  if (!std::isfinite(y) || !std::isfinite(hue) || curve.size() >= kMaxEditPoints) return -1;
  hue = wrapHue(hue);
  if (nearAnyPoint(curve, hue)) return -1;
  const std::size_t at = insertionPlace(curve, hue);
  curve.insert(curve.begin() + std::ptrdiff_t(at), {hue, std::clamp(y, 0.0, 1.0)});
  return int(at);
}

int moveHueCurvePoint(Curve& curve, int index, double hue, double y) {
  if (index < 0 || std::size_t(index) >= curve.size()) return -1;
  if (!std::isfinite(hue) || !std::isfinite(y)) return index;
  const std::size_t n = curve.size(), i = std::size_t(index);
  if (n >= 2) {
    // Limits are unwrapped, so a point may cross the seam but not a neighbour. With points at 0.01
    // and 0.95, dragging the first to -0.02 stores 0.98 and returns index 1. Neighbours under two
    // degrees apart force the midpoint.
    const double prev = i == 0 ? curve[n - 1].x - 1.0 : curve[i - 1].x;
    const double next = i + 1 == n ? curve[0].x + 1.0 : curve[i + 1].x;
    const double lo = prev + kEditGap, hi = next - kEditGap;
    hue = hi >= lo ? std::clamp(hue, lo, hi) : (prev + next) / 2.0;
  }
  const CurvePoint moved{wrapHue(hue), std::clamp(y, 0.0, 1.0)};
  curve.erase(curve.begin() + index);
  const std::size_t at = insertionPlace(curve, moved.x);
  curve.insert(curve.begin() + std::ptrdiff_t(at), moved);
  return int(at);
}

bool removeHueCurvePoint(Curve& curve, int index) {
  if (index < 0 || std::size_t(index) >= curve.size()) return false;
  curve.erase(curve.begin() + index);
  return true;
}

int addHuePoints(Curve& curve, double hue) {
  if (!std::isfinite(hue)) return -1;
  const double centre = wrapHue(hue), left = wrapHue(centre - 1.0 / 18.0),
               right = wrapHue(centre + 1.0 / 18.0);
  // Read before anything is added, so that the new points keep the curve's shape.
  const double vc = hueCurveValue(curve, centre), vl = hueCurveValue(curve, left),
               vr = hueCurveValue(curve, right);
  double centreX = centre;
  const auto existing = std::find_if(curve.begin(), curve.end(), [&](const CurvePoint& p) {
    return circularDistance(p.x, centre) < kEditGap - 1e-9;
  });
  if (existing != curve.end())
    centreX = existing->x;
  else if (addHueCurvePoint(curve, centre, vc) < 0)
    return -1;
  // Either neighbour may be refused, because a point is already close or the curve is full; the
  // centre point stands regardless.
  addHueCurvePoint(curve, left, vl);
  addHueCurvePoint(curve, right, vr);
  // Looked up again because a neighbour inserted before the centre moves its index.
  for (std::size_t i = 0; i < curve.size(); ++i)
    if (curve[i].x == centreX) return int(i);
  return -1;
}

HueHistogram hueHistogram(const ImageBuffer& picture, int maxSamples) {
  HueHistogram h;
  forEachHistogramSample(picture, maxSamples, [&](const float* px) {
    const float a = px[3];
    if (!(a > 1e-6f)) return;
    ++h.samples;
    const float c[3] = {px[0] / a, px[1] / a, px[2] / a};
    float hue = 0.0f, chroma = 0.0f;
    hueAndChroma(c, hue, chroma);
    if (!(chroma > 0.0f)) return;
    const float degrees = hue * 360.0f;
    // Capped because a hue just under 1 can round to 360 degrees. Greys have already been counted
    // in samples but reach no bin.
    const int bin = degrees > 0.0f ? std::min(359, int(degrees)) : 0;
    h.bins[bin] += std::min(chroma, 1.0f);
  });
  return h;
}

}  // namespace nuvrel
