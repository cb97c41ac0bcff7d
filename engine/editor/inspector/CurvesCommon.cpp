#include "engine/editor/inspector/CurvesCommon.h"

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor::curves {

float scale() { return im::extraStyle().FontScaleDpi; }

float rounded(float v) { return std::round(v); }

Curve fromParamCurve(const ParamCurve& points) {
  Curve curve;
  curve.reserve(points.size());
  for (const auto& [x, y] : points) curve.push_back({x, y});
  return curve;
}

ParamCurve toParamCurve(const Curve& points) {
  ParamCurve curve;
  curve.reserve(points.size());
  for (const CurvePoint& p : points) curve.emplace_back(p.x, p.y);
  return curve;
}

bool sameCurve(const Curve& a, const Curve& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].x == b[i].x && a[i].y == b[i].y)) return false;
  return true;
}

int hitPoint(const Curve& curve, const ToScreen& toScreen, ImVec2 mouse, float radius) {
  int best = -1;
  float bestDistance = radius;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const ImVec2 p = toScreen(curve[i]);
    const float d = std::hypot(p.x - mouse.x, p.y - mouse.y);
    if (d <= bestDistance) {
      best = int(i);
      bestDistance = d;
    }
  }
  return best;
}

void drawPoints(ImDrawList* list, const Curve& curve, const ToScreen& toScreen, int selected, int emphasised,
                ImU32 outline) {
  const float s = scale();
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const ImVec2 p = toScreen(curve[i]);
    const float h = (int(i) == emphasised ? 4.5f : 3.5f) * s;
    if (int(i) == selected) {
      list->AddRectFilled(ImVec2(p.x - h - 1.0f, p.y - h - 1.0f), ImVec2(p.x + h + 1.0f, p.y + h + 1.0f),
                          kSelectedBorder);
      list->AddRectFilled(ImVec2(p.x - h, p.y - h), ImVec2(p.x + h, p.y + h), kSelectedFill);
    } else {
      list->AddRectFilled(ImVec2(p.x - h, p.y - h), ImVec2(p.x + h, p.y + h), kGraphBackground);
      list->AddRect(ImVec2(p.x - h, p.y - h), ImVec2(p.x + h, p.y + h), outline, 0.0f, 0, 1.25f * s);
    }
  }
}

float labelRow(GraphEditor& editor, EffectInstance& instance, Param* keyed, const std::string& label,
               const std::string& hint) {
  if (keyed) {
    editor.keyButton(instance, {keyed});
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.c_str());
  if (!hint.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint.c_str());
  return std::max(ImGui::GetContentRegionAvail().x, 1.0f);
}

std::array<Curve, kHueCurveCount> hueCurvesOf(const Param& param) {
  std::array<Curve, kHueCurveCount> out;
  for (int i = 0; i < kHueCurveCount; ++i)
    out[i] = i < int(param.curves().size()) ? tidyHueCurve(fromParamCurve(param.curves()[std::size_t(i)]))
                                            : Curve{};
  return out;
}

CurveKeys readCurveKeys() {
  CurveKeys keys;
  keys.remove = im::isKeyPressed(im::Key_Delete, true) || im::isKeyPressed(im::Key_Backspace, true);
  keys.dx = int(im::isKeyPressed(im::Key_RightArrow, true)) - int(im::isKeyPressed(im::Key_LeftArrow, true));
  keys.dy = int(im::isKeyPressed(im::Key_UpArrow, true)) - int(im::isKeyPressed(im::Key_DownArrow, true));
  keys.shift = ImGui::GetIO().KeyShift;
  return keys;
}

}  // namespace nuvrel::editor::curves
