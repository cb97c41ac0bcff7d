// The library the host loads. It holds no effect code: on the first host call it picks one engine
// library, loads and checks it, tells it about the shell and from then on forwards the host's
// four calls to it. The engine is never unloaded and a failed attempt is never repeated.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "engine/avx/AvxLog.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/LibraryTrust.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/updates/EngineChoice.h"
#include "platform/avx/ZelvEngineRecords.h"
#include "platform/avx/acf_entry_points.h"

namespace {

namespace fs = std::filesystem;
using nuvrel::EngineFallback;

constexpr const char* kShellVersion = "0.30.0";
constexpr const char* kShellBuild = "83";
constexpr const char* kEngineLibrary = "Zelvo-engine.so";
constexpr std::uintmax_t kLogLimit = 262144;
constexpr std::int32_t kNoEngine = std::int32_t(0x8000FFFFu);

struct Engine {
  void* handle = nullptr;
  ACFRegisterPluginFn registerPlugin = nullptr;
  ACFRegisterComponentFn registerComponent = nullptr;
  ACFGetClassFactoryFn getClassFactory = nullptr;
  ACFCanUnloadNowFn canUnloadNow = nullptr;
  ZelvEngineGetInfoFn getInfo = nullptr;
  ZelvEngineAttachFn attach = nullptr;
};

std::mutex g_mutex;
bool g_tried = false;
Engine g_engine;

// What the attempt is about to load, and why.
struct Pick {
  fs::path path;
  std::string folder;
  EngineFallback fallback = EngineFallback::None;
  std::string chosenFolder;
  bool inherited = false;      // another shell in this process loaded and logged it already
  bool trustedFolder = false;  // true once the engines folder passed the trust check
};

// The shell's own file, resolved to an absolute path. The loader reports the name the library
// was opened under, which may be relative to a working folder the host has since left or never
// meant; empty when the loader cannot tell or the file is gone.
fs::path selfPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&selfPath), &info) == 0 || info.dli_fname == nullptr) return {};
  char* resolved = ::realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return {};
  fs::path path(resolved);
  std::free(resolved);
  return path;
}

// The engine the installer put beside the shell: up from Contents/<platform>/Zelvo.so to
// Contents, then Frameworks. Empty when the shell does not know where it is, so that nothing is
// ever looked up relative to the working folder.
fs::path installerEnginePath() {
  const fs::path self = selfPath();
  if (self.empty()) return {};
  return self.parent_path().parent_path() / "Frameworks" / kEngineLibrary;
}

std::string logLine(const std::string& message) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // The message shows its paths already; what else it holds (a loader's error quoting a library's
  // name) still reaches a terminal or a log, so it is shown as one line, never acted on.
  return std::string(stamp) + "  Zelvo shell " + kShellVersion + " build " + kShellBuild + ": " +
         nuvrel::printableLine(message) + "\n";
}

// The log is written only as the user's own regular file in a folder made private, both reached
// as the kernel walks their path: a link planted in its place, or on the way, would have the host
// append to, or empty, a file of the link's choosing, or make folders wherever it points.
void log(const fs::path& enginesDir, const std::string& message) {
  if (!nuvrel::makeFolders(enginesDir)) return;
  nuvrel::appendToFile(enginesDir / "shell.log", logLine(message), kLogLimit);
}

// A folder that is not the user's own is never written to, so what is said about it goes to the
// host's error output instead.
void logToHost(const std::string& message) {
  const std::string line = logLine(message);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// What concerns the support folder as a whole goes where the engine tells the host's events.
// A line that can't be written there goes to the host's error output, as the shell's other lines
// for a folder it can't use do.
void logToAvxLog(const std::string& message) {
  const std::optional<fs::path> support = nuvrel::trustedSupportDirectory();
  if (support && !nuvrel::appendToFile(*support / "avx.log", logLine(message), zelv::kAvxLogLimit))
    logToHost(message);
}

// A file of the shell's found with more than one name is told in the shell's log when its folder
// may be trusted, else on the host's error output, as the shell's other lines are.
const bool kFileReported = [] {
  nuvrel::setFileReport([](const std::string& sentence) {
    const fs::path enginesDir = nuvrel::enginesDirectory();
    if (nuvrel::untrustedPathReason(enginesDir))
      logToHost(sentence);
    else
      log(enginesDir, sentence);
  });
  return true;
}();

void log(const Pick& pick, const fs::path& enginesDir, const std::string& message) {
  if (pick.trustedFolder)
    log(enginesDir, message);
  else
    logToHost(message);
}

template <typename Fn>
Fn lookUp(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

bool load(const fs::path& path, Engine& engine, std::string& error) {
  if (path.empty()) {
    error = "the shell couldn't find its own file";
    return false;
  }
  // Loading runs the engine's code, and that of what it pulls in, at once: whatever named it (the
  // developer's variable too), it is loaded first in the search process, where each step is judged
  // before any of its code runs, and then here as it was judged.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // One this process holds already (another shell of it loaded it) runs here as it is.
  void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr && !nuvrel::loadTrusted(absolute, RTLD_NOW | RTLD_LOCAL, handle, error)) return false;
  Engine found;
  found.handle = handle;
  found.registerPlugin = lookUp<ACFRegisterPluginFn>(handle, "ACFRegisterPlugin");
  found.registerComponent = lookUp<ACFRegisterComponentFn>(handle, "ACFRegisterComponent");
  found.getClassFactory = lookUp<ACFGetClassFactoryFn>(handle, "ACFGetClassFactory");
  found.canUnloadNow = lookUp<ACFCanUnloadNowFn>(handle, "ACFCanUnloadNow");
  found.getInfo = lookUp<ZelvEngineGetInfoFn>(handle, "ZelvEngineGetInfo");
  found.attach = lookUp<ZelvEngineAttachFn>(handle, "ZelvEngineAttach");
  const ZelvEngineInfo* info = found.getInfo != nullptr ? found.getInfo() : nullptr;
  if (info == nullptr || found.registerPlugin == nullptr || found.registerComponent == nullptr ||
      found.getClassFactory == nullptr || found.canUnloadNow == nullptr || info->size < 8) {
    ::dlclose(handle);
    error = "not an Zelvo engine";
    return false;
  }
  if (info->shellApi > kZelvShellApi) {
    error = "it needs shell API " + std::to_string(info->shellApi) + " (this shell has " +
            std::to_string(kZelvShellApi) + ")";
    ::dlclose(handle);
    return false;
  }
  engine = found;
  return true;
}

// A text field of the engine's record, "?" when it is null or the record is too short to hold
// it; the pointer itself is not read then, since an older engine's record may end before it.
std::string infoText(const ZelvEngineInfo* info, const char* const ZelvEngineInfo::*field,
                     std::size_t offset) {
  if (info == nullptr || info->size < offset + sizeof(const char*) || info->*field == nullptr) return "?";
  return nuvrel::excerptText(info->*field);
}

std::string loadLine(const Pick& pick) {
  const ZelvEngineInfo* info = g_engine.getInfo();
  std::string line = "engine " + infoText(info, &ZelvEngineInfo::version, offsetof(ZelvEngineInfo, version)) +
                     " build " + infoText(info, &ZelvEngineInfo::build, offsetof(ZelvEngineInfo, build)) +
                     " from " + nuvrel::printablePath(pick.path);
  if (pick.fallback != EngineFallback::None)
    line += "; the chosen " +
            (pick.chosenFolder.empty() ? std::string("engine") : nuvrel::excerptText(pick.chosenFolder)) +
            " wasn't used: " + std::string(nuvrel::engineFallbackText(pick.fallback));
  return line;
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The variable is inherited by every child process, which has not loaded anything: only a
// library that the loader already holds in this process counts as loaded by another shell.
bool loadedInThisProcess(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// Which engine to load. The engines folder is judged first, whichever engine is then named: the
// shell's log goes there only when it passes.
Pick pickEngine(const fs::path& enginesDir, const fs::path& installer) {
  Pick pick;
  const std::optional<std::string> distrust = nuvrel::untrustedPathReason(enginesDir);
  pick.trustedFolder = !distrust;
  // Another user could have put any library there, or anything in the log's place.
  if (distrust) logToHost("not using the engines in " + nuvrel::printablePath(enginesDir) + ": " + *distrust);
  if (const char* loaded = nonEmptyEnv("ZELV_ENGINE_LOADED");
      loaded != nullptr && loadedInThisProcess(loaded)) {
    pick.path = loaded;
    const char* folder = std::getenv("ZELV_ENGINE_FOLDER");
    pick.folder = folder != nullptr ? folder : "";
    pick.inherited = true;
  } else if (const char* developer = nonEmptyEnv("ZELV_ENGINE_PATH")) {
    pick.path = developer;
    pick.folder = "developer";
  } else if (distrust) {
    pick.path = installer;  // whatever the engines folder holds
  } else {
    nuvrel::EngineChoice choice =
        nuvrel::chooseEngine(enginesDir, installer, int(kZelvShellApi), nuvrel::enginePlatformKey(),
                             nuvrel::installerTag(kShellVersion, kShellBuild));
    // The fallback's few words go on the load line; what the choice's files are, here.
    if (!choice.reason.empty())
      log(enginesDir, "not using " +
                          (choice.chosenFolder.empty()
                               ? "the engine chosen in " + nuvrel::printablePath(enginesDir / "active")
                               : nuvrel::printablePath(enginesDir / choice.chosenFolder)) +
                          ": " + choice.reason);
    pick.path = std::move(choice.path);
    pick.folder = std::move(choice.folder);
    pick.fallback = choice.fallback;
    pick.chosenFolder = std::move(choice.chosenFolder);
  }
  return pick;
}

void attach(const Pick& pick, const fs::path& enginesDir) {
  const std::string enginePath = pick.path.string();
  const std::string dir = enginesDir.string();
  ZelvShellInfo shell{};
  shell.size = sizeof(ZelvShellInfo);
  shell.shellApi = kZelvShellApi;
  shell.shellVersion = kShellVersion;
  shell.shellBuild = kShellBuild;
  shell.enginePath = enginePath.c_str();
  shell.engineFolder = pick.folder.c_str();
  shell.enginesDirectory = dir.c_str();
  shell.fallback = std::int32_t(pick.fallback);
  shell.chosenFolder = pick.chosenFolder.c_str();
  g_engine.attach(&shell);
}

void attempt() {
  // Folders an earlier build left open to others are made private before they are judged, so
  // that they are used from now on rather than refused at every start.
  for (const std::string& note : nuvrel::narrowOwnSupportFolders()) logToAvxLog(note);
  const fs::path installer = installerEnginePath();
  // An engine without the search process beside it is judged with the installer's.
  if (!installer.empty()) nuvrel::setSearchHelperFolder(installer.parent_path());
  const fs::path enginesDir = nuvrel::enginesDirectory();
  Pick pick = pickEngine(enginesDir, installer);
  std::string error;
  bool loaded = load(pick.path, g_engine, error);
  if (!loaded && pick.path != installer) {
    log(pick, enginesDir,
        "couldn't load " + nuvrel::printablePath(pick.path) + " (" + error +
            "); using the installer's engine");
    pick.chosenFolder = pick.folder;
    pick.fallback = EngineFallback::LoadFailed;
    pick.folder.clear();
    pick.path = installer;
    pick.inherited = false;
    loaded = load(pick.path, g_engine, error);
  }
  if (!loaded) {
    log(pick, enginesDir, "no engine: " + nuvrel::printablePath(pick.path) + " didn't load (" + error + ")");
    return;
  }
  ::setenv("ZELV_ENGINE_LOADED", pick.path.c_str(), 1);
  ::setenv("ZELV_ENGINE_FOLDER", pick.folder.c_str(), 1);
  if (!pick.inherited) log(pick, enginesDir, loadLine(pick));
  if (g_engine.attach != nullptr) attach(pick, enginesDir);
}

const Engine* engine() noexcept {
  try {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_tried) {
      g_tried = true;
      try {
        attempt();
      } catch (...) {
        // An attempt cut short keeps whatever it had loaded; the host learns of a failure only
        // through the exports' answers.
      }
    }
    return g_engine.handle != nullptr ? &g_engine : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

std::int32_t ACFRegisterPlugin(IACFUnknown* host, IACFPluginDefinition** out) {
  const Engine* e = engine();
  return e != nullptr ? e->registerPlugin(host, out) : kNoEngine;
}

std::int32_t ACFRegisterComponent(IACFUnknown* host, std::uint32_t index, IACFComponentDefinition** out) {
  const Engine* e = engine();
  return e != nullptr ? e->registerComponent(host, index, out) : kNoEngine;
}

std::int32_t ACFGetClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& interfaceId,
                                void** out) {
  const Engine* e = engine();
  return e != nullptr ? e->getClassFactory(host, classId, interfaceId, out) : kNoEngine;
}

std::int32_t ACFCanUnloadNow(IACFUnknown* host) {
  const Engine* e = engine();
  return e != nullptr ? e->canUnloadNow(host) : 0;
}

}  // extern "C"
