#pragma once

// The framework's class factory: hands out objects of one class through that class's creator
// function. The factory itself is a counted object, so a library with a factory still held
// cannot be unloaded.

#include "platform/avx/CACFUnknown.h"

// Makes one object: the host's unknown, the aggregating outer object (or null), the face wanted
// and where to put it.
using ACFCreateFunction = ACFRESULT (*)(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

class CACFClassFactory final : public IACFClassFactory, public CACFUnknown {
 public:
  // Makes a factory for `create` and hands out its face `iid` in `out`.
  static ACFRESULT Create(ACFCreateFunction create, const acfUID& iid, void** out);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  // An aggregated object must be asked for its own unknown first; anything else is refused,
  // since the outer object could never release the inner one.
  ACFRESULT CreateInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) override;

  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

 private:
  explicit CACFClassFactory(ACFCreateFunction create) : create_(create) {}

  ACFCreateFunction create_;
};
