/*
 * Records the actions of signals 1 to 31 on construction; on destruction puts back those that
 * changed, unless the new handler lies in the same loaded module as this code.
 */
#include "engine/gpu/SignalGuard.h"

#include <dlfcn.h>

namespace nuvrel::gpu {

namespace {

void* handlerOf(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(a.sa_sigaction) : reinterpret_cast<void*>(a.sa_handler);
}

}  // namespace

SignalGuard::SignalGuard() {
  for (int s = 1; s < kStandardSignals; ++s) kept_[s] = ::sigaction(s, nullptr, &saved_[s]) == 0;
}

SignalGuard::~SignalGuard() {
  Dl_info own{};
  const bool knowOwn = ::dladdr(reinterpret_cast<void*>(&handlerOf), &own) != 0;
  for (int s = 1; s < kStandardSignals; ++s) {
    struct sigaction now {};
    if (!kept_[s] || ::sigaction(s, nullptr, &now) != 0) continue;
    if (handlerOf(now) == handlerOf(saved_[s]) && now.sa_flags == saved_[s].sa_flags) continue;
    Dl_info where{};
    // SIG_DFL and SIG_IGN lie in no module, so the lookup fails and the saved action is restored.
    if (knowOwn && ::dladdr(handlerOf(now), &where) && where.dli_fbase == own.dli_fbase) continue;
    ::sigaction(s, &saved_[s], nullptr);
  }
}

}  // namespace nuvrel::gpu
