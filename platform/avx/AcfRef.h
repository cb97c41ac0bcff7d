#pragma once

// A counted reference to a framework object: released when it goes, so every early return and
// every thrown host failure gives its references back.

#include <utility>

#include "platform/avx/acf_api.h"

template <class T>
class AcfRef {
 public:
  AcfRef() = default;
  // Takes over a reference the caller already owns (what a query or create handed out).
  explicit AcfRef(T* owned) : p_(owned) {}
  AcfRef(const AcfRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  AcfRef(AcfRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  AcfRef& operator=(AcfRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~AcfRef() { reset(); }

  // A new counted reference to `p`.
  static AcfRef share(T* p) {
    if (p) p->AddRef();
    return AcfRef(p);
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Gives the reference to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  // Where a host call writes a new reference; drops the old one first.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** putTyped() {
    reset();
    return &p_;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
