#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/Points.h"

namespace nuvrel {

// One point of a closed roto outline. Handles are offsets from `pos` and zero on a corner.
struct RotoPoint {
  Vec2 pos;
  double feather = 0.0;  // added to the node's feather; positive softens outwards
  bool bezier = false;   // smooth point following its handles; false: a corner
  Vec2 in;
  Vec2 out;
};

using RotoPoints = std::vector<RotoPoint>;

// A roto outline, still or keyed over time. Keys stay sorted by time; two times name the same
// key when they differ by less than half a frame. `ease` holds only non-zero eases, under the
// exact time of their key (0 linear, 1 ease in, 2 ease out, 3 ease in/out).
struct RotoShape {
  bool animated = false;
  std::vector<std::pair<double, RotoPoints>> keys;
  std::map<double, std::int32_t> ease;

  RotoPoints at(double time) const;
  std::int32_t easeAt(double time) const;
  bool keyedAt(double time) const;
  bool hasBezier() const;

  // False, with the shape untouched, for a time or point value that is not a finite number: the
  // text could not hold it. Times that are not finite are refused by toggleKey and moveKey too.
  bool set(double time, RotoPoints points);
  void toggleKey(double time);
  bool removeKey(double time);
  bool moveKey(double from, double to);
  void setEase(double time, std::int32_t value);

  // Point edits apply to every key alike so that all keys keep matching points.
  void insertPoint(unsigned index, double smoothness);
  void setBezier(unsigned index, bool smooth);
  void removePoint(unsigned index);
  // False when fewer than three points would remain: the shape is then wiped.
  bool removePoints(std::vector<unsigned> indices);
  void clear();
};

// A key the roto text can hold: a finite time and finite numbers in every point.
bool rotoKeyStorable(double time, const RotoPoints& points);

// One cubic Bezier segment of an outline.
struct RotoCubic {
  Vec2 p0, p1, p2, p3;

  // The point at `t` (not clamped).
  Vec2 at(double t) const {
    const double u = 1.0 - t;
    const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
  }
};

struct RotoBox {
  Vec2 min;
  Vec2 max;
};

// Handles of a box being dragged; any other value acts like the centre.
enum class RotoBoxHandle : std::int32_t {
  CornerMinMin = 0,
  CornerMaxMin = 1,
  CornerMaxMax = 2,
  CornerMinMax = 3,
  EdgeMinY = 4,
  EdgeMaxX = 5,
  EdgeMaxY = 6,
  EdgeMinX = 7,
  Rotate = 8,
  Move = 9,
};

struct RotoBoxDrag {
  bool fromCenter = false;  // scale about the centre instead of the opposite handle
  bool constrain = false;   // corners keep proportions, rotations snap to 15 degrees
  bool shear = false;       // edge handles shear along their edge
  double aspect = 1.0;      // pixel aspect for measuring angles; used only within (0.1, 10)
};

// (a, b, tx, c, d, ty): (x, y) maps to (a x + b y + tx, c x + d y + ty). Handles move with the
// linear part alone.
using RotoAffine = std::array<double, 6>;

// The cubic from point `index` to the next; corners get third-of-chord controls blended by
// `smoothness` (0..1) toward a Catmull-Rom tangent.
RotoCubic rotoSegment(const RotoPoints& points, unsigned index, double smoothness);
// `count` (at least 3) corners counter-clockwise from angle 0.
RotoPoints rotoEllipse(Vec2 centre, double radiusX, double radiusY, int count);
RotoPoints rotoRectangle(Vec2 centre, double halfWidth, double halfHeight);
RotoBox rotoBoxOf(const std::vector<Vec2>& points);
Vec2 rotoBoxHandle(const RotoBox& box, RotoBoxHandle handle);
RotoAffine rotoBoxTransform(const RotoBox& box, RotoBoxHandle handle, Vec2 from, Vec2 to,
                            const RotoBoxDrag& drag);

// The flat number form of an outline: a kind letter per point ("b" smooth, "l" corner; empty
// when no point is smooth) and x, y, feather per point plus the handles of smooth points.
std::string rotoKinds(const RotoPoints& points);
std::vector<double> rotoKeyValues(const RotoPoints& points);
// False, with `points` left empty, when the numbers do not match the kinds exactly.
bool rotoPointsFromValues(const std::vector<double>& values, const std::string& kinds, RotoPoints& points);

}  // namespace nuvrel
