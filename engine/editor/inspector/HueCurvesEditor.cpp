// The hue curves editor: Hue vs Hue, Hue vs Saturation and Hue vs Luminance of a parametric
// parameter, periodic round the colour circle, over a hue histogram of the node's input, with hue
// strips, number fields and quick hues.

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

constexpr int kCurves = 3;
constexpr int kMostPoints = 32;
constexpr const char* kTabNames[kCurves] = {"Hue vs Hue", "Hue vs Sat", "Hue vs Lum"};
constexpr const char* kTabShort[kCurves] = {"Hue", "Sat", "Lum"};
constexpr const char* kTabTips[kCurves] = {
    "Hue vs Hue: turns a range of hues into others (up: towards the hues right of them on the bar, down: "
    "towards those left of them)",
    "Hue vs Saturation: makes a range of hues richer (up) or grayer (down)",
    "Hue vs Luminance: makes a range of hues brighter (up) or darker (down)"};
struct QuickHue {
  const char* name;
  const char* caption;
  double hue;
};
constexpr QuickHue kQuickHues[6] = {{"Red", "R", 0.0},         {"Yellow", "Y", 1.0 / 6.0},
                                    {"Green", "G", 1.0 / 3.0}, {"Cyan", "C", 1.0 / 2.0},
                                    {"Blue", "B", 2.0 / 3.0},  {"Magenta", "M", 5.0 / 6.0}};
constexpr ImU32 kTabDot = IM_COL32(110, 178, 245, 255);
constexpr ImU32 kShownCurve = IM_COL32(240, 240, 240, 255);
constexpr ImU32 kOtherCurve = IM_COL32(152, 152, 152, 110);

ImU32 spectrum(double hue, float alpha = 1.0f) {
  float rgb[3];
  hueSpectrumColor(hue, rgb);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(rgb[0], rgb[1], rgb[2], alpha));
}

}  // namespace

void GraphEditor::setHueCurve(const Node& node, EffectInstance& instance, const Param& param, int curve,
                              const Curve& points) {
  if (curve < 0) return;
  ParamCurveSet set = param.curves();
  if (set.size() < kCurves) set.resize(kCurves);
  if (curve >= int(set.size())) set.resize(std::size_t(curve) + 1);
  set[std::size_t(curve)] = curves::toParamCurve(points);
  setParam(node, instance, param.name, ParamValue{param.type, Param::encodeCurveSet(set), {}, {}});
}

void GraphEditor::drawHueCurvesParam(const Node& node, EffectInstance& instance, Param& param) {
  const float s = curves::scale();
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  std::array<Curve, kHueCurveCount> all = curves::hueCurvesOf(param);
  CurvesView& view = hueCurvesViews[node.id];
  view.channel = std::clamp(view.channel, 0, kCurves - 1);
  if (view.selected < 0 || view.selected >= int(all[view.channel].size())) view.selected = -1;

  const bool enabled = param.props.getInt("OfxParamPropEnabled", 0, 1) != 0;
  const bool removeModifier = io.KeyCtrl || io.KeySuper;
  const std::string id = std::to_string(node.id);
  ImGui::PushID(param.name.c_str());
  ImGui::BeginDisabled(!enabled);
  const float W =
      curves::labelRow(*this, instance, nullptr, param.props.getString("OfxPropLabel", 0, param.name),
                       param.props.getString("OfxParamPropHint", 0, ""));
  const ImVec2 R = ImGui::GetCursorScreenPos();

  float fullWidth = 2.0f * style.ItemInnerSpacing.x;
  for (const char* name : kTabNames) fullWidth += ImGui::CalcTextSize(name).x + 2.0f * style.FramePadding.x;
  for (int i = 0; i < kCurves; ++i) {
    if (i > 0) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    const std::string caption =
        std::string(W >= fullWidth ? kTabNames[i] : kTabShort[i]) + "##tab" + std::to_string(i);
    if (ui::toggleButton(caption.c_str(), i == view.channel) && i != view.channel) {
      view.channel = i;
      view.selected = -1;
    }
    noteUiPosition(uiPositions, "huecurves.tab." + id + "." + std::to_string(i));
    if (!isIdentityHueCurve(all[i]))
      ImGui::GetWindowDrawList()->AddCircleFilled(
          ImVec2(ImGui::GetItemRectMax().x - 4.0f * s, ImGui::GetItemRectMin().y + 4.0f * s), 2.0f * s,
          kTabDot);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kTabTips[i]);
  }
  const int c = view.channel;
  const Curve curve = all[c];

  const float G = rounded(3.0f * s), M = rounded(5.0f * s);
  const float GW = std::max(W, 96.0f);
  const float GH = std::max(rounded(84.0f * s), std::min(rounded(150.0f * s), rounded(0.42f * GW)));
  ImGui::Dummy(ImVec2(0.0f, G));
  const ImVec2 P0(R.x, ImGui::GetCursorScreenPos().y + M), P1(P0.x + GW, P0.y + GH);
  const auto toScreen = [&](const CurvePoint& p) {
    return ImVec2(float(P0.x + p.x * GW), float(P1.y - p.y * GH));
  };
  ImGui::SetCursorScreenPos(ImVec2(P0.x - M, P0.y - M));
  ImGui::InvisibleButton("##graph", ImVec2(GW + 2.0f * M, GH + 2.0f * M));
  noteUiPosition(uiPositions, "huecurves.graph." + id);
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive(),
             activated = ImGui::IsItemActivated();
  const ImVec2 mouse = io.MousePos;
  const int hot = hovered || activated ? curves::hitPoint(curve, toScreen, mouse, 7.0f * s) : -1;

  const auto write = [&](const Curve& edited) {
    if (!curves::sameCurve(edited, curve)) setHueCurve(node, instance, param, c, edited);
  };
  const auto reset = [&] {
    if (!curve.empty()) write(Curve{});
    view.selected = -1;
  };
  const auto startDrag = [&](int point, const Curve& from) {
    const ImVec2 at = toScreen(from[point]);
    warperDrag = CurvesDrag{node.id, c, point, from, ImVec2(mouse.x - at.x, mouse.y - at.y), mouse, false};
  };

  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && hovered && !active) {
    reset();
  } else if (activated && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    hueCurvesKeyNode = node.id;
    if (io.KeyAlt) {
      reset();
    } else if (hot >= 0 && removeModifier) {
      Curve edited = curve;
      if (removeHueCurvePoint(edited, hot)) write(edited);
      view.selected = -1;
    } else if (hot >= 0) {
      view.selected = hot;
      startDrag(hot, curve);
    } else if (!removeModifier) {
      const double x = std::clamp((mouse.x - P0.x) / GW, 0.0f, 1.0f);
      const double onCurve = curve.empty() ? 0.5 : hueCurveValue(curve, x);
      const float curveY = float(P1.y - onCurve * GH);
      const double y =
          std::abs(mouse.y - curveY) <= 6.0f * s ? onCurve : std::clamp((P1.y - mouse.y) / GH, 0.0f, 1.0f);
      Curve edited = curve;
      const int added = addHueCurvePoint(edited, x, y);
      if (added >= 0) {
        write(edited);
        view.selected = added;
        startDrag(added, edited);
      }
    }
  } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered && hueCurvesKeyNode == node.id &&
             ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
    hueCurvesKeyNode = 0;
  }
  if (warperDrag.node != 0 &&
      (!ImGui::IsMouseDown(ImGuiMouseButton_Left) || (warperDrag.node == node.id && !active)))
    warperDrag = CurvesDrag{};
  bool draggedOff = false;
  if (warperDrag.node == node.id && warperDrag.channel == c && warperDrag.point >= 0 &&
      warperDrag.point < int(warperDrag.startCurve.size())) {
    CurvesDrag& d = warperDrag;
    if (std::hypot(mouse.x - d.press.x, mouse.y - d.press.y) > 0.5f) d.moved = true;
    Curve edited = d.startCurve;
    if (std::max(P0.y - mouse.y, mouse.y - P1.y) > 12.0f * s) {
      removeHueCurvePoint(edited, d.point);
      view.selected = -1;
      draggedOff = true;
    } else {
      view.selected = d.point;
      if (d.moved)
        view.selected = moveHueCurvePoint(edited, d.point, (mouse.x - d.grab.x - P0.x) / GW,
                                          std::clamp((P1.y - (mouse.y - d.grab.y)) / GH, 0.0f, 1.0f));
    }
    if (d.moved || draggedOff) write(edited);
  }

  // The inspector panel and what it holds, not the whole editor window: the viewer's clicks and
  // arrow keys stay the viewer's.
  const bool inspectorHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  if (enabled && !io.WantTextInput && warperDrag.node == 0 &&
      (hovered || (hueCurvesKeyNode == node.id && inspectorHovered))) {
    curvesOwnArrows = true;
    const curves::CurveKeys keys = curves::readCurveKeys();
    const Curve now = curves::hueCurvesOf(param)[c];
    const int sel = view.selected;
    if (sel >= 0 && sel < int(now.size())) {
      Curve edited = now;
      const double steps = keys.shift ? 10.0 : 1.0;
      if (keys.remove) {
        removeHueCurvePoint(edited, sel);
        view.selected = -1;
      } else if (keys.dx != 0 || keys.dy != 0) {
        const double dx = steps / 360.0 * keys.dx;
        const double dy = steps * keys.dy * (c == 0 ? 1.0 / 360.0 : 0.005);
        view.selected =
            moveHueCurvePoint(edited, sel, edited[sel].x + dx, std::clamp(edited[sel].y + dy, 0.0, 1.0));
      }
      if (!curves::sameCurve(edited, now)) setHueCurve(node, instance, param, c, edited);
    }
  }

  // Drawing, with this frame's edits.
  all = curves::hueCurvesOf(param);
  const Curve& drawn = all[c];
  if (view.selected >= int(drawn.size())) view.selected = -1;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(P0, P1, curves::kGraphBackground);
  if (const HueHistogram* histogram = warperHistogram(node.id)) {
    float bars[120] = {};
    float peak = 0.0f;
    for (int k = 0; k < 120; ++k) {
      bars[k] = histogram->bins[3 * k] + histogram->bins[3 * k + 1] + histogram->bins[3 * k + 2];
      peak = std::max(peak, bars[k]);
    }
    if (peak > 0.0f)
      for (int k = 0; k < 120; ++k) {
        if (!(bars[k] > 0.0f)) continue;
        const float h = std::max(bars[k] / peak * GH * 0.92f, 1.0f);
        list->AddRectFilled(ImVec2(P0.x + float(k) * GW / 120.0f, P1.y - h),
                            ImVec2(P0.x + float(k + 1) * GW / 120.0f, P1.y),
                            spectrum((k + 0.5) / 120.0, 0.3f));
      }
  }
  for (int k = 1; k <= 5; ++k)
    list->AddLine(ImVec2(P0.x + GW * float(k) / 6.0f, P0.y), ImVec2(P0.x + GW * float(k) / 6.0f, P1.y),
                  curves::kGrid, 1.0f);
  for (float f : {0.25f, 0.75f})
    list->AddLine(ImVec2(P0.x, P0.y + f * GH), ImVec2(P1.x, P0.y + f * GH), curves::kGrid, 1.0f);
  list->AddLine(ImVec2(P0.x, P0.y + 0.5f * GH), ImVec2(P1.x, P0.y + 0.5f * GH), IM_COL32(255, 255, 255, 70),
                1.0f);
  list->PushClipRect(P0, P1, true);
  const int n = std::max(int(GW), 1) + 1;
  std::vector<ImVec2> line(std::size_t(n), ImVec2(0, 0));
  const auto polyline = [&](const Curve& points, ImU32 colour, float thickness) {
    const std::vector<float> values = hueCurveLut(points, n - 1);
    for (int i = 0; i < n; ++i)
      line[i] = ImVec2(P0.x + GW * float(i) / float(n - 1), P1.y - GH * values[std::size_t(i % (n - 1))]);
    list->AddPolyline(line.data(), n, colour, 0, thickness);
  };
  for (int i = 0; i < kCurves; ++i)
    if (i != c && !isIdentityHueCurve(all[i])) polyline(all[i], kOtherCurve, s);
  polyline(drawn, kShownCurve, 1.75f * s);
  list->PopClipRect();
  if (warperHover.node == node.id && warperHover.frame >= ImGui::GetFrameCount() - 1) {
    const float x = P0.x + warperHover.hue * GW;
    list->AddLine(ImVec2(x, P0.y), ImVec2(x, P1.y), IM_COL32(0, 0, 0, 160), 3.0f * s);
    list->AddLine(ImVec2(x, P0.y), ImVec2(x, P1.y), spectrum(warperHover.hue), 1.5f * s);
  }
  list->AddRect(P0, P1, curves::kGraphFrame, 0.0f, 0, 1.0f);
  const bool dragLive = warperDrag.node == node.id && warperDrag.channel == c;
  const int emphasised = dragLive ? (draggedOff ? -1 : view.selected) : (hovered ? hot : -1);
  curves::drawPoints(list, drawn, toScreen, view.selected, emphasised, kShownCurve);

  // The hues as they come in, and as the three curves make them.
  const float Hs = rounded(6.0f * s), gap = rounded(2.0f * s);
  for (int j = 0; j < 36; ++j) {
    const ImU32 a = spectrum(j / 36.0), b = spectrum((j + 1) / 36.0);
    list->AddRectFilledMultiColor(ImVec2(P0.x + GW * float(j) / 36.0f, P1.y + G),
                                  ImVec2(P0.x + GW * float(j + 1) / 36.0f, P1.y + G + Hs), a, b, b, a);
  }
  const HueCurveTables tables = hueCurveTables(all, 512);
  const int cells = std::max(int(GW / (2.0f * s)), 1);
  const float outTop = P1.y + G + Hs + gap;
  for (int j = 0; j < cells; ++j) {
    float rgb[3];
    hueSpectrumColor((j + 0.5) / cells, rgb);
    float in[4] = {0.6f * rgb[0] + 0.22f, 0.6f * rgb[1] + 0.22f, 0.6f * rgb[2] + 0.22f, 1.0f}, out[4];
    hueCurvesPixel(tables, in, out);
    const ImU32 colour =
        ImGui::ColorConvertFloat4ToU32(ImVec4(std::clamp(out[0], 0.0f, 1.0f), std::clamp(out[1], 0.0f, 1.0f),
                                              std::clamp(out[2], 0.0f, 1.0f), 1.0f));
    list->AddRectFilled(ImVec2(P0.x + GW * float(j) / float(cells), outTop),
                        ImVec2(P0.x + GW * float(j + 1) / float(cells), outTop + Hs), colour);
  }

  if (hovered && !active && warperDrag.node == 0 && im::isItemHoveredFor(im::extraStyle().HoverDelayNormal)) {
    if (hot < 0)
      ImGui::SetTooltip(
          "Click to add a point (up to %d) and drag it.\nRight-click or %s-click: reset this curve.",
          kMostPoints, ui::kOptionKey);
    else
      ImGui::SetTooltip(
          "Drag to move (round the circle past either edge). Drag off the top or bottom or %s-click to "
          "remove; "
          "Delete removes the selected point, the arrow keys nudge it.",
          ui::kCommandKey);
  }
  ImGui::SetCursorScreenPos(ImVec2(P0.x, P1.y));
  ImGui::Dummy(ImVec2(GW, outTop + Hs - P1.y));
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("The hues as they come in (top) and as the curves make them (bottom)");
  ImGui::SetCursorScreenPos(ImVec2(R.x, ImGui::GetCursorScreenPos().y));

  // Number row.
  const int sel = view.selected;
  const float resetWidth = ImGui::CalcTextSize("Reset").x + 2.0f * style.FramePadding.x;
  const float room = std::floor((GW - resetWidth - 2.0f * style.ItemSpacing.x) / 2.0f);
  const float F = room < 40.0f ? 40.0f : std::min(room, rounded(130.0f * s));
  const double px = sel >= 0 ? drawn[sel].x : 0.0, py = sel >= 0 ? drawn[sel].y : 0.5;
  ImGui::BeginDisabled(sel < 0);
  float hue = float(360.0 * px);
  ImGui::SetNextItemWidth(F);
  if (ImGui::DragFloat("##hue", &hue, 0.25f, 0.0f, 360.0f, sel >= 0 ? "Hue %.1f\xC2\xB0" : "Hue",
                       ImGuiSliderFlags_AlwaysClamp) &&
      sel >= 0) {
    Curve edited = drawn;
    view.selected = moveHueCurvePoint(edited, sel, hue / 360.0, py);
    setHueCurve(node, instance, param, c, edited);
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("The selected point's input hue, in degrees (red 0, green 120, blue 240)");
  ImGui::SameLine();
  const bool turn = c == 0;
  float value = turn ? float((py - 0.5) * 360.0) : float(2.0 * py);
  const char* format = turn     ? (sel >= 0 ? "Rotate %+.1f\xC2\xB0" : "Rotate")
                       : c == 1 ? (sel >= 0 ? "Saturation %.2f" : "Saturation")
                                : (sel >= 0 ? "Lum gain %.2f" : "Lum gain");
  ImGui::SetNextItemWidth(F);
  if (ImGui::DragFloat("##value", &value, turn ? 0.25f : 0.005f, turn ? -180.0f : 0.0f, turn ? 180.0f : 2.0f,
                       format, ImGuiSliderFlags_AlwaysClamp) &&
      sel >= 0) {
    Curve edited = drawn;
    const double y = std::clamp(turn ? value / 360.0 + 0.5 : value / 2.0, 0.0, 1.0);
    view.selected = moveHueCurvePoint(edited, sel, px, y);
    setHueCurve(node, instance, param, c, edited);
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", turn     ? "How far the selected point's hue turns, in degrees (-180 to 180)"
                            : c == 1 ? "The selected point's saturation: 1 unchanged, 0 gray, 2 twice"
                                     : "The selected point's brightness: 1 unchanged, 0 black, 2 twice");
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(P1.x - resetWidth, ImGui::GetCursorScreenPos().y));
  ImGui::BeginDisabled(drawn.empty());
  if (ui::ghostButton("Reset")) {
    setHueCurve(node, instance, param, c, Curve{});
    view.selected = -1;
  }
  noteUiPosition(uiPositions, "huecurves.reset." + id);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("The %s curve back to flat (no points)", kTabNames[c]);

  // Quick hues.
  ImGui::SetCursorScreenPos(ImVec2(R.x, ImGui::GetCursorScreenPos().y));
  const float frame = ImGui::GetFrameHeight();
  for (int q = 0; q < 6; ++q) {
    if (q > 0) ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    float rgb[3];
    hueSpectrumColor(kQuickHues[q].hue, rgb);
    const auto mix = [&](float k) {
      return ImVec4(0.62f * k * rgb[0] + 0.18f, 0.62f * k * rgb[1] + 0.18f, 0.62f * k * rgb[2] + 0.18f, 1.0f);
    };
    ImGui::PushStyleColor(ImGuiCol_Button, mix(0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(0.7f));
    const float luma = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    ImGui::PushStyleColor(ImGuiCol_Text,
                          luma > 0.5f ? IM_COL32(27, 27, 27, 255) : IM_COL32(240, 240, 240, 255));
    const bool clicked =
        ImGui::Button((std::string(kQuickHues[q].caption) + "##quick").c_str(), ImVec2(frame, frame));
    ImGui::PopStyleColor(4);
    noteUiPosition(uiPositions, "huecurves.quick." + id + "." + kQuickHues[q].name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "%s: a point at %s (%.0f\xC2\xB0) and one 20\xC2\xB0 each side, on the %s curve. Move the middle "
          "one.",
          kQuickHues[q].name, kQuickHues[q].name, kQuickHues[q].hue * 360.0, kTabNames[c]);
    if (clicked) {
      const Curve now = curves::hueCurvesOf(param)[c];
      Curve edited = now;
      const int index = addHuePoints(edited, kQuickHues[q].hue);
      if (index >= 0) {
        if (!curves::sameCurve(edited, now)) setHueCurve(node, instance, param, c, edited);
        view.selected = index;
        hueCurvesKeyNode = node.id;
      }
    }
  }
  const std::string hint = std::string("or ") + ui::kCommandKey + "-click a color in the viewer";
  const float hintWidth = ImGui::CalcTextSize(hint.c_str()).x;
  if (GW >= hintWidth + style.ItemSpacing.x + 6.0f * (frame + style.ItemInnerSpacing.x)) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
  } else {
    ImGui::SetCursorScreenPos(ImVec2(R.x, ImGui::GetCursorScreenPos().y));
  }
  ui::textMuted(hint.c_str());

  ImGui::EndDisabled();
  ImGui::PopID();
}

}  // namespace nuvrel::editor
