#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace nuvrel {

// key=value settings as read from, or to be written to, a settings file. Keys compare byte by
// byte; nothing is decoded, so UTF-8 passes through untouched.
using SettingsMap = std::map<std::string, std::string>;

// A settings file holds a few dozen short lines; one past this is not one the program wrote, and
// is neither read nor rewritten (a rewrite would carry all of it again at every save).
inline constexpr std::size_t kSettingsFileLimit = 65536;

// Lines holding "=" are settings (key and value trimmed of spaces and tabs); empty keys and keys
// starting with "#" or ";" are comments. A key given twice keeps its last value. CRLF line ends
// and a byte-order mark in front of the first line are tolerated.
SettingsMap parseSettings(std::string_view text);

// Rewrites `oldText` with `updates`, keeping every line it does not own byte for byte: the first
// line of an updated key is rewritten, later ones dropped, and keys not yet present are appended
// in key order. Updates whose key could not be read back as written are ignored.
std::string applySettings(std::string_view oldText, const SettingsMap& updates);

// 1/on/yes/true and 0/off/no/false in any letter case; anything else gives the fallback.
bool settingFlag(const SettingsMap& settings, const std::string& key, bool fallback);
std::string settingText(const SettingsMap& settings, const std::string& key, const std::string& fallback);
// The value as a number clamped to [lowest, highest]; the fallback (unclamped) when the key is
// missing or the value is not wholly a number.
double settingNumber(const SettingsMap& settings, const std::string& key, double fallback, double lowest,
                     double highest);

}  // namespace nuvrel
