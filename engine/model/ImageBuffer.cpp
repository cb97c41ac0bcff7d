#include "engine/model/ImageBuffer.h"

#include <atomic>
#include <stdexcept>

namespace nuvrel {

namespace {

std::atomic<std::uint64_t> g_imageSerial{0};

std::size_t floatCount(std::int32_t w, std::int32_t h) {
  if (w < 0 || h < 0) throw std::invalid_argument("ImageBuffer: negative picture size");
  return std::size_t(w) * std::size_t(h) * 4;
}

}  // namespace

std::uint64_t nextImageSerial() { return g_imageSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

ImageBuffer::ImageBuffer() : serial(nextImageSerial()) {}

ImageBuffer::ImageBuffer(std::int32_t w, std::int32_t h)
    : width(w), height(h), pixels(floatCount(w, h), 0.0f), serial(nextImageSerial()) {}

ImageBuffer::ImageBuffer(const ImageBuffer& other)
    : width(other.width),
      height(other.height),
      pixels(other.pixels),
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

ImageBuffer::~ImageBuffer() = default;

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  pixels = other.pixels;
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
  pixels = std::move(other.pixels);
  other.pixels.clear();
  device = std::move(other.device);
  serial = other.serial;
  return *this;
}

void ImageBuffer::reset(std::int32_t w, std::int32_t h) {
  const std::size_t n = floatCount(w, h);
  width = w;
  height = h;
  pixels.assign(n, 0.0f);
  device.reset();
  serial = nextImageSerial();
}

}  // namespace nuvrel
