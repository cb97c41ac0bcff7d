// An Avid LUT node whose LUT can't be used fails in the graph as a node whose render fails does:
// its input stands in for it, and its status, which the editor shows and the host's frame report
// quotes, names the node, the LUT, its file and what is wrong in it.

#include <atomic>
#include <chrono>

#include "RenderTestSupport.h"
#include "engine/image/AvidLuts.h"
#include "tests/image/LutFixtures.h"

namespace nuvrel::rendertest {
namespace {

std::atomic<std::int64_t> g_lutClockMs{0};
std::chrono::steady_clock::time_point lutClock() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_lutClockMs.load()));
}

// The LUT folders of the test's own, and the clock of the LUT cache moved by hand.
class AvidLutNodeTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    AvidLutRoots roots;
    roots.systemRoots = {folder_.path() / "system"};
    roots.projectsFile = folder_.path() / "projects.ini";
    std::filesystem::create_directories(roots.systemRoots.front());
    setAvidLutRoots(roots);
    g_lutClockMs = 1000000;
    setAvidLutClock(lutClock);
  }
  void TearDown() override {
    setAvidLutClock(nullptr);
    resetAvidLutRoots();
    RenderTest::TearDown();
  }
  std::filesystem::path lutFile(const std::string& name) const { return folder_.path() / "system" / name; }

  testing::TempFolder folder_;
};

ParamMap chosen(const std::string& name) { return {{"lutName", text(name)}, {"lutScope", text("System")}}; }

TEST_F(AvidLutNodeTest, ALutThatCannotBeReadFailsItsNodeNamingTheLutAndItsFile) {
  // A Lustre table whose Mesh line calls for 17 points a side, with 2.
  std::string rows;
  for (int i = 0; i < 8; ++i) rows += std::to_string((i & 1) * 4095) + " 0 0\n";
  testing::writeFile(lutFile("Grade.3dl"), "3DMESH\nMesh 4 12\n0 1023\n" + rows);
  rescanAvidLuts();

  GraphBuilder b;
  const std::uint32_t in = b.input(),
                      lut = b.effect("com.quenmark.AvidLut", 1, 0, chosen("Grade"), "Avid LUT"),
                      out = b.output();
  b.node(lut).name = "Look";
  b.chain({in, lut, out});
  renderer->setGraph(b.graph);
  const ImagePtr source = sourceAt(2);
  std::string error;
  const ImagePtr picture = renderer->render(2, {{"Source", source}}, &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_EQ(picture, source);
  const NodeStatus status = renderer->status(lut);
  EXPECT_EQ(status.state, NodeState::RenderFailed);
  const std::string message =
      "Avid LUT (com.quenmark.AvidLut) v1.0: node 2 \"Look\": render failed: Failed (LUT "
      "can't be read: Grade (System) - " +
      lutFile("Grade.3dl").string() + ": line 2: Mesh 4 12 calls for 4913 entries (17 a side), found 8)";
  EXPECT_EQ(status.message, message);
  EXPECT_EQ(renderer->renderFailures, (std::map<std::uint32_t, std::string>{{lut, message}}));

  // Mended (a new size), the LUT is read once the cache looks at the file again, and the node
  // renders.
  testing::writeFile(lutFile("Grade.3dl"), "3DMESH\nMesh 0 12\n0 1023\n" + rows + "LUT8\n");
  g_lutClockMs += 3000;
  const ImagePtr mended = renderer->render(2, {{"Source", source}}, &error);
  ASSERT_TRUE(mended) << error;
  EXPECT_EQ(renderer->status(lut).state, NodeState::Ok) << renderer->status(lut).message;
  EXPECT_NE(mended->pixels, source->pixels);
}

TEST_F(AvidLutNodeTest, ALutThatIsNotChosenOrNotFoundFailsItsNode) {
  // A folder where the LUT was is said to be one, not a LUT that is missing.
  std::filesystem::create_directories(lutFile("Folder.cube"));
  rescanAvidLuts();
  const std::pair<std::string, std::string> cases[] = {
      {"", "No LUT chosen"},
      {"Absent", "LUT not found: Absent (System)"},
      {"Folder", "LUT can't be read: Folder (System) - cannot open " + lutFile("Folder.cube").string() +
                     ": it is a folder, not a regular file"},
  };
  for (const auto& [name, problem] : cases) {
    GraphBuilder b;
    const std::uint32_t in = b.input(),
                        lut = b.effect("com.quenmark.AvidLut", 1, 0, chosen(name), "Avid LUT"),
                        out = b.output();
    b.chain({in, lut, out});
    renderer->setGraph(b.graph);
    const ImagePtr source = sourceAt(1);
    std::string error;
    EXPECT_EQ(renderer->render(1, {{"Source", source}}, &error), source) << error;
    const NodeStatus status = renderer->status(lut);
    EXPECT_EQ(status.state, NodeState::RenderFailed) << name;
    EXPECT_EQ(status.message,
              "Avid LUT (com.quenmark.AvidLut) v1.0: node 2: render failed: Failed (" + problem + ")");
  }
}

}  // namespace
}  // namespace nuvrel::rendertest
