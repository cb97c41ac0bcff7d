#include "engine/gpu/HardwareDevice.h"

namespace nuvrel::gpu {

// No GPU device is built into the engine yet, so every machine reports the absent device and
// the renderers stay on the CPU device.
std::unique_ptr<Device> createHardwareDevice(std::string& error) {
  error = "no OpenCL graphics on this machine";
  return nullptr;
}

}  // namespace nuvrel::gpu
