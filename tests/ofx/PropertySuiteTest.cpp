#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

using ofxtest::FakePlugin;
using Type = PropertySet::Type;

// A plug-in of the test program in whose describe action the suite calls run, so that what the
// suite files as host gaps lands on it.
class PropertySuiteTest : public ::testing::Test {
 protected:
  PropertySuiteTest()
      : fake_("com.zelvo.test.suite", 1, 0, [](auto...) { return kOfxStatOK; }),
        plugin_(&fake_.record, {}, false),
        gapsBefore_(plugin_.hostGaps().size()) {}

  std::vector<std::string> newGaps() const {
    std::vector<std::string> all = plugin_.hostGaps();
    return {all.begin() + std::ptrdiff_t(gapsBefore_), all.end()};
  }

  const OfxPropertySuiteV1& suite = *suites::property();
  PropertySet set;
  OfxPropertySetHandle h = set.handle();
  FakePlugin fake_;
  HostedPlugin plugin_;
  std::size_t gapsBefore_;
  HostedPlugin::ActionScope scope_{&plugin_, kOfxActionDescribe};
};

TEST_F(PropertySuiteTest, TheTableHoldsTheEntriesInTheStandardOrder) {
  // A plug-in calls by position: check each slot by what it does, not by its name.
  ASSERT_EQ(suite.propSetInt(h, "i", 0, 4), kOfxStatOK);
  int i = 0;
  ASSERT_EQ(suite.propGetInt(h, "i", 0, &i), kOfxStatOK);
  EXPECT_EQ(i, 4);
  ASSERT_EQ(suite.propSetDouble(h, "d", 0, 1.25), kOfxStatOK);
  EXPECT_EQ(set.find("d")->type, Type::Double);
  ASSERT_EQ(suite.propSetString(h, "s", 0, "x"), kOfxStatOK);
  EXPECT_EQ(set.find("s")->type, Type::String);
  ASSERT_EQ(suite.propSetPointer(h, "p", 0, &i), kOfxStatOK);
  EXPECT_EQ(set.find("p")->type, Type::Pointer);
  const int ints[2] = {1, 2};
  const double doubles[2] = {0.5, 1.5};
  const char* strings[2] = {"a", "b"};
  void* pointers[2] = {&i, nullptr};
  EXPECT_EQ(suite.propSetIntN(h, "in", 2, ints), kOfxStatOK);
  EXPECT_EQ(suite.propSetDoubleN(h, "dn", 2, doubles), kOfxStatOK);
  EXPECT_EQ(suite.propSetStringN(h, "sn", 2, strings), kOfxStatOK);
  EXPECT_EQ(suite.propSetPointerN(h, "pn", 2, pointers), kOfxStatOK);
  int intsOut[2] = {};
  double doublesOut[2] = {};
  char* stringsOut[2] = {};
  void* pointersOut[2] = {};
  EXPECT_EQ(suite.propGetIntN(h, "in", 2, intsOut), kOfxStatOK);
  EXPECT_EQ(suite.propGetDoubleN(h, "dn", 2, doublesOut), kOfxStatOK);
  EXPECT_EQ(suite.propGetStringN(h, "sn", 2, stringsOut), kOfxStatOK);
  EXPECT_EQ(suite.propGetPointerN(h, "pn", 2, pointersOut), kOfxStatOK);
  EXPECT_EQ(intsOut[1], 2);
  EXPECT_EQ(doublesOut[1], 1.5);
  EXPECT_STREQ(stringsOut[1], "b");
  EXPECT_EQ(pointersOut[0], &i);
  double d = 0;
  char* s = nullptr;
  void* p = nullptr;
  EXPECT_EQ(suite.propGetDouble(h, "d", 0, &d), kOfxStatOK);
  EXPECT_EQ(suite.propGetString(h, "s", 0, &s), kOfxStatOK);
  EXPECT_EQ(suite.propGetPointer(h, "p", 0, &p), kOfxStatOK);
  EXPECT_EQ(d, 1.25);
  EXPECT_STREQ(s, "x");
  EXPECT_EQ(p, &i);
  EXPECT_EQ(suite.propReset(h, "d"), kOfxStatOK);
  EXPECT_EQ(set.getDouble("d", 0, 0), 1.25);  // reset keeps the values
  int count = -1;
  EXPECT_EQ(suite.propGetDimension(h, "sn", &count), kOfxStatOK);
  EXPECT_EQ(count, 2);
}

TEST_F(PropertySuiteTest, SingleSettersGrowConvertAndRefuseBadArguments) {
  EXPECT_EQ(suite.propSetInt(h, "grow", 3, 9), kOfxStatOK);
  EXPECT_EQ(set.find("grow")->ints, (std::vector<std::int32_t>{0, 0, 0, 9}));

  set.setInts("mixed", {1, 2});
  EXPECT_EQ(suite.propSetDouble(h, "mixed", 0, 0.5), kOfxStatOK);
  EXPECT_EQ(set.find("mixed")->doubles, (std::vector<double>{0.5, 2.0}));

  EXPECT_EQ(suite.propSetString(h, "nullText", 0, nullptr), kOfxStatOK);
  EXPECT_EQ(set.getString("nullText", 0, "x"), "");

  EXPECT_EQ(suite.propSetInt(h, "neg", -1, 1), kOfxStatErrBadIndex);
  EXPECT_EQ(suite.propSetInt(nullptr, "x", 0, 1), kOfxStatErrBadHandle);
  EXPECT_EQ(suite.propSetInt(h, nullptr, 0, 1), kOfxStatErrBadHandle);
  EffectHandle effect;
  EXPECT_EQ(suite.propSetInt(reinterpret_cast<OfxPropertySetHandle>(&effect), "x", 0, 1),
            kOfxStatErrBadHandle);
}

TEST_F(PropertySuiteTest, ArraySettersOverwriteThePrefixAndKeepTheRest) {
  set.setInts("four", {1, 2, 3, 4});
  const int two[2] = {8, 9};
  EXPECT_EQ(suite.propSetIntN(h, "four", 2, two), kOfxStatOK);
  EXPECT_EQ(set.find("four")->ints, (std::vector<std::int32_t>{8, 9, 3, 4}));

  EXPECT_EQ(suite.propSetStringN(h, "s", 1, nullptr), kOfxStatErrValue);
  EXPECT_EQ(suite.propSetIntN(h, "s", -1, two), kOfxStatErrValue);
  set.setStrings("kept", {"a"});
  EXPECT_EQ(suite.propSetStringN(h, "kept", 0, nullptr), kOfxStatOK);
  EXPECT_EQ(set.getStrings("kept"), std::vector<std::string>{"a"});
  set.setInts("converted", {1});
  EXPECT_EQ(suite.propSetStringN(h, "converted", 0, nullptr), kOfxStatOK);
  EXPECT_EQ(set.find("converted")->type, Type::String);
  EXPECT_EQ(set.dimension("converted"), 0);

  const char* withNull[2] = {"a", nullptr};
  EXPECT_EQ(suite.propSetStringN(h, "nulls", 2, withNull), kOfxStatOK);
  EXPECT_EQ(set.getStrings("nulls"), (std::vector<std::string>{"a", ""}));
}

TEST_F(PropertySuiteTest, GettersConvertAsAPlugInMayExpectAndFileWhatFails) {
  set.setStrings("flags", {"true", "false", "True"});
  set.setDoubles("real", {-2.7});
  set.setInts("whole", {7});
  set.setPointers("ptr", {nullptr});

  int i = -1;
  EXPECT_EQ(suite.propGetInt(h, "flags", 0, &i), kOfxStatOK);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(suite.propGetInt(h, "flags", 1, &i), kOfxStatOK);
  EXPECT_EQ(i, 0);
  i = 42;
  EXPECT_EQ(suite.propGetInt(h, "flags", 2, &i), kOfxStatErrValue);
  EXPECT_EQ(i, 42);  // untouched on failure
  EXPECT_EQ(suite.propGetInt(h, "real", 0, &i), kOfxStatOK);
  EXPECT_EQ(i, -2);
  double d = 0;
  EXPECT_EQ(suite.propGetDouble(h, "whole", 0, &d), kOfxStatOK);
  EXPECT_EQ(d, 7.0);
  char* s = nullptr;
  EXPECT_EQ(suite.propGetString(h, "whole", 0, &s), kOfxStatErrValue);
  void* p = &d;
  EXPECT_EQ(suite.propGetPointer(h, "whole", 0, &p), kOfxStatErrValue);
  EXPECT_EQ(suite.propGetInt(h, "ptr", 0, &i), kOfxStatErrValue);
  EXPECT_EQ(suite.propGetInt(h, "missing", 0, &i), kOfxStatErrUnknown);
  EXPECT_EQ(suite.propGetInt(h, "whole", 1, &i), kOfxStatErrBadIndex);
  EXPECT_EQ(suite.propGetInt(h, "whole", 0, nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(suite.propGetInt(nullptr, "whole", 0, &i), kOfxStatErrBadHandle);

  std::vector<std::string> expected = {
      "[Describe] property flags: read with the wrong type",
      "[Describe] property whole: read with the wrong type",
      "[Describe] property ptr: read with the wrong type",
      "[Describe] property missing",
      "[Describe] property whole[1]: bad index (has 1)",
  };
  EXPECT_EQ(newGaps(), expected);
}

TEST_F(PropertySuiteTest, ArrayGettersStopAtTheFirstFailureWithTheValuesBeforeItWritten) {
  set.setInts("pair", {4, 5});
  int out[3] = {-1, -1, -1};
  EXPECT_EQ(suite.propGetIntN(h, "pair", 3, out), kOfxStatErrBadIndex);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], -1);
  EXPECT_EQ(newGaps(), std::vector<std::string>{"[Describe] property pair[2]: bad index (has 2)"});
  EXPECT_EQ(suite.propGetIntN(h, "pair", 0, nullptr), kOfxStatOK);
  EXPECT_EQ(suite.propGetIntN(h, "pair", 1, nullptr), kOfxStatErrBadHandle);
}

TEST_F(PropertySuiteTest, StringsPointAtTheStoredCharacters) {
  set.setString("name", "stored");
  char* s = nullptr;
  ASSERT_EQ(suite.propGetString(h, "name", 0, &s), kOfxStatOK);
  EXPECT_EQ(s, set.find("name")->strings[0].c_str());
}

TEST_F(PropertySuiteTest, DimensionOfAnUndeclaredNameIsZeroExceptOnTheHostDescriptor) {
  int count = -1;
  EXPECT_EQ(suite.propGetDimension(h, "undeclared", &count), kOfxStatOK);
  EXPECT_EQ(count, 0);
  count = -1;
  OfxPropertySetHandle host = Host::get().descriptor.handle();
  EXPECT_EQ(suite.propGetDimension(host, "OfxNoSuchHostProperty", &count), kOfxStatErrUnknown);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(suite.propGetDimension(h, "undeclared", nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(suite.propReset(h, "undeclared"), kOfxStatErrUnknown);
  EXPECT_EQ(suite.propReset(nullptr, "undeclared"), kOfxStatErrBadHandle);
  std::vector<std::string> expected = {
      "[Describe] dimension of undeclared undeclared (answered 0)",
      "[Describe] property OfxNoSuchHostProperty (dimension)",
  };
  EXPECT_EQ(newGaps(), expected);
}

TEST_F(PropertySuiteTest, ReadsOfTheHostDescriptorAreNotedWithTheirValues) {
  OfxPropertySetHandle host = Host::get().descriptor.handle();
  int api[2] = {};
  ASSERT_EQ(suite.propGetIntN(host, kOfxPropAPIVersion, 2, api), kOfxStatOK);
  EXPECT_EQ(api[0], 1);
  EXPECT_EQ(api[1], 5);
  char* name = nullptr;
  ASSERT_EQ(suite.propGetString(host, kOfxPropName, 0, &name), kOfxStatOK);
  void* os = &name;
  ASSERT_EQ(suite.propGetPointer(host, kOfxPropHostOSHandle, 0, &os), kOfxStatOK);
  EXPECT_EQ(os, nullptr);
  std::vector<std::string> expected = {
      "[Describe] read host OfxPropAPIVersion = 1,5",
      "[Describe] read host OfxPropName = \"com.nuvrel.host\"",
      "[Describe] read host OfxPropHostOSHandle = ptr",
  };
  EXPECT_EQ(newGaps(), expected);
}

TEST(PropertySuiteOutsideActions, FilesNothingWhenNoPlugInActionRuns) {
  PropertySet set;
  int i = 0;
  EXPECT_EQ(suites::property()->propGetInt(set.handle(), "missing", 0, &i), kOfxStatErrUnknown);
  EXPECT_EQ(HostedPlugin::current(), nullptr);
}

}  // namespace
}  // namespace nuvrel
