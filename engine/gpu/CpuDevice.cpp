#include "engine/gpu/CpuDevice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/KernelLibrary.h"
#include "engine/model/HugePages.h"
#include "engine/model/MemoryLedger.h"
#include "engine/model/ProcessMemory.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel::gpu {

namespace {

constexpr std::uint64_t kFallbackMemory = 8ull << 30;

// What a run costs, in pixels: a cell of most kernels is one pixel, but a box pass's cell is a
// whole row or column and a mosaic block's cell a whole block, so the picture the kernel writes
// (w x h, the third and fourth ints of every block) weighs in as well as the grid.
std::int64_t runWork(int gx, int gy, const std::vector<std::uint32_t>& params) {
  const std::int64_t w = std::max(0, int(params.size() > 3 ? params[2] : 0u));
  const std::int64_t h = std::max(0, int(params.size() > 3 ? params[3] : 0u));
  return std::max(std::int64_t(gx) * std::int64_t(gy), w * h);
}

// Chunks of a quarter band, in whole multiples of 16 units so that a box pass keeps its groups
// of neighbouring lines whole.
int chunkUnits(int bandUnits) { return std::max(16, (bandUnits / 4 + 15) / 16 * 16); }

// Hands out [first, end) chunks of 0 .. n to whichever thread asks next.
class ChunkQueue {
 public:
  ChunkQueue(int n, int size) : n_(n), size_(size) {}

  template <typename Body>
  void drain(Body&& body) {
    for (std::int64_t first; (first = next_.fetch_add(size_)) < n_;) {
      body(int(first), int(std::min<std::int64_t>(first + size_, n_)));
      if (WorkerPool::shared().leaveForUrgentWork()) break;
    }
  }

 private:
  const std::int64_t n_;
  const std::int64_t size_;
  std::atomic<std::int64_t> next_{0};
};

// Copies of at least this many bytes (4 MiB) are split over the worker pool: a 4K frame moved in
// one thread costs the UI thread, which fetches host frames, tens of milliseconds.
constexpr std::size_t kSpreadCopyBytes = std::size_t(4) << 20;

// Large copies in slices of at least 1 MiB over the worker pool.
void copySpread(void* to, const void* from, std::size_t bytes) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  WorkerPool::shared().forSlices(bytes, kSpreadCopyBytes / 4, [&](std::size_t first, std::size_t end) {
    std::memcpy(out + first, in + first, end - first);
  });
}

const float* pixelsOf(const DeviceImage* image) {
  return image ? static_cast<const float*>(image->buffer) : nullptr;
}

}  // namespace

// Under a bound ledger the device's images are its bytes: what the ledger may hold is the
// device's memory, and what it has left is free.
std::uint64_t CpuDevice::totalMemory() const {
  if (const MemoryLedger& ledger = MemoryLedger::process(); ledger.bounded()) return ledger.bound();
  const std::uint64_t bytes = usableMemory();
  return bytes ? bytes : kFallbackMemory;
}

// Without a ledger the device does not measure its own use; half the machine is what it offers.
std::uint64_t CpuDevice::freeMemory() const {
  if (const MemoryLedger& ledger = MemoryLedger::process(); ledger.bounded()) return ledger.left();
  const std::uint64_t bytes = usableMemory();
  return bytes ? bytes / 2 : kFallbackMemory / 2;
}

bool CpuDevice::upload(DeviceImage& image, const float* host) {
  if (image.half || !host) return false;
  copySpread(image.buffer, host, image.bytes());
  return true;
}

bool CpuDevice::download(const DeviceImage& image, float* host) {
  if (image.half || !host) return false;
  copySpread(host, image.buffer, image.bytes());
  return true;
}

// A frame's block is faulted in over the worker pool before a kernel writes it: faulted by the
// kernel's chunks instead, a chunk holds its worker for many times its own work, and urgent work
// (the editor's UI) waits for that worker.
void* CpuDevice::rawAllocate(std::size_t bytes) {
  void* block = std::malloc(std::max<std::size_t>(bytes, 16));
  if (block) {
    adviseHugePages(block, bytes);
    faultIn(block, bytes);
  }
  return block;
}

void CpuDevice::rawFree(void* buffer) { std::free(buffer); }

std::vector<std::pair<int, int>> planBands(std::int64_t cells, int n, unsigned hardwareThreads) {
  std::vector<std::pair<int, int>> bands;
  if (n <= 0) return bands;
  if (cells < CpuDevice::kInlineCells || hardwareThreads < 2) {
    bands.emplace_back(0, n);
    return bands;
  }
  const int threads = int(std::min(hardwareThreads, CpuDevice::kMaxThreads));
  const int size = int((std::int64_t(n) + threads - 1) / threads);
  for (int i = 0; i < threads; ++i) {
    const std::int64_t first = std::int64_t(i) * size;
    const std::int64_t end = std::min<std::int64_t>(first + size, n);
    if (first < end) bands.emplace_back(int(first), int(end));
  }
  return bands;
}

namespace {

// Runs a kernel over the grid on raw pixel blocks: in bands on the worker pool when the work is
// large enough. The caller has checked the kernel and the blocks.
void runOnPixels(const KernelInfo& info, int gx, int gy, float* out, const float* pa, const float* pb,
                 const float* pc, const float* table, const void* block, std::size_t blockSize) {
  // The kernel reads a whole block of its type, so a shorter block is padded with zeros to that
  // size (at least 8 bytes for the grid); the grid always overwrites the first two ints.
  std::vector<std::uint32_t> params((std::max({blockSize, info.blockSize, std::size_t(8)}) + 3) / 4, 0u);
  if (block && blockSize) std::memcpy(params.data(), block, blockSize);
  params[0] = std::uint32_t(gx);
  params[1] = std::uint32_t(gy);

  const int n = gy == 1 ? gx : gy;
  const auto bands = planBands(runWork(gx, gy, params), n, WorkerPool::shared().threads());
  const CpuKernel entry = info.cpu;
  if (bands.size() == 1) {
    entry(out, pa, pb, pc, table, params.data(), gx, gy, 0, n);
    return;
  }
  // The calling thread and the pool's workers take the units in chunks, in turn: a thread that the
  // system holds back, or a worker busy elsewhere, then delays the run by a chunk, not a band.
  ChunkQueue queue(n, chunkUnits(bands.front().second - bands.front().first));
  const auto drain = [&] {
    queue.drain(
        [&](int first, int end) { entry(out, pa, pb, pc, table, params.data(), gx, gy, first, end); });
  };
  WorkerPool::shared().run(unsigned(bands.size() - 1), drain);
}

}  // namespace

bool CpuDevice::run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
                    const DeviceImage* c, const float* table, int /*tableCount*/, const void* block,
                    std::size_t blockSize) {
  const KernelInfo* info = kernelInfo(kernel);
  if (gx <= 0 || gy <= 0 || !info || !info->cpu) return false;
  // Every kernel writes dst; an image of another device holds no host memory to touch.
  if (!dst || &dst->device != this) return false;
  for (const DeviceImage* in : {a, b, c})
    if (in && &in->device != this) return false;
  runOnPixels(*info, gx, gy, static_cast<float*>(dst->buffer), pixelsOf(a), pixelsOf(b), pixelsOf(c), table,
              block, blockSize);
  return true;
}

bool CpuDevice::convertHalves(int kernel, const DeviceImage& image, float* out, const float* in) {
  const KernelInfo* info = kernelInfo(kernel);
  if (!out || !in || !image.half || &image.device != this || image.width <= 0 || image.height <= 0 || !info ||
      !info->cpu)
    return false;
  QmImageParams block{};
  block.w = image.width;
  block.h = image.height;
  runOnPixels(*info, image.width, image.height, out, in, nullptr, nullptr, nullptr, &block, sizeof block);
  return true;
}

bool CpuDevice::halvesOf(DeviceImage& dst, const float* host) {
  return convertHalves(qmToHalfId, dst, static_cast<float*>(dst.buffer), host);
}

bool CpuDevice::floatsOf(const DeviceImage& src, float* host) {
  return convertHalves(qmFromHalfId, src, host, pixelsOf(&src));
}

}  // namespace nuvrel::gpu
