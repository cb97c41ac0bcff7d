#pragma once

// Crash signal handlers that mark a fault in the mapped trail and then hand the signal on to
// whatever handled it before. Private to the crash trail's sources and its tests.

#include <signal.h>

#include "engine/crashtrail/TrailLayout.h"

namespace nuvrel::crashtrail {

// The six signals the trail watches, in the order of installation.
inline constexpr int kCrashSignals[6] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Installs the handler for the six signals; `handlersInstalled` becomes 1 when all six went in.
void installCrashHandlers(Layout& layout);

// The handler of all six signals. Async-signal-safe: it only stores into the mapped image, reads
// the crashing thread's stack and the marked code ranges (CodeRanges.h), and calls pthread_self,
// time, getpid, open, read, close, sigaction and raise.
void onSignal(int signal, siginfo_t* info, void* context);

// True when the processor raised the fault and it happens again once the handler returns.
// Software-sent signals (kill, tgkill, sigqueue, raise) carry a code of 0 or below.
bool faultRepeatsOnReturn(int signal, int code);

}  // namespace nuvrel::crashtrail
