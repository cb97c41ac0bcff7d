// The viewer preferences and the editor settings kept between windows, and the settings popup.

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/trust/StoredFiles.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kSettingsPopup = "##settingsPopup";
constexpr ImU32 kProblemRed = IM_COL32(255, 112, 98, 255);

// Every item of the popup is named for the tests and explained while hovered.
void nameAndExplain(UiPositions& positions, const char* name, const char* tooltip) {
  noteUiPosition(positions, name);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
}

}  // namespace

void GraphEditor::loadPrefs() {
  const ViewerPrefs prefs = readViewerPrefs(viewerPrefsPath());
  viewerTransform.gamma = prefs.gamma;
  viewerTransform.legalToFull = prefs.legalToFull;
  aspect = prefs.aspect;
  loop = prefs.loop;
  dual = prefs.dual;
  autoV1 = prefs.autoV1;
  viewerTransform.alphaView = prefs.alphaView;
  setGraphZoom(prefs.graphZoom);
  keyFilter = prefs.keyFilter;
  setLut(prefs.lut);
}

void GraphEditor::savePrefs() const {
  ViewerPrefs prefs;
  prefs.gamma = viewerTransform.gamma;
  prefs.legalToFull = viewerTransform.legalToFull;
  prefs.aspect = aspect;
  prefs.loop = loop;
  prefs.dual = dual;
  prefs.autoV1 = autoV1;
  prefs.alphaView = viewerTransform.alphaView;
  prefs.graphZoom = savedGraphZoom > 0.0f ? savedGraphZoom : graphZoom;
  prefs.keyFilter = keyFilter;
  prefs.lut = lutPath;
  writeViewerPrefs(viewerPrefsPath(), prefs);
}

void GraphEditor::loadSettings() {
  const EditorSettings s = editorSettingsFrom(readSettingsFile(settingsPath(), &settingsState.fileProblem));
  confirmCancel = s.confirmCancel;
  scopesForColorNodes = s.scopesForColorNodes;
  scopesSource = s.scopesSource;
  fitGraphOnResize = s.fitGraphOnResize;
  scopesOpen = s.scopesOpen;
  scopesAutoOpened = false;
  scopesType = s.scopesType;
  scopesWidth = s.scopesWidth;
  settingsState.savedSettings = settingsValues();
  settingsState.windowWidth = s.windowWidth;
  settingsState.windowHeight = s.windowHeight;
}

SettingsMap GraphEditor::settingsValues() const {
  EditorSettings s;
  s.confirmCancel = confirmCancel;
  s.scopesForColorNodes = scopesForColorNodes;
  s.scopesSource = scopesSource;
  s.fitGraphOnResize = fitGraphOnResize;
  s.scopesOpen = scopesOpen;
  s.scopesAutoOpened = scopesAutoOpened;
  s.scopesType = scopesType;
  s.scopesWidth = scopesWidth;
  return editor::settingsValues(s);
}

void GraphEditor::saveSettings() {
  SettingsMap current = settingsValues();
  const SettingsMap changes = changedSettings(current, settingsState.savedSettings);
  // A failed write keeps the old texts as saved, so the next change tries these keys again.
  if (changes.empty() || !updateSettingsFile(settingsPath(), changes, &settingsState.fileProblem)) return;
  settingsState.savedSettings = std::move(current);
}

bool GraphEditor::savedWindowSize(int& width, int& height) {
  if (settingsState.windowWidth < 1 || settingsState.windowHeight < 1) return false;
  width = settingsState.windowWidth;
  height = settingsState.windowHeight;
  return true;
}

void GraphEditor::saveWindowSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (width == settingsState.windowWidth && height == settingsState.windowHeight) return;
  if (!updateSettingsFile(settingsPath(),
                          {{"windowWidth", std::to_string(width)}, {"windowHeight", std::to_string(height)}},
                          &settingsState.fileProblem))
    return;
  settingsState.windowWidth = width;
  settingsState.windowHeight = height;
}

void GraphEditor::drawSettingsButton() {
  SettingsState& st = settingsState;
  const bool clicked =
      ui::iconButton("##settings", ui::Icon::Settings, ImGui::GetFrameHeight(), st.settingsPopupOpen, true);
  if (ImGui::IsItemActivated()) st.settingsPressWhileOpen = st.settingsPopupOpen;
  // A press while the popup shows only closes it: ImGui closes it on the press outside.
  if (clicked && !st.settingsPressWhileOpen) st.openSettingsPopup = true;
  noteUiPosition(uiPositions, "footer:settings");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Settings");
}

void GraphEditor::drawSettingsPopup() {
  SettingsState& st = settingsState;
  const float frame = ImGui::GetFrameHeight();
  const float s = im::extraStyle().FontScaleDpi;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 anchor;
  const bool anchored = uiPosition(uiPositions, "footer:settings", anchor);
  if (st.openSettingsPopup) {
    ImGui::OpenPopup(kSettingsPopup);
    st.openSettingsPopup = false;
  }
  st.settingsPopupOpen = ImGui::IsPopupOpen(kSettingsPopup);
  if (!st.settingsPopupOpen) return;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 corner = anchored ? ImVec2(anchor.x + frame / 2, anchor.y - frame / 2 - 6 * s)
                                 : ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - style.WindowPadding.x,
                                          viewport->WorkPos.y + viewport->WorkSize.y - 2 * frame);
  ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(std::round(14 * s), std::round(12 * s)));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, std::round(7 * s)));
  if (!ImGui::BeginPopup(kSettingsPopup, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                             ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PopStyleVar(2);
    st.settingsPopupOpen = false;
    return;
  }
  drawSettingsContent();
  if (im::escapeClosesPopup()) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  ImGui::PopStyleVar(2);
}

void GraphEditor::drawSettingsContent() {
  const float s = im::extraStyle().FontScaleDpi;
  const ImGuiStyle& style = ImGui::GetStyle();
  {
    ui::FontScope title(1.15f, true);
    ImGui::TextUnformatted("Settings");
  }
  ui::textMuted("For every Zelvo window on this computer");
  if (!settingsState.fileProblem.empty()) {
    // The popup sizes itself to its rows: the sentence wraps at a width of its own.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::round(360 * s));
    ui::textWrappedColored(kProblemRed, settingsState.fileProblem.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Dummy(ImVec2(1, 2 * s));

  bool changed = ui::checkbox("Ask before Cancel throws away changes", confirmCancel);
  nameAndExplain(
      uiPositions, "settings:confirmCancel",
      "Cancel and the window's close button ask \"Discard your changes?\" when something changed since "
      "the window opened.\n\"Don't ask again\" there turns this off.");

  changed |= ui::checkbox("Open the scopes when a color node is selected", scopesForColorNodes);
  nameAndExplain(uiPositions, "settings:scopesForColorNodes",
                 "Color Correction, Curves, HSV Saturation and Color Warper. Selecting another kind of node "
                 "closes them again,\nunless you opened them yourself.");

  static const char* const kSources[] = {"Selected Node", "Viewer 1", "Viewer 2"};
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Scopes measure");
  ImGui::SameLine();
  float widest = 0.0f;
  for (const char* label : kSources) widest = std::max(widest, ImGui::CalcTextSize(label).x);
  ImGui::SetNextItemWidth(std::ceil(widest + 2 * style.FramePadding.x + 1.4f * ImGui::GetFontSize()));
  scopesSource = std::clamp(scopesSource, 0, 2);
  changed |= ui::combo("##settingsScopeSource", scopesSource, kSources, 3);
  nameAndExplain(
      uiPositions, "settings:scopesSource",
      "Whose picture the scopes measure: the selected node (the Output when none is), or the node a "
      "viewer shows");

  changed |= ui::checkbox("Fit the node graph when the window gets smaller", fitGraphOnResize);
  nameAndExplain(
      uiPositions, "settings:fitGraphOnResize",
      "Making the window smaller fits the node graph into the smaller view, so no node ends up out of "
      "sight.");

  ImGui::Dummy(ImVec2(1, 1));
  ImGui::Separator();
  if (ui::ghostButton("Restore defaults")) {
    confirmCancel = true;
    scopesForColorNodes = true;
    scopesSource = 0;
    fitGraphOnResize = true;
    changed = true;
  }
  nameAndExplain(
      uiPositions, "settings:restore",
      "These settings as Zelvo comes: asking before Cancel throws changes away (also after \"Don't ask "
      "again\"),\nthe scopes opening for color nodes and measuring the selected node, the graph fitting "
      "a smaller window.");
  if (changed) saveSettings();
}

}  // namespace nuvrel::editor
