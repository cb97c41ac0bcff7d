#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/model/PixelPool.h"

namespace nuvrel {
namespace {

// 512 x 512 RGBA floats is 4 MiB: large enough to be pooled and cleared in slices.
constexpr int kSide = 512;

bool allZero(const ImageBuffer& p) {
  return std::all_of(p.pixels.begin(), p.pixels.end(), [](float v) { return v == 0.0f; });
}

void paint(ImageBuffer& p, float value) { std::fill(p.pixels.begin(), p.pixels.end(), value); }

TEST(PixelPool, ARecycledArrayComesBackClearedForANewPicture) {
  trimPixelPool(0);
  // An empty pool: the array is a fresh one.
  EXPECT_TRUE(allZero(ImageBuffer(kSide, kSide)));
  trimPixelPool(0);
  const float* recycled = nullptr;
  {
    ImageBuffer used(kSide, kSide);
    paint(used, 0.75f);
    recycled = used.pixels.data();
  }
  EXPECT_EQ(pooledPixelBytes(), std::size_t(kSide) * kSide * 16);
  ImageBuffer fresh(kSide, kSide);
  EXPECT_EQ(fresh.pixels.data(), recycled);
  EXPECT_EQ(pooledPixelBytes(), 0u);
  EXPECT_TRUE(allZero(fresh));

  paint(fresh, 2.0f);
  fresh.reset(kSide, kSide - 1);
  EXPECT_EQ(fresh.pixels.size(), std::size_t(kSide) * (kSide - 1) * 4);
  EXPECT_TRUE(allZero(fresh));
}

// However pictures are made, copied, moved and dropped, no two live pictures share an array.
TEST(PixelPool, LivePicturesNeverShareAnArray) {
  trimPixelPool(0);
  std::vector<std::unique_ptr<ImageBuffer>> live;
  for (int round = 0; round < 6; ++round) {
    live.push_back(std::make_unique<ImageBuffer>(kSide, kSide));
    paint(*live.back(), float(round));
    live.push_back(std::make_unique<ImageBuffer>(*live.back()));
    auto moved = std::make_unique<ImageBuffer>();
    *moved = ImageBuffer(kSide, kSide / 2);
    live.push_back(std::move(moved));
    auto uncleared = std::make_unique<ImageBuffer>();
    resetUncleared(*uncleared, kSide, kSide);
    live.push_back(std::move(uncleared));
    if (round % 2 == 1) live.erase(live.begin(), live.begin() + 3);
    std::set<const float*> arrays;
    for (const auto& p : live) EXPECT_TRUE(arrays.insert(p->pixels.data()).second) << round;
  }
  // A copy holds its source's values in its own array.
  const ImageBuffer& source = *live.front();
  const ImageBuffer copy(source);
  EXPECT_NE(copy.pixels.data(), source.pixels.data());
  EXPECT_EQ(copy.pixels, source.pixels);
}

TEST(PixelPool, UnclearedResetGivesANewHostOnlyPictureOfTheSize) {
  ImageBuffer p(8, 8);
  const std::uint64_t before = p.serial;
  resetUncleared(p, kSide, 3);
  EXPECT_EQ(p.width, kSide);
  EXPECT_EQ(p.height, 3);
  EXPECT_EQ(p.pixels.size(), std::size_t(kSide) * 3 * 4);
  EXPECT_EQ(p.device, nullptr);
  EXPECT_GT(p.serial, before);
  EXPECT_THROW(resetUncleared(p, -1, 4), std::invalid_argument);
}

TEST(PixelPool, TrimmingAndTheCapBoundWhatIsKept) {
  trimPixelPool(0);
  {
    std::vector<ImageBuffer> pictures;
    for (int i = 0; i < 3; ++i) pictures.emplace_back(kSide, kSide);
  }
  EXPECT_EQ(pooledPixelBytes(), 3 * std::size_t(kSide) * kSide * 16);
  trimPixelPool(std::size_t(kSide) * kSide * 16);
  EXPECT_EQ(pooledPixelBytes(), std::size_t(kSide) * kSide * 16);
  trimPixelPool(0);
  EXPECT_EQ(pooledPixelBytes(), 0u);
  EXPECT_LE(pooledPixelBytes(), pixelPoolCap());
}

// The pool holds what the memory budget allows: never more than its cap, the arrays given back
// longest ago leaving first, and a lowered cap lets arrays go at once.
TEST(PixelPool, ThePoolNeverHoldsMoreThanItsCap) {
  constexpr std::size_t kBytes = std::size_t(kSide) * kSide * 16;
  EXPECT_GE(defaultPixelPoolCap(), std::size_t(256) << 20);
  EXPECT_LE(defaultPixelPoolCap(), std::size_t(8) << 30);
  const std::size_t before = pixelPoolCap();
  trimPixelPool(0);
  setPixelPoolCap(2 * kBytes + kBytes / 2);
  EXPECT_EQ(pixelPoolCap(), 2 * kBytes + kBytes / 2);
  std::vector<const float*> arrays;
  {
    std::vector<ImageBuffer> pictures;
    for (int i = 0; i < 4; ++i) {
      pictures.emplace_back(kSide, kSide);
      arrays.push_back(pictures.back().pixels.data());
    }
    for (ImageBuffer& p : pictures) {
      p = ImageBuffer();
      EXPECT_LE(pooledPixelBytes(), pixelPoolCap());
    }
  }
  EXPECT_EQ(pooledPixelBytes(), 2 * kBytes);
  // The last two given back are the ones kept, the latest handed out first.
  ImageBuffer third(kSide, kSide), second(kSide, kSide);
  EXPECT_EQ(third.pixels.data(), arrays[3]);
  EXPECT_EQ(second.pixels.data(), arrays[2]);
  third = ImageBuffer();
  second = ImageBuffer();
  setPixelPoolCap(kBytes);
  EXPECT_EQ(pooledPixelBytes(), kBytes);
  // An array larger than the whole cap is not kept at all.
  setPixelPoolCap(kBytes / 2);
  EXPECT_EQ(pooledPixelBytes(), 0u);
  { ImageBuffer large(kSide, kSide); }
  EXPECT_EQ(pooledPixelBytes(), 0u);
  setPixelPoolCap(before);
}

// A round's worth is the most its own thread held at once: pictures of 4 MiB (a) and 2 MiB (h),
// made and dropped in this order, with the running and the highest sums worked out by hand.
TEST(PixelPool, ARoundMeasuresTheMostItsThreadHeldAtOnce) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  struct Step {
    const char* what;
    std::size_t peakMiB;
  };
  std::vector<std::unique_ptr<ImageBuffer>> held;
  PixelRound round;
  EXPECT_EQ(round.peakBytes(), 0u);
  auto make = [&](int rows) { held.push_back(std::make_unique<ImageBuffer>(kSide, rows)); };
  const std::vector<std::pair<Step, std::function<void()>>> steps{
      {{"a", 4}, [&] { make(kSide); }},
      {{"a a", 8}, [&] { make(kSide); }},
      {{"a", 8}, [&] { held.pop_back(); }},
      {{"a reset to h: one array given back, one taken", 8},
       [&] { resetUncleared(*held.back(), kSide, kSide / 2); }},
      {{"h h", 8}, [&] { make(kSide / 2); }},
      {{"h h and a copy of h", 8}, [&] { held.push_back(std::make_unique<ImageBuffer>(*held.back())); }},
      {{"h h h a", 10}, [&] { make(kSide); }},
      {{"below the pooled size: not counted", 10}, [&] { make(kSide / 8); }},
      {{"nothing", 10}, [&] { held.clear(); }},
  };
  for (const auto& [step, act] : steps) {
    act();
    EXPECT_EQ(round.peakBytes(), step.peakMiB * kMiB) << step.what;
  }
  // Another thread's pictures belong to its own work (the UI thread fetching host frames).
  std::thread([&] {
    ImageBuffer other(kSide, 2 * kSide);
    ImageBuffer more(kSide, 2 * kSide);
  }).join();
  EXPECT_EQ(round.peakBytes(), 10 * kMiB);
  held.clear();
  {
    PixelRound next;
    ImageBuffer one(kSide, kSide);
    EXPECT_EQ(next.peakBytes(), 4 * kMiB) << "a new round counts from nothing";
  }
}

}  // namespace
}  // namespace nuvrel
