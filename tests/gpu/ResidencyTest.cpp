#include <gtest/gtest.h>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace {

using testing::download;
using testing::FakeDevice;
using testing::testPicture;
using testing::upload;

constexpr int kW = 5, kH = 3;

ImageBuffer hostPicture(std::uint32_t seed) {
  ImageBuffer p(kW, kH);
  p.pixels = testPicture(kW, kH, seed);
  return p;
}

// A picture that lives only on `device`, holding `pixels`.
std::shared_ptr<ImageBuffer> deviceOnly(Device& device, const std::vector<float>& pixels) {
  return wrap(upload(device, kW, kH, pixels));
}

TEST(Residency, EnsureHostDownloadsAndKeepsBothCopies) {
  FakeDevice device;
  const auto pixels = testPicture(kW, kH, 1);
  auto picture = deviceOnly(device, pixels);
  ASSERT_TRUE(picture);
  const auto serial = picture->serial;
  const DeviceImage* image = picture->device.get();

  ASSERT_TRUE(ensureHost(*picture));
  EXPECT_EQ(picture->pixels, pixels);
  EXPECT_EQ(picture->device.get(), image);
  EXPECT_EQ(picture->serial, serial);

  // Host pixels are kept as they are, even when the device copy says otherwise now.
  picture->pixels[0] = 42.0f;
  EXPECT_TRUE(ensureHost(*picture));
  EXPECT_EQ(picture->pixels[0], 42.0f);

  ImageBuffer empty(kW, kH);
  empty.pixels.clear();
  EXPECT_TRUE(ensureHost(empty));  // nothing to bring over
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(Residency, EnsureHostConvertsAHalfCopyOnItsDevice) {
  Device& device = *cpu();
  // Values a half holds exactly, and a third, which a half holds as 0.333251953125.
  std::vector<float> pixels(kW * kH * 4, 0.5f);
  pixels[0] = -2.0f;
  pixels[1] = 1024.0f;
  pixels[2] = 1.0f / 3.0f;
  auto floats = upload(device, kW, kH, pixels);
  auto picture = wrap(toHalf(device, *floats));
  ASSERT_TRUE(picture && picture->device->half);

  ASSERT_TRUE(ensureHost(*picture));
  std::vector<float> expected = pixels;
  expected[2] = 0.333251953125f;
  EXPECT_EQ(picture->pixels, expected);
  EXPECT_TRUE(picture->device->half);  // the half copy stays
  EXPECT_EQ(deviceCopy(*picture, device), nullptr);
}

TEST(Residency, EnsureHostFailuresLeaveThePictureAsItWas) {
  FakeDevice device;
  auto picture = deviceOnly(device, testPicture(kW, kH, 2));
  device.failDownload = true;
  EXPECT_FALSE(ensureHost(*picture));
  EXPECT_TRUE(picture->pixels.empty());
  ASSERT_TRUE(picture->device);

  device.failDownload = false;
  picture->width = kW + 1;  // the device copy no longer fits the picture
  EXPECT_FALSE(ensureHost(*picture));
  EXPECT_TRUE(picture->pixels.empty());

  // A half copy whose conversion the device refuses.
  picture->width = kW;
  auto half = wrap(toHalf(device, *picture->device));
  ASSERT_TRUE(half);
  device.refuseRuns = true;
  EXPECT_FALSE(ensureHost(*half));
  EXPECT_TRUE(half->pixels.empty());
}

TEST(Residency, EnsureDeviceUploadsAndReplacesCopiesThatDoNotFit) {
  FakeDevice other;
  Device& device = *cpu();
  ImageBuffer picture = hostPicture(3);
  const auto serial = picture.serial;

  ASSERT_TRUE(ensureDevice(picture, device));
  const DeviceImage* first = deviceCopy(picture, device);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(download(device, *first), picture.pixels);
  EXPECT_FALSE(picture.pixels.empty());
  EXPECT_EQ(picture.serial, serial);

  // A fitting copy is kept as it is.
  ASSERT_TRUE(ensureDevice(picture, device));
  EXPECT_EQ(deviceCopy(picture, device), first);

  // A copy on another device, or a half copy, is replaced by a fresh full-float one.
  ASSERT_TRUE(ensureDevice(picture, other));
  EXPECT_EQ(deviceCopy(picture, device), nullptr);
  ASSERT_NE(deviceCopy(picture, other), nullptr);
  picture.device = toHalf(device, *upload(device, kW, kH, picture.pixels));
  ASSERT_TRUE(ensureDevice(picture, device));
  ASSERT_NE(deviceCopy(picture, device), nullptr);
  EXPECT_EQ(download(device, *picture.device), picture.pixels);
}

TEST(Residency, EnsureDeviceMovesADeviceOnlyPictureAcrossDevices) {
  FakeDevice from;
  Device& to = *cpu();
  const auto pixels = testPicture(kW, kH, 4);
  auto picture = deviceOnly(from, pixels);
  ASSERT_TRUE(ensureDevice(*picture, to));
  EXPECT_EQ(picture->pixels, pixels);
  ASSERT_NE(deviceCopy(*picture, to), nullptr);
  EXPECT_EQ(download(to, *picture->device), pixels);
}

TEST(Residency, EnsureDeviceFailuresLeaveThePictureAsItWas) {
  FakeDevice source, target;
  const auto pixels = testPicture(kW, kH, 5);
  auto picture = deviceOnly(source, pixels);
  const DeviceImage* image = picture->device.get();

  target.failUpload = true;
  EXPECT_FALSE(ensureDevice(*picture, target));
  EXPECT_TRUE(picture->pixels.empty());  // the download it made is not kept
  EXPECT_EQ(picture->device.get(), image);

  target.failUpload = false;
  target.trimPool(0);  // the image of the failed upload is idle in the pool
  target.failAllocations = 2;
  EXPECT_FALSE(ensureDevice(*picture, target));
  EXPECT_EQ(picture->device.get(), image);

  source.failDownload = true;
  EXPECT_FALSE(ensureDevice(*picture, target));
  EXPECT_EQ(picture->device.get(), image);

  ImageBuffer nothing(kW, kH);
  nothing.pixels.clear();
  EXPECT_FALSE(ensureDevice(nothing, target));
  EXPECT_EQ(nothing.device, nullptr);
}

TEST(Residency, ReleaseDeviceDropsOnlyASecondCopy) {
  FakeDevice device;
  ImageBuffer both = hostPicture(6);
  ASSERT_TRUE(ensureDevice(both, device));
  const std::size_t bytes = both.device->bytes();
  const std::size_t pooled = device.pooledBytes();
  releaseDevice(both);
  EXPECT_EQ(both.device, nullptr);
  EXPECT_EQ(device.pooledBytes(), pooled + bytes);  // the buffer went back to the pool

  auto only = deviceOnly(device, testPicture(kW, kH, 7));
  releaseDevice(*only);
  EXPECT_NE(only->device, nullptr);
}

TEST(Residency, WrapAndDeviceCopy) {
  FakeDevice device;
  EXPECT_EQ(wrap(nullptr), nullptr);

  auto image = device.allocate(7, 2, false);
  const std::uint64_t before = nextImageSerial();
  auto picture = wrap(image);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 7);
  EXPECT_EQ(picture->height, 2);
  EXPECT_TRUE(picture->pixels.empty());
  EXPECT_EQ(picture->device, image);
  EXPECT_GT(picture->serial, before);

  EXPECT_EQ(deviceCopy(*picture, device), image.get());
  EXPECT_EQ(deviceCopy(*picture, *cpu()), nullptr);
  auto half = wrap(toHalf(device, *image));
  EXPECT_EQ(deviceCopy(*half, device), nullptr);
}

TEST(Residency, HalfConversionsAcceptOnlyTheirFormatOnTheirDevice) {
  FakeDevice device, other;
  auto floats = device.allocate(3, 3, false);
  auto halves = toHalf(device, *floats);
  ASSERT_TRUE(halves);
  EXPECT_TRUE(halves->half);
  EXPECT_EQ(halves->bytes(), 3u * 3u * 8u);
  EXPECT_EQ(toHalf(device, *halves), nullptr);
  EXPECT_EQ(fromHalf(device, *floats), nullptr);
  EXPECT_EQ(toHalf(other, *floats), nullptr);
  EXPECT_EQ(fromHalf(other, *halves), nullptr);
  auto back = fromHalf(device, *halves);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->half);
}

// Copy assignment of pictures that involve device images: the device copy is shared only by a
// copy of a device-only picture, and its buffer goes back to the pool when the last holder lets go.
TEST(ImageBufferDevice, CopiesShareTheDeviceImageOnlyWithoutHostPixels) {
  FakeDevice device;
  ImageBuffer both = hostPicture(8);
  ASSERT_TRUE(ensureDevice(both, device));
  ImageBuffer copy;
  copy = both;
  EXPECT_EQ(copy.pixels, both.pixels);
  EXPECT_EQ(copy.device, nullptr);
  EXPECT_NE(both.device, nullptr);

  auto only = deviceOnly(device, testPicture(kW, kH, 9));
  std::weak_ptr<DeviceImage> watch = only->device;
  const std::size_t bytes = only->device->bytes();
  const std::size_t pooled = device.pooledBytes();
  ImageBuffer shared;
  shared = *only;
  ImageBuffer constructed(*only);
  EXPECT_TRUE(shared.pixels.empty());
  EXPECT_EQ(shared.width, kW);
  EXPECT_EQ(shared.height, kH);
  EXPECT_EQ(shared.device, only->device);
  EXPECT_EQ(constructed.device, only->device);
  EXPECT_NE(shared.serial, only->serial);

  only.reset();
  constructed = ImageBuffer();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(device.pooledBytes(), pooled);
  shared = ImageBuffer();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(device.pooledBytes(), pooled + bytes);
}

}  // namespace
}  // namespace nuvrel::gpu
