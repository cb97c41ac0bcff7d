// Rendering a frame of a graph: real pixels through plug-ins on the CPU and in compute passes,
// pass-through without copies, each (node, time) once, temporal and undeclared reads, cancelling,
// the cache, overrides, and graphs from outside that are cyclic or far too long to recurse over.

#include <cmath>
#include <iostream>
#include <thread>

#include "RenderTestSupport.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::rendertest {
namespace {

using RenderFrameTest = RenderTest;

// The sizes are checked first because the loop indexes `want` by the length of `got`. The bound of
// 1e-5 is absolute, not relative to the value. A failed ASSERT leaves just this helper, so the
// calling test goes on to its next check.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5f) << what << " at " << i;
}

TEST_F(RenderFrameTest, AChainOfPlugInsGivesTheirPixelsOnTheCpuAndInComputePasses) {
  GraphBuilder b;
  // The first gain stores no value and runs at its default of 2, the second stores 1.5. Together
  // they give the factor 2 x 1.5 = 3 that the pixels are compared with.
  const std::uint32_t in = b.input(), first = b.effect("Gain", 1, 2),
                      second = b.effect("Gain", 1, 2, {{"gain", number(1.5)}}), out = b.output();
  b.chain({in, first, second, out});
  renderer->setGraph(b.graph);
  struct Case {
    const char* path;
    gpu::Device* device;
    bool computeAllowed;
  };
  std::vector<Case> cases = {{"CPU", nullptr, false}, {"compute on the CPU device", gpu::cpu(), true}};
  // The OpenCL case depends on the machine. Without a device the test still passes on the two
  // cases above, and the printed line tells the reader of the log what was left out.
  if (gpu::Device* hardware = gpu::gpuHardware())
    cases.push_back({"compute on OpenCL", hardware, true});
  else
    std::cout << "no OpenCL device: " << gpu::gpuStatus() << "; only the CPU paths are rendered\n";
  const ImagePtr source = sourceAt(4);
  for (const Case& c : cases) {
    // Both switches are set anew for each case, since the renderer and the device choice carry
    // over from the case before. TearDown takes the device override off again.
    gpu::overrideGpu(c.device);
    renderer->setComputeAllowed(c.computeAllowed);
    std::string error;
    ImagePtr picture = renderer->render(4, {{"Source", source}}, &error);
    ASSERT_TRUE(picture) << c.path << ": " << error;
    // The comparison below reads `pixels` directly, so a picture that came out of a compute pass
    // must have its values back in host memory by now.
    ASSERT_TRUE(picture->hasHostPixels()) << c.path;
    expectNear(picture->pixels, scaled(*source, 3.0f), c.path);
    // The pixels alone can't tell the paths apart: a compute case that quietly fell back to the
    // CPU would give the same ones. Asking where each node ran makes such a fallback fail the
    // test.
    EXPECT_EQ(renderer->lastRenderOnGpu(first), c.computeAllowed) << c.path;
    EXPECT_EQ(renderer->lastRenderOnGpu(second), c.computeAllowed) << c.path;
  }
}

TEST_F(RenderFrameTest, NodesThatDoNotRenderHandOnTheirInputPictureItself) {
  struct Case {
    const char* why;
    const char* plugin;
    int minor;
    bool bypass;
    NodeState state;
    bool failure;
  };
  // The three reasons leave different traces: a bypassed node stays Ok, a missing plug-in shows in
  // the status alone, and a failing one has an entry in `renderFailures` as well.
  const Case cases[] = {
      {"bypassed", "Gain", 2, true, NodeState::Ok, false},
      {"not installed", "Nope", 0, false, NodeState::NotInstalled, false},
      {"failing", "Fails", 0, false, NodeState::RenderFailed, true},
  };
  const ImagePtr source = sourceAt(2);
  for (const Case& c : cases) {
    GraphBuilder b;
    const std::uint32_t in = b.input(), node = b.effect(c.plugin, 1, c.minor), out = b.output();
    b.node(node).bypass = c.bypass;
    b.chain({in, node, out});
    renderer->setGraph(b.graph);
    std::string error;
    ImagePtr picture = renderer->render(2, {{"Source", source}}, &error);
    // This compares the pointers, not the pixels. A copy with equal values would fail here, which
    // is what holds the renderer to handing on the same picture object.
    EXPECT_EQ(picture, source) << c.why << ": " << error;
    EXPECT_EQ(picture->serial, source->serial) << c.why;
    EXPECT_EQ(renderer->status(node).state, c.state) << c.why;
    EXPECT_EQ(renderer->renderFailures.count(node), c.failure ? 1u : 0u) << c.why;
  }
}

TEST_F(RenderFrameTest, MissingPicturesBecomeBlankPicturesOfTheProjectSize) {
  GraphBuilder b;
  // `unfed` has no edge at all, so the output's picture never needs it. The last case reaches it
  // by passing its id to `render`.
  const std::uint32_t in = b.input(), unfed = b.effect("Gain", 1, 2), out = b.output();
  b.feed(in, out);
  renderer->setGraph(b.graph);
  struct Case {
    const char* what;
    // 0 asks for the picture of the graph's output, any other id for that node's own picture.
    std::uint32_t node;
    GraphRenderer::FetchFunction fetch;
  };
  const Case cases[] = {
      {"an input without a fetch", 0, nullptr},
      {"an input whose fetch answers null", 0, [](const std::string&, double) { return ImagePtr(); }},
      {"an effect node fed by nothing", unfed, nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    ImagePtr picture = renderer->render(1, c.fetch, &error, c.node);
    ASSERT_TRUE(picture) << c.what << ": " << error;
    EXPECT_EQ(picture->width, kProject.width) << c.what;
    EXPECT_EQ(picture->height, kProject.height) << c.what;
    // Alpha is compared too, so blank means transparent black, not the opaque black that a source
    // picture with zero colour would be.
    EXPECT_EQ(picture->pixels, std::vector<float>(picture->pixels.size(), 0.0f)) << c.what;
  }
  GraphBuilder lonely;
  lonely.output();
  renderer->setGraph(lonely.graph);
  ImagePtr picture = renderer->render(1, GraphRenderer::FetchFunction());
  ASSERT_TRUE(picture) << "an output without a feed";
  EXPECT_EQ(picture->pixelCount(), std::size_t(kProject.width * kProject.height));
}

// The graph plug-ins beside MaskedGain, whose general context has an optional "Mask" clip.
class UnconnectedClipsTest : public RenderTest {
 protected:
  // SetUp of the base class calls this when it scans the catalog, so both folders are loaded
  // before the first graph is set.
  std::vector<ofxtest::fs::path> folders() const override {
    return {ofxtest::bundleFolder() / "graph", ofxtest::bundleFolder() / "masks"};
  }
};

TEST_F(UnconnectedClipsTest, AClipThePlugInNeedsWithNothingConnectedFailsTheNodeSayingWhich) {
  const ImagePtr source = sourceAt(2);
  struct Case {
    const char* what;
    const char* plugin;
    const char* context;
    bool fed;  // the input feeds the node's Source
    bool bypass;
    const char* says;        // the node's message after its plug-in and name; null: it renders
    // Empty for the cases that render, which return to the loop before the message is put
    // together. The names end in v1.0 because `effect` asks for version 1.0 when the test gives
    // none.
    const char* named = "";  // how the message names the plug-in
  };
  const Case cases[] = {
      {"Source fed", "Gain", "", true, false, nullptr},
      // Gain gives itself no label: its identifier names it, once.
      {"nothing into Source", "Gain", "", false, false,
       "nothing is connected to its input \"Source\", which it needs to render", "com.zelvo.test.Gain v1.0"},
      {"nothing into Source, bypassed", "Gain", "", false, true, nullptr},
      {"an optional mask left unconnected", "com.zelvo.test.MaskedGain", kOfxImageEffectContextGeneral, true,
       false, nullptr},
      // The node stores no label: the plug-in's own names it.
      {"nothing into Source beside an optional mask", "com.zelvo.test.MaskedGain",
       kOfxImageEffectContextGeneral, false, false,
       "nothing is connected to its input \"Source\", which it needs to render",
       "Masked Gain (com.zelvo.test.MaskedGain) v1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphBuilder b;
    // The input node exists in every case, and just its edge to the effect comes and goes. An
    // unfed case therefore differs from a fed one by that single edge.
    const std::uint32_t in = b.input(), node = b.effect(c.plugin), out = b.output();
    b.node(node).context = c.context;
    b.node(node).name = "Unfed";
    b.node(node).bypass = c.bypass;
    if (c.fed) b.feed(in, node);
    b.feed(node, out);
    renderer->setGraph(b.graph);
    // The instance is made even when the needed clip is empty. What fails is the render, not the
    // loading of the plug-in.
    ASSERT_NE(renderer->instance(node), nullptr);
    std::string error;
    const ImagePtr picture = renderer->render(2, {{"Source", source}}, &error);
    ASSERT_TRUE(picture) << error;
    if (c.says == nullptr) {
      EXPECT_EQ(renderer->status(node).state, NodeState::Ok) << renderer->status(node).message;
      // The node ids are the same in each case, as every builder starts afresh. The bypassed case
      // follows one that failed, so this also shows that the earlier failure is not carried into
      // the next graph and render.
      EXPECT_TRUE(renderer->renderFailures.empty());
      continue;
    }
    const std::string message =
        std::string(c.named) + ": node " + std::to_string(node) + " \"Unfed\": " + c.says;
    EXPECT_EQ(renderer->status(node).state, NodeState::RenderFailed);
    EXPECT_EQ(renderer->status(node).message, message);
    // If the node had no entry, the brackets would add an empty one, and the comparison would then
    // fail as intended.
    EXPECT_EQ(renderer->renderFailures[node], message);
    // What it renders stays as it was: nothing passes through, so the picture is blank.
    EXPECT_EQ(picture->pixels, std::vector<float>(picture->pixels.size(), 0.0f));
  }
}

TEST_F(RenderFrameTest, GraphsWithoutAnOutputOrWithACycleAndUnknownNodesAreRefused) {
  GraphBuilder noOutput;
  noOutput.chain({noOutput.input(), noOutput.effect("Gain", 1, 2)});
  GraphBuilder cycle;
  const std::uint32_t a = cycle.effect("Gain", 1, 2), c = cycle.effect("Gain", 1, 2), out = cycle.output();
  // `a` and `c` feed each other and `c` also feeds the output. The output node does exist here,
  // but every way up from it runs into the cycle.
  cycle.feed(a, c).feed(c, a).feed(c, out);
  struct Case {
    const char* what;
    Graph graph;
    std::uint32_t node;
    const char* error;
  };
  // The last case uses the cyclic graph on purpose: an id that the graph lacks is reported as
  // unknown, ahead of any complaint about the cycle.
  const Case cases[] = {
      {"no output", noOutput.graph, 0, "graph has no output (or contains a cycle)"},
      {"a cycle", cycle.graph, 0, "graph has no output (or contains a cycle)"},
      {"a node inside a cycle", cycle.graph, a, "graph has no output (or contains a cycle)"},
      {"a node that does not exist", cycle.graph, 99, "unknown node"},
  };
  for (const Case& c : cases) {
    renderer->setGraph(c.graph);
    std::string error;
    EXPECT_FALSE(renderer->render(1, GraphRenderer::FetchFunction(), &error, c.node)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST_F(RenderFrameTest, ATemporalPlugInGetsExactlyTheFramesItDeclaredEachOnce) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), temporal = b.effect("Temporal"), out = b.output();
  b.chain({in, temporal, out});
  renderer->setGraph(b.graph);
  std::string error;
  ImagePtr picture = renderCounting(10, &error);
  ASSERT_TRUE(picture) << error;
  // At its defaults the plug-in reads from two frames before to one frame after its own, so frame
  // 10 needs 8 to 11. The map comparison fails on a missing frame, an extra one and a second fetch
  // alike.
  EXPECT_EQ(fetched, (std::map<double, int>{{8, 1}, {9, 1}, {10, 1}, {11, 1}}));
  std::vector<float> mean(picture->pixels.size(), 0.0f);
  // The window is lopsided, so its mean lies at time 9.5 and not at 10. Reading it the wrong way
  // round, 9 to 12, would give 10.5 and be noticed.
  for (double t : {8.0, 9.0, 10.0, 11.0})
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += sourceAt(t)->pixels[i] / 4.0f;
  expectNear(picture->pixels, mean, "mean of frames 8 to 11");
}

TEST_F(RenderFrameTest, EveryNodeRendersAtMostOncePerTimeInARender) {
  // Two temporal nodes in a row ask the gain below them for overlapping frames many times over.
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), t1 = b.effect("Temporal"),
                      t2 = b.effect("Temporal"), out = b.output();
  b.chain({in, gain, t1, t2, out});
  renderer->setGraph(b.graph);
  RecordingCache cache;
  renderer->cache = &cache;
  std::string error;
  ASSERT_TRUE(renderCounting(20, &error)) << error;
  std::map<std::pair<std::uint32_t, double>, int> once;
  // Worked back from frame 20: `t2` reads `t1` at 18 to 21, and these read the gain from 18 - 2 =
  // 16 to 21 + 1 = 22. That makes 4 x 4 = 16 requests to the gain for 7 distinct frames.
  for (int t = 16; t <= 22; ++t) once[{gain, t}] = 1;
  for (int t = 18; t <= 21; ++t) once[{t1, t}] = 1;
  once[{t2, 20}] = 1;
  // A second render of the same node and time would be offered to the cache again and raise its
  // count to 2. The input node has no entry, so source pictures are not offered.
  EXPECT_EQ(cache.stored, once);
  std::map<double, int> eachFrameOnce;
  for (int t = 16; t <= 22; ++t) eachFrameOnce[t] = 1;
  EXPECT_EQ(fetched, eachFrameOnce);
  // The reach is relative to the time asked for: 16 - 20 = -4 and 22 - 20 = 2.
  EXPECT_EQ(renderer->inputReach(20), std::make_pair(-4.0, 2.0));
}

TEST_F(RenderFrameTest, PlugInsThatDeclareThousandsOfFramesStopTheRenderWithTheReason) {
  // Unbounded, two of these in a row would read about 4000 distinct source frames for one frame,
  // three about 250,000, in a clip long enough to hold them all.
  ProjectSettings project = kProject;
  // With the project's usual 100 frames, the end of the clip could keep the reads below the bound,
  // and the render would never meet it.
  project.duration = 1e9;
  renderer->setProject(project);
  for (const int greedy : {2, 3}) {
    SCOPED_TRACE(std::to_string(greedy) + " in a row");
    GraphBuilder b;
    const std::uint32_t in = b.input();
    std::vector<std::uint32_t> chain{in};
    for (int k = 0; k < greedy; ++k) chain.push_back(b.effect("Greedy"));
    chain.push_back(b.output());
    b.chain(chain);
    renderer->setGraph(b.graph);
    // The counts belong to the fixture and would add up over both chains, which would upset the
    // check that each frame is fetched once.
    fetched.clear();
    std::string error;
    EXPECT_FALSE(renderCounting(0, &error));
    // The source, or in the longer chain perhaps the first Greedy, is the node asked too often.
    EXPECT_NE(error.find(" is asked for at more than 1024 frames for one frame: a node after it asks for too "
                         "many neighbouring frames"),
              std::string::npos)
        << error;
    // Searching backwards from position 0 matches at the start alone, so this tests how the
    // message begins. The input is named by its quoted node name, the effect by a label or its
    // identifier.
    EXPECT_TRUE(error.rfind("\"Source\"", 0) == 0 || error.rfind("Greedy", 0) == 0 ||
                error.rfind("com.zelvo.test.Greedy", 0) == 0)
        << error;
    EXPECT_EQ(renderer->renderFailures.size(), 1u);
    // The render stopped where the bound was reached, each frame fetched once on the way.
    EXPECT_LE(fetched.size(), 1024u);
    for (const auto& [frame, count] : fetched) EXPECT_EQ(count, 1) << frame;
  }
}

TEST_F(RenderFrameTest, AChainOfEightNodesReadingThirtyTwoFramesEitherSideRendersWhole) {
  GraphBuilder b;
  // Each reads only its window's ends and centre, so that the test stays quick; the renderer
  // still prepares every frame the window declares.
  const ParamMap wide{{"back", number(32)}, {"ahead", number(32)}, {"step", number(32)}};
  std::vector<std::uint32_t> chain{b.input()};
  for (int k = 0; k < 8; ++k) chain.push_back(b.effect("Temporal", 1, 0, wide));
  chain.push_back(b.output());
  b.chain(chain);
  // A clip long enough that no read falls outside it.
  ProjectSettings project = kProject;
  project.duration = 1000;
  renderer->setProject(project);
  renderer->setGraph(b.graph);
  std::string error;
  const ImagePtr out = renderCounting(300, &error);
  ASSERT_TRUE(out) << error;
  // Eight windows of 65 frames reach 8 x 32 frames either side, each source frame read once.
  EXPECT_EQ(fetched.size(), 513u);
  EXPECT_EQ(fetched.begin()->first, 44.0);
  EXPECT_EQ(fetched.rbegin()->first, 556.0);
  for (const auto& [frame, count] : fetched) EXPECT_EQ(count, 1) << frame;
  // The source changes linearly with time, so every centred average gives back the frame itself;
  // a frame cut off the window would pull the average aside or fail the render.
  const ImagePtr itself = sourceAt(300);
  // The bound is ten times looser than in `expectNear`, as the rounding of eight averages in a row
  // adds up.
  for (std::size_t i = 0; i < out->pixels.size(); ++i)
    ASSERT_NEAR(out->pixels[i], itself->pixels[i], 1e-4) << "value " << i;
}

TEST_F(RenderFrameTest, AnUndeclaredReadFromAWorkerThreadIsPreparedByTheNextRender) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), reader = b.effect("Undeclared"), out = b.output();
  b.chain({in, reader, out});
  RenderControl control;
  const std::vector<float> alone = sourceAt(5)->pixels;
  std::vector<float> withLater = alone;
  // Frame 5 plus frame 8, all four channels alike, so the expected alpha is 1 + 1 = 2. A render in
  // which the worker thread's read came back empty can't match this.
  for (std::size_t i = 0; i < withLater.size(); ++i) withLater[i] += sourceAt(8)->pixels[i];

  struct Case {
    bool cancelOnUndeclaredRead;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    // What a renderer learns about undeclared reads stays in its runtime for the node. A fresh one
    // per case makes the first render meet the read unprepared again, and it needs the fixture's
    // settings anew.
    renderer = std::make_unique<GraphRenderer>(catalog);
    renderer->setProject(kProject);
    renderer->setComputeAllowed(false);
    renderer->setGraph(b.graph);
    renderer->setRenderControl(&control);
    control.cancelOnUndeclaredRead = c.cancelOnUndeclaredRead;
    control.cancel = false;
    control.undeclaredRead = false;
    std::string error;
    ImagePtr first = renderCounting(5, &error);
    // The read is kept as an offset from the rendered time, 8 - 5 = 3, so it holds for other
    // frames too. It is learned even when the render that met it is cancelled.
    EXPECT_EQ(renderer->runtime(reader)->undeclaredReads,
              (std::map<std::string, std::set<double>>{{"Source", {3.0}}}));
    if (c.cancelOnUndeclaredRead) {
      EXPECT_FALSE(first);
      EXPECT_EQ(error, "canceled");
      EXPECT_TRUE(control.undeclaredRead.load());
    } else {
      // The render learns the read and renders the frame once more with it prepared.
      ASSERT_TRUE(first) << error;
      EXPECT_EQ(first->pixels, withLater) << "the second render gave the worker thread its frame";
      EXPECT_FALSE(control.undeclaredRead.load());
      EXPECT_TRUE(renderer->unpreparedReads.empty());
      EXPECT_TRUE(renderer->renderFailures.empty());
    }
    // The control outlives the first render, and its flags with it. Without clearing them, the
    // second render's checks would see what the first one left behind.
    control.cancel = false;
    control.undeclaredRead = false;
    fetched.clear();
    ImagePtr second = renderCounting(5, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->pixels, withLater);
    EXPECT_FALSE(control.undeclaredRead.load());
    // Frame 8 is now fetched ahead like a declared one, and the single count for frame 5 shows
    // that no repeat was needed.
    EXPECT_EQ(fetched, (std::map<double, int>{{5, 1}, {8, 1}}));
    EXPECT_EQ(renderer->inputReach(5), std::make_pair(0.0, 3.0));
  }
  // The control is a local of this test while the renderer lives on until TearDown, so the pointer
  // has to go first.
  renderer->setRenderControl(nullptr);
}

TEST_F(RenderFrameTest, CancellingBetweenNodesOrInsideARenderStopsWithNothingCached) {
  GraphBuilder b;
  // The sleeper is set to 600,000 ms, ten minutes. A render that ignored the cancel would hold the
  // test up for that long instead of slipping through.
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2),
                      sleeper = b.effect("Sleeper", 1, 0, {{"milliseconds", number(600000)}}),
                      out = b.output();
  b.chain({in, gain, sleeper, out});
  renderer->setGraph(b.graph);
  RenderControl control;
  renderer->setRenderControl(&control);
  RecordingCache cache;
  renderer->cache = &cache;

  // Between nodes: the owner cancels while the walk fetches the source, before any plug-in ran.
  std::string error;
  // The gain and the sleeper both wait for this fetch, so a cancel raised inside it falls between
  // two nodes of the walk.
  EXPECT_FALSE(renderer->render(
      1,
      [&](const std::string&, double at) {
        control.cancel = true;
        return sourceAt(at);
      },
      &error));
  EXPECT_EQ(error, "canceled");

  // Inside a render: the sleeper has started reporting progress when the owner cancels.
  control.cancel = false;
  // Both conditions matter: the node id alone could be seen before the plug-in is running, while
  // reported progress shows that the cancel lands inside its render.
  std::thread owner([&] {
    while (!(control.currentNode.load() == sleeper && control.progress.load() == 0.0))
      std::this_thread::yield();
    control.cancel = true;
  });
  // Without this the "canceled" left by the first half would satisfy the check below whatever the
  // second render reported.
  error.clear();
  EXPECT_FALSE(renderCounting(1, &error));
  owner.join();
  EXPECT_EQ(error, "canceled");
  // Node 0 and progress -1 are the idle values, and a cancelled render has to put them back as a
  // finished one would.
  EXPECT_EQ(control.currentNode.load(), 0u);
  EXPECT_EQ(control.progress.load(), -1.0);
  // In the second render the gain had finished before the sleeper began. Its picture is missing
  // here too, so a cancelled render also withholds the pictures it did complete.
  EXPECT_TRUE(cache.stored.empty());
  // Being cancelled is no fault of a node, so neither one is marked as failed.
  for (std::uint32_t id : {gain, sleeper}) EXPECT_EQ(renderer->status(id).state, NodeState::Ok) << id;
  renderer->setRenderControl(nullptr);
}

TEST_F(RenderFrameTest, TheCacheAnswersBeforeAPlugInAndGetsNothingOfAFailureOrBelowIt) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), first = b.effect("Gain", 1, 2), fails = b.effect("Fails"),
                      last = b.effect("Gain", 1, 2), out = b.output();
  b.chain({in, first, fails, last, out});
  renderer->setGraph(b.graph);
  RecordingCache cache;
  renderer->cache = &cache;
  std::string error;
  ImagePtr picture = renderCounting(3, &error);
  ASSERT_TRUE(picture) << error;
  // `first` rendered from good input and is stored. `fails` hands its input on, and `last` did
  // render, but its picture rests on a failure above it, so neither is offered to the cache.
  EXPECT_EQ(cache.stored, (std::map<std::pair<std::uint32_t, double>, int>{{{first, 3}, 1}}));
  expectNear(picture->pixels, scaled(*sourceAt(3), 4.0f), "two gains around a failing node");

  // A picture the cache knows stands in for the node's render, and its inputs are not fetched.
  cache.stored.clear();
  fetched.clear();
  const ImagePtr known = sourceAt(50);
  // Frame 50 stands in for frame 3 so that its values can't be mistaken for a real render. The
  // factor of 2 expected below is the last gain alone, as the first is not run.
  cache.known[{first, 3}] = known;
  picture = renderCounting(3, &error);
  ASSERT_TRUE(picture) << error;
  expectNear(picture->pixels, scaled(*known, 2.0f), "rendered from the cached picture");
  EXPECT_TRUE(fetched.empty());
  EXPECT_TRUE(cache.stored.empty());
}

TEST_F(RenderFrameTest, ABlackPictureOverAShowingInputIsSuspectDownstreamAndKeptFromTheCache) {
  GraphBuilder b;
  // A gain of 0 turns every colour value to 0 although the source shows something, which is what
  // makes this node suspect.
  const std::uint32_t in = b.input(), black = b.effect("Gain", 1, 2, {{"gain", number(0)}}),
                      after = b.effect("Gain", 1, 2), out = b.output();
  b.chain({in, black, after, out});
  renderer->setGraph(b.graph);
  RecordingCache cache;
  renderer->cache = &cache;
  ASSERT_TRUE(renderCounting(1));
  // The set names the node where the black began. `after` gets a black input and gives a black
  // picture, so it is not listed itself, though `lastRenderSuspect` still reports it.
  EXPECT_EQ(renderer->suspects, std::set<std::uint32_t>{black});
  EXPECT_TRUE(cache.stored.empty());
  // The suspicion travels down to the output but not up to the input. Here 0 is simply no node; it
  // does not stand for the output as it does in `render`.
  const std::pair<std::uint32_t, bool> cases[] = {
      {in, false}, {black, true}, {after, true}, {out, true}, {0, false}};
  for (const auto& [node, suspect] : cases) EXPECT_EQ(renderer->lastRenderSuspect(node), suspect) << node;
}

TEST_F(RenderFrameTest, OverridesLastForTheRenderOnly) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2, {{"gain", number(0.5)}}),
                      out = b.output();
  b.chain({in, gain, out});
  renderer->setGraph(b.graph);
  // This refers into the live instance. It stays valid because the test never sets the graph
  // again, which could replace that instance.
  Param& param = *renderer->instance(gain)->handle->paramSet.find("gain");
  param.setValueAt(7.0, {0.75});
  param.setEase(7.0, 2);
  // These are copies taken before the override, so the checks after the render compare against the
  // earlier state and not against the parameter itself.
  const std::vector<double> values = param.values();
  const auto keys = param.keys();
  const auto eases = param.eases();

  // The name the plug-in doesn't have is there to show that an unknown override is passed over
  // without failing the render.
  renderer->setOverrides(gain, {{"gain", number(10)}, {"notAParameter", number(1)}});
  ImagePtr picture = renderCounting(1);
  ASSERT_TRUE(picture);
  expectNear(picture->pixels, scaled(*sourceAt(1), 10.0f), "overridden gain");
  EXPECT_EQ(param.values(), values);
  EXPECT_EQ(param.keys(), keys);
  EXPECT_EQ(param.eases(), eases);

  renderer->setOverrides(gain, {});
  picture = renderCounting(1);
  ASSERT_TRUE(picture);
  // The expected factor is read from the parameter at time 1 rather than written as 0.5, because
  // the key set above now has a say in its value.
  expectNear(picture->pixels, scaled(*sourceAt(1), float(param.valueAt(1).at(0))), "overrides off");
}

TEST_F(RenderFrameTest, AChainOfAHundredThousandNodesRendersWithoutRecursing) {
  constexpr int kLength = 100000;
  GraphBuilder b;
  std::vector<std::uint32_t> line{b.input()};
  // None of these plug-ins is installed, so each node passes the picture on and no instance is
  // made. What remains under test is the walk along the graph.
  for (int i = 0; i < kLength; ++i) line.push_back(b.effect("Nope"));
  line.push_back(b.output());
  b.chain(line);
  renderer->setGraph(b.graph);
  const ImagePtr source = sourceAt(0);
  std::string error;
  EXPECT_EQ(renderer->render(0, {{"Source", source}}, &error), source) << error;
  // The reach, the quad and the list of problems each have to cope with the long line as well, not
  // just the render.
  EXPECT_EQ(renderer->inputReach(0), std::make_pair(0.0, 0.0));
  EXPECT_EQ(renderer->pictureQuad(line.back(), 0), frameQuad(kProject.width, kProject.height));
  EXPECT_EQ(renderer->problems().size(), std::size_t(kLength));

  // Closing the line into a ring leaves no output to reach.
  b.feed(line[kLength], line[1]);
  // The added edge runs from the last effect back to the first, which the input still feeds too.
  // The reach then answers zero on both sides instead of going round for ever.
  renderer->setGraph(b.graph);
  EXPECT_FALSE(renderer->render(0, {{"Source", source}}, &error));
  EXPECT_EQ(error, "graph has no output (or contains a cycle)");
  EXPECT_EQ(renderer->inputReach(0), std::make_pair(0.0, 0.0));
}

}  // namespace
}  // namespace nuvrel::rendertest
