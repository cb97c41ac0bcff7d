// The geometry built-ins in graphs: trackers feeding Position and Corner Pin through their data
// inputs, and a crop's quad handed to the Corner Pin below it. Pictures are coordinate ramps
// (red and green hold each pixel centre's x and y), so a rendered pixel tells exactly where in
// the source it was sampled: bilinear sampling reproduces a linear ramp without error.

#include <cmath>

#include "../builtins/GeometryTestSupport.h"
#include "RenderTestSupport.h"
#include "engine/image/Homography.h"
#include "engine/model/TrackData.h"

namespace nuvrel::rendertest {
namespace {

const ProjectSettings kFrame{48, 32, 1.0, 24.0, 100.0};

using builtintest::ramp;
using builtintest::trackText;

class GeometryGraphTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    renderer->setProject(kFrame);
  }
  ImagePtr renderRamp(double time) {
    std::string error;
    ImagePtr out = renderer->render(time, {{"Source", ramp(kFrame.width, kFrame.height)}}, &error);
    EXPECT_TRUE(out) << error;
    EXPECT_TRUE(renderer->renderFailures.empty());
    return out;
  }
};

TEST_F(GeometryGraphTest, PositionFollowsTheTrackerOnItsTrackInputAlongTheTrackedPath) {
  const std::vector<TrackSample> path = {
      {0.0, {10.0, 10.0}, 1.0f, true}, {1.0, {13.0, 11.0}, 1.0f, false}, {2.0, {15.5, 8.25}, 1.0f, false}};
  GraphBuilder b;
  const std::uint32_t in = b.input(),
                      tracker = b.effect("com.quenmark.PointTracker", 1, 0,
                                         {{"qmTrack", text(trackText("point", {path}))}}),
                      position = b.effect("com.quenmark.Transform2D"), out = b.output();
  b.feed(in, tracker).feed(tracker, position, "data:Track").chain({in, position, out});
  renderer->setGraph(b.graph);

  for (const TrackSample& sample : path) {
    SCOPED_TRACE(sample.time);
    ImagePtr picture = renderRamp(sample.time);
    ASSERT_TRUE(picture);
    const double dx = sample.position.x - path[0].position.x, dy = sample.position.y - path[0].position.y;
    // Every pixel whose source lies wholly inside shows where it came from: moved by the path.
    int checked = 0;
    for (int y = 0; y < kFrame.height; ++y)
      for (int x = 0; x < kFrame.width; ++x) {
        const float* px = picture->at(x, y);
        if (px[3] != 1.0f) continue;
        EXPECT_NEAR(px[0], x + 0.5 - dx, 1e-4) << x << "," << y;
        EXPECT_NEAR(px[1], y + 0.5 - dy, 1e-4) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, kFrame.width * kFrame.height / 2);
    // What the picture left behind is uncovered.
    if (dx >= 1.0) {
      EXPECT_EQ(picture->at(0, kFrame.height / 2)[3], 0.0f);
    }
  }
}

TEST_F(GeometryGraphTest, CornerPinPinsThePictureCornersOnTheTrackedPoints) {
  const std::array<Vec2, 4> tracked = {Vec2{5.25, 4.5}, Vec2{40.0, 6.75}, Vec2{44.5, 28.0}, Vec2{3.0, 30.25}};
  std::vector<std::vector<TrackSample>> points;
  for (const Vec2& p : tracked) points.push_back({{0.0, p, 1.0f, true}});
  GraphBuilder b;
  const std::uint32_t in = b.input(),
                      tracker = b.effect("com.quenmark.CornerPinTracker", 1, 0,
                                         {{"qmTrack", text(trackText("cornerpin", points))}}),
                      pin = b.effect("com.quenmark.CornerPin", 1, 0,
                                     {{"pinMode", ParamValue{kOfxParamTypeChoice, {1.0}, "", {}}}}),
                      out = b.output();
  b.feed(in, tracker).feed(tracker, pin, "data:Pins").chain({in, pin, out});
  renderer->setGraph(b.graph);
  ImagePtr picture = renderRamp(0.0);
  ASSERT_TRUE(picture);

  // The picture's own map from its frame to the output must be the homography that puts the
  // frame's corners on the tracked points.
  Matrix3 h;
  ASSERT_TRUE(homography(frameQuad(kFrame.width, kFrame.height).corners, tracked, h));
  double worst = 0.0;
  int checked = 0;
  for (int y = 0; y < kFrame.height; ++y)
    for (int x = 0; x < kFrame.width; ++x) {
      const float* px = picture->at(x, y);
      if (px[3] != 1.0f) continue;
      const Vec2 lands = applyHomography(h, {px[0], px[1]});
      worst = std::max({worst, std::fabs(lands.x - (x + 0.5)), std::fabs(lands.y - (y + 0.5))});
      ++checked;
    }
  EXPECT_GT(checked, 200);
  EXPECT_LT(worst, 0.01);
  // Outside the pinned quad nothing is left.
  EXPECT_EQ(picture->at(0, 0)[3], 0.0f);
  EXPECT_EQ(picture->at(kFrame.width - 1, kFrame.height - 1)[3], 0.0f);
}

TEST_F(GeometryGraphTest, CornerPinBelowACropGetsTheCroppedQuadAsItsInputQuad) {
  const ProjectSettings hd{1920, 1080, 1.0, 24.0, 100.0};
  renderer->setProject(hd);
  GraphBuilder b;
  const std::uint32_t in = b.input(), crop = b.effect("com.quenmark.Crop", 1, 0, {{"top", number(140)}}),
                      pin = b.effect("com.quenmark.CornerPin"), out = b.output();
  b.chain({in, crop, pin, out});
  renderer->setGraph(b.graph);
  const PictureQuad cropped{{Vec2{0, 0}, Vec2{1920, 0}, Vec2{1920, 940}, Vec2{0, 940}}};
  EXPECT_EQ(renderer->inputQuad(pin, 0), cropped);

  std::string error;
  ASSERT_TRUE(renderer->render(0, {{"Source", std::make_shared<ImageBuffer>(hd.width, hd.height)}}, &error))
      << error;
  ASSERT_TRUE(renderer->instance(pin)->inputQuad);
  EXPECT_EQ(*renderer->instance(pin)->inputQuad, cropped);
  // A bypassed crop hands on the frame.
  b.node(crop).bypass = true;
  renderer->setGraph(b.graph);
  EXPECT_EQ(renderer->inputQuad(pin, 0), frameQuad(1920, 1080));
}

}  // namespace
}  // namespace nuvrel::rendertest
