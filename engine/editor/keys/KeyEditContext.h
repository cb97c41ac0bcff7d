#pragma once

#include <cstdint>
#include <functional>

#include "engine/editor/keys/KeyState.h"
#include "engine/model/Graph.h"
#include "engine/model/RotoShape.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel::editor {

// What the key operations read and change of the editor: its graph, the renderer that owns the
// live instances, the key state, the frame and the selection. The editor makes one for each
// operation, so the operations run without a window over any graph and renderer.
struct KeyEditContext {
  KeyEditContext(Graph& g, GraphRenderer& r, KeyState& k) : graph(g), renderer(r), keys(k) {}

  Graph& graph;
  GraphRenderer& renderer;
  KeyState& keys;
  int currentFrame = 0;
  // max(frame count, 1) - 1.
  int lastFrame = 0;
  std::uint32_t selectedNode = 0;
  // The UI clock, stamped on every notice.
  double now = 0.0;
  // Raised by every write so that the viewers render again.
  bool* previewDirty = nullptr;

  // The roto tools' and inspector's operations the keys reach through. Without `rotoInstance` a
  // node's shape is found by the graph's own rule (a Roto node's instance, else its mask instance
  // while the mask is on); without `setRotoShape` a shape is written as an edit of the instance at
  // the current frame; without `showWhenOk` every setting is shown.
  std::function<EffectInstance*(std::uint32_t node)> rotoInstance;
  std::function<void(std::uint32_t node, EffectInstance& instance, const RotoShape& shape)> setRotoShape;
  std::function<bool(const Node& node, EffectInstance& instance, const Param& param)> showWhenOk;

  EffectInstance* rotoInstanceOf(std::uint32_t node) const;
  void writeShape(std::uint32_t node, EffectInstance& instance, const RotoShape& shape) const;
  bool shown(const Node& node, EffectInstance& instance, const Param& param) const {
    return !showWhenOk || showWhenOk(node, instance, param);
  }
  void notice(std::string text) const {
    keys.keyNotice = std::move(text);
    keys.keyNoticeTime = now;
  }
};

}  // namespace nuvrel::editor
