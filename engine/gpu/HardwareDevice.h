#pragma once

#include <memory>
#include <string>

#include "engine/gpu/Device.h"

namespace nuvrel::gpu {

// Makes the machine's GPU device, once per process, or returns null with the reason in `error`.
std::unique_ptr<Device> createHardwareDevice(std::string& error);

}  // namespace nuvrel::gpu
