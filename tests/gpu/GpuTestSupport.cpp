#include "tests/gpu/GpuTestSupport.h"

#include <algorithm>

namespace nuvrel::gpu::testing {

bool FakeDevice::run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
                     const DeviceImage* c, const float* table, int, const void* block,
                     std::size_t blockSize) {
  const KernelInfo* info = kernelInfo(kernel);
  if (refuseRuns || !info || !info->cpu || !dst || gx <= 0 || gy <= 0) return false;
  std::vector<std::uint32_t> params((std::max({blockSize, info->blockSize, std::size_t(8)}) + 3) / 4, 0u);
  if (block && blockSize) std::memcpy(params.data(), block, blockSize);
  params[0] = std::uint32_t(gx);
  params[1] = std::uint32_t(gy);
  auto px = [](const DeviceImage* i) { return i ? static_cast<const float*>(i->buffer) : nullptr; };
  info->cpu(static_cast<float*>(dst->buffer), px(a), px(b), px(c), table, params.data(), gx, gy, 0,
            gy == 1 ? gx : gy);
  return true;
}

}  // namespace nuvrel::gpu::testing
