#include "engine/gpu/SignalGuard.h"

namespace nuvrel::gpu {

SignalGuard::SignalGuard() {
  for (int i = 0; i < 6; ++i) kept_[i] = ::sigaction(kSignals[i], nullptr, &saved_[i]) == 0;
}

SignalGuard::~SignalGuard() {
  for (int i = 0; i < 6; ++i)
    if (kept_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
}

}  // namespace nuvrel::gpu
