// Crop, Position, Corner Pin and Apply Tracking as the host renders them: where their pixels come
// from on every path, their identity rules, their picture-quad answers, and warps that cannot be
// made rendering transparent rather than NaN.

#include <gtest/gtest.h>

#include "GeometryTestSupport.h"
#include "engine/image/PointTracker.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"

namespace nuvrel::builtintest {
namespace {

// Odd on both sides, so the frame centre (16.5, 12.5) is also the middle of pixel (16, 12), where
// several tests read.
constexpr int kW = 33, kH = 25;

// ---- Crop

using CropPaths = OnEveryPath;

TEST_P(CropPaths, SidesCutWithTheirSoftEdgesAndInversion) {
  const ImagePtr in = picture(kW, kH, 3, Cover::Opaque);
  struct Case {
    const char* label;
    ParamMap params;
    // Column -> the share of the source it keeps, for the columns checked (rows mid-picture).
    std::vector<std::pair<int, float>> keeps;
  };
  // The shares follow (x + 1 - left) / (softness + 1), held between 0 and 1. With left 10 and
  // softness 10, column 10 keeps 1/11 and column 20 keeps 11/11; with left 10.5 and no softness,
  // column 10 keeps 0.5. Right 3 puts the edge at 33 - 3 = 30.
  const Case cases[] = {
      {"left 10", {{"left", number(10)}}, {{0, 0.0f}, {9, 0.0f}, {10, 1.0f}, {32, 1.0f}}},
      {"left 10, softness 10",
       {{"left", number(10)}, {"softness", number(10)}},
       {{9, 0.0f}, {10, 1.0f / 11}, {20, 1.0f}}},
      {"left 10 inverted",
       {{"left", number(10)}, {"invert", boolean(true)}},
       {{0, 1.0f}, {9, 1.0f}, {10, 0.0f}, {32, 0.0f}}},
      {"left 10.5", {{"left", number(10.5)}}, {{9, 0.0f}, {10, 0.5f}, {11, 1.0f}}},
      {"right 3", {{"right", number(3)}}, {{29, 1.0f}, {30, 0.0f}}},
  };
  for (const Case& c : cases) {
    auto fx = instance("Crop", kW, kH, c.params);
    ASSERT_TRUE(fx);
    const std::vector<float> out = render(*fx, {{"Source", still(in)}});
    ASSERT_EQ(out.size(), in->pixels.size()) << c.label;
    for (const auto& [x, keep] : c.keeps)
      for (int k = 0; k < 4; ++k) {
        // Row 12, four floats per pixel: column 10 starts at (12 * 33 + 10) * 4 = 1624. All four
        // channels are checked, so alpha has to fade by the same share as the colours.
        const std::size_t i = (std::size_t(12) * kW + std::size_t(x)) * 4 + std::size_t(k);
        EXPECT_NEAR(out[i], in->pixels[i] * keep, 1e-6) << c.label << ", column " << x;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Crop, CropPaths, kAllPaths, pathLabel);

TEST(Crop, IsTheIdentityOnlyWhileNothingIsCutAndAnswersTheKeptRectangleAsItsQuad) {
  // Softness alone cuts nothing, so the node still names its source; one pixel off a side, or the
  // inversion, ends that.
  EXPECT_TRUE(namesSource(*instance("Crop", kW, kH, {{"softness", number(10)}})));
  EXPECT_FALSE(namesSource(*instance("Crop", kW, kH, {{"bottom", number(1)}})));
  EXPECT_FALSE(namesSource(*instance("Crop", kW, kH, {{"invert", boolean(true)}})));

  const PictureQuad frame = frameQuad(1920, 1080);
  PictureQuad quad;
  // y runs upwards, so a top crop lowers the two upper corners: 1080 - 140 = 940.
  auto fx = instance("Crop", 1920, 1080, {{"top", number(140)}});
  ASSERT_TRUE(fx->pictureQuad(0, frame, quad));
  EXPECT_EQ(quad, (PictureQuad{{Vec2{0, 0}, Vec2{1920, 0}, Vec2{1920, 940}, Vec2{0, 940}}}));
  // Inverted, what is kept is not one rectangle; uncropped, nothing moves.
  EXPECT_FALSE(instance("Crop", 1920, 1080, {{"top", number(140)}, {"invert", boolean(true)}})
                   ->pictureQuad(0, frame, quad));
  EXPECT_FALSE(instance("Crop", 1920, 1080)->pictureQuad(0, frame, quad));
}

// ---- Position

using PositionPaths = OnEveryPath;

// Each case names an output pixel and the source point it must show (read back from a ramp).
TEST_P(PositionPaths, MovesPointsOfThePictureWhereItsSettingsSay) {
  // The ramp encodes positions in its pixels, so sampledAt can turn a rendered pixel back into the
  // source point it was taken from.
  const ImagePtr in = ramp(kW, kH);
  // The frame centre is (16.5, 12.5), the anchor's default place.
  struct Case {
    const char* label;
    ParamMap params;
    int x, y;       // an output pixel
    double sx, sy;  // the source point it must show
  };
  // A pixel stands for its centre, (x + 0.5, y + 0.5). Moved by (3, -2), pixel (20, 10) shows
  // (20.5 - 3, 10.5 + 2) = (17.5, 12.5). Scaled by 2 about (20.5, 12.5), pixel (24, 16) lies (4,
  // 4) from the anchor and shows the point (2, 2) from it. Turned 60 about Y, widths shrink by cos
  // 60 = 0.5, so 4 px from the centre shows 8.
  const Case cases[] = {
      {"moved by (3, -2)", {{"position", pair(3, -2)}}, 20, 10, 17.5, 12.5},
      {"turned 90 clockwise: right of the anchor goes below it",
       {{"rotation", number(90)}},
       16,
       8,
       20.5,
       12.5},
      {"sheared X 100: one above the anchor moves one right", {{"shear", pair(100, 0)}}, 20, 16, 16.5, 16.5},
      {"scaled 200 about an anchor 4 right",
       {{"scale", number(200)}, {"anchor", pair(4, 0)}},
       24,
       16,
       22.5,
       14.5},
      {"turned 60 about Y without perspective: half as wide",
       {{"rotateY", number(60)}, {"fieldOfView", number(0)}},
       20,
       12,
       24.5,
       12.5},
  };
  for (const Case& c : cases) {
    auto fx = instance("Transform2D", kW, kH, c.params);
    ASSERT_TRUE(fx);
    const std::vector<float> out = render(*fx, {{"Source", still(in)}});
    ASSERT_FALSE(out.empty()) << c.label;
    const Sampled s = sampledAt(out, kW, c.x, c.y);
    ASSERT_TRUE(s.inside) << c.label;
    EXPECT_NEAR(s.x, c.sx, 1e-3) << c.label;
    EXPECT_NEAR(s.y, c.sy, 1e-3) << c.label;
  }
}

TEST_P(PositionPaths, AStabilizedPointTrackMovesAgainstTheTrackedMotion) {
  const ImagePtr in = ramp(kW, kH);
  // The point moves by (14 - 10, 9 - 10) = (4, -1) from frame 0 to frame 1, and that is the shift
  // expected below.
  const std::string track = pointTrack({{0, 10, 10}, {1, 14, 9}});
  for (const auto& [mode, sign] : {std::pair{0, 1.0}, {1, -1.0}}) {
    auto fx = instance("Transform2D", kW, kH, {{"qmData_Track", text(track)}, {"trackMode", choice(mode)}});
    const std::vector<float> out = render(*fx, {{"Source", still(in)}});
    ASSERT_FALSE(out.empty());
    const Sampled s = sampledAt(out, kW, 16, 12);
    // The centre pixel shows the source point that moved there, so the shift is the centre less
    // that point. Following, it shows x = 12.5 and 16.5 - 12.5 = 4; stabilizing, it shows 20.5,
    // which gives -4.
    EXPECT_NEAR(16.5 - s.x, sign * 4.0, 1e-3) << "mode " << mode;
    EXPECT_NEAR(12.5 - s.y, sign * -1.0, 1e-3) << "mode " << mode;
  }
}

TEST_P(PositionPaths, ATransformThatFlattensThePictureLeavesItTransparent) {
  const ImagePtr in = picture(kW, kH, 5, Cover::Opaque);
  // None of these can be inverted to find source points: scale 0 and shear 100 / 100 have a
  // determinant of 0 (for the shear, 1 * 1 - 1 * 1), a picture turned 90 without perspective is
  // seen edge-on, and a NaN position gives no usable point.
  const ParamMap cases[] = {
      {{"scale", number(0)}},
      {{"shear", pair(100, 100)}},
      {{"rotateX", number(90)}, {"fieldOfView", number(0)}},
      {{"position", pair(std::nan(""), 0)}},
  };
  for (const ParamMap& params : cases) {
    auto fx = instance("Transform2D", kW, kH, params);
    EXPECT_TRUE(transparent(render(*fx, {{"Source", still(in)}})));
  }
}

INSTANTIATE_TEST_SUITE_P(Position, PositionPaths, kAllPaths, pathLabel);

TEST(Position, IsTheIdentityWhileNothingMovesAndAnswersWhereTheCornersLand) {
  struct Case {
    const char* label;
    ParamMap params;
    bool identity;
  };
  // Identity goes by the combined result, not by single settings: 200 % of 50 % is 100 %. A track
  // counts as soon as it holds a point, even with a single sample that cannot show motion.
  const Case cases[] = {
      {"defaults", {}, true},
      {"only the anchor moved", {{"anchor", pair(30, -7)}}, true},
      {"scale 200 of 50 %", {{"scale", number(200)}, {"scaleXY", pair(50, 50)}}, true},
      {"a track without points", {{"qmData_Track", text("track 1 point 0\n")}}, true},
      {"turned", {{"rotation", number(1)}}, false},
      {"tilted", {{"rotateX", number(5)}}, false},
      {"a track with a point", {{"qmData_Track", text(pointTrack({{0, 1, 1}}))}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(namesSource(*instance("Transform2D", kW, kH, c.params)), c.identity) << c.label;

  const PictureQuad frame = frameQuad(100, 50);
  PictureQuad quad;
  ASSERT_TRUE(instance("Transform2D", 100, 50, {{"position", pair(10, 5)}})->pictureQuad(0, frame, quad));
  EXPECT_EQ(quad, (PictureQuad{{Vec2{10, 5}, Vec2{110, 5}, Vec2{110, 55}, Vec2{10, 55}}}));
  EXPECT_FALSE(instance("Transform2D", 100, 50)->pictureQuad(0, frame, quad));
  // A wide camera turning the picture puts one side behind it: the whole frame is the answer.
  ASSERT_TRUE(instance("Transform2D", 100, 50, {{"rotateY", number(60)}, {"fieldOfView", number(160)}})
                  ->pictureQuad(0, frame, quad));
  EXPECT_EQ(quad, frame);
}

// ---- Corner Pin

using CornerPinPaths = OnEveryPath;

TEST_P(CornerPinPaths, PinsCropsAndFadesThePicture) {
  const ImagePtr in = picture(kW, kH, 9, Cover::Opaque);
  // Reads the second channel in row 12, so one number stands for the pixel. p must not be empty,
  // hence the ASSERT_FALSE checks after the cropped renders.
  auto px = [&](const std::vector<float>& p, int x) {
    return p[(std::size_t(12) * kW + std::size_t(x)) * 4 + 1];
  };
  const float source10 = px(in->pixels, 10), source20 = px(in->pixels, 20);

  auto fx = instance("CornerPin", kW, kH);
  EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(in)}}), in->pixels, 1e-5f))
      << "defaults pin the frame";

  fx = instance("CornerPin", kW, kH, {{"cropLeft", number(10)}});
  std::vector<float> out = render(*fx, {{"Source", still(in)}});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(px(out, 9), 0.0f);
  EXPECT_NEAR(px(out, 10), source10, 1e-5);

  // The same ramp as in Crop: column 10 gets (11 - 10.5) / (10 + 1) = 0.5 / 11 and column 20 gets
  // (21 - 10.5) / 11.
  fx = instance("CornerPin", kW, kH, {{"cropLeft", number(10.5)}, {"cropSoftness", number(10)}});
  out = render(*fx, {{"Source", still(in)}});
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(px(out, 10), source10 * 0.5f / 11.0f, 1e-5) << "a pixel on the crop edge";
  EXPECT_NEAR(px(out, 20), source20 * 10.5f / 11.0f, 1e-5);
}

TEST_P(CornerPinPaths, PinsThatCannotBeReachedLeaveItTransparent) {
  const ImagePtr in = picture(kW, kH, 11, Cover::Opaque);
  // Corner values are offsets from the frame's corners, so (-33, -25) takes the top right from
  // (33, 25) to the bottom left, (0, 0). The crop case takes 20 + 20 = 40 columns from 33 and
  // leaves nothing.
  const ParamMap cases[] = {
      // Every corner pulled onto one point: no homography reaches it.
      {{"cornerBR", pair(-33, 0)}, {"cornerTR", pair(-33, -25)}, {"cornerTL", pair(0, -25)}},
      // Two corners on one point.
      {{"cornerTR", pair(-33, -25)}},
      {{"cropLeft", number(20)}, {"cropRight", number(20)}},
      {{"cornerBL", pair(std::nan(""), 0)}},
  };
  for (const ParamMap& params : cases)
    EXPECT_TRUE(transparent(render(*instance("CornerPin", kW, kH, params), {{"Source", still(in)}})));
}

INSTANTIATE_TEST_SUITE_P(CornerPin, CornerPinPaths, kAllPaths, pathLabel);

TEST(CornerPin, PinsToTheTrackedPointsTheMapNames) {
  // In corner order: bottom left, bottom right, top right, top left. The digits of the corner map
  // refer to these indices.
  const std::array<Vec2, 4> points = {Vec2{5, 4}, Vec2{90, 6}, Vec2{95, 48}, Vec2{2, 45}};
  std::vector<std::vector<TrackSample>> samples;
  for (const Vec2& p : points) samples.push_back({{0.0, p, 1.0f, true}});
  const std::string four = trackText("cornerpin", samples);
  const std::string two = trackText("cornerpin", {samples[0], samples[1]});
  const PictureQuad frame = frameQuad(100, 50);
  // Pinned to the track from the picture's edges, with one more setting.
  auto pinned = [](const std::string& track, const std::string& name, const ParamValue& value) {
    // The choices of 1 select "Pin to track" and "Picture edges".
    return ParamMap{
        {"qmData_Pins", text(track)}, {"pinMode", choice(1)}, {"cornerStart", choice(1)}, {name, value}};
  };
  struct Case {
    const char* label;
    ParamMap params;
    PictureQuad expected;
  };
  // A corner offset is added to its tracked point: (95, 48) + (1, 2) = (96, 50). Digit i of the
  // map names the point for corner i, so "1230" gives the bottom left point 1 and the top left
  // point 0. "1123" uses 1 twice and drops 0, so the corners keep their own points. Cropping 10
  // off the top leaves the upper corners at 50 - 10 = 40.
  const Case cases[] = {
      {"pinned", pinned(four, "cornerTR", pair(1, 2)), {{points[0], points[1], Vec2{96, 50}, points[3]}}},
      {"pinned through the map 1230",
       pinned(four, "cornerMap", text("1230")),
       {{points[1], points[2], points[3], points[0]}}},
      {"a map that is no permutation",
       pinned(four, "cornerMap", text("1123")),
       {{points[0], points[1], points[2], points[3]}}},
      {"a track of two points leaves the corners",
       pinned(two, "cornerBL", pair(3, 0)),
       {{Vec2{3, 0}, Vec2{100, 0}, Vec2{100, 50}, Vec2{0, 50}}}},
      {"frame edges under a crop: the kept part, carried by the pins",
       {{"cropTop", number(10)}},
       {{Vec2{0, 0}, Vec2{100, 0}, Vec2{100, 40}, Vec2{0, 40}}}},
  };
  for (const Case& c : cases) {
    PictureQuad quad;
    ASSERT_TRUE(instance("CornerPin", 100, 50, c.params)->pictureQuad(0, frame, quad)) << c.label;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(quad.corners[i].x, c.expected.corners[i].x, 1e-9) << c.label << ", corner " << i;
      EXPECT_NEAR(quad.corners[i].y, c.expected.corners[i].y, 1e-9) << c.label << ", corner " << i;
    }
  }
}

// ---- Apply Tracking

using ApplyTrackingPaths = OnEveryPath;

TEST_P(ApplyTrackingPaths, TakesTheChosenPartsOfTheTrackPlusOffsets) {
  const ImagePtr in = ramp(kW, kH);
  const std::string track = pointTrack({{0, 10, 10}, {1, 20, 13}});
  struct Case {
    const char* label;
    ParamMap params;
    int x, y;       // an output pixel
    double sx, sy;  // the source point it must show
  };
  // The track moves by (20 - 10, 13 - 10) = (10, 3). Following, pixel (26, 15) shows (26.5 - 10,
  // 15.5 - 3), the centre; stabilizing reverses the motion, so the centre turns up at pixel (6,
  // 9). Without X only the 3 upwards remains. The last two cases have no track: offsets act alone.
  const Case cases[] = {
      {"follow: the centre moves by (10, 3)", {{"qmData_Track", text(track)}}, 26, 15, 16.5, 12.5},
      {"stabilize", {{"qmData_Track", text(track)}, {"mode", choice(1)}}, 6, 9, 16.5, 12.5},
      {"without X", {{"qmData_Track", text(track)}, {"useX", boolean(false)}}, 16, 15, 16.5, 12.5},
      {"a rotation offset turns about the centre", {{"offsetRotation", number(90)}}, 16, 8, 20.5, 12.5},
      {"offsets alone", {{"offsetX", number(2)}, {"offsetY", number(-1)}}, 18, 11, 16.5, 12.5},
  };
  for (const Case& c : cases) {
    auto fx = instance("ApplyTracking", kW, kH, c.params);
    const std::vector<float> out = render(*fx, {{"Source", still(in)}});
    ASSERT_FALSE(out.empty()) << c.label;
    const Sampled s = sampledAt(out, kW, c.x, c.y);
    ASSERT_TRUE(s.inside) << c.label;
    EXPECT_NEAR(s.x, c.sx, 1e-3) << c.label;
    EXPECT_NEAR(s.y, c.sy, 1e-3) << c.label;
  }
  // A scale offset of -100 squeezes the picture to nothing, whatever "useScale" says.
  for (bool use : {true, false})
    EXPECT_TRUE(transparent(render(
        *instance("ApplyTracking", kW, kH, {{"offsetScale", number(-100)}, {"useScale", boolean(use)}}),
        {{"Source", still(in)}})));
}

INSTANTIATE_TEST_SUITE_P(ApplyTracking, ApplyTrackingPaths, kAllPaths, pathLabel);

TEST(ApplyTracking, SmoothsTheTrackAtTheProjectsFrameRateBeforeMovingThePicture) {
  // A jittery path: smoothing takes the jitter out, more of it at a higher frame rate.
  std::vector<std::array<double, 3>> path;
  // Even frames sit at x = 7 and odd ones at x = 13, with y fixed at 10, so only x can shift.
  for (int t = 0; t <= 40; ++t) path.push_back({double(t), 10.0 + (t % 2 ? 3.0 : -3.0), 10.0});
  const std::string track = pointTrack(path);
  const ImagePtr in = ramp(kW, kH);
  // Gives the picture's shift to the right at frame 21, or 1e9 when nothing was rendered, which
  // fails the EXPECT_NEAR checks.
  auto shiftAt = [&](double rate, bool smooth) {
    auto fx = instance(
        "ApplyTracking", kW, kH,
        {{"qmData_Track", text(track)}, {"trackSmooth", boolean(smooth)}, {"trackSmoothAmount", number(80)}});
    fx->setProject({kW, kH, 1.0, rate, 100.0});
    ImagePtr out = renderOn(Path::Cpu, *fx, {{"Source", still(in)}}, nullptr, 21.0);
    return out ? 16.5 - sampledAt(out->pixels, kW, 16, 12).x : 1e9;
  };
  // Unsmoothed, frame 21 sits 6 px right of the reference frame.
  EXPECT_NEAR(shiftAt(25, false), 6.0, 1e-3);
  for (double rate : {25.0, 50.0}) {
    // The expected shift is worked out with smoothTrack itself, so this checks that the node
    // applies the amount 80 and the project's rate, not the smoothing formula.
    const TrackData smoothed = smoothTrack(*decodeTrackData(track), 80, rate);
    Vec2 then, now;
    ASSERT_TRUE(smoothed.points[0].positionAt(0, then) && smoothed.points[0].positionAt(21, now));
    // Frame 0 is the reference and is smoothed too, so the shift is the difference of two smoothed
    // positions.
    EXPECT_NEAR(shiftAt(rate, true), now.x - then.x, 1e-3) << rate << " frames per second";
  }
  // Backs up the loop above: if both rates gave one shift, a node that ignored the project's rate
  // could pass.
  EXPECT_GT(std::fabs(shiftAt(25, true) - shiftAt(50, true)), 1e-3) << "the frame rate sets the window";

  EXPECT_TRUE(namesSource(*instance("ApplyTracking", kW, kH)));
  EXPECT_FALSE(namesSource(*instance("ApplyTracking", kW, kH, {{"qmData_Track", text(track)}})));
}

}  // namespace
}  // namespace nuvrel::builtintest

namespace nuvrel::builtintest {
namespace {

// ---- the compute passes against the CPU pass, on noise with holes and awkward values

using GeometryOnDevice = ComputeAgainstCpu;

TEST_P(GeometryOnDevice, AgreesWithTheCpuPass) {
  // Members of the fixture, set before the picture is made so that input and renders have one
  // size.
  width = 41;
  height = 29;
  const ImagePtr in = picture(width, height, 21, Cover::Awkward);
  RotoShape shape;
  shape.set(0.0, rotoEllipse({20.3, 14.1}, 12.2, 8.4, 7));
  struct Case {
    const char* node;
    const char* label;
    ParamMap params;
  };
  // Uneven angles and fractional offsets put samples between pixel centres, where the filtering of
  // the two passes has to agree.
  const Case cases[] = {
      {"Transform2D", "rotated 10 degrees", {{"rotation", number(10)}, {"position", pair(1.25, -0.5)}}},
      {"Transform2D", "tilted with perspective", {{"rotateX", number(20)}, {"rotateY", number(-30)}}},
      {"Transform2D", "sheared and scaled", {{"shear", pair(20, -10)}, {"scaleXY", pair(80, 130)}}},
      {"CornerPin",
       "pinned in perspective with a soft crop",
       {{"cornerTR", pair(-6, -3.5)},
        {"cornerBL", pair(2.5, 1)},
        {"cropTop", number(4)},
        {"cropSoftness", number(3)}}},
      {"Crop", "soft crop", {{"left", number(3.5)}, {"top", number(6)}, {"softness", number(4)}}},
      {"ApplyTracking", "offsets", {{"offsetRotation", number(-7)}, {"offsetScale", number(12)}}},
      {"Roto", "cut out", {{"qmRotoShape", text(encodeRotoShape(shape))}, {"feather", number(2)}}},
  };
  // Single against double precision: sample positions differ by about 1e-5 pixel, and the soft
  // edges of crops and mattes by as little.
  for (const Case& c : cases) expectAgrees(c.node, c.params, {{"Source", still(in)}}, 2e-4, c.label);
}

// Only the compute paths are run: the CPU pass is the reference they are held against.
INSTANTIATE_TEST_SUITE_P(Geometry, GeometryOnDevice, kComputePaths, pathLabel);

}  // namespace
}  // namespace nuvrel::builtintest
