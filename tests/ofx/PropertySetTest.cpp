#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/PropertySet.h"

namespace nuvrel {
namespace {

using Type = PropertySet::Type;

PropertySet sample() {
  PropertySet set;
  set.setInts("int", {7, -3});
  set.setDoubles("double", {2.9, -2.9});
  set.setStrings("string", {"1", "text"});
  static int target = 0;
  set.setPointers("pointer", {&target});
  return set;
}

TEST(PropertySetGetters, ConvertOnlyBetweenNumbersAndOtherwiseGiveTheDefault) {
  PropertySet set = sample();
  struct Case {
    const char* name;
    int index;
    int asInt;
    double asDouble;
    std::string asString;
  };
  const Case cases[] = {
      {"int", 0, 7, 7.0, "d"},         {"int", 1, -3, -3.0, "d"},
      {"double", 0, 2, 2.9, "d"},                                     // toward zero
      {"double", 1, -2, -2.9, "d"},    {"string", 0, 99, 99.5, "1"},  // the text 1 is no integer here
      {"string", 1, 99, 99.5, "text"}, {"pointer", 0, 99, 99.5, "d"},
      {"absent", 0, 99, 99.5, "d"},    {"int", -1, 99, 99.5, "d"},
      {"int", 2, 99, 99.5, "d"},       {"string", -1, 99, 99.5, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "[" + std::to_string(c.index) + "]");
    EXPECT_EQ(set.getInt(c.name, c.index, 99), c.asInt);
    EXPECT_EQ(set.getDouble(c.name, c.index, 99.5), c.asDouble);
    EXPECT_EQ(set.getString(c.name, c.index, "d"), c.asString);
  }
  EXPECT_NE(set.getPointer("pointer", 0), nullptr);
  EXPECT_EQ(set.getPointer("int", 0), nullptr);
  EXPECT_EQ(set.getPointer("pointer", 1), nullptr);
  EXPECT_EQ(set.getDoubles("int"), (std::vector<double>{7.0, -3.0}));
  EXPECT_EQ(set.getDoubles("double"), (std::vector<double>{2.9, -2.9}));
  EXPECT_TRUE(set.getDoubles("pointer").empty());
  EXPECT_TRUE(set.getDoubles("string").empty());
  EXPECT_EQ(set.getStrings("string"), (std::vector<std::string>{"1", "text"}));
  EXPECT_TRUE(set.getStrings("int").empty());
  EXPECT_EQ(set.dimension("double"), 2);
  EXPECT_EQ(set.dimension("absent"), 0);
  // Getters never create what they look for.
  EXPECT_EQ(set.find("absent"), nullptr);
}

TEST(PropertySetGetters, DoublesBeyondTheIntegerRangeSaturateInsteadOfOverflowing) {
  PropertySet set;
  set.setDoubles("d", {1e300, -1e300, 0.0 / 0.0});
  EXPECT_EQ(set.getInt("d", 0, 0), 2147483647);
  EXPECT_EQ(set.getInt("d", 1, 0), -2147483647 - 1);
  EXPECT_EQ(set.getInt("d", 2, 5), 0);
}

TEST(PropertySetObtain, ConvertsNumbersKeepsMatchingTypesAndEmptiesOtherChanges) {
  PropertySet set;
  set.setInts("n", {1, 2});
  PropertySet::Property& asDoubles = set.obtain("n", Type::Double);
  EXPECT_EQ(asDoubles.type, Type::Double);
  EXPECT_EQ(asDoubles.doubles, (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(asDoubles.ints.empty());

  set.setDoubles("d", {1.9, -1.9});
  PropertySet::Property& asInts = set.obtain("d", Type::Int);
  EXPECT_EQ(asInts.ints, (std::vector<std::int32_t>{1, -1}));
  EXPECT_TRUE(asInts.doubles.empty());

  set.setInts("s", {1, 2});
  PropertySet::Property& asString = set.obtain("s", Type::String);
  EXPECT_EQ(asString.type, Type::String);
  EXPECT_EQ(asString.dimension(), 0);
  EXPECT_TRUE(asString.ints.empty());

  set.setInts("empty", {});
  EXPECT_EQ(set.obtain("empty", Type::String).type, Type::String);

  set.setStrings("same", {"a"});
  EXPECT_EQ(set.obtain("same", Type::String).strings, std::vector<std::string>{"a"});

  PropertySet::Property& created = set.obtain("new", Type::Pointer);
  EXPECT_EQ(created.type, Type::Pointer);
  EXPECT_EQ(created.dimension(), 0);
}

TEST(PropertySetSetters, ReplaceTypeAndValuesWithoutConversion) {
  PropertySet set;
  set.setStrings("p", {"a", "b"});
  std::vector<std::int32_t> none;
  set.setInts("p", none);
  EXPECT_EQ(set.find("p")->type, Type::Int);
  EXPECT_EQ(set.dimension("p"), 0);
  EXPECT_TRUE(set.find("p")->strings.empty());

  std::vector<double> values{1.5, 2.5};
  set.setDoubles("p", std::move(values));
  EXPECT_EQ(set.getDoubles("p"), (std::vector<double>{1.5, 2.5}));
  set.setString("p", "only");
  EXPECT_EQ(set.getStrings("p"), std::vector<std::string>{"only"});
  EXPECT_TRUE(set.find("p")->doubles.empty());
}

TEST(PropertySetProperty, ResizeFillsWithEmptyValuesAndShrinksFromTheEnd) {
  PropertySet::Property p;
  p.type = Type::String;
  p.strings = {"keep"};
  p.resize(3);
  EXPECT_EQ(p.strings, (std::vector<std::string>{"keep", "", ""}));
  p.resize(0);
  EXPECT_EQ(p.dimension(), 0);

  PropertySet::Property q;
  q.type = Type::Pointer;
  q.resize(2);
  EXPECT_EQ(q.pointers, (std::vector<void*>{nullptr, nullptr}));
  q.type = static_cast<Type>(7);
  EXPECT_EQ(q.dimension(), 0);
}

TEST(PropertySetHandles, RefuseNullOtherObjectsAndDestroyedSets) {
  EXPECT_EQ(PropertySet::fromHandle(nullptr), nullptr);
  EffectHandle effect;
  EXPECT_EQ(PropertySet::fromHandle(reinterpret_cast<OfxPropertySetHandle>(&effect)), nullptr);
  EXPECT_EQ(PropertySet::fromHandle(effect.props.handle()), &effect.props);

  alignas(PropertySet) unsigned char storage[sizeof(PropertySet)];
  auto* set = new (storage) PropertySet;
  OfxPropertySetHandle handle = set->handle();
  EXPECT_EQ(PropertySet::fromHandle(handle), set);
  set->~PropertySet();
  EXPECT_EQ(PropertySet::fromHandle(handle), nullptr);
}

TEST(PropertySetCopies, CopyEveryPropertyAndTheOwner) {
  PropertySet set = sample();
  int owner = 0;
  set.owner = &owner;
  PropertySet copy = set;
  EXPECT_EQ(copy.owner, &owner);
  EXPECT_EQ(copy.properties().size(), set.properties().size());
  EXPECT_EQ(copy.getStrings("string"), set.getStrings("string"));
  copy.setString("string", "changed");
  EXPECT_EQ(set.getString("string", 1, ""), "text");
}

}  // namespace
}  // namespace nuvrel
