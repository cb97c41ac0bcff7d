// A Tracker Corner Pin over the viewer in a real window under a virtual X server: its boxes, the
// quad through its four corners and the loupe over corner A. The picture is kept beside the test
// program with where the test placed the quad and the loupe, for check_tracking_screenshot.py.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ClosingWindow.h"
#include "EditorFixture.h"
#include "engine/model/TrackData.h"

namespace nuvrel::editor::testing {
namespace {

// The editor's window, closed twenty frames after the viewer first shows its rendered picture;
// `after` runs after each editor frame, inside it.
class TrackerShot final : public EditorWindowContent {
 public:
  TrackerShot(GraphEditor& editor, std::function<void()> after) : editor_(editor), after_(std::move(after)) {}
  bool draw(TextureHost& host) override {
    if (editor_.draw(host)) return true;
    if (after_) after_();
    shown_ = !editor_.viewerPending(0) && editor_.viewerSlots[0].texture != 0 ? shown_ + 1 : 0;
    if (shown_ < 20) return false;
    editor_.cancel(Closed::SmokeTest);
    return true;
  }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }

 private:
  GraphEditor& editor_;
  std::function<void()> after_;
  int shown_ = 0;
};

TEST(OnDisplayTracking, TheCornerPinTrackerWithItsQuadAndTheLoupe) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.width = 160;
  source.height = 90;
  Graph graph = Graph::makeFilterGraph();
  Node tracker;
  tracker.kind = NodeKind::Effect;
  tracker.name = "Tracker Corner Pin";
  tracker.plugin = PluginRef{"com.quenmark.CornerPinTracker", 1, 0, tracker.name, "Quenmark"};
  tracker.x = 200.0f;  // beside the input, which stays at the origin
  const Vec2 corners[4] = {{30, 20}, {128, 26}, {120, 70}, {40, 64}};
  TrackData track;
  track.kind = "cornerpin";
  for (const Vec2& c : corners) {
    TrackPoint point;
    point.set(TrackSample{0.0, c, 1.0f, true});
    track.points.push_back(point);
  }
  tracker.params["qmTrack"] = ParamValue{"OfxParamTypeString", {}, encodeTrackData(track), {}};
  for (int k = 1; k <= 4; ++k) {
    tracker.params["patternSize" + std::to_string(k)] = ParamValue{"OfxParamTypeDouble2D", {15, 15}, {}, {}};
    tracker.params["searchSize" + std::to_string(k)] = ParamValue{"OfxParamTypeDouble2D", {31, 31}, {}, {}};
  }
  const std::uint32_t id = graph.insertAfter(1, tracker);
  GraphEditor editor(builtinCatalog(), graph, source, 0);
  editor.selectedNode = editor.pendingSelect = id;

  nlohmann::json report;
  TrackerShot window(editor, [&] {
    const ViewerSlot& slot = editor.viewerSlots[0];
    if (slot.imageMax.x <= slot.imageMin.x) return;
    editor.drawLoupe(0, corners[0], {7.5, 7.5});
    ImVec2 lo, hi;
    if (editor.loupeForTools(&lo, &hi)) report["loupe"] = {lo.x, lo.y, hi.x, hi.y};
    nlohmann::json quad = nlohmann::json::array();
    for (const Vec2& c : corners)
      quad.push_back({slot.imageMin.x + c.x / 160.0 * (slot.imageMax.x - slot.imageMin.x),
                      slot.imageMax.y - c.y / 90.0 * (slot.imageMax.y - slot.imageMin.y)});
    report["quad"] = quad;
    report["viewer"] = {slot.rectMin.x, slot.rectMin.y, slot.rectMax.x, slot.rectMax.y};
  });
  const std::filesystem::path shot =
      std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor" / "tracking-screenshot.png";
  std::filesystem::remove(shot);
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the viewer showed no picture within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  ASSERT_TRUE(report.contains("loupe")) << "the loupe was drawn";
  std::ofstream(std::filesystem::path(shot).replace_extension(".json")) << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
