#pragma once

#include <memory>
#include <string>

#include "engine/gpu/Device.h"

namespace nuvrel::gpu {

// Makes the machine's GPU device, once per process, or returns null with the reason in `error`
// (also when `giveUp` ended the making). An OpenCL device that is the processor counts only when
// openClProcessorAllowed().
std::unique_ptr<Device> createHardwareDevice(std::string& error, const GiveUp& giveUp = {});

// Whether ZELV_OPENCL_CPU is exactly "1": an OpenCL device on the processor may then serve as the
// GPU, as the tests use one where the machine has no GPU.
bool openClProcessorAllowed();

}  // namespace nuvrel::gpu
