// The Keyer's picks over the picture: a click sets the key colour (colour difference), a click or
// stroke fits, widens or narrows the HSL qualifier; and the reading and writing of its channels.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "engine/editor/core/GraphEditor.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kAddColour = IM_COL32(120, 255, 140, 255);
constexpr ImU32 kSubtractColour = IM_COL32(255, 110, 110, 255);
constexpr ImU32 kReplaceColour = IM_COL32(255, 255, 255, 255);
constexpr std::size_t kMostPickedPixels = 60000;
constexpr const char* kSuffixes[4] = {"Low", "High", "LowSoft", "HighSoft"};

ImU32 modeColour(int mode) { return mode == 1 ? kAddColour : mode == 2 ? kSubtractColour : kReplaceColour; }

// The straight colour of a plate pixel; an alpha at or below 1e-6 counts as 1.
void straight(const ImageBuffer& plate, int x, int y, double rgb[3]) {
  const float* p = plate.pixels.data() + (std::size_t(y) * std::size_t(plate.width) + std::size_t(x)) * 4;
  const double a = p[3] > 1e-6f ? double(p[3]) : 1.0;
  for (int c = 0; c < 3; ++c) rgb[c] = double(p[c]) / a;
}

bool inside(const ImageBuffer& plate, int x, int y) {
  return x >= 0 && y >= 0 && x < plate.width && y < plate.height;
}

}  // namespace

QualifierRange qualifierRange(const EffectInstance& instance, const std::string& channel, double time,
                              bool defaults) {
  const ParamSet* set = instance.handle ? &instance.handle->paramSet : nullptr;
  const auto find = [&](const char* suffix) { return set ? set->find(channel + suffix) : nullptr; };
  QualifierRange range;
  double* values[4] = {&range.low, &range.high, &range.lowSoft, &range.highSoft};
  const Param* enable = find("Enable");
  if (defaults) {
    range.enabled = !enable || enable->props.getInt("OfxParamPropDefault", 0, 1) != 0;
    for (int i = 0; i < 4; ++i)
      if (const Param* p = find(kSuffixes[i])) *values[i] = p->props.getDouble("OfxParamPropDefault", 0, 0.0);
    return range;
  }
  range.enabled = true;
  if (enable) {
    const std::vector<double> v = enable->valueAt(time);
    range.enabled = !v.empty() && v[0] != 0.0;
  }
  for (int i = 0; i < 4; ++i)
    if (const Param* p = find(kSuffixes[i])) {
      const std::vector<double> v = p->valueAt(time);
      *values[i] = v.empty() ? 0.0 : v[0];
    }
  return range;
}

void GraphEditor::setQualifier(const Node& node, EffectInstance& instance, const std::string& channel,
                               const QualifierRange& old, const QualifierRange& now) {
  if (old.enabled != now.enabled)
    setParam(node, instance, channel + "Enable",
             ParamValue{"OfxParamTypeBoolean", {now.enabled ? 1.0 : 0.0}, {}, {}});
  const double before[4] = {old.low, old.high, old.lowSoft, old.highSoft};
  const double after[4] = {now.low, now.high, now.lowSoft, now.highSoft};
  for (int i = 0; i < 4; ++i)
    if (!(before[i] == after[i]))
      setParam(node, instance, channel + kSuffixes[i], ParamValue{"OfxParamTypeDouble", {after[i]}, {}, {}});
}

void GraphEditor::drawKeyerOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const ImGuiIO& io = ImGui::GetIO();
  const ProjectSettings& project = renderer.project();
  const double W = double(project.width), H = double(project.height);
  const ViewerSlot& view = viewerSlots[slot];
  const detail::FrameToScreen map{view.imageMin, view.imageMax, W, H};
  const double time = double(currentFrame);
  const int method = int(std::lround(detail::paramNumber(instance, "method", time, 1.0)));
  ImDrawList* list = ImGui::GetWindowDrawList();

  if (method == 1 && (in.active || in.deactivated) && !keyerPick.stroke.empty()) {
    std::vector<ImVec2> points;
    for (const Vec2& p : keyerPick.stroke) points.push_back(map.screen(p));
    list->AddPolyline(points.data(), int(points.size()), detail::kShadowColour, 0, 5.0f);
    list->AddPolyline(points.data(), int(points.size()), modeColour(keyerPick.mode), 0, 2.0f);
  }
  if (!in.hovered && !in.activated && !in.active && !in.deactivated) return;

  // The press frame is already active: its mode comes from the keys, not from the last stroke.
  const int mode = in.active && !in.activated ? keyerPick.mode : io.KeyShift ? 1 : io.KeyAlt ? 2 : 0;
  const ImVec2 m = in.mouse;
  const ImU32 cursor = method == 1 ? modeColour(mode) : kReplaceColour;
  detail::drawReticle(list, m, cursor);
  if (method == 1 && mode != 0) {
    list->AddLine(ImVec2(m.x + 10.0f, m.y - 16.0f), ImVec2(m.x + 18.0f, m.y - 16.0f), cursor, 2.0f);
    if (mode == 1)
      list->AddLine(ImVec2(m.x + 14.0f, m.y - 20.0f), ImVec2(m.x + 14.0f, m.y - 12.0f), kAddColour, 2.0f);
  }

  if (method != 1) {
    ImGui::SetTooltip("Click to pick the key color");
    if (!in.activated) return;
    const ImagePtr plate = plateFor(node.id, currentFrame);
    if (!plate) return;
    const int x0 = int(std::floor((m.x - map.r0.x) / (map.r1.x - map.r0.x) * W));
    const int y0 = int(std::floor(H * (map.r1.y - m.y) / (map.r1.y - map.r0.y)));
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = y0 - 2; y <= y0 + 2; ++y)
      for (int x = x0 - 2; x <= x0 + 2; ++x) {
        if (!inside(*plate, x, y)) continue;
        double rgb[3];
        straight(*plate, x, y, rgb);
        for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
        ++count;
      }
    if (count > 0) {
      setParam(node, instance, "keyColor",
               ParamValue{"OfxParamTypeRGB", {sum[0] / count, sum[1] / count, sum[2] / count}, {}, {}});
      tracking.plateCache.clear();
    }
    return;
  }

  if (!in.active && !in.deactivated) {
    ImGui::SetTooltip("%s", mode == 1   ? "Drag to add these colors to the selection"
                            : mode == 2 ? "Drag to take these colors out of the selection"
                                        : "Click or drag over the color to select it\nShift-drag adds to it, "
                                          "Option / Alt-drag takes away from it");
  }
  if (in.activated) {
    keyerPick.stroke.clear();
    keyerPick.mode = mode;
  }
  if (in.activated || in.active) {
    const Vec2 p = map.frame(m);
    const bool far = keyerPick.stroke.empty() || [&] {
      const ImVec2 last = map.screen(keyerPick.stroke.back());
      return std::hypot(m.x - last.x, m.y - last.y) >= 2.0f;
    }();
    if (far) keyerPick.stroke.push_back(p);
  }
  if (!in.deactivated || keyerPick.stroke.empty()) return;

  if (const ImagePtr plate = plateFor(node.id, currentFrame)) {
    // Every pixel under the stroke and its 3 x 3 neighbourhood, once each.
    std::set<std::pair<int, int>> pixels;
    const std::vector<Vec2>& stroke = keyerPick.stroke;
    for (std::size_t i = 0; i < stroke.size() && pixels.size() < kMostPickedPixels; ++i) {
      const Vec2 a = stroke[i], b = i + 1 < stroke.size() ? stroke[i + 1] : stroke[i];
      const int n = std::max(1, int(std::ceil(std::hypot(b.x - a.x, b.y - a.y))));
      for (int k = 0; k <= n; ++k) {
        const int cx = int(std::floor(a.x + (b.x - a.x) * k / n)),
                  cy = int(std::floor(a.y + (b.y - a.y) * k / n));
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (inside(*plate, cx + dx, cy + dy)) pixels.insert({cx + dx, cy + dy});
      }
    }
    std::vector<Hsl> samples;
    double sum[3] = {0, 0, 0};
    for (const auto& [x, y] : pixels) {
      double rgb[3];
      straight(*plate, x, y, rgb);
      samples.push_back(qualifierHsl(rgb[0], rgb[1], rgb[2]));
      for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
    }
    if (!samples.empty()) {
      const char* channels[3] = {"hue", "sat", "lum"};
      QualifierRange old[3], fitted[3];
      for (int c = 0; c < 3; ++c) old[c] = fitted[c] = qualifierRange(instance, channels[c], time, false);
      if (keyerPick.mode == 2)
        subtractQualifier(samples, fitted[0], fitted[1], fitted[2]);
      else
        fitQualifier(samples, keyerPick.mode == 1, fitted[0], fitted[1], fitted[2]);
      for (int c = 0; c < 3; ++c) setQualifier(node, instance, channels[c], old[c], fitted[c]);
      if (keyerPick.mode == 0) {
        const double n = double(samples.size());
        setParam(node, instance, "keyColor",
                 ParamValue{"OfxParamTypeRGB", {sum[0] / n, sum[1] / n, sum[2] / n}, {}, {}});
      }
    }
  }
  keyerPick.stroke.clear();
  tracking.plateCache.clear();
}

}  // namespace nuvrel::editor
