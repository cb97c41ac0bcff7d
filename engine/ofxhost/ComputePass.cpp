#include "engine/ofxhost/ComputePass.h"

#include <cstdint>
#include <cstring>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/gpu/Residency.h"

namespace nuvrel {

namespace {
thread_local ComputePass* t_computePass = nullptr;
}  // namespace

void* ComputePass::handle(ImageBuffer& picture) {
  if (!device || !gpu::ensureDevice(picture, *device)) return nullptr;
  const gpu::DeviceImage* copy = gpu::deviceCopy(picture, *device);
  if (!copy) return nullptr;
  held.push_back(picture.device);
  handles.insert(copy);
  return const_cast<gpu::DeviceImage*>(copy);
}

void* ComputePass::temporary(int width, int height) {
  if (!device || width < 1 || width > 32768 || height < 1 || height > 32768) return nullptr;
  gpu::DeviceImagePtr image = device->allocate(width, height, false);
  if (!image) return nullptr;
  temporaries.push_back(image);
  handles.insert(image.get());
  return image.get();
}

gpu::DeviceImage* ComputePass::image(const void* handle) const {
  if (!handle || !handles.count(handle)) return nullptr;
  return static_cast<gpu::DeviceImage*>(const_cast<void*>(handle));
}

ComputePass* currentComputePass() { return t_computePass; }

ComputePassScope::ComputePassScope(ComputePass& pass) : previous_(t_computePass) { t_computePass = &pass; }

ComputePassScope::~ComputePassScope() { t_computePass = previous_; }

OfxStatus checkKernelLaunch(int kernel, int gx, int gy, const gpu::DeviceImage& dst, const void* block,
                            int blockSize) {
  const gpu::KernelInfo* info = gpu::kernelInfo(kernel);
  if (!info) return kOfxStatFailed;
  // Every block starts gx, gy, w, h; a shorter block than the kernel's would be read past its end.
  if (!block || blockSize < 16 || std::size_t(blockSize) < info->blockSize) return kOfxStatErrValue;
  std::int32_t head[4];
  std::memcpy(head, block, sizeof head);
  const std::int64_t w = head[2], h = head[3];
  // Kernels write pixel (x, y) of a w-wide picture at (y * w + x), x < w and y < h.
  if (w < 1 || h < 1 || w * h > std::int64_t(dst.width) * std::int64_t(dst.height)) return kOfxStatErrValue;
  switch (kernel) {
    case qmMosaicBlocksId:  // clamps its block cells into the picture itself
      return kOfxStatOK;
    case qmBoxHId:  // one cell a row
      return gx <= h ? kOfxStatOK : kOfxStatErrValue;
    case qmBoxVId:  // one cell a column
      return gx <= w ? kOfxStatOK : kOfxStatErrValue;
    default:
      return gx <= w && gy <= h ? kOfxStatOK : kOfxStatErrValue;
  }
}

}  // namespace nuvrel
