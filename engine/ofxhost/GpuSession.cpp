#include "engine/ofxhost/GpuSession.h"

#include "engine/ofxhost/OpenClSession.h"

namespace nuvrel {

std::unique_ptr<GpuRenderSession> createGpuSession(GpuBackend backend) {
  if (backend == GpuBackend::OpenCL) return opencl::createSession();
  return nullptr;
}

}  // namespace nuvrel
