// The maker's compute suite, through which the built-in plug-ins run the engine's kernels on the
// device of the compute pass in progress. It answers only on the thread running that pass.

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/ComputePass.h"
#include "engine/ofxhost/SuiteStatus.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

// What a kernel launch must satisfy before any device sees it.
OfxStatus checkRunArguments(int gx, int gy, const float* table, int tableCount, const void* block,
                            int blockSize) {
  if (tableCount < 0 || !block) return kOfxStatErrValue;
  if (gx < 1 || gx > 65536 || gy < 1 || gy > 65536) return kOfxStatErrValue;
  if (blockSize < 8 || blockSize > 4096) return kOfxStatErrValue;
  if (tableCount > 0 && !table) return kOfxStatErrValue;
  return kOfxStatOK;
}

OfxStatus run(int kernel, int gx, int gy, void* dst, const void* a, const void* b, const void* c,
              const float* table, int tableCount, const void* block, int blockSize) {
  crashtrail::note("run");
  return guardedStatus([&] {
    ComputePass* pass = currentComputePass();
    if (!pass || !pass->device) return kOfxStatErrBadHandle;
    if (OfxStatus s = checkRunArguments(gx, gy, table, tableCount, block, blockSize); s != kOfxStatOK)
      return s;
    gpu::DeviceImage* out = pass->image(dst);
    if (!out) return kOfxStatErrBadHandle;
    const gpu::DeviceImage* in[3] = {nullptr, nullptr, nullptr};
    const void* given[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
      if (given[i] && !(in[i] = pass->image(given[i]))) return kOfxStatErrBadHandle;
    // A plug-in's grid and block decide where the kernel writes and what it reads.
    if (OfxStatus s = checkKernelLaunch(kernel, gx, gy, *out, in, tableCount, block, blockSize);
        s != kOfxStatOK)
      return s;
    const bool accepted = pass->device->run(kernel, gx, gy, out, in[0], in[1], in[2], table, tableCount,
                                            block, std::size_t(blockSize));
    return accepted ? kOfxStatOK : kOfxStatFailed;
  });
}

OfxStatus temporary(int width, int height, void** out) {
  crashtrail::note("temporary");
  if (out) *out = nullptr;
  return guardedStatus([&] {
    ComputePass* pass = currentComputePass();
    if (!pass || !out) return kOfxStatErrBadHandle;
    *out = pass->temporary(width, height);
    return *out ? kOfxStatOK : kOfxStatErrMemory;
  });
}

const QuenmarkComputeSuiteV1 kSuite = {run, temporary};

}  // namespace

const QuenmarkComputeSuiteV1* compute() { return &kSuite; }

}  // namespace nuvrel::suites
