#pragma once

// The order in which the background renderer visits frames around the focus, how long that
// window is for a memory budget, and when it gives a job up.

#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel {

// How many frames the window plans: 85 % of the budget, less `reservedBytes` for one render's
// intermediate pictures, in units of `bytesPerFrame` (0 taken as 1); at least 1, at most
// `frameCount`.
std::int32_t windowLength(std::uint64_t budget, std::uint64_t bytesPerFrame, std::uint64_t reservedBytes,
                          std::int32_t frameCount);

// The focus (clamped into the clip) first, then rounds of two frames ahead in the playing
// direction and one behind, until `length` frames are listed or the clip has no more. Focus 10,
// direction +1 and length 7 give 10, 11, 12, 9, 13, 14, 8.
std::vector<std::int32_t> windowFrames(std::int32_t focus, std::int32_t direction, std::int32_t frameCount,
                                       std::int32_t length);

// The ways an attempt at a job can fail, and how often each may happen before the job is given
// up: errors 2, undeclared reads 3, missing source frames 8, stops for foreground renders 20, and
// source frames that the memory budget cannot hold all at once 1.
enum class FailureKind { Error, Unavailable, Missing, Stopped, OverBudget };
std::int32_t giveUpLimit(FailureKind kind);

struct JobFailure {
  std::int32_t errors = 0;
  std::int32_t unavailable = 0;
  std::int32_t missing = 0;
  std::int32_t stopped = 0;
  std::int32_t overBudget = 0;
  // What `result` reports once the job is given up.
  std::string message;

  bool givenUp() const;
  std::int32_t& count(FailureKind kind);
  // Counts one failed attempt. Errors, undeclared reads and the budget say why each time; a missing
  // frame and foreground stops say it when their count reaches the limit (`what` names the frame).
  void record(FailureKind kind, const std::string& what = {});
};

// The text naming one source frame in messages: "frame 12 of Source".
std::string frameText(const std::string& clip, std::int32_t frame);

// A render time as a whole frame: rounded, held to +-1e9, 0 when not finite.
std::int32_t wholeFrame(double time);

}  // namespace nuvrel
