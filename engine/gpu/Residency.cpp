/*
 * Moves picture pixels between host arrays and device images, and converts device images between
 * full float and half. A half image is never downloaded directly: it first becomes a temporary
 * float image on its own device. Transfers fill a local array or image and swap it into the
 * picture last, so an early return leaves the picture as it was. The mutex can't be locked twice
 * by one thread, so code running under it calls only helpers that don't take it.
 */
#include "engine/gpu/Residency.h"

#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/model/PixelPool.h"

namespace nuvrel::gpu {

namespace {

DeviceImagePtr convert(Device& device, const DeviceImage& image, bool toHalves) {
  if (&image.device != &device || image.half == toHalves) return nullptr;
  DeviceImagePtr out = device.allocate(image.width, image.height, toHalves);
  if (!out) return nullptr;
  QmImageParams block{};
  block.w = image.width;
  block.h = image.height;
  const int kernel = toHalves ? qmToHalfId : qmFromHalfId;
  if (!device.run(kernel, image.width, image.height, out.get(), &image, nullptr, nullptr, nullptr, 0, &block,
                  sizeof block))
    return nullptr;
  return out;
}

// Four floats a pixel, so 8 pixels need 32 values.
std::size_t floatCount(const ImageBuffer& picture) { return picture.pixelCount() * 4; }

// Reads the picture's device copy into `host`. The array comes from the pixel pool uncleared, as
// the download writes every value. Residency mutex held.
bool downloadLocked(const ImageBuffer& picture, PixelArray& host) {
  const DeviceImage& image = *picture.device;
  if (image.width != picture.width || image.height != picture.height) return false;
  PixelArray out;
  {
    // The pool fills an ImageBuffer, so a short-lived one receives the array and is left with the
    // empty one after the swap.
    ImageBuffer recycled;
    resetUncleared(recycled, picture.width, picture.height);
    out.swap(recycled.pixels);
  }
  if (image.half) {
    DeviceImagePtr floats = fromHalf(image.device, image);
    if (!floats || !floats->device.download(*floats, out.data())) return false;
  } else if (!image.device.download(image, out.data())) {
    return false;
  }
  // `host` may be the picture's own `pixels`, so it is touched only once the transfer has
  // succeeded.
  host.swap(out);
  return true;
}

}  // namespace

std::mutex& residencyMutex() {
  static std::mutex m;
  return m;
}

bool ensureHost(ImageBuffer& picture) {
  std::lock_guard<std::mutex> lock(residencyMutex());
  if (picture.hasHostPixels() || !picture.device) return true;
  return downloadLocked(picture, picture.pixels);
}

bool ensureDevice(ImageBuffer& picture, Device& device) {
  DeviceImagePtr replaced;  // released after the mutex, so its buffer goes back to the pool outside it
  std::lock_guard<std::mutex> lock(residencyMutex());
  const DeviceImagePtr& current = picture.device;
  if (current && &current->device == &device && !current->half && current->width == picture.width &&
      current->height == picture.height)
    return true;

  // Downloaded pixels are only kept once the whole operation succeeds, so a failure leaves the
  // picture as it was.
  PixelArray downloaded;
  const bool needsDownload = !picture.hasHostPixels();
  if (needsDownload && (!current || !downloadLocked(picture, downloaded))) return false;
  const PixelArray& host = needsDownload ? downloaded : picture.pixels;
  // An upload reads as many values as the image's size calls for, so a host array of another
  // length is refused. A picture of no pixels would pass the size test with 0 == 0, hence the
  // check for empty.
  if (host.size() != floatCount(picture) || host.empty()) return false;

  DeviceImagePtr image = device.allocate(picture.width, picture.height, false);
  if (!image || !device.upload(*image, host.data())) return false;
  // `host` may refer to `downloaded`, so this swap has to follow the upload. Nothing after it can
  // fail.
  if (needsDownload) picture.pixels.swap(downloaded);
  replaced = std::move(picture.device);
  picture.device = std::move(image);
  return true;
}

const DeviceImage* deviceCopy(const ImageBuffer& picture, const Device& device) {
  std::lock_guard<std::mutex> lock(residencyMutex());
  const DeviceImage* image = picture.device.get();
  // The pointer doesn't own the image: a later call that replaces or releases the picture's device
  // copy can leave it dangling.
  return image && &image->device == &device && !image->half ? image : nullptr;
}

void releaseDevice(ImageBuffer& picture) {
  // Declared before the lock so that it is destroyed after the unlock, as in ensureDevice.
  DeviceImagePtr released;
  std::lock_guard<std::mutex> lock(residencyMutex());
  if (picture.hasHostPixels()) released = std::move(picture.device);
}

std::size_t heldBytes(const ImageBuffer* picture) {
  if (!picture) return 0;
  return picture->pixels.size() * sizeof(float) + (picture->device ? picture->device->bytes() : 0);
}

std::shared_ptr<ImageBuffer> wrap(DeviceImagePtr image) {
  if (!image) return nullptr;
  auto picture = std::make_shared<ImageBuffer>();  // takes its own fresh serial
  std::lock_guard<std::mutex> lock(residencyMutex());
  picture->width = image->width;
  picture->height = image->height;
  picture->device = std::move(image);
  return picture;
}

DeviceImagePtr toHalf(Device& device, const DeviceImage& image) { return convert(device, image, true); }

DeviceImagePtr fromHalf(Device& device, const DeviceImage& image) { return convert(device, image, false); }

}  // namespace nuvrel::gpu
