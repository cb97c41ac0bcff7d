#include "engine/gpu/Device.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/model/MemoryLedger.h"

namespace nuvrel::gpu {

namespace {

// Pools are made on first use; one mutex for all devices keeps that simple and rare.
std::mutex& poolCreation() {
  static std::mutex m;
  return m;
}

// The devices whose idle buffers hold bytes of the memory ledger; devices live for the process.
std::mutex& sharingMutex() {
  static std::mutex m;
  return m;
}

std::vector<Device*>& sharingDevices() {
  static std::vector<Device*> devices;
  return devices;
}

// The ledger's giver: idle buffers in the process's memory go before a request is refused.
void trimSharingPools() {
  std::vector<Device*> devices;
  {
    std::lock_guard<std::mutex> lock(sharingMutex());
    devices = sharingDevices();
  }
  for (Device* device : devices) device->trimPool(0);
}

}  // namespace

DeviceImage::~DeviceImage() { device.recycle(buffer, bytes()); }

Device::~Device() {
  std::lock_guard<std::mutex> lock(sharingMutex());
  std::vector<Device*>& devices = sharingDevices();
  devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
}

Device::Pool& Device::pool() {
  std::lock_guard<std::mutex> lock(poolCreation());
  if (!pool_) pool_ = std::make_shared<Pool>();
  return *pool_;
}

std::size_t Device::pooledBytes() const {
  std::shared_ptr<Pool> p;
  {
    std::lock_guard<std::mutex> lock(poolCreation());
    p = pool_;
  }
  if (!p) return 0;
  std::lock_guard<std::mutex> lock(p->mutex);
  return p->pooledBytes;
}

DeviceImagePtr Device::allocate(int width, int height, bool half) {
  if (width <= 0 || height <= 0) return nullptr;
  // Kernels index pictures with 32-bit ints, (y * w + x) * 4; a larger picture would make them
  // write outside it.
  const std::uint64_t floats = std::uint64_t(width) * std::uint64_t(height) * 4;
  if (floats > std::uint64_t(INT_MAX)) return nullptr;
  const std::size_t size = std::size_t(floats) * (half ? 2 : 4);

  void* buffer = nullptr;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.buffers.lower_bound(size);
    if (it != p.buffers.end() && it->first == size) {
      buffer = it->second;
      p.buffers.erase(it);
      p.pooledBytes -= size;
    }
  }
  if (!buffer && sharesHostMemory()) {
    {
      std::lock_guard<std::mutex> lock(sharingMutex());
      std::vector<Device*>& devices = sharingDevices();
      if (std::find(devices.begin(), devices.end(), this) == devices.end()) devices.push_back(this);
    }
    MemoryLedger& ledger = MemoryLedger::process();
    ledger.addGiver(&trimSharingPools);
    // Refused, the image is not made, as when the device has no memory left: its caller falls back.
    if (!ledger.take(size, "a compute device's picture")) return nullptr;
    buffer = rawAllocate(size);
    if (!buffer) {
      trimPool(0);
      buffer = rawAllocate(size);
    }
    if (!buffer) ledger.give(size);
  } else if (!buffer) {
    buffer = rawAllocate(size);
    if (!buffer) {
      trimPool(0);
      buffer = rawAllocate(size);
    }
  }
  if (!buffer) return nullptr;
  try {
    return std::make_shared<DeviceImage>(*this, buffer, width, height, half);
  } catch (...) {
    release(buffer, size);
    throw;
  }
}

void Device::recycle(void* buffer, std::size_t bytes) {
  if (!buffer) return;
  bool keep = false;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.pooledBytes + bytes <= kPoolCap) {
      // Called from a destructor: a pool that cannot grow its map frees the buffer instead.
      try {
        p.buffers.emplace(bytes, buffer);
        p.pooledBytes += bytes;
        keep = true;
      } catch (...) {
      }
    }
  }
  if (!keep) release(buffer, bytes);
}

void Device::release(void* buffer, std::size_t bytes) {
  rawFree(buffer);
  if (sharesHostMemory()) MemoryLedger::process().give(bytes);
}

void Device::trimPool(std::size_t limit) {
  std::vector<std::pair<std::size_t, void*>> freed;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    while (p.pooledBytes > limit && !p.buffers.empty()) {
      auto last = std::prev(p.buffers.end());
      p.pooledBytes -= last->first;
      freed.emplace_back(*last);
      p.buffers.erase(last);
    }
  }
  for (const auto& [bytes, buffer] : freed) release(buffer, bytes);
}

}  // namespace nuvrel::gpu
