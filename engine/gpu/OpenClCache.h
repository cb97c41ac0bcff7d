#pragma once

namespace nuvrel::gpu {

// Gives the processor's OpenCL runtime (PoCL) a folder for the kernels it compiles before OpenCL
// starts in this process; every OpenCL start of the engine calls it first, and only the first call
// does anything. Left to itself the runtime writes below $XDG_CACHE_HOME or $HOME/.cache, following
// whatever links it meets there, and would run what it later finds there as compiled kernels. A
// folder the user chose (POCL_CACHE_DIR) stays, and so does the runtime's own, when it passes the
// support folder's trust check; otherwise the runtime is sent to a folder in the support folder, or,
// where that is refused too, to a private temporary folder that keeps no kernels and goes when the
// process ends.
void chooseOpenClKernelCache();

}  // namespace nuvrel::gpu
