// Plug-ins built as their own library see what an effect instance is given: the project, the
// frames they ask for, and the instance-changed actions in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

class InstancePluginTest : public testing::Test {
 protected:
  void SetUp() override {
    registry.host = &Host::get().ofxHost;
    registry.scan({ofxtest::bundleFolder() / "instances"});
    ASSERT_EQ(registry.plugins.size(), 3u) << ofxtest::joined(registry.errors);
    Host::get().setMessageHandler([this](const std::string&, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(text);
    });
  }
  void TearDown() override { Host::get().setMessageHandler(nullptr); }

  HostedPlugin& plugin(const std::string& id) {
    for (const PluginInfo& info : registry.plugins)
      if (info.identifier == id) {
        plugins.push_back(std::make_unique<HostedPlugin>(info.plugin, info.binary, info.setHostExported));
        EXPECT_TRUE(plugins.back()->loaded) << plugins.back()->loadError;
        return *plugins.back();
      }
    ADD_FAILURE() << "no plug-in " << id;
    throw std::runtime_error("missing plug-in");
  }

  PluginRegistry registry;
  std::vector<std::unique_ptr<HostedPlugin>> plugins;
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(InstancePluginTest, TheProjectReachesThePlugIn) {
  struct Case {
    const char* context;
    ProjectSettings project;
  };
  const Case cases[] = {
      {kOfxImageEffectContextFilter, {720, 576, 2.0, 25.0, 48.0}},
      {kOfxImageEffectContextGeneral, {1920, 1080, 1.0, 23.976, 0.5}},
  };
  HostedPlugin& probe = plugin("com.zelvo.test.ProjectProbe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    messages.clear();
    std::string error;
    auto instance = EffectInstance::create(probe, c.context, &error, &c.project);
    ASSERT_TRUE(instance) << error;
    const double last = c.project.duration - 1 > 0 ? c.project.duration - 1 : 0;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Probe: project %g x %g par %g rate %g duration %g bounds %g..%g",
                  c.project.width * c.project.pixelAspect, double(c.project.height), c.project.pixelAspect,
                  c.project.frameRate, c.project.duration, 0.0, last);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], expected);
  }
}

TEST_F(InstancePluginTest, ATemporalPlugInsFramesAreReported) {
  HostedPlugin& temporal = plugin("com.zelvo.test.Temporal");
  std::string error;
  auto instance = EffectInstance::create(temporal, kOfxImageEffectContextFilter, &error);
  ASSERT_TRUE(instance) << error;
  const FramesNeeded frames = instance->framesNeeded(20);
  const std::vector<std::pair<double, double>> expected{{19, 19}, {21, 21}};
  EXPECT_EQ(frames.at("Source"), expected);
  const std::vector<std::string> gaps = temporal.hostGaps();
  EXPECT_NE(std::find(gaps.begin(), gaps.end(),
                      "[GetFramesNeeded] answered Source -1..-1, +1..+1 (first at frame 20)"),
            gaps.end())
      << ofxtest::joined(gaps);
}

TEST_F(InstancePluginTest, InstanceChangedActionsArriveInOrder) {
  HostedPlugin& order = plugin("com.zelvo.test.ChangeOrder");
  std::string error;
  auto instance = EffectInstance::create(order, kOfxImageEffectContextFilter, &error);
  ASSERT_TRUE(instance) << error;
  messages.clear();
  ASSERT_TRUE(instance->editParam("gain", {kOfxParamTypeDouble, {2}, "", {}}, 3));
  instance->paramsChanged({"gain", "missing", "gain"}, 8);
  const std::vector<std::string> expected{
      "Probe: Begin (OfxChangeUserEdited)",
      "Probe: Changed gain at 3 (OfxChangeUserEdited)",
      "Probe: End (OfxChangeUserEdited)",
      "Probe: Begin (OfxChangeUserEdited)",
      "Probe: Changed gain at 8 (OfxChangeUserEdited)",
      "Probe: Changed gain at 8 (OfxChangeUserEdited)",
      "Probe: End (OfxChangeUserEdited)",
  };
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace nuvrel
