#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AvxHostFakes.h"
#include "EditorFixture.h"
#include "engine/editor/core/AvxFrameSource.h"
#include "engine/image/PixelFormats.h"
#include "engine/model/PixelPool.h"
#include "engine/model/StateBlob.h"

namespace nuvrel::editor::testing {
namespace {

using Clock = AvxFrameSource::Clock;
constexpr const char* kTwoField = "Whole frame, two-field request (Avid SDK sample)";
constexpr const char* kProgressive = "Whole frame, progressive request";
constexpr const char* kSourceMedia = "Source media at full resolution";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AvxFrameSourceTest : public ::testing::Test {
 protected:
  AvxFrameSourceTest() { effect->addInputs(1); }

  // A frame source whose clock the test moves; the render field is 1, so the render-context mode
  // asks for something the two-field request does not.
  AvxFrameSource& open(bool composite = false, std::uint64_t memoryBudget = 0) {
    AvxFrameSourceFacts facts;
    facts.renderField = 1;
    facts.composite = composite;
    facts.memoryBudget = memoryBudget;
    facts.timecodeText = "source timecode: not available";
    source = std::make_unique<AvxFrameSource>(effect.get(), facts, [this] { return now; });
    return *source;
  }
  ScriptedInput& input(int i = 0) { return *effect->inputs[std::size_t(i)]; }
  void wait(double seconds) {
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  int framedRequests() { return input().requests[0] + input().requests[1] + input().requests[2]; }
  // Requests of the framed modes other than the one in use: the retries.
  int retryRequests(int inUse) {
    int count = 0;
    for (int mode = 0; mode < 3; ++mode)
      if (mode != inUse) count += input().requests[std::size_t(mode)];
    return count;
  }

  TemporaryHome home;
  AcfRef<ScriptedEffect> effect{new ScriptedEffect()};
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  std::unique_ptr<AvxFrameSource> source;
};

// A layer keeps fetched frames and has pictures made ahead within the editor's budget: at most a
// sixteenth of it (and never more than 24 frames or 512 MiB), always one frame, and made ahead as
// many as it keeps and two more, at most six; where it keeps a single frame, one more (a third
// frame would hold three times its share). Frames by hand: HD 1920 x 1080 x 16 = 33177600
// bytes, 4K four times that; a 2 GiB group's budget 536870912, this size of machine's 6317585408,
// the most 8 GiB, the least 256 MiB.
TEST(FetchRoomTest, ALayerKeepsASixteenthOfTheBudget) {
  constexpr std::size_t kHd = 33177600, k4k = 4 * kHd;
  const struct {
    std::uint64_t budget;
    std::size_t frameBytes;
    FetchRoom room;
  } cases[] = {
      // 33554432 bytes: one HD frame, and one more made ahead to read the next into.
      {536870912, kHd, {1, 33554432, 2}},
      // 394849088 bytes: 11 HD frames, 2 at 4K.
      {6317585408, kHd, {11, 394849088, 6}},
      {6317585408, k4k, {2, 394849088, 4}},
      // 512 MiB: 16 HD frames, 4 at 4K.
      {std::uint64_t(8) << 30, kHd, {16, 536870912, 6}},
      {std::uint64_t(8) << 30, k4k, {4, 536870912, 6}},
      // 16 MiB is less than one 4K frame: that one is kept all the same.
      {std::uint64_t(256) << 20, k4k, {1, k4k, 2}},
      // Small frames: 24 at most.
      {6317585408, 768, {24, 394849088, 6}},
      {6317585408, 0, {24, 536870912, 6}},
  };
  for (const auto& c : cases) {
    const FetchRoom room = fetchRoom(c.budget, c.frameBytes);
    EXPECT_EQ(room.frames, c.room.frames) << c.budget << " / " << c.frameBytes;
    EXPECT_EQ(room.bytes, c.room.bytes) << c.budget << " / " << c.frameBytes;
    EXPECT_EQ(room.madeAhead, c.room.madeAhead) << c.budget << " / " << c.frameBytes;
  }
}

TEST_F(AvxFrameSourceTest, AutomaticChoiceFollowsWhatTheHostDelivers) {
  using D = Delivers;
  struct Case {
    const char* what;
    std::array<Delivers, 4> delivers;
    int mode;  // -1: no picture at all
    bool pending;
    const char* info;     // in `info`
    const char* warning;  // in `frameWarning`; "" for none
  };
  const Case cases[] = {
      {"clean two-field frames",
       {D::Clean, D::Clean, D::Clean, D::Clean},
       0,
       false,
       " | frames: Whole frame, two-field request (Avid SDK sample) (automatic)",
       ""},
      {"only the progressive request is whole",
       {D::LineDoubled, D::Clean, D::Nothing, D::Clean},
       1,
       false,
       " | frames: Whole frame, progressive request (automatic) | not used: Whole frame, two-field request "
       "(Avid "
       "SDK sample) (line-doubled)",
       ""},
      {"no framed picture",
       {D::Nothing, D::Nothing, D::Nothing, D::Clean},
       3,
       true,
       " | frames: Source media at full resolution (automatic) for now: no framed picture yet, tried again "
       "on the "
       "next frames",
       "Frames: source media (Media Composer gave no framed picture): framing and color adapters may differ "
       "from "
       "the Record monitor."},
      {"framed pictures all line-doubled",
       {D::LineDoubled, D::LineDoubled, D::LineDoubled, D::Clean},
       3,
       false,
       " | not used: Whole frame, two-field request (Avid SDK sample) (line-doubled), Whole frame, "
       "progressive "
       "request (line-doubled), Render context field (line-doubled)",
       "(Media Composer's framed pictures are line-doubled)"},
      {"nothing at all", {D::Nothing, D::Nothing, D::Nothing, D::Nothing}, -1, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    effect->inputs.clear();
    effect->addInputs(1);
    input().delivers = c.delivers;
    AvxFrameSource& frames = open();
    const ImagePtr picture = frames.frame(5);
    EXPECT_EQ(picture != nullptr, c.mode >= 0);
    EXPECT_EQ(frames.layerMode(0), c.mode);
    EXPECT_EQ(frames.layerPending(0), c.pending);
    if (picture) {
      EXPECT_EQ(picture->width, 96);
      EXPECT_EQ(picture->height, 54);
      EXPECT_FALSE(isLineDoubled(*picture));
    }
    EXPECT_TRUE(has(frames.info(), c.info)) << frames.info();
    EXPECT_TRUE(has(frames.info(), "Avid frame 96x54, display aspect 1.778, project 96x54")) << frames.info();
    EXPECT_TRUE(has(frames.info(), " | source timecode: not available")) << frames.info();
    if (*c.warning)
      EXPECT_TRUE(has(frames.frameWarning(), c.warning)) << frames.frameWarning();
    else
      EXPECT_EQ(frames.frameWarning(), "");
  }
  EXPECT_EQ(
      avxLogCount("Zelvo window input 0: no framed picture on frame 5: source media for now; the framed "
                  "modes are tried again on the next 30 frames"),
      1);
}

TEST_F(AvxFrameSourceTest, SourceMediaRetriesTheFramedModesOnTheClock) {
  using D = Delivers;
  struct Case {
    const char* what;
    int framedFrom;  // the progressive request's first clean answer; -1 never
    bool lineDoubled;
    int tries;  // retries until the layer settles
    int mode;
    const char* log;
  };
  const Case cases[] = {
      {"framed pictures arrive", 3, false, 3, 1,
       "Zelvo window input 0: a framed picture on frame 7 after 3 tries: switched from source media to Whole "
       "frame, "
       "progressive request"},
      {"framed pictures arrive at once", 1, false, 1, 1, "after 1 try: switched from source media to"},
      {"they arrive line-doubled", 2, true, 2, 3,
       "Zelvo window input 0: framed pictures on frame 4 are line-doubled: source media kept | not used: "
       "Whole "
       "frame, progressive request (line-doubled)"},
      {"they never arrive", -1, false, 30, 3,
       "Zelvo window input 0: still no framed picture after 30 tries: source media kept for this window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    effect->inputs.clear();
    effect->length = 200;
    effect->addInputs(1);
    input().delivers = {D::Nothing, D::Nothing, D::Nothing, D::Clean};
    if (c.framedFrom >= 0) {
      input().changeAt[1] = c.framedFrom;
      input().later[1] = c.lineDoubled ? D::LineDoubled : D::Clean;
    }
    AvxFrameSource& frames = open();
    ASSERT_NE(frames.frame(0), nullptr);
    ASSERT_EQ(frames.layerMode(0), 3);
    const int generation = frames.frameGeneration();
    // Retries come at most every quarter second, whatever the number of frames asked for.
    int frame = 0;
    for (int retry = 1; retry <= c.tries; ++retry) {
      const int before = framedRequests();
      ASSERT_NE(frames.frame(++frame), nullptr);
      EXPECT_GT(framedRequests(), before) << "retry " << retry;
      if (retry == c.tries) break;
      const int between = framedRequests();
      frames.frame(++frame);
      wait(0.2);
      frames.frame(++frame);
      EXPECT_EQ(framedRequests(), between) << "no retry before a quarter second, after retry " << retry;
      wait(0.05);
    }
    EXPECT_EQ(frames.layerMode(0), c.mode);
    EXPECT_FALSE(frames.layerPending(0));
    EXPECT_EQ(avxLogCount(c.log), 1) << c.log;
    const bool switched = c.mode != 3;
    EXPECT_EQ(frames.frameGeneration(), generation + (switched ? 1 : 0));
    if (switched) {
      EXPECT_EQ(frames.cachedFrames(0), std::vector<int>{frame}) << "the source media pictures are dropped";
      EXPECT_EQ(frames.frameWarning(), "");
    }
    // Settled: more time and frames ask the framed modes nothing more.
    const int settled = retryRequests(c.mode);
    for (int k = 0; k < 5; ++k) {
      wait(1.0);
      ASSERT_NE(frames.frame(++frame), nullptr);
    }
    EXPECT_EQ(retryRequests(c.mode), settled);
  }
}

TEST_F(AvxFrameSourceTest, AModeChosenInTheMenuIsNeverReplaced) {
  input().delivers = {Delivers::LineDoubled, Delivers::Clean, Delivers::Clean, Delivers::Clean};
  AvxFrameSource& frames = open();
  frames.setFetchMode(0);
  const ImagePtr picture = frames.frame(4);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(isLineDoubled(*picture)) << "no line-doubled replacement for a chosen mode";
  EXPECT_EQ(input().requests[1], 0);
  EXPECT_TRUE(has(frames.info(), " | frames: Whole frame, two-field request (Avid SDK sample)"));
  EXPECT_FALSE(has(frames.info(), "(automatic)"));
  EXPECT_EQ(avxLogCount(std::string("Zelvo window: frames chosen in the viewer menu: ") + kTwoField), 1);

  frames.setFetchMode(3);
  ASSERT_NE(frames.frame(4), nullptr);
  EXPECT_EQ(
      frames.frameWarning(),
      "Frames: source media (chosen in the viewer menu): framing and color adapters may differ from the "
      "Record monitor.");
  for (const int outside : {7, -5}) {
    frames.setFetchMode(outside);
    EXPECT_EQ(frames.fetchMode(), -1);
    EXPECT_EQ(frames.frameWarning(), "") << "the menu's reason goes with its choice";
  }
  EXPECT_EQ(avxLogCount("Zelvo window: frames chosen in the viewer menu: automatic"), 2);
  ASSERT_NE(frames.frame(4), nullptr);
  EXPECT_EQ(frames.layerMode(0), 1);
}

TEST_F(AvxFrameSourceTest, ALineDoubledFrameIsReplacedByAnotherFramedMode) {
  input().doubledFrames = {7};
  input().delivers = {Delivers::Clean, Delivers::Clean, Delivers::Clean, Delivers::Clean};
  AvxFrameSource& frames = open();
  ASSERT_NE(frames.frame(6), nullptr);
  const ImagePtr doubled = frames.frame(7);
  ASSERT_NE(doubled, nullptr);
  EXPECT_FALSE(isLineDoubled(*doubled));
  EXPECT_EQ(frames.layerMode(0), 0) << "the layer keeps its mode";
  EXPECT_EQ(avxLogCount(std::string("Zelvo window input 0: frame 7 line-doubled with ") + kTwoField + ": " +
                        kProgressive + " used for it (and for any such frame)"),
            1);
  // Where every framed mode doubles the frame, it is kept as it came.
  input().doubledFrames = {7, 9};
  input().delivers = {Delivers::Clean, Delivers::LineDoubled, Delivers::LineDoubled, Delivers::Clean};
  const ImagePtr kept = frames.frame(9);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(isLineDoubled(*kept));
  EXPECT_EQ(avxLogCount("frame 9 line-doubled with " + std::string(kTwoField) +
                        ", and with every other framed mode: kept as it is"),
            1);
}

TEST_F(AvxFrameSourceTest, CacheKeepsTwentyFourFramesDroppingTheLowest) {
  AvxFrameSource& frames = open();
  for (int frame = 24; frame >= 1; --frame) ASSERT_NE(frames.frame(frame), nullptr);
  std::vector<int> expected;
  for (int frame = 1; frame <= 24; ++frame) expected.push_back(frame);
  EXPECT_EQ(frames.cachedFrames(0), expected);
  const int requests = input().totalRequests;
  EXPECT_EQ(frames.frame(24), frames.frame(24)) << "a cached frame is the same picture";
  EXPECT_EQ(input().totalRequests, requests);
  // The 25th frame pushes out frame 1, the lowest, though frame 24 was fetched first.
  ASSERT_NE(frames.frame(0), nullptr);
  expected.erase(expected.begin());
  expected.insert(expected.begin(), 0);
  EXPECT_EQ(frames.cachedFrames(0), expected);
  // Frames outside the clip never reach the host; missing frames are not cached.
  EXPECT_EQ(frames.frame(-1), nullptr);
  EXPECT_EQ(frames.frame(48), nullptr);
  EXPECT_EQ(input().totalRequests, requests + 1);
  input().delivers[0] = Delivers::Nothing;
  EXPECT_EQ(frames.frame(30), nullptr);
  EXPECT_EQ(frames.cachedFrames(0).size(), 24u);
  EXPECT_EQ(frames.inputFrame("Foreground", 3), nullptr) << "a filter has no foreground";
}

// The layers' pictures are stated as held beside the render cache, which leaves room for them:
// one picture is 96 x 54 pixels of four floats, 82944 bytes.
TEST_F(AvxFrameSourceTest, TheLayersPicturesAreStatedAsHeld) {
  constexpr std::size_t kPicture = 96 * 54 * 16;
  AvxFrameSource& frames = open();
  const struct {
    const char* what;
    std::function<void()> act;
    std::size_t pictures;
  } steps[] = {
      // Six pictures are made ahead for the first frames to be read into.
      {"opened", [] {}, 6},
      {"three frames, read into three of them",
       [&] {
         for (int f = 0; f < 3; ++f) frames.frame(f);
       },
       6},
      {"a cached frame again", [&] { frames.frame(1); }, 6},
      {"a frame the host does not have",
       [&] {
         input().delivers[0] = Delivers::Nothing;
         frames.frame(9);
         input().delivers[0] = Delivers::Clean;
       },
       6},
      // The last picture the cache let go of is kept to read the next frame into.
      {"thirty frames, twenty-four kept and one to read into",
       [&] {
         for (int f = 0; f < 30; ++f) frames.frame(f);
       },
       25},
      {"a mode chosen in the menu empties the cache but for six to read into",
       [&] { frames.setFetchMode(1); }, 6},
      {"one frame with that mode, read into one of them", [&] { frames.frame(4); }, 6},
      {"the frame source closed", [&] { source.reset(); }, 0},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(heldPictureBytes(), step.pictures * kPicture) << step.what;
  }
}

// Large frames are kept only up to half a GiB a layer, and no more than a sixteenth of the
// editor's budget: at 1536 x 1024 (24 MiB a picture) and a budget of 8 GiB or more that is 21
// frames, not 24, the lowest going first as ever; one more is held to read the next frame into.
// Under this size of machine's budget, 6317585408 bytes, a sixteenth is 394849088 bytes: 15 frames.
TEST_F(AvxFrameSourceTest, LargeFramesAreKeptUpToHalfAGigabyteAndASixteenthOfTheBudget) {
  const struct {
    std::uint64_t budget;
    int lowest;
  } cases[] = {{std::uint64_t(8) << 30, 4}, {std::uint64_t(16) << 30, 4}, {6317585408, 10}};
  for (const auto& c : cases) {
    effect = AcfRef<ScriptedEffect>(new ScriptedEffect());
    effect->width = 1536;
    effect->height = 1024;
    effect->addInputs(1);
    AvxFrameSource& frames = open(false, c.budget);
    for (int frame = 0; frame < 25; ++frame) ASSERT_NE(frames.frame(frame), nullptr) << frame;
    std::vector<int> expected;
    for (int frame = c.lowest; frame < 25; ++frame) expected.push_back(frame);
    EXPECT_EQ(frames.cachedFrames(0), expected) << c.budget;
    EXPECT_EQ(heldPictureBytes(), std::size_t(25 - c.lowest + 1) * 24 * 1024 * 1024) << c.budget;
    source.reset();
  }
}

// Pixels of `picture` that differ from what the scripted host draws for `frame` in an image
// `imageWidth` wide, centred in the frame: red from the line (counted from the top), green from the
// column, blue from the frame, opaque; opaque black beside a narrower image.
std::size_t wrongPixels(const ImageBuffer& picture, int frame, int imageWidth) {
  const int left = (picture.width - imageWidth) / 2;
  std::size_t wrong = 0;
  for (int row = 0; row < picture.height; ++row) {
    const int line = picture.height - 1 - row;
    for (int x = 0; x < picture.width; ++x) {
      const int column = x - left;
      const bool inside = column >= 0 && column < imageWidth;
      const float want[4] = {inside ? float((line * 7919) % 101) / 101.0f : 0.0f,
                             inside ? float(column) / float(imageWidth) : 0.0f,
                             inside ? float(frame % 10) / 10.0f : 0.0f, 1.0f};
      const float* p = picture.at(x, row);
      for (int c = 0; c < 4; ++c) wrong += std::fabs(p[c] - want[c]) > 1e-5f;
    }
  }
  return wrong;
}

// Frames are read into pictures the cache let go of: each shows its own frame and nothing of the
// one before, also a narrower picture whose bars beside it are not drawn by the host. A picture
// someone still holds (a viewer, a tracker) is never written again.
TEST_F(AvxFrameSourceTest, ReusedPicturesShowOnlyTheirOwnFrame) {
  AvxFrameSource& frames = open();
  const ImagePtr kept = frames.frame(1);
  ASSERT_NE(kept, nullptr);
  for (int frame = 2; frame < 40; ++frame) {
    const int width = frame < 30 ? 96 : 48;
    input().imageWidth = width;
    const ImagePtr picture = frames.frame(frame);
    ASSERT_NE(picture, nullptr) << frame;
    EXPECT_EQ(wrongPixels(*picture, frame, width), 0u) << "frame " << frame;
  }
  EXPECT_EQ(frames.cachedFrames(0).front(), 16) << "frames were let go of";
  EXPECT_EQ(wrongPixels(*kept, 1, 96), 0u) << "a picture held elsewhere keeps its frame";
}

// A picture the cache lets go of while another holder (the renderer, until its worker has taken the
// frame in) still has it is not written meanwhile, and the first frame fetched after that holder
// lets go is read into it instead of fresh memory.
TEST_F(AvxFrameSourceTest, APictureLetGoOfWhileHeldIsReadIntoOnceItComesBack) {
  AvxFrameSource& frames = open();
  ImagePtr held = frames.frame(1);
  ASSERT_NE(held, nullptr);
  const ImageBuffer* const kept = held.get();
  for (int frame = 2; frame < 30; ++frame) {
    const ImagePtr picture = frames.frame(frame);
    ASSERT_NE(picture, nullptr) << frame;
    EXPECT_NE(picture.get(), kept) << "frame " << frame << " read into a picture still held";
  }
  ASSERT_EQ(frames.cachedFrames(0).front(), 6) << "frame 1 was let go of";
  EXPECT_EQ(wrongPixels(*held, 1, 96), 0u);
  held.reset();
  const ImagePtr next = frames.frame(30);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next.get(), kept);
  EXPECT_EQ(wrongPixels(*next, 30, 96), 0u);
}

// Fetching waits for nothing: a source whose first pictures are still being made says so for the
// editor to ask again on a later frame, and is ready once one is at hand; a source with nothing to
// make is ready at once.
TEST_F(AvxFrameSourceTest, ReadyToFetchOnceAPictureIsAtHand) {
  AvxFrameSource& frames = open();
  while (!frames.readyToFetch()) std::this_thread::yield();
  EXPECT_NE(frames.frame(0), nullptr);
  effect = AcfRef<ScriptedEffect>(new ScriptedEffect());  // no inputs
  EXPECT_TRUE(open().readyToFetch());
}

TEST_F(AvxFrameSourceTest, WithoutTheLaterInputSourceMediaFailsAndSaysWhyOnce) {
  effect->inputs.clear();
  effect->addInputs(1, false);
  AvxFrameSource& frames = open();
  frames.setFetchMode(3);
  EXPECT_EQ(frames.frame(1), nullptr);
  EXPECT_EQ(frames.frame(2), nullptr);
  EXPECT_EQ(avxLogCount(std::string("Zelvo window input 0: frame 1 not delivered with ") + kSourceMedia +
                        " (this Media Composer has no GetImageFullRez); asked again later"),
            1);
  EXPECT_EQ(avxLogCount("not delivered with"), 1);
}

TEST_F(AvxFrameSourceTest, CompositeLayersAreFetchedApart) {
  effect->addInputs(1);
  effect->inputs[1]->delivers = {Delivers::Nothing, Delivers::Clean, Delivers::Clean, Delivers::Clean};
  AvxFrameSource& frames = open(true);
  ASSERT_NE(frames.frame(2), nullptr);
  ASSERT_NE(frames.inputFrame("Foreground", 2), nullptr);
  EXPECT_EQ(frames.layerMode(0), 0);
  EXPECT_EQ(frames.layerMode(1), 1);
  EXPECT_TRUE(has(frames.info(), " | input 0 (Background): image "));
  EXPECT_TRUE(has(frames.info(), " | input 1 (Foreground): image "));
}

TEST_F(AvxFrameSourceTest, ClipFactsAreSanitised) {
  struct Case {
    double rate, expected;
  };
  for (const Case& c : {Case{0.0, 24.0}, Case{1.0, 24.0}, Case{241.0, 24.0}, Case{300.0, 24.0},
                        Case{29.97, 29.97}, Case{240.5, 240.5}}) {
    effect->rate = c.rate;
    EXPECT_DOUBLE_EQ(open().frameRate(), c.expected) << c.rate;
  }
  effect->width = 0;
  EXPECT_EQ(open().frameSize(), std::make_pair(0, 0));
  EXPECT_EQ(open().displayAspect(), 0.0);
  // 720 x 486 shown at 4:3 has pixels 0.9 wide; an aspect that makes them 0.2 wide is ignored.
  effect->width = 720;
  effect->height = 486;
  effect->displayAspect = 4.0 / 3.0;
  EXPECT_NEAR(open().displayAspect(), 4.0 / 3.0, 1e-12);
  effect->displayAspect = 0.2 * 720.0 / 486.0;
  EXPECT_NEAR(open().displayAspect(), 720.0 / 486.0, 1e-12)
      << "square pixels when the host's aspect is implausible";
}

TEST_F(AvxFrameSourceTest, LiveSavesWriteChangesOnceAndReportWhatTheHostGaveBack) {
  AvxFrameSource& frames = open();
  Graph graph = zelvhost::demoGraph();
  frames.storeGraph(graph);
  frames.storeGraph(graph);
  EXPECT_EQ(effect->graph->written.size(), 1u) << "the same graph is written once";
  EXPECT_EQ(effect->graph->bytes, encodeStateBlob(graph, 32768));
  EXPECT_EQ(frames.currentBlob(), effect->graph->bytes);
  EXPECT_TRUE(frames.liveSaved());
  EXPECT_EQ(avxLogCount("Zelvo window: live save 1: NUVREL"), 1);
  EXPECT_EQ(avxLogCount("written into the effect and read back the same"), 1);

  effect->graph->neverKeep = true;
  for (int i = 0; i < 2; ++i) {
    graph.nodes.back().x += 10.0f;
    frames.storeGraph(graph);
  }
  EXPECT_EQ(frames.liveSaves(), 3);
  EXPECT_EQ(avxLogCount("Media Composer gave back NUVREL"), 2) << "logged on every live save";
  EXPECT_EQ(avxLogCount("(OK writes it again)"), 2);

  effect->graph->failWrites = ACF_E_INVALIDARG;
  for (int i = 0; i < 2; ++i) {
    graph.nodes.back().x += 10.0f;
    frames.storeGraph(graph);
  }
  EXPECT_EQ(frames.liveSaves(), 3);
  EXPECT_EQ(
      avxLogCount("Zelvo window: a live save into the effect failed (error 0x80000003); OK still saves"), 1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
