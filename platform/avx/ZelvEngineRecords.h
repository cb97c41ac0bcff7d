#pragma once

// The two records that cross between the shell and the engine library. Both files are built
// from this one header, so the layout cannot drift; the offsets are also what older and newer
// builds of the other side rely on, hence the checks below. Every record begins with its size
// and a shell API number, and a reader uses only the fields that the size covers.

#include <cstddef>
#include <cstdint>

#include "platform/avx/acf_entry_points.h"

extern "C" {

// Returned by the engine's ZelvEngineGetInfo; static in the engine, never freed.
struct ZelvEngineInfo {
  std::uint32_t size;      // bytes of the record
  std::uint32_t shellApi;  // the shell API the engine needs
  const char* version;
  const char* build;
  const char* commit;
};

// Built by the shell on its stack for one ZelvEngineAttach call; the engine copies what it keeps.
// Texts are NUL-terminated UTF-8; a null pointer stands for an empty text.
struct ZelvShellInfo {
  std::uint32_t size;
  std::uint32_t shellApi;
  const char* shellVersion;
  const char* shellBuild;
  const char* enginePath;
  const char* engineFolder;  // "developer" for an override, empty for the installer's engine
  const char* enginesDirectory;
  std::int32_t fallback;     // an EngineFallback
  std::uint32_t reserved;    // zero
  const char* chosenFolder;  // the recorded folder that was not used
};

// The engine's two functions for the shell; ZelvEngineAttach is optional.
ZELV_EXPORT const ZelvEngineInfo* ZelvEngineGetInfo();
ZELV_EXPORT void ZelvEngineAttach(const ZelvShellInfo* shell);

using ZelvEngineGetInfoFn = decltype(&ZelvEngineGetInfo);
using ZelvEngineAttachFn = decltype(&ZelvEngineAttach);

}  // extern "C"

// The shell API that this source tree speaks: what the shell offers and what the engine needs.
inline constexpr std::uint32_t kZelvShellApi = 1;

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit pointers");
static_assert(offsetof(ZelvEngineInfo, size) == 0);
static_assert(offsetof(ZelvEngineInfo, shellApi) == 4);
static_assert(offsetof(ZelvEngineInfo, version) == 8);
static_assert(offsetof(ZelvEngineInfo, build) == 16);
static_assert(offsetof(ZelvEngineInfo, commit) == 24);
static_assert(sizeof(ZelvEngineInfo) == 32);

static_assert(offsetof(ZelvShellInfo, size) == 0);
static_assert(offsetof(ZelvShellInfo, shellApi) == 4);
static_assert(offsetof(ZelvShellInfo, shellVersion) == 8);
static_assert(offsetof(ZelvShellInfo, shellBuild) == 16);
static_assert(offsetof(ZelvShellInfo, enginePath) == 24);
static_assert(offsetof(ZelvShellInfo, engineFolder) == 32);
static_assert(offsetof(ZelvShellInfo, enginesDirectory) == 40);
static_assert(offsetof(ZelvShellInfo, fallback) == 48);
static_assert(offsetof(ZelvShellInfo, reserved) == 52);
static_assert(offsetof(ZelvShellInfo, chosenFolder) == 56);
static_assert(sizeof(ZelvShellInfo) == 64);
