/*
 * Pins down how an effect parameter behaves: what its type implies, which properties it starts
 * with, how values, keys and eases combine at a given time, and how curve sets are encoded,
 * blended and evaluated. A test usually builds a parameter through one helper, changes its
 * properties or value, and reads the result back through the parameter's own methods. The property
 * set holds declarations such as the default, while the current value, keys and curves live in the
 * parameter, and a reset carries a declaration over into the value. The last tests cover turning
 * opaque handles back into objects and looking up parameters by name. The tests share no state, so
 * each can run alone.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/PropertySet.h"

namespace nuvrel {
namespace {

// Name and type are assigned before defineDefaultProperties() because that call reads both: the
// type decides which properties exist, and the name becomes the initial label and script name.
std::unique_ptr<Param> makeParam(const std::string& type, const std::string& name = "p") {
  auto p = std::make_unique<Param>();
  p->name = name;
  p->type = type;
  p->defineDefaultProperties();
  return p;
}

TEST(ParamTypes, StorageDimensionAndInterpolationOfEveryType) {
  struct Case {
    const char* type;
    int storage, dimension;
    bool interpolates;
  };
  // Storage 1 covers integers, booleans and choices, 2 covers doubles and colours, 3 covers text,
  // and 0 means no plain value. Interpolation can't be derived from storage: an integer and a
  // choice share storage 1, yet only the integer blends. Parametric reports 0 for both storage and
  // dimension although it carries curves.
  const Case cases[] = {
      {kOfxParamTypeInteger, 1, 1, true},     {kOfxParamTypeInteger2D, 1, 2, true},
      {kOfxParamTypeInteger3D, 1, 3, true},   {kOfxParamTypeBoolean, 1, 1, false},
      {kOfxParamTypeChoice, 1, 1, false},     {kOfxParamTypeDouble, 2, 1, true},
      {kOfxParamTypeDouble2D, 2, 2, true},    {kOfxParamTypeDouble3D, 2, 3, true},
      {kOfxParamTypeRGB, 2, 3, true},         {kOfxParamTypeRGBA, 2, 4, true},
      {kOfxParamTypeString, 3, 1, false},     {kOfxParamTypeStrChoice, 3, 1, false},
      {kOfxParamTypeCustom, 3, 1, false},     {kOfxParamTypeGroup, 0, 0, false},
      {kOfxParamTypePage, 0, 0, false},       {kOfxParamTypePushButton, 0, 0, false},
      {kOfxParamTypeParametric, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(paramStorage(c.type), c.storage);
    EXPECT_EQ(paramDimension(c.type), c.dimension);
    EXPECT_EQ(paramInterpolates(c.type), c.interpolates);
    EXPECT_TRUE(isKnownParamType(c.type));
  }
  // Storage 0 is also the answer for groups and pages, so only isKnownParamType() tells an unknown
  // type from a valueless one. The bytes type counts as unknown here, and the lower-case spelling
  // shows that matching is case-sensitive.
  for (const char* unknown : {kOfxParamTypeBytes, "", "OfxParamTypeDouble4D", "ofxparamtypedouble"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(paramStorage(unknown), 0);
    EXPECT_EQ(paramDimension(unknown), 0);
    EXPECT_FALSE(paramInterpolates(unknown));
    EXPECT_FALSE(isKnownParamType(unknown));
  }
}

TEST(ParamDefaults, CommonPropertiesOfAFreshParameter) {
  auto p = makeParam(kOfxParamTypeDouble2D, "centre");
  const PropertySet& props = p->props;
  EXPECT_EQ(props.getString(kOfxPropType, 0, ""), kOfxTypeParameter);
  EXPECT_EQ(props.getString(kOfxParamPropType, 0, ""), kOfxParamTypeDouble2D);
  for (const char* name :
       {kOfxPropName, kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel, kOfxParamPropScriptName})
    EXPECT_EQ(props.getString(name, 0, ""), "centre") << name;
  // Comparing the whole list proves that the property exists and holds one empty string. Reading
  // it with an empty fallback would pass even if the property were absent.
  EXPECT_EQ(props.getStrings(kOfxParamPropParent), std::vector<std::string>{""});
  EXPECT_EQ(props.getStrings(kOfxParamPropHint), std::vector<std::string>{""});
  // The fallback of -1 differs from the expected number, so a property that was never defined
  // fails the check instead of passing by accident.
  EXPECT_EQ(props.getInt(kOfxParamPropSecret, 0, -1), 0);
  EXPECT_EQ(props.getInt(kOfxParamPropEnabled, 0, -1), 1);
  EXPECT_EQ(props.getInt(kOfxParamPropPluginMayWrite, 0, -1), 0);
  // A null pointer alone could also mean a missing property; the dimension of 1 shows that the
  // slot is defined.
  EXPECT_EQ(props.dimension(kOfxParamPropDataPtr), 1);
  EXPECT_EQ(props.getPointer(kOfxParamPropDataPtr, 0), nullptr);
  EXPECT_EQ(props.getString(kOfxParamPropCacheInvalidation, 0, ""), kOfxParamInvalidateValueChange);
  // Numeric defaults and limits hold one entry per dimension, hence two for this type.
  EXPECT_EQ(props.getDoubles(kOfxParamPropDefault), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(props.getDoubles(kOfxParamPropMin), (std::vector<double>{-DBL_MAX, -DBL_MAX}));
  EXPECT_EQ(props.getDoubles(kOfxParamPropDisplayMax), (std::vector<double>{DBL_MAX, DBL_MAX}));
  EXPECT_EQ(props.getString(kOfxParamPropDefaultCoordinateSystem, 0, ""), kOfxParamCoordinatesCanonical);
  EXPECT_EQ(props.getDouble(kOfxParamPropIncrement, 0, 0.0), 1.0);
  EXPECT_EQ(props.getInt(kOfxParamPropDigits, 0, 0), 2);
  // The default is only a declaration: the value stays empty until a reset takes it.
  EXPECT_TRUE(p->values().empty());
  EXPECT_TRUE(p->keys().empty());
}

TEST(ParamDefaults, TypeSpecificPropertiesAndTheirAbsence) {
  struct Case {
    const char* type;
    std::vector<const char*> present;
    std::vector<const char*> absent;
    int animates;
  };
  // The absent lists matter as much as the present ones, since finding a property tells a caller
  // what the type supports. Animation starts switched on for the integer, double and colour rows
  // and off for the others.
  const Case cases[] = {
      {kOfxParamTypeInteger,
       {kOfxParamPropMin, kOfxParamPropMax, kOfxParamPropDisplayMin},
       {kOfxParamPropChoiceOption},
       1},
      {kOfxParamTypeBoolean, {kOfxParamPropDefault}, {kOfxParamPropMin, kOfxParamPropChoiceOption}, 0},
      {kOfxParamTypeChoice, {kOfxParamPropChoiceOption, kOfxParamPropChoiceOrder}, {kOfxParamPropMin}, 0},
      {kOfxParamTypeDouble, {kOfxParamPropDoubleType}, {kOfxParamPropDefaultCoordinateSystem}, 1},
      {kOfxParamTypeRGBA, {kOfxParamPropDefaultCoordinateSystem}, {kOfxParamPropChoiceOption}, 1},
      {kOfxParamTypeString,
       {kOfxParamPropStringMode, kOfxParamPropStringFilePathExists},
       {kOfxParamPropMin},
       0},
      {kOfxParamTypeStrChoice,
       {kOfxParamPropChoiceEnum, kOfxParamPropChoiceOrder},
       {kOfxParamPropStringMode},
       0},
      {kOfxParamTypeCustom, {kOfxParamPropDefault}, {kOfxParamPropStringMode, kOfxParamPropChoiceOption}, 0},
      {kOfxParamTypeGroup, {kOfxParamPropGroupOpen}, {kOfxParamPropDefault}, 0},
      {kOfxParamTypePage, {kOfxParamPropPageChild}, {kOfxParamPropDefault}, 0},
      {kOfxParamTypePushButton, {}, {kOfxParamPropDefault, kOfxParamPropGroupOpen}, 0},
      {kOfxParamTypeParametric,
       {kOfxParamPropParametricDimension, kOfxParamPropParametricRange},
       {kOfxParamPropDefault},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto p = makeParam(c.type);
    for (const char* name : c.present) EXPECT_NE(p->props.find(name), nullptr) << name;
    for (const char* name : c.absent) EXPECT_EQ(p->props.find(name), nullptr) << name;
    EXPECT_EQ(p->props.getInt(kOfxParamPropAnimates, 0, -1), c.animates);
    // Looking up a name that no type defines gives null and doesn't create an entry.
    EXPECT_EQ(p->props.find("QuenmarkWidget"), nullptr);
  }
  // Integer limits are kept as 32-bit integers, one per dimension, rather than as the doubles used
  // for the default elsewhere in these tests.
  auto integer3 = makeParam(kOfxParamTypeInteger3D);
  EXPECT_EQ(integer3->props.find(kOfxParamPropMin)->ints, std::vector<std::int32_t>(3, INT32_MIN));
  EXPECT_EQ(integer3->props.find(kOfxParamPropDisplayMax)->ints, std::vector<std::int32_t>(3, INT32_MAX));
  auto choice = makeParam(kOfxParamTypeChoice);
  // The option list is defined but empty: find() returns it, and its dimension is 0 until options
  // are set.
  EXPECT_EQ(choice->props.dimension(kOfxParamPropChoiceOption), 0);
  auto parametric = makeParam(kOfxParamTypeParametric);
  EXPECT_EQ(parametric->props.getDoubles(kOfxParamPropParametricRange), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(parametric->props.getInt(kOfxParamPropParametricDimension, 0, 0), 1);
}

TEST(ParamDefaults, DefaultValueRoundsIntegersAndNamesTheChosenOption) {
  struct Case {
    const char* type;
    std::vector<double> declared;
    std::vector<std::string> options;
    std::vector<double> numbers;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Integers round half away from zero, so 2.5 gives 3 and -2.5 gives -3, and a non-finite default
  // becomes 0. The list is then fitted to the dimension: {0.25, 2.5} gains a trailing 0 for three
  // doubles, and {1.5, 7, 8} is cut to {1.5} for one. A choice index is not clamped: 2 with only
  // two options stays 2, and just the option text is left empty.
  const Case cases[] = {
      {kOfxParamTypeChoice, {2}, {"a", "b", "c"}, {2}, "c"},
      {kOfxParamTypeChoice, {2}, {"a", "b"}, {2}, ""},
      {kOfxParamTypeChoice, {-1}, {"a", "b"}, {-1}, ""},
      {kOfxParamTypeInteger, {2.5}, {}, {3}, ""},
      {kOfxParamTypeInteger, {-2.5}, {}, {-3}, ""},
      {kOfxParamTypeInteger, {inf}, {}, {0}, ""},
      {kOfxParamTypeInteger2D, {std::nan("")}, {}, {0, 0}, ""},
      {kOfxParamTypeDouble3D, {0.25, 2.5}, {}, {0.25, 2.5, 0}, ""},
      {kOfxParamTypeDouble, {1.5, 7, 8}, {}, {1.5}, ""},
      {kOfxParamTypeRGBA, {}, {}, {0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.numbers.size());
    auto p = makeParam(c.type);
    // An empty declaration stands for a missing property, which must still yield one zero per
    // dimension.
    if (c.declared.empty())
      p->props.erase(kOfxParamPropDefault);
    else
      p->props.setDoubles(kOfxParamPropDefault, c.declared);
    if (!c.options.empty()) p->props.setStrings(kOfxParamPropChoiceOption, c.options);
    // The result is optional because some types have no default to offer, so it is asserted before
    // being dereferenced.
    std::optional<ParamValue> v = p->defaultValue();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->values, c.numbers);
    EXPECT_EQ(v->text, c.text);
    EXPECT_TRUE(v->keys.empty());
  }
  auto text = makeParam(kOfxParamTypeString);
  text->props.setString(kOfxParamPropDefault, "hello");
  EXPECT_EQ(text->defaultValue()->text, "hello");
  EXPECT_TRUE(text->defaultValue()->values.empty());
  // A custom parameter does define the default property, yet it gives no default value, so the
  // presence of the property is not a sign that defaultValue() will return one.
  for (const char* none :
       {kOfxParamTypeCustom, kOfxParamTypeGroup, kOfxParamTypePushButton, kOfxParamTypeParametric})
    EXPECT_FALSE(makeParam(none)->defaultValue().has_value()) << none;
}

// Reset and defaultValue() differ on purpose in these expectations: a declared 2.5 on an integer
// becomes 3 from defaultValue() but stays 2.5 after a reset. Both pad a short list, so the second
// component is 0. Keys and eases must both go, or the old animation would still override the reset
// value.
TEST(ParamDefaults, ResetTakesTheDeclaredDefaultUnroundedAndDropsKeys) {
  auto integer = makeParam(kOfxParamTypeInteger2D);
  integer->props.setDoubles(kOfxParamPropDefault, {2.5});
  integer->setValues({9, 9});
  integer->setValueAt(3.0, {1, 1});
  integer->setEase(3.0, 2);
  integer->resetToDefault();
  EXPECT_EQ(integer->values(), (std::vector<double>{2.5, 0.0}));
  EXPECT_TRUE(integer->keys().empty());
  EXPECT_TRUE(integer->eases().empty());

  auto text = makeParam(kOfxParamTypeStrChoice);
  text->props.setString(kOfxParamPropDefault, "warm");
  text->setText("cold");
  text->resetToDefault();
  EXPECT_EQ(text->text(), "warm");

  // A reset leaves one curve, in line with the default parametric dimension of 1, and must not
  // consume normalisedDefault, which is read again afterwards.
  auto parametric = makeParam(kOfxParamTypeParametric);
  parametric->setCurves({{{0, 0}, {1, 1}}});
  parametric->normalisedDefault = {0.5};
  parametric->resetToDefault();
  EXPECT_EQ(parametric->curves().size(), 1u);
  EXPECT_EQ(parametric->normalisedDefault, std::vector<double>{0.5});
}

// Keys at 0 -> 0 and 10 -> 10, each key's ease given; expected values from the ease formulas.
TEST(ParamValueAt, EasesBetweenKeys) {
  struct Case {
    int easeAt0, easeAt10;
    double time, expected;
  };
  // An ease shapes only one side of a key: 2 acts on the segment after it, 1 on the segment before
  // it, and 3 on both. With s as the fraction of the way, an eased start alone gives s * s, so
  // time 5 yields 2.5; an eased end alone gives 1 - (1 - s) * (1 - s), so 7.5. Both together give
  // 3s² - 2s³, so time 2.5 yields 1.5625. Times outside the keys hold the nearest key's value.
  const Case cases[] =
      {
          {0, 0, -5, 0},  {0, 0, 5, 5},   {0, 0, 20, 10},      {0, 0, 10, 10},
          {0, 0, 0, 0},   {2, 1, 5, 5},   {2, 1, 2.5, 1.5625}, {3, 3, 2.5, 1.5625},
          {2, 0, 5, 2.5}, {0, 1, 5, 7.5}, {1, 2, 5, 5},  // the earlier key easing in and the later one easing
                                                         // out shape nothing
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.easeAt0 << "/" << c.easeAt10 << " at " << c.time);
    auto p = makeParam(kOfxParamTypeDouble);
    p->setKeys({{0.0, {0.0}}, {10.0, {10.0}}});
    // A zero is left unset, so these rows also rely on a key without an ease being treated as ease
    // 0.
    if (c.easeAt0) p->setEase(0.0, c.easeAt0);
    if (c.easeAt10) p->setEase(10.0, c.easeAt10);
    // Asserting the size first ends the test before the next line could index an empty vector.
    ASSERT_EQ(p->valueAt(c.time).size(), 1u);
    EXPECT_DOUBLE_EQ(p->valueAt(c.time)[0], c.expected);
  }
}

TEST(ParamValueAt, IntegersRoundHeldTypesStepAndUnequalKeysKeepTheirLength) {
  auto integer = makeParam(kOfxParamTypeInteger);
  integer->setKeys({{0.0, {0.0}}, {10.0, {3.0}}});
  EXPECT_EQ(integer->valueAt(5), std::vector<double>{2.0});  // 1.5 away from zero
  EXPECT_EQ(integer->valueAt(1), std::vector<double>{0.0});  // 0.3

  // Types that don't interpolate hold the earlier key's value until the next key is reached
  // exactly, so 9.999 still reads 0.
  auto boolean = makeParam(kOfxParamTypeBoolean);
  boolean->setKeys({{0.0, {0.0}}, {10.0, {1.0}}});
  EXPECT_EQ(boolean->valueAt(9.999), std::vector<double>{0.0});
  EXPECT_EQ(boolean->valueAt(10), std::vector<double>{1.0});
  EXPECT_EQ(boolean->valueAt(30), std::vector<double>{1.0});

  // Components present in both keys blend, here 0 and 10 to 5. Those that only the longer key has
  // are taken from it unchanged, so the result keeps three entries.
  auto uneven = makeParam(kOfxParamTypeDouble3D);
  uneven->setKeys({{0.0, {0, 10, 20}}, {10.0, {10}}});
  EXPECT_EQ(uneven->valueAt(5), (std::vector<double>{5, 10, 20}));

  // Without keys the time is ignored and the plain value is returned.
  auto still = makeParam(kOfxParamTypeRGB);
  still->setValues({0.1, 0.2, 0.3});
  EXPECT_EQ(still->valueAt(123), still->values());
}

// Keys match on the exact time with no tolerance: a second write at 4.0 replaces the value, while
// 4.0000001 adds a new key. Eases are kept apart from values, so rewriting a key preserves its
// ease, and the new neighbour reports 0 instead of inheriting 3.
TEST(ParamValueAt, SetValueAtWritesTheExactKeyAndLeavesEases) {
  auto p = makeParam(kOfxParamTypeDouble);
  p->setValueAt(4.0, {1.0});
  p->setEase(4.0, 3);
  p->setValueAt(4.0, {2.0});
  p->setValueAt(4.0000001, {3.0});
  ASSERT_EQ(p->keys().size(), 2u);
  EXPECT_EQ(p->keys().at(4.0), std::vector<double>{2.0});
  EXPECT_EQ(p->easeAt(4.0), 3);
  EXPECT_EQ(p->easeAt(4.0000001), 0);
}

// Independent Hermite cubic for one segment, used to check the production curve. y0 and y1 are the
// end heights, m0 and m1 the slopes per unit of x, h the segment width and s the position from 0
// to 1. Slopes are multiplied by h because s is normalised. For (0, 1, 2, 0, 0.5, 0.5) the slope
// term gives 0.125 and the y1 term 0.5, together 0.625.
double cubicReference(double y0, double y1, double m0, double m1, double h, double s) {
  return (2 * s * s * s - 3 * s * s + 1) * y0 + (s * s * s - 2 * s * s + s) * h * m0 +
         (3 * s * s - 2 * s * s * s) * y1 + (s * s * s - s * s) * h * m1;
}

// Outside its points a curve holds the nearest end's height instead of extrapolating, a single
// point is a constant, and an empty curve evaluates to 0.
TEST(ParamCurves, SimpleCurvesAndEnds) {
  EXPECT_DOUBLE_EQ(curvePointsValue({{0, 0}, {1, 1}}, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(curvePointsValue({{0.3, 0.7}}, -4), 0.7);
  EXPECT_DOUBLE_EQ(curvePointsValue({{0.3, 0.7}}, 4), 0.7);
  EXPECT_DOUBLE_EQ(curvePointsValue({}, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(curvePointsValue({{0.2, 0.1}, {0.8, 0.9}}, 0.0), 0.1);
  EXPECT_DOUBLE_EQ(curvePointsValue({{0.2, 0.1}, {0.8, 0.9}}, 1.0), 0.9);
  // Three points on a line: every tangent is the line's slope, so the curve is the line.
  EXPECT_NEAR(curvePointsValue({{0, 0}, {0.5, 1}, {1, 2}}, 0.3), 0.6, 1e-12);
  // A peak: the inner tangent is flat, so the first half is the Hermite cubic with m = (2, 0).
  EXPECT_NEAR(curvePointsValue({{0, 0}, {0.5, 1}, {1, 0}}, 0.25), cubicReference(0, 1, 2, 0, 0.5, 0.5),
              1e-12);
}

// The monotone cubic must not overshoot: a plain Catmull-Rom through these would dip below 0 and
// rise above 1 around the steps.
TEST(ParamCurves, FritschCarlsonStaysMonotoneAndPassesThroughItsPoints) {
  const std::vector<ParamCurve> curves = {
      {{0, 0}, {1, 0}, {2, 1}, {3, 1}},
      {{0, 0}, {0.1, 0.9}, {0.2, 0.95}, {1, 1}},
      {{0, 1}, {0.4, 0.9}, {0.5, 0.1}, {1, 0}},
  };
  // The fixed seed makes a failure repeatable with one toolchain. The exact curves may vary
  // between standard libraries, so the checks below rely only on their shape.
  std::mt19937 random(7);
  // The smallest step keeps x strictly increasing, so no segment has zero width, and rises are
  // never negative, so these curves never fall.
  std::uniform_real_distribution<double> step(0.01, 1.0), rise(0.0, 2.0);
  std::vector<ParamCurve> all = curves;
  for (int n = 0; n < 20; ++n) {
    ParamCurve c;
    double x = 0, y = 0;
    // Points 0 and 3 add no height, which puts a flat segment between points 2 and 3 of each
    // random curve, where overshoot would show.
    for (int k = 0; k < 6; ++k) c.emplace_back(x += step(random), y += (k % 3 == 0 ? 0.0 : rise(random)));
    all.push_back(c);
  }
  for (const ParamCurve& c : all) {
    for (const auto& [x, y] : c) EXPECT_DOUBLE_EQ(curvePointsValue(c, x), y);
    // Comparing just the two ends is enough to find the direction because each curve in the list
    // is monotone throughout.
    const bool rising = c.back().second >= c.front().second;
    for (std::size_t k = 0; k + 1 < c.size(); ++k) {
      const double lo = std::min(c[k].second, c[k + 1].second), hi = std::max(c[k].second, c[k + 1].second);
      double previous = c[k].second;
      // Samples start just after the left point, whose height seeds previous, and i = 50 lands on
      // the right point. Each sample must stay between the segment's end heights and must not turn
      // back from the one before it; the 1e-12 slack absorbs rounding.
      for (int i = 1; i <= 50; ++i) {
        const double x = c[k].first + (c[k + 1].first - c[k].first) * i / 50.0;
        const double v = curvePointsValue(c, x);
        EXPECT_GE(v, lo - 1e-12);
        EXPECT_LE(v, hi + 1e-12);
        if (rising)
          EXPECT_GE(v, previous - 1e-12);
        else
          EXPECT_LE(v, previous + 1e-12);
        previous = v;
      }
    }
  }
  // A flat stretch stays exactly flat.
  EXPECT_EQ(curvePointsValue(curves[0], 0.5), 0.0);
  EXPECT_EQ(curvePointsValue(curves[0], 2.5), 1.0);
}

TEST(ParamCurves, CurveSetEncodingRoundTripsAndToleratesDamage) {
  const ParamCurveSet example = {{{0, 0}, {1, 1}}, {}};
  // The layout is the number of curves, then for each curve its point count followed by x, y
  // pairs. Here that reads 2 curves; 2 points, (0, 0) and (1, 1); then 0 points for the empty
  // curve.
  EXPECT_EQ(Param::encodeCurveSet(example), (std::vector<double>{2, 2, 0, 0, 1, 1, 0}));
  EXPECT_EQ(Param::encodeCurveSet({}), std::vector<double>{0});
  const ParamCurveSet varied = {{}, {{0.25, -3}}, {{0, 1}, {0.5, 0.5}, {1, 0}}};
  EXPECT_EQ(Param::decodeCurveSet(Param::encodeCurveSet(varied)), varied);

  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> numbers;
    ParamCurveSet expected;
  };
  // Decoding keeps what can be read and never relies on a count being true. Counts are truncated,
  // so 1.9 means 1 and 0.5 means 0, while NaN, infinite and negative counts mean none. A huge
  // finite count stops when the data runs out: {1e300, 0, 0} yields two empty curves. A half point
  // is dropped, and numbers after the last declared curve are ignored.
  const Case cases[] = {
      {{}, {}},
      {{2, 2, 0, 0, 1, 1}, {{{0, 0}, {1, 1}}}},
      {{0.5}, {}},
      {{1, 3, 0, 0, 1}, {{{0, 0}}}},
      {{nan, 1, 0, 0}, {}},
      {{-2, 0, 0}, {}},
      {{inf, 0, 0}, {}},
      {{1e300, 0, 0}, {{}, {}}},
      {{1.9, 1, 4, 5, 6}, {{{4, 5}}}},
      {{2, nan, 1, 1, 0}, {{}, {{1, 0}}}},
      {{3, 0}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.numbers));
    EXPECT_EQ(Param::decodeCurveSet(c.numbers), c.expected);
  }
  // An empty list leaves the current curves alone, whereas a non-empty one replaces the whole set.
  auto p = makeParam(kOfxParamTypeParametric);
  p->setCurves(example);
  p->decodeCurves({});
  EXPECT_EQ(p->curves(), example);
  p->decodeCurves({1, 1, 0.5, 0.5});
  EXPECT_EQ(p->curves(), (ParamCurveSet{{{0.5, 0.5}}}));
}

TEST(ParamCurves, KeyedCurveSetsBlendAndAnswerKeysExactly) {
  auto p = makeParam(kOfxParamTypeParametric);
  const ParamCurveSet flat = {{{0, 0}, {1, 0}}, {{0, 0.5}}};
  const ParamCurveSet rising = {{{0, 0}, {1, 1}}};
  // Keys of a parametric parameter store the encoded number list, so setValueAt() and valueAt()
  // work with the encoding while curvesAt() returns decoded curves.
  p->setValueAt(0.0, Param::encodeCurveSet(flat));
  p->setValueAt(10.0, Param::encodeCurveSet(rising));
  EXPECT_EQ(p->valueAt(0.0), Param::encodeCurveSet(flat));
  // On a key the stored set comes back as it is, with one curve here, although times between the
  // keys report two.
  EXPECT_EQ(p->valueAt(10.0), Param::encodeCurveSet(rising));
  // Curves of equal point counts blend point by point; the curve only one key has comes through.
  const ParamCurveSet at4 = p->curvesAt(4.0);
  ASSERT_EQ(at4.size(), 2u);
  ASSERT_EQ(at4[0].size(), 2u);
  EXPECT_NEAR(at4[0][1].second, 0.4, 1e-12);
  EXPECT_EQ(at4[1], flat[1]);
  // At time 4 the first curve runs from (0, 0) to (1, 0.4), so x = 0.5 gives 0.2. A curve index
  // past the end gives 0.
  EXPECT_NEAR(p->curveValueAt(4.0, 0, 0.5), 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(p->curveValueAt(4.0, 1, 0.9), 0.5);
  EXPECT_EQ(p->curveValueAt(4.0, 2, 0.5), 0.0);

  // With no keys, the current curves answer for whatever time is asked, and a negative index gives
  // 0 just like one past the end.
  auto still = makeParam(kOfxParamTypeParametric);
  still->setCurves(rising);
  EXPECT_EQ(still->valueAt(3.0), Param::encodeCurveSet(rising));
  EXPECT_EQ(still->curvesAt(3.0), rising);
  EXPECT_DOUBLE_EQ(still->curveValue(0, 0.25), 0.25);
  EXPECT_EQ(still->curveValue(-1, 0.25), 0.0);
  EXPECT_EQ(still->curveValue(1, 0.25), 0.0);
}

TEST(ParamCurves, BlendingSetsOfDifferentSizes) {
  const ParamCurveSet a = {{{0, 0}, {1, 0}}};
  const ParamCurveSet b = {{{0, 1}, {1, 1}}, {{0.5, 0.5}}};
  ParamCurveSet mid = blendCurveSets(a, b, 0.5);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0], (ParamCurve{{0, 0.5}, {1, 0.5}}));
  // A curve without a partner is copied whole, not scaled by the blend fraction, and the swapped
  // call below shows that it doesn't matter which side holds it.
  EXPECT_EQ(mid[1], b[1]);
  EXPECT_EQ(blendCurveSets(b, a, 0.5)[1], b[1]);
}

TEST(ParamHandles, TagsRefuseLiveObjectsOfAnotherKind) {
  EffectHandle effect;
  ParamSet set;
  set.owner = &effect;
  auto param = makeParam(kOfxParamTypeDouble);
  PropertySet props;
  EXPECT_EQ(Param::fromHandle(param->handle()), param.get());
  EXPECT_EQ(ParamSet::fromHandle(set.handle()), &set);
  EXPECT_EQ(Param::fromHandle(nullptr), nullptr);
  EXPECT_EQ(ParamSet::fromHandle(nullptr), nullptr);
  // Going through void* lets unrelated objects be passed off as parameter handles, so the refusal
  // has to come from the tag and not from the type system. All of them are still alive here; the
  // test says nothing about handles to destroyed objects.
  for (void* other : {static_cast<void*>(&set), static_cast<void*>(&effect), static_cast<void*>(&props)})
    EXPECT_EQ(Param::fromHandle(static_cast<OfxParamHandle>(other)), nullptr);
  for (void* other :
       {static_cast<void*>(param.get()), static_cast<void*>(&effect), static_cast<void*>(&props)})
    EXPECT_EQ(ParamSet::fromHandle(static_cast<OfxParamSetHandle>(other)), nullptr);
  EXPECT_EQ(EffectHandle::fromHandle(param.get()), nullptr);
  // The parameter's own address is refused as a property set, while the address of its props
  // member is accepted below, so the two handles are not interchangeable.
  EXPECT_EQ(PropertySet::fromHandle(reinterpret_cast<OfxPropertySetHandle>(param.get())), nullptr);
  // A parameter's property set is a property set in its own right.
  EXPECT_EQ(PropertySet::fromHandle(param->props.handle()), &param->props);
}

TEST(ParamSetFind, FirstOfTheNameOrNull) {
  ParamSet set;
  for (const char* name : {"a", "b"}) {
    set.params.push_back(makeParam(kOfxParamTypeDouble, name));
  }
  // The set owns its parameters, and find() returns a plain pointer to the stored object. A name
  // that isn't there gives null, and so does the empty string, since no parameter here has an
  // empty name.
  EXPECT_EQ(set.find("b"), set.params[1].get());
  EXPECT_EQ(set.find("c"), nullptr);
  EXPECT_EQ(set.find(""), nullptr);
}

}  // namespace
}  // namespace nuvrel
