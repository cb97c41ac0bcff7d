#pragma once

#include "engine/gpu/KernelLibrary.h"

namespace nuvrel::gpu {

// The CPU entries of every kernel in id order (kernelCount() of them), one table per instruction
// set the kernels are built for. Both compile the same kernel text with every multiply and add
// rounded on its own, so they give the same bits; the AVX2 one is only faster. kernelInfo hands
// out the one this processor can run. (No kernel header here: the files that build a table must
// be the first to include it, with the bodies.)
const CpuKernel* baselineKernels();
const CpuKernel* avx2Kernels();

// Whether this processor runs the AVX2 table.
bool processorHasAvx2();

}  // namespace nuvrel::gpu
