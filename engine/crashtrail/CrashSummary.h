#pragma once

// Crash records as numbers and English text for people.

#include <cstdint>
#include <string>

#include "engine/crashtrail/CrashList.h"

namespace nuvrel::crashtrail {

// Age in days (fractions kept), or -1 when the crash has no time. `now` 0 or less: the clock.
double ageDays(const Crash& crash, std::int64_t now = 0);

// "less than an hour ago", "5 hours ago", "2 days ago"; empty when the crash has no time.
std::string ageText(const Crash& crash, std::int64_t now = 0);

// "Zelvo 1.2 / plug-in 4.0" and its halves; empty when neither version is known.
std::string versionsText(const Crash& crash);

// Whether the record is of version major.minor of its plug-in: its plug-in version reads
// "major.minor", alone or before a space (the version label in brackets follows). A record that
// names no version that reads (one of an earlier build, a trail left without its versions file)
// may be of any version, and counts for each.
bool ofVersion(const Crash& crash, int major, int minor);

// Whether it crashed while the host set the plug-in up: handed it the host, loaded or described
// it. Every look at what is installed does that again, so each would crash the same way.
bool whileLoading(const Crash& crash);

// The certain record of version major.minor of the plug-in when the crash list holds one: a
// plug-in that only may have crashed the host, or another version of it, runs.
bool certainCrashOf(const std::string& pluginId, int major, int minor, Crash* out = nullptr);

// "this plug-in crashed the host 2 hours ago (2026-12-24 09:00:00), in OfxActionLoad, with Zelvo
// 0.29.0 / plug-in 3.0": how every sentence that says why a plug-in is held back begins.
std::string crashedText(const Crash& crash);

// Why the editor leaves out a plug-in it holds a record of: the record's crashedText and that the
// editor doesn't run it until the report is cleared, where that is done.
std::string editorHoldBackText(const Crash& crash);

// A library's identity as a bundle's record keeps it, for people: "device 2049, inode 1234, 6472
// bytes, modified 2026-12-24 09:00:00"; the text itself when it does not read so.
std::string libraryText(const std::string& library);

// One line for the log: plug-in, action, moment, age, versions, thread and what else was running.
std::string summary(const Crash& crash);

// What a render tells of version major.minor of a plug-in its graph runs, from the crash list: the
// newest record that covers that version and what it means here (held back, or run here all the
// same), or a record of another version, which holds this one back nowhere. Empty when the list
// holds no record of the plug-in.
std::string graphCrashNote(const std::string& pluginId, int major, int minor);

}  // namespace nuvrel::crashtrail
