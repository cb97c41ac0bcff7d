#pragma once

// How every class the host instantiates is made by its class factory: allocated without
// throwing, held by an internal reference while it takes the host's unknown, then asked for the
// face the host wants.

#include <new>

#include "platform/avx/AcfRef.h"
#include "platform/avx/acf_api.h"

namespace zelv {

// `make` allocates the object (null when memory ran out); a failed initialisation destroys it.
template <class Make>
ACFRESULT createInstance(Make&& make, IACFUnknown* host, const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  auto* object = make();
  if (!object) return ACF_E_OUTOFMEMORY;
  object->InternalAddRef();
  const ACFRESULT initialized = object->InitializeInstance(host);
  if (ACFFAILED(initialized)) {
    object->InternalRelease();
    return initialized;
  }
  const ACFRESULT result = object->InternalQueryInterface(iid, out);
  object->InternalRelease();
  return result;
}

// InitializeInstance's keeping of the host's unknown: a counted reference, replaced when another.
inline ACFRESULT keepHost(AcfRef<IACFUnknown>& kept, IACFUnknown* host) {
  if (!host) return ACF_E_INVALIDARG;
  if (host != kept.get()) kept = AcfRef<IACFUnknown>::share(host);
  return ACF_OK;
}

}  // namespace zelv
