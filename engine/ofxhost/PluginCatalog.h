#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/trust/LibraryTrust.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/search/PluginSearch.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

// One plug-in found by a scan or built in. An outside plug-in is known by what the search said of
// it: its library is opened in this process only when it is loaded (PluginCatalog::load), and
// `plugin` is its record from then on.
struct PluginInfo {
  std::string identifier;
  std::int32_t versionMajor = 0;
  std::int32_t versionMinor = 0;
  std::string pluginApi;
  std::int32_t apiVersion = 0;
  std::filesystem::path bundle;  // the ".ofx.bundle" folder as found; empty for built-ins
  std::filesystem::path binary;  // empty for built-ins
  std::int32_t index = 0;
  OfxPlugin* plugin = nullptr;  // a built-in's record, or an outside plug-in's once it is loaded
  bool setHostExported = false;
  // What the search said of an outside plug-in: its label (the identifier where it gave none),
  // grouping, description and contexts, and why it can't be used when its load or describe failed.
  std::string label;
  std::string grouping;
  std::string description;
  std::vector<std::string> contexts;
  std::string searchError;
};

// One plug-in binary opened in this process; closed by its destructor.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens it as it was judged (loadJudged of LibraryTrust.h).
  bool open(const JudgedLibrary& judged, std::string* error = nullptr);
  void* symbol(const char* name) const;
  void close();

  void* handle = nullptr;
  std::filesystem::path path;
  // The number the crash trail knows its code by while it is loaded (crashtrail/CodeRanges.h); 0: unmarked.
  std::uint32_t codeMark = 0;
};

enum class ResolveStatus : std::int32_t { Ok = 0, OlderMinor = 1, OtherMajor = 2, NotInstalled = 3 };

struct PluginResolution {
  ResolveStatus status = ResolveStatus::NotInstalled;
  const PluginInfo* match = nullptr;
  std::vector<const PluginInfo*> candidates;
  // The newer minor of the major asked for that would have matched but is held back for a crash
  // record (PluginCatalog::resolve), while `match` runs instead; null otherwise.
  const PluginInfo* heldBackNewer = nullptr;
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
// Why the library of `bundle` may not even be handed to the search, or its file as judged: the
// library and every folder on the way and above must be the user's or root's and writable by nobody
// else (sticky folders on the way aside), every link on the way followed only under the link rule,
// and its dynamic section must name nothing the loader would act on unjudged (judgeOwnFile). What
// it pulls in is judged as the search loads it.
std::optional<JudgedFile> judgeBundle(const std::filesystem::path& bundle, std::string& why);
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

  // A bundle the scan left out: its library refused before the search (distrusted), or by the
  // search, or its library took the search process down or hung in it, or took this process down
  // when it was loaded here (a crash record of it).
  enum class LeftOutKind { Distrusted, SearchFault, CrashRecord };
  struct LeftOutBundle {
    std::filesystem::path bundle;
    std::string why;
    LeftOutKind kind = LeftOutKind::Distrusted;
    std::vector<std::string> named;  // the plug-ins it named before it was left out
    SearchFault fault = SearchFault::None;  // for kind SearchFault: how it took the search down
  };
  // The bundle left out by the last scan whose library holds `identifier` as a plug-in's record
  // names it (a text of its own in the file), read and never loaded; nothing when none does. Its
  // plug-ins can't be listed without running it, so this is how a node that names one is told.
  std::optional<LeftOutBundle> leftOutHolding(const std::string& identifier) const;

  OfxHost* host = nullptr;
  // The libraries opened in this process so far, each once, for the plug-ins loaded.
  std::vector<std::unique_ptr<SharedLibrary>> libraries;
  std::vector<PluginInfo> plugins;
  // One text per bundle or plug-in skipped: the bundle's path and the reason.
  std::vector<std::string> errors;
  std::vector<LeftOutBundle> leftOut;
  // Those of leftOut for a crash, hang or exit in the search, or a crash record of this process
  // (see crashtrail/BundleRecord.h): their records can be cleared.
  std::vector<LeftOutBundle> crashedBundles;
  // How many bundles the last scan handed to the search process (0: every answer was kept).
  std::size_t searched = 0;

  // The plug-in's record: a built-in's own; an outside plug-in's from its library, opened in this
  // process as the search judged it (once, however many of its plug-ins are wanted) and asked as
  // the search asked it. Null with why when it can't be had, and then for good.
  OfxPlugin* recordOf(const PluginInfo& info, std::string* why = nullptr);

 protected:
  void closeLibraries();

 private:
  void adopt(const std::filesystem::path& bundle, const SearchedBundle& searched);

  struct Opened {
    JudgedLibrary judged;
    SharedLibrary* library = nullptr;
    OfxGetPluginFunc get = nullptr;
    int count = 0;
    std::string failure;  // why it can't be opened, once it couldn't: it is not tried again
  };
  std::map<std::string, Opened> opened_;  // by library path
  LoadClosure process_;                   // what the search process held of its own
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
  // Which crash records hold a version back: those of a crash while it was set up, which every
  // loader of it would meet (see load); or, for a renderer that leaves out what crashed the host
  // (the editor's), a certain record of any action, its render too.
  enum class HoldBack { Setup, AnyCrash };
  // As the registry resolves, except that a minor held back for a crash record gives way to the
  // newest one of the major that isn't: a graph of 1.0 runs 1.0 while 1.1 crashes.
  PluginResolution resolve(const std::string& identifier, int major, int minor,
                           HoldBack holding = HoldBack::Setup) const;
  // The usable plug-in, loading and describing it on first request; null with a reason otherwise.
  // A plug-in not loaded yet whose version has a certain record of crashing the host while it was
  // set up (handed the host, loaded or described) is not: whoever asks would crash the same way,
  // the editor's list of plug-ins at every start. Null then, with `heldBack` set and the record's
  // sentence, until the record is cleared.
  HostedPlugin* load(const PluginInfo& info, std::string* error = nullptr, bool* heldBack = nullptr);
  // The plug-in made for that entry, whatever its state; never loads.
  HostedPlugin* hosted(const PluginInfo& info);
  // The sentence load would refuse that plug-in with for a crash record of its version (with
  // AnyCrash: the one the editor leaves it out with); empty when it would not hold it back. Never
  // loads.
  std::string holdBackText(const PluginInfo& info, HoldBack holding = HoldBack::Setup) const;

  std::map<const PluginInfo*, std::unique_ptr<HostedPlugin>> hostedPlugins;
  mutable std::mutex mutex;

 private:
  void rescan(const std::vector<std::filesystem::path>& roots);
  // Why an outside plug-in can't be loaded here, once its library or record failed.
  std::map<const PluginInfo*, std::string> loadFailures_;
};

// Where the shared catalog tells what each of its scans left out, one line a bundle or folder
// ("the path: left out: the reason"): set by the layer that keeps the log the user reads, before
// the first scan. Without one the lines stay in `errors` alone.
using CatalogReport = void (*)(const std::string& line);
void setCatalogReport(CatalogReport report);

// The engine's own plug-ins' records, in their fixed order.
std::vector<OfxPlugin*> builtinPlugins();

}  // namespace nuvrel
