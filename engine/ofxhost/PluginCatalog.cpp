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
#include "engine/crashtrail/CrashSummary.h"
#include "engine/model/FolderReach.h"
#include "engine/model/LibraryTrust.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/Host.h"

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

// Why the library of `bundle` may not run in this process, or nothing: it is walked as the kernel
// walks it, every link on the way under the link rule, and the library itself and every folder on
// the way and above it must be the user's or root's and writable by nobody else (a sticky folder on
// the way may be writable by all). Whoever else could write there could put their code in its place.
// What the loader would map for it, and every folder it would look into, are judged alike.
std::optional<std::string> bundleDistrust(const fs::path& bundle, LoaderJudgements* judgements) {
  std::string why;
  const UniqueFd fd(openRegularFile(bundleBinaryPath(bundle), &why, PathTrust::Installed));
  if (fd) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(bundleBinaryPath(bundle), ec);
    return pulledInCodeDistrust(ec ? bundleBinaryPath(bundle) : absolute, judgements);
  }
  if (errno == ENOENT) return "it has no library " + printablePath(bundleBinaryPath(bundle));
  if (errno == EPERM) return why;
  return "its library " + printablePath(bundleBinaryPath(bundle)) + " can't be opened: " + why;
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
  paths.emplace_back(kSystemPluginFolder);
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

namespace {

// The bundles' libraries as the loader is asked about them.
std::vector<fs::path> absoluteBinaries(const std::vector<fs::path>& bundles) {
  std::vector<fs::path> binaries;
  for (const fs::path& bundle : bundles) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(bundleBinaryPath(bundle), ec);
    binaries.push_back(ec ? bundleBinaryPath(bundle) : absolute);
  }
  return binaries;
}

}  // namespace

// ---- libraries

SharedLibrary::~SharedLibrary() { close(); }

bool SharedLibrary::open(const fs::path& file, std::string* error) {
  close();
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  // Loaded as the file judged, through the folder it was judged in.
  JudgedLoad load;
  std::string why;
  if (!loadJudged(absolute, RTLD_NOW | RTLD_LOCAL, load, why)) {
    if (error) *error = "dlopen failed: " + why;
    return false;
  }
  handle = load.handle;
  folder = load.folder;
  path = absolute;
  return true;
}

void* SharedLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

void SharedLibrary::close() {
  JudgedLoad load{handle, folder};
  unloadJudged(load);
  handle = nullptr;
  folder = -1;
  path.clear();
}

// ---- the registry

PluginRegistry::~PluginRegistry() { closeLibraries(); }

void PluginRegistry::closeLibraries() {
  while (!libraries.empty()) libraries.pop_back();
}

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
  const std::vector<fs::path> bundles = findOfxBundles(roots, &errors);
  const crashtrail::BundleRecords crashRecords;
  // Each folder the loader looks into is judged once a scan, and it is asked about every bundle
  // at the start, several at a time.
  LoaderJudgements judgements;
  judgements.prepare(absoluteBinaries(bundles));
  for (const fs::path& bundle : bundles) {
    const std::string where = printablePath(bundle);
    // Judged before anything of it is loaded: loading runs the library's own code at once. What
    // passed can change only by the hand of the user or root, so the path loads what was judged.
    if (const std::optional<std::string> distrust = bundleDistrust(bundle, &judgements)) {
      errors.push_back(where + ": left out: " + *distrust);
      leftOut.push_back({bundle, *distrust});
      continue;
    }
    // Opening and asking the library run its own code: a crash there leaves the bundle named.
    const std::string identity = crashtrail::libraryIdentity(bundleBinaryPath(bundle));
    if (std::string crashed = crashRecords.holdBack(bundle.string(), identity); !crashed.empty()) {
      crashtrail::sayBundleLeftOut(where + ": left out: " + crashed);
      errors.push_back(where + ": left out: " + crashed);
      leftOut.push_back({bundle, crashed});
      crashedBundles.push_back({bundle, std::move(crashed)});
      continue;
    }
    crashtrail::BundleOpening opening(bundle.string(), identity, "dlopen");
    auto library = std::make_unique<SharedLibrary>();
    std::string openError;
    if (!library->open(bundleBinaryPath(bundle), &openError)) {
      errors.push_back(where + ": " + openError);
      continue;
    }
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(library->symbol("OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(library->symbol("OfxGetPlugin"));
    if (!count || !get) {
      errors.push_back(where + ": missing OfxGetNumberOfPlugins/OfxGetPlugin");
      continue;
    }
    bool exported = false;
    if (auto setHost = reinterpret_cast<OfxSetHostFunc>(library->symbol("OfxSetHost")); setHost && host) {
      exported = true;
      opening.step("OfxSetHost");
      if (setHost(host) == kOfxStatFailed) {
        errors.push_back(where + ": OfxSetHost returned Failed (its plug-ins are not for this host)");
        continue;
      }
    }
    std::size_t before = plugins.size();
    opening.step("OfxGetNumberOfPlugins");
    int n = count();
    opening.step("OfxGetPlugin");
    for (int i = 0; i < n; ++i) {
      OfxPlugin* record = get(i);
      if (!record || !record->pluginApi || !record->pluginIdentifier) continue;
      if (std::string(record->pluginApi) != kOfxImageEffectPluginApi) {
        errors.push_back(where + ": skipping non image-effect plugin " + record->pluginIdentifier);
        continue;
      }
      PluginInfo info = infoFromRecord(record);
      info.bundle = bundle;
      info.binary = bundleBinaryPath(bundle);
      info.index = i;
      info.setHostExported = exported;
      plugins.push_back(std::move(info));
    }
    if (plugins.size() > before) libraries.push_back(std::move(library));
  }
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
    for (std::size_t i = 0; i < leftOut.size() && !known->second; ++i)
      if (holdsText(bundleBinaryPath(leftOut[i].bundle), identifier)) known->second = i;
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
  const auto made = hostedPlugins.find(info.plugin);
  if (made == hostedPlugins.end() || !made->second) {
    if (std::string why = loadHoldBack(info); !why.empty()) {
      if (error) *error = std::move(why);
      if (heldBack) *heldBack = true;
      return nullptr;
    }
  }
  std::unique_ptr<HostedPlugin>& entry = hostedPlugins[info.plugin];
  if (!entry) entry = std::make_unique<HostedPlugin>(info.plugin, info.bundle, info.setHostExported);
  if (entry->loaded && entry->descriptor && entry->loadError.empty()) return entry.get();
  if (error) *error = entry->loadError.empty() ? "plugin failed to load" : entry->loadError;
  return nullptr;
}

HostedPlugin* PluginCatalog::hosted(const PluginInfo& info) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = hostedPlugins.find(info.plugin);
  return it == hostedPlugins.end() ? nullptr : it->second.get();
}

}  // namespace nuvrel
