#pragma once

// Shared by the key tests: a renderer holding live instances of the test plug-in that defines one
// parameter of every type, of the built-in Roto node and of a built-in node with a roto mask, and
// the key operations' context over it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/editor/keys/KeyEditContext.h"
#include "engine/editor/keys/KeyWriting.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::editor::testing {

// The test bundles and the built-ins, once for the process: plug-ins stay loaded once described.
inline PluginCatalog& keysCatalog() {
  static PluginCatalog* catalog = [] {
    auto* made = new PluginCatalog;
    made->scan({std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "main"});
    return made;
  }();
  return *catalog;
}

inline ParamValue numbers(std::string type, std::vector<double> values, std::vector<Keyframe> keys = {}) {
  return ParamValue{std::move(type), std::move(values), "", std::move(keys)};
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The text of a shape of `points` corners, keyed at `times` (still when there are none).
inline std::string shapeText(const std::vector<double>& times, int points) {
  RotoShape shape;
  // An ellipse has three points at least; fewer make an outline that is not a shape.
  RotoPoints outline = rotoEllipse({20, 20}, 10, 8, std::max(points, 3));
  outline.resize(std::size_t(points));
  shape.set(0, outline);
  if (!times.empty()) {
    shape.keys.clear();
    shape.animated = true;
    for (double t : times) shape.set(t, outline);
  }
  return encodeRotoShape(shape);
}

class KeysFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = std::make_unique<GraphRenderer>(keysCatalog());
    renderer->setProject(ProjectSettings{64, 36, 1.0, 24.0, 100.0});
    renderer->setComputeAllowed(false);
  }

  std::uint32_t add(const std::string& plugin, ParamMap params = {}) {
    Node node;
    node.kind = NodeKind::Effect;
    node.plugin = PluginRef{plugin, 1, 0, "", ""};
    node.params = std::move(params);
    return graph.addNode(std::move(node));
  }
  std::uint32_t addParamFilter(ParamMap params = {}) {
    return add("com.zelvo.test.ParamFilter", std::move(params));
  }
  // A Roto node whose shape has `points` corners, keyed at `times` (still when there are none).
  std::uint32_t addRoto(std::vector<double> times, int points = 4) {
    return add("com.quenmark.Roto",
               {{"qmRotoShape", ParamValue{"OfxParamTypeString", {}, shapeText(times, points), {}}}});
  }
  // Hands the graph to the renderer, which makes the instances.
  void sync() {
    renderer->setGraph(graph);
    for (const Node& node : graph.nodes) ASSERT_NE(renderer->instance(node.id), nullptr) << node.plugin.id;
  }

  KeyEditContext ctx() {
    KeyEditContext c(graph, *renderer, keys);
    c.currentFrame = frame;
    c.lastFrame = last;
    c.selectedNode = selected;
    c.now = 7.0;
    c.previewDirty = &previewDirty;
    c.setRotoShape = [this](std::uint32_t, EffectInstance& instance, const RotoShape& shape) {
      instance.applyParams(
          {{"qmRotoShape", ParamValue{"OfxParamTypeString", {}, encodeRotoShape(shape), {}}}});
      renderer->captureParams(graph);
      ++shapeWrites;
    };
    return c;
  }

  Param& param(std::uint32_t node, const std::string& name) {
    EffectInstance* instance = renderer->instance(node);
    Param* p = instance ? findParam(*instance, name) : nullptr;
    if (!p) throw std::runtime_error("no parameter " + name);
    return *p;
  }
  // Keys a setting of the live instance, and the graph with it.
  void key(std::uint32_t node, const std::string& name, KeyMap keys, EaseMap eases = {}) {
    setKeys(ctx(), *renderer->instance(node), param(node, name), keys, &eases);
  }
  RotoShape shapeIn(std::uint32_t node) { return decodeRotoShape(param(node, "qmRotoShape").text()); }
  const ParamValue& stored(std::uint32_t node, const std::string& name) {
    return graph.findNode(node)->params.at(name);
  }

  Graph graph;
  std::unique_ptr<GraphRenderer> renderer;
  KeyState keys;
  int frame = 0;
  int last = 99;
  std::uint32_t selected = 0;
  bool previewDirty = false;
  int shapeWrites = 0;
};

}  // namespace nuvrel::editor::testing
