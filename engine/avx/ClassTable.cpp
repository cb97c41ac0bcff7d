/*
 * Looks up a class identifier in a fixed table, wraps the creator it finds in a class factory, and
 * reports whether objects are still alive.
 */
#include "engine/avx/ClassTable.h"

#include <array>
#include <utility>

#include "engine/avx/BlendEffect.h"
#include "engine/avx/BlendOverlay.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/Identifiers.h"
#include "engine/avx/ZelvEffect.h"

namespace zelv {

namespace {

// While the editor is not linked in, its identifier is known and answered as not available.
const std::array<std::pair<acfUID, ACFCreateFunction>, 7> kClasses = {{
    {CLSID_ZELV_Effect, &ZelvEffect::ACFCreate},
    {CLSID_ZELV_Composite, &ZelvEffect::ACFCreate},
    {CLSID_ZELV_Editor, &zelvEditorCreate},
    {CLSID_ZELV_Blend, &BlendEffect::ACFCreate},
    {CLSID_ZELV_BlendOverlay, &BlendOverlay::ACFCreate},
    {CLSID_ZELV_BlendRealtime, &BlendEffect::ACFCreateRealtime},
    {CLSID_ZELV_BlendRealtimeOverlay, &BlendOverlay::ACFCreateRealtime},
}};

}  // namespace

ACFCreateFunction creatorFor(const acfUID& classId) {
  // An entry whose weak creator is not linked in returns null just like an unknown identifier, so
  // callers need only one test.
  for (const auto& [id, create] : kClasses)
    if (id == classId) return create;
  return nullptr;
}

ACFRESULT getClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& iid, void** out) noexcept {
  if (!host || !out) return ACF_E_INVALIDARG;
  const ACFCreateFunction create = creatorFor(classId);
  if (!create) return ACF_E_CLASSNOTAVAILABLE;
  // The function is noexcept, so an exception escaping it would end the process; the factory is
  // therefore made inside the guard.
  return guardEntry([&] { return CACFClassFactory::Create(create, iid, out); });
}

ACFRESULT canUnloadNow(IACFUnknown* host) noexcept {
  if (!host) return ACF_E_INVALIDARG;
  return CACFUnknown::GetActiveObjectCount() != 0 ? ACF_E_OBJECTSALIVE : ACF_OK;
}

}  // namespace zelv
