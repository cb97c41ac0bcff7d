// How long a render holds its pictures: each until the last node that declared a read of it has
// rendered, so that what a render holds at once follows the graph's width, not its length, and
// the budget counts only that.

#include "RenderTestSupport.h"
#include "engine/model/PixelPool.h"
#include "engine/model/RotoShape.h"
#include "engine/model/RotoShapeText.h"
#include "engine/render/FrameCache.h"

namespace nuvrel::rendertest {
namespace {

using PictureLifetimesTest = RenderTest;

constexpr std::uint64_t kPicture = 8 * 6 * 16;  // one picture of the project, full-float RGBA

// Input -> the nodes made by `make` (each fed by the one before) -> output, at the project's size.
struct Chain {
  const char* what;
  int length;
  // The node at position k (0-based) of the chain.
  std::uint32_t (*make)(GraphBuilder&, int k);
  // The most pictures held at once, by hand from the walk: a picture is held from when it is
  // made until its last reader has rendered, and a node passing its input on holds nothing new.
  std::uint64_t pictures;
  // The most held while a plug-in renders, with its result and the two working copies a built-in
  // keeps (of its input and of its result): what is held before it renders, plus three.
  std::uint64_t whileRendering;
  // With every rendered picture offered to a cache, held to the end: the most held at once, and
  // how many pictures are offered (one per frame a plug-in renders).
  std::uint64_t withOffers;
  std::size_t offers;
};

std::uint32_t gain(GraphBuilder& b, int) { return b.effect("Gain", 1, 2, {{"gain", number(1.0)}}); }

std::uint32_t everyOtherBypassed(GraphBuilder& b, int k) {
  const std::uint32_t id = gain(b, k);
  b.node(id).bypass = k % 2 == 1;
  return id;
}

// A Temporal reading the 4 frames t-2 .. t+1 of a Gain at the end: the Gain renders at 4 times.
std::uint32_t gainsThenTemporal(GraphBuilder& b, int k) { return k == 1 ? b.effect("Temporal") : gain(b, k); }

// The Temporal first, reading 4 source frames, then Gains.
std::uint32_t temporalThenGains(GraphBuilder& b, int k) { return k == 0 ? b.effect("Temporal") : gain(b, k); }

Graph chainGraph(const Chain& c) {
  GraphBuilder b;
  std::vector<std::uint32_t> nodes{b.input()};
  for (int k = 0; k < c.length; ++k) nodes.push_back(c.make(b, k));
  nodes.push_back(b.output());
  b.chain(nodes);
  return b.graph;
}

const Chain kChains[] = {
    // The source and the Gain's picture. While the Gain renders: the source and three. Offered,
    // the Gain's picture is held as before.
    {"one Gain", 1, gain, 2, 4, 2, 1},
    // Gain k's picture is made while Gain k-1's is held; then k-1's goes. Offered, all forty stay:
    // the last is made beside the 39 before it.
    {"forty Gains", 40, gain, 2, 4, 40, 40},
    // Twenty Gains render, each while one picture is held; offered, twenty stay.
    {"forty Gains, every other one bypassed", 40, everyOtherBypassed, 2, 4, 20, 20},
    // The Gain at 8, 9, 10, 11, each source frame gone once its Gain has rendered: 4 Gain pictures,
    // then the Temporal's own. The Gain at 11 renders beside three Gains' pictures and its source,
    // the Temporal beside the four Gains'. Five offers, all held anyway.
    {"a Gain read at four frames", 2, gainsThenTemporal, 5, 7, 5, 5},
    // 4 source frames and the Temporal's picture; the Gains after it hold two at a time. The
    // Temporal renders beside its four frames. Offered, the Temporal's and the thirty Gains' stay.
    {"four source frames, then thirty Gains", 31, temporalThenGains, 5, 7, 31, 31},
};

TEST_F(PictureLifetimesTest, AChainHoldsWhatItsWidthNeedsHoweverLongItIs) {
  for (const Chain& c : kChains) {
    renderer->setGraph(chainGraph(c));
    std::string error;
    const ImagePtr picture = renderCounting(10, &error);
    ASSERT_TRUE(picture) << c.what << ": " << error;
    EXPECT_EQ(renderer->heldPeak, c.pictures * kPicture) << c.what;
    EXPECT_EQ(renderer->picturesNeeded(10).atOnce, c.pictures) << c.what;
    EXPECT_EQ(renderer->picturesNeeded(10).whileRendering, c.whileRendering) << c.what;
    // Still every (node, time) once: no source frame is fetched twice after its picture went.
    for (const auto& [frame, count] : fetched) EXPECT_EQ(count, 1) << c.what << ": frame " << frame;
    fetched.clear();
  }
}

// A render that offers every picture it makes to a cache holds them to the end: the plan counts
// them before anything renders, as the render holds them, and the renderer tells how many bytes of
// them it held.
TEST_F(PictureLifetimesTest, ThePlanCountsThePicturesARenderHoldsForTheCache) {
  const auto everyNode = [](std::uint32_t) { return true; };
  for (const Chain& c : kChains) {
    renderer->setGraph(chainGraph(c));
    EXPECT_EQ(renderer->picturesNeeded(10, 0, everyNode).atOnce, c.withOffers) << c.what;
    EXPECT_GE(renderer->picturesNeeded(10, 0, everyNode).whileRendering, c.withOffers + 1) << c.what;
    RecordingCache cache;
    renderer->cache = &cache;
    std::string error;
    const ImagePtr picture = renderCounting(10, &error);
    renderer->cache = nullptr;
    ASSERT_TRUE(picture) << c.what << ": " << error;
    EXPECT_EQ(renderer->heldPeak, c.withOffers * kPicture) << c.what;
    EXPECT_EQ(cache.stored.size(), c.offers) << c.what;
    EXPECT_EQ(renderer->offeredPeak, c.offers * kPicture) << c.what;
    fetched.clear();
  }
}

// The budget counts what is held at once: exactly that many pictures render, a byte less is
// refused before anything is fetched, naming the count.
TEST_F(PictureLifetimesTest, TheBudgetCountsThePicturesHeldAtOnce) {
  for (const Chain& c : kChains) {
    renderer->setGraph(chainGraph(c));
    for (const bool enough : {true, false}) {
      renderer->pictureBudget = c.pictures * kPicture - (enough ? 0 : 1);
      fetched.clear();
      std::string error;
      const ImagePtr picture = renderCounting(10, &error);
      EXPECT_EQ(picture != nullptr, enough) << c.what << ": " << error;
      if (enough) continue;
      EXPECT_TRUE(fetched.empty()) << c.what;
      EXPECT_EQ(error.rfind("frame 10 needs " + std::to_string(c.pictures) + " pictures of 8x6 at once (", 0),
                0u)
          << c.what << ": " << error;
    }
  }
}

// A host render holds every frame it fetched for the whole render, beside what its plug-ins
// render: while one renders, also its result and the two working copies a built-in keeps (of its
// input and of its result). Counted by hand from the walk; `fetched` is the host's window, which
// may be wider or narrower than the source frames the plan reads.
TEST_F(PictureLifetimesTest, AHostRenderCountsWhatItFetchedAndWhatEachPlugInRendersBesideIt) {
  const struct {
    const char* what;
    Chain chain;
    std::uint64_t fetched;
    std::uint64_t pictures;
  } cases[] = {
      // The source frame handed on: nothing renders.
      {"no node", {"", 0, gain, 0, 0, 0, 0}, 1, 1},
      // The Gain renders beside nothing of its own: its result and two copies.
      {"one Gain", {"", 1, gain, 0, 0, 0, 0}, 1, 1 + 3},
      // The second Gain renders beside the first's picture.
      {"two Gains", {"", 2, gain, 0, 0, 0, 0}, 1, 1 + 1 + 3},
      {"forty Gains", {"", 40, gain, 0, 0, 0, 0}, 1, 1 + 1 + 3},
      // Four source frames t-2 .. t+1, then the Temporal renders beside none of its own.
      {"a Temporal", {"", 1, temporalThenGains, 0, 0, 0, 0}, 4, 4 + 3},
      // The Gain renders beside the Temporal's picture.
      {"a Temporal, then a Gain", {"", 2, temporalThenGains, 0, 0, 0, 0}, 4, 4 + 1 + 3},
      // A Gain at four frames, each beside the Gains' pictures made before it: the last beside
      // three; the Temporal then beside all four.
      {"a Gain read at four frames", {"", 2, gainsThenTemporal, 0, 0, 0, 0}, 4, 4 + 4 + 3},
      // The host's window is wider than the one frame the plan reads: all of it is held.
      {"a wider window", {"", 1, gain, 0, 0, 0, 0}, 6, 6 + 3},
      // Narrower: the plan's four source frames are held however few the window names.
      {"a narrower window", {"", 1, temporalThenGains, 0, 0, 0, 0}, 1, 4 + 3},
  };
  for (const auto& c : cases) {
    renderer->setGraph(chainGraph(c.chain));
    EXPECT_EQ(hostRenderPictures(renderer->picturesNeeded(10), c.fetched), c.pictures) << c.what;
  }
}

// A plug-in's own thread that reads beyond an end of the clip reads that end frame, as the host
// and the editor answer it: the read is judged by the frame it lands on, so that one far beyond
// the end of a short clip is prepared like a near one, and only a read landing farther than the
// render follows (64 frames) is the node's failure. Undeclared at 5 copies the source at 5 and
// adds, from its thread, its input at 5 + "ahead".
TEST_F(PictureLifetimesTest, AReadBeyondTheClipIsJudgedByTheFrameItLandsOn) {
  const struct {
    const char* what;
    double duration;
    double ahead;
    double landed;  // the frame the thread's read gets; -1: none
  } cases[] = {
      {"a near read inside the clip", 100, 3, 8},
      {"far beyond the end of an eight-frame clip", 8, 100, 7},
      {"far before the start", 8, -100, 0},
      {"far beyond the end, landing 64 frames away", 70, 1000, 69},
      {"far beyond the end, landing 65 frames away", 71, 1000, -1},
      {"beyond the end of a long clip, landing 94 frames away", 100, 100, -1},
      {"far away inside a long clip", 1000, 100, -1},
  };
  for (const auto& c : cases) {
    ProjectSettings project = kProject;
    project.duration = c.duration;
    renderer = std::make_unique<GraphRenderer>(catalog);
    renderer->setProject(project);
    renderer->setComputeAllowed(false);
    GraphBuilder b;
    const std::uint32_t reader = b.effect("Undeclared", 1, 0, {{"ahead", number(c.ahead)}});
    b.chain({b.input(), reader, b.output()});
    renderer->setGraph(b.graph);
    std::string error;
    const ImagePtr picture = renderCounting(5, &error);
    ASSERT_TRUE(picture) << c.what << ": " << error;
    std::vector<float> expected = sourceAt(5)->pixels;
    if (c.landed >= 0) {
      const std::vector<float> added = sourceAt(c.landed)->pixels;
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += added[i];
    }
    EXPECT_EQ(picture->pixels, expected) << c.what;
    EXPECT_EQ(renderer->unpreparedReads.empty(), c.landed >= 0) << c.what;
    fetched.clear();
  }
}

// Measured where the pixel arrays are handed out, not by the renderer's own count: a chain of
// forty holds no more arrays at once than a chain of two. Pictures of 320 x 240 are large enough
// to come from the pool that measures them (1.2 MB each).
TEST_F(PictureLifetimesTest, TheMemoryOfALongChainIsThatOfAShortOne) {
  const ProjectSettings large{320, 240, 1.0, 24.0, 100.0};
  renderer->setProject(large);
  const std::uint64_t picture = pictureBytes(large.width, large.height);
  std::map<int, std::size_t> peak;
  for (const int length : {2, 40}) {
    renderer->setGraph(chainGraph({"gains", length, gain, 2, 0, 0, 0}));
    PixelRound round;
    std::string error;
    const ImagePtr out = renderer->render(
        0,
        [&](const std::string&, double) { return std::make_shared<ImageBuffer>(large.width, large.height); },
        &error);
    ASSERT_TRUE(out) << error;
    peak[length] = round.peakBytes();
  }
  // The source and one Gain's picture while the next is made: at most three arrays.
  EXPECT_LE(peak[40], 3 * picture);
  EXPECT_EQ(peak[40], peak[2]);
}

// A frame the cache answers never reads what it declared: those pictures lose that reader as if it
// had rendered, and so do the pictures of the frames that only it would have read. Source -> Gain
// -> Temporal (reading t-1 and t) -> Gain -> Temporal (t-3 .. t) -> output at 10, the second Gain's
// pictures at 7 and 8 in the cache. By hand, pictures held: the two cached; for the second Gain at 9,
// source 8 and the first Gain at 8 (the source goes), source 9 and the Gain at 9 (the source goes),
// the Temporal at 9 (Gain 8 goes: the Temporal at 8 that would read it never renders), the second
// Gain at 9 (the Temporal goes): 4; at 10, source 10 and the first Gain at 10 make 6, then each
// reader lets go of what it read. At most 6, where a Gain 8 kept for the cached frame's reader
// would make it 7.
TEST_F(PictureLifetimesTest, PicturesOnlyACachedFrameWouldHaveReadAreLetGo) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain1 = b.effect("Gain", 1, 2),
                      temporal1 = b.effect("Temporal", 1, 0, {{"back", number(1)}, {"ahead", number(0)}}),
                      gain2 = b.effect("Gain", 1, 2),
                      temporal2 = b.effect("Temporal", 1, 0, {{"back", number(3)}, {"ahead", number(0)}}),
                      out = b.output();
  b.chain({in, gain1, temporal1, gain2, temporal2, out});
  renderer->setGraph(b.graph);
  // It keeps nothing, so that the render holds no picture only to offer it.
  struct AnsweringCache : RecordingCache {
    bool wants(std::uint32_t) const override { return false; }
  } cache;
  cache.known[{gain2, 7.0}] = sourceAt(7);
  cache.known[{gain2, 8.0}] = sourceAt(8);
  renderer->cache = &cache;
  std::string error;
  ASSERT_TRUE(renderCounting(10, &error)) << error;
  renderer->cache = nullptr;
  EXPECT_EQ(fetched, (std::map<double, int>{{8, 1}, {9, 1}, {10, 1}}));
  EXPECT_EQ(renderer->heldPeak, 6 * kPicture);
  EXPECT_TRUE(cache.stored.empty());
}

// A render keeps the pictures it holds within the budget: one that would need more ends before it
// fetches anything, saying how far short the budget is, and one whose pictures turn out larger than
// their count said stops where they outgrow it.
TEST_F(PictureLifetimesTest, ARenderKeepsItsPicturesWithinTheBudgetOrEndsSayingHowFarShort) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), temporal = b.effect("Temporal"), out = b.output();
  b.chain({in, temporal, out});
  renderer->setGraph(b.graph);
  // Frames 8 to 11 of the source and the temporal node's own picture: five of 8 x 6 x 16 bytes.
  const struct {
    const char* what;
    std::uint64_t budget;
    int fetchedSide;  // the size of the pictures fetched: 8 x 6, or twice that either way
    std::string error;
  } cases[] = {
      {"no budget", 0, 1, ""},
      {"a budget of exactly five pictures", 3840, 1, ""},
      {"a budget a byte short", 3839, 1,
       "frame 10 needs 5 pictures of 8x6 at once (4 kB), more than the memory budget of 4 kB: 1 kB short"},
      {"a budget of two pictures", 1536, 1,
       "frame 10 needs 5 pictures of 8x6 at once (4 kB), more than the memory budget of 2 kB: 3 kB short"},
      {"sources four times the size the count took", 3840, 2,
       "frame 10 needs more pictures at once than the memory budget of 4 kB holds"},
  };
  for (const auto& c : cases) {
    renderer->pictureBudget = c.budget;
    int fetches = 0;
    std::string error;
    const ImagePtr picture = renderer->render(
        10,
        [&](const std::string&, double at) {
          ++fetches;
          const ImagePtr made = sourceAt(at);
          if (c.fetchedSide == 1) return made;
          auto large = std::make_shared<ImageBuffer>(kProject.width * 2, kProject.height * 2);
          large->pixels.assign(large->pixels.size(), 0.5f);
          return large;
        },
        &error);
    EXPECT_EQ(picture != nullptr, c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.error.empty())
      EXPECT_EQ(fetches, 4) << c.what;
    else
      EXPECT_LE(fetches, c.fetchedSide == 1 ? 0 : 2) << c.what << ": it stops as soon as it is over";
  }
}

// A read outside the clip is answered with its first or last frame: it is that frame's picture,
// fetched once and counted once. Input -> Temporal reading 30 frames either side -> output; by
// hand, the source frames that exist within the 61 asked for, and the Temporal's own picture.
TEST_F(PictureLifetimesTest, ReadsOutsideTheClipAreItsEndFramesCountedOnce) {
  const struct {
    double clipFrames, frame;
    std::size_t sources;  // 0 .. clip-1 within frame-30 .. frame+30
    double meanTime;      // the average of the times the clip answers for frame-30 .. frame+30
  } cases[] = {
      // Frames 0 (31 times: -30 .. 0), 1, 2, 3 and 4 (27 times: 4 .. 30).
      {5, 0, 5, (1 + 2 + 3 + 4 * 27) / 61.0},
      // 0 (29 times), 1, 2, 3, 4 (29 times): the middle frame.
      {5, 2, 5, 2},
      // One frame: every read is frame 0.
      {1, 0, 1, 0},
      // Frames 0 .. 40, frame 0 standing for -20 .. 0.
      {100, 10, 41, (40 * 41 / 2) / 61.0},
      // Wholly inside: 61 frames around 50.
      {100, 50, 61, 50},
  };
  const ParamMap wide{{"back", number(30)}, {"ahead", number(30)}};
  GraphBuilder b;
  b.chain({b.input(), b.effect("Temporal", 1, 0, wide), b.output()});
  for (const auto& c : cases) {
    const std::string what =
        std::to_string(int(c.clipFrames)) + " frames, at " + std::to_string(int(c.frame));
    ProjectSettings project = kProject;
    project.duration = c.clipFrames;
    renderer->setProject(project);
    renderer->setGraph(b.graph);
    EXPECT_EQ(renderer->picturesNeeded(c.frame).sources, c.sources) << what;
    EXPECT_EQ(renderer->picturesNeeded(c.frame).atOnce, c.sources + 1) << what;
    fetched.clear();
    std::string error;
    const ImagePtr out = renderCounting(c.frame, &error);
    ASSERT_TRUE(out) << what << ": " << error;
    EXPECT_EQ(fetched.size(), c.sources) << what;
    EXPECT_GE(fetched.begin()->first, 0.0) << what;
    EXPECT_LE(fetched.rbegin()->first, c.clipFrames - 1) << what;
    for (const auto& [frame, count] : fetched) EXPECT_EQ(count, 1) << what << ": frame " << frame;
    EXPECT_EQ(renderer->heldPeak, (c.sources + 1) * kPicture) << what;
    // The source is linear in time, so the average is the source at the mean time.
    const ImagePtr expected = sourceAt(c.meanTime);
    for (std::size_t i = 0; i < out->pixels.size(); ++i)
      ASSERT_NEAR(out->pixels[i], expected->pixels[i], 1e-4) << what << ": value " << i;
    // Exactly that many pictures fit the budget, one byte less does not.
    for (const bool enough : {true, false}) {
      renderer->pictureBudget = (c.sources + 1) * kPicture - (enough ? 0 : 1);
      EXPECT_EQ(renderCounting(c.frame, &error) != nullptr, enough) << what << ": " << error;
    }
    renderer->pictureBudget = 0;
  }
  // The reach is what the plug-in asks for, whatever the clip: it is taken to other frames.
  EXPECT_EQ(renderer->inputReach(0), std::make_pair(-30.0, 30.0));
}

// A node's input is read at the node's own time whatever it declares: the host looks at it there,
// and a mask mixes the node's picture with it. The plan holds that read, and the budget counts it.
// Input -> node -> output at 10; by hand: a Gain, masked, holds its source and its picture; a
// Temporal reading frames 7 to 9 holds those three, the source at 10 and its own picture.
TEST_F(PictureLifetimesTest, AnInputIsPlannedAtTheNodesOwnTimeWhereTheHostAndTheMaskReadIt) {
  RotoShape shape;
  shape.set(0.0, rotoRectangle({4.0, 3.0}, 2.0, 1.5));
  const ParamMap masked{{"qmMask:on", number(1)}, {"qmMask:qmRotoShape", text(encodeRotoShape(shape))}};
  const ParamMap switchedOff{{"qmMask:on", number(0)}, {"qmMask:qmRotoShape", text(encodeRotoShape(shape))}};
  auto with = [](ParamMap params, const ParamMap& more) {
    params.insert(more.begin(), more.end());
    return params;
  };
  const ParamMap before{{"back", number(3)}, {"ahead", number(-1)}};
  const struct {
    const char* what;
    const char* plugin;
    ParamMap params;
    std::uint64_t pictures;
    std::map<double, int> fetched;
  } cases[] = {
      {"a masked Gain", "Gain", masked, 2, {{10, 1}}},
      {"a Temporal reading before its time", "Temporal", before, 5, {{7, 1}, {8, 1}, {9, 1}, {10, 1}}},
      {"the same Temporal masked", "Temporal", with(before, masked), 5, {{7, 1}, {8, 1}, {9, 1}, {10, 1}}},
      {"the same Temporal, its mask switched off",
       "Temporal",
       with(before, switchedOff),
       5,
       {{7, 1}, {8, 1}, {9, 1}, {10, 1}}},
  };
  for (const auto& c : cases) {
    GraphBuilder b;
    const std::uint32_t node = b.effect(c.plugin, 1, c.plugin == std::string("Gain") ? 2 : 0, c.params);
    b.chain({b.input(), node, b.output()});
    renderer->setGraph(b.graph);
    ASSERT_EQ(renderer->maskInstance(node) != nullptr, c.params.count("qmMask:on") != 0) << c.what;
    EXPECT_EQ(renderer->picturesNeeded(10).atOnce, c.pictures) << c.what;
    fetched.clear();
    std::string error;
    ASSERT_TRUE(renderCounting(10, &error)) << c.what << ": " << error;
    EXPECT_EQ(fetched, c.fetched) << c.what;
    EXPECT_EQ(renderer->heldPeak, c.pictures * kPicture) << c.what;
    // A byte short of them is refused before anything is fetched.
    renderer->pictureBudget = c.pictures * kPicture - 1;
    fetched.clear();
    EXPECT_FALSE(renderCounting(10, &error)) << c.what;
    EXPECT_EQ(error.rfind("frame 10 needs " + std::to_string(c.pictures) + " pictures of 8x6 at once (", 0),
              0u)
        << c.what << ": " << error;
    EXPECT_TRUE(fetched.empty()) << c.what;
    renderer->pictureBudget = 0;
  }
}

// A node's roto mask renders its matte with a plug-in of its own while the node's picture is held:
// the room a render leaves while plug-ins render counts the matte beside that picture, and the
// host's pre-check (one source frame fetched) with it. By hand, at 10: a Gain renders beside the
// source its result and its two working copies (1 + 3); masked, its picture is held while the mask
// renders the matte and keeps two copies of its own (1 + 4). A Temporal reading 7 to 10 renders
// beside four sources. Two masked Gains: the second renders beside the first's picture, the source
// gone, and the host still holds the frame it fetched.
TEST_F(PictureLifetimesTest, AMasksMatteIsCountedBesideTheNodesPicture) {
  RotoShape shape;
  shape.set(0.0, rotoRectangle({4.0, 3.0}, 2.0, 1.5));
  const ParamMap masked{{"qmMask:on", number(1)}, {"qmMask:qmRotoShape", text(encodeRotoShape(shape))}};
  const ParamMap switchedOff{{"qmMask:on", number(0)}, {"qmMask:qmRotoShape", text(encodeRotoShape(shape))}};
  ParamMap temporal{{"back", number(3)}, {"ahead", number(-1)}};
  temporal.insert(masked.begin(), masked.end());
  const struct {
    const char* what;
    std::vector<std::pair<const char*, ParamMap>> nodes;
    std::size_t whileRendering, renderedWhileRendering, host;
  } cases[] = {
      {"a Gain", {{"Gain", {}}}, 4, 3, 4},
      {"a masked Gain", {{"Gain", masked}}, 5, 4, 5},
      {"a Gain, its mask switched off", {{"Gain", switchedOff}}, 4, 3, 4},
      {"a masked Temporal reading four frames", {{"Temporal", temporal}}, 8, 4, 8},
      {"two masked Gains", {{"Gain", masked}, {"Gain", masked}}, 5, 5, 6},
  };
  for (const auto& c : cases) {
    GraphBuilder b;
    std::vector<std::uint32_t> chain{b.input()};
    for (const auto& [plugin, params] : c.nodes)
      chain.push_back(b.effect(plugin, 1, plugin == std::string("Gain") ? 2 : 0, params));
    chain.push_back(b.output());
    b.chain(chain);
    renderer->setGraph(b.graph);
    const PictureCount count = renderer->picturesNeeded(10);
    EXPECT_EQ(count.whileRendering, c.whileRendering) << c.what;
    EXPECT_EQ(count.renderedWhileRendering, c.renderedWhileRendering) << c.what;
    EXPECT_EQ(hostRenderPictures(count, 1), c.host) << c.what;
    std::string error;
    EXPECT_TRUE(renderCounting(10, &error)) << c.what << ": " << error;
  }
}

// Pictures held only to offer them to the cache give way when the render would not fit the budget
// with them: the render goes on without offering any. Input -> three Gains (x2 each) -> output at
// 10, a cache that keeps every node: by hand, the render itself holds two pictures at once, and
// with the offers the three Gains' pictures by the end.
TEST_F(PictureLifetimesTest, OffersToTheCacheGiveWayToTheRenderAtTheBudget) {
  GraphBuilder b;
  b.chain({b.input(), b.effect("Gain", 1, 2), b.effect("Gain", 1, 2), b.effect("Gain", 1, 2), b.output()});
  renderer->setGraph(b.graph);
  ASSERT_EQ(renderer->picturesNeeded(10).atOnce, 2u);
  // With room to leave beside the pictures held (a plug-in's working copies, the process's other
  // memory), the offers give way once they would take any of it: the third Gain's offer holds 3
  // pictures, and with 1 to leave that needs 4.
  const struct {
    const char* what;
    std::uint64_t budget, room;
    std::size_t offered;
  } cases[] = {
      {"no budget", 0, 0, 3},
      {"room for the offers", 3 * kPicture, 0, 3},
      {"room for the render alone", 2 * kPicture, 0, 0},
      {"room for the offers and what to leave beside them", 4 * kPicture, kPicture, 3},
      {"room for the offers, not for what to leave beside them", 3 * kPicture, kPicture, 0},
  };
  for (const auto& c : cases) {
    RecordingCache cache;
    renderer->cache = &cache;
    renderer->pictureBudget = c.budget;
    renderer->offerRoom = c.room;
    std::string error;
    const ImagePtr out = renderCounting(10, &error);
    renderer->cache = nullptr;
    ASSERT_TRUE(out) << c.what << ": " << error;
    EXPECT_EQ(out->pixels, scaled(*sourceAt(10), 8.0f)) << c.what;
    EXPECT_EQ(cache.stored.size(), c.offered) << c.what;
  }
  renderer->pictureBudget = 0;
  renderer->offerRoom = 0;
}

// Where the budget is of the process's own memory, the offers also give way to what the process
// holds as measured while the render goes on: once that and the render's next step would pass the
// whole budget. The same three Gains; a budget with room for every offer by count.
TEST_F(PictureLifetimesTest, OffersToTheCacheGiveWayToWhatTheProcessHoldsAsMeasured) {
  GraphBuilder b;
  b.chain({b.input(), b.effect("Gain", 1, 2), b.effect("Gain", 1, 2), b.effect("Gain", 1, 2), b.output()});
  renderer->setGraph(b.graph);
  constexpr std::uint64_t kWhole = 1000000;
  const struct {
    const char* what;
    std::uint64_t whole;
    bool measured;
    std::uint64_t resident, step;
    std::size_t offered;
  } cases[] = {
      {"the process and the next step within the whole", kWhole, true, 900000, 100000, 3},
      {"a byte past it with the next step", kWhole, true, 900001, 100000, 0},
      {"the process past it alone", kWhole, true, 1000001, 0, 0},
      {"the process cannot tell", kWhole, true, 0, 100000, 3},
      {"no whole budget", 0, true, 900001, 100000, 3},
      {"nothing to measure with", kWhole, false, 900001, 100000, 3},
  };
  for (const auto& c : cases) {
    RecordingCache cache;
    renderer->cache = &cache;
    renderer->pictureBudget = 3 * kPicture;
    renderer->wholeBudget = c.whole;
    renderer->offerStep = c.step;
    int readings = 0;
    if (c.measured)
      renderer->residentReader = [&readings, &c] {
        ++readings;
        return c.resident;
      };
    else
      renderer->residentReader = nullptr;
    std::string error;
    const ImagePtr out = renderCounting(10, &error);
    renderer->cache = nullptr;
    ASSERT_TRUE(out) << c.what << ": " << error;
    EXPECT_EQ(out->pixels, scaled(*sourceAt(10), 8.0f)) << c.what;
    EXPECT_EQ(cache.stored.size(), c.offered) << c.what;
    // Measured only while there are offers to give up, and only with a whole budget.
    if (c.whole == 0 || !c.measured) {
      EXPECT_EQ(readings, 0) << c.what;
    }
    if (c.offered == 0) {
      EXPECT_EQ(readings, 1) << c.what;
    }
  }
  renderer->pictureBudget = 0;
  renderer->wholeBudget = 0;
  renderer->offerStep = 0;
  renderer->residentReader = nullptr;
}

// A plug-in's own thread that reads a picture the render has not prepared, or has let go after its
// last declared reader, gets nothing: the render learns the read and renders the frame again with
// it prepared, so the picture comes out whole; a read it cannot learn (farther than it follows) is
// the node's failure, and its picture is kept from the cache. Undeclared at 5 copies the source
// at 5 and adds, from its thread, its input at 5 + "ahead".
TEST_F(PictureLifetimesTest, AReadFromAPlugInsThreadThatFindsNothingRendersTheFrameAgainOrSaysSo) {
  struct Built {
    Graph graph;
    std::uint32_t reader;  // the Undeclared node
  };
  auto alone = [](double ahead) {
    GraphBuilder b;
    const std::uint32_t reader = b.effect("Undeclared", 1, 0, {{"ahead", number(ahead)}});
    b.chain({b.input(), reader, b.output()});
    return Built{b.graph, reader};
  };
  // Source -> Gain (x2); the Gain feeds a Temporal reading 5 to 8 and the Undeclared; a Merge lays
  // the Undeclared over the Temporal. The Temporal renders first and lets go of the Gain at 8
  // before the Undeclared's thread reads it.
  auto letGo = [] {
    GraphBuilder b;
    const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2),
                        temporal = b.effect("Temporal", 1, 0, {{"back", number(0)}, {"ahead", number(3)}}),
                        reader = b.effect("Undeclared"), merge = b.effect("com.quenmark.Merge"),
                        out = b.output();
    b.chain({in, gain, temporal, merge, out}).feed(gain, reader).feed(reader, merge, "Foreground");
    return Built{b.graph, reader};
  };
  // The Undeclared's input at 5 plus, when it got it, its input at `later`; the Gain scales
  // colour, not alpha.
  auto sum = [](float gain, double later) {
    std::vector<float> v = scaled(*sourceAt(5), gain);
    if (later >= 0) {
      const std::vector<float> added = scaled(*sourceAt(later), gain);
      for (std::size_t i = 0; i < v.size(); ++i) v[i] += added[i];
    }
    return v;
  };
  const struct {
    const char* what;
    Built built;
    std::vector<float> reader;  // the Undeclared's picture at 5
    std::string failure;        // what its failure says, after the node's names; empty: none
  } cases[] = {
      {"a frame never prepared", alone(3), sum(1, 8), ""},
      {"a picture let go after its last declared reader", letGo(), sum(2, 8), ""},
      {"a read farther than the render follows", alone(100), sum(1, -1),
       ": a thread of its own read its input \"Source\" 100 frames ahead, which it does not declare, and "
       "got nothing: its picture lacks that input"},
  };
  for (const auto& c : cases) {
    renderer = std::make_unique<GraphRenderer>(catalog);
    renderer->setProject(kProject);
    renderer->setComputeAllowed(false);
    renderer->setGraph(c.built.graph);
    RecordingCache cache;
    renderer->cache = &cache;
    std::string error;
    ASSERT_TRUE(renderCounting(5, &error)) << c.what << ": " << error;
    renderer->cache = nullptr;
    if (c.failure.empty()) {
      EXPECT_TRUE(renderer->renderFailures.empty())
          << c.what << ": " << renderer->renderFailures.begin()->second;
      EXPECT_TRUE(renderer->unpreparedReads.empty()) << c.what;
      const auto offered = cache.last.find({c.built.reader, 5.0});
      ASSERT_NE(offered, cache.last.end()) << c.what;
      EXPECT_EQ(offered->second->pixels, c.reader) << c.what;
    } else {
      EXPECT_EQ(renderer->unpreparedReads, std::set<std::uint32_t>{c.built.reader}) << c.what;
      ASSERT_NE(renderer->renderFailures.find(c.built.reader), renderer->renderFailures.end()) << c.what;
      const std::string& told = renderer->renderFailures[c.built.reader];
      EXPECT_TRUE(told.size() > c.failure.size() &&
                  told.compare(told.size() - c.failure.size(), std::string::npos, c.failure) == 0)
          << c.what << ": " << told;
      EXPECT_EQ(renderer->status(c.built.reader).state, NodeState::RenderFailed) << c.what;
      EXPECT_EQ(cache.stored.find({c.built.reader, 5.0}), cache.stored.end())
          << c.what << ": kept from the cache";
    }
    fetched.clear();
  }
}

}  // namespace
}  // namespace nuvrel::rendertest
