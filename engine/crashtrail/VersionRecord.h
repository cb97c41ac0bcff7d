#pragma once

// The versions file beside each session's trail: this system's version and every plug-in
// version loaded, so that a crash found later names the versions that ran. Private to the crash
// trail's sources and its tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nuvrel::crashtrail {

class Trail;

// The kernel's count of processes it has killed for want of memory on the whole machine since it
// started (oom_kill of /proc/vmstat), with the boot it counts in.
struct MachineOomKills {
  std::string boot;
  std::uint64_t kills = 0;
};
std::optional<MachineOomKills> machineOomKills();

// What the records of a session that died with no fault recorded say of a kill for memory: one
// ruled out, one likely (a count of kills grew since it started, or it saw itself near its limit),
// or nothing either way (its group is gone and the machine's count can't tell).
enum class MemoryDeath { RuledOut, Likely, Unknown };

// What one versions file says.
struct SessionVersions {
  std::string host;  // empty when absent
  // By plug-in id, the version noted last; and by id, TAB and bundle folder, for a plug-in whose
  // versions come from several bundles.
  std::map<std::string, std::string> plugins;
  std::map<std::string, std::string> pluginsByPlace;

  // The version of `pluginId` that ran from `where` when the file says, else the one noted last;
  // empty when it names none.
  std::string versionOf(const std::string& pluginId, const std::string& where) const;
  std::string session;  // the writing process's processIdentity; empty when absent

  // The bundles the session loaded, by the number its crash handler names a bundle by.
  struct LoadedBundle {
    std::string library;  // its library's identity, as libraryIdentity gives it
    std::string folder;   // its folder, as the trail's texts name it
  };
  std::map<std::uint32_t, LoadedBundle> bundles;

  // The memory control groups with a limit above the session, each with the count of processes
  // the kernel had killed in it for memory when the session started.
  // Its own group (the one it ran in) among them whether it has a limit or not: the kernel counts
  // a kill for memory in the group of the process it kills, whatever limit or shortage caused it.
  struct MemoryGroup {
    std::filesystem::path folder;
    bool unified = false;
    std::uint64_t oomKills = 0;
    bool own = false;
  };
  std::vector<MemoryGroup> memoryGroups;
  // The machine's count when the session started.
  std::optional<MachineOomKills> machineOomKills;
  // The session saw its group with less memory left than its reserve.
  bool nearMemoryLimit = false;

  // Whether the session, dead without a fault, was killed by the kernel for memory, as its records
  // and the kernel's counts now (`machineNow`: the machine's) tell.
  MemoryDeath memoryDeath(const std::optional<MachineOomKills>& machineNow) const;
};

// The version text set by setEngineVersion: the engine version, " build " and the build number;
// empty until it is set.
std::string engineVersionText();

// Starts this session's versions file with its "zelv" line and its "session" line, which tells
// this session apart from a later process with the same id; sets `versionsPath` on success.
void writeFirstVersionLine(Trail& trail, const std::filesystem::path& folder);

// Notes in this session's versions file that the crash handler names the bundle in `folder`,
// whose library has identity `library`, by `number`.
void noteBundleNumber(std::uint32_t number, const std::string& library, const std::string& folder);

// Reads a versions file; a file that cannot be opened gives empty versions.
SessionVersions readSessionVersions(const std::filesystem::path& path);

}  // namespace nuvrel::crashtrail
