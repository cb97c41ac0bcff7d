/*
 * Remembers input reaches by graph text, counts retries of a frame, and works out fetch windows
 * and the editor's fetch mode. A frame-range question that gets the compute lock stores its reach
 * here; one that finds the lock taken reads the stored reach back. Both caches are single
 * process-wide objects that guard their state with their own mutex, while the other functions work
 * on their arguments alone.
 */
#include "engine/avx/RenderCaches.h"

#include <algorithm>
#include <cmath>

#include "engine/avx/StableHash.h"

namespace nuvrel {

void ReachCache::set(std::string_view text, Reach reach) {
  const std::uint64_t hash = stableHash(text, kFnvOffsetBasis);
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing the old entry first moves a known text to the back and keeps a full list from losing
  // another entry for it. get does not change the order.
  entries_.remove_if([hash](const Entry& e) { return e.hash == hash; });
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({hash, reach});
}

bool ReachCache::get(std::string_view text, Reach* out) const {
  const std::uint64_t hash = stableHash(text, kFnvOffsetBasis);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.hash != hash) continue;
    if (out) *out = e.reach;
    return true;
  }
  // `out` is untouched on a miss, so the caller's default survives.
  return false;
}

std::size_t ReachCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool RetryCounter::shouldRetry(std::uint64_t effect, std::int64_t frame, std::int32_t field, bool count,
                               const std::string& wait) {
  const Key key{effect, frame, field, wait};
  std::lock_guard<std::mutex> lock(mutex_);
  if (count) {
    if (counts_.size() > kMaxKeys) counts_.clear();
    std::int32_t& n = counts_[key];
    // With a limit of 3, the first three calls raise n to 3 and return true; the fourth falls
    // through to the erase below, and a fifth would start afresh.
    if (n < limit_) {
      ++n;
      return true;
    }
  }
  // Every wait of the effect's frame and field: they sort together, from the empty one on.
  const auto first = counts_.lower_bound(Key{effect, frame, field, {}});
  auto end = first;
  while (end != counts_.end() && end->first.effect == effect && end->first.frame == frame &&
         end->first.field == field)
    ++end;
  counts_.erase(first, end);
  return false;
}

std::size_t RetryCounter::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_.size();
}

ReachCache& reachCache() {
  static ReachCache cache;
  return cache;
}

RetryCounter& retries() {
  static RetryCounter counter(3);
  return counter;
}

std::pair<std::int64_t, std::int64_t> framesToFetch(std::int64_t frame, Reach reach, std::int64_t lastFrame) {
  const std::int64_t last = std::max<std::int64_t>(lastFrame, 0);
  const std::int64_t f = std::clamp<std::int64_t>(frame, 0, last);
  // The small tolerance keeps a reach that is a whole frame plus rounding noise from widening
  // the window by one more frame. NaN reaches count as no reach.
  const double back = std::floor(std::min(reach.first, 0.0) + 0.000001);
  const double ahead = std::ceil(std::max(reach.second, 0.0) - 0.000001);
  // Clamping before the cast keeps an infinite reach convertible. Frame 10 with reach (-1.5, 2.0)
  // and last frame 11 gives -2 and 2, so frames 8 to 11.
  const std::int64_t backFrames = std::isnan(back) ? 0 : std::int64_t(std::clamp(back, -32.0, 0.0));
  const std::int64_t aheadFrames = std::isnan(ahead) ? 0 : std::int64_t(std::clamp(ahead, 0.0, 32.0));
  return {std::clamp<std::int64_t>(f + backFrames, 0, last), std::min(f + aheadFrames, last)};
}

Reach unionReach(Reach a, Reach b) { return {std::min(a.first, b.first), std::max(a.second, b.second)}; }

std::vector<std::int32_t> automaticFetchOrder() { return {0, 1, 2, 3}; }

std::pair<std::int32_t, bool> chooseFetchMode(const std::vector<FetchCandidate>& candidates) {
  const auto first = [&](auto&& accept) -> const FetchCandidate* {
    for (const FetchCandidate& c : candidates)
      if (c.delivered && accept(c)) return &c;
    return nullptr;
  };
  // Each pass is less strict than the one before, and within a pass the earliest candidate wins.
  const FetchCandidate* chosen =
      first([](const FetchCandidate& c) { return !c.lineDoubled && !c.interpolated && !c.sourceMedia; });
  if (!chosen) chosen = first([](const FetchCandidate& c) { return !c.lineDoubled; });
  if (!chosen) chosen = first([](const FetchCandidate&) { return true; });
  if (!chosen) return {-1, false};
  // Looks at every candidate, not just the chosen one: source media can win the second pass
  // although a line-doubled framed picture was delivered too.
  const bool framedDelivered = first([](const FetchCandidate& c) { return !c.sourceMedia; }) != nullptr;
  return {chosen->mode, !framedDelivered && chosen->sourceMedia};
}

std::int32_t dialogEnd(bool accepted, bool cancelled, bool wrote) {
  if (accepted) return 0;
  if (cancelled) return wrote ? 2 : 1;
  return 3;
}

}  // namespace nuvrel
