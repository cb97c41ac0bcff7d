// The Keyer's HSL qualifier as one panel: a bar per channel with its range as a trapezoid, four
// handles and the whole range to drag, an on switch, keys, a reset and four number fields; and a
// hue rotate field that turns the hue selection round the wheel.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kTips[5] = {"Drag: low softness", "Drag: low end", "Drag: high end",
                                  "Drag: high softness", "Drag: move the range"};
constexpr const char* kSuffixes[5] = {"Enable", "Low", "High", "LowSoft", "HighSoft"};
constexpr const char* kResetTip = "Right-click or Option / Alt-click: reset to default";
constexpr ImU32 kSelectionFill = IM_COL32(255, 255, 255, 30);
constexpr ImU32 kSelectionShadow = IM_COL32(0, 0, 0, 160);
constexpr ImU32 kSelectionLine = IM_COL32(255, 255, 255, 230);
constexpr ImU32 kBarBorder = IM_COL32(10, 10, 12, 255);
constexpr ImU32 kLowerHandle = IM_COL32(200, 200, 200, 220);
constexpr ImU32 kUpperHandle = IM_COL32(240, 240, 240, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

double wrap360(double v) {
  const double w = std::fmod(v, 360.0);
  return w < 0.0 ? w + 360.0 : w;
}

float roundAway(float v) { return std::round(v); }

ImU32 hsv(float h, float s, float v) {
  float r, g, b;
  ImGui::ColorConvertHSVtoRGB(h, s, v, r, g, b);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1.0f));
}

// The middle hue of a hue selection.
double middleHue(const QualifierRange& hue) { return wrap360(wrap360(hue.high - hue.low) / 2.0 + hue.low); }

}  // namespace

void GraphEditor::drawQualifierPanel(const Node& node, EffectInstance& instance) {
  const double time = double(currentFrame);
  if (std::lround(detail::paramNumber(instance, "method", time, 1.0)) != 1) return;
  ui::sectionTitle("Qualifier \xE2\x80\x93 HSL");
  ui::textWrappedMuted(
      "Click or drag over the picture to pick; Shift-drag adds to it, Option / Alt-drag takes away from it.");
  const QualifierRange hue = qualifierRange(instance, "hue", time, false);
  drawQualifierBar(node, instance, "hue", "Hue", 360.0, hue);

  // Turning the whole hue selection: its middle, dragged.
  double width = hue.high - hue.low;
  if (width < 0.0) width += 360.0;
  const double middle = wrap360(width / 2.0 + hue.low);
  ImGui::BeginDisabled(!hue.enabled || width >= 360.0);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  const ImVec2 fieldMin = ImGui::GetCursorScreenPos();
  double turned = middle;
  ui::resetGuard(ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetFrameHeight()));
  bool changed = ImGui::DragScalar("##hueRotate", ImGuiDataType_Double, &turned, 0.5f, nullptr, nullptr,
                                   "Hue rotate (middle %.1f deg)");
  noteUiPosition(uiPositions, "qualifier.hueRotate." + std::to_string(node.id));
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip(
        "Drag to turn the whole hue selection around the color wheel (width and softness stay)\n%s",
        kResetTip);
  if (hue.enabled && width < 360.0 && ui::resetClicked(fieldMin, ImGui::GetItemRectMax(), true)) {
    const QualifierRange defaults = qualifierRange(instance, "hue", time, true);
    double defaultWidth = defaults.high - defaults.low;
    if (defaultWidth < 0.0) defaultWidth += 360.0;
    const double target = wrap360(defaultWidth / 2.0 + defaults.low);
    changed = target != middle;
    turned = target;
  }
  if (changed) {
    const double shift = turned - middle;
    QualifierRange moved = hue;
    moved.low = wrap360(hue.low + shift);
    moved.high = wrap360(hue.high + shift);
    setQualifier(node, instance, "hue", hue, moved);
  }

  drawQualifierBar(node, instance, "sat", "Saturation", 1.0, hue);
  drawQualifierBar(node, instance, "lum", "Luminance", 1.0, hue);
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) qualifierDrag = QualifierDrag{};
}

void GraphEditor::drawQualifierBar(const Node& node, EffectInstance& instance, const std::string& ch,
                                   const std::string& label, double M, const QualifierRange& hueRange) {
  const double time = double(currentFrame);
  const bool isHue = M == 360.0;
  const QualifierRange C = qualifierRange(instance, ch, time, false);
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string prefix = "qualifier." + ch + "." + std::to_string(node.id);
  ImGui::PushID(ch.c_str());

  // Header: keys, on switch, label and a reset at the right.
  std::vector<Param*> params;
  for (const char* suffix : kSuffixes)
    if (Param* p = instance.handle ? instance.handle->paramSet.find(ch + suffix) : nullptr)
      params.push_back(p);
  keyButton(instance, params);
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  bool on = C.enabled;
  if (ui::checkbox("##on", on)) {
    QualifierRange toggled = C;
    toggled.enabled = on;
    setQualifier(node, instance, ch, C, toggled);
  }
  noteUiPosition(uiPositions, prefix + ".on");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Use %s in the qualifier", label.c_str());
  ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.c_str());
  ImGui::SameLine();
  const float rightEdge = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(
      std::max(0.0f, rightEdge - ImGui::CalcTextSize("Reset").x - 2.0f * style.FramePadding.x));
  if (ui::ghostButton("Reset")) setQualifier(node, instance, ch, C, qualifierRange(instance, ch, time, true));
  noteUiPosition(uiPositions, prefix + ".reset");

  // The bar.
  const QualifierRange now = qualifierRange(instance, ch, time, false);
  const float B = std::max(ImGui::GetContentRegionAvail().x, 60.0f);
  const float L = ImGui::GetTextLineHeight();
  const float h = roundAway(1.1f * L), p = roundAway(0.45f * L), t = roundAway(0.8f * p);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ui::resetGuard(ImVec2(B, h + 2.0f * p));
  ImGui::InvisibleButton("##bar", ImVec2(B, h + 2.0f * p));
  noteUiPosition(uiPositions, prefix + ".bar");
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive(),
             activated = ImGui::IsItemActivated();
  const float left = origin.x, top = origin.y + p, bottom = origin.y + p + h;
  const auto X = [&](double v) { return float(left + v / M * B); };
  ImDrawList* list = ImGui::GetWindowDrawList();

  const double middle = middleHue(hueRange);
  const auto colourAt = [&](int k) {
    const float u = float(k) / 48.0f;
    if (isHue) return hsv(u, 0.85f, 0.9f);
    if (ch == "sat") return hsv(float(middle / 360.0), u, 0.75f);
    return ImGui::ColorConvertFloat4ToU32(ImVec4(u, u, u, 1.0f));
  };
  for (int i = 0; i < 48; ++i) {
    const ImU32 a = colourAt(i), b = colourAt(i + 1);
    list->AddRectFilledMultiColor(ImVec2(left + B * float(i) / 48.0f, top),
                                  ImVec2(left + B * float(i + 1) / 48.0f, bottom), a, b, b, a);
  }
  for (float d = 0.0f; d < B; d += 2.0f) {
    const int alpha = now.enabled ? int((1.0 - qualifyChannel(now, (d + 1.0f) / B * M, isHue)) * 120.0) : 110;
    if (alpha > 0)
      list->AddRectFilled(ImVec2(left + d, top), ImVec2(std::min(left + d + 2.0f, left + B), bottom),
                          IM_COL32(18, 18, 20, alpha));
  }
  if (now.enabled) {
    list->PushClipRect(ImVec2(left, top), ImVec2(left + B, bottom), true);
    const float y1 = top + 2.0f, y2 = bottom - 1.0f;
    double hi = now.high;
    if (isHue) {
      double span = now.high - now.low;
      if (span < 0.0) span += 360.0;
      hi = now.low + span;
    }
    if (!isHue || hi - now.low < 360.0) {
      for (int k = isHue ? -1 : 0; k <= (isHue ? 1 : 0); ++k) {
        const double shift = 360.0 * k;
        const ImVec2 quad[4] = {ImVec2(X(now.low - now.lowSoft + shift), y2), ImVec2(X(now.low + shift), y1),
                                ImVec2(X(hi + shift), y1), ImVec2(X(hi + now.highSoft + shift), y2)};
        list->AddConvexPolyFilled(quad, 4, kSelectionFill);
        list->AddPolyline(quad, 4, kSelectionShadow, 0, 3.0f);
        list->AddPolyline(quad, 4, kSelectionLine, 0, 1.5f);
      }
    } else {
      list->AddRectFilled(ImVec2(left, y1), ImVec2(left + B, y2), kSelectionFill);
      list->AddLine(ImVec2(left, y1), ImVec2(left + B, y1), kSelectionLine, 1.5f);
    }
    list->PopClipRect();
  }
  list->AddRect(ImVec2(left, top), ImVec2(left + B, bottom), kBarBorder, 0.0f, 0, 1.0f);

  const double values[4] = {now.low - now.lowSoft, now.low, now.high, now.high + now.highSoft};
  float handleX[4];
  for (int i = 0; i < 4; ++i) {
    double v = values[i];
    if (isHue) v = v < 360.0 ? wrap360(v) : 360.0;
    handleX[i] = float(left + std::clamp(v / M, 0.0, 1.0) * B);
  }
  const float mouseX = ImGui::GetIO().MousePos.x;
  int current = -1;
  if (qualifierDrag.channel == ch) {
    current = qualifierDrag.handle;
  } else if (hovered && now.enabled) {
    const bool upper = ImGui::GetIO().MousePos.y < top + h / 2.0f;
    const int first = upper ? 1 : 0, second = upper ? 2 : 3;
    const float d1 = std::abs(mouseX - handleX[first]), d2 = std::abs(mouseX - handleX[second]);
    current = d2 < d1 ? (d2 < 8.0f ? second : 4) : (d1 < 8.0f ? first : 4);
  }
  if (now.enabled)
    for (int i = 0; i < 4; ++i) {
      const float x = handleX[i];
      if (i == 0 || i == 3)
        list->AddTriangleFilled(ImVec2(x, bottom - 1.0f), ImVec2(x + t, bottom + p),
                                ImVec2(x - t, bottom + p), current == i ? kWhite : kLowerHandle);
      else
        list->AddTriangleFilled(ImVec2(x - t - 1.0f, top - p), ImVec2(x + t + 1.0f, top - p),
                                ImVec2(x, top + 1.0f), current == i ? kWhite : kUpperHandle);
    }
  if (hovered && !held && current >= 0)
    ImGui::SetTooltip("%s\nDouble-click, right-click or Option / Alt-click: reset", kTips[current]);

  if (activated && now.enabled && current >= 0) qualifierDrag = QualifierDrag{ch, current, mouseX, now};
  if (held && qualifierDrag.channel == ch && qualifierDrag.handle >= 0) {
    const QualifierRange& S = qualifierDrag.startRange;
    const double delta = (mouseX - qualifierDrag.startMouseX) / B * M;
    QualifierRange moved = S;
    switch (qualifierDrag.handle) {
      case 0:
        moved.lowSoft = std::clamp(S.lowSoft - delta, 0.0, M / 2.0);
        break;
      case 1:
        moved.low = isHue ? wrap360(S.low + delta) : std::clamp(S.low + delta, 0.0, S.high);
        break;
      case 2:
        moved.high = isHue ? wrap360(S.high + delta) : std::clamp(S.high + delta, S.low, M);
        break;
      case 3:
        moved.highSoft = std::clamp(S.highSoft + delta, 0.0, M / 2.0);
        break;
      default:
        if (isHue) {
          moved.low = wrap360(S.low + delta);
          if (S.high - S.low < 360.0) moved.high = wrap360(S.high + delta);
        } else {
          const double d = std::clamp(delta, -S.low, M - S.high);
          moved.low = S.low + d;
          moved.high = S.high + d;
        }
    }
    setQualifier(node, instance, ch, now, moved);
  }
  ImGui::PushID("##bar");
  const bool reset = ui::resetClicked(origin, ImVec2(origin.x + B, origin.y + h + 2.0f * p), true) ||
                     (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left));
  ImGui::PopID();
  if (reset) {
    setQualifier(node, instance, ch, qualifierRange(instance, ch, time, false),
                 qualifierRange(instance, ch, time, true));
    qualifierDrag = QualifierDrag{};
  }

  // Number fields, after this frame's writes.
  const QualifierRange C2 = qualifierRange(instance, ch, time, false);
  const QualifierRange D = qualifierRange(instance, ch, time, true);
  ImGui::BeginDisabled(!C2.enabled);
  const float fieldWidth = (B - 3.0f * style.ItemSpacing.x) / 4.0f;
  QualifierRange edited = C2;
  double* fields[4] = {&edited.low, &edited.high, &edited.lowSoft, &edited.highSoft};
  const double defaults[4] = {D.low, D.high, D.lowSoft, D.highSoft};
  const char* names[4] = {"Low", "High", "L.Soft", "H.Soft"};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string format = std::string(names[i]) + " " + (isHue ? "%.1f" : "%.2f");
    const double lo = 0.0, hi = i < 2 ? M : M / 2.0;
    const std::string id = "##v" + std::to_string(i);
    ImGui::PushID(id.c_str());
    ImGui::SetNextItemWidth(fieldWidth);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ui::resetGuard(ImVec2(fieldWidth, ImGui::GetFrameHeight()));
    any |= ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, fields[i], float(M / 400.0), &lo, &hi,
                             format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    noteUiPosition(uiPositions, prefix + ".v" + std::to_string(i));
    if (im::isItemHoveredFor(im::extraStyle().HoverDelayNormal)) ImGui::SetTooltip("%s", kResetTip);
    if (ui::resetClicked(at, ImGui::GetItemRectMax(), true) && *fields[i] != defaults[i]) {
      *fields[i] = defaults[i];
      any = true;
    }
    ImGui::PopID();
  }
  ImGui::EndDisabled();
  if (any) setQualifier(node, instance, ch, C2, edited);
  ImGui::PopID();
}

}  // namespace nuvrel::editor
