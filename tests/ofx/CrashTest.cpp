// A plug-in that crashes the host inside one of its actions is named in the next session: the
// action scope around every plug-in call leaves the crash trail what it needs. A bundle that takes
// the plug-in search's process down, hangs in it or ends it is named at once, and the search, and
// the process that asked for it, live on. Each session runs as a child process of this test
// program with a HOME of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/ofxhost/search/SearchRecords.h"

extern char** environ;

namespace nuvrel {

namespace ofxtest {

bool runAsChild() {
  const char* mode = std::getenv("ZELVO_OFX_CHILD");
  if (!mode) return false;
  if (std::strcmp(mode, "gpu-only") == 0) {
    gpu::chooseOpenClKernelCache();  // as a program's main does, before any thread
    std::_Exit(reportGpuOnlyCreation());
  }
  if (std::strcmp(mode, "crash") == 0) {
    FakePlugin crasher("com.zelvo.test.Crasher", 1, 4, [](const char* action, auto...) {
      // A real fault, as a plug-in would cause it: a handler that returns from a raised signal
      // (as some GPU libraries' handlers do) would swallow a raise().
      if (std::string(action) == kOfxImageEffectActionRender) {
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      }
      return kOfxStatOK;
    });
    HostedPlugin plugin(&crasher.record, "/bundles/Crasher.ofx.bundle", false);
    plugin.callAction(kOfxImageEffectActionRender, nullptr, nullptr, nullptr);
    std::_Exit(3);  // only when the crash did not happen
  }
  if (std::strcmp(mode, "scan") == 0) {
    // As every look at the installed plug-ins does (the editor's list of them at its start): each
    // plug-in of the folder loaded and described.
    PluginCatalog catalog;
    catalog.scan({std::getenv("ZELVO_OFX_SCAN")});
    for (const PluginInfo& info : catalog.plugins) {
      if (info.bundle.empty()) continue;
      std::string error;
      bool heldBack = false;
      const bool loaded = catalog.load(info, &error, &heldBack) != nullptr;
      std::printf("%s|%s|%s|v%d.%d\n", info.identifier.c_str(),
                  loaded     ? "loaded"
                  : heldBack ? "held back"
                             : "failed",
                  error.c_str(), info.versionMajor, info.versionMinor);
    }
    for (const PluginRegistry::LeftOutBundle& bundle : catalog.crashedBundles)
      std::printf("bundle|%s|%s\n", bundle.bundle.c_str(), bundle.why.c_str());
    std::printf("searched|%zu\n", catalog.searched);
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (std::strcmp(mode, "forget") == 0)
    std::_Exit(crashtrail::forgetCrash(std::getenv("ZELVO_OFX_FORGET")) ? 0 : 4);
  if (std::strcmp(mode, "forget-version") == 0)
    std::_Exit(crashtrail::forgetCrashOf(std::getenv("ZELVO_OFX_FORGET"), 1,
                                         std::atoi(std::getenv("ZELVO_OFX_FORGET_MINOR")))
                   ? 0
                   : 4);
  if (std::strcmp(mode, "forget-bundle") == 0) {
    // As the editor's Clear crash report does: the host's record of the library as it is now, and
    // what the search kept of the bundle.
    const std::string bundle = std::getenv("ZELVO_OFX_FORGET_BUNDLE");
    std::_Exit(forgetSearchedBundle(bundle) &&
                       crashtrail::forgetBundleCrash(bundle, crashtrail::libraryIdentity(bundleBinaryPath(bundle)))
                   ? 0
                   : 4);
  }
  for (const crashtrail::Crash& crash : crashtrail::recordedCrashes())
    std::printf("%s|%s|%s|%s|%d|%s\n", crash.pluginId.c_str(), crash.pluginText.c_str(), crash.action.c_str(),
                crash.pluginVersion.c_str(), crash.certain ? 1 : 0, crash.library.c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

int runChild(const char* mode, const fs::path& home, std::string& output,
             const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> env(extraEnvironment);
  std::string raceOptions = "TSAN_OPTIONS=";
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("TSAN_OPTIONS=", 0) == 0) raceOptions = entry + ":";
    for (const char* dropped : {"HOME=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS=",
                                "ZELV_NO_CRASH_HANDLER=", "ZELVO_OFX_CHILD="})
      if (entry.rfind(dropped, 0) == 0) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  // The fault must reach the trail's handler and then the default action, not the sanitizers.
  // The race checker keeps what it was told (its list of the libraries' own races) and adds this.
  const std::string options =
      "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_sigtrap=0:"
      "allow_user_segv_handler=1:detect_leaks=0";
  env.push_back("ASAN_OPTIONS=" + options);
  env.push_back("UBSAN_OPTIONS=" + options);
  env.push_back(raceOptions + options);
  env.push_back("HOME=" + home.string());
  env.push_back(std::string("ZELVO_OFX_CHILD=") + mode);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  // Global set-up, where the child does its work, runs only when some test is selected.
  std::string filter = "--gtest_filter=GpuBackends.*";
  char* argv[] = {program.data(), filter.data(), nullptr};

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // What the child tells the console comes with what it prints.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, std::size_t(n));
  ::close(pipeFds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace ofxtest

namespace {

namespace fs = std::filesystem;
using ofxtest::runChild;

TEST(PluginCrash, ACrashInsideAnActionIsBlamedOnThePlugInInTheNextSession) {
  const fs::path home = fs::temp_directory_path() / ("zelvo-ofx-crash-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  std::string ignored, collected;
  int crashed = runChild("crash", home, ignored);
  ASSERT_TRUE(WIFSIGNALED(crashed)) << "status " << crashed;
  EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
  int collector = runChild("collect", home, collected);
  EXPECT_TRUE(WIFEXITED(collector) && WEXITSTATUS(collector) == 0) << "status " << collector;
  EXPECT_NE(collected.find(
                "com.zelvo.test.Crasher|/bundles/Crasher.ofx.bundle|OfxImageEffectActionRender|1.4|1|\n"),
            std::string::npos)
      << collected;
  fs::remove_all(home);
}

// The identity of the library as the system tells it, the way a record names it.
std::string statIdentity(const fs::path& library) {
  struct stat st;
  if (::stat(library.c_str(), &st) != 0) return "(no such file)";
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
         " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// A fresh HOME for one case, with a folder for plug-ins in it.
struct CrashHome {
  explicit CrashHome(const std::string& name) {
    home = fs::temp_directory_path() / ("zelvo-ofx-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "plugins");
    fs::permissions(home, fs::perms::owner_all);
  }
  ~CrashHome() { fs::remove_all(home); }
  CrashHome(const CrashHome&) = delete;
  CrashHome& operator=(const CrashHome&) = delete;
  fs::path home;
};

// Whether the scan's output has the line of version `version` of the two-version plug-in held back.
bool heldBackLine(const std::string& output, const std::string& version) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("com.zelvo.test.TwoVersions|held back|") && line.ends_with("|v" + version))
      return true;
  return false;
}

bool diedOfSegv(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV; }
bool endedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// A plug-in that takes the host down in its load, where the search did not see it crash: the host
// that loaded it (a node used it) dies, the next one names the crash and loads it no more, and once
// the record is cleared a load runs into it again. Were the record not read, every load would die.
TEST(PluginCrash, APlugInThatCrashedTheHostWhileItWasSetUpIsHeldBackFromTheNextLoad) {
  const CrashHome made("hostloadcrash");
  const std::vector<std::string> scan = {"ZELVO_OFX_SCAN=" + (ofxtest::bundleFolder() / "hostloadcrash").string(),
                                         "ZELVO_OFX_FORGET=com.zelvo.test.SegfaultAtLoadInHost"};
  std::string first, second, forgot, third;
  const int crashed = runChild("scan", made.home, first, scan);
  ASSERT_TRUE(diedOfSegv(crashed)) << "status " << crashed << ": " << first;
  const int again = runChild("scan", made.home, second, scan);
  EXPECT_TRUE(endedWell(again)) << "status " << again;
  EXPECT_NE(second.find("\ncom.zelvo.test.SegfaultAtLoadInHost|held back|this plug-in crashed the host less than an "
                        "hour ago ("),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("), in OfxActionLoad, with "), std::string::npos) << second;
  EXPECT_NE(second.find("plug-in 1.0, so Zelvo doesn't load it until its crash report is cleared"), std::string::npos)
      << "the record names the version that crashed: " << second;
  const int forgetting = runChild("forget", made.home, forgot, scan);
  EXPECT_TRUE(endedWell(forgetting)) << "status " << forgetting;
  EXPECT_TRUE(diedOfSegv(runChild("scan", made.home, third, scan)))
      << "the load after the record was cleared did not load the plug-in: " << third;
}

// Every way a bundle's code can take the plug-in search's process down, hang in it or end it: the
// first scan that meets it ends well, names the bundle with the step and says so on the console,
// and goes on with the next bundle; the next scan keeps that answer without starting a search;
// once the record is cleared, the bundle is searched again.
TEST(PluginCrash, ABundleThatTakesTheSearchDownIsNamedByTheFirstScanWhichLivesOn) {
  const struct {
    const char* folder;
    const char* name;
    const char* why;  // what the left-out line says, after "left out: "
  } cases[] = {
      {"opencrash", "SegfaultAtOpen",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) as its library was opened (its "
       "constructors), before it named any plug-in"},
      {"abortopen", "AbortAtOpen",
       "it crashed the plug-in search's process (SIGABRT: it aborted) as its library was opened (its "
       "constructors), before it named any plug-in"},
      {"exitopen", "ExitAtOpen",
       "it ended the plug-in search's process (exit status 0) as its library was opened (its constructors), "
       "before it named any plug-in"},
      {"hangopen", "HangAtOpen",
       "it did not answer for 2 s as its library was opened (its constructors), so the plug-in search stopped "
       "it, before it named any plug-in"},
      {"threadcrash", "ThreadCrashAtOpen",
       "a thread it started crashed the plug-in search's process (SIGSEGV, a segmentation fault)"},
      {"sethostcrash", "SegfaultAtSetHost",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) in OfxSetHost, before it named "
       "any plug-in"},
      {"countcrash", "SegfaultAtCount",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) in OfxGetNumberOfPlugins, "
       "before it named any plug-in"},
      {"getplugincrash", "SegfaultAtGetPlugin",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) in OfxGetPlugin, before it "
       "named any plug-in"},
      {"loadcrash", "SegfaultAtLoad",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) in OfxActionLoad of "
       "com.zelvo.test.SegfaultAtLoad"},
      {"describecrash", "SegfaultAtDescribe",
       "it crashed the plug-in search's process (SIGSEGV, a segmentation fault) in OfxActionDescribe of "
       "com.zelvo.test.SegfaultAtDescribe"},
      {"hangload", "HangAtLoad",
       "it did not answer for 2 s in OfxActionLoad of com.zelvo.test.HangAtLoad, so the plug-in search stopped "
       "it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashHome made(c.folder);
    // A healthy bundle searched after it, in the same search.
    const fs::path bundle = made.home / "plugins" / (std::string(c.name) + ".ofx.bundle");
    fs::copy(ofxtest::bundleFolder() / c.folder / bundle.filename(), bundle, fs::copy_options::recursive);
    fs::copy(ofxtest::bundleFolder() / "main" / "Versions.ofx.bundle", made.home / "plugins" / "Versions.ofx.bundle",
             fs::copy_options::recursive);
    const std::vector<std::string> env = {"ZELVO_OFX_SCAN=" + (made.home / "plugins").string(),
                                          "ZELVO_OFX_FORGET_BUNDLE=" + bundle.string(),
                                          "ZELV_PLUGIN_SEARCH_SECONDS=2"};
    const std::string line = "bundle|" + bundle.string() + "|" + c.why + "\n";
    std::string first, second, forgot, third;
    ASSERT_TRUE(endedWell(runChild("scan", made.home, first, env))) << first;
    EXPECT_NE(first.find(line), std::string::npos) << first;
    EXPECT_NE(first.find("Zelvo: OpenFX plug-in search: " + bundle.string() + ": left out: " + c.why + "\n"),
              std::string::npos)
        << "not said on the console: " << first;
    EXPECT_NE(first.find("com.zelvo.test.Versioned|loaded||v1.5\n"), std::string::npos)
        << "the search did not go on with the next bundle: " << first;
    EXPECT_NE(first.find("searched|2\n"), std::string::npos) << first;

    ASSERT_TRUE(endedWell(runChild("scan", made.home, second, env))) << second;
    EXPECT_NE(second.find(line), std::string::npos) << second;
    EXPECT_NE(second.find("searched|0\n"), std::string::npos) << "an unchanged search started one: " << second;

    ASSERT_TRUE(endedWell(runChild("forget-bundle", made.home, forgot, env))) << forgot;
    ASSERT_TRUE(endedWell(runChild("scan", made.home, third, env))) << third;
    EXPECT_NE(third.find("searched|1\n"), std::string::npos) << "a cleared bundle was not searched again: " << third;
    EXPECT_NE(third.find(line), std::string::npos) << third;
  }
}


// A library that takes the host down as it is opened there, where the search did not see it crash
// (a node used one of its plug-ins): the host dies; the next scan names the bundle, says so on the
// console, leaves it out and lives, whatever spelling of its folder it is reached by; another
// library put in its place is tried again; and once the record is cleared it is loaded again.
TEST(PluginCrash, ABundleWhoseLibraryCrashedTheHostIsLeftOutOfTheNextScan) {
  const CrashHome made("hostopencrash");
  const fs::path bundle = made.home / "plugins" / "SegfaultAtOpenInHost.ofx.bundle";
  fs::copy(ofxtest::bundleFolder() / "hostopencrash" / bundle.filename(), bundle, fs::copy_options::recursive);
  const fs::path library = bundleBinaryPath(bundle);
  const std::vector<std::string> env = {"ZELVO_OFX_SCAN=" + (made.home / "plugins").string(),
                                        "ZELVO_OFX_FORGET_BUNDLE=" + bundle.string()};
  std::string first, record, second;
  ASSERT_TRUE(diedOfSegv(runChild("scan", made.home, first, env))) << first;
  ASSERT_TRUE(endedWell(runChild("collect", made.home, record, env)));
  EXPECT_NE(record.find("|" + bundle.string() + "|dlopen||1|" + statIdentity(library) + "\n"), std::string::npos)
      << "the record names the bundle and its library as the system knows it: " << record;

  // Reached through another spelling of its folder, it is the same library.
  const std::vector<std::string> respelled = {
      "ZELVO_OFX_SCAN=" + (made.home / "plugins" / ".." / "plugins").string(),
      "ZELVO_OFX_FORGET_BUNDLE=" + bundle.string()};
  const int again = runChild("scan", made.home, second, respelled);
  ASSERT_TRUE(endedWell(again)) << "status " << again << ": " << second;
  EXPECT_NE(second.find("|its library crashed the host less than an hour ago ("), std::string::npos) << second;
  EXPECT_NE(second.find("), in dlopen, before it named any plug-in"), std::string::npos) << second;
  EXPECT_NE(second.find(": left out: its library crashed"), std::string::npos) << "not said on the console: " << second;

  // Another file at the path is another library, which is tried.
  const fs::path fresh = library.string() + ".new";
  fs::copy_file(library, fresh);
  fs::rename(fresh, library);
  std::string replaced, leftAgain, forgot, cleared;
  EXPECT_TRUE(diedOfSegv(runChild("scan", made.home, replaced, env)))
      << "another library in the bundle's place was not tried: " << replaced;
  EXPECT_TRUE(endedWell(runChild("scan", made.home, leftAgain, env))) << leftAgain;
  EXPECT_NE(leftAgain.find("bundle|" + bundle.string() + "|"), std::string::npos) << leftAgain;
  EXPECT_TRUE(endedWell(runChild("forget-bundle", made.home, forgot, env))) << forgot;
  EXPECT_TRUE(diedOfSegv(runChild("scan", made.home, cleared, env)))
      << "the scan after the record was cleared left the bundle out: " << cleared;
}

// Versions 1.0 and 1.1 of one plug-in, in two bundles, both crashing in their load in the host: each
// crash keeps a record of its own version, so after one run for each both are held back and the
// host lives. Were a record kept per plug-in, each crash would replace the other's and every run die.
TEST(PluginCrash, TwoVersionsOfOnePlugInThatCrashedAtLoadAreBothHeldBack) {
  const CrashHome made("twoversions");
  const std::vector<std::string> env = {
      "ZELVO_OFX_SCAN=" + (ofxtest::bundleFolder() / "twoversions").string(),
      "ZELVO_OFX_FORGET=com.zelvo.test.TwoVersions", "ZELVO_OFX_FORGET_MINOR=1"};
  int died = 0;
  std::string output;
  for (int run = 0; run < 4; ++run) {
    output.clear();
    const int status = runChild("scan", made.home, output, env);
    if (endedWell(status)) break;
    ASSERT_TRUE(diedOfSegv(status)) << "status " << status << ": " << output;
    ++died;
  }
  EXPECT_EQ(died, 2) << "one run for each version: " << output;
  for (const char* version : {"1.0", "1.1"})
    EXPECT_NE(
        output.find(std::string("plug-in ") + version +
                    ", so Zelvo doesn't load it until its crash report is cleared (Clear crash report, in "
                    "the editor's Add Node list or the node's inspector)|v" +
                    version + "\n"),
        std::string::npos)
        << version << ": " << output;
  std::string record;
  ASSERT_TRUE(endedWell(runChild("collect", made.home, record, env)));
  for (const char* version : {"1.0", "1.1"})
    EXPECT_NE(record.find(std::string("|OfxActionLoad|") + version + "|1|\n"), std::string::npos) << record;

  // Clearing one version's record lets that one load, and only that one.
  std::string forgot, cleared, after;
  ASSERT_TRUE(endedWell(runChild("forget-version", made.home, forgot, env))) << forgot;
  EXPECT_TRUE(diedOfSegv(runChild("scan", made.home, cleared, env))) << cleared;
  ASSERT_TRUE(endedWell(runChild("scan", made.home, after, env))) << after;
  for (const char* version : {"1.0", "1.1"})
    EXPECT_TRUE(heldBackLine(after, version)) << version << ": " << after;
}

}  // namespace
}  // namespace nuvrel
