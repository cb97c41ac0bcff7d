#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ofxhost/GpuSession.h"

namespace nuvrel {

// The plug-in-facing OpenCL session. Every session of every plug-in shares one process-wide
// context and one in-order queue, both apart from the compute device's, so that plug-ins' work
// never waits behind the engine's kernels nor the other way round. Buffers are plain read-write
// cl_mem of packed float RGBA (one float a pixel for a clip handed Alpha), row 0 at the bottom, no
// row padding.
class OpenClSession final : public GpuRenderSession {
 public:
  OpenClSession() = default;
  ~OpenClSession() override;
  OpenClSession(const OpenClSession&) = delete;
  OpenClSession& operator=(const OpenClSession&) = delete;

  GpuBackend backend() const override { return GpuBackend::OpenCL; }
  void* commandQueue() override;
  void* upload(const ImageBuffer& picture) override;
  void* uploadFloats(const float* values, std::size_t count) override;
  void* createOutput(int width, int height) override;
  bool finish(ImageBuffer& picture) override;

  // Returns once everything queued on the shared queue before the call, by any plug-in, is done.
  static void waitForQueue();

  std::uint64_t outputBytes() const { return outputBytes_; }
  bool finished() const { return finished_; }

 private:
  std::vector<cl_mem> uploadedBuffers_;
  cl_mem outputBuffer_ = nullptr;
  std::uint64_t outputBytes_ = 0;
  bool finished_ = false;
};

namespace opencl {

// True when the GPU is switched on (gpu::gpuEnabled) and an OpenCL device opened; the context and
// queue are made on the first call of any of these with the switch on, and kept for the process.
// With the switch off OpenCL is not started at all: ZELV_GPU=0 loads none of its libraries.
bool available();
// Why no OpenCL device is there for plug-ins (the switch is off, the machine has none, or only the
// processor and gpu::openClProcessorAllowed is false, or OpenCL is off for a variable it reads);
// empty when one is.
const std::string& unavailableReason();
cl_context context();
cl_command_queue queue();
cl_device_id device();
std::unique_ptr<OpenClSession> createSession();

}  // namespace opencl

}  // namespace nuvrel
