#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/gpu/Device.h"

namespace nuvrel::gpu {

// Work-group and global sizes of one run over gx x gy on a kernel that allows at most
// `maxThreads` work-items a group: a one-row grid runs in rows of up to 64, any other grid in
// groups 16 wide and up to 16 high; the global size is the grid rounded up to whole groups and
// the kernels leave at once in the cells past the grid.
struct WorkGroup {
  std::size_t local[2];
  std::size_t global[2];
};
WorkGroup workGroupFor(int gx, int gy, std::size_t maxThreads);

// Which of a machine's OpenCL devices, by type, the engine uses: the first GPU, else the first
// device of any type; -1 when there is none. Without `processorAllowed` a device that is the
// processor itself is never chosen: the first GPU, else the first device of another kind.
int preferredDevice(const std::vector<cl_device_type>& types, bool processorAllowed = true);

// The OpenCL device the engine renders on, and plug-ins' OpenCL renders with it: the machine's
// first GPU, else its first device of another kind, the processor only when `processorAllowed`.
// Null, with the reason in `why`, when there is none, or when a variable the runtime reads fails
// its judge ("OpenCL is off: …"): then no OpenCL call is made at all, and nothing of the runtime's
// vendors is loaded.
cl_device_id chooseOpenClDevice(bool processorAllowed, std::string* why = nullptr);

// Where the sentence goes that says OpenCL is off because a variable the runtime reads names code
// another user could have put there (DriverVariables.h): the engine's log, or a program's error
// output. The first caller that finds it so tells it, once a process.
using OpenClRefusalReport = void (*)(const std::string& sentence);
void setOpenClRefusalReport(OpenClRefusalReport report);

// The text of an OpenCL error code, e.g. "CL_INVALID_KERNEL_NAME (-46)".
std::string openClErrorText(cl_int code);

// Makes the OpenCL device from the machine's first GPU (else its first device of any kind, the
// processor only when `processorAllowed`) and compiles `source` (the engine's kernel text unless
// given) for it; null with the reason in `error` when there is no such device or the text does not
// compile, or when `giveUp`, asked between the steps, ended the making.
std::unique_ptr<Device> createOpenClDevice(std::string& error, const char* source = nullptr,
                                           bool processorAllowed = true, const GiveUp& giveUp = {});

// The GPU device on OpenCL. The kernel text is compiled once, when the device is made; runs are
// queued on one in-order queue without waiting, and the device waits for them only when the host
// needs their results (a download, an upload, a finish) or when 32 are in flight. Device images
// are OpenCL buffers (`DeviceImage::buffer` is the cl_mem).
class OpenClDevice final : public Device {
 public:
  static constexpr std::size_t kMaxInFlight = 32;

  ~OpenClDevice() override;
  OpenClDevice(const OpenClDevice&) = delete;
  OpenClDevice& operator=(const OpenClDevice&) = delete;

  // OpenCL's place in the GPU back-end list (0 CPU, 1 Metal, 2 OpenCL, 3 CUDA).
  int backend() const override { return 2; }
  std::string name() const override { return name_; }
  std::uint64_t totalMemory() const override { return totalMemory_; }
  // OpenCL cannot tell what is free, so this is the device's size less what this device holds.
  std::uint64_t freeMemory() const override;
  bool upload(DeviceImage& image, const float* host) override;
  bool download(const DeviceImage& image, float* host) override;
  bool run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
           const DeviceImage* c, const float* table, int tableCount, const void* block,
           std::size_t blockSize) override;
  std::uint64_t failureCount() override;
  bool finish(std::uint64_t mark) override;
  void* rawAllocate(std::size_t bytes) override;
  void rawFree(void* buffer) override;
  bool sharesHostMemory() const override { return hostMemory_; }

  cl_context context() const { return context_; }
  cl_command_queue queue() const { return queue_; }
  // Commands queued and not yet retired.
  std::size_t inFlight();
  // Takes over an event of work queued on this device's queue by other code: it is retired,
  // waited for and counted like the device's own runs, and released by the device.
  void track(cl_event event);

 private:
  friend std::unique_ptr<Device> createOpenClDevice(std::string& error, const char* source,
                                                    bool processorAllowed, const GiveUp& giveUp);
  OpenClDevice() = default;

  // With mutex_ held: retires finished work from the front, waiting for the oldest when the
  // queue is full; and waits for all of it. waitLocked is true when none of it failed.
  void retireLocked();
  bool waitLocked();

  std::string name_;
  std::uint64_t totalMemory_ = 0;
  bool hostMemory_ = false;
  std::atomic<std::uint64_t> allocated_{0};
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_kernel> kernels_;          // one per kernel id, in id order
  std::vector<std::size_t> maxGroupSizes_;  // each kernel's most work-items a group
  cl_mem placeholder_ = nullptr;            // bound wherever an input or the table is absent
  std::mutex mutex_;                        // guards inFlight_, failures_ and all use of queue_
  std::deque<cl_event> inFlight_;           // oldest first
  std::uint64_t failures_ = 0;
};

}  // namespace nuvrel::gpu
