#include "engine/crashtrail/VersionRecord.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "engine/crashtrail/Collection.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/Trail.h"
#include "engine/crashtrail/TrailLayout.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/MemoryLedger.h"
#include "engine/model/ProcessMemory.h"

namespace nuvrel::crashtrail {

namespace {

std::atomic<const char*> g_engineVersion{nullptr};
std::atomic<const char*> g_engineBuild{nullptr};

// A line for each plug-in a session loaded; a file far beyond that is no versions file.
constexpr std::size_t kVersionsLimit = 4 << 20;

}  // namespace

void setEngineVersion(const char* version, const char* build) {
  g_engineBuild.store(build);
  g_engineVersion.store(version);
}

std::string engineVersionText() {
  const char* version = g_engineVersion.load();
  const char* build = g_engineBuild.load();
  if (!version) return std::string();
  return std::string(version) + " build " + (build ? build : "");
}

namespace {

// The memory groups the session runs under, with the kernel's count of kills for memory in each,
// and the machine's count: a later collection tells a session the kernel killed for memory from
// one a plug-in took down. Its own group is noted whatever its limit, the others where they have one.
std::string memoryGroupLines() {
  std::string lines;
  std::ifstream in("/proc/self/cgroup");
  std::stringstream membership;
  membership << in.rdbuf();
  std::filesystem::path previous;
  forEachGroupUpwards(membership.str(), "/sys/fs/cgroup",
                      [&](const std::filesystem::path& group, bool unified) {
                        // Each walk goes up from the process's own group: a folder that is not the
                        // parent of the one before begins the next walk.
                        const bool own = previous.empty() || previous.parent_path() != group;
                        previous = group;
                        if (!own && groupRoomIn(group, unified).limit == 0) return;
                        const std::optional<std::uint64_t> kills = groupOomKills(group, unified);
                        if (!kills) return;
                        lines += std::string(own ? "memory-own\t" : "memory\t") + (unified ? "unified" : "memory") +
                                 '\t' + std::to_string(*kills) + '\t' + flattenField(group.string()) + '\n';
                      });
  if (const std::optional<MachineOomKills> machine = machineOomKills())
    lines += "oom-machine\t" + flattenField(machine->boot) + '\t' + std::to_string(machine->kills) + '\n';
  return lines;
}

// The ledger's note that the group is near its limit, kept in the versions file.
void noteNearMemoryLimit() {
  Trail& trail = Trail::get();
  std::lock_guard<std::mutex> lock(trail.mutex);
  if (!trail.versionsPath.empty()) appendToFile(trail.versionsPath, "memory-near-limit\t1\n");
}

}  // namespace

std::optional<MachineOomKills> machineOomKills() {
  MachineOomKills machine;
  std::ifstream("/proc/sys/kernel/random/boot_id") >> machine.boot;
  std::ifstream in("/proc/vmstat");
  std::string key;
  std::uint64_t value = 0;
  while (!machine.boot.empty() && in >> key >> value)
    if (key == "oom_kill") {
      machine.kills = value;
      return machine;
    }
  return std::nullopt;
}

MemoryDeath SessionVersions::memoryDeath(const std::optional<MachineOomKills>& machineNow) const {
  if (nearMemoryLimit) return MemoryDeath::Likely;
  bool ruledOut = false;
  for (const MemoryGroup& group : memoryGroups) {
    const std::optional<std::uint64_t> kills = groupOomKills(group.folder, group.unified);
    if (kills && *kills > group.oomKills) return MemoryDeath::Likely;
    // The group the kernel would have counted its kill in is still there and counted none.
    ruledOut = ruledOut || (kills && group.own);
  }
  if (ruledOut) return MemoryDeath::RuledOut;
  // Its group gone (as a container's is), the machine's count is all there is: unchanged in the same
  // boot, nobody was killed for memory; grown, the session may have been.
  if (machineOomKills && machineNow && machineNow->boot == machineOomKills->boot)
    return machineNow->kills > machineOomKills->kills ? MemoryDeath::Likely : MemoryDeath::RuledOut;
  return MemoryDeath::Unknown;
}

void writeFirstVersionLine(Trail& trail, const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / trailFileName(::getpid(), ".txt");
  std::string text = "zelv\t" + flattenField(engineVersionText()) + '\n';
  if (const std::string identity = processIdentity(::getpid()); !identity.empty())
    text += "session\t" + identity + '\n';
  text += memoryGroupLines();
  MemoryLedger::process().setNearBoundNote(&noteNearMemoryLimit);
  // Made whole under its name, as every file of the folder is; a link in its place is replaced.
  if (replaceFileAlongPath(path, text, nullptr, NewFile::Private)) trail.versionsPath = path;
}

void notePluginVersion(const std::string& pluginId, const std::string& version, const std::string& where) {
  Trail& trail = Trail::get();
  std::lock_guard<std::mutex> lock(trail.mutex);
  if (trail.versionsPath.empty() || pluginId.empty()) return;
  if (!trail.notedVersions.insert(pluginId + '\t' + version + '\t' + where).second) return;
  // The folder goes last: a build that reads two fields takes it as part of the version text,
  // which a record flattens to a space after the version, where it is read as a label.
  std::string line = "plugin\t" + flattenField(pluginId) + '\t' + flattenField(version);
  // Cut as the trail's field for it is, so that the two match.
  if (!where.empty()) line += '\t' + flattenField(where.substr(0, sizeof(Slot::text) - 1));
  // Only ever the user's own file, never one a link points to: the session may run as root.
  appendToFile(trail.versionsPath, line + '\n');
}

void noteBundleNumber(std::uint32_t number, const std::string& library, const std::string& folder) {
  Trail& trail = Trail::get();
  std::lock_guard<std::mutex> lock(trail.mutex);
  if (trail.versionsPath.empty() || library.empty()) return;
  // The folder cut as the trail's field for it is, as a plug-in's line has it.
  appendToFile(trail.versionsPath, "bundle\t" + std::to_string(number) + '\t' + flattenField(library) + '\t' +
                                       flattenField(folder.substr(0, sizeof(Slot::text) - 1)) + '\n');
}

std::string SessionVersions::versionOf(const std::string& pluginId, const std::string& where) const {
  if (const auto found = pluginsByPlace.find(pluginId + '\t' + where); found != pluginsByPlace.end())
    return found->second;
  const auto found = plugins.find(pluginId);
  return found != plugins.end() ? found->second : std::string();
}

namespace {

// A count as the file writes it: decimal digits, within 64 bits.
bool countText(const std::string& text) {
  return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

SessionVersions readSessionVersions(const std::filesystem::path& path) {
  SessionVersions versions;
  std::string text;
  readRegularFile(path, kVersionsLimit, text, nullptr, PathTrust::Owners);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string key = line.substr(0, tab);
    const std::string rest = line.substr(tab + 1);
    if (key == "zelv") {
      versions.host = rest;
    } else if (key == "session") {
      versions.session = rest;
    } else if (key == "memory-near-limit") {
      versions.nearMemoryLimit = true;
    } else if (key == "memory" || key == "memory-own") {
      // The key, the hierarchy, the kills at the start and the group's folder.
      std::istringstream fields(rest);
      std::string hierarchy, kills, group;
      if (std::getline(fields, hierarchy, '\t') && std::getline(fields, kills, '\t') &&
          std::getline(fields, group) && !group.empty() && countText(kills))
        versions.memoryGroups.push_back({group, hierarchy == "unified", std::stoull(kills), key == "memory-own"});
    } else if (key == "oom-machine") {
      // The boot and the machine's kills at the start.
      const std::size_t split = rest.find('\t');
      if (split != std::string::npos && split > 0 && countText(rest.substr(split + 1)))
        versions.machineOomKills = MachineOomKills{rest.substr(0, split), std::stoull(rest.substr(split + 1))};
    } else if (key == "bundle") {
      // "bundle", its number, its library's identity and its folder; a line cut short is skipped.
      std::istringstream fields(rest);
      std::string number, library, folder;
      if (std::getline(fields, number, '\t') && std::getline(fields, library, '\t') &&
          std::getline(fields, folder) && !library.empty() && !number.empty() && number.size() < 10 &&
          number.find_first_not_of("0123456789") == std::string::npos)
        versions.bundles[std::uint32_t(std::stoul(number))] = {library, folder};
    } else if (key == "plugin") {
      // A line cut short by a crash has no second TAB and is skipped.
      const std::size_t split = rest.find('\t');
      if (split == std::string::npos) continue;
      const std::string id = rest.substr(0, split);
      const std::string tail = rest.substr(split + 1);
      const std::size_t place = tail.find('\t');
      versions.plugins[id] = tail.substr(0, place);
      if (place != std::string::npos)
        versions.pluginsByPlace[id + '\t' + tail.substr(place + 1)] = tail.substr(0, place);
    }
  }
  return versions;
}

}  // namespace nuvrel::crashtrail
