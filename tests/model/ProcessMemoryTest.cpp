// The memory a process may use: the machine's, bounded by its address-space limit and by the
// memory limits of its control group and every group above it, each read as the kernel states it.

#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "engine/model/ProcessMemory.h"

namespace nuvrel {
namespace {

constexpr std::uint64_t kGB = 1000000000;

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

TEST(ProcessMemory, TheProcessMayUseNoMoreThanTheMachineHas) {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(pages, 0);
  const std::uint64_t usable = usableMemory();
  EXPECT_GT(usable, 0u);
  EXPECT_LE(usable, std::uint64_t(pages) * std::uint64_t(pageSize));
}

}  // namespace
}  // namespace nuvrel
