#include "engine/image/Perspective.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/image/ParamClamp.h"

namespace nuvrel {

namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

// The 2x2 linear part of a placement: shear, then scale, then the turn.
struct Linear2 {
  double a00, a01, a10, a11;
  double det() const { return a00 * a11 - a01 * a10; }
};

Linear2 linearPart(const Transform2D& t) {
  const double S = 1.0 + t.scale / 100.0;
  const double phi = -t.rotation * kDegrees;
  const double c = std::cos(phi);
  const double s = std::sin(phi);
  const double hx = t.shearX / 100.0;
  const double hy = t.shearY / 100.0;
  return {S * (c - s * hy), S * (c * hx - s), S * (s + c * hy), S * (s * hx + c)};
}

void transformRows(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& t, double aspect,
                   const Linear2& A, int y0, int y1) {
  const int w = source.width;
  const int h = source.height;
  const double det = A.det();
  // Inverse of A, so that each destination pixel finds its source position directly.
  const double i00 = A.a11 / det, i01 = -A.a01 / det, i10 = -A.a10 / det, i11 = A.a00 / det;
  const double ox = t.anchorX + w * 0.5 - 0.5;
  const double oy = t.anchorY + h * 0.5 - 0.5;
  for (int j = y0; j < y1; ++j) {
    float* out = destination.row(j);
    const double Yp = j + 0.5 - h * 0.5 - t.anchorY - t.positionY;
    for (int i = 0; i < w; ++i) {
      const double Xp = (i + 0.5 - w * 0.5 - t.anchorX - t.positionX) * aspect;
      const double sx = (i00 * Xp + i01 * Yp) / aspect + ox;
      const double sy = i10 * Xp + i11 * Yp + oy;
      // Positions that cannot touch the picture (NaN included) stay transparent.
      if (!(sx > -1.0 && sx < w && sy > -1.0 && sy < h)) continue;
      const int x0 = int(std::floor(sx));
      const int yy0 = int(std::floor(sy));
      const float fx = float(sx - x0);
      const float fy = float(sy - yy0);
      float* o = out + std::size_t(i) * 4;
      const float wts[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
      if (x0 >= 0 && yy0 >= 0 && x0 + 1 < w && yy0 + 1 < h) {
        const float* p00 = source.at(x0, yy0);
        const float* p01 = p00 + std::size_t(w) * 4;
        for (int c = 0; c < 4; ++c)
          o[c] = wts[0] * p00[c] + wts[1] * p00[4 + c] + wts[2] * p01[c] + wts[3] * p01[4 + c];
        continue;
      }
      const int tx[4] = {x0, x0 + 1, x0, x0 + 1};
      const int ty[4] = {yy0, yy0, yy0 + 1, yy0 + 1};
      for (int k = 0; k < 4; ++k) {
        if (tx[k] < 0 || tx[k] >= w || ty[k] < 0 || ty[k] >= h) continue;
        const float* p = source.at(tx[k], ty[k]);
        for (int c = 0; c < 4; ++c) o[c] += wts[k] * p[c];
      }
    }
  }
}

}  // namespace

double perspectiveStrength(double fieldOfViewDegrees, double size) {
  if (!(fieldOfViewDegrees > 0.0 && size > 0.0)) return 0.0;
  const double fov = std::min(fieldOfViewDegrees, 179.0);
  return std::tan(fov * 0.5 * kDegrees) / (size / 2.0);
}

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
  destination.reset(w, h);
  if (source.pixels.size() < source.pixelCount() * 4) return;
  const Transform2D& t = transform;
  if (t.positionX == 0.0 && t.positionY == 0.0 && t.scale == 0.0 && t.rotation == 0.0 && t.shearX == 0.0 &&
      t.shearY == 0.0) {
    std::copy(source.pixels.begin(), source.pixels.begin() + destination.pixels.size(),
              destination.pixels.begin());
    return;
  }
  const Linear2 A = linearPart(t);
  // A NaN anywhere fails this test too and leaves the picture transparent.
  if (!(std::fabs(A.det()) >= 1e-12)) return;
  const double aspect = effectiveAspect(pixelAspect);
  forEachRowRange(parallel, h,
                  [&](int y0, int y1) { transformRows(source, destination, t, aspect, A, y0, y1); });
}

Point2D transformPoint(const Transform2D& t, Point2D point, double pixelAspect) {
  const double a = effectiveAspect(pixelAspect);
  const Linear2 A = linearPart(t);
  const double X = (point.x - t.anchorX) * a;
  const double Y = point.y - t.anchorY;
  return {(A.a00 * X + A.a01 * Y) / a + t.anchorX + t.positionX,
          A.a10 * X + A.a11 * Y + t.anchorY + t.positionY};
}

Point2D anchorOnScreen(const Transform2D& t, double /*pixelAspect*/) {
  return {t.anchorX + t.positionX, t.anchorY + t.positionY};
}

Transform2D withAnchorAt(const Transform2D& t, Point2D target, double pixelAspect) {
  const Linear2 A = linearPart(t);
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
