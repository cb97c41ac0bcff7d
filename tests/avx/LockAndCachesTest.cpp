// The render lock, the host-call diagnostic, and the reach and retry caches with their
// arithmetic.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AvxTestSupport.h"
#include "engine/avx/ComputeLock.h"
#include "engine/avx/RenderCaches.h"

namespace {

using nuvrel::ComputeLock;

// Asks from a fresh thread, because the calling thread would simply nest if it already held the
// lock. The temporary guard is destroyed before the future becomes ready, so a successful probe
// leaves nothing locked behind it.
bool otherThreadGetsTheLock() {
  return std::async(std::launch::async, [] { return ComputeLock(ComputeLock::tryOnly).owns(); }).get();
}

TEST(ComputeLockTest, NestedGuardsHoldTheLockUntilTheOuterOneGoes) {
  EXPECT_FALSE(ComputeLock::held());
  {
    ComputeLock outer;
    EXPECT_EQ(ComputeLock::depth(), 1);
    {
      ComputeLock inner(ComputeLock::tryOnly);
      EXPECT_TRUE(inner.owns()) << "the holding thread takes it again without waiting";
      EXPECT_EQ(ComputeLock::depth(), 2);
      inner.unlock();
      inner.unlock();  // a second early release changes nothing
      EXPECT_EQ(ComputeLock::depth(), 1);
    }
    // By now inner has been released twice and destroyed. Had the second release or the destructor
    // lowered the depth again, outer's hold would be gone and the other thread would get in.
    EXPECT_FALSE(otherThreadGetsTheLock());
    ComputeLock second;
    EXPECT_EQ(ComputeLock::depth(), 2);
  }
  EXPECT_FALSE(ComputeLock::held());
  EXPECT_TRUE(otherThreadGetsTheLock());
}

TEST(ComputeLockTest, FailedTryReleasesNothing) {
  // The two promises fix the order of the threads: taken says the holder has the lock, and done
  // keeps it there until the checks are over. Without the first, the attempt below could win the
  // race.
  std::promise<void> taken, done;
  std::thread holder([&] {
    ComputeLock lock;
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  {
    ComputeLock attempt(ComputeLock::tryOnly);
    EXPECT_FALSE(attempt.owns());
    // The answer is about the asking thread: the holder has the lock at this moment, yet this
    // thread reads as not holding it.
    EXPECT_FALSE(ComputeLock::held());
  }  // its destructor must not unlock the other thread's hold
  EXPECT_FALSE(otherThreadGetsTheLock());
  done.set_value();
  // The holder's guard goes when its thread function returns, some time after done is set. Joining
  // first keeps the last probe from meeting a lock that is still held.
  holder.join();
  EXPECT_TRUE(otherThreadGetsTheLock());
}

class HostCallCheck : public avxtest::TempHome {};

TEST_F(HostCallCheck, LogsTheFirstHostCallUnderTheLockOnly) {
  zelv::checkHostCall("outside");  // no lock: nothing
  {
    ComputeLock lock;
    {
      // The exemption ends with this scope. The call inside it neither logs nor uses up the one
      // report, which is still there for readGraphBlob.
      zelv::HostCallsAllowed allowed;
      zelv::checkHostCall("declared");
    }
    zelv::checkHostCall("readGraphBlob");
    zelv::checkHostCall(nullptr);
    zelv::checkHostCall("prepare");
  }
  // The whole list is compared, so a line for the null or the "prepare" call, both made after the
  // first report, would fail here.
  EXPECT_EQ(logTexts(),
            std::vector<std::string>{"BUG: Media Composer called under the compute lock, in readGraphBlob"});
}

TEST_F(HostCallCheck, NamesAMissingCallerWithAQuestionMark) {
  ComputeLock lock;
  zelv::checkHostCall(nullptr);
  EXPECT_EQ(logTexts(), std::vector<std::string>{"BUG: Media Composer called under the compute lock, in ?"});
}

TEST(FetchWindow, StaysInsideTheClipAndThirtyTwoFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ends of the window are inclusive and fractions round outwards: frame 10 with a reach of
  // -1.5 to 0.5 spans 8.5 to 10.5, hence 8 to 11. Each side stops 32 frames away, so 50 with ±50
  // gives 18 to 82. A frame past the end is clamped before the reach is applied: 200 becomes 100,
  // and the window 99 to 100. A NaN reach counts as none.
  const struct {
    std::int64_t frame;
    nuvrel::Reach reach;
    std::int64_t last;
    std::int64_t first, end;
  } cases[] = {
      {10, {-1.0, 2.0}, 100, 9, 12},
      {10, {-1.0000001, 2.0000001}, 100, 9, 12},  // rounding noise adds no frame
      {10, {-1.5, 0.5}, 100, 8, 11},
      {10, {0.5, -0.5}, 100, 10, 10},  // a reach never narrows the window below the frame itself
      {0, {-3, 0}, 100, 0, 0},
      {5, {0, 50}, 20, 5, 20},
      {5, {-50, 0}, 100, 0, 5},
      {50, {-50, 50}, 1000, 18, 82},
      {7, {0, 0}, -4, 0, 0},  // a last frame below 0 counts as 0
      {200, {-1, 1}, 100, 99, 100},
      {10, {nan, nan}, 100, 10, 10},
  };
  for (const auto& c : cases) {
    const auto [first, end] = nuvrel::framesToFetch(c.frame, c.reach, c.last);
    EXPECT_EQ(first, c.first) << c.frame << " (" << c.reach.first << ", " << c.reach.second << ") " << c.last;
    EXPECT_EQ(end, c.end) << c.frame << " (" << c.reach.first << ", " << c.reach.second << ") " << c.last;
  }
  // The union takes the lower start and the higher end, whichever reach they come from.
  EXPECT_EQ(nuvrel::unionReach({-1, 0.5}, {0.25, 3}), (nuvrel::Reach{-1, 3}));
}

TEST(RetryCounterTest, AllowsThreeRetriesAKeyThenStartsAfresh) {
  nuvrel::RetryCounter retries(3);
  std::vector<bool> answers;
  // The fourth call is refused and drops the key's count, so the fifth is again the first of
  // three.
  for (int i = 0; i < 5; ++i) answers.push_back(retries.shouldRetry(7, 10, 1, true));
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false, true}));

  // Keys differ by effect, frame and field; a success forgets only its own key.
  EXPECT_TRUE(retries.shouldRetry(7, 10, 2, true));
  EXPECT_TRUE(retries.shouldRetry(8, 10, 1, true));
  // The three keys are the one the fifth call above started anew, the same frame's field 2, and
  // effect 8.
  EXPECT_EQ(retries.size(), 3u);
  EXPECT_FALSE(retries.shouldRetry(7, 10, 1, false));
  EXPECT_EQ(retries.size(), 2u);
  EXPECT_TRUE(retries.shouldRetry(7, 10, 1, true)) << "counting starts over after a success";
}

// A render that waits for two inputs' frames counts each wait on its own: one input's three retries
// leave the other its own three. Giving up, like a success, forgets every wait of the frame.
TEST(RetryCounterTest, EachWaitOfAFrameHasItsOwnRetries) {
  nuvrel::RetryCounter retries(3);
  std::vector<bool> background, foreground;
  for (int i = 0; i < 3; ++i) background.push_back(retries.shouldRetry(7, 10, 1, true, "Background"));
  for (int i = 0; i < 3; ++i) foreground.push_back(retries.shouldRetry(7, 10, 1, true, "Foreground"));
  EXPECT_EQ(background, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(foreground, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(retries.shouldRetry(7, 10, 2, true, "Background")) << "another field waits apart";
  // Background and Foreground of field 1, and Background of field 2.
  EXPECT_EQ(retries.size(), 3u);
  EXPECT_FALSE(retries.shouldRetry(7, 10, 1, true, "Foreground")) << "its fourth wait gives up";
  EXPECT_EQ(retries.size(), 1u) << "giving up forgets the frame's other waits, not the other field's";
  EXPECT_TRUE(retries.shouldRetry(7, 10, 1, true, "Background")) << "counting starts over";
  // A call without a name is a wait of its own beside the named ones. Its success on the next line
  // still clears Background's wait of the same field, which leaves field 2's alone.
  EXPECT_TRUE(retries.shouldRetry(7, 10, 1, true));
  EXPECT_FALSE(retries.shouldRetry(7, 10, 1, false));
  EXPECT_EQ(retries.size(), 1u) << "a success forgets every wait of its frame";
}

TEST(RetryCounterTest, EmptiesItselfBeyondItsKeyLimit) {
  nuvrel::RetryCounter retries(3);
  // The limit is tested before a key is added, so the loop's last call still finds exactly
  // kMaxKeys entries and goes one past. The next call empties the map, even though its key, frame
  // 0, is already known.
  for (std::int64_t frame = 0; frame <= std::int64_t(nuvrel::RetryCounter::kMaxKeys); ++frame)
    retries.shouldRetry(1, frame, 0, true);
  EXPECT_EQ(retries.size(), nuvrel::RetryCounter::kMaxKeys + 1);
  retries.shouldRetry(1, 0, 0, true);
  EXPECT_EQ(retries.size(), 1u) << "the map was emptied before the key was counted again";
}

TEST(ReachCacheTest, KeepsTheLastThirtyTwoTexts) {
  nuvrel::ReachCache cache;
  EXPECT_FALSE(cache.get("never"));
  // One text more than the cache holds: adding "graph 32" pushes out "graph 0", the oldest.
  for (int i = 0; i < 33; ++i) cache.set("graph " + std::to_string(i), {-double(i), double(i)});
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_FALSE(cache.get("graph 0"));
  nuvrel::Reach reach{};
  ASSERT_TRUE(cache.get("graph 32", &reach));
  EXPECT_EQ(reach, (nuvrel::Reach{-32, 32}));

  // Setting a known text again moves it to the back instead of adding it.
  cache.set("graph 1", {-0.5, 0.5});
  // The cache is full again, and "graph 1" has moved to the back, so "graph 2" is now the oldest
  // and makes room.
  cache.set("graph 33", {0, 0});
  EXPECT_TRUE(cache.get("graph 1", &reach));
  EXPECT_EQ(reach, (nuvrel::Reach{-0.5, 0.5}));
  EXPECT_FALSE(cache.get("graph 2"));
}

TEST(EditorChoices, FetchModeAndDialogEnd) {
  using nuvrel::FetchCandidate;
  // After the mode, a candidate's flags say whether it delivered, was line-doubled, was
  // interpolated, and is source media. Source media beats a line-doubled framed picture, but
  // noFramedPicture is set just when no framed mode delivered beside it. With nothing delivered
  // the mode is -1 and the flag stays false.
  const struct {
    const char* what;
    std::vector<FetchCandidate> candidates;
    std::int32_t mode;
    bool noFramedPicture;
  } cases[] = {
      {"nothing", {}, -1, false},
      {"a clean framed mode wins", {{0, true, true, false, false}, {1, true, false, false, false}}, 1, false},
      {"interpolated before line-doubled",
       {{0, true, true, false, false}, {2, true, false, true, false}},
       2,
       false},
      {"line-doubled as a last resort", {{0, true, true, false, false}}, 0, false},
      {"source media alone", {{3, true, false, false, true}}, 3, true},
      {"framed but doubled beside source media",
       {{0, true, true, false, false}, {3, true, false, false, true}},
       3,
       false},
      {"nothing delivered", {{0, false, false, false, false}, {3, false, false, false, true}}, -1, false},
  };
  for (const auto& c : cases) {
    const auto [mode, flag] = nuvrel::chooseFetchMode(c.candidates);
    EXPECT_EQ(mode, c.mode) << c.what;
    EXPECT_EQ(flag, c.noFramedPicture) << c.what;
  }
  EXPECT_EQ(nuvrel::automaticFetchOrder(), (std::vector<std::int32_t>{0, 1, 2, 3}));

  // Accepting wins over the other two flags and gives 0. Whether something was written matters
  // after a cancel, 2 with and 1 without, but not when the dialog was neither accepted nor
  // cancelled, which gives 3 both ways.
  const struct {
    bool accepted, cancelled, wrote;
    std::int32_t end;
  } ends[] = {{true, true, true, 0},   {true, false, false, 0}, {false, true, true, 2},
              {false, true, false, 1}, {false, false, true, 3}, {false, false, false, 3}};
  for (const auto& e : ends)
    EXPECT_EQ(nuvrel::dialogEnd(e.accepted, e.cancelled, e.wrote), e.end)
        << e.accepted << e.cancelled << e.wrote;
}

}  // namespace
