#pragma once

#include <memory>
#include <set>
#include <vector>

#include "engine/gpu/Device.h"
#include "engine/model/ImageBuffer.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// What one compute pass hands a plug-in: the device its kernels run on and every device image
// the plug-in was given in the pass (inputs, the output, scratch images). The compute suite
// accepts no other image, so a plug-in can never point a kernel at memory the pass did not give.
struct ComputePass {
  // The effect instance rendering the pass, for the suites that need more of it.
  void* owner = nullptr;
  gpu::Device* device = nullptr;
  std::vector<gpu::DeviceImagePtr> temporaries;
  // The device copies of the pictures handed out, kept alive for the whole pass: a plug-in may
  // release a picture and still name its image in a later launch.
  std::vector<gpu::DeviceImagePtr> held;
  std::set<const void*> handles;

  // The picture's full-float copy on the pass's device, made when it has none; null when that
  // fails or there is no device. The picture keeps the copy alive.
  void* handle(ImageBuffer& picture);
  // A scratch image of w x h kept until the pass ends; null for a side outside 1 ... 32768,
  // without a device, or when the device is out of memory.
  void* temporary(int width, int height);
  // The device image behind a handle given out in this pass, else null.
  gpu::DeviceImage* image(const void* handle) const;
};

// The compute pass running on this thread, or null. The compute suite finds its pass here.
ComputePass* currentComputePass();

// Makes a pass this thread's current one for the guard's life, and puts the previous one back
// however the scope is left, an exception from a plug-in included: a pass that ended can never
// be reached through the suite afterwards.
class ComputePassScope {
 public:
  explicit ComputePassScope(ComputePass& pass);
  ~ComputePassScope();
  ComputePassScope(const ComputePassScope&) = delete;
  ComputePassScope& operator=(const ComputePassScope&) = delete;

 private:
  ComputePass* previous_;
};

// Whether a kernel launch stays inside the images and the table it is given: the parameter block
// is at least the kernel's own block, its picture size (w, h) is positive and fits the
// destination, the grid covers no cell past that size (for the row and column box passes, no row
// or column past it), and every input (a, b, c) and the table of `tableCount` floats hold all
// that the kernel reads for this block, an input it reads being present. kOfxStatOK,
// kOfxStatFailed for an unknown kernel, else kOfxStatErrValue.
OfxStatus checkKernelLaunch(int kernel, int gx, int gy, const gpu::DeviceImage& dst,
                            const gpu::DeviceImage* const inputs[3], int tableCount, const void* block,
                            int blockSize);

}  // namespace nuvrel
