// The counting every fake host object of the fuzz targets shares: the engine holds and drops
// references as it would with the host's own objects, so a reference it forgets to give back or
// drops twice shows up as a leak or a use after free.
#pragma once

#include <atomic>

#include "platform/avx/acf_api.h"

namespace nuvrel::fuzz {

template <class... Faces>
class Counted : public Faces... {
 public:
  acfUInt32 AddRef() override { return references_.fetch_add(1) + 1; }
  acfUInt32 Release() override {
    const acfUInt32 left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<acfUInt32> references_{1};
};

}  // namespace nuvrel::fuzz
