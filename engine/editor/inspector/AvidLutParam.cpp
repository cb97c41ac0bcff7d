// The Avid LUT node's row: the LUTs Media Composer keeps, grouped by where they live and led by the
// clip's own LUT, with Rescan, a way to point at a project folder that was not found, and the
// reason a chosen LUT cannot be used.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/image/AvidLuts.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kWarning = IM_COL32(255, 153, 77, 255);

bool sameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The clip's LUT among the list: exactly its name first, else the same letters in any case.
const AvidLut* clipLut(const std::vector<AvidLut>& luts, const std::string& name) {
  for (const AvidLut& lut : luts)
    if (lut.name == name) return &lut;
  for (const AvidLut& lut : luts)
    if (sameLetters(lut.name, name)) return &lut;
  return nullptr;
}

std::string folderList(const std::string& hint) {
  std::string text = hint.empty() ? std::string() : hint + "\n\n";
  const auto folders = avidLutFolders();
  if (folders.empty()) return text + "No Avid LUT folders were found on this machine.";
  text += "LUTs are read from:";
  for (const auto& [scope, folder] : folders) text += "\n  " + scope + ": " + pathText(folder);
  return text;
}

struct LutChoice {
  std::string name;
  std::string scope;
  bool picked = false;

  void pick(const AvidLut& lut) {
    name = lut.name;
    scope = lut.scope;
    picked = true;
  }
};

}  // namespace

std::string pathText(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

void GraphEditor::drawAvidLutParam(const Node&, EffectInstance& instance, const Param& param) {
  const std::string name = param.text();
  Param* scopeParam = instance.handle ? instance.handle->paramSet.find("lutScope") : nullptr;
  const std::string scope = scopeParam && !scopeParam->text().empty() ? scopeParam->text() : "Project";
  const std::string label = param.props.getString("OfxPropLabel", 0, "LUT");
  const std::string hint = param.props.getString("OfxParamPropHint", 0, "");
  const bool enabled = param.props.getInt("OfxParamPropEnabled", 0, 1) != 0;
  std::string project = avidProjectName();
  if (project.empty()) project = source.projectName();
  const float fh = ImGui::GetFrameHeight();

  LutChoice choice{"", scope};
  ImGui::PushID(param.name.c_str());
  ImGui::BeginDisabled(!enabled);
  const float width =
      paramRow(&instance, nullptr, label, "Right-click or Option / Alt-click: reset to default");
  ui::resetGuard(ImVec2(width, fh));
  ImGui::SetNextItemWidth(width);
  if (inspector.openLutListRequest) {
    inspector.openLutListRequest = false;
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##lut")));
  }
  const ImVec2 listAt = ImGui::GetCursorScreenPos();
  uiPositions["avidlut.list"] = {ImVec2(listAt.x + 0.5f * width, listAt.y + 0.5f * fh),
                                 ImGui::GetFrameCount()};
  const std::vector<AvidLut> luts = avidLuts();
  if (ui::beginCombo("##lut", name.empty() ? "None" : name.c_str(), ImGuiComboFlags_HeightLarge)) {
    if (ImGui::Selectable("None", name.empty())) choice = LutChoice{"", scope, true};
    noteUiPosition(uiPositions, "avidlut.none");
    if (const std::string clipName = source.clipLutName(); !clipName.empty()) {
      ui::sectionTitle("The clip's LUT");
      if (const AvidLut* lut = clipLut(luts, clipName)) {
        if (ImGui::Selectable((lut->name + "##clip").c_str(), lut->name == name && lut->scope == scope))
          choice.pick(*lut);
        noteUiPosition(uiPositions, "avidlut.clip");
      } else {
        ImGui::TextDisabled("%s (not found)", clipName.c_str());
      }
    }
    const std::pair<const char*, std::string> sections[3] = {
        {"Project", project.empty() ? std::string("Project") : "Project: " + project},
        {"Shared", "Shared"},
        {"System", "System (every project)"}};
    for (const auto& [sectionScope, title] : sections) {
      bool titled = false;
      for (std::size_t i = 0; i < luts.size(); ++i) {
        const AvidLut& lut = luts[i];
        if (lut.scope != sectionScope) continue;
        if (!titled) ui::sectionTitle(title.c_str());
        titled = true;
        ImGui::PushID(int(i));
        if (ImGui::Selectable(lut.name.c_str(), lut.name == name && lut.scope == scope)) choice.pick(lut);
        noteUiPosition(uiPositions, "avidlut." + lut.scope + "." + lut.name);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", pathText(lut.file).c_str());
        ImGui::PopID();
      }
    }
    if (luts.empty()) ImGui::TextDisabled("No LUTs found. Import one in Media Composer, then press Rescan.");
    ImGui::EndCombo();
  } else if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", folderList(hint).c_str());
  }

  const InspectorRow& last = inspector.lastRow;
  if (last.set &&
      ui::resetClicked(last.labelStart, ImVec2(last.controlRight, last.labelStart.y + fh), true)) {
    const std::optional<ParamValue> nameDefault = param.defaultValue();
    const std::optional<ParamValue> scopeDefault = scopeParam ? scopeParam->defaultValue() : std::nullopt;
    choice.name = nameDefault ? nameDefault->text : std::string();
    choice.scope = scopeDefault && !scopeDefault->text.empty() ? scopeDefault->text : "Project";
    choice.picked = true;
  }

  toControlColumn();
  ImGui::BeginGroup();
  const auto rescan = [&] {
    rescanAvidLuts();
    if (background) background->clear();
    previewDirty = true;
    inspector.lutProblemTime = -100.0;
  };
  if (ui::ghostButton("Rescan")) rescan();
  noteUiPosition(uiPositions, "avidlut.rescan");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Look for LUTs imported into Media Composer since this window opened");
  if (const std::string avidProject = avidProjectName();
      !avidProject.empty() && avidProjectFolder().empty()) {
    ImGui::SameLine();
    if (ui::ghostButton("Locate project folder...")) {
      const std::string folder =
          chooseFolder("Locate the folder of the Media Composer project \"" + avidProject + "\"", "");
      im::clearInputKeys();
      im::clearInputMouse();
      if (!folder.empty()) {
        rememberAvidProjectFolder(avidProject, folder);
        rescan();
      }
    }
    noteUiPosition(uiPositions, "avidlut.locate");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Zelvo couldn't find the folder of project \"%s\" (where its LUTs are kept).\nChoose it once "
          "and it is remembered.",
          avidProject.c_str());
  }
  const std::string key = scope + "\n" + name;
  const double now = ImGui::GetTime();
  if (key != inspector.lutProblemKey || now - inspector.lutProblemTime > 2.0) {
    inspector.lutProblemKey = key;
    inspector.lutProblemText = avidLutProblem(scope, name);
    inspector.lutProblemTime = now;
  }
  if (!inspector.lutProblemText.empty())
    ui::textWrappedColored(kWarning, inspector.lutProblemText.c_str());
  else if (!name.empty())
    ImGui::TextDisabled("%s LUT", scope.c_str());
  ImGui::EndGroup();
  ImGui::EndDisabled();
  ImGui::PopID();

  if (!choice.picked || (choice.name == name && choice.scope == scope)) return;
  const double time = double(currentFrame);
  if (scopeParam && choice.scope != scopeParam->text())
    instance.editParam("lutScope", ParamValue{"OfxParamTypeString", {}, choice.scope, {}}, time);
  instance.editParam("lutName", ParamValue{"OfxParamTypeString", {}, choice.name, {}}, time);
  renderer.captureParams(graph);
  previewDirty = true;
  inspector.lutProblemTime = -100.0;
}

}  // namespace nuvrel::editor
