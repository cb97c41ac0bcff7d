// The leak check's settings for every test program, so that a test run by hand checks the same as
// under ctest. The libraries' own keepings are listed in tests/lsan.supp. Thread-local blocks are
// not scanned for pointers: the OpenCL runtime unloads libraries whose thread-local slots other
// threads still list, and the leak checker then reads a stale slot and crashes. Not scanning them
// can only report more leaks, never hide one.

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "use_tls=0:suppressions=" ZELVO_SOURCE_DIR "/tests/lsan.supp";
}
