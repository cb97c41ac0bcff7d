// Set-up shared by the tests of this program that reach OpenCL.

#include <cstdlib>
#include <string>

namespace {

// Kernels compile into a cache in the build folder, never into the real home's.
const bool kCacheChosen = [] {
  setenv("POCL_CACHE_DIR", (std::string(ZELVO_BINARY_DIR) + "/pocl-cache").c_str(), 0);
  return true;
}();

}  // namespace
