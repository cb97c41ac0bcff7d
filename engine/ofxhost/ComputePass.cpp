/*
 * Records each device image handed to a plug-in during a compute pass, so that a later launch can
 * name it by its bare address.
 */
#include "engine/ofxhost/ComputePass.h"

#include "engine/gpu/Residency.h"

namespace nuvrel {

namespace {
// One slot per thread, so passes running at once never see each other.
thread_local ComputePass* t_computePass = nullptr;
}  // namespace

void* ComputePass::handle(ImageBuffer& picture) {
  if (!device || !gpu::ensureDevice(picture, *device)) return nullptr;
  const gpu::DeviceImage* copy = gpu::deviceCopy(picture, *device);
  if (!copy) return nullptr;
  // `handles` owns nothing; this share keeps the address from being freed while `image` still
  // accepts it.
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
  // The address is looked up, never dereferenced, so an unknown pointer just yields null.
  if (!handle || !handles.count(handle)) return nullptr;
  return static_cast<gpu::DeviceImage*>(const_cast<void*>(handle));
}

ComputePass* currentComputePass() { return t_computePass; }

ComputePassScope::ComputePassScope(ComputePass& pass) : previous_(t_computePass) { t_computePass = &pass; }

// Scopes nest: B opened inside A gives A, B, then A again.
ComputePassScope::~ComputePassScope() { t_computePass = previous_; }

}  // namespace nuvrel
