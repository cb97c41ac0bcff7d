#include "engine/trust/StoredFiles.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "engine/model/PrintableText.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel {

namespace {

// What the user may do about a file past the bound, which the program never cuts down itself.
constexpr std::string_view kPastTheBound = " (it is left as it is; shorten it or move it away)";

// The whole file, read only within the settings' bound; `opened` tells a missing file (empty
// text, no reason) from one that is not read (the reason in `why`).
std::string readText(const std::filesystem::path& path, bool& opened, std::string* why) {
  std::string text, reason;
  opened = readRegularFile(path, kSettingsFileLimit, text, &reason);
  if (!opened && errno != ENOENT && why != nullptr) {
    *why = printablePath(path) + " is not read, so the default settings are used and changes are not saved " +
           "to it: " + reason;
    if (errno == EFBIG) *why += kPastTheBound;
  }
  return text;
}

}  // namespace

SettingsMap readSettingsFile(const std::filesystem::path& path, std::string* why) {
  if (why != nullptr) why->clear();
  bool opened = false;
  const std::string text = readText(path, opened, why);
  return opened ? parseSettings(text) : SettingsMap{};
}

bool updateSettingsFile(const std::filesystem::path& path, const SettingsMap& updates, std::string* why) {
  if (why != nullptr) why->clear();
  std::error_code ignored;
  // The settings are the program's own: their folder and file are the user's alone.
  if (path.has_parent_path()) makeFolders(path.parent_path());
  bool opened = false;
  const std::string oldText = readText(path, opened, why);
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
  if (!opened && exists) return false;
  if (why != nullptr) why->clear();
  const std::string newText = applySettings(oldText, updates);
  if (opened && newText == oldText) return true;
  // Written, such a file would not be read at the next start, and every setting in it would be lost.
  if (newText.size() > kSettingsFileLimit) {
    if (why != nullptr)
      *why = printablePath(path) +
             " is not rewritten, so these changes are not saved: with them it would be " + "larger than " +
             std::to_string(kSettingsFileLimit) + " bytes, and a settings file that large " + "is not read" +
             std::string(kPastTheBound);
    return false;
  }
  return replaceFileAlongPath(path, newText, why, NewFile::Private);
}

bool readRecoveryFile(const std::filesystem::path& path, std::string& text, std::string* why) {
  return readRegularFile(path, kRecoveryFileLimit, text, why, PathTrust::Owners);
}

}  // namespace nuvrel
