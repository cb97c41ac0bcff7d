/*
 * Solves, inverts and applies 3x3 projective maps, and works out where the corners of a corner pin
 * start and where they end up. cornerPinSource turns a picture and its crop into a source quad,
 * cornerPinCorners shifts source corners by offsets and tracked points, and a corner map picks the
 * tracked point for each corner. Corners built here run bottom-left, bottom-right, top-right,
 * top-left, with y growing upwards. Nothing is kept between calls.
 */
#include "engine/image/Homography.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace nuvrel {

// Divides the adjugate by the determinant. c0, c1 and c2 serve twice: in the expansion along the
// first row and as the first column of the inverse. The negated comparison also refuses a NaN
// determinant.
bool invert3x3(const Matrix3& m, Matrix3& out) {
  const double c0 = m[4] * m[8] - m[7] * m[5];
  const double c1 = m[3] * m[8] - m[5] * m[6];
  const double c2 = m[3] * m[7] - m[6] * m[4];
  const double det = m[0] * c0 - m[1] * c1 + m[2] * c2;
  if (!(std::abs(det) >= 1e-15)) return false;
  const double r = 1.0 / det;
  out = {c0 * r,  (m[2] * m[7] - m[1] * m[8]) * r, (m[1] * m[5] - m[2] * m[4]) * r,
         -c1 * r, (m[0] * m[8] - m[2] * m[6]) * r, (m[2] * m[3] - m[0] * m[5]) * r,
         c2 * r,  (m[1] * m[6] - m[0] * m[7]) * r, (m[0] * m[4] - m[1] * m[3]) * r};
  return true;
}

Vec2 applyHomography(const Matrix3& m, Vec2 p) {
  const double w = m[6] * p.x + m[7] * p.y + m[8];
  if (!(std::abs(w) >= 1e-12)) return {1e9, 1e9};
  return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

bool homography(const std::array<Vec2, 4>& from, const std::array<Vec2, 4>& to, Matrix3& out) {
  // Eight equations in h0..h7 with h8 fixed at 1; column 8 holds the right-hand side.
  double a[8][9];
  for (int k = 0; k < 4; ++k) {
    const double x = from[k].x, y = from[k].y, u = to[k].x, v = to[k].y;
    // Multiplying u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1) by its divisor makes it linear in h;
    // the h6 and h7 terms then move to the left, hence -u * x and -u * y.
    const double ru[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double rv[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(ru, ru + 9, a[2 * k]);
    std::copy(rv, rv + 9, a[2 * k + 1]);
  }
  for (int c = 0; c < 8; ++c) {
    // Row exchange is needed even for good input: a source point at (0, 0) gives a first row that
    // starts with 0, which cannot be a divisor.
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    // The negated test also refuses NaN input.
    if (!(std::abs(a[pivot][c]) >= 1e-12)) return false;
    if (pivot != c) std::swap(a[pivot], a[c]);
    // Clears the column above the pivot as well as below it, so each unknown is a single division
    // at the end.
    for (int r = 0; r < 8; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double f = a[r][c] / a[c][c];
      for (int j = c; j < 9; ++j) a[r][j] -= f * a[c][j];
    }
  }
  for (int c = 0; c < 8; ++c) out[c] = a[c][8] / a[c][c];
  out[8] = 1.0;
  return true;
}

CornerMap parseCornerMap(std::string_view text) {
  if (text.size() != 4) return kIdentityCornerMap;
  CornerMap map{};
  bool seen[4] = {false, false, false, false};
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    // The range test comes first because it guards the index into seen. "0120" fails at its last
    // digit, a repeat.
    if (c < '0' || c > '3' || seen[c - '0']) return kIdentityCornerMap;
    seen[c - '0'] = true;
    map[i] = c - '0';
  }
  return map;
}

std::string formatCornerMap(const CornerMap& map) {
  std::string text(4, '0');
  // Entries outside 0..9 cannot be one digit; they only come from a map never read from text.
  for (int i = 0; i < 4; ++i) text[i] = char('0' + std::clamp(map[i], 0, 9));
  return text;
}

// {0, 1, 2, 3} becomes {1, 0, 3, 2} horizontally and {3, 2, 1, 0} vertically; the same flip twice
// restores the map.
void flipCornerMap(CornerMap& map, bool horizontal) {
  if (horizontal) {
    std::swap(map[0], map[1]);
    std::swap(map[2], map[3]);
  } else {
    std::swap(map[0], map[3]);
    std::swap(map[1], map[2]);
  }
}

void rotateCornerMap(CornerMap& map, bool clockwise) {
  // The copy keeps entries readable after they are overwritten. Clockwise turns {0, 1, 2, 3} into
  // {1, 2, 3, 0}.
  const CornerMap old = map;
  for (int i = 0; i < 4; ++i) map[i] = clockwise ? old[(i + 1) % 4] : old[(i + 3) % 4];
}

void cornerPinCorners(const Corners& source, const Corners& pinOffsets, const TrackData* track, bool pinned,
                      const CornerMap& map, double time, Corners& out) {
  const bool tracked = track && track->points.size() >= 4;
  for (int i = 0; i < 4; ++i) {
    const Vec2 s = source[i], p = pinOffsets[i];
    // Written first as the fallback: a corner whose point has no position at the needed time keeps
    // source plus offset.
    out[i] = {s.x + p.x, s.y + p.y};
    // Maps not read from text may hold anything; an entry naming no point leaves its corner alone.
    if (!tracked || map[i] < 0 || std::size_t(map[i]) >= track->points.size()) continue;
    const TrackPoint& point = track->points[std::size_t(map[i])];
    Vec2 now, then;
    if (!point.positionAt(time, now)) continue;
    if (pinned) {
      out[i] = {now.x + p.x, now.y + p.y};
    } else if (point.positionAt(track->referenceFrame, then)) {
      // With s.x 100, p.x 5 and a point gone from 40 to 52, following gives 117, while pinning
      // gives 57.
      out[i] = {s.x + p.x + now.x - then.x, s.y + p.y + now.y - then.y};
    }
  }
}

void cornerPinCorners(double width, double height, const Corners& pinOffsets, const TrackData* track,
                      bool pinned, const CornerMap& map, double time, Corners& out) {
  cornerPinCorners(0, 0, width, height, pinOffsets, track, pinned, map, time, out);
}

void cornerPinCorners(double x0, double y0, double x1, double y1, const Corners& pinOffsets,
                      const TrackData* track, bool pinned, const CornerMap& map, double time, Corners& out) {
  const Corners source = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  cornerPinCorners(source, pinOffsets, track, pinned, map, time, out);
}

CornerPinSource cornerPinSource(const PictureQuad& picture, bool startAtPictureEdges, double width,
                                double height, double cropLeft, double cropRight, double cropBottom,
                                double cropTop) {
  auto amount = [](double v) { return v > 0.0 ? v : 0.0; };
  const double l = amount(cropLeft), r = amount(cropRight), b = amount(cropBottom), t = amount(cropTop);
  CornerPinSource result;
  result.cropMin = {l, b};
  result.cropMax = {width - r, height - t};
  if (startAtPictureEdges) {
    if (!isAxisAligned(picture, 1e-6)) {
      result.quad = picture;
      return result;
    }
    const std::array<Vec2, 2> box = bbox(picture);
    result.cropMin = {box[0].x + l, box[0].y + b};
    result.cropMax = {box[1].x - r, box[1].y - t};
  }
  // Crops that overlap leave cropMin beyond cropMax, and only the quad is put in order. Width 100
  // cut by 70 and 60 gives crop bounds 70 and 40 but a quad from 40 to 70; cornerPinCropKeep
  // returns 0 everywhere for such bounds.
  const double x0 = std::min(result.cropMin.x, result.cropMax.x),
               x1 = std::max(result.cropMin.x, result.cropMax.x);
  const double y0 = std::min(result.cropMin.y, result.cropMax.y),
               y1 = std::max(result.cropMin.y, result.cropMax.y);
  result.quad.corners = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  return result;
}

double cornerPinCropKeep(double x, double y, double x0, double y0, double x1, double y1, double softness) {
  const double s = (softness > 0.0 ? softness : 0.0) + 1.0;
  auto axis = [s](double v, double lo, double hi) {
    // At softness 0 a sample on the edge keeps 0.5 and one half a pixel inside keeps 1. At
    // softness 3 the divisor is 4, so 1.5 pixels inside keeps 0.5.
    const double k = (std::min(v - lo, hi - v) + 0.5) / s;
    return k > 0.0 ? std::min(k, 1.0) : 0.0;
  };
  return axis(x, x0, x1) * axis(y, y0, y1);
}

}  // namespace nuvrel
