#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/model/RotoShape.h"
#include "tests/model/ModelTestSupport.h"

namespace nuvrel {
namespace {

using test::corner;
using test::smooth;

RotoPoints triangle(double shift = 0) {
  return {corner(0 + shift, 0), corner(10 + shift, 0), corner(0 + shift, 10)};
}

RotoShape animatedShape(std::initializer_list<double> times) {
  RotoShape shape;
  shape.animated = true;
  for (double t : times) shape.keys.emplace_back(t, triangle(t));
  return shape;
}

std::vector<double> keyTimes(const RotoShape& shape) {
  std::vector<double> times;
  for (const auto& k : shape.keys) times.push_back(k.first);
  return times;
}

void expectNear(Vec2 a, Vec2 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-9) << what;
  EXPECT_NEAR(a.y, b.y, 1e-9) << what;
}

TEST(RotoShapeAt, HoldsAtTheEndsAndEasesBetweenKeys) {
  EXPECT_TRUE(RotoShape{}.at(3).empty());

  RotoShape still = animatedShape({0, 10});
  still.animated = false;
  for (double t : {-5.0, 5.0, 50.0}) EXPECT_EQ(still.at(t)[1].pos.x, 10) << t;

  RotoShape shape = animatedShape({10, 20});
  shape.keys[0].second[0].feather = 2;
  shape.keys[1].second[0].feather = 6;
  EXPECT_EQ(shape.at(0)[0].pos.x, 10);
  EXPECT_EQ(shape.at(25)[0].pos.x, 20);
  EXPECT_DOUBLE_EQ(shape.at(15)[0].pos.x, 15);
  EXPECT_DOUBLE_EQ(shape.at(15)[0].feather, 4);

  // Ease out on the left key: the fraction 0.5 becomes 0.5 squared.
  shape.ease[10] = 2;
  EXPECT_DOUBLE_EQ(shape.at(15)[0].pos.x, 10 + 0.25 * 10);
  // Ease in on the right key only: 1 - (1 - 0.5)^2.
  shape.ease = {{20.2, 1}};
  EXPECT_DOUBLE_EQ(shape.at(15)[0].pos.x, 10 + 0.75 * 10);
}

TEST(RotoShapeAt, HandlesMoveOnlyWhereTheEarlierPointIsSmoothAndExtraPointsStay) {
  RotoShape shape;
  shape.animated = true;
  shape.keys.emplace_back(
      0, RotoPoints{smooth(0, 0, {-2, 0}, {2, 0}), corner(10, 0), corner(5, 5), corner(1, 1)});
  shape.keys.emplace_back(
      10, RotoPoints{smooth(0, 10, {-4, 0}, {4, 0}), smooth(10, 10, {1, 1}, {3, 3}), corner(5, 15)});
  const RotoPoints mid = shape.at(5);
  ASSERT_EQ(mid.size(), 4u);
  expectNear(mid[0].in, {-3, 0}, "smooth in");
  expectNear(mid[0].out, {3, 0}, "smooth out");
  expectNear(mid[1].pos, {10, 5}, "corner pos");
  expectNear(mid[1].out, {0, 0}, "corner keeps zero handles");
  EXPECT_FALSE(mid[1].bezier);
  expectNear(mid[3].pos, {1, 1}, "extra point");
}

TEST(RotoShapeKeys, SetReplacesWithinHalfAFrameAndCopiesKinds) {
  RotoShape shape = animatedShape({10});
  shape.set(10.3, triangle(100));
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{10}));
  EXPECT_EQ(shape.keys[0].second[0].pos.x, 100);
  shape.set(10.6, triangle(200));
  shape.set(-4, triangle(300));
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{-4, 10, 10.6}));

  shape.keys[0].second[0] = smooth(0, 0, {1, 1}, {2, 2});
  shape.set(30, {corner(1, 1), smooth(2, 2, {5, 5}, {6, 6}), corner(3, 3)});
  const RotoPoints& set = shape.keys.back().second;
  EXPECT_TRUE(set[0].bezier);
  EXPECT_FALSE(set[1].bezier);
  expectNear(set[1].in, {0, 0}, "corner loses its handles");
  shape.set(40, {smooth(2, 2, {5, 5}, {6, 6})});  // another length is stored as given
  EXPECT_TRUE(shape.keys.back().second[0].bezier);

  RotoShape still = animatedShape({5, 6});
  still.animated = false;
  still.ease[5] = 1;
  still.set(77, triangle(9));
  EXPECT_EQ(keyTimes(still), (std::vector<double>{0}));
  EXPECT_TRUE(still.ease.empty());
}

// "nan" and "inf" written for such a key read back as no key (or as a shape of poison values):
// times and point values that are not finite are refused where they are set.
TEST(RotoShapeKeys, ValuesThatAreNotFiniteAreRefused) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    double time;
    RotoPoints points;
  } refused[] = {
      {nan, triangle()},
      {inf, triangle()},
      {-inf, triangle()},
      {15, {corner(nan, 0), corner(1, 0), corner(0, 1)}},
      {15, {corner(0, 0), corner(1, inf), corner(0, 1)}},
      {15, {corner(0, 0, nan), corner(1, 0), corner(0, 1)}},
      {15, {smooth(0, 0, {nan, 0}, {1, 1}), corner(1, 0), corner(0, 1)}},
      {15, {smooth(0, 0, {1, 1}, {0, -inf}), corner(1, 0), corner(0, 1)}},
      {10, {corner(nan, 0), corner(1, 0), corner(0, 1)}},  // over a key already there: it stays
  };
  for (const bool animated : {true, false}) {
    RotoShape shape = animatedShape({10, 20});
    shape.animated = animated;
    for (const auto& r : refused) {
      EXPECT_FALSE(shape.set(r.time, r.points)) << r.time;
      EXPECT_EQ(keyTimes(shape), (std::vector<double>{10, 20})) << r.time;
      EXPECT_EQ(shape.keys[0].second[0].pos.x, 10) << r.time;
    }
  }
  RotoShape shape = animatedShape({10, 20});
  EXPECT_TRUE(shape.set(15, triangle()));
  EXPECT_FALSE(shape.moveKey(15, nan));
  EXPECT_FALSE(shape.moveKey(15, inf));
  shape.toggleKey(nan);
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{10, 15, 20}));
  RotoShape still;
  still.keys.emplace_back(0, triangle());
  still.toggleKey(-inf);
  EXPECT_FALSE(still.animated);
  EXPECT_EQ(keyTimes(still), (std::vector<double>{0}));
}

TEST(RotoShapeKeys, ToggleMovesBetweenStillAndAnimated) {
  RotoShape shape;
  shape.toggleKey(3);
  EXPECT_TRUE(shape.keys.empty());

  shape.keys.emplace_back(0, triangle());
  shape.toggleKey(12);
  EXPECT_TRUE(shape.animated);
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{12}));

  shape.set(20, triangle(10));
  shape.toggleKey(16);  // no key there: the in-between shape becomes a key
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{12, 16, 20}));
  EXPECT_DOUBLE_EQ(shape.keys[1].second[0].pos.x, 5);

  shape.toggleKey(12.4);
  shape.toggleKey(20);
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{16}));
  shape.setEase(16, 3);
  shape.toggleKey(16.2);  // the last key: still again, at time 0, with the points of that moment
  EXPECT_FALSE(shape.animated);
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{0}));
  EXPECT_DOUBLE_EQ(shape.keys[0].second[0].pos.x, 5);
  EXPECT_TRUE(shape.ease.empty());
}

TEST(RotoShapeKeys, RemoveMoveAndEase) {
  RotoShape shape = animatedShape({10, 20, 30});
  shape.setEase(10.4, 2);
  EXPECT_EQ(shape.ease, (std::map<double, std::int32_t>{{10, 2}}));
  EXPECT_EQ(shape.easeAt(9.6), 2);
  EXPECT_EQ(shape.easeAt(9.4), 0);
  shape.setEase(15, 1);  // no key there
  EXPECT_EQ(shape.ease.size(), 1u);

  EXPECT_FALSE(shape.moveKey(10, 20.4));
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{10, 20, 30}));
  EXPECT_TRUE(shape.moveKey(10.2, 40));
  EXPECT_EQ(keyTimes(shape), (std::vector<double>{20, 30, 40}));
  EXPECT_EQ(shape.ease, (std::map<double, std::int32_t>{{40, 2}}));
  EXPECT_EQ(shape.keys.back().second[0].pos.x, 10);
  EXPECT_FALSE(shape.moveKey(11, 50));

  shape.setEase(40, 0);
  EXPECT_TRUE(shape.ease.empty());
  EXPECT_TRUE(shape.keyedAt(29.6));
  EXPECT_FALSE(shape.keyedAt(25));

  shape.setEase(30, 1);
  EXPECT_TRUE(shape.removeKey(29.7));
  EXPECT_TRUE(shape.ease.empty());
  EXPECT_FALSE(shape.removeKey(29.7));
  EXPECT_TRUE(shape.removeKey(20));
  EXPECT_TRUE(shape.removeKey(40));
  EXPECT_TRUE(shape.animated);  // removing never changes the flag
  EXPECT_TRUE(shape.keys.empty());

  RotoShape still = animatedShape({0});
  still.animated = false;
  EXPECT_FALSE(still.moveKey(0, 5));
  EXPECT_FALSE(still.keyedAt(0));
}

TEST(RotoShapePoints, InsertBetweenCornersAndNextToSmoothPoints) {
  RotoShape shape = animatedShape({0, 10});
  shape.keys[0].second[0].feather = 2;
  shape.insertPoint(0, 0);
  ASSERT_EQ(shape.keys[0].second.size(), 4u);
  expectNear(shape.keys[0].second[1].pos, {5, 0}, "midpoint");
  EXPECT_EQ(shape.keys[0].second[1].feather, 1);
  EXPECT_FALSE(shape.keys[0].second[1].bezier);
  expectNear(shape.keys[1].second[1].pos, {15, 0}, "every key");

  shape.insertPoint(99, 0);  // past the end: on the closing segment, appended
  expectNear(shape.keys[0].second[4].pos, {0, 5}, "closing segment");

  // Next to a smooth point the curve keeps its form: both halves trace the old cubic.
  RotoShape curve;
  curve.keys.emplace_back(0, RotoPoints{smooth(0, 0, {0, -3}, {0, 3}), corner(10, 10), corner(20, 0)});
  const RotoCubic before = rotoSegment(curve.keys[0].second, 0, 1);
  curve.insertPoint(0, 1);
  const RotoPoints& after = curve.keys[0].second;
  ASSERT_EQ(after.size(), 4u);
  EXPECT_TRUE(after[1].bezier);
  expectNear(after[1].pos, before.at(0.5), "split point");
  const RotoCubic firstHalf = rotoSegment(after, 0, 1);
  for (double t : {0.1, 0.3, 0.5, 0.8}) expectNear(firstHalf.at(t), before.at(t / 2), "first half");
  expectNear(Vec2{after[1].pos.x + after[1].out.x, after[1].pos.y + after[1].out.y},
             Vec2{(before.p1.x + 2 * before.p2.x + before.p3.x) / 4,
                  (before.p1.y + 2 * before.p2.y + before.p3.y) / 4},
             "outgoing handle");
}

TEST(RotoShapePoints, SmoothCornerAndRemoval) {
  RotoShape shape = animatedShape({0});
  shape.keys[0].second.push_back(corner(-6, 3));
  shape.setBezier(0, true);
  const RotoPoint& p = shape.keys[0].second[0];
  EXPECT_TRUE(p.bezier);
  expectNear(p.out, {(10 - -6) / 6.0, (0 - 3) / 6.0}, "out handle");
  expectNear(p.in, {-(10 - -6) / 6.0, (3 - 0) / 6.0}, "in handle");
  shape.setBezier(0, false);
  expectNear(shape.keys[0].second[0].out, {0, 0}, "corner");
  shape.setBezier(9, true);  // beyond the points: nothing

  shape.removePoint(3);
  EXPECT_EQ(shape.keys[0].second.size(), 3u);
  shape.removePoint(0);  // never below three
  EXPECT_EQ(shape.keys[0].second.size(), 3u);

  RotoShape three = animatedShape({0, 5});
  EXPECT_TRUE(three.removePoints({}));
  EXPECT_EQ(three.keys.size(), 2u);
  EXPECT_FALSE(three.removePoints({1}));
  EXPECT_TRUE(three.keys.empty());
  EXPECT_FALSE(three.animated);

  RotoShape two;
  two.keys.emplace_back(0, RotoPoints{corner(0, 0), corner(1, 1)});
  EXPECT_FALSE(two.removePoints({}));
  EXPECT_TRUE(two.keys.empty());

  RotoShape five = animatedShape({0});
  five.keys[0].second.push_back(corner(7, 7));
  five.keys[0].second.push_back(corner(8, 8));
  five.keys.emplace_back(4, RotoPoints{corner(0, 0), corner(1, 1), corner(2, 2), corner(3, 3)});
  EXPECT_TRUE(five.removePoints({4, 0, 4, 17}));
  EXPECT_EQ(five.keys[0].second.size(), 3u);
  EXPECT_EQ(five.keys[0].second[0].pos.x, 10);
  EXPECT_EQ(five.keys[0].second[2].pos.x, 7);
  EXPECT_EQ(five.keys[1].second.size(), 3u);  // it had no point 4
}

TEST(RotoSegment, CornersAreStraightAtZeroAndCatmullRomAtOne) {
  EXPECT_EQ(rotoSegment({}, 3, 1).p2, (Vec2{0, 0}));
  const RotoPoints square = {corner(0, 0), corner(10, 0), corner(10, 10), corner(0, 10)};
  const RotoCubic straight = rotoSegment(square, 4, 0);  // index taken modulo the count
  expectNear(straight.p1, {10.0 / 3, 0}, "third");
  expectNear(straight.p2, {20.0 / 3, 0}, "two thirds");
  const RotoCubic round = rotoSegment(square, 0, 7);  // smoothness clamped to 1
  // Uniform Catmull-Rom: P + (Q - A) / 6 and Q - (B - P) / 6.
  expectNear(round.p1, {0 + (10 - 0) / 6.0, 0 + (0 - 10) / 6.0}, "catmull start");
  expectNear(round.p2, {10 - (10 - 0) / 6.0, 0 - (10 - 0) / 6.0}, "catmull end");
  RotoPoints handles = square;
  handles[0] = smooth(0, 0, {0, 0}, {1, 2});
  handles[1] = smooth(10, 0, {-3, 4}, {0, 0});
  const RotoCubic h = rotoSegment(handles, 0, 0.5);
  expectNear(h.p1, {1, 2}, "out handle");
  expectNear(h.p2, {7, 4}, "in handle");
}

TEST(RotoPresets, EllipseRectangleAndBox) {
  const RotoPoints three = rotoEllipse({5, 5}, 2, 1, 2);
  ASSERT_EQ(three.size(), 3u);
  const RotoPoints e = rotoEllipse({100, 50}, 40, 20, 16);
  ASSERT_EQ(e.size(), 16u);
  // Starts on the positive x side and runs counter-clockwise with y up.
  expectNear(e[0].pos, {140, 50}, "angle 0");
  expectNear(e[4].pos, {100, 70}, "quarter");
  expectNear(e[8].pos, {60, 50}, "half");
  expectNear(e[2].pos, {100 + 40 * std::sqrt(0.5), 50 + 20 * std::sqrt(0.5)}, "eighth");
  EXPECT_EQ(e[5].feather, 0);
  EXPECT_FALSE(e[5].bezier);

  const RotoPoints r = rotoRectangle({10, 20}, 3, 4);
  const Vec2 corners[] = {{7, 16}, {13, 16}, {13, 24}, {7, 24}};
  for (int i = 0; i < 4; ++i) expectNear(r[std::size_t(i)].pos, corners[i], "rectangle");

  const RotoBox none = rotoBoxOf({});
  EXPECT_EQ(none.min, (Vec2{0, 0}));
  EXPECT_EQ(none.max, (Vec2{0, 0}));
  const RotoBox box = rotoBoxOf({{3, -1}, {-2, 5}, {1, 1}});
  EXPECT_EQ(box.min, (Vec2{-2, -1}));
  EXPECT_EQ(box.max, (Vec2{3, 5}));
  EXPECT_EQ(rotoBoxHandle(box, RotoBoxHandle::EdgeMaxX), (Vec2{3, 2}));
  EXPECT_EQ(rotoBoxHandle(box, RotoBoxHandle::CornerMinMax), (Vec2{-2, 5}));
  EXPECT_EQ(rotoBoxHandle(box, static_cast<RotoBoxHandle>(42)), (Vec2{0.5, 2}));
}

Vec2 apply(const RotoAffine& m, Vec2 p) {
  return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

TEST(RotoBoxTransform, ScaleShearMoveAndRotate) {
  const RotoBox box{{0, 0}, {10, 10}};
  RotoBoxDrag plain;
  const RotoAffine scale = rotoBoxTransform(box, RotoBoxHandle::CornerMaxMax, {10, 10}, {20, 20}, plain);
  expectNear(apply(scale, {0, 0}), {0, 0}, "pivot");
  expectNear(apply(scale, {10, 10}), {20, 20}, "dragged corner");
  RotoBoxDrag centred;
  centred.fromCenter = true;
  const RotoAffine fromCentre =
      rotoBoxTransform(box, RotoBoxHandle::CornerMaxMax, {10, 10}, {20, 20}, centred);
  EXPECT_DOUBLE_EQ(fromCentre[0], 3);
  expectNear(apply(fromCentre, {5, 5}), {5, 5}, "centre stays");

  RotoBoxDrag proportional;
  proportional.constrain = true;
  const RotoAffine k = rotoBoxTransform(box, RotoBoxHandle::CornerMaxMax, {10, 10}, {30, 10}, proportional);
  EXPECT_DOUBLE_EQ(k[0], 2);  // u = (30, 10) projected on v = (10, 10): 400 / 200
  EXPECT_DOUBLE_EQ(k[0], k[4]);

  const RotoAffine edge = rotoBoxTransform(box, RotoBoxHandle::EdgeMaxX, {10, 5}, {15, 9}, plain);
  EXPECT_DOUBLE_EQ(edge[0], 1.5);
  EXPECT_DOUBLE_EQ(edge[4], 1);
  const RotoAffine thin =
      rotoBoxTransform(RotoBox{{4, 0}, {4, 10}}, RotoBoxHandle::EdgeMaxX, {4, 5}, {9, 5}, plain);
  EXPECT_DOUBLE_EQ(thin[0], 1);

  RotoBoxDrag shear;
  shear.shear = true;
  const RotoAffine sheared = rotoBoxTransform(box, RotoBoxHandle::EdgeMaxY, {5, 10}, {8, 10}, shear);
  expectNear(apply(sheared, {0, 0}), {0, 0}, "pivot row stays");
  expectNear(apply(sheared, {5, 10}), {8, 10}, "dragged edge");
  const RotoAffine shearedX = rotoBoxTransform(box, RotoBoxHandle::EdgeMinX, {0, 5}, {0, 1}, shear);
  expectNear(apply(shearedX, {10, 3}), {10, 3}, "pivot column stays");
  expectNear(apply(shearedX, {0, 5}), {0, 1}, "dragged edge x");

  const RotoAffine move = rotoBoxTransform(box, RotoBoxHandle::Move, {1, 1}, {4, -1}, plain);
  EXPECT_EQ(move, (RotoAffine{1, 0, 3, 0, 1, -2}));
  const RotoAffine odd = rotoBoxTransform(box, static_cast<RotoBoxHandle>(-3), {1, 1}, {4, -1}, plain);
  EXPECT_EQ(odd, (RotoAffine{1, 0, 0, 0, 1, 0}));
}

TEST(RotoBoxTransform, RotationSnapsToFifteenDegreeSteps) {
  const RotoBox box{{-10, -10}, {10, 10}};
  const double deg = std::numbers::pi / 180;
  const struct {
    double dragged;
    bool constrain;
    double expected;
  } cases[] = {{20, false, 20},  {20, true, 15},  {23, true, 30},
               {-23, true, -30}, {7.6, true, 15}, {7.4, true, 0}};
  for (const auto& c : cases) {
    RotoBoxDrag drag;
    drag.constrain = c.constrain;
    const Vec2 to{10 * std::cos(c.dragged * deg), 10 * std::sin(c.dragged * deg)};
    const RotoAffine m = rotoBoxTransform(box, RotoBoxHandle::Rotate, {10, 0}, to, drag);
    EXPECT_NEAR(m[0], std::cos(c.expected * deg), 1e-9) << c.dragged;
    EXPECT_NEAR(m[3], std::sin(c.expected * deg), 1e-9) << c.dragged;
  }
  // With a pixel aspect of 2 the rotation happens in a space whose x is doubled.
  RotoBoxDrag aspect;
  aspect.aspect = 2;
  const RotoAffine m =
      rotoBoxTransform(RotoBox{{0, 0}, {2, 2}}, RotoBoxHandle::Rotate, {2, 1}, {1, 3}, aspect);
  expectNear(apply(m, {1, 1}), {1, 1}, "centre");
  expectNear(apply(m, {2, 1}), {1, 3}, "quarter turn in aspect space");
}

TEST(RotoValues, FlatFormRoundTripsAndRefusesMismatches) {
  const RotoPoints points = {corner(1, 2, 0.5), smooth(3, 4, {5, 6}, {7, 8})};
  EXPECT_EQ(rotoKinds(points), "lb");
  EXPECT_EQ(rotoKinds({corner(1, 1)}), "");
  EXPECT_EQ(rotoKeyValues(points), (std::vector<double>{1, 2, 0.5, 3, 4, 0, 5, 6, 7, 8}));
  RotoPoints back = {corner(9, 9)};
  ASSERT_TRUE(rotoPointsFromValues(rotoKeyValues(points), "lb", back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_FALSE(back[0].bezier);
  EXPECT_TRUE(back[1].bezier);
  EXPECT_EQ(back[1].out, (Vec2{7, 8}));

  const struct {
    std::size_t count;
    const char* kinds;
    bool ok;
    std::size_t points;
  } cases[] = {{10, "lb", true, 2}, {9, "lb", false, 0}, {11, "lb", false, 0}, {10, "lx", false, 0},
               {6, "", true, 2},    {7, "", false, 0},   {0, "", true, 0},     {3, "b", false, 0}};
  for (const auto& c : cases) {
    RotoPoints out = {corner(9, 9)};
    EXPECT_EQ(rotoPointsFromValues(std::vector<double>(c.count, 1.0), c.kinds, out), c.ok)
        << c.count << c.kinds;
    EXPECT_EQ(out.size(), c.points) << c.count << c.kinds;
  }
}

}  // namespace
}  // namespace nuvrel
