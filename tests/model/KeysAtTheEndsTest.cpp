#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

#include "engine/model/RotoShape.h"
#include "engine/model/TrackData.h"

namespace nuvrel {
namespace {

constexpr double kEnd = DBL_MAX;

// A shape keyed at both ends of the doubles, its first point at x 0 and feather 0 there and at
// x 10 and feather 4 at the other end, y from -DBL_MAX to +DBL_MAX.
RotoShape shapeAcrossTheDoubles(std::int32_t easeOutOfFirst) {
  RotoShape shape;
  shape.animated = true;
  RotoPoint first, last;
  first.pos = {0, -kEnd};
  last.pos = {10, kEnd};
  last.feather = 4;
  shape.keys = {{-kEnd, {first}}, {kEnd, {last}}};
  if (easeOutOfFirst != 0) shape.ease[-kEnd] = easeOutOfFirst;
  return shape;
}

TrackPoint trackAcrossTheDoubles() {
  TrackPoint point;
  for (const double end : {-kEnd, kEnd}) {
    TrackSample sample;
    sample.time = end;
    sample.position = {end < 0 ? 0.0 : 10.0, end};
    point.set(sample);
  }
  return point;
}

Vec2 trackAt(double time) {
  Vec2 at{-1, -1};
  EXPECT_TRUE(trackAcrossTheDoubles().positionAt(time, at));
  return at;
}

// Keys further apart than a double holds once gave NaN between them (or the first key's value).
// By hand: the fraction at time t is 1/2 + t / (2 DBL_MAX): 1/2 at 0, 3/4 at DBL_MAX / 2, and
// 1/2 + d at 1e300 with d = 1e300 / (2 DBL_MAX) = 2.7813423231340017e-9; easing out of the first
// key squares it. Values at both ends of the doubles meet at 0 halfway and DBL_MAX / 2 at 3/4.
TEST(KeysAtTheEndsOfTheDoubles, ShapesAndTracksGiveTheValueBetween) {
  constexpr double d = 2.7813423231340017e-9;
  const struct {
    const char* what;
    std::function<double()> value;
    double expected, tolerance;
  } cases[] = {
      {"a shape halfway", [] { return shapeAcrossTheDoubles(0).at(0)[0].pos.x; }, 5.0, 0.0},
      {"a shape's feather halfway", [] { return shapeAcrossTheDoubles(0).at(0)[0].feather; }, 2.0, 0.0},
      {"a shape at 1e300", [] { return shapeAcrossTheDoubles(0).at(1e300)[0].pos.x; }, 5 + 10 * d, 1e-12},
      {"a shape at three quarters", [] { return shapeAcrossTheDoubles(0).at(kEnd / 2)[0].pos.x; }, 7.5, 0.0},
      {"a shape easing out, halfway", [] { return shapeAcrossTheDoubles(2).at(0)[0].pos.x; }, 2.5, 0.0},
      {"a shape's far y halfway", [] { return shapeAcrossTheDoubles(0).at(0)[0].pos.y; }, 0.0, 0.0},
      {"a shape's far y at three quarters", [] { return shapeAcrossTheDoubles(0).at(kEnd / 2)[0].pos.y; },
       kEnd / 2, kEnd * 1e-15},
      {"a track halfway", [] { return trackAt(0).x; }, 5.0, 0.0},
      {"a track at 1e300", [] { return trackAt(1e300).x; }, 5 + 10 * d, 1e-12},
      {"a track at -1e300", [] { return trackAt(-1e300).x; }, 5 - 10 * d, 1e-12},
      {"a track's far y halfway", [] { return trackAt(0).y; }, 0.0, 0.0},
      {"a track's far y at three quarters", [] { return trackAt(kEnd / 2).y; }, kEnd / 2, kEnd * 1e-15},
      {"a track at its last sample", [] { return trackAt(kEnd).x; }, 10.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.value(), c.expected, c.tolerance) << c.what;
}

}  // namespace
}  // namespace nuvrel
