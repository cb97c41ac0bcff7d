#pragma once

// The engine's identity (`kInfo`), the process-wide application context that the shell's attach
// call fills, and the description the plug-in definition carries.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/avx/ZelvEngineRecords.h"

namespace zelv {

extern const ZelvEngineInfo kInfo;

// "Zelvo <version> build <build>: OpenFX plug-ins in a node graph, by Quenmark".
std::wstring pluginDescription();

// Copies what the shell's record covers into the application context (the body of
// `ZelvEngineAttach`). Never throws: a failure leaves what was copied so far.
void attachShell(const ZelvShellInfo* shell) noexcept;

// Hands the engine's version and build to the layers below that record them. Cheap; called on
// every entry into the engine.
void announceEngineIdentity() noexcept;

}  // namespace zelv

namespace nuvrel::editor {

struct AppContext {
  std::string hostKind = "standalone_editor";
  std::int32_t shellApi = 0;
  std::string shellVersion;
  std::string shellBuild;
  std::string engineFolder;  // empty for the installer's engine
  std::filesystem::path enginesDirectory;
  std::int32_t fallback = 0;
  std::string chosenFolder;  // chosen but not used
};

// The process-wide context, made with its defaults on the first call.
AppContext& appContext();

}  // namespace nuvrel::editor
