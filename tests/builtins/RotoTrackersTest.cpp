// Roto's matte and cut-out against the picture library's roto matte on every path, and the
// trackers' published track data; damaged stored texts read as no shape and no track.

#include <gtest/gtest.h>

#include "GeometryTestSupport.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::builtintest {
namespace {

// Shapes and tracks are written as parameter text, a node is rendered or created from them, and
// the result is held against values worked out beside it. For Roto the reference is the picture
// library's own matte, made from points that went through the same text round trip as the node's,
// so both sides start from equally rounded coordinates. Tests on RotoPaths run once for each
// rendering path and allow a small tolerance off the CPU. Tracker tests mostly read the qmDataOut
// parameter and decode it, because that is where a tracker puts its result.
constexpr int kW = 31, kH = 23;

// A five-point outline with one smooth point, so both outline kinds are flattened.
RotoPoints star() {
  // The two handles of point 1 are exact opposites, so the curve runs through it without a kink.
  // Point 3 carries a feather of its own, which therefore takes part even in the cases whose node
  // feather is 0.
  RotoPoints p = rotoEllipse({15.2, 11.3}, 9.4, 7.1, 5);
  p[1].bezier = true;
  p[1].in = {2.0, -3.0};
  p[1].out = {-2.0, 3.0};
  p[3].feather = 2.5;
  return p;
}

// The shape gets a single key at time 0. Nothing here checks the number of points, so tests can
// also store outlines too short to make a matte.
std::string shapeText(const RotoPoints& points) {
  RotoShape shape;
  shape.set(0.0, points);
  return encodeRotoShape(shape);
}

// The points as the stored text holds them (three decimals).
RotoPoints stored(const RotoPoints& points) { return decodeRotoShape(shapeText(points)).keys.at(0).second; }

// The picture library's matte of the points as stored, as (v, v, v, 1) pixels.
std::vector<float> libraryMatte(const RotoPoints& drawn, double smoothness, double feather, bool inverted) {
  // Unrounded points would shift the edges slightly and fail the CPU comparison, whose tolerance
  // is 0, hence the trip through stored(). Smoothness shapes the outline and feather enters when
  // the matte is drawn from it.
  std::vector<float> matte;
  rotoMatte(rotoOutline(stored(drawn), smoothness), feather, kW, kH, matte);
  std::vector<float> grey;
  for (float v : matte) {
    // Inversion touches the three colour values and leaves alpha at 1, so a matte value of 0.25
    // becomes (0.75, 0.75, 0.75, 1).
    const float m = inverted ? 1.0f - v : v;
    grey.insert(grey.end(), {m, m, m, 1.0f});
  }
  return grey;
}

using RotoPaths = OnEveryPath;

TEST_P(RotoPaths, TheMatteIsThePictureLibrarysRotoMatte) {
  const ImagePtr in = picture(kW, kH, 4, Cover::Holes);
  struct Case {
    const char* label;
    ParamMap params;
    double smoothness, feather;
    bool inverted;
  };
  // The last three columns repeat for the library what the parameters tell the node, so both must
  // change together. In the last row keep and invert each flip the matte, and 1 - (1 - v) gives v
  // again, hence false.
  const Case cases[] = {
      {"hard edge", {}, 0.0, 0.0, false},
      {"smooth, feathered out", {{"smoothness", number(0.7)}, {"feather", number(3)}}, 0.7, 3.0, false},
      {"feathered in, outside kept", {{"feather", number(-2)}, {"keep", choice(1)}}, 0.0, -2.0, true},
      {"outside kept and inverted is inside kept",
       {{"keep", choice(1)}, {"invert", boolean(true)}},
       0.0,
       0.0,
       false},
  };
  // The device works in single precision; its edges differ from the library's by rounding.
  const float tolerance = GetParam() == Path::Cpu ? 0.0f : 2e-4f;
  for (const Case& c : cases) {
    ParamMap params = c.params;
    params["qmRotoShape"] = text(shapeText(star()));
    // Output 1 asks for the matte itself. CutOutKeepsTheSourceByTheMatte leaves this parameter out
    // and gets the source multiplied by the matte.
    params["output"] = choice(1);
    auto fx = instance("Roto", kW, kH, params);
    EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(in)}}),
                           libraryMatte(star(), c.smoothness, c.feather, c.inverted), tolerance))
        << c.label;
    // The matte needs no source.
    EXPECT_TRUE(
        samePixels(render(*fx, {}), libraryMatte(star(), c.smoothness, c.feather, c.inverted), tolerance))
        << c.label << " without a source";
  }
}

TEST_P(RotoPaths, CutOutKeepsTheSourceByTheMatte) {
  const ImagePtr in = picture(kW, kH, 6, Cover::Awkward);
  auto fx = instance("Roto", kW, kH, {{"qmRotoShape", text(shapeText(star()))}, {"feather", number(2)}});
  const std::vector<float> out = render(*fx, {{"Source", still(in)}});
  const std::vector<float> matte = libraryMatte(star(), 0.0, 2.0, false);
  std::vector<float> want(in->pixels.size());
  // The index i - i % 4 goes back to the first value of the same pixel: i = 6 reads matte[4].
  // Alpha is scaled by the matte as well, since i = 7 also reads matte[4] and not the constant 1
  // at matte[7].
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = in->pixels[i] * matte[i - i % 4];
  EXPECT_TRUE(samePixels(out, want, GetParam() == Path::Cpu ? 0.0f : 5e-4f));

  // A shape around the whole frame gives the source back.
  auto all = instance("Roto", kW, kH, {{"qmRotoShape", text(shapeText(rotoRectangle({15, 11}, 40, 40)))}});
  // Even if 40 is taken as the full side, the rectangle reaches from -5 to 35 across and from -9
  // to 31 down, past every edge of the 31 by 23 frame.
  EXPECT_TRUE(samePixels(render(*all, {{"Source", still(in)}}), in->pixels));
}

TEST_P(RotoPaths, ATrackerMovesTheShape) {
  // The point goes from (10, 10) to (13, 8), a shift of (3, -2), and the expected outline is moved
  // by just that.
  const std::string track = pointTrack({{0, 10, 10}, {1, 13, 8}});
  RotoPoints moved = star();
  // Handles and feather stay as they are, because a pure shift changes neither.
  for (RotoPoint& p : moved) p.pos = {p.pos.x + 3, p.pos.y - 2};
  auto fx = instance(
      "Roto", kW, kH,
      {{"qmRotoShape", text(shapeText(star()))}, {"qmData_Track", text(track)}, {"output", choice(1)}});
  EXPECT_TRUE(samePixels(render(*fx, {}), libraryMatte(moved, 0.0, 0.0, false),
                         GetParam() == Path::Cpu ? 0.0f : 2e-4f));
}

INSTANTIATE_TEST_SUITE_P(Roto, RotoPaths, kAllPaths, pathLabel);

TEST(Roto, ShapesThatMakeNoMattePassThePictureThrough) {
  // The coordinates stay below 30 and 20, inside the frame, so that the number of points alone is
  // what this case turns on.
  std::string tooMany = "roto 1 still\n0.000;";
  for (int i = 0; i < 12000; ++i)
    tooMany += std::to_string(i % 30) + " " + std::to_string((i * 7) % 20) + " 0 ";
  // Two points enclose no area and three are the fewest that do, so these two rows pin the limit
  // from both sides.
  const struct {
    const char* label;
    std::string shape;
    bool identity;
  } cases[] = {
      {"no shape", "", true},
      {"two points", shapeText({star()[0], star()[1]}), true},
      {"three points", shapeText({star()[0], star()[1], star()[2]}), false},
      {"a coordinate far beyond any frame", "roto 1 still\n0.000;9 8 0 27 8 0 1e300 21 0\n", true},
      {"more points than any shape", tooMany, true},
  };
  // Keep, invert and output do not enter: an empty Roto passes the picture through.
  const ParamMap others[] = {{}, {{"keep", choice(1)}, {"invert", boolean(true)}, {"output", choice(1)}}};
  for (const auto& c : cases)
    for (ParamMap params : others) {
      // The loop takes each ParamMap by value, so adding the shape here leaves the shared table
      // unchanged for the next case.
      params["qmRotoShape"] = text(c.shape);
      EXPECT_EQ(namesSource(*instance("Roto", kW, kH, params)), c.identity) << c.label;
    }
}

// ---- trackers

std::string published(EffectInstance& fx) { return fx.handle->paramSet.find("qmDataOut")->text(); }

TEST(Trackers, PublishTheirKindsPointsWithTheirOffsets) {
  // The first point has two samples and the second has one. The cases below tell from these counts
  // which stored points a tracker took over.
  const std::string twoPoints =
      trackText("point", {{{0, {1, 2}, 1.0f, true}, {3, {4, 5}, 0.5f, false}}, {{0, {7, 8}, 1.0f, true}}});
  // The length of samples is also the expected number of points. A corner pin given two points
  // publishes {2, 1, 0, 0}: the stored ones come first and the remaining corners are empty.
  const struct {
    const char* label;
    const char* node;
    ParamMap params;
    const char* kind;
    std::vector<std::size_t> samples;  // per published point
    Vec2 firstOffset;
  } cases[] = {
      {"a new Tracker 2D", "PointTracker", {}, "point", {0}, {0, 0}},
      {"Tracker 2D with an offset", "PointTracker", {{"offset", pair(5, -3)}}, "point", {0}, {5, -3}},
      {"Tracker 2D keeps one of two points",
       "PointTracker",
       {{"qmTrack", text(twoPoints)}},
       "point",
       {2},
       {0, 0}},
      {"Tracker Corner Pin fills four",
       "CornerPinTracker",
       {{"qmTrack", text(twoPoints)}, {"offset1", pair(1, 1)}},
       "cornerpin",
       {2, 1, 0, 0},
       {1, 1}},
      {"Tracker Motion, one offset for all five",
       "MotionTracker",
       {{"offset", pair(2, 0)}},
       "planar",
       {0, 0, 0, 0, 0},
       {2, 0}},
      {"a damaged track",
       "PointTracker",
       {{"qmTrack", text("track 1 point 0\npoint 0 0\ns 0 1e300 1 1 1\n")}},
       "point",
       {0},
       {0, 0}},
      {"not a track", "PointTracker", {{"qmTrack", text("roto 1 still\n")}}, "point", {0}, {0, 0}},
  };
  for (const auto& c : cases) {
    auto fx = instance(c.node, kW, kH, c.params);
    ASSERT_TRUE(fx) << c.label;
    const std::optional<TrackData> out = decodeTrackData(published(*fx));
    ASSERT_TRUE(out) << c.label;
    EXPECT_EQ(out->kind, c.kind) << c.label;
    // This has to stop the test on a mismatch, because the loop below indexes out->points by the
    // length of c.samples.
    ASSERT_EQ(out->points.size(), c.samples.size()) << c.label;
    for (std::size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_EQ(out->points[i].samples.size(), c.samples[i]) << c.label << ", point " << i;
    EXPECT_EQ(out->points[0].offset, c.firstOffset) << c.label;
    EXPECT_TRUE(namesSource(*fx)) << c.label;
  }
}

TEST(Trackers, PassTheirSourceOnAndSayInWordsWhenNothingIsConnectedToIt) {
  const ImagePtr source = picture(kW, kH, 5);
  for (const char* node : {"PointTracker", "CornerPinTracker", "MotionTracker"}) {
    auto fx = instance(node, kW, kH);
    ASSERT_TRUE(fx) << node;
    std::string error;
    // The returned handle is compared with the source's, so an equal copy of the picture would not
    // pass.
    EXPECT_EQ(fx->render(0, {{"Source", still(source)}}, &error), source) << node << ": " << error;
    EXPECT_FALSE(fx->render(0, {}, &error)) << node;
    // The trackers label their Source "Plate", as the editor shows it.
    EXPECT_EQ(error,
              "nothing is connected to its input \"Plate\" (clip \"Source\"), which it needs to render")
        << node;
  }
}

TEST(Trackers, RepublishWhenTheirOffsetChangesAndTakeItsValueAtTheFirstFrame) {
  auto fx = instance("PointTracker", kW, kH);
  fx->applyParams({{"offset", pair(5, -3)}});
  // Setting the value and reporting the change are separate steps, and the published text is read
  // after both.
  fx->paramsChanged({"offset"}, 0);
  EXPECT_EQ(decodeTrackData(published(*fx))->points[0].offset, (Vec2{5, -3}));
  fx->applyParams({{"offset", pair(0, 0)}});
  fx->paramsChanged({"offset"}, 0);
  EXPECT_EQ(decodeTrackData(published(*fx))->points[0].offset, (Vec2{0, 0}));

  ParamValue animated = pair(0, 0);
  // The change is reported at time 7, where a straight line between the keys would give 7.5.
  // Expecting (4, 4) therefore shows that the key at frame 0 is used and not the current time.
  animated.keys = {{0.0, {4, 4}, 0}, {10.0, {9, 9}, 0}};
  fx->applyParams({{"offset", animated}});
  fx->paramsChanged({"offset"}, 7);
  EXPECT_EQ(decodeTrackData(published(*fx))->points[0].offset, (Vec2{4, 4}));
}

TEST(Trackers, CornerTrackersMoveTheirCornersOverTheTrackedSurface) {
  std::vector<std::vector<TrackSample>> corners;
  const Vec2 at[4] = {{2, 2}, {20, 2}, {20, 15}, {2, 15}};
  // Each corner moves by 3 in x between frames 0 and 1, so the whole surface shifts without
  // turning or scaling.
  for (const Vec2& p : at) corners.push_back({{0, p, 1.0f, true}, {1, {p.x + 3, p.y}, 1.0f, false}});
  const std::string track = trackText("cornerpin", corners);
  auto still = instance("CornerPinTracker", kW, kH, {{"qmTrack", text(track)}});
  auto moved = instance("CornerPinTracker", kW, kH, {{"qmTrack", text(track)}, {"surfaceTR", pair(1, -1)}});
  const TrackData a = *decodeTrackData(published(*still)), b = *decodeTrackData(published(*moved));
  // Index 2 is the corner at (20, 15), the one that surfaceTR moves in the second tracker.
  EXPECT_EQ(a.points[2].samples[0].position, at[2]) << "zero corners leave the measured corners";
  // Under a pure shift the moved corner keeps its move on every frame.
  for (const TrackSample& s : b.points[2].samples) {
    // Samples are matched by time and not by index, so the check does not depend on both tracks
    // holding the same list of samples.
    const std::optional<TrackSample> measured = a.points[2].sampleAt(s.time);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(s.position.x - measured->position.x, 1.0, 1e-3);
    EXPECT_NEAR(s.position.y - measured->position.y, -1.0, 1e-3);
  }
}

}  // namespace
}  // namespace nuvrel::builtintest
