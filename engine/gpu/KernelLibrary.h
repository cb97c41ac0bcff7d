#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvrel::gpu {

// The CPU build of one kernel: runs it over the cells [first, end) of a one-row grid, or over the
// rows [first, end) of any other grid. `block` must hold at least KernelInfo::blockSize bytes.
using CpuKernel = void (*)(float* dst, const float* a, const float* b, const float* c, const float* data,
                           const void* block, int gx, int gy, int first, int end);

struct KernelInfo {
  const char* name;       // the kernel function's name in the kernel text
  CpuKernel cpu;          // null while the kernel has no body yet
  std::size_t blockSize;  // size of its parameter block type
};

// The kernel of id 0 ... kernelCount() - 1, else null.
const KernelInfo* kernelInfo(int id);
const char* kernelName(int id);
int kernelCount();

// The whole kernel text for a run-time compiler: the line "#define QM_KERNEL_BODIES 1", the
// prelude, then the kernel header; NUL-terminated. It is the text the CPU build compiles.
const char* kernelSource();

// IEEE half conversions, the very code the kernels run.
std::uint16_t floatToHalf(float v);
float halfToFloat(std::uint16_t h);

}  // namespace nuvrel::gpu
