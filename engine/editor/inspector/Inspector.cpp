// The inspector: the selected node's title, status, crash banner, switches and parameters, its
// row layout, and the transient state other panels consult (edits under way, choice previews,
// value fields left while being typed in).

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/graph/GraphTitles.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/PrintableText.h"
#include "engine/model/TextNumbers.h"
#include "engine/model/Version.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kWarning = IM_COL32(255, 153, 77, 255);
constexpr const char* kRoto = "com.quenmark.Roto";

bool isBuiltin(const Node& node) { return Graph::isQuenmarkPlugin(node.plugin.id); }

void drawTitle(const char* title, const char* explanation) {
  {
    ui::BoldScope bold;
    ImGui::AlignTextToFramePadding();
    ui::textColored(ui::kBright, title);
  }
  if (explanation) ui::textWrappedMuted(explanation);
}

}  // namespace

std::string GraphEditor::gpuLine(const Node& node, const EffectInstance& instance) const {
  std::string text = "Renders on ";
  if (instance.handle && instance.handle->props.getString("QuenmarkComputeSupported", 0, "false") == "true") {
    if (background && background->gpuNodes().count(node.id) != 0)
      text += background->stats().device;
    else
      text += gpu::gpu() != nullptr ? "the CPU (not rendered on the GPU yet)" : "the CPU";
    return text;
  }
  text += gpuBackendLabel(instance.backend);
  text += "  (plug-in GPU support: ";
  std::string supported;
  for (const GpuBackend backend : platformGpuBackends()) {
    if (backend == GpuBackend::Cpu || instance.gpuSupport(backend) == "false") continue;
    if (!supported.empty()) supported += ", ";
    supported += gpuBackendLabel(backend);
  }
  return text + (supported.empty() ? "none" : supported) + ")";
}

void GraphEditor::drawParams() {
  InspectorState& s = inspector;
  s.textFieldActive = false;
  s.newerNodeText.clear();
  commitLeftValueField();
  if (s.pendingScrollY >= 0.0f) {
    ImGui::SetScrollY(s.pendingScrollY);
    s.pendingScrollY = -1.0f;
  }

  Node* found = graph.findNode(selectedNode);
  if (found == nullptr) {
    ui::textWrappedMuted("Select a node to see its parameters.");
    return;
  }
  if (found->kind == NodeKind::Input) {
    drawTitle("Input", "The clip from Media Composer, before any Zelvo processing.");
    return;
  }
  if (found->kind == NodeKind::Output) {
    drawTitle("Output", "What Zelvo sends back to Media Composer.");
    return;
  }
  // Edits below capture values into the graph's nodes but never add or remove one, so the node
  // stays where it is for the whole draw.
  Node& node = *found;
  const ImGuiStyle& style = ImGui::GetStyle();

  drawTitle(nodeLabel(node).c_str(), nullptr);
  ImGui::SameLine(0.0f, 1.5f * style.ItemSpacing.x);
  char idText[256];
  std::snprintf(idText, sizeof idText, "%s  v%d.%d", printableText(node.plugin.id).c_str(), node.plugin.major,
                node.plugin.minor);
  ui::textClipped(idText, ImGui::GetContentRegionAvail().x, ui::kMutedGrey);

  const NodeStatus status = nodeStatus(node.id);
  const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
  const bool heldBack = runtime != nullptr && !runtime->heldBack.empty();
  crashtrail::Crash crash;
  const auto [runMajor, runMinor] = pluginRunVersion(node);
  const bool crashed = crashtrail::lastCrashOf(node.plugin.id, runMajor, runMinor, &crash);
  const std::string clearKey = crashClearKey(node.plugin.id, runMajor, runMinor);
  if (fromNewerQuenmark(node, status.state == NodeState::NotInstalled))
    s.newerNodeText = newerNodeMessage(node, currentVersion());
  if (!s.newerNodeText.empty())
    ui::textWrappedColored(kWarning, s.newerNodeText.c_str());
  else if (status.state != NodeState::Ok && !(heldBack && crashed))
    // A node held back for its crash record is told by the banner below: the record once.
    ui::textWrappedColored(kWarning, statusText(node.id, status).c_str());

  if (crashed) {
    const double age = crashtrail::ageDays(crash);
    ui::textWrappedColored(age >= 7.0 ? ui::kLightText : kWarning, crashBannerText(crash).c_str());
    // Nothing is loaded or run at the click: the node stays as it is until the next opening.
    if (crashClearDone(clearKey)) {
      ui::textWrappedMuted("Crash report cleared: the plug-in runs again at the next opening of the editor.");
    } else if (crashClearStarted(clearKey)) {
      ui::textWrappedMuted("Clearing the crash report\xE2\x80\xA6");
    } else {
      const bool clicked =
          ui::ghostButton("Clear crash report (it runs again at the next opening of the editor)");
      noteUiPosition(uiPositions, "inspector.clearCrash");
      if (clicked) clearCrashReport(node.plugin.id, runMajor, runMinor);
    }
  }
  if (const auto failed = crashClearFailures.find(clearKey); failed != crashClearFailures.end())
    ui::textWrappedColored(ui::kErrorText, failed->second.c_str());

  bool bypass = node.bypass;
  if (ui::checkbox("Bypass", bypass)) {
    node.bypass = bypass;
    syncRenderer();
  }
  noteUiPosition(uiPositions, "inspector.bypass");

  EffectInstance* instance = renderer.instance(node.id);
  if (instance != nullptr) {
    if (Graph::canMask(node)) {
      ImGui::SameLine(0.0f, 2.0f * style.ItemSpacing.x);
      bool on = Graph::maskOn(node);
      if (ui::checkbox("Roto", on)) setMaskOn(node, on);
      noteUiPosition(uiPositions, "inspector.roto");
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Limits this node to a roto shape of its own: drawn in the viewer, keyed over time, tracked.\n"
            "Inside the shape you see the node's picture, outside it its input.");
    }
    ImGui::SameLine(0.0f, 2.0f * style.ItemSpacing.x);
    ImGui::AlignTextToFramePadding();
    ui::textClipped(gpuLine(node, *instance).c_str(), ImGui::GetContentRegionAvail().x, ui::kMutedGrey);
  }

  ImGui::Spacing();
  const float fh = ImGui::GetFrameHeight();
  const float fontSize = ImGui::GetFontSize();
  float labelWidth = 0.34f * ImGui::GetContentRegionAvail().x;
  labelWidth = std::clamp(labelWidth, 6.0f * fontSize, 12.0f * fontSize);
  s.controlColumnX = ImGui::GetCursorScreenPos().x + 0.75f * fh + 2.0f * 0.45f * fh +
                     style.ItemInnerSpacing.x + labelWidth + style.ItemSpacing.x;

  HostedPlugin* plugin = renderer.hostedPlugin(node.id);
  if (instance == nullptr) {
    if (s.newerNodeText.empty()) {
      char text[1024];
      const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
      const bool leftOut = status.state == NodeState::NotInstalled && runtime != nullptr && !runtime->leftOut.empty();
      const std::optional<PluginRegistry::LeftOutBundle> holder =
          leftOut ? catalog.leftOutHolding(node.plugin.id) : std::nullopt;
      if (holder && holder->kind == PluginRegistry::LeftOutKind::CrashRecord)
        std::snprintf(
            text, sizeof text,
            "This plug-in is installed, but Zelvo leaves its bundle out of the plug-in search for the reason "
            "above: its library crashed the host. It is skipped (its input passes through), and its settings "
            "are kept and will be used again once its bundle is searched again: clear its crash report, or "
            "put another version in its place.");
      else if (leftOut && runtime->leftOutCrashed)
        std::snprintf(
            text, sizeof text,
            "This plug-in is installed, but the plug-in search left its bundle out for the reason above: "
            "its code took the search down, or never answered, so Zelvo doesn't load it. It is skipped "
            "(its input passes through), and its settings are kept and will be used again once its bundle "
            "is searched again without fault: clear its crash report, or put another version in its place.");
      else if (leftOut)
        std::snprintf(
            text, sizeof text,
            "This plug-in is installed, but the plug-in search left it out for the reason above: "
            "loading it would run code another user could have put there. It is skipped (its input "
            "passes through), and its settings are kept and will be used again once nobody else can "
            "change what it loads.");
      else if (status.state == NodeState::NotInstalled || status.state == NodeState::Incompatible)
        std::snprintf(text, sizeof text,
                      "This plug-in isn't available on this machine. Its settings are kept and will be used "
                      "again once %s v%d.%d is installed.",
                      detail::nodeTitle(node).c_str(), node.plugin.major, node.plugin.minor);
      else if (runtime != nullptr && !runtime->heldBack.empty())
        std::snprintf(text, sizeof text,
                      "Zelvo doesn't start this plug-in while its crash report stands; it is skipped (its "
                      "input passes through) and its settings are kept.");
      else if (plugin != nullptr && plugin->declinedHost)
        std::snprintf(text, sizeof text,
                      "%s Until then it is skipped (its input passes through) and its settings are kept.",
                      HostedPlugin::declinedHostText().c_str());
      else
        std::snprintf(text, sizeof text,
                      "The plug-in is installed but couldn't start in Zelvo; it is skipped (its input passes "
                      "through) and its settings are kept.");
      ui::textWrappedMuted(text);
      // The way back from a crash, where the user reads of it.
      if (leftOut && runtime->leftOutCrashed)
        drawCrashClear(bundleClearKey(runtime->leftOutBundle), "inspector.clearBundleCrash",
                       "the bundle is searched again at the next start of Zelvo",
                       [this, bundle = runtime->leftOutBundle] { clearBundleCrashReport(bundle); });
    }
  }

  // A plug-in that crashed the host has its diagnostics open, also while it has no instance.
  if (crashed ||
      (instance != nullptr && plugin != nullptr && (!isBuiltin(node) || !plugin->hostGaps().empty()))) {
    if (s.openDiagnosticsRequest) {
      s.openDiagnosticsRequest = false;
      ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    }
    const bool open = ui::collapsingSection("Host diagnostics", crashed ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    noteUiPosition(uiPositions, "inspector.diagnostics");
    if (open) drawDiagnostics(node);
  } else if (instance == nullptr) {
    drawDiagnostics(node);
  }
  if (instance == nullptr) return;

  ImGui::PushID(int(node.id));
  // A masked node shows its shape above its own tools: a Position node with its mask on needs both.
  // The Roto node's shape is its own panel, which the tracker panel draws.
  if (node.plugin.id != kRoto && rotoInstance(node.id) != nullptr) {
    drawMaskSection(node);
    ImGui::Separator();
  }
  drawTrackerPanel(node, *instance);
  drawColorPanel(node, *instance);
  if (instance->handle) {
    const ParamTree tree(instance->handle->paramSet);
    ParamPass pass;
    pass.tree = &tree;
    drawParamTree(node, *instance, "", pass);
  }
  ImGui::PopID();
  s.openGroupsRequest = false;
}

float GraphEditor::paramRow(EffectInstance* instance, Param* keyed, const std::string& label,
                            const std::string& tooltip) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fh = ImGui::GetFrameHeight();
  const SharedLine line = inspector.sharedLine;
  inspector.sharedLine = SharedLine{};
  // A row that goes on the line of the one before it keeps its key button and label, at their
  // own widths, after a gap.
  if (line.joined) ImGui::SameLine(0.0f, 2.0f * style.ItemSpacing.x);
  if (instance != nullptr && keyed != nullptr)
    keyButton(*instance, {keyed});
  else if (!line.joined)
    ImGui::Dummy(ImVec2(0.75f * fh + 2.0f * 0.45f * fh, fh));
  if (!line.joined || (instance != nullptr && keyed != nullptr))
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  const ImVec2 labelStart = ImGui::GetCursorScreenPos();
  const float labelWidth = line.joined ? ImGui::CalcTextSize(label.c_str()).x
                                       : inspector.controlColumnX - style.ItemSpacing.x - labelStart.x;
  if (labelWidth > 4.0f && !label.empty()) {
    ImGui::AlignTextToFramePadding();
    ui::textClipped(label.c_str(), labelWidth, ui::kSubtitleGrey,
                    tooltip.empty() ? nullptr : tooltip.c_str());
    if (line.joined) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  }
  if (!line.joined) {
    ImGui::SameLine(0.0f, 0.0f);
    toControlColumn();
  }
  // The rows still to come on this line share what is left of it.
  const int sharing = std::max(line.left, 1);
  const float room = ImGui::GetContentRegionAvail().x - float(sharing - 1) * 2.0f * style.ItemSpacing.x;
  const float width = std::max(room / float(sharing), 40.0f);
  ImGui::SetNextItemWidth(width);
  const float left = ImGui::GetCursorScreenPos().x;
  inspector.lastRow = InspectorRow{true, labelStart, left, left + width};
  return width;
}

void GraphEditor::toControlColumn() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (at.x < inspector.controlColumnX) ImGui::SetCursorScreenPos(ImVec2(inspector.controlColumnX, at.y));
}

void GraphEditor::noteValueField(std::uint32_t node, const std::string& key, float) {
  PendingValueField& pending = inspector.pendingValueField;
  if (const ImGuiID active = ui::activeValueField(); active != 0) {
    pending = PendingValueField{node, key, active, true};
    pending.hasTyped = ui::typedValue(active, pending.typed);
  } else if (pending.node == node && pending.key == key) {
    pending = PendingValueField{};
  }
}

void GraphEditor::commitLeftValueField() {
  PendingValueField& pending = inspector.pendingValueField;
  if (pending.node == 0) return;
  if (pending.stillActive) {
    pending.stillActive = false;
    return;
  }
  const PendingValueField left = pending;
  pending = PendingValueField{};
  double typed = left.typed;
  if (!ui::typedValue(left.itemId, typed) && !left.hasTyped) return;
  const bool mask = left.key.rfind(kMaskPrefix, 0) == 0;
  const std::string name = mask ? left.key.substr(std::char_traits<char>::length(kMaskPrefix)) : left.key;
  EffectInstance* instance = mask ? renderer.maskInstance(left.node) : renderer.instance(left.node);
  const Node* node = graph.findNode(left.node);
  if (instance == nullptr || node == nullptr || !instance->handle) return;
  Param* param = instance->handle->paramSet.find(name);
  if (param == nullptr || paramDimension(param->type) != 1) return;
  double value = typed;
  if (paramStorage(param->type) == 1) {
    value = double(roundToInt(typed));
    const double lo = param->props.getInt("OfxParamPropMin", 0, INT_MIN);
    const double hi = param->props.getInt("OfxParamPropMax", 0, INT_MAX);
    if (lo <= hi) value = std::clamp(value, lo, hi);
  } else {
    const double lo = param->props.getDouble("OfxParamPropMin", 0, std::numeric_limits<double>::lowest());
    const double hi = param->props.getDouble("OfxParamPropMax", 0, std::numeric_limits<double>::max());
    if (lo <= hi) value = std::clamp(value, lo, hi);
  }
  setParam(*node, *instance, param->name, ParamValue{param->type, {value}, "", {}});
}

void GraphEditor::restoreHoverPreview() {
  HoverPreview& preview = inspector.hoverPreview;
  if (preview.node == 0) return;
  if (EffectInstance* instance = renderer.instance(preview.node))
    instance->applyParams(
        {{preview.param, ParamValue{"OfxParamTypeChoice", {double(preview.previous)}, "", {}}}});
  preview = HoverPreview{};
  previewDirty = true;
}

bool GraphEditor::inspectorEditInProgress() const {
  return keyState.keyDrag.held.node != 0 || inspector.hoverPreview.node != 0 || inspector.textFieldActive ||
         curvesEditInProgress();
}

bool GraphEditor::runInspectorCommand(const std::string& command) {
  InspectorState& s = inspector;
  if (command == "open-groups") {
    s.openGroupsRequest = true;
  } else if (command == "open-lut") {
    s.openLutListRequest = true;
  } else if (command == "open-diagnostics") {
    s.openDiagnosticsRequest = true;
  } else if (command == "open-color") {
    s.openColorRequest = true;
  } else if (command.rfind("scroll:", 0) == 0) {
    std::string_view number = std::string_view(command).substr(7);
    double y = 0.0;
    if (!readLeadingNumber(number, y) || !std::isfinite(y)) return false;
    s.pendingScrollY = float(std::max(y, 0.0));
  } else {
    return false;
  }
  return true;
}

void GraphEditor::resetInspectorTransientState() {
  keyState.keyDrag = KeyDrag{};
  keyState.keyMenuKey = KeyRef{};
  keyState.selectedKeys.clear();
  resetCurvesTransientState();
  armedChoice.clear();
  inspector.textFieldActive = false;
  inspector.pendingValueField = PendingValueField{};
  inspector.lutProblemTime = -100.0;
}

}  // namespace nuvrel::editor
