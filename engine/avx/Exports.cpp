// The engine library's six exports: the host's four entry points (reached through the shell)
// and the two calls the shell makes itself. Every other symbol of the library stays hidden.

#include <type_traits>

#include "engine/avx/ClassTable.h"
#include "engine/avx/EngineInfo.h"
#include "engine/avx/EngineRecords.h"
#include "engine/avx/Registration.h"

#define ZELV_EXPORT extern "C" __attribute__((visibility("default")))

ZELV_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out) {
  zelv::announceEngineIdentity();
  return zelv::registerPlugin(host, out);
}

ZELV_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* host, acfUInt32 index,
                                           IACFComponentDefinition** out) {
  zelv::announceEngineIdentity();
  return zelv::registerComponent(host, index, out);
}

ZELV_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& iid,
                                         void** out) {
  zelv::announceEngineIdentity();
  return zelv::getClassFactory(host, classId, iid, out);
}

ZELV_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* host) { return zelv::canUnloadNow(host); }

ZELV_EXPORT const ZelvEngineInfo* ZelvEngineGetInfo() { return &zelv::kInfo; }

ZELV_EXPORT void ZelvEngineAttach(const ZelvShellInfo* shell) {
  zelv::announceEngineIdentity();
  zelv::attachShell(shell);
}

// The signatures above must stay those the shell and the stand-in host look up.
static_assert(std::is_same_v<decltype(&ACFRegisterPlugin), ACFRegisterPluginFunction>);
static_assert(std::is_same_v<decltype(&ACFRegisterComponent), ACFRegisterComponentFunction>);
static_assert(std::is_same_v<decltype(&ACFGetClassFactory), ACFGetClassFactoryFunction>);
static_assert(std::is_same_v<decltype(&ACFCanUnloadNow), ACFCanUnloadNowFunction>);
static_assert(std::is_same_v<decltype(&ZelvEngineGetInfo), ZelvEngineGetInfoFunction>);
static_assert(std::is_same_v<decltype(&ZelvEngineAttach), ZelvEngineAttachFunction>);
