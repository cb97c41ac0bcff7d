/*
 * Renders two viewers into a real window, saves the window as a picture and writes a JSON report
 * of where each picture landed. A synthetic clip feeds the editor, whose two viewer slots are
 * pointed at different nodes. A callback looks at the slots' state to decide when the window may
 * close. The slots' rectangles are read after that, so the report describes the layout the
 * screenshot was taken with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ClosingWindow.h"
#include "EditorFixture.h"

namespace nuvrel::editor::testing {
namespace {

// A clip of colour ramps: hue across, brightness down, so each viewer's picture is plain to see.
class RampClip final : public FrameSource {
 public:
  int frameCount() const override { return 24; }
  ImagePtr frame(int index) override { return inputFrame("Source", index); }
  ImagePtr inputFrame(const std::string&, int index) override {
    // An index outside 0 to 23 gives no picture instead of the nearest frame.
    if (index < 0 || index >= frameCount()) return nullptr;
    auto picture = std::make_shared<ImageBuffer>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // h runs from 0 to just under 6, one unit for each sixth of the hue circle; v runs from
        // 0.2 in the top row to 1.0 in the bottom one, which is why the height is reduced by one.
        const float h = float(x) / float(kWidth) * 6.0f, v = 0.2f + 0.8f * float(y) / float(kHeight - 1);
        float* p = picture->at(x, y);
        // Each channel is a clamped ramp over h. At h = 1 red is |1 - 3| - 1 = 1, green is 2 - |1
        // - 2| = 1 and blue is 2 - |1 - 4| = -1, clamped to 0: yellow.
        p[0] = std::fmin(std::fmax(std::fabs(h - 3.0f) - 1.0f, 0.0f), 1.0f) * v;
        p[1] = std::fmin(std::fmax(2.0f - std::fabs(h - 2.0f), 0.0f), 1.0f) * v;
        p[2] = std::fmin(std::fmax(2.0f - std::fabs(h - 4.0f), 0.0f), 1.0f) * v;
        p[3] = 1.0f;
      }
    return picture;
  }
  double frameRate() const override { return 25.0; }
  std::pair<int, int> frameSize() const override { return {kWidth, kHeight}; }
  double displayAspect() const override { return 16.0 / 9.0; }
  std::string info() const override { return "ramps"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return -1; }
  void setFetchMode(int) override {}
  int frameGeneration() const override { return 0; }
  std::string frameWarning() const override { return {}; }
  std::string projectName() const override { return "Project"; }
  std::string clipLutName() const override { return {}; }
  std::string sessionKey() const override { return "ramps-0123456789"; }
  void storeLiveSave(LiveSave) override {}

  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;
};

// Two viewers drawn into a real window under a virtual X server: viewer 1 the clip as it comes,
// viewer 2 the graph's output. The picture is kept beside the test program with where each viewer
// drew its picture, for check_viewers_screenshot.py.
TEST(OnDisplayViewers, TwoViewersSideBySide) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  // Declared before the editor, so both the home and the clip outlive it: locals are destroyed in
  // reverse order.
  TemporaryHome home;
  RampClip clip;
  GraphEditor editor(builtinCatalog(), zelvhost::demoGraph(), clip, 3);
  editor.dual = true;
  for (const Node& node : editor.graph.nodes)
    if (node.kind == NodeKind::Input) editor.viewerNode[0] = node.id;
  editor.viewerNode[1] = 0;
  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const std::filesystem::path shot = folder / "viewers-screenshot.png";
  const std::filesystem::path where = folder / "viewers-screenshot.json";
  // A picture left by an earlier run would otherwise satisfy the existence check below.
  std::filesystem::remove(shot);
  std::filesystem::remove(where);
  // Closed once both viewers have shown their rendered pictures for a whole frame.
  ClosingWindow window(editor, [&editor] {
    bool shown = true;
    // One slot that is pending, has no texture or shows something other than what it wants makes
    // the whole answer false.
    for (const ViewerSlot& slot : editor.viewerSlots)
      shown &= !slot.pending && slot.texture != 0 && slot.shown == slot.wanted;
    return shown;
  });
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "both viewers showed no picture within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_TRUE(window.shown) << "the window closed before both viewers showed their pictures";
  nlohmann::json report{{"viewers", nlohmann::json::array()}};
  for (const ViewerSlot& slot : editor.viewerSlots)
    report["viewers"].push_back(
        {{"picture", {slot.imageMin.x, slot.imageMin.y, slot.imageMax.x, slot.imageMax.y}},
         {"area", {slot.rectMin.x, slot.rectMin.y, slot.rectMax.x, slot.rectMax.y}}});
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(where) << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
