#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/MemoryLedger.h"

namespace nuvrel {

namespace gpu {
struct DeviceImage;
}

// Hands out the next picture serial; the first one of a process is 1. Safe from any thread.
std::uint64_t nextImageSerial();

// A picture's pixels: a large array takes its bytes from the process's memory ledger, and one
// the ledger refuses throws MemoryRefused (a std::bad_alloc) with the ledger's sentence.
struct PictureBlock {
  static constexpr const char* kWhat = "a picture's pixels";
};
class PixelArray : public std::vector<float, LedgerAllocator<float, PictureBlock>> {
 public:
  using Base = std::vector<float, LedgerAllocator<float, PictureBlock>>;
  using Base::Base;
  PixelArray() = default;
  // Plain float arrays (a test's expected pixels, a reader's rows) copy in and out of a picture;
  // each conversion is a copy, so the engine's own code keeps to PixelArray.
  PixelArray(const std::vector<float>& values) : Base(values.begin(), values.end()) {}
  PixelArray& operator=(const std::vector<float>& values) {
    assign(values.begin(), values.end());
    return *this;
  }
  operator std::vector<float>() const { return std::vector<float>(begin(), end()); }
  friend bool operator==(const PixelArray& a, const PixelArray& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  friend bool operator==(const PixelArray& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

// The engine's one picture type: premultiplied float RGBA, row 0 at the bottom. The host copy
// lives in `pixels`, a compute device's copy in `device`; either may be missing.
struct ImageBuffer {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelArray pixels;
  std::shared_ptr<gpu::DeviceImage> device;
  std::uint64_t serial = 0;

  ImageBuffer();
  ImageBuffer(std::int32_t w, std::int32_t h);
  ImageBuffer(const ImageBuffer& other);
  ImageBuffer(ImageBuffer&& other) noexcept;
  ~ImageBuffer();

  ImageBuffer& operator=(const ImageBuffer& other);
  ImageBuffer& operator=(ImageBuffer&& other) noexcept;

  // Makes this a fresh w x h picture of transparent black, host-only, with a new serial.
  void reset(std::int32_t w, std::int32_t h);

  std::size_t pixelCount() const { return std::size_t(width > 0 ? width : 0) * std::size_t(height > 0 ? height : 0); }
  bool hasHostPixels() const { return !pixels.empty(); }

  float* row(std::int32_t y) { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
  const float* row(std::int32_t y) const { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
  float* at(std::int32_t x, std::int32_t y) { return row(y) + std::size_t(x) * 4; }
  const float* at(std::int32_t x, std::int32_t y) const { return row(y) + std::size_t(x) * 4; }
};

using ImagePtr = std::shared_ptr<ImageBuffer>;

}  // namespace nuvrel
