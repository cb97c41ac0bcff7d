/*
 * Turns crash records into the sentences shown to people and into the yes-or-no answers that go
 * with them. The small builders for age, versions and library identity give an empty text, or the
 * raw text, when a field is unknown, so the longer sentences can leave that part out.
 * graphCrashNote works from the crash list: it asks lastCrashOf for the record covering the
 * running version, gathers the records of other versions from crashesInEffect, and joins their
 * summaries with what they mean for this render. Nothing here changes the list or keeps state
 * between calls.
 */
#include "engine/crashtrail/CrashSummary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/model/PrintableText.h"

namespace nuvrel::crashtrail {

namespace {

std::int64_t nowOr(std::int64_t now) { return now > 0 ? now : std::int64_t(std::time(nullptr)); }

// Adds one detail of the parenthesis, with a comma after the first.
void addDetail(std::string& details, const std::string& text) {
  details += details.empty() ? text : ", " + text;
}

}  // namespace

std::string libraryText(const std::string& library) {
  unsigned long long device = 0, inode = 0;
  long long size = 0, seconds = 0;
  // All four numbers must be read. A text with only three comes back unchanged, while anything
  // after the fourth is ignored.
  if (std::sscanf(library.c_str(), "%llu %llu %lld %lld", &device, &inode, &size, &seconds) != 4)
    return library;
  return "device " + std::to_string(device) + ", inode " + std::to_string(inode) + ", " +
         std::to_string(size) + " bytes, modified " + formatTime(seconds);
}

double ageDays(const Crash& crash, std::int64_t now) {
  // -1 keeps an unknown time apart from 0.0, which a crash at this very moment or one dated in the
  // future gives.
  if (crash.time <= 0) return -1;
  const std::int64_t seconds = nowOr(now) - crash.time;
  return seconds > 0 ? double(seconds) / 86400.0 : 0.0;
}

std::string ageText(const Crash& crash, std::int64_t now) {
  if (crash.time <= 0) return {};
  const std::int64_t d = nowOr(now) - crash.time;
  // A negative difference, from a clock set back since the crash, ends here too.
  if (d <= 3599) return "less than an hour ago";
  // Division rounds down: 7199 seconds is still "1 hour ago", 7200 is "2 hours ago". Days work
  // alike, turning plural at 172800.
  if (d <= 86399) return std::to_string(d / 3600) + (d < 7200 ? " hour ago" : " hours ago");
  return std::to_string(d / 86400) + (d < 172800 ? " day ago" : " days ago");
}

std::string versionsText(const Crash& crash) {
  const bool host = !crash.hostVersion.empty();
  const bool plugin = !crash.pluginVersion.empty();
  if (host && plugin) return "Zelvo " + crash.hostVersion + " / plug-in " + crash.pluginVersion;
  if (host) return "Zelvo " + crash.hostVersion;
  if (plugin) return "plug-in " + crash.pluginVersion;
  return {};
}

bool ofVersion(const Crash& crash, int major, int minor) {
  int readMajor = 0, readMinor = 0, used = 0;
  const char* text = crash.pluginVersion.c_str();
  // %n isn't counted in the result, so 2 means both numbers were read and `used` is the offset
  // just past them. "3.0 (beta)" stops at a space and is compared; "3.0.1" stops at a dot and so
  // counts for every version. An empty text fails the first test. The limit of nine digits keeps
  // the numbers within int.
  if (std::sscanf(text, "%9d.%9d%n", &readMajor, &readMinor, &used) != 2 ||
      (text[used] != '\0' && text[used] != ' '))
    return true;
  return readMajor == major && readMinor == minor;
}

bool whileLoading(const Crash& crash) {
  // A bundle's record counts whatever its action; the action names must match in full.
  return crash.isBundle() || crash.action == "SetHost" || crash.action == "OfxActionLoad" ||
         crash.action == "OfxActionDescribe";
}

bool certainCrashOf(const std::string& pluginId, int major, int minor, Crash* out) {
  Crash crash;
  // `certain` is read only after lastCrashOf has filled the record. On false, `out` is left
  // untouched.
  if (pluginId.empty() || !lastCrashOf(pluginId, major, minor, &crash) || !crash.certain) return false;
  if (out != nullptr) *out = std::move(crash);
  return true;
}

std::string crashedText(const Crash& crash) {
  const std::string age = ageText(crash);
  const std::string when = !age.empty()          ? age + " (" + crash.when + ")"
                           : !crash.when.empty() ? "on " + crash.when
                                                 : "in an earlier session";
  const std::string versions = versionsText(crash);
  if (crash.isBundle())
    return "its library crashed the host " + when + ", in " + crash.action +
           (crash.ofOwnCode() ? "" : ", before it named any plug-in") + (versions.empty() ? "" : ", with " + versions);
  return "this plug-in crashed the host " + when + ", in " + crash.action +
         (versions.empty() ? "" : ", with " + versions);
}

std::string editorHoldBackText(const Crash& crash) {
  // crashedText ends without a full stop, so that a clause can follow it.
  return crashedText(crash) +
         ", so the editor doesn't run it until its crash report is cleared (Clear crash report, in its "
         "inspector)";
}

std::string summary(const Crash& crash) {
  const std::string who = crash.isBundle() ? "the plug-in bundle " + crash.pluginText +
                                                 " (its library: " + libraryText(crash.library) + ")"
                                           : crash.pluginId;
  std::string text = who + (crash.certain ? " crashed the host in " : " may have crashed the host in ") +
                     crash.action + " on " + crash.when;
  std::string details = ageText(crash);
  // Age, versions and thread are each optional: all three give " (2 days ago, with plug-in 3.0,
  // thread t1)", none gives no parenthesis.
  if (const std::string versions = versionsText(crash); !versions.empty())
    addDetail(details, "with " + versions);
  if (!crash.thread.empty()) addDetail(details, "thread " + crash.thread);
  if (!details.empty()) text += " (" + details + ")";
  if (!crash.alsoRunning.empty()) {
    text += "; also running:";
    for (const std::string& item : crash.alsoRunning) text += " " + item + ";";
    // Each item brings its own semicolon, and this drops the last: items A and B read "; also
    // running: A; B".
    text.pop_back();
  }
  return text;
}

namespace {

// The newest record of each version of the plug-in but major.minor (and but those that name no
// version, which cover it), newest first: with two crashed versions each has its say.
std::vector<Crash> otherVersionsCrashes(const std::string& pluginId, int major, int minor) {
  const std::string version = std::to_string(major) + "." + std::to_string(minor);
  std::vector<Crash> newest;
  for (const Crash& crash : crashesInEffect()) {
    if (crash.isBundle() || crash.pluginId != pluginId) continue;
    const std::string key = versionKey(crash);
    if (key.empty() || key == version) continue;
    // One record is kept per version key; on equal times the one met first stays.
    const auto same = std::find_if(newest.begin(), newest.end(),
                                   [&](const Crash& kept) { return versionKey(kept) == key; });
    if (same == newest.end())
      newest.push_back(crash);
    else if (crash.time > same->time)
      *same = crash;
  }
  // Needed because a newer record takes over the place of the older one it replaces, whatever its
  // time.
  std::stable_sort(newest.begin(), newest.end(),
                   [](const Crash& a, const Crash& b) { return a.time > b.time; });
  return newest;
}

// "a crash record of another version from an earlier session: ..." or, of several, each one's.
std::string otherVersionsText(const std::vector<Crash>& crashes) {
  std::string text = crashes.size() == 1 ? "a crash record of another version from an earlier session: "
                                         : "crash records of " + std::to_string(crashes.size()) +
                                               " other versions from earlier sessions: ";
  for (std::size_t i = 0; i < crashes.size() && i < kNamedItems; ++i)
    text += (i == 0 ? "" : "; ") + summary(crashes[i]);
  // The test also keeps the unsigned subtraction from wrapping below zero.
  if (crashes.size() > kNamedItems) text += "; and " + std::to_string(crashes.size() - kNamedItems) + " more";
  return text;
}

}  // namespace

std::string graphCrashNote(const std::string& pluginId, int major, int minor) {
  const std::string version = 'v' + std::to_string(major) + "." + std::to_string(minor);
  const std::vector<Crash> others = otherVersionsCrashes(pluginId, major, minor);
  Crash crash;
  if (!lastCrashOf(pluginId, major, minor, &crash)) {
    // The only empty result: neither this version nor another has a record.
    if (others.empty()) return {};
    return "a plug-in of this graph has " + otherVersionsText(others) + "; this graph runs " + version +
           ", which has none and runs as usual, in the editor too";
  }
  std::string text =
      "a plug-in of this graph has a crash record from an earlier session: " + summary(crash) + "; ";
  if (!others.empty()) text += "it also has " + otherVersionsText(others) + "; ";
  // One that crashed while it was set up is loaded nowhere: its node passes its input on.
  if (crash.certain && whileLoading(crash))
    return text + version +
           ", the version that crashed, is not loaded until its crash report is cleared (in the editor): a "
           "node "
           "of it passes its input on";
  // Certain, but not while being set up, since that case has already returned.
  if (crash.certain)
    return text + version +
           " renders here all the same (the editor leaves it out until its crash report is cleared)";
  return text + version + " renders here and in the editor, since it only may have crashed";
}

}  // namespace nuvrel::crashtrail
