#include "engine/gpu/HardwareDevice.h"

#include <cstdlib>
#include <cstring>

#include "engine/gpu/OpenClDevice.h"

namespace nuvrel::gpu {

bool openClProcessorAllowed() {
  const char* value = std::getenv("ZELV_OPENCL_CPU");
  return value && std::strcmp(value, "1") == 0;
}

// The machine's GPU is reached through OpenCL; the kernel text is compiled here, once, when the
// device choice first asks. An OpenCL runtime that runs on the processor itself (such as PoCL)
// is slower than the engine's own CPU paths, so it stands in for a GPU only when asked to.
std::unique_ptr<Device> createHardwareDevice(std::string& error, const GiveUp& giveUp) {
  return createOpenClDevice(error, nullptr, openClProcessorAllowed(), giveUp);
}

}  // namespace nuvrel::gpu
