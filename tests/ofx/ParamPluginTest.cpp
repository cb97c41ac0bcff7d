// A plug-in built as its own library defines, sets and reads a parameter of every type through
// the suites it fetched from the host: the variadic arguments cross a real module boundary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

struct Expected {
  const char* type;
  const char* name;
  std::vector<double> still;
  std::vector<double> at20;
};

// The values the plug-in sets; what it reads back must be the same.
const std::vector<Expected> kNumeric = {
    {kOfxParamTypeInteger, "int", {7}, {-3}},
    {kOfxParamTypeInteger2D, "int2", {1, 2}, {3, 4}},
    {kOfxParamTypeInteger3D, "int3", {5, 6, 7}, {8, 9, 10}},
    {kOfxParamTypeBoolean, "bool", {1}, {0}},
    {kOfxParamTypeChoice, "choice", {2}, {1}},
    {kOfxParamTypeDouble, "double", {0.25}, {-1.5}},
    {kOfxParamTypeDouble2D, "double2", {0.5, 1.5}, {2.5, 3.5}},
    {kOfxParamTypeDouble3D, "double3", {1, 2, 3}, {4, 5, 6}},
    {kOfxParamTypeRGB, "rgb", {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}},
    {kOfxParamTypeRGBA, "rgba", {0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}},
};

struct ExpectedText {
  const char* type;
  const char* name;
  const char* still;
  const char* at20;
};

const std::vector<ExpectedText> kText = {
    {kOfxParamTypeString, "string", "hello", "world"},
    {kOfxParamTypeStrChoice, "strchoice", "warm", "cold"},
    {kOfxParamTypeCustom, "custom", "a=1", "a=2"},
};

class ParamPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.host = &Host::get().ofxHost;
    registry.scan({ofxtest::bundleFolder() / "params"});
    ASSERT_EQ(registry.plugins.size(), 1u) << ofxtest::joined(registry.errors);
    const PluginInfo& info = registry.plugins[0];
    plugin = std::make_unique<HostedPlugin>(info.plugin, info.binary, info.setHostExported);
    ASSERT_TRUE(plugin->loaded) << plugin->loadError;
    set.owner = &effect;
  }

  PluginRegistry registry;
  std::unique_ptr<HostedPlugin> plugin;
  EffectHandle effect;
  ParamSet set;
};

TEST_F(ParamPluginTest, EveryTypeIsDefinedSetAndReadThroughTheSuites) {
  PropertySet inArgs, outArgs;
  ASSERT_EQ(plugin->callAction("ZelvoTestParamRoundTrip", set.handle(), &inArgs, &outArgs), kOfxStatOK);
  ASSERT_EQ(set.params.size(), 17u);

  for (const Expected& e : kNumeric) {
    SCOPED_TRACE(e.name);
    const Param* p = set.find(e.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, e.type);
    EXPECT_EQ(outArgs.getInt(std::string(e.name) + ".set", 0, -1), kOfxStatOK);
    EXPECT_EQ(outArgs.getInt(std::string(e.name) + ".get", 0, -1), kOfxStatOK);
    EXPECT_EQ(outArgs.getDoubles(e.name), e.still);
    EXPECT_EQ(outArgs.getDoubles(std::string(e.name) + "@20"), e.at20);
    // The host kept the still value and put the timed one into a key.
    EXPECT_EQ(p->values, e.still);
    ASSERT_EQ(p->keys.size(), 1u);
    EXPECT_EQ(p->keys.begin()->first, 20.0);
    EXPECT_EQ(p->keys.begin()->second, e.at20);
  }
  for (const ExpectedText& e : kText) {
    SCOPED_TRACE(e.name);
    const Param* p = set.find(e.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(outArgs.getInt(std::string(e.name) + ".get", 0, -1), kOfxStatOK);
    EXPECT_EQ(outArgs.getString(e.name, 0, ""), e.still);
    // Text does not animate: the value set "at" 20 is the text at every time.
    EXPECT_EQ(outArgs.getString(std::string(e.name) + "@20", 0, ""), e.at20);
    EXPECT_EQ(p->text, e.at20);
    EXPECT_TRUE(p->keys.empty());
  }
  for (const char* type : {kOfxParamTypeGroup, kOfxParamTypePage, kOfxParamTypePushButton, "curves"}) {
    SCOPED_TRACE(type);
    EXPECT_NE(set.find(type), nullptr);
    EXPECT_EQ(outArgs.getInt(std::string(type) + ".set", 0, -1), kOfxStatErrBadHandle);
    EXPECT_EQ(outArgs.getInt(std::string(type) + ".get", 0, -1), kOfxStatErrBadHandle);
  }
  // Two points added out of order on the second curve; the straight line through them at 0.5.
  EXPECT_EQ(outArgs.getDoubles("curves"), (std::vector<double>{2, 0, 0, 0.5}));
  const Param* curves = set.find("curves");
  ASSERT_EQ(curves->curves.size(), 2u);
  EXPECT_TRUE(curves->curves[0].empty());
  EXPECT_EQ(curves->curves[1], (ParamCurve{{0, 0}, {1, 1}}));
}

}  // namespace
}  // namespace nuvrel
