// The background renderer's frame cache: its keys, the budget per device, eviction by rank and
// the half-float form pictures are kept in.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/render/FrameCache.h"

namespace nuvrel {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// ---- keys

TEST(FrameKeys, EveryProjectFieldTakesPartInTheProjectHash) {
  const ProjectSettings base{1920, 1080, 1.0, 24.0, 100.0};
  struct Case {
    const char* field;
    std::function<void(ProjectSettings&)> change;
  };
  const std::vector<Case> cases{
      {"width", [](ProjectSettings& p) { p.width = 1280; }},
      {"height", [](ProjectSettings& p) { p.height = 720; }},
      {"pixel aspect", [](ProjectSettings& p) { p.pixelAspect = 1.5; }},
      {"frame rate", [](ProjectSettings& p) { p.frameRate = 25.0; }},
      {"duration", [](ProjectSettings& p) { p.duration = 101.0; }},
  };
  for (const Case& c : cases) {
    ProjectSettings changed = base;
    c.change(changed);
    EXPECT_NE(projectHash(changed), projectHash(base)) << c.field;
  }
  EXPECT_EQ(projectHash(base), projectHash(ProjectSettings{1920, 1080, 1.0, 24.0, 100.0}));
}

TEST(FrameKeys, OverridesHashFollowsNamesTextsAndNumbersOnly) {
  const ParamValue gain{"OfxParamTypeDouble", {2.0}, "", {}};
  const std::map<std::string, ParamValue> base{{"gain", gain}};
  EXPECT_EQ(overridesHash({}), 7u) << "the start value, for Views without overrides";
  EXPECT_NE(overridesHash(base), overridesHash({}));

  struct Case {
    const char* what;
    std::map<std::string, ParamValue> overrides;
    bool sameKey;
  };
  ParamValue otherType = gain;
  otherType.type = "OfxParamTypeInteger";
  ParamValue keyed = gain;
  keyed.keys.push_back({1.0, {3.0}, 0});
  ParamValue otherNumber = gain;
  otherNumber.values = {2.5};
  ParamValue otherText = gain;
  otherText.text = "Screen";
  const std::vector<Case> cases{
      {"another type", {{"gain", otherType}}, true},
      {"keyframes", {{"gain", keyed}}, true},
      {"another number", {{"gain", otherNumber}}, false},
      {"another text", {{"gain", otherText}}, false},
      {"another name", {{"lift", gain}}, false},
      {"one more value", {{"gain", gain}, {"lift", gain}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(overridesHash(c.overrides) == overridesHash(base), c.sameKey) << c.what;
}

// ---- budget

TEST(FrameBudget, FollowsTheDevicesMemory) {
  struct Case {
    int backend;
    std::uint64_t memory;
    std::uint64_t budget;
  };
  const std::vector<Case> cases{
      {0, 16 * kGiB, 4 * kGiB},               // a quarter on the CPU
      {0, 32 * kGiB, 8 * kGiB},               // where the quarter meets the cap
      {0, 64 * kGiB, 8 * kGiB},               // capped
      {0, 512 * kMiB, 256 * kMiB},            // raised to the floor
      {0, 0, 256 * kMiB},                     // nothing known
      {2, 10 * kGiB, 3 * kGiB + 512 * kMiB},  // 35 % of a GPU's memory
      {2, 64 * kGiB, 16 * kGiB},              // capped
      {2, 512 * kMiB, 256 * kMiB},            // raised to the floor
      {2, 1000 * kMiB + 3, 350 * kMiB + 1},   // 35 % rounded down, to the byte
      {2, ~std::uint64_t(0), 16 * kGiB},      // no overflow on absurd sizes
  };
  for (const Case& c : cases)
    EXPECT_EQ(automaticBudget(c.backend, c.memory), c.budget) << "backend " << c.backend << ", " << c.memory;
}

// ---- eviction

// A cache of 1 x 1 half-float pictures (8 bytes each) under one key, one per frame.
class Eviction : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kKey = 99;
  static constexpr std::uint64_t kPicture = 8;

  void add(std::int32_t frame, bool withPicture = true, bool awaited = false) {
    cache.insert({kKey, frame}, withPicture ? gpu::cpu()->allocate(1, 1, true) : nullptr, awaited);
  }
  std::vector<std::int32_t> frames() const {
    std::vector<std::int32_t> out;
    for (const auto& e : cache.entries) out.push_back(e.first.second);
    return out;
  }

  FrameCache cache;
  // The window of focus 10, direction +1: 10, 11, 12, 9, 13.
  const std::map<std::int32_t, std::int32_t> ranks{{10, 0}, {11, 1}, {12, 2}, {9, 3}, {13, 4}};
  std::set<JobKey> pinned;
};

TEST_F(Eviction, FarthestFramesGoFirstAndTheNearestStay) {
  struct Case {
    const char* what;
    std::uint64_t budgetPictures;
    std::int32_t newRank;
    std::uint64_t newPictures;
    bool fits;
    std::vector<std::int32_t> left;
  };
  // Entries at frames 9..12 (ranks 3, 0, 1, 2) and 40 (outside the window).
  const std::vector<Case> cases{
      {"room to spare", 6, 1, 1, true, {9, 10, 11, 12, 40}},
      {"outside the window first", 5, 1, 1, true, {9, 10, 11, 12}},
      {"then the far end of the window", 5, 1, 2, true, {10, 11, 12}},
      {"never at or below the new rank", 5, 2, 3, false, {10, 11, 12}},
      {"a full window keeps everything", 4, 3, 2, false, {9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    cache.clear();
    for (std::int32_t f : {9, 10, 11, 12, 40}) add(f);
    cache.budget = c.budgetPictures * kPicture;
    EXPECT_EQ(cache.evictFor(c.newPictures * kPicture, c.newRank, ranks, 10, pinned), c.fits) << c.what;
    EXPECT_EQ(frames(), c.left) << c.what;
    EXPECT_EQ(cache.usedBytes, c.left.size() * kPicture) << c.what;
  }
}

TEST_F(Eviction, FocusPinnedAndEmptyEntriesAreNeverVictims) {
  add(10);         // the focus frame, here given an outside rank to tempt the eviction
  add(40);         // pinned: a source of the running job
  add(41, false);  // a source frame the host did not have
  add(9);
  pinned.insert({kKey, 40});
  const std::map<std::int32_t, std::int32_t> noFocusRank{{9, 3}};
  cache.budget = 3 * kPicture;
  EXPECT_TRUE(cache.evictFor(kPicture, 0, noFocusRank, 10, pinned));
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{10, 40, 41}));
  EXPECT_FALSE(cache.evictFor(2 * kPicture, 0, noFocusRank, 10, pinned)) << "nothing else may go";
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{10, 40, 41}));
}

TEST_F(Eviction, AmongEqualRanksTheLeastRecentlyUsedGoes) {
  for (std::int32_t f : {40, 41, 42}) add(f);
  cache.touch({kKey, 40});  // 41 is now the oldest, then 42
  cache.budget = 3 * kPicture;
  EXPECT_TRUE(cache.evictFor(kPicture, 0, ranks, 10, pinned));
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{40, 42}));
  EXPECT_TRUE(cache.evictFor(2 * kPicture, 0, ranks, 10, pinned));
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{40}));
}

// Frames handed in beyond the window take each other's place, oldest first, and never a frame in it.
TEST_F(Eviction, OutsideTheWindowTheNewestDisplacesTheOldest) {
  for (std::int32_t f : {10, 40, 41, 42}) add(f);
  cache.touch({kKey, 40});  // 41 is now the oldest outside the window, then 42
  cache.budget = 4 * kPicture;
  EXPECT_TRUE(cache.evictFor(kPicture, kOutsideWindow, ranks, 10, pinned));
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{10, 40, 42}));
  EXPECT_TRUE(cache.evictFor(3 * kPicture, kOutsideWindow, ranks, 10, pinned));
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{10}));
  add(11);
  EXPECT_FALSE(cache.evictFor(3 * kPicture, kOutsideWindow, ranks, 10, pinned)) << "the window stays";
  EXPECT_EQ(frames(), (std::vector<std::int32_t>{10, 11}));
}

// Source frames a waiting render asked for stay until a render has read them or the wait ends,
// whoever asks for room: a frame handed in beyond the window, one in it, a rendered picture
// (ranked like its frame) or a smaller budget (rank -1). Frames nobody asked for go first.
TEST_F(Eviction, FramesAWaitingRenderAskedForStayUntilRead) {
  struct Case {
    const char* what;
    std::uint64_t budgetPictures;
    std::int32_t newRank;
    std::uint64_t newPictures;
    bool waitsEnded;
    bool fits;
    std::vector<std::int32_t> left;
  };
  // Filed in this order: 10 (the focus), 12 (rank 2), 40 asked for by a waiting render, 41 that
  // nobody asked for, 42 asked for and read since; five pictures. Beyond the window 41 is then
  // the least recently used of those that may go, 42 the next.
  const std::vector<Case> cases{
      {"beyond the window, the unasked frame first", 5, kOutsideWindow, 1, false, true, {10, 12, 40, 42}},
      {"then the frame read since it was asked for", 5, kOutsideWindow, 2, false, true, {10, 12, 40}},
      {"never the frame still awaited", 5, kOutsideWindow, 3, false, false, {10, 12, 40}},
      {"in the window: beyond it first, then the far end", 3, 1, 1, false, true, {10, 40}},
      {"a smaller budget leaves the awaited frame", 1, -1, 0, false, false, {10, 40}},
      {"the wait over, it goes by age like the rest", 5, kOutsideWindow, 3, true, true, {10, 12}},
  };
  for (const Case& c : cases) {
    cache.clear();
    add(10);
    add(12);
    add(40, true, true);
    add(41);
    add(42, true, true);
    cache.touch({kKey, 42});
    if (c.waitsEnded) cache.endWaits();
    cache.budget = c.budgetPictures * kPicture;
    EXPECT_EQ(cache.evictFor(c.newPictures * kPicture, c.newRank, ranks, 10, pinned), c.fits) << c.what;
    EXPECT_EQ(frames(), c.left) << c.what;
    EXPECT_EQ(cache.usedBytes, c.left.size() * kPicture) << c.what;
  }
}

// Host frames the editor keeps beside the cache take their share of the budget first.
TEST_F(Eviction, PicturesHeldElsewhereShrinkTheRoom) {
  struct Case {
    std::uint64_t heldPictures;
    bool fits;
    std::vector<std::int32_t> left;
  };
  // Budget 6 pictures, entries at frames 9..12 (ranks 3, 0, 1, 2) and 40; one new at rank 1.
  const std::vector<Case> cases{
      {0, true, {9, 10, 11, 12, 40}}, {1, true, {9, 10, 11, 12}},
      {2, true, {10, 11, 12}},        {3, true, {10, 11}},
      {7, false, {10, 11}},  // more than the whole budget: only what the new rank protects stays
  };
  for (const Case& c : cases) {
    cache.clear();
    for (std::int32_t f : {9, 10, 11, 12, 40}) add(f);
    cache.budget = 6 * kPicture;
    cache.heldElsewhere = c.heldPictures * kPicture;
    EXPECT_EQ(cache.evictFor(kPicture, 1, ranks, 10, pinned), c.fits) << c.heldPictures;
    EXPECT_EQ(frames(), c.left) << c.heldPictures;
  }
}

TEST_F(Eviction, NoBudgetYetKeepsEverything) {
  for (std::int32_t f : {40, 41}) add(f);
  cache.budget = 0;
  EXPECT_TRUE(cache.evictFor(std::uint64_t(1) << 40, 0, ranks, 10, pinned));
  EXPECT_EQ(frames().size(), 2u);
}

// ---- half floats

// Values across half's range: zero, tiny, fractions, large, negative, and sizes that are odd.
ImageBuffer spreadPicture() {
  ImageBuffer p(7, 5);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    const double t = double(i) / double(p.pixels.size() - 1);
    p.pixels[i] = float((i % 3 == 0 ? -1.0 : 1.0) * std::pow(10.0, -6.0 + 10.5 * t));
  }
  p.pixels[0] = 0.0f;
  return p;
}

void expectHalfClose(const ImageBuffer& back, const ImageBuffer& original, const std::string& where) {
  ASSERT_EQ(back.pixels.size(), original.pixels.size()) << where;
  for (std::size_t i = 0; i < back.pixels.size(); ++i) {
    // 11 significant bits round to within 2^-11 of the value; below half's normal range the
    // step is 2^-24.
    const double tolerance = std::ldexp(std::fabs(original.pixels[i]), -11) + std::ldexp(1.0, -25);
    EXPECT_NEAR(back.pixels[i], original.pixels[i], tolerance) << where << ", value " << i;
  }
}

void roundTripOn(gpu::Device* device, const std::string& where) {
  const ImageBuffer original = spreadPicture();
  struct Case {
    const char* form;
    bool deviceOnly;
  };
  for (const Case c : {Case{"host picture", false}, Case{"device-only picture", true}}) {
    auto picture = std::make_shared<ImageBuffer>(original);
    if (c.deviceOnly) {
      ASSERT_TRUE(gpu::ensureDevice(*picture, *device));
      picture = gpu::wrap(picture->device);
    }
    const std::string label = where + ", " + c.form;
    gpu::DeviceImagePtr kept = toCache(*picture, device);
    ASSERT_TRUE(kept) << label;
    EXPECT_TRUE(kept->half) << label;
    EXPECT_EQ(&kept->device, device) << label;
    EXPECT_EQ(kept->bytes(), original.pixelCount() * 8) << label;
    EXPECT_EQ(picture->device != nullptr, c.deviceOnly) << label << ": a copy made for the cache is dropped";

    ImagePtr back = expand(kept);
    ASSERT_TRUE(back) << label;
    EXPECT_FALSE(back->hasHostPixels()) << label;
    ASSERT_TRUE(gpu::ensureHost(*back)) << label;
    expectHalfClose(*back, original, label);
  }
  EXPECT_FALSE(expand(nullptr));
}

TEST(FrameHalfFloats, RoundTripWithinHalfPrecisionOnTheCpu) { roundTripOn(gpu::cpu(), "CPU"); }

TEST(FrameHalfFloats, RoundTripWithinHalfPrecisionOnOpenCl) {
  gpu::Device* device = gpu::gpuHardware();
  if (!device) GTEST_SKIP() << "no OpenCL device on this machine (" << gpu::gpuStatus() << ")";
  roundTripOn(device, device->name());
}

}  // namespace
}  // namespace nuvrel
