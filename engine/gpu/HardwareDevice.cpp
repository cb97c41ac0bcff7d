#include "engine/gpu/HardwareDevice.h"

#include "engine/gpu/OpenClDevice.h"

namespace nuvrel::gpu {

// The machine's GPU is reached through OpenCL; the kernel text is compiled here, once, when the
// device choice first asks.
std::unique_ptr<Device> createHardwareDevice(std::string& error) { return createOpenClDevice(error); }

}  // namespace nuvrel::gpu
