// The background renderer with its worker, rendering graphs of the test plug-ins on the CPU
// device. Waits have generous limits only so that a fault fails the test instead of hanging it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "RenderTestSupport.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/PixelPool.h"
#include "engine/model/WorkerPool.h"
#include "engine/render/BackgroundRenderer.h"
#include "tests/support/ThreadStats.h"

namespace nuvrel::rendertest {
namespace {

using Clock = std::chrono::steady_clock;
using View = BackgroundRenderer::View;
using ResultState = BackgroundRenderer::ResultState;
using Source = BackgroundRenderer::Source;

constexpr double kHangGuardSeconds = 60.0;
// One cached picture (or source frame) of the test project in half floats.
constexpr std::uint64_t kFrameBytes = std::uint64_t(8) * 6 * 8;
// A budget whose cache holds seven frames of one source and one kept picture each, with a little
// to spare, beside what a one-node render is planned to hold before one is seen: its source, its
// picture and the plug-in's copies of its input and its result, four full-float pictures.
const std::size_t kSevenFrames = std::size_t(std::ceil(7.5 * 2 * kFrameBytes / 0.85)) + 4 * 2 * kFrameBytes;
// Temporal reading 2 back and 6 ahead renders holding the 9 frames it reads and its own picture
// at once, full floats.
constexpr std::uint64_t kTemporalRender = 10 * 2 * kFrameBytes;

// A worker may outlive its renderer, so the catalog lives as long as the process.
PluginCatalog& graphCatalog() {
  static PluginCatalog* made = [] {
    auto* c = new PluginCatalog;
    c->scan({ofxtest::bundleFolder() / "graph"});
    return c;
  }();
  return *made;
}

ProjectSettings projectOf(std::int32_t frames) {
  ProjectSettings p = kProject;
  p.duration = frames;
  return p;
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(kHangGuardSeconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ImagePtr fetchSource(const std::string&, std::int32_t frame) { return sourceAt(frame); }

void expectNearPixels(const ImageBuffer& picture, const std::vector<float>& expected,
                      const std::string& where) {
  ASSERT_EQ(picture.pixels.size(), expected.size()) << where;
  for (std::size_t i = 0; i < expected.size(); ++i)  // sources and pictures pass through half floats
    EXPECT_NEAR(picture.pixels[i], expected[i], std::ldexp(std::fabs(expected[i]), -10) + 1e-6)
        << where << " " << i;
}

class BackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(graphCatalog().plugins.empty()) << ofxtest::joined(graphCatalog().errors);
    // Whether the machine has an OpenCL device must not change where these render.
    gpu::overrideGpu(gpu::cpu());
  }
  void TearDown() override { gpu::overrideGpu(nullptr); }

  // The renderer's plug-in is inside its render for the View's node, past its start.
  static bool insidePlugin(const BackgroundRenderer& bg) {
    const BackgroundRenderer::Activity a = bg.activity();
    return a.rendering && a.progress >= 0.0;
  }
  static void feed(BackgroundRenderer& bg, std::int32_t first, std::int32_t last) {
    for (std::int32_t f = first; f <= last; ++f) bg.addSource("Source", f, sourceAt(f));
  }

  // Source -> Temporal (averaging `back` frames before and `ahead` after its own) -> Output, with
  // the focus at frame 10 of 100.
  static void focusTemporal(BackgroundRenderer& bg, double back, double ahead) {
    GraphBuilder b;
    b.chain({b.input(), b.effect("Temporal", 1, 0, {{"back", number(back)}, {"ahead", number(ahead)}}),
             b.output()});
    bg.setGraph(b.graph, projectOf(100));
    bg.setFocus(10, {View{}}, 0, 100, +1);
  }

  // Source -> Gain (colour x 2) -> Output.
  GraphBuilder gainGraph() {
    GraphBuilder b;
    b.chain({b.input(), b.effect("Gain", 1, 2), b.output()});
    return b;
  }
  GraphBuilder sleeperGraph(double ms, bool ignoreAbort) {
    GraphBuilder b;
    b.chain({b.input(),
             b.effect("Sleeper", 1, 0,
                      {{"milliseconds", number(ms)}, {"ignoreAbort", number(ignoreAbort ? 1 : 0)}}),
             b.output()});
    return b;
  }
};

// The window around the focus (frame 10 of 100), in the order its frames render, under the budget
// of seven frames (9849 bytes; 768 a frame, its source and its kept picture). Before any render has
// been seen, a one-node render is planned at four pictures (3072 bytes): 0.85 x 6777 / 768 = 7.5
// frames. A render of these test plug-ins holds its source and its picture, 1536 bytes, and keeps
// no copies of its own: once one has been seen, 0.85 x 8313 / 768 = 9.2 frames. Two frames ahead
// for each behind, in the direction of play.
struct WindowOrder {
  std::int32_t direction;
  std::vector<std::int32_t> planned;  // before any render has been seen
  std::vector<std::int32_t> seen;     // once one has been
};
const WindowOrder kWindowOrders[] = {
    {+1, {10, 11, 12, 9, 13, 14, 8}, {10, 11, 12, 9, 13, 14, 8, 15, 16}},
    {-1, {10, 9, 8, 11, 7, 6, 12}, {10, 9, 8, 11, 7, 6, 12, 5, 4}},
};

std::vector<std::int32_t> sortedFrames(std::vector<std::int32_t> frames) {
  std::sort(frames.begin(), frames.end());
  return frames;
}

// Until the window holds the frames `order` names, hands in the source frames the worker asks for,
// as the editor's UI thread does.
bool fillWindow(BackgroundRenderer& bg, const std::vector<std::int32_t>& order) {
  const std::vector<std::int32_t> frames = sortedFrames(order);
  return waitUntil([&] {
    for (const auto& [clip, f] : bg.wantedSources(64)) bg.addSource(clip, f, sourceAt(f));
    return bg.cachedFrames(0) == frames;
  });
}

TEST_F(BackgroundTest, RendersTheFocusAndTheFramesAroundItInWindowOrder) {
  for (const WindowOrder& c : kWindowOrders) {
    BackgroundRenderer bg(graphCatalog());
    bg.setMemoryBudget(kSevenFrames);
    bg.setGraph(gainGraph().graph, projectOf(100));
    bg.setFocus(10, {View{}}, 0, 100, c.direction);

    std::vector<Source> wanted;
    ASSERT_TRUE(waitUntil([&] { return !(wanted = bg.wantedSources(64)).empty(); }));
    std::vector<std::int32_t> frames;
    for (const Source& s : wanted) {
      EXPECT_EQ(s.first, "Source");
      frames.push_back(s.second);
    }
    EXPECT_EQ(frames, c.planned) << "direction " << c.direction << ", before a render was seen";

    ASSERT_TRUE(fillWindow(bg, c.seen)) << "direction " << c.direction << ": frames "
                                        << ::testing::PrintToString(bg.cachedFrames(0)) << " cached";
    // Frames handed in beyond the window render nothing, nor take the window's pictures' place.
    std::vector<std::weak_ptr<ImageBuffer>> handedIn;
    for (std::int32_t f = 0; f < 100; ++f) {
      ImagePtr source = sourceAt(f);
      handedIn.push_back(source);
      bg.addSource("Source", f, std::move(source));
    }
    ASSERT_TRUE(waitUntil([&] {
      return std::all_of(handedIn.begin(), handedIn.end(), [](const auto& w) { return w.expired(); });
    }));
    EXPECT_EQ(bg.cachedFrames(0), sortedFrames(c.seen)) << "direction " << c.direction;
    for (std::int32_t f : c.seen) {
      ResultState state = ResultState::Pending;
      ImagePtr picture = bg.result(0, f, &state, nullptr);
      ASSERT_TRUE(picture) << f;
      EXPECT_EQ(state, ResultState::Ready);
      expectNearPixels(*picture, scaled(*sourceAt(f), 2.0f), "frame " + std::to_string(f));
    }
    ResultState outside = ResultState::Ready;
    EXPECT_FALSE(bg.result(0, 20, &outside, nullptr)) << "beyond the window";
    EXPECT_EQ(outside, ResultState::Pending);
    EXPECT_LE(bg.stats().mostWithRender, bg.stats().budgetBytes) << "direction " << c.direction;
  }
}

// Host frames the editor holds count against the same budget: the window shrinks to the room
// they leave. Budget and frames by hand: 9849 bytes, 3072 of them for the render planned before
// one is seen, 768 a frame (source and kept picture), so 0.85 x 6777 / 768 = 7.5 frames without
// them; with four frames' worth held, 0.85 x 3705 / 768 = 4.1. Once a render has been seen, its
// room is what it held, 2 x 768 bytes: 0.85 x 5241 / 768 = 5.8 frames beside the held ones.
// Frames handed in beyond the window once its pictures are made stay within the budget too.
TEST_F(BackgroundTest, PicturesHeldOutsideTheCacheShrinkTheWindow) {
  BackgroundRenderer bg(graphCatalog());
  HeldPictures held;
  held.set(4 * 2 * kFrameBytes);
  bg.setMemoryBudget(kSevenFrames);
  bg.setGraph(gainGraph().graph, projectOf(100));
  bg.setFocus(10, {View{}}, 0, 100, +1);
  std::vector<Source> wanted;
  ASSERT_TRUE(waitUntil([&] { return !(wanted = bg.wantedSources(64)).empty(); }));
  std::vector<std::int32_t> frames;
  for (const Source& s : wanted) frames.push_back(s.second);
  EXPECT_EQ(frames, (std::vector<std::int32_t>{10, 11, 12, 9}));
  feed(bg, 9, 12);
  ASSERT_TRUE(waitUntil([&] { return bg.cachedFrames(0) == std::vector<std::int32_t>{9, 10, 11, 12}; }));
  EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes);

  // The worker lets go of a handed-in frame once it has filed it.
  std::vector<std::weak_ptr<ImageBuffer>> handedIn;
  for (std::int32_t f = 13; f < 60; ++f) {
    ImagePtr source = sourceAt(f);
    handedIn.push_back(source);
    bg.addSource("Source", f, std::move(source));
  }
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(handedIn.begin(), handedIn.end(), [](const auto& w) { return w.expired(); });
  }));
  EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes);
  // Frame 13, in the window planned once a render was seen, renders from its frame handed in; the
  // frames beyond the window take no place of the window's pictures.
  ASSERT_TRUE(waitUntil([&] {
    return bg.cachedFrames(0) == std::vector<std::int32_t>{9, 10, 11, 12, 13};
  })) << "the window's pictures stay";
  EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes);
}

// A render may need more than the budget holds: more pictures while it renders (8 x 6 x 16 bytes
// each), or more source frames in the cache (384 bytes each) beside the pictures held outside it.
// It ends at once, saying how far short the budget is, without asking for any of its frames; it
// neither waits for them for good nor holds them past the budget.
TEST_F(BackgroundTest, ARenderNeedingMoreThanTheBudgetHoldsEndsSayingHowFarShort) {
  const struct {
    const char* what;
    std::uint64_t budget, held;
    double back, ahead;
    std::string error;
  } cases[] = {
      // Frames 8 to 50 and its own picture: 44 x 768 = 33792 bytes; 27015 over the budget.
      {"pictures while it renders", 6777, 4 * 2 * kFrameBytes, 2, 40,
       "frame 10 needs 44 pictures of 8x6 at once (34 kB), more than the memory budget of 7 kB: 28 kB short"},
      // Its 10 pictures take 7680 bytes, within; frames 8 to 16 take 3456 in the cache, with the
      // render's 7680 and the 1536 held outside 672 over.
      {"source frames in the cache", 12000, 4 * kFrameBytes, 2, 6,
       "frame 10 reads 9 source frames of 8x6 at once (4 kB), more than the memory budget of 12 kB holds "
       "beside the 10 kB of other pictures it must leave room for (8 kB of them for its renders): 1 kB "
       "short"},
  };
  for (const auto& c : cases) {
    BackgroundRenderer bg(graphCatalog());
    HeldPictures held;
    held.set(c.held);
    bg.setMemoryBudget(c.budget);
    focusTemporal(bg, c.back, c.ahead);

    ImagePtr picture;
    ResultState state = ResultState::Pending;
    std::string error;
    std::int64_t handedIn = 0;
    std::uint64_t most = 0;
    const bool settled = waitUntil([&] {
      picture = bg.result(0, 10, &state, &error);
      most = std::max(most, bg.stats().usedBytes + held.bytes());
      if (picture || state == ResultState::Failed) return true;
      for (const Source& s : bg.wantedSources(64)) {
        bg.addSource(s.first, s.second, sourceAt(s.second));
        ++handedIn;
      }
      return false;
    });
    ASSERT_TRUE(settled) << c.what << ": still state " << int(state) << " after " << handedIn
                         << " frames handed in";
    EXPECT_FALSE(picture) << c.what;
    EXPECT_EQ(state, ResultState::Failed) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(handedIn, 0) << c.what << ": no frame of a render that cannot be held is asked for";
    EXPECT_LE(most, bg.stats().budgetBytes) << c.what;
  }
}

// The cache and the renders share one budget, also while renders read many frames each. With a
// budget of 15500 bytes, 3840 of them held outside the cache, Temporal reading 2 back and 6 ahead
// reads 9 frames for one render (3456 bytes in the cache) and holds 10 pictures while it renders
// (7680 bytes of full floats): 14976 bytes with the held ones, within the budget. The cache plans
// its window for the 3980 bytes left, 0.85 x 3980 / 768 = 4.4 frames, 9 to 12; they read frames 7
// to 18 between them, 12 frames (4608 bytes), more than that: they are kept in turn, and the
// viewer's frame comes. No render's pictures, together with the cache's and the held ones, pass
// the budget.
TEST_F(BackgroundTest, TheCacheAndItsRendersStayWithinOneBudgetWhileRendersReadManyFramesEach) {
  BackgroundRenderer bg(graphCatalog());
  HeldPictures held;
  held.set(5 * 2 * kFrameBytes);
  bg.setMemoryBudget(15500);
  focusTemporal(bg, 2, 6);

  ImagePtr picture;
  ResultState state = ResultState::Pending;
  std::string error;
  std::uint64_t most = 0;
  std::set<std::int32_t> asked;
  const bool settled = waitUntil([&] {
    most = std::max(most, bg.stats().usedBytes + held.bytes());
    if (!picture) picture = bg.result(0, 10, &state, &error);
    if (state == ResultState::Failed) return true;
    const std::vector<Source> wanted = bg.wantedSources(64);
    for (const Source& s : wanted) {
      bg.addSource(s.first, s.second, sourceAt(s.second));
      asked.insert(s.second);
    }
    // Done once the viewer's frame is there and the worker asks for nothing more.
    return picture && wanted.empty() && !bg.activity().rendering;
  });
  ASSERT_TRUE(settled) << "state " << int(state) << ", " << asked.size() << " frames asked for";
  ASSERT_TRUE(picture) << error;
  std::vector<float> mean(picture->pixels.size(), 0.0f);
  for (std::int32_t f = 8; f <= 16; ++f)
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += sourceAt(f)->pixels[i] / 9.0f;
  expectNearPixels(*picture, mean, "the mean of frames 8 to 16");
  EXPECT_LE(most, bg.stats().budgetBytes);
  EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes);
  // At least the render's pictures, the frames it read in the cache and the held ones.
  EXPECT_GE(bg.stats().mostWithRender, kTemporalRender + 9 * kFrameBytes + held.bytes());
  EXPECT_LE(bg.stats().mostWithRender, bg.stats().budgetBytes);
}

// Frames the next render waits for stay for it within the budget, and are ordinary frames again
// once it no longer waits: given 6 of the 9 frames Temporal reading 2 back and 6 ahead asks for,
// the render stops waiting when the focus moves away or the graph changes. Once the focus has
// moved, the six are outside the window, and frames handed in unasked beyond it take their place.
// Once only the graph has changed, the six are around the same focus, in the new window, and rank
// above frames far beyond it: they stay while the budget holds them, but are no longer kept
// whatever comes, so a smaller budget takes them. Either way the cache stays within the budget.
// The wait ends when the graph is handed in, not when the worker has taken it up: a budget lowered
// right after the hand-over takes them as well.
TEST_F(BackgroundTest, FramesAskedForARenderThatNoLongerWaitsLeaveTheBudgetToOthers) {
  struct Case {
    const char* what;
    std::function<void(BackgroundRenderer&)> endWait;
    bool outsideTheWindow;  // the six frames are beyond the window once the wait ends
    bool lowerAtOnce;       // the budget is lowered right after the wait ends
  };
  const auto changeGraph = [this](BackgroundRenderer& bg) { bg.setGraph(gainGraph().graph, projectOf(100)); };
  const std::vector<Case> cases{
      {"the focus moves", [](BackgroundRenderer& bg) { bg.setFocus(80, {View{}}, 0, 100, +1); }, true, false},
      {"the graph changes", changeGraph, false, false},
      {"the graph changes and the budget is lowered at once", changeGraph, false, true},
  };
  for (const Case& c : cases) {
    BackgroundRenderer bg(graphCatalog());
    // The budget of the test above: the render, its frames and the held pictures fit.
    HeldPictures held;
    held.set(5 * 2 * kFrameBytes);
    bg.setMemoryBudget(15500);
    focusTemporal(bg, 2, 6);
    std::vector<Source> wanted;
    ASSERT_TRUE(waitUntil([&] { return (wanted = bg.wantedSources(64)).size() >= 9; })) << c.what;
    wanted.resize(6);
    std::vector<std::weak_ptr<ImageBuffer>> handedIn;
    auto handIn = [&](std::int32_t frame) {
      ImagePtr source = sourceAt(frame);
      handedIn.push_back(source);
      bg.addSource("Source", frame, std::move(source));
    };
    auto filed = [&] {
      return std::all_of(handedIn.begin(), handedIn.end(), [](const auto& w) { return w.expired(); });
    };
    for (const Source& s : wanted) {
      handIn(s.second);
      ASSERT_TRUE(waitUntil(filed)) << c.what;
    }
    for (const Source& s : wanted)
      EXPECT_TRUE(bg.hasSource(s.first, s.second)) << c.what << ": frame " << s.second << " stays for it";
    EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes) << c.what;

    const auto gaveWay = [&] {
      return std::any_of(wanted.begin(), wanted.end(),
                         [&](const Source& s) { return !bg.hasSource(s.first, s.second); });
    };
    c.endWait(bg);
    if (!c.lowerAtOnce) {
      for (std::int32_t f = 40; f < 60; ++f) handIn(f);
      ASSERT_TRUE(waitUntil(filed)) << c.what;
      EXPECT_LE(bg.stats().usedBytes + held.bytes(), bg.stats().budgetBytes) << c.what;
    }
    if (c.outsideTheWindow) {
      EXPECT_TRUE(gaveWay()) << c.what << ": frames no longer waited for make room for others";
      continue;
    }
    // Room for the held pictures and three frames: frames still kept for a render would stay.
    const std::uint64_t before = bg.stats().usedBytes;
    bg.setMemoryBudget(held.bytes() + 3 * kFrameBytes);
    EXPECT_TRUE(gaveWay()) << c.what << ": frames no longer waited for give way to a smaller budget";
    EXPECT_LT(bg.stats().usedBytes, before) << c.what;
  }
}

// Before a render the cache gives up pictures ranked beyond the render's frame until the render
// has its room beside it. Under a Gain, whose render holds 2 x 768 bytes, source frames fill the
// 15500-byte budget up to the 13964 bytes that leaves (36 frames of 384): frames 50 to 99 beyond
// the window, then 8 to 16. Then Temporal, reading 2 back and 6 ahead: its render at 10 holds 10
// pictures (7680 bytes), and its frames are all in the cache already, so nothing new comes in to
// make room. Without the room the render would find the 7680 bytes it needs more than the budget
// leaves it.
TEST_F(BackgroundTest, TheCacheMakesRoomForARenderBeforeItStarts) {
  BackgroundRenderer bg(graphCatalog());
  bg.setMemoryBudget(15500);
  bg.setGraph(gainGraph().graph, projectOf(100));
  bg.setFocus(10, {View{}}, 0, 100, +1);
  std::vector<std::weak_ptr<ImageBuffer>> handedIn;
  auto handIn = [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t f = first; f <= last; ++f) {
      ImagePtr source = sourceAt(f);
      handedIn.push_back(source);
      bg.addSource("Source", f, std::move(source));
    }
    return waitUntil([&] {
      return std::all_of(handedIn.begin(), handedIn.end(), [](const auto& w) { return w.expired(); });
    });
  };
  ASSERT_TRUE(handIn(50, 99));
  ASSERT_TRUE(handIn(8, 16));
  for (std::int32_t f = 8; f <= 16; ++f) ASSERT_TRUE(bg.hasSource("Source", f)) << "frame " << f;
  // Paused until the cache has been seen to hold more than the render's room leaves it: the worker
  // would make the room as soon as it has the graph.
  bg.pause();
  focusTemporal(bg, 2, 6);
  ASSERT_GT(bg.stats().usedBytes + kTemporalRender, bg.stats().budgetBytes)
      << "the cache holds more than leaves the render its room";
  bg.resume();

  ImagePtr picture;
  ResultState state = ResultState::Pending;
  std::string error;
  ASSERT_TRUE(waitUntil([&] {
    picture = bg.result(0, 10, &state, &error);
    return picture || state == ResultState::Failed;
  }));
  ASSERT_TRUE(picture) << error;
  std::vector<float> mean(picture->pixels.size(), 0.0f);
  for (std::int32_t f = 8; f <= 16; ++f)
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += sourceAt(f)->pixels[i] / 9.0f;
  expectNearPixels(*picture, mean, "the mean of frames 8 to 16");
  EXPECT_LE(bg.stats().mostWithRender, bg.stats().budgetBytes);
}

// What the editor keeps outside the cache, and what the process holds apart from every picture
// counted (read through the resident memory it is told), come off what the cache may keep, and the
// whole the stats show is all of it. Under a Gain, whose first render is planned at four pictures
// of 768 bytes (its source, its picture and the plug-in's copies of its input and its result), the
// 15500-byte budget leaves the cache 12428 bytes with nothing held outside it: 32 source frames of
// 384 bytes (frames handed in beyond the window stay while they fit). Ten host frames held (3840
// bytes) leave 8588, 22 frames; twenty, 4748, 12 frames; ten held and ten frames' worth apart from
// pictures the same. Apart from pictures 20000 bytes, more than the budget: the cache gives way as
// far as it can and still holds what the render at the focus reads and makes (2 x 384 bytes), and
// the whole says it is more than the budget. With a Temporal reading 2 back and 6 ahead the first
// render is planned at 12 pictures (its 9 frames, its picture and the two copies): 9216 bytes, so
// 6284 are left, 16 frames; with 1536 apart from pictures, 4748, 12 frames.
TEST_F(BackgroundTest, WhatIsHeldOutsideTheCacheAndApartFromPicturesComesOffWhatItKeepsAndCountsInTheWhole) {
  const struct {
    bool temporal;
    std::uint64_t held, apart;
    std::uint64_t frames;
  } cases[] = {
      {false, 0, 0, 32},
      {false, 10 * kFrameBytes, 0, 22},
      {false, 20 * kFrameBytes, 0, 12},
      {false, 0, 10 * kFrameBytes, 22},
      {false, 0, 20 * kFrameBytes, 12},
      {false, 10 * kFrameBytes, 10 * kFrameBytes, 12},
      {false, 0, 20000, 2},
      {true, 0, 0, 16},
      {true, 0, 4 * kFrameBytes, 12},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.temporal ? "Temporal" : "Gain") + ", " + std::to_string(c.held) +
                             " bytes held, " + std::to_string(c.apart) + " apart from pictures";
    BackgroundRenderer bg(graphCatalog());
    HeldPictures held;
    held.set(c.held);
    // The process's resident memory as a reading would find it: every counted picture, and the
    // case's bytes beside them.
    bg.measureProcessMemory([&bg, apart = c.apart] {
      return apart + bg.stats().usedBytes + heldPictureBytes() + pooledPixelBytes() +
             gpu::cpu()->pooledBytes();
    });
    bg.setMemoryBudget(15500);
    if (c.temporal) {
      focusTemporal(bg, 2, 6);
    } else {
      bg.setGraph(gainGraph().graph, projectOf(100));
      bg.setFocus(10, {View{}}, 0, 100, +1);
    }
    // Once the worker asks for the focus frame it has planned the room its render needs.
    ASSERT_TRUE(waitUntil([&] { return !bg.wantedSources(64).empty(); })) << what;
    std::vector<std::weak_ptr<ImageBuffer>> handedIn;
    for (std::int32_t f = 50; f <= 99; ++f) {
      ImagePtr source = sourceAt(f);
      handedIn.push_back(source);
      bg.addSource("Source", f, std::move(source));
    }
    ASSERT_TRUE(waitUntil([&] {
      return std::all_of(handedIn.begin(), handedIn.end(), [](const auto& w) { return w.expired(); }) &&
             !bg.activity().rendering;
    })) << what;
    const BackgroundRenderer::Stats stats = bg.stats();
    EXPECT_EQ(stats.usedBytes, c.frames * kFrameBytes) << what;
    EXPECT_EQ(stats.apartBytes, c.apart) << what;
    // Beside them the device pool may keep idle arrays.
    EXPECT_GE(stats.wholeBytes, c.frames * kFrameBytes + c.held + c.apart) << what;
    if (c.held + c.apart + c.frames * kFrameBytes <= stats.budgetBytes)
      EXPECT_LE(stats.wholeBytes, stats.budgetBytes) << what;
    else
      EXPECT_GT(stats.wholeBytes, stats.budgetBytes) << what << ": the whole says it is more than the budget";
  }
}

// At the focus a render offers the cache every node's picture, not only the View's, but only while
// the process as measured during the render leaves room for its next step: the worker hands the
// renderer the whole budget and the reading. Source -> Gain -> Gain (x2 each) -> Output, one frame,
// a 20000-byte budget. Each Gain's render takes its result and the plug-in's copies of its input
// and its result beside what is held: a next step of 3 x 768 = 2304 bytes, so a reading of 17696
// bytes during the render leaves it room and 17697 does not. Between renders both cases read the
// counted pictures and 1000 bytes beside them, so the cache's room and the room the offers leave by
// count are the same in both, and by count every offer fits (at most three pictures, 2304 bytes,
// beside 1000 + 2304 of the 20000): only the reading during the render tells them apart. Kept, the
// cache holds the source, both Gains' pictures and the Output's, 4 x 384 bytes, and a View on the
// first Gain answers at once; given up, only the source and the Output's picture, 2 x 384, and that
// View renders anew. The viewed pictures are the source x4 and x2 either way.
TEST_F(BackgroundTest, AtTheFocusEveryNodesPictureIsOfferedOnlyWhileTheProcessAsMeasuredLeavesRoom) {
  constexpr std::uint64_t kBudget = 20000, kApart = 1000;
  const struct {
    const char* what;
    std::uint64_t duringRender;
    bool offersKept;
  } cases[] = {
      {"the process and the next step within the budget", 17696, true},
      {"a byte past the budget with the next step", 17697, false},
  };
  for (const auto& c : cases) {
    GraphBuilder b;
    const std::uint32_t first = b.effect("Gain", 1, 2), second = b.effect("Gain", 1, 2);
    b.chain({b.input(), first, second, b.output()});
    BackgroundRenderer bg(graphCatalog());
    bg.measureProcessMemory([&bg, &c] {
      if (bg.activity().rendering) return c.duringRender;
      return kApart + bg.stats().usedBytes + heldPictureBytes() + pooledPixelBytes() +
             gpu::cpu()->pooledBytes();
    });
    bg.setMemoryBudget(kBudget);
    bg.setGraph(b.graph, projectOf(1));
    bg.setFocus(0, {View{}}, 0, 1, +1);
    bg.addSource("Source", 0, sourceAt(0));
    ResultState state = ResultState::Pending;
    std::string error;
    ImagePtr picture;
    ASSERT_TRUE(waitUntil([&] {
      picture = bg.result(0, 0, &state, &error);
      return picture || state == ResultState::Failed;
    })) << c.what;
    ASSERT_TRUE(picture) << c.what << ": " << error;
    expectNearPixels(*picture, scaled(*sourceAt(0), 4.0f), std::string(c.what) + ", the Output");
    BackgroundRenderer::Stats stats = bg.stats();
    EXPECT_EQ(stats.renders, 1u) << c.what;
    EXPECT_EQ(stats.apartBytes, kApart) << c.what;
    EXPECT_EQ(stats.usedBytes, (c.offersKept ? 4 : 2) * kFrameBytes) << c.what;
    const ImagePtr inner = bg.picture(second, 0, nullptr);
    EXPECT_EQ(inner != nullptr, c.offersKept) << c.what << ": the second Gain's picture in the cache";
    if (inner)
      expectNearPixels(*inner, scaled(*sourceAt(0), 4.0f), std::string(c.what) + ", the second Gain");

    bg.setFocus(0, {View{first, {}}}, 0, 1, +1);
    picture = bg.result(0, 0, &state, &error);
    EXPECT_EQ(picture != nullptr, c.offersKept) << c.what << ": the first Gain's View answers at once";
    ASSERT_TRUE(waitUntil([&] {
      picture = bg.result(0, 0, &state, &error);
      return picture || state == ResultState::Failed;
    })) << c.what;
    ASSERT_TRUE(picture) << c.what << ": " << error;
    expectNearPixels(*picture, scaled(*sourceAt(0), 2.0f), std::string(c.what) + ", the first Gain");
    stats = bg.stats();
    EXPECT_EQ(stats.renders, c.offersKept ? 1u : 2u) << c.what;
    // Its render at the focus gives its offer up too: the cache gains its picture alone.
    EXPECT_EQ(stats.usedBytes, (c.offersKept ? 4 : 3) * kFrameBytes) << c.what;
  }
}

// The ThreadNice plug-in writes into each row the nice value the kernel reports for the thread that
// rendered it, and whether that was a helper of the render's own thread. Renders the window of the
// window order test (nine frames, once a render has been seen) with it.
void renderNiceWindow(BackgroundRenderer& bg, const WindowOrder& window) {
  bg.setMemoryBudget(kSevenFrames);
  GraphBuilder b;
  b.chain({b.input(), b.effect("ThreadNice"), b.output()});
  bg.setGraph(b.graph, projectOf(100));
  bg.setFocus(10, {View{}}, 0, 100, window.direction);
  ASSERT_TRUE(fillWindow(bg, window.seen))
      << "direction " << window.direction << ": frames " << ::testing::PrintToString(bg.cachedFrames(0))
      << " cached, "
      << (bg.statuses().empty() ? std::string("no node status") : bg.statuses().begin()->second.message);
  EXPECT_LE(bg.stats().mostWithRender, bg.stats().budgetBytes) << "direction " << window.direction;
}

// The cache renders on a thread of its own, named for it, that keeps its name throughout; the
// renderer starts exactly one. Whatever priority the process runs at.
TEST_F(BackgroundTest, TheCacheRendersOnOneThreadOfItsOwnNamedForIt) {
  for (const WindowOrder& window : kWindowOrders) {
    const std::map<pid_t, int> before = testing::threadsNamed("zelvo-cache");
    BackgroundRenderer bg(graphCatalog());
    ASSERT_NO_FATAL_FAILURE(renderNiceWindow(bg, window));
    std::size_t caches = 0;
    for (const auto& [thread, nice] : testing::threadsNamed("zelvo-cache")) caches += !before.count(thread);
    EXPECT_EQ(caches, 1u) << "direction " << window.direction << ": zelvo-cache threads of this renderer";
  }
}

// The picture the viewer waits for renders at the priority of the thread that waits for it (the
// one that made the renderer), helpers included; frames ahead are helped by the background pool,
// exactly one step lower, so that they leave the processors to what is awaited but still progress
// on a busy machine. The render's own thread keeps its priority throughout.
TEST_F(BackgroundTest, TheFocusRendersAtTheWaitingThreadsPriorityAndFramesAheadAtMostOneStepBelow) {
  if (WorkerPool::usableProcessors() < 2) GTEST_SKIP() << "the pools have no workers";
  const int base = testing::threadStat(::gettid()).nice;
  if (base > 18)
    GTEST_SKIP() << "the process runs at nice " << base << ", the lowest priority: no step below it shows";
  for (const WindowOrder& window : kWindowOrders) {
    BackgroundRenderer bg(graphCatalog());
    ASSERT_NO_FATAL_FAILURE(renderNiceWindow(bg, window));
    for (const std::int32_t frame : bg.cachedFrames(0)) {
      ImagePtr picture = bg.result(0, frame, nullptr, nullptr);
      ASSERT_TRUE(picture) << frame;
      const std::string where =
          "direction " + std::to_string(window.direction) + ", frame " + std::to_string(frame);
      bool helped = false;
      for (std::size_t i = 0; i < picture->pixelCount(); ++i) {
        const bool helper = picture->pixels[4 * i + 1] == 1.0f;
        const int expected = helper && frame != 10 ? base + 1 : base;
        ASSERT_EQ(int(picture->pixels[4 * i]), expected)
            << where << ", pixel " << i << (helper ? ", a helper's row" : ", the render thread's row");
        helped = helped || helper;
      }
      EXPECT_TRUE(helped) << where << ": no helper thread rendered a row";
    }
    // No thread the renderer started runs further down.
    for (const char* name : {"zelvo-cache", "zelvo-bg-pool", "zelvo-pool"})
      for (const auto& [thread, nice] : testing::threadsNamed(name))
        EXPECT_TRUE(nice == base || nice == base + 1) << name << " thread " << thread << " at nice " << nice;
  }
}

// Source frames handed in while the viewer waits for its picture are converted for the cache as
// awaited work, in the process's pool, not in the background pool one step down: the viewer would
// wait on threads that a busy machine holds back. With one frame to render, every piece of parallel
// work from the source's arrival to the finished picture is awaited, so the background pool's
// threads run not at all meanwhile, while a full HD frame's conversion is split over several.
TEST_F(BackgroundTest, ASourceTheViewerWaitsForIsConvertedOutsideTheBackgroundPool) {
  if (WorkerPool::usableProcessors() < 2) GTEST_SKIP() << "the pools have no workers";
  if (testing::cpuNanoseconds("/proc/thread-self") < 0) GTEST_SKIP() << "the kernel keeps no thread times";
  ProjectSettings project = projectOf(1);
  project.width = 1920;
  project.height = 1080;
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(gainGraph().graph, project);
  bg.setFocus(0, {View{}}, 0, 1, +1);
  ASSERT_TRUE(waitUntil([&] { return !bg.wantedSources(1).empty(); }));
  const std::map<pid_t, long long> before = testing::cpuTimesNamed("zelvo-bg-pool");
  auto source = std::make_shared<ImageBuffer>(1920, 1080);
  std::fill(source->pixels.begin(), source->pixels.end(), 0.25f);
  bg.addSource("Source", 0, std::move(source));
  ASSERT_TRUE(waitUntil([&] { return bg.cachedFrames(0) == std::vector<std::int32_t>{0}; }));
  long long ran = 0;
  for (const auto& [thread, nanoseconds] : testing::cpuTimesNamed("zelvo-bg-pool")) {
    const auto was = before.find(thread);
    ran += nanoseconds - (was == before.end() ? 0 : was->second);
  }
  EXPECT_EQ(ran, 0) << "nanoseconds the background pool ran while the viewer waited";
  ImagePtr picture = bg.result(0, 0, nullptr, nullptr);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels[0], 0.5f) << "the Gain of 2 over the source";
}

// Between renders the pixel pool keeps what a render needs; once nothing is left to render, the
// pools give everything back (pictures of 512 x 512, 4 MiB, are the pooled kind).
TEST_F(BackgroundTest, IdlePoolsGiveTheirMemoryBack) {
  ProjectSettings project = projectOf(3);
  project.width = project.height = 512;
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(gainGraph().graph, project);
  bg.setFocus(1, {View{}}, 0, 3, +1);
  for (std::int32_t f = 0; f < 3; ++f) {
    auto source = std::make_shared<ImageBuffer>(512, 512);
    std::fill(source->pixels.begin(), source->pixels.end(), 0.25f * float(f + 1));
    bg.addSource("Source", f, std::move(source));
  }
  ASSERT_TRUE(waitUntil([&] { return bg.cachedFrames(0) == std::vector<std::int32_t>{0, 1, 2}; }));
  ASSERT_TRUE(waitUntil([&] { return pooledPixelBytes() == 0 && gpu::cpu()->pooledBytes() == 0; }))
      << pooledPixelBytes() << " bytes of host pixels and " << gpu::cpu()->pooledBytes()
      << " of device images left idle";
}

// While the editor renders, the pixel pool is held to one render's worth; the renders that come
// after it (the main job) get the full cap back: a quarter of the machine's memory, 256 MiB to
// 8 GiB.
TEST_F(BackgroundTest, ThePixelPoolGetsItsFullCapBackWhenTheRendererEnds) {
  const std::uint64_t memory = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGESIZE));
  const std::uint64_t quarter =
      std::clamp<std::uint64_t>(memory / 4, std::uint64_t(256) << 20, std::uint64_t(8) << 30);
  ProjectSettings project = projectOf(3);
  project.width = project.height = 512;
  {
    BackgroundRenderer bg(graphCatalog());
    bg.setGraph(gainGraph().graph, project);
    bg.setFocus(1, {View{}}, 0, 3, +1);
    for (std::int32_t f = 0; f < 3; ++f) bg.addSource("Source", f, std::make_shared<ImageBuffer>(512, 512));
    ASSERT_TRUE(waitUntil([&] { return bg.cachedFrames(0) == std::vector<std::int32_t>{0, 1, 2}; }));
    EXPECT_LT(pixelPoolCap(), std::size_t(quarter)) << "held to what a 512 x 512 render needs";
  }
  EXPECT_EQ(pixelPoolCap(), std::size_t(quarter));
}

// The pools share the editor's one budget: idle arrays another user left in them go when the
// renderer starts, and the pixel pool keeps none until a render shows what one needs (pictures of
// 512 x 512, 4 MiB, are the pooled kind).
TEST_F(BackgroundTest, ThePoolsKeepNothingOfTheirOwnBesideTheBudget) {
  setPixelPoolCap(std::size_t(64) << 20);
  { const ImageBuffer leftOver(512, 512); }
  { const gpu::DeviceImagePtr leftOver = gpu::cpu()->allocate(512, 512, false); }
  ASSERT_GT(pooledPixelBytes(), 0u);
  ASSERT_GT(gpu::cpu()->pooledBytes(), 0u);
  BackgroundRenderer bg(graphCatalog());
  EXPECT_EQ(pooledPixelBytes(), 0u);
  EXPECT_EQ(gpu::cpu()->pooledBytes(), 0u);
  EXPECT_EQ(pixelPoolCap(), 0u);
  { const ImageBuffer dropped(512, 512); }
  EXPECT_EQ(pooledPixelBytes(), 0u) << "nothing rendered yet: nothing is kept for a render";
}

TEST_F(BackgroundTest, TwoViewsAreServedInTurn) {
  // Two sleepers on one source, each shown by one View. Their times differ, else the two would be
  // one picture to the cache.
  GraphBuilder b;
  const std::uint32_t in = b.input(), first = b.effect("Sleeper", 1, 0, {{"milliseconds", number(400)}}),
                      second = b.effect("Sleeper", 1, 0, {{"milliseconds", number(401)}}), out = b.output();
  b.chain({in, first, out}).feed(in, second);
  // (slot, frame) in the order their pictures came: told by the worker itself after each of its
  // steps, before it starts the next, so none is missed however slowly this thread runs.
  std::mutex jobsMutex;
  std::vector<std::pair<std::int32_t, std::int32_t>> jobs;
  BackgroundRenderer bg(graphCatalog());
  bg.setOnRendered([&] {
    std::lock_guard<std::mutex> lock(jobsMutex);
    for (const std::int32_t slot : {0, 1})
      for (const std::int32_t frame : bg.cachedFrames(slot))
        if (std::find(jobs.begin(), jobs.end(), std::make_pair(slot, frame)) == jobs.end())
          jobs.emplace_back(slot, frame);
  });
  bg.setGraph(b.graph, projectOf(2));
  feed(bg, 0, 1);
  View a, c;
  a.node = first;
  c.node = second;
  bg.setFocus(0, {a, c}, 0, 2, +1);

  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lock(jobsMutex);
    return jobs.size() == 4;
  }));
  std::vector<std::pair<std::int32_t, std::int32_t>> order;
  {
    std::lock_guard<std::mutex> lock(jobsMutex);
    order = jobs;
  }
  // The first pass tries slot 1 first; after each job the other slot goes first.
  EXPECT_EQ(order, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 0}, {0, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(bg.stats().renders, 4u);
}

TEST_F(BackgroundTest, PauseStopsTheRenderWithoutRecordingItAndResumeStartsItAgain) {
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(sleeperGraph(600000, false).graph, projectOf(1));
  feed(bg, 0, 0);
  bg.setFocus(0, {View{}}, 0, 1, +1);
  ASSERT_TRUE(waitUntil([&] { return insidePlugin(bg); }));

  bg.pause();
  EXPECT_TRUE(bg.paused());
  ASSERT_TRUE(waitUntil([&] { return !bg.activity().rendering; })) << "the plug-in saw the cancel";
  ResultState state = ResultState::Pending;
  std::string error = "unchanged";
  EXPECT_FALSE(bg.result(0, 0, &state, &error));
  EXPECT_EQ(state, ResultState::Paused);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(bg.wantedSources(8).empty());
  EXPECT_EQ(bg.stats().renders, 0u) << "a paused render counts for nothing";
  EXPECT_FALSE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds)) << "no waiting while paused";

  bg.resume();
  EXPECT_FALSE(bg.paused());
  ASSERT_TRUE(waitUntil([&] { return insidePlugin(bg); })) << "the same job starts afresh";
  EXPECT_EQ(bg.activity().frame, 0);

  // Turning the View to one the worker does not render stops its job, again without a record.
  View skipped;
  skipped.skipRender = true;
  bg.setFocus(0, {skipped}, 0, 1, +1);
  ASSERT_TRUE(waitUntil([&] { return !bg.activity().rendering; }));
  EXPECT_FALSE(bg.result(0, 0, &state, &error));
  EXPECT_EQ(state, ResultState::Pending);
  EXPECT_EQ(bg.stats().renders, 0u);
}

// Handing a source frame in costs the UI thread nothing more: the worker puts it into the cache's
// form between its jobs. Frames handed in while a render runs are known (not asked for again)
// and filed once that render ends.
TEST_F(BackgroundTest, SourcesHandedInDuringARenderAreFiledByTheWorkerAfterIt) {
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(sleeperGraph(600000, false).graph, projectOf(8));
  feed(bg, 0, 0);
  bg.setFocus(0, {View{}}, 0, 8, +1);
  ASSERT_TRUE(waitUntil([&] { return insidePlugin(bg); }));
  ASSERT_EQ(bg.stats().usedBytes, kFrameBytes) << "frame 0's source";

  feed(bg, 1, 3);
  for (std::int32_t f = 1; f <= 3; ++f) EXPECT_TRUE(bg.hasSource("Source", f)) << f;
  for (const Source& wanted : bg.wantedSources(64))
    EXPECT_TRUE(wanted.second == 0 || wanted.second > 3) << "frame " << wanted.second << " asked for again";
  EXPECT_EQ(bg.stats().usedBytes, kFrameBytes) << "nothing converted while the worker renders";

  // A View the worker does not render ends the job; the frames are filed before the next pass.
  View skipped;
  skipped.skipRender = true;
  bg.setFocus(0, {skipped}, 0, 8, +1);
  ASSERT_TRUE(waitUntil([&] { return bg.stats().usedBytes == 4 * kFrameBytes; })) << bg.stats().usedBytes;
  for (std::int32_t f = 0; f <= 3; ++f) EXPECT_TRUE(bg.hasSource("Source", f)) << f;
}

TEST_F(BackgroundTest, AGraphChangeDropsExactlyThePicturesItInvalidates) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), upstream = b.effect("Gain", 1, 2), downstream = b.effect("Gain", 1, 2),
                      out = b.output();
  b.chain({in, upstream, downstream, out});
  struct Case {
    const char* change;
    std::function<void(Graph&, ProjectSettings&)> apply;
    bool upstreamKept;
  };
  const std::vector<Case> cases{
      {"a parameter of the last node",
       [&](Graph& g, ProjectSettings&) { g.findNode(downstream)->params["gain"] = number(3); }, true},
      {"a parameter of the first node",
       [&](Graph& g, ProjectSettings&) { g.findNode(upstream)->params["gain"] = number(3); }, false},
      {"bypassing the last node", [&](Graph& g, ProjectSettings&) { g.findNode(downstream)->bypass = true; },
       true},
      {"the project's frame rate", [](Graph&, ProjectSettings& p) { p.frameRate = 25.0; }, false},
  };
  for (const Case& c : cases) {
    BackgroundRenderer bg(graphCatalog());
    ProjectSettings project = projectOf(1);
    bg.setGraph(b.graph, project);
    bg.setFocus(0, {View{}}, 0, 1, +1);
    ASSERT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds)) << c.change;
    bg.pause();  // the worker must not fill the cache again while the test looks
    std::uint64_t upstreamKey = 0, key = 0;
    ASSERT_TRUE(bg.picture(upstream, 0, &upstreamKey)) << c.change << ": every node is kept at the focus";
    ASSERT_TRUE(bg.picture(downstream, 0, nullptr)) << c.change;

    Graph changed = b.graph;
    c.apply(changed, project);
    bg.setGraph(changed, project);
    EXPECT_EQ(bg.picture(upstream, 0, &key) != nullptr, c.upstreamKept) << c.change;
    if (c.upstreamKept) {
      EXPECT_EQ(key, upstreamKey) << c.change;
    }
    EXPECT_FALSE(bg.picture(downstream, 0, nullptr)) << c.change;
    EXPECT_TRUE(bg.cachedFrames(0).empty()) << c.change;
    EXPECT_TRUE(bg.hasSource("Source", 0)) << c.change << ": source frames stay";
  }
}

TEST_F(BackgroundTest, AFailingNodeIsGivenUpAfterItsSecondFailure) {
  GraphBuilder b;
  const std::uint32_t fails = b.effect("Fails");
  const std::uint32_t in = b.input(), out = b.output();
  b.chain({in, fails, out});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  bg.setFocus(0, {View{}}, 0, 1, +1);
  EXPECT_FALSE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));

  ResultState state = ResultState::Pending;
  std::string error;
  EXPECT_FALSE(bg.result(0, 0, &state, &error));
  EXPECT_EQ(state, ResultState::Failed);
  const std::string prefix = describePlugin(b.node(fails).plugin) + ": ";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  EXPECT_EQ(bg.stats().renders, 2u) << "tried twice, then left alone";
  const auto statuses = bg.statuses();
  ASSERT_EQ(statuses.count(fails), 1u);
  EXPECT_EQ(statuses.at(fails).state, NodeState::RenderFailed);
  EXPECT_TRUE(bg.cachedFrames(0).empty()) << "a pass-through picture is not kept";
}

// A status is the node's: nodes alike in content to one that failed (its duplicates) fail alike
// and each is named in its own, though only the first was rendered; an edit of one keeps every
// node's status until a render says otherwise, and a render that finds it well clears its own.
TEST_F(BackgroundTest, EveryNodeAlikeToAFailedOneHasItsOwnStatusUntilARenderFindsItWell) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), fails = b.effect("Fails"), out = b.output();
  b.chain({in, fails, out});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  View onFirst;
  onFirst.node = fails;
  bg.setFocus(0, {onFirst}, fails, 1, +1);
  EXPECT_FALSE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  ASSERT_EQ(bg.statuses().count(fails), 1u);
  const std::string original = bg.statuses().at(fails).message;
  const std::string named = "node " + std::to_string(fails) + ":";
  ASSERT_NE(original.find(named), std::string::npos) << original;
  const std::uint64_t renders = bg.stats().renders;

  // Two duplicates fed alike, the viewer on the second: its picture is the one given up already.
  Graph copied = b.graph;
  std::vector<std::uint32_t> twins;
  for (int i = 0; i < 2; ++i) {
    Node twin = b.node(fails);
    twin.id = copied.nextId++;
    copied.nodes.push_back(twin);
    copied.edges.push_back({in, twin.id, "Source"});
    twins.push_back(twin.id);
  }
  bg.setGraph(copied, projectOf(1));
  View onTwin;
  onTwin.node = twins[1];
  bg.setFocus(0, {onTwin}, twins[1], 1, +1);
  EXPECT_FALSE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  EXPECT_EQ(bg.stats().renders, renders) << "the duplicate's picture was given up with the first's";
  const auto statuses = bg.statuses();
  for (const std::uint32_t id : {fails, twins[0], twins[1]}) {
    SCOPED_TRACE("node " + std::to_string(id));
    ASSERT_EQ(statuses.count(id), 1u);
    EXPECT_EQ(statuses.at(id).state, NodeState::RenderFailed);
    std::string expected = original;
    expected.replace(expected.find(named), named.size(), "node " + std::to_string(id) + ":");
    EXPECT_EQ(statuses.at(id).message, expected);
  }
  EXPECT_EQ(statuses.count(in) + statuses.count(out), 0u) << "the nodes around it did not fail";

  // Bypassed, the first renders well once rendered; its duplicates still fail.
  copied.findNode(fails)->bypass = true;
  bg.setGraph(copied, projectOf(1));
  EXPECT_EQ(bg.statuses().size(), 3u) << "nothing rendered yet";
  bg.setFocus(0, {onFirst}, fails, 1, +1);
  EXPECT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  const auto edited = bg.statuses();
  EXPECT_EQ(edited.count(fails), 0u);
  EXPECT_EQ(edited.count(twins[0]) + edited.count(twins[1]), 2u);
}

TEST_F(BackgroundTest, AnUndeclaredReadTeachesTheJobToWaitForThatFrame) {
  GraphBuilder b;
  b.chain({b.input(), b.effect("Undeclared"), b.output()});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(20));
  bg.setFocus(5, {View{}}, 0, 20, +1);
  ImagePtr picture = bg.waitFor(0, 5, fetchSource, kHangGuardSeconds);
  ASSERT_TRUE(picture);
  std::vector<float> sum = sourceAt(5)->pixels;
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += sourceAt(8)->pixels[i];
  expectNearPixels(*picture, sum, "the frame three ahead was there for the plug-in's thread");
}

TEST_F(BackgroundTest, ASourceTheHostDoesNotHaveShowsAsTransparentBlack) {
  GraphBuilder b;
  const std::uint32_t in = b.input();
  b.chain({in, b.output()});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(10));
  View source;
  source.node = in;
  bg.setFocus(3, {source}, 0, 10, +1);
  bg.addSource("Source", 3, nullptr);
  EXPECT_TRUE(bg.hasSource("Source", 3));
  ResultState state = ResultState::Pending;
  ImagePtr picture;
  // Pending only until the graph is keyed.
  ASSERT_TRUE(waitUntil(
      [&] { return (picture = bg.result(0, 3, &state, nullptr)) || state != ResultState::Pending; }));
  ASSERT_TRUE(picture) << "a View of an input node shows the source frames as they were handed in";
  EXPECT_EQ(state, ResultState::Ready);
  EXPECT_EQ(picture->width, kProject.width);
  EXPECT_EQ(picture->height, kProject.height);
  EXPECT_EQ(picture->pixels, std::vector<float>(picture->pixels.size(), 0.0f));

  // A frame handed in is filed by the worker, between its jobs.
  bg.addSource("Source", 3, sourceAt(3));
  EXPECT_TRUE(bg.hasSource("Source", 3));
  ASSERT_TRUE(waitUntil([&] { return bg.recoveredSources() == 1u; }));
  picture = bg.result(0, 3, &state, nullptr);
  ASSERT_TRUE(picture);
  expectNearPixels(*picture, sourceAt(3)->pixels, "the frame that came late");
}

TEST_F(BackgroundTest, ADoubtfulPictureIsShownAtOnceAndKeptAfterItsFourthRender) {
  // A black picture over a source that shows is doubted only where it came from a CPU pass:
  // Versions is a gain without the compute pass.
  GraphBuilder b;
  const std::uint32_t in = b.input(), black = b.effect("Versions", 1, 4, {{"gain", number(0)}}),
                      out = b.output();
  b.chain({in, black, out});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  feed(bg, 0, 0);
  bg.setFocus(0, {View{}}, 0, 1, +1);
  ASSERT_TRUE(waitUntil([&] { return bg.result(0, 0) != nullptr; })) << "shown at once";
  EXPECT_FALSE(bg.picture(out, 0, nullptr)) << "not kept while doubtful";
  // Retries come due through setFocus, which the editor calls on every UI frame.
  ASSERT_TRUE(waitUntil([&] {
    bg.setFocus(0, {View{}}, 0, 1, +1);
    return bg.picture(out, 0, nullptr) != nullptr;
  }));
  EXPECT_EQ(bg.stats().renders, 4u) << "rendered again three times before the picture was believed";
}

TEST_F(BackgroundTest, AFrameRenderedWithoutAnAbsentSourceIsRenderedAgainWhenItArrives) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), out = b.output();
  b.chain({in, gain, out});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  bg.setFocus(0, {View{}}, 0, 1, +1);
  bg.addSource("Source", 0, nullptr);
  ImagePtr provisional;
  ASSERT_TRUE(waitUntil([&] { return (provisional = bg.result(0, 0)) != nullptr; }));
  EXPECT_EQ(provisional->pixels, std::vector<float>(provisional->pixels.size(), 0.0f))
      << "rendered as absent";
  EXPECT_FALSE(bg.picture(out, 0, nullptr)) << "a provisional picture is not kept";

  bg.addSource("Source", 0, sourceAt(0));
  ASSERT_TRUE(waitUntil([&] { return bg.recoveredSources() == 1u; }));
  ASSERT_TRUE(waitUntil([&] { return bg.picture(out, 0, nullptr) != nullptr; }));
  ImagePtr picture = bg.result(0, 0);
  ASSERT_TRUE(picture);
  expectNearPixels(*picture, scaled(*sourceAt(0), 2.0f), "rendered again with the source");
}

// Sleeper renders that have not returned yet, as the loaded plug-in binary counts them; -1 when
// the binary is not loaded.
int sleepersInside() {
  const std::filesystem::path binary =
      ofxtest::bundleFolder() / "graph/RenderGraph.ofx.bundle/Contents/Linux-x86-64/RenderGraph.ofx";
  void* library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  auto* count = reinterpret_cast<int (*)()>(::dlsym(library, "zelvoTestSleepersInside"));
  const int inside = count ? count() : -1;
  ::dlclose(library);
  return inside;
}

// Sleeper renders begun since the plug-in binary was loaded; -1 when it is not loaded.
int sleepersStarted() {
  const std::filesystem::path binary =
      ofxtest::bundleFolder() / "graph/RenderGraph.ofx.bundle/Contents/Linux-x86-64/RenderGraph.ofx";
  void* library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  auto* count = reinterpret_cast<int (*)()>(::dlsym(library, "zelvoTestSleepersStarted"));
  const int started = count ? count() : -1;
  ::dlclose(library);
  return started;
}

// Source -> Sleeper -> Gain -> Output, with a Gain beside them on the source and one with nothing
// connected. The job under way renders the first View's node through the Sleeper; then what the
// viewers show changes, by a new focus or by a hand-over that adds a node the viewer turns to. A
// job no View waits for any more (none of the Views' nodes is made from its node) is given up at
// once: the Sleeper obeys the cancel and the worker turns to the new View. A job one still waits
// for runs on to its end: its Sleeper is begun once only.
TEST_F(BackgroundTest, AJobNoViewWaitsForAnyMoreIsGivenUpAndOneAViewStillWaitsForRunsOn) {
  enum class Viewed { Output, Sleeper, Gain, Beside, Loose, Added };
  enum class Then { NewPicture, NewFailure, SleeperAgain };
  struct Case {
    const char* what;
    Viewed before;
    std::vector<Viewed> after;
    bool handOver;  // a new graph with one more node (unconnected) is handed over after the focus
    double milliseconds;
    Then then;
    float factor;  // the first new View's picture: the source's colour times this
  };
  const double kLong = 600000, kShort = 1500;
  const Case cases[] = {
      {"the output, then a node beside it",
       Viewed::Output,
       {Viewed::Beside},
       false,
       kLong,
       Then::NewPicture,
       2},
      {"the output, then a node with nothing connected",
       Viewed::Output,
       {Viewed::Loose},
       false,
       kLong,
       Then::NewFailure,
       0},
      {"the output, then a node added by a hand-over",
       Viewed::Output,
       {Viewed::Added},
       true,
       kLong,
       Then::NewFailure,
       0},
      {"the output, then the sleeper it is made from",
       Viewed::Output,
       {Viewed::Sleeper},
       false,
       kLong,
       Then::SleeperAgain,
       0},
      {"the sleeper, then the output made from it",
       Viewed::Sleeper,
       {Viewed::Output},
       false,
       kShort,
       Then::NewPicture,
       2},
      {"the sleeper, then the gain made from it",
       Viewed::Sleeper,
       {Viewed::Gain},
       false,
       kShort,
       Then::NewPicture,
       2},
      {"the output, then a second viewer beside it",
       Viewed::Output,
       {Viewed::Output, Viewed::Beside},
       false,
       kShort,
       Then::NewPicture,
       2},
      {"the output, while a hand-over adds a node nobody views",
       Viewed::Output,
       {Viewed::Output},
       true,
       kShort,
       Then::NewPicture,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphBuilder b;
    const std::uint32_t in = b.input(),
                        sleeper = b.effect("Sleeper", 1, 0, {{"milliseconds", number(c.milliseconds)}}),
                        gain = b.effect("Gain", 1, 2), out = b.output(), beside = b.effect("Gain", 1, 2),
                        loose = b.effect("Gain", 1, 2);
    b.chain({in, sleeper, gain, out}).feed(in, beside);
    const auto id = [&](Viewed node) -> std::uint32_t {
      switch (node) {
        case Viewed::Output:
          return 0;
        case Viewed::Sleeper:
          return sleeper;
        case Viewed::Gain:
          return gain;
        case Viewed::Beside:
          return beside;
        case Viewed::Loose:
          return loose;
        case Viewed::Added:
          return b.graph.nextId - 1;
      }
      return 0;
    };
    BackgroundRenderer bg(graphCatalog());
    bg.setGraph(b.graph, projectOf(1));
    feed(bg, 0, 0);
    // Not loaded yet: none begun.
    const int startedBefore = std::max(sleepersStarted(), 0);
    View first;
    first.node = id(c.before);
    bg.setFocus(0, {first}, 0, 1, +1);
    ASSERT_TRUE(waitUntil([&] { return sleepersStarted() == startedBefore + 1; }));

    // A View turned to a node the graph does not have yet views the output until the hand-over
    // that brings the node in is installed: then the job is judged again.
    if (c.handOver) b.effect("Gain", 1, 2);
    std::vector<View> views;
    for (const Viewed node : c.after) {
      View view;
      view.node = id(node);
      views.push_back(view);
    }
    bg.setFocus(0, views, 0, 1, +1);
    if (c.handOver) bg.setGraph(b.graph, projectOf(1));

    if (c.then == Then::SleeperAgain) {
      ASSERT_TRUE(waitUntil([&] { return sleepersStarted() == startedBefore + 2; }))
          << "the output's render went on";
      bg.pause();
      ASSERT_TRUE(waitUntil([] { return sleepersInside() == 0; }));
      continue;
    }
    const std::int32_t slot = std::int32_t(views.size()) - 1;
    ResultState state = ResultState::Pending;
    std::string error;
    ImagePtr picture;
    ASSERT_TRUE(waitUntil([&] {
      picture = bg.result(slot, 0, &state, &error);
      return picture != nullptr || state == ResultState::Failed;
    })) << "the new View was never served";
    if (c.then == Then::NewFailure) {
      EXPECT_EQ(state, ResultState::Failed);
      EXPECT_NE(error.find("nothing is connected"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(picture) << error;
      expectNearPixels(*picture, scaled(*sourceAt(0), c.factor), c.what);
    }
    if (c.milliseconds == kLong) {
      EXPECT_EQ(sleepersInside(), 0) << "the render nobody waits for is still under way";
    } else {
      if (slot > 0) {
        ASSERT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
      }
      EXPECT_EQ(sleepersStarted(), startedBefore + 1) << "the render a View waited for was begun again";
    }
    bg.pause();
    ASSERT_TRUE(waitUntil([] { return sleepersInside() == 0; }));
  }
}

// A plug-in that goes on after the cancel (for 5 s here, longer than a destructor might be tempted
// to wait) is still waited for: its render uses the renderer's instances and, at exit, libraries
// that go away. The destructor ends only after the render has returned; stop() returns at once and
// stopped() turns true only once the render has returned, so a window can stay drawn meanwhile.
TEST_F(BackgroundTest, TheWorkerIsJoinedAfterAPluginThatIgnoresTheCancelHasReturned) {
  for (const bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stop(), then the destructor" : "the destructor alone");
    auto bg = std::make_unique<BackgroundRenderer>(graphCatalog());
    bg->setGraph(sleeperGraph(5000, true).graph, projectOf(1));
    feed(*bg, 0, 0);
    bg->setFocus(0, {View{}}, 0, 1, +1);
    ASSERT_TRUE(waitUntil([&] { return insidePlugin(*bg); }));
    ASSERT_EQ(sleepersInside(), 1);
    if (stopFirst) {
      bg->stop();
      EXPECT_EQ(sleepersInside(), 1) << "stop() waited for the render";
      ASSERT_TRUE(waitUntil([&] { return bg->stopped(); }));
      EXPECT_EQ(sleepersInside(), 0) << "stopped() before the render returned";
    }
    bg.reset();
    EXPECT_EQ(sleepersInside(), 0) << "the renderer went while its worker was still inside the plug-in";
  }
}

// The hand-over of a new graph under every kind of edit: Source -> up -> viewed -> down -> Output,
// three Gains (x2 each), the viewer on `viewed` (its picture is the source x4) and a second View
// on a node that fails beside them. What an edit leaves of the pictures and statuses is worked out
// by hand from what each picture is made of; no answer, while the new graph is keyed or after,
// is a picture the new graph does not make.
TEST_F(BackgroundTest, AHandedOverGraphKeepsExactlyThePicturesAndStatusesItStillHas) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), up = b.effect("Gain", 1, 2), viewed = b.effect("Gain", 1, 2),
                      down = b.effect("Gain", 1, 2), out = b.output(), fails = b.effect("Fails");
  b.chain({in, up, viewed, down, out});
  b.feed(in, fails);
  struct Case {
    const char* edit;
    std::function<void(Graph&, ProjectSettings&)> apply;
    bool viewedKept, upKept;
    float factorAfter;  // the viewed picture as the new graph makes it, times the source
  };
  const std::vector<Case> cases{
      {"a value upstream of the viewed node",
       [&](Graph& g, ProjectSettings&) { g.findNode(up)->params["gain"] = number(3); }, false, false, 6.0f},
      {"a value downstream of it",
       [&](Graph& g, ProjectSettings&) { g.findNode(down)->params["gain"] = number(3); }, true, true, 4.0f},
      {"the viewed node bypassed", [&](Graph& g, ProjectSettings&) { g.findNode(viewed)->bypass = true; },
       false, true, 2.0f},
      {"a new node connected to nothing",
       [&](Graph& g, ProjectSettings&) {
         Node extra = *g.findNode(up);
         g.addNode(extra);
       },
       true, true, 4.0f},
      {"the node downstream removed", [&](Graph& g, ProjectSettings&) { g.removeNode(down); }, true, true,
       4.0f},
      {"the viewed node moved in the graph view",
       [&](Graph& g, ProjectSettings&) {
         g.findNode(viewed)->x += 300.0f;
         g.findNode(viewed)->y -= 80.0f;
       },
       true, true, 4.0f},
      {"a value of the failing node",
       [&](Graph& g, ProjectSettings&) { g.findNode(fails)->params["x"] = number(1); }, true, true, 4.0f},
      {"the project's frame rate", [](Graph&, ProjectSettings& p) { p.frameRate = 25.0; }, false, false,
       4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    BackgroundRenderer bg(graphCatalog());
    ProjectSettings project = projectOf(1);
    bg.setGraph(b.graph, project);
    View onViewed, onFails;
    onViewed.node = viewed;
    onFails.node = fails;
    bg.setFocus(0, {onViewed}, 0, 1, +1);
    ASSERT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
    bg.setFocus(0, {onViewed, onFails}, 0, 1, +1);
    ASSERT_FALSE(bg.waitFor(1, 0, fetchSource, kHangGuardSeconds));
    bg.pause();  // nothing is rendered again while the test looks
    ASSERT_EQ(bg.statuses().count(fails), 1u);
    const std::uint64_t viewedKey = bg.pictureKey(viewed), upKey = bg.pictureKey(up);
    ASSERT_NE(viewedKey, 0u);
    const std::uint64_t renders = bg.stats().renders;

    Graph changed = b.graph;
    c.apply(changed, project);
    bg.setGraph(changed, project);
    // Asked at once, most likely before the new graph is keyed: its own picture or none.
    ImagePtr early = bg.result(0, 0);
    if (early) {
      EXPECT_TRUE(c.viewedKept) << "a picture the new graph does not make";
      expectNearPixels(*early, scaled(*sourceAt(0), 4.0f), "asked at once");
    }
    // The keys are known once picture answers.
    std::uint64_t key = 0;
    EXPECT_EQ(bg.picture(up, 0, &key) != nullptr, c.upKept);
    if (c.upKept) {
      EXPECT_EQ(key, upKey);
    }
    EXPECT_EQ(bg.cachedFrames(0), c.viewedKept ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{});
    ResultState state = ResultState::Pending;
    ImagePtr kept = bg.result(0, 0, &state, nullptr);
    EXPECT_EQ(kept != nullptr, c.viewedKept);
    EXPECT_EQ(state, c.viewedKept ? ResultState::Ready : ResultState::Paused);
    if (kept) expectNearPixels(*kept, scaled(*sourceAt(0), 4.0f), "kept");
    EXPECT_EQ(bg.pictureKey(viewed) == viewedKey, c.viewedKept);
    EXPECT_EQ(bg.pictureKey(up) == upKey, c.upKept);
    EXPECT_NE(bg.pictureKey(viewed), 0u);
    EXPECT_TRUE(bg.hasSource("Source", 0)) << "source frames stay";
    const auto statuses = bg.statuses();
    ASSERT_EQ(statuses.count(fails), 1u) << "a status stays until a render of the node says otherwise";
    EXPECT_EQ(statuses.at(fails).state, NodeState::RenderFailed);

    // Rendered again, the viewer gets the new graph's picture, made anew exactly where it changed.
    bg.resume();
    ImagePtr after = bg.waitFor(0, 0, fetchSource, kHangGuardSeconds);
    ASSERT_TRUE(after);
    expectNearPixels(*after, scaled(*sourceAt(0), c.factorAfter), "rendered after the edit");
    if (c.viewedKept) {
      EXPECT_EQ(after, kept) << "the kept picture is the one shown";
    }
    if (!c.viewedKept) {
      EXPECT_GT(bg.stats().renders, renders);
    }
  }
}

// A node that is gone takes its status with it, and a View of it shows the output. The renderer
// is paused over the hand-over, so that nothing has rendered the output yet when the status is
// looked at.
TEST_F(BackgroundTest, ARemovedNodesStatusGoesWithItsHandOver) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), out = b.output(),
                      fails = b.effect("Fails");
  b.chain({in, gain, out});
  b.feed(in, fails);
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  View onFails;
  onFails.node = fails;
  bg.setFocus(0, {onFails}, 0, 1, +1);
  ASSERT_FALSE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  ASSERT_EQ(bg.statuses().count(fails), 1u);
  b.graph.removeNode(fails);
  bg.pause();
  bg.setGraph(b.graph, projectOf(1));
  EXPECT_FALSE(bg.picture(fails, 0, nullptr));  // waits for the keys
  EXPECT_EQ(bg.pictureKey(fails), 0u);
  EXPECT_TRUE(bg.cachedFrames(0).empty()) << "the output was never rendered";
  EXPECT_EQ(bg.statuses().count(fails), 0u);
  bg.resume();
  ImagePtr output = bg.waitFor(0, 0, fetchSource, kHangGuardSeconds);
  ASSERT_TRUE(output) << "the View of a node that is gone shows the output";
  expectNearPixels(*output, scaled(*sourceAt(0), 2.0f), "the output");
}

// The UI thread hands graphs over while the worker is inside a long render: every call returns,
// and the new graph's keys come without waiting for that render, so a picture the edit did not
// change is shown again and one it changed is never shown.
TEST_F(BackgroundTest, AHandOverNeverWaitsForTheRenderUnderWay) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), out = b.output(),
                      sleeper = b.effect("Sleeper", 1, 0, {{"milliseconds", number(600000)}});
  b.chain({in, gain, out});
  b.feed(in, sleeper);
  // Nodes enough that keying a graph takes a while: answers given meanwhile are looked at too.
  for (int i = 0; i < 3000; ++i) b.effect("Gain", 1, 2);
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  View onGain, onSleeper;
  onGain.node = gain;
  onSleeper.node = sleeper;
  bg.setFocus(0, {onGain}, 0, 1, +1);
  ASSERT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  const std::uint64_t gainKey = bg.pictureKey(gain);
  bg.setFocus(0, {onGain, onSleeper}, 0, 1, +1);
  ASSERT_TRUE(waitUntil([&] { return insidePlugin(bg); }));
  ASSERT_EQ(sleepersInside(), 1);

  // A move in the graph view: the gain's picture is the same one.
  b.node(gain).x += 500.0f;
  bg.setGraph(b.graph, projectOf(1));
  ImagePtr same;
  ASSERT_TRUE(waitUntil([&] { return (same = bg.result(0, 0)) != nullptr; }));
  expectNearPixels(*same, scaled(*sourceAt(0), 2.0f), "the moved node's picture");
  EXPECT_EQ(bg.pictureKey(gain), gainKey);
  EXPECT_TRUE(bg.picture(gain, 0, nullptr));
  EXPECT_EQ(bg.cachedFrames(0), std::vector<std::int32_t>{0});

  // A new value: keyed while the render goes on, and nothing of the old picture is shown.
  b.node(gain).params["gain"] = number(5);
  bg.setGraph(b.graph, projectOf(1));
  std::uint64_t newKey = 0;
  ASSERT_TRUE(waitUntil([&] {
    EXPECT_FALSE(bg.result(0, 0)) << "the picture of the value before";
    newKey = bg.pictureKey(gain);  // 0 until the keys are known
    return newKey != 0;
  }));
  EXPECT_NE(newKey, gainKey);
  EXPECT_FALSE(bg.result(0, 0));
  EXPECT_FALSE(bg.picture(gain, 0, nullptr));
  EXPECT_TRUE(bg.cachedFrames(0).empty());
  EXPECT_EQ(bg.statuses().count(gain), 0u);
  EXPECT_EQ(sleepersInside(), 1) << "all of it while the worker was still inside its render";
  EXPECT_TRUE(insidePlugin(bg));
  bg.pause();  // the sleeper obeys the cancel
  ASSERT_TRUE(waitUntil([] { return sleepersInside() == 0; }));
}

// The graph a hand-over replaced comes back to be assigned over once nothing reads it: it is the
// one replaced, never the one in use, and a graph assigned over it renders as itself.
TEST_F(BackgroundTest, TheGraphAHandOverReplacedComesBackAsTheSpare) {
  GraphBuilder b;
  const std::uint32_t gain = b.effect("Gain", 1, 2, {{"gain", number(2)}});
  b.chain({b.input(), gain, b.output()});
  const Graph first = b.graph;
  BackgroundRenderer bg(graphCatalog());
  EXPECT_TRUE(bg.spareGraph().nodes.empty()) << "nothing was replaced yet";
  bg.setGraph(first, projectOf(1));
  bg.setFocus(0, {View{}}, 0, 1, +1);
  ASSERT_TRUE(bg.waitFor(0, 0, fetchSource, kHangGuardSeconds));
  b.node(gain).params["gain"] = number(3);
  bg.setGraph(b.graph, projectOf(1));
  ImagePtr second = bg.waitFor(0, 0, fetchSource, kHangGuardSeconds);
  ASSERT_TRUE(second);
  expectNearPixels(*second, scaled(*sourceAt(0), 3.0f), "the second graph");

  Graph spare = bg.spareGraph();
  EXPECT_TRUE(spare.sameAs(first)) << "the spare is the graph the second one replaced";
  EXPECT_TRUE(bg.spareGraph().nodes.empty()) << "given once";
  b.node(gain).params["gain"] = number(5);
  spare.nodes = b.graph.nodes;
  spare.edges = b.graph.edges;
  bg.setGraph(std::move(spare), projectOf(1));
  ImagePtr third = bg.waitFor(0, 0, fetchSource, kHangGuardSeconds);
  ASSERT_TRUE(third);
  expectNearPixels(*third, scaled(*sourceAt(0), 5.0f), "a graph assigned over the spare");
}

// A graph of 1000 nodes or more handed over with nothing to give back (the first one) gets a copy
// of itself as the spare, so that the next hand-over is assigned over nodes it already has.
TEST_F(BackgroundTest, ALargeGraphWithNothingToGiveBackGetsACopyOfItselfAsTheSpare) {
  GraphBuilder b;
  const std::uint32_t gain = b.effect("Gain", 1, 2, {{"gain", number(2)}});
  b.chain({b.input(), gain, b.output()});
  while (b.graph.nodes.size() < 1000)
    b.effect("Gain", 1, 2, {{"gain", number(double(b.graph.nodes.size()))}});
  BackgroundRenderer bg(graphCatalog());
  bg.setGraph(b.graph, projectOf(1));
  Graph spare;
  ASSERT_TRUE(waitUntil([&] {
    spare = bg.spareGraph();
    return !spare.nodes.empty();
  }));
  EXPECT_TRUE(spare.sameAs(b.graph));
  EXPECT_TRUE(bg.spareGraph().nodes.empty()) << "given once";
  // Assigned over, it renders as the graph it was made into.
  b.node(gain).params["gain"] = number(5);
  spare.nodes = b.graph.nodes;
  spare.edges = b.graph.edges;
  bg.setGraph(std::move(spare), projectOf(1));
  bg.setFocus(0, {View{}}, 0, 1, +1);
  ImagePtr picture = bg.waitFor(0, 0, fetchSource, kHangGuardSeconds);
  ASSERT_TRUE(picture);
  expectNearPixels(*picture, scaled(*sourceAt(0), 5.0f), "a graph assigned over the copied spare");
}

}  // namespace
}  // namespace nuvrel::rendertest
