#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/gpu/Device.h"
#include "engine/gpu/KernelLibrary.h"

namespace nuvrel::gpu::testing {

struct ChildResult {
  int exitCode = -1;
  std::string output;
};

// Runs this test program afresh with the extra environment ("NAME=value", over the inherited
// one): for what happens once a process, such as the loader of OpenCL platforms reading its folder
// or the OpenCL runtime choosing its kernel cache.
ChildResult runSelf(const std::vector<std::string>& extraEnvironment);

// A device that counts what it allocates and frees and can be told to fail. With fakeMemory it
// hands out addresses that are never touched, so pool tests can pretend to hold hundreds of MiB.
class FakeDevice final : public Device {
 public:
  explicit FakeDevice(bool fakeMemory = false) : fakeMemory_(fakeMemory) {}
  ~FakeDevice() override { trimPool(0); }

  int backend() const override { return 7; }
  std::string name() const override { return "Fake"; }
  std::uint64_t totalMemory() const override { return 1ull << 30; }
  std::uint64_t freeMemory() const override { return 1ull << 29; }

  bool upload(DeviceImage& image, const float* host) override {
    if (failUpload || image.half || !host) return false;
    std::memcpy(image.buffer, host, image.bytes());
    return true;
  }
  bool download(const DeviceImage& image, float* host) override {
    if (failDownload || image.half || !host) return false;
    std::memcpy(host, image.buffer, image.bytes());
    return true;
  }
  // Runs the kernel's CPU build in one band, as a device with its own memory would.
  bool run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
           const DeviceImage* c, const float* table, int tableCount, const void* block,
           std::size_t blockSize) override;

  void* rawAllocate(std::size_t bytes) override {
    if (!poolUnlocked()) ++callsUnderPoolLock;
    if (failAllocations > 0) {
      --failAllocations;
      return nullptr;
    }
    ++allocations;
    if (fakeMemory_) return reinterpret_cast<void*>(nextFake_ += 4096);
    return std::malloc(bytes);
  }
  void rawFree(void* buffer) override {
    if (!poolUnlocked()) ++callsUnderPoolLock;
    ++frees;
    freed.push_back(buffer);
    if (!fakeMemory_) std::free(buffer);
  }

  int allocations = 0;
  int frees = 0;
  int callsUnderPoolLock = 0;
  int failAllocations = 0;  // how many of the next rawAllocate calls fail
  bool failUpload = false;
  bool failDownload = false;
  bool refuseRuns = false;
  std::vector<void*> freed;

 private:
  // Asked from another thread, since this one may hold the mutex and must not lock it again.
  bool poolUnlocked() {
    bool unlocked = false;
    std::mutex& m = pool().mutex;
    std::thread probe([&] {
      if (m.try_lock()) {
        unlocked = true;
        m.unlock();
      }
    });
    probe.join();
    return unlocked;
  }

  bool fakeMemory_;
  std::uintptr_t nextFake_ = 0x100000;
};

// Points HOME at a fresh temporary folder and clears ZELV_GPU for the life of the object.
class ScopedHome {
 public:
  ScopedHome() {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    if (const char* g = std::getenv("ZELV_GPU")) oldGpu_ = g;
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-gpu-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("ZELV_GPU");
  }
  ~ScopedHome() {
    restore("HOME", oldHome_);
    restore("ZELV_GPU", oldGpu_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::filesystem::path dir_;
  std::optional<std::string> oldHome_, oldGpu_;
};

// Puts host floats on a device as a full-float image.
inline DeviceImagePtr upload(Device& device, int w, int h, const std::vector<float>& pixels) {
  DeviceImagePtr image = device.allocate(w, h, false);
  if (image && !device.upload(*image, pixels.data())) return nullptr;
  return image;
}

inline std::vector<float> download(Device& device, const DeviceImage& image) {
  std::vector<float> out(std::size_t(image.width) * std::size_t(image.height) * 4, 0.0f);
  device.download(image, out.data());
  return out;
}

// Deterministic test pictures with values outside 0..1, negative ones and transparent pixels.
inline std::vector<float> testPicture(int w, int h, std::uint32_t seed) {
  std::vector<float> px(std::size_t(w) * std::size_t(h) * 4);
  std::uint32_t s = seed * 2654435761u + 1u;
  for (float& v : px) {
    s = s * 1664525u + 1013904223u;
    v = float(int(s >> 8) % 4001 - 1000) / 1000.0f;  // -1 .. 3 in steps of 1/1000
  }
  for (std::size_t i = 3; i < px.size(); i += 4 * 7) px[i] = 0.0f;
  return px;
}

}  // namespace nuvrel::gpu::testing
