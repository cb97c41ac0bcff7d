// The memory a process may use: the machine's, bounded by its address-space limit and by the
// memory limits of its control group and every group above it, each read as the kernel states it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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

// What the process may use is bound by its control group as the files of the group tree state it:
// each case lays out a tree and the process's membership file, and the figure is the least of the
// group's limit, the machine's memory and the address-space limit, as the kernel tells those two.
TEST(ProcessMemory, WhatTheProcessMayUseIsBoundByItsControlGroup) {
  const std::uint64_t machine =
      std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
  ASSERT_GT(machine, 4 * kGB) << "the cases need limits below the machine's memory";
  rlimit addressSpace{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &addressSpace), 0);
  const std::uint64_t spaceLimit =
      addressSpace.rlim_cur == RLIM_INFINITY ? 0 : std::uint64_t(addressSpace.rlim_cur);
  const auto boundedBy = [&](std::uint64_t group) {
    std::uint64_t least = machine;
    if (spaceLimit != 0 && spaceLimit < least) least = spaceLimit;
    if (group != 0 && group < least) least = group;
    return least;
  };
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
    EXPECT_EQ(usableMemoryUnder(root / "cgroup", root / "groups"), boundedBy(c.group)) << c.what;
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
