// The set-up every test program shares (tests/support/TestProcess.cpp), checked from outside: each
// test starts its own program again as ctest or a user would, to run the same test there.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/trust/SupportDirectory.h"
#include "engine/trust/SystemFolders.h"
#include "tests/model/ScratchFolder.h"

extern char** environ;

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriteVariable = "ZELVO_TEST_WRITES_SUPPORT_FOLDER";
constexpr const char* kPlantedVariable = "ZELVO_TEST_PLANTED_SYSTEM_ROOT";

// Runs the test `name` of this program again as ctest or a user would start it: with `given` in
// its environment (HOME, the system root and a variable that tells the test it is that run), and
// not as the child of a test. True when it passed.
bool passesStartedAfresh(const std::string& name, const std::vector<std::string>& given) {
  std::vector<std::string> env = given;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string entry = *var;
    const bool replaced = std::any_of(given.begin(), given.end(), [&](const std::string& g) {
      return entry.starts_with(g.substr(0, g.find('=') + 1));
    });
    if (!replaced && !entry.starts_with("ZELVO_TEST_HOME=")) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=TestProcess." + name;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In that process it writes what an engine test writes, and nothing reaches the HOME it was
// started with.
TEST(TestProcess, EveryTestProgramRunsInAHomeOfItsOwn) {
  if (std::getenv(kWriteVariable) != nullptr) {
    const fs::path support = quenmarkSupportDirectory();
    std::ofstream(support / "avx.log") << "a line\n";
    std::ofstream(support / "crash-trail-1.txt") << "zelv\t1\n";
    EXPECT_TRUE(fs::exists(support / "avx.log"));
    return;
  }
  testing::ScratchFolder userHome;
  EXPECT_TRUE(passesStartedAfresh("EveryTestProgramRunsInAHomeOfItsOwn",
                                  {"HOME=" + userHome.path().string(), std::string(kWriteVariable) + "=1"}));
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(userHome.path())) written.push_back(entry.path());
  EXPECT_TRUE(written.empty()) << written.front();
}

// Started with a root of the system's folders that holds a LUT in Media Composer's shared folder
// and a bundle in the OpenFX one, as a machine's real folders may, a test program finds neither:
// it reads them below an empty root of its own, one that other users may enter as they may enter
// the real ones.
TEST(TestProcess, EveryTestProgramReadsTheSystemFoldersBelowARootOfItsOwn) {
  if (const char* planted = std::getenv(kPlantedVariable)) {
    const char* root = std::getenv(kSystemRootVariable);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(fs::path(root), fs::path(planted));
    EXPECT_TRUE(fs::is_empty(root)) << root;
    struct stat st {};
    ASSERT_EQ(::stat(root, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << root;
    for (const char* folder : {"/Users/Shared/AvidMediaComposer", "/usr/OFX/Plugins"})
      EXPECT_FALSE(fs::exists(systemFolder(folder))) << systemFolder(folder);
    return;
  }
  testing::ScratchFolder machine;
  fs::create_directories(machine / "Users/Shared/AvidMediaComposer");
  fs::create_directories(machine / "usr/OFX/Plugins/Planted.ofx.bundle");
  std::ofstream(machine / "Users/Shared/AvidMediaComposer/planted.cube") << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  EXPECT_TRUE(passesStartedAfresh("EveryTestProgramReadsTheSystemFoldersBelowARootOfItsOwn",
                                  {std::string(kSystemRootVariable) + "=" + machine.path().string(),
                                   std::string(kPlantedVariable) + "=" + machine.path().string()}));
}

}  // namespace
}  // namespace nuvrel
