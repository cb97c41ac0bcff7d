#include "engine/ofxhost/GpuBackend.h"

#include "engine/ofxhost/OpenClSession.h"

namespace nuvrel {

GpuBackend gpuBackendFromName(const std::string& name) {
  if (name == "metal") return GpuBackend::Metal;
  if (name == "opencl") return GpuBackend::OpenCL;
  if (name == "cuda") return GpuBackend::Cuda;
  return GpuBackend::Cpu;
}

const char* gpuBackendName(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Metal:
      return "metal";
    case GpuBackend::OpenCL:
      return "opencl";
    case GpuBackend::Cuda:
      return "cuda";
    default:
      return "cpu";
  }
}

const char* gpuBackendLabel(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Metal:
      return "Metal";
    case GpuBackend::OpenCL:
      return "OpenCL";
    case GpuBackend::Cuda:
      return "CUDA";
    default:
      return "CPU";
  }
}

std::vector<GpuBackend> platformGpuBackends() {
  // What this platform has: Metal only where there is Metal, so that no list offers a device the
  // machine can never have.
#if defined(__APPLE__)
  return {GpuBackend::Cpu, GpuBackend::Metal, GpuBackend::OpenCL};
#else
  return {GpuBackend::Cpu, GpuBackend::OpenCL};
#endif
}

bool gpuBackendAvailable(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Cpu:
      return true;
    case GpuBackend::OpenCL:
      return opencl::available();
    default:
      return false;
  }
}

int callInAutoreleasePool(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                          OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  return entry(action, handle, inArgs, outArgs);
}

}  // namespace nuvrel
