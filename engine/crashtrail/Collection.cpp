#include "engine/crashtrail/Collection.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/Trail.h"
#include "engine/crashtrail/VersionRecord.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel::crashtrail {

namespace {

bool isRunning(const Slot& slot) {
  return slot.threadNumber != 0 && slot.depth != 0 && slot.pluginId[0] != '\0';
}

std::string slotThreadName(const Slot& slot) { return threadLabel(slot.threadNumber); }

// "t12 >> " opens an outermost action; returns the length of its "t12 " part, 0 for other notes.
std::size_t outermostMarkerAt(const std::string& note) {
  if (note.size() < 2 || note[0] != 't') return 0;
  std::size_t i = 1;
  while (i < note.size() && note[i] >= '0' && note[i] <= '9') ++i;
  if (i == 1 || note.compare(i, 4, " >> ") != 0) return 0;
  return i + 1;
}

std::vector<std::string> otherRunning(const Layout& layout, std::size_t self) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const Slot& slot = layout.slots[i];
    if (i == self || !isRunning(slot)) continue;
    std::string text = slotThreadName(slot) + " " + fieldText(slot.pluginId) + " " +
                       shortAction(fieldText(slot.action).c_str());
    if (slot.faultSeq != 0) text += " (faulted too: " + faultName(slot.signal) + ")";
    texts.push_back(std::move(text));
  }
  return texts;
}

std::string outsideThreadName(const Layout& layout, std::uint64_t thread) {
  for (const Slot& slot : layout.slots)
    if (slot.threadNumber != 0 && slot.thread == thread) return slotThreadName(slot);
  return "a thread that made no plug-in calls";
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Whether the file's first `size` bytes were all read into `out`.
bool readStart(int fd, void* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<char*>(out) + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

template <typename Image>
bool readImage(int fd, Image& image) {
  return readStart(fd, &image, sizeof image);
}

// The pid in a versions file's name "crash-trail-<digits>"; -1 when the name is not of that form.
std::int64_t pidFromStem(const std::string& stem) {
  constexpr std::string_view kPrefix = "crash-trail-";
  constexpr std::int64_t kLimit = std::int64_t(1) << 40;
  if (stem.size() <= kPrefix.size() || stem.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  std::int64_t value = 0;
  for (std::size_t i = kPrefix.size(); i < stem.size(); ++i) {
    const char c = stem[i];
    if (c < '0' || c > '9' || value > kLimit) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string faultName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "signal " + std::to_string(signal);
  }
}

namespace {

// The fields that a slot of any format and the single record of format 1 share.
template <typename Record>
Crash crashOfAction(const Record& record) {
  Crash crash;
  crash.pluginId = fieldText(record.pluginId);
  crash.pluginText = fieldText(record.text);
  crash.action = fieldText(record.action);
  crash.time = record.lastUpdate;
  crash.when = formatTime(crash.time);
  return crash;
}

}  // namespace

namespace {

// The slot's notes in time order, a "began" note without its marker; with `inAction`, those before
// the last action began marked as such.
std::vector<std::string> slotNotes(const Slot& slot, bool inAction) {
  std::vector<const Entry*> ring;
  for (const Entry& entry : slot.notes)
    if (entry.seq != 0 && entry.text[0] != '\0') ring.push_back(&entry);
  std::sort(ring.begin(), ring.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::vector<std::string> texts;
  std::size_t lastStart = 0;
  bool sawStart = false;
  for (const Entry* entry : ring) {
    texts.push_back(fieldText(entry->text));
    if (outermostMarkerAt(texts.back()) != 0) {
      lastStart = texts.size() - 1;
      sawStart = inAction;
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (const std::size_t at = outermostMarkerAt(texts[i])) texts[i].erase(at, 3);
    if (sawStart && i < lastStart) texts[i] = "(before this action) " + texts[i];
  }
  return texts;
}

}  // namespace

Crash crashFromSlot(const Slot& slot) {
  Crash crash = crashOfAction(slot);
  // A bundle opened by the plug-in search, before any plug-in of it was named.
  if (crash.pluginId.starts_with(kBundleMark) && crash.pluginId.size() > kBundleMark.size()) {
    crash.library = crash.pluginId.substr(kBundleMark.size());
    crash.pluginId.clear();
  }
  crash.thread = slotThreadName(slot);
  const std::string outer = fieldText(slot.outer);
  if (!outer.empty())
    crash.notes.push_back("(" + crash.thread + " was inside " + outer + " when it called this plug-in)");
  for (std::string& text : slotNotes(slot, true)) crash.notes.push_back(std::move(text));
  return crash;
}

namespace {

// A fault in a bundle's own code on a thread outside plug-in actions: the bundle crashed the
// host, whatever plug-in actions ran beside it.
Crash ownCodeCrash(const Layout& layout, const OutsideFault& fault, const SessionVersions::LoadedBundle& bundle) {
  Crash crash;
  crash.library = bundle.library;
  crash.pluginText = bundle.folder;
  crash.action = kBundleOwnCode;
  crash.time = layout.latestFaultTime;
  crash.when = formatTime(crash.time);
  std::string who = "a thread that made no plug-in calls";
  for (const Slot& slot : layout.slots)
    if (slot.threadNumber != 0 && slot.thread == fault.thread) {
      crash.thread = slotThreadName(slot);
      crash.notes = slotNotes(slot, false);
      who = crash.thread;
      break;
    }
  crash.notes.push_back("(" + who + " hit " + faultName(fault.signal) +
                        " in the code of the bundle's library, outside plug-in actions)");
  crash.alsoRunning = otherRunning(layout, kSlotCount);
  return crash;
}

}  // namespace

std::vector<Crash> crashesFrom(const Layout& layout, const LoadedBundles& bundles) {
  if (layout.closedCleanly != 0) return {};
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < kSlotCount; ++i)
    if (isRunning(layout.slots[i])) running.push_back(i);

  const Slot* faulted = nullptr;
  std::size_t faultedIndex = 0;
  for (const std::size_t i : running) {
    const Slot& slot = layout.slots[i];
    if (slot.faultSeq > 0 && (faulted == nullptr || slot.faultSeq > faulted->faultSeq)) {
      faulted = &slot;
      faultedIndex = i;
    }
  }
  const OutsideFault* outside = nullptr;
  for (const OutsideFault& record : layout.outsideFaults)
    if (record.seq > 0 && (outside == nullptr || record.seq > outside->seq)) outside = &record;

  // The latest fault was in a bundle's own code outside plug-in actions: that bundle crashed it,
  // also when no plug-in action ran at all.
  if (outside != nullptr && (faulted == nullptr || faulted->faultSeq < outside->seq))
    if (const auto bundle = bundles.find(outside->bundle); outside->bundle != 0 && bundle != bundles.end())
      return {ownCodeCrash(layout, *outside, bundle->second)};
  if (running.empty()) return {};

  // The latest fault hit a thread inside a plug-in action: that plug-in crashed the host.
  if (faulted != nullptr && (outside == nullptr || outside->seq < faulted->faultSeq)) {
    Crash crash = crashFromSlot(*faulted);
    crash.notes.push_back("(" + crash.thread + " then hit " + faultName(faulted->signal) + ")");
    crash.alsoRunning = otherRunning(layout, faultedIndex);
    return {crash};
  }

  std::string reason;
  if (outside != nullptr)
    reason = "the latest fault (" + faultName(outside->signal) + ") was on " +
             outsideThreadName(layout, outside->thread) + ", outside plug-in actions";
  else if (layout.handlersInstalled != 0)
    reason = "no fault was seen on its thread (the session may have been force-quit or have hung)";
  std::set<std::string> plugins;
  for (const std::size_t i : running) plugins.insert(fieldText(layout.slots[i].pluginId));
  const bool certain = plugins.size() == 1 && reason.empty();

  std::vector<Crash> crashes;
  std::set<std::string> blamed;
  for (const std::size_t i : running) {
    Crash crash = crashFromSlot(layout.slots[i]);
    if (!blamed.insert(crash.pluginId + '\t' + crash.library).second) continue;
    crash.alsoRunning = otherRunning(layout, i);
    if (!certain) {
      std::string why = reason;
      if (!crash.alsoRunning.empty())
        why +=
            (reason.empty() ? "" : "; ") + joined(crash.alsoRunning, ", ") + " was running at the same time";
      crash.notes.insert(crash.notes.begin(), "(not certain this plug-in crashed: " + why + ")");
    }
    crash.certain = certain;
    crashes.push_back(std::move(crash));
  }
  return crashes;
}

Crash crashFromFormat1(const LayoutV1& record) {
  Crash crash = crashOfAction(record);
  constexpr std::size_t kRing = sizeof(LayoutV1::notes) / sizeof(LayoutV1::notes[0]);
  constexpr std::size_t kKept = 40;
  const auto start = static_cast<std::uint32_t>(record.nextNote);  // two's complement keeps the ring order
  for (std::size_t i = 0; i < kRing; ++i) {
    std::string text = fieldText(record.notes[(start + i) % kRing]);
    if (!text.empty()) crash.notes.push_back(std::move(text));
  }
  if (crash.notes.size() > kKept) crash.notes.erase(crash.notes.begin(), crash.notes.end() - kKept);
  return crash;
}

std::unique_ptr<Layout> convertFormat2(const LayoutV2& old) {
  auto image = std::make_unique<Layout>();
  writeFreshHeader(*image, old.pid, old.startTime);
  image->closedCleanly = old.closedCleanly;
  image->latestFaultTime = old.latestFaultTime;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const SlotV2& from = old.slots[i];
    Slot& to = image->slots[i];
    to.threadNumber = from.threadNumber;
    to.depth = from.depth;
    to.nextNote = from.nextNote;
    to.thread = from.thread;
    to.lastUpdate = from.lastUpdate;
    std::memcpy(to.pluginId, from.pluginId, sizeof to.pluginId);
    std::memcpy(to.text, from.text, sizeof to.text);
    std::memcpy(to.action, from.action, sizeof to.action);
    std::memcpy(to.outer, from.outer, sizeof to.outer);
    std::memcpy(to.notes, from.notes, sizeof to.notes);
  }
  if (old.faultSlot < kSlotCount) {
    image->slots[old.faultSlot].faultSeq = 1;
    image->slots[old.faultSlot].signal = old.faultSignal;
  }
  return image;
}

namespace {

bool faultRecorded(const Layout& layout) {
  for (const Slot& slot : layout.slots)
    if (slot.faultSeq != 0) return true;
  for (const OutsideFault& record : layout.outsideFaults)
    if (record.seq != 0) return true;
  return false;
}

}  // namespace

TrailFileResult readTrailFile(const std::filesystem::path& path, const LoadedBundles& bundles) {
  TrailFileResult result;
  // Only the user's own file: what a link in its place points to is never read.
  const UniqueFd file(openRegularFile(path, nullptr, PathTrust::Owners));
  const int in = file.get();
  if (in < 0) return result;
  char magic[8] = {};
  if (!readStart(in, magic, sizeof magic)) return result;
  if (std::memcmp(magic, kMagic3, 8) == 0) {
    auto image = std::make_unique<Layout>();
    if (!readStart(in, image.get(), offsetof(Layout, slots))) return result;
    result.valid = true;
    result.pid = image->pid;
    result.startTime = image->startTime;
    if (image->slotCount == kSlotCount && image->noteCount == kNoteCount && readImage(in, *image)) {
      result.crashes = crashesFrom(*image, bundles);
      result.faultSeen = faultRecorded(*image);
    }
  } else if (std::memcmp(magic, kMagic2, 8) == 0) {
    auto old = std::make_unique<LayoutV2>();
    if (!readImage(in, *old)) return result;
    result.valid = true;
    result.pid = old->pid;
    result.startTime = old->startTime;
    if (old->slotCount == kSlotCount && old->noteCount == kNoteCount) {
      const std::unique_ptr<Layout> converted = convertFormat2(*old);
      result.crashes = crashesFrom(*converted);
      result.faultSeen = faultRecorded(*converted);
    }
  } else if (std::memcmp(magic, kMagic1, 8) == 0) {
    auto record = std::make_unique<LayoutV1>();
    if (!readImage(in, *record)) return result;
    result.valid = true;
    result.pid = record->pid;
    if (record->inAction == 1) result.crashes.push_back(crashFromFormat1(*record));
    // The first format kept no fault apart: its record stands for one.
    result.faultSeen = true;
  }
  return result;
}

bool sessionIsDead(std::int64_t pid) {
  // kill() with 0 or a negative number asks about process groups, and a number beyond pid_t
  // would be cut to some other process: no session can have written such a number.
  if (pid <= 0 || pid > INT_MAX) return true;
  if (pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM;
}

namespace {

// The fields of /proc/<pid>/stat from field 3 on. The name in parentheses before them may hold
// spaces and parentheses itself, so they start after its last ")". Empty when the process is gone.
std::vector<std::string> statFields(std::int64_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(statFile, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Field 22: the moment the process started, in clock ticks since the boot.
constexpr std::size_t kStartTicks = 22 - 3;

// When process `pid` started, in seconds since 1970; nothing when the system doesn't say.
std::optional<double> processStart(std::int64_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  std::ifstream statFile("/proc/stat");
  std::int64_t boot = 0;
  for (std::string key; statFile >> key;)
    if (key == "btime" && statFile >> boot) break;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (fields.size() <= kStartTicks || boot <= 0 || ticks <= 0) return std::nullopt;
  return double(boot) + std::strtod(fields[kStartTicks].c_str(), nullptr) / double(ticks);
}

// A trail is made after its process started. The boot time the system gives is whole seconds
// and moves a little with clock corrections, so a process counts as later only by a clear margin.
constexpr double kStartMargin = 2;

}  // namespace

std::string processIdentity(std::int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return {};
  std::string boot;
  std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
  const std::vector<std::string> fields = statFields(pid);
  if (boot.empty() || fields.size() <= kStartTicks) return {};
  return boot + " " + fields[kStartTicks];
}

bool sessionIsDead(std::int64_t pid, const std::string& identity, std::int64_t trailStart) {
  if (sessionIsDead(pid)) return true;
  if (!identity.empty()) return processIdentity(pid) != identity;
  // Without a noted identity the trail's own start tells: the process that has the id now, this
  // one included, started after the trail was made and so can't have made it.
  const std::optional<double> started = trailStart > 0 ? processStart(pid) : std::nullopt;
  return started && *started > double(trailStart) + kStartMargin;
}

namespace {

std::filesystem::path versionsPathOf(const std::filesystem::path& trail) {
  std::filesystem::path path = trail;
  return path.replace_extension(".txt");
}

}  // namespace

std::vector<Crash> collectDeadSessions(const std::filesystem::path& folder, const CrashKeeper& keep,
                                       std::optional<MachineOomKills> (*machine)()) {
  namespace fs = std::filesystem;
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("crash-trail-")) entries.push_back(it->path());

  std::vector<Crash> crashes;
  std::vector<fs::path> spent;
  std::vector<fs::path> companions;
  for (const fs::path& path : entries) {
    const fs::path extension = path.extension();
    // A ".partial" file is a trail that a session was building when it died before finishing it.
    if (extension == ".txt" || extension == ".partial") companions.push_back(path);
    if (extension != ".bin") continue;
    const fs::path versionsFile = versionsPathOf(path);
    const SessionVersions versions = readSessionVersions(versionsFile);
    TrailFileResult file = readTrailFile(path, versions.bundles);
    // No session has a process id outside pid_t's positive range: such a file is no trail.
    if (file.valid && (file.pid <= 0 || file.pid > INT_MAX)) file = TrailFileResult{};
    if (file.valid && !sessionIsDead(file.pid, versions.session, file.startTime)) continue;
    // A kill for memory leaves no fault, nor does any other kill: a session that died without one is
    // a plug-in's crash only where its records rule out that the kernel killed it for memory. What
    // can't be told (its group gone with its container, the machine's count grown) blames nobody.
    if (!file.faultSeen && !file.crashes.empty() && versions.memoryDeath(machine()) != MemoryDeath::RuledOut)
      file.crashes.clear();
    for (Crash& crash : file.crashes) {
      crash.hostVersion = versions.host;
      crash.pluginVersion = versions.versionOf(crash.pluginId, crash.pluginText);
      crashes.push_back(std::move(crash));
    }
    spent.push_back(path);
    // The versions file of a session told apart from a later process of the same id goes with
    // its trail; otherwise it waits for its name's process to end, below.
    if (!versions.session.empty()) spent.push_back(versionsFile);
  }
  // Nothing is removed before the crashes are stored: a session dying here leaves the files for
  // the next collection.
  if (keep && !keep(crashes)) return crashes;
  for (const fs::path& path : spent) fs::remove(path, error);
  for (const fs::path& path : companions) {
    const std::int64_t pid = pidFromStem(path.stem().string());
    if (pid >= 0 && sessionIsDead(pid)) fs::remove(path, error);
  }
  return crashes;
}

void Trail::collectCrashes(const std::filesystem::path& folder) {
  CrashListLock lock(folder);
  // A session killed while it wrote the list leaves its temporary file; nobody else would remove it.
  removeLeftoverTempFilesOf(folder / "crashes.txt");
  std::vector<Crash> accepted;
  collectDeadSessions(folder, [&](const std::vector<Crash>& fresh) {
    bool stored = false;
    accepted = mergeCrashesLocked(folder / "crashes.txt", fresh, std::time(nullptr), &stored);
    return stored;
  });
  collected.insert(collected.end(), accepted.begin(), accepted.end());
  if (!collected.empty()) collectedPending = true;
}

}  // namespace nuvrel::crashtrail
