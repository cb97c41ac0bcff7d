// The maker's compute suite, through which the built-in plug-ins run the engine's kernels on the
// device of the compute pass in progress. It answers only on the thread running that pass.

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/EffectInstance.h"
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

OfxStatus run(int, int gx, int gy, void*, const void*, const void*, const void*, const float* table,
              int tableCount, const void* block, int blockSize) {
  crashtrail::note("run");
  return guardedStatus([&] {
    // Compute passes arrive with the rendering of instances; until one runs on this thread there
    // is no device to run on.
    if (!EffectInstance::computeCurrent()) return kOfxStatErrBadHandle;
    if (OfxStatus s = checkRunArguments(gx, gy, table, tableCount, block, blockSize); s != kOfxStatOK)
      return s;
    return kOfxStatErrBadHandle;
  });
}

OfxStatus temporary(int, int, void** out) {
  crashtrail::note("temporary");
  if (out) *out = nullptr;
  if (!EffectInstance::computeCurrent() || !out) return kOfxStatErrBadHandle;
  return kOfxStatErrMemory;
}

const QuenmarkComputeSuiteV1 kSuite = {run, temporary};

}  // namespace

const QuenmarkComputeSuiteV1* compute() { return &kSuite; }

}  // namespace nuvrel::suites
