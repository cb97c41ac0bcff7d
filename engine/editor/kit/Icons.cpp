#include "engine/editor/kit/Icons.h"

#include <algorithm>
#include <cmath>

#include "engine/editor/kit/Style.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor::ui {
namespace {

constexpr float kPi = 3.14159265358979f;

// One icon's frame: centre, size and the derived stroke and triangle heights.
struct Pen {
  ImDrawList* list;
  float cx, cy, d;
  ImU32 colour;
  float k = std::max(0.09f * d, 1.25f);  // stroke
  float t = 0.32f * d;                   // half height of the transport triangles

  ImVec2 at(float x, float y) const { return ImVec2(cx + x * d, cy + y * d); }

  // A filled triangle pointing from `base` to `tip` (x positions), half height v at the base.
  // It is grown by half a point on every side around its incentre, so the antialiased edge does
  // not make small triangles look thinner than the bars beside them.
  void triangle(float tip, float base, float v) const {
    const float a = std::fabs(base - tip);
    if (v > 0.0f && a > 0.0f) {
      const float r = a * v / (std::hypot(a, v) + v);
      const float p = base + (tip > base ? r : -r);
      const float scale = (r + 0.5f) / r;
      tip = p + (tip - p) * scale;
      base = p + (base - p) * scale;
      v *= scale;
    }
    list->AddTriangleFilled(ImVec2(tip, cy), ImVec2(base, cy - v), ImVec2(base, cy + v), colour);
  }
  void bar(float x, float v) const {
    list->AddRectFilled(ImVec2(x - 0.055f * d, cy - v), ImVec2(x + 0.055f * d, cy + v), colour);
  }
  void line(ImVec2 a, ImVec2 b, float thickness) const { list->AddLine(a, b, colour, thickness); }
};

void drawLoop(const Pen& p) {
  const float hx = 0.35f * p.d, hy = 0.21f * p.d, r = 0.16f * p.d;
  const float left = p.cx - hx, right = p.cx + hx, top = p.cy - hy, bottom = p.cy + hy;
  ImDrawList* list = p.list;
  list->PathLineTo(ImVec2(p.cx + 0.1f * p.d, top));
  list->PathArcTo(ImVec2(right - r, top + r), r, -0.5f * kPi, 0.0f, 6);
  list->PathArcTo(ImVec2(right - r, bottom - r), r, 0.0f, 0.5f * kPi, 6);
  list->PathArcTo(ImVec2(left + r, bottom - r), r, 0.5f * kPi, kPi, 6);
  list->PathArcTo(ImVec2(left + r, top + r), r, kPi, 1.5f * kPi, 6);
  list->PathLineTo(ImVec2(p.cx - 0.1f * p.d, top));
  list->PathStroke(p.colour, ImDrawFlags_None, p.k);
  list->AddTriangleFilled(ImVec2(p.cx + 0.05f * p.d, top), ImVec2(p.cx - 0.1f * p.d, top - 0.13f * p.d),
                          ImVec2(p.cx - 0.1f * p.d, top + 0.13f * p.d), p.colour);
}

void drawInfo(const Pen& p) {
  const float r = 0.42f * p.d;
  p.list->AddCircle(ImVec2(p.cx, p.cy), r, p.colour, 0, p.k);
  p.list->AddCircleFilled(ImVec2(p.cx, p.cy - 0.45f * r), std::max(0.13f * r, 1.2f), p.colour);
  p.line(ImVec2(p.cx, p.cy - 0.12f * r), ImVec2(p.cx, p.cy + 0.55f * r), std::max(0.2f * r, 1.5f));
}

void drawCurveGraph(const Pen& p) {
  const float x0 = p.cx - 0.38f * p.d, y0 = p.cy - 0.34f * p.d, x1 = p.cx + 0.4f * p.d,
              y1 = p.cy + 0.34f * p.d;
  const float w = x1 - x0, h = y1 - y0;
  p.line(ImVec2(x0, y0), ImVec2(x0, y1), 0.9f * p.k);
  p.line(ImVec2(x0, y1), ImVec2(x1, y1), 0.9f * p.k);
  const ImVec2 points[] = {ImVec2(x0 + 1.0f, y1 - 0.25f * h), ImVec2(x0 + 0.3f * w, y1 - 0.75f * h),
                           ImVec2(x0 + 0.55f * w, y1 - 0.45f * h), ImVec2(x0 + 0.78f * w, y1 - 0.9f * h),
                           ImVec2(x1, y1 - 0.6f * h)};
  p.list->AddPolyline(points, 5, p.colour, ImDrawFlags_None, 1.1f * p.k);
}

void drawSwap(const Pen& p) {
  const float r = 0.4f * p.d, cx = p.cx, cy = p.cy;
  p.line(ImVec2(cx - 0.45f * r, cy + r), ImVec2(cx - 0.45f * r, cy - 0.4f * r), p.k);
  p.list->AddTriangleFilled(ImVec2(cx - 0.45f * r, cy - r), ImVec2(cx - 0.95f * r, cy - 0.35f * r),
                            ImVec2(cx + 0.05f * r, cy - 0.35f * r), p.colour);
  p.line(ImVec2(cx + 0.45f * r, cy - r), ImVec2(cx + 0.45f * r, cy + 0.4f * r), p.k);
  p.list->AddTriangleFilled(ImVec2(cx + 0.45f * r, cy + r), ImVec2(cx - 0.05f * r, cy + 0.35f * r),
                            ImVec2(cx + 0.95f * r, cy + 0.35f * r), p.colour);
}

void drawSettings(const Pen& p) {
  const ImVec2 c(p.cx, p.cy);
  p.list->AddCircle(c, 0.235f * p.d, p.colour, 24, 0.15f * p.d);
  for (int i = 0; i < 8; ++i) {
    const float angle = float(i) * 0.25f * kPi;
    const ImVec2 dir(std::cos(angle), std::sin(angle)), side(-dir.y, dir.x);
    const auto point = [&](float radius, float half) {
      return ImVec2(c.x + dir.x * radius * p.d + side.x * half * p.d,
                    c.y + dir.y * radius * p.d + side.y * half * p.d);
    };
    p.list->AddQuadFilled(point(0.28f, -0.085f), point(0.43f, -0.06f), point(0.43f, 0.06f),
                          point(0.28f, 0.085f), p.colour);
  }
}

void drawTransport(const Pen& p, Icon icon) {
  const float cx = p.cx, d = p.d, t = p.t;
  switch (icon) {
    case Icon::First:
      p.bar(cx - 0.3f * d, t);
      p.triangle(cx - 0.2f * d, cx + 0.3f * d, t);
      break;
    case Icon::Previous:
      p.triangle(cx - 0.24f * d, cx + 0.2f * d, 0.9f * t);
      break;
    case Icon::Play:
      p.triangle(cx + 0.34f * d, cx - 0.26f * d, 0.36f * d);
      break;
    case Icon::Pause:
      for (float x : {cx - 0.15f * d, cx + 0.15f * d})
        p.list->AddRectFilled(ImVec2(x - 0.075f * d, p.cy - 0.33f * d),
                              ImVec2(x + 0.075f * d, p.cy + 0.33f * d), p.colour);
      break;
    case Icon::Next:
      p.triangle(cx + 0.24f * d, cx - 0.2f * d, 0.9f * t);
      break;
    case Icon::Last:
      p.bar(cx + 0.3f * d, t);
      p.triangle(cx + 0.2f * d, cx - 0.3f * d, t);
      break;
    case Icon::TrackBackward:
      p.triangle(cx - 0.38f * d, cx - 0.02f * d, t);
      p.triangle(cx - 0.02f * d, cx + 0.34f * d, t);
      break;
    case Icon::TrackBackOne:
      p.triangle(cx - 0.3f * d, cx + 0.12f * d, t);
      p.bar(cx + 0.27f * d, t);
      break;
    case Icon::TrackForwardOne:
      p.bar(cx - 0.27f * d, t);
      p.triangle(cx + 0.3f * d, cx - 0.12f * d, t);
      break;
    case Icon::TrackForward:
      p.triangle(cx + 0.38f * d, cx + 0.02f * d, t);
      p.triangle(cx + 0.02f * d, cx - 0.34f * d, t);
      break;
    case Icon::KeyLeft:
      p.triangle(cx - 0.17f * d, cx + 0.17f * d, 0.28f * d);
      break;
    case Icon::KeyRight:
      p.triangle(cx + 0.17f * d, cx - 0.17f * d, 0.28f * d);
      break;
    default:
      break;
  }
}

ImVec2 itemCentre() {
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
}

void drawCup(ImDrawList* list, ImVec2 c, float f) {
  const float top = c.y - 0.17f * f, bottom = c.y + 0.31f * f;
  const auto halfWidth = [&](float y) {
    return 0.19f * f + (0.135f * f - 0.19f * f) * (y - top) / (bottom - top);
  };
  const auto band = [&](float y0, float y1, ImU32 colour) {
    list->AddQuadFilled(ImVec2(c.x - halfWidth(y0), y0), ImVec2(c.x + halfWidth(y0), y0),
                        ImVec2(c.x + halfWidth(y1), y1), ImVec2(c.x - halfWidth(y1), y1), colour);
  };
  band(top, bottom, IM_COL32(248, 248, 246, 255));
  band(c.y - 0.03f * f, c.y + 0.15f * f, IM_COL32(178, 112, 68, 255));
  const ImU32 lid = IM_COL32(26, 26, 26, 255);
  list->AddRectFilled(ImVec2(c.x - 0.225f * f, c.y - 0.24f * f), ImVec2(c.x + 0.225f * f, c.y - 0.16f * f),
                      lid, 0.03f * f);
  list->AddRectFilled(ImVec2(c.x - 0.15f * f, c.y - 0.31f * f), ImVec2(c.x + 0.15f * f, c.y - 0.23f * f), lid,
                      0.05f * f, ImDrawFlags_RoundCornersTop);
}

void drawBug(ImDrawList* list, ImVec2 c, float f, ImU32 background) {
  const ImU32 colour = IM_COL32(232, 232, 232, 255);
  const float thickness = std::max(0.055f * f, 1.0f);
  // Upper, middle and lower leg and the antenna of the left side, as (x0, y0, x1, y1) offsets.
  const float lines[4][4] = {{-0.09f, -0.06f, -0.27f, -0.13f},
                             {-0.09f, 0.07f, -0.27f, 0.07f},
                             {-0.09f, 0.2f, -0.27f, 0.27f},
                             {-0.04f, -0.2f, -0.13f, -0.33f}};
  for (float mirror : {1.0f, -1.0f}) {
    for (const auto& l : lines)
      list->AddLine(ImVec2(c.x + mirror * l[0] * f, c.y + l[1] * f),
                    ImVec2(c.x + mirror * l[2] * f, c.y + l[3] * f), colour, thickness);
  }
  list->AddCircleFilled(ImVec2(c.x, c.y - 0.16f * f), 0.085f * f, colour, 16);
  const ImVec2 body(c.x, c.y + 0.07f * f);
  const float rx = 0.15f * f, ry = 0.2f * f;
  for (int i = 0; i < 24; ++i) {
    const float angle = float(i) / 24.0f * 2.0f * kPi;
    list->PathLineTo(ImVec2(body.x + rx * std::cos(angle), body.y + ry * std::sin(angle)));
  }
  list->PathFillConvex(colour);
  list->AddLine(ImVec2(body.x, body.y - 0.75f * ry), ImVec2(body.x, body.y + 0.92f * ry), background,
                thickness);
}

}  // namespace

void drawIcon(ImDrawList* drawList, Icon icon, ImVec2 centre, float size, ImU32 colour) {
  const Pen p{drawList, centre.x, centre.y, size, colour};
  switch (icon) {
    case Icon::Loop:
      drawLoop(p);
      break;
    case Icon::Stop:
      drawList->AddRectFilled(p.at(-0.26f, -0.26f), p.at(0.26f, 0.26f), colour, 1.0f);
      break;
    case Icon::ZoomOut:
      p.line(p.at(-0.3f, 0), p.at(0.3f, 0), p.k);
      break;
    case Icon::ZoomIn:
      p.line(p.at(-0.3f, 0), p.at(0.3f, 0), p.k);
      p.line(p.at(0, -0.3f), p.at(0, 0.3f), p.k);
      break;
    case Icon::Info:
      drawInfo(p);
      break;
    case Icon::Close:
      p.line(p.at(-0.25f, -0.25f), p.at(0.25f, 0.25f), p.k);
      p.line(p.at(0.25f, -0.25f), p.at(-0.25f, 0.25f), p.k);
      break;
    case Icon::CurveGraph:
      drawCurveGraph(p);
      break;
    case Icon::Swap:
      drawSwap(p);
      break;
    case Icon::Settings:
      drawSettings(p);
      break;
    default:
      drawTransport(p, icon);
      break;
  }
}

bool iconButton(const char* label, Icon icon, float width, bool active, bool framed) {
  const float frame = ImGui::GetFrameHeight();
  const float w = width > 0.0f ? width : 1.2f * frame;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, active || framed ? 1.0f : 0.0f);
  if (active)
    pushButtonColours(IM_COL32(45, 140, 235, 56), IM_COL32(45, 140, 235, 90), IM_COL32(45, 140, 235, 120),
                      IM_COL32(45, 140, 235, 170));
  else
    pushButtonColours(framed ? IM_COL32(56, 56, 56, 255) : IM_COL32(0, 0, 0, 0), IM_COL32(66, 66, 66, 255),
                      IM_COL32(76, 76, 76, 255), IM_COL32(58, 58, 58, 255));
  const bool clicked = ImGui::Button(label, ImVec2(w, frame));
  popButtonColours();
  ImGui::PopStyleVar();
  const ImU32 colour = active ? kLightAccent : ImGui::IsItemHovered() ? kBright : kLightText;
  drawIcon(ImGui::GetWindowDrawList(), icon, itemCentre(), ImGui::GetTextLineHeight(), colour);
  return clicked;
}

bool keyArrowButton(const char* label, int direction, ImVec2 size) {
  const bool clicked = ImGui::InvisibleButton(label, size);
  const ImVec2 c = itemCentre();
  drawIcon(ImGui::GetWindowDrawList(), direction < 0 ? Icon::KeyLeft : Icon::KeyRight,
           ImVec2(std::round(c.x), std::round(c.y)), ImGui::GetTextLineHeight(),
           ImGui::IsItemHovered() ? kBright : kMutedGrey);
  return clicked;
}

bool coffeeButton(const char* label) {
  const float frame = ImGui::GetFrameHeight();
  const ImU32 held = IM_COL32(80, 124, 80, 255);
  pushButtonColours(IM_COL32(94, 143, 94, 255), IM_COL32(110, 162, 110, 255), held, held);
  const bool clicked = ImGui::Button(label, ImVec2(frame, frame));
  popButtonColours();
  drawCup(ImGui::GetWindowDrawList(), itemCentre(), frame);
  return clicked;
}

bool bugButton(const char* label, bool open) {
  const float frame = ImGui::GetFrameHeight();
  const ImU32 fill = open ? IM_COL32(76, 76, 76, 255) : IM_COL32(56, 56, 56, 255);
  const ImU32 hovered = IM_COL32(66, 66, 66, 255), held = IM_COL32(76, 76, 76, 255);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, held);
  const bool clicked = ImGui::Button(label, ImVec2(frame, frame));
  ImGui::PopStyleColor(3);
  // The body's middle line is drawn in the button's own fill, so it reads as a gap.
  const ImU32 shown = ImGui::IsItemActive() || open ? held : ImGui::IsItemHovered() ? hovered : fill;
  drawBug(ImGui::GetWindowDrawList(), itemCentre(), frame, shown);
  return clicked;
}

}  // namespace nuvrel::editor::ui
