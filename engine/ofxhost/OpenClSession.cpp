#include "engine/ofxhost/OpenClSession.h"

#include <algorithm>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/HardwareDevice.h"
#include "engine/gpu/OpenClDevice.h"
#include "engine/gpu/SignalGuard.h"

namespace nuvrel {

namespace {

// The process-wide objects plug-ins render with. Never released: plug-ins may keep programs and
// kernels made on the context for as long as they stay loaded, which is the whole process.
struct SharedCl {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  std::string missing;  // why there is no queue
};

SharedCl openShared() {
  // The driver's first calls may put its own crash handlers over the crash trail's.
  const gpu::SignalGuard keepHandlers;
  SharedCl s;
  // The engine's own device choice: an OpenCL runtime on the processor is no GPU unless the user
  // asks for it, for plug-ins as for the engine.
  cl_device_id device = gpu::chooseOpenClDevice(gpu::openClProcessorAllowed(), &s.missing);
  if (!device) return s;
  cl_int err = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS || !context) {
    s.missing = "OpenCL could not open its device: " + gpu::openClErrorText(err);
    return s;
  }
  // In order: a wait on a marker at the end then covers everything queued before it.
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
  if (err != CL_SUCCESS || !queue) {
    clReleaseContext(context);
    s.missing = "OpenCL could not open its device: " + gpu::openClErrorText(err);
    return s;
  }
  return {device, context, queue, {}};
}

const SharedCl& shared() {
  static const SharedCl s = openShared();
  return s;
}

}  // namespace

namespace opencl {

bool available() { return gpu::gpuEnabled() && shared().queue != nullptr; }

const std::string& unavailableReason() {
  static const std::string kSwitchedOff = "the GPU is switched off (ZELV_GPU=0, or the viewer menu)";
  return gpu::gpuEnabled() ? shared().missing : kSwitchedOff;
}
cl_context context() { return shared().context; }
cl_command_queue queue() { return shared().queue; }
cl_device_id device() { return shared().device; }

std::unique_ptr<OpenClSession> createSession() {
  return available() ? std::make_unique<OpenClSession>() : nullptr;
}

}  // namespace opencl

OpenClSession::~OpenClSession() {
  // A plug-in may have queued work on these buffers without waiting; they must outlive it.
  if (!finished_ && (!uploadedBuffers_.empty() || outputBuffer_)) waitForQueue();
  if (outputBuffer_) clReleaseMemObject(outputBuffer_);
  for (cl_mem m : uploadedBuffers_) clReleaseMemObject(m);
}

void* OpenClSession::commandQueue() { return opencl::queue(); }

void* OpenClSession::upload(const ImageBuffer& picture) {
  if (!opencl::available()) return nullptr;
  cl_int err = CL_SUCCESS;
  cl_mem buffer = nullptr;
  if (!picture.hasHostPixels()) {
    // A device-only picture still gets a buffer of its size, so that the plug-in's kernel reads
    // inside it; what it holds is undefined.
    const std::uint64_t bytes =
        std::uint64_t(std::max(picture.width, 0)) * std::uint64_t(std::max(picture.height, 0)) * 16;
    buffer = clCreateBuffer(opencl::context(), CL_MEM_READ_WRITE, bytes ? bytes : 16, nullptr, &err);
  } else {
    return uploadFloats(picture.pixels.data(), picture.pixels.size());
  }
  if (err != CL_SUCCESS || !buffer) return nullptr;
  uploadedBuffers_.push_back(buffer);
  return buffer;
}

void* OpenClSession::uploadFloats(const float* values, std::size_t count) {
  if (!opencl::available() || !values || count == 0) return nullptr;
  cl_int err = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(opencl::context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                 count * sizeof(float), const_cast<float*>(values), &err);
  if (err != CL_SUCCESS || !buffer) return nullptr;
  uploadedBuffers_.push_back(buffer);
  return buffer;
}

void* OpenClSession::createOutput(int width, int height) {
  if (!opencl::available()) return nullptr;
  outputBytes_ = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) * 16;
  if (outputBuffer_) {
    clReleaseMemObject(outputBuffer_);
    outputBuffer_ = nullptr;
  }
  cl_int err = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(opencl::context(), CL_MEM_READ_WRITE, outputBytes_ > 16 ? outputBytes_ : 16,
                                 nullptr, &err);
  if (err == CL_SUCCESS) outputBuffer_ = buffer;
  return outputBuffer_;
}

bool OpenClSession::finish(ImageBuffer& picture) {
  waitForQueue();
  finished_ = true;
  if (!outputBuffer_) return false;
  if (std::uint64_t(picture.pixels.size()) * sizeof(float) != outputBytes_) return false;
  if (outputBytes_ == 0) return true;
  return clEnqueueReadBuffer(opencl::queue(), outputBuffer_, CL_TRUE, 0, outputBytes_, picture.pixels.data(),
                             0, nullptr, nullptr) == CL_SUCCESS;
}

void OpenClSession::waitForQueue() {
  if (opencl::available()) clFinish(opencl::queue());
}

}  // namespace nuvrel
