#pragma once

// Suite entries answer a status and never let an exception reach the plug-in.

#include <new>

#include "platform/ofx/ofx_api.h"

namespace nuvrel::suites {

// Runs `body`, answering `onMemory` when memory runs out and kOfxStatErrUnknown for anything else
// thrown.
template <typename Body>
OfxStatus guardedStatus(Body&& body, OfxStatus onMemory = kOfxStatErrMemory) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onMemory;
  } catch (...) {
    return kOfxStatErrUnknown;
  }
}

}  // namespace nuvrel::suites
