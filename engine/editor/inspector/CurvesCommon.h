#pragma once

// What the tone curves editor and the hue curves editor share: the graph's box and point look,
// the hit test, conversions to the parameter's curve lists and the row they sit in.

#include <imgui.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/editor/inspector/CurvesState.h"
#include "engine/image/Curves.h"
#include "engine/image/HueCurves.h"
#include "engine/model/Graph.h"
#include "engine/ofxhost/Param.h"
#include "engine/render/BackgroundRenderer.h"

namespace nuvrel {
class EffectInstance;
}

namespace nuvrel::editor {
class GraphEditor;
}

namespace nuvrel::editor::curves {

constexpr ImU32 kGraphBackground = IM_COL32(27, 27, 27, 255);
constexpr ImU32 kGraphFrame = IM_COL32(58, 58, 58, 255);
constexpr ImU32 kGrid = IM_COL32(255, 255, 255, 22);
constexpr ImU32 kSelectedFill = IM_COL32(240, 240, 240, 255);
constexpr ImU32 kSelectedBorder = IM_COL32(0, 0, 0, 160);

// The style's display scale, and a size rounded to whole points (halves away from zero).
float scale();
float rounded(float v);

Curve fromParamCurve(const ParamCurve& points);
ParamCurve toParamCurve(const Curve& points);
// Same count and every coordinate exactly equal.
bool sameCurve(const Curve& a, const Curve& b);

using ToScreen = std::function<ImVec2(const CurvePoint&)>;

// The point nearest to the mouse within `radius` (the later point on a tie), else -1.
int hitPoint(const Curve& curve, const ToScreen& toScreen, ImVec2 mouse, float radius);

// The shown curve's points: the emphasised one larger, the selected one white on a dark border,
// the others dark outlined in `outline`.
void drawPoints(ImDrawList* list, const Curve& curve, const ToScreen& toScreen, int selected, int emphasised,
                ImU32 outline);

// The parameter's label row, with its key button when `keyed`; answers the width left for the
// control. The cursor ends on the line below, at the control's left edge.
float labelRow(GraphEditor& editor, EffectInstance& instance, Param* keyed, const std::string& label,
               const std::string& hint);

// The arrow keys and Delete for a curve graph: true when the graph takes them this frame (then
// keyboard navigation is held off for the next frame).
struct CurveKeys {
  bool remove = false;
  int dx = 0;  // Right minus Left
  int dy = 0;  // Up minus Down
  bool shift = false;
};
CurveKeys readCurveKeys();

// The three hue curves as they stand now (never at a time), tidied; missing ones are empty.
std::array<Curve, kHueCurveCount> hueCurvesOf(const Param& param);

// The histogram of the picture that feeds the node's "Source" input at the frame, counted again
// at once for another node or source, at most every 0.2 s for another frame or picture; reset
// without an input or a renderer. `count` turns a picture into its histogram.
template <typename Histogram, typename Count>
const Histogram* cachedHistogram(HistogramCache<Histogram>& cache, const Graph& graph,
                                 const BackgroundRenderer* background, std::uint32_t node, int frame,
                                 double now, bool keepPicture, const Count& count) {
  const Edge* edge = graph.inputEdge(node, "Source");
  if (!edge || !background) {
    cache = HistogramCache<Histogram>{};
    return nullptr;
  }
  const bool same = cache.node == node && cache.sourceNode == edge->from;
  if (same) {
    if (cache.frame == frame && cache.key == background->pictureKey(edge->from)) return cache.histogram.get();
    if (now - cache.time < 0.2) return cache.histogram.get();
  }
  std::uint64_t key = 0;
  const ImagePtr picture = background->picture(edge->from, frame, &key);
  if (picture && !picture->pixels.empty()) {
    cache = HistogramCache<Histogram>{node,
                                      edge->from,
                                      frame,
                                      key,
                                      now,
                                      std::make_shared<const Histogram>(count(*picture)),
                                      keepPicture ? picture : nullptr};
  } else if (!same) {
    cache = HistogramCache<Histogram>{node, edge->from, -1, 0, -1e9, nullptr, nullptr};
  }
  return cache.histogram.get();
}

}  // namespace nuvrel::editor::curves
