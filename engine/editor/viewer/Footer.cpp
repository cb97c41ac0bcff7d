// What the background renderer is doing, told in boxes at a viewer's bottom-left corner, and the
// window's bottom row: keyframe and scopes toggles, a summary of the graph, hints, the Render
// button while rendering is stopped, Cancel, OK and the icon buttons.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_set>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/viewer/ViewerMaths.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Version.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor {

namespace detail {
std::string countText(std::size_t count, const std::string& noun);
}

namespace {

constexpr ImU32 kBoxFill = IM_COL32(30, 30, 30, 238);
constexpr ImU32 kBoxOutline = IM_COL32(58, 58, 58, 255);
constexpr ImU32 kRed = IM_COL32(255, 112, 98, 255);
constexpr ImU32 kOrange = IM_COL32(255, 153, 77, 255);
constexpr double kProgressDelay = 0.4;
// A frame for a change lands this much after it, so that the frame's clock has passed it.
constexpr double kChangeMargin = 0.002;
constexpr const char* kStopTip =
    "Stop rendering. What you change isn't rendered until you press Render (next to Cancel / OK).";

// The progress box counts the seconds in tenths, each shown from its start.
double tenthsReached(double seconds) { return std::floor(seconds * 10.0) / 10.0; }
double untilNextTenth(double seconds) { return (std::floor(seconds * 10.0) + 1.0) / 10.0 - seconds; }

bool waitingLong(const SlotStatus& status, double now) {
  return status.state == int(BackgroundRenderer::ResultState::Pending) && status.pendingSince >= 0.0 &&
         now - status.pendingSince > kProgressDelay;
}

float textWidth(const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; }

// A node's failed render is told once, in the warnings above the pictures; a viewer's box tells
// only failures that are not one of those.
bool failureListedAbove(const std::string& failure, const std::map<std::uint32_t, NodeStatus>& statuses) {
  return std::any_of(statuses.begin(), statuses.end(), [&](const auto& entry) {
    return entry.second.state == NodeState::RenderFailed && entry.second.message == failure;
  });
}

void drawBox(ImDrawList* drawList, ImVec2 min, ImVec2 max, float s) {
  drawList->AddRectFilled(min, max, kBoxFill, 4 * s);
  drawList->AddRect(min, max, kBoxOutline, 4 * s, 0, 1.0f);
}

// What the renderer is busy with, in the progress box's words. `nodeName` is empty unless the node
// being rendered is one the viewer's picture is made from; `otherViewer` (1 or 2) names the viewer
// whose picture the job is for when it is not this one's, 0 otherwise.
std::string progressLabel(const BackgroundRenderer::Activity& activity, const std::string& nodeName,
                          int otherViewer) {
  if (activity.givingWay)
    return "Waiting for Media Composer's render (" + std::to_string(activity.stops) + ")";
  if (!activity.rendering) return "Waiting for frames";
  if (activity.frame < 0) return "Loading plug-ins";
  std::string label = !nodeName.empty() ? "Rendering " + nodeName
                      : otherViewer > 0
                          ? "Rendering viewer " + std::to_string(otherViewer) + "'s picture first"
                          : "Rendering";
  if (activity.stops > 0) label += " (gave way to Media Composer " + std::to_string(activity.stops) + "x)";
  return label;
}

}  // namespace

const std::optional<Edge>& GraphEditor::loopAbove(SlotStatus& status, std::uint32_t node) const {
  if (status.loopCheckedAt != previewGeneration || status.loopCheckedFor != node) {
    const Edge* loop = cycleEdge(graph, node);
    status.loop = loop != nullptr ? std::optional<Edge>(*loop) : std::nullopt;
    status.loopCheckedAt = previewGeneration;
    status.loopCheckedFor = node;
  }
  return status.loop;
}

void GraphEditor::drawRenderStatus(int i) {
  const int slotIndex = std::clamp(i, 0, 1);
  const ViewerSlot& slot = viewerSlots[slotIndex];
  SlotStatus& status = slotStatus[slotIndex];
  const double now = ImGui::GetTime();
  const bool paused = background->paused();
  const bool failed = status.state == int(BackgroundRenderer::ResultState::Failed) &&
                      !(status.nodeWarned && failureListedAbove(status.failure, backgroundStatuses));
  const bool progress =
      !paused && waitingLong(status, now) && !(slotIndex == 1 && dual && waitingLong(slotStatus[0], now));
  const ImVec2 size(slot.rectMax.x - slot.rectMin.x, slot.rectMax.y - slot.rectMin.y);
  const bool fits = size.x >= 80 && size.y >= 40;
  // The box comes up after a while and then counts the seconds: the window draws each of these
  // changes when it comes, and no frame between them for the box's sake.
  if (fits && !paused && status.state == int(BackgroundRenderer::ResultState::Pending) &&
      status.pendingSince >= 0.0 && !(slotIndex == 1 && dual && waitingLong(slotStatus[0], now))) {
    const double waited = now - status.pendingSince;
    noteTimedChange((waited <= kProgressDelay ? kProgressDelay - waited : untilNextTenth(waited)) +
                    kChangeMargin);
  }
  if (!(failed || progress || paused) || !fits) return;

  const float s = im::extraStyle().FontScaleDpi;
  const float lh = ImGui::GetTextLineHeight();
  const float margin = std::round(0.6f * lh), inner = std::round(0.5f * lh), gap = std::round(0.3f * lh);
  const float left = slot.rectMin.x + margin, room = size.x - 2 * margin;
  float bottom = slot.rectMax.y - margin;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->PushClipRect(slot.rectMin, slot.rectMax, true);
  ImFont* font = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize();

  if (failed) {
    std::string why = status.failure.empty() ? "the render failed" : inGraphWords(status.failure);
    // The renderer refuses a cycle in the words it uses for a graph without an output: the wire
    // that closes it is what the user can take off.
    if (const std::optional<Edge>& loop = loopAbove(status, viewTarget(slotIndex))) {
      const Node* from = graph.findNode(loop->from);
      const Node* to = graph.findNode(loop->to);
      if (from != nullptr && to != nullptr)
        why = "the wire from " + nodeLabel(*from) + " into " +
              (from == to ? "its own input" : nodeLabel(*to) + "'s input") + " \"" +
              clipLabel(to->id, loop->clip) + "\" closes a loop";
    }
    const std::string text = "Not rendered: " + why;
    const float wrap = std::min(room - 2 * inner, 36 * lh);
    const ImVec2 textSize = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
    const float top = bottom - (textSize.y + 2 * inner);
    drawBox(drawList, ImVec2(left, top), ImVec2(left + std::min(textSize.x + 2 * inner, room), bottom), s);
    drawList->AddText(font, fontSize, ImVec2(left + inner, top + inner), kRed, text.c_str(), nullptr, wrap);
    bottom = top - gap;
  }
  if (paused) {
    const char* text = status.state == int(BackgroundRenderer::ResultState::Paused)
                           ? "Rendering paused: picture not up to date"
                           : "Rendering paused";
    const float icon = 0.75f * lh;
    const float wrap = std::max(room - 3 * inner - icon, 4 * lh);
    const ImVec2 textSize = ImGui::CalcTextSize(text, nullptr, false, wrap);
    const float top = bottom - (textSize.y + 2 * inner);
    drawBox(drawList, ImVec2(left, top), ImVec2(left + std::min(3 * inner + icon + textSize.x, room), bottom),
            s);
    const float barTop = top + inner + lh / 2 - icon / 2;
    for (const float offset : {0.0f, 0.64f * icon})
      drawList->AddRectFilled(ImVec2(left + inner + offset, barTop),
                              ImVec2(left + inner + offset + 0.36f * icon, barTop + icon), kOrange);
    drawList->AddText(font, fontSize, ImVec2(left + 2 * inner + icon, top + inner), kOrange, text, nullptr,
                      wrap);
    bottom = top - gap;
  }
  if (!progress) {
    drawList->PopClipRect();
    return;
  }

  const BackgroundRenderer::Activity activity = background->activity();
  // The box tells only of what this viewer waits for: a node its picture is made from. The job of
  // another viewer, or one the renderer is giving up, names no node of another picture.
  const Node* node = madeFrom(status, viewTarget(slotIndex)).count(activity.node) != 0
                         ? graph.findNode(activity.node)
                         : nullptr;
  const int otherViewer =
      dual && activity.slot >= 0 && activity.slot <= 1 && activity.slot != slotIndex ? activity.slot + 1 : 0;
  std::string label = progressLabel(activity, node ? nodeLabel(*node) : std::string(), otherViewer);
  const double seconds = tenthsReached(now - status.pendingSince);
  char time[48];
  const bool known = activity.rendering && activity.progress >= 0.0;
  // A bar that tells no progress moves at every tick; one that does moves as the render tells it,
  // seen at the next tick while it keeps moving and at the next tenth once it stops.
  if (!known || (status.drawnProgress >= 0.0 && activity.progress != status.drawnProgress)) animating = true;
  status.drawnProgress = known ? activity.progress : -1.0;
  if (known)
    std::snprintf(time, sizeof time, "%.0f%%  %.1f s", std::clamp(activity.progress, 0.0, 1.0) * 100.0,
                  seconds);
  else
    std::snprintf(time, sizeof time, "%.1f s", seconds);
  // The room for the time is the same whether or not the render tells its progress, so that the
  // Stop button stays where it is when a plug-in starts telling it, under the user's pointer.
  float timeWidth = std::max(textWidth(time), textWidth("100%  00.0 s"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float stopWidth = textWidth("Stop") + 2 * style.FramePadding.x;
  const float wanted = std::max(6 * lh + 2 * inner + timeWidth + stopWidth, textWidth(label));
  const float boxWidth = std::min({wanted + 2 * inner, room, 24 * lh});
  const float content = boxWidth - 2 * inner;
  float barWidth = content - 2 * inner - timeWidth - stopWidth;
  if (barWidth < 2 * lh) {
    timeWidth = 0.0f;
    barWidth = content - inner - stopWidth;
  }
  barWidth = std::max(barWidth, 1.0f);
  label = cutWithDots(label, content, textWidth);
  const float frame = ImGui::GetFrameHeight();
  const float top = bottom - (2 * inner + lh + gap + frame);
  drawBox(drawList, ImVec2(left, top), ImVec2(left + boxWidth, bottom), s);
  drawList->AddText(ImVec2(left + inner, top + inner), ui::kLightText, label.c_str());
  const float rowTop = top + inner + lh + gap;
  const float barHeight = std::max(std::round(0.25f * lh), 4.0f);
  const ImVec2 barMin(left + inner, rowTop + (frame - barHeight) / 2);
  const ImVec2 barMax(barMin.x + barWidth, barMin.y + barHeight);
  drawList->AddRectFilled(barMin, barMax, IM_COL32(64, 64, 64, 255));
  if (known) {
    drawList->AddRectFilled(
        barMin, ImVec2(barMin.x + float(std::clamp(activity.progress, 0.0, 1.0)) * barWidth, barMax.y),
        ui::kAccent);
  } else {
    const double t = ImGui::GetTime() * 0.7 - std::floor(ImGui::GetTime() * 0.7);
    const float at = barMin.x + barWidth * 0.7f * float(t < 0.5 ? 2 * t : 2 - 2 * t);
    drawList->AddRectFilled(ImVec2(at, barMin.y), ImVec2(at + 0.3f * barWidth, barMax.y), ui::kAccent);
  }
  if (timeWidth > 0.0f)
    drawList->AddText(ImVec2(barMax.x + inner, rowTop + (frame - lh) / 2), ui::kMutedGrey, time);
  drawList->PopClipRect();

  const float stopX = barMax.x + inner + (timeWidth > 0.0f ? timeWidth + inner : 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(stopX, rowTop));
  ImGui::PushID(slotIndex);
  if (ImGui::Button("Stop##render")) background->pause();
  noteUiPosition(uiPositions, "viewer:stop:" + std::to_string(slotIndex + 1));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kStopTip);
  ImGui::PopID();
}

namespace {

// An installed plug-in that can't run here, named with why, from what the renderer said of it
// ("Failed to create <plug-in>: <why>" when the host turned it down, as it does one that renders
// only where Zelvo renders nothing): "Clips was refused: <why>". Empty for any other state.
std::string unusableText(const GraphRenderer& renderer, const Node& node, const NodeStatus& status) {
  if (status.state != NodeState::LoadFailed) return {};
  const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
  const PluginRef& ref = runtime != nullptr ? runtime->ref : node.plugin;
  const std::string name = excerptText(ref.label.empty() ? ref.id : ref.label);
  for (const auto& [start, says] :
       {std::pair<std::string, std::string>{"Failed to create ", " was refused: "},
        {"Failed to load ", " could not be loaded: "}}) {
    const std::string prefix = start + describePlugin(ref) + ": ";
    if (status.message.starts_with(prefix)) return name + says + status.message.substr(prefix.size());
  }
  return {};
}

}  // namespace

// Beside the counts, each installed plug-in that can't run here with why: ", Clips was refused: ...".
std::string GraphEditor::footerSummary(bool& warn) const {
  std::size_t effects = 0, missing = 0, leftOut = 0, needNewer = 0;
  // An installed plug-in the host cannot run is no missing one: it is named with its reason, once.
  std::vector<std::string> unusable;
  // A node whose status is Ok adds only to the count: the others come from the renderers' lists,
  // not from a lookup per node of a graph that may hold thousands.
  std::unordered_set<std::uint32_t> troubled;
  for (const auto& [id, status] : renderer.problems()) troubled.insert(id);
  for (const auto& [id, status] : backgroundStatuses)
    if (status.state != NodeState::Ok) troubled.insert(id);
  for (const Node& node : graph.nodes) {
    if (node.kind != NodeKind::Effect) continue;
    ++effects;
    if (troubled.count(node.id) == 0) continue;
    const NodeStatus& status = nodeStatusRef(node.id);
    if (fromNewerQuenmark(node, status.state == NodeState::NotInstalled)) {
      ++needNewer;
    } else if (const std::string text = unusableText(renderer, node, status); !text.empty()) {
      if (std::find(unusable.begin(), unusable.end(), text) == unusable.end()) unusable.push_back(text);
    } else if (const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
               status.state == NodeState::NotInstalled && runtime != nullptr && !runtime->leftOut.empty()) {
      // Installed, but in a bundle the search would not load: the node itself says why.
      ++leftOut;
    } else if (isUnavailable(status.state)) {
      ++missing;
    }
  }
  std::string summary = detail::countText(effects, "node");
  if (missing > 0) summary += ", " + detail::countText(missing, "plug-in") + " not installed on this machine";
  if (leftOut > 0)
    summary += ", " + detail::countText(leftOut, "plug-in") + " left out of the plug-in search";
  if (needNewer > 0)
    summary += ", " + std::to_string(needNewer) + (needNewer == 1 ? " needs" : " need") + " a newer Zelvo";
  for (const std::string& text : unusable) summary += ", " + text;
  warn = missing > 0 || leftOut > 0 || needNewer > 0 || !unusable.empty();
  return summary;
}

namespace {

// The footer's text on one line: what fits `room`, cut at a character with "..." after it.
std::string footerLine(std::string text, float room, bool& cut) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  cut = textWidth(text) > room;
  if (!cut) return text;
  ImFont* font = ImGui::GetFont();
  const char* end = text.c_str() + text.size();
  const float dots = textWidth("...");
  const char* fits = text.c_str();
  if (room > dots) font->CalcTextSizeA(ImGui::GetFontSize(), room - dots, 0.0f, text.c_str(), end, &fits);
  std::string shown(text.c_str(), fits);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown + "...";
}

// Return, when it is no other control's: not a field's entry, not the navigation's press of the
// item it stands on, not a popup's, and not the end of a shape being drawn in a viewer.
bool returnIsFree(bool drawing) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!(im::isKeyPressed(im::Key_Enter, false) || im::isKeyPressed(im::Key_KeypadEnter, false))) return false;
  if (drawing || g.ActiveId != 0 || g.ActiveIdPreviousFrame != 0 || ImGui::GetIO().WantTextInput)
    return false;
  if (g.NavId != 0 && !g.NavDisableHighlight) return false;
  return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

}  // namespace

void GraphEditor::drawFooter() {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (ui::toggleButton("Keyframes", keyframesOpen)) toggleKeyframes();
  noteUiPosition(uiPositions, "footer:keyframes");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", keyframesOpen ? "Close the keyframe window"
                                          : "Open the keyframe window: every node's keyframes");
  ImGui::SameLine();
  drawScopesToggle();
  ImGui::SameLine();

  // The buttons are laid out first, against the window's right edge: Cancel and OK are how the
  // user leaves, so no sentence beside them may push them out of the window. The text gets what
  // is left, cut to fit, and tells the whole of itself on hover.
  const bool paused = background->paused();
  const float lh = ImGui::GetTextLineHeight();
  const float frame = ImGui::GetFrameHeight();
  const float W = std::max(textWidth("Cancel") + 4 * style.FramePadding.x, 5.5f * lh);
  const int k = paused ? 3 : 2;
  const float reserved =
      3 * (frame + style.ItemSpacing.x) + float(k) * W + float(k - 1) * style.ItemSpacing.x;
  const float textStart = ImGui::GetCursorPosX();
  const float buttonsAt = std::max(textStart + ImGui::GetContentRegionAvail().x - reserved, textStart);
  const float textRoom = std::max(buttonsAt - style.ItemSpacing.x - textStart, 0.0f);

  bool warn = false;
  const std::string summary = footerSummary(warn);
  bool cut = false;
  const std::string shown = footerLine(summary, textRoom, cut);
  ImGui::AlignTextToFramePadding();
  if (warn)
    ui::textColored(kOrange, shown.c_str());
  else
    ImGui::TextDisabled("%s", shown.c_str());
  noteUiPosition(uiPositions, "footer:summary");
  if (cut && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(std::min(40.0f * lh, 0.9f * ImGui::GetMainViewport()->WorkSize.x));
    ImGui::TextUnformatted(summary.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }

  ImGui::SameLine();
  const float hintRoom = buttonsAt - ImGui::GetCursorPosX() - 3 * style.ItemSpacing.x;
  if (!cut && !drawFeedbackNotice(hintRoom)) {
    const bool overViewer = hoveredPanel == 2;
    const char* full =
        overViewer ? "Wheel zooms the picture  |  Space-drag or middle-drag pans  |  Shift+wheel pans "
                     "sideways  |  100% fits it again"
                   : "Select a node to preview it  |  drag from a pin to connect  |  drag a wire or "
                     "click an input to disconnect  |  wheel zooms the graph";
    const char* brief = overViewer ? "Wheel zooms  |  Space-drag pans  |  Shift+wheel pans sideways"
                                   : "Select a node to preview  |  click an input to disconnect";
    const char* hint = textWidth(full) <= hintRoom ? full : textWidth(brief) <= hintRoom ? brief : nullptr;
    if (hint) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextDisabled("%s", hint);
      noteUiPosition(uiPositions, "footer:hint");
    }
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(buttonsAt);

  if (paused) {
    if (ImGui::Button("##resume", ImVec2(W, 0.0f))) background->resume();
    noteUiPosition(uiPositions, "footer:resume");
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const float pair = lh + style.ItemInnerSpacing.x + textWidth("Render");
    const float x = (min.x + max.x - pair) / 2, midY = (min.y + max.y) / 2;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    ui::drawIcon(drawList, ui::Icon::Play, ImVec2(x + lh / 2, midY), 0.8f * lh, ui::kLightAccent);
    drawList->AddText(ImVec2(x + lh + style.ItemInnerSpacing.x, midY - lh / 2), ui::kLightText, "Render");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Rendering is stopped: what you change isn't rendered.\nRender starts it again (frames that failed "
          "are "
          "tried again too).");
    ImGui::SameLine();
  }
  if (ImGui::Button("Cancel", ImVec2(W, 0.0f))) requestCancel(Closed::Cancel);
  noteUiPosition(uiPositions, "footer:cancel");
  ImGui::SameLine();
  // Return is the dialog's OK, its default button, when nothing else takes it.
  const bool drawing = rotoEditInProgress() || !tracking.shapeDraft.empty();
  const bool returned = returnIsFree(drawing || drawingShapeBefore);
  drawingShapeBefore = drawing;
  if ((ui::primaryButton("OK", ImVec2(W, 0.0f)) || returned) && !closed && !promptRequested && !promptOpen) {
    closed = true;
    accepted = true;
    closedReason = Closed::Ok;
  }
  noteUiPosition(uiPositions, "footer:ok");
  ImGui::SameLine();
  drawFeedbackButton();
  ImGui::SameLine();
  if (ui::coffeeButton("##coffee")) support.openSupportPopup = true;
  noteUiPosition(uiPositions, "footer:coffee");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Show your appreciation to the developers and buy them a coffee, click to show QR code");
  ImGui::SameLine();
  drawSettingsButton();
}

void GraphEditor::drawSupportPopup() { editor::drawSupportPopup(support); }

}  // namespace nuvrel::editor
