// Every caller of a graph render gets the whole frame when a plug-in's own thread reads a picture
// the render had not prepared: the editor's synchronous renders, its plates, its background
// renderer and a session's render from plain buffers alike.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "EditorFakes.h"
#include "EditorFixture.h"
#include "engine/avx/EffectSession.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/image/PixelFormats.h"
#include "engine/render/BackgroundRenderer.h"

namespace nuvrel::editor::testing {
namespace {

constexpr int kWidth = 8, kHeight = 6, kFrame = 5;
// The test plug-in Undeclared copies its source at t and adds, from a thread of its own, its
// source at t + 3, which it never declares.
constexpr int kAhead = 3;

PluginCatalog& graphCatalog() { return testBundleCatalog("graph"); }

// Frame t: grey 0.01 t + 0.001 x, opaque.
float grey(int t, int x) { return 0.01f * float(t) + 0.001f * float(x); }

ImagePtr frameAt(int t) {
  auto picture = std::make_shared<ImageBuffer>(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* px = &picture->pixels[(std::size_t(y) * kWidth + x) * 4];
      px[0] = px[1] = px[2] = grey(t, x);
      px[3] = 1.0f;
    }
  return picture;
}

// The colour the Undeclared gives at kFrame when its thread got frame `later`, by hand.
void expectGreys(const ImagePtr& picture, int later, const std::string& what, float tolerance) {
  ASSERT_TRUE(picture) << what;
  ASSERT_EQ(picture->width, kWidth) << what;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(picture->pixels[(std::size_t(y) * kWidth + x) * 4 + c], grey(kFrame, x) + grey(later, x),
                    tolerance)
            << what << ": pixel " << x << ", " << y;
}

class UnpreparedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(graphCatalog().plugins.empty());
    source.count = 20;
    source.width = kWidth;
    source.height = kHeight;
    source.make = frameAt;
    // The clip's input, the Undeclared, then a point tracker (whose plate is the Undeclared's
    // picture), then the output.
    graph = Graph::makeFilterGraph();
    Node reader;
    reader.kind = NodeKind::Effect;
    reader.name = "Undeclared";
    reader.plugin = PluginRef{"com.zelvo.test.Undeclared", 1, 0, "Undeclared", ""};
    undeclared = graph.insertAfter(1, reader);
    Node tracker = reader;
    tracker.name = "Tracker";
    tracker.plugin = PluginRef{"com.quenmark.PointTracker", 1, 0, "Tracker", ""};
    tracked = graph.insertAfter(undeclared, tracker);
  }
  void TearDown() override { editor.reset(); }

  GraphEditor& freshEditor() {
    editor.reset();
    editor = std::make_unique<GraphEditor>(graphCatalog(), graph, source, kFrame);
    return *editor;
  }

  // Every caller renders the Undeclared at kFrame, its thread's read answered with frame `landed`.
  void everyCaller(const ProjectSettings& project, int landed);

  TemporaryHome home;
  FakePlatform platform;
  FakeFrameSource source;
  Graph graph;
  std::uint32_t undeclared = 0, tracked = 0;
  std::unique_ptr<GraphEditor> editor;
};

// A read 3 frames ahead, and one 100 frames ahead, which lands on the clip's last frame, 19: it
// is prepared as a read of that frame.
TEST_F(UnpreparedReadTest, EveryCallerGetsTheFrameWithWhatThePlugInsThreadRead) {
  const ProjectSettings project{kWidth, kHeight, 1.0, 24.0, 20.0};
  const struct {
    double ahead;
    int landed;
  } reads[] = {{kAhead, kFrame + kAhead}, {100, 19}};
  for (const auto& read : reads) {
    SCOPED_TRACE("read " + std::to_string(int(read.ahead)) + " frames ahead");
    for (Node& node : graph.nodes)
      if (node.id == undeclared)
        node.params["ahead"] = ParamValue{"OfxParamTypeDouble", {read.ahead}, "", {}};
    everyCaller(project, read.landed);
  }
}

void UnpreparedReadTest::everyCaller(const ProjectSettings& project, int landed) {
  const struct {
    const char* caller;
    std::function<ImagePtr()> render;
    int later;  // the frame the thread's read is answered with
    float tolerance;
  } cases[] = {
      {"the editor's renderer",
       [&] {
         GraphEditor& e = freshEditor();
         return e.renderer.render(
             kFrame, [](const std::string&, double t) { return frameAt(int(t)); }, nullptr, undeclared);
       },
       landed, 1e-6f},
      {"a render here", [&] { return freshEditor().renderHere(kFrame, undeclared); }, landed, 1e-6f},
      {"a plate", [&] { return freshEditor().plateFor(tracked, kFrame); }, landed, 1e-6f},
      {"the background renderer",
       [&] {
         BackgroundRenderer bg(graphCatalog());
         bg.setGraph(graph, project);
         bg.setFocus(kFrame, {BackgroundRenderer::View{undeclared, {}}}, 0, 20, +1);
         ImagePtr picture;
         BackgroundRenderer::ResultState state = BackgroundRenderer::ResultState::Pending;
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (!picture && state != BackgroundRenderer::ResultState::Failed &&
                std::chrono::steady_clock::now() < deadline) {
           for (const auto& [name, frame] : bg.wantedSources(64)) bg.addSource(name, frame, frameAt(frame));
           picture = bg.result(0, kFrame, &state, nullptr);
           if (!picture) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         return picture;
       },
       // Through the cache's half floats.
       landed, 2e-3f},
      {"a session's render from plain buffers",
       [&] {
         EffectSession session(graphCatalog());
         session.setGraph(graph);
         session.setProject(project);
         const ImagePtr in = frameAt(kFrame);
         auto out = std::make_shared<ImageBuffer>(kWidth, kHeight);
         const PixelLayout layout{RgbaFloat, kWidth, kHeight, std::uint64_t(kWidth) * 16, true};
         std::string error;
         // Its one source picture stands for every time.
         return session.renderFrame(kFrame, in->pixels.data(), layout, out->pixels.data(), layout, &error)
                    ? out
                    : nullptr;
       },
       kFrame, 1e-6f},
  };
  for (const auto& c : cases) expectGreys(c.render(), c.later, c.caller, c.tolerance);
}

}  // namespace
}  // namespace nuvrel::editor::testing
