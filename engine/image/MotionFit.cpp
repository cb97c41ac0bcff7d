#include "engine/image/MotionFit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>

#include "engine/image/CpuClones.h"
#include "engine/image/Homography.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel {

namespace {

constexpr std::uint32_t kFitSeed = 20261021u;
constexpr int kFitIterations = 300;

std::size_t pairCount(std::span<const Vec2> from, std::span<const Vec2> to) {
  return std::min(from.size(), to.size());
}

bool fitTranslation(std::span<const Vec2> from, std::span<const Vec2> to, std::span<const int> idx,
                    Matrix3& motion) {
  double tx = 0.0, ty = 0.0;
  for (int i : idx) {
    tx += to[i].x - from[i].x;
    ty += to[i].y - from[i].y;
  }
  motion[2] = tx / double(idx.size());
  motion[5] = ty / double(idx.size());
  return true;
}

bool fitSimilarity(std::span<const Vec2> from, std::span<const Vec2> to, std::span<const int> idx,
                   Matrix3& motion) {
  Normal normal(4);
  for (int i : idx) {
    const double x = from[i].x, y = from[i].y;
    const double rx[4] = {x, -y, 1, 0};
    const double ry[4] = {y, x, 0, 1};
    normal.add(rx, to[i].x);
    normal.add(ry, to[i].y);
  }
  std::vector<double> s;
  if (!normal.solveInto(s)) return false;
  motion = {s[0], -s[1], s[2], s[1], s[0], s[3], 0, 0, 1};
  return true;
}

bool fitAffine(std::span<const Vec2> from, std::span<const Vec2> to, std::span<const int> idx,
               Matrix3& motion) {
  Normal nx(3), ny(3);
  for (int i : idx) {
    const double row[3] = {from[i].x, from[i].y, 1};
    nx.add(row, to[i].x);
    ny.add(row, to[i].y);
  }
  std::vector<double> a, d;
  if (!nx.solveInto(a) || !ny.solveInto(d)) return false;
  motion = {a[0], a[1], a[2], d[0], d[1], d[2], 0, 0, 1};
  return true;
}

// Moves a point set's centroid to the origin and its mean distance from it to √2, which keeps the
// direct linear fit well conditioned whatever the pixel coordinates.
Matrix3 normalisingTransform(std::span<const Vec2> pts, std::span<const int> idx) {
  double cx = 0.0, cy = 0.0;
  for (int i : idx) {
    cx += pts[i].x;
    cy += pts[i].y;
  }
  cx /= double(idx.size());
  cy /= double(idx.size());
  double d = 0.0;
  for (int i : idx) d += std::hypot(pts[i].x - cx, pts[i].y - cy);
  d /= double(idx.size());
  const double s = d > 1e-9 ? std::sqrt(2.0) / d : 1.0;
  return {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
}

bool fitPerspective(std::span<const Vec2> from, std::span<const Vec2> to, std::span<const int> idx,
                    Matrix3& motion) {
  const Matrix3 tf = normalisingTransform(from, idx);
  const Matrix3 tt = normalisingTransform(to, idx);
  Matrix3 ttInv;
  if (!invert3x3(tt, ttInv)) return false;
  Normal normal(8);
  for (int i : idx) {
    const Vec2 f = applyHomography(tf, from[i]);
    const Vec2 t = applyHomography(tt, to[i]);
    const double ru[8] = {f.x, f.y, 1, 0, 0, 0, -t.x * f.x, -t.x * f.y};
    const double rv[8] = {0, 0, 0, f.x, f.y, 1, -t.y * f.x, -t.y * f.y};
    normal.add(ru, t.x);
    normal.add(rv, t.y);
  }
  std::vector<double> h;
  if (!normal.solveInto(h)) return false;
  const Matrix3 hn = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1};
  Matrix3 tmp, m;
  multiply3x3(hn, tf, tmp);
  multiply3x3(ttInv, tmp, m);
  if (!(std::abs(m[8]) >= 1e-12)) return false;
  const double w = m[8];
  for (double& v : m) v /= w;
  motion = m;
  return true;
}

std::vector<int> inlierIndices(const std::vector<bool>& mask, std::size_t n) {
  std::vector<int> idx;
  for (std::size_t i = 0; i < n && i < mask.size(); ++i)
    if (mask[i]) idx.push_back(int(i));
  return idx;
}

}  // namespace

int minimalPoints(MotionModel model) {
  const int m = int(model);
  return m >= 0 && m < 4 ? m + 1 : 4;
}

void identity3x3(Matrix3& out) { out = {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

void multiply3x3(const Matrix3& a, const Matrix3& b, Matrix3& out) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  out = r;
}

Normal::Normal(int unknowns)
    : n(std::max(unknowns, 0)), matrix(std::size_t(n) * std::size_t(n), 0.0), rhs(std::size_t(n), 0.0) {}

void Normal::add(const double* row, double value) {
  for (int i = 0; i < n; ++i) {
    if (row[i] == 0.0) continue;
    for (int j = 0; j < n; ++j) matrix[std::size_t(i) * n + j] += row[i] * row[j];
    rhs[i] += row[i] * value;
  }
}

bool Normal::solveInto(std::vector<double>& x) {
  x = rhs;
  double* a = matrix.data();
  for (int i = 0; i < n; ++i) {
    int pivot = i;
    for (int r = i + 1; r < n; ++r)
      if (std::abs(a[r * n + i]) > std::abs(a[pivot * n + i])) pivot = r;
    if (!(std::abs(a[pivot * n + i]) >= 1e-12)) return false;
    if (pivot != i) {
      std::swap_ranges(a + pivot * n, a + pivot * n + n, a + i * n);
      std::swap(x[pivot], x[i]);
    }
    for (int r = i + 1; r < n; ++r) {
      const double f = a[r * n + i] / a[i * n + i];
      if (f == 0.0) continue;
      for (int c = i; c < n; ++c) a[r * n + c] -= f * a[i * n + c];
      x[r] -= f * x[i];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double v = x[i];
    for (int c = i + 1; c < n; ++c) v -= a[i * n + c] * x[c];
    x[i] = v / a[i * n + i];
  }
  return true;
}

bool fitSubset(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to,
               std::span<const int> indices, Matrix3& motion) {
  identity3x3(motion);
  const int m = int(model);
  if (m < 0 || m > 3 || int(indices.size()) < minimalPoints(model)) return false;
  const std::size_t n = pairCount(from, to);
  for (int i : indices)
    if (i < 0 || std::size_t(i) >= n) return false;
  Matrix3 fitted;
  identity3x3(fitted);
  bool ok = false;
  switch (model) {
    case MotionModel::Translation:
      ok = fitTranslation(from, to, indices, fitted);
      break;
    case MotionModel::Similarity:
      ok = fitSimilarity(from, to, indices, fitted);
      break;
    case MotionModel::Affine:
      ok = fitAffine(from, to, indices, fitted);
      break;
    case MotionModel::Perspective:
      ok = fitPerspective(from, to, indices, fitted);
      break;
  }
  if (ok) motion = fitted;
  return ok;
}

int countInliers(const Matrix3& motion, std::span<const Vec2> from, std::span<const Vec2> to,
                 double threshold, std::vector<bool>& inliers) {
  inliers.assign(from.size(), false);
  const std::size_t n = pairCount(from, to);
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = applyHomography(motion, from[i]);
    if (std::hypot(p.x - to[i].x, p.y - to[i].y) <= threshold) {
      inliers[i] = true;
      ++count;
    }
  }
  return count;
}

bool fitMotion(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to, double threshold,
               Matrix3& motion, std::vector<bool>* inliers) {
  identity3x3(motion);
  const std::size_t n = pairCount(from, to);
  const int k = minimalPoints(model);
  if (n < std::size_t(k)) return false;

  std::mt19937 rng(kFitSeed);
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::vector<int> order;
  std::vector<bool> mask, bestMask;
  int best = 0;
  Matrix3 sampleFit, bestFit;
  identity3x3(bestFit);
  bool fitted = false;
  for (int iter = 0; iter < kFitIterations; ++iter) {
    order = all;
    for (int i = 0; i < k; ++i) {
      const std::size_t j = std::size_t(i) + rng() % std::uint32_t(n - std::size_t(i));
      std::swap(order[i], order[j]);
    }
    if (fitSubset(model, from, to, std::span<const int>(order.data(), std::size_t(k)), sampleFit)) {
      fitted = true;
      const int count = countInliers(sampleFit, from, to, threshold, mask);
      if (count > best) {
        best = count;
        bestMask = mask;
        bestFit = sampleFit;
      }
    }
    if ((fitted && std::size_t(best) == n) || std::size_t(k) == n) break;
  }
  if (best < k) return false;

  // A failed first refit can only come from a numerically degenerate inlier set; the sample's own
  // motion is then the one the mask agrees with, so it is returned rather than the identity.
  motion = bestFit;
  int bestCount = best;
  for (int pass = 0; pass < 2; ++pass) {
    Matrix3 refit;
    if (!fitSubset(model, from, to, inlierIndices(bestMask, n), refit)) break;
    motion = refit;
    const int count = countInliers(refit, from, to, threshold, mask);
    if (count < k) break;
    bestMask = mask;
    bestCount = count;
  }
  if (inliers) *inliers = bestMask;
  return bestCount >= k;
}

bool insidePolygon(std::span<const Vec2> polygon, Vec2 p) {
  const std::size_t n = polygon.size();
  if (n < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Vec2 a = polygon[j], b = polygon[i];
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}

namespace {

double segmentDistance(Vec2 p, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double u = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  u = std::clamp(u, 0.0, 1.0);
  return std::hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
}

bool closerThan(Vec2 p, std::span<const Vec2> others, double distance) {
  for (const Vec2& o : others)
    if (std::hypot(p.x - o.x, p.y - o.y) < distance) return true;
  return false;
}

// The search box's bounds along one axis, from the polygon's extent and the picture's size.
void boxBounds(double lo, double hi, int size, int& b0, int& b1) {
  b0 = lo < 4.0 ? 1 : int(std::min(double(size - 2), std::trunc(lo - 3.0)));
  b1 = hi < -2.0 ? 1 : int(std::min(double(size - 2), std::trunc(hi + 3.0)));
}

// Rows per band when the detector's passes are spread over the worker pool; a band is a few
// microseconds of work, enough to outweigh handing it to a thread.
constexpr int kRowsPerBand = 8;

// How many bands forEachBand splits `count` rows into.
int bandsFor(int count) {
  if (count <= 0) return 0;
  return std::clamp(count / kRowsPerBand, 1, int(4 * WorkerPool::shared().threads()));
}

// Runs body(band, begin, end) over 0 .. count in `bands` bands on the process's worker pool. The
// detector runs on the editor's UI thread during roto tracking, where a whole core's worth of
// waiting shows as a stall.
void forEachBand(int count, int bands, const std::function<void(int, int, int)>& body) {
  if (bands <= 0) return;
  if (bands == 1) return body(0, 0, count);
  WorkerPool::shared().forEach(unsigned(bands), [&](unsigned i) {
    body(int(i), int(std::int64_t(i) * count / bands), int(std::int64_t(i + 1) * count / bands));
  });
}

void forBands(int count, const std::function<void(int, int)>& body) {
  forEachBand(count, bandsFor(count), [&](int, int begin, int end) { body(begin, end); });
}

// Summed-area tables of Ix², Iy² and Ix·Iy over a box of the picture: any rectangle's sums are
// then four lookups per table. Entry (r, c) of a table, at r · stride + c, sums the box's rows
// below r and columns left of c.
struct GradientTables {
  int stride = 0;
  const double *xx = nullptr, *yy = nullptr, *xy = nullptr;

  double sum(const double* t, int c0, int r0, int c1, int r1) const {
    return t[std::size_t(r1) * stride + c1] - t[std::size_t(r0) * stride + c1] -
           t[std::size_t(r1) * stride + c0] + t[std::size_t(r0) * stride + c0];
  }
};

// A kept candidate: its score and its place in the box, row by row (so the lower index is the
// earlier in row order).
struct Pick {
  double score;
  std::uint32_t index;
};

// The detector's memory, kept by each thread that detects: a tracking step detects on every frame,
// and fresh tables of several megabytes each time cost more in page faults than the detection.
// Only what a shape of up to a quarter of a 4K frame needs is kept between calls. Once the tables
// are built the luma is spent, and its storage holds the score of every pixel of the box.
struct DetectorScratch {
  std::vector<double> luma, xx, yy, xy;
  std::vector<double> bandBest;
  std::vector<std::uint32_t> histogram;
  std::vector<std::vector<Pick>> bandPicks;
  std::vector<Pick> picks;
};
constexpr std::size_t kKeptScratch = std::size_t(1) << 21;

DetectorScratch& detectorScratch() {
  thread_local DetectorScratch scratch;
  return scratch;
}

void releaseLargeScratch() {
  DetectorScratch& s = detectorScratch();
  std::size_t picks = s.picks.capacity();
  for (const std::vector<Pick>& band : s.bandPicks) picks += band.capacity();
  if (s.luma.capacity() > kKeptScratch || picks > kKeptScratch / 2) s = DetectorScratch{};
}

// Luma of `count` RGBA pixels, in doubles.
NUVREL_AVX2_CLONES void lumaRow(const float* px, int count, double* out) {
  for (int c = 0; c < count; ++c)
    out[c] = 0.2126 * px[4 * c] + 0.7152 * px[4 * c + 1] + 0.0722 * px[4 * c + 2];
}

// Adds columns begin .. end - 1 of one row of each table to the row above it.
NUVREL_AVX2_CLONES void addRows(const double* xx, const double* yy, const double* xy, int begin, int end,
                                double* xxTo, double* yyTo, double* xyTo) {
  for (int c = begin; c < end; ++c) xxTo[c] += xx[c];
  for (int c = begin; c < end; ++c) yyTo[c] += yy[c];
  for (int c = begin; c < end; ++c) xyTo[c] += xy[c];
}

GradientTables gradientTables(const ImageBuffer& picture, int x0, int y0, int bw, int bh) {
  DetectorScratch& scratch = detectorScratch();
  // Luma once per pixel, with the one-pixel ring the central differences reach into.
  const int lw = bw + 2, lh = bh + 2;
  scratch.luma.resize(std::size_t(lw) * lh);
  double* const luma = scratch.luma.data();
  forBands(lh, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) lumaRow(picture.at(x0 - 1, y0 - 1 + r), lw, luma + std::size_t(r) * lw);
  });
  GradientTables t;
  t.stride = bw + 1;
  const std::size_t size = std::size_t(t.stride) * (bh + 1);
  scratch.xx.resize(size), scratch.yy.resize(size), scratch.xy.resize(size);
  double *const xx = scratch.xx.data(), *const yy = scratch.yy.data(), *const xy = scratch.xy.data();
  t.xx = xx, t.yy = yy, t.xy = xy;
  std::fill_n(xx, t.stride, 0.0), std::fill_n(yy, t.stride, 0.0), std::fill_n(xy, t.stride, 0.0);
  // Each row's running sums first, in parallel; then every row adds the finished row below it,
  // column by column: the same additions as one sweep, in an order threads can share.
  forBands(bh, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const double* mid = luma + std::size_t(r + 1) * lw + 1;
      const double *below = mid - lw, *above = mid + lw;
      double rxx = 0, ryy = 0, rxy = 0;
      const std::size_t at = std::size_t(r + 1) * t.stride;
      xx[at] = yy[at] = xy[at] = 0.0;
      for (int c = 0; c < bw; ++c) {
        const double ix = (mid[c + 1] - mid[c - 1]) * 0.5, iy = (above[c] - below[c]) * 0.5;
        rxx += ix * ix, ryy += iy * iy, rxy += ix * iy;
        xx[at + c + 1] = rxx, yy[at + c + 1] = ryy, xy[at + c + 1] = rxy;
      }
    }
  });
  // Bands of columns as wide as the threads allow: each walks every row, so narrow ones would
  // spend more on the walk than on the adding.
  const int columnBands = std::min(bandsFor(t.stride), int(WorkerPool::shared().threads()));
  forEachBand(t.stride, columnBands, [&](int, int begin, int end) {
    for (int r = 1; r < bh; ++r) {
      const std::size_t at = std::size_t(r + 1) * t.stride, below = std::size_t(r) * t.stride;
      addRows(xx + below, yy + below, xy + below, begin, end, xx + at, yy + at, xy + at);
    }
  });
  return t;
}

// What decides, along one row of pixel centres, which candidates the polygon admits: where the
// row crosses the outline (the even-odd test with one sort instead of a walk per pixel), the
// edges that come within the margin of the row, and the points to stay away from near it.
class RowRule {
 public:
  RowRule(std::span<const Vec2> polygon, std::span<const Vec2> avoid, double edgeMargin, double minDistance)
      : polygon_(polygon), avoid_(avoid), margin_(edgeMargin), spacing_(minDistance) {}

  void startRow(double y) {
    crossings_.clear(), edges_.clear(), near_.clear();
    // Edges are walked from each vertex's predecessor and crossed as insidePolygon crosses them,
    // so every pixel gets the same answer to the last bit.
    for (std::size_t i = 0, j = polygon_.size() - 1; i < polygon_.size(); j = i++) {
      const Vec2 a = polygon_[j], b = polygon_[i];
      if ((a.y > y) != (b.y > y)) {
        const double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (!std::isnan(x)) crossings_.push_back(x);
      }
      // A segment within the margin of a point lies within it in y too; one pixel more absorbs
      // any rounding of the exact distance measured later.
      if (margin_ > 0.0 &&
          !(y < std::min(a.y, b.y) - margin_ - 1.0 || y > std::max(a.y, b.y) + margin_ + 1.0))
        edges_.push_back({a, b});
    }
    std::sort(crossings_.begin(), crossings_.end());
    nearZones();
    if (spacing_ > 0.0)
      for (const Vec2& o : avoid_)
        if (!(std::abs(o.y - y) >= spacing_ + 1.0)) near_.push_back(o);
  }

  // Zeroes the scores out[cBegin .. cEnd - 1] of the row's pixels (centre x0 + c + 0.5) that
  // lie outside the polygon, within the margin of its border or the spacing of a point to avoid.
  // The row is taken in stretches between crossings, and inside one only the pixels in reach of
  // an edge or a point are measured.
  void admit(int x0, int cBegin, int cEnd, double y, double* out) {
    const std::size_t n = crossings_.size();
    std::size_t k = 0;  // crossings at or left of the stretch
    nextZone_ = 0;
    for (int c = cBegin; c < cEnd;) {
      const double x = x0 + c + 0.5;
      while (k < n && !(x < crossings_[k])) ++k;
      const int next = k < n ? firstColumn(crossings_[k], false, x0, c + 1, cEnd) : cEnd;
      if ((n - k) % 2 == 1)
        keepClear(x0, c, next, y, out);
      else
        std::fill(out + c, out + next, 0.0);
      c = next;
    }
  }

 private:
  // The first column of lo .. hi - 1 whose centre lies at or right of `at` (strictly right of it
  // when `strictly`), hi when none does. Worked out, then checked against the same comparison
  // the pixels would make.
  static int firstColumn(double at, bool strictly, int x0, int lo, int hi) {
    auto reaches = [&](int c) {
      const double x = x0 + c + 0.5;
      return strictly ? x > at : !(x < at);
    };
    int c = int(std::clamp(std::ceil(at - x0 - 0.5), double(lo), double(hi)));
    while (c > lo && reaches(c - 1)) --c;
    while (c < hi && !reaches(c)) ++c;
    return c;
  }

  void keepClear(int x0, int begin, int end, double y, double* out) {
    if (!near_.empty()) {
      for (int c = begin; c < end; ++c)
        if (!clear({x0 + c + 0.5, y})) out[c] = 0.0;
      return;
    }
    for (; nextZone_ < zones_.size(); ++nextZone_) {
      const auto [first, last] = zones_[nextZone_];
      const int from = firstColumn(first, false, x0, begin, end);
      if (from >= end) return;
      const int to = firstColumn(last, true, x0, from, end);
      for (int c = from; c < to; ++c)
        if (nearEdge({x0 + c + 0.5, y})) out[c] = 0.0;
      if (to >= end) return;  // the zone may reach into the next stretch
    }
  }

  // Whether a centre keeps the margin from the outline and the spacing from the points to avoid.
  bool clear(Vec2 p) const {
    for (const auto& [first, last] : zones_)
      if (!(p.x < first) && !(p.x > last)) return !nearEdge(p) && !closerThan(p, near_, spacing_);
    return !closerThan(p, near_, spacing_);
  }

  bool nearEdge(Vec2 p) const {
    for (const auto& [a, b] : edges_) {
      if (p.x < std::min(a.x, b.x) - margin_ - 1.0 || p.x > std::max(a.x, b.x) + margin_ + 1.0) continue;
      if (withinMargin(p, a, b)) return true;
    }
    return false;
  }

  // Whether the segment a-b comes closer to p than the margin. The squared distance settles all
  // but the points within a hair of the margin, which get the exact measure.
  bool withinMargin(Vec2 p, Vec2 a, Vec2 b) const {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double u = std::clamp(len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0, 0.0, 1.0);
    const double ex = p.x - (a.x + u * dx), ey = p.y - (a.y + u * dy);
    const double d2 = ex * ex + ey * ey, m2 = margin_ * margin_;
    if (d2 < m2 * (1.0 - 1e-9)) return true;
    if (d2 > m2 * (1.0 + 1e-9)) return false;
    return segmentDistance(p, a, b) < margin_;
  }

  // The stretches of the row where some edge's reach lies: the rest of the row, most of a shape's
  // inside, needs no distance measured at all.
  void nearZones() {
    zones_.clear();
    for (const auto& [a, b] : edges_)
      zones_.push_back({std::min(a.x, b.x) - margin_ - 1.0, std::max(a.x, b.x) + margin_ + 1.0});
    std::sort(zones_.begin(), zones_.end());
    std::size_t kept = 0;
    for (const auto& zone : zones_) {
      if (kept > 0 && !(zone.first > zones_[kept - 1].second))
        zones_[kept - 1].second = std::max(zones_[kept - 1].second, zone.second);
      else
        zones_[kept++] = zone;
    }
    zones_.resize(kept);
  }

  std::span<const Vec2> polygon_, avoid_;
  double margin_, spacing_;
  std::vector<double> crossings_;
  std::vector<std::pair<Vec2, Vec2>> edges_;
  std::vector<Vec2> near_;
  std::vector<std::pair<double, double>> zones_;
  std::size_t nextZone_ = 0;
};

// The area the detector scores: the box's columns and rows, and the range of them whose 5 × 5
// windows fit inside it.
struct ScoreBox {
  int x0, y0, columns, cEnd, rEnd;
  std::uint32_t index(int c, int r) const {
    return std::uint32_t(r) * std::uint32_t(columns) + std::uint32_t(c);
  }
  Vec2 centre(std::uint32_t index) const {
    return {x0 + int(index % std::uint32_t(columns)) + 0.5, y0 + int(index / std::uint32_t(columns)) + 0.5};
  }
};

// The smaller eigenvalue of the 5 × 5 structure tensor centred on each column c0 .. c1 - 1 of one
// row, from the table rows two below (`lo`) and three above (`hi`) it: four lookups a sum, added in
// the order GradientTables::sum adds them. Every column of the row in one sweep with no branch, so
// the compiler runs several at once; built for AVX2 as well, with the same bits either way.
NUVREL_AVX2_CLONES void tensorRow(const double* xxLo, const double* xxHi, const double* yyLo,
                                  const double* yyHi, const double* xyLo, const double* xyHi, int c0, int c1,
                                  double* out) {
  for (int c = c0; c < c1; ++c) {
    const double a = xxHi[c + 3] - xxLo[c + 3] - xxHi[c - 2] + xxLo[c - 2];
    const double b = yyHi[c + 3] - yyLo[c + 3] - yyHi[c - 2] + yyLo[c - 2];
    const double cc = xyHi[c + 3] - xyLo[c + 3] - xyHi[c - 2] + xyLo[c - 2];
    out[c] = (a + b) / 2 - std::sqrt((a - b) * (a - b) / 4 + cc * cc);
  }
}

// Every pixel's score into `scores` (box rows of `columns`): the smaller eigenvalue of its 5 × 5
// structure tensor where the polygon admits it as a candidate, 0 where it does not. The
// strongest score of each band lands in scratch.bandBest.
void scoreBox(const GradientTables& t, const ScoreBox& box, int bands, std::span<const Vec2> polygon,
              std::span<const Vec2> avoid, double edgeMargin, double minDistance, DetectorScratch& scratch) {
  double* const scores = scratch.luma.data();
  scratch.bandBest.assign(std::size_t(bands), 0.0);
  forEachBand(box.rEnd - 2, bands, [&](int band, int begin, int end) {
    RowRule rule(polygon, avoid, edgeMargin, minDistance);
    double best = 0.0;
    for (int r = begin + 2; r < end + 2; ++r) {
      const double y = box.y0 + r + 0.5;
      double* out = scores + box.index(0, r);
      const std::size_t lo = std::size_t(r - 2) * t.stride, hi = std::size_t(r + 3) * t.stride;
      tensorRow(t.xx + lo, t.xx + hi, t.yy + lo, t.yy + hi, t.xy + lo, t.xy + hi, 2, box.cEnd, out);
      rule.startRow(y);
      rule.admit(box.x0, 2, box.cEnd, y, out);
      for (int c = 2; c < box.cEnd; ++c) {
        out[c] = out[c] > 0.0 ? out[c] : 0.0;
        best = std::max(best, out[c]);
      }
    }
    scratch.bandBest[std::size_t(band)] = best;
  });
}

// Candidates are handed out strongest first in slices of the score range: a slice is a
// sixteenth of an octave below the strongest (read off the scores' bits, which order positive
// doubles as their values), so every score of one slice beats every score of the next. Only the
// slices the selection reaches are collected and sorted.
constexpr int kSlices = 1024;

int sliceOf(double score, std::uint64_t strongestBits) {
  const std::uint64_t below = (strongestBits - std::bit_cast<std::uint64_t>(score)) >> 48;
  return int(std::min<std::uint64_t>(below, kSlices - 1));
}

// How many candidates, at or above the floor, each slice holds; no candidate lies below the
// floor's slice, so the counts end there.
std::vector<std::uint64_t> sliceCounts(const ScoreBox& box, int bands, double floor,
                                       std::uint64_t strongestBits, DetectorScratch& scratch) {
  const double* const scores = scratch.luma.data();
  const std::size_t used = floor > 0.0 ? std::size_t(sliceOf(floor, strongestBits)) + 1 : kSlices;
  scratch.histogram.assign(std::size_t(bands) * used, 0);
  forEachBand(box.rEnd - 2, bands, [&](int band, int begin, int end) {
    std::uint32_t* counts = scratch.histogram.data() + std::size_t(band) * used;
    for (int r = begin + 2; r < end + 2; ++r) {
      const double* row = scores + box.index(0, r);
      for (int c = 2; c < box.cEnd; ++c)
        if (row[c] > 0.0 && !(row[c] < floor)) ++counts[sliceOf(row[c], strongestBits)];
    }
  });
  std::vector<std::uint64_t> total(used, 0);
  for (int band = 0; band < bands; ++band)
    for (std::size_t k = 0; k < used; ++k) total[k] += scratch.histogram[std::size_t(band) * used + k];
  return total;
}

// Points taken so far, filed by cells as wide as the spacing, so that "closer than the spacing to
// one of them" looks at the nine cells around a point instead of at every point taken.
class SpacedPoints {
 public:
  SpacedPoints(double spacing, Vec2 origin, double width, double height)
      : spacing_(spacing), origin_(origin), gridded_(spacing > 0.0 && std::isfinite(spacing)) {
    if (!gridded_) return;
    cell_ = std::max(spacing, 1.0);
    columns_ = int(width / cell_) + 1, rows_ = int(height / cell_) + 1;
    cells_.resize(std::size_t(columns_) * rows_);
  }

  bool crowds(Vec2 p) const {
    if (!gridded_) return closerThan(p, taken, spacing_);
    const int cx = column(p), cy = row(p);
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, rows_ - 1); ++y)
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, columns_ - 1); ++x)
        if (closerThan(p, cells_[std::size_t(y) * columns_ + x], spacing_)) return true;
    return false;
  }

  void add(Vec2 p) {
    taken.push_back(p);
    if (gridded_) cells_[std::size_t(row(p)) * columns_ + column(p)].push_back(p);
  }

  std::vector<Vec2> taken;

 private:
  int column(Vec2 p) const { return std::clamp(int((p.x - origin_.x) / cell_), 0, columns_ - 1); }
  int row(Vec2 p) const { return std::clamp(int((p.y - origin_.y) / cell_), 0, rows_ - 1); }

  double spacing_;
  Vec2 origin_;
  bool gridded_;
  double cell_ = 1.0;
  int columns_ = 0, rows_ = 0;
  std::vector<std::vector<Vec2>> cells_;
};

// The candidates of slices first .. last, strongest first, the earlier in row order among equals.
void collectSlices(const ScoreBox& box, int bands, double floor, std::uint64_t strongestBits, int first,
                   int last, DetectorScratch& scratch) {
  const double* const scores = scratch.luma.data();
  scratch.bandPicks.resize(std::size_t(bands));
  forEachBand(box.rEnd - 2, bands, [&](int band, int begin, int end) {
    std::vector<Pick>& picks = scratch.bandPicks[std::size_t(band)];
    picks.clear();
    for (int r = begin + 2; r < end + 2; ++r) {
      const double* row = scores + box.index(0, r);
      for (int c = 2; c < box.cEnd; ++c) {
        if (!(row[c] > 0.0) || row[c] < floor) continue;
        const int slice = sliceOf(row[c], strongestBits);
        if (slice < first || slice > last) continue;
        picks.push_back({row[c], box.index(c, r)});
      }
    }
  });
  scratch.picks.clear();
  for (int band = 0; band < bands; ++band)
    scratch.picks.insert(scratch.picks.end(), scratch.bandPicks[std::size_t(band)].begin(),
                         scratch.bandPicks[std::size_t(band)].end());
  std::sort(scratch.picks.begin(), scratch.picks.end(), [](const Pick& l, const Pick& r) {
    return l.score > r.score || (l.score == r.score && l.index < r.index);
  });
}

// Takes candidates strongest first while they keep their spacing, until `maxCount` are taken or
// none is left above the quality floor. The slices are collected a few thousand candidates at a
// time: usually the first batch already holds every point taken.
void takeStrongest(const ScoreBox& box, int bands, double strongest, double quality, int maxCount,
                   SpacedPoints& spaced, DetectorScratch& scratch) {
  const double floor = (quality > 0.0 ? std::min(quality, 1.0) : 0.0) * strongest;
  const std::uint64_t strongestBits = std::bit_cast<std::uint64_t>(strongest);
  const std::vector<std::uint64_t> counts = sliceCounts(box, bands, floor, strongestBits, scratch);
  std::uint64_t batch = std::max<std::uint64_t>(4096, 32 * std::uint64_t(maxCount));
  const int slices = int(counts.size());
  for (int first = 0; first < slices && int(spaced.taken.size()) < maxCount;) {
    int last = first;
    for (std::uint64_t held = counts[std::size_t(first)]; last + 1 < slices && held < batch;)
      held += counts[std::size_t(++last)];
    collectSlices(box, bands, floor, strongestBits, first, last, scratch);
    for (const Pick& pick : scratch.picks) {
      if (int(spaced.taken.size()) >= maxCount) break;
      const Vec2 centre = box.centre(pick.index);
      if (!spaced.crowds(centre)) spaced.add(centre);
    }
    first = last + 1;
    batch *= 4;
  }
}

}  // namespace

std::vector<Vec2> detectFeatures(const ImageBuffer& picture, std::span<const Vec2> polygon, int maxCount,
                                 double quality, double minDistance, double edgeMargin,
                                 std::span<const Vec2> avoid) {
  if (polygon.size() < 3 || picture.width < 8 || picture.height < 8 || maxCount <= 0) return {};
  if (picture.pixels.size() < picture.pixelCount() * 4) return {};
  double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
  for (const Vec2& v : polygon) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return {};
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
  }
  int x0, x1, y0, y1;
  boxBounds(minX, maxX, picture.width, x0, x1);
  boxBounds(minY, maxY, picture.height, y0, y1);
  if (x1 - x0 <= 3 || y1 - y0 <= 3) return {};

  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  DetectorScratch& scratch = detectorScratch();
  const GradientTables tables = gradientTables(picture, x0, y0, bw, bh);
  const ScoreBox box{x0, y0, bw, std::max(3, x1 - x0 - 1), std::max(3, y1 - y0 - 1)};
  const int bands = bandsFor(box.rEnd - 2);
  scoreBox(tables, box, bands, polygon, avoid, edgeMargin, minDistance, scratch);
  const double strongest = *std::max_element(scratch.bandBest.begin(), scratch.bandBest.end());
  SpacedPoints spaced(minDistance, {double(x0), double(y0)}, bw, bh);
  if (strongest > 0.0) takeStrongest(box, bands, strongest, quality, maxCount, spaced, scratch);
  releaseLargeScratch();
  return std::move(spaced.taken);
}

std::vector<Vec2> detectFeatures(const ImageBuffer& picture, std::span<const Vec2> polygon, int maxCount,
                                 double quality, double minDistance, double edgeMargin) {
  return detectFeatures(picture, polygon, maxCount, quality, minDistance, edgeMargin, {});
}

std::vector<Vec2> clipPolygon(std::span<const Vec2> polygon, double x0, double y0, double x1, double y1) {
  std::vector<Vec2> cur(polygon.begin(), polygon.end()), next;
  // Each pass keeps one half-plane: axis 0 is x, 1 is y; `upper` keeps values at or below the bound.
  const struct {
    int axis;
    bool upper;
    double bound;
  } passes[4] = {{0, false, x0}, {0, true, x1}, {1, false, y0}, {1, true, y1}};
  for (const auto& pass : passes) {
    if (cur.size() < 3) return {};
    auto coord = [&](Vec2 v) { return pass.axis == 0 ? v.x : v.y; };
    auto inside = [&](Vec2 v) { return pass.upper ? coord(v) <= pass.bound : coord(v) >= pass.bound; };
    auto crossing = [&](Vec2 p, Vec2 q) {
      const double t = (pass.bound - coord(p)) / (coord(q) - coord(p));
      return Vec2{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
    };
    next.clear();
    for (std::size_t i = 0; i < cur.size(); ++i) {
      const Vec2 p = cur[i], q = cur[(i + 1) % cur.size()];
      if (inside(p)) {
        next.push_back(p);
        if (!inside(q)) next.push_back(crossing(p, q));
      } else if (inside(q)) {
        next.push_back(crossing(p, q));
      }
    }
    cur.swap(next);
  }
  if (cur.size() < 3) return {};
  return cur;
}

}  // namespace nuvrel
