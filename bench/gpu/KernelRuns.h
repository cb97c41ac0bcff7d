// Running one kernel on the CPU device for the benchmarks: on all cores as the device does, or
// straight through its CPU build in one band on the calling thread.
#pragma once

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::gpu {

inline DeviceImagePtr onDevice(const ImageBuffer& p) {
  Device& device = *cpu();
  DeviceImagePtr image = device.allocate(p.width, p.height, false);
  device.upload(*image, p.pixels.data());
  return image;
}

template <typename P>
void runOn(int id, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
           const DeviceImage* c, P p, bool oneBand) {
  if (!oneBand) {
    cpu()->run(id, gx, gy, dst, a, b, c, nullptr, 0, &p, sizeof p);
    return;
  }
  p.gx = gx;
  p.gy = gy;
  auto px = [](const DeviceImage* i) { return i ? static_cast<const float*>(i->buffer) : nullptr; };
  kernelInfo(id)->cpu(static_cast<float*>(dst->buffer), px(a), px(b), px(c), nullptr, &p, gx, gy, 0,
                      gy == 1 ? gx : gy);
}

}  // namespace nuvrel::gpu
