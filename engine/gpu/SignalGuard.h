#pragma once

#include <csignal>

namespace nuvrel::gpu {

// Keeps the handlers of the crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP)
// as they were when the guard was made. An OpenCL driver opening its platform (PoCL, with LLVM
// inside) puts handlers of its own on these signals, which would take crashes away from the
// crash trail; wrapping the driver's first calls in a guard puts ours back when it ends.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  static constexpr int kSignals[6] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

 private:
  struct sigaction saved_[6]{};
  bool kept_[6] = {};
};

}  // namespace nuvrel::gpu
