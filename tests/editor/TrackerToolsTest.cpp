// What the user drags while tracking, driven with the mouse on live tracker instances: a tracker
// box placed and resized in the viewer, the loupe's corner, the track graph's lasso, and the
// motion tracker's shape scaled with its box.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OverlayTestSupport.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/model/TrackData.h"

namespace nuvrel::editor::testing {
namespace {

class TrackerToolsTest : public OverlayFixture {
 protected:
  void SetUp() override {
    source.width = 96;
    source.height = 54;
  }
  TrackData track() { return editor->trackOf(*editor->graph.findNode(nodeId), instance()); }
  void setText(const std::string& name, const std::string& text) {
    editor->setParam(*editor->graph.findNode(nodeId), instance(), name,
                     ParamValue{"OfxParamTypeString", {}, text, {}});
  }
};

TEST_F(TrackerToolsTest, DraggingTheBoxPlacesAReferenceSampleAndItsCornerResizesIt) {
  openWithNode("com.quenmark.PointTracker", 5);
  ASSERT_TRUE(waitForViewer());
  editor->tracking.trackingDirection = 1;
  editor->tracking.trackingNode = 999;  // a run elsewhere: the press stops it

  // An untouched tracker sits at the frame centre; grab inside its pattern box.
  const ImVec2 from = screenOf(48, 27), to(from.x + 14.0f, from.y - 9.0f);
  drag(from, to);
  const Vec2 moved{48 + 14.0 / pointsPerPixelX(), 27 + 9.0 / pointsPerPixelY()};
  const TrackData placed = track();
  const std::optional<TrackSample> sample = placed.points[0].sampleAt(5);
  ASSERT_TRUE(sample);
  EXPECT_TRUE(sample->reference);
  EXPECT_FLOAT_EQ(sample->score, 1.0f);
  EXPECT_NEAR(sample->position.x, moved.x, 1e-3);
  EXPECT_NEAR(sample->position.y, moved.y, 1e-3);
  EXPECT_EQ(placed.referenceFrame, 5.0);
  EXPECT_EQ(editor->tracking.trackingDirection, 0);

  // The pattern box's top-right handle dragged onto the point: the box stops at 6 x 6.
  const ImVec2 handle = screenOf(moved.x + 15.5, moved.y + 15.5);
  drag(handle, screenOf(moved.x + 1, moved.y + 0.5));
  EXPECT_EQ(valuesOf("patternSize"), (std::vector<double>{6.0, 6.0}));
  // Resizing leaves the point where it was.
  EXPECT_NEAR(track().points[0].sampleAt(5)->position.x, moved.x, 1e-3);
}

TEST_F(TrackerToolsTest, TheLoupeSitsInTheViewerCornerFarthestFromTheHoveredPoint) {
  openWithNode("com.quenmark.CornerPinTracker");
  ASSERT_TRUE(waitForViewer());
  const ViewerSlot& slot = editor->viewerSlots[0];
  const ImVec2 areaMid((slot.rectMin.x + slot.rectMax.x) / 2, (slot.rectMin.y + slot.rectMax.y) / 2);
  // Corners A to D start at 30 % and 70 % of the frame: A low left, C high right.
  struct Case {
    Vec2 corner;
    bool right, below;  // where the loupe must be
  };
  for (const Case& c : {Case{{0.3 * 96, 0.3 * 54}, true, false}, Case{{0.7 * 96, 0.7 * 54}, false, true},
                        Case{{0.7 * 96, 0.3 * 54}, false, false}}) {
    ui.mouseMove(screenOf(c.corner.x, c.corner.y));
    frames(2);
    ImVec2 lo, hi;
    ASSERT_TRUE(editor->loupeForTools(&lo, &hi));
    const ImVec2 mid((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    EXPECT_EQ(mid.x > areaMid.x, c.right);
    EXPECT_EQ(mid.y > areaMid.y, c.below);
    EXPECT_NEAR(hi.x - lo.x, hi.y - lo.y, 0.5);
    EXPECT_GE(hi.x - lo.x, 64.0f);
    EXPECT_LE(hi.x - lo.x, 160.0f);
  }
  ui.mouseMove(ImVec2(2, 2));
  frames(2);
  EXPECT_FALSE(editor->loupeForTools(nullptr, nullptr));
}

TEST_F(TrackerToolsTest, ALassoInTheTrackGraphSelectsTheSamplesInsideAndDeleteRemovesThem) {
  source.count = 20;
  openWithNode("com.quenmark.PointTracker");
  TrackData samples;
  samples.kind = "point";
  samples.points.resize(1);
  for (int t = 0; t < 10; ++t)
    samples.points[0].set(TrackSample{double(t), {40.0 + t, 20.0 + 0.5 * t}, 0.9f, t == 0});
  editor->setTrack(*editor->graph.findNode(nodeId), instance(), samples);
  frames(3);
  const ImVec2 p0 = editor->tracking.trackGraphMin, p1 = editor->tracking.trackGraphMax;
  ASSERT_GT(p1.x - p0.x, 99.0f);
  // Frames map across the plot as the graph lays them out: 6 px in from each side over n − 1 = 19.
  const auto x = [&](double t) { return float(p0.x + 6 + t / 19.0 * (p1.x - p0.x - 12)); };
  const float top = p0.y + 2, bottom = p1.y - 20;
  const std::vector<ImVec2> lasso{
      {x(2.5), top}, {x(5.5), top}, {x(5.5), bottom}, {x(2.5), bottom}, {x(2.5), top + 1}};
  ui.mouseMove(lasso[0]);
  frames(1);
  ui.mouseButton(0, true);
  frames(1);
  for (const ImVec2& p : lasso) {
    ui.mouseMove(p);
    frames(1);
  }
  ui.mouseButton(0, false);
  frames(1);
  // X and Y of frames 3, 4 and 5.
  EXPECT_EQ(editor->tracking.trackGraphSelection.size(), 6u);
  EXPECT_EQ(editor->currentFrame, 0) << "a lasso is not a click";
  // Delete over the graph acts as its button.
  ui.mouseMove(ImVec2(x(8), top + 4));
  frames(1);
  ui.keyState(im::Key_Delete, true);
  frames(1);
  ui.keyState(im::Key_Delete, false);
  frames(1);

  const TrackData after = track();
  for (int t = 0; t < 10; ++t)
    EXPECT_EQ(after.points[0].sampleAt(t).has_value(), t < 3 || t > 5) << "frame " << t;
  EXPECT_TRUE(editor->tracking.trackGraphSelection.empty());
}

TEST_F(TrackerToolsTest, PointConfidenceResetsToItsDefaultByRightOrAltClick) {
  struct Case {
    const char* what;
    int button;
    bool alt;
    bool shape;  // with fewer than three shape points the row is off and stays as it is
    double after;
  };
  // 0.03 is the Motion Tracker's declared default for its point confidence.
  const Case cases[] = {{"right-click", 1, false, true, 0.03},
                        {"Alt-click", 0, true, true, 0.03},
                        {"right-click without a shape", 1, false, false, 0.2},
                        {"Alt-click without a shape", 0, true, false, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openWithNode("com.quenmark.MotionTracker");
    if (c.shape) setText("qmShape", tracking::formatPoints({{30, 15}, {60, 15}, {60, 40}, {30, 40}}));
    setValues("detail", "OfxParamTypeDouble", {0.2});
    frames(3);
    ImVec2 row;
    ASSERT_TRUE(uiPosition(editor->uiPositions, "tracking:pointconfidence", row));
    if (c.alt) ui.keyState(im::Key_LeftAlt, true);
    ui.click(row, drawer(), c.button);
    if (c.alt) ui.keyState(im::Key_LeftAlt, false);
    frames(1);
    ASSERT_EQ(valuesOf("detail").size(), 1u);
    EXPECT_NEAR(valuesOf("detail")[0], c.after, 1e-12);
  }
}

TEST_F(TrackerToolsTest, UndoTakesBackTheLastPointOfAnUnfinishedSurfaceAndRedoLeavesIt) {
  openWithNode("com.quenmark.MotionTracker");
  ASSERT_TRUE(waitForViewer());
  const std::size_t steps = editor->undoHistory.history.size();
  const std::vector<Vec2> clicked{{20, 10}, {70, 12}, {60, 44}};
  for (const Vec2& p : clicked) drag(screenOf(p.x, p.y), screenOf(p.x, p.y), 1);
  ASSERT_EQ(editor->tracking.shapeDraft.size(), 3u);
  struct Case {
    im::KeyChord chord;
    std::size_t left;
  };
  // Redo has nothing to give back to a draft; each undo removes the newest point.
  for (const Case& c : {Case{im::Mod_Ctrl | im::Key_Z, 2}, Case{im::Mod_Ctrl | im::Mod_Shift | im::Key_Z, 2},
                        Case{im::Mod_Ctrl | im::Key_Z, 1}}) {
    ui.pressChord(c.chord, drawer());
    frames(2);
    ASSERT_EQ(editor->tracking.shapeDraft.size(), c.left);
    for (std::size_t i = 0; i < c.left; ++i) {
      // A click lands on a whole screen point: within one of the frame pixel aimed at.
      EXPECT_NEAR(editor->tracking.shapeDraft[i].x, clicked[i].x, 1.0 / pointsPerPixelX()) << i;
      EXPECT_NEAR(editor->tracking.shapeDraft[i].y, clicked[i].y, 1.0 / pointsPerPixelY()) << i;
    }
  }
  EXPECT_EQ(editor->undoHistory.history.size(), steps) << "the graph's own history is left alone";
  EXPECT_EQ(editor->renderer.instance(nodeId)->handle->paramSet.find("qmShape")->text(), "");
}

TEST_F(TrackerToolsTest, TheShapeBoxScalesTheShapeFromTheOppositeCorner) {
  openWithNode("com.quenmark.MotionTracker");
  const std::vector<Vec2> square{{30, 15}, {60, 15}, {60, 40}, {30, 40}};
  setText("qmShape", tracking::formatPoints(square));
  ASSERT_TRUE(waitForViewer());

  // A click inside brings up the box; nothing is stored for it.
  const ImVec2 inside = screenOf(45, 27);
  drag(inside, inside, 1);
  frames(1);
  ImVec2 corner, centre;
  ASSERT_TRUE(editor->shapeBoxHandleForTools(2, &corner));
  ASSERT_TRUE(editor->shapeBoxHandleForTools(9, &centre));
  EXPECT_FALSE(editor->shapeBoxHandleForTools(10, nullptr));
  const ImVec2 middle = screenOf(45, 27.5);
  EXPECT_NEAR(centre.x, middle.x, 0.01);
  EXPECT_NEAR(centre.y, middle.y, 0.01);
  // Handle 2 (the max/max corner) is drawn 9 px outside the box's top-right corner.
  const ImVec2 topRight = screenOf(60, 40);
  EXPECT_NEAR(corner.x, topRight.x + 9, 0.01);
  EXPECT_NEAR(corner.y, topRight.y - 9, 0.01);

  // Dragged 15 px right and 10 px up: the box grows from its bottom-left corner (30, 15).
  drag(corner, ImVec2(corner.x + 15, corner.y - 10));
  const double dx = 15 / pointsPerPixelX(), dy = 10 / pointsPerPixelY();
  const double sx = (30 + dx) / 30, sy = (25 + dy) / 25;
  const std::vector<Vec2> stored =
      tracking::parsePoints(editor->renderer.instance(nodeId)->handle->paramSet.find("qmShape")->text());
  ASSERT_EQ(stored.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(stored[i].x, 30 + (square[i].x - 30) * sx, 2e-3) << i;
    EXPECT_NEAR(stored[i].y, 15 + (square[i].y - 15) * sy, 2e-3) << i;
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
