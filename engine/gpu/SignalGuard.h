#pragma once

#include <csignal>

namespace nuvrel::gpu {

// Keeps the signal handlers as they were when the guard was made. An OpenCL driver opening its
// platform or building a program (PoCL, with LLVM inside) puts handlers of its own on the crash
// and interrupt signals, which would take crashes away from the crash trail and interrupts from
// the host; whatever the driver installed goes again when the guard ends. Handlers that live in
// this engine's own code, set meanwhile by another thread, stay.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // The signals a crash arrives by; the guard keeps these and every other standard signal.
  static constexpr int kSignals[6] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

 private:
  static constexpr int kStandardSignals = 32;  // real-time signals are left alone
  struct sigaction saved_[kStandardSignals]{};
  bool kept_[kStandardSignals] = {};
};

}  // namespace nuvrel::gpu
