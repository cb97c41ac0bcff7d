// The editor's trackers on live built-in tracker instances, over clips of synthetic moving texture
// whose true motion the tests know: the tracking loop and Track All, the point and corner-pin
// steps with their messages, the motion tracker's plane, roto tracking, and the plate cache.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EditorFakes.h"
#include "EditorFixture.h"
#include "TexturedClip.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackingStatus.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PointTracker.h"
#include "engine/image/Roto.h"
#include "engine/model/GraphJson.h"
#include "engine/model/PixelPool.h"
#include "engine/model/RotoShapeText.h"
#include "engine/model/ShapeKeys.h"

namespace nuvrel::editor::testing {
namespace {

// A clip whose frames a test describes; each frame is made once and every fetch is logged.
class TextureSource final : public FrameSource {
 public:
  int frameCount() const override { return count; }
  // Delegates to inputFrame under the name "Source", so a request by either route is logged the
  // same way.
  ImagePtr frame(int index) override { return inputFrame("Source", index); }
  ImagePtr inputFrame(const std::string& input, int index) override {
    // Logged before the range check and the lookup, so the log also holds repeated requests and
    // requests outside the clip. RenderFetchesWithinTwentyFiveFrames relies on this to see that no
    // frame is asked for twice.
    fetches.push_back({input, index});
    if (index < 0 || index >= count) return nullptr;
    // A reference into the map, so the assignment below stores the picture. Once made, a frame
    // stays as it is even if make or what it captures changes later, so a test must settle its
    // pictures before the first fetch.
    auto& made = frames[index];
    if (!made) made = make(index);
    return made;
  }
  double frameRate() const override { return 24.0; }
  std::pair<int, int> frameSize() const override { return {width, height}; }
  double displayAspect() const override { return double(width) / height; }
  std::string info() const override { return "texture"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return -1; }
  void setFetchMode(int) override {}
  int frameGeneration() const override { return 0; }
  std::string frameWarning() const override { return {}; }
  std::string projectName() const override { return "Project"; }
  std::string clipLutName() const override { return {}; }
  std::string sessionKey() const override { return "0123456789abcdef"; }
  void storeLiveSave(LiveSave) override {}

  // Valid frames run from 0 to count - 1, so 0 to 29 by default. Tests that look further ahead
  // raise it first.
  int count = 30;
  int width = 256;
  int height = 160;
  // Must be set before a frame inside the clip is fetched, because calling an empty std::function
  // throws.
  std::function<ImagePtr(int)> make;
  std::map<int, ImagePtr> frames;
  std::vector<std::pair<std::string, int>> fetches;
};

PluginCatalog& trackingCatalog() { return testBundleCatalog("graph"); }

// The id doubles as the node's name and the plugin's label. Parameters not passed in are left out
// of the node's map.
Node effect(const std::string& id, ParamMap params = {}) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = id;
  node.plugin = PluginRef{id, 1, 0, id, ""};
  node.params = std::move(params);
  return node;
}

ParamValue text(const std::string& value) { return ParamValue{"OfxParamTypeString", {}, value, {}}; }
ParamValue pair2(double x, double y) { return ParamValue{"OfxParamTypeDouble2D", {x, y}, {}, {}}; }
ParamValue number(double v) { return ParamValue{"OfxParamTypeDouble", {v}, {}, {}}; }

// The clip's input, then each node fed by the one before, then the output; the ids of the nodes.
Graph chain(const std::vector<Node>& nodes, std::vector<std::uint32_t>& ids) {
  Graph graph = Graph::makeFilterGraph();
  // Node 1 is the clip's input, the anchor for the first insertion. Each new id then becomes the
  // next anchor, so ids lists the nodes from input towards output. The ids are appended, so
  // callers pass an empty vector.
  std::uint32_t last = 1;
  for (const Node& node : nodes) ids.push_back(last = graph.insertAfter(last, node));
  return graph;
}

class TrackingTest : public ::testing::Test {
 protected:
  void open(Graph graph, int frame) {
    // The old editor is destroyed before the new one is built; make_unique alone would have both
    // alive at once. Tests that open one graph after another in a loop depend on this.
    editor.reset();
    editor = std::make_unique<GraphEditor>(trackingCatalog(), std::move(graph), source, frame);
  }
  // Runs the loop as the editor's frame does until it stops; the number of steps it ran.
  int runLoop(int most = 200) {
    // The limit keeps a loop that never stops from hanging the test. It also lets a test end
    // tracking partway: the direction is then still non-zero, and the caller sets it to 0 itself.
    int steps = 0;
    while (editor->tracking.trackingDirection != 0 && steps < most) {
      editor->stepTracking();
      ++steps;
    }
    return steps;
  }
  // Reads the track through the live instance as well as the node. Both pointers are dereferenced
  // unchecked, so the id must belong to a node of the open graph that the renderer has an instance
  // for.
  TrackData track(std::uint32_t node) {
    return editor->trackOf(*editor->graph.findNode(node), *editor->renderer.instance(node));
  }
  // The editor works on the source by reference, so it goes first, while the fixture's other
  // members still exist.
  void TearDown() override { editor.reset(); }

  TemporaryHome home;
  FakePlatform platform;
  TextureSource source;
  std::unique_ptr<GraphEditor> editor;
};

// The clip the issue describes: content moving (+3, +1) px a frame.
void movingTexture(TextureSource& source) {
  // The texture is shared with the lambda, which outlives this function. The source's size is
  // captured here, so a test that changes it must do so before this call. The margins keep lookups
  // inside the texture over the default 30 frames: at frame 29, x = 0 reads column 0 - 87 + 100 =
  // 13 and y = 0 reads row 21.
  auto texture = std::make_shared<Texture>(source.width + 200, source.height + 100, 7);
  source.make = [texture, w = source.width, h = source.height](int t) {
    return picture(w, h, [&](double x, double y) { return texture->at(x - 3.0 * t + 100, y - t + 50); });
  };
}

TEST_F(TrackingTest, TrackAllFromFrameTenSummarisesBothPassesAndFollowsTheTexture) {
  movingTexture(source);
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.PointTracker")}, ids), 10);
  const std::uint32_t tracker = ids[0];

  // Sets up both passes; the stepping happens in runLoop, which carries on from the forward pass
  // into the backward one without another call.
  editor->startTrackAll(tracker);
  runLoop();

  EXPECT_EQ(
      editor->tracking.trackMessage,
      "Track All from frame 10. Forward: 19 frames, to frame 29 (the end of the clip). Back: 10 frames, to "
      "frame 0 (the start of the clip). ");
  // The backward pass runs last and leaves the editor where it ended, not on frame 10 where
  // tracking began.
  EXPECT_EQ(editor->currentFrame, 0);
  const TrackData result = track(tracker);
  EXPECT_EQ(result.referenceFrame, 10.0);
  ASSERT_EQ(result.points.size(), 1u);
  const Vec2 start{128.0, 80.0};  // an untouched tracker starts at the frame centre
  // With the start at (128, 80) on frame 10, the point should be near (185, 99) on frame 29 and
  // near (98, 70) on frame 0. An error that builds up from step to step would show most at these
  // ends.
  for (int t = 0; t < 30; ++t) {
    const std::optional<TrackSample> sample = result.points[0].sampleAt(t);
    ASSERT_TRUE(sample) << "frame " << t;
    EXPECT_NEAR(sample->position.x, start.x + 3.0 * (t - 10), 0.25) << "frame " << t;
    EXPECT_NEAR(sample->position.y, start.y + (t - 10), 0.25) << "frame " << t;
    EXPECT_EQ(sample->reference, t == 10);
  }
  // The stored parameter, not only the instance, holds the track: the graph node took it over.
  const auto stored = editor->graph.findNode(tracker)->params.find("qmTrack");
  ASSERT_NE(stored, editor->graph.findNode(tracker)->params.end());
  // 19 frames forward, 10 back and the reference frame itself make 30 samples, one for each frame
  // of the clip.
  EXPECT_EQ(decodeTrackData(stored->second.text)->points[0].samples.size(), 30u);
}

TEST_F(TrackingTest, SingleStepsMoveOneFrameAndStopAtTheClipsEnds) {
  movingTexture(source);
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.PointTracker")}, ids), 28);
  const std::uint32_t tracker = ids[0];

  // With false as the last argument the step is taken inside this call and the direction stays 0,
  // so no runLoop is needed.
  EXPECT_TRUE(editor->beginTracking(tracker, +1, false));
  EXPECT_EQ(editor->currentFrame, 29);
  EXPECT_EQ(editor->tracking.trackingDirection, 0);
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test. The
  // confidence figure after it is left open because it depends on the texture.
  EXPECT_EQ(editor->tracking.trackMessage.rfind("Frame 29 tracked (confidence ", 0), 0u);

  EXPECT_FALSE(editor->beginTracking(tracker, +1, false));
  EXPECT_EQ(editor->tracking.trackStopReason, "the end of the clip");
  EXPECT_EQ(editor->tracking.trackMessage, "Reached the end of the clip.");
  EXPECT_EQ(editor->currentFrame, 29);
  // Frame 28, where the tracker started, and frame 29. The refused step past the end added
  // nothing.
  EXPECT_EQ(track(tracker).points[0].samples.size(), 2u);

  // Track All on the last frame: an empty forward pass, then the whole way back.
  editor->startTrackAll(tracker);
  runLoop();
  EXPECT_EQ(
      editor->tracking.trackMessage.rfind(
          "Track All from frame 29. Forward: 0 frames, to frame 29 (the end of the clip). Back: 29 frames",
          0),
      0u)
      << editor->tracking.trackMessage;
}

TEST_F(TrackingTest, TrackerWithoutAPlateInputSaysSo) {
  Graph graph = Graph::makeFilterGraph();
  // addNode leaves the node unconnected, where insertAfter would have wired it to the clip.
  const std::uint32_t tracker = graph.addNode(effect("com.quenmark.PointTracker"));
  source.make = [](int) { return picture(256, 160, [](double, double) { return 0.5f; }); };
  open(graph, 3);
  // The refusal comes before any move, so the editor stays on frame 3.
  EXPECT_FALSE(editor->beginTracking(tracker, +1, false));
  EXPECT_EQ(editor->tracking.trackMessage, "Connect a plate to the tracker's Plate input first.");
  EXPECT_EQ(editor->currentFrame, 3);
}

// The corner-pin example: from frame 11, corner A's search area is blank on frame 12, C matches
// only as well as 0.42 and B as well as 0.93, and D already holds a key on frame 12.
TEST_F(TrackingTest, CornerPinLossNamesEveryCornerAsTheExampleDoes) {
  // The larger picture keeps the corners' altered areas apart. Each reaches 39 px from its corner,
  // and the corners lie 128 px apart across and 80 px apart in height, just over the 78 px two
  // areas need. At the default height of 160 they would be 64 px apart and overlap.
  source.width = 320;
  source.height = 200;
  const int w = source.width, h = source.height;
  auto texture = std::make_shared<Texture>(w + 100, h + 100, 11);
  // Pixel noise: it barely correlates with the pattern anywhere, so a blend sets the best score.
  auto noise = [](double x, double y) {
    std::uint32_t v = std::uint32_t(int(x)) * 73856093u ^ std::uint32_t(int(y)) * 19349663u;
    v = (v ^ (v >> 13)) * 0x5bd1e995u;
    return float((v >> 8) % 1000) / 1000.0f * 0.6f;
  };
  // In pixels A is (96, 60), B (224, 60), C (224, 140) and D (96, 140). Y counts upwards, which is
  // why the message calls A bottom left and C top right.
  const Vec2 corners[4] = {{0.3 * w, 0.3 * h}, {0.7 * w, 0.3 * h}, {0.7 * w, 0.7 * h}, {0.3 * w, 0.7 * h}};
  const double reach = 20.5 + 15.5 + 3.0;  // search plus pattern half-size, and a margin
  auto near = [&](double x, double y, int k) {
    return std::abs(x - corners[k].x) <= reach && std::abs(y - corners[k].y) <= reach;
  };
  // The share of true moved texture around B and C on frame 12, where 1 is a perfect picture and 0
  // pure noise. frame12 holds these by reference, so calibrate changes the picture by assigning
  // them.
  double blendB = 1.0, blendC = 1.0;
  auto frame12 = [=, &blendB, &blendC](double x, double y) {
    const float moved = texture->at(x - 3.0 * 12 + 50, y - 12 + 50);
    // A flat area has no pattern to correlate with, which gives "not found" for A rather than a
    // low score.
    if (near(x, y, 0)) return 0.4f;
    const float other = noise(x, y);
    if (near(x, y, 1)) return float(blendB * moved + (1 - blendB) * other);
    if (near(x, y, 2)) return float(blendC * moved + (1 - blendC) * other);
    // Everything else, including the area around D, shows the true motion of 36 px right and 12 px
    // up since frame 0.
    return moved;
  };
  // The closure refers to frame12 and through it to the blends, all locals of this test, so frames
  // can be made only while the test body runs.
  source.make = [=, &frame12](int t) {
    if (t == 12) return picture(w, h, frame12);
    return picture(w, h, [&](double x, double y) { return texture->at(x - 3.0 * t + 50, y - t + 50); });
  };

  // The blends that give the example's scores, found with the trackers' own matcher.
  const ImagePtr frame11 = source.make(11);
  auto scoreOf = [&](int k) {
    const TrackPatch patch = capturePatch(*frame11, corners[k], {15.5, 15.5});
    // Calls make directly so that each score sees a picture with the current blend. Going through
    // source.frame would keep the first frame 12 it made, and the calibration would have no
    // effect.
    return matchPatch(patch, *source.make(12), corners[k], {20.5, 20.5}).score;
  };
  // Bisection, which relies on the score rising with the share of true texture. For 0.93 it tries
  // 0.5 first; if that scores too low, the next try is 0.75. Thirty halvings narrow the range to
  // about a billionth. A target out of reach drives the blend to 0 or 1, which the assertions
  // after the calls catch.
  auto calibrate = [&](double& blend, int k, double target) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 30; ++i) {
      blend = (lo + hi) / 2;
      (scoreOf(k) < target ? lo : hi) = blend;
    }
  };
  // B and C can be calibrated one after the other because their areas do not overlap: changing one
  // blend leaves the other's score alone.
  calibrate(blendB, 1, 0.93);
  calibrate(blendC, 2, 0.42);
  // Within 0.004 the score lies between 0.926 and 0.934, which still rounds to the 0.93 expected
  // in the message. The same holds for 0.42.
  ASSERT_NEAR(scoreOf(1), 0.93, 0.004);
  ASSERT_NEAR(scoreOf(2), 0.42, 0.004);

  TrackData placed;
  placed.kind = "cornerpin";
  placed.referenceFrame = 11;
  for (int k = 0; k < 4; ++k) {
    TrackPoint point;
    point.set(TrackSample{11.0, corners[k], 1.0f, true});
    // D's key on frame 12 is at (99, 141), one frame of true motion from (96, 140). Being a
    // reference sample, it counts as placed by hand, and the step reports D as keyed instead of
    // matching it.
    if (k == 3) point.set(TrackSample{12.0, {corners[k].x + 3, corners[k].y + 1}, 1.0f, true});
    placed.points.push_back(point);
  }
  ParamMap params{{"qmTrack", text(encodeTrackData(placed))}};
  // The parameter names count from 1 while the corners count from 0. A size of 41 gives the
  // half-size 20.5 that the calibration searched with, so the editor should arrive at the same
  // scores.
  for (int k = 1; k <= 4; ++k) params["searchSize" + std::to_string(k)] = pair2(41, 41);
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.CornerPinTracker", params)}, ids), 11);

  EXPECT_FALSE(editor->beginTracking(ids[0], +1, false));
  EXPECT_EQ(editor->tracking.trackStopReason, "lost at frame 12, corners A not found and C 0.42");
  EXPECT_EQ(editor->tracking.trackMessage,
            "Lost the track at frame 12: corners A (bottom left) not found and C (top right) 0.42 (B 0.93, D "
            "keyed). Stopped on frame 11, the last good one: correct those corners here (or on frame 12) and "
            "track on.");
  EXPECT_EQ(editor->currentFrame, 11);
  // Indices into the track's points, A and C. B at 0.93 passes and is named in the message for
  // information.
  EXPECT_EQ(editor->tracking.lostPoints.points, (std::vector<std::int32_t>{0, 2}));
  // The lost points belong to the frame the editor stopped on, where they can be corrected, not to
  // frame 12 where the match failed.
  EXPECT_EQ(editor->tracking.lostPoints.frame, 11);
  // Nothing of the failed step is written; D keeps its key.
  const TrackData after = track(ids[0]);
  // B was matched well enough, yet it gets no sample either: a step is written for all corners or
  // for none.
  EXPECT_FALSE(after.points[1].sampleAt(12));
  EXPECT_TRUE(after.points[3].sampleAt(12)->reference);
}

// Where a point seen at atZero on frame 0 should be on frame t. The point is taken back through
// the motion of frame 0 and then forward through that of frame t, so surfaceMotion(0) need not be
// the identity.
Vec2 expectedAt(Vec2 atZero, int t) {
  Matrix3 back, carry;
  invert3x3(surfaceMotion(0), back);
  multiply3x3(surfaceMotion(t), back, carry);
  return applyHomography(carry, atZero);
}

TEST_F(TrackingTest, MotionTrackerKeepsAWarpedSurfacesCornersWithinHalfAPixel) {
  warpedTexture(source);
  const std::vector<Vec2> shape{{70, 40}, {190, 45}, {185, 120}, {75, 115}};
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.MotionTracker", {{"qmShape", text(tracking::formatPoints(shape))}})}, ids),
       0);
  const std::uint32_t tracker = ids[0];

  editor->beginTracking(tracker, +1, true);
  // With true as the last argument, beginTracking leaves the stepping to the loop. Twelve steps
  // from frame 0 end on frame 12, well short of the clip's end, so the direction is cleared by
  // hand afterwards.
  runLoop(12);
  editor->tracking.trackingDirection = 0;

  const TrackData plane = track(tracker);
  ASSERT_EQ(plane.points.size(), 5u);
  EXPECT_EQ(plane.referenceFrame, 0.0);
  // The tracked points are the corners of the shape's bounding box, not the drawn points: x runs
  // from 70 to 190 and y from 40 to 120. The fifth point of the plane is the middle of that box.
  const Vec2 box[4] = {{70, 40}, {190, 40}, {190, 120}, {70, 120}};
  for (int k = 0; k < 4; ++k)
    for (int t = 0; t <= 12; ++t) {
      const std::optional<TrackSample> sample = plane.points[std::size_t(k)].sampleAt(t);
      ASSERT_TRUE(sample) << "corner " << k << " frame " << t;
      const Vec2 want = expectedAt(box[k], t);
      EXPECT_NEAR(sample->position.x, want.x, 0.5) << "corner " << k << " frame " << t;
      EXPECT_NEAR(sample->position.y, want.y, 0.5) << "corner " << k << " frame " << t;
    }
  EXPECT_EQ(editor->currentFrame, 12);
  EXPECT_EQ(editor->tracking.trackMessage.rfind("Frame 12 tracked: ", 0), 0u)
      << editor->tracking.trackMessage;
}

TEST_F(TrackingTest, RotoShapeFollowsTheTrackedPlane) {
  warpedTexture(source);
  RotoShape shape;
  shape.set(0, rotoRectangle({128, 80}, 55, 38));
  std::vector<std::uint32_t> ids;
  // A choice is stored as both its index and its label.
  const ParamValue perspective{"OfxParamTypeChoice", {3.0}, "Perspective", {}};
  open(chain({effect("com.quenmark.Roto",
                     {{"qmRotoShape", text(encodeRotoShape(shape))}, {"motion", perspective}})},
             ids),
       0);
  const std::uint32_t roto = ids[0];

  editor->beginTracking(roto, +1, true);
  runLoop(8);
  editor->tracking.trackingDirection = 0;
  EXPECT_EQ(editor->currentFrame, 8) << editor->tracking.trackMessage;

  // Reads the parameter saved in the graph rather than the live instance, so this also shows that
  // the tracked motion reached the node.
  const std::optional<TrackData> own =
      decodeTrackData(editor->graph.findNode(roto)->params.at("qmTrack").text);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->points.size(), 5u);
  for (int t = 1; t <= 8; ++t) {
    Matrix3 motion;
    rotoMotion(nullptr, &*own, t, motion);
    // The shape has a single key, on frame 0. Its outline on later frames comes from the motion
    // alone, which is why the frame 0 points are carried forward and compared.
    for (const RotoPoint& point : shape.at(0)) {
      const Vec2 moved = applyHomography(motion, point.pos);
      const Vec2 want = expectedAt(point.pos, t);
      EXPECT_NEAR(moved.x, want.x, 0.5) << "frame " << t;
      EXPECT_NEAR(moved.y, want.y, 0.5) << "frame " << t;
    }
  }
  // The point cloud left behind belongs to the last frame tracked.
  EXPECT_EQ(editor->roto.cloud.node, roto);
  EXPECT_EQ(editor->roto.cloud.frame, 8);
}

TEST_F(TrackingTest, TrackAllStopsAtAHardCutForTheSurfaceAndTheRotoShape) {
  cutAtFrameFive(source);
  const std::vector<Vec2> surface{{70, 40}, {190, 45}, {185, 120}, {75, 115}};
  RotoShape shape;
  shape.set(0, rotoRectangle({128, 80}, 55, 38));
  const struct {
    const char* name;
    Node node;
  } trackers[] = {
      {"motion tracker",
       effect("com.quenmark.MotionTracker", {{"qmShape", text(tracking::formatPoints(surface))}})},
      {"roto shape", effect("com.quenmark.Roto", {{"qmRotoShape", text(encodeRotoShape(shape))}})},
  };
  for (const auto& t : trackers) {
    std::vector<std::uint32_t> ids;
    open(chain({t.node}, ids), 0);
    editor->startTrackAll(ids[0]);
    runLoop();
    const std::string& message = editor->tracking.trackMessage;
    // Frames 1 to 4 are tracked and frame 5, the first after the cut, is refused. The reason after
    // the colon may differ between the two trackers, so the comparison ends there.
    EXPECT_EQ(message.rfind("Track All from frame 0. Forward: 4 frames, to frame 4 (lost at frame 5: ", 0),
              0u)
        << t.name << ": " << message;
    const std::optional<TrackData> own =
        decodeTrackData(editor->graph.findNode(ids[0])->params.at("qmTrack").text);
    ASSERT_TRUE(own) << t.name;
    ASSERT_FALSE(own->points.empty()) << t.name;
    // Tracking starts on frame 0, so there is nothing to gain backwards: samples exist on frames 0
    // to 4 and on none from the cut onwards.
    for (int frame = 0; frame < 10; ++frame)
      EXPECT_EQ(own->points[0].sampleAt(frame).has_value(), frame < 5) << t.name << ", frame " << frame;
  }
}

TEST_F(TrackingTest, PlateCacheKeepsNineAndDropsTheFarthestFrame) {
  source.count = 40;
  source.make = [](int t) { return picture(64, 40, [t](double, double) { return 0.01f * t; }); };
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.PointTracker"), effect("com.quenmark.PointTracker")}, ids), 0);
  // Entries are keyed by node and frame. Even frames go to the first tracker and odd ones to the
  // second, which shows that the limit of nine is shared between nodes.
  for (int f = 0; f <= 8; ++f) ASSERT_TRUE(editor->plateFor(ids[f % 2], f)) << f;
  ASSERT_EQ(editor->tracking.plateCache.size(), 9u);

  // A tenth entry forces one out. Frame 0 is 20 frames away from the one asked for, farther than
  // any other, so it goes.
  const ImagePtr plate = editor->plateFor(ids[1], 20);
  ASSERT_TRUE(plate);
  EXPECT_FLOAT_EQ(plate->pixels[0], 0.2f);
  EXPECT_EQ(editor->tracking.plateCache.size(), 9u);
  EXPECT_FALSE(editor->tracking.plateCache.count({ids[0], 0}));
  EXPECT_TRUE(editor->tracking.plateCache.count({ids[1], 20}));

  // Entries at 10 and 30 lie equally far from 20: the first in (node, frame) order goes.
  editor->tracking.plateCache.clear();
  for (int f : {10, 30, 17, 18, 19, 21, 22, 23}) editor->plateFor(ids[0], f);
  // The ninth entry, which fills the cache without dropping anything. The request for frame 20
  // that follows is the one that has to choose.
  editor->plateFor(ids[1], 16);
  editor->plateFor(ids[1], 20);
  EXPECT_FALSE(editor->tracking.plateCache.count({ids[0], 10}));
  EXPECT_TRUE(editor->tracking.plateCache.count({ids[0], 30}));

  // A node fed only by data has no plate, and nothing is cached for it.
  const std::size_t before = editor->tracking.plateCache.size();
  // This id lies outside the small graph, so there is no plate to find. The size check shows that
  // the failed lookup leaves no empty entry behind.
  EXPECT_FALSE(editor->plateFor(ids[0] + 1000, 3));
  EXPECT_EQ(editor->tracking.plateCache.size(), before);
}

// The plates are pictures the editor keeps outside the render cache: the cache must leave room
// for them, so what they keep is stated.
TEST_F(TrackingTest, PlatesCountAgainstTheRenderCacheBudget) {
  source.count = 40;
  source.make = [](int t) { return picture(64, 40, [t](double, double) { return 0.01f * t; }); };
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.PointTracker"), effect("com.quenmark.PointTracker")}, ids), 0);
  constexpr std::size_t kPlate = 64 * 40 * 4 * sizeof(float);  // 40,960 bytes of RGBA floats
  // The total covers all holders of pictures, so the test compares differences from this starting
  // point.
  const std::size_t before = heldPictureBytes();
  ASSERT_TRUE(editor->plateFor(ids[0], 3));
  EXPECT_EQ(heldPictureBytes() - before, kPlate);
  // Same frame, other node: a separate entry that counts in full, making 81,920 bytes.
  ASSERT_TRUE(editor->plateFor(ids[1], 3));
  ASSERT_TRUE(editor->plateFor(ids[1], 3));  // found again: nothing more is kept
  EXPECT_EQ(heldPictureBytes() - before, 2 * kPlate);
  EXPECT_EQ(editor->tracking.heldPlates.bytes(), 2 * kPlate);

  // A plate dropped leaves the count at the next recount: one left and one new.
  editor->tracking.plateCache.erase({ids[0], 3});
  ASSERT_TRUE(editor->plateFor(ids[0], 4));
  EXPECT_EQ(heldPictureBytes() - before, 2 * kPlate);
}

TEST_F(TrackingTest, RenderFetchesWithinTwentyFiveFramesThenRetriesOnceForWhatItMissed) {
  source.count = 100;
  source.make = [](int t) { return picture(32, 20, [t](double, double) { return 0.005f * t; }); };
  struct Case {
    std::vector<double> aheads;  // one Temporal node per entry, chained
    // Frames 0 to 25 come with the first render. One node then misses 15 frames, which the retry
    // fetches, so 40 is the last; with two nodes the retry is not made and 25 stays the last.
    int lastFetched;             // the last source frame fetched in all
  };
  // 40 ahead: 26..40 missed, fetched and rendered again. Two nodes 40 ahead: 26..80 missed, 55
  // frames, more than a retry takes.
  for (const Case& c : {Case{{40.0}, 40}, Case{{40.0, 40.0}, 25}}) {
    std::vector<Node> nodes;
    for (double ahead : c.aheads)
      nodes.push_back(effect("com.zelvo.test.Temporal", {{"back", number(0)}, {"ahead", number(ahead)}}));
    std::vector<std::uint32_t> ids;
    open(chain(nodes, ids), 0);
    // Opening the editor may already have fetched frames, and those must not count towards this
    // render.
    source.fetches.clear();
    editor->renderHere(0, ids.back());
    std::map<int, int> counts;
    for (const auto& [name, frame] : source.fetches) {
      EXPECT_EQ(name, "Source");
      ++counts[frame];
    }
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.begin()->first, 0);
    EXPECT_EQ(counts.rbegin()->first, c.lastFetched);
    // The first frame is 0 and the last is lastFetched, so this many distinct frames means there
    // are no gaps.
    EXPECT_EQ(int(counts.size()), c.lastFetched + 1);
    // The second render reuses frames 0 to 25 from the first instead of asking the source again.
    for (const auto& [frame, times] : counts) EXPECT_EQ(times, 1) << "frame " << frame;
  }
}

TEST_F(TrackingTest, ShapePointsAreDeletedOnlyWhileThreeRemain) {
  movingTexture(source);
  const std::vector<Vec2> square{{60, 40}, {180, 40}, {180, 120}, {60, 120}};
  std::vector<std::uint32_t> ids;
  open(
      chain({effect("com.quenmark.MotionTracker", {{"qmShape", text(tracking::formatPoints(square))}})}, ids),
      4);
  const Node& node = *editor->graph.findNode(ids[0]);
  EffectInstance& instance = *editor->renderer.instance(ids[0]);
  // Looks the node up and parses its parameter on each call, so it sees what the last edit wrote.
  auto shapeNow = [&] {
    return tracking::parsePoints(editor->graph.findNode(ids[0])->params.at("qmShape").text);
  };

  // With -1 as the point, the selection is what gets deleted. Two of four would leave two, so the
  // whole deletion is refused and the shape stays as it was.
  editor->tracking.shapeSelection = {0, 2};
  EXPECT_FALSE(editor->deleteShapePoints(node, instance, square, -1));
  EXPECT_EQ(editor->tracking.trackMessage,
            "A shape needs at least three points: that would leave fewer. Redraw shape starts a new one.");
  EXPECT_EQ(shapeNow(), square);

  // One of four goes; with nothing tracked yet the shape starts over on this frame.
  editor->tracking.shapeSelection.clear();
  // With nothing selected the index names the point to delete, here (180, 40). Three remain, the
  // fewest allowed.
  EXPECT_TRUE(editor->deleteShapePoints(node, instance, square, 1));
  EXPECT_EQ(shapeNow(), (std::vector<Vec2>{{60, 40}, {180, 120}, {60, 120}}));
  // The plane is laid out anew on frame 4, where the editor was opened, with one reference sample
  // for each point.
  const TrackData plane = track(ids[0]);
  EXPECT_EQ(plane.referenceFrame, 4.0);
  for (const TrackPoint& point : plane.points) {
    ASSERT_EQ(point.samples.size(), 1u);
    EXPECT_TRUE(point.samples[0].reference);
  }
  Vec2 centre;
  ASSERT_TRUE(plane.points[4].positionAt(4, centre));
  // The box runs from 60 to 180 and from 40 to 120. The average of the three points would be (100,
  // 93.3) instead, so this tells the two apart.
  EXPECT_EQ(centre, (Vec2{120, 80}));  // the middle of the remaining points' box
}

TEST_F(TrackingTest, SurfaceCornersStayOnThePictureWhenTheReferenceFrameMoves) {
  movingTexture(source);
  std::vector<std::uint32_t> ids;
  open(chain({effect("com.quenmark.MotionTracker")}, ids), 0);
  const Node& node = *editor->graph.findNode(ids[0]);
  EffectInstance& instance = *editor->renderer.instance(ids[0]);
  // The plane doubles in size about the origin between frames 0 and 10.
  TrackData before;
  before.kind = "planar";
  const Vec2 corners[5] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 50}};
  for (const Vec2& c : corners) {
    TrackPoint point;
    point.set(TrackSample{0.0, c, 1.0f, true});
    point.set(TrackSample{10.0, {2 * c.x, 2 * c.y}, 1.0f, false});
    before.points.push_back(point);
  }
  // The samples are identical; the reference frame is the one difference between the two tracks.
  TrackData after = before;
  after.referenceFrame = 10;

  // Comparing the whole graph as text catches a write to any parameter, not just to the surface
  // corners.
  const std::string untouched = graphToJson(editor->graph, -1);
  editor->keepSurfaceCorners(node, instance, before, after);
  EXPECT_EQ(graphToJson(editor->graph, -1), untouched) << "all offsets zero: nothing is written";

  editor->setParam(node, instance, "surfaceBL", pair2(10, 0));
  editor->keepSurfaceCorners(node, instance, before, after);
  // Corner A sat 10 px right of the corner on frame 0, so 20 px right of it on frame 10.
  EXPECT_EQ(editor->graph.findNode(ids[0])->params.at("surfaceBL").values, (std::vector<double>{20, 0}));
  // An offset of zero stays zero under the doubling, although the top right corner itself moves
  // from (100, 100) to (200, 200).
  EXPECT_EQ(editor->graph.findNode(ids[0])->params.at("surfaceTR").values, (std::vector<double>{0, 0}));
}

TEST(TrackingText, PointListsReadPairsAndWriteThreeDecimals) {
  struct Case {
    const char* text;
    std::vector<Vec2> points;
    const char* written;
  };
  // Reading stops at the first thing that is not a number and does not resume after it, so the 5
  // after x and the 11 12 after ten are ignored. A number left without a partner, like the 9 in
  // the first and last cases, is dropped. Tabs and exponents are accepted.
  const Case cases[] = {
      {"1.5 2.5 3.5 4.5 9", {{1.5, 2.5}, {3.5, 4.5}}, "1.500 2.500 3.500 4.500"},
      {"", {}, ""},
      {"  -1e1\t2 x 5", {{-10, 2}}, "-10.000 2.000"},
      {"7 8 9 ten 11 12", {{7, 8}}, "7.000 8.000"},
  };
  for (const Case& c : cases) {
    const std::vector<Vec2> read = tracking::parsePoints(c.text);
    EXPECT_EQ(read, c.points) << c.text;
    EXPECT_EQ(tracking::formatPoints(read), c.written) << c.text;
  }
}

TEST(TrackingText, StatusLineMarksLostFramesInOrange) {
  const auto spans =
      detail::trackingStatusSpans("Track All. Back: 3 frames, to frame 7 (lost at frame 6: 2 of 9). ");
  // The text is cut around "lost at frame" and its number. The bracket before and the colon after
  // stay in the neighbouring spans, so the three joined together give the message unchanged.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].first, "Track All. Back: 3 frames, to frame 7 (");
  EXPECT_EQ(spans[1].first, "lost at frame 6");
  EXPECT_EQ(spans[1].second, IM_COL32(255, 153, 77, 255));
  EXPECT_EQ(spans[2].first, ": 2 of 9). ");
  EXPECT_EQ(spans[2].second, IM_COL32(186, 186, 186, 255));
}

}  // namespace
}  // namespace nuvrel::editor::testing
