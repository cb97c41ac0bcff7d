#pragma once

// A compute device that runs every kernel through the gpu tests' fake device (the kernels' CPU
// builds, in one band) and writes down what it was asked to run, so a test can see the kernel sequence a
// built-in chose, its grids and its parameter blocks.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/Device.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::builtintest {

struct KernelRun {
  int kernel = -1;
  int gx = 0, gy = 0;
  bool haveA = false, haveB = false, haveC = false;
  std::vector<unsigned char> block;
  std::vector<float> table;

  // The parameter block as the kernel's block type (zeroes past what was sent).
  template <typename Block>
  Block as() const {
    Block b{};
    std::memcpy(&b, block.data(), std::min(block.size(), sizeof(Block)));
    return b;
  }
};

class RecordingDevice final : public gpu::Device {
 public:
  int backend() const override { return 0; }
  std::string name() const override { return "Recording CPU"; }
  std::uint64_t totalMemory() const override { return inner_.totalMemory(); }
  std::uint64_t freeMemory() const override { return inner_.freeMemory(); }
  bool upload(gpu::DeviceImage& image, const float* host) override { return inner_.upload(image, host); }
  bool download(const gpu::DeviceImage& image, float* host) override { return inner_.download(image, host); }
  bool run(int kernel, int gx, int gy, gpu::DeviceImage* dst, const gpu::DeviceImage* a,
           const gpu::DeviceImage* b, const gpu::DeviceImage* c, const float* table, int tableCount,
           const void* block, std::size_t blockSize) override {
    KernelRun r{kernel, gx, gy, a != nullptr, b != nullptr, c != nullptr, {}, {}};
    r.block.assign(static_cast<const unsigned char*>(block),
                   static_cast<const unsigned char*>(block) + blockSize);
    if (table && tableCount > 0) r.table.assign(table, table + tableCount);
    runs.push_back(std::move(r));
    return inner_.run(kernel, gx, gy, dst, a, b, c, table, tableCount, block, blockSize);
  }
  void* rawAllocate(std::size_t bytes) override { return std::malloc(std::max<std::size_t>(bytes, 16)); }
  void rawFree(void* buffer) override { std::free(buffer); }

  std::vector<KernelRun> runs;

 private:
  // Runs kernels on pictures of any device; only its run, upload and download are used.
  gpu::testing::FakeDevice inner_;
};

// The one recording device of the process. It is never destroyed: pictures that took part in a
// pass keep their copies on it, and those must go back to a live device.
inline RecordingDevice& recorder() {
  static RecordingDevice* device = new RecordingDevice;
  return *device;
}

// Renders one compute pass on the recording device; the runs it made, or fails the test.
inline std::vector<KernelRun> recordedRender(EffectInstance& fx,
                                             const std::map<std::string, EffectInstance::InputFetch>& in,
                                             ImagePtr* picture = nullptr) {
  RecordingDevice& device = recorder();
  device.runs.clear();
  gpu::overrideGpu(&device);
  fx.computeAllowed = true;
  fx.computeFailures = 0;
  std::string error;
  ImagePtr out = fx.render(1.0, in, &error);
  const bool onDevice = fx.lastRenderOnGpu;
  if (out) gpu::ensureHost(*out);
  gpu::overrideGpu(nullptr);
  EXPECT_TRUE(out && onDevice) << "compute pass: " << error;
  if (picture) *picture = out;
  return std::move(device.runs);
}

// Ids of a kernel sequence, for comparing against what a test expects.
inline std::vector<int> idsOf(const std::vector<KernelRun>& runs) {
  std::vector<int> ids;
  for (const KernelRun& r : runs) ids.push_back(r.kernel);
  return ids;
}

// The runs of one kernel, in order.
inline std::vector<KernelRun> runsOf(const std::vector<KernelRun>& runs, int kernel) {
  std::vector<KernelRun> found;
  for (const KernelRun& r : runs)
    if (r.kernel == kernel) found.push_back(r);
  return found;
}

}  // namespace nuvrel::builtintest
