#pragma once

// An editor over Input -> one built-in node -> Output with that node selected and its picture in
// viewer 1, and a user's mouse over the viewer: where frame pixels are on screen, drags and clicks.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EditorFixture.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor::testing {

class OverlayFixture : public EditorFixture {
 public:
  // Opens the editor over Input -> `pluginId` -> Output and selects the node.
  std::uint32_t openWithNode(const std::string& pluginId, int startFrame = 0) {
    Graph graph = Graph::makeFilterGraph();
    Node node;
    node.kind = NodeKind::Effect;
    node.plugin.id = pluginId;
    for (const PluginInfo& info : builtinCatalog().plugins)
      if (info.identifier == pluginId) {
        node.plugin.major = info.versionMajor;
        node.plugin.minor = info.versionMinor;
      }
    node.plugin.label = node.name = pluginId.substr(pluginId.rfind('.') + 1);
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    nodeId = graph.insertAfter(input, node);
    open(graph, startFrame);
    editor->pendingSelect = nodeId;
    editor->selectedNode = nodeId;
    return nodeId;
  }

  // UI frames of the editor, each followed by `extra` (a panel under test drawn beside it).
  void frames(int count = 1) {
    ui.frames(count, [this] {
      editor->draw(textures);
      if (extra) extra();
    });
  }

  // Clicks a named item as `frames` draws it; false when it was not drawn.
  bool clickNamed(const std::string& name) {
    ImVec2 centre;
    if (!uiPosition(editor->uiPositions, name, centre)) return false;
    ui.mouseMove(centre);
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    ui.mouseButton(0, false);
    frames(1);
    return true;
  }

  EffectInstance& instance() { return *editor->renderer.instance(nodeId); }
  Param& param(const std::string& name) { return *instance().handle->paramSet.find(name); }
  std::vector<double> valuesOf(const std::string& name) {
    return param(name).valueAt(double(editor->currentFrame));
  }
  void setValues(const std::string& name, const std::string& type, std::vector<double> values) {
    editor->setParam(*editor->graph.findNode(nodeId), instance(), name,
                     ParamValue{type, std::move(values), {}, {}});
  }

  // Frames until viewer 1 shows the picture it wants, drawn where the overlays will map it.
  bool waitForViewer(double seconds = kPictureWaitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      const ViewerSlot& slot = editor->viewerSlots[0];
      if (slot.picture && slot.shown == slot.wanted && slot.texture != 0 && !slot.needsUpload &&
          slot.imageMax.x > slot.imageMin.x)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Frame pixels of the project to the screen point where viewer 1 shows them, worked out from the
  // picture rectangle alone.
  ImVec2 screenOf(double x, double y) const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    const ProjectSettings& p = editor->renderer.project();
    return ImVec2(float(slot.imageMin.x + x / p.width * (slot.imageMax.x - slot.imageMin.x)),
                  float(slot.imageMax.y - y / p.height * (slot.imageMax.y - slot.imageMin.y)));
  }
  Vec2 frameOf(ImVec2 s) const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    const ProjectSettings& p = editor->renderer.project();
    return {(s.x - slot.imageMin.x) / double(slot.imageMax.x - slot.imageMin.x) * p.width,
            (slot.imageMax.y - s.y) / double(slot.imageMax.y - slot.imageMin.y) * p.height};
  }
  // Screen points per frame pixel, across and down.
  double pointsPerPixelX() const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    return (slot.imageMax.x - slot.imageMin.x) / double(editor->renderer.project().width);
  }
  double pointsPerPixelY() const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    return (slot.imageMax.y - slot.imageMin.y) / double(editor->renderer.project().height);
  }

  // Presses at `from`, moves in `steps` even steps to `to` and releases there. A mouse is at whole
  // points (ImGui floors its position): the press is at `from` floored and the movement is `to -
  // from` rounded, kept in `lastMove`.
  void drag(ImVec2 from, ImVec2 to, int steps = 4) {
    const ImVec2 start(std::floor(from.x), std::floor(from.y));
    lastMove = ImVec2(std::round(to.x - from.x), std::round(to.y - from.y));
    ui.mouseMove(start);
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    for (int i = 1; i <= steps; ++i) {
      ui.mouseMove(ImVec2(start.x + std::round(lastMove.x * float(i) / float(steps)),
                          start.y + std::round(lastMove.y * float(i) / float(steps))));
      frames(1);
    }
    ui.mouseButton(0, false);
    frames(1);
  }

  // Presses at `from`, then moves through each point, one frame each, and releases at the last.
  void dragThrough(ImVec2 from, const std::vector<ImVec2>& path) {
    ui.mouseMove(from);
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    for (const ImVec2 p : path) {
      ui.mouseMove(p);
      frames(1);
    }
    ui.mouseButton(0, false);
    frames(1);
  }

  // The node's output at the current frame, rendered now by the editor's own renderer.
  ImagePtr renderNode() {
    return editor->renderer.render(
        double(editor->currentFrame),
        [this](const std::string& input, double time) { return source.inputFrame(input, int(time)); },
        nullptr, nodeId);
  }

  std::uint32_t nodeId = 0;
  std::function<void()> extra;
  ImVec2 lastMove{0.0f, 0.0f};
};

}  // namespace nuvrel::editor::testing
