// The viewer panel: the Keyer view controls, warnings, one or two pictures side by side, and the
// transport row with its scrub bar, frame ticks, cached-frame line, info button, keys and the
// playback clock.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/viewer/ViewerMaths.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/PixelPool.h"
#include "engine/model/PrintableText.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kKeyer = "com.quenmark.Keyer";
constexpr ImU32 kErrorRed = IM_COL32(255, 112, 98, 255);
constexpr ImU32 kWarningOrange = IM_COL32(255, 153, 77, 255);
constexpr ImU32 kCachedGreen = IM_COL32(90, 200, 110, 230);
constexpr const char* kViews[] = {"Result", "Alpha (matte)", "Inner (selection)", "Outer", "Original"};

float dpiScale() { return im::extraStyle().FontScaleDpi; }

// The transport's measures, from the style.
struct TransportLayout {
  float button = 0.0f;  // b
  float half = 0.0f;    // h
  float width = 0.0f;   // T
  float row = 0.0f;     // R

  TransportLayout() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame = ImGui::GetFrameHeight();
    button = frame * 1.15f;
    half = style.ItemInnerSpacing.x / 2;
    width = frame + 2 * half + 6.15f * button + 8 * half;
    row = frame + style.ItemSpacing.y;
  }
};

}  // namespace

const std::unordered_set<std::uint32_t>& GraphEditor::madeFrom(SlotStatus& status, std::uint32_t node) const {
  if (status.madeFromAt == previewGeneration && status.madeFromFor == node) return status.madeFrom;
  status.madeFromAt = previewGeneration;
  status.madeFromFor = node;
  status.madeFrom.clear();
  // Viewing no node views the output.
  const Node* viewed = graph.findNode(node);
  if (viewed == nullptr) viewed = graph.outputNode();
  if (viewed != nullptr) {
    for (const std::uint32_t id : graph.evaluationOrder(viewed->id)) status.madeFrom.insert(id);
    status.madeFrom.insert(viewed->id);
  }
  return status.madeFrom;
}

bool GraphEditor::viewerPending(int slot) const { return viewerSlots[std::clamp(slot, 0, 1)].pending; }

std::string GraphEditor::viewerPendingMark() const {
  for (int i = 0; i < (dual ? 2 : 1); ++i) {
    const ViewerSlot& slot = viewerSlots[i];
    if (!slot.pending) continue;
    // A picture kept from the frame before the jump must not pass for the current frame's.
    if (slot.picture && slot.shown.frame >= 0 && slot.shown.frame != currentFrame)
      return "Showing frame " + std::to_string(slot.shown.frame) + " \xC2\xB7 Rendering frame " +
             std::to_string(currentFrame) + "\xE2\x80\xA6";
    return "Rendering\xE2\x80\xA6";
  }
  return {};
}

void GraphEditor::drawViewer(TextureHost& host) {
  updatePreview(host);
  const ImGuiStyle& style = ImGui::GetStyle();

  // Keyer view controls for each viewer that shows a Keyer.
  bool keyerOnLine = false;
  for (int i = 0; i < (dual ? 2 : 1); ++i) {
    const std::uint32_t target = viewTarget(i);
    const Node* node = graph.findNode(target);
    if (!node || node->plugin.id != kKeyer) continue;
    int& mode = keyerPreviewModes[target];
    if (keyerOnLine) ImGui::SameLine(0.0f, 1.5f * ImGui::GetTextLineHeight());
    keyerOnLine = true;
    ImGui::AlignTextToFramePadding();
    ui::textMuted(dual ? (i == 0 ? "Viewer 1 Keyer" : "Viewer 2 Keyer") : "Keyer view");
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    ImGui::PushID(i + 1);
    ImGui::SetNextItemWidth(9 * ImGui::GetTextLineHeight());
    mode = std::clamp(mode, 0, 4);
    ui::combo(dual ? (i == 0 ? "##keyview1" : "##keyview2") : "##keyview", mode, kViews, 5);
    noteUiPosition(uiPositions, "viewer:keyview" + std::to_string(i + 1));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "What this viewer shows of the Keyer (its output doesn't change):\nResult: the output. Alpha: the "
          "output's "
          "alpha as black and white.\nInner: what the qualifier selects. Outer: everything else.\nInner and "
          "Outer "
          "are shown over a transparency grid.");
    ImGui::SameLine();
    ui::checkbox("Original on hover", originalOnHover);
    noteUiPosition(uiPositions, "viewer:originalOnHover" + std::to_string(i + 1));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "While the mouse is over the picture it shows the Keyer's input, so you see\nwhat you're picking; "
          "move off "
          "the picture to see the result.");
    ImGui::PopID();
  }

  // Warnings above the pictures: the failures of the viewed nodes and of the nodes they are made
  // from, not of nodes elsewhere in the graph.
  for (int i = 0; i < 2; ++i) slotStatus[i].nodeWarned = false;
  if (std::any_of(backgroundStatuses.begin(), backgroundStatuses.end(),
                  [](const auto& entry) { return entry.second.state == NodeState::RenderFailed; }))
    for (const auto& [id, status] : backgroundStatuses) {
      if (status.state != NodeState::RenderFailed) continue;
      bool viewed = false;
      for (int i = 0; i < (dual ? 2 : 1); ++i)
        if (madeFrom(slotStatus[i], viewTarget(i)).count(id) != 0) viewed = slotStatus[i].nodeWarned = true;
      if (viewed) ui::textWrappedColored(kErrorRed, statusText(id, status).c_str());
    }
  for (int i = 0; i < (dual ? 2 : 1); ++i) {
    const std::string& message = viewerSlots[i].message;
    if (message.empty()) continue;
    const std::string line = dual ? "Viewer " + std::to_string(i + 1) + ": " + message : message;
    ui::textColored(kErrorRed, line.c_str());
  }
  for (const auto& [plugin, failure] : crashClearFailures)
    ui::textWrappedColored(kErrorRed, (printableText(plugin) + ": " + failure).c_str());
  if (!heldBackNotice.empty()) ui::textWrappedColored(kWarningOrange, heldBackNotice.c_str());
  if (!separatedIdsNotice.empty()) ui::textWrappedColored(kWarningOrange, separatedIdsNotice.c_str());
  if (!lutError.empty()) ui::textColored(kWarningOrange, lutError.c_str());
  if (const std::string warning = source.frameWarning(); !warning.empty())
    ui::textWrappedColored(kWarningOrange, warning.c_str());
  // The whole past the budget is said where the picture is: the cache has given up what it can.
  const BackgroundRenderer::Stats memory = background->stats();
  if (const std::string over = overBudgetText(memory.wholeBytes, memory.budgetBytes, memory.apartBytes);
      !over.empty())
    ui::textWrappedColored(kWarningOrange, over.c_str());

  // The pictures, then the transport row (or two rows when the panel is narrow).
  const TransportLayout t;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float scrubMinimum = std::max(avail.x * 0.4f, 14 * ImGui::GetTextLineHeight());
  const bool scrubBeside = avail.x - t.width >= scrubMinimum;
  const float pictureHeight = std::floor(avail.y - (scrubBeside ? t.row : 2 * t.row));
  if (dual) {
    const float width = std::floor((avail.x - style.ItemSpacing.x) / 2);
    drawViewerImage(0, ImVec2(width, pictureHeight));
    ImGui::SameLine();
    drawViewerImage(1, ImVec2(width, pictureHeight));
  } else {
    drawViewerImage(0, ImVec2(avail.x, pictureHeight));
  }
  drawViewerMenu();

  const int last = std::max(1, source.frameCount()) - 1;
  if (!scrubBeside) drawScrubBar(last);
  drawViewerInfo(last);
  ImGui::SameLine(0.0f, 0.0f);
  if (scrubBeside)
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 2 * t.half);
  else
    ImGui::SetCursorPosX(style.WindowPadding.x +
                         std::max((avail.x - (t.width - ImGui::GetFrameHeight() - 2 * t.half)) / 2,
                                  ImGui::GetFrameHeight() + 2 * t.half));
  drawTransport(last);
  if (scrubBeside) {
    ImGui::SameLine();
    drawScrubBar(last);
  }
  handleViewerKeys(last);
  stepPlaybackClock(last);
}

void GraphEditor::drawViewerInfo(int last) {
  const float frame = ImGui::GetFrameHeight();
  ImGui::InvisibleButton("##viewerInfo", ImVec2(frame, frame));
  noteUiPosition(uiPositions, "viewer:info");
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ui::drawIcon(ImGui::GetWindowDrawList(), ui::Icon::Info, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
               ImGui::GetTextLineHeight(), hovered ? ui::kBright : ui::kMutedGrey);
  if (!hovered) return;
  const auto labelOf = [this](std::uint32_t id) {
    const Node* node = graph.findNode(id);
    return node ? nodeLabel(*node) : std::string("Output");
  };
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(32 * ImGui::GetTextLineHeight());
  if (dual)
    ImGui::Text("Viewer 1: %s\nViewer 2: %s", labelOf(viewTarget(0)).c_str(), labelOf(viewTarget(1)).c_str());
  else
    ImGui::Text("Viewing: %s", labelOf(viewTarget(0)).c_str());
  ImGui::Text("Frame %d / %d", currentFrame, last);
  ImGui::Text("Display: %s", transformLabel().c_str());
  if (const std::string info = source.info(); !info.empty()) ImGui::TextUnformatted(info.c_str());
  const BackgroundRenderer::Stats stats = background->stats();
  ImGui::Text("Rendering on: %s", stats.device.c_str());
  if (gpu::gpu() == nullptr)
    ImGui::TextDisabled("GPU: %s", gpu::gpuEnabled() ? gpu::gpuStatus().c_str() : "off (viewer menu)");
  ImGui::Text("Cache: %s of %s GB, %d node frames (green on the scrub bar: ready to play)",
              gigabytes(stats.usedBytes).c_str(), gigabytes(stats.budgetBytes).c_str(), int(stats.entries));
  ImGui::TextUnformatted(budgetText(stats.wholeBytes, stats.budgetBytes, stats.apartBytes).c_str());
  if (const std::size_t resident = residentBytes(); resident > 0) {
    std::size_t inFlight = pooledPixelBytes() + gpu::cpu()->pooledBytes();
    if (gpu::Device* active = gpu::active(); active && active != gpu::cpu())
      inFlight += active->pooledBytes();
    ImGui::TextUnformatted(memoryText({resident, stats.usedBytes, heldPictureBytes(), inFlight}).c_str());
  }
  ImGui::TextDisabled("Right-click the picture to change the display transform, LUT and more.");
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void GraphEditor::togglePlayback(int last) {
  playing = !playing;
  playClock = 0.0;
  if (playing && currentFrame >= last) setFrame(0);
}

void GraphEditor::drawTransport(int last) {
  const TransportLayout t;
  struct Button {
    const char* id;
    ui::Icon icon;
    float width;
    const char* tooltip;
  };
  const Button buttons[] = {
      {"##first", ui::Icon::First, t.button, "First frame"},
      {"##prev", ui::Icon::Previous, t.button, "Previous frame (Left arrow)"},
      {"##play", playing ? ui::Icon::Pause : ui::Icon::Play, 1.15f * t.button,
       playing ? "Pause (Space)" : "Play (Space)"},
      {"##next", ui::Icon::Next, t.button, "Next frame (Right arrow)"},
      {"##last", ui::Icon::Last, t.button, "Last frame"},
      {"##loop", ui::Icon::Loop, t.button,
       loop ? "Looping: playback wraps to the first frame" : "Playback stops at the last frame"},
  };
  for (const Button& b : buttons) {
    const std::string id = b.id;
    if (id != "##first") ImGui::SameLine(0.0f, t.half);
    const bool clicked = ui::iconButton(b.id, b.icon, b.width, id == "##loop" && loop);
    noteUiPosition(uiPositions, "viewer:" + id.substr(2));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.tooltip);
    if (!clicked) continue;
    if (id == "##first") {
      setFrame(0);
    } else if (id == "##prev") {
      playing = false;
      setFrame(currentFrame - 1);
    } else if (id == "##play") {
      togglePlayback(last);
    } else if (id == "##next") {
      playing = false;
      setFrame(currentFrame + 1);
    } else if (id == "##last") {
      setFrame(last);
    } else {
      loop = !loop;
      savePrefs();
    }
  }
}

void GraphEditor::drawScrubBar(int last) {
  const float s = dpiScale();
  const ImGuiID sliderId = ImGui::GetID("##frame");
  const bool dragged = ImGui::GetActiveID() == sliderId;
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 2 * s);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(27, 27, 27, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(32, 32, 32, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(36, 36, 36, 255));
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, IM_COL32(0, 0, 0, 0));
  if (!dragged) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  int frame = currentFrame;
  if (ImGui::SliderInt("##frame", &frame, 0, last, "Frame %d")) {
    playing = false;
    setFrame(frame);
  }
  noteUiPosition(uiPositions, "viewer:scrub");
  ImGui::PopStyleColor(dragged ? 5 : 6);
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  drawTimeTicks(min, max, last);
  drawCacheBar(min, max, last);
  ImGui::PopStyleVar();
  if (dragged) return;

  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const float usable = max.x - min.x - 4;
  const float cell = std::max(usable / float(last + 1), 2 * s);
  const float x = std::floor(min.x + 2 + cell / 2 +
                             (last >= 1 ? float(currentFrame) * (usable - cell) / float(last) : 0.0f)) +
                  0.5f;
  drawList->AddLine(ImVec2(x, min.y + 2 * s), ImVec2(x, max.y - 1), ui::kAccent, 2 * s);
  drawList->AddRectFilled(ImVec2(x - 4.5f * s, min.y + 1), ImVec2(x + 4.5f * s, min.y + 1 + 5.4f * s),
                          ui::kAccent, 2.7f * s);
  char text[32];
  std::snprintf(text, sizeof text, "Frame %d", currentFrame);
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 at(std::round((min.x + max.x - size.x) / 2), std::round((min.y + max.y - size.y) / 2));
  drawList->AddRectFilled(ImVec2(at.x - 4 * s, at.y - 2 * s),
                          ImVec2(at.x + size.x + 4 * s, at.y + size.y + 2 * s), IM_COL32(27, 27, 27, 230),
                          3 * s);
  drawList->AddText(at, ui::kLightText, text);
}

void GraphEditor::drawTimeTicks(ImVec2 min, ImVec2 max, int last) const {
  if (last < 1) return;
  const float usable = max.x - min.x - 4;
  const float cell = std::max(usable / float(last + 1), ImGui::GetStyle().GrabMinSize);
  const float span = std::max(usable - cell, 1.0f);
  const float x0 = min.x + 2 + cell / 2;
  const float step = span / float(last);
  const TickSpacing spacing = tickSpacing(step, source.frameRate());
  if (spacing.minor < 1) return;
  const float h = max.y - min.y;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  for (int f = 0; f <= last; f += spacing.minor) {
    const bool major = spacing.major > 0 && f % spacing.major == 0;
    const float x = std::floor(x0 + float(f) * step) + 0.5f;
    drawList->AddLine(ImVec2(x, max.y - h * (major ? 0.45f : 0.25f)), ImVec2(x, max.y - 1),
                      IM_COL32(255, 255, 255, major ? 150 : 80));
  }
}

void GraphEditor::drawCacheBar(ImVec2 min, ImVec2 max, int last) {
  if (last < 1) return;
  const std::vector<std::int32_t> cached = background->cachedFrames(0);
  if (cached.empty()) return;
  const float grab = ImGui::GetStyle().GrabMinSize;
  const float x0 = min.x + grab / 2, x1 = max.x - grab / 2;
  const float cell = (x1 - x0) / float(last);
  const float y = max.y - 2;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  for (const auto& [a, b] : frameRuns(std::vector<int>(cached.begin(), cached.end())))
    drawList->AddLine(ImVec2(x0 + (float(a) - 0.5f) * cell, y), ImVec2(x0 + (float(b) + 0.5f) * cell, y),
                      kCachedGreen, 2.0f);
}

void GraphEditor::handleViewerKeys(int last) {
  const ImGuiIO& io = ImGui::GetIO();
  viewerOwnKeys = !io.WantTextInput && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  if (!viewerOwnKeys) return;
  if (im::isKeyPressed(im::Key_LeftArrow, true)) {
    playing = false;
    setFrame(currentFrame - 1);
  }
  if (im::isKeyPressed(im::Key_RightArrow, true)) {
    playing = false;
    setFrame(currentFrame + 1);
  }
  if (im::isKeyDown(im::Key_Space) && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) spaceDragged = true;
  if (im::isKeyReleased(im::Key_Space)) {
    if (!spaceDragged) togglePlayback(last);
    spaceDragged = false;
  }
}

void GraphEditor::stepPlaybackClock(int last) {
  if (!playing || viewerSlots[0].pending || (dual && viewerSlots[1].pending)) return;
  const PlaybackStep step =
      stepPlayback(playClock, double(ImGui::GetIO().DeltaTime), source.frameRate(), currentFrame, last, loop);
  playing = step.playing;
  setFrame(step.frame);
}

std::string GraphEditor::transformLabel() const {
  std::string label;
  const auto add = [&label](const std::string& part) { label += (label.empty() ? "" : " + ") + part; };
  if (viewerTransform.legalToFull) add("Legal->Full");
  if (viewerTransform.lut) add("LUT " + viewerTransform.lut->title);
  if (viewerTransform.gamma == 1) add("Rec.709->sRGB");
  if (viewerTransform.gamma == 2) add("Rec.709->Gamma 2.2");
  return label.empty() ? "Rec.709 (no display transform)" : label;
}

bool GraphEditor::viewerEditInProgress() const {
  const bool tracking = this->tracking.trackingDirection != 0 || !this->tracking.trackAllRun.passes.empty();
  const bool motionDraft =
      !this->tracking.shapeDraft.empty() && this->tracking.shapeDraftNode == selectedNode;
  return tracking || motionDraft || overlayEditInProgress() || rotoEditInProgress();
}

void GraphEditor::resetViewerTransientState() {
  resetTrackingState();
  resetOverlayTransientState();
  resetRotoTransientState();
  for (ViewerSlot& slot : viewerSlots) {
    slot.panning = false;
    slot.activeScrollbar = -1;
  }
}

void GraphEditor::forgetViewerState(std::uint32_t node) {
  forgetTrackingState(node);
  forgetRotoState(node);
  keyerPreviewModes.erase(node);
}

}  // namespace nuvrel::editor
