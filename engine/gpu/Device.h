#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nuvrel::gpu {

class Device;

// Asked between the steps of making a device (compiling its kernels can take seconds): true gives
// the making up, nothing of it kept. An empty one never gives up.
using GiveUp = std::function<bool()>;

// A picture in a compute device's memory: packed RGBA without row padding, row 0 at the bottom,
// 32-bit floats or (when `half`) 16-bit IEEE halves. Made by Device::allocate; when the last
// shared pointer goes, the buffer returns to its device's pool.
struct DeviceImage {
  Device& device;
  void* buffer;
  int width;
  int height;
  bool half;

  DeviceImage(Device& owner, void* block, int w, int h, bool halves)
      : device(owner), buffer(block), width(w), height(h), half(halves) {}
  ~DeviceImage();
  DeviceImage(const DeviceImage&) = delete;
  DeviceImage& operator=(const DeviceImage&) = delete;

  std::size_t bytes() const { return std::size_t(width) * std::size_t(height) * 4 * (half ? 2 : 4); }
};

using DeviceImagePtr = std::shared_ptr<DeviceImage>;

// Where the image kernels run. One instance per device, living for the process. A device that
// is ever destroyed calls trimPool(0) in its own destructor, since freeing its buffers needs
// its rawFree.
class Device {
 public:
  // Idle buffers by exact byte size, equal sizes in the order they came back.
  struct Pool {
    std::mutex mutex;
    std::multimap<std::size_t, void*> buffers;
    std::size_t pooledBytes = 0;
  };

  // What the pool keeps idle at most: 768 MiB.
  static constexpr std::size_t kPoolCap = 0x30000000;

  virtual ~Device();

  virtual int backend() const = 0;  // 0 CPU, otherwise the GPU back end
  virtual std::string name() const = 0;
  virtual std::uint64_t totalMemory() const = 0;
  virtual std::uint64_t freeMemory() const = 0;
  // Copy a whole full-float image from or to host memory; half images and null pointers are refused.
  virtual bool upload(DeviceImage& image, const float* host) = 0;
  virtual bool download(const DeviceImage& image, float* host) = 0;
  // Runs kernel `kernel` over gx x gy. True when the work was accepted; a GPU may only queue it.
  virtual bool run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
                   const DeviceImage* c, const float* table, int tableCount, const void* block,
                   std::size_t blockSize) = 0;
  // Work that ended with an error so far, and a wait for all queued work that tells whether
  // no failure happened since failureCount() returned `mark`.
  virtual std::uint64_t failureCount() { return 0; }
  virtual bool finish(std::uint64_t mark) { return failureCount() == mark; }
  virtual void* rawAllocate(std::size_t bytes) = 0;
  virtual void rawFree(void* buffer) = 0;
  // Whether the device's images live in the process's own memory (the processor's device, an
  // OpenCL device on the processor or sharing its memory): their bytes are then the memory
  // ledger's, and a buffer the ledger refuses is not made.
  virtual bool sharesHostMemory() const { return false; }

  Pool& pool();
  // A new image of w x h, from the pool when a buffer of exactly its size is idle; null when the
  // size is empty, too large for the kernels' 32-bit indices, or memory runs out.
  DeviceImagePtr allocate(int width, int height, bool half);
  void recycle(void* buffer, std::size_t bytes);
  void trimPool(std::size_t limit);
  std::size_t pooledBytes() const;

 private:
  // Frees a buffer of `bytes` made by rawAllocate, giving its bytes back to the ledger.
  void release(void* buffer, std::size_t bytes);

  std::shared_ptr<Pool> pool_;
};

}  // namespace nuvrel::gpu
