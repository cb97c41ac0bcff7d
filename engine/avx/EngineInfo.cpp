#include "engine/avx/EngineInfo.h"

#include "engine/avx/AvxLog.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/ofxhost/Host.h"

#ifndef ZELVO_COMMIT
#define ZELVO_COMMIT "0000000"
#endif
#include "platform/avx/AcfText.h"

namespace zelv {

const ZelvEngineInfo kInfo = {sizeof(ZelvEngineInfo), kZelvShellApi, nuvrel::kEngineVersionText,
                              nuvrel::kEngineBuildNumber, ZELVO_COMMIT};

namespace {

std::string text(const char* utf8) { return utf8 ? std::string(utf8) : std::string(); }

}  // namespace

std::wstring pluginDescription() {
  return L"Zelvo " + acf::widen(kInfo.version) + L" build " + acf::widen(kInfo.build) +
         L": OpenFX plug-ins in a node graph, by Quenmark";
}

void attachShell(const ZelvShellInfo* shell) noexcept {
  if (!shell) return;
  try {
    nuvrel::editor::AppContext& context = nuvrel::editor::appContext();
    context.hostKind = "media_composer";
    if (shell->size >= 8) context.shellApi = std::int32_t(shell->shellApi);
    if (shell->size >= 24) {
      context.shellVersion = text(shell->shellVersion);
      context.shellBuild = text(shell->shellBuild);
    }
    if (shell->size >= 48) {
      context.engineFolder = text(shell->engineFolder);
      context.enginesDirectory = std::filesystem::path(text(shell->enginesDirectory));
    }
    if (shell->size >= 64) {
      context.fallback = shell->fallback;
      context.chosenFolder = text(shell->chosenFolder);
    }
  } catch (...) {
  }
}

// Every entry of the host or the shell comes here first, on the host's thread and before the engine
// starts a thread of its own: the OpenCL kernel cache is chosen now, while nothing of the engine
// reads the environment it is chosen in, and before any OpenCL call.
void announceEngineIdentity() noexcept {
  nuvrel::crashtrail::setEngineVersion(kInfo.version, kInfo.build);
  nuvrel::gpu::chooseOpenClKernelCache();
  // The shell has made the program's folders private already when it loaded this engine; loaded
  // without one, the engine does it.
  static const bool narrowed = [] {
    try {
      // What the start changed of the program's folders is said, on the error output where the
      // log can't take it: the user's files were moved or copied.
      for (const std::string& note : nuvrel::narrowOwnSupportFolders()) logAvxOrSay(note);
      if (const std::optional<std::string> note = nuvrel::gpu::takeOpenClKernelCacheNote()) logAvx(*note);
    } catch (...) {
    }
    return true;
  }();
  (void)narrowed;
}

}  // namespace zelv

namespace nuvrel::editor {

AppContext& appContext() {
  static AppContext context;
  return context;
}

}  // namespace nuvrel::editor
