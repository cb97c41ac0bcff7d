// The "Host diagnostics" of the selected node: what the engine knows of how its plug-in behaves in
// this host, read-only and ready to copy, and for a plug-in that declined this host a note to its
// maker.

#include <imgui.h>

#include <string>
#include <string_view>

#include "engine/crashtrail/CrashList.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/model/PrintableText.h"
#include "engine/ofxhost/HostedPlugin.h"

namespace nuvrel::editor {

namespace {

// The lines of `text`, each shown as stored text is: the plug-in's identifier and labels, and the
// crash notes, come from outside and may hold anything.
std::string printableLines(const std::string& text) {
  std::string shown;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    shown += printableText(std::string_view(text).substr(at, end - at)) + "\n";
  return shown + printableText(std::string_view(text).substr(at));
}

}  // namespace

void GraphEditor::drawDiagnostics(const Node& node) {
  crashtrail::Crash crash;
  const auto [runMajor, runMinor] = pluginRunVersion(node);
  const bool crashed = crashtrail::lastCrashOf(node.plugin.id, runMajor, runMinor, &crash);
  DiagnosticsFacts facts;
  facts.node = &node;
  facts.status = nodeStatus(node.id);
  facts.plugin = renderer.hostedPlugin(node.id);
  facts.crash = crashed ? &crash : nullptr;
  facts.instance = renderer.instance(node.id);
  std::string text = printableLines(diagnosticsText(facts));

  ImGui::Spacing();
  ImGui::TextDisabled("Diagnostics");
  ImGui::InputTextMultiline("##diag", text.data(), text.size() + 1,
                            ImVec2(ImGui::GetContentRegionAvail().x, 9.0f * ImGui::GetFontSize()),
                            ImGuiInputTextFlags_ReadOnly);
  if (ImGui::Button("Copy diagnostics")) ImGui::SetClipboardText(text.c_str());
  noteUiPosition(uiPositions, "inspector.copyDiagnostics");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("paste this to the Zelvo developers");
  if (facts.plugin != nullptr && facts.plugin->declinedHost) {
    if (ImGui::Button("Copy note for the plug-in's maker"))
      ImGui::SetClipboardText(facts.plugin->makerNote().c_str());
    noteUiPosition(uiPositions, "inspector.copyMakerNote");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("to send to them");
  }
}

}  // namespace nuvrel::editor
