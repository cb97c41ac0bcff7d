#pragma once

// Crashes of earlier sessions, kept for 30 days in "crashes.txt" in the support directory.

#include <cstdint>
#include <string>
#include <vector>

namespace nuvrel::crashtrail {

// One crash of a plug-in as recorded for later sessions.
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

  bool operator==(const Crash&) const = default;
};

// True when the crash list holds a crash of `pluginId`; its record is then copied to `out`
// when given. Served from a cache that is read from the file at most every 3 seconds.
bool lastCrash(const std::string& pluginId, Crash* out = nullptr);

// Removes every crash of `pluginId` from the crash list. False, with an English sentence in `why`
// when given, when the list could not be rewritten: the records are then as they were.
bool forgetCrash(const std::string& pluginId, std::string* why = nullptr);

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
