// The leak check's settings for every test program, so that a test run by hand checks the same as
// under ctest. The libraries' own keepings are listed in tests/lsan.supp.
//
// A program built with ZELVO_LEAK_CHECK_SKIPS_TLS has its thread-local blocks left unscanned: there
// the OpenCL runtime's compiler leaves a thread-local slot of a loaded library stale, and the leak
// checker reading it crashes. Not scanning them can only report more leaks, never hide one; what
// threads still running at the end hold there is listed in tests/lsan.supp.

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
#ifdef ZELVO_LEAK_CHECK_SKIPS_TLS
  return "use_tls=0:suppressions=" ZELVO_SOURCE_DIR "/tests/lsan.supp";
#else
  return "suppressions=" ZELVO_SOURCE_DIR "/tests/lsan.supp";
#endif
}
