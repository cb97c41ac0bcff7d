// The tone curves editor: five curves (RGB, Red, Green, Blue, Luminance) of a parametric
// parameter, one at a time in a square graph over a histogram of the node's input.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/inspector/CurvesCommon.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

using curves::rounded;

constexpr int kChannels = 5;
constexpr int kMostPoints = 16;
constexpr int kHistogramSamples = 262144;
constexpr const char* kShortNames[kChannels] = {"RGB", "R", "G", "B", "L"};
constexpr const char* kTabTips[kChannels] = {
    "RGB: all three channels together (after each channel's own curve)", "Red: the red channel alone",
    "Green: the green channel alone", "Blue: the blue channel alone",
    "Luminance: brightness alone, colors stay as they are"};
constexpr ImU32 kChannelColours[kChannels] = {IM_COL32(240, 240, 240, 255), IM_COL32(236, 88, 84, 255),
                                              IM_COL32(92, 200, 108, 255), IM_COL32(86, 146, 242, 255),
                                              IM_COL32(222, 206, 160, 255)};

ImU32 withAlpha(ImU32 colour, int alpha) {
  return (colour & ~IM_COL32_A_MASK) | (ImU32(alpha) << IM_COL32_A_SHIFT);
}

double snap255(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; }

// The five curves at a time, tidied; a curve with fewer than two points reads as the identity.
std::array<Curve, kChannels> curvesOf(const Param& param, double time) {
  const ParamCurveSet set = param.curvesAt(time);
  std::array<Curve, kChannels> out;
  for (int i = 0; i < kChannels; ++i) {
    out[i] = tidyCurve(i < int(set.size()) ? curves::fromParamCurve(set[i]) : Curve{});
    if (out[i].size() < 2) out[i] = identityCurve();
  }
  return out;
}

}  // namespace

void GraphEditor::setCurve(const Node& node, EffectInstance& instance, const Param& param, int channel,
                           const Curve& points) {
  ParamCurveSet set = param.curvesAt(double(currentFrame));
  if (set.size() < kChannels) set.resize(kChannels);
  if (channel < 0) return;
  if (channel >= int(set.size())) set.resize(std::size_t(channel) + 1);
  set[std::size_t(channel)] = curves::toParamCurve(points);
  setParam(node, instance, param.name, ParamValue{param.type, Param::encodeCurveSet(set), {}, {}});
}

const ImageHistogram* GraphEditor::curvesHistogram(std::uint32_t node) {
  return curves::cachedHistogram(
      curvesHistogramCache, graph, background.get(), node, currentFrame, ImGui::GetTime(), false,
      [](const ImageBuffer& picture) { return imageHistogram(picture, kHistogramSamples); });
}

void GraphEditor::drawCurvesParam(const Node& node, EffectInstance& instance, Param& param) {
  const double time = double(currentFrame);
  const float s = curves::scale();
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  std::array<Curve, kChannels> all = curvesOf(param, time);
  CurvesView& view = curvesViews[node.id];
  view.channel = std::clamp(view.channel, 0, kChannels - 1);
  const int c = view.channel;
  if (view.selected < 0 || view.selected >= int(all[c].size())) view.selected = -1;
  const Curve curve = all[c];

  const bool enabled = param.props.getInt("OfxParamPropEnabled", 0, 1) != 0;
  const bool removeModifier = io.KeyCtrl || io.KeySuper;
  ImGui::PushID(param.name.c_str());
  ImGui::BeginDisabled(!enabled);

  const float W = curves::labelRow(*this, instance, keyable(param) ? &param : nullptr,
                                   param.props.getString("OfxPropLabel", 0, param.name),
                                   param.props.getString("OfxParamPropHint", 0, ""));
  const ImVec2 R = ImGui::GetCursorScreenPos();

  // Tabs, with full names when they fit.
  float fullWidth = 4.0f * style.ItemInnerSpacing.x;
  for (int i = 0; i < kChannels; ++i)
    fullWidth += ImGui::CalcTextSize(curveChannelName(i)).x + 2.0f * style.FramePadding.x;
  for (int i = 0; i < kChannels; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    const std::string caption = W >= fullWidth ? curveChannelName(i) : kShortNames[i];
    if (ui::toggleButton((caption + "##tab" + std::to_string(i)).c_str(), i == c) && i != c) {
      view.channel = i;
      view.selected = -1;
    }
    noteUiPosition(uiPositions, "curves.tab." + std::to_string(node.id) + "." + std::to_string(i));
    if (!isIdentityCurve(all[i]))
      ImGui::GetWindowDrawList()->AddCircleFilled(
          ImVec2(ImGui::GetItemRectMax().x - 4.0f * s, ImGui::GetItemRectMin().y + 4.0f * s), 2.0f * s,
          kChannelColours[i]);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kTabTips[i]);
  }
  // A tab click shows another curve from this frame on.
  const int shown = view.channel;

  const float G = rounded(3.0f * s), M = rounded(5.0f * s), H = rounded(6.0f * s);
  // The output bar left of the graph needs its room inside the row: at the panel's edge it would be
  // clipped away.
  const float barRoom = G + H;
  const float S = std::max(std::min(rounded(224.0f * s), W - barRoom), 64.0f);
  ImGui::Dummy(ImVec2(0.0f, G));
  const ImVec2 P0(R.x + barRoom, ImGui::GetCursorScreenPos().y + M), P1(P0.x + S, P0.y + S);
  const auto toScreen = [&](const CurvePoint& p) {
    return ImVec2(float(P0.x + p.x * S), float(P1.y - p.y * S));
  };
  ImGui::SetCursorScreenPos(ImVec2(P0.x - M, P0.y - M));
  ImGui::InvisibleButton("##graph", ImVec2(S + 2.0f * M, S + 2.0f * M));
  noteUiPosition(uiPositions, "curves.graph." + std::to_string(node.id));
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive(),
             activated = ImGui::IsItemActivated();
  const ImVec2 mouse = io.MousePos;
  const Curve& target = shown == c ? curve : all[shown];
  const int hot = hovered || activated ? curves::hitPoint(target, toScreen, mouse, 7.0f * s) : -1;

  const auto write = [&](const Curve& edited) {
    if (!curves::sameCurve(edited, target)) setCurve(node, instance, param, shown, edited);
  };
  const auto reset = [&] {
    write(identityCurve());
    view.selected = -1;
  };
  const auto startDrag = [&](int point, const Curve& from) {
    const ImVec2 at = toScreen(from[point]);
    curvesDrag =
        CurvesDrag{node.id, shown, point, from, ImVec2(mouse.x - at.x, mouse.y - at.y), mouse, false};
  };

  // Mouse.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && hovered && !active) {
    reset();
  } else if (activated && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    curvesKeyNode = node.id;
    if (io.KeyAlt) {
      reset();
    } else if (hot >= 0 && removeModifier) {
      Curve edited = target;
      if (removeCurvePoint(edited, hot)) write(edited);
      view.selected = -1;
    } else if (hot >= 0) {
      view.selected = hot;
      startDrag(hot, target);
    } else if (!removeModifier) {
      const double x = snap255((mouse.x - P0.x) / S);
      const std::vector<float> lut = curveLut(target, 256);
      const double onCurve = lut[std::size_t(std::lround(x * 255.0))];
      const float curveY = float(P1.y - onCurve * S);
      const double y = snap255(std::abs(mouse.y - curveY) <= 6.0f * s ? onCurve : (P1.y - mouse.y) / S);
      Curve edited = target;
      const int added = addCurvePoint(edited, x, y);
      if (added >= 0) {
        write(edited);
        view.selected = added;
        startDrag(added, edited);
      }
    }
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered && curvesKeyNode == node.id) {
    curvesKeyNode = 0;
  }
  if (curvesDrag.node != 0 &&
      (!ImGui::IsMouseDown(ImGuiMouseButton_Left) || (curvesDrag.node == node.id && !active)))
    curvesDrag = CurvesDrag{};
  bool draggedOff = false;
  if (curvesDrag.node == node.id && curvesDrag.channel == shown && curvesDrag.point >= 0 &&
      curvesDrag.point < int(curvesDrag.startCurve.size())) {
    CurvesDrag& d = curvesDrag;
    if (std::hypot(mouse.x - d.press.x, mouse.y - d.press.y) > 0.5f) d.moved = true;
    const bool endPoint = d.point == 0 || d.point + 1 == int(d.startCurve.size());
    Curve edited = d.startCurve;
    const float off = std::max({P0.x - mouse.x, mouse.x - P1.x, P0.y - mouse.y, mouse.y - P1.y});
    if (off > 12.0f * s && !endPoint) {
      removeCurvePoint(edited, d.point);
      view.selected = -1;
      draggedOff = true;
    } else {
      view.selected = d.point;
      if (d.moved)
        moveCurvePoint(edited, d.point, snap255((mouse.x - d.grab.x - P0.x) / S),
                       snap255((P1.y - (mouse.y - d.grab.y)) / S));
    }
    if (d.moved || draggedOff) write(edited);
  }

  // Keys: the graph under the mouse, or the graph clicked last while the inspector is hovered.
  const bool inspectorHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  if (enabled && !io.WantTextInput && curvesDrag.node == 0 &&
      (hovered || (curvesKeyNode == node.id && inspectorHovered))) {
    curvesOwnArrows = true;
    const curves::CurveKeys keys = curves::readCurveKeys();
    Curve now = curvesOf(param, time)[shown];
    const int sel = view.selected;
    if (sel >= 0 && sel < int(now.size())) {
      Curve edited = now;
      if (keys.remove) {
        removeCurvePoint(edited, sel);
        view.selected = -1;
      } else if (keys.dx != 0 || keys.dy != 0) {
        const double step = keys.shift ? 10.0 / 255.0 : 1.0 / 255.0;
        moveCurvePoint(edited, sel, snap255(edited[sel].x + step * keys.dx),
                       snap255(edited[sel].y + step * keys.dy));
      }
      if (!curves::sameCurve(edited, now)) setCurve(node, instance, param, shown, edited);
    }
  }

  // Drawing, with this frame's edits.
  all = curvesOf(param, time);
  const Curve& drawn = all[shown];
  if (view.selected >= int(drawn.size())) view.selected = -1;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(P0, P1, curves::kGraphBackground);
  if (const ImageHistogram* histogram = curvesHistogram(node.id)) {
    const int block = shown >= 1 && shown <= 3 ? shown - 1 : 3;
    const ImU32 colour =
        shown >= 1 && shown <= 3 ? withAlpha(kChannelColours[shown], 46) : IM_COL32(214, 214, 214, 46);
    // The extreme bins do not set the scale: black or clipped areas would flatten the rest.
    std::int32_t peak = 1;
    for (int i = 1; i < 255; ++i) peak = std::max(peak, histogram->counts[block][i]);
    for (int i = 0; i < 256; ++i) {
      const std::int32_t n = histogram->counts[block][i];
      if (n <= 0) continue;
      const float h = S * 0.95f * std::min(float(n) / float(peak), 1.0f);
      list->AddRectFilled(ImVec2(P0.x + S * float(i) / 256.0f, P1.y - h),
                          ImVec2(P0.x + S * float(i + 1) / 256.0f, P1.y), colour);
    }
  }
  for (float f : {0.25f, 0.5f, 0.75f}) {
    list->AddLine(ImVec2(P0.x + f * S, P0.y), ImVec2(P0.x + f * S, P1.y), curves::kGrid, 1.0f);
    list->AddLine(ImVec2(P0.x, P0.y + f * S), ImVec2(P1.x, P0.y + f * S), curves::kGrid, 1.0f);
  }
  list->AddLine(ImVec2(P0.x, P1.y), ImVec2(P1.x, P0.y), IM_COL32(255, 255, 255, 44), 1.0f);
  list->PushClipRect(P0, P1, true);
  const int n = std::max(int(S), 1) + 1;
  std::vector<ImVec2> line(std::size_t(n), ImVec2(0, 0));
  const auto polyline = [&](const Curve& points, ImU32 colour, float thickness) {
    const std::vector<float> values = curveLut(points, n);
    for (int i = 0; i < n; ++i) line[i] = ImVec2(P0.x + S * float(i) / float(n - 1), P1.y - S * values[i]);
    list->AddPolyline(line.data(), n, colour, 0, thickness);
  };
  for (int i = 0; i < kChannels; ++i)
    if (i != shown && !isIdentityCurve(all[i])) polyline(all[i], withAlpha(kChannelColours[i], 110), s);
  polyline(drawn, kChannelColours[shown], 1.75f * s);
  list->PopClipRect();
  list->AddRect(P0, P1, curves::kGraphFrame, 0.0f, 0, 1.0f);
  const bool dragLive = curvesDrag.node == node.id && curvesDrag.channel == shown;
  const int emphasised = dragLive ? (draggedOff ? -1 : curvesDrag.point) : (hovered ? hot : -1);
  curves::drawPoints(list, drawn, toScreen, view.selected, emphasised, kChannelColours[shown]);
  const ImU32 g = shown >= 1 && shown <= 3 ? kChannelColours[shown] : IM_COL32(255, 255, 255, 255);
  const ImU32 black = IM_COL32(0, 0, 0, 255);
  list->AddRectFilledMultiColor(ImVec2(P0.x, P1.y + G), ImVec2(P1.x, P1.y + G + H), black, g, g, black);
  list->AddRectFilledMultiColor(ImVec2(P0.x - G - H, P0.y), ImVec2(P0.x - G, P1.y), g, g, black, black);

  if (hovered && !active && curvesDrag.node == 0 && im::isItemHoveredFor(im::extraStyle().HoverDelayNormal)) {
    if (hot < 0)
      ImGui::SetTooltip(
          "Click to add a point (up to %d) and drag it.\nRight-click or %s-click: reset this curve.",
          kMostPoints, ui::kOptionKey);
    else if (hot == 0 || hot + 1 == int(drawn.size()))
      ImGui::SetTooltip("Drag up or down (the end points stay)");
    else
      ImGui::SetTooltip(
          "Drag to move. Drag off the graph or %s-click to remove; Delete removes the selected point, the "
          "arrow "
          "keys nudge it.",
          ui::kCommandKey);
  }

  ImGui::SetCursorScreenPos(ImVec2(P0.x, P1.y));
  ImGui::Dummy(ImVec2(S, G + H));
  ImGui::SetCursorScreenPos(ImVec2(P0.x, ImGui::GetCursorScreenPos().y));

  // Number row.
  const float resetWidth = ImGui::CalcTextSize("Reset").x + 2.0f * style.FramePadding.x;
  const float F = std::max(std::floor((S - resetWidth - 2.0f * style.ItemSpacing.x) / 2.0f), 40.0f);
  const int sel = view.selected;
  const bool selectedEnd = sel == 0 || sel + 1 == int(drawn.size());
  int input = sel >= 0 ? int(std::lround(std::clamp(drawn[sel].x, 0.0, 1.0) * 255.0)) : 0;
  int output = sel >= 0 ? int(std::lround(std::clamp(drawn[sel].y, 0.0, 1.0) * 255.0)) : 0;
  const auto field = [&](const char* id, const char* name, int& level, bool fieldEnabled, bool isInput) {
    ImGui::BeginDisabled(!fieldEnabled);
    ImGui::SetNextItemWidth(F);
    const std::string format = sel >= 0 ? std::string(name) + " %d" : std::string(name);
    const bool changed =
        ImGui::DragInt(id, &level, 0.25f, 0, 255, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    noteUiPosition(uiPositions, "curves." + std::string(id + 2) + "." + std::to_string(node.id));
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", isInput ? (selectedEnd && sel >= 0 ? "An end point keeps its input"
                                                                 : "The selected point's input level (0-255)")
                                      : "The selected point's output level (0-255)");
    if (changed && sel >= 0) {
      Curve edited = drawn;
      const double v = std::clamp(level, 0, 255) / 255.0;
      moveCurvePoint(edited, sel, isInput ? v : edited[sel].x, isInput ? edited[sel].y : v);
      setCurve(node, instance, param, shown, edited);
    }
  };
  field("##input", "Input", input, sel >= 0 && !selectedEnd, true);
  ImGui::SameLine();
  field("##output", "Output", output, sel >= 0, false);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(P1.x - resetWidth, ImGui::GetCursorScreenPos().y));
  const bool identity = isIdentityCurve(curvesOf(param, time)[shown]);
  ImGui::BeginDisabled(identity);
  if (ui::ghostButton("Reset")) {
    const Curve current = curvesOf(param, time)[shown];
    if (!curves::sameCurve(current, identityCurve())) setCurve(node, instance, param, shown, identityCurve());
    view.selected = -1;
  }
  noteUiPosition(uiPositions, "curves.reset." + std::to_string(node.id));
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("The %s curve back to the diagonal", curveChannelName(shown));

  ImGui::EndDisabled();
  ImGui::PopID();
}

bool GraphEditor::curvesEditInProgress() const {
  const bool held = ImGui::GetCurrentContext() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  return (held && (curvesDrag.node != 0 || warperDrag.node != 0)) || qualifierDrag.handle >= 0;
}

void GraphEditor::resetCurvesTransientState() {
  curvesDrag = CurvesDrag{};
  warperDrag = CurvesDrag{};
  qualifierDrag = QualifierDrag{};
}

}  // namespace nuvrel::editor
