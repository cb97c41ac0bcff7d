#pragma once

// The reference counting every object the stand-in host (or a fuzz target playing the host) hands
// to the plug-in needs: a reference dropped twice or never given back shows under the sanitizers.

#include <atomic>

#include "platform/avx/acf_api.h"

namespace zelvhost {

// A counted host object showing `Faces`; it starts with one reference, the creator's.
template <class... Faces>
class HostObject : public Faces... {
 public:
  acfUInt32 AddRef() override { return references_.fetch_add(1) + 1; }
  acfUInt32 Release() override {
    const acfUInt32 left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // The references held now: 1 when the holder asking is the only one left.
  acfUInt32 references() const { return references_.load(); }

 protected:
  virtual ~HostObject() = default;

 private:
  std::atomic<acfUInt32> references_{1};
};

}  // namespace zelvhost
