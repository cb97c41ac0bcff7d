/*
 * Hashes render settings for use in cache keys, converts pictures to half floats for storage and
 * back to full floats, and keeps the stored ones within a memory budget. The cache's byte total
 * must match the pictures in its map, so adding and removing entries go through insert and erase.
 * Inserting makes no room by itself; evictFor has to run first. One use counter dates both
 * insertions and reads, and eviction takes its age order from it.
 */
#include "engine/render/FrameCache.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/gpu/CpuDevice.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel {

namespace {

constexpr std::uint64_t kProjectStart = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kOverridesStart = 7;

// FNV-1a steps over raw bytes. Unlike the graph's own content hash, lengths are not folded in:
// the keys must stay those of pictures filed by earlier builds of the editor.
struct ByteHash {
  std::uint64_t h;
  void byte(std::uint8_t b) { h = (h ^ b) * 0x100000001b3ULL; }
  // Low byte first by shifting, so the hash does not depend on the machine's byte order.
  void number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(std::uint8_t(v >> (8 * i)));
  }
  // Hashes the bit pattern, so 0.0 and -0.0 give different keys although they compare equal.
  void real(double v) { number(std::bit_cast<std::uint64_t>(v)); }
  void text(const std::string& s) {
    for (char c : s) byte(std::uint8_t(c));
  }
};

gpu::DeviceImagePtr halfCopyOn(ImageBuffer& picture, gpu::Device& device) {
  // On the CPU a picture with host pixels is converted where it lies: a float copy first would
  // move the whole frame once more, on the UI thread for a host frame.
  if (auto* cpu = dynamic_cast<gpu::CpuDevice*>(&device);
      cpu && picture.pixels.size() == picture.pixelCount() * 4 && !picture.pixels.empty()) {
    gpu::DeviceImagePtr half = device.allocate(picture.width, picture.height, true);
    if (half && cpu->halvesOf(*half, picture.pixels.data())) return half;
  }
  // Noted before ensureDevice, which may create the copy; only a copy that was not there before is
  // released below.
  const bool hadCopy = gpu::deviceCopy(picture, device) != nullptr;
  const std::uint64_t mark = device.failureCount();
  gpu::DeviceImagePtr half;
  if (gpu::ensureDevice(picture, device))
    if (const gpu::DeviceImage* full = gpu::deviceCopy(picture, device)) half = gpu::toHalf(device, *full);
  if (half && !device.finish(mark)) half.reset();
  if (!hadCopy) gpu::releaseDevice(picture);
  return half;
}

}  // namespace

std::uint64_t hashCombine(std::uint64_t a, std::uint64_t b) {
  // Not symmetric: the shifts apply to a alone, so swapping the arguments generally gives another
  // key.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::uint64_t projectHash(const ProjectSettings& project) {
  ByteHash h{kProjectStart};
  // The order of these fields is part of the key; reordering them changes every project hash.
  h.real(double(project.width));
  h.real(double(project.height));
  h.real(project.pixelAspect);
  h.real(project.frameRate);
  h.real(project.duration);
  return h.h;
}

std::uint64_t overridesHash(const std::map<std::string, ParamValue>& overrides) {
  ByteHash h{kOverridesStart};
  for (const auto& [name, value] : overrides) {
    h.text(name);
    h.text(value.text);
    for (double v : value.values) h.real(v);
  }
  return h.h;
}

std::uint64_t automaticBudget(int backend, std::uint64_t totalMemory) {
  std::uint64_t budget = 0;
  // The GPU share splits the division: 250 bytes give 2 * 35 + 50 * 35 / 100 = 70 + 17 = 87, which
  // is 87.5 rounded down.
  if (backend == 0)
    budget = std::min(totalMemory / 4, 8 * kGiB);
  else  // 35 % rounded down, in integers so that no memory size overflows
    budget = std::min(totalMemory / 100 * 35 + totalMemory % 100 * 35 / 100, 16 * kGiB);
  return std::max(budget, kMinimumBudget);
}

std::uint64_t pictureBytes(std::int32_t width, std::int32_t height) {
  // Widened to 64 bits before multiplying, so large sizes do not overflow 32 bits; 1920 x 1080
  // gives 33,177,600.
  return std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) * 16;
}

std::string beyondBudgetText(const std::string& what, std::uint64_t need, std::uint64_t budget) {
  return what + " (" + memoryText(need) + "), more than the memory budget of " + memoryText(budget) + ": " +
         memoryText(need > budget ? need - budget : 0) + " short";
}

std::string frameNumberText(double time) {
  std::string text;
  // Below 1e15 a double still holds every whole number exactly; NaN, infinities and fractional
  // times take the general format.
  if (std::isfinite(time) && time == std::floor(time) && std::fabs(time) < 1e15)
    appendFixed(text, time, 0);
  else
    appendGeneral(text, time, 6);
  return text;
}

gpu::DeviceImagePtr toCache(ImageBuffer& picture, gpu::Device* device) {
  gpu::Device* cpu = gpu::cpu();
  if (device)
    if (gpu::DeviceImagePtr half = halfCopyOn(picture, *device)) return half;
  // The CPU has already been tried and failed, so a second attempt is skipped.
  if (device == cpu) return nullptr;
  return halfCopyOn(picture, *cpu);
}

ImagePtr expand(const gpu::DeviceImagePtr& image) {
  if (!image) return nullptr;
  gpu::Device& device = image->device;
  const std::uint64_t mark = device.failureCount();
  ImagePtr picture = gpu::wrap(gpu::fromHalf(device, *image));
  if (!picture || !device.finish(mark)) return nullptr;
  return picture;
}

FrameCache::Entry* FrameCache::touch(const JobKey& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return nullptr;
  // Moving lastUse past awaitedAt also ends the wait: an entry filed at use 5 reads as awaited
  // until this sets 6.
  it->second.lastUse = ++useCounter;
  return &it->second;
}

void FrameCache::insert(const JobKey& key, gpu::DeviceImagePtr picture, bool awaited) {
  // Nothing is subtracted for a replaced entry, so a key already present would leave its old bytes
  // counted. The size is read here because the picture is moved away below.
  if (picture) usedBytes += picture->bytes();
  // Counting starts at 1, which leaves 0 free to mean "not awaited".
  const std::uint64_t use = ++useCounter;
  entries[key] = Entry{std::move(picture), use, awaited ? use : 0};
}

void FrameCache::endWaits() {
  for (auto& entry : entries) entry.second.awaitedAt = 0;
}

void FrameCache::endWaitsBut(const std::set<JobKey>& kept) {
  for (auto& [key, entry] : entries)
    if (!kept.count(key)) entry.awaitedAt = 0;
}

FrameCache::Map::iterator FrameCache::erase(Map::iterator it) {
  // Must come before the map erase, which destroys the entry the iterator points at.
  if (it->second.picture) usedBytes -= it->second.picture->bytes();
  return entries.erase(it);
}

void FrameCache::erase(const JobKey& key) {
  auto it = entries.find(key);
  if (it != entries.end()) erase(it);
}

void FrameCache::clear() {
  entries.clear();
  usedBytes = 0;
}

std::uint64_t FrameCache::room() const {
  // Capping at the budget keeps the unsigned subtraction from wrapping: a budget of 100 with 120
  // reserved leaves 0.
  return budget - std::min(budget, heldElsewhere + renderReserve + footprint);
}

bool FrameCache::evictFor(std::uint64_t bytes, std::int32_t rank,
                          const std::map<std::int32_t, std::int32_t>& ranks, std::int32_t focus,
                          const std::set<JobKey>& pinned) {
  // Each pass removes one victim and scans again. On failure, the pictures already evicted stay
  // evicted.
  while (budget != 0 && usedBytes + bytes > room()) {
    auto victim = entries.end();
    std::int32_t victimRank = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Entries without a picture are passed over, since removing them would free no bytes.
      if (!it->second.picture || it->first.second == focus || pinned.count(it->first) || it->second.awaited())
        continue;
      const std::int32_t r = rankIn(ranks, it->first.second);
      // For rank 3 only ranks 4 and up qualify; equal ranks qualify only outside the window.
      if (r < rank || (r == rank && rank != kOutsideWindow)) continue;
      // Among rank 5 last used at 1, rank 7 at 8 and rank 7 at 2, the last one goes: rank decides
      // before age.
      const bool better = victim == entries.end() || r > victimRank ||
                          (r == victimRank && it->second.lastUse < victim->second.lastUse);
      if (better) {
        victim = it;
        victimRank = r;
      }
    }
    if (victim == entries.end()) return false;
    erase(victim);
  }
  return true;
}

std::int32_t rankIn(const std::map<std::int32_t, std::int32_t>& ranks, std::int32_t frame) {
  auto it = ranks.find(frame);
  // The largest 32-bit value, so frames missing from the window sort behind those in it and are
  // evicted first.
  return it == ranks.end() ? kOutsideWindow : it->second;
}

}  // namespace nuvrel
