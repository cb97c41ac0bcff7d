#pragma once

#include <memory>
#include <mutex>

#include "engine/gpu/Device.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::gpu {

// Every change of an ImageBuffer's `pixels` and `device` made below happens under this one
// process-wide mutex; uploads and downloads run while it is held. Lock order: this before any
// device's pool mutex.
std::mutex& residencyMutex();

// Gives a picture that lives only on a device host pixels as well (a half image is converted to
// floats on its device first). True when the picture has host pixels afterwards or has no device
// copy at all; false, with the picture unchanged, when sizes disagree or a transfer fails.
bool ensureHost(ImageBuffer& picture);

// Makes sure the picture has a full-float copy of its size on `device`, uploading its host
// pixels (downloaded first when it has none). Host pixels are kept. False, with the picture
// unchanged, when a transfer or the allocation fails.
bool ensureDevice(ImageBuffer& picture, Device& device);

// The picture's device copy when it lives on `device` in full float, else null. Changes nothing.
const DeviceImage* deviceCopy(const ImageBuffer& picture, const Device& device);

// Drops the device copy of a picture that has host pixels; a device-only picture keeps it.
void releaseDevice(ImageBuffer& picture);

// Bytes the picture keeps alive, its host pixels and its device copy together; 0 for null. For
// holders that state what they keep against the memory budget. It reads without the residency
// lock, which a transfer holds for milliseconds: only for pictures no other thread changes now.
std::size_t heldBytes(const ImageBuffer* picture);

// A new device-only picture around `image`, with a fresh serial; null for a null image.
std::shared_ptr<ImageBuffer> wrap(DeviceImagePtr image);

// Converts a full-float image of `device` to halves, or a half image back to floats, on the
// device. Null for an image of the wrong format or another device, or when the device refuses.
DeviceImagePtr toHalf(Device& device, const DeviceImage& image);
DeviceImagePtr fromHalf(Device& device, const DeviceImage& image);

}  // namespace nuvrel::gpu
