// Builds the kernel bodies for the CPU device on any x86-64 (the AVX2 build is beside it) and
// holds the kernel table.
#define QM_KERNEL_BODIES 1
#include "engine/gpu/KernelLibrary.h"

#include <cpuid.h>

#include <array>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/CpuKernelTable.h"

namespace nuvrel::gpu {

extern const char kKernelSourceText[];  // generated from the assets at build time

namespace {

#define QM_KERNEL_INFO(name, P) KernelInfo{#name, nullptr, sizeof(P)},

// Names and block sizes from the list, CPU entries from the table this processor runs; ids come
// from the list, so the order cannot slip.
std::array<KernelInfo, qmKernelCount> makeTable() {
  std::array<KernelInfo, qmKernelCount> t{QM_KERNEL_LIST(QM_KERNEL_INFO)};
  const CpuKernel* entries = processorHasAvx2() ? avx2Kernels() : baselineKernels();
  for (int id = 0; id < qmKernelCount; ++id) t[std::size_t(id)].cpu = entries[id];
  return t;
}

#undef QM_KERNEL_INFO

const std::array<KernelInfo, qmKernelCount>& kernels() {
  static const std::array<KernelInfo, qmKernelCount> table = makeTable();
  return table;
}

}  // namespace

const CpuKernel* baselineKernels() {
  static constexpr CpuKernelTable table = makeCpuKernels();
  return table.data();
}

bool processorHasAvx2() {
  // May run before main, from another file's static set-up, when the processor's features may
  // not have been read yet.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  // Not every compiler's builtin knows F16C; the processor's own feature bits do.
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}

const KernelInfo* kernelInfo(int id) {
  if (unsigned(id) >= unsigned(qmKernelCount)) return nullptr;
  return &kernels()[std::size_t(id)];
}

const char* kernelName(int id) {
  const KernelInfo* k = kernelInfo(id);
  return k ? k->name : nullptr;
}

int kernelCount() { return qmKernelCount; }

const char* kernelSource() { return kKernelSourceText; }

std::uint16_t floatToHalf(float v) { return std::uint16_t(qm_toHalf(v)); }

float halfToFloat(std::uint16_t h) { return qm_fromHalf(h); }

}  // namespace nuvrel::gpu
