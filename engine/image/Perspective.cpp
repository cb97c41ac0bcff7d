/*
 * Places pictures in the frame: it resamples one through a 2D placement, builds and applies the
 * matrix of a 3D turn, and does the arithmetic of corner quads. The placement functions share
 * linearMap: transformRows inverts it to find a destination pixel's source, transformPoint applies
 * it forward, and withAnchorAt solves it for a new pivot. Horizontal distances are multiplied by
 * the pixel aspect before the map and divided by it afterwards, so turns happen on square pixels.
 * These functions must change together, or computed screen points drift from the drawn picture.
 */
#include "engine/image/Perspective.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/image/CpuClones.h"
#include "engine/image/ParamClamp.h"

namespace nuvrel {

namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

// The 2x2 linear map of a placement: shear, then scale, then the turn.
struct Linear2 {
  double a00, a01, a10, a11;
  double det() const { return a00 * a11 - a01 * a10; }
};

// Multiplies out S · R(phi) · [1 hx; hy 1]. The angle is negated because y points up: rotation 90
// takes (1, 0) to (0, -1), which is clockwise. The determinant is S²(1 - hx hy), so scale -100, or
// both shears at 100, leaves no inverse, and callers that divide by it must test it first.
Linear2 linearMap(const Transform2D& t) {
  const double S = 1.0 + t.scale / 100.0;
  const double phi = -t.rotation * kDegrees;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double hx = t.shearX / 100.0;
  const double hy = t.shearY / 100.0;
  return {S * (c - s * hy), S * (c * hx - s), S * (s + c * hy), S * (s * hx + c)};
}

// Bilinear read at (sx, sy) in pixel indices where taps outside the picture add nothing.
// Writes all four floats of `o`.
inline void readFaded(const ImageBuffer& source, double sx, double sy, float* o) {
  const int w = source.width;
  const int h = source.height;
  o[0] = o[1] = o[2] = o[3] = 0.0f;
  // Positions that cannot touch the picture (NaN included) stay transparent.
  if (!(sx > -1.0 && sx < w && sy > -1.0 && sy < h)) return;
  // floor and not a cast, since positions down to -1 get here: sx = -0.5 gives x0 = -1 and fx =
  // 0.5, so the missing column takes half the weight and the edge fades out.
  const int x0 = int(std::floor(sx));
  const int y0 = int(std::floor(sy));
  const float fx = float(sx - x0);
  const float fy = float(sy - y0);
  const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
  for (int k = 0; k < 4; ++k) {
    const int tx = x0 + (k & 1);
    const int ty = y0 + (k >> 1);
    if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
    const float* p = source.at(tx, ty);
    for (int c = 0; c < 4; ++c) o[c] += wts[k] * p[c];
  }
}

// The columns i of a row where lo <= a + i b < hi, as [first, end) within [0, n).
void solveSpan(double a, double b, double lo, double hi, int n, int& first, int& end) {
  double from = 0.0;
  double to = n;
  if (b == 0.0) {
    if (!(a >= lo && a < hi)) to = from;
  } else {
    const double i0 = (lo - a) / b;
    const double i1 = (hi - a) / b;
    // A negative b swaps the two crossings, hence min and max. The extra 1 makes the exclusive end
    // err on the wide side: a = 9, b = -1, lo = 0, hi = 9, n = 10 gives [0, 10) although column 0
    // sits at 9, and the caller's trim drops it.
    from = std::max(from, std::min(i0, i1));
    to = std::min(to, std::max(i0, i1) + 1.0);
  }
  if (!(to > from)) {
    first = end = 0;
    return;
  }
  // Narrows the span passed in, so one call per axis leaves the overlap of both. When the two do
  // not meet, end can come out below first.
  first = std::max(first, int(std::ceil(from)));
  end = std::min(end, int(std::floor(to)));
}

NUVREL_AVX2_CLONES void transformRows(const ImageBuffer& source, ImageBuffer& destination,
                                      const Transform2D& t, double aspect, const Linear2& A, int y0, int y1) {
  const int w = source.width;
  const int h = source.height;
  const double det = A.det();
  // Inverse of A, so that each destination pixel finds its source position directly. Along a row
  // the source position moves linearly: sx = ax + i bx, sy = ay + i by.
  const double i00 = A.a11 / det, i01 = -A.a01 / det, i10 = -A.a10 / det, i11 = A.a00 / det;
  // The placement counts from the picture centre, pixel indices from the first pixel's centre. cx
  // turns column 0 into its distance from the moved anchor, and ox and oy turn a source distance
  // back into an index: for w = 100 and no offsets, cx is -49.5 and ox is 49.5.
  const double cx = 0.5 - w * 0.5 - t.anchorX - t.positionX;
  const double ox = t.anchorX + w * 0.5 - 0.5;
  const double oy = t.anchorY + h * 0.5 - 0.5;
  const double bx = i00;
  const double by = i10 * aspect;
  for (int j = y0; j < y1; ++j) {
    float* out = destination.row(j);
    const double Yp = j + 0.5 - h * 0.5 - t.anchorY - t.positionY;
    const double ax = i00 * cx + i01 * Yp / aspect + ox;
    const double ay = i10 * aspect * cx + i11 * Yp + oy;
    // Where all four taps lie inside, the read needs no checks: that span is solved per row and
    // its ends confirmed, since rounding may move them by a column.
    int first = 0, end = w;
    solveSpan(ax, bx, 0.0, w - 1.0, w, first, end);
    solveSpan(ay, by, 0.0, h - 1.0, w, first, end);
    const auto inside = [&](int i) {
      const double sx = ax + i * bx, sy = ay + i * by;
      return sx >= 0.0 && sx < w - 1.0 && sy >= 0.0 && sy < h - 1.0;
    };
    while (first < end && !inside(first)) ++first;
    while (end > first && !inside(end - 1)) --end;
    // With both at 0 the last loop reads the whole row through readFaded. A NaN position also ends
    // here, since it fails the inside test at each column, and the row stays transparent.
    if (end <= first) first = end = 0;
    for (int i = 0; i < first; ++i) readFaded(source, ax + i * bx, ay + i * by, out + std::size_t(i) * 4);
    const std::size_t stride = std::size_t(w) * 4;
    for (int i = first; i < end; ++i) {
      const double sx = ax + i * bx;
      const double sy = ay + i * by;
      const int x0 = int(sx);
      const int yy0 = int(sy);
      const float fx = float(sx - x0);
      const float fy = float(sy - yy0);
      const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy,
                  w11 = fx * fy;
      const float* p00 = source.pixels.data() + std::size_t(yy0) * stride + std::size_t(x0) * 4;
      const float* p01 = p00 + stride;
      float* o = out + std::size_t(i) * 4;
      for (int c = 0; c < 4; ++c) o[c] = w00 * p00[c] + w10 * p00[4 + c] + w01 * p01[c] + w11 * p01[4 + c];
    }
    for (int i = std::max(end, first); i < w; ++i)
      readFaded(source, ax + i * bx, ay + i * by, out + std::size_t(i) * 4);
  }
}

}  // namespace

// The distance is (size / 2) / tan(fov / 2), so 90 degrees across 200 pixels gives 1 / 100 = 0.01.
// The cap at 179 keeps the tangent clear of its pole, and NaN fails the positive tests and gives
// 0.
double perspectiveStrength(double fieldOfViewDegrees, double size) {
  if (!(fieldOfViewDegrees > 0.0 && size > 0.0)) return 0.0;
  const double fov = std::min(fieldOfViewDegrees, 179.0);
  return std::tan(fov * 0.5 * kDegrees) / (size / 2.0);
}

// Points go in as offsets from the turning centre: (0, 0) has weight 1 and lands on centre. The
// picture plane has z = 0, so the rotation's third column is not needed and the translation takes
// its place. The last row is the turned depth times strength; strength 0 keeps the weight at 1
// everywhere.
void rotation3D(double angleX, double angleY, double angleZ, double strength, Vec2 centre, double* out) {
  const double x = angleX * kDegrees, y = angleY * kDegrees, z = angleZ * kDegrees;
  const double cx = std::cos(x), sx = std::sin(x);
  const double cy = std::cos(y), sy = std::sin(y);
  const double cz = std::cos(z), sz = std::sin(z);
  const double r00 = cz * cy, r01 = cx * sz + sx * sy * cz;
  const double r10 = -sz * cy, r11 = cx * cz - sx * sy * sz;
  const double r20 = sy, r21 = -sx * cy;
  const double m[9] = {r00, r01, centre.x, r10, r11, centre.y, strength * r20, strength * r21, 1.0};
  std::copy(m, m + 9, out);
}

// Walks the outline edge by edge and adds a point where an edge crosses the limit: weights 1.1 and
// -0.9 with minWeight 0.1 give t = -1.0 / -2.0 = 0.5. Clipping must come before the division,
// because points behind the camera would project mirrored; a minWeight above 0 also keeps the
// divisor away from 0.
std::vector<Vec2> projectOutline(const double* m, const std::vector<Vec2>& outline, double minWeight) {
  std::vector<Vec2> clipped;
  const std::size_t n = outline.size();
  const auto weight = [m](Vec2 p) { return m[6] * p.x + m[7] * p.y + m[8]; };
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = outline[i];
    const Vec2 b = outline[(i + 1) % n];
    const double wa = weight(a);
    const double wb = weight(b);
    const bool inA = wa >= minWeight;
    const bool inB = wb >= minWeight;
    if (inA) clipped.push_back(a);
    if (inA != inB) {
      const double t = (minWeight - wa) / (wb - wa);
      clipped.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
  }
  std::vector<Vec2> projected;
  projected.reserve(clipped.size());
  for (const Vec2& p : clipped) {
    const double w = weight(p);
    projected.push_back({(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w});
  }
  return projected;
}

PictureQuad frameQuad(double width, double height) {
  return {{Vec2{0.0, 0.0}, Vec2{width, 0.0}, Vec2{width, height}, Vec2{0.0, height}}};
}

// The two order tests at the end take no tolerance; they reject mirrored and half-turned quads,
// whose edges are still level and upright.
bool isAxisAligned(const PictureQuad& quad, double tolerance) {
  const Vec2& bl = quad.corners[0];
  const Vec2& br = quad.corners[1];
  const Vec2& tr = quad.corners[2];
  const Vec2& tl = quad.corners[3];
  // Written as positive tests so that any NaN answers false.
  return std::fabs(bl.y - br.y) <= tolerance && std::fabs(tr.y - tl.y) <= tolerance &&
         std::fabs(bl.x - tl.x) <= tolerance && std::fabs(br.x - tr.x) <= tolerance && bl.x <= br.x &&
         bl.y <= tl.y;
}

std::array<Vec2, 2> bbox(const PictureQuad& quad) {
  Vec2 lo = quad.corners[0];
  Vec2 hi = quad.corners[0];
  for (const Vec2& p : quad.corners) {
    lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y);
    hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y);
  }
  return {lo, hi};
}

PictureQuad intersectRect(const PictureQuad& quad, double left, double bottom, double right, double top) {
  const auto box = bbox(quad);
  double l = std::max(box[0].x, left);
  double b = std::max(box[0].y, bottom);
  double r = std::min(box[1].x, right);
  double t = std::min(box[1].y, top);
  // A box past the rectangle leaves l above r: x from 120 to 150 against 0..100 gives l = 120 and
  // r = 100, and both become 100. The inner min and max order the bounds, as std::clamp is
  // undefined when the low one is above the high one.
  if (l > r) l = r = std::clamp(l, std::min(left, right), std::max(left, right));
  if (b > t) b = t = std::clamp(b, std::min(bottom, top), std::max(bottom, top));
  return {{Vec2{l, b}, Vec2{r, b}, Vec2{r, t}, Vec2{l, t}}};
}

std::array<double, 8> toDoubles(const PictureQuad& quad) {
  std::array<double, 8> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    v[i * 2] = quad.corners[i].x;
    v[i * 2 + 1] = quad.corners[i].y;
  }
  return v;
}

std::optional<PictureQuad> fromDoubles(const double* values, int count) {
  if (values == nullptr || count != 8) return std::nullopt;
  PictureQuad quad;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!(std::fabs(values[i]) < 1.0e6)) return std::nullopt;
  }
  for (std::size_t i = 0; i < 4; ++i) quad.corners[i] = {values[i * 2], values[i * 2 + 1]};
  return quad;
}

void transformImage(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                    double pixelAspect) {
  transformImageParallel(source, destination, transform, pixelAspect, {});
}

void transformImageParallel(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                            double pixelAspect, const RowParallel& parallel) {
  const int w = std::max(source.width, 0);
  const int h = std::max(source.height, 0);
  if (source.pixels.size() < source.pixelCount() * 4) {
    destination.reset(w, h);
    return;
  }
  // The same new picture as a reset gives (size, no device copy, new serial), except that the
  // pixels are not zeroed first: every path below writes each of them, which saves a whole pass
  // over memory on the blend effect's hot path.
  destination.width = w;
  destination.height = h;
  destination.pixels.resize(source.pixelCount() * 4);
  destination.device.reset();
  destination.serial = nextImageSerial();
  const Transform2D& t = transform;
  // The anchor is left out because it is just a pivot: without scale, turn or shear it moves
  // nothing. Copying also keeps the exact values.
  if (t.positionX == 0.0 && t.positionY == 0.0 && t.scale == 0.0 && t.rotation == 0.0 && t.shearX == 0.0 &&
      t.shearY == 0.0) {
    std::copy(source.pixels.begin(), source.pixels.begin() + destination.pixels.size(),
              destination.pixels.begin());
    return;
  }
  const Linear2 A = linearMap(t);
  // A NaN anywhere fails this test too and leaves the picture transparent.
  if (!(std::fabs(A.det()) >= 1e-12)) {
    std::fill(destination.pixels.begin(), destination.pixels.end(), 0.0f);
    return;
  }
  const double aspect = effectiveAspect(pixelAspect);
  forEachRowRange(parallel, h,
                  [&](int y0, int y1) { transformRows(source, destination, t, aspect, A, y0, y1); });
}

// The forward form of what transformRows inverts: with scale 100 and anchor (10, 0), the point
// (30, 0) lands at (30 - 10) · 2 + 10 = 50.
Point2D transformPoint(const Transform2D& t, Point2D point, double pixelAspect) {
  const double a = effectiveAspect(pixelAspect);
  const Linear2 A = linearMap(t);
  const double X = (point.x - t.anchorX) * a;
  const double Y = point.y - t.anchorY;
  return {(A.a00 * X + A.a01 * Y) / a + t.anchorX + t.positionX,
          A.a10 * X + A.a11 * Y + t.anchorY + t.positionY};
}

Point2D anchorOnScreen(const Transform2D& t, double /*pixelAspect*/) {
  return {t.anchorX + t.positionX, t.anchorY + t.positionY};
}

// (dx, dy) is the target's screen offset from the old anchor and (ex, ey) the same offset in the
// unmoved picture. The anchor gains e and the position d - e, so their sum reaches the target
// while the picture stays put. At scale 100 from zero, target (40, 0) gives anchor 20 and position
// 20. A map without an inverse returns t unchanged.
Transform2D withAnchorAt(const Transform2D& t, Point2D target, double pixelAspect) {
  const Linear2 A = linearMap(t);
  const double det = A.det();
  if (!(std::fabs(det) >= 1e-12)) return t;
  const double a = effectiveAspect(pixelAspect);
  const double dx = (target.x - t.anchorX - t.positionX) * a;
  const double dy = target.y - t.anchorY - t.positionY;
  const double ex = (A.a11 * dx - A.a01 * dy) / det;
  const double ey = (A.a00 * dy - A.a10 * dx) / det;
  Transform2D r = t;
  r.anchorX = t.anchorX + ex / a;
  r.anchorY = t.anchorY + ey;
  r.positionX = t.positionX + (dx - ex) / a;
  r.positionY = t.positionY + dy - ey;
  return r;
}

// Undoing turn and scale on the pointer's offset gives (u, v), which the shear alone must produce:
// u = gx + hx gy and v = gy + hy gx. With gx = 10, gy = 50 and u = 35, shearX becomes 25 / 50 ·
// 100 = 50. A point level with the anchor on the dividing axis cannot be moved by that shear, so t
// is returned unchanged.
Transform2D withShearToward(const Transform2D& t, Point2D grabbed, Point2D pointer, int axis,
                            double pixelAspect) {
  const double S = 1.0 + t.scale / 100.0;
  if (!(std::fabs(S) >= 1e-9)) return t;
  const double a = effectiveAspect(pixelAspect);
  const double gx = (grabbed.x - t.anchorX) * a;
  const double gy = grabbed.y - t.anchorY;
  const double dx = (pointer.x - t.anchorX - t.positionX) * a;
  const double dy = pointer.y - t.anchorY - t.positionY;
  const double phi = -t.rotation * kDegrees;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double u = (c * dx + s * dy) / S;
  const double v = (c * dy - s * dx) / S;
  Transform2D r = t;
  if (axis == 0) {
    if (!(std::fabs(gy) >= 1e-9)) return t;
    r.shearX = (u - gx) / gy * 100.0;
  } else {
    if (!(std::fabs(gx) >= 1e-9)) return t;
    r.shearY = (v - gy) / gx * 100.0;
  }
  return r;
}

}  // namespace nuvrel
