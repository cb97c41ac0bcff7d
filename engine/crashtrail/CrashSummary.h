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

// One line for the log: plug-in, action, moment, age, versions, thread and what else was running.
std::string summary(const Crash& crash);

}  // namespace nuvrel::crashtrail
