#pragma once

// How much memory this process may use: the machine's, or less where the process runs under a
// lower limit of its own. Budgets worked out from the machine alone would let a process under a
// 6 GB limit plan for half of a 64 GB machine and fail for want of memory halfway through a frame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nuvrel {

// The least of the figures that are not 0 (0 standing for "not known" or "no limit"); 0 when all are.
std::uint64_t leastLimit(std::uint64_t machine, std::uint64_t addressSpace, std::uint64_t group);

// The lowest memory limit of the control group that `membership` (the text of /proc/self/cgroup)
// names, or of any group above it, as the files below `root` (/sys/fs/cgroup) state it: memory.max
// of the unified hierarchy, memory.limit_in_bytes of the older memory controller. 0 for none.
std::uint64_t groupMemoryLimit(const std::string& membership, const std::filesystem::path& root);

// The limit a control group's file states ("1073741824"); 0 for "max", none, or a figure so large
// that it stands for none.
std::uint64_t memoryLimitIn(const std::filesystem::path& file);

// Calls `visit` with the folder of every memory control group that `membership` (the text of
// /proc/self/cgroup) names below `root`, and of every group above it up to the hierarchy's root,
// the process's own first; `unified` for those of the unified hierarchy (memory.max), false for the
// older memory controller's (memory.limit_in_bytes).
void forEachGroupUpwards(const std::string& membership, const std::filesystem::path& root,
                         const std::function<void(const std::filesystem::path&, bool)>& visit);

// How many processes the kernel has killed for want of memory in the group at `folder` (and below
// it): "oom_kill" of memory.events (unified) or of memory.oom_control (the older controller); none
// where the group or the figure is gone.
std::optional<std::uint64_t> groupOomKills(const std::filesystem::path& folder, bool unified);

// The machine's memory bounded by the process's address-space limit and the memory limit of the
// control group that `membershipFile` (/proc/self/cgroup) names below `groupRoot` (/sys/fs/cgroup);
// 0 where the system tells none of them. Read afresh on every call.
std::uint64_t usableMemoryUnder(const std::filesystem::path& membershipFile,
                                const std::filesystem::path& groupRoot);

// usableMemoryUnder the process's own control group, worked out once.
std::uint64_t usableMemory();

// What the host that loaded the engine leaves its renders of the memory the process may use, once
// it has counted what it holds itself (the environment's ZELVO_RENDER_MEMORY, in bytes, which a
// host sets before it makes the effect); 0 when it says nothing. The renders' pictures and the
// pool of idle ones then keep within it, and not within a share of the limit that the host's own
// pictures may already have taken.
inline constexpr const char* kRenderMemoryVariable = "ZELVO_RENDER_MEMORY";
std::uint64_t hostRenderMemory();

// A size in messages, rounded up below a gigabyte: "4 kB", "640 MB", "5.9 GB".
std::string memoryText(std::uint64_t bytes);

}  // namespace nuvrel
