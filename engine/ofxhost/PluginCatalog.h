#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ofxhost/HostedPlugin.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

class LoaderJudgements;

// One plug-in found by a scan or built in.
struct PluginInfo {
  std::string identifier;
  std::int32_t versionMajor = 0;
  std::int32_t versionMinor = 0;
  std::string pluginApi;
  std::int32_t apiVersion = 0;
  std::filesystem::path bundle;  // the ".ofx.bundle" folder as found; empty for built-ins
  std::filesystem::path binary;  // empty for built-ins
  std::int32_t index = 0;
  OfxPlugin* plugin = nullptr;
  bool setHostExported = false;
};

// One opened plug-in binary; closed by its destructor.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool open(const std::filesystem::path& path, std::string* error = nullptr);
  void* symbol(const char* name) const;
  void close();

  void* handle = nullptr;
  std::filesystem::path path;
  int folder = -1;  // the folder it was loaded through, held while it is loaded (loadJudged)
};

enum class ResolveStatus : std::int32_t { Ok = 0, OlderMinor = 1, OtherMajor = 2, NotInstalled = 3 };

struct PluginResolution {
  ResolveStatus status = ResolveStatus::NotInstalled;
  const PluginInfo* match = nullptr;
  std::vector<const PluginInfo*> candidates;
};

// What a plug-in record says of itself; where it was found is the caller's to add.
PluginInfo infoFromRecord(OfxPlugin* record);

// The folders to scan: OFX_PLUGIN_PATH split at ":" (empty parts skipped), then the system folder.
std::vector<std::filesystem::path> defaultOfxSearchPaths();
// The per-architecture folder inside a bundle's "Contents".
const char* ofxBinaryArchDir();
// Every ".ofx.bundle" folder under the roots, found recursively, each real folder once, in
// discovery order (the roots in turn, names in byte order) and under the path by which it was found
// first. Folders are entered only as they are, never through a link; a link named as a bundle is
// taken only where the link rule of FolderReach.h follows it. Each root or link left out for a
// reason other than being missing is named in `errors` with the reason, when given.
std::vector<std::filesystem::path> findOfxBundles(const std::vector<std::filesystem::path>& roots,
                                                  std::vector<std::string>* errors = nullptr);
// Why the library of `bundle` may not be loaded into this process, or nothing when it may: the
// library and every folder on the way and above must be the user's or root's and writable by nobody
// else (sticky folders on the way aside), every link on the way followed only under the link rule.
// What the loader would map for it, and each folder it looks into, are judged alike; `judgements`
// keeps what was judged for the rest of a scan.
std::optional<std::string> bundleDistrust(const std::filesystem::path& bundle,
                                          LoaderJudgements* judgements = nullptr);
// Blur.ofx.bundle -> Blur.ofx.bundle/Contents/<arch>/Blur.ofx
std::filesystem::path bundleBinaryPath(const std::filesystem::path& bundle);

// The image-effect plug-ins of the bundles under some folders, with the libraries that export them.
class PluginRegistry {
 public:
  virtual ~PluginRegistry();

  void scan(const std::vector<std::filesystem::path>& roots);
  void scanDefault();
  PluginResolution resolve(const std::string& identifier, int major, int minor) const;
  // The entry of that identifier with the requested major and the highest minor (the first such
  // in list order), with every entry of the identifier as candidates.
  static PluginResolution resolveIn(const std::vector<PluginInfo>& list, const std::string& identifier,
                                    int major, int minor);

  // A bundle the scan left out unloaded, its library refused by bundleDistrust.
  struct LeftOutBundle {
    std::filesystem::path bundle;
    std::string why;
  };
  // The bundle left out by the last scan whose library holds `identifier` as a plug-in's record
  // names it (a text of its own in the file), read and never loaded; nothing when none does. Its
  // plug-ins can't be listed without running it, so this is how a node that names one is told.
  std::optional<LeftOutBundle> leftOutHolding(const std::string& identifier) const;

  OfxHost* host = nullptr;
  std::vector<std::unique_ptr<SharedLibrary>> libraries;
  std::vector<PluginInfo> plugins;
  // One text per bundle or plug-in skipped: the bundle's path and the reason.
  std::vector<std::string> errors;
  std::vector<LeftOutBundle> leftOut;
  // Those of leftOut held back for a crash of their library (see crashtrail/BundleRecord.h).
  std::vector<LeftOutBundle> crashedBundles;

 protected:
  void closeLibraries();

 private:
  // What leftOutHolding found for each identifier asked since the scan: an index into leftOut.
  mutable std::mutex holdersMutex_;
  mutable std::map<std::string, std::optional<std::size_t>> holders_;
};

// The process's one catalog of outside and built-in plug-ins, and the loaded plug-ins it hands out,
// each loaded at most once per process.
class PluginCatalog : public PluginRegistry {
 public:
  PluginCatalog() = default;
  ~PluginCatalog() override;

  static PluginCatalog& shared();

  void scan(const std::vector<std::filesystem::path>& roots);
  void scanDefault();
  void addBuiltins();
  PluginResolution resolve(const std::string& identifier, int major, int minor) const {
    return PluginRegistry::resolve(identifier, major, minor);
  }
  // The usable plug-in, loading and describing it on first request; null with a reason otherwise.
  // A plug-in not loaded yet whose version has a certain record of crashing the host while it was
  // set up (handed the host, loaded or described) is not: whoever asks would crash the same way,
  // the editor's list of plug-ins at every start. Null then, with `heldBack` set and the record's
  // sentence, until the record is cleared.
  HostedPlugin* load(const PluginInfo& info, std::string* error = nullptr, bool* heldBack = nullptr);
  // The plug-in made for that entry, whatever its state; never loads.
  HostedPlugin* hosted(const PluginInfo& info);

  std::map<OfxPlugin*, std::unique_ptr<HostedPlugin>> hostedPlugins;
  std::mutex mutex;

 private:
  void rescan(const std::vector<std::filesystem::path>& roots);
};

// Where the shared catalog tells what each of its scans left out, one line a bundle or folder
// ("the path: left out: the reason"): set by the layer that keeps the log the user reads, before
// the first scan. Without one the lines stay in `errors` alone.
using CatalogReport = void (*)(const std::string& line);
void setCatalogReport(CatalogReport report);

// The engine's own plug-ins' records, in their fixed order.
std::vector<OfxPlugin*> builtinPlugins();

}  // namespace nuvrel
