// What the judge of pulled-in code takes as what a load maps (the search process's load, stopped
// before any code of it runs), against what a real load maps: a program of its own, started afresh
// with the same LD_LIBRARY_PATH, dlopens the library and names every object in the process
// (dl_iterate_phdr). The layouts are built here with the linker's own flags, one of each way the
// loader finds a library. And what the loader would map from a folder another user may write to
// keeps the library out, for every caller, as root and as a second user.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/trust/FolderReach.h"
#include "engine/trust/LibraryTrust.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/PluginTrustWorld.h"
#include "tests/support/SearchProcessFor.h"
#include "tests/support/TestLibraries.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace {

namespace fs = std::filesystem;
using nuvrel::testsupport::answerAs;
using nuvrel::testsupport::buildFromC;
using nuvrel::testsupport::kSecondUser;
using nuvrel::testsupport::outputOf;
using nuvrel::testsupport::searchedCapabilityFolder;
using nuvrel::testsupport::testCompiler;

constexpr const char* kLibrarySource = "int zelvo_test_value(void) { return 1; }\n";

// Loads the library named first and prints every object the process then holds, one a line.
constexpr const char* kProbeSource = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
static int each(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size; (void)data;
  if (info->dlpi_name != 0 && info->dlpi_name[0] != 0) printf("%s\n", info->dlpi_name);
  return 0;
}
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  if (argv[1][0] != '-' && dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == 0) { printf("failed: %s\n", dlerror()); return 1; }
  dl_iterate_phdr(each, 0);
  return 0;
}
)";

using Identity = std::pair<dev_t, ino_t>;

// The files of `paths` that exist, by identity, each with a path that names it.
std::map<Identity, std::string> identities(const std::vector<std::string>& paths) {
  std::map<Identity, std::string> files;
  for (const std::string& path : paths) {
    struct stat st;
    if (path.find('/') != std::string::npos && ::stat(path.c_str(), &st) == 0)
      files.emplace(Identity{st.st_dev, st.st_ino}, path);
  }
  return files;
}

struct Layout {
  const char* what;
  // Builds the libraries below `root`; the library to load.
  std::function<fs::path(const fs::path& root)> build;
  const char* libraryPath;  // LD_LIBRARY_PATH below the root; null: none
};

fs::path lib(const fs::path& at, std::vector<std::string> flags) {
  EXPECT_TRUE(buildFromC(at, kLibrarySource, flags)) << at;
  return at;
}
std::string soname(const std::string& name) { return "-Wl,-soname," + name; }
std::string rpath(const std::string& folders) { return "-Wl,-rpath," + folders; }

std::vector<Layout> layouts() {
  return {
      {"a library needed by name, found through RUNPATH",
       [](const fs::path& r) {
         lib(r / "lib/liba.so", {soname("liba.so")});
         return lib(r / "bin/main.so",
                    {"-L" + (r / "lib").string(), "-la", rpath("$ORIGIN/../lib"), "-Wl,--enable-new-dtags"});
       },
       nullptr},
      {"a library needed with a slash",
       [](const fs::path& r) {
         const fs::path needed = lib(r / "lib/libslash.so", {});
         return lib(r / "bin/main.so", {needed.string()});
       },
       nullptr},
      {"a library needed as $ORIGIN/../Libraries/libx.so",
       [](const fs::path& r) {
         const fs::path needed = lib(r / "Libraries/libx.so", {soname("$ORIGIN/../Libraries/libx.so")});
         return lib(r / "bin/main.so", {needed.string()});
       },
       nullptr},
      {"RPATH passed down to what the library needs",
       [](const fs::path& r) {
         lib(r / "r/libq.so", {soname("libq.so")});
         lib(r / "r/libp.so", {soname("libp.so"), "-L" + (r / "r").string(), "-lq"});
         return lib(r / "bin/main.so",
                    {"-L" + (r / "r").string(), "-lp", "-Wl,-rpath-link," + (r / "r").string(),
                     rpath("$ORIGIN/../r"), "-Wl,--disable-new-dtags"});
       },
       nullptr},
      {"RUNPATH not passed down: what the library needs comes from LD_LIBRARY_PATH",
       [](const fs::path& r) {
         lib(r / "r/libq.so", {soname("libq.so")});
         lib(r / "other/libq.so", {soname("libq.so")});
         lib(r / "r/libp.so", {soname("libp.so"), "-L" + (r / "r").string(), "-lq"});
         return lib(r / "bin/main.so",
                    {"-L" + (r / "r").string(), "-lp", "-Wl,-rpath-link," + (r / "r").string(),
                     rpath("$ORIGIN/../r"), "-Wl,--enable-new-dtags"});
       },
       "other"},
      {"a library found through LD_LIBRARY_PATH",
       [](const fs::path& r) {
         lib(r / "env/libl.so", {soname("libl.so")});
         return lib(r / "bin/main.so", {"-L" + (r / "env").string(), "-ll"});
       },
       "env"},
      {"a copy in the capability folder the loader prefers",
       [](const fs::path& r) {
         lib(r / "h/libh.so", {soname("libh.so")});
         const std::string inner = searchedCapabilityFolder();
         if (!inner.empty()) lib(r / "h/glibc-hwcaps" / inner / "libh.so", {soname("libh.so")});
         return lib(r / "bin/main.so", {"-L" + (r / "h").string(), "-lh", rpath("$ORIGIN/../h")});
       },
       nullptr},
      {"a missing folder first in RUNPATH",
       [](const fs::path& r) {
         lib(r / "lib/liba.so", {soname("liba.so")});
         return lib(r / "bin/main.so",
                    {"-L" + (r / "lib").string(), "-la", rpath("$ORIGIN/../missing:$ORIGIN/../lib")});
       },
       nullptr},
      {"an auxiliary library of a library needed",
       [](const fs::path& r) {
         lib(r / "lib/libaux.so", {soname("libaux.so")});
         lib(r / "lib/libwith.so", {soname("libwith.so"), "-Wl,--auxiliary=libaux.so", rpath("$ORIGIN")});
         return lib(r / "bin/main.so", {"-L" + (r / "lib").string(), "-lwith", rpath("$ORIGIN/../lib")});
       },
       nullptr},
      {"an auxiliary library of the library itself",
       [](const fs::path& r) {
         lib(r / "lib/libaux.so", {soname("libaux.so")});
         lib(r / "lib/liba.so", {soname("liba.so")});
         return lib(r / "bin/main.so", {"-L" + (r / "lib").string(), "-la", "-Wl,--auxiliary=libaux.so",
                                        rpath("$ORIGIN/../lib")});
       },
       nullptr},
      {"a filter library's filtee",
       [](const fs::path& r) {
         lib(r / "lib/libfiltee.so", {soname("libfiltee.so")});
         lib(r / "lib/libfilter.so", {soname("libfilter.so"), "-Wl,--filter=libfiltee.so", rpath("$ORIGIN")});
         return lib(r / "bin/main.so", {"-L" + (r / "lib").string(), "-lfilter", rpath("$ORIGIN/../lib")});
       },
       nullptr},
      {"a library needed twice, by two paths",
       [](const fs::path& r) {
         const fs::path twice = lib(r / "lib/libt.so", {soname("$ORIGIN/../lib/libt.so")});
         lib(r / "u/libu.so", {soname("libu.so"), twice.string()});
         return lib(r / "bin/main.so",
                    {twice.string(), "-L" + (r / "u").string(), "-lu", rpath("$ORIGIN/../u")});
       },
       nullptr},
  };
}

// Every file a real load maps is in the judged closure, and the closure holds nothing else: beside
// what each process held before the load (the C library, the loader), the same files by identity.
TEST(LoaderList, TheJudgesListIsWhatARealLoadMaps) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the layouts with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path probe = scratch / "probe";
  ASSERT_TRUE(buildFromC(probe, kProbeSource, {"-ldl"}, true));
  const auto objects = [](const std::string& listed) {
    std::vector<std::string> lines;
    std::istringstream in(listed);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return identities(lines);
  };
  int index = 0;
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.what);
    const fs::path root = scratch / std::to_string(index++);
    const fs::path library = layout.build(root);
    std::vector<std::string> environment;
    if (layout.libraryPath != nullptr) {
      environment.push_back("LD_LIBRARY_PATH=" + (root / layout.libraryPath).string());
      ::setenv("LD_LIBRARY_PATH", (root / layout.libraryPath).c_str(), 1);
    }
    std::string why;
    const std::optional<nuvrel::JudgedLibrary> judged = nuvrel::judgeLibrary(library, why);
    ::unsetenv("LD_LIBRARY_PATH");
    ASSERT_TRUE(judged) << why;
    const std::string loaded = outputOf({probe.string(), library.string()}, environment);
    ASSERT_FALSE(loaded.starts_with("failed")) << loaded;
    std::map<Identity, std::string> realFiles = objects(loaded);
    for (const auto& [id, path] : objects(outputOf({probe.string(), "-"}, environment))) realFiles.erase(id);
    std::map<Identity, std::string> judgedFiles;
    for (const nuvrel::JudgedFile& file : judged->closure.files)
      judgedFiles.emplace(Identity{dev_t(file.stamp.dev), ino_t(file.stamp.ino)}, file.path);
    // What either process held before it loaded anything is taken as it stands by both.
    for (const nuvrel::JudgedFile& file : judged->process.files) {
      realFiles.erase(Identity{dev_t(file.stamp.dev), ino_t(file.stamp.ino)});
      judgedFiles.erase(Identity{dev_t(file.stamp.dev), ino_t(file.stamp.ino)});
    }
    struct stat self;
    ASSERT_EQ(::stat(library.c_str(), &self), 0);
    EXPECT_EQ(realFiles.count({self.st_dev, self.st_ino}), 1u) << loaded;
    EXPECT_EQ(judgedFiles.count({self.st_dev, self.st_ino}), 1u) << "the library itself";
    std::string missing, extra;
    for (const auto& [id, path] : realFiles)
      if (judgedFiles.count(id) == 0) missing += " " + path;
    for (const auto& [id, path] : judgedFiles)
      if (realFiles.count(id) == 0) extra += " " + path;
    EXPECT_EQ(missing, "") << "mapped by a real load, not judged";
    EXPECT_EQ(extra, "") << "judged, not mapped by a real load";
    EXPECT_GE(judgedFiles.size(), 2u) << "the library and what it pulls in";
  }
}

// A root library whose loader would map a file from a folder another user may write to, or a
// file they may write: the folder or file is opened to every user once what is there was built,
// and every caller then keeps the library out with it named; as it was, the library loads.
struct PlantedCase {
  const char* what;
  std::function<fs::path(const fs::path& root)> build;  // the library to load
  const char* opened;                                   // the folder or file opened to every user
  mode_t mode;
};

std::vector<PlantedCase> plantedCases() {
  return {
      {"a needed name holding $ORIGIN into the bundle's Libraries",
       [](const fs::path& r) {
         const fs::path needed =
             lib(r / "P.ofx.bundle/Contents/Libraries/libx.so", {soname("$ORIGIN/../Libraries/libx.so")});
         return lib(r / "P.ofx.bundle/Contents/Linux-x86-64/P.ofx", {needed.string()});
       },
       "P.ofx.bundle/Contents/Libraries", 0777},
      {"a needed name holding $ORIGIN into a folder outside the bundle",
       [](const fs::path& r) {
         const fs::path needed = lib(r / "outside/libx.so", {soname("$ORIGIN/../../../outside/libx.so")});
         return lib(r / "P.ofx.bundle/Contents/Linux-x86-64/P.ofx", {needed.string()});
       },
       "outside", 01777},
      {"an auxiliary library from a folder outside the bundle",
       [](const fs::path& r) {
         lib(r / "outside/libaux.so", {soname("libaux.so")});
         lib(r / "P.ofx.bundle/Contents/Libraries/liba.so", {soname("liba.so")});
         return lib(r / "P.ofx.bundle/Contents/Linux-x86-64/P.ofx",
                    {"-L" + (r / "P.ofx.bundle/Contents/Libraries").string(), "-la",
                     "-Wl,--auxiliary=libaux.so", rpath("$ORIGIN/../Libraries:" + (r / "outside").string())});
       },
       "outside/libaux.so", 0666},
      {"a filter library's filtee from a folder outside the bundle",
       [](const fs::path& r) {
         lib(r / "outside/libfiltee.so", {soname("libfiltee.so")});
         lib(r / "P.ofx.bundle/Contents/Libraries/libfilter.so",
             {soname("libfilter.so"), "-Wl,--filter=libfiltee.so", rpath((r / "outside").string())});
         return lib(r / "P.ofx.bundle/Contents/Linux-x86-64/P.ofx",
                    {"-L" + (r / "P.ofx.bundle/Contents/Libraries").string(), "-lfilter",
                     rpath("$ORIGIN/../Libraries")});
       },
       "outside/libfiltee.so", 0666},
  };
}

// What each caller makes of the library: the search's reason, or the host's engine path's, or
// "loads" when neither refuses it.
std::string judged(const fs::path& library, bool search) {
  if (search) {
    nuvrel::PluginRegistry registry;
    const fs::path bundle = library.parent_path().parent_path().parent_path();
    registry.scan({bundle.parent_path()});
    for (const nuvrel::PluginRegistry::LeftOutBundle& left : registry.leftOut)
      if (left.bundle == bundle) return left.why;
    return "loads";
  }
  std::string why;
  return nuvrel::judgeLibrary(library, why) ? std::string("loads") : why;
}

void checkPlanted(uid_t me) {
  const fs::path engine = nuvrel::testsupport::SearchProcessFiles::engineFor(me);
  int index = 0;
  for (const PlantedCase& c : plantedCases()) {
    for (const bool search : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (search ? ", by the plug-in search" : ", by ZELV_ENGINE_PATH") +
                   ", as uid " + std::to_string(me));
      const nuvrel::testsupport::PluginTrustWorld w(0);
      const fs::path root = w.root() / "mine" / std::to_string(index++);
      const fs::path library = c.build(root);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
      const auto ask = [&] {
        return answerAs(me, [&] {
          nuvrel::testsupport::useSearchProcess(engine);
          return judged(library, search);
        });
      };
      EXPECT_EQ(ask(), "loads");
      ASSERT_EQ(::chmod((root / c.opened).c_str(), c.mode), 0);
      const std::string answer = ask();
      EXPECT_NE(answer.find((root / c.opened).string() + " is writable by every user"), std::string::npos)
          << answer;
    }
  }
}

TEST(LoaderList, AFileTheLoaderWouldMapFromAFolderOthersMayWriteToKeepsTheLibraryOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "the libraries are root's, as installed ones are: this needs root";
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the layouts with";
  checkPlanted(0);
}

TEST(LoaderList, AFileTheLoaderWouldMapFromAFolderOthersMayWriteToKeepsTheLibraryOutAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the layouts with";
  checkPlanted(kSecondUser);
}

}  // namespace

namespace loading {

// A plug-in library of one plug-in, `identifier`; with `mark`, its constructor writes the file
// ZELVO_TEST_MARK names, as planted code would.
std::string pluginSource(const std::string& identifier, bool mark) {
  std::string source = R"(#include <stdio.h>
#include <stdlib.h>
struct Plugin { const char* api; int apiVersion; const char* id; unsigned major, minor;
                void (*setHost)(void*); int (*mainEntry)(const char*, const void*, void*, void*); };
static void setHost(void* host) { (void)host; }
static int mainEntry(const char* a, const void* b, void* c, void* d) { (void)a; (void)b; (void)c; (void)d; return 1; }
static struct Plugin plugin = {"OfxImageEffectPluginAPI", 1, ")" +
                       identifier + R"(", 1, 0, setHost, mainEntry};
int OfxGetNumberOfPlugins(void) { return 1; }
struct Plugin* OfxGetPlugin(int n) { return n == 0 ? &plugin : 0; }
)";
  if (mark)
    source += R"(__attribute__((constructor)) static void planted(void) {
  const char* at = getenv("ZELVO_TEST_MARK");
  FILE* f = at ? fopen(at, "w") : 0;
  if (f) { fputs("ran", f); fclose(f); }
}
)";
  return source;
}

fs::path g_planted;  // what the seam puts in the library's place

void replaceLibrary(nuvrel::RaceMoment moment, int, const std::string& path) {
  if (moment == nuvrel::RaceMoment::LibraryJudged && !g_planted.empty())
    ::rename(g_planted.c_str(), path.c_str());
}

// The library swapped for another between the judgement and the load: no caller loads either,
// and the planted constructor never runs.
TEST(JudgedLoad, ALibraryReplacedAfterItWasJudgedIsNotLoadedByAnyCaller) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  for (const bool search : {true, false}) {
    SCOPED_TRACE(search ? "by the plug-in search" : "by ZELV_ENGINE_PATH");
    const nuvrel::testing::ScratchFolder scratch;
    const fs::path bundle = scratch / "plugins" / "Swapped.ofx.bundle";
    const fs::path binary = nuvrel::bundleBinaryPath(bundle);
    ASSERT_TRUE(buildFromC(binary, pluginSource("com.zelvo.test.Swapped", false), {}));
    g_planted = scratch / "plugins" / "planted.so";
    ASSERT_TRUE(buildFromC(g_planted, pluginSource("com.zelvo.test.Planted", true), {}));
    const fs::path mark = scratch / "mark";
    ::setenv("ZELVO_TEST_MARK", mark.c_str(), 1);
    nuvrel::setRaceSeam(replaceLibrary);
    std::string said;
    nuvrel::PluginRegistry registry;
    if (search) {
      registry.scan({scratch / "plugins"});
      for (const std::string& error : registry.errors) said += error + "\n";
      EXPECT_TRUE(registry.plugins.empty());
    } else {
      EXPECT_FALSE(zelvhost::openPluginLibrary(binary, &said));
    }
    nuvrel::setRaceSeam(nullptr);
    ::unsetenv("ZELVO_TEST_MARK");
    g_planted.clear();
    EXPECT_NE(said.find(search ? "was replaced while it was being searched" : "was replaced since it was judged"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(mark)) << "the planted constructor ran";
  }
}

// A plug-in library that stays loaded once closed (as one with unique symbols does) keeps the
// name it was loaded by: another version of it, its library named alike in another folder, still
// loads its own code, and the first loads its own again.
TEST(JudgedLoad, AnotherVersionNamedAlikeLoadsItsOwnCodeAfterOneThatStaysLoaded) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path first = scratch / "one" / "Same.ofx.bundle";
  const fs::path second = scratch / "two" / "Same.ofx.bundle";
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(first), pluginSource("com.zelvo.test.SameOne", false),
                         {"-Wl,-z,nodelete"}));
  ASSERT_TRUE(
      buildFromC(nuvrel::bundleBinaryPath(second), pluginSource("com.zelvo.test.SameTwo", false), {}));
  const auto identifiers = [](const fs::path& root) {
    nuvrel::PluginRegistry registry;
    registry.scan({root});
    std::string found;
    for (const nuvrel::PluginInfo& info : registry.plugins) found += info.identifier + " ";
    for (const std::string& error : registry.errors) found += "(" + error + ") ";
    return found;
  };
  EXPECT_EQ(identifiers(scratch / "one"), "com.zelvo.test.SameOne ");
  EXPECT_EQ(identifiers(scratch / "two"), "com.zelvo.test.SameTwo ");
  EXPECT_EQ(identifiers(scratch / "one"), "com.zelvo.test.SameOne ");
}

}  // namespace loading

namespace console {

// What the host says of its own engine when LD_LIBRARY_PATH names another user's folder, run as
// `me`: the engine's needs are looked for there first, so it is refused, and the console says why.
// Where the build tree sits in a folder `me` can't enter (a clone in root's home), `me` runs a copy
// of the host with a copy of its engine, named by ZELV_ENGINE_PATH, which the host judges alike.
std::string hostSays(uid_t me) {
  const nuvrel::testsupport::PluginTrustWorld w(me);
  const fs::path theirs = w.root() / "theirs";
  fs::path host = ZELVO_HOST_PROGRAM;
  std::vector<std::string> environment = {"HOME=" + (w.root() / "mine").string(),
                                          "LD_LIBRARY_PATH=" + theirs.string()};
  if (answerAs(me, [] { return std::string(::access(ZELVO_HOST_PROGRAM, X_OK) == 0 ? "yes" : "no"); }) !=
      "yes") {
    const fs::path bin = w.root() / "mine" / "bin";
    fs::create_directories(bin);
    host = bin / "zelvo-host";
    const fs::path engine = bin / "Zelvo-engine.so";
    // The engine is loaded through the search process beside it.
    const fs::path frameworks = fs::path(ZELVO_ENGINE_LIBRARY).parent_path();
    for (const auto& [from, to] :
         {std::pair{fs::path(ZELVO_HOST_PROGRAM), host}, std::pair{fs::path(ZELVO_ENGINE_LIBRARY), engine},
          std::pair{frameworks / nuvrel::kSearchProgramName, bin / nuvrel::kSearchProgramName},
          std::pair{frameworks / nuvrel::kSearchAuditName, bin / nuvrel::kSearchAuditName}}) {
      fs::copy_file(from, to);
      if (::chown(to.c_str(), me, me) != 0 || ::chmod(to.c_str(), 0755) != 0)
        return "not copied: " + to.string();
    }
    if (::chown(bin.c_str(), me, me) != 0 || ::chmod(bin.c_str(), 0755) != 0)
      return "not copied: " + bin.string();
    environment.push_back("ZELV_ENGINE_PATH=" + engine.string());
  }
  return answerAs(me, [&] {
    if (::access(host.c_str(), X_OK) != 0) return std::string("unreachable");
    const std::string said = outputOf({host.string(), "--describe"}, environment, true);
    const std::string why = "(LD_LIBRARY_PATH): " + theirs.string() + " belongs to another user";
    // Whoever refuses it, the host or the shell it loaded, the console says why.
    if (said.find(why) == std::string::npos) return said;
    return std::string("said why");
  });
}

TEST(EngineRefused, TheHostSaysWhyWhenLdLibraryPathNamesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root (chown to uid 54321)";
  EXPECT_EQ(hostSays(0), "said why");
}

TEST(EngineRefused, TheHostSaysWhyWhenLdLibraryPathNamesAnotherUsersFolderAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  const std::string said = hostSays(kSecondUser);
  if (said == "unreachable") GTEST_SKIP() << "the second user can't reach the build's zelvo-host";
  EXPECT_EQ(said, "said why");
}

}  // namespace console
