#pragma once

// Process-wide memory of the host render path: the last known input reach of each graph text
// (answered to frame-range questions while a render holds the lock), how often a frame has asked
// the host to call again, and the arithmetic of reaches and fetch windows. Also the choices of
// the editor's frame source and dialog that live with them.

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace nuvrel {

// Frame offsets (earliest, latest) relative to the frame rendered.
using Reach = std::pair<double, double>;

class ReachCache {
 public:
  static constexpr std::size_t kCapacity = 32;

  void set(std::string_view text, Reach reach);
  bool get(std::string_view text, Reach* out = nullptr) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t hash;
    Reach reach;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // least recently set first
};

class RetryCounter {
 public:
  static constexpr std::size_t kMaxKeys = 256;

  struct Key {
    std::uint64_t effect;
    std::int64_t frame;
    std::int32_t field;
    std::string wait;
    bool operator<(const Key& other) const {
      return std::tie(effect, frame, field, wait) <
             std::tie(other.effect, other.frame, other.field, other.wait);
    }
  };

  explicit RetryCounter(std::int32_t limit) : limit_(limit) {}

  // Counting: true for the first `limit` calls on a key (ask the host to call again), false on
  // the next, which forgets the key. Not counting (after a success): forgets the key, false. A
  // render may wait for several things at once (each input's frames): each `wait` of one effect,
  // frame and field is counted on its own, and giving up or a success forgets every one of them.
  bool shouldRetry(std::uint64_t effect, std::int64_t frame, std::int32_t field, bool count,
                   const std::string& wait = {});
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::int32_t> counts_;
  std::int32_t limit_;
};

// The render path's caches, shared by renders and frame-range questions.
ReachCache& reachCache();
RetryCounter& retries();

// The first and last frame to fetch around `frame` for `reach`, inside 0..`lastFrame` and at
// most 32 frames either way.
std::pair<std::int64_t, std::int64_t> framesToFetch(std::int64_t frame, Reach reach, std::int64_t lastFrame);

Reach unionReach(Reach a, Reach b);

// One host fetch mode of the editor's frame source, as it turned out.
struct FetchCandidate {
  std::int32_t mode = -1;
  bool delivered = false;
  bool lineDoubled = false;
  bool interpolated = false;
  bool sourceMedia = false;
};

std::vector<std::int32_t> automaticFetchOrder();

// The mode to use (-1 when none delivered) and whether the editor is left without a framed
// picture (only source media delivered).
std::pair<std::int32_t, bool> chooseFetchMode(const std::vector<FetchCandidate>& candidates);

// The modal dialog's result: 0 OK; 1 cancelled with nothing written, 2 cancelled after writing;
// 3 ended by the host.
std::int32_t dialogEnd(bool accepted, bool cancelled, bool wrote);

}  // namespace nuvrel
