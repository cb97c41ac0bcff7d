// The plug-in search as another user would attack it and as an installer leaves bundles: what a
// bundle's own dynamic section names that the loader would act on unjudged keeps it out before any
// process is started; the search process runs as no user when root searches; a library another
// user planted never runs; what the host holds already is taken as the host takes it; a library
// that is a link, and libraries loaded here, keep their names and no descriptors; a library swapped
// at the last moment is unloaded again and named. Every planted library leaves a mark if it runs.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/trust/FolderReach.h"
#include "engine/trust/LibraryTrust.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/ofxhost/search/SearchRecords.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/PluginTrustWorld.h"
#include "tests/support/SearchProcessFor.h"
#include "tests/support/TestLibraries.h"

namespace searchprocess {
namespace {

namespace fs = std::filesystem;
using nuvrel::testsupport::answerAs;
using nuvrel::testsupport::buildFromC;
using nuvrel::testsupport::kSecondUser;
using nuvrel::testsupport::PluginTrustWorld;
using nuvrel::testsupport::testCompiler;

// A plug-in library of one plug-in, `identifier`, whose load and describe succeed.
std::string pluginSource(const std::string& identifier) {
  return R"(struct Plugin { const char* api; int apiVersion; const char* id; unsigned major, minor;
                void (*setHost)(void*); int (*mainEntry)(const char*, const void*, void*, void*); };
static void setHost(void* host) { (void)host; }
static int mainEntry(const char* a, const void* b, void* c, void* d) { (void)a; (void)b; (void)c; (void)d; return 0; }
static struct Plugin plugin = {"OfxImageEffectPluginAPI", 1, ")" +
         identifier + R"(", 1, 0, setHost, mainEntry};
__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) { return 1; }
__attribute__((visibility("default"))) struct Plugin* OfxGetPlugin(int n) { return n == 0 ? &plugin : 0; }
)";
}

// A library whose constructor, when it runs, leaves in the file ZELVO_TEST_MARK names who ran it:
// its user and what of rights it kept ("Uid:", "NoNewPrivs:" and "CapEff:" of its status).
constexpr const char* kMarkingSource = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
__attribute__((constructor)) static void planted(void) {
  const char* at = getenv("ZELVO_TEST_MARK");
  FILE* out = at ? fopen(at, "a") : 0;
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  while (out && status && fgets(line, sizeof line, status))
    if (!strncmp(line, "Uid:", 4) || !strncmp(line, "NoNewPrivs:", 11) || !strncmp(line, "CapEff:", 7)) fputs(line, out);
  if (status) fclose(status);
  if (out) { fputs("ran\n", out); fclose(out); }
}
int zelvo_marking(void) { return 1; }
)";

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scan of `root`, as `me`, with the mark at `mark`: what it listed and left out, and how many
// bundles it handed to the search process.
std::string scanAs(uid_t me, const fs::path& root, const fs::path& mark) {
  const fs::path engine = nuvrel::testsupport::SearchProcessFiles::engineFor(me);
  return answerAs(me, [&] {
    nuvrel::testsupport::useSearchProcess(engine);
    ::setenv("ZELVO_TEST_MARK", mark.c_str(), 1);
    nuvrel::PluginRegistry registry;
    registry.scan({root});
    std::string answer = "searched " + std::to_string(registry.searched) + "\n";
    for (const nuvrel::PluginInfo& info : registry.plugins) answer += "listed " + info.identifier + "\n";
    for (const std::string& error : registry.errors) answer += error + "\n";
    return answer;
  });
}

struct NamedCase {
  const char* what;
  std::vector<std::string> flags;  // the bundle's library's linker flags (the marking library at {mark})
  const char* why;                 // what the refusal says
};

// What the bundle's own dynamic section names, turned away before any process starts: the loader
// would run an audit library as soon as it took the file as a program, and a name holding a line
// break would read in any text about it as something else.
void checkOwnNames(uid_t me) {
  const std::vector<NamedCase> cases = {
      {"an audit library (DT_AUDIT)", {"-Wl,--audit={mark}"}, "it names an audit library (DT_AUDIT \""},
      {"an audit library for what it needs (DT_DEPAUDIT)", {"-Wl,--depaudit={mark}"},
       "it names an audit library (DT_DEPAUDIT \""},
      {"a needed name holding a line break and a forged loader line", {"{forged}"},
       "a name in its dynamic section (DT_NEEDED \"libzelvomark.so\\x0a1:\\x09file="},
      {"a search path holding a line break and a forged loader line",
       {"-Wl,-rpath,/usr/lib\n1:\tfile=/x [0];  generating link map"},
       "a name in its dynamic section (DT_RUNPATH \"/usr/lib\\x0a1:\\x09file=/x [0];  generating link map\") holds "
       "a control character"},
  };
  int index = 0;
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", as uid " + std::to_string(me));
    const PluginTrustWorld w(me);
    const fs::path root = w.root() / "mine" / std::to_string(index++);
    const fs::path marking = root / "marking" / "libzelvomark.so";
    ASSERT_TRUE(buildFromC(marking, kMarkingSource, {"-Wl,-soname,libzelvomark.so"}));
    // The soname of a library linked against is what the linker writes as the needed name.
    const fs::path forged = root / "marking" / "forged.so";
    ASSERT_TRUE(buildFromC(forged, kMarkingSource,
                           {"-Wl,-soname,libzelvomark.so\n1:\tfile=" + marking.string() + " [0];  generating link map"}));
    std::vector<std::string> flags;
    for (std::string flag : c.flags) {
      if (const std::size_t at = flag.find("{mark}"); at != std::string::npos) flag.replace(at, 6, marking.string());
      if (flag == "{forged}") flag = forged.string();
      flags.push_back(flag);
    }
    const fs::path bundle = root / "plugins" / "Named.ofx.bundle";
    ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource("com.zelvo.test.Named"), flags));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(w.root() / "mine"))
      PluginTrustWorld::own(entry.path(), me, entry.is_directory() ? 0755 : 0644);
    const fs::path mark = w.root() / "shared" / "mark";
    const std::string answer = scanAs(me, root / "plugins", mark);
    EXPECT_TRUE(answer.starts_with("searched 0\n")) << "a process was started for it: " << answer;
    EXPECT_NE(answer.find(bundle.string() + ": left out: its library " + nuvrel::bundleBinaryPath(bundle).string() +
                          ": " + c.why),
              std::string::npos)
        << answer;
    EXPECT_FALSE(fs::exists(mark)) << fileText(mark);
  }
}

TEST(SearchJudge, WhatItsOwnDynamicSectionNamesKeepsABundleOutBeforeAnyProcessStarts) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  checkOwnNames(::geteuid());
}

TEST(SearchJudge, WhatItsOwnDynamicSectionNamesKeepsABundleOutBeforeAnyProcessStartsAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  checkOwnNames(kSecondUser);
}

// A library the bundle's library needs, whose own name for what it needs holds a line break and a
// forged loader line: the loader's search for it is refused as it starts, and nothing of it runs.
TEST(SearchJudge, ANameHoldingALineBreakDeeperDownIsRefusedAsTheLoaderLooksForIt) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const PluginTrustWorld w(::geteuid());
  const fs::path root = w.root() / "mine";
  const std::string forged = "libx.so\n1:\tfile=/tmp/x.so [0];  generating link map";
  const fs::path middle = root / "lib" / "libmiddle.so";
  // The name is the soname of a library linked against: the linker copies it into DT_NEEDED.
  ASSERT_TRUE(buildFromC(root / "lib" / "forged.so", kMarkingSource, {"-Wl,-soname," + forged}));
  ASSERT_TRUE(buildFromC(middle, kMarkingSource, {"-Wl,-soname,libmiddle.so", (root / "lib" / "forged.so").string()}));
  const fs::path bundle = root / "plugins" / "Deep.ofx.bundle";
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource("com.zelvo.test.Deep"),
                         {middle.string(), "-Wl,-rpath," + (root / "lib").string()}));
  const fs::path mark = w.root() / "shared" / "mark";
  const std::string answer = scanAs(::geteuid(), root / "plugins", mark);
  EXPECT_TRUE(answer.starts_with("searched 1\n")) << answer;
  EXPECT_NE(answer.find(bundle.string() + ": left out: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("holds a control character"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("listed "), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(mark)) << fileText(mark);
}

// Root's search runs its bundles as no user at all: uid 65534, no new privileges, and of root's
// rights only reading and searching (CAP_DAC_READ_SEARCH, bit 2), which is how root's own bundle in
// root's private folder still loads there.
TEST(SearchProcess, RunsItsBundlesAsNoUserWhenRootSearches) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's search gives up its rights";
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const PluginTrustWorld w(0);
  const fs::path root = w.root() / "mine";
  PluginTrustWorld::own(root, 0, 0700);
  const fs::path bundle = root / "Who.ofx.bundle";
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource("com.zelvo.test.Who") + kMarkingSource, {}));
  const fs::path mark = w.root() / "shared" / "mark";
  const std::string answer = scanAs(0, root, mark);
  EXPECT_NE(answer.find("listed com.zelvo.test.Who\n"), std::string::npos) << answer;
  const std::string who = fileText(mark);
  EXPECT_NE(who.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << who;
  EXPECT_NE(who.find("NoNewPrivs:\t1"), std::string::npos) << who;
  EXPECT_NE(who.find("CapEff:\t0000000000000004"), std::string::npos) << who;
}

// Another user's bundle in a folder the search looks through, or a library of theirs a root bundle
// pulls in: neither runs, and no process is started for the first.
TEST(SearchProcess, AnotherUsersCodeNeverRunsForRootsSearch) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root (chown to uid 54321)";
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const PluginTrustWorld w(0);
  const fs::path root = w.root() / "mine";
  const fs::path theirs = root / "Theirs.ofx.bundle";
  ASSERT_TRUE(
      buildFromC(nuvrel::bundleBinaryPath(theirs), pluginSource("com.zelvo.test.Theirs") + kMarkingSource, {}));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(theirs))
    PluginTrustWorld::own(entry.path(), PluginTrustWorld::kOtherUser, entry.is_directory() ? 0755 : 0644);
  PluginTrustWorld::own(theirs, PluginTrustWorld::kOtherUser, 0755);
  const fs::path mark = w.root() / "shared" / "mark";
  std::string answer = scanAs(0, root, mark);
  EXPECT_TRUE(answer.starts_with("searched 0\n")) << answer;
  EXPECT_NE(answer.find(theirs.string() + ": left out: "), std::string::npos) << answer;
  // Root's bundle pulling in what another user planted in a folder of theirs.
  fs::remove_all(theirs);
  const fs::path planted = w.root() / "theirs" / "libzelvomark.so";
  ASSERT_TRUE(buildFromC(planted, kMarkingSource, {"-Wl,-soname,libzelvomark.so"}));
  PluginTrustWorld::own(planted, PluginTrustWorld::kOtherUser, 0755);
  const fs::path pulling = root / "Pulling.ofx.bundle";
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(pulling), pluginSource("com.zelvo.test.Pulling"),
                         {planted.string(), "-Wl,-rpath," + planted.parent_path().string()}));
  answer = scanAs(0, root, mark);
  EXPECT_NE(answer.find(pulling.string() + ": left out: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("belongs to another user"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(mark)) << fileText(mark);
}

// A bundle needing a library this process holds already, found through this process's own way
// (here: loaded by its path), which the search process could not find by itself: it is taken as
// this process takes it, the bundle is listed, and loads here.
TEST(SearchProcess, ALibraryTheHostHoldsIsTakenAsTheHostTakesIt) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path held = scratch / "own" / "libzelvoheld.so";
  ASSERT_TRUE(buildFromC(held, "int zelvo_held(void) { return 7; }\n", {"-Wl,-soname,libzelvoheld.so"}));
  void* holding = ::dlopen(held.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(holding, nullptr) << ::dlerror();
  const fs::path bundle = scratch / "plugins" / "Holds.ofx.bundle";
  // Linked by name alone: no folder of its own says where the library is.
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource("com.zelvo.test.Holds"),
                         {"-L" + held.parent_path().string(), "-lzelvoheld"}));
  nuvrel::PluginRegistry registry;
  registry.scan({scratch / "plugins"});
  ASSERT_EQ(registry.plugins.size(), 1u) << nuvrel::printablePath(bundle) << ": " << registry.errors.size()
                                         << (registry.errors.empty() ? "" : " " + registry.errors[0]);
  std::string why;
  EXPECT_NE(registry.recordOf(registry.plugins[0], &why), nullptr) << why;
  ::dlclose(holding);
}

// A bundle's library that is a link to its versioned file, as installers leave them: listed, and
// loaded here by the path the bundle gives it, which is what a debugger and a core file name; what
// stays loaded holds no descriptor, so a low limit of them loads as many bundles as a high one.
TEST(SearchProcess, LibrariesLoadedHereKeepTheirNamesAndNoDescriptors) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  constexpr int kBundles = 24;
  for (int i = 0; i < kBundles; ++i) {
    const fs::path bundle = scratch / "plugins" / ("Linked" + std::to_string(i) + ".ofx.bundle");
    const fs::path binary = nuvrel::bundleBinaryPath(bundle);
    const fs::path versioned = binary.string() + ".1.0";
    ASSERT_TRUE(buildFromC(versioned, pluginSource("com.zelvo.test.Linked" + std::to_string(i)), {}));
    fs::create_symlink(versioned.filename(), binary);
  }
  const std::string answer = answerAs(::geteuid(), [&] {
    // Within 24 descriptors beside those this process holds: one held for each bundle loaded
    // would run out.
    const int open = [] {
      int n = 0;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.path().filename() != "." ? 1 : 0;
      return n;
    }();
    const rlimit low{rlim_t(open + kBundles), rlim_t(open + kBundles)};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("no limit set");
    nuvrel::PluginRegistry registry;
    registry.scan({scratch / "plugins"});
    std::string said = std::to_string(registry.plugins.size()) + " listed\n";
    int loaded = 0;
    for (const nuvrel::PluginInfo& info : registry.plugins) {
      std::string why;
      if (registry.recordOf(info, &why) != nullptr) ++loaded;
      else said += why + "\n";
    }
    said += std::to_string(loaded) + " loaded\n";
    // Named in this process as the bundle names it.
    int named = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
          if (name.find("/Contents/Linux-x86-64/Linked") != std::string::npos && name.ends_with(".ofx"))
            ++*static_cast<int*>(data);
          return 0;
        },
        &named);
    return said + std::to_string(named) + " named by their paths\n";
  });
  const std::string n = std::to_string(kBundles);
  EXPECT_EQ(answer, n + " listed\n" + n + " loaded\n" + n + " named by their paths\n");
}

// A library the bundle pulls in, swapped for another file after the last look and before the
// loader maps it: the load is undone and the file named. Were the files mapped not looked at after
// the load, the library would stay loaded with code nobody judged.
fs::path g_swapFrom, g_swapTo;
void swapAtTheLastMoment(nuvrel::RaceMoment moment, int, const std::string&) {
  if (moment == nuvrel::RaceMoment::LibraryChecked && !g_swapFrom.empty()) ::rename(g_swapFrom.c_str(), g_swapTo.c_str());
}

TEST(JudgedLoad, ALibrarySwappedAfterTheLastLookIsUnloadedAndNamed) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path dep = scratch / "lib" / "libzelvodep.so";
  ASSERT_TRUE(buildFromC(dep, "int zelvo_dep(void) { return 1; }\n", {"-Wl,-soname,libzelvodep.so"}));
  const fs::path other = scratch / "lib" / "other.so";
  ASSERT_TRUE(buildFromC(other, "int zelvo_dep(void) { return 2; }\n", {"-Wl,-soname,libzelvodep.so"}));
  const fs::path library = scratch / "bin" / "main.so";
  ASSERT_TRUE(buildFromC(library, "int zelvo_main(void) { return 3; }\n",
                         {"-L" + dep.parent_path().string(), "-lzelvodep", "-Wl,-rpath,$ORIGIN/../lib"}));
  std::string why;
  const std::optional<nuvrel::JudgedLibrary> judged = nuvrel::judgeLibrary(library, why);
  ASSERT_TRUE(judged) << why;
  g_swapFrom = other;
  g_swapTo = dep;
  nuvrel::setRaceSeam(swapAtTheLastMoment);
  void* handle = nullptr;
  const bool loaded = nuvrel::loadJudged(*judged, RTLD_NOW | RTLD_LOCAL, handle, why);
  nuvrel::setRaceSeam(nullptr);
  g_swapFrom.clear();
  EXPECT_FALSE(loaded) << "loaded with a library nobody judged";
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(why.find("libzelvodep.so, which is not the file judged"), std::string::npos) << why;
  EXPECT_EQ(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "it stayed loaded";
}

// A reinstall racing the search and the load, flipping the link to a library the bundle pulls in
// between two versions as fast as it can: each load that goes through has mapped the very version
// the search judged, and each refusal names the library; none takes the other version unnoticed.
// Were the load to open the names again without checking what it mapped, a good part of the loads
// would run the version the search never saw.
TEST(JudgedLoad, AReinstallRacingTheSearchAndTheLoadLoadsOnlyWhatWasJudged) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  fs::create_directories(home);
  const fs::path bundle = scratch / "plugins" / "Racing.ofx.bundle";
  const fs::path libraries = bundle / "Contents" / "Libraries";
  const fs::path link = libraries / "libzelvorace.so";
  for (const int version : {1, 2})
    ASSERT_TRUE(buildFromC(libraries / ("libzelvorace.so." + std::to_string(version)),
                           "int zelvo_race(void) { return " + std::to_string(version) + "; }\n",
                           {"-Wl,-soname,libzelvorace.so"}));
  fs::create_symlink("libzelvorace.so.1", link);
  ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource("com.zelvo.test.Racing"),
                         {"-L" + libraries.string(), "-lzelvorace", "-Wl,-rpath,$ORIGIN/../Libraries"}));
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
  };
  const std::uint64_t versions[] = {0, inode(libraries / "libzelvorace.so.1"), inode(libraries / "libzelvorace.so.2")};
  constexpr int kRounds = 100;
  const std::string answer = answerAs(::geteuid(), [&] {
    ::setenv("HOME", home.c_str(), 1);
    // One flip a round, at a moment drawn anew each round across the search and the load, so
    // that some land in each of their steps and some rounds see the link stand still.
    std::atomic<int> round{-1};
    std::thread reinstall([&] {
      std::mt19937 draw(87);
      const fs::path next = libraries / "libzelvorace.so.next";
      for (int seen = -1, flips = 0; seen < kRounds; ++flips) {
        while (round.load() == seen) std::this_thread::yield();
        seen = round.load();
        if (seen >= kRounds) break;
        std::this_thread::sleep_for(std::chrono::microseconds(draw() % 40000));
        std::error_code ignored;
        fs::remove(next, ignored);
        fs::create_symlink(flips % 2 == 0 ? "libzelvorace.so.2" : "libzelvorace.so.1", next, ignored);
        fs::rename(next, link, ignored);
      }
    });
    int loaded = 0, refused = 0, leftOut = 0;
    std::string said;
    // A refusal names the library, or the folder the loader looked for it in (as the bundle's
    // run path spells it, "Linux-x86-64/../Libraries").
    const auto named = [&](const std::string& why) {
      return why.find("libzelvorace.so") != std::string::npos ||
             (why.find((bundle / "Contents").string()) != std::string::npos &&
              why.find("/Libraries") != std::string::npos);
    };
    for (int at = 0; at < kRounds; ++at) {
      round = at;
      nuvrel::PluginRegistry registry;
      registry.scan({scratch / "plugins"});
      if (registry.plugins.size() != 1) {
        ++leftOut;
        for (const nuvrel::PluginRegistry::LeftOutBundle& left : registry.leftOut)
          if (!named(left.why)) said += "left out unnamed: " + left.why + "\n";
        continue;
      }
      // The version the search judged, as it kept it.
      int judged = 0;
      if (const std::optional<nuvrel::SearchRecords> kept = nuvrel::readSearchRecords(nullptr))
        for (const nuvrel::SearchedBundle& b : kept->bundles)
          for (const nuvrel::JudgedFile& file : b.closure.files)
            for (const int version : {1, 2})
              if (file.path.find("libzelvorace.so") != std::string::npos && file.stamp.ino == versions[version])
                judged = version;
      std::string why;
      if (registry.recordOf(registry.plugins[0], &why) == nullptr) {
        ++refused;
        if (!named(why)) said += "refused unnamed: " + why + "\n";
        continue;
      }
      ++loaded;
      void* held = ::dlopen("libzelvorace.so", RTLD_NOW | RTLD_NOLOAD);
      const auto race = held != nullptr ? reinterpret_cast<int (*)()>(::dlsym(held, "zelvo_race")) : nullptr;
      const int mapped = race != nullptr ? race() : 0;
      if (held != nullptr) ::dlclose(held);
      if (mapped != judged)
        said += "round " + std::to_string(at) + ": v" + std::to_string(mapped) + " loaded, v" +
                std::to_string(judged) + " judged\n";
    }
    round = kRounds;
    reinstall.join();
    return said + std::to_string(loaded + refused + leftOut) + " rounds\n" + std::to_string(loaded) + " loaded, " +
           std::to_string(refused) + " refused at the load, " + std::to_string(leftOut) + " left out by the search";
  });
  const std::size_t last = answer.rfind('\n');
  EXPECT_EQ(answer.substr(0, last + 1), std::to_string(kRounds) + " rounds\n");
  std::printf("%s\n", answer.substr(last + 1).c_str());
}

// What the search keeps: a record that can't be read is said, and every bundle is searched again;
// a file one of them pulls in that changed since sends that one back to the search, alone.
TEST(SearchRecords, ADamagedRecordOrAChangedFileSendsBundlesBackToTheSearch) {
  if (testCompiler().empty()) GTEST_SKIP() << "no C compiler to build the libraries with";
  const nuvrel::testing::ScratchFolder scratch;
  const fs::path home = scratch / "home";
  fs::create_directories(home);
  const fs::path dep = scratch / "lib" / "libzelvokept.so";
  ASSERT_TRUE(buildFromC(dep, "int zelvo_kept(void) { return 1; }\n", {"-Wl,-soname,libzelvokept.so"}));
  for (const char* name : {"Plain", "Pulls"}) {
    const fs::path bundle = scratch / "plugins" / (std::string(name) + ".ofx.bundle");
    std::vector<std::string> flags;
    if (std::string(name) == "Pulls") flags = {dep.string(), "-Wl,-rpath," + dep.parent_path().string()};
    ASSERT_TRUE(buildFromC(nuvrel::bundleBinaryPath(bundle), pluginSource(std::string("com.zelvo.test.") + name), flags));
  }
  const std::string answer = answerAs(::geteuid(), [&] {
    ::setenv("HOME", home.c_str(), 1);
    std::string said;
    const auto scan = [&] {
      nuvrel::PluginRegistry registry;
      registry.scan({scratch / "plugins"});
      said += "searched " + std::to_string(registry.searched) + ", listed " + std::to_string(registry.plugins.size());
      for (const std::string& error : registry.errors) said += " | " + error;
      said += "\n";
    };
    scan();
    scan();
    const std::optional<fs::path> support = nuvrel::trustedSupportDirectory();
    if (!support) return std::string("no support folder");
    std::ofstream(*support / nuvrel::kSearchRecordsName) << "{\"format\": \"zelvo.plugin-search\", \"version\":";
    scan();
    // Another file, as an update leaves it, for what one bundle pulls in.
    const fs::path fresh = dep.string() + ".new";
    fs::copy_file(dep, fresh);
    fs::rename(fresh, dep);
    scan();
    return said;
  });
  std::istringstream lines(answer);
  std::vector<std::string> runs;
  for (std::string line; std::getline(lines, line);) runs.push_back(line);
  ASSERT_EQ(runs.size(), 4u) << answer;
  EXPECT_EQ(runs[0], "searched 2, listed 2");
  EXPECT_EQ(runs[1], "searched 0, listed 2") << "an unchanged search started a process";
  EXPECT_TRUE(runs[2].starts_with("searched 2, listed 2 | ")) << runs[2];
  EXPECT_NE(runs[2].find(nuvrel::kSearchRecordsName + std::string(" can't be read: ")), std::string::npos) << runs[2];
  EXPECT_NE(runs[2].find("; every bundle is searched again"), std::string::npos) << runs[2];
  EXPECT_EQ(runs[3], "searched 1, listed 2") << "only the bundle whose library's needs changed is searched again";
}

}  // namespace
}  // namespace searchprocess
