#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/gpu/Device.h"

namespace nuvrel::gpu {

// Runs the kernels in host memory: images are malloc'd blocks, a run calls the kernel's CPU build
// directly, for large runs on the calling thread and as many of the process's pool workers as
// planBands gives further bands, which take the grid in chunks in turn. Made once by gpu::cpu().
class CpuDevice final : public Device {
 public:
  // Runs of less work than this many pixels run inline on the calling thread.
  static constexpr std::int64_t kInlineCells = 16384;
  static constexpr unsigned kMaxThreads = 32;

  int backend() const override { return 0; }
  std::string name() const override { return "CPU"; }
  std::uint64_t totalMemory() const override;
  std::uint64_t freeMemory() const override;
  bool upload(DeviceImage& image, const float* host) override;
  bool download(const DeviceImage& image, float* host) override;
  bool run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
           const DeviceImage* c, const float* table, int tableCount, const void* block,
           std::size_t blockSize) override;
  void* rawAllocate(std::size_t bytes) override;
  void rawFree(void* buffer) override;
  bool sharesHostMemory() const override { return true; }

  // Half floats made straight from host pixels (dst's width x height RGBA floats) into `dst`, a
  // half image of this device: a picture on its way into a cache needs no float copy here first.
  bool halvesOf(DeviceImage& dst, const float* host);
  // The other way: `src`, a half image of this device, as RGBA floats straight into `host` (its
  // width x height of them), for a picture read back without a float copy on the device first.
  bool floatsOf(const DeviceImage& src, float* host);

 private:
  // Runs the half conversion `kernel` over `image`'s size, from `in` into `out`, one of them the
  // half image's own buffer.
  bool convertHalves(int kernel, const DeviceImage& image, float* out, const float* in);
};

// How a run of `cells` pixels of work splits its n units (cells of a one-row grid, else rows) into
// bands [first, end) for `hardwareThreads` threads: one band when the work is small or the machine
// has a single thread, else at most 32 equal bands of ceil(n / threads), empty ones left out. The
// device weighs a run by its grid and by the picture it writes, whichever is larger.
std::vector<std::pair<int, int>> planBands(std::int64_t cells, int n, unsigned hardwareThreads);

}  // namespace nuvrel::gpu
