#pragma once

// The file "crashes.txt", its cache and the merge of newly collected crashes. Private to the
// crash trail's sources and its tests.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crashtrail/CrashList.h"

namespace nuvrel::crashtrail {

inline constexpr std::int64_t kCrashKeepSeconds = 30 * 86400;

// The support directory's "crashes.txt".
std::filesystem::path crashesPath();

// A crash takes one line of a few hundred bytes, one line a plug-in: a list far longer than this
// is not one the program wrote, and only its newest lines within this are read (the list is kept
// oldest first), so that no start reads or holds the whole of it; a write keeps the newest within it.
inline constexpr std::size_t kCrashListLimit = std::size_t(1) << 20;

// Never fails: a missing or unreadable file reads as an empty list.
std::vector<Crash> readCrashes();
std::vector<Crash> readCrashes(const std::filesystem::path& file);

// Replaces the file through a temporary file and a rename, both flushed to the disk, then
// refreshes the cache; the oldest crashes are left out where the list would pass
// kCrashListLimit. False when the list could not be stored, with the sentence in `error` when given.
bool writeCrashes(const std::vector<Crash>& crashes);
bool writeCrashes(const std::filesystem::path& file, const std::vector<Crash>& crashes,
                  std::string* error = nullptr);

// The list as last read or written when that was less than 3 seconds ago, else read afresh.
std::vector<Crash> cachedCrashes();
void cacheCrashes(const std::filesystem::path& file, const std::vector<Crash>& crashes);

// `text` with every TAB, LF and CR made a space, so that it stays one field of one line.
std::string flattenField(std::string text);

// One line of the file, without its LF, and back.
std::string crashLine(const Crash& crash);
// False for a line that holds no crash (no fields, or an empty first field).
bool parseCrashLine(std::string_view line, Crash& crash);

// Items separated by " | "; every item, empty ones included, reads back as one item.
std::string joinList(const std::vector<std::string>& items);
std::vector<std::string> splitList(std::string_view text);

// Holds the lock that serialises the read-modify-write of "crashes.txt" across sessions, so
// two sessions merging at once lose no record. Waits `waitMs` milliseconds at most (a few seconds
// unless told): a session stuck while holding it must not stop another from starting.
class CrashListLock {
 public:
  explicit CrashListLock(const std::filesystem::path& folder, int waitMs = 5000);
  ~CrashListLock();
  CrashListLock(const CrashListLock&) = delete;
  CrashListLock& operator=(const CrashListLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // Why it is not held; empty while it is.
  const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// Whether the fresh record `fresh` takes the place of the stored `stored`: a bundle's record that
// of the same folder, a plug-in's record those of its id and version, and one that names no
// version those of its id, every version.
bool replaces(const Crash& fresh, const Crash& stored);

// Merges `fresh` into the list in `file` as of `now`: drops entries older than 30 days, replaces
// the records each new crash replaces by it and writes the file only when something changed.
// Returns the crashes it accepted, in order; `storedOut`, when given, says whether the list on disk
// now holds them (false when writing it failed). The caller holds the CrashListLock.
std::vector<Crash> mergeCrashesLocked(const std::filesystem::path& file, const std::vector<Crash>& fresh,
                                      std::int64_t now, bool* storedOut = nullptr);

}  // namespace nuvrel::crashtrail
