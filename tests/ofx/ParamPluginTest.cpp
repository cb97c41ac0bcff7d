// A plug-in built as its own library defines, sets and reads a parameter of every type through
// the suites it fetched from the host: the variadic arguments cross a real module boundary.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
    plugin = std::make_unique<HostedPlugin>(registry.recordOf(info), info.binary, info.setHostExported);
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
    EXPECT_EQ(p->values(), e.still);
    ASSERT_EQ(p->keys().size(), 1u);
    EXPECT_EQ(p->keys().begin()->first, 20.0);
    EXPECT_EQ(p->keys().begin()->second, e.at20);
  }
  for (const ExpectedText& e : kText) {
    SCOPED_TRACE(e.name);
    const Param* p = set.find(e.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(outArgs.getInt(std::string(e.name) + ".get", 0, -1), kOfxStatOK);
    EXPECT_EQ(outArgs.getString(e.name, 0, ""), e.still);
    // Text does not animate: the value set "at" 20 is the text at every time.
    EXPECT_EQ(outArgs.getString(std::string(e.name) + "@20", 0, ""), e.at20);
    EXPECT_EQ(p->text(), e.at20);
    EXPECT_TRUE(p->keys().empty());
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
  ASSERT_EQ(curves->curves().size(), 2u);
  EXPECT_TRUE(curves->curves()[0].empty());
  EXPECT_EQ(curves->curves()[1], (ParamCurve{{0, 0}, {1, 1}}));
}

// Numbers towards the ends of the doubles, read through the suites by a plug-in: an answer that is
// a finite number comes with OK, one past the largest double with Failed and nothing written;
// never an infinity or a NaN with OK. The expected numbers are worked out by hand.
TEST_F(ParamPluginTest, AnswersAtTheEndsOfTheDoublesAreFiniteOrFailed) {
  PropertySet inArgs, outArgs;
  ASSERT_EQ(plugin->callAction("ZelvoTestParamExtremes", set.handle(), &inArgs, &outArgs), kOfxStatOK);
  const double max = std::numeric_limits<double>::max();
  const struct {
    const char* read;
    OfxStatus status;
    double value;  // -1: nothing written
  } cases[] = {
      // 2 across 2 x max is 4 x max: past the doubles.
      {"integral of 2 over all doubles", kOfxStatFailed, -1},
      {"integral of 0 over all doubles", kOfxStatOK, 0},
      {"integral of 1e-300 over all doubles", kOfxStatOK, 1e-300 * 2 * max},
      // Halfway between -max and max.
      {"value between the ends at 5", kOfxStatOK, 0},
      // 2 x max over 10 frames.
      {"slope between the ends at 5", kOfxStatOK, 0.2 * max},
      // 2 x max over a thousandth of a frame.
      {"slope between the ends a thousandth apart", kOfxStatFailed, -1},
      // Just past (0.5, max) the curve is still max: its slope there is about -2.
      {"curve through (0.5, max) and (max, -max) at 1", kOfxStatOK, max},
      // The monotone cubic at a quarter: tangents 2 x max, 0 and -2 x max, s = 0.5 on the first half.
      {"curve through (0, 0), (0.5, max), (1, 0) at 0.25", kOfxStatOK, 0.625 * max},
      // A rise of 1 across the smallest double has a slope past the doubles.
      {"curve rising 1 within the smallest double, at 0.5", kOfxStatFailed, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(outArgs.getInt(std::string(c.read) + ".status", 0, -99), c.status);
    const double read = outArgs.getDouble(c.read, 0, -99);
    EXPECT_TRUE(std::isfinite(read)) << read;
    // The times between keys are rounded (5.001 is no double): a relative error of 1e-9 stays.
    EXPECT_NEAR(read, c.value, std::fabs(c.value) * 1e-9);
  }
}

}  // namespace
}  // namespace nuvrel
