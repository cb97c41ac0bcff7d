// What every test program sets up for its own process, so that a test run by hand behaves as
// under ctest.

#include <cstdlib>

// The leak check: the libraries' own keepings are listed in tests/lsan.supp.
//
// A program built with ZELVO_LEAK_CHECK_SKIPS_TLS (one that runs the OpenCL runtime) has its
// thread-local blocks left unscanned: the runtime's compiler can leave a thread-local slot of a
// loaded library stale, and the leak checker reading it crashes. Not scanning them can only report more leaks, never hide one; what
// threads still running at the end hold there is listed in tests/lsan.supp.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
#ifdef ZELVO_LEAK_CHECK_SKIPS_TLS
  return "use_tls=0:suppressions=" ZELVO_SOURCE_DIR "/tests/lsan.supp";
#else
  return "suppressions=" ZELVO_SOURCE_DIR "/tests/lsan.supp";
#endif
}

namespace {

// An OpenCL runtime on the processor (PoCL on the test machines) serves as the GPU, so that the
// OpenCL paths are tested where there is no GPU. A value set outside is kept.
const bool kOpenClOnTheProcessor = [] {
  ::setenv("ZELV_OPENCL_CPU", "1", 0);
  return true;
}();

}  // namespace
