#pragma once

// Turning the trail files of dead sessions into crash records. Private to the crash trail's
// sources and its tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/TrailLayout.h"
#include "engine/crashtrail/VersionRecord.h"

namespace nuvrel::crashtrail {

struct TrailFileResult {
  bool valid = false;  // false: the file cannot even name its process and is removed at once
  std::int64_t pid = 0;
  std::int64_t startTime = 0;  // when the trail was made; 0 where its format doesn't say
  std::vector<Crash> crashes;
  // A fault signal was recorded (in a plug-in's action or outside one): the session did not die of
  // a kill that leaves no record, such as the kernel's for memory.
  bool faultSeen = false;
};

using LoadedBundles = std::map<std::uint32_t, SessionVersions::LoadedBundle>;

// Reads a trail file of any of the three formats; `bundles` are those its session loaded.
TrailFileResult readTrailFile(const std::filesystem::path& path, const LoadedBundles& bundles = {});

// The crashes a format-3 image gives by the blame rules, the session having loaded `bundles`.
std::vector<Crash> crashesFrom(const Layout& layout, const LoadedBundles& bundles = {});

// One crash from a running slot, its notes in time order.
Crash crashFromSlot(const Slot& slot);

// The one crash of a format-1 record that was inside an action.
Crash crashFromFormat1(const LayoutV1& record);

// A format-2 image as format 3; its single fault slot becomes a fault mark with number 1.
std::unique_ptr<Layout> convertFormat2(const LayoutV2& old);

// "SIGSEGV" and its kin; "signal %d" for any other number.
std::string faultName(int signal);

// True when process `pid` is gone: not this one, and kill(pid, 0) fails for another reason
// than a lack of permission. A number that no process can have counts as gone.
bool sessionIsDead(std::int64_t pid);

// What tells a process apart from every other one that had or will have its id: the boot it
// runs in and the moment it started, in clock ticks since that boot. Empty when the process is
// gone or the system doesn't say.
std::string processIdentity(std::int64_t pid);

// Whether the session that noted `identity` (empty: it noted none) in its versions file, as
// process `pid`, and made its trail at `trailStart` (0: unknown) has ended. A process that now
// has that id but another identity, or that started after the trail was made, is a later one.
bool sessionIsDead(std::int64_t pid, const std::string& identity, std::int64_t trailStart);

// Takes the crashes of a collection; true once they are safely stored.
using CrashKeeper = std::function<bool(const std::vector<Crash>&)>;

// Reads the trail and versions files of dead sessions in `folder` and returns their crashes with
// the versions that session recorded. The files are removed only after `keep` (when given) has
// stored the crashes, so that a collection cut short at any point loses none: the next one finds
// the same files again.
// A session that died with no fault recorded is blamed on the plug-ins that ran only where a kill
// for memory is ruled out; `machine` tells the machine's count of such kills now.
std::vector<Crash> collectDeadSessions(const std::filesystem::path& folder, const CrashKeeper& keep = {},
                                       std::optional<MachineOomKills> (*machine)() = machineOomKills);

}  // namespace nuvrel::crashtrail
