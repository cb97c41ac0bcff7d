// The plug-in search over 240 bundles, against the peer: the same bundles loaded in one process
// with no judge and no search process (open, ask for the plug-in, close). Each bundle holds one
// plug-in that loads and describes itself. The search runs as it runs at a start: first with
// nothing kept (every bundle judged, opened, asked and described in the search process), then with
// what the last one kept and nothing changed (each bundle's files looked at, no process started).
// A second pair does the first search of bundles laid out as real ones are, each needing a library
// of its own from Contents/Libraries through a RUNPATH whose first folder is missing.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/trust/LoaderGate.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/ofxhost/search/PluginSearch.h"
#include "engine/ofxhost/search/SearchRecords.h"
#include "engine/trust/SupportDirectory.h"
#include "tests/support/TestLibraries.h"

namespace nuvrel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 240;

constexpr const char* kPluginSource = R"(struct Plugin { const char* api; int apiVersion; const char* id; unsigned major, minor;
                void (*setHost)(void*); int (*mainEntry)(const char*, const void*, void*, void*); };
static void setHost(void* host) { (void)host; }
static int mainEntry(const char* a, const void* b, void* c, void* d) { (void)a; (void)b; (void)c; (void)d; return 0; }
static struct Plugin plugin = {"OfxImageEffectPluginAPI", 1, "com.zelvo.bench.Scan", 1, 0, setHost, mainEntry};
int OfxGetNumberOfPlugins(void) { return 1; }
struct Plugin* OfxGetPlugin(int n) { return n == 0 ? &plugin : 0; }
)";

// The bundles, made once a run below a folder of the run's own, with a HOME of its own where the
// search keeps its answers; empty when no compiler built them.
struct Bundles {
  fs::path root;
  std::vector<fs::path> binaries;
  explicit Bundles(bool pulling) {
    std::string pattern = (fs::temp_directory_path() / "zelvo-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    const fs::path made = root / "made";
    const fs::path dep = made / "Contents/Libraries/libscandep.so";
    const fs::path binary = made / "Contents/Linux-x86-64/Scan.ofx";
    std::vector<std::string> flags;
    if (pulling) {
      if (!testsupport::buildFromC(dep, "int scan_dep(void) { return 1; }\n", {"-Wl,-soname,libscandep.so"})) return;
      flags = {"-L" + dep.parent_path().string(), "-lscandep", "-Wl,-rpath,$ORIGIN/../Missing:$ORIGIN/../Libraries",
               "-Wl,--enable-new-dtags"};
    }
    if (!testsupport::buildFromC(binary, kPluginSource, flags)) return;
    for (int i = 0; i < kBundles; ++i) {
      const fs::path bundle = root / "plugins" / ("Scan" + std::to_string(i) + ".ofx.bundle");
      fs::create_directories(bundle);
      fs::copy(made / "Contents", bundle / "Contents", fs::copy_options::recursive);
      fs::rename(bundle / "Contents/Linux-x86-64/Scan.ofx", bundleBinaryPath(bundle));
      binaries.push_back(bundleBinaryPath(bundle));
    }
    fs::create_directories(root / "home");
  }
  ~Bundles() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  bool made() const { return binaries.size() == std::size_t(kBundles); }
};

// The search of the bundles in a catalog, as a start makes it; `fresh`: with nothing kept.
void search(const Bundles& bundles, bool fresh) {
  ::setenv("HOME", (bundles.root / "home").c_str(), 1);
  if (fresh) {
    std::error_code ignored;
    fs::remove(quenmarkSupportDirectory() / kSearchRecordsName, ignored);
  }
  PluginCatalog catalog;
  catalog.scan({bundles.root / "plugins"});
  benchmark::DoNotOptimize(catalog.plugins.size());
}

// The peer: every bundle's library opened in this process, asked for its plug-in, and closed.
void loadEach(const Bundles& bundles) {
  for (const fs::path& binary : bundles.binaries) {
    void* handle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    if (auto get = reinterpret_cast<void* (*)(int)>(::dlsym(handle, "OfxGetPlugin"))) benchmark::DoNotOptimize(get(0));
    ::dlclose(handle);
  }
}

bool ready(benchmark::State& state, const Bundles& bundles) {
  setSearchEngine(std::string(ZELVO_SEARCH_ENGINE));
  setSearchHelperFolder(fs::path(std::string(ZELVO_SEARCH_ENGINE)).parent_path());
  if (bundles.made()) return true;
  state.SkipWithError("no C compiler built the bundles");
  return false;
}

void PluginSearchFirstAgainstLoadingEach(benchmark::State& state) {
  static const Bundles bundles(false);
  if (!ready(state, bundles)) return;
  pairedRun(state, "loaded", [&] { search(bundles, true); }, [&] { loadEach(bundles); }, "first_search");
}
BENCHMARK(PluginSearchFirstAgainstLoadingEach)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void PluginSearchUnchangedAgainstLoadingEach(benchmark::State& state) {
  static const Bundles bundles(false);
  if (!ready(state, bundles)) return;
  search(bundles, true);
  pairedRun(state, "loaded", [&] { search(bundles, false); }, [&] { loadEach(bundles); }, "unchanged_search");
}
BENCHMARK(PluginSearchUnchangedAgainstLoadingEach)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void PluginSearchOfPullingBundlesAgainstLoadingEach(benchmark::State& state) {
  static const Bundles bundles(true);
  if (!ready(state, bundles)) return;
  pairedRun(state, "loaded", [&] { search(bundles, true); }, [&] { loadEach(bundles); }, "first_search");
}
BENCHMARK(PluginSearchOfPullingBundlesAgainstLoadingEach)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel::bench
