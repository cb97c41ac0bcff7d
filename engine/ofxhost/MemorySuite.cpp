#include <new>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

// Blocks are aligned for SIMD loads; the same alignment must be named again when freeing.
constexpr std::align_val_t kBlockAlignment{16};

OfxStatus memoryAlloc(void*, size_t bytes, void** out) {
  crashtrail::note("memoryAlloc");
  if (!out) return kOfxStatErrBadHandle;
  *out = ::operator new(bytes, kBlockAlignment, std::nothrow);
  return *out ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* block) {
  crashtrail::note("memoryFree");
  if (block) ::operator delete(block, kBlockAlignment);
  return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

}  // namespace

const OfxMemorySuiteV1* memory() { return &kMemorySuite; }

}  // namespace nuvrel::suites
