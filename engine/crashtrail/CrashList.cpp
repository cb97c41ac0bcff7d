#include "engine/crashtrail/CrashList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/Trail.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::crashtrail {

namespace {

struct CrashCache {
  std::mutex mutex;
  bool valid = false;
  std::filesystem::path file;  // a list read under another HOME is not this one's
  std::chrono::steady_clock::time_point filledAt;
  std::vector<Crash> crashes;
  // Counts the lists put in: a list read before the last of them may be older than it.
  std::uint64_t generation = 0;
};

CrashCache& crashCache() {
  static CrashCache* const cache = new CrashCache();
  return *cache;
}

// Seconds from a local "%Y-%m-%d %H:%M:%S" text, for lines written without their time field. A
// damaged date gives 0: the widths keep each field's digits within an int, the ranges keep the
// year's offset and mktime's arithmetic from overflowing.
std::int64_t timeFromWhen(const std::string& when) {
  std::tm parts{};
  if (std::sscanf(when.c_str(), "%5d-%3d-%3d %3d:%3d:%3d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
    return 0;
  if (parts.tm_year < 1900 || parts.tm_year > 9999 || parts.tm_mon < 1 || parts.tm_mon > 12 ||
      parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour < 0 || parts.tm_hour > 23 ||
      parts.tm_min < 0 || parts.tm_min > 59 || parts.tm_sec < 0 || parts.tm_sec > 60)
    return 0;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  return seconds == std::time_t(-1) ? 0 : std::int64_t(seconds);
}

bool tooOld(const Crash& crash, std::int64_t now) {
  return crash.time > 0 && now - crash.time > kCrashKeepSeconds;
}

// An item written so that it reads back as one: a bar with a space before it and a space or the
// item's end after it would make the separator (alone or with the one that follows), so it is
// written as a slash. Every item then reads back as written, "\r|\r" as " / ", not as two.
std::string listItem(const std::string& item) {
  std::string text = flattenField(item);
  for (std::size_t i = 1; i < text.size(); ++i)
    if (text[i] == '|' && text[i - 1] == ' ' && (i + 1 == text.size() || text[i + 1] == ' ')) text[i] = '/';
  return text;
}

}  // namespace

bool Crash::ofOwnCode() const { return isBundle() && action == kBundleOwnCode; }

std::string formatTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return {};
  char buffer[64] = {};
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::string flattenField(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

// A list of one empty item would be written as nothing, which reads as no items: it is written
// as a lone " |", which no other list gives (listItem turns an item's trailing " |" into " /").
constexpr std::string_view kOneEmptyItem = " |";

std::string joinList(const std::vector<std::string>& items) {
  if (items.size() == 1 && items.front().empty()) return std::string(kOneEmptyItem);
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += " | ";
    text += listItem(items[i]);
  }
  return text;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  if (text == kOneEmptyItem) return {std::string()};
  constexpr std::string_view kSeparator = " | ";
  while (true) {
    const std::size_t at = text.find(kSeparator);
    items.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + kSeparator.size());
  }
  return items;
}

std::string crashLine(const Crash& crash) {
  std::string line;
  for (const std::string& field :
       {flattenField(crash.pluginId), flattenField(crash.action), flattenField(crash.when),
        flattenField(crash.pluginText), joinList(crash.notes), flattenField(crash.thread),
        std::string(crash.certain ? "1" : "0"), joinList(crash.alsoRunning), flattenField(crash.hostVersion),
        flattenField(crash.pluginVersion)}) {
    line += field;
    line += '\t';
  }
  line += std::to_string(crash.time);
  // After the fields every build reads: an earlier build reads a plug-in's line as it always did,
  // and passes over a bundle's, whose first field is empty.
  if (!crash.library.empty()) line += '\t' + flattenField(crash.library);
  return line;
}

bool parseCrashLine(std::string_view line, Crash& crash) {
  std::vector<std::string> fields;
  std::istringstream in{std::string(line)};
  // getline splits "a\tb" into two fields and adds none for a TAB at the very end.
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  // A line without an id holds a crash only as a bundle's record, which names its library.
  if (fields.empty() || (fields[0].empty() && (fields.size() < 12 || fields[11].empty()))) return false;
  crash = Crash{};
  fields.resize(std::max<std::size_t>(fields.size(), 12));
  crash.pluginId = fields[0];
  crash.action = fields[1];
  crash.when = fields[2];
  crash.pluginText = fields[3];
  crash.notes = splitList(fields[4]);
  crash.thread = fields[5];
  crash.certain = fields[6] != "0";
  crash.alsoRunning = splitList(fields[7]);
  crash.hostVersion = fields[8];
  crash.pluginVersion = fields[9];
  crash.time = std::strtoll(fields[10].c_str(), nullptr, 10);
  if (crash.time <= 0) crash.time = timeFromWhen(crash.when);
  crash.library = fields[11];
  return true;
}

std::filesystem::path crashesPath() {
  const std::optional<std::filesystem::path> folder = trustedSupportDirectory();
  return folder ? *folder / "crashes.txt" : std::filesystem::path();
}

std::vector<Crash> readCrashes() { return readCrashes(crashesPath()); }

std::vector<Crash> readCrashes(const std::filesystem::path& file) {
  std::vector<Crash> crashes;
  std::string text;
  bool cut = false;
  if (file.empty() || !readRegularFileEnd(file, kCrashListLimit, text, cut, nullptr, PathTrust::Owners))
    return crashes;
  std::istringstream in(text);
  Crash crash;
  for (std::string line; std::getline(in, line);)
    if (parseCrashLine(line, crash)) crashes.push_back(std::move(crash));
  return crashes;
}

bool writeCrashes(const std::vector<Crash>& crashes) { return writeCrashes(crashesPath(), crashes); }

// Through a temporary file and a rename: a crash in the middle of the write leaves the old
// list whole instead of a truncated one.
bool writeCrashes(const std::filesystem::path& file, const std::vector<Crash>& crashes, std::string* error) {
  if (file.empty()) {
    if (error) *error = "the crash list has no folder of its own";
    return false;
  }
  // Within the bound the list is read in, the newest crashes kept: what is written reads back whole.
  std::vector<std::string> lines;
  lines.reserve(crashes.size());
  std::size_t bytes = 0;
  for (const Crash& crash : crashes) {
    lines.push_back(crashLine(crash) + '\n');
    bytes += lines.back().size();
  }
  std::size_t first = 0;
  for (; first < lines.size() && bytes > kCrashListLimit; ++first) bytes -= lines[first].size();
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = first; i < lines.size(); ++i) text += lines[i];
  if (!replaceFileAlongPath(file, text, error, NewFile::Private)) return false;
  if (first == 0)
    cacheCrashes(file, crashes);
  else
    cacheCrashes(file, std::vector<Crash>(crashes.begin() + std::ptrdiff_t(first), crashes.end()));
  return true;
}

// Puts a list in the cache; the caller holds its mutex.
static void fillCache(CrashCache& cache, const std::filesystem::path& file,
                      const std::vector<Crash>& crashes) {
  if (&crashes != &cache.crashes) cache.crashes = crashes;
  ++cache.generation;
  cache.file = file;
  cache.valid = true;
  cache.filledAt = std::chrono::steady_clock::now();
}

void cacheCrashes(const std::filesystem::path& file, const std::vector<Crash>& crashes) {
  CrashCache& cache = crashCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  fillCache(cache, file, crashes);
}

std::vector<Crash> cachedCrashes() {
  const std::filesystem::path file = crashesPath();
  CrashCache& cache = crashCache();
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.valid && cache.file == file &&
        std::chrono::steady_clock::now() - cache.filledAt < std::chrono::seconds(3))
      return cache.crashes;
    before = cache.generation;
  }
  std::vector<Crash> crashes = readCrashes(file);
  std::lock_guard<std::mutex> lock(cache.mutex);
  // A list put in meanwhile (a crash report cleared on another thread) is newer than the one read
  // here, which may be from before it: the newer one stays and is the answer.
  if (cache.generation != before && cache.valid && cache.file == file) return cache.crashes;
  fillCache(cache, file, crashes);
  return crashes;
}

CrashListLock::CrashListLock(const std::filesystem::path& folder, int waitMs) {
  fd_ = openOwnFile(folder / "crashes.lock", O_RDWR | O_CREAT);
  if (fd_ < 0) {
    why_ = std::string("its lock file crashes.lock can't be opened: ") + std::strerror(errno);
    return;
  }
  const int attempts = std::max(waitMs / 5, 0) + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      why_ = std::string("its lock file crashes.lock can't be locked: ") + std::strerror(errno);
      break;
    }
    if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (why_.empty()) why_ = "another Zelvo session holds its lock (crashes.lock)";
  ::close(fd_);
  fd_ = -1;
}

CrashListLock::~CrashListLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string versionKey(const Crash& crash) {
  int major = 0, minor = 0, used = 0;
  const char* text = crash.pluginVersion.c_str();
  if (std::sscanf(text, "%9d.%9d%n", &major, &minor, &used) != 2 || (text[used] != '\0' && text[used] != ' '))
    return {};
  return std::to_string(major) + "." + std::to_string(minor);
}

bool replaces(const Crash& fresh, const Crash& stored) {
  if (fresh.isBundle() || stored.isBundle())
    // Of the same library wherever it was reached, or a library since replaced at that place.
    return fresh.isBundle() && stored.isBundle() &&
           (fresh.library == stored.library || fresh.pluginText == stored.pluginText);
  if (fresh.pluginId != stored.pluginId) return false;
  const std::string version = versionKey(fresh);
  return version.empty() || version == versionKey(stored);
}

std::vector<Crash> mergeCrashesLocked(const std::filesystem::path& file, const std::vector<Crash>& fresh,
                                      std::int64_t now, bool* storedOut) {
  std::vector<Crash> stored = readCrashes(file);
  bool changed = std::erase_if(stored, [now](const Crash& c) { return tooOld(c, now); }) > 0;
  std::vector<Crash> accepted;
  for (const Crash& crash : fresh) {
    if ((crash.pluginId.empty() && !crash.isBundle()) || tooOld(crash, now)) continue;
    std::erase_if(stored, [&crash](const Crash& c) { return replaces(crash, c); });
    accepted.push_back(crash);
    stored.push_back(crash);
    changed = true;
  }
  const bool written = !changed || writeCrashes(file, stored);
  if (!changed) cacheCrashes(file, stored);
  if (storedOut != nullptr) *storedOut = written;
  return accepted;
}

namespace {

// Records removed from the list in this process that still hold their plug-in or bundle back here.
struct ClearedReports {
  std::mutex mutex;
  std::vector<Crash> crashes;
};

ClearedReports& clearedReports() {
  static ClearedReports* const cleared = new ClearedReports();
  return *cleared;
}

}  // namespace

std::vector<Crash> crashesInEffect() {
  Trail::get();
  std::vector<Crash> crashes = cachedCrashes();
  ClearedReports& cleared = clearedReports();
  std::lock_guard<std::mutex> lock(cleared.mutex);
  crashes.insert(crashes.end(), cleared.crashes.begin(), cleared.crashes.end());
  return crashes;
}

namespace {

// The newest record `wanted` accepts; true when there is one.
template <typename Wanted>
bool newestCrash(const Wanted& wanted, Crash* out) {
  const Crash* found = nullptr;
  const std::vector<Crash> crashes = crashesInEffect();
  for (const Crash& crash : crashes)
    if (wanted(crash) && (found == nullptr || crash.time > found->time)) found = &crash;
  if (found != nullptr && out != nullptr) *out = *found;
  return found != nullptr;
}

// Removes the records `gone` accepts from the list, under its lock; with `kept`, what it removed
// keeps its effect in this process until applyClearedReports.
template <typename Gone>
bool forgetCrashes(const Gone& gone, int waitMs, std::string* why, bool kept) {
  const auto fail = [why](const std::string& reason) {
    if (why) *why = "the crash report could not be cleared: " + reason;
    return false;
  };
  std::string reason;
  const std::optional<std::filesystem::path> folder = trustedSupportDirectory(&reason);
  if (!folder) return fail("the support folder is not used (" + reason + ")");
  // Without the lock another session's merge could put back what this removes, or lose its own.
  CrashListLock lock(*folder, waitMs);
  if (!lock.held()) return fail("the crash list can't be changed now: " + lock.why());
  std::vector<Crash> crashes = readCrashes(*folder / "crashes.txt");
  std::vector<Crash> removed;
  std::erase_if(crashes, [&](const Crash& c) {
    if (!gone(c)) return false;
    removed.push_back(c);
    return true;
  });
  if (!writeCrashes(*folder / "crashes.txt", crashes, &reason)) return fail(reason);
  if (!kept) return true;
  ClearedReports& cleared = clearedReports();
  std::lock_guard<std::mutex> guard(cleared.mutex);
  cleared.crashes.insert(cleared.crashes.end(), removed.begin(), removed.end());
  return true;
}

}  // namespace

bool lastCrash(const std::string& pluginId, Crash* out) {
  return !pluginId.empty() && newestCrash([&](const Crash& c) { return c.pluginId == pluginId; }, out);
}

bool lastCrashOf(const std::string& pluginId, int major, int minor, Crash* out) {
  const std::string version = std::to_string(major) + "." + std::to_string(minor);
  return !pluginId.empty() && newestCrash(
                                  [&](const Crash& c) {
                                    if (c.pluginId != pluginId) return false;
                                    const std::string key = versionKey(c);
                                    return key.empty() || key == version;
                                  },
                                  out);
}

bool bundleCrashOf(const std::string& library, Crash* out) {
  return !library.empty() && newestCrash([&](const Crash& c) { return c.isBundle() && c.library == library; }, out);
}

bool forgetCrash(const std::string& pluginId, std::string* why, int waitMs) {
  return forgetCrashes([&](const Crash& c) { return !c.isBundle() && c.pluginId == pluginId; }, waitMs, why,
                       false);
}

bool forgetCrashOf(const std::string& pluginId, int major, int minor, std::string* why, int waitMs) {
  const std::string version = std::to_string(major) + "." + std::to_string(minor);
  return forgetCrashes(
      [&](const Crash& c) {
        if (c.isBundle() || c.pluginId != pluginId) return false;
        const std::string key = versionKey(c);
        return key.empty() || key == version;
      },
      waitMs, why, true);
}

bool forgetBundleCrash(const std::string& bundleText, const std::string& library, std::string* why, int waitMs) {
  return forgetCrashes(
      [&](const Crash& c) {
        return c.isBundle() && (c.pluginText == bundleText || (!library.empty() && c.library == library));
      },
      waitMs, why, true);
}

void applyClearedReports() {
  ClearedReports& cleared = clearedReports();
  std::lock_guard<std::mutex> lock(cleared.mutex);
  cleared.crashes.clear();
}

bool clearedInThisProcess(const Crash& crash) {
  ClearedReports& cleared = clearedReports();
  std::lock_guard<std::mutex> lock(cleared.mutex);
  return std::find(cleared.crashes.begin(), cleared.crashes.end(), crash) != cleared.crashes.end();
}

std::vector<Crash> recordedCrashes() {
  Trail::get();
  return cachedCrashes();
}

std::vector<Crash> takeCollectedCrashes() {
  Trail& trail = Trail::get();
  if (!trail.collectedPending.load()) return {};
  std::lock_guard<std::mutex> lock(trail.mutex);
  trail.collectedPending.exchange(false);
  std::vector<Crash> taken = std::move(trail.collected);
  trail.collected.clear();
  return taken;
}

void collectPreviousCrashes() {
  Trail& trail = Trail::get();
  std::lock_guard<std::mutex> lock(trail.mutex);
  try {
    if (const std::optional<std::filesystem::path> folder = trustedSupportDirectory())
      trail.collectCrashes(*folder);
  } catch (...) {
    // A collection that fails leaves the files for the next one.
  }
}

}  // namespace nuvrel::crashtrail
