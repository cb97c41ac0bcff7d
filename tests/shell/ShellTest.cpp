#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/trust/LoaderGate.h"
#include "engine/updates/EngineChoice.h"
#include "tests/model/ScratchFolder.h"
#include "tests/shell/fixtures/FakeEngine.h"
#include "tests/support/GroupsOfUsers.h"

extern char** environ;

namespace zelv::testing {
namespace {

namespace fs = std::filesystem;
using nuvrel::testing::readBytes;
using nuvrel::testing::ScratchFolder;
using nuvrel::testing::writeBytes;
using Record = std::map<std::string, std::string>;

fs::path fake(const std::string& variant) { return fs::path(ZELVO_FAKE_ENGINES) / (variant + ".so"); }

std::string hex(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", unsigned(value));
  return text;
}

// What the dynamic loader says about a file that is not a loadable library, asked in this
// process so that the shell's log can be compared with it.
std::string loaderError(const fs::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(handle, nullptr) << path;
  const char* error = ::dlerror();
  return error != nullptr ? error : "";
}

// One temporary world for one host process: a home folder, a plug-in bundle holding a copy of
// the shell and, when asked, an installer's engine beside it.
class ShellWorld : public ::testing::Test {
 protected:
  ShellWorld() {
    fs::create_directories(shellPath().parent_path());
    fs::create_directories(installerPath().parent_path());
    fs::create_directories(home());
    fs::copy_file(ZELVO_SHELL_LIBRARY, shellPath());
    // The bundle's search process, in which the shell loads an engine before it loads it itself.
    const fs::path built = fs::path(ZELVO_SHELL_LIBRARY).parent_path().parent_path() / "Frameworks";
    for (const char* name : {nuvrel::kSearchProgramName, nuvrel::kSearchAuditName})
      fs::copy_file(built / name, installerPath().parent_path() / name);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path bundle() const { return root_ / "Zelvo"; }
  fs::path shellPath() const { return bundle() / "Contents" / "Linux-x86-64" / "Zelvo.so"; }
  fs::path installerPath() const { return bundle() / "Contents" / "Frameworks" / "Zelvo-engine.so"; }
  fs::path enginesDir() const {
    return home() / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "engines";
  }
  fs::path logPath() const { return enginesDir() / "shell.log"; }

  void installerEngine(const std::string& variant) { fs::copy_file(fake(variant), installerPath()); }

  // An engine folder as the engine store leaves it, chosen in the active file.
  fs::path chosenEngine(const std::string& variant, int shellApi = 1, const std::string& tag = "0.30.0-b83") {
    return plantEngine(enginesDir(), variant, shellApi, tag);
  }
  fs::path plantEngine(const fs::path& engines, const std::string& variant, int shellApi = 1,
                       const std::string& tag = "0.30.0-b83") {
    const fs::path folder = engines / kChosen;
    fs::create_directories(folder);
    nuvrel::EngineManifest manifest;
    manifest.product = "zelvo";
    manifest.version = "0.31.0";
    manifest.build = 90;
    manifest.platform = nuvrel::enginePlatformKey();
    manifest.shellApi = shellApi;
    manifest.file = "Zelvo-engine.so";
    writeBytes(folder / "engine.json", nuvrel::engineManifestJson(manifest));
    if (variant == "not-elf")
      writeBytes(folder / manifest.file, "#!/bin/sh\necho not a library\n");
    else if (!variant.empty())
      fs::copy_file(fake(variant), folder / manifest.file);
    EXPECT_TRUE(nuvrel::writeActiveEngine(engines, kChosen, tag));
    return folder / manifest.file;
  }

  // Runs the probe with a clean environment: nothing of this process's ZELV_ variables leaks in.
  std::vector<std::string> host(const std::vector<std::string>& steps,
                                const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars = {{"HOME", home().string()},
                                               {kRecordVariable, (root_ / "engine-record.txt").string()}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
      if (const char* value = std::getenv(name)) vars[name] = value;
    for (const auto& [name, value] : env) vars[name] = value;
    std::erase_if(vars, [](const auto& var) { return var.second == kUnset; });
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<std::string> args = {ZELVO_SHELL_PROBE};
    args.insert(args.end(), steps.begin(), steps.end());
    return spawn(args, envText, errorPath());
  }

  // What the probe and the shell wrote to the error output, all runs together.
  fs::path errorPath() const { return root_ / "stderr.txt"; }

  std::vector<std::string> callOnce(const std::map<std::string, std::string>& env = {}) {
    return host({"open:" + shellPath().string(), "call"}, env);
  }

  // The messages of shell.log, each line checked for the time stamp and the shell's name.
  std::vector<std::string> logMessages() const {
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  Zelvo shell 0\.30\.0 build 83: (.*))");
    std::vector<std::string> messages;
    std::istringstream in(readBytes(logPath()));
    for (std::string text; std::getline(in, text);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(text, match, line)) << text;
      messages.push_back(match.size() > 2 ? match[2].str() : text);
    }
    return messages;
  }

  // What the fake engines recorded: "load" lines and one record a ZelvEngineAttach call.
  int loads() const { return countLines("load"); }
  std::vector<Record> attaches() const {
    std::vector<Record> records;
    std::istringstream in(readBytes(root_ / "engine-record.txt"));
    for (std::string text; std::getline(in, text);) {
      if (!text.starts_with("attach\t")) continue;
      Record record;
      std::istringstream fields(text.substr(7));
      for (std::string field; std::getline(fields, field, '\t');) {
        const std::size_t eq = field.find('=');
        record[field.substr(0, eq)] = field.substr(eq + 1);
      }
      records.push_back(record);
    }
    return records;
  }

  std::string loadLine(const fs::path& path, const std::string& suffix = "") const {
    return std::string("engine ") + kFakeVersion + " build " + kFakeBuild + " from " + path.string() + suffix;
  }

  static constexpr const char* kChosen = "0.31.0-b90";
  // An environment value that removes the variable.
  static constexpr const char* kUnset = "\x01unset";
  ScratchFolder root_;

 private:
  int countLines(const std::string& wanted) const {
    std::istringstream in(readBytes(root_ / "engine-record.txt"));
    int count = 0;
    for (std::string text; std::getline(in, text);) count += text == wanted;
    return count;
  }

  static std::vector<std::string> spawn(const std::vector<std::string>& args,
                                        const std::vector<std::string>& env, const fs::path& errorFile) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {"pipe failed"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    EXPECT_EQ(spawned, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed: " << text;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

std::vector<std::string> engineAnswers() {
  return {"ACFCanUnloadNow " + hex(kUnloadAnswer), "ACFRegisterPlugin " + hex(kPluginAnswer),
          "definition host", "ACFRegisterComponent " + hex(kComponentBase + std::int32_t(kProbeComponent)),
          "ACFGetClassFactory " + hex(factoryAnswer(kProbeClassByte, kProbeInterfaceByte))};
}

std::vector<std::string> noEngineAnswers() {
  const std::string unexpected = hex(std::int32_t(0x8000FFFFu));
  return {"ACFCanUnloadNow " + hex(0), "ACFRegisterPlugin " + unexpected,
          "ACFRegisterComponent " + unexpected, "ACFGetClassFactory " + unexpected};
}

// The attach record as the shell must fill it; the tests name only what differs by case.
Record expectedAttach(const fs::path& path, const std::string& folder, nuvrel::EngineFallback fallback,
                      const std::string& chosen, const fs::path& enginesDir) {
  return {{"size", "64"},
          {"api", "1"},
          {"version", "0.30.0"},
          {"build", "83"},
          {"path", path.string()},
          {"folder", folder},
          {"dir", enginesDir.string()},
          {"fallback", std::to_string(int(fallback))},
          {"reserved", "0"},
          {"chosen", chosen}};
}

TEST_F(ShellWorld, InstallersEngineRunsWhenNothingIsChosen) {
  installerEngine("good");
  EXPECT_EQ(callOnce(), engineAnswers());
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(installerPath())});
  const std::vector<Record> records = attaches();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], expectedAttach(installerPath(), "", nuvrel::EngineFallback::None, "", enginesDir()));
  EXPECT_EQ(loads(), 1);
}

TEST_F(ShellWorld, ChosenEngineRuns) {
  installerEngine("good");
  const fs::path chosen = chosenEngine("good");
  EXPECT_EQ(callOnce(), engineAnswers());
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(chosen)});
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0], expectedAttach(chosen, kChosen, nuvrel::EngineFallback::None, "", enginesDir()));
}

struct FallbackCase {
  const char* name;
  std::string variant;  // of the chosen engine's library; empty: the library is missing
  int manifestApi;
  std::string recordedTag;
  nuvrel::EngineFallback fallback;
  std::string loadError;  // of the chosen library, when the shell tried and failed to load it
};

TEST_F(ShellWorld, EachFallbackRunsTheInstallersEngineAndSaysWhy) {
  const std::vector<FallbackCase> cases = {
      {"library missing", "", 1, "0.30.0-b83", nuvrel::EngineFallback::FilesMissing, ""},
      {"manifest needs a newer shell", "good", 2, "0.30.0-b83", nuvrel::EngineFallback::NeedsNewerInstaller,
       ""},
      {"another installer ran since", "good", 1, "0.29.0-b70", nuvrel::EngineFallback::InstallerChanged, ""},
      {"library needs a newer shell", "api-2", 1, "0.30.0-b83", nuvrel::EngineFallback::LoadFailed,
       "it needs shell API 2 (this shell has 1)"},
      {"library lacks an entry point", "no-factory", 1, "0.30.0-b83", nuvrel::EngineFallback::LoadFailed,
       "not an Zelvo engine"},
      {"library is not a library", "not-elf", 1, "", nuvrel::EngineFallback::LoadFailed, "(loader)"},
  };
  installerEngine("good");
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove(root_ / "engine-record.txt");
    const fs::path chosen = chosenEngine(c.variant, c.manifestApi, c.recordedTag);
    // A file that is no library is turned away by its own first bytes, before the loader sees it.
    const std::string loadError =
        c.loadError == "(loader)" ? chosen.string() + ": it is not a library (it has no ELF header)" : c.loadError;

    EXPECT_EQ(callOnce(), engineAnswers());
    std::vector<std::string> expected;
    if (!loadError.empty())
      expected.push_back("couldn't load " + chosen.string() + " (" + loadError +
                         "); using the installer's engine");
    expected.push_back(loadLine(installerPath(), std::string("; the chosen ") + kChosen + " wasn't used: " +
                                                     std::string(nuvrel::engineFallbackText(c.fallback))));
    EXPECT_EQ(logMessages(), expected);
    const std::vector<Record> records = attaches();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expectedAttach(installerPath(), "", c.fallback, kChosen, enginesDir()));
    // Only an installer change clears the choice; the others try it again at the next launch.
    EXPECT_EQ(nuvrel::readActiveEngine(enginesDir()),
              c.fallback == nuvrel::EngineFallback::InstallerChanged ? "" : kChosen);
  }
}

TEST_F(ShellWorld, DeveloperOverride) {
  installerEngine("good");
  chosenEngine("good");
  const fs::path developer = root_ / "dev" / "Zelvo-engine.so";
  fs::create_directories(developer.parent_path());
  fs::copy_file(fake("good"), developer);
  EXPECT_EQ(callOnce({{"ZELV_ENGINE_PATH", developer.string()}}), engineAnswers());
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(developer)});
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0],
            expectedAttach(developer, "developer", nuvrel::EngineFallback::None, "", enginesDir()));
}

TEST_F(ShellWorld, DeveloperOverrideToAMissingFileFallsBack) {
  installerEngine("good");
  const fs::path missing = root_ / "nowhere" / "Zelvo-engine.so";
  const std::string error = loaderError(missing);
  EXPECT_EQ(callOnce({{"ZELV_ENGINE_PATH", missing.string()}}), engineAnswers());
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{
                "couldn't load " + missing.string() + " (" + error + "); using the installer's engine",
                loadLine(installerPath(), "; the chosen developer wasn't used: it couldn't be loaded")}));
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0], expectedAttach(installerPath(), "", nuvrel::EngineFallback::LoadFailed,
                                          "developer", enginesDir()));
}

// The developer's variable names code to run like any other name of an engine: through another
// user's link in a folder every user may write to, it is not loaded, the link is named with why,
// and the installer's engine runs.
TEST_F(ShellWorld, DeveloperOverrideAnotherUserCouldHaveChangedFallsBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root (lchown to uid 54321)";
  installerEngine("good");
  const fs::path developer = root_ / "dev" / "Zelvo-engine.so";
  fs::create_directories(developer.parent_path());
  fs::copy_file(fake("good"), developer);
  const fs::path shared = root_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path link = shared / "Zelvo-engine.so";
  fs::create_symlink(developer, link);
  ASSERT_EQ(::lchown(link.c_str(), 54321, 54321), 0);
  EXPECT_EQ(callOnce({{"ZELV_ENGINE_PATH", link.string()}}), engineAnswers());
  EXPECT_EQ(
      logMessages(),
      (std::vector<std::string>{
          "couldn't load " + link.string() + " (" + link.string() +
              " is a link that another user (uid 54321) owns in a folder every user may write to, so it "
              "is not followed); using the installer's engine",
          loadLine(installerPath(), "; the chosen developer wasn't used: it couldn't be loaded")}));
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0], expectedAttach(installerPath(), "", nuvrel::EngineFallback::LoadFailed,
                                          "developer", enginesDir()));
}

// A path is shown, never acted on, in the log and on the host's error output alike: its escape
// sequence escaped, and a backslash typed in it doubled so that it reads apart from the byte.
TEST_F(ShellWorld, PathsInItsLinesAreShownEscaped) {
  installerEngine("good");
  const fs::path missing = root_ / "no\x1b]0;owned\x07where\\x1b" / "Zelvo-engine.so";
  const std::string shown = root_.path().string() + "/no\\x1b]0;owned\\x07where\\\\x1b/Zelvo-engine.so";
  // The judge's sentence holds the path too, shown alike, in the loader's words for a missing file.
  const std::string error = shown + ": cannot open shared object file: No such file or directory";
  EXPECT_EQ(callOnce({{"ZELV_ENGINE_PATH", missing.string()}}), engineAnswers());
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{
                "couldn't load " + shown + " (" + error + "); using the installer's engine",
                loadLine(installerPath(), "; the chosen developer wasn't used: it couldn't be loaded")}));
}

TEST_F(ShellWorld, NoEngineAnywhere) {
  const std::string error = loaderError(installerPath());
  EXPECT_EQ(callOnce(), noEngineAnswers());
  // ACFCanUnloadNow made the one attempt; the three later calls neither retry nor log.
  EXPECT_EQ(logMessages(), std::vector<std::string>{"no engine: " + installerPath().string() +
                                                    " didn't load (" + error + ")"});
  EXPECT_EQ(loads(), 0);
}

struct InstallerCase {
  const char* name;
  std::string variant;
  std::vector<std::string> log;  // "{installer}" stands for the installer's engine path
  std::size_t attachCount;
  bool answers;
};

TEST_F(ShellWorld, InstallersEngineVariants) {
  const std::vector<InstallerCase> cases = {
      {"info of 8 bytes", "info-8", {"engine ? build ? from {installer}"}, 1, true},
      {"no attach function",
       "no-attach",
       {std::string("engine ") + kFakeVersion + " build " + kFakeBuild + " from {installer}"},
       0,
       true},
      {"needs a newer shell",
       "api-2",
       {"no engine: {installer} didn't load (it needs shell API 2 (this shell has 1))"},
       0,
       false},
      {"lacks an entry point",
       "no-factory",
       {"no engine: {installer} didn't load (not an Zelvo engine)"},
       0,
       false},
  };
  for (const InstallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove(root_ / "engine-record.txt");
    fs::remove(installerPath());
    installerEngine(c.variant);
    EXPECT_EQ(callOnce(), c.answers ? engineAnswers() : noEngineAnswers());
    std::vector<std::string> expected;
    for (std::string line : c.log)
      expected.push_back(std::regex_replace(line, std::regex("\\{installer\\}"), installerPath().string()));
    EXPECT_EQ(logMessages(), expected);
    EXPECT_EQ(attaches().size(), c.attachCount);
    EXPECT_EQ(loads(), 1);
  }
}

TEST_F(ShellWorld, ASecondShellInTheProcessUsesTheLoadedEngineWithoutALoadLine) {
  installerEngine("good");
  const fs::path chosen = chosenEngine("good");
  const fs::path otherShell = root_ / "Other" / "Contents" / "Linux-x86-64" / "Zelvo.so";
  fs::create_directories(otherShell.parent_path());
  fs::copy_file(shellPath(), otherShell);
  std::vector<std::string> expected = engineAnswers();
  const std::vector<std::string> again = engineAnswers();
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(host({"open:" + shellPath().string(), "call", "open:" + otherShell.string(), "call"}), expected);
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(chosen)});
  EXPECT_EQ(loads(), 1);
  const Record record = expectedAttach(chosen, kChosen, nuvrel::EngineFallback::None, "", enginesDir());
  EXPECT_EQ(attaches(), (std::vector<Record>{record, record}));
}

TEST_F(ShellWorld, AnInheritedLoadedEngineCountsOnlyWhenThisProcessHoldsIt) {
  installerEngine("good");
  const fs::path elsewhere = root_ / "parent" / "Zelvo-engine.so";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(fake("good"), elsewhere);
  const std::map<std::string, std::string> inherited = {{"ZELV_ENGINE_LOADED", elsewhere.string()},
                                                        {"ZELV_ENGINE_FOLDER", "0.29.0-b1"}};

  // A child of a host that had loaded an engine: this process holds none, so the choice is made afresh.
  EXPECT_EQ(callOnce(inherited), engineAnswers());
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(installerPath())});
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0]["path"], installerPath().string());

  // The same variables where another plug-in of the process did load it: used, and not logged again.
  fs::remove(logPath());
  fs::remove(root_ / "engine-record.txt");
  EXPECT_EQ(host({"engine:" + elsewhere.string(), "open:" + shellPath().string(), "call"}, inherited),
            engineAnswers());
  EXPECT_FALSE(fs::exists(logPath()));
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0],
            expectedAttach(elsewhere, "0.29.0-b1", nuvrel::EngineFallback::None, "", enginesDir()));

  // An empty variable is no engine at all.
  fs::remove(root_ / "engine-record.txt");
  EXPECT_EQ(callOnce({{"ZELV_ENGINE_LOADED", ""}}), engineAnswers());
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0]["path"], installerPath().string());
}

TEST_F(ShellWorld, ThreadsCallingFirstAtOnceMakeOneAttempt) {
  installerEngine("good");
  const std::vector<std::string> answers = host({"open:" + shellPath().string(), "race:8"});
  EXPECT_EQ(answers, std::vector<std::string>(8, "ACFCanUnloadNow " + hex(kUnloadAnswer)));
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(installerPath())});
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(attaches().size(), 1u);
}

TEST_F(ShellWorld, ShellOpenedByARelativePathStillFindsItsBundle) {
  installerEngine("good");
  const fs::path relative = fs::relative(shellPath(), root_.path());
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(host({"chdir:" + root_.path().string(), "open:" + relative.string(), "call"}), engineAnswers());
  const fs::path installer = fs::canonical(installerPath());
  EXPECT_EQ(logMessages(), std::vector<std::string>{loadLine(installer)});
  ASSERT_EQ(attaches().size(), 1u);
  EXPECT_EQ(attaches()[0]["path"], installer.string());
}

TEST_F(ShellWorld, AShellThatCannotFindItselfLoadsNothingFromTheWorkingFolder) {
  installerEngine("good");
  // The working folder holds what a path relative to it would find.
  const fs::path work = root_ / "work";
  fs::create_directories(work / "Frameworks");
  fs::copy_file(fake("good"), work / "Frameworks" / "Zelvo-engine.so");
  EXPECT_EQ(host({"chdir:" + work.string(), "open:" + shellPath().string(), "delete:" + shellPath().string(),
                  "call"}),
            noEngineAnswers());
  EXPECT_EQ(logMessages(),
            std::vector<std::string>{"no engine:  didn't load (the shell couldn't find its own file)"});
  EXPECT_EQ(loads(), 0);
}

// The log starts over before a line that would take it past its limit: the load line is far
// shorter than 4096 bytes.
TEST_F(ShellWorld, LogStartsOverBeforeALineWouldTakeItPastItsLimit) {
  installerEngine("good");
  for (const std::size_t size : {std::size_t(262144 - 4096), std::size_t(262144), std::size_t(262145)}) {
    SCOPED_TRACE(size);
    fs::create_directories(enginesDir());
    const std::string old(size - 1, 'x');
    writeBytes(logPath(), old + "\n");
    callOnce();
    const std::string log = readBytes(logPath());
    EXPECT_LE(log.size(), 262144u);
    const bool kept = size < 262144;
    EXPECT_EQ(log.starts_with(old + "\n"), kept);
    const std::string added = kept ? log.substr(size) : log;
    EXPECT_TRUE(std::regex_match(added, std::regex(".*: " + std::string("engine .* from .*") + "\n")));
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
  }
}

// The bundle the build makes, with the real engine in it: the shell finds and loads it as the
// installer's engine.
TEST_F(ShellWorld, BuildTreeBundleLoadsTheRealEngine) {
#ifndef ZELVO_BUILD_BUNDLE
  GTEST_SKIP() << "this build makes no engine library";
#else
  const fs::path bundle = ZELVO_BUILD_BUNDLE;
  const fs::path engine = bundle / "Contents" / "Frameworks" / "Zelvo-engine.so";
  ASSERT_TRUE(fs::is_regular_file(engine));
  EXPECT_EQ(host({"open:" + (bundle / "Contents" / "Linux-x86-64" / "Zelvo.so").string(), "unload"}),
            std::vector<std::string>{"ACFCanUnloadNow " + hex(0)});
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex("engine [^ ?]+ build [^ ?]+ from (.*)")));
  EXPECT_TRUE(log[0].ends_with(" from " + engine.string())) << log[0];
#endif
}

// The stand-in host's ordinary run: it opens the bundle's shell, never the engine itself.
TEST_F(ShellWorld, StandInHostGoesThroughTheShell) {
#if !defined(ZELVO_BUILD_BUNDLE) || !defined(ZELVO_HOST_PROGRAM)
  GTEST_SKIP() << "this build makes no engine library or no stand-in host";
#else
  const std::string command = "env -u ZELV_ENGINE_PATH -u ZELV_ENGINE_LOADED HOME='" + home().string() +
                              "' '" + ZELVO_HOST_PROGRAM + "' --describe";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  // Only an engine opened directly shows its info record; through the shell the host sees four exports.
  EXPECT_FALSE(out.starts_with("engine:")) << out.substr(0, 200);
  EXPECT_TRUE(out.find("plug-in:") != std::string::npos);
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with(
      " from " + (fs::path(ZELVO_BUILD_BUNDLE) / "Contents" / "Frameworks" / "Zelvo-engine.so").string()))
      << log[0];
#endif
}

// Gives a whole tree to another user, as one who planted it there would have it.
void giveAway(const fs::path& top, uid_t uid) {
  ASSERT_EQ(::chown(top.c_str(), uid, uid), 0) << top;
  for (const auto& entry : fs::recursive_directory_iterator(top))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

constexpr uid_t kOtherUser = 12345;

TEST_F(ShellWorld, AnEnginesFolderThatIsNotTheUsersOwnIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to give folders away";
  installerEngine("good");
  const fs::path planted = chosenEngine("good");
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // Another user's folder, even one open to every user, is left as it is: it is theirs.
  const std::vector<Case> cases = {
      {"owned by another user", [&] { giveAway(enginesDir(), kOtherUser); }},
      {"owned by another user and open to every user",
       [&] {
         giveAway(enginesDir(), kOtherUser);
         fs::permissions(enginesDir(), fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const fs::perms before = fs::status(enginesDir()).permissions();
    EXPECT_EQ(callOnce(), engineAnswers());
    ASSERT_FALSE(attaches().empty());
    EXPECT_EQ(attaches().back()["path"], installerPath().string()) << "not " << planted;
    EXPECT_FALSE(fs::exists(logPath())) << "nothing is written into that folder";
    EXPECT_NE(readBytes(errorPath()).find("not using the engines in " + enginesDir().string()),
              std::string::npos)
        << readBytes(errorPath());
    EXPECT_EQ(fs::status(enginesDir()).permissions(), before) << "another user's folder was changed";
    giveAway(enginesDir(), ::geteuid());
    fs::permissions(enginesDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  }
  EXPECT_EQ(callOnce(), engineAnswers());
  EXPECT_EQ(attaches().back()["path"], planted.string()) << "the user's own folder is used again";
}

// The program's own folders that an earlier build left open to others (made as the umask said,
// under umask 0, 002 or 022) are made the user's alone at the next start, each said once in
// avx.log, and used: the engines folder is not refused at every start.
TEST_F(ShellWorld, TheProgramsOwnFoldersLeftOpenAreMadePrivateOnceAndUsed) {
  installerEngine("good");
  const fs::path planted = chosenEngine("good");
  const fs::path support = enginesDir().parent_path();
  const fs::path avxLog = support / "avx.log";
  const fs::perms rwx = fs::perms::owner_all, r_x = fs::perms::group_read | fs::perms::group_exec,
                  o_r_x = fs::perms::others_read | fs::perms::others_exec;
  const struct {
    fs::path folder;
    fs::perms mode;
    const char* says;
  } folders[] = {
      {support.parent_path(), rwx | r_x | o_r_x, "(mode 0755)"},
      {support, rwx | fs::perms::group_all, "(mode 0770)"},
      {enginesDir(), fs::perms::all, "(mode 0777)"},
      {support / "Recovery", fs::perms::all | fs::perms::sticky_bit, "(mode 1777)"},
      {support / "LUTs", rwx | fs::perms::group_all | o_r_x, "(mode 0775)"},
  };
  for (const auto& f : folders) {
    fs::create_directories(f.folder);
    fs::permissions(f.folder, f.mode);
  }
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    EXPECT_EQ(callOnce(), engineAnswers());
    EXPECT_EQ(attaches().back()["path"], planted.string());
    for (const auto& f : folders) EXPECT_EQ(fs::status(f.folder).permissions(), rwx) << f.folder;
  }
  EXPECT_EQ(readBytes(errorPath()).find("not using the engines"), std::string::npos)
      << readBytes(errorPath());
  // Said at the first start only: the second found nothing to change.
  const std::string log = readBytes(avxLog);
  for (const auto& f : folders) {
    const std::string said =
        f.folder.string() + " was open to other users " + f.says + "; it is the user's alone now (0700)\n";
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
  }
  // The active file, which others could read while its folder was open, is a new file of the
  // user's now: a descriptor opened then reads nothing the user writes into it afterwards.
  const std::string renewed =
      "1 file of " + enginesDir().string() +
      " that other users could read was copied to a new file of the user's alone (0600), "
      "so that a descriptor opened before reaches it no more: active\n";
  EXPECT_NE(log.find(renewed), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::size(folders) + 1) << log;
}

// The shell's two files, its log and avx.log (where it says what it made private), found as second
// names of another file (as anyone could give them where the kernel's protected-hardlinks rule is
// off, while an earlier build left the folders open): neither is written into. Each name goes to a
// new file of the user's alone, the other file stays as it was, and the shell's log says so, its
// own file's second name too.
TEST_F(ShellWorld, ItsFilesWithASecondNameAreNeverWrittenInto) {
  installerEngine("good");
  const fs::path support = enginesDir().parent_path();
  fs::create_directories(enginesDir());
  // The folder above open to the group, so that the start has a line for avx.log (the support
  // folder itself open would have what stands in it judged, and the log moved aside).
  fs::permissions(support.parent_path(), fs::perms::owner_all | fs::perms::group_all);
  const fs::path other = root_ / "other.txt";
  const std::string kept = "another file's own text, not a log's\n";
  writeBytes(other, kept);
  fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_hard_link(other, support / "avx.log");
  fs::create_hard_link(other, logPath());
  EXPECT_EQ(callOnce(), engineAnswers());
  EXPECT_EQ(readBytes(other), kept);
  EXPECT_EQ(fs::hard_link_count(other), 1u);
  EXPECT_EQ(fs::status(other).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const fs::path& file : {support / "avx.log", logPath()}) {
    EXPECT_EQ(fs::hard_link_count(file), 1u) << file;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
  }
  const std::string taken =
      " names, so it was not written into: a new file of the user's own took its name, and ";
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{
                (support / "avx.log").string() + " had 3" + taken + "its other names keep what it held",
                logPath().string() + " had 2" + taken + "its other name keeps what it held",
                loadLine(installerPath())}));
  const std::string avxLog = readBytes(support / "avx.log");
  EXPECT_NE(avxLog.find(support.parent_path().string() +
                        " was open to other users (mode 0770); it is the user's alone now (0700)\n"),
            std::string::npos)
      << avxLog;
  EXPECT_EQ(avxLog.find(kept), std::string::npos) << avxLog;
}

// HOME through another user's link in a folder every user may write to (sticky as /tmp, or not)
// leads into a private folder of the user's: whichever engine is named (a developer's, or one
// another shell of the process loaded), the shell makes nothing there and writes no log there, and
// says why: the link, or the open folder it stands in.
TEST_F(ShellWorld, AHomeThroughAnotherUsersLinkGetsNothingWhicheverEngineRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to give a link away";
  installerEngine("good");
  const fs::path developer = root_ / "dev" / "Zelvo-engine.so";
  fs::create_directories(developer.parent_path());
  fs::copy_file(fake("good"), developer);
  const fs::path hidden = root_ / "hidden";
  fs::create_directories(hidden);
  fs::permissions(hidden, fs::perms::owner_all, fs::perm_options::replace);
  struct Shared {
    const char* name;
    fs::perms mode;
    std::string says;  // after the folder's path
  };
  const std::string theirLink = " is a link that another user (uid " + std::to_string(kOtherUser) + ")";
  const Shared folders[] = {{"sticky", fs::perms::all | fs::perms::sticky_bit, "/home" + theirLink},
                            {"open", fs::perms::all, " is writable by every user"}};
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::map<std::string, std::string> env;
    fs::path loaded;
  };
  const std::vector<Case> cases = {
      {"a developer's engine",
       {"open:" + shellPath().string(), "call"},
       {{"ZELV_ENGINE_PATH", developer.string()}},
       developer},
      {"an engine another shell of the process loaded",
       {"engine:" + developer.string(), "open:" + shellPath().string(), "call"},
       {{"ZELV_ENGINE_LOADED", developer.string()}, {"ZELV_ENGINE_FOLDER", "developer"}},
       developer},
      {"the installer's engine", {"open:" + shellPath().string(), "call"}, {}, installerPath()},
  };
  for (const Shared& folder : folders) {
    const fs::path shared = root_ / folder.name, link = shared / "home";
    fs::create_directories(shared);
    fs::permissions(shared, folder.mode, fs::perm_options::replace);
    fs::create_directory_symlink(hidden, link);
    ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", in a folder " + folder.name);
      fs::remove(errorPath());
      fs::remove(root_ / "engine-record.txt");
      std::map<std::string, std::string> env = c.env;
      env["HOME"] = link.string();
      EXPECT_EQ(host(c.steps, env), engineAnswers());
      ASSERT_EQ(attaches().size(), 1u);
      EXPECT_EQ(attaches()[0]["path"], c.loaded.string());
      EXPECT_TRUE(fs::is_empty(hidden)) << "something was made in the private folder";
      EXPECT_NE(readBytes(errorPath()).find(shared.string() + folder.says), std::string::npos)
          << readBytes(errorPath());
    }
  }
}

struct DistrustedCase {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& library)> spoil;
  std::string says;  // the end of the reason logged
};

// Inside the user's own engines folder, a version folder, manifest or library that another user
// can change is not loaded, nor is an active file they can change obeyed: the shell says which and
// why, and runs the installer's engine.
TEST_F(ShellWorld, AChosenEngineOthersCanChangeIsNeverLoaded) {
  std::vector<DistrustedCase> cases = {
      {"active file writable by a group another user is in",
       [](const fs::path& folder, const fs::path&) {
         fs::permissions(folder.parent_path() / "active", fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(folder.parent_path() / "active");
       },
       "engines/active is writable by the group " +
           [] {
             // The group by the name the system's group list gives it.
             const gid_t gid = nuvrel::testsupport::groupWith(true, ::geteuid()).value_or(::getegid());
             const struct group* entry = ::getgrgid(gid);
             return entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid);
           }()},
      {"manifest writable by every user",
       [](const fs::path& folder, const fs::path&) {
         fs::permissions(folder / "engine.json", fs::perms::others_write, fs::perm_options::add);
       },
       "0.31.0-b90/engine.json is writable by every user"},
      {"folder writable by every user",
       [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); },
       "0.31.0-b90 is writable by every user"},
      {"library writable by every user",
       [](const fs::path&, const fs::path& library) {
         fs::permissions(library, fs::perms::others_write, fs::perm_options::add);
       },
       "Zelvo-engine.so is writable by every user"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"library owned by another user",
                     [](const fs::path&, const fs::path& library) {
                       ASSERT_EQ(::chown(library.c_str(), kOtherUser, kOtherUser), 0);
                     },
                     "Zelvo-engine.so belongs to another user (uid 12345)"});
    cases.push_back({"manifest owned by another user",
                     [](const fs::path& folder, const fs::path&) {
                       ASSERT_EQ(::chown((folder / "engine.json").c_str(), kOtherUser, kOtherUser), 0);
                     },
                     "engine.json belongs to another user (uid 12345)"});
    cases.push_back({"folder a link into another user's folder",
                     [this](const fs::path& folder, const fs::path&) {
                       const fs::path theirs = root_ / "theirs";
                       fs::create_directories(theirs);
                       fs::rename(folder, theirs / "engine");
                       giveAway(theirs, kOtherUser);
                       fs::create_directory_symlink(theirs / "engine", folder);
                     },
                     "theirs belongs to another user (uid 12345)"});
  }
  installerEngine("good");
  for (const DistrustedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove_all(root_ / "theirs");
    fs::remove(root_ / "engine-record.txt");
    const fs::path planted = chosenEngine("good");
    // The engines folder private, as the program makes it: what is found in one that was open to
    // others is taken back at the start, before any choice is judged.
    fs::permissions(enginesDir(), fs::perms::owner_all);
    c.spoil(planted.parent_path(), planted);
    EXPECT_EQ(callOnce(), engineAnswers());
    ASSERT_EQ(attaches().size(), 1u);
    EXPECT_EQ(attaches()[0],
              expectedAttach(installerPath(), "", nuvrel::EngineFallback::NotTrusted, kChosen, enginesDir()));
    const std::vector<std::string> log = logMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("not using " + (enginesDir() / kChosen).string() + ": ")) << log[0];
    EXPECT_TRUE(log[0].ends_with(c.says)) << log[0];
    EXPECT_EQ(log[1],
              loadLine(installerPath(), std::string("; the chosen ") + kChosen +
                                            " wasn't used: another user could have changed its files"));
  }
}

struct UnreadFileCase {
  const char* name;
  std::function<void(const fs::path& engines)> spoil;
  std::string chosen;  // as the log names the choice: the folder, or empty when it can't be read
  std::string says;    // the reason, below the engines folder
};

// An active file or a manifest that is there but is not read (a link, even the user's own; a named
// pipe) does not make the shell load the installer's engine without a word: the log says which
// file and why, and the load line names the choice when it could be read. What an active file's
// link leads to is never read, so nothing of it is logged: it could be any file the user may read.
TEST_F(ShellWorld, AChoiceWhoseFilesAreNotReadIsNamedInTheLog) {
  const std::vector<UnreadFileCase> cases = {
      {"the active file a link of the user's own",
       [this](const fs::path& engines) {
         fs::rename(engines / "active", root_ / "kept-active");
         fs::create_symlink(root_ / "kept-active", engines / "active");
       },
       "", "/active is a link, not a regular file"},
      {"the active file a link to a private file",
       [this](const fs::path& engines) {
         fs::remove(engines / "active");
         writeBytes(root_ / "kept-active", "s3cret-Passw0rd\n");
         fs::permissions(root_ / "kept-active", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(root_ / "kept-active", engines / "active");
       },
       "", "/active is a link, not a regular file"},
      {"the active file a named pipe",
       [](const fs::path& engines) {
         fs::remove(engines / "active");
         ASSERT_EQ(::mkfifo((engines / "active").c_str(), 0600), 0);
       },
       "", "/active is a named pipe, not a regular file"},
      {"the manifest a link of the user's own",
       [this](const fs::path& engines) {
         fs::rename(engines / kChosen / "engine.json", root_ / "kept-engine.json");
         fs::create_symlink(root_ / "kept-engine.json", engines / kChosen / "engine.json");
       },
       kChosen, std::string("/") + kChosen + "/engine.json is a link, not a regular file"},
  };
  installerEngine("good");
  for (const UnreadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    for (const char* kept : {"kept-active", "kept-engine.json", "engine-record.txt"})
      fs::remove(root_ / kept);
    chosenEngine("good");
    c.spoil(enginesDir());
    EXPECT_EQ(callOnce(), engineAnswers());
    ASSERT_EQ(attaches().size(), 1u);
    EXPECT_EQ(attaches()[0], expectedAttach(installerPath(), "", nuvrel::EngineFallback::FilesUnreadable,
                                            c.chosen, enginesDir()));
    const std::string subject = c.chosen.empty()
                                    ? "the engine chosen in " + (enginesDir() / "active").string()
                                    : (enginesDir() / c.chosen).string();
    EXPECT_EQ(logMessages(),
              (std::vector<std::string>{
                  "not using " + subject + ": " + enginesDir().string() + c.says,
                  loadLine(installerPath(), "; the chosen " +
                                                (c.chosen.empty() ? std::string("engine") : c.chosen) +
                                                " wasn't used: its files can't be read")}));
  }
}

// Earlier builds used a folder below the temporary folder when HOME was unset or empty; another
// user could make that folder first and plant an engine there. It is never read now.
TEST_F(ShellWorld, WithoutHomeTheSharedTemporaryFolderIsNeverRead) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to run the host as another user";
  installerEngine("good");
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  const fs::path planted = plantEngine(tmp / "Quenmark" / "Zelvo" / "engines", "good");
  giveAway(tmp / "Quenmark", kOtherUser);
  // The host runs as "nobody": it must reach the bundle and write the fake engine's record.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  writeBytes(root_ / "engine-record.txt", "");
  fs::permissions(root_ / "engine-record.txt", fs::perms::all);
  for (const char* home : {kUnset, ""}) {
    SCOPED_TRACE(home == kUnset ? "HOME unset" : "HOME empty");
    EXPECT_EQ(host({"user:" + std::to_string(kNobody), "open:" + shellPath().string(), "call"},
                   {{"HOME", home}, {"TMPDIR", tmp.string()}}),
              engineAnswers());
    ASSERT_FALSE(attaches().empty());
    EXPECT_EQ(attaches().back()["path"], installerPath().string()) << "not " << planted;
  }
}

TEST(ShellExports, OnlyTheFourEntryPoints) {
  const std::string command = std::string("nm -D --defined-only '") + ZELVO_SHELL_LIBRARY + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory",
                                          "ACFCanUnloadNow"}));
}

}  // namespace
}  // namespace zelv::testing
