#include "engine/model/ImageBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/model/HugePages.h"
#include "engine/model/PixelPool.h"
#include "engine/model/ProcessMemory.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel {

namespace {

using Pixels = PixelArray;

std::atomic<std::uint64_t> g_imageSerial{0};
std::atomic<std::size_t> g_heldPictureBytes{0};
// The round of work running on this thread, null outside one.
thread_local PixelRound* t_round = nullptr;

// Arrays below this many floats (1 MiB) are not worth a trip to the pool.
constexpr std::size_t kPooledFloats = 262144;
// Clears and copies of at least this many floats are split over the worker pool.
constexpr std::size_t kSpreadFloats = 1048576;

std::size_t floatCount(std::int32_t w, std::int32_t h) {
  if (w < 0 || h < 0) throw std::invalid_argument("ImageBuffer: negative picture size");
  return std::size_t(w) * std::size_t(h) * 4;
}

// A cleared array of n floats, new from the allocator. A large one is backed by huge pages where
// the system gives them on request: a frame's arrays are tens of megabytes, and faulting them in
// a small page at a time makes the first frame of a job many times slower than the next.
Pixels freshPixels(std::size_t n) {
  Pixels pixels;
  pixels.reserve(n);
  if (n >= kPooledFloats) {
    adviseHugePages(pixels.data(), n * sizeof(float));
    faultIn(pixels.data(), n * sizeof(float));
  }
  pixels.resize(n);
  return pixels;
}

// Idle arrays, the least recently given back first. A full pool lets the oldest go to make room:
// arrays of a size the renders no longer use (another project size, a finished job's frames)
// then leave as arrays of the size in use come back.
class PixelPool {
 public:
  static PixelPool& instance() {
    // Never destroyed: pictures held by other static objects may come back during exit.
    static PixelPool* const pool = [] {
      auto* made = new PixelPool;
      // Idle arrays hold bytes of the memory ledger: they go before a request is refused.
      MemoryLedger::process().addGiver([] { instance().trim(0); });
      return made;
    }();
    return *pool;
  }

  // An array of exactly n floats, recycled when one is idle: its content is then stale, and
  // `recycled` says so. A fresh array comes cleared.
  Pixels take(std::size_t n, bool* recycled = nullptr) {
    if (recycled) *recycled = false;
    if (n >= kPooledFloats) {
      if (t_round) t_round->noteTaken(n * sizeof(float));
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
        if (it->size() == n) {
          Pixels pixels = std::move(*it);
          idle_.erase(std::next(it).base());
          bytes_ -= n * sizeof(float);
          if (recycled) *recycled = true;
          return pixels;
        }
    }
    return freshPixels(n);
  }

  // Keeps the array unless it alone would overfill the pool, or the pool cannot grow its list:
  // then the array stays where it was, to be freed by its owner.
  void give(Pixels&& pixels) noexcept {
    const std::size_t n = pixels.size();
    if (n >= kPooledFloats && t_round) t_round->noteGiven(n * sizeof(float));
    if (n < kPooledFloats || n != pixels.capacity()) return;
    std::list<Pixels> freed;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      if (n * sizeof(float) > capLocked()) return;
      idle_.push_back(std::move(pixels));
      bytes_ += n * sizeof(float);
      evictOldest(freed);
    } catch (...) {
    }
  }

  std::size_t bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

  std::size_t cap() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capLocked();
  }

  void setCap(std::size_t bytes) {
    std::list<Pixels> freed;
    std::lock_guard<std::mutex> lock(mutex_);
    cap_ = bytes;
    evictOldest(freed);
  }

  void trim(std::size_t limit) {
    std::list<Pixels> freed;
    std::lock_guard<std::mutex> lock(mutex_);
    while (bytes_ > limit && !idle_.empty()) {
      auto largest = std::max_element(idle_.begin(), idle_.end(),
                                      [](const Pixels& a, const Pixels& b) { return a.size() < b.size(); });
      bytes_ -= largest->size() * sizeof(float);
      freed.splice(freed.end(), idle_, largest);
    }
  }

 private:
  // Moves the arrays given back longest ago to `freed` (freed by the caller once the lock is let
  // go) until the pool fits its cap.
  void evictOldest(std::list<Pixels>& freed) {
    const std::size_t cap = capLocked();
    while (bytes_ > cap) {
      bytes_ -= idle_.front().size() * sizeof(float);
      freed.splice(freed.end(), idle_, idle_.begin());
    }
  }

  // The cap set, else the default as it stands now: a ledger bound once the pool exists raises it.
  std::size_t capLocked() const { return cap_ ? *cap_ : defaultPixelPoolCap(); }

  std::mutex mutex_;
  std::list<Pixels> idle_;
  std::size_t bytes_ = 0;
  std::optional<std::size_t> cap_;
};

// Runs body(first, end) over 0..n floats, in cache-friendly slices over the worker pool when large.
void spread(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
  WorkerPool::shared().forSlices(n, kSpreadFloats / 4, body);
}

void clear(Pixels& pixels) {
  float* data = pixels.data();
  spread(pixels.size(), [data](std::size_t first, std::size_t end) {
    std::memset(data + first, 0, (end - first) * sizeof(float));
  });
}

Pixels copyOf(const Pixels& source) {
  if (source.size() < kPooledFloats) return source;
  Pixels pixels = PixelPool::instance().take(source.size());
  const float* from = source.data();
  float* to = pixels.data();
  spread(source.size(), [from, to](std::size_t first, std::size_t end) {
    std::memcpy(to + first, from + first, (end - first) * sizeof(float));
  });
  return pixels;
}

// A cleared array of n floats; a fresh one comes cleared from the allocator.
Pixels clearedPixels(std::size_t n) {
  if (n < kPooledFloats) return Pixels(n, 0.0f);
  bool recycled = false;
  Pixels pixels = PixelPool::instance().take(n, &recycled);
  if (recycled) clear(pixels);
  return pixels;
}

// Makes `pixels` hold exactly n floats, giving back an array of another size.
void resize(Pixels& pixels, std::size_t n) {
  if (pixels.size() == n) return;
  PixelPool::instance().give(std::move(pixels));
  pixels = PixelPool::instance().take(n);
}

}  // namespace

std::uint64_t nextImageSerial() { return g_imageSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

ImageBuffer::ImageBuffer() : serial(nextImageSerial()) {}

ImageBuffer::ImageBuffer(std::int32_t w, std::int32_t h)
    : width(w), height(h), pixels(clearedPixels(floatCount(w, h))), serial(nextImageSerial()) {}

ImageBuffer::ImageBuffer(const ImageBuffer& other)
    : width(other.width),
      height(other.height),
      pixels(copyOf(other.pixels)),
      device(other.pixels.empty() ? other.device : nullptr),
      serial(nextImageSerial()) {}

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : width(other.width),
      height(other.height),
      pixels(std::move(other.pixels)),
      device(std::move(other.device)),
      serial(other.serial) {
  other.pixels.clear();
}

ImageBuffer::~ImageBuffer() { PixelPool::instance().give(std::move(pixels)); }

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  if (other.pixels.size() >= kPooledFloats && pixels.size() != other.pixels.size()) {
    PixelPool::instance().give(std::move(pixels));
    pixels = copyOf(other.pixels);
  } else {
    pixels = other.pixels;
  }
  // A copy of a picture that has host pixels is host-only; a device-only picture is shared.
  if (other.pixels.empty())
    device = other.device;
  else
    device.reset();
  serial = nextImageSerial();
  return *this;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  PixelPool::instance().give(std::move(pixels));
  pixels = std::move(other.pixels);
  other.pixels.clear();
  device = std::move(other.device);
  serial = other.serial;
  return *this;
}

void ImageBuffer::reset(std::int32_t w, std::int32_t h) {
  resetUncleared(*this, w, h);
  if (pixels.size() < kPooledFloats)
    std::fill(pixels.begin(), pixels.end(), 0.0f);
  else
    clear(pixels);
}

void resetUncleared(ImageBuffer& picture, std::int32_t w, std::int32_t h) {
  const std::size_t n = floatCount(w, h);
  picture.width = w;
  picture.height = h;
  resize(picture.pixels, n);
  picture.device.reset();
  picture.serial = nextImageSerial();
}

std::size_t defaultPixelPoolCap() {
  constexpr std::uint64_t kFloor = std::uint64_t(256) << 20, kCeiling = std::uint64_t(8) << 30;
  const std::size_t cap = std::size_t(std::max(std::min(usableMemory() / 4, kCeiling), kFloor));
  // Under a bound ledger the idle arrays are its bytes like any others and go first when a request
  // would be refused: a cap below the pictures one frame holds would free and make them again
  // every frame.
  if (const MemoryLedger& ledger = MemoryLedger::process(); ledger.bounded())
    return std::size_t(std::min(ledger.bound(), kCeiling));
  // Idle pictures count within what the host leaves the renders, when it says.
  const std::uint64_t host = hostRenderMemory();
  return host != 0 ? std::size_t(std::min(host, kCeiling)) : cap;
}

std::size_t pixelPoolCap() { return PixelPool::instance().cap(); }

void setPixelPoolCap(std::size_t bytes) { PixelPool::instance().setCap(bytes); }

std::size_t pooledPixelBytes() { return PixelPool::instance().bytes(); }

void trimPixelPool(std::size_t limit) { PixelPool::instance().trim(limit); }

PixelRound::PixelRound() : outer_(t_round) { t_round = this; }

PixelRound::~PixelRound() { t_round = outer_; }

void PixelRound::noteTaken(std::size_t bytes) {
  out_ += bytes;
  peak_ = std::max(peak_, out_);
}

void PixelRound::noteGiven(std::size_t bytes) { out_ -= std::min(out_, bytes); }

HeldPictures::~HeldPictures() { set(0); }

void HeldPictures::set(std::size_t bytes) {
  if (bytes >= bytes_)
    g_heldPictureBytes.fetch_add(bytes - bytes_, std::memory_order_relaxed);
  else
    g_heldPictureBytes.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
  bytes_ = bytes;
}

std::size_t heldPictureBytes() { return g_heldPictureBytes.load(std::memory_order_relaxed); }

std::size_t residentBytes() {
  // The second number of statm is the resident set in pages.
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
  std::fclose(file);
  const long page = sysconf(_SC_PAGESIZE);
  return read && page > 0 ? std::size_t(resident) * std::size_t(page) : 0;
}

}  // namespace nuvrel
