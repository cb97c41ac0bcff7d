#pragma once

// The program's own stored files read and written by the trust rules (FolderReach.h,
// FileReplace.h): the settings files and the recovery records. Their text formats are the
// model's (Settings.h, RecoveryRecord.h).

#include <filesystem>
#include <string>

#include "engine/model/RecoveryRecord.h"
#include "engine/model/Settings.h"

namespace nuvrel {

// The file's settings; empty when it is missing or not read (larger than kSettingsFileLimit, not
// a regular file, unreadable), with a sentence naming the file and why in `why` for the latter.
SettingsMap readSettingsFile(const std::filesystem::path& path, std::string* why = nullptr);

// Applies `updates` to the file and replaces it atomically. True when the file holds the values
// afterwards; false, with the old file untouched and the sentence in `why`, when it is not read
// (as readSettingsFile says), when the new text would be past kSettingsFileLimit (and so not read
// back), or when it cannot be replaced.
bool updateSettingsFile(const std::filesystem::path& path, const SettingsMap& updates,
                        std::string* why = nullptr);

// The text of the recovery record at `path`, read only when only the user could have written it:
// reached as the kernel walks the path, through no link another user may have planted, in folders
// nobody else may write to, and the user's own regular file that nobody else may write to
// (a record offered for Restore goes into the effect). False, with the reason in `why` (a clause
// without the path when it concerns the file itself, else naming the part of the path at fault)
// and errno set, when it is not read.
bool readRecoveryFile(const std::filesystem::path& path, std::string& text, std::string* why = nullptr);

}  // namespace nuvrel
