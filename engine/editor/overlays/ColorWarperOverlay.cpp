// The Color Warper's pick reticle over the picture (Cmd or Ctrl held), which marks the hue under
// the mouse in the hue curves editor and puts points at it on a click; and the hue histogram of
// the node's input that the editor shows.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/CurvesCommon.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr int kHistogramSamples = 262144;
constexpr const char* kTabNames[kHueCurveCount] = {"Hue vs Hue", "Hue vs Sat", "Hue vs Lum"};

// The hue and chroma of the up to 3 x 3 pixels round the frame point, straight colour averaged;
// false where no pixel with alpha lies there.
bool pickHue(const ImageBuffer& picture, double W, double H, Vec2 at, float& hue, float& chroma) {
  if (picture.width <= 0 || picture.height <= 0 || W <= 0 || H <= 0 ||
      picture.pixels.size() < std::size_t(picture.width) * std::size_t(picture.height) * 4)
    return false;
  const int px = int(std::floor(picture.width * at.x / W)), py = int(std::floor(picture.height * at.y / H));
  float sum[3] = {0, 0, 0};
  int count = 0;
  for (int y = py - 1; y <= py + 1; ++y)
    for (int x = px - 1; x <= px + 1; ++x) {
      if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
      const float* p =
          picture.pixels.data() + (std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 4;
      if (!(p[3] > 1e-6f)) continue;
      for (int c = 0; c < 3; ++c) sum[c] += p[c] / p[3];
      ++count;
    }
  if (count == 0) return false;
  const float mean[3] = {sum[0] / float(count), sum[1] / float(count), sum[2] / float(count)};
  hueAndChroma(mean, hue, chroma);
  return true;
}

}  // namespace

const HueHistogram* GraphEditor::warperHistogram(std::uint32_t node) {
  return curves::cachedHistogram(
      warperHistogramCache, graph, background.get(), node, currentFrame, ImGui::GetTime(), true,
      [](const ImageBuffer& picture) { return hueHistogram(picture, kHistogramSamples); });
}

void GraphEditor::drawColorWarperOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const ImGuiIO& io = ImGui::GetIO();
  const ViewerSlot& view = viewerSlots[slot];
  const ImVec2 R0 = view.imageMin, R1 = view.imageMax, m = in.mouse;
  if (!(R0.x <= m.x && m.x < R1.x && R0.y <= m.y && m.y < R1.y)) return;
  if (!(io.KeyCtrl || io.KeySuper) || !(in.hovered || in.activated)) return;
  Param* param = instance.handle ? instance.handle->paramSet.find("hueCurves") : nullptr;
  if (!param || param->type != "OfxParamTypeParametric") return;

  // The picture to pick from: the histogram's while it is fresh, else on a click the renderer's or
  // one rendered now.
  ImagePtr picture;
  const Edge* edge = graph.inputEdge(node.id, "Source");
  const HistogramCache<HueHistogram>& cache = warperHistogramCache;
  if (edge && background && cache.node == node.id && cache.sourceNode == edge->from &&
      cache.frame == currentFrame && cache.key == background->pictureKey(edge->from))
    picture = std::const_pointer_cast<ImageBuffer>(cache.picture);
  if (!picture && in.activated && edge && background) {
    std::uint64_t key = 0;
    picture = background->picture(edge->from, currentFrame, &key);
  }
  bool rendered = false;
  if ((!picture || picture->pixels.empty()) && in.activated) {
    picture = plateFor(node.id, currentFrame);
    rendered = true;
  }

  const ProjectSettings& project = renderer.project();
  const double W = double(project.width), H = double(project.height);
  float hue = 0.0f, chroma = 0.0f;
  const Vec2 at{W * (m.x - R0.x) / (R1.x - R0.x), H * (R1.y - m.y) / (R1.y - R0.y)};
  const bool valid = picture && pickHue(*picture, W, H, at, hue, chroma) && chroma >= 0.01f;

  CurvesView& curveView = hueCurvesViews[node.id];
  curveView.channel = std::clamp(curveView.channel, 0, kHueCurveCount - 1);

  float rgb[3] = {1.0f, 1.0f, 1.0f};
  if (valid) hueSpectrumColor(hue, rgb);
  const ImU32 c = ImGui::ColorConvertFloat4ToU32(ImVec4(rgb[0], rgb[1], rgb[2], 1.0f));
  ImDrawList* list = ImGui::GetWindowDrawList();
  detail::drawReticle(list, m, c);
  if (valid) warperHover = WarperHover{node.id, hue, ImGui::GetFrameCount()};

  if (!in.active && !in.activated) {
    if (valid)
      ImGui::SetTooltip("Click: points at this hue (%.0f\xC2\xB0) on the %s curve", hue * 360.0,
                        kTabNames[curveView.channel]);
    else
      ImGui::SetTooltip("No color here to pick (gray)");
  }
  // A picture rendered for this pick is not kept.
  if (rendered) tracking.plateCache.clear();
  if (!in.activated || !valid) return;
  const Curve now = curves::hueCurvesOf(*param)[std::size_t(curveView.channel)];
  Curve edited = now;
  const int index = addHuePoints(edited, hue);
  if (index < 0) return;
  if (!curves::sameCurve(edited, now)) setHueCurve(node, instance, *param, curveView.channel, edited);
  curveView.selected = index;
  hueCurvesKeyNode = node.id;
}

}  // namespace nuvrel::editor
