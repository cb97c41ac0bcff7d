#include "engine/model/Settings.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

struct Setting {
  std::string_view key;
  std::string_view value;
};

std::optional<Setting> lineKey(std::string_view line, bool firstLine) {
  if (firstLine && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, equals));
  if (key.empty() || key.front() == '#' || key.front() == ';') return std::nullopt;
  return Setting{key, trim(line.substr(equals + 1))};
}

// Only keys that read back as themselves are written; values lose their line breaks so that a
// value can never smuggle in a line of its own.
SettingsMap usableUpdates(const SettingsMap& updates) {
  SettingsMap used;
  for (const auto& [key, value] : updates) {
    if (key.empty() || trim(key).size() != key.size() || key.front() == '#' || key.front() == ';' ||
        key.find_first_of("\r\n=") != std::string::npos)
      continue;
    std::string clean = value;
    for (char& c : clean)
      if (c == '\r' || c == '\n') c = ' ';
    used.emplace(key, std::move(clean));
  }
  return used;
}

}  // namespace

SettingsMap parseSettings(std::string_view text) {
  SettingsMap settings;
  const std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (const auto setting = lineKey(lines[i], i == 0)) settings[std::string(setting->key)] = setting->value;
  return settings;
}

std::string applySettings(std::string_view oldText, const SettingsMap& updates) {
  const SettingsMap used = usableUpdates(updates);
  const bool crlf = oldText.find("\r\n") != std::string_view::npos;
  std::vector<std::string> lines;
  std::set<std::string> written;
  const std::vector<std::string_view> oldLines = splitLines(oldText);
  for (std::size_t i = 0; i < oldLines.size(); ++i) {
    const std::string_view line = oldLines[i];
    const auto setting = lineKey(line, i == 0);
    const auto update = setting ? used.find(std::string(setting->key)) : used.end();
    if (update == used.end()) {
      lines.emplace_back(line);
      continue;
    }
    if (written.count(update->first) != 0) continue;
    std::string replaced = (i == 0 && line.starts_with(kByteOrderMark)) ? std::string(kByteOrderMark) : "";
    replaced += update->first + "=" + update->second;
    if (line.ends_with('\r')) replaced += '\r';
    lines.push_back(std::move(replaced));
    written.insert(update->first);
  }
  std::vector<std::string> added;
  for (const auto& [key, value] : used)
    if (written.count(key) == 0) added.push_back(key + "=" + value + (crlf ? "\r" : ""));
  if (!added.empty()) {
    if (lines.size() == 1 && lines[0].empty())
      lines.clear();
    else if (lines.size() >= 2 && lines.back().empty())
      lines.pop_back();
    lines.insert(lines.end(), added.begin(), added.end());
    lines.emplace_back();
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

bool settingFlag(const SettingsMap& settings, const std::string& key, bool fallback) {
  const auto it = settings.find(key);
  if (it == settings.end()) return fallback;
  std::string value = it->second;
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (value == "1" || value == "on" || value == "yes" || value == "true") return true;
  if (value == "0" || value == "off" || value == "no" || value == "false") return false;
  return fallback;
}

std::string settingText(const SettingsMap& settings, const std::string& key, const std::string& fallback) {
  const auto it = settings.find(key);
  return it == settings.end() ? fallback : it->second;
}

double settingNumber(const SettingsMap& settings, const std::string& key, double fallback, double lowest,
                     double highest) {
  const auto it = settings.find(key);
  if (it == settings.end() || it->second.empty()) return fallback;
  std::istringstream in(it->second);
  in.imbue(std::locale::classic());
  double number = 0.0;
  if (!(in >> number) || in.peek() != std::char_traits<char>::eof() || std::isnan(number)) return fallback;
  if (number < lowest) return lowest;
  if (number > highest) return highest;
  return number;
}

}  // namespace nuvrel
