#include "engine/ofxhost/PluginCatalog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "engine/builtins/Builtins.h"
#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/CodeRanges.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/trust/ElfDynamic.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/LibraryTrust.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SystemFolders.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/search/SearchRecords.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemPluginFolder = "/usr/OFX/Plugins";
constexpr const char* kBundleSuffix = ".ofx.bundle";

bool isBundleName(const std::string& name) {
  const std::string suffix = kBundleSuffix;
  return name.size() >= 12 && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The search of the plug-in folders, for the bundles in them: each folder is entered through a
// descriptor, never by following a link, and a link named as a bundle is taken only where the
// link rule follows it, walked afresh from the path's start. What is left out and why goes into
// `errors` as "the path: the reason".
struct BundleSearch {
  using Identity = std::pair<dev_t, ino_t>;
  std::set<Identity> entered;  // folders searched, each once
  std::set<Identity> bundles;  // bundles found, each once
  std::vector<fs::path> found;
  std::vector<std::string>* errors = nullptr;

  void leftOut(const fs::path& path, const std::string& why) const {
    if (errors) errors->push_back(printablePath(path) + ": left out: " + why);
  }
  // Whether the folder open as `fd` is new to `met`.
  static bool first(std::set<Identity>& met, int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && met.emplace(st.st_dev, st.st_ino).second;
  }

  void root(const fs::path& path) {
    std::string why;
    const UniqueFd folder = openFolder(path, MissingFolders::Refuse, 0700, &why);
    if (!folder) {
      // A folder of the search that does not exist (the system's, mostly) holds no plug-ins.
      if (errno != ENOENT) leftOut(path, why);
      return;
    }
    if (first(entered, folder.get())) below(folder.get(), path, 0);
  }

  void below(int folderFd, const fs::path& path, int depth) {
    std::vector<std::string> names;
    if (!folderNames(folderFd, names)) {
      leftOut(path, std::string("its names can't be read: ") + std::strerror(errno));
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      struct stat st;
      const fs::path inner = path / name;
      if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since it was listed: nothing is left out. Otherwise it can't be looked at.
        if (errno != ENOENT) leftOut(inner, std::string("it can't be examined: ") + std::strerror(errno));
        continue;
      }
      if (S_ISLNK(st.st_mode) && isBundleName(name)) {
        linkedBundle(inner);
      } else if (S_ISDIR(st.st_mode)) {
        UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
          // A folder the user may not enter may hold bundles, or be one: it is said to be left out.
          if (errno != ENOENT) leftOut(inner, std::string("it can't be opened: ") + std::strerror(errno));
          continue;
        }
        // A bundle may hold bundles of its own.
        if (isBundleName(name) && first(bundles, folder.get())) found.push_back(inner);
        if (depth < kDeepest && first(entered, folder.get())) below(folder.get(), inner, depth + 1);
      }
    }
  }

  // A link named as a bundle: taken where the link rule follows it (and every link after it). One
  // leading nowhere is left out too, and said to be.
  void linkedBundle(const fs::path& path) {
    std::string why;
    const UniqueFd folder = openFolder(path, MissingFolders::Refuse, 0700, &why);
    if (!folder) {
      leftOut(path, errno == ENOENT ? "it is a link that leads nowhere: " + why : why);
      return;
    }
    if (first(bundles, folder.get())) found.push_back(path);
  }

  // Deeper than any installation nests its bundles; a loop of folders ends here too.
  static constexpr int kDeepest = 32;
};

}  // namespace

// The cheap checks, which start nothing: the library is walked as the kernel walks it, every link
// on the way under the link rule, and it and every folder on the way and above it must be the
// user's or root's and writable by nobody else (a sticky folder on the way may be writable by
// all): whoever else could write there could put their code in its place. Its dynamic section must
// name nothing the loader would act on before anything of it could be judged.
std::optional<JudgedFile> judgeBundle(const fs::path& bundle, std::string& why) {
  const fs::path binary = bundleBinaryPath(bundle);
  std::string reason;
  const UniqueFd fd(openRegularFile(binary, &reason, PathTrust::Installed));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    if (errno == ENOENT)
      why = "it has no library " + printablePath(binary);
    else if (errno == EPERM)
      why = reason;
    else
      why = "its library " + printablePath(binary) + " can't be opened: " + reason;
    return std::nullopt;
  }
  std::string elf;
  if (!readDynamicNames(fd.get(), elf)) {
    why = "its library " + printablePath(binary) + ": " + elf;
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(binary, ec);
  return JudgedFile{(ec ? binary : absolute).string(), stampOf(st)};
}

PluginInfo infoFromRecord(OfxPlugin* record) {
  PluginInfo info;
  info.identifier = record->pluginIdentifier;
  info.versionMajor = std::int32_t(record->pluginVersionMajor);
  info.versionMinor = std::int32_t(record->pluginVersionMinor);
  info.pluginApi = record->pluginApi;
  info.apiVersion = record->apiVersion;
  info.plugin = record;
  return info;
}

std::vector<OfxPlugin*> builtinPlugins() { return builtins::plugins(); }

// ---- discovery

std::vector<fs::path> defaultOfxSearchPaths() {
  std::vector<fs::path> paths;
  const char* env = std::getenv("OFX_PLUGIN_PATH");
  std::string list = env ? env : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) paths.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  paths.push_back(systemFolder(kSystemPluginFolder));
  return paths;
}

const char* ofxBinaryArchDir() { return "Linux-x86-64"; }

std::vector<fs::path> findOfxBundles(const std::vector<fs::path>& roots, std::vector<std::string>* errors) {
  BundleSearch search;
  search.errors = errors;
  for (const fs::path& root : roots) search.root(root);
  return std::move(search.found);
}

fs::path bundleBinaryPath(const fs::path& bundle) {
  // The path may end in a separator; the bundle's own name is then the last non-empty part.
  fs::path folder = bundle.has_filename() ? bundle : bundle.parent_path();
  return bundle / "Contents" / ofxBinaryArchDir() / folder.filename().stem();
}

// ---- libraries

SharedLibrary::~SharedLibrary() { close(); }

bool SharedLibrary::open(const JudgedLibrary& judged, std::string* error) {
  close();
  std::string why;
  void* loaded = nullptr;
  if (!loadJudged(judged, RTLD_NOW | RTLD_LOCAL, loaded, why)) {
    if (error) *error = "dlopen failed: " + why;
    return false;
  }
  handle = loaded;
  path = judged.library.path;
  return true;
}

void* SharedLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

void SharedLibrary::close() {
  // Its ranges may hold another library's code once it is unloaded.
  crashtrail::unmarkBundleCode(codeMark);
  codeMark = 0;
  if (handle != nullptr) ::dlclose(handle);
  handle = nullptr;
  path.clear();
}

// ---- the registry

PluginRegistry::~PluginRegistry() { closeLibraries(); }

void PluginRegistry::closeLibraries() {
  while (!libraries.empty()) libraries.pop_back();
}

namespace {

std::string identityText(const FileStamp& stamp) {
  // As crashtrail::libraryIdentity gives it, which the crash records keep.
  return std::to_string(stamp.dev) + " " + std::to_string(stamp.ino) + " " + std::to_string(stamp.size) + " " +
         std::to_string(stamp.mtimeNs / 1000000000) + "." + std::to_string(stamp.mtimeNs % 1000000000);
}

// Kept between runs at the most: far more bundles than any machine holds.
constexpr std::size_t kMostKept = 4096;

}  // namespace

void PluginRegistry::scan(const std::vector<fs::path>& roots) {
  plugins.clear();
  errors.clear();
  leftOut.clear();
  crashedBundles.clear();
  {
    std::lock_guard<std::mutex> lock(holdersMutex_);
    holders_.clear();
  }
  closeLibraries();
  opened_.clear();
  process_ = {};
  searched = 0;
  const std::vector<fs::path> bundles = findOfxBundles(roots, &errors);
  const crashtrail::BundleRecords crashRecords;
  LoaderJudge judge;
  std::string damaged;
  std::optional<SearchRecords> kept = readSearchRecords(&damaged);
  if (!damaged.empty()) errors.push_back(damaged + "; every bundle is searched again");
  // A search that hands the bundles no host (OfxSetHost) hears other answers from some.
  const std::string environment = searchEnvironment() + (host != nullptr ? " host" : " no host");
  // Kept answers hold while what they depend on beside their own files does.
  const bool keptHolds = kept && kept->environment == environment && !judge.changed(kept->process);

  struct Found {
    fs::path bundle;
    JudgedFile library;
    const SearchedBundle* kept = nullptr;
    std::size_t searchedAt = 0;
  };
  std::vector<Found> found;
  std::vector<BundleToSearch> toSearch;
  for (const fs::path& bundle : bundles) {
    // Shown only when something is said of it: showing a path costs more than judging it.
    const auto where = [&bundle] { return printablePath(bundle); };
    // Judged before anything of it is started: the search runs the library's own code at once.
    std::string why;
    const std::optional<JudgedFile> library = judgeBundle(bundle, why);
    if (!library) {
      errors.push_back(where() + ": left out: " + why);
      leftOut.push_back({bundle, why, LeftOutKind::Distrusted, {}});
      continue;
    }
    // A library that took this process down when it was loaded here is left out until its record
    // is cleared or another file takes its place.
    if (std::string crashed = crashRecords.holdBack(identityText(library->stamp)); !crashed.empty()) {
      crashtrail::sayBundleLeftOut(where() + ": left out: " + crashed);
      errors.push_back(where() + ": left out: " + crashed);
      leftOut.push_back({bundle, crashed, LeftOutKind::CrashRecord, {}});
      crashedBundles.push_back({bundle, std::move(crashed), LeftOutKind::CrashRecord, {}});
      continue;
    }
    judge.judged(library->path, library->stamp);
    // What was judged is what the search loads: another file there by then is refused.
    atRaceMoment(RaceMoment::LibraryJudged, -1, library->path);
    Found entry{bundle, *library, nullptr, 0};
    if (keptHolds)
      for (const SearchedBundle& record : kept->bundles)
        if (record.library == library->stamp && !judge.changed(record.closure)) {
          entry.kept = &record;
          break;
        }
    if (entry.kept == nullptr) {
      entry.searchedAt = toSearch.size();
      toSearch.push_back({bundle.string(), library->path, library->stamp});
    }
    found.push_back(std::move(entry));
  }
  SearchRun run = searchBundles(toSearch, host != nullptr, judge);
  searched = toSearch.size();
  if (run.failure) {
    const std::string line = "the plug-in search can't run: " + *run.failure;
    crashtrail::sayBundleLeftOut(line);
    errors.push_back(line);
  }
  process_ = !toSearch.empty() ? run.process : (kept ? kept->process : LoadClosure{});

  SearchRecords keep;
  keep.environment = environment;
  keep.process = process_;
  for (const Found& entry : found) {
    SearchedBundle searchedBundle = entry.kept != nullptr ? *entry.kept : run.bundles[entry.searchedAt];
    searchedBundle.bundle = entry.bundle.string();
    searchedBundle.binary = entry.library.path;
    adopt(entry.bundle, searchedBundle);
    // A search stopped from outside, or one that could not run, is not an answer to keep.
    if (searchedBundle.fault != SearchFault::Stopped) keep.bundles.push_back(std::move(searchedBundle));
  }
  // What was searched before and not met this time is kept as well (another folder list finds it
  // again), while its library is still there.
  if (kept)
    for (const SearchedBundle& record : kept->bundles) {
      if (keep.bundles.size() >= kMostKept) break;
      const bool met = std::any_of(keep.bundles.begin(), keep.bundles.end(),
                                   [&](const SearchedBundle& b) { return b.library == record.library; });
      struct stat st;
      if (!met && keptHolds && ::stat(record.binary.c_str(), &st) == 0) keep.bundles.push_back(record);
    }
  if (!toSearch.empty() || !damaged.empty() || (kept && !keptHolds)) {
    std::string why;
    if (!writeSearchRecords(keep, &why) && trustedSupportDirectory())
      errors.push_back("the plug-in search's answers can't be kept: " + why);
  }
}

void PluginRegistry::adopt(const fs::path& bundle, const SearchedBundle& searchedBundle) {
  const auto where = [&bundle] { return printablePath(bundle); };
  if (searchedBundle.fault != SearchFault::None) {
    const std::string line = where() + ": left out: " + searchedBundle.why;
    errors.push_back(line);
    if (searchedBundle.fault == SearchFault::Refused) {
      leftOut.push_back({bundle, searchedBundle.why, LeftOutKind::Distrusted, searchedBundle.named});
      return;
    }
    crashtrail::sayBundleLeftOut(line);
    leftOut.push_back(
        {bundle, searchedBundle.why, LeftOutKind::SearchFault, searchedBundle.named, searchedBundle.fault});
    crashedBundles.push_back(leftOut.back());
    return;
  }
  for (const std::string& error : searchedBundle.errors) errors.push_back(where() + ": " + error);
  Opened& opened = opened_[searchedBundle.binary];
  opened.judged.library = {searchedBundle.binary, searchedBundle.library};
  opened.judged.closure = searchedBundle.closure;
  opened.judged.process = process_;
  for (const SearchedPlugin& p : searchedBundle.plugins) {
    PluginInfo info;
    info.identifier = p.identifier;
    info.versionMajor = p.versionMajor;
    info.versionMinor = p.versionMinor;
    info.pluginApi = p.pluginApi;
    info.apiVersion = p.apiVersion;
    info.bundle = bundle;
    info.binary = bundleBinaryPath(bundle);
    info.index = p.index;
    info.setHostExported = searchedBundle.setHostExported;
    info.label = p.label.empty() ? p.identifier : p.label;
    info.grouping = p.grouping;
    info.description = p.description;
    info.contexts = p.contexts;
    info.searchError = p.loadError;
    plugins.push_back(std::move(info));
  }
}

OfxPlugin* PluginRegistry::recordOf(const PluginInfo& info, std::string* whyOut) {
  if (info.plugin != nullptr) return info.plugin;
  std::string ignored;
  std::string& why = whyOut != nullptr ? *whyOut : ignored;
  std::error_code ec;
  const fs::path absolute = fs::absolute(info.binary, ec);
  const auto found = opened_.find((ec ? info.binary : absolute).string());
  if (found == opened_.end()) {
    why = "its library was not judged by the plug-in search";
    return nullptr;
  }
  Opened& opened = found->second;
  if (!opened.failure.empty()) {
    why = opened.failure;
    return nullptr;
  }
  const std::string identity = identityText(opened.judged.library.stamp);
  // Opening and asking the library run its own code here: a crash leaves the bundle named.
  crashtrail::BundleOpening opening(info.bundle.string(), identity, "dlopen");
  if (opened.library == nullptr) {
    const auto fail = [&](std::string text) {
      opened.failure = std::move(text);
      why = opened.failure;
      return nullptr;
    };
    auto library = std::make_unique<SharedLibrary>();
    std::string error;
    if (!library->open(opened.judged, &error)) return fail(error);
    // From here on a fault in its code is the bundle's on any thread, also one it started itself.
    library->codeMark = crashtrail::markBundleCode(library->handle, info.bundle.string(), identity);
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(library->symbol("OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(library->symbol("OfxGetPlugin"));
    if (!count || !get) return fail("missing OfxGetNumberOfPlugins/OfxGetPlugin");
    if (auto setHost = reinterpret_cast<OfxSetHostFunc>(library->symbol("OfxSetHost")); setHost && host) {
      opening.step("OfxSetHost");
      if (setHost(host) == kOfxStatFailed) return fail("OfxSetHost returned Failed (its plug-ins are not for this host)");
    }
    opening.step("OfxGetNumberOfPlugins");
    opened.count = count();
    opened.get = get;
    opened.library = library.get();
    libraries.push_back(std::move(library));
  }
  opening.step("OfxGetPlugin");
  OfxPlugin* record = info.index >= 0 && info.index < opened.count ? opened.get(info.index) : nullptr;
  if (record == nullptr || record->pluginIdentifier == nullptr || info.identifier != record->pluginIdentifier ||
      record->pluginVersionMajor != unsigned(info.versionMajor) ||
      record->pluginVersionMinor != unsigned(info.versionMinor)) {
    // The library says otherwise than it said to the search: what it says now is not what was judged.
    std::string forgotten;
    forgetSearchedBundle(info.bundle.string(), &forgotten);
    why = "its library no longer holds " + quotedName(info.identifier) + " v" + std::to_string(info.versionMajor) +
          "." + std::to_string(info.versionMinor) + " where the plug-in search found it; it is searched again at "
          "the next start";
    return nullptr;
  }
  return record;
}

void PluginRegistry::scanDefault() { scan(defaultOfxSearchPaths()); }

namespace {

// Whether the file at `path` holds `text` as a C string of its own (no identifier's character
// right before it, a zero byte after), read a piece at a time, never more than the largest
// plug-in library; the file is only read.
bool holdsText(const fs::path& path, const std::string& text) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  constexpr std::uintmax_t kMostRead = std::uintmax_t(1) << 30;
  const UniqueFd fd(openRegularFile(path));
  if (!fd || text.empty()) return false;
  const std::string wanted = text + '\0';
  const auto identifierChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  };
  // Each piece is searched with the end of the one before, so that a text across two is found,
  // and one byte more, so that the character before a text at the start of a piece is known.
  std::string window;
  bool atFileStart = true;  // whether the window begins where the file does
  std::vector<char> piece(kPiece);
  for (std::uintmax_t offset = 0; offset < kMostRead;) {
    const ssize_t n = ::pread(fd.get(), piece.data(), piece.size(), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += std::uintmax_t(n);
    window.append(piece.data(), std::size_t(n));
    for (std::size_t at = window.find(wanted); at != std::string::npos; at = window.find(wanted, at + 1))
      if (at == 0 ? atFileStart : !identifierChar(window[at - 1])) return true;
    const std::size_t kept = wanted.size();
    if (window.size() > kept) {
      window.erase(0, window.size() - kept);
      atFileStart = false;
    }
  }
  return false;
}

}  // namespace

std::optional<PluginRegistry::LeftOutBundle> PluginRegistry::leftOutHolding(
    const std::string& identifier) const {
  std::lock_guard<std::mutex> lock(holdersMutex_);
  const auto [known, fresh] = holders_.try_emplace(identifier);
  if (fresh)
    for (std::size_t i = 0; i < leftOut.size() && !known->second; ++i) {
      const std::vector<std::string>& named = leftOut[i].named;
      // What it named to the search before it was left out tells; else its library is read for it.
      if (named.empty() ? holdsText(bundleBinaryPath(leftOut[i].bundle), identifier)
                        : std::find(named.begin(), named.end(), identifier) != named.end())
        known->second = i;
    }
  if (!known->second) return std::nullopt;
  return leftOut[*known->second];
}

PluginResolution PluginRegistry::resolve(const std::string& identifier, int major, int minor) const {
  return resolveIn(plugins, identifier, major, minor);
}

PluginResolution PluginRegistry::resolveIn(const std::vector<PluginInfo>& list, const std::string& identifier,
                                           int major, int minor) {
  PluginResolution r;
  for (const PluginInfo& info : list) {
    if (info.identifier != identifier) continue;
    r.candidates.push_back(&info);
    if (info.versionMajor == major && (!r.match || info.versionMinor > r.match->versionMinor))
      r.match = &info;
  }
  if (r.match)
    r.status = r.match->versionMinor >= minor ? ResolveStatus::Ok : ResolveStatus::OlderMinor;
  else
    r.status = r.candidates.empty() ? ResolveStatus::NotInstalled : ResolveStatus::OtherMajor;
  return r;
}

// ---- the catalog

PluginCatalog::~PluginCatalog() {
  // Plug-ins are unloaded while their libraries are still open.
  hostedPlugins.clear();
  errors.clear();
  plugins.clear();
  closeLibraries();
}

PluginCatalog& PluginCatalog::shared() {
  // Never destroyed: render threads may still be inside plug-ins while the process exits.
  static PluginCatalog* catalog = [] {
    auto* made = new PluginCatalog;
    made->scanDefault();
    return made;
  }();
  return *catalog;
}

namespace {

std::atomic<CatalogReport> g_catalogReport{nullptr};

}  // namespace

void setCatalogReport(CatalogReport report) { g_catalogReport.store(report); }

void PluginCatalog::rescan(const std::vector<fs::path>& roots) {
  std::lock_guard<std::mutex> lock(mutex);
  hostedPlugins.clear();
  loadFailures_.clear();
  host = &Host::get().ofxHost;
  PluginRegistry::scan(roots);
  addBuiltins();
  if (const CatalogReport report = g_catalogReport.load())
    for (const std::string& line : errors) report(line);
}

void PluginCatalog::scan(const std::vector<fs::path>& roots) { rescan(roots); }

void PluginCatalog::scanDefault() { rescan(defaultOfxSearchPaths()); }

void PluginCatalog::addBuiltins() {
  for (OfxPlugin* record : builtinPlugins()) {
    plugins.push_back(infoFromRecord(record));
  }
}

namespace {

// Why a plug-in is not set up: the sentence for a certain record of its version crashing the host
// while it was. Empty when it may be.
std::string loadHoldBack(const PluginInfo& info) {
  crashtrail::Crash crash;
  if (!crashtrail::certainCrashOf(info.identifier, info.versionMajor, info.versionMinor, &crash) ||
      !crashtrail::whileLoading(crash))
    return {};
  return crashtrail::crashedText(crash) +
         ", so Zelvo doesn't load it until its crash report is cleared (Clear crash report, in the "
         "editor's Add Node list or the node's inspector)";
}

}  // namespace

HostedPlugin* PluginCatalog::load(const PluginInfo& info, std::string* error, bool* heldBack) {
  std::lock_guard<std::mutex> lock(mutex);
  if (heldBack) *heldBack = false;
  const auto made = hostedPlugins.find(&info);
  if (made == hostedPlugins.end() || !made->second) {
    if (std::string why = loadHoldBack(info); !why.empty()) {
      if (error) *error = std::move(why);
      if (heldBack) *heldBack = true;
      return nullptr;
    }
    if (const auto failed = loadFailures_.find(&info); failed != loadFailures_.end()) {
      if (error) *error = failed->second;
      return nullptr;
    }
  }
  std::unique_ptr<HostedPlugin>& entry = hostedPlugins[&info];
  if (!entry) {
    OfxPlugin* record = info.plugin;
    // An outside plug-in's library is opened here only now, the first time one of its plug-ins
    // is wanted.
    std::string why;
    if (record == nullptr && (record = recordOf(info, &why)) == nullptr) {
      hostedPlugins.erase(&info);
      loadFailures_[&info] = why;
      if (error) *error = why;
      return nullptr;
    }
    entry = std::make_unique<HostedPlugin>(record, info.bundle, info.setHostExported);
  }
  if (entry->loaded && entry->descriptor && entry->loadError.empty()) return entry.get();
  if (error) *error = entry->loadError.empty() ? "plugin failed to load" : entry->loadError;
  return nullptr;
}

std::string PluginCatalog::holdBackText(const PluginInfo& info, HoldBack holding) const {
  std::string text = loadHoldBack(info);
  crashtrail::Crash crash;
  if (text.empty() && holding == HoldBack::AnyCrash &&
      crashtrail::certainCrashOf(info.identifier, info.versionMajor, info.versionMinor, &crash))
    text = crashtrail::editorHoldBackText(crash);
  return text;
}

PluginResolution PluginCatalog::resolve(const std::string& identifier, int major, int minor,
                                        HoldBack holding) const {
  PluginResolution found = PluginRegistry::resolve(identifier, major, minor);
  // Held back is what load would refuse, a version with a record that this process has not made;
  // or what the editor leaves out, any version with a certain record.
  const auto heldBack = [this, holding](const PluginInfo& info) {
    if (holding == HoldBack::AnyCrash)
      return crashtrail::certainCrashOf(info.identifier, info.versionMajor, info.versionMinor);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (const auto made = hostedPlugins.find(&info); made != hostedPlugins.end() && made->second) return false;
    }
    return !loadHoldBack(info).empty();
  };
  if (found.match == nullptr || !heldBack(*found.match)) return found;
  const PluginInfo* runs = nullptr;
  for (const PluginInfo* candidate : found.candidates)
    if (candidate->versionMajor == major && candidate != found.match &&
        (runs == nullptr || candidate->versionMinor > runs->versionMinor) && !heldBack(*candidate))
      runs = candidate;
  if (runs == nullptr) return found;
  found.heldBackNewer = found.match;
  found.match = runs;
  found.status = runs->versionMinor >= minor ? ResolveStatus::Ok : ResolveStatus::OlderMinor;
  return found;
}

HostedPlugin* PluginCatalog::hosted(const PluginInfo& info) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = hostedPlugins.find(&info);
  return it == hostedPlugins.end() ? nullptr : it->second.get();
}

}  // namespace nuvrel
