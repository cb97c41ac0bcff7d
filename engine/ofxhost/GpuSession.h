#pragma once

#include <cstddef>
#include <memory>

#include "engine/model/ImageBuffer.h"
#include "engine/ofxhost/GpuBackend.h"

namespace nuvrel {

// What a CPU pass hands a plug-in that renders on a GPU: the queue for its work and GPU buffers
// in place of host pixels. One session serves one render pass of one instance and owns every
// buffer it made until it is destroyed.
class GpuRenderSession {
 public:
  virtual ~GpuRenderSession() = default;
  virtual GpuBackend backend() const = 0;
  // The queue or stream handed to the plug-in.
  virtual void* commandQueue() = 0;
  // A GPU buffer holding the picture's pixels, or null.
  virtual void* upload(const ImageBuffer& picture) = 0;
  // A GPU buffer holding `count` floats, or null.
  virtual void* uploadFloats(const float* values, std::size_t count) = 0;
  // The output buffer for a width x height picture; it replaces the previous one. Null when the
  // GPU refused.
  virtual void* createOutput(int width, int height) = 0;
  // Waits for the plug-in's GPU work and copies the output buffer into the picture's host
  // pixels; false when there is no output or its size is not the picture's.
  virtual bool finish(ImageBuffer& picture) = 0;
};

// A new session on `backend`, or null when that back end has no session here (only OpenCL does,
// and only when an OpenCL device opens).
std::unique_ptr<GpuRenderSession> createGpuSession(GpuBackend backend);

}  // namespace nuvrel
