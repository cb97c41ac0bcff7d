#pragma once

// Shared by the graph renderer's tests: a catalog of the test plug-ins, a renderer over it, graphs
// built node by node, source pictures that tell their frame apart, and a cache that records.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../ofx/TestSupport.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel::rendertest {

inline const ProjectSettings kProject{8, 6, 1.0, 24.0, 100.0};

inline ParamValue number(double v) { return ParamValue{"OfxParamTypeDouble", {v}, "", {}}; }
inline ParamValue text(const std::string& t) { return ParamValue{"OfxParamTypeString", {}, t, {}}; }

// A picture of the project's size, opaque, whose colour values differ per pixel and per frame.
inline ImagePtr sourceAt(double time) {
  auto p = std::make_shared<ImageBuffer>(kProject.width, kProject.height);
  for (std::size_t i = 0; i < p->pixels.size(); ++i)
    p->pixels[i] = i % 4 == 3 ? 1.0f : float(i % 13) / 16.0f + float(time) / 64.0f;
  return p;
}

// Colour times `factor`, alpha kept.
inline std::vector<float> scaled(const ImageBuffer& in, float factor) {
  std::vector<float> out = in.pixels;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % 4 != 3) out[i] *= factor;
  return out;
}

class GraphBuilder {
 public:
  std::uint32_t input(const std::string& name = "Source") {
    Node n;
    n.kind = NodeKind::Input;
    n.name = name;
    return add(std::move(n));
  }
  std::uint32_t output() {
    Node n;
    n.kind = NodeKind::Output;
    n.name = "Output";
    return add(std::move(n));
  }
  std::uint32_t effect(const std::string& plugin, int major = 1, int minor = 0, ParamMap params = {},
                       const std::string& label = "") {
    Node n;
    n.kind = NodeKind::Effect;
    n.plugin = PluginRef{plugin.find('.') == std::string::npos ? "com.zelvo.test." + plugin : plugin, major,
                         minor, label, "Tests"};
    n.params = std::move(params);
    return add(std::move(n));
  }
  // Edges go in as they are: no check, so that cycles can be built too.
  GraphBuilder& feed(std::uint32_t from, std::uint32_t to, const std::string& clip = "Source") {
    graph.edges.push_back({from, to, clip});
    return *this;
  }
  // Each node feeds the next on "Source".
  GraphBuilder& chain(const std::vector<std::uint32_t>& nodes) {
    for (std::size_t i = 1; i < nodes.size(); ++i) feed(nodes[i - 1], nodes[i]);
    return *this;
  }
  Node& node(std::uint32_t id) { return *graph.findNode(id); }

  Graph graph;

 private:
  std::uint32_t add(Node n) {
    n.id = graph.nextId++;
    graph.nodes.push_back(std::move(n));
    return graph.nodes.back().id;
  }
};

// Records every picture offered and answers `find` from a map the test fills.
class RecordingCache : public GraphRenderer::Cache {
 public:
  ImagePtr find(std::uint32_t node, double time) override {
    auto it = known.find({node, time});
    return it == known.end() ? nullptr : it->second;
  }
  void store(std::uint32_t node, double time, ImagePtr picture) override {
    ++stored[{node, time}];
    last[{node, time}] = std::move(picture);
  }
  std::map<std::pair<std::uint32_t, double>, ImagePtr> known;
  std::map<std::pair<std::uint32_t, double>, int> stored;
  std::map<std::pair<std::uint32_t, double>, ImagePtr> last;
};

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog.scan(folders());
    ASSERT_FALSE(catalog.plugins.empty()) << ofxtest::joined(catalog.errors);
    renderer = std::make_unique<GraphRenderer>(catalog);
    renderer->setProject(kProject);
    // Whether a machine has an OpenCL device must not change what a test renders on.
    renderer->setComputeAllowed(false);
  }
  void TearDown() override {
    renderer.reset();
    gpu::overrideGpu(nullptr);
  }
  virtual std::vector<ofxtest::fs::path> folders() const { return {ofxtest::bundleFolder() / "graph"}; }

  // Renders with sourceAt as the fetch of every input, counting the frames fetched.
  ImagePtr renderCounting(double time, std::string* error = nullptr, std::uint32_t node = 0) {
    return renderer->render(
        time,
        [this](const std::string&, double at) {
          ++fetched[at];
          return sourceAt(at);
        },
        error, node);
  }

  PluginCatalog catalog;
  std::unique_ptr<GraphRenderer> renderer;
  std::map<double, int> fetched;
};

}  // namespace nuvrel::rendertest
