// The kernel bodies built a second time, for processors with AVX2 (and F16C, which they all have). The
// standard headers come first, built for any x86-64; only what follows the target switch (the kernel text and
// its runners, all of internal linkage) uses the wider instructions. Contraction stays off for this file as
// for the whole library, so no multiply and add fuse and the bits match the baseline.
#define QM_KERNEL_BODIES 1
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>

#include "engine/gpu/CpuKernels.h"

// Only GCC switches the target for the rest of a file; under clang (the fuzzing build) this table is built
// for any x86-64 like the baseline and keeps the scalar half conversion.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,f16c")
#define QM_CPU_F16C 1
#endif
#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/CpuKernelTable.h"

namespace nuvrel::gpu {

const CpuKernel* avx2Kernels() {
  static constexpr CpuKernelTable table = makeCpuKernels();
  return table.data();
}

}  // namespace nuvrel::gpu
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
