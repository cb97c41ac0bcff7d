// Set-up shared by the tests of this program that reach OpenCL.

#include <cstdlib>

// The OpenCL runtime keeps its compiler's allocations until the process ends. Weak, so that
// another file of this program may give the same list.
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpocl\nleak:libLLVM\nleak:libOpenCL\n";
}

namespace {

// Kernels compile into a cache in the build folder, never into the real home's.
const bool kCacheChosen = [] {
  setenv("POCL_CACHE_DIR", ZELVO_BINARY_DIR "/pocl-cache", 0);
  return true;
}();

}  // namespace
