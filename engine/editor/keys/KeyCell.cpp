// Key markers and the key cell that begins every parameter row of the inspector: a diamond that
// keys or unkeys the current frame between arrows to the previous and next key.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/editor/kit/Icons.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kKeyOrange = IM_COL32(255, 170, 40, 255);

void pathArc(ImDrawList* list, ImVec2 centre, float radius, float from, float to) {
  list->PathArcTo(centre, radius, from, to, 10);
}

}  // namespace

void GraphEditor::drawKeyMarker(ImDrawList* list, ImVec2 c, float r, ImU32 colour, int ease) {
  if (ease < 1 || ease > 3) {
    list->AddQuadFilled({c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}, colour);
    return;
  }
  const float pi = 3.14159265358979f;
  if (ease == 1) {
    list->PathLineTo({c.x, c.y - r});
    list->PathLineTo({c.x + r, c.y});
    list->PathLineTo({c.x, c.y + r});
  } else {
    pathArc(list, c, r, -pi / 2, pi / 2);
  }
  if (ease == 2)
    list->PathLineTo({c.x - r, c.y});
  else
    pathArc(list, c, r, pi / 2, 3 * pi / 2);
  list->PathFillConvex(colour);
}

void GraphEditor::drawDiamond(ImDrawList* list, ImVec2 c, float h, ImU32 colour, bool filled) {
  const ImVec2 a{c.x, c.y - h}, b{c.x + h, c.y}, d{c.x, c.y + h}, e{c.x - h, c.y};
  if (filled)
    list->AddQuadFilled(a, b, d, e, colour);
  else
    list->AddQuad(a, b, d, e, colour, 1.5f);
}

bool GraphEditor::keyCell(const std::string& id, const std::vector<double>& times, bool keyedHere,
                          bool animated, const std::string& label, bool* hovered) {
  const float fh = ImGui::GetFrameHeight();
  const ImVec2 arrowSize{0.45f * fh, fh};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  auto arrow = [&](int direction) {
    if (!animated) {
      ImGui::Dummy(arrowSize);
      return;
    }
    const int target = keyFrameFrom(times, currentFrame, direction, lastFrame());
    ImGui::BeginDisabled(target < 0);
    const bool clicked = ui::keyArrowButton(direction < 0 ? "##keyPrev" : "##keyNext", direction, arrowSize);
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    keyState.keyArrowPositions[{id, direction}] = {{(min.x + max.x) / 2, (min.y + max.y) / 2},
                                                   ImGui::GetFrameCount()};
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      if (target >= 0)
        ImGui::SetTooltip("%s key of %s: frame %d", direction < 0 ? "Previous" : "Next", label.c_str(),
                          target);
      else
        ImGui::SetTooltip("No key of %s %s this frame", label.c_str(), direction < 0 ? "before" : "after");
    }
    if (clicked && target >= 0) setFrame(target);
  };
  arrow(-1);
  ImGui::SameLine(0, 0);
  const bool clicked = ImGui::InvisibleButton("##key", {0.75f * fh, fh});
  const bool over = ImGui::IsItemHovered();
  if (hovered) *hovered = over;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImVec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (keyedHere)
    drawDiamond(list, centre, 0.24f * fh, kKeyOrange, true);
  else
    drawDiamond(list, centre, 0.24f * fh,
                animated ? IM_COL32(255, 170, 40, 200)
                : over   ? IM_COL32(240, 240, 240, 255)
                         : IM_COL32(130, 130, 130, 200),
                false);
  ImGui::SameLine(0, 0);
  arrow(1);
  ImGui::PopStyleVar();
  return clicked;
}

bool GraphEditor::keyButton(EffectInstance& instance, const std::vector<Param*>& params) {
  const double f = currentFrame;
  bool animated = false;
  bool keyedHere = !params.empty();
  std::vector<double> times;
  for (const Param* p : params) {
    animated = animated || !p->keys().empty();
    keyedHere = keyedHere && hasKeyNear(p->keys(), f);
    for (const auto& key : p->keys()) times.push_back(key.first);
  }
  std::sort(times.begin(), times.end());
  const std::string id = params.empty() ? "key" : params.front()->name;
  std::string label = params.empty() ? "" : paramLabel(*params.front());
  if (label.empty()) label = id;
  ImGui::PushID(id.c_str());
  bool hovered = false;
  const bool clicked = keyCell(id, times, keyedHere, animated, label, &hovered);
  ImGui::PopID();
  if (hovered) {
    if (keyedHere)
      ImGui::SetTooltip("Remove the keyframe on frame %d", currentFrame);
    else if (animated)
      ImGui::SetTooltip(
          "Add a keyframe on frame %d (animated: changing the value keys it too)\n' (apostrophe) keys every "
          "setting of this node",
          currentFrame);
    else
      ImGui::SetTooltip(
          "Add a keyframe on frame %d (animates this setting)\n' (apostrophe) keys every setting of "
          "this node",
          currentFrame);
  }
  if (clicked) toggleKeysAtFrame(keyContext(), instance, params);
  return clicked;
}

}  // namespace nuvrel::editor
