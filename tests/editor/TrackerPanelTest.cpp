// The tracker panel's buttons and the reasons tracking gives for not going on, clicked as a user
// clicks them in the headless editor on live tracker and roto instances. The fake clip's frames
// are flat grey: there is nothing in them to track.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DrawnText.h"
#include "OverlayTestSupport.h"
#include "engine/editor/tracking/MotionShapes.h"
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
  std::vector<ShapeKey> keys = decodeShapeKeys(param("qmShapeKeys").text);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].time, 20.0);

  // Placed again on flat frames, the shape and its key find no point to follow.
  press("tracking:placepoints");
  EXPECT_EQ(editor->tracking.trackMessage.rfind("Only 0 points found inside the shape", 0), 0u)
      << editor->tracking.trackMessage;
  EXPECT_TRUE(tracking::parsePoints(param("qmFeatures").text).empty());
  keys = decodeShapeKeys(param("qmShapeKeys").text);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].features.empty());

  setValues("surfaceBL", "OfxParamTypeDouble2D", {1, 1});
  frames(1);
  press("tracking:redrawshape");
  for (const char* name : {"qmShape", "qmFeatures", "qmShapeKeys"}) EXPECT_EQ(param(name).text, "") << name;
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
    for (int i = 0; i < 100 && editor->tracking.trackMessage.empty(); ++i) frames(1);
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
    editor->tracking.trackMessage.clear();
    press(c.button);
    for (int i = 0; i < 100 && editor->tracking.trackMessage.empty(); ++i) frames(1);
    const std::string& message = editor->tracking.trackMessage;
    ASSERT_GE(message.size(), std::string(c.ending).size()) << c.ending;
    EXPECT_EQ(message.substr(message.size() - std::string(c.ending).size()), c.ending);
    EXPECT_EQ(editor->tracking.trackingDirection, 0) << c.ending;
    EXPECT_EQ(editor->currentFrame, c.frame) << "a step that fails stays where it was";
    EXPECT_NE(drawnText(ui, drawer()).find(withoutSpaces(c.ending)), std::string::npos)
        << "the roto panel shows it: " << c.ending;
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
