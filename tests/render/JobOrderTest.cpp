// The order in which the background renderer visits frames, the window's length for a budget,
// and the limits after which it gives a job up.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/render/JobOrder.h"

namespace nuvrel {
namespace {

using Frames = std::vector<std::int32_t>;

TEST(JobOrder, TwoFramesAheadForEachFrameBehind) {
  struct Case {
    const char* what;
    std::int32_t focus, direction, frameCount, length;
    Frames window;
  };
  const std::vector<Case> cases{
      {"forwards", 10, +1, 100, 7, {10, 11, 12, 9, 13, 14, 8}},
      {"backwards", 10, -1, 100, 7, {10, 9, 8, 11, 7, 6, 12}},
      {"a full second ahead is cut", 10, +1, 100, 6, {10, 11, 12, 9, 13, 14}},
      {"nothing behind the first frame", 0, +1, 100, 5, {0, 1, 2, 3, 4}},
      {"nothing ahead of the last frame", 99, +1, 100, 4, {99, 98, 97, 96}},
      {"ahead runs out, then one behind a round", 97, +1, 100, 7, {97, 98, 99, 96, 95, 94, 93}},
      {"behind runs out, then two ahead a round", 1, +1, 100, 7, {1, 2, 3, 0, 4, 5, 6}},
      {"the whole clip and no more", 2, +1, 5, 50, {2, 3, 4, 1, 0}},
      {"a focus past the end is the last frame", 120, +1, 10, 3, {9, 8, 7}},
      {"a focus before the start is the first", -5, +1, 10, 3, {0, 1, 2}},
      {"any negative direction is backwards", 5, -7, 10, 3, {5, 4, 3}},
      {"a clip of one frame", 0, +1, 1, 7, {0}},
      {"at least the focus", 4, +1, 10, 0, {4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowFrames(c.focus, c.direction, c.frameCount, c.length), c.window) << c.what;
}

TEST(JobOrder, WindowLengthIsWhatFitsIn85PercentOfTheBudget) {
  struct Case {
    const char* what;
    std::uint64_t budget, perFrame, reserved;
    std::int32_t frameCount, length;
  };
  const std::vector<Case> cases{
      {"85 of 1000 bytes-per-frame units", 100000, 1000, 0, 1000, 85},
      {"less what one render needs", 100000, 1000, 5000, 1000, 80},
      {"rounded down", 100000, 1100, 0, 1000, 77},
      {"never beyond the clip", 100000, 1000, 0, 24, 24},
      {"at least the focus", 1000, 1000, 0, 100, 1},
      {"reservations above the budget", 1000, 10, 5000, 100, 1},
      {"no budget yet", 0, 1000, 0, 100, 1},
      {"a frame of no bytes counts as one", 100, 0, 0, 1000, 85},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowLength(c.budget, c.perFrame, c.reserved, c.frameCount), c.length) << c.what;
}

TEST(JobOrder, EachKindOfFailureGivesUpAtItsOwnLimit) {
  struct Case {
    FailureKind kind;
    std::int32_t limit;
  };
  for (const Case c :
       {Case{FailureKind::Error, 2}, Case{FailureKind::Unavailable, 3}, Case{FailureKind::Missing, 8},
        Case{FailureKind::Stopped, 20}, Case{FailureKind::OverBudget, 1}}) {
    EXPECT_EQ(giveUpLimit(c.kind), c.limit);
    JobFailure failure;
    for (std::int32_t n = 1; n < c.limit; ++n) failure.record(c.kind, "frame 3 of Source");
    EXPECT_FALSE(failure.givenUp()) << c.limit - 1 << " failures of kind " << int(c.kind);
    failure.record(c.kind, "frame 3 of Source");
    EXPECT_TRUE(failure.givenUp()) << c.limit << " failures of kind " << int(c.kind);
  }
}

TEST(JobOrder, FailuresOfDifferentKindsDoNotAddUp) {
  JobFailure failure;
  failure.record(FailureKind::Error, "boom");
  for (int i = 0; i < 2; ++i) failure.record(FailureKind::Unavailable, "frame 1 of Source is not available");
  for (int i = 0; i < 7; ++i) failure.record(FailureKind::Missing, "frame 1 of Source");
  for (int i = 0; i < 19; ++i) failure.record(FailureKind::Stopped);
  EXPECT_FALSE(failure.givenUp());
}

TEST(JobOrder, GivenUpJobsSayWhy) {
  struct Case {
    FailureKind kind;
    std::vector<std::string> reasons;  // one per attempt
    std::string message;
  };
  const std::vector<Case> cases{
      {FailureKind::Error, {"first", "the render failed"}, "the render failed"},
      {FailureKind::Unavailable,
       {"a", "b", "frame 13 of Source is not available"},
       "frame 13 of Source is not available"},
      {FailureKind::Missing, std::vector<std::string>(8, frameText("Source", 12)),
       "frame 12 of Source keeps going missing"},
      {FailureKind::Stopped, std::vector<std::string>(20),
       "it was stopped 20 times so Media Composer could render a plug-in that renders one frame at a time "
       "(Stop, then Render, tries again)"},
  };
  for (const Case& c : cases) {
    JobFailure failure;
    for (const std::string& reason : c.reasons) failure.record(c.kind, reason);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST(JobOrder, RenderTimesBecomeWholeFrames) {
  struct Case {
    double time;
    std::int32_t frame;
  };
  for (const Case c : {Case{2.4, 2}, Case{2.5, 3}, Case{-2.5, -3}, Case{1e12, 1000000000},
                       Case{-1e12, -1000000000}, Case{std::nan(""), 0}, Case{INFINITY, 0}})
    EXPECT_EQ(wholeFrame(c.time), c.frame) << c.time;
}

}  // namespace
}  // namespace nuvrel
