// Every change the editor makes to a node's settings, and the values new nodes start with.

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/inspector/ParamValues.h"

namespace nuvrel::editor {

namespace detail {

std::string text(const EffectInstance& instance, const std::string& name) {
  if (!instance.handle) return {};
  const Param* param = instance.handle->paramSet.find(name);
  return param ? param->text() : std::string();
}

std::vector<double> values(const EffectInstance& instance, const std::string& name, double time) {
  if (!instance.handle) return {};
  const Param* param = instance.handle->paramSet.find(name);
  return param ? param->valueAt(time) : std::vector<double>();
}

}  // namespace detail

// The node reaches the graph only through the capture: every instance's values are copied back,
// so the graph, the history and the viewers see what the instances hold.
void GraphEditor::setParam(const Node&, EffectInstance& instance, const std::string& name,
                           const ParamValue& value) {
  instance.editParam(name, value, double(currentFrame));
  renderer.captureParams(graph);
  previewDirty = true;
}

void GraphEditor::applyNewNodeValues(std::uint32_t nodeId) {
  EffectInstance* instance = renderer.instance(nodeId);
  if (instance == nullptr || graph.findNode(nodeId) == nullptr || !instance->handle) return;
  // Gathered first and applied after: an edit may make the plug-in change its other settings.
  std::vector<std::pair<std::string, ParamValue>> wanted;
  for (const auto& param : instance->handle->paramSet.params)
    if (std::optional<ParamValue> value = newNodeValue(*param))
      wanted.emplace_back(param->name, std::move(*value));
  if (wanted.empty()) return;
  for (const auto& [name, value] : wanted) instance->editParam(name, value, double(currentFrame));
  renderer.captureParams(graph);
  previewDirty = true;
}

}  // namespace nuvrel::editor
