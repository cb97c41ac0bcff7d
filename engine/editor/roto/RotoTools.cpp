// The roto operations the overlay, the panel and the keyframe tools share: finding the instance
// that holds a node's shape, writing the shape, deleting points, presets, and the mask switch.

#include <imgui.h>

#include <algorithm>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/roto/RotoGeometry.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kShapeParam = "qmRotoShape";

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

ParamValue textValue(std::string text) { return ParamValue{"OfxParamTypeString", {}, std::move(text), {}}; }

RotoShape shapeIn(const EffectInstance& instance) {
  return decodeRotoShape(detail::paramText(instance, kShapeParam));
}

}  // namespace

EffectInstance* GraphEditor::rotoInstance(std::uint32_t nodeId) {
  const Node* node = graph.findNode(nodeId);
  if (!node || !isEffect(*node)) return nullptr;
  if (node->plugin.id == kRotoNodeId) return renderer.instance(nodeId);
  return Graph::maskOn(*node) ? renderer.maskInstance(nodeId) : nullptr;
}

bool GraphEditor::hasRotoShape(const Node& node) {
  if (!isEffect(node) || (node.plugin.id != kRotoNodeId && !Graph::maskOn(node))) return false;
  EffectInstance* instance = rotoInstance(node.id);
  if (!instance) return false;
  const RotoShape shape = shapeIn(*instance);
  return !shape.keys.empty() && shape.keys.front().second.size() >= 3;
}

void GraphEditor::setRotoShape(const Node& node, EffectInstance& instance, const RotoShape& shape) {
  setParam(node, instance, kShapeParam, textValue(encodeRotoShape(shape)));
}

void GraphEditor::clearRotoSelection() {
  roto.selection.points.clear();
  roto.selection.boxShown = false;
  roto.lasso = RotoLasso{};
}

void GraphEditor::deleteRotoPoints(const Node& node, EffectInstance& instance, int index) {
  RotoShape shape = shapeIn(instance);
  std::vector<unsigned> indices;
  if (roto.selection.node == node.id && !roto.selection.points.empty()) {
    for (const int i : roto.selection.points) indices.push_back(unsigned(i));
  } else if (index >= 0) {
    indices.push_back(unsigned(index));
  }
  if (indices.empty()) return;
  if (shape.removePoints(indices))
    setRotoShape(node, instance, shape);
  else
    setParam(node, instance, kShapeParam, textValue(""));
  clearRotoSelection();
  roto.selection.node = node.id;
  const RotoShape now = shapeIn(instance);
  roto.selection.pointCount = now.keys.empty() ? 0 : now.keys.front().second.size();
  roto.draft = RotoDraft{};
}

void GraphEditor::addRotoPreset(const Node& node, EffectInstance& instance, bool circle) {
  const ProjectSettings& project = renderer.project();
  Matrix3 p, q;
  rotoFrameMotion(graph, node, instance, currentFrame, project.frameRate, p, q);
  const double a = project.pixelAspect > 0.1 && project.pixelAspect < 10.0 ? project.pixelAspect : 1.0;
  const double h = project.height;
  const Vec2 centre{project.width / 2.0, h / 2.0};
  RotoPoints points =
      circle ? rotoEllipse(centre, 0.25 * h / a, 0.25 * h, 16) : rotoRectangle(centre, 0.2 * h / a, 0.2 * h);
  RotoShape shape;
  shape.set(currentFrame, movedPoints(std::move(points), q));
  setRotoShape(node, instance, shape);
  setParam(node, instance, "smoothness", ParamValue{"OfxParamTypeDouble", {circle ? 1.0 : 0.0}, {}, {}});
  clearRotoSelection();
  roto.selection.node = node.id;
  roto.selection.pointCount = shape.keys.front().second.size();
  roto.draft = RotoDraft{};
}

void GraphEditor::setMaskOn(Node& node, bool on) {
  node.params["qmMask:on"] = ParamValue{"OfxParamTypeBoolean", {on ? 1.0 : 0.0}, {}, {}};
  const std::uint32_t id = node.id;
  syncRenderer();
  renderer.captureParams(graph);
  previewDirty = true;
  nodeControls.erase(id);
  if (!on && roto.draft.node == id) roto.draft = RotoDraft{};
}

bool GraphEditor::rotoEditInProgress() const {
  return roto.drag.what != RotoHit::None || roto.lasso.node >= 0 ||
         (!roto.draft.points.empty() && graph.findNode(roto.draft.node) != nullptr);
}

bool GraphEditor::rotoDrawingShape() const {
  return selectedNode != 0 && roto.draft.node == selectedNode && !roto.draft.points.empty();
}

bool GraphEditor::undoRotoDraftPoint() {
  if (!rotoDrawingShape()) return false;
  roto.draft.points.pop_back();
  roto.draft.pulling = -1;
  roto.draft.pullMoved = false;
  return true;
}

void GraphEditor::resetRotoTransientState() {
  roto.draft = RotoDraft{};
  roto.drag = RotoDrag{};
  clearRotoSelection();
  roto.cloud = RotoCloud{};
  roto.contours = RotoContourCache{};
}

void GraphEditor::forgetRotoState(std::uint32_t node) {
  if (roto.draft.node == node) roto.draft = RotoDraft{};
  if (roto.drag.node == std::int64_t(node)) roto.drag = RotoDrag{};
  if (roto.selection.node == node) {
    clearRotoSelection();
    roto.selection.node = 0;
  }
  if (roto.lasso.node == std::int64_t(node)) roto.lasso = RotoLasso{};
  if (roto.cloud.node == node) roto.cloud = RotoCloud{};
  if (roto.contours.node == node) roto.contours = RotoContourCache{};
  nodeControls.erase(node);
  roto.trackGraphOpen.erase(node);
}

}  // namespace nuvrel::editor
