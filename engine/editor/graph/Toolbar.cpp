// The toolbar above the panels: the graph commands, undo and redo, the viewer switches, the render
// device of outside plug-ins with the real-time switch and its dot, and the version text. Also
// arranging the graph.

#include <algorithm>

#include "engine/avx/EngineInfo.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/model/GraphLayout.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/Host.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kCheckForUpdates = "Check for Updates";

std::string shortcut(const std::string& key) { return std::string(ui::kCommandKey) + "+" + key; }

float textWidth(const char* text) { return ImGui::CalcTextSize(text, nullptr, true).x; }

float buttonWidth(const char* text) { return textWidth(text) + 2.0f * ImGui::GetStyle().FramePadding.x; }

// The next group goes on this line after a separator when it fits, else on a new line.
void groupBreak(float groupWidth) {
  const float separator = 2.5f * ImGui::GetStyle().ItemSpacing.x + 1.0f;
  ImGui::SameLine();
  if (groupWidth + separator <= ImGui::GetContentRegionAvail().x)
    ui::toolbarSeparator();
  else
    ImGui::NewLine();
}

const char* backendNote(GpuBackend backend) {
  if (!gpuBackendAvailable(backend))
    return "Not available yet for third-party OFX plug-ins in Zelvo\n(Quenmark nodes use the GPU by "
           "themselves: viewer menu).";
  if (backend == GpuBackend::Cpu)
    return "Third-party OFX plug-ins render on the CPU.\n(Quenmark nodes use the GPU by themselves: viewer "
           "menu.)";
  return "Third-party OFX plug-ins that support it render on the GPU; others on the CPU.\n(Quenmark nodes "
         "use "
         "the GPU by themselves: viewer menu.)";
}

void viewerSwitches(GraphEditor& e) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  constexpr const char* kFollows = "V1 follows selection";
  groupBreak(ui::checkboxWidth("Dual viewer") + (e.dual ? spacing + ui::checkboxWidth(kFollows) : 0.0f));
  if (ui::checkbox("Dual viewer", e.dual)) {
    if (e.dual && e.viewerNode[0] == 0 && e.viewerNode[1] == 0) e.viewerNode[0] = e.selectedNode;
    e.savePrefs();
  }
  noteUiPosition(e.uiPositions, "toolbar:dual");
  im::setItemTooltip(
      "Two viewers side by side, sharing the scrub bar. Right-click a node to choose\nwhich viewer shows "
      "it.");
  if (!e.dual) return;
  ImGui::SameLine();
  if (ui::checkbox(kFollows, e.autoV1)) e.savePrefs();
  noteUiPosition(e.uiPositions, "toolbar:followSelection");
  im::setItemTooltip(
      "On: viewer 1 shows whichever node you click. Off: viewers only change from the\nnode's right-click "
      "menu.");
}

void renderDevice(GraphEditor& e) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame = ImGui::GetFrameHeight();
  constexpr const char* kForce = "Force real-time AVX";
  const GpuBackend current = gpuBackendFromName(e.graph.settings.backend);
  float widest = 0.0f;
  for (const GpuBackend backend : platformGpuBackends())
    widest = std::max(widest, textWidth(gpuBackendLabel(backend)));
  const float comboWidth = widest + 2.0f * style.FramePadding.x + frame;
  groupBreak(textWidth("Render") + style.ItemInnerSpacing.x + comboWidth + 2.0f * style.ItemSpacing.x +
             ui::checkboxWidth(kForce) + 0.6f * frame);

  ImGui::AlignTextToFramePadding();
  ui::textMuted("Render");
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  ImGui::SetNextItemWidth(comboWidth);
  const bool open = ui::beginCombo("##render", gpuBackendLabel(current));
  if (!open) {
    noteUiPosition(e.uiPositions, "toolbar:render");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Render: %s\n%s", gpuBackendLabel(current), backendNote(current));
  } else {
    for (const GpuBackend backend : platformGpuBackends()) {
      const bool selected = backend == current;
      ImGui::BeginDisabled(!gpuBackendAvailable(backend));
      if (ImGui::Selectable(gpuBackendLabel(backend), selected) && !selected) {
        e.graph.settings.backend = gpuBackendName(backend);
        e.syncRenderer();
      }
      ImGui::EndDisabled();
      if (selected) ImGui::SetItemDefaultFocus();
      noteUiPosition(e.uiPositions, std::string("toolbar:render:") + gpuBackendName(backend));
      im::setItemTooltip("%s", backendNote(backend));
    }
    ImGui::EndCombo();
  }

  ImGui::SameLine(0.0f, 2.0f * style.ItemSpacing.x);
  ui::checkbox(kForce, e.graph.settings.forceRealtime);
  noteUiPosition(e.uiPositions, "toolbar:forceRealtime");
  im::setItemTooltip(
      "Media Composer plays an effect marked real-time without rendering it first.\nZelvo marks it by itself "
      "when only Quenmark nodes are in use (they run on the GPU);\na third-party plug-in makes it ask to be "
      "rendered (blue dot), because plug-ins\ndon't say whether they are fast enough. On: always marked "
      "real-time; it plays as\nfast as it can and Media Composer drops frames if it can't keep up.\nSaved "
      "with "
      "this effect. Experimental: Zelvo logs what Media Composer asks to\navx.log in its support folder.");

  ImGui::SameLine();
  const bool realtime = e.graph.realtime();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(0.6f * frame, frame));
  noteUiPosition(e.uiPositions, "toolbar:realtimeDot");
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(at.x + 0.3f * frame, at.y + 0.5f * frame), 0.18f * frame,
      realtime ? IM_COL32(90, 200, 110, 255) : IM_COL32(45, 140, 235, 255));
  if (!realtime)
    im::setItemTooltip(
        "Needs render: a third-party plug-in is in use (tick Force real-time AVX\nto play it anyway)");
  else if (e.graph.settings.forceRealtime)
    im::setItemTooltip("Real-time (forced): Media Composer plays it without rendering");
  else
    im::setItemTooltip("Real-time: only Quenmark nodes, Media Composer plays it without rendering");
}

// The product, version and build, as long as the line has room for, right-aligned before the
// update buttons.
void versionText(GraphEditor& e) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string head = std::string("Zelvo ") + kEngineVersionText;
  const std::string build = zelv::kInfo.build != nullptr ? zelv::kInfo.build : "";
  const std::string commit = zelv::kInfo.commit != nullptr ? zelv::kInfo.commit : "";
  const std::string candidates[3] = {head + "  build " + build + "  " + commit, head + "  build " + build,
                                     head + " b" + build};
  const float reserved = 1.2f * ImGui::GetFrameHeight() + 0.5f * style.ItemSpacing.x +
                         2.0f * style.FramePadding.x + style.ItemSpacing.x + textWidth(kCheckForUpdates);
  ImGui::SameLine(0.0f, 3.0f * style.ItemSpacing.x);
  float rest = ImGui::GetContentRegionAvail().x;
  const std::string* chosen = nullptr;
  for (const std::string& candidate : candidates)
    if (textWidth(candidate.c_str()) + reserved <= rest) {
      chosen = &candidate;
      break;
    }
  if (chosen == nullptr) {
    ImGui::NewLine();
    rest = ImGui::GetContentRegionAvail().x;
    chosen = &candidates[2];
  }
  const float width = textWidth(chosen->c_str());
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, rest - (width + reserved)));
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", chosen->c_str());
  noteUiPosition(e.uiPositions, "toolbar:version");
  im::setItemTooltip("Zelvo %s, build %s%s%s", kEngineVersionText, build.c_str(),
                     commit.empty() ? "" : ", commit ", commit.c_str());
}

}  // namespace

std::string GraphEditor::currentVersion() { return kEngineVersionText; }

void GraphEditor::openAddNode(const std::string& prefill, std::uint32_t replace) {
  addNodePopup.replaceTarget = replace;
  addNodePopup.searchPrefill = prefill;
  addNodePopup.openRequested = true;
}

void GraphEditor::arrangeChain() { arrangeRequested = true; }

void GraphEditor::drawToolbar() {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (ImGui::Button("Add Node\xE2\x80\xA6")) {
    addNodePopup.replaceTarget = 0;
    addNodePopup.searchPrefill.clear();
    ImGui::OpenPopup("AddNode");
  }
  noteUiPosition(uiPositions, "toolbar:addNode");
  im::setItemTooltip(
      "Add an OFX plug-in after the selected node (nothing selected: between Input and Output when nothing "
      "else is there, else on its own)");
  if (addNodePopup.openRequested) {
    addNodePopup.openRequested = false;
    ImGui::OpenPopup("AddNode");
  }
  drawAddNodePopup();

  ImGui::SameLine();
  const Node* selected = graph.findNode(selectedNode);
  ImGui::BeginDisabled(selected == nullptr || selected->kind != NodeKind::Effect);
  if (ImGui::Button("Delete")) deleteRequested = true;
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "toolbar:delete");
  im::setItemTooltip("Delete the selected node (Delete or Backspace over the graph)");
  ImGui::SameLine();
  if (ImGui::Button("Arrange")) arrangeRequested = true;
  noteUiPosition(uiPositions, "toolbar:arrange");
  im::setItemTooltip("Lay the chain out from Input to Output so it fits the graph panel");

  groupBreak(buttonWidth("Undo") + buttonWidth("Redo") + style.ItemSpacing.x);
  ImGui::BeginDisabled(undoHistory.history.size() < 2);
  if (ImGui::Button("Undo")) undoHistory.pendingUndoRedo = -1;
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "toolbar:undo");
  im::setItemTooltip("Undo (%s)", shortcut("Z").c_str());
  ImGui::SameLine();
  ImGui::BeginDisabled(undoHistory.redoStack.empty());
  if (ImGui::Button("Redo")) undoHistory.pendingUndoRedo = 1;
  ImGui::EndDisabled();
  noteUiPosition(uiPositions, "toolbar:redo");
  im::setItemTooltip("Redo (%s or %s)", shortcut("R").c_str(), shortcut("Shift+Z").c_str());

  viewerSwitches(*this);
  renderDevice(*this);
  versionText(*this);
  ImGui::SameLine();
  drawUpdateButtons();
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
}

void GraphEditor::performArrange() {
  if (graph.nodes.empty()) return;
  GraphLayoutOptions options;
  for (const Node& node : graph.nodes) {
    const ImVec2 size = nodeSize(node);
    options.sizes[node.id] = GraphLayoutSize{size.x, size.y};
  }
  options.inputOrder.insert(inputClipLists.begin(), inputClipLists.end());
  options.minColumnGap = 30.0f;
  options.maxColumnGap = 160.0f;
  options.spacing = 40.0f;
  options.wrapWidth = std::max(300.0f, graphView.panelSize.x / graphScale() - 80.0f);
  for (const auto& [id, point] : arrangeGraph(graph, options)) {
    Node* node = graph.findNode(id);
    if (node == nullptr) continue;
    node->x = point.x;
    node->y = point.y;
    // Handed to the node layer again on the next frame.
    graphView.placedNodes.erase(id);
  }
  nodes::editorContextResetPanning(ImVec2(0.0f, 0.0f));
}

}  // namespace nuvrel::editor
