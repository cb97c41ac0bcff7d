// Roto shapes drawn and edited over the viewer as a user does it, through the headless editor
// over real built-in nodes: drawing, deleting points, the roto clipboard, masks that limit a
// node's work to the shape, and the geometry the overlay relies on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "ClosingWindow.h"
#include "EditorFixture.h"
#include "engine/editor/core/PngWriter.h"
#include "engine/editor/roto/RotoGeometry.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor::testing {
namespace {

// One id fills several places: the node's name, the tail of the plug-in identifier and the
// plug-in's label. So builtin("Roto") asks for com.quenmark.Roto, and the id must be spelled as
// the catalogue spells it. Left-out params give an empty map.
Node builtin(const std::string& id, ParamMap params = {}) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = id;
  node.plugin = PluginRef{"com.quenmark." + id, 1, 0, id, "Quenmark"};
  node.params = std::move(params);
  return node;
}

// Packs one double under the OFX type name for doubles. The mask switch goes through it too: the
// mask test turns a mask off with number(0.0).
ParamValue number(double value) { return ParamValue{"OfxParamTypeDouble", {value}, {}, {}}; }

// Input -> Roto -> Color Correction -> output, with a point tracker and a node whose plug-in is
// not installed beside the chain.
struct RotoGraph {
  Graph graph = Graph::makeFilterGraph();
  // Filled in by the constructor from what the graph hands back. Tests address nodes by these ids
  // in the editor's graph as well.
  std::uint32_t roto = 0, color = 0, tracker = 0, missing = 0, blur = 0;

  // Order matters here: Color is inserted after Roto, so Roto must already have its id. Blur,
  // tracker and missing go in with addNode() and get no connection here.
  RotoGraph() {
    std::uint32_t input = 0;
    for (const Node& node : graph.nodes)
      if (node.kind == NodeKind::Input) input = node.id;
    roto = graph.insertAfter(input, builtin("Roto"));
    // The gain has to alter the picture visibly, because the mask test tells graded pixels from
    // source ones and asserts that they differ by more than 0.05.
    color = graph.insertAfter(roto, builtin("Color", {{"gainMaster", number(1.6)}}));
    blur = graph.addNode(builtin("Blur"));
    tracker = graph.addNode(builtin("PointTracker"));
    Node absent = builtin("Absent");
    // Replaces the identifier builtin() made with one that has no plug-in in the catalogue, which
    // is how the paste test gets a node that can't take a shape.
    absent.plugin.id = "com.example.NotInstalledHere";
    missing = graph.addNode(absent);
  }
};

// Googletest builds a new fixture for each test, so graph, editor and selection start afresh. A
// test selects a node first, since the coordinate helpers read the viewer's picture rectangle,
// then draws or writes a shape, runs frames so the overlay catches up, and reads the result back
// with shapeOf().
class RotoToolsTest : public EditorFixture {
 protected:
  // The size is set before the editor opens. It must stay 64 by 36, because screenOf() and
  // frameOf() have both numbers written into their formulas.
  void SetUp() override {
    source.width = 64;
    source.height = 36;
    open(ids.graph);
  }

  // Selects a node as the graph panel does and waits until the viewer shows its picture.
  void select(std::uint32_t node) {
    // This is a request, not the selection itself: the editor acts on it while frames run, so the
    // loop below waits for selectedNode to follow.
    editor->pendingSelect = node;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPictureWaitSeconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      const ViewerSlot& slot = editor->viewerSlots[0];
      // A texture alone is not enough: the picture rectangle must have a width too, because
      // frameOf() divides by it.
      if (editor->selectedNode == node && slot.texture != 0 && slot.imageMax.x > slot.imageMin.x) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // FAIL() returns from this function and not from the test that called it, so the test's later
    // lines still run after a timeout.
    FAIL() << "the viewer never showed node " << node;
  }

  // The whole screen point (a pointer lands on whole points) nearest to where frame pixel (x, y)
  // of the 64 × 36 frame lies: the picture rectangle spans the frame, y up in the frame and down
  // on screen.
  ImVec2 screenOf(double x, double y) const {
    // With a picture from (100, 50) to (740, 410), frame pixel (16, 9) gives x = 100 + 0.25 · 640
    // = 260 and y = 410 − 0.25 · 360 = 320. The floor can shift the result by up to one screen
    // point, which tests must allow for.
    const ViewerSlot& slot = editor->viewerSlots[0];
    return ImVec2(std::floor(float(slot.imageMin.x + x / 64.0 * (slot.imageMax.x - slot.imageMin.x))),
                  std::floor(float(slot.imageMax.y - y / 36.0 * (slot.imageMax.y - slot.imageMin.y))));
  }
  // The inverse of screenOf() without its rounding. Tests feed it the whole screen points they
  // really used, so their expected values already contain the rounding and can be compared to a
  // thousandth of a pixel.
  Vec2 frameOf(ImVec2 s) const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    return {(s.x - slot.imageMin.x) / double(slot.imageMax.x - slot.imageMin.x) * 64.0,
            (slot.imageMax.y - s.y) / double(slot.imageMax.y - slot.imageMin.y) * 36.0};
  }

  // Googletest's ASSERT macros need a void function, so the check is an EXPECT. The node has to
  // have a shape instance, since the pointer is dereferenced right after.
  EffectInstance& shapeInstance(std::uint32_t node) {
    EffectInstance* instance = editor->rotoInstance(node);
    EXPECT_NE(instance, nullptr);
    return *instance;
  }
  // An empty text means that the node has no shape. A node without an instance therefore gives a
  // different text, so that a test expecting "" fails and shows why.
  std::string shapeText(std::uint32_t node) {
    EffectInstance* instance = editor->rotoInstance(node);
    if (!instance) return "(no shape instance)";
    return instance->handle->paramSet.find("qmRotoShape")->text();
  }
  // Reads the stored parameter and decodes it, so expectations built on it also cover how the
  // shape is written as text and read back.
  RotoShape shapeOf(std::uint32_t node) { return decodeRotoShape(shapeText(node)); }

  using EditorFixture::click;
  // Declaring click here would hide the base class's overloads. The using line above keeps the one
  // that takes a widget's name, whose result the tests assert on.
  void click(ImVec2 at) { ui.click(at, drawer()); }
  // Holds the key down for the whole action. There is no frames() call in here, so the action
  // itself has to run the frames in which the editor sees the key.
  void withKey(im::Key key, const std::function<void()>& action) {
    ui.keyState(key, true);
    action();
    ui.keyState(key, false);
  }
  // Presses at `from`, moves to `to` over two frames and lets go.
  void drag(ImVec2 from, ImVec2 to) {
    // Frames run after each event, so that hover, press, both moves and release reach the editor
    // one after another instead of merging into one. A drag from (0, 0) to (40, 20) stops at (20,
    // 10) on its way.
    ui.mouseMove(from);
    frames();
    ui.mouseButton(0, true);
    frames();
    ui.mouseMove(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
    frames();
    ui.mouseMove(to);
    frames();
    ui.mouseButton(0, false);
    frames();
  }
  // Looks up where the overlay last drew a mark. After a shape changes, frames must run before
  // asking, or the position belongs to the earlier shape. An unknown name is recorded as a
  // failure.
  ImVec2 anchor(const std::string& name) {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, name, centre)) << name;
    return centre;
  }
  // Builds the name under which the overlay files a mark: point 2 of node 5 is "roto:5:point:2".
  // Tests here ask for the kinds "point", "edge" and "box".
  std::string pointAnchor(std::uint32_t node, const char* kind, int i) {
    return "roto:" + std::to_string(node) + ":" + kind + ":" + std::to_string(i);
  }
  // A still four-corner shape written as the overlay writes it.
  void giveSquare(std::uint32_t node, const RotoPoints& points) {
    // Starting from written corners rather than clicks gives exact positions. Whole numbers
    // survive the text's rounding to thousandths, which is why tests may compare untouched points
    // with EXPECT_EQ.
    RotoShape shape;
    shape.set(0, points);
    const Node* found = editor->graph.findNode(node);
    ASSERT_NE(found, nullptr);
    editor->setRotoShape(*found, shapeInstance(node), shape);
  }

  RotoGraph ids;
};

// Runs anticlockwise with y up when x0 < x1 and y0 < y1: 0 is bottom left, 1 bottom right, 2 top
// right, 3 top left. Tests rely on this numbering; edge 0, for one, is the bottom edge from point
// 0 to point 1.
RotoPoints corners(double x0, double y0, double x1, double y1) {
  RotoPoints points(4);
  points[0].pos = {x0, y0};
  points[1].pos = {x1, y0};
  points[2].pos = {x1, y1};
  points[3].pos = {x0, y1};
  return points;
}

// Clicks collect in the editor's draft, and the node's parameter stays empty until the shape is
// closed. Closing moves the points into the parameter and empties the draft.
TEST_F(RotoToolsTest, FourClicksAndAClickOnTheFirstPointCloseAStillShape) {
  select(ids.roto);
  const Vec2 wanted[] = {{10, 8}, {50, 8}, {50, 28}, {10, 28}};
  for (const Vec2& p : wanted) click(screenOf(p.x, p.y));
  EXPECT_EQ(shapeText(ids.roto), "") << "four clicks only draw";
  ASSERT_EQ(editor->roto.draft.points.size(), 4u);

  // The first point is closing once the pointer is within 10 px of it.
  const ImVec2 first = screenOf(10, 8);
  // Six points right and six up is about 8.5 px away, inside the closing distance yet clearly off
  // the point. The count of four below shows that this click closed the shape without adding a
  // point.
  click(ImVec2(first.x + 6, first.y - 6));
  const RotoShape shape = shapeOf(ids.roto);
  ASSERT_EQ(shape.keys.size(), 1u);
  EXPECT_FALSE(shape.animated);
  const RotoPoints& points = shape.keys.front().second;
  ASSERT_EQ(points.size(), 4u);
  // Points must come back in click order. In a picture 640 points wide the tolerance works out at
  // 64 / 640 = 0.1 frame pixel.
  for (int i = 0; i < 4; ++i) {
    // Clicks land on whole screen points: within one screen point of the wanted frame pixel.
    const double tolerance = 64.0 / (editor->viewerSlots[0].imageMax.x - editor->viewerSlots[0].imageMin.x);
    EXPECT_NEAR(points[i].pos.x, wanted[i].x, tolerance) << i;
    EXPECT_NEAR(points[i].pos.y, wanted[i].y, tolerance) << i;
    EXPECT_FALSE(points[i].bezier);
    EXPECT_EQ(points[i].feather, 0.0);
  }
  EXPECT_TRUE(editor->roto.draft.points.empty());
  // The graph holds the shape too, so saves and undo see it.
  EXPECT_EQ(editor->graph.findNode(ids.roto)->params.at("qmRotoShape").text, shapeText(ids.roto));

  // One undo step takes the whole shape away again.
  frames(3);
  // The draft is empty by now, so undo acts on the stored shape. While a draft has points it takes
  // back a draft point instead, as the next test shows.
  ui.pressChord(im::Mod_Ctrl | im::Key_Z, drawer());
  frames(2);
  EXPECT_EQ(shapeText(ids.roto), "");
}

TEST_F(RotoToolsTest, ClosingNeedsThreePointsAndUndoTakesBackTheLastDraftPoint) {
  select(ids.roto);
  click(screenOf(10, 8));
  click(screenOf(50, 8));
  // Two points: a click on the first adds a third point instead of closing, Enter does nothing.
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  EXPECT_EQ(shapeText(ids.roto), "");
  click(screenOf(30, 30));
  ASSERT_EQ(editor->roto.draft.points.size(), 3u);
  // Brings the draft from three points to two, so the point has to be clicked again before Enter
  // can close the shape.
  ui.pressChord(im::Mod_Ctrl | im::Key_Z, drawer());
  EXPECT_EQ(editor->roto.draft.points.size(), 2u) << "undo removes the last draft point";
  click(screenOf(30, 30));
  // Leaves the pointer over the picture but away from the draft's points, so that it is Enter that
  // closes the shape and not a click on the first point.
  ui.mouseMove(screenOf(40, 20));
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  EXPECT_EQ(shapeOf(ids.roto).keys.front().second.size(), 3u) << "Enter closes three points";
}

TEST_F(RotoToolsTest, AnOptionClickedDraftPointGetsHandlesFromItsNeighbours) {
  select(ids.roto);
  click(screenOf(10, 8));
  // The following neighbour does not exist yet at this click, so the final handles depend on the
  // point placed next. With (10, 8) before and (50, 28) after, out is about (40, 20) / 6 = (6.67,
  // 3.33), and in is its opposite.
  withKey(im::Key_LeftAlt, [&] { click(screenOf(50, 8)); });
  click(screenOf(50, 28));
  click(screenOf(10, 8));
  const RotoPoints points = shapeOf(ids.roto).keys.front().second;
  ASSERT_EQ(points.size(), 3u);
  ASSERT_TRUE(points[1].bezier);
  // out = (next - previous) / 6, in = -out; the shape's text keeps thousandths of a pixel.
  EXPECT_NEAR(points[1].out.x, (points[2].pos.x - points[0].pos.x) / 6.0, 1e-3);
  EXPECT_NEAR(points[1].out.y, (points[2].pos.y - points[0].pos.y) / 6.0, 1e-3);
  EXPECT_NEAR(points[1].in.x, -points[1].out.x, 1e-3);
  EXPECT_NEAR(points[1].in.y, -points[1].out.y, 1e-3);
}

// Deleting points: a table of how many of four go, and how.
TEST_F(RotoToolsTest, DeletingPointsKeepsAtLeastThreeOrRemovesTheShape) {
  // One row of the table. A value of 0 in left means that the shape itself is gone, not that an
  // empty outline is stored.
  struct Case {
    const char* how;
    std::vector<int> selected;  // shift-clicked before Delete; empty: Cmd-click on point 1
    std::size_t left;
  };
  // Four points less one leaves three, still a shape. Four less two leaves two, which encloses
  // nothing, so the whole shape goes.
  const Case cases[] = {{"Cmd-click one point", {}, 3}, {"Delete with two selected", {0, 2}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    select(ids.roto);
    // Both cases run in the same editor and the first leaves three points behind, so the square is
    // written anew for each.
    giveSquare(ids.roto, corners(10, 8, 50, 28));
    frames(2);
    if (c.selected.empty()) {
      withKey(im::Key_LeftCtrl, [&] { click(anchor(pointAnchor(ids.roto, "point", 1))); });
    } else {
      for (const int i : c.selected)
        withKey(im::Key_LeftShift, [&] { click(anchor(pointAnchor(ids.roto, "point", i))); });
      EXPECT_EQ(editor->roto.selection.points, std::set<int>(c.selected.begin(), c.selected.end()));
      // Takes the pointer off the point it last clicked and into the middle of the shape, so that
      // Delete has to work from the selection.
      ui.mouseMove(screenOf(30, 18));
      ui.keyState(im::Key_Delete, true);
      frames();
      ui.keyState(im::Key_Delete, false);
      frames();
    }
    if (c.left == 0) {
      EXPECT_EQ(shapeText(ids.roto), "") << "fewer than three would remain: the shape is gone";
      // The overlay has to redraw without the shape before the missing mark means anything.
      frames(2);
      ImVec2 ignored;
      EXPECT_FALSE(uiPosition(editor->uiPositions, pointAnchor(ids.roto, "point", 0), ignored))
          << "back in draw mode: no point is drawn";
    } else {
      const RotoPoints points = shapeOf(ids.roto).keys.front().second;
      ASSERT_EQ(points.size(), c.left);
      // Point 1 at (50, 8) is gone and the later ones move down by one: old point 2 is now 1, old
      // point 3 is now 2.
      EXPECT_EQ(points[0].pos, (Vec2{10, 8}));
      EXPECT_EQ(points[1].pos, (Vec2{50, 28}));
      EXPECT_EQ(points[2].pos, (Vec2{10, 28}));
    }
  }
}

TEST_F(RotoToolsTest, DraggingAPointMovesItAndAnOptionClickMakesItSmooth) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  const ImVec2 from = anchor(pointAnchor(ids.roto, "point", 2));
  const ImVec2 to(from.x + 40, from.y + 20);
  drag(from, to);
  // The point moves by the pointer's travel rather than jumping to the pointer, so the expected
  // value is a difference of two frameOf() results. In a picture of 640 by 360 points, 40 right
  // and 20 down is (+4, −2), taking (50, 28) to (54, 26).
  const Vec2 moved = frameOf(to);
  RotoPoints points = shapeOf(ids.roto).keys.front().second;
  // The shape's text keeps thousandths of a pixel.
  EXPECT_NEAR(points[2].pos.x, 50 + (moved.x - frameOf(from).x), 1e-3);
  EXPECT_NEAR(points[2].pos.y, 28 + (moved.y - frameOf(from).y), 1e-3);
  EXPECT_EQ(points[0].pos, (Vec2{10, 8})) << "the others stay";

  frames(2);
  // The same key feathers the point when the pointer moves, as the next test shows, so this has to
  // be a click with no motion between press and release.
  withKey(im::Key_LeftAlt, [&] { click(anchor(pointAnchor(ids.roto, "point", 0))); });
  points = shapeOf(ids.roto).keys.front().second;
  EXPECT_TRUE(points[0].bezier) << "an Option-click without moving turns a corner smooth";
  EXPECT_EQ(points[0].pos, (Vec2{10, 8}));
}

TEST_F(RotoToolsTest, OptionDraggingAPointFeathersOnlyThatPoint) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  // Point 0 is the bottom-left corner of a 40 × 20 rectangle: its outward normal is at right
  // angles to next − previous = (40, −20), that is (−1, −2) / √5, so a drag straight left by dx
  // frame pixels feathers it by dx / √5.
  const ImVec2 from = anchor(pointAnchor(ids.roto, "point", 0));
  ui.keyState(im::Key_LeftAlt, true);
  drag(from, ImVec2(from.x - 50, from.y));
  ui.keyState(im::Key_LeftAlt, false);
  const RotoPoints points = shapeOf(ids.roto).keys.front().second;
  // In a picture 640 points wide, 50 points make dx = 5 and a feather of 5 / √5, about 2.24. The
  // drag is level, so the normal's vertical part adds nothing.
  const double dx = frameOf(from).x - frameOf(ImVec2(from.x - 50, from.y)).x;
  EXPECT_NEAR(points[0].feather, dx / std::sqrt(5.0), 1e-3);
  EXPECT_EQ(points[0].pos, (Vec2{10, 8}));
  EXPECT_FALSE(points[0].bezier);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(points[i].feather, 0.0) << i;
}

TEST_F(RotoToolsTest, ALassoSelectsPointsAndDraggingInsideMovesOnlyThose) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  // Round the bottom edge's two points, starting in empty space below the shape.
  ui.mouseMove(screenOf(4, 2));
  frames();
  ui.mouseButton(0, true);
  frames();
  // The path runs round x 4 to 56 and y 2 to 13, which takes in (10, 8) and (50, 8) but not the
  // two points at y = 28. It ends at (4, 13), so the side back to the start is left to the lasso
  // to close. A straight drag() could not enclose anything.
  for (const Vec2 p : {Vec2{30, 2}, Vec2{56, 2}, Vec2{56, 13}, Vec2{30, 13}, Vec2{4, 13}}) {
    ui.mouseMove(screenOf(p.x, p.y));
    frames();
  }
  ui.mouseButton(0, false);
  frames();
  EXPECT_EQ(editor->roto.selection.points, (std::set<int>{0, 1}));
  EXPECT_TRUE(editor->roto.lasso.path.empty());

  // Starts in the middle of the shape, away from its points, so the press takes hold of the
  // selection and not of a single point.
  drag(screenOf(30, 18), screenOf(36, 22));
  const RotoPoints points = shapeOf(ids.roto).keys.front().second;
  // The travel is about (6, 4), but it is measured between the whole screen points used, so the
  // checks below can be tight.
  const Vec2 d{frameOf(screenOf(36, 22)).x - frameOf(screenOf(30, 18)).x,
               frameOf(screenOf(36, 22)).y - frameOf(screenOf(30, 18)).y};
  EXPECT_NEAR(points[0].pos.x, 10 + d.x, 1e-3);
  EXPECT_NEAR(points[0].pos.y, 8 + d.y, 1e-3);
  EXPECT_NEAR(points[1].pos.x, 50 + d.x, 1e-3);
  EXPECT_EQ(points[2].pos, (Vec2{50, 28})) << "unselected points stay";
  EXPECT_EQ(points[3].pos, (Vec2{10, 28}));
}

TEST_F(RotoToolsTest, AClickOnAnEdgesPlusAddsAPointInItsMiddle) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  // The new point goes in between the edge's ends: it becomes point 1 at x = (10 + 50) / 2 = 30,
  // the old point 1 becomes 2, and the new point is left selected.
  click(anchor(pointAnchor(ids.roto, "edge", 0)));
  const RotoPoints points = shapeOf(ids.roto).keys.front().second;
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[1].pos, (Vec2{30, 8})) << "the middle of the straight bottom edge";
  EXPECT_FALSE(points[1].bezier);
  EXPECT_EQ(points[2].pos, (Vec2{50, 8}));
  EXPECT_EQ(editor->roto.selection.points, std::set<int>{1});
}

TEST_F(RotoToolsTest, TheBoxRotatesTheShapeInFifteenDegreeStepsWithShift) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  click(screenOf(30, 18));  // inside, nothing selected: the box comes up
  ASSERT_TRUE(editor->roto.selection.boxShown);
  frames();
  // Mark 8 of the box is the one whose drag turns the shape. It exists only while the box is up,
  // hence the frames() after the click.
  const ImVec2 handle = anchor(pointAnchor(ids.roto, "box", 8));
  // The pointer goes 50 degrees round the box's centre (30, 18); Shift makes it 45.
  const Vec2 centre{30, 18}, from = frameOf(handle);
  // In steps of 15 degrees, 50 / 15 = 3.33 goes to 3, that is 45. Anything from 37.5 to 52.5 gives
  // the same step, which leaves room for the pointer landing on a whole screen point.
  const double turn = 50.0 * M_PI / 180.0;
  const Vec2 a{from.x - centre.x, from.y - centre.y};
  const Vec2 to{centre.x + a.x * std::cos(turn) - a.y * std::sin(turn),
                centre.y + a.x * std::sin(turn) + a.y * std::cos(turn)};
  ui.keyState(im::Key_LeftShift, true);
  drag(handle, screenOf(to.x, to.y));
  ui.keyState(im::Key_LeftShift, false);
  const RotoPoints points = shapeOf(ids.roto).keys.front().second;
  const RotoPoints before = corners(10, 8, 50, 28);
  const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
  // Point 0 lies at (−20, −10) from the centre. Turned by 45 degrees that is about (−7.07,
  // −21.21), so it ends at (22.93, −3.21): points may leave the frame and are not clamped to it.
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec2 p{before[i].pos.x - centre.x, before[i].pos.y - centre.y};
    EXPECT_NEAR(points[i].pos.x, centre.x + p.x * c - p.y * s, 2e-3) << i;
    EXPECT_NEAR(points[i].pos.y, centre.y + p.x * s + p.y * c, 2e-3) << i;
  }
}

TEST_F(RotoToolsTest, OnAKeyedShapeADragOnAnotherFrameKeysItThere) {
  select(ids.roto);
  giveSquare(ids.roto, corners(10, 8, 50, 28));
  frames(2);
  // Turns the still shape into an animated one with a single key on the current frame, 0. Without
  // this step the drag below would change the shape for all frames.
  ASSERT_TRUE(click("roto:keyShape"));
  RotoShape shape = shapeOf(ids.roto);
  ASSERT_TRUE(shape.animated);
  ASSERT_EQ(shape.keys.size(), 1u);
  EXPECT_EQ(shape.keys.front().first, 0.0);

  editor->setFrame(10);
  frames(3);
  // With one key the shape looks the same on frame 10, so point 3 is still drawn at (10, 28). The
  // drag must then add a second key and leave the first alone.
  const ImVec2 from = anchor(pointAnchor(ids.roto, "point", 3));
  drag(from, ImVec2(from.x - 30, from.y));
  shape = shapeOf(ids.roto);
  ASSERT_EQ(shape.keys.size(), 2u);
  EXPECT_EQ(shape.keys[1].first, 10.0);
  EXPECT_EQ(shape.keys[0].second[3].pos, (Vec2{10, 28})) << "the key on frame 0 is untouched";
  // Checks just that the point went clearly left. Thirty screen points are more than one frame
  // pixel as long as the picture is less than 1920 points wide.
  EXPECT_LT(shape.keys[1].second[3].pos.x, 10.0 - 1.0);
}

TEST_F(RotoToolsTest, ThePanelsPresetsAndCopyGiveAShapeAndAClipboardText) {
  select(ids.roto);
  frames(2);
  ASSERT_TRUE(click("roto:square"));
  RotoPoints points = shapeOf(ids.roto).keys.front().second;
  // A square of half size 0.2·H = 7.2 around the centre (32, 18).
  ASSERT_EQ(points.size(), 4u);
  // Comparing the bounding box keeps the test independent of the corner the preset starts from and
  // of its direction.
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const RotoPoint& p : points) {
    minX = std::min(minX, p.pos.x), maxX = std::max(maxX, p.pos.x);
    minY = std::min(minY, p.pos.y), maxY = std::max(maxY, p.pos.y);
  }
  // The width is divided by the pixel aspect so that the shape looks square when shown. With
  // aspect 1, x runs from 24.8 to 39.2; with aspect 2 the half width would be 3.6. The height does
  // not depend on it.
  const double aspect = editor->renderer.project().pixelAspect;
  EXPECT_NEAR(minX, 32 - 7.2 / aspect, 1e-9);
  EXPECT_NEAR(maxX, 32 + 7.2 / aspect, 1e-9);
  EXPECT_NEAR(minY, 18 - 7.2, 1e-9);
  EXPECT_NEAR(maxY, 18 + 7.2, 1e-9);

  frames(2);
  ASSERT_TRUE(click("roto:copy"));
  const std::string text = ImGui::GetClipboardText();
  EXPECT_NE(text.find("\"quenmarkRoto\""), std::string::npos) << text;
  EXPECT_TRUE(editor->rotoOnClipboard());
}

TEST_F(RotoToolsTest, PastingOntoAnotherNodeTurnsItsMaskOnWithTheSameShape) {
  select(ids.roto);
  giveSquare(ids.roto, corners(12, 6, 44, 30));
  editor->copyRoto(ids.roto);
  const std::string text = ImGui::GetClipboardText();
  ASSERT_NE(text.find("\"quenmarkRoto\""), std::string::npos);
  // The mask must be off beforehand, or finding it on after the paste would prove nothing.
  EXPECT_FALSE(Graph::maskOn(*editor->graph.findNode(ids.color)));

  std::string error;
  // Parses the very text that copyRoto() left on the clipboard, so the pasted shape has gone
  // through its text form and back.
  const std::optional<RotoClipboard> clip = rotoFromClipboard(text, &error);
  ASSERT_TRUE(clip) << error;
  editor->pasteRoto({ids.color}, *clip);
  EXPECT_EQ(editor->graphView.notice, "Pasted the roto shape into 1 node");
  EXPECT_TRUE(Graph::maskOn(*editor->graph.findNode(ids.color)));
  ASSERT_NE(editor->renderer.maskInstance(ids.color), nullptr);
  const RotoShape pasted = shapeOf(ids.color);
  ASSERT_EQ(pasted.keys.size(), 1u);
  EXPECT_EQ(pasted.keys.front().second.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(pasted.keys.front().second[i].pos, corners(12, 6, 44, 30)[i].pos) << i;
}

TEST_F(RotoToolsTest, PastingTellsWhatWasPastedAndWhatCouldNotTakeAShape) {
  RotoShape shape;
  shape.set(0, corners(12, 6, 44, 30));
  // Builds the clipboard's content by hand, so this test needs neither a copied node nor a shape
  // on the Roto node.
  ParamMap params{{"qmRotoShape", ParamValue{"OfxParamTypeString", {}, encodeRotoShape(shape), {}}}};
  const RotoClipboard clip{params, 0.0};
  struct Case {
    std::vector<std::uint32_t> targets;
    std::string notice;
  };
  // The notice counts nodes by outcome. In the second case Color and Blur take the shape and the
  // tracker doesn't, hence "2 nodes" and "1 node skipped". An empty target list gets a hint
  // instead of a count.
  const Case cases[] = {
      {{ids.tracker, ids.missing},
       "Nothing pasted: trackers (and nodes whose plug-in is missing) can't take a roto shape"},
      {{ids.color, ids.tracker, ids.blur},
       "Pasted the roto shape into 2 nodes; 1 node skipped (trackers and nodes whose plug-in is missing "
       "can't "
       "take one)"},
      {{}, "Select the nodes to paste the roto shape into"},
  };
  for (const Case& c : cases) {
    editor->pasteRoto(c.targets, clip);
    EXPECT_EQ(editor->graphView.notice, c.notice);
  }
  EXPECT_FALSE(Graph::maskOn(*editor->graph.findNode(ids.tracker)));
  EXPECT_TRUE(Graph::maskOn(*editor->graph.findNode(ids.blur)));

  // Stands in for a tracking run, during which pasting is refused even for a node that could take
  // a shape. It is set back afterwards so that the editor isn't closed as if still tracking.
  editor->tracking.trackingDirection = 1;
  editor->pasteRoto({ids.color}, clip);
  EXPECT_EQ(editor->graphView.notice, "Stop tracking before pasting a roto shape");
  editor->tracking.trackingDirection = 0;
}

// A mask drawn on Color Correction: inside the shape the graded picture, outside the source.
TEST_F(RotoToolsTest, AMaskDrawnOnColorCorrectionLimitsTheGradeToTheShape) {
  select(ids.color);
  frames(2);
  ASSERT_TRUE(click("inspector.roto"));
  ASSERT_TRUE(Graph::maskOn(*editor->graph.findNode(ids.color)));
  frames(2);
  // A rectangle from frame pixel (16, 8) to (48, 28), drawn with five clicks.
  const ImVec2 first = screenOf(16, 8);
  // The fifth click repeats the first point exactly and closes the mask, so four points are
  // stored.
  for (const ImVec2 at : {first, screenOf(48, 8), screenOf(48, 28), screenOf(16, 28), first}) click(at);
  const RotoShape shape = shapeOf(ids.color);
  ASSERT_EQ(shape.keys.size(), 1u);
  ASSERT_EQ(shape.keys.front().second.size(), 4u);

  auto picture = std::make_shared<ImageBuffer>(64, 36);
  // Flat grey with an alpha of 1 (every fourth float). With the same colour everywhere,
  // differences within the result come from the mask and not from the picture.
  for (std::size_t i = 0; i < picture->pixels.size(); ++i) picture->pixels[i] = i % 4 == 3 ? 1.0f : 0.25f;
  std::string error;
  const ImagePtr masked = editor->renderer.render(0.0, {{"Source", picture}}, &error, ids.color);
  ASSERT_TRUE(masked) << error;
  // The same node without its mask is the grade the shape limits.
  Graph unmasked = editor->graph;
  // Works on a copy of the graph, so the editor's own mask stays on. Only the switch changes; the
  // shape stays in the parameters.
  unmasked.findNode(ids.color)->params["qmMask:on"] = number(0.0);
  GraphRenderer peer(builtinCatalog());
  // Both renderers need the same project settings, or the two pictures could differ for reasons
  // other than the mask.
  peer.setProject(editor->renderer.project());
  peer.setGraph(unmasked);
  const ImagePtr graded = peer.render(0.0, {{"Source", picture}}, &error, ids.color);
  ASSERT_TRUE(graded) << error;
  ASSERT_GT(std::fabs(graded->pixels[0] - 0.25f), 0.05f) << "the grade changes grey";

  int inside = 0, outside = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      // Pixel centres more than 1.5 px from the drawn rectangle's edges, whose clicks land within
      // a screen point of the frame pixels wanted.
      const double cx = x + 0.5, cy = y + 0.5;
      // Columns 14 to 17 show the band left out on the left: column 17 has its centre at 17.5,
      // which is not above the limit, so 18 is the first one inside, and 13 is the last one
      // outside.
      const bool in = cx > 17.5 && cx < 46.5 && cy > 9.5 && cy < 26.5;
      const bool out = cx < 14.5 || cx > 49.5 || cy < 6.5 || cy > 29.5;
      if (!in && !out) continue;
      // Four floats per pixel, row after row. The loop below compares the three colour channels
      // and leaves alpha out.
      const std::size_t i = (std::size_t(y) * 64 + std::size_t(x)) * 4;
      for (int c = 0; c < 3; ++c) {
        const float want = in ? graded->pixels[i + c] : picture->pixels[i + c];
        ASSERT_NEAR(masked->pixels[i + c], want, 1e-5f) << x << "," << y << " channel " << c;
      }
      (in ? inside : outside)++;
    }
  // Guards against a loop that compared next to nothing. The limits above pick 28 · 16 = 448
  // pixels inside and 64 · 36 − 36 · 24 = 1440 outside.
  EXPECT_GT(inside, 300);
  EXPECT_GT(outside, 600);
}

TEST(RotoGeometry, NormalsPointOutOfTheShapeWhicheverWayItIsDrawn) {
  const RotoPoints anticlockwise = corners(0, 0, 10, 10);
  // Same corners, opposite direction, so corner i of one list is corner 3 − i of the other; the
  // checks on b below index it that way.
  RotoPoints clockwise(anticlockwise.rbegin(), anticlockwise.rend());
  const double h = std::sqrt(0.5);
  // Each corner's normal is the diagonal away from the square's centre (5, 5).
  const std::vector<Vec2> expected = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  const std::vector<Vec2> a = outwardNormals(anticlockwise), b = outwardNormals(clockwise);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(a[i].x, expected[i].x, 1e-12) << i;
    EXPECT_NEAR(a[i].y, expected[i].y, 1e-12) << i;
    EXPECT_NEAR(b[3 - i].x, expected[i].x, 1e-12) << i;
    EXPECT_NEAR(b[3 - i].y, expected[i].y, 1e-12) << i;
  }
  // A smooth point's normal follows its handles: out − in = (4, 0) gives (0, −1) here.
  RotoPoints smooth = anticlockwise;
  smooth[0].bezier = true;
  // The handles run level and the square lies above this corner, so of the two directions at right
  // angles to them the outward one is down.
  smooth[0].out = {2, 0};
  smooth[0].in = {-2, 0};
  EXPECT_NEAR(outwardNormals(smooth)[0].x, 0.0, 1e-12);
  EXPECT_NEAR(outwardNormals(smooth)[0].y, -1.0, 1e-12);
  EXPECT_TRUE(outwardNormals({}).empty());
}

TEST(RotoGeometry, InsideFollowsTheEvenOddRule) {
  // A bow tie crossing itself at (5, 5): both lobes are inside, the notches between them not.
  const std::vector<ImVec2> bowTie = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  struct Case {
    ImVec2 p;
    bool inside;
  };
  // From (1, 5) a line to the right crosses three sides, an odd number, so the point is inside.
  // From (5, 1) it crosses two, so that point is in a notch.
  const Case cases[] = {{{1, 5}, true}, {{9, 5}, true}, {{5, 1}, false}, {{5, 9}, false}, {{11, 5}, false}};
  for (const Case& c : cases) EXPECT_EQ(insideScreenPolygon(bowTie, c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(RotoGeometry, TheContourKeyChangesWithEveryInputItCovers) {
  RotoPoints outline = corners(0, 0, 10, 10);
  // Each variant below differs from this outline or radius in a single value, so a failing line
  // names the input that the key ignores. A key that missed one would stay the same after an edit
  // to it.
  const std::uint64_t base = featherHash(2.0, outline);
  EXPECT_EQ(featherHash(2.0, outline), base);
  EXPECT_NE(featherHash(2.5, outline), base);
  RotoPoints moved = outline;
  moved[2].pos.y += 0.5;
  EXPECT_NE(featherHash(2.0, moved), base);
  RotoPoints feathered = outline;
  feathered[1].feather = 1.0;
  EXPECT_NE(featherHash(2.0, feathered), base);
}

// Drawn into a real window under a virtual X server: a Roto node's shape being edited, with a
// feathered edge, one point feathered further, two selected points (one smooth, with its
// handles). The picture is kept beside the test program with where the overlay drew its marks,
// for check_roto_screenshot.py.
TEST(OnDisplayRoto, AShapeBeingEditedShowsItsFeather) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  // Declared before the editor so that it is destroyed after it: the temporary home has to last as
  // long as the editor does.
  TemporaryHome home;
  FakeFrameSource source;
  source.width = 320;
  source.height = 180;
  RotoGraph ids;
  GraphEditor editor(builtinCatalog(), ids.graph, source, 0);
  editor.pendingSelect = ids.roto;
  RotoPoints points(5);
  const Vec2 at[] = {{70, 40}, {250, 50}, {270, 130}, {160, 155}, {60, 120}};
  for (int i = 0; i < 5; ++i) points[std::size_t(i)].pos = at[i];
  points[2].bezier = true;
  // The two handles are exact opposites, which keeps the outline smooth through this point.
  points[2].out = {-20, 25};
  points[2].in = {20, -25};
  points[4].feather = 14.0;
  RotoShape shape;
  shape.set(0, points);
  const Node* roto = editor.graph.findNode(ids.roto);
  EffectInstance* instance = editor.renderer.instance(ids.roto);
  ASSERT_NE(instance, nullptr);
  editor.setRotoShape(*roto, *instance, shape);
  editor.setParam(*roto, *instance, "feather", ParamValue{"OfxParamTypeDouble", {6.0}, {}, {}});
  // No pointer takes part in this test, so the selection is filled in by hand, together with the
  // node and the number of points it belongs to. Points 1 and 2 must match the "selected" flags in
  // the report below.
  editor.roto.selection.node = ids.roto;
  editor.roto.selection.pointCount = 5;
  editor.roto.selection.points = {1, 2};

  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const std::filesystem::path shot = folder / "roto-screenshot.png";
  const std::filesystem::path where = folder / "roto-screenshot.json";
  // Files left by an earlier run would otherwise satisfy the exists() check below, or be paired
  // with a new picture they don't describe.
  std::filesystem::remove(shot);
  std::filesystem::remove(where);
  ClosingWindow window(editor,
                       [&editor] { return !editor.viewerPending(0) && editor.viewerSlots[0].texture != 0; });
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the viewer showed no picture within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_TRUE(window.shown) << "the window closed before the viewer showed its picture";
  EXPECT_FALSE(editor.roto.contours.segments.empty()) << "the feather's contours were made";

  // A mark that was not drawn is recorded as a failure and becomes a JSON null, so the rest of the
  // report is still written.
  const auto centre = [&](const std::string& name) {
    const auto found = editor.uiPositions.find("roto:" + std::to_string(ids.roto) + ":" + name);
    EXPECT_NE(found, editor.uiPositions.end()) << name;
    return found == editor.uiPositions.end() ? nlohmann::json()
                                             : nlohmann::json{found->second.first.x, found->second.first.y};
  };
  nlohmann::json report{{"points", nlohmann::json::array()}, {"feathers", nlohmann::json::array()}};
  for (int i = 0; i < 5; ++i) {
    report["points"].push_back(
        {{"at", centre("point:" + std::to_string(i))}, {"selected", i == 1 || i == 2}});
    report["feathers"].push_back(centre("feather:" + std::to_string(i)));
  }
  // Point 2 is the one smooth point and so the one with handles to report.
  report["handles"] = {centre("in:2"), centre("out:2")};
  const ViewerSlot& viewer = editor.viewerSlots[0];
  report["picture"] = {viewer.imageMin.x, viewer.imageMin.y, viewer.imageMax.x, viewer.imageMax.y};
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file.
  std::ofstream(where) << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
