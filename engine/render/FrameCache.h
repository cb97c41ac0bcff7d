#pragma once

// The background renderer's frame cache: the keys pictures are filed under, the half-float form
// they are kept in, the memory budget worked out from the device, and eviction by rank.

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/gpu/Device.h"
#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/ProcessMemory.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel {

// ---- keys: a picture is found again exactly when the graph, project and View that made it are
// unchanged. All arithmetic is modulo 2^64.
std::uint64_t hashCombine(std::uint64_t a, std::uint64_t b);
std::uint64_t projectHash(const ProjectSettings& project);
// Names, texts and numbers of the values in key order; 7 for an empty map.
std::uint64_t overridesHash(const std::map<std::string, ParamValue>& overrides);

// ---- the budget
inline constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
inline constexpr std::uint64_t kMinimumBudget = std::uint64_t(256) << 20;
// What the cache may hold on a device of that back end (0 the CPU, anything else a GPU) with
// that much memory: a quarter of the memory up to 8 GiB on the CPU, 35 % up to 16 GiB on a GPU,
// never below 256 MiB.
std::uint64_t automaticBudget(int backend, std::uint64_t totalMemory);
// What a full-float RGBA picture of that size takes (16 bytes a pixel); 0 for an empty size.
std::uint64_t pictureBytes(std::int32_t width, std::int32_t height);
// "<what> (<need>), more than the memory budget of <budget>: <need - budget> short".
std::string beyondBudgetText(const std::string& what, std::uint64_t need, std::uint64_t budget);
// A render time in messages: whole frames without a fraction.
std::string frameNumberText(double time);

// ---- the form pictures are kept in
// A half-float copy of the picture on `device`, else on the CPU device; null when neither works.
// A device copy made only for the conversion is dropped again.
gpu::DeviceImagePtr toCache(ImageBuffer& picture, gpu::Device* device);
// A full-float picture on the image's device, without host pixels; null for a null image or when
// the device fails.
ImagePtr expand(const gpu::DeviceImagePtr& image);

// ---- the cache proper (its owner guards it with its own lock)
using JobKey = std::pair<std::uint64_t, std::int32_t>;  // (key, frame)
inline constexpr std::int32_t kOutsideWindow = std::numeric_limits<std::int32_t>::max();

class FrameCache {
 public:
  struct Entry {
    // Half-float RGBA; null for a source frame the host did not have or that could not be kept.
    gpu::DeviceImagePtr picture;
    std::uint64_t lastUse = 0;
    // A source frame handed in for a render that waits for it: the use it was filed at. Renders
    // read only what the cache holds, so it is held until a read marks it used again (the render
    // it was asked for has run) or the wait it was asked for ends.
    std::uint64_t awaitedAt = 0;

    bool awaited() const { return awaitedAt != 0 && lastUse == awaitedAt; }
  };
  using Map = std::map<JobKey, Entry>;

  Map entries;
  std::uint64_t usedBytes = 0;
  // 0: no limit (no device checked yet).
  std::uint64_t budget = 0;
  // Bytes of pictures kept outside the cache under the same budget (the editor's fetched host
  // frames): the cache holds at most what they leave of it.
  std::uint64_t heldElsewhere = 0;
  // Bytes the worker's renders hold at once, out of the same budget: the cache leaves them room.
  std::uint64_t renderReserve = 0;
  // Of what the process holds apart from every picture counted here and elsewhere (its code, the
  // UI, the window's driver, the host's own frames, the heap's spare), as measured, the bytes the
  // cache leaves room for: they come out of the same budget.
  std::uint64_t footprint = 0;
  std::uint64_t useCounter = 0;

  bool holds(const JobKey& key) const { return entries.count(key) != 0; }
  // Marks the entry as the most recently used one; null when there is none.
  Entry* touch(const JobKey& key);
  // Adds an entry (there must be none for the key), counting its bytes; `awaited` for a source
  // frame a waiting render asked for.
  void insert(const JobKey& key, gpu::DeviceImagePtr picture, bool awaited = false);
  // The renders the awaited frames were asked for wait no more: those frames become ordinary ones.
  void endWaits();
  // The same for every awaited frame but those of `kept`.
  void endWaitsBut(const std::set<JobKey>& kept);
  Map::iterator erase(Map::iterator it);
  void erase(const JobKey& key);
  void clear();

  // What the cache may fill: the budget less what is held elsewhere, what a render holds and the
  // process's footprint apart from pictures (0 still means no limit).
  std::uint64_t room() const;
  // Makes room for `bytes` of a picture at window rank `rank`; true when it fits now. Victims are
  // pictures ranked beyond `rank` (frames outside the window first), least recently used first
  // among equals; the focus frame's pictures, pinned entries and awaited frames stay. Something
  // outside the window may also displace older things outside it, so that frames handed in beyond
  // the window cannot pile up past the budget; frames the next render waits for are not among
  // them, else its frames would take each other's place.
  bool evictFor(std::uint64_t bytes, std::int32_t rank, const std::map<std::int32_t, std::int32_t>& ranks,
                std::int32_t focus, const std::set<JobKey>& pinned);
};

// The rank of a frame in a window (0 for the focus), kOutsideWindow when it is not in it.
std::int32_t rankIn(const std::map<std::int32_t, std::int32_t>& ranks, std::int32_t frame);

}  // namespace nuvrel
