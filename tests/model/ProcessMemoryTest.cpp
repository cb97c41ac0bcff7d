// The memory a process may use: the machine's, bounded by its address-space limit and by the
// memory limits of its control group and every group above it, each read as the kernel states it.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "engine/model/PixelPool.h"
#include "engine/model/ProcessMemory.h"

extern char** environ;

namespace nuvrel {
namespace {

constexpr std::uint64_t kGB = 1000000000;

// The least of the machine's memory and the address-space limit, as the kernel tells them, and
// `group` (0: none).
std::uint64_t machineBoundedBy(std::uint64_t group) {
  std::uint64_t least = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
  rlimit addressSpace{};
  if (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY &&
      std::uint64_t(addressSpace.rlim_cur) < least)
    least = std::uint64_t(addressSpace.rlim_cur);
  if (group != 0 && group < least) least = group;
  return least;
}

// Name the control group a process started by the real-group test joins, and the limit set on it.
constexpr const char* kJoinGroupVariable = "ZELVO_TEST_MEMORY_GROUP";
constexpr const char* kGroupLimitVariable = "ZELVO_TEST_MEMORY_GROUP_LIMIT";

TEST(ProcessMemory, TheLeastLimitStatedBoundsTheMachine) {
  const struct {
    const char* what;
    std::uint64_t machine, addressSpace, group, usable;
  } cases[] = {
      {"no limit", 64 * kGB, 0, 0, 64 * kGB},
      {"an address-space limit below the machine", 64 * kGB, 6 * kGB, 0, 6 * kGB},
      {"a group limit below the machine", 64 * kGB, 0, 6 * kGB, 6 * kGB},
      {"both, the group's lower", 64 * kGB, 8 * kGB, 6 * kGB, 6 * kGB},
      {"limits above the machine", 16 * kGB, 32 * kGB, 48 * kGB, 16 * kGB},
      {"a machine that does not tell its size", 0, 6 * kGB, 0, 6 * kGB},
      {"nothing known", 0, 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(leastLimit(c.machine, c.addressSpace, c.group), c.usable) << c.what;
}

// Each case lays out a control-group tree: files by path below the root, and the process's line.
TEST(ProcessMemory, AGroupIsBoundByTheLowestLimitOnItsWayToTheRoot) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string membership;
    std::uint64_t limit;
  } cases[] = {
      {"the unified hierarchy, the group's own limit",
       {{"user.slice/job.scope/memory.max", "6442450944\n"}, {"user.slice/memory.max", "max\n"}},
       "0::/user.slice/job.scope\n",
       6442450944},
      {"a lower limit on a group above",
       {{"a/b/c/memory.max", "8000000000\n"}, {"a/memory.max", "3000000000\n"}},
       "0::/a/b/c\n",
       3000000000},
      {"no limit anywhere", {{"a/memory.max", "max\n"}}, "0::/a\n", 0},
      {"the older memory controller; its 'no limit' is a huge number",
       {{"memory/jobs/one/memory.limit_in_bytes", "2147483648\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       "5:cpu,cpuacct:/jobs/one\n4:memory:/jobs/one\n0::/\n",
       2147483648},
      {"a group whose folder is not there (another namespace's path) takes its parents' limit",
       {{"memory/memory.limit_in_bytes", "4000000000\n"}},
       "4:memory:/elsewhere/abc\n",
       4000000000},
      {"the unified hierarchy beside the older one",
       {{"unified/s/memory.max", "1500000000\n"}},
       "0::/s\n",
       1500000000},
      {"text that is not a number", {{"g/memory.max", "12x\n"}}, "0::/g\n", 0},
      {"a path that climbs out of the tree is not followed", {{"memory.max", "1000\n"}}, "0::/../..\n", 0},
  };
  for (const auto& c : cases) {
    testing::ScratchFolder root;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories((root / path).parent_path());
      testing::writeBytes(root / path, text);
    }
    EXPECT_EQ(groupMemoryLimit(c.membership, root.path()), c.limit) << c.what;
  }
}

// What the process may use is bound by its control group as the files of the group tree state it:
// each case lays out a tree and the process's membership file, and the figure is the least of the
// group's limit, the machine's memory and the address-space limit, as the kernel tells those two.
TEST(ProcessMemory, WhatTheProcessMayUseIsBoundByItsControlGroup) {
  const std::uint64_t machine =
      std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
  ASSERT_GT(machine, 4 * kGB) << "the cases need limits below the machine's memory";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* membership;  // null: no membership file
    std::uint64_t group;
  } cases[] = {
      {"the older memory controller, 3 GB",
       {{"memory/jobs/one/memory.limit_in_bytes", "3000000000\n"}},
       "5:cpu,cpuacct:/jobs/one\n4:memory:/jobs/one\n0::/\n",
       3000000000},
      {"the unified hierarchy, 2 GB on the group above",
       {{"work/job.scope/memory.max", "max\n"}, {"work/memory.max", "2000000000\n"}},
       "0::/work/job.scope\n",
       2000000000},
      {"a group limit above the machine",
       {{"big/memory.max", std::to_string(2 * machine) + "\n"}},
       "0::/big\n",
       0},
      {"no limit in the group", {{"free/memory.max", "max\n"}}, "0::/free\n", 0},
      {"no membership file", {{"memory/memory.limit_in_bytes", "1000000000\n"}}, nullptr, 0},
  };
  for (const auto& c : cases) {
    testing::ScratchFolder root;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories((root / "groups" / path).parent_path());
      testing::writeBytes(root / "groups" / path, text);
    }
    if (c.membership != nullptr) testing::writeBytes(root / "cgroup", c.membership);
    EXPECT_EQ(usableMemoryUnder(root / "cgroup", root / "groups"), machineBoundedBy(c.group)) << c.what;
  }
}

// In a real control group of the older memory controller, made for the test with a limit below
// the machine's memory, a process may use no more than the limit. Making a group needs root and
// a hierarchy this process may write to; elsewhere the test skips and says why. The test starts
// its own program again to run this test there, in a process of its own: it joins the group it is
// given before it first asks what it may use, and finds the group's limit.
TEST(ProcessMemory, AProcessInARealControlGroupMayUseNoMoreThanItsLimit) {
  const char* joinGroup = std::getenv(kJoinGroupVariable);
  const char* groupLimit = std::getenv(kGroupLimitVariable);
  if (joinGroup != nullptr && groupLimit != nullptr) {
    {
      std::ofstream procs(std::string(joinGroup) + "/cgroup.procs");
      procs << ::getpid() << "\n";
      ASSERT_TRUE(procs.flush()) << "could not join " << joinGroup;
    }
    EXPECT_EQ(usableMemory(), machineBoundedBy(std::stoull(groupLimit)));
    return;
  }
  const std::filesystem::path hierarchy = "/sys/fs/cgroup/memory";
  if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  if (!std::filesystem::exists(hierarchy / "memory.limit_in_bytes"))
    GTEST_SKIP() << "no memory controller of the older hierarchy at " << hierarchy;
  constexpr std::uint64_t kLimit = std::uint64_t(2) << 30;
  if (machineBoundedBy(0) <= 2 * kLimit)
    GTEST_SKIP() << "the machine has too little memory to show a lower limit";
  const std::filesystem::path group = hierarchy / ("zelvo-test-" + std::to_string(::getpid()));
  if (::mkdir(group.c_str(), 0700) != 0)
    GTEST_SKIP() << "cannot make a control group in " << hierarchy << ": " << std::strerror(errno);
  {
    std::ofstream limit(group / "memory.limit_in_bytes");
    limit << kLimit << "\n";
    limit.flush();
    EXPECT_TRUE(limit) << "could not set the group's limit";
  }
  std::vector<std::string> env = {std::string(kJoinGroupVariable) + "=" + group.string(),
                                  std::string(kGroupLimitVariable) + "=" + std::to_string(kLimit)};
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ProcessMemory.AProcessInARealControlGroupMayUseNoMoreThanItsLimit";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data());
  int status = 0;
  if (spawned == 0) ::waitpid(child, &status, 0);
  ::rmdir(group.c_str());
  ASSERT_EQ(spawned, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the process in the group found another limit";
}

TEST(ProcessMemory, TheProcessMayUseNoMoreThanTheMachineHas) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(pages, 0);
  const std::uint64_t usable = usableMemory();
  EXPECT_GT(usable, 0u);
  EXPECT_LE(usable, std::uint64_t(pages) * std::uint64_t(pageSize));
}

// Writes every page of `pages`. The thread sanitizer keeps a record of its own beside every word
// the program stores to (several times the bytes written, resident too): there the kernel writes
// the pages instead, as it does when asked to fault them in for writing, so that the resident set
// grows by the pages alone. False when the kernel cannot do that.
bool writeEveryPage(void* pages, std::size_t bytes) {
#ifdef __SANITIZE_THREAD__
#ifdef MADV_POPULATE_WRITE
  return ::madvise(pages, bytes, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
#else
  std::memset(pages, 1, bytes);
  return true;
#endif
}

// The resident memory the process is told against a known allocation: 64 MiB mapped apart from
// any allocator and written to are resident, unmapped they are not. Other threads of the test may
// move by a few pages meanwhile, so within 8 MiB.
TEST(ProcessMemory, TheResidentSetFollowsPagesWrittenAndGivenBack) {
  constexpr std::size_t kBytes = std::size_t(64) << 20, kSlack = std::size_t(8) << 20;
  const std::size_t before = residentBytes();
  ASSERT_GT(before, 0u) << "the system tells no resident set";
  void* pages = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::size_t mapped = residentBytes();
  if (!writeEveryPage(pages, kBytes)) {
    const int error = errno;
    ::munmap(pages, kBytes);
    GTEST_SKIP() << "under the thread sanitizer the pages are written by the kernel "
                    "(madvise MADV_POPULATE_WRITE, Linux 5.14), which this one refuses: "
                 << std::strerror(error);
  }
  const std::size_t written = residentBytes();
  ::munmap(pages, kBytes);
  const std::size_t given = residentBytes();
  EXPECT_LT(mapped, before + kSlack) << "mapped, not yet written";
  EXPECT_GT(written + kSlack, mapped + kBytes);
  EXPECT_LT(written, mapped + kBytes + kSlack);
  EXPECT_LT(given + kBytes, written + kSlack);
}

}  // namespace
}  // namespace nuvrel
