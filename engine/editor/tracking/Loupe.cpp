// The loupe: the picture around a tracker point enlarged pixel by pixel in the viewer's corner
// farthest from the point, converted exactly as the viewer shows it.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/tracking/MotionShapes.h"

namespace nuvrel::editor {

void GraphEditor::drawLoupe(int slot, Vec2 centre, Vec2 boxHalf) {
  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  const ImagePtr shown = viewer.picture;
  const ImVec2 x0y0 = viewer.imageMin, x1y1 = viewer.imageMax;
  if (!shown || shown->width <= 0 || shown->height <= 0 || shown->pixels.empty() || x1y1.x <= x0y0.x ||
      x1y1.y <= x0y0.y)
    return;
  const ProjectSettings& project = renderer.project();
  const double W = std::max(project.width, 1), H = std::max(project.height, 1);
  const double kx = (x1y1.x - x0y0.x) / W, ky = (x1y1.y - x0y0.y) / H;
  const double a = kx / ky;
  const double s = im::extraStyle().FontScaleDpi;
  const double m = 10.0 * s;
  const double line = ImGui::GetTextLineHeight();
  const double b = 2.4 * line + m;
  const ImVec2 v0 = viewer.rectMin, v1 = viewer.rectMax;
  const double L = std::round(
      std::clamp(std::min(double(v1.y - v0.y) - b - m, double(v1.x - v0.x) - 2.0 * m), 64.0 * s, 160.0 * s));
  const double fit = 0.75 * L / s / std::max(2.0 * std::max(boxHalf.y, a * boxHalf.x), 1.0);
  const double z = std::clamp(std::floor(fit), 4.0, 8.0);
  const double cellW = a * z * s, cellH = z * s;

  const editor::tracking::SurfaceView view{x0y0, x1y1, W, H};
  const ImVec2 point = view.toScreen(centre);
  const ImVec2 candidates[4] = {
      ImVec2(float(v0.x + m), float(v0.y + b)), ImVec2(float(v1.x - m - L), float(v0.y + b)),
      ImVec2(float(v0.x + m), float(v1.y - m - L)), ImVec2(float(v1.x - m - L), float(v1.y - m - L))};
  int best = 0;
  double farthest = -1.0;
  for (int k = 0; k < 4; ++k) {
    const double d = std::hypot(candidates[k].x + L / 2 - point.x, candidates[k].y + L / 2 - point.y);
    if (d > farthest) {
      farthest = d;
      best = k;
    }
  }
  // On whole pixels, so that the border and the crosshair's one-pixel lines stay sharp.
  const ImVec2 p0(std::round(candidates[best].x), std::round(candidates[best].y));
  const ImVec2 p1(float(p0.x + L), float(p0.y + L));
  const ImVec2 mid((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
  const ImVec2 hair(std::floor(mid.x), std::floor(mid.y));  // lines add their own half pixel

  // The patch around the point, edge pixels repeated outside the picture, converted for display.
  const int cx = int(std::ceil(L / 2 / cellW)), cy = int(std::ceil(L / 2 / cellH));
  const int cols = 2 * cx + 3, rows = 2 * cy + 3;
  const int col0 = int(std::floor(centre.x)) - cx - 1, row0 = int(std::floor(centre.y)) - cy - 1;
  ImageBuffer patch(cols, rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int px = std::clamp(col0 + c, 0, shown->width - 1),
                py = std::clamp(row0 + r, 0, shown->height - 1);
      std::copy_n(&shown->pixels[(std::size_t(py) * shown->width + px) * 4], 4,
                  &patch.pixels[(std::size_t(r) * cols + c) * 4]);
    }
  ViewerTransform transform = viewerTransform;
  if (viewer.matte) transform.alphaView = 2;
  const std::vector<std::uint8_t> display = toDisplayRGBA8(patch, transform);

  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(ImVec2(p0.x - 3, p0.y - 3), ImVec2(p1.x + 3, p1.y + 3), IM_COL32(0, 0, 0, 160),
                      float(4.0 * s));
  list->AddRectFilled(p0, p1, IM_COL32(27, 27, 27, 255));
  list->PushClipRect(p0, p1, true);
  for (int r = 0; r < rows; ++r) {
    // Display rows run top to bottom; the patch's row 0 is its lowest.
    const std::uint8_t* bytes = &display[std::size_t(rows - 1 - r) * cols * 4];
    const float bottom = float(mid.y - (row0 + r - centre.y) * cellH);
    for (int c = 0; c < cols; ++c) {
      const float left = float(mid.x + (col0 + c - centre.x) * cellW);
      const std::uint8_t* px = bytes + std::size_t(c) * 4;
      list->AddRectFilled(ImVec2(left, float(bottom - cellH)), ImVec2(float(left + cellW), bottom),
                          IM_COL32(px[0], px[1], px[2], 255));
    }
  }
  if (boxHalf.x > 0 && boxHalf.y > 0) {
    const ImVec2 half(float(boxHalf.x * cellW), float(boxHalf.y * cellH));
    const ImVec2 ba(mid.x - half.x, mid.y - half.y), bb(mid.x + half.x, mid.y + half.y);
    list->AddRect(ba, bb, IM_COL32(0, 0, 0, 160), 0.0f, 0, 3.0f);
    list->AddRect(ba, bb, IM_COL32(255, 196, 64, 230), 0.0f, 0, 1.0f);
  }
  const float gap = float(std::max(4.0 * s, z * s));
  const ImVec2 ends[4][2] = {{ImVec2(p0.x, hair.y), ImVec2(hair.x - gap, hair.y)},
                             {ImVec2(p1.x, hair.y), ImVec2(hair.x + gap, hair.y)},
                             {ImVec2(hair.x, p0.y), ImVec2(hair.x, hair.y - gap)},
                             {ImVec2(hair.x, p1.y), ImVec2(hair.x, hair.y + gap)}};
  for (const auto& e : ends) list->AddLine(e[0], e[1], IM_COL32(0, 0, 0, 160), 3.0f);
  for (const auto& e : ends) list->AddLine(e[0], e[1], IM_COL32(255, 255, 255, 255), 1.0f);
  char label[16];
  std::snprintf(label, sizeof label, "%.0fx", z);
  const ImVec2 at(float(p0.x + 5 * s), float(p1.y - line - 4 * s));
  list->AddText(ImVec2(at.x + 1, at.y + 1), IM_COL32(0, 0, 0, 160), label);
  list->AddText(at, IM_COL32(152, 152, 152, 255), label);
  list->PopClipRect();
  list->AddRect(p0, p1, IM_COL32(58, 58, 58, 255), 0.0f, 0, 1.0f);

  tracking.loupeFrame = ImGui::GetFrameCount();
  tracking.loupeMin = p0;
  tracking.loupeMax = p1;
}

bool GraphEditor::loupeForTools(ImVec2* min, ImVec2* max) const {
  if (!ImGui::GetCurrentContext() || tracking.loupeFrame != ImGui::GetFrameCount()) return false;
  if (min) *min = tracking.loupeMin;
  if (max) *max = tracking.loupeMax;
  return true;
}

}  // namespace nuvrel::editor
