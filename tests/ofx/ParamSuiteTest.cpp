#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel {
namespace {

// Stands in for an effect instance: the suites only ask it for its current time.
struct FakeInstance {
  double time = 0.0;
};

// Undoes the cast made in instanceAt. It holds only while the effect's instance pointer really
// leads to a FakeInstance; a real EffectInstance would be misread.
double fakeInstanceTime(const EffectInstance& instance) {
  return reinterpret_cast<const FakeInstance&>(instance).time;
}

// Holds one effect and the parameter set it owns, both made anew for each test. The suite pointers
// are fetched in SetUp and checked there, so the tests call through them without a null check.
class ParamSuiteTest : public ::testing::Test {
 protected:
  // The owner has to be in place before the first definition, since a new parameter takes over the
  // set's owner.
  void SetUp() override {
    set.owner = &effect;
    suite = suites::parameter();
    curves = suites::parametric();
    ASSERT_NE(suite, nullptr);
    ASSERT_NE(curves, nullptr);
  }
  // The reader is installed outside the fixture and would otherwise go on treating instances as
  // FakeInstance after this test.
  void TearDown() override { setInstanceTimeReader(nullptr); }

  // Defines through the suite without asking for the properties, which may be null, and looks the
  // parameter up by name. The set keeps ownership. Tests hold several of these pointers while
  // defining more parameters, so a definition must not move the earlier ones.
  Param* define(const char* type, const char* name) {
    EXPECT_EQ(suite->paramDefine(set.handle(), type, name, nullptr), kOfxStatOK) << name;
    return set.find(name);
  }
  // Makes the set's effect an instance whose current time is `time`.
  void instanceAt(double time) {
    // Calling this again only moves the time: the suites read it anew through the reader on each
    // call that needs it.
    instance.time = time;
    effect.instance = reinterpret_cast<EffectInstance*>(&instance);
    setInstanceTimeReader(fakeInstanceTime);
  }

  EffectHandle effect;
  ParamSet set;
  FakeInstance instance;
  const OfxParameterSuiteV1* suite = nullptr;
  const OfxParametricParameterSuiteV1* curves = nullptr;
};

TEST(ParamSuites, ServedByNameAtVersionOneOnly) {
  Host& host = Host::get();
  EXPECT_EQ(host.fetchSuite(kOfxParameterSuite, 1), suites::parameter());
  EXPECT_EQ(host.fetchSuite(kOfxParametricParameterSuite, 1), suites::parametric());
  // A version the host does not have gives null, not the nearest one it has.
  EXPECT_EQ(host.fetchSuite(kOfxParameterSuite, 2), nullptr);
  EXPECT_EQ(host.fetchSuite(kOfxParametricParameterSuite, 2), nullptr);
}

TEST_F(ParamSuiteTest, DefineChecksItsArgumentsAndMakesADescribedParameter) {
  PropertySet stray;
  OfxPropertySetHandle props = nullptr;
  EXPECT_EQ(suite->paramDefine(nullptr, kOfxParamTypeDouble, "a", &props), kOfxStatErrBadHandle);
  // The address of a live object of another kind has to be refused like null, so the host must
  // tell from the object itself whether it is a parameter set.
  EXPECT_EQ(
      suite->paramDefine(reinterpret_cast<OfxParamSetHandle>(&effect), kOfxParamTypeDouble, "a", &props),
      kOfxStatErrBadHandle);
  EXPECT_EQ(suite->paramDefine(reinterpret_cast<OfxParamSetHandle>(&stray), kOfxParamTypeDouble, "a", &props),
            kOfxStatErrBadHandle);
  EXPECT_EQ(suite->paramDefine(set.handle(), nullptr, "a", &props), kOfxStatErrBadHandle);
  EXPECT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeDouble, nullptr, &props), kOfxStatErrBadHandle);
  // A type the host does not support is ErrUnknown, which keeps it apart from the bad handle
  // reported for a missing type or name.
  EXPECT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeBytes, "a", &props), kOfxStatErrUnknown);
  // None of the refused calls may leave a half-made parameter in the set.
  EXPECT_TRUE(set.params.empty());

  ASSERT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeDouble, "gain", &props), kOfxStatOK);
  Param* gain = set.find("gain");
  ASSERT_NE(gain, nullptr);
  // The handle returned is that of the parameter's own property set, not of a copy, so what a
  // plug-in writes there reaches the parameter.
  EXPECT_EQ(props, gain->props.handle());
  EXPECT_EQ(gain->owner, &effect);
  EXPECT_EQ(gain->props.getString(kOfxParamPropType, 0, ""), kOfxParamTypeDouble);
  // A taken name is refused even for another type, and the first definition stays as it was.
  EXPECT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeInteger, "gain", nullptr), kOfxStatErrExists);
  EXPECT_EQ(set.params.size(), 1u);
  EXPECT_EQ(set.find("gain")->type, kOfxParamTypeDouble);

  // A declared default is not yet the value.
  gain->props.setDoubles(kOfxParamPropDefault, {3.0});
  // Starts at -1 so that a getter that returned OK without writing would be noticed.
  double v = -1;
  EXPECT_EQ(suite->paramGetValue(gain->handle(), &v), kOfxStatOK);
  EXPECT_EQ(v, 0.0);
}

TEST_F(ParamSuiteTest, HandlesAndPropertySets) {
  Param* p = define(kOfxParamTypeRGB, "tint");
  OfxParamHandle handle = nullptr;
  OfxPropertySetHandle props = nullptr;
  EXPECT_EQ(suite->paramGetHandle(set.handle(), "tint", &handle, &props), kOfxStatOK);
  EXPECT_EQ(handle, p->handle());
  EXPECT_EQ(props, p->props.handle());
  // The property set is an optional answer here; the parameter's handle comes back without it.
  EXPECT_EQ(suite->paramGetHandle(set.handle(), "tint", &handle, nullptr), kOfxStatOK);
  EXPECT_EQ(suite->paramGetHandle(set.handle(), "missing", &handle, nullptr), kOfxStatErrUnknown);
  EXPECT_EQ(suite->paramGetHandle(reinterpret_cast<OfxParamSetHandle>(p), "tint", &handle, nullptr),
            kOfxStatErrBadHandle);

  EXPECT_EQ(suite->paramSetGetPropertySet(set.handle(), &props), kOfxStatOK);
  // A parameter set has no properties of its own to hand out: the plug-in gets those of the effect
  // that owns it.
  EXPECT_EQ(props, effect.props.handle());
  ParamSet orphan;
  // With no owner there are no such properties, and the call fails.
  EXPECT_EQ(suite->paramSetGetPropertySet(orphan.handle(), &props), kOfxStatErrBadHandle);
  EXPECT_EQ(suite->paramGetPropertySet(p->handle(), &props), kOfxStatOK);
  EXPECT_EQ(props, p->props.handle());
  EXPECT_EQ(suite->paramGetPropertySet(p->handle(), nullptr), kOfxStatErrBadHandle);
  // The edit brackets answer OK even for null handles, unlike the entries that read or write a
  // parameter.
  EXPECT_EQ(suite->paramEditBegin(nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(suite->paramEditEnd(nullptr), kOfxStatOK);
}

// Every entry that takes a parameter refuses live objects of the other kinds and null.
TEST_F(ParamSuiteTest, EveryParameterEntryRefusesHandlesOfAnotherKind) {
  Param* real = define(kOfxParamTypeParametric, "curves");
  // Serves as the good end of both paramCopy calls, so that the handle under test is the only
  // reason left to refuse.
  Param* value = define(kOfxParamTypeDouble, "value");
  PropertySet props;
  // The answers go to real variables. A null answer pointer also gives ErrBadHandle in several
  // entries and would hide whether the handle was checked.
  double d = 0;
  int i = 0;
  unsigned u = 0;
  const OfxRangeD range{0, 1};
  using Call = std::function<OfxStatus(OfxParamHandle)>;
  // Each entry is wrapped to take just the handle under test, with its other arguments fixed, so
  // one loop can pair every entry with every stranger.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"paramGetPropertySet",
       [&](OfxParamHandle h) {
         OfxPropertySetHandle out;
         return suite->paramGetPropertySet(h, &out);
       }},
      {"paramGetValue", [&](OfxParamHandle h) { return suite->paramGetValue(h, &d); }},
      {"paramGetValueAtTime", [&](OfxParamHandle h) { return suite->paramGetValueAtTime(h, 1.0, &d); }},
      {"paramGetDerivative", [&](OfxParamHandle h) { return suite->paramGetDerivative(h, 1.0, &d); }},
      {"paramGetIntegral", [&](OfxParamHandle h) { return suite->paramGetIntegral(h, 0.0, 1.0, &d); }},
      {"paramSetValue", [&](OfxParamHandle h) { return suite->paramSetValue(h, 1.0); }},
      {"paramSetValueAtTime", [&](OfxParamHandle h) { return suite->paramSetValueAtTime(h, 1.0, 1.0); }},
      {"paramGetNumKeys", [&](OfxParamHandle h) { return suite->paramGetNumKeys(h, &u); }},
      {"paramGetKeyTime", [&](OfxParamHandle h) { return suite->paramGetKeyTime(h, 0, &d); }},
      {"paramGetKeyIndex", [&](OfxParamHandle h) { return suite->paramGetKeyIndex(h, 0.0, 0, &i); }},
      {"paramDeleteKey", [&](OfxParamHandle h) { return suite->paramDeleteKey(h, 0.0); }},
      {"paramDeleteAllKeys", [&](OfxParamHandle h) { return suite->paramDeleteAllKeys(h); }},
      {"paramCopy to", [&](OfxParamHandle h) { return suite->paramCopy(h, value->handle(), 0, &range); }},
      {"paramCopy from", [&](OfxParamHandle h) { return suite->paramCopy(value->handle(), h, 0, nullptr); }},
      {"parametricGetValue",
       [&](OfxParamHandle h) { return curves->parametricParamGetValue(h, 0, 0, 0.5, &d); }},
      {"parametricGetNControlPoints",
       [&](OfxParamHandle h) { return curves->parametricParamGetNControlPoints(h, 0, 0, &i); }},
      {"parametricGetNthControlPoint",
       [&](OfxParamHandle h) { return curves->parametricParamGetNthControlPoint(h, 0, 0, 0, &d, &d); }},
      {"parametricSetNthControlPoint",
       [&](OfxParamHandle h) {
         return curves->parametricParamSetNthControlPoint(h, 0, 0, 0, 0.5, 0.5, false);
       }},
      {"parametricAddControlPoint",
       [&](OfxParamHandle h) { return curves->parametricParamAddControlPoint(h, 0, 0, 0.5, 0.5, false); }},
      {"parametricDeleteControlPoint",
       [&](OfxParamHandle h) { return curves->parametricParamDeleteControlPoint(h, 0, 0); }},
      {"parametricDeleteAllControlPoints",
       [&](OfxParamHandle h) { return curves->parametricParamDeleteAllControlPoints(h, 0); }},
  };
  // The last stranger lies inside a live parameter, so belonging to one is not enough: the handle
  // has to be the parameter itself.
  const std::vector<std::pair<const char*, void*>> strangers = {{"null", nullptr},
                                                                {"parameter set", &set},
                                                                {"effect", &effect},
                                                                {"property set", &props},
                                                                {"parameter's property set", &real->props}};
  for (const auto& [entry, call] : calls)
    for (const auto& [kind, stranger] : strangers)
      EXPECT_EQ(call(static_cast<OfxParamHandle>(stranger)), kOfxStatErrBadHandle)
          << entry << " with " << kind;
  // The refused calls must not have written to the real parameters that stood by.
  EXPECT_TRUE(value->values().empty());
  EXPECT_TRUE(value->keys().empty());
  EXPECT_TRUE(real->curves().empty());
}

TEST_F(ParamSuiteTest, GettersReadTheCurrentTimeOfTheInstanceAndZeroForADescriptor) {
  Param* p = define(kOfxParamTypeDouble2D, "centre");
  p->setKeys({{0.0, {1, 2}}, {10.0, {3, 4}}});
  double x = -1, y = -1;
  // No instance is attached yet, so the time is 0 and the first key is read as it stands.
  EXPECT_EQ(suite->paramGetValue(p->handle(), &x, &y), kOfxStatOK);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 2.0);
  // Time 5 is halfway between the keys: 1 + (3 - 1) / 2 = 2 and 2 + (4 - 2) / 2 = 3.
  instanceAt(5.0);
  EXPECT_EQ(suite->paramGetValue(p->handle(), &x, &y), kOfxStatOK);
  EXPECT_EQ(x, 2.0);
  EXPECT_EQ(y, 3.0);
  // The time passed in counts here; the instance's 5 is ignored.
  EXPECT_EQ(suite->paramGetValueAtTime(p->handle(), 10.0, &x, &y), kOfxStatOK);
  EXPECT_EQ(x, 3.0);
  EXPECT_EQ(y, 4.0);
  // A null pointer stops the reading; the ones before it are written.
  x = y = -1;
  EXPECT_EQ(suite->paramGetValue(p->handle(), &x, nullptr), kOfxStatErrValue);
  EXPECT_EQ(x, 2.0);
}

// Keys at the two ends of the doubles are further apart than a double holds: the value between
// them once came out NaN (at 1e300) or stuck at the first key (at 0), with status OK. Expected
// values by hand: the fraction at time t is 1/2 + t / (2 DBL_MAX), 0.75 at DBL_MAX / 2 and
// 1/2 + d at 1e300, d = 1e300 / (2 DBL_MAX) = 2.7813423231340017e-9; the eases map a fraction f
// to f^2 (out of the earlier key), 1 - (1 - f)^2 (into the later one) and (3 - 2f) f^2 (both),
// which near 1/2 is 1/2 + 1.5 d.
TEST_F(ParamSuiteTest, KeysAtTheEndsOfTheDoublesGiveTheValueBetweenInEveryMode) {
  constexpr double kMax = DBL_MAX;
  // Written out because 2 x DBL_MAX cannot be formed in a double: the product would be infinity
  // and d would become 0.
  constexpr double d = 2.7813423231340017e-9;
  const struct {
    const char* what;
    const char* type;
    double first, last;  // the values at -DBL_MAX and +DBL_MAX
    // Ease 2 eases out of a key, 1 into it and 3 both ways; 0 is linear. Between two keys, the way
    // out of the first and the way into the last count.
    int easeFirst, easeLast;
    double time, expected, tolerance;
  } cases[] = {
      {"linear, halfway", kOfxParamTypeDouble, 0, 10, 0, 0, 0.0, 5.0, 0.0},
      {"linear, at 1e300", kOfxParamTypeDouble, 0, 10, 0, 0, 1e300, 5.0 + 10 * d, 1e-12},
      {"linear, at -1e300", kOfxParamTypeDouble, 0, 10, 0, 0, -1e300, 5.0 - 10 * d, 1e-12},
      {"linear, three quarters", kOfxParamTypeDouble, 0, 10, 0, 0, kMax / 2, 7.5, 0.0},
      {"at the last key", kOfxParamTypeDouble, 0, 10, 0, 0, kMax, 10.0, 0.0},
      {"at the first key", kOfxParamTypeDouble, 0, 10, 0, 0, -kMax, 0.0, 0.0},
      {"easing out of the first key", kOfxParamTypeDouble, 0, 10, 2, 0, 0.0, 2.5, 0.0},
      {"easing into the last key", kOfxParamTypeDouble, 0, 10, 0, 1, 0.0, 7.5, 0.0},
      {"easing both ways, halfway", kOfxParamTypeDouble, 0, 10, 3, 3, 0.0, 5.0, 0.0},
      {"easing both ways, at 1e300", kOfxParamTypeDouble, 0, 10, 3, 3, 1e300, 5.0 + 15 * d, 1e-12},
      {"values at the ends too", kOfxParamTypeDouble, -kMax, kMax, 0, 0, 0.0, 0.0, 0.0},
      {"values at the ends, three quarters", kOfxParamTypeDouble, -kMax, kMax, 0, 0, kMax / 2, kMax / 2,
       kMax * 1e-15},
      {"integers round a quarter of 10", kOfxParamTypeInteger, 0, 10, 0, 0, -kMax / 2, 3.0, 0.0},
      {"booleans hold the earlier key", kOfxParamTypeBoolean, 0, 1, 0, 0, 1e300, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's text doubles as the parameter's name, which keeps the names distinct; a repeated
    // name would be refused.
    Param* p = define(c.type, c.what);
    ASSERT_NE(p, nullptr);
    // The keys come first, since the eases below are given by the time of a key.
    p->setKeys({{-kMax, {c.first}}, {kMax, {c.last}}});
    if (c.easeFirst) p->setEase(-kMax, c.easeFirst);
    if (c.easeLast) p->setEase(kMax, c.easeLast);
    double value = -1;
    int whole = -1;
    // The getter is variadic, so the compiler cannot check the pointer. Integers and booleans are
    // written through an int pointer, the others through a double pointer, and a mix-up would
    // write the wrong bytes.
    const bool integral = std::string(c.type) != kOfxParamTypeDouble;
    EXPECT_EQ(integral ? suite->paramGetValueAtTime(p->handle(), c.time, &whole)
                       : suite->paramGetValueAtTime(p->handle(), c.time, &value),
              kOfxStatOK);
    EXPECT_NEAR(integral ? double(whole) : value, c.expected, c.tolerance);
  }

  // A keyed curve blends halfway too: from flat at 0 to rising to 1, the curve at time 0 ends at 0.5.
  Param* curve = define(kOfxParamTypeParametric, "curve");
  // A key holds a flat list of doubles, so a whole set of curves is encoded into one list before
  // it can be keyed.
  curve->setValueAt(-kMax, Param::encodeCurveSet({{{0, 0}, {1, 0}}}));
  curve->setValueAt(kMax, Param::encodeCurveSet({{{0, 0}, {1, 1}}}));
  double end = -1;
  // The two numbers after the curve's index are the time, 0, and the position on the curve, 1.
  // There the curves end at 0 and 1, so the blend is 0.5.
  EXPECT_EQ(curves->parametricParamGetValue(curve->handle(), 0, 0.0, 1.0, &end), kOfxStatOK);
  EXPECT_DOUBLE_EQ(end, 0.5);
}

TEST_F(ParamSuiteTest, SettingAnimatedAndStillValues) {
  instanceAt(8.0);
  Param* keyed = define(kOfxParamTypeDouble, "keyed");
  // The still value and the keys are stored apart; this 1.0 has to survive the edits below.
  keyed->setValues({1.0});
  keyed->setValueAt(5.0, {2.0});
  // On a parameter that has keys, setting a value without a time writes a key at the instance's
  // time, 8, and leaves the still value alone.
  EXPECT_EQ(suite->paramSetValue(keyed->handle(), 7.5), kOfxStatOK);
  EXPECT_EQ(keyed->values(), std::vector<double>{1.0});
  EXPECT_EQ(keyed->keys(), (std::map<double, std::vector<double>>{{5.0, {2.0}}, {8.0, {7.5}}}));

  Param* still = define(kOfxParamTypeDouble, "still");
  // Without keys the same call replaces the still value and does not start an animation.
  EXPECT_EQ(suite->paramSetValue(still->handle(), 7.5), kOfxStatOK);
  EXPECT_EQ(still->values(), std::vector<double>{7.5});
  EXPECT_TRUE(still->keys().empty());
  // A value set at a given time does start one: the parameter had no keys before.
  EXPECT_EQ(suite->paramSetValueAtTime(still->handle(), 3.0, 1e9), kOfxStatOK);  // no clamping
  EXPECT_EQ(still->keys().at(3.0), std::vector<double>{1e9});

  Param* text = define(kOfxParamTypeString, "note");
  // Text takes no keys, so the time is dropped and the text itself is replaced.
  EXPECT_EQ(suite->paramSetValueAtTime(text->handle(), 12.0, "later"), kOfxStatOK);
  unsigned count = 99;
  EXPECT_EQ(suite->paramGetNumKeys(text->handle(), &count), kOfxStatOK);
  EXPECT_EQ(count, 0u);
  const char* read = nullptr;
  EXPECT_EQ(suite->paramGetValueAtTime(text->handle(), -100.0, &read), kOfxStatOK);
  EXPECT_STREQ(read, "later");
  // The pointer leads into the parameter's own text rather than to a copy, so the plug-in does not
  // free it, and a later change of the text may make it stale.
  EXPECT_EQ(read, text->text().c_str());
  // Null text is accepted and stored as the empty string.
  EXPECT_EQ(suite->paramSetValue(text->handle(), static_cast<const char*>(nullptr)), kOfxStatOK);
  EXPECT_EQ(text->text(), "");

  for (const char* type :
       {kOfxParamTypeGroup, kOfxParamTypePage, kOfxParamTypePushButton, kOfxParamTypeParametric}) {
    // The type's text serves as the name too, which gives each of the four a name of its own.
    Param* none = define(type, type);
    double d = 0;
    // These types have no plain value to pass, so the value calls refuse them like a wrong handle.
    // A parametric one is edited through its own suite.
    EXPECT_EQ(suite->paramSetValue(none->handle(), 1.0), kOfxStatErrBadHandle) << type;
    EXPECT_EQ(suite->paramSetValueAtTime(none->handle(), 1.0, 1.0), kOfxStatErrBadHandle) << type;
    EXPECT_EQ(suite->paramGetValue(none->handle(), &d), kOfxStatErrBadHandle) << type;
    EXPECT_TRUE(none->keys().empty());
  }
}

// Integers travel as int arguments both ways and are rounded half away from zero when read.
TEST_F(ParamSuiteTest, IntegerTypesPassIntsAndRoundWhenRead) {
  Param* size = define(kOfxParamTypeInteger3D, "size");
  // A double holds every 32-bit int exactly, so even the largest one comes back unchanged.
  EXPECT_EQ(suite->paramSetValue(size->handle(), 3, -4, 2147483647), kOfxStatOK);
  EXPECT_EQ(size->values(), (std::vector<double>{3, -4, 2147483647}));
  struct Case {
    std::vector<double> stored;
    int expected[3];
  };
  // Components missing from a short list read as 0, values past the ends of int stop at those
  // ends, and NaN reads as 0. The smallest int is written as a subtraction because 2147483648 does
  // not fit an int literal.
  const Case cases[] = {
      {{2.5, -2.5, 0.49}, {3, -3, 0}},
      {{1}, {1, 0, 0}},
      {{1e12, -1e12, std::nan("")}, {2147483647, -2147483647 - 1, 0}},
  };
  for (const Case& c : cases) {
    size->setValues(c.stored);
    // None of the expected values is -7, so a component left unwritten shows up.
    int a = -7, b = -7, d = -7;
    EXPECT_EQ(suite->paramGetValue(size->handle(), &a, &b, &d), kOfxStatOK);
    EXPECT_EQ(a, c.expected[0]);
    EXPECT_EQ(b, c.expected[1]);
    EXPECT_EQ(d, c.expected[2]);
  }
  Param* choice = define(kOfxParamTypeChoice, "mode");
  // A choice is not blended: at 9 it still holds the earlier key's 0, where a straight line would
  // give 1.8 and round to 2.
  choice->setKeys({{0.0, {0}}, {10.0, {2}}});
  int index = -1;
  EXPECT_EQ(suite->paramGetValueAtTime(choice->handle(), 9.0, &index), kOfxStatOK);
  EXPECT_EQ(index, 0);
}

TEST_F(ParamSuiteTest, KeyIndexTimeAndCount) {
  Param* p = define(kOfxParamTypeDouble, "p");
  int index = 5;
  // A search that finds no key reports Failed and still writes -1 as the index.
  EXPECT_EQ(suite->paramGetKeyIndex(p->handle(), 0.0, 0, &index), kOfxStatFailed);
  EXPECT_EQ(index, -1);
  p->setKeys({{0.0, {0}}, {10.0, {1}}, {20.0, {2}}});
  struct Case {
    double time;
    // Only the sign matters: 0 asks for a key at exactly this time, a negative number for the
    // nearest one strictly before it, a positive number for the nearest one strictly after it. So
    // 7 acts like 1 and -5 like -1.
    int direction;
    OfxStatus status;
    int index;
  };
  const Case cases[] = {
      {10, 0, kOfxStatOK, 1},      {10, -1, kOfxStatOK, 0}, {10, 1, kOfxStatOK, 2},
      {25, 1, kOfxStatFailed, -1}, {25, -1, kOfxStatOK, 2}, {9.999, 0, kOfxStatFailed, -1},
      {0, -1, kOfxStatFailed, -1}, {-3, 7, kOfxStatOK, 0},  {20, -5, kOfxStatOK, 1},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that the -1 of a failed search must have been written by this call.
    index = 99;
    EXPECT_EQ(suite->paramGetKeyIndex(p->handle(), c.time, c.direction, &index), c.status)
        << c.time << " " << c.direction;
    EXPECT_EQ(index, c.index) << c.time << " " << c.direction;
  }
  EXPECT_EQ(suite->paramGetKeyIndex(p->handle(), 10.0, 0, nullptr), kOfxStatErrBadHandle);
  unsigned count = 0;
  EXPECT_EQ(suite->paramGetNumKeys(p->handle(), &count), kOfxStatOK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(suite->paramGetNumKeys(p->handle(), nullptr), kOfxStatErrBadHandle);
  double time = -1;
  EXPECT_EQ(suite->paramGetKeyTime(p->handle(), 2, &time), kOfxStatOK);
  EXPECT_EQ(time, 20.0);
  // The three keys have the indices 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(suite->paramGetKeyTime(p->handle(), 3, &time), kOfxStatErrBadIndex);
  EXPECT_EQ(suite->paramGetKeyTime(p->handle(), 0, nullptr), kOfxStatErrBadHandle);
}

TEST_F(ParamSuiteTest, DeletingKeysKeepsTheValueThatWasShowing) {
  Param* p = define(kOfxParamTypeDouble, "p");
  p->setValues({0.0});
  p->setKeys({{0.0, {0}}, {10.0, {10}}});
  p->setEases({{0.0, 2}, {10.0, 1}});
  // No key lies at 5, and the call does not fall back on a near one.
  EXPECT_EQ(suite->paramDeleteKey(p->handle(), 5.0), kOfxStatErrBadIndex);
  // While another key remains, the still value is left alone; the deleted key's ease goes with it.
  EXPECT_EQ(suite->paramDeleteKey(p->handle(), 0.0), kOfxStatOK);
  EXPECT_EQ(p->eases().count(0.0), 0u);
  EXPECT_EQ(p->values(), std::vector<double>{0.0});
  // This is the last key, so the 10 it showed becomes the still value. Otherwise the parameter
  // would jump back to 0.
  EXPECT_EQ(suite->paramDeleteKey(p->handle(), 10.0), kOfxStatOK);
  EXPECT_TRUE(p->keys().empty());
  EXPECT_TRUE(p->eases().empty());
  EXPECT_EQ(p->values(), std::vector<double>{10.0});

  instanceAt(2.5);
  p->setKeys({{0.0, {0}}, {10.0, {10}}});
  p->setEases({{0.0, 3}});
  // The value showing at the instance's time is kept: at 2.5 the fraction is 0.25, eased to
  // 0.0625, and 10 times that is 0.625.
  EXPECT_EQ(suite->paramDeleteAllKeys(p->handle()), kOfxStatOK);
  EXPECT_TRUE(p->keys().empty());
  EXPECT_TRUE(p->eases().empty());
  EXPECT_EQ(p->values(), std::vector<double>{2.5 * 2.5 / 10.0});  // eased out only: t squared
  p->setValues({4.0});
  // With no keys to delete the call is still OK and leaves the still value as it is.
  EXPECT_EQ(suite->paramDeleteAllKeys(p->handle()), kOfxStatOK);
  EXPECT_EQ(p->values(), std::vector<double>{4.0});

  // A parametric parameter keeps the curves it showed as its still curves.
  Param* c = define(kOfxParamTypeParametric, "c");
  c->setValueAt(3.0, Param::encodeCurveSet({{{0, 0.25}}}));
  EXPECT_EQ(suite->paramDeleteKey(c->handle(), 3.0), kOfxStatOK);
  EXPECT_EQ(c->curves(), (ParamCurveSet{{{0, 0.25}}}));
}

TEST_F(ParamSuiteTest, IntegralAndDerivativeOfAnimatedDoubles) {
  Param* constant = define(kOfxParamTypeDouble, "constant");
  constant->setValues({2.0});
  Param* ramp = define(kOfxParamTypeDouble, "ramp");
  // The ramp equals the time from 0 to 10 and stays at 10 after its last key.
  ramp->setKeys({{0.0, {0.0}}, {10.0, {10.0}}});
  Param* plane = define(kOfxParamTypeDouble2D, "plane");
  plane->setKeys({{0.0, {0.0, 4.0}}, {10.0, {10.0, -6.0}}});
  struct Case {
    Param* param;
    double from, to, expected;
  };
  // The ramp's area from 0 to 10 is 10 x 10 / 2 = 50. Swapped limits turn the sign, equal limits
  // give 0, and from 10 to 20 the held value gives 10 x 10 = 100.
  const Case integrals[] = {
      {constant, 0, 10, 20}, {ramp, 0, 10, 50}, {ramp, 10, 0, -50}, {ramp, 5, 5, 0}, {ramp, 10, 20, 100},
  };
  for (const Case& c : integrals) {
    double v = -1;
    EXPECT_EQ(suite->paramGetIntegral(c.param->handle(), c.from, c.to, &v), kOfxStatOK);
    EXPECT_NEAR(v, c.expected, 1e-9) << c.param->name << " " << c.from << ".." << c.to;
  }
  double x = 0, y = 0;
  // Each dimension is integrated on its own: the second falls from 4 to -6, averages -1 and gives
  // -10 over 10 frames.
  EXPECT_EQ(suite->paramGetIntegral(plane->handle(), 0, 10, &x, &y), kOfxStatOK);
  EXPECT_NEAR(x, 50, 1e-9);
  EXPECT_NEAR(y, -10, 1e-9);

  double slope = 0;
  EXPECT_EQ(suite->paramGetDerivative(ramp->handle(), 5.0, &slope), kOfxStatOK);
  EXPECT_NEAR(slope, 1.0, 1e-9);
  EXPECT_EQ(suite->paramGetDerivative(constant->handle(), 5.0, &slope), kOfxStatOK);
  EXPECT_EQ(slope, 0.0);
  // The slopes are 10 / 10 = 1 and (-6 - 4) / 10 = -1, one for each dimension.
  EXPECT_EQ(suite->paramGetDerivative(plane->handle(), 5.0, &x, &y), kOfxStatOK);
  EXPECT_NEAR(x, 1.0, 1e-9);
  EXPECT_NEAR(y, -1.0, 1e-9);

  Param* integer = define(kOfxParamTypeInteger, "integer");
  int i = 0;
  // Derivative and integral exist for the double types; an integer parameter is refused like a
  // wrong handle.
  EXPECT_EQ(suite->paramGetDerivative(integer->handle(), 5.0, &i), kOfxStatErrBadHandle);
  EXPECT_EQ(suite->paramGetIntegral(integer->handle(), 0.0, 1.0, &i), kOfxStatErrBadHandle);
}

TEST_F(ParamSuiteTest, CopyTakesValuesAndKeysInRange) {
  Param* from = define(kOfxParamTypeDouble, "from");
  Param* to = define(kOfxParamTypeDouble, "to");
  Param* other = define(kOfxParamTypeInteger, "other");
  from->setValues({3.0});
  from->setKeys({{0.0, {0}}, {5.0, {5}}, {10.0, {10}}});
  // The ease of 0 at time 10 is there on purpose: a linear ease is the default and must not come
  // out as an entry of the copy.
  from->setEases({{5.0, 3}, {10.0, 0}});
  to->setKeys({{100.0, {1}}});
  to->setEases({{100.0, 2}});
  // The two parameters must agree in type; this refused copy leaves the target's key at 100 for
  // the next call to replace.
  EXPECT_EQ(suite->paramCopy(to->handle(), other->handle(), 0, nullptr), kOfxStatErrValue);
  const OfxRangeD range{5.0, 10.0};
  // The range is in the source's time and includes both ends; the offset is added afterwards. The
  // keys at 5 and 10 land at 7 and 12, the one at 0 stays out, and the target's old key at 100 is
  // gone with its ease.
  EXPECT_EQ(suite->paramCopy(to->handle(), from->handle(), 2.0, &range), kOfxStatOK);
  EXPECT_EQ(to->values(), std::vector<double>{3.0});
  EXPECT_EQ(to->keys(), (std::map<double, std::vector<double>>{{7.0, {5}}, {12.0, {10}}}));
  EXPECT_EQ(to->eases(), (std::map<double, std::int32_t>{{7.0, 3}}));
  EXPECT_EQ(from->keys().size(), 3u);

  // Onto itself: the keys survive, shifted by the offset.
  EXPECT_EQ(suite->paramCopy(from->handle(), from->handle(), 0, nullptr), kOfxStatOK);
  EXPECT_EQ(from->keys(), (std::map<double, std::vector<double>>{{0.0, {0}}, {5.0, {5}}, {10.0, {10}}}));
  EXPECT_EQ(from->eases(), (std::map<double, std::int32_t>{{5.0, 3}}));
  // Each key moves by 1 once, so a key that lands in the map must not be picked up and moved
  // again.
  EXPECT_EQ(suite->paramCopy(from->handle(), from->handle(), 1.0, nullptr), kOfxStatOK);
  EXPECT_EQ(from->keys(), (std::map<double, std::vector<double>>{{1.0, {0}}, {6.0, {5}}, {11.0, {10}}}));
  EXPECT_EQ(from->values(), std::vector<double>{3.0});

  Param* text = define(kOfxParamTypeString, "text");
  Param* copy = define(kOfxParamTypeString, "copy");
  text->setText("words");
  EXPECT_EQ(suite->paramCopy(copy->handle(), text->handle(), 0, nullptr), kOfxStatOK);
  EXPECT_EQ(copy->text(), "words");
}

// Adds the set-up for curves to the parameter fixture, with the same set, suites and clean-up.
class ParametricSuiteTest : public ParamSuiteTest {
 protected:
  // Defines the parameter first and then writes the number of curves into its properties, the
  // order a plug-in has to follow, since the property set does not exist before the definition.
  Param* curveParam(int dimension) {
    OfxPropertySetHandle props = nullptr;
    EXPECT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeParametric, "curves", &props), kOfxStatOK);
    PropertySet::fromHandle(props)->setInts(kOfxParamPropParametricDimension, {dimension});
    return set.find("curves");
  }
};

TEST_F(ParametricSuiteTest, CurvesGrowToTheDeclaredDimension) {
  Param* p = curveParam(3);
  int n = -1;
  // The declared dimension of 3 allows the curves 0 to 2. Asking for the last one makes the
  // missing curves, empty, even though the call only reads.
  EXPECT_EQ(curves->parametricParamGetNControlPoints(p->handle(), 2, 0.0, &n), kOfxStatOK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p->curves().size(), 3u);
  // The dimension itself is the first index refused; a curve outside the range counts as a bad
  // handle, not as a bad index.
  EXPECT_EQ(curves->parametricParamGetNControlPoints(p->handle(), 3, 0.0, &n), kOfxStatErrBadHandle);
  EXPECT_EQ(curves->parametricParamGetNControlPoints(p->handle(), -1, 0.0, &n), kOfxStatErrBadHandle);
  EXPECT_EQ(curves->parametricParamGetNControlPoints(p->handle(), 0, 0.0, nullptr), kOfxStatErrBadHandle);
  Param* plain = define(kOfxParamTypeDouble, "plain");
  EXPECT_EQ(curves->parametricParamGetNControlPoints(plain->handle(), 0, 0.0, &n), kOfxStatErrBadHandle);
}

TEST_F(ParametricSuiteTest, AddingSettingAndReadingPoints) {
  Param* p = curveParam(1);
  const OfxParamHandle h = p->handle();
  // The arguments after the handle are the curve, the time, the position, the value and the
  // add-key flag. The points arrive out of order, so each one has to be put in its sorted place.
  EXPECT_EQ(curves->parametricParamAddControlPoint(h, 0, 0.0, 1.0, 1.0, false), kOfxStatOK);
  EXPECT_EQ(curves->parametricParamAddControlPoint(h, 0, 0.0, 0.5, 0.2, false), kOfxStatOK);
  EXPECT_EQ(curves->parametricParamAddControlPoint(h, 0, 0.0, 0.0, 0.0, true), kOfxStatOK);
  // This lies 1e-10 away from the point at 0.5 and counts as the same position: the value becomes
  // 0.6, the position stays 0.5 and no fourth point appears.
  EXPECT_EQ(curves->parametricParamAddControlPoint(h, 0, 0.0, 0.5000000001, 0.6, false), kOfxStatOK);
  EXPECT_EQ(p->curves()[0], (ParamCurve{{0, 0}, {0.5, 0.6}, {1, 1}}));
  EXPECT_TRUE(p->keys().empty());  // the add-key flag does not animate a still parameter

  double position = -1, value = -1;
  EXPECT_EQ(curves->parametricParamGetNthControlPoint(h, 0, 0.0, 1, &position, &value), kOfxStatOK);
  EXPECT_EQ(position, 0.5);
  EXPECT_EQ(value, 0.6);
  // With three points the index 3 is just past the end. A missing answer pointer, as in the next
  // call, is a bad handle instead.
  EXPECT_EQ(curves->parametricParamGetNthControlPoint(h, 0, 0.0, 3, &position, &value), kOfxStatErrBadIndex);
  EXPECT_EQ(curves->parametricParamGetNthControlPoint(h, 0, 0.0, 0, nullptr, &value), kOfxStatErrBadHandle);

  EXPECT_EQ(curves->parametricParamSetNthControlPoint(h, 0, 0.0, 3, 0.1, 0.1, false), kOfxStatErrBadIndex);
  EXPECT_EQ(curves->parametricParamSetNthControlPoint(h, 0, 0.0, -1, 0.1, 0.1, false), kOfxStatErrBadIndex);
  EXPECT_EQ(p->curves()[0].size(), 3u);
  // Moving a point past its neighbour re-sorts the curve.
  EXPECT_EQ(curves->parametricParamSetNthControlPoint(h, 0, 0.0, 0, 0.75, 0.7, false), kOfxStatOK);
  EXPECT_EQ(p->curves()[0], (ParamCurve{{0.5, 0.6}, {0.75, 0.7}, {1, 1}}));

  double at = -1;
  // Position 0 lies before the first point, now at 0.5, and takes that point's value.
  EXPECT_EQ(curves->parametricParamGetValue(h, 0, 0.0, 0.0, &at), kOfxStatOK);
  EXPECT_EQ(at, 0.6);
  EXPECT_EQ(curves->parametricParamGetValue(h, 0, 0.0, 0.5, nullptr), kOfxStatErrBadHandle);
}

TEST_F(ParametricSuiteTest, NotANumberPointsAreRefusedWithoutHarm) {
  Param* p = curveParam(1);
  const double nan = std::nan("");
  // NaN compares false with every number, so one such point would break the order the sorted curve
  // relies on. The good points around it must still go in.
  for (double x : {0.5, nan, 0.25, nan, 0.75, 0.0})
    EXPECT_EQ(curves->parametricParamAddControlPoint(p->handle(), 0, 0.0, x, 1.0, false),
              std::isnan(x) ? kOfxStatErrValue : kOfxStatOK);
  EXPECT_EQ(p->curves()[0], (ParamCurve{{0, 1}, {0.25, 1}, {0.5, 1}, {0.75, 1}}));
}

TEST_F(ParametricSuiteTest, EditingAKeyedParameterWritesTheKeyOfThatTime) {
  Param* p = curveParam(2);
  // Both keyed sets hold one curve although the dimension is 2, so the second curve has to be
  // handled as missing.
  p->setValueAt(0.0, Param::encodeCurveSet({{{0, 0}, {1, 0}}}));
  p->setValueAt(10.0, Param::encodeCurveSet({{{0, 0}, {1, 1}}}));
  int n = -1;
  EXPECT_EQ(curves->parametricParamGetNControlPoints(p->handle(), 1, 4.0, &n), kOfxStatOK);
  EXPECT_EQ(n, 0);  // the keyed sets have no second curve
  // There is no key at 4 yet. The curves showing at that time are blended first, the point is
  // changed in the blend, and the result becomes a new key.
  EXPECT_EQ(curves->parametricParamSetNthControlPoint(p->handle(), 0, 4.0, 0, 0.2, 0.1, false), kOfxStatOK);
  ASSERT_EQ(p->keys().count(4.0), 1u);
  const ParamCurveSet at4 = Param::decodeCurveSet(p->keys().at(4.0));
  ASSERT_EQ(at4.size(), 1u);
  ASSERT_EQ(at4[0].size(), 2u);
  EXPECT_EQ(at4[0][0], (ParamCurvePoint{0.2, 0.1}));
  EXPECT_EQ(at4[0][1].first, 1.0);
  // The untouched end point goes from 0 to 1 over 10 frames, which gives 0.4 at time 4.
  EXPECT_NEAR(at4[0][1].second, 0.4, 1e-12);  // blended between the keys at 0 and 10
  // The edit must not reach the key it was blended from.
  EXPECT_EQ(p->keys().at(0.0), Param::encodeCurveSet({{{0, 0}, {1, 0}}}));

  // A curve the keyed sets lack is made for the edited key only.
  EXPECT_EQ(curves->parametricParamAddControlPoint(p->handle(), 1, 10.0, 0.5, 0.5, false), kOfxStatOK);
  const ParamCurveSet at10 = Param::decodeCurveSet(p->keys().at(10.0));
  ASSERT_EQ(at10.size(), 2u);
  EXPECT_EQ(at10[1], (ParamCurve{{0.5, 0.5}}));
  double value = -1;
  // A curve with a single point is constant, so position 0.9 reads that point's 0.5.
  EXPECT_EQ(curves->parametricParamGetValue(p->handle(), 1, 10.0, 0.9, &value), kOfxStatOK);
  EXPECT_EQ(value, 0.5);
  // The still curves stay empty: on a keyed parameter the edits go to the keys.
  EXPECT_TRUE(p->curves()[0].empty());
}

TEST_F(ParametricSuiteTest, DeletingPointsReachesEveryKey) {
  Param* p = curveParam(2);
  // The still curves and the two keys differ in length on purpose: the first curve has three
  // points here, three in the key at 0 and one in the key at 5.
  p->setCurves({{{0, 0}, {0.5, 0.5}, {1, 1}}, {{0, 1}}});
  p->setValueAt(0.0, Param::encodeCurveSet({{{0, 0}, {0.4, 0.4}, {1, 1}}}));
  p->setValueAt(5.0, Param::encodeCurveSet({{{0, 0}}, {{0, 0.5}}}));
  // The still curve has the points 0 to 2, so 3 is refused before any key is touched.
  EXPECT_EQ(curves->parametricParamDeleteControlPoint(p->handle(), 0, 3), kOfxStatErrBadIndex);
  // Deletion takes no time, so the point of that index goes from the still curve and from each key
  // that has one, whatever its position: 0.5 in the first, 0.4 in the key at 0.
  EXPECT_EQ(curves->parametricParamDeleteControlPoint(p->handle(), 0, 1), kOfxStatOK);
  EXPECT_EQ(p->curves()[0], (ParamCurve{{0, 0}, {1, 1}}));
  EXPECT_EQ(p->keys().at(0.0), Param::encodeCurveSet({{{0, 0}, {1, 1}}}));
  EXPECT_EQ(p->keys().at(5.0), Param::encodeCurveSet({{{0, 0}}, {{0, 0.5}}}));  // too short to lose one

  // The second curve is emptied but keeps its place in the key at 5. The key at 0 never had one
  // and must not gain an empty one.
  EXPECT_EQ(curves->parametricParamDeleteAllControlPoints(p->handle(), 1), kOfxStatOK);
  EXPECT_TRUE(p->curves()[1].empty());
  EXPECT_EQ(p->keys().at(5.0), Param::encodeCurveSet({{{0, 0}}, {}}));
  EXPECT_EQ(p->keys().at(0.0), Param::encodeCurveSet({{{0, 0}, {1, 1}}}));
}

}  // namespace
}  // namespace nuvrel
