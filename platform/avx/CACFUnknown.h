#pragma once

// The framework's base for reference-counted objects: one count per object, shared by every
// face it shows, aggregation (an outer object that owns this one and answers for it), and the
// process-wide count of live objects that decides whether the library may be unloaded.

#include <atomic>

#include "platform/avx/acf_api.h"

class CACFUnknown {
 public:
  // `outer` is the aggregating object, or null; it is not counted (it owns this object).
  explicit CACFUnknown(IACFUnknown* outer = nullptr);
  virtual ~CACFUnknown();

  CACFUnknown(const CACFUnknown&) = delete;
  CACFUnknown& operator=(const CACFUnknown&) = delete;

  virtual ACFRESULT InitializeInstance(IACFUnknown* host);
  // Called once when the count reaches zero, before the object goes.
  virtual void FinalRelease();
  virtual void ReclaimMemory();
  // Answers IID_IACFUnknown with the object's own (non-delegating) unknown; subclasses add
  // their faces and pass everything else here.
  virtual ACFRESULT InternalQueryInterface(const acfUID& iid, void** out);
  virtual acfUInt32 InternalAddRef();
  virtual acfUInt32 InternalRelease();

  // The outer object when aggregated, else this object's own unknown: every face's
  // QueryInterface, AddRef and Release go there.
  IACFUnknown* GetControllingUnknown() const { return controlling_; }

  // Objects of this library alive now, class factories included.
  static acfUInt32 GetActiveObjectCount();

 private:
  // The non-delegating unknown: what an aggregating outer object holds.
  class Inner final : public IACFUnknown {
   public:
    explicit Inner(CACFUnknown& owner) : owner_(owner) {}
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    acfUInt32 AddRef() override;
    acfUInt32 Release() override;

   private:
    CACFUnknown& owner_;
  };

  Inner inner_;
  IACFUnknown* controlling_;
  std::atomic<acfUInt32> references_{0};
};

// Declares the three IACFUnknown methods of a class deriving from one or more faces and from
// CACFUnknown, forwarding them to the controlling unknown so all faces share one count.
#define ACF_FORWARD_UNKNOWN_TO_CONTROLLER                                   \
  ACFRESULT QueryInterface(const acfUID& iid, void** out) override {        \
    return GetControllingUnknown()->QueryInterface(iid, out);               \
  }                                                                         \
  acfUInt32 AddRef() override { return GetControllingUnknown()->AddRef(); } \
  acfUInt32 Release() override { return GetControllingUnknown()->Release(); }
