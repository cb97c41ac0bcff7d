#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// The GPU back ends a plug-in may render on. The names are what a node's Render setting stores.
enum class GpuBackend : std::int32_t { Cpu = 0, Metal = 1, OpenCL = 2, Cuda = 3 };

// "metal", "opencl" and "cuda" exactly; anything else is the CPU.
GpuBackend gpuBackendFromName(const std::string& name);
// Values outside the known back ends read as the CPU.
const char* gpuBackendName(GpuBackend backend);
const char* gpuBackendLabel(GpuBackend backend);
// The choices the Render setting lists: CPU, Metal, OpenCL.
std::vector<GpuBackend> platformGpuBackends();
// On this platform OpenCL is the GPU back end, present when an OpenCL device opens;
// Metal and CUDA never are.
bool gpuBackendAvailable(GpuBackend backend);

// Calls a plug-in's main entry. Where the platform keeps per-call object pools (Objective-C
// autorelease pools on macOS) this is where they wrap the call; Linux has none, so it is a plain call.
int callInAutoreleasePool(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                          OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

}  // namespace nuvrel
