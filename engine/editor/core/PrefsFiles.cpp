/*
 * Converts the editor's preferences between text and plain structs. The viewer half goes all the
 * way to disk: reading loads the whole file and parses it line by line, and writing builds the
 * whole text before replacing the file. The settings half touches no file here; it only translates
 * between a SettingsMap and EditorSettings, and works out which entries differ from the saved
 * ones. Reading is forgiving, so a damaged value becomes a default or is pulled into range instead
 * of failing the load. The functions share no state and can be called in any order.
 */
#include "engine/editor/core/PrefsFiles.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/editor/core/PlatformServices.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel::editor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kViewerPrefsLimit = 1u << 20;

// strtol's reading in the C locale, saturating instead of overflowing; 0 when no digits lead.
long long leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  // With this cap the largest step is 922337203685477579 * 10 + 9, just under the long long
  // maximum, so a digit run of any length can't overflow and the result can still be negated.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 10 - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(value, kLimit) * 10 + (text[i] - '0');
  return negative ? -value : value;
}

int leadingIntegerIn(std::string_view text, int lowest, int highest) {
  // Clamped while still a long long: 4294967297 read for 0..2 gives 2, where narrowing to int
  // first would give 1.
  return int(std::clamp<long long>(leadingInteger(text), lowest, highest));
}

float leadingFloat(std::string_view text) {
  double value = 0.0;
  if (!readLeadingNumber(text, value)) return 0.0f;
  if (!std::isfinite(value)) return 1.0f;  // a zoom that is no number is no zoom at all
  // A finite double such as 1e300 doesn't fit a float, and converting it unclamped would be
  // undefined.
  return float(
      std::clamp<double>(value, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()));
}

void appendLine(std::string& out, const char* key, long long value) {
  out += key;
  out += '=';
  out += std::to_string(value);
  out += '\n';
}

// Returns the position of the matching word, so the order of `words` is the numbering of the
// setting; -1 when none matches.
int choice(const SettingsMap& values, const std::string& key, std::initializer_list<const char*> words) {
  const std::string text = settingText(values, key, "");
  int index = 0;
  for (const char* word : words) {
    if (text == word) return index;
    ++index;
  }
  return -1;
}

// The default stream format of a double in the classic locale: six significant digits.
std::string defaultFormat(double value) {
  std::ostringstream out;
  // Keeps the decimal point a dot, whatever global locale the host has set.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

ViewerPrefs parseViewerPrefs(std::string_view text) {
  ViewerPrefs prefs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
    // same text would be parsed forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    // Flags that start true turn off only at "0", and those that start false turn on only at "1",
    // so any other text leaves the default.
    if (key == "gamma")
      prefs.gamma = leadingIntegerIn(value, 0, 2);
    else if (key == "legalToFull")
      prefs.legalToFull = value == "1";
    else if (key == "aspect")
      prefs.aspect = leadingIntegerIn(value, 0, 5);
    else if (key == "loop")
      prefs.loop = value != "0";
    else if (key == "dual")
      prefs.dual = value == "1";
    else if (key == "autoV1")
      prefs.autoV1 = value != "0";
    else if (key == "alphaView")
      prefs.alphaView = leadingIntegerIn(value, 0, 2);
    else if (key == "graphZoom")
      prefs.graphZoom = leadingFloat(value);
    else if (key == "keyFilter")
      prefs.keyFilter = value == "1";
    else if (key == "lut")
      prefs.lut = std::string(value);
  }
  return prefs;
}

std::string viewerPrefsText(const ViewerPrefs& prefs) {
  std::string out;
  appendLine(out, "gamma", prefs.gamma);
  appendLine(out, "legalToFull", prefs.legalToFull);
  appendLine(out, "aspect", prefs.aspect);
  appendLine(out, "loop", prefs.loop);
  appendLine(out, "dual", prefs.dual);
  appendLine(out, "autoV1", prefs.autoV1);
  appendLine(out, "alphaView", prefs.alphaView);
  out += "graphZoom=";
  appendGeneral(out, prefs.graphZoom, 6);
  out += '\n';
  appendLine(out, "keyFilter", prefs.keyFilter);
  out += "lut=" + prefs.lut + "\n";
  return out;
}

fs::path viewerPrefsPath() { return supportDirectory() / "viewer.ini"; }

ViewerPrefs readViewerPrefs(const fs::path& path) {
  std::string text;
  // Any failed read gives the defaults, not only a missing file, and the reason is dropped.
  if (!readRegularFile(path, kViewerPrefsLimit, text)) return ViewerPrefs{};
  return parseViewerPrefs(text);
}

bool writeViewerPrefs(const fs::path& path, const ViewerPrefs& prefs) {
  return replaceFileAlongPath(path, viewerPrefsText(prefs), nullptr, NewFile::Private);
}

fs::path settingsPath() { return supportDirectory() / "settings.ini"; }

EditorSettings editorSettingsFrom(const SettingsMap& values) {
  EditorSettings s;
  s.confirmCancel = settingFlag(values, "confirmCancel", true);
  s.scopesForColorNodes = settingFlag(values, "scopesForColorNodes", true);
  // An unknown word comes back as -1, which max turns into 0, the first word.
  s.scopesSource = std::max(choice(values, "scopesSource", {"selected", "viewer1", "viewer2"}), 0);
  s.fitGraphOnResize = settingFlag(values, "fitGraphOnResize", true);
  s.scopesOpen = settingFlag(values, "scopesOpen", false);
  s.scopesAutoOpened = false;
  s.scopesType =
      std::max(choice(values, "scopesType", {"waveform", "parade", "vectorscope", "histogram"}), 0);
  s.scopesWidth = float(settingNumber(values, "scopesWidth", 0.42, 0.25, 0.75));
  s.windowWidth = int(settingNumber(values, "windowWidth", 0, 0, 30000));
  s.windowHeight = int(settingNumber(values, "windowHeight", 0, 0, 30000));
  return s;
}

SettingsMap settingsValues(const EditorSettings& s) {
  // Both lists must keep the order of the words in editorSettingsFrom, or a stored choice would
  // read back as another one. The clamps below keep a stray index inside them: a source of 7 is
  // written as "viewer2".
  static const char* const kSources[] = {"selected", "viewer1", "viewer2"};
  static const char* const kTypes[] = {"waveform", "parade", "vectorscope", "histogram"};
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  // Half away from zero to three decimals, so 0.4236 is kept as 0.424.
  const double width = std::round(double(s.scopesWidth) * 1000.0) / 1000.0;
  return {
      {"confirmCancel", flag(s.confirmCancel)},
      {"scopesForColorNodes", flag(s.scopesForColorNodes)},
      {"fitGraphOnResize", flag(s.fitGraphOnResize)},
      {"scopesSource", kSources[std::clamp(s.scopesSource, 0, 2)]},
      {"scopesOpen", flag(s.scopesOpen && !s.scopesAutoOpened)},
      {"scopesType", kTypes[std::clamp(s.scopesType, 0, 3)]},
      {"scopesWidth", defaultFormat(width)},
  };
}

// Compares texts, not meanings: "0.420" saved against "0.42" now counts as a change. A key found
// only in `saved` is not reported, so the result can't express a removal.
SettingsMap changedSettings(const SettingsMap& current, const SettingsMap& saved) {
  SettingsMap changes;
  for (const auto& [key, text] : current) {
    const auto it = saved.find(key);
    if (it == saved.end() || it->second != text) changes.emplace(key, text);
  }
  return changes;
}

}  // namespace nuvrel::editor
