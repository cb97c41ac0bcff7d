/*
 * Turns roto control points into a flat polygon, the polygon into a soft matte, and the matte into
 * contour lines or a blend of two pictures. Curves have to go through rotoOutline first, because
 * rotoMatte and rotoMatteContour read only positions and feathers and join neighbouring points
 * with straight edges. The contour is traced on a matte that rotoMatte fills from a shifted and,
 * for large shapes, shrunken copy of the polygon. rotoMotion builds the matrix that
 * transformRotoPoints can apply to the points. Nothing is kept between calls: results leave
 * through return values and output parameters.
 */
#include "engine/image/Roto.h"

#include <algorithm>
#include <cmath>

#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel {

namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }

double length(Vec2 v) { return std::hypot(v.x, v.y); }

// Pieces for a segment of about 3·`thirds` pixels: one per three pixels, at least 4, at most 48.
int pieceCount(double thirds) {
  // The negated test also sends NaN to 4, and the upper test comes before the cast, so no huge
  // value reaches int. For example 4.9 gives 4, 20.7 gives 20 and infinity gives 48.
  if (!(thirds >= 5.0)) return 4;
  return thirds >= 48.0 ? 48 : int(thirds);
}

RotoPoint cornerPoint(Vec2 pos, double feather) {
  RotoPoint p;
  p.pos = pos;
  p.feather = feather;
  return p;
}

// A pixel bound from a coordinate, held inside 0..limit − 1; NaN falls to `fallback`.
int pixelBound(double v, int limit, int fallback) {
  // NaN has to be caught first, as clamp would pass it on to the int conversion. With a limit of
  // 10, −3.2 becomes 0 and 12 becomes 9, so a range wholly off the picture shrinks to the border
  // row or column. The limit must be at least 1.
  if (std::isnan(v)) return fallback;
  return int(std::clamp(v, 0.0, double(limit - 1)));
}

}  // namespace

void transformRotoPoints(RotoPoints& points, const Matrix3& m) {
  for (RotoPoint& p : points) {
    // Handles are offsets from the point, so their ends are mapped as positions and then taken
    // relative to the moved point. The old position must be kept for this, since p.pos is
    // overwritten first.
    const Vec2 old = p.pos;
    p.pos = applyHomography(m, old);
    if (!p.bezier) continue;
    p.in = applyHomography(m, old + p.in) - p.pos;
    p.out = applyHomography(m, old + p.out) - p.pos;
  }
}

RotoPoints rotoOutline(const RotoPoints& points, double smoothness) {
  // A NaN smoothness fails the comparison and counts as 0.
  const double s = smoothness > 0.0 ? std::min(smoothness, 1.0) : 0.0;
  const std::size_t n = points.size();
  const bool anySmooth =
      std::any_of(points.begin(), points.end(), [](const RotoPoint& p) { return p.bezier; });
  // With no smoothing and no smooth points the outline is already a polygon. Fewer than three
  // points enclose nothing and come back unchanged.
  if (n < 3 || (s <= 1e-6 && !anySmooth)) return points;
  RotoPoints out;
  for (std::size_t i = 0; i < n; ++i) {
    const RotoPoint& c = points[i];
    const RotoPoint& d = points[(i + 1) % n];
    // One smooth end is enough to make the whole segment a cubic.
    if (c.bezier || d.bezier) {
      const RotoCubic cubic = rotoSegment(points, unsigned(i), s);
      // The three legs of the control polygon are together at least as long as the curve, so the
      // estimate errs towards more pieces. Legs of 30 pixels each give 90 / 3 = 30 pieces.
      const int pieces = pieceCount(
          (length(cubic.p1 - cubic.p0) + length(cubic.p2 - cubic.p1) + length(cubic.p3 - cubic.p2)) / 3.0);
      for (int j = 0; j < pieces; ++j) {
        const double t = double(j) / pieces;
        out.push_back(cornerPoint(cubic.at(t), c.feather + (d.feather - c.feather) * t));
      }
    } else if (s <= 1e-6) {
      // A straight edge needs only its start: rotoMatte interpolates the feather along it.
      out.push_back(cornerPoint(c.pos, c.feather));
    } else {
      // Uniform Catmull-Rom through the corners, blended with the straight edge by s.
      const Vec2 a = points[(i + n - 1) % n].pos, b = points[(i + 2) % n].pos;
      // In a triangle the corner before c and the corner after d are the same point, which the
      // formula allows.
      const Vec2 cp = c.pos, dp = d.pos;
      const int pieces = pieceCount(length(dp - cp) / 3.0);
      for (int j = 0; j < pieces; ++j) {
        const double t = double(j) / pieces;
        const Vec2 straight = cp + t * (dp - cp);
        // At t = 0 this gives cp and at t = 1 it gives dp, so the curve passes through the corners
        // whatever s is. Halfway it is (9·cp + 9·dp − a − b) / 16.
        const Vec2 curve = 0.5 * (2.0 * cp + t * (dp - a) + (t * t) * (2.0 * a - 5.0 * cp + 4.0 * dp - b) +
                                  (t * t * t) * (3.0 * cp - a - 3.0 * dp + b));
        out.push_back(
            cornerPoint(straight + s * (curve - straight), c.feather + (d.feather - c.feather) * t));
      }
    }
  }
  return out;
}

namespace {

// Even-odd fill at pixel centres: crossings of each scan line, sorted and taken in pairs.
void hardFill(const RotoPoints& poly, int w, int h, std::vector<float>& matte) {
  double minY = poly[0].pos.y, maxY = minY;
  for (const RotoPoint& p : poly) minY = std::min(minY, p.pos.y), maxY = std::max(maxY, p.pos.y);
  const int y0 = pixelBound(std::floor(minY), h, 0), y1 = pixelBound(std::ceil(maxY), h, -1);
  std::vector<double> xs;
  for (int y = y0; y <= y1; ++y) {
    const double yc = y + 0.5;
    xs.clear();
    for (std::size_t k = 0; k < poly.size(); ++k) {
      const Vec2 a = poly[k].pos, b = poly[(k + 1) % poly.size()].pos;
      // A point exactly on the scan line counts as below it. A line through a vertex is therefore
      // crossed once where the outline passes on, and twice or not at all at a peak, which keeps
      // the pairs intact. Horizontal edges are skipped here too, so the division below never has a
      // zero divisor.
      if ((a.y <= yc) == (b.y <= yc)) continue;
      const double x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
      if (std::isfinite(x)) xs.push_back(x);  // NaN would break the sort's ordering
    }
    std::sort(xs.begin(), xs.end());
    float* row = matte.data() + std::size_t(y) * w;
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      // A pixel is filled when its centre lies in the span: crossings at 2.3 and 5.7 fill pixels 2
      // to 5, with centres 2.5 to 5.5. Spans that share a crossing neither overlap nor leave a
      // gap.
      const double from = std::max(0.0, std::ceil(xs[k] - 0.5));
      const double to = std::min(double(w), std::ceil(xs[k + 1] - 0.5));
      // For a span left of the picture `to` can be negative, so this test must precede the
      // unsigned conversions.
      if (!(from < to)) continue;
      std::fill(row + std::size_t(from), row + std::size_t(to), 1.0f);
    }
  }
}

// The soft value of a pixel at distance d from an edge whose feather there is f.
float insideValue(double d, double f) {
  // An inward feather rises smoothly from 0 on the edge to 1 at depth −f. With f = −8 and d = 2, e
  // is 0.25 and the value 0.15625.
  if (f < -0.5) {
    const double e = std::clamp(d / -f, 0.0, 1.0);
    return float((3 - 2 * e) * e * e);
  }
  // Without a real feather, this and outsideValue form a ramp one pixel wide that meets at 0.5 on
  // the edge: d = 0.2 gives 0.7 inside and 0.3 outside.
  if (f <= 0.5) return float(std::clamp(d + 0.5, 0.0, 1.0));
  return 1.0f;
}

float outsideValue(double d, double f) {
  // The mirror of the inward ramp: f = 8 and d = 2 give 0.84375, falling to 0 at distance f.
  if (f > 0.5) {
    const double e = std::clamp(d / f, 0.0, 1.0);
    return float(1 - (3 - 2 * e) * e * e);
  }
  if (f >= -0.5) return float(std::clamp(0.5 - d, 0.0, 1.0));
  return 0.0f;
}

}  // namespace

void rotoMatte(const RotoPoints& poly, double feather, int w, int h, std::vector<float>& matte) {
  // Negative sizes become 0 before the unsigned product, where they would wrap to huge values.
  w = std::max(w, 0);
  h = std::max(h, 0);
  matte.assign(std::size_t(w) * std::size_t(h), 0.0f);
  if (w < 1 || h < 1 || poly.size() < 3) return;
  hardFill(poly, w, h, matte);

  // Only pixels within reach of an edge are visited, so the cost follows the outline, not the area.
  std::vector<float> inside(matte.size(), 1.0f), outside(matte.size(), 0.0f);
  // Inside pixels keep the lowest value over the edges near them and outside pixels the highest,
  // so the order of the edges does not matter. Pixels that no edge reaches keep their starting 1
  // or 0.
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const RotoPoint& pi = poly[i];
    const RotoPoint& pj = poly[(i + 1) % poly.size()];
    const double fi = pi.feather + feather, fj = pj.feather + feather;
    // The feather along the edge lies between fi and fj, so the larger magnitude bounds the ramp.
    // The extra 1.5 leaves room for the half-pixel ramp of a hard edge.
    const double reach = std::max(std::abs(fi), std::abs(fj)) + 1.5;
    const Vec2 a = pi.pos, b = pj.pos;
    // The fallbacks put the lower bound past the upper one, so an edge with NaN bounds visits no
    // pixels.
    const int c0 = pixelBound(std::floor(std::min(a.x, b.x) - reach), w, w);
    const int c1 = pixelBound(std::ceil(std::max(a.x, b.x) + reach), w, -1);
    const int r0 = pixelBound(std::floor(std::min(a.y, b.y) - reach), h, h);
    const int r1 = pixelBound(std::ceil(std::max(a.y, b.y) + reach), h, -1);
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    for (int y = r0; y <= r1; ++y) {
      const std::size_t rowStart = std::size_t(y) * w;
      const double cy = y + 0.5;
      for (int x = c0; x <= c1; ++x) {
        const double cx = x + 0.5;
        // The nearest point on the edge, as a fraction of its length. For an edge from (0, 0) to
        // (10, 0) and the centre (4.5, 2.5), u is 0.45 and d is 2.5. An edge of almost no length
        // is measured from its start, which avoids dividing by zero.
        const double u =
            len2 > 1e-12 ? std::clamp(((cx - a.x) * dx + (cy - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        const double d = std::hypot(cx - (a.x + u * dx), cy - (a.y + u * dy));
        const double f = fi + (fj - fi) * u;
        const std::size_t at = rowStart + x;
        // The matte must stay the hard fill until every edge is done, since it decides the side of
        // each pixel. Soft values are therefore gathered apart and merged at the end.
        if (matte[at] > 0.5f)
          inside[at] = std::min(inside[at], insideValue(d, f));
        else
          outside[at] = std::max(outside[at], outsideValue(d, f));
      }
    }
  }
  for (std::size_t k = 0; k < matte.size(); ++k) matte[k] = matte[k] > 0.5f ? inside[k] : outside[k];
}

namespace {

// Grids larger than this per side would cost more than any overlay needs.
constexpr int kMaxContourResolution = 4096;

// A matte in its own small coordinates: `origin` is the frame position of the grid's lower left
// corner and `scale` the number of grid cells per frame pixel.
struct ContourGrid {
  Vec2 origin;
  double scale = 1.0;
  int width = 0, height = 0;
  std::vector<float> values;
};

// Marching squares over the cells between neighbouring grid centres.
void traceCells(const ContourGrid& g, double level, std::vector<RotoSegment>& out) {
  auto value = [&](int c, int r) { return double(g.values[std::size_t(r) * g.width + c]); };
  auto toFrame = [&](double gx, double gy) {
    // Values belong to cell centres, hence the half. With scale 0.5 and origin 10, grid column 4
    // lies at 4.5 / 0.5 + 10 = 19.
    return Vec2{(gx + 0.5) / g.scale + g.origin.x, (gy + 0.5) / g.scale + g.origin.y};
  };
  for (int r = 0; r + 1 < g.height; ++r) {
    for (int c = 0; c + 1 < g.width; ++c) {
      // Corners counterclockwise from the bottom left; edge k runs from corner k to corner k + 1,
      // so the edges come in the order bottom, right, top, left.
      const int cc[4][2] = {{c, r}, {c + 1, r}, {c + 1, r + 1}, {c, r + 1}};
      double v[4];
      bool in[4];
      int inCount = 0;
      for (int k = 0; k < 4; ++k) {
        v[k] = value(cc[k][0], cc[k][1]);
        in[k] = v[k] >= level;
        inCount += in[k];
      }
      if (inCount == 0 || inCount == 4) continue;
      Vec2 cross[4];
      bool crossed[4];
      for (int k = 0; k < 4; ++k) {
        const int m = (k + 1) % 4;
        crossed[k] = in[k] != in[m];
        if (!crossed[k]) continue;
        const double diff = v[m] - v[k];
        // Linear interpolation along the edge: values 0.2 and 0.8 with level 0.35 give t = 0.25.
        // Nearly equal values would make the quotient unstable, so the midpoint is taken.
        const double t = std::abs(diff) <= 1e-12 ? 0.5 : std::clamp((level - v[k]) / diff, 0.0, 1.0);
        cross[k] = toFrame(cc[k][0] + t * (cc[m][0] - cc[k][0]), cc[k][1] + t * (cc[m][1] - cc[k][1]));
      }
      if (inCount == 2 && in[0] == in[2]) {
        // A saddle: edge k and edge k − 1 meet at corner k. Cutting off corners 1 and 3 pairs
        // the edges (0, 1) and (2, 3); cutting off corners 0 and 2 pairs (3, 0) and (1, 2).
        const bool joinInside = (v[0] + v[1] + v[2] + v[3]) / 4 >= level;
        // The mean stands for the middle of the cell. Values 0.9, 0.1, 0.9, 0.1 at level 0.4 have
        // the mean 0.5, so corners 0 and 2 are joined and corners 1 and 3 cut off.
        const bool cutOneAndThree = joinInside == in[0];
        if (cutOneAndThree) {
          out.push_back({cross[0], cross[1]});
          out.push_back({cross[2], cross[3]});
        } else {
          out.push_back({cross[0], cross[3]});
          out.push_back({cross[1], cross[2]});
        }
        continue;
      }
      // Outside the saddle case exactly two edges are crossed, so both indices get set.
      int first = -1, second = -1;
      for (int k = 0; k < 4; ++k) {
        if (!crossed[k]) continue;
        (first < 0 ? first : second) = k;
      }
      out.push_back({cross[first], cross[second]});
    }
  }
}

}  // namespace

std::vector<RotoSegment> rotoMatteContour(const RotoPoints& polygon, double feather, double level,
                                          int resolution) {
  std::vector<RotoSegment> out;
  if (polygon.size() < 3 || resolution < 4) return out;
  resolution = std::min(resolution, kMaxContourResolution);
  Vec2 lo = polygon[0].pos, hi = lo;
  double margin = 0.0;
  for (const RotoPoint& p : polygon) {
    if (!std::isfinite(p.pos.x) || !std::isfinite(p.pos.y) || !std::isfinite(p.feather)) return out;
    lo = {std::min(lo.x, p.pos.x), std::min(lo.y, p.pos.y)};
    hi = {std::max(hi.x, p.pos.x), std::max(hi.y, p.pos.y)};
    margin = std::max(margin, std::abs(p.feather + feather));
  }
  if (!std::isfinite(feather)) return out;
  margin += 3.0;
  ContourGrid g;
  g.origin = {lo.x - margin, lo.y - margin};
  const Vec2 extent{hi.x - lo.x + 2 * margin, hi.y - lo.y + 2 * margin};
  // Large shapes are shrunk, small ones never enlarged: an extent of 2000 at resolution 500 gives
  // scale 0.25 and 502 cells, an extent of 100 keeps scale 1 and gets 102.
  g.scale = std::min(1.0, resolution / std::max({1.0, extent.x, extent.y}));
  RotoPoints scaled = polygon;
  for (RotoPoint& p : scaled) {
    // Positions and feathers must shrink by the same factor, or the soft edge would no longer fit
    // the shape.
    p.pos = g.scale * (p.pos - g.origin);
    p.feather *= g.scale;
  }
  g.width = int(std::ceil(extent.x * g.scale)) + 2;
  g.height = int(std::ceil(extent.y * g.scale)) + 2;
  rotoMatte(scaled, feather * g.scale, g.width, g.height, g.values);
  traceCells(g, level, out);
  return out;
}

void rotoMotion(const TrackData* followed, const TrackData* own, double time, Matrix3& motion) {
  Matrix3 follow, self;
  identity3x3(follow);
  identity3x3(self);
  if (followed && !followed->points.empty()) {
    // A planar motion needs four points. With fewer, or when it cannot be found, the first point's
    // shift since the reference frame is used: from (100, 50) to (110, 52) moves the shape by (10,
    // 2).
    if (followed->points.size() < 4 || !planarMotionAt(*followed, time, follow)) {
      Vec2 now, then;
      const TrackPoint& first = followed->points[0];
      if (first.positionAt(time, now) && first.positionAt(followed->referenceFrame, then))
        follow = {1, 0, now.x - then.x, 0, 1, now.y - then.y, 0, 0, 1};
    }
  }
  // Reset after a failure, so that the product does not depend on what the failed call left in
  // `self`.
  if (own && own->points.size() > 3 && !planarMotionAt(*own, time, self)) identity3x3(self);
  // Matrix products depend on order, so the factors must not be swapped.
  multiply3x3(self, follow, motion);
}

namespace {

const float kTransparent[4] = {0, 0, 0, 0};

// Only the upper bounds are tested, so x and y must not be negative. A buffer too short for its
// stated size counts as missing altogether.
const float* pixelOrNone(const ImageBuffer& picture, int x, int y) {
  if (x >= picture.width || y >= picture.height || picture.pixels.size() < picture.pixelCount() * 4)
    return kTransparent;
  return picture.at(x, y);
}

}  // namespace

void mixByMatte(const ImageBuffer& outside, const ImageBuffer& inside, const ImageBuffer& matte,
                ImageBuffer& output) {
  // The output may be one of the inputs; mixing into a fresh picture keeps the inputs readable.
  if (&output == &outside || &output == &inside || &output == &matte) {
    ImageBuffer mixed;
    mixByMatte(outside, inside, matte, mixed);
    output = std::move(mixed);
    return;
  }
  output.reset(matte.width, matte.height);
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      const float m = pixelOrNone(matte, x, y)[0];
      // NaN and negative matte values become 0, values above 1 become 1. Only the matte's first
      // channel is read.
      const float k = m > 0.0f ? std::min(m, 1.0f) : 0.0f;
      const float* o = pixelOrNone(outside, x, y);
      const float* i = pixelOrNone(inside, x, y);
      float* px = output.at(x, y);
      // Alpha is mixed like the colours: 0.2 outside and 0.8 inside with k = 0.25 give 0.35.
      for (int c = 0; c < 4; ++c) px[c] = o[c] + (i[c] - o[c]) * k;
    }
  }
}

}  // namespace nuvrel
