#include "platform/avx/CACFUnknown.h"

namespace {

std::atomic<acfUInt32> g_activeObjects{0};

}  // namespace

CACFUnknown::CACFUnknown(IACFUnknown* outer) : inner_(*this), controlling_(outer ? outer : &inner_) {
  g_activeObjects.fetch_add(1);
}

CACFUnknown::~CACFUnknown() { g_activeObjects.fetch_sub(1); }

acfUInt32 CACFUnknown::GetActiveObjectCount() { return g_activeObjects.load(); }

ACFRESULT CACFUnknown::InitializeInstance(IACFUnknown*) { return ACF_OK; }

void CACFUnknown::FinalRelease() {}

void CACFUnknown::ReclaimMemory() { delete this; }

ACFRESULT CACFUnknown::InternalQueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (iid != IID_IACFUnknown) return ACF_E_NOINTERFACE;
  *out = static_cast<IACFUnknown*>(&inner_);
  InternalAddRef();
  return ACF_OK;
}

acfUInt32 CACFUnknown::InternalAddRef() { return references_.fetch_add(1) + 1; }

acfUInt32 CACFUnknown::InternalRelease() {
  const acfUInt32 left = references_.fetch_sub(1) - 1;
  if (left == 0) {
    FinalRelease();
    ReclaimMemory();
  }
  return left;
}

ACFRESULT CACFUnknown::Inner::QueryInterface(const acfUID& iid, void** out) {
  return owner_.InternalQueryInterface(iid, out);
}

acfUInt32 CACFUnknown::Inner::AddRef() { return owner_.InternalAddRef(); }

acfUInt32 CACFUnknown::Inner::Release() { return owner_.InternalRelease(); }
