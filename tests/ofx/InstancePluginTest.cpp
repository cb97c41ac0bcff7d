// Plug-ins built as their own library see what an effect instance is given: the project, the
// frames they ask for, and the instance-changed actions in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FolderPluginTest.h"
#include "TestSupport.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

// Tests look up their plug-ins by identifier through the base class and read what those plug-ins
// report from its messages list.
class InstancePluginTest : public ofxtest::FolderPluginTest {
 protected:
  InstancePluginTest() : FolderPluginTest("instances", 3) {}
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
    // The list carries over between cases, so it is emptied for the size check below to count this
    // creation alone.
    messages.clear();
    std::string error;
    auto instance = EffectInstance::create(probe, c.context, &error, &c.project);
    ASSERT_TRUE(instance) << error;
    // The last frame is the duration less one, but never below zero: 48 gives 47, and 0.5 gives 0.
    const double last = c.project.duration - 1 > 0 ? c.project.duration - 1 : 0;
    char expected[256];
    // The width is scaled by the pixel aspect, so the first case expects 1440 x 576 with bounds
    // 0..47. The %g format drops trailing zeros, which makes the rate 25.0 print as 25.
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
  // Two separate one-frame ranges: the neighbours of frame 20 are wanted, but frame 20 itself is
  // not.
  const std::vector<std::pair<double, double>> expected{{19, 19}, {21, 21}};
  EXPECT_EQ(frames.at("Source"), expected);
  const std::vector<std::string> gaps = temporal.hostGaps();
  // The logged line gives the same answer as offsets from the requested frame: 19 is -1 and 21 is
  // +1.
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
  // Drops anything reported during creation, so the list holds just the two change batches.
  messages.clear();
  ASSERT_TRUE(instance->editParam("gain", {kOfxParamTypeDouble, {2}, "", {}}, 3));
  // The repeated name is announced twice and not merged, the unknown one leaves no trace, and a
  // single Begin and End surround them.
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
  // Comparing whole lists checks the order and also that no further message arrived.
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace nuvrel
