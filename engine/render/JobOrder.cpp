/*
 * Sizes and orders a window of frames around a focus, and tallies the failed attempts of a job
 * until one kind of failure has happened too often. The window and text helpers are pure
 * functions; the only state is in JobFailure. There, record raises a tally through count and sets
 * the message, and givenUp compares the tallies with giveUpLimit, the same limits that record
 * uses.
 */
#include "engine/render/JobOrder.h"

#include <algorithm>
#include <cmath>

namespace nuvrel {

std::int32_t windowLength(std::uint64_t budget, std::uint64_t bytesPerFrame, std::uint64_t reservedBytes,
                          std::int32_t frameCount) {
  // Worked out in double, so a reserve larger than the budget gives 0 instead of wrapping round as
  // unsigned. Budget 1000, reserve 200 and 100 bytes a frame leave 650, so 6 frames.
  const double room = std::max(0.0, 0.85 * double(budget) - double(reservedBytes));
  const double frames = std::floor(room / double(std::max<std::uint64_t>(bytesPerFrame, 1)));
  const double limit = double(std::max(frameCount, 1));
  // Clamped before the cast, since a huge quotient would not fit 32 bits.
  return std::int32_t(std::clamp(frames, 1.0, limit));
}

std::vector<std::int32_t> windowFrames(std::int32_t focus, std::int32_t direction, std::int32_t frameCount,
                                       std::int32_t length) {
  frameCount = std::max(frameCount, 1);
  length = std::clamp(length, 1, frameCount);
  // 64 bits keep the sums below from overflowing near the ends of the 32-bit range.
  const std::int64_t step = direction < 0 ? -1 : 1;
  const std::int64_t start = std::clamp(focus, 0, frameCount - 1);
  auto inClip = [frameCount](std::int64_t f) { return f >= 0 && f < frameCount; };

  std::vector<std::int32_t> window{std::int32_t(start)};
  std::int64_t ahead = 0, behind = 0;
  while (std::int32_t(window.size()) < length) {
    const bool aheadLeft = inClip(start + step * (ahead + 1));
    const bool behindLeft = inClip(start - step * (behind + 1));
    if (!aheadLeft && !behindLeft) break;
    for (int k = 0; k < 2 && aheadLeft && std::int32_t(window.size()) < length; ++k) {
      // The first step of this round may have taken the clip's last frame. Focus 8 of 10 frames,
      // direction +1 and length 5 give 8, 9, 7, 6, 5.
      if (!inClip(start + step * (ahead + 1))) break;
      window.push_back(std::int32_t(start + step * ++ahead));
    }
    if (behindLeft && std::int32_t(window.size()) < length)
      window.push_back(std::int32_t(start - step * ++behind));
  }
  return window;
}

std::int32_t giveUpLimit(FailureKind kind) {
  switch (kind) {
    case FailureKind::Error:
      return 2;
    case FailureKind::Unavailable:
      return 3;
    case FailureKind::Missing:
      return 8;
    case FailureKind::Stopped:
      return 20;
    case FailureKind::OverBudget:
      return 1;
  }
  return 1;
}

bool JobFailure::givenUp() const {
  // Kinds are not added together: one error, two undeclared reads and seven missing frames still
  // leave the job alive.
  return errors >= giveUpLimit(FailureKind::Error) || unavailable >= giveUpLimit(FailureKind::Unavailable) ||
         missing >= giveUpLimit(FailureKind::Missing) || stopped >= giveUpLimit(FailureKind::Stopped) ||
         overBudget >= giveUpLimit(FailureKind::OverBudget);
}

std::int32_t& JobFailure::count(FailureKind kind) {
  switch (kind) {
    case FailureKind::Error:
      return errors;
    case FailureKind::Unavailable:
      return unavailable;
    case FailureKind::Missing:
      return missing;
    case FailureKind::OverBudget:
      return overBudget;
    case FailureKind::Stopped:
      break;
  }
  return stopped;
}

void JobFailure::record(FailureKind kind, const std::string& what) {
  // Counted first, so n includes this attempt when compared with the limit.
  const std::int32_t n = ++count(kind);
  switch (kind) {
    case FailureKind::Error:
    case FailureKind::Unavailable:
    case FailureKind::OverBudget:
      message = what;
      break;
    case FailureKind::Missing:
      if (n == giveUpLimit(kind)) message = what + " keeps going missing";
      break;
    case FailureKind::Stopped:
      if (n == giveUpLimit(kind))
        message = "it was stopped " + std::to_string(n) +
                  " times so Media Composer could render a plug-in that renders one frame at a time (Stop, "
                  "then Render, tries again)";
      break;
  }
}

std::string frameText(const std::string& clip, std::int32_t frame) {
  return "frame " + std::to_string(frame) + " of " + clip;
}

std::int32_t wholeFrame(double time) {
  // Tested before the clamp, which would turn an infinity into a billion and let NaN through.
  if (!std::isfinite(time)) return 0;
  return std::int32_t(std::lround(std::clamp(time, -1e9, 1e9)));
}

}  // namespace nuvrel
