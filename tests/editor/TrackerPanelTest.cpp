// The tracker panel's buttons and the reasons tracking gives for not going on, clicked as a user
// clicks them in the headless editor on live tracker and roto instances. The fake clip's frames
// are flat grey, with nothing in them to track, unless a test gives it a textured clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "DrawnText.h"
#include "OverlayTestSupport.h"
#include "TexturedClip.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShape.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"

namespace nuvrel::editor::testing {
namespace {

constexpr const char* kSurface[] = {"surfaceBL", "surfaceBR", "surfaceTR", "surfaceTL"};

class TrackerPanelTest : public OverlayFixture {
 protected:
  // A tall window whose inspector holds the whole panel without scrolling.
  void SetUp() override { ImGui::GetIO().DisplaySize = ImVec2(1400.0f, 2600.0f); }
  void show(const std::string& plugin, int frame) {
    openWithNode(plugin, frame);
    editor->viewerHeightRatio = 0.25f;
    frames(3);
  }
  Node& node() { return *editor->graph.findNode(nodeId); }
  void setText(const std::string& name, const std::string& text) {
    editor->setParam(node(), instance(), name, ParamValue{"OfxParamTypeString", {}, text, {}});
    frames(1);
  }
  TrackData track() { return editor->trackOf(node(), instance()); }
  void press(const std::string& anchor) {
    ASSERT_TRUE(clickNamed(anchor)) << anchor;
    frames(2);
  }
};

std::vector<double> timesOf(const TrackPoint& point) {
  std::vector<double> times;
  for (const TrackSample& sample : point.samples) times.push_back(sample.time);
  return times;
}

TEST_F(TrackerPanelTest, TrackEditingButtonsWorkFromTheCurrentFrame) {
  // One point tracked over frames 2 to 8 at x = 10 + frame, with its reference sample on frame 2.
  TrackData tracked;
  tracked.referenceFrame = 2;
  tracked.points.resize(1);
  for (int f = 2; f <= 8; ++f)
    tracked.points[0].set(TrackSample{double(f), Vec2{10.0 + f, 20.0}, f == 2 ? 1.0f : 0.9f, f == 2});
  struct Case {
    const char* button;
    std::vector<double> times;
    double referenceFrame;
    double referenceSample;  // the time of the one reference sample left
  };
  // On frame 5: ahead is after 5.5, behind before 4.5. A point left without a reference sample gets
  // one on frame 5 where the track had it, (15, 20), and the track's reference frame moves there.
  for (const Case& c :
       {Case{"tracking:reference", {2, 3, 4, 5, 6, 7, 8}, 5, 2},
        Case{"tracking:clearahead", {2, 3, 4, 5}, 2, 2}, Case{"tracking:clearbehind", {5, 6, 7, 8}, 5, 5},
        Case{"tracking:clearall", {5}, 5, 5}}) {
    show("com.quenmark.PointTracker", 5);
    setText("qmTrack", encodeTrackData(tracked));
    press(c.button);
    const TrackData after = track();
    ASSERT_EQ(after.points.size(), 1u) << c.button;
    EXPECT_EQ(timesOf(after.points[0]), c.times) << c.button;
    EXPECT_EQ(after.referenceFrame, c.referenceFrame) << c.button;
    const std::optional<TrackSample> reference = after.points[0].sampleAt(c.referenceSample);
    ASSERT_TRUE(reference && reference->reference) << c.button;
    EXPECT_EQ(reference->position, (Vec2{10.0 + c.referenceSample, 20.0})) << c.button;
    for (const TrackSample& sample : after.points[0].samples)
      EXPECT_EQ(sample.reference, sample.time == c.referenceSample) << c.button << " " << sample.time;
  }
}

TEST_F(TrackerPanelTest, CornersAreAdjustedOnlyOnceTrackedAndResetToTheTrack) {
  show("com.quenmark.CornerPinTracker", 0);
  press("tracking:adjustcorners");
  EXPECT_EQ(editor->tracking.adjustCornersNode, 0u) << "nothing placed yet: the toggle is disabled";

  TrackData placed;
  placed.kind = "cornerpin";
  placed.points.resize(4);
  const Vec2 corners[] = {{10, 5}, {50, 5}, {50, 30}, {10, 30}};
  for (int i = 0; i < 4; ++i) placed.points[std::size_t(i)].set(TrackSample{0.0, corners[i], 1.0f, true});
  setText("qmTrack", encodeTrackData(placed));
  press("tracking:adjustcorners");
  EXPECT_EQ(editor->tracking.adjustCornersNode, nodeId);
  press("tracking:adjustcorners");
  EXPECT_EQ(editor->tracking.adjustCornersNode, 0u);

  setValues("surfaceBL", "OfxParamTypeDouble2D", {3, 4});
  setValues("surfaceTR", "OfxParamTypeDouble2D", {-1, 2});
  frames(1);
  press("tracking:resetcorners");
  for (const char* name : kSurface) EXPECT_EQ(valuesOf(name), (std::vector<double>{0, 0})) << name;
}

TEST_F(TrackerPanelTest, TheShapeButtonsUnkeyPlaceAgainAndRedrawTheShape) {
  show("com.quenmark.MotionTracker", 10);
  const std::vector<Vec2> square{{20, 8}, {44, 8}, {44, 28}, {20, 28}};
  std::vector<Vec2> moved = square;
  for (Vec2& p : moved) p.x += 4;
  setText("qmShape", tracking::formatPoints(square));
  setText("qmFeatures", tracking::formatPoints({{30, 18}}));
  setText("qmShapeKeys", encodeShapeKeys({ShapeKey{10, moved, {{34, 18}}}, ShapeKey{20, moved, {{34, 18}}}}));

  // The shape's own frame is 0: on frame 10 the key there can go, the one on 20 stays.
  press("tracking:removeshapekey");
  std::vector<ShapeKey> keys = decodeShapeKeys(param("qmShapeKeys").text());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].time, 20.0);

  // Placed again on flat frames, the shape and its key find no point to follow.
  press("tracking:placepoints");
  EXPECT_EQ(editor->tracking.trackMessage.rfind("Only 0 points found inside the shape", 0), 0u)
      << editor->tracking.trackMessage;
  EXPECT_TRUE(tracking::parsePoints(param("qmFeatures").text()).empty());
  keys = decodeShapeKeys(param("qmShapeKeys").text());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].features.empty());

  setValues("surfaceBL", "OfxParamTypeDouble2D", {1, 1});
  frames(1);
  press("tracking:redrawshape");
  for (const char* name : {"qmShape", "qmFeatures", "qmShapeKeys"}) EXPECT_EQ(param(name).text(), "") << name;
  for (const char* name : kSurface) EXPECT_EQ(valuesOf(name), (std::vector<double>{0, 0})) << name;
  EXPECT_EQ(editor->tracking.trackMessage,
            "Click in the viewer to draw a new shape; click its first point to close it.");
  const TrackData fresh = track();
  EXPECT_EQ(fresh.kind, "planar");
  ASSERT_EQ(fresh.points.size(), 5u);
  for (const TrackPoint& point : fresh.points) EXPECT_TRUE(point.samples.empty());
  EXPECT_NE(drawnText(ui, drawer()).find(withoutSpaces(editor->tracking.trackMessage)), std::string::npos)
      << "the panel's status line says it";
}

TEST_F(TrackerPanelTest, TheMotionTrackerSaysWhyItCannotStepAndGoesToTheNearestTrackedFrame) {
  const std::vector<Vec2> square{{20, 8}, {44, 8}, {44, 28}, {20, 28}};
  // The surface laid out on frame 3 only: its four corners and its centre, as reference samples.
  TrackData onThree;
  onThree.kind = "planar";
  onThree.referenceFrame = 3;
  onThree.points.resize(5);
  const Vec2 at[] = {{20, 8}, {44, 8}, {44, 28}, {20, 28}, {32, 18}};
  for (int i = 0; i < 5; ++i) onThree.points[std::size_t(i)].set(TrackSample{3.0, at[i], 1.0f, true});
  struct Case {
    bool shape;
    const char* button;
    const char* message;
    int frame;  // where the step leaves the current frame
  };
  for (const Case& c :
       {Case{false, "tracking:trackforward1", "Draw a shape in the viewer first.", 10},
        Case{true, "tracking:trackforward1",
             "Frame 10 isn't tracked: went to frame 3, the nearest tracked frame before it. Track from here.",
             3},
        Case{true, "tracking:trackback1",
             "Frame 10 isn't tracked: went to frame 3, the nearest tracked frame before it. Track from here.",
             3}}) {
    show("com.quenmark.MotionTracker", 10);
    if (c.shape) {
      setText("qmShape", tracking::formatPoints(square));
      setText("qmFeatures", tracking::formatPoints({{30, 14}, {36, 20}, {26, 22}}));
      setText("qmTrack", encodeTrackData(onThree));
    }
    editor->tracking.trackMessage.clear();
    press(c.button);
    EXPECT_TRUE(framesUntil([&] { return !editor->tracking.trackMessage.empty(); }));
    EXPECT_EQ(editor->tracking.trackMessage, c.message) << c.button;
    EXPECT_EQ(editor->currentFrame, c.frame) << c.message;
    EXPECT_EQ(editor->tracking.trackingDirection, 0) << c.message;
  }
}

TEST_F(TrackerPanelTest, RotoTrackingSaysWhyItStopsBeforeAStep) {
  struct Case {
    int frame;
    const char* button;
    bool connected;  // the Roto node's Source takes the clip
    const char* ending;
  };
  for (const Case& c :
       {Case{5, "tracking:trackforward1", true,
             "Not enough detail inside the shape to track. Lower Point detail, or connect a tracker."},
        Case{47, "tracking:trackforward1", true, "Reached the end of the clip."},
        Case{0, "tracking:trackback1", true, "Reached the start of the clip."},
        Case{5, "tracking:trackforward1", false,
             "Couldn't read the picture. Connect one to the Roto node's Source input."}}) {
    if (c.connected) {
      openWithNode("com.quenmark.Roto", c.frame);
    } else {
      Graph graph = Graph::makeFilterGraph();
      Node roto;
      roto.kind = NodeKind::Effect;
      roto.plugin = PluginRef{"com.quenmark.Roto", 1, 0, "Roto", ""};
      roto.name = "Roto";
      nodeId = graph.addNode(roto);
      open(graph, c.frame);
      editor->pendingSelect = editor->selectedNode = nodeId;
    }
    editor->viewerHeightRatio = 0.25f;
    frames(3);
    RotoShape shape;
    RotoPoints points(4);
    const Vec2 corners[] = {{16, 8}, {48, 8}, {48, 28}, {16, 28}};
    for (int i = 0; i < 4; ++i) points[std::size_t(i)].pos = corners[i];
    shape.set(0, points);
    editor->setRotoShape(node(), instance(), shape);
    frames(2);
    // The unfed node's message comes in above the buttons once its render has failed: the click
    // goes where the button stands after that.
    if (!c.connected) {
      ASSERT_TRUE(framesUntil([&] { return editor->nodeStatus(nodeId).state == NodeState::RenderFailed; }));
    }
    editor->tracking.trackMessage.clear();
    press(c.button);
    EXPECT_TRUE(framesUntil([&] { return !editor->tracking.trackMessage.empty(); }));
    const std::string& message = editor->tracking.trackMessage;
    ASSERT_GE(message.size(), std::string(c.ending).size()) << c.ending;
    EXPECT_EQ(message.substr(message.size() - std::string(c.ending).size()), c.ending);
    EXPECT_EQ(editor->tracking.trackingDirection, 0) << c.ending;
    EXPECT_EQ(editor->currentFrame, c.frame) << "a step that fails stays where it was";
    EXPECT_NE(drawnText(ui, drawer()).find(withoutSpaces(c.ending)), std::string::npos)
        << "the roto panel shows it: " << c.ending;
  }
}

// The warped surface of the tracking tests, cut to an unrelated picture from frame 5 on.
void texturedClipWithCut(FakeFrameSource& source) {
  source.width = 256, source.height = 160, source.count = 12;
  cutAtFrameFive(source);
}

TEST_F(TrackerPanelTest, TrackingStopsAtAHardCutSayingWhereAndJumpsToTheNearestTrackedFrame) {
  texturedClipWithCut(source);
  const std::vector<Vec2> surface{{70, 40}, {190, 45}, {185, 120}, {75, 115}};
  RotoShape shape;
  shape.set(0, rotoRectangle({128, 80}, 55, 38));
  const std::string lostSurface =
      "Lost the surface at frame 5: only (\\d+) of (\\d+) points agree\\. Stopped on frame 4, the last good "
      "one: change the shape here \\(it is keyed on this frame\\), try a larger Point search area, a lower "
      "Match "
      "confidence or a simpler Motion\\.";
  const std::string jumped =
      "Frame 3 isn't tracked, so tracking started from frame 1, the nearest tracked frame before it\\. ";
  struct Case {
    const char* plugin;
    bool trackedToOne;  // one step from frame 0 first, then on to frame 3, which is not tracked
    const char* button;
    std::string message;  // a pattern whose groups, when it has them, are the agreeing and compared points
    int frame;
  };
  for (const Case& c :
       {Case{"com.quenmark.MotionTracker", false, "tracking:trackforward", lostSurface, 4},
        Case{"com.quenmark.MotionTracker", true, "tracking:trackforward", jumped + lostSurface, 4},
        Case{"com.quenmark.MotionTracker", true, "tracking:trackback",
             jumped + "Reached the start of the clip\\.", 0},
        Case{"com.quenmark.Roto", false, "tracking:trackforward",
             "Lost it at frame 5: only (\\d+) of (\\d+) points agree\\. Stopped on frame 4, the last good "
             "one\\. Try "
             "a larger Point search area or a simpler Motion\\.",
             4}}) {
    const std::string name = std::string(c.plugin) + " " + c.button + (c.trackedToOne ? " from frame 3" : "");
    show(c.plugin, 0);
    if (std::string(c.plugin) == "com.quenmark.Roto")
      editor->setRotoShape(node(), instance(), shape);
    else
      setText("qmShape", tracking::formatPoints(surface));
    frames(1);
    if (c.trackedToOne) {
      press("tracking:trackforward1");
      ASSERT_EQ(editor->currentFrame, 1) << name << ": " << editor->tracking.trackMessage;
      editor->setFrame(3);
      frames(1);
    }
    press(c.button);
    EXPECT_TRUE(framesUntil([&] { return editor->tracking.trackingDirection == 0; })) << name;
    const std::string& message = editor->tracking.trackMessage;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(message, parts, std::regex(c.message))) << name << ": " << message;
    EXPECT_EQ(editor->currentFrame, c.frame) << name;
    if (parts.size() == 3) {
      EXPECT_LT(std::stoi(parts[1]), std::stoi(parts[2])) << name;
      EXPECT_EQ(editor->tracking.trackStopReason,
                "lost at frame 5: " + parts[1].str() + " of " + parts[2].str() + " points agree")
          << name;
    }
    EXPECT_NE(drawnText(ui, drawer()).find(withoutSpaces(message)), std::string::npos)
        << name << ": the panel's status line says it";
  }
}

// Whether a shown picture is the clip's frame: the render cache keeps half floats, so each value
// may differ by half a step of an 11-bit mantissa.
bool sameFrame(const ImageBuffer& shown, const ImageBuffer& frame) {
  if (shown.pixels.size() != frame.pixels.size()) return false;
  for (size_t i = 0; i < frame.pixels.size(); ++i)
    if (std::abs(shown.pixels[i] - frame.pixels[i]) > std::max(1.0f, std::abs(frame.pixels[i])) / 2048.0f)
      return false;
  return true;
}

TEST_F(TrackerPanelTest, WhileTrackingTheViewerShowsEveryFrameAsTheTrackReachesIt) {
  source.width = 256, source.height = 160, source.count = 12;
  warpedTexture(source);
  RotoShape shape;
  shape.set(0, rotoRectangle({128, 80}, 55, 38));
  for (const char* plugin :
       {"com.quenmark.PointTracker", "com.quenmark.MotionTracker", "com.quenmark.Roto"}) {
    show(plugin, 0);
    if (std::string(plugin) == "com.quenmark.Roto")
      editor->setRotoShape(node(), instance(), shape);
    else if (std::string(plugin) == "com.quenmark.MotionTracker")
      setText("qmShape", tracking::formatPoints({{70, 40}, {190, 45}, {185, 120}, {75, 115}}));
    ASSERT_TRUE(waitForViewer()) << plugin;
    ASSERT_TRUE(clickNamed("tracking:trackforward")) << plugin;
    // The viewer keeps pace with the track. A roto run shows, after every UI frame, the frame just
    // reached (the picture the step prepared); a tracker's pending frame shows the renderer's latest
    // finished picture, a frame the run has passed through, and never freezes on the first one.
    const bool roto = std::string(plugin) == "com.quenmark.Roto";
    int seen = 0, lastShown = 0;
    for (int i = 0; i < 100 && editor->tracking.trackingDirection != 0; ++i, frames(1)) {
      if (roto && editor->currentFrame == 0) continue;  // no step made yet: the node's own render
      const ImagePtr shown = editor->viewerSlots[0].picture;
      ASSERT_TRUE(shown) << plugin << " frame " << editor->currentFrame;
      int match = -1;
      for (int f = roto ? editor->currentFrame : 0; f <= editor->currentFrame && match < 0; ++f)
        if (sameFrame(*shown, *source.make(f))) match = f;
      EXPECT_GE(match, 0) << plugin << " frame " << editor->currentFrame
                          << ": the viewer shows a clip frame up to it";
      lastShown = std::max(lastShown, match);
      ++seen;
    }
    if (!roto) {
      EXPECT_TRUE(waitForViewer()) << plugin;
      lastShown = std::max(lastShown,
                           editor->viewerSlots[0].picture->pixels == source.make(editor->currentFrame)->pixels
                               ? editor->currentFrame
                               : 0);
    }
    EXPECT_GT(lastShown, 0) << plugin << ": the viewer moved on with the track";
    EXPECT_GE(seen, 3) << plugin << ": " << editor->tracking.trackMessage;
  }
}

// Where the warped clip's known motion carries a point of frame 0 to on frame `t`, and back.
Vec2 carried(Vec2 atZero, int t) {
  Matrix3 back, carry;
  invert3x3(surfaceMotion(0), back);
  multiply3x3(surfaceMotion(t), back, carry);
  return applyHomography(carry, atZero);
}
Vec2 carriedBack(Vec2 atT, int t) {
  Matrix3 back, carry;
  invert3x3(surfaceMotion(t), back);
  multiply3x3(surfaceMotion(0), back, carry);
  return applyHomography(carry, atT);
}

// A corner dragged on one tracked frame lands on a point of the textured surface; on every other
// tracked frame it is where the clip's known motion carries that point, as the node publishes it.
TEST_F(TrackerPanelTest, AnAdjustedCornerFollowsTheTexturedSurfaceOnEveryTrackedFrame) {
  source.width = 256, source.height = 160, source.count = 9;
  warpedTexture(source);
  show("com.quenmark.MotionTracker", 0);
  setText("qmShape", tracking::formatPoints({{70, 40}, {190, 45}, {185, 120}, {75, 115}}));
  press("tracking:trackforward");
  ASSERT_TRUE(framesUntil([&] { return editor->tracking.trackingDirection == 0; }));
  ASSERT_EQ(editor->currentFrame, 8) << editor->tracking.trackMessage;
  editor->setFrame(5);
  ASSERT_TRUE(waitForViewer());
  press("tracking:adjustcorners");
  ASSERT_EQ(editor->tracking.adjustCornersNode, nodeId);

  // Corner A, the bottom left of the shape's box ((70, 40) on frame 0), is dragged onto the
  // surface point that sat 9 px right of it and 6 px above it on frame 0.
  Vec2 cornerOn5;
  ASSERT_TRUE(track().points[0].positionAt(5, cornerOn5));
  const ImVec2 corner = screenOf(cornerOn5.x, cornerOn5.y);
  const Vec2 goal = carried({79, 46}, 5);
  drag(corner, screenOf(goal.x, goal.y));
  // The mouse moves in whole points: the corner lands where the rounded movement puts it.
  const Vec2 landed = frameOf(ImVec2(corner.x + lastMove.x, corner.y + lastMove.y));
  const Vec2 onSurface = carriedBack(landed, 5);
  ASSERT_LT(std::hypot(onSurface.x - 79, onSurface.y - 46), 1.0) << "the drag reached its goal";

  const std::vector<double> move = valuesOf("surfaceBL");
  ASSERT_EQ(move.size(), 2u);
  EXPECT_NEAR(move[0], onSurface.x - 70, 0.5) << "the move is measured on the reference frame";
  EXPECT_NEAR(move[1], onSurface.y - 40, 0.5) << "the move is measured on the reference frame";
  frames(2);
  const std::optional<TrackData> published = decodeTrackData(param("qmDataOut").text());
  ASSERT_TRUE(published);
  ASSERT_GE(published->points.size(), 4u);
  const Vec2 box[4] = {onSurface, {190, 40}, {190, 120}, {70, 120}};
  for (int k = 0; k < 4; ++k)
    for (int t = 0; t <= 8; ++t) {
      Vec2 at;
      ASSERT_TRUE(published->points[std::size_t(k)].positionAt(t, at));
      const Vec2 want = carried(box[k], t);
      EXPECT_NEAR(at.x, want.x, 0.5) << "corner " << k << " frame " << t;
      EXPECT_NEAR(at.y, want.y, 0.5) << "corner " << k << " frame " << t;
    }
}

// Placed again on textured frames, the shape's points and its key's are the surface's own: the
// points found on the key's frame, carried back to frame 0 by the clip's known motion, are where
// points were found on frame 0.
TEST_F(TrackerPanelTest, PointsPlacedAgainOnTexturedFramesAreTheSurfacesOwnOnEveryKey) {
  source.width = 256, source.height = 160, source.count = 12;
  warpedTexture(source);
  show("com.quenmark.MotionTracker", 0);
  const std::vector<Vec2> shape{{70, 40}, {190, 45}, {185, 120}, {75, 115}};
  std::vector<Vec2> keyed;
  for (const Vec2& p : shape) keyed.push_back(carried(p, 8));
  setText("qmShape", tracking::formatPoints(shape));
  setText("qmFeatures", tracking::formatPoints({{5, 5}}));  // stale points, off the shape
  setText("qmShapeKeys", encodeShapeKeys({ShapeKey{8, keyed, {{6, 6}}}}));

  press("tracking:placepoints");
  const std::vector<Vec2> first = tracking::parsePoints(param("qmFeatures").text());
  const std::vector<ShapeKey> keys = decodeShapeKeys(param("qmShapeKeys").text());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].time, 8);
  ASSERT_EQ(keys[0].shape.size(), keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i)
    EXPECT_LT(std::hypot(keys[0].shape[i].x - keyed[i].x, keys[0].shape[i].y - keyed[i].y), 1e-3) << i;
  const std::vector<Vec2>& later = keys[0].features;
  ASSERT_GE(first.size(), 20u) << editor->tracking.trackMessage;
  ASSERT_GE(later.size(), 20u);
  for (const Vec2& p : first) EXPECT_TRUE(insidePolygon(shape, p)) << p.x << ", " << p.y;
  for (const Vec2& p : later) EXPECT_TRUE(insidePolygon(keyed, p)) << p.x << ", " << p.y;
  std::size_t found = 0;
  for (const Vec2& p : later) {
    const Vec2 back = carriedBack(p, 8);
    found += std::any_of(first.begin(), first.end(),
                         [&](const Vec2& q) { return std::hypot(q.x - back.x, q.y - back.y) < 1.0; });
  }
  // Points placed at random would meet one of frame 0's within a pixel about once in sixty; the
  // strongest corners of the turned and zoomed texture are found again more often than not.
  EXPECT_GE(found * 2, later.size()) << found << " of " << later.size() << " found on both frames";
}

}  // namespace
}  // namespace nuvrel::editor::testing
