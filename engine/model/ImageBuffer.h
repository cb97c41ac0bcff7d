#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nuvrel {

namespace gpu {
struct DeviceImage;
}

// Hands out the next picture serial; the first one of a process is 1. Safe from any thread.
std::uint64_t nextImageSerial();

// The engine's one picture type: premultiplied float RGBA, row 0 at the bottom. The host copy
// lives in `pixels`, a compute device's copy in `device`; either may be missing.
struct ImageBuffer {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<float> pixels;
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
