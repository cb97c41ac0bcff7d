// The GPU switch is read from "compute.txt" in the support folder: whatever the file holds,
// reading it must never crash, and only a line "gpu=0" switches the GPU off.
#include <cstdlib>

#include "engine/gpu/DeviceChoice.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The support folder lives under HOME: this process's own, never the user's.
  ::setenv("HOME", nuvrel::fuzz::scratchFolder().c_str(), 1);
  ::unsetenv("ZELV_GPU");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string_view text = fuzz::textOf(data, size);
  std::filesystem::create_directories(gpu::settingsFile().parent_path());
  std::ofstream(gpu::settingsFile(), std::ios::binary | std::ios::trunc)
      .write(text.data(), std::streamsize(size));
  const bool off = ('\n' + std::string(text) + "\n").find("\ngpu=0\n") != std::string::npos;
  if (gpu::readGpuSwitch() == off) fuzz::broken();
  return 0;
}
