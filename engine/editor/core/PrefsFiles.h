#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/model/Settings.h"

namespace nuvrel::editor {

// The two per-user files every editor window shares: viewer.ini (how the viewers and the graph
// view look) and settings.ini (the settings popup, the scopes and the window size).

// viewer.ini as read; a missing file gives these defaults.
struct ViewerPrefs {
  int gamma = 0;  // 0..2
  bool legalToFull = false;
  int aspect = 0;  // 0..5
  bool loop = true;
  bool dual = false;
  bool autoV1 = true;
  int alphaView = 0;  // 0..2
  float graphZoom = 1.0f;
  bool keyFilter = false;
  std::string lut;  // empty: no viewing LUT
};

// key=value lines, the first "=" splitting them, nothing trimmed; unknown keys and lines without
// "=" are skipped and a later line wins. Numbers are read from the front of the value.
ViewerPrefs parseViewerPrefs(std::string_view text);
// Every key in its fixed order, one line each.
std::string viewerPrefsText(const ViewerPrefs& prefs);

std::filesystem::path viewerPrefsPath();
ViewerPrefs readViewerPrefs(const std::filesystem::path& path);
// Replaces the file whole (a new file and a rename), so a crash never leaves half of it.
bool writeViewerPrefs(const std::filesystem::path& path, const ViewerPrefs& prefs);

// The settings kept in settings.ini, as the editor holds them.
struct EditorSettings {
  bool confirmCancel = true;
  bool scopesForColorNodes = true;
  int scopesSource = 0;  // 0 selected node, 1 viewer 1, 2 viewer 2
  bool fitGraphOnResize = true;
  bool scopesOpen = false;
  bool scopesAutoOpened = false;  // opened by selecting a colour node: not remembered as open
  int scopesType = 0;             // 0 waveform, 1 parade, 2 vectorscope, 3 histogram
  float scopesWidth = 0.42f;      // 0.25..0.75
  int windowWidth = 0;            // 0: none remembered
  int windowHeight = 0;
};

std::filesystem::path settingsPath();
// Values that are not flags, numbers or known words read as the defaults; numbers are clamped.
EditorSettings editorSettingsFrom(const SettingsMap& values);
// The texts of the seven settings the popup and the scopes write (not the window size).
SettingsMap settingsValues(const EditorSettings& settings);
// The entries of `current` that `saved` lacks or holds with another text.
SettingsMap changedSettings(const SettingsMap& current, const SettingsMap& saved);

// What the editor keeps of settings.ini and of its settings popup between frames.
struct SettingsState {
  SettingsMap savedSettings;  // the texts as last read or written
  int windowWidth = 0;        // the remembered window size; 0 none
  int windowHeight = 0;
  bool openSettingsPopup = false;  // the button asks the popup to open
  bool settingsPopupOpen = false;
  bool settingsPressWhileOpen = false;  // the popup was open when the press on the button began
  // Why the settings file was not read or written, as the popup shows it; empty when it was.
  std::string fileProblem;
};

}  // namespace nuvrel::editor
