// The engine library's seven exports: the host's four entry points (reached through the shell),
// the two calls the shell makes itself, and the plug-in search that the search process runs in
// the engine it loads (engine/ofxhost/search/PluginSearch.h). Every other symbol of the library stays
// hidden.

#include "engine/avx/ClassTable.h"
#include "engine/avx/EngineInfo.h"
#include "engine/avx/Registration.h"
#include "engine/ofxhost/search/PluginSearch.h"
#include "platform/avx/ZelvEngineRecords.h"
#include "platform/avx/acf_entry_points.h"

ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out) {
  zelv::announceEngineIdentity();
  return zelv::registerPlugin(host, out);
}

ACFRESULT ACFRegisterComponent(IACFUnknown* host, acfUInt32 index, IACFComponentDefinition** out) {
  zelv::announceEngineIdentity();
  return zelv::registerComponent(host, index, out);
}

ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& iid, void** out) {
  zelv::announceEngineIdentity();
  return zelv::getClassFactory(host, classId, iid, out);
}

ACFRESULT ACFCanUnloadNow(IACFUnknown* host) { return zelv::canUnloadNow(host); }

const ZelvEngineInfo* ZelvEngineGetInfo() { return &zelv::kInfo; }

void ZelvEngineAttach(const ZelvShellInfo* shell) {
  zelv::announceEngineIdentity();
  zelv::attachShell(shell);
}

extern "C" __attribute__((visibility("default"))) int ZelvEngineSearchPlugins(int commands, int results) {
  try {
    return nuvrel::runPluginSearch(commands, results);
  } catch (...) {
    return 1;
  }
}
