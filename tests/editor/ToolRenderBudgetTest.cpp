// The pictures the editor renders for its tools on its own thread (a tracker's plate) hold the
// frames they fetch beside what they render, and keep within the memory budget the background
// renderer's renders share: a plate that would need more is refused before any frame is fetched,
// and the reason is what the tracker says.

#include <gtest/gtest.h>

#include <filesystem>

#include "EditorFakes.h"
#include "EditorFixture.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/render/BackgroundRenderer.h"

namespace nuvrel::editor::testing {
namespace {
// Its own names: the folder's tests are compiled together.
namespace toolbudget {

constexpr int kWidth = 8, kHeight = 6, kFrame = 10, kFrames = 20;
constexpr std::uint64_t kPicture = kWidth * kHeight * 16;  // full-float RGBA

PluginCatalog& graphCatalog() { return testBundleCatalog("graph"); }

ParamValue number(double v) { return ParamValue{"OfxParamTypeDouble", {v}, "", {}}; }

TEST(ToolRenderBudget, APlateKeepsWithinTheBudgetOrSaysHowFarShortBeforeFetching) {
  ASSERT_FALSE(graphCatalog().plugins.empty());
  // Frame 10 of a 20-frame clip through a Temporal reading `back` .. `ahead` around it, into a
  // point tracker whose plate is the Temporal's picture. By hand: the window of source frames
  // (within the clip) is fetched and held, and the Temporal renders beside them with its result
  // and two working copies.
  const struct {
    const char* what;
    double back, ahead;
    int window;  // source frames fetched
    std::uint64_t pictures;
  } cases[] = {
      {"four frames around", 2, 1, 4, 4 + 3},
      {"one frame", 0, 0, 1, 1 + 3},
      // Frames 0 .. 19: the reads before and after the clip are its end frames.
      {"reads past both ends", 20, 20, 20, 20 + 3},
  };
  for (const auto& c : cases)
    for (const bool enough : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (enough ? ", a budget of exactly that" : ", a byte short"));
      TemporaryHome home;
      FakePlatform platform;
      FakeFrameSource source;
      source.count = kFrames;
      source.width = kWidth;
      source.height = kHeight;
      int fetched = 0;
      source.make = [&](int) {
        ++fetched;
        return std::make_shared<ImageBuffer>(kWidth, kHeight);
      };
      Graph graph = Graph::makeFilterGraph();
      Node temporal;
      temporal.kind = NodeKind::Effect;
      temporal.name = "Temporal";
      temporal.plugin = PluginRef{"com.zelvo.test.Temporal", 1, 0, "Temporal", ""};
      temporal.params["back"] = number(c.back);
      temporal.params["ahead"] = number(c.ahead);
      const std::uint32_t from = graph.insertAfter(1, temporal);
      Node tracker;
      tracker.kind = NodeKind::Effect;
      tracker.name = "Tracker";
      tracker.plugin = PluginRef{"com.quenmark.PointTracker", 1, 0, "Tracker", ""};
      const std::uint32_t tracked = graph.insertAfter(from, tracker);
      GraphEditor editor(graphCatalog(), graph, source, kFrame);
      const std::uint64_t budget = c.pictures * kPicture - (enough ? 0 : 1);
      editor.background->setMemoryBudget(std::size_t(budget));
      fetched = 0;
      const ImagePtr plate = editor.plateFor(tracked, kFrame);
      EXPECT_EQ(plate != nullptr, enough);
      if (enough) {
        EXPECT_EQ(editor.tracking.plateProblem, "");
        EXPECT_EQ(fetched, c.window);
        continue;
      }
      EXPECT_EQ(fetched, 0);
      const std::string told = editor.tracking.plateProblem;
      const std::string start = "frame 10 needs " + std::to_string(c.pictures) + " pictures of 8x6 at once (";
      EXPECT_EQ(told.rfind(start, 0), 0u) << told;
      EXPECT_NE(told.find("more than the memory budget of"), std::string::npos) << told;
    }
}

}  // namespace toolbudget
}  // namespace
}  // namespace nuvrel::editor::testing
