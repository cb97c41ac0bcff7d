#include "engine/ofxhost/PluginCatalog.h"

#include <dlfcn.h>

#include <cstdlib>
#include <set>
#include <system_error>

#include "engine/builtins/Builtins.h"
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

// Appends the bundles under one root; the walk of a root ends at the first error it reports.
void collectBundles(const fs::path& root, std::set<fs::path>& seen, std::vector<fs::path>& found) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    bool directory = it->is_directory(typeError);  // follows a symbolic link to a folder
    if (typeError || !directory || !isBundleName(it->path().filename().string())) continue;
    std::error_code canonicalError;
    fs::path canonical = fs::weakly_canonical(it->path(), canonicalError);
    if (canonicalError) canonical = it->path();
    if (seen.insert(canonical).second) found.push_back(it->path());
  }
}

}  // namespace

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

std::vector<fs::path> findOfxBundles(const std::vector<fs::path>& roots) {
  std::set<fs::path> seen;
  std::vector<fs::path> found;
  for (const fs::path& root : roots) collectBundles(root, seen, found);
  return found;
}

fs::path bundleBinaryPath(const fs::path& bundle) {
  // The path may end in a separator; the bundle's own name is then the last non-empty part.
  fs::path folder = bundle.has_filename() ? bundle : bundle.parent_path();
  return bundle / "Contents" / ofxBinaryArchDir() / folder.filename().stem();
}

// ---- libraries

SharedLibrary::~SharedLibrary() { close(); }

bool SharedLibrary::open(const fs::path& file, std::string* error) {
  close();
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  void* opened = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!opened) {
    if (error) {
      const char* text = dlerror();
      *error = std::string("dlopen failed: ") + (text ? text : "unknown error");
    }
    return false;
  }
  handle = opened;
  path = absolute;
  return true;
}

void* SharedLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

void SharedLibrary::close() {
  if (handle) dlclose(handle);
  handle = nullptr;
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
  closeLibraries();
  for (const fs::path& bundle : findOfxBundles(roots)) {
    const std::string where = printablePath(bundle);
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
      if (setHost(host) == kOfxStatFailed) {
        errors.push_back(where + ": OfxSetHost returned Failed (its plug-ins are not for this host)");
        continue;
      }
    }
    std::size_t before = plugins.size();
    int n = count();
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

void PluginCatalog::rescan(const std::vector<fs::path>& roots) {
  std::lock_guard<std::mutex> lock(mutex);
  hostedPlugins.clear();
  host = &Host::get().ofxHost;
  PluginRegistry::scan(roots);
  addBuiltins();
}

void PluginCatalog::scan(const std::vector<fs::path>& roots) { rescan(roots); }

void PluginCatalog::scanDefault() { rescan(defaultOfxSearchPaths()); }

void PluginCatalog::addBuiltins() {
  for (OfxPlugin* record : builtinPlugins()) {
    plugins.push_back(infoFromRecord(record));
  }
}

HostedPlugin* PluginCatalog::load(const PluginInfo& info, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex);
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
