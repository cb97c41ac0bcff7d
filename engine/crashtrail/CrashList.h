#pragma once

// Crashes of earlier sessions, kept for 30 days in "crashes.txt" in the support directory.

#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel::crashtrail {

// One crash of a plug-in as recorded for later sessions, or of a bundle whose library crashed the
// host while it was opened and asked for its plug-ins, before any of them was named: such a record
// has no plug-in id and names the bundle's folder in `pluginText` and its library in `library`.
struct Crash {
  std::string pluginId;
  std::string pluginText;  // where the plug-in came from: its bundle folder, empty for a built-in
  std::string action;
  std::string when;       // local time, as formatTime gives it
  std::int64_t time = 0;  // seconds since 1970; 0 or less: unknown
  std::string hostVersion;
  std::string pluginVersion;
  std::vector<std::string> notes;  // why it was blamed, and the thread's last host calls, oldest first
  std::string thread;              // "t" and the trail's thread number
  bool certain = true;             // false when the plug-in only may have crashed the host
  std::vector<std::string> alsoRunning;
  std::string library;  // a bundle's record: its library's identity as libraryIdentity gives it

  bool isBundle() const { return pluginId.empty() && !library.empty(); }
  // A bundle's record of a fault in its library's code on a thread outside plug-in actions (one
  // the library started itself, most often), rather than while it was opened and asked.
  bool ofOwnCode() const;
  bool operator==(const Crash&) const = default;
};

// The action a bundle's record of a fault in its own code names.
inline constexpr const char* kBundleOwnCode = "its own code, outside plug-in actions";

// True when the crash list holds a crash of `pluginId`, of any version; the newest record is then
// copied to `out` when given. Served from a cache that is read from the file at most every 3
// seconds. A record cleared in this process still counts until applyClearedReports.
bool lastCrash(const std::string& pluginId, Crash* out = nullptr);

// The same for version major.minor of the plug-in: its own record, or one that names no version
// (which covers every version). The newest of them when several are kept.
bool lastCrashOf(const std::string& pluginId, int major, int minor, Crash* out = nullptr);

// The record of the bundle whose library has identity `library` now, wherever it was reached from
// (another spelling of its folder, a link to it): the file itself is what crashed. A record of
// another library at the same path (the bundle was replaced since) does not count.
bool bundleCrashOf(const std::string& library, Crash* out = nullptr);

// Removes every crash of `pluginId` from the crash list, with effect at once. False, with an
// English sentence in `why` when given, when the list could not be rewritten: the records are then
// as they were. The lock is waited for `waitMs` milliseconds at most.
bool forgetCrash(const std::string& pluginId, std::string* why = nullptr, int waitMs = 5000);

// Removes the records that hold version major.minor of the plug-in back: its own and those that
// name no version. Otherwise as forgetCrash, but what it removes keeps its effect in this process
// until applyClearedReports.
bool forgetCrashOf(const std::string& pluginId, int major, int minor, std::string* why = nullptr,
                   int waitMs = 5000);

// Removes the records of the bundle in folder `bundleText`, and those of its library as it is now
// (identity `library`), reached from wherever. Otherwise as forgetCrashOf.
bool forgetBundleCrash(const std::string& bundleText, const std::string& library, std::string* why = nullptr,
                       int waitMs = 5000);

// A record removed from the list by forgetCrashOf or forgetBundleCrash keeps holding its plug-in or
// bundle back in this process until this is called: what was held back at the editor's opening is loaded
// only at its next opening, not in the middle of the user's work, where it could crash again.
void applyClearedReports();

// The list as the program goes by it: the records stored, then those cleared in this process that
// still hold back here.
std::vector<Crash> crashesInEffect();

// Whether `crash` was removed from the list in this process and is only waiting for
// applyClearedReports.
bool clearedInThisProcess(const Crash& crash);

// "1.0" for a record of version 1.0 (a label after a space is not part of it); empty for a record
// that names no version that reads as major.minor.
std::string versionKey(const Crash& crash);

// The whole crash list.
std::vector<Crash> recordedCrashes();

// The crashes collected from earlier sessions that nobody has taken yet; each batch is handed
// over once.
std::vector<Crash> takeCollectedCrashes();

// Collects the trails of dead earlier sessions again now.
void collectPreviousCrashes();

// Seconds since 1970 as local time "%Y-%m-%d %H:%M:%S"; empty when the conversion fails.
std::string formatTime(std::int64_t seconds);

}  // namespace nuvrel::crashtrail
