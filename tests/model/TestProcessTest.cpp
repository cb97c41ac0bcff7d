// The set-up every test program shares (tests/support/TestProcess.cpp), checked from outside: a
// test program started with the user's HOME writes nothing there.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/model/SupportDirectory.h"
#include "tests/model/ScratchFolder.h"

extern char** environ;

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriteVariable = "ZELVO_TEST_WRITES_SUPPORT_FOLDER";

// The test starts its own program again as ctest or a user would, to run this test there: in that
// process it writes what an engine test writes, and nothing reaches the HOME it was started with.
TEST(TestProcess, EveryTestProgramRunsInAHomeOfItsOwn) {
  if (std::getenv(kWriteVariable) != nullptr) {
    const fs::path support = quenmarkSupportDirectory();
    std::ofstream(support / "avx.log") << "a line\n";
    std::ofstream(support / "crash-trail-1.txt") << "zelv\t1\n";
    EXPECT_TRUE(fs::exists(support / "avx.log"));
    return;
  }
  testing::ScratchFolder userHome;
  std::vector<std::string> env = {"HOME=" + userHome.path().string(), std::string(kWriteVariable) + "=1"};
  // As ctest or a user starts a test program: with a HOME, and not as the child of a test.
  for (char** var = environ; *var != nullptr; ++var)
    if (!std::string(*var).starts_with("HOME=") && !std::string(*var).starts_with("ZELVO_TEST_HOME="))
      env.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=TestProcess.EveryTestProgramRunsInAHomeOfItsOwn";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(userHome.path())) written.push_back(entry.path());
  EXPECT_TRUE(written.empty()) << written.front();
}

}  // namespace
}  // namespace nuvrel
