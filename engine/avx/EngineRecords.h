#pragma once

// The two records the shell and the engine exchange, and the engine's six exports as the shell
// and the stand-in host look them up. Both records begin with their size and the shell API
// number; a reader uses only the fields the size covers. Layout: little-endian, 64-bit pointers,
// texts NUL-terminated UTF-8 (a null pointer is an empty text).

#include <cstddef>
#include <cstdint>

#include "platform/avx/acf_api.h"

extern "C" {

// What the engine says about itself (`ZelvEngineGetInfo`).
struct ZelvEngineInfo {
  std::uint32_t size;      // 32
  std::uint32_t shellApi;  // the shell API the engine needs
  const char* version;
  const char* build;
  const char* commit;  // seven lower-case hexadecimal digits
};

// What the shell tells the engine when it attaches it (`ZelvEngineAttach`). The shell owns it
// for the duration of the call.
struct ZelvShellInfo {
  std::uint32_t size;
  std::uint32_t shellApi;
  const char* shellVersion;
  const char* shellBuild;
  const char* enginePath;
  const char* engineFolder;
  const char* enginesDirectory;
  std::int32_t fallback;   // an EngineFallback: 0 none, 1 files missing, 2 needs a newer
                           // installer, 3 could not be loaded, 4 a newer installer was run since
  std::uint32_t reserved;  // zero
  const char* chosenFolder;
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit pointers");
static_assert(sizeof(ZelvEngineInfo) == 32 && offsetof(ZelvEngineInfo, commit) == 24);
static_assert(offsetof(ZelvShellInfo, shellVersion) == 8 && offsetof(ZelvShellInfo, enginePath) == 24 &&
              offsetof(ZelvShellInfo, engineFolder) == 32 && offsetof(ZelvShellInfo, fallback) == 48 &&
              offsetof(ZelvShellInfo, chosenFolder) == 56 && sizeof(ZelvShellInfo) == 64);

// The exports, by the names the library gives them.
using ACFRegisterPluginFunction = ACFRESULT (*)(IACFUnknown* host, IACFPluginDefinition** out);
using ACFRegisterComponentFunction = ACFRESULT (*)(IACFUnknown* host, acfUInt32 index,
                                                   IACFComponentDefinition** out);
using ACFGetClassFactoryFunction = ACFRESULT (*)(IACFUnknown* host, const acfUID& classId, const acfUID& iid,
                                                 void** out);
using ACFCanUnloadNowFunction = ACFRESULT (*)(IACFUnknown* host);
using ZelvEngineGetInfoFunction = const ZelvEngineInfo* (*)();
using ZelvEngineAttachFunction = void (*)(const ZelvShellInfo* shell);

inline constexpr const char* kExportRegisterPlugin = "ACFRegisterPlugin";
inline constexpr const char* kExportRegisterComponent = "ACFRegisterComponent";
inline constexpr const char* kExportGetClassFactory = "ACFGetClassFactory";
inline constexpr const char* kExportCanUnloadNow = "ACFCanUnloadNow";
inline constexpr const char* kExportGetInfo = "ZelvEngineGetInfo";
inline constexpr const char* kExportAttach = "ZelvEngineAttach";
