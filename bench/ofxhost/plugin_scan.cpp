// The plug-in search over 240 bundles laid out as real ones are, each needing a library of its own
// from Contents/Libraries through a RUNPATH whose first folder is missing: the search with the
// judge of what each bundle pulls in, against the peer, the same bundles loaded without any judge
// (open, look up the entry point, close). The ratio is what judging adds to loading alone; the
// same program built on an earlier judge gives the scan's time to compare ("judged_ms").

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "tests/support/TestLibraries.h"

namespace nuvrel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 240;

// The bundles, made once a run below a folder of the run's own; empty when no compiler built them.
struct Bundles {
  fs::path root;
  std::vector<fs::path> binaries;
  Bundles() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    const fs::path made = root / "made";
    const fs::path dep = made / "Contents/Libraries/libscandep.so";
    const fs::path binary = made / "Contents/Linux-x86-64/Scan.ofx";
    if (!testsupport::buildFromC(dep, "int scan_dep(void) { return 1; }\n", {"-Wl,-soname,libscandep.so"}) ||
        !testsupport::buildFromC(
            binary,
            "int OfxGetNumberOfPlugins(void) { return 0; }\n"
            "void* OfxGetPlugin(int n) { (void)n; return 0; }\n",
            {"-L" + dep.parent_path().string(), "-lscandep",
             "-Wl,-rpath,$ORIGIN/../Missing:$ORIGIN/../Libraries", "-Wl,--enable-new-dtags"}))
      return;
    for (int i = 0; i < kBundles; ++i) {
      const fs::path bundle = root / "plugins" / ("Scan" + std::to_string(i) + ".ofx.bundle");
      fs::create_directories(bundle);
      fs::copy(made / "Contents", bundle / "Contents", fs::copy_options::recursive);
      fs::rename(bundle / "Contents/Linux-x86-64/Scan.ofx", bundleBinaryPath(bundle));
      binaries.push_back(bundleBinaryPath(bundle));
    }
  }
  ~Bundles() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

void PluginScanJudgedAgainstUnjudged(benchmark::State& state) {
  static const Bundles bundles;
  if (bundles.binaries.size() != std::size_t(kBundles)) {
    state.SkipWithError("no C compiler built the bundles");
    return;
  }
  pairedRun(
      state, "unjudged",
      [&] {
        PluginRegistry registry;
        registry.scan({bundles.root / "plugins"});
        benchmark::DoNotOptimize(registry.errors.size());
      },
      [&] {
        for (const fs::path& binary : bundles.binaries) {
          void* handle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (handle == nullptr) continue;
          benchmark::DoNotOptimize(::dlsym(handle, "OfxGetPlugin"));
          ::dlclose(handle);
        }
      },
      "judged");
}
BENCHMARK(PluginScanJudgedAgainstUnjudged)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel::bench
