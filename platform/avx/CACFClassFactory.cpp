#include "platform/avx/CACFClassFactory.h"

#include <new>

ACFRESULT CACFClassFactory::Create(ACFCreateFunction create, const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (!create) return ACF_E_POINTER;
  CACFClassFactory* factory = new (std::nothrow) CACFClassFactory(create);
  if (!factory) return ACF_E_OUTOFMEMORY;
  factory->InternalAddRef();
  const ACFRESULT result = factory->InternalQueryInterface(iid, out);
  factory->InternalRelease();
  return result;
}

ACFRESULT CACFClassFactory::CreateInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                           void** out) {
  if (!out) return ACF_E_INVALIDARG;
  *out = nullptr;
  if (outer && iid != IID_IACFUnknown) return ACF_E_INVALIDARG;
  return create_(host, outer, iid, out);
}

ACFRESULT CACFClassFactory::InternalQueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  if (iid == IID_IACFClassFactory) {
    *out = static_cast<IACFClassFactory*>(this);
    AddRef();
    return ACF_OK;
  }
  return CACFUnknown::InternalQueryInterface(iid, out);
}
