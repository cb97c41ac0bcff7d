// The built-in nodes' handles over viewer 1, driven with the mouse on real instances: the values
// each drag leaves, and for the Corner Pin where the rendered picture's corner lands.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "OverlayTestSupport.h"

namespace nuvrel::editor::testing {
namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

class ViewerOverlaysTest : public OverlayFixture {
 protected:
  void SetUp() override {
    // Square pixels: 96 x 54 shown as 16:9.
    source.width = 96;
    source.height = 54;
  }
};

// The point where a straight line fitted through `points` (as (t, value) pairs) takes the value.
struct Line {
  double slope = 0.0, offset = 0.0;
};
Line fitLine(const std::vector<std::pair<double, double>>& points) {
  double st = 0, sv = 0, stt = 0, stv = 0;
  for (const auto& [t, v] : points) {
    st += t;
    sv += v;
    stt += t * t;
    stv += t * v;
  }
  const double n = double(points.size());
  Line line;
  line.slope = (n * stv - st * sv) / (n * stt - st * st);
  line.offset = (sv - line.slope * st) / n;
  return line;
}

TEST_F(ViewerOverlaysTest, ACornerDragPutsTheRenderedCornerUnderTheMouse) {
  openWithNode("com.quenmark.CornerPin");
  ASSERT_TRUE(waitForViewer());
  const double W = 96, H = 54;
  const ImVec2 corner = screenOf(W, H);
  // Inside the viewer: the picture's own top-right corner lies on the viewer's edge.
  const ImVec2 grab(corner.x - 1.0f, corner.y + 1.0f);
  const ImVec2 target = screenOf(78.3, 41.6);
  drag(grab, target);
  // The corner was grabbed 1 point off; it lands as far off the mouse's end point.
  const ImVec2 start(std::floor(grab.x), std::floor(grab.y));
  const ImVec2 end(start.x + lastMove.x, start.y + lastMove.y);
  const Vec2 expected = frameOf(ImVec2(end.x + (corner.x - start.x), end.y + (corner.y - start.y)));
  const std::vector<double> written = valuesOf("cornerTR");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NEAR(written[0], expected.x - W, 1e-3);
  EXPECT_NEAR(written[1], expected.y - H, 1e-3);
  // The other corners stay.
  for (const char* other : {"cornerBL", "cornerBR", "cornerTL"})
    EXPECT_EQ(valuesOf(other), (std::vector<double>{0.0, 0.0})) << other;

  // Where the rendered picture's top-right corner is: its right edge measured row by row (the
  // alpha of a row adds up to where the edge crosses it, the left edge being x = 0) and its top
  // edge column by column, each fitted with a line; the corner is where they meet.
  const ImagePtr out = renderNode();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->width, 96);
  const double cornerX = written[0] + W, cornerY = written[1] + H;
  const auto alpha = [&](int x, int y) {
    return double(out->pixels[(std::size_t(y) * 96 + std::size_t(x)) * 4 + 3]);
  };
  std::vector<std::pair<double, double>> right, top;
  for (int y = 4; y < int(cornerY) - 6; ++y) {
    double sum = 0;
    for (int x = 0; x < 96; ++x) sum += alpha(x, y);
    right.emplace_back(y + 0.5, sum);
  }
  for (int x = 4; x < int(cornerX) - 6; ++x) {
    double sum = 0;
    for (int y = 0; y < 54; ++y) sum += alpha(x, y);
    top.emplace_back(x + 0.5, sum);
  }
  const Line r = fitLine(right);  // x = slope * y + offset
  const Line t = fitLine(top);    // y = slope * x + offset
  const double y = (t.slope * r.offset + t.offset) / (1.0 - t.slope * r.slope);
  const double x = r.slope * y + r.offset;
  EXPECT_NEAR(x, expected.x, 0.5);
  EXPECT_NEAR(y, expected.y, 0.5);
}

TEST_F(ViewerOverlaysTest, ASideDragSlidesBothCornersAlongThePlane) {
  openWithNode("com.quenmark.CornerPin");
  ASSERT_TRUE(waitForViewer());
  // A perspective quad: the top corners pulled in towards the middle.
  setValues("cornerTL", "OfxParamTypeDouble2D", {24.0, 0.0});
  setValues("cornerTR", "OfxParamTypeDouble2D", {-24.0, 0.0});
  frames(1);
  // Press on the top side between its corners, drag it down by 10 frame pixels.
  const ImVec2 from = screenOf(48.0, 54.0 - 0.2);
  drag(from, ImVec2(from.x, from.y + float(10.0 * pointsPerPixelY())));
  const std::vector<double> tl = valuesOf("cornerTL"), tr = valuesOf("cornerTR");
  // Both top corners slide down the converging sides (towards the bottom corners at x 0 and 96),
  // so they move outwards as well as down, by the same amounts mirrored.
  EXPECT_LT(tl[1], -5.0);
  EXPECT_GT(tl[0], 0.0);
  EXPECT_LT(tl[0], 24.0) << "the top-left corner moves out along its side";
  EXPECT_NEAR(tr[0], -tl[0], 1e-6);
  EXPECT_NEAR(tr[1], tl[1], 1e-6);
  // Each stays on its side: the left side runs from (0, 0) to (24, 54).
  const double px = tl[0], py = 54.0 + tl[1];
  EXPECT_NEAR(px / py, 24.0 / 54.0, 1e-6);
}

TEST_F(ViewerOverlaysTest, PositionHandlesLeaveTheValuesOfTheirDrags) {
  using Gesture = std::pair<ImVec2, ImVec2>;
  struct Case {
    const char* name;
    double rotation;
    std::function<Gesture()> gesture;  // press and release on screen
    const char* param;
    std::vector<double> expected;
    double tolerance;  // what a mouse at whole points can reach
  };
  const double W = 96, H = 54;
  // The placed frame is made 2 pixels smaller (below), so its handles lie inside the viewer.
  const double w = W - 2, h = H - 2;
  const auto along = [&](double x, double y, double factor) {
    const ImVec2 a = screenOf(W / 2, H / 2), p = screenOf(x, y);
    return Gesture{p, ImVec2(float(a.x + (p.x - a.x) * factor), float(a.y + (p.y - a.y) * factor))};
  };
  // The rotation handle: 28 points beyond the top middle, away from the anchor, turned with the
  // picture (clockwise on screen).
  const auto rotateBy = [&](double from, double by) {
    const ImVec2 a = screenOf(W / 2, H / 2);
    const double reach = h / 2 * pointsPerPixelY() + 28.0;
    const auto at = [&](double deg) {
      return ImVec2(float(a.x + reach * std::sin(deg * kDegrees)),
                    float(a.y - reach * std::cos(deg * kDegrees)));
    };
    return Gesture{at(from), at(from + by)};
  };
  const auto inside = [&](double dx, double dy) {
    const ImVec2 p = screenOf(W * 0.3, H * 0.3);
    return Gesture{p, ImVec2(p.x + float(dx * pointsPerPixelX()), p.y - float(dy * pointsPerPixelY()))};
  };
  const std::vector<Case> cases = {
      {"drag inside moves", 0, [&] { return inside(30, 9); }, "position", {30.0, 9.0}, 0.1},
      {"corner scales", 0, [&] { return along(W - 1, H - 1, 1.5); }, "scale", {150.0}, 1.0},
      // A mouse at whole points gets within 0.71 points of the anchor: a scale of at most 0.25.
      {"corner onto the anchor shrinks to almost nothing",
       0,
       [&] { return along(W - 1, H - 1, 0.0); },
       "scale",
       {0.175},
       0.075},
      {"right edge past the anchor stops at 0.1",
       0,
       [&] { return along(W - 1, H / 2, -0.5); },
       "scaleXY",
       {0.1, 100.0 * h / H},
       1e-9},
      {"right edge scales x",
       0,
       [&] { return along(W - 1, H / 2, 0.5); },
       "scaleXY",
       {50.0 * w / W, 100.0 * h / H},
       1.0},
      {"top edge scales y",
       0,
       [&] { return along(W / 2, H - 1, 1.25); },
       "scaleXY",
       {100.0 * w / W, 125.0 * h / H},
       1.0},
      {"rotate 170 by 20 gives -170", 170, [&] { return rotateBy(170, 20); }, "rotation", {-170.0}, 0.5},
      {"rotate 10 back by 40 gives -30", 10, [&] { return rotateBy(10, -40); }, "rotation", {-30.0}, 0.5},
      {"a click without moving writes nothing", 0, [&] { return inside(0, 0); }, "position", {0.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWithNode("com.quenmark.Transform2D");
    ASSERT_TRUE(waitForViewer());
    setValues("scaleXY", "OfxParamTypeDouble2D", {100.0 * w / W, 100.0 * h / H});
    setValues("rotation", "OfxParamTypeDouble", {c.rotation});
    frames(1);
    const auto [from, to] = c.gesture();
    drag(from, to);
    const std::vector<double> got = valuesOf(c.param);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << c.param << "[" << i << "]";
    EXPECT_EQ(editor->overlayDrag.slot, -1) << "the release ends the drag";
  }
}

TEST_F(ViewerOverlaysTest, AltDraggingTheAnchorKeepsThePictureWhereItWas) {
  openWithNode("com.quenmark.Transform2D");
  ASSERT_TRUE(waitForViewer());
  setValues("rotation", "OfxParamTypeDouble", {30.0});
  setValues("scale", "OfxParamTypeDouble", {80.0});
  setValues("shear", "OfxParamTypeDouble2D", {10.0, 0.0});
  frames(1);
  const ImagePtr before = renderNode();
  ASSERT_NE(before, nullptr);
  ui.keyState(im::Key_LeftAlt, true);
  const ImVec2 anchor = screenOf(48, 27);
  drag(anchor, ImVec2(anchor.x + 40.0f, anchor.y - 25.0f));
  ui.keyState(im::Key_LeftAlt, false);
  frames(1);
  const std::vector<double> moved = valuesOf("anchor");
  EXPECT_GT(std::abs(moved[0]) + std::abs(moved[1]), 3.0) << "the anchor moved";
  const ImagePtr after = renderNode();
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(after->pixels.size(), before->pixels.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < after->pixels.size(); ++i)
    worst = std::max(worst, std::abs(after->pixels[i] - before->pixels[i]));
  EXPECT_LT(worst, 2e-3f) << "the picture did not move";
}

TEST_F(ViewerOverlaysTest, CropSidesAreDraggedToWholePixels) {
  struct Case {
    const char* name;
    int side;             // 0 left, 1 right, 2 bottom, 3 top
    double moveX, moveY;  // frame pixels, x right, y up
    double expected;
  };
  const char* names[] = {"left", "right", "bottom", "top"};
  const Case cases[] = {
      {"left in by 10.4", 0, 10.4 - 12.0, 0, 10},
      {"left in by 10.6", 0, 10.6 - 12.0, 0, 11},
      {"right in", 1, -3.7, 0, 16},
      {"bottom down to 6.3", 2, 0, -5.7, 6},
      {"top up past the frame", 3, 0, 40, 0},
      {"left past the right side", 0, 200, 0, 96},
      {"click without moving", 3, 0, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWithNode("com.quenmark.Crop");
    ASSERT_TRUE(waitForViewer());
    for (const char* side : names) setValues(side, "OfxParamTypeDouble", {12.0});
    frames(1);
    const ImVec2 handles[4] = {screenOf(12, 27), screenOf(96 - 12, 27), screenOf(48, 12),
                               screenOf(48, 54 - 12)};
    const ImVec2 from = handles[c.side];
    drag(from,
         ImVec2(from.x + float(c.moveX * pointsPerPixelX()), from.y - float(c.moveY * pointsPerPixelY())));
    EXPECT_EQ(valuesOf(names[c.side]), std::vector<double>{c.expected});
  }
}

TEST_F(ViewerOverlaysTest, CentreHandlesMoveTheLensAndTheRadialZoom) {
  struct Case {
    const char* plugin;
    double mode;  // the Blur's, -1 for none
    bool moves;
  };
  for (const Case c : {Case{"com.quenmark.Lens", -1, true}, Case{"com.quenmark.Blur", 2, true},
                       Case{"com.quenmark.Blur", 0, false}}) {
    SCOPED_TRACE(std::string(c.plugin) + " mode " + std::to_string(c.mode));
    openWithNode(c.plugin);
    if (c.mode >= 0) {
      setValues("mode", "OfxParamTypeChoice", {c.mode});
      // The dispatch reads the stored mode, as a graph saved in Radial mode holds it.
      editor->syncRenderer();
    }
    ASSERT_TRUE(waitForViewer());
    const ImVec2 from = screenOf(48, 27);
    drag(from, ImVec2(from.x + float(12 * pointsPerPixelX()), from.y - float(6 * pointsPerPixelY())));
    const std::vector<double> centre = valuesOf("centre");
    ASSERT_EQ(centre.size(), 2u);
    // About 12 and 6 pixels: the movement at whole points, in frame pixels.
    EXPECT_NEAR(centre[0], c.moves ? lastMove.x / pointsPerPixelX() : 0.0, 1e-3);
    EXPECT_NEAR(centre[1], c.moves ? -lastMove.y / pointsPerPixelY() : 0.0, 1e-3);
  }
}

TEST_F(ViewerOverlaysTest, ControlsShowForTheViewedNodeAndWhatFeedsIt) {
  Graph graph = Graph::makeFilterGraph();
  std::uint32_t input = 0;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input) input = n.id;
  const auto add = [&](std::uint32_t after, const char* id) {
    Node node;
    node.kind = NodeKind::Effect;
    node.plugin.id = id;
    node.plugin.major = 1;
    node.name = node.plugin.label = id;
    return graph.insertAfter(after, node);
  };
  const std::uint32_t crop = add(input, "com.quenmark.Crop");
  const std::uint32_t position = add(crop, "com.quenmark.Transform2D");
  const std::uint32_t blur = add(position, "com.quenmark.Blur");
  open(graph);
  struct Case {
    bool dual;
    std::uint32_t viewed[2];
    std::uint32_t selected;
    bool slot0, slot1;
  };
  const Case cases[] = {
      {false, {0, 0}, crop, true, true},            // one viewer: the selected node is the one viewed
      {true, {position, 0}, crop, true, true},      // feeds both
      {true, {position, crop}, crop, false, true},  // shown by viewer 2: only there
      {true, {position, crop}, position, true, false},
      {true, {crop, 0}, position, false, true},  // downstream of viewer 1's node
      {true, {crop, 0}, blur, false, false},     // a Blur that is not Radial has no handles
  };
  for (const Case& c : cases) {
    editor->dual = c.dual;
    editor->viewerNode[0] = c.viewed[0];
    editor->viewerNode[1] = c.viewed[1];
    editor->selectedNode = c.selected;
    EXPECT_EQ(editor->overlayInSlot(0), c.slot0) << "selected " << c.selected << " dual " << c.dual;
    EXPECT_EQ(editor->overlayInSlot(1), c.slot1) << "selected " << c.selected << " dual " << c.dual;
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
