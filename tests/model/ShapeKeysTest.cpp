#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/model/ShapeKeys.h"

namespace nuvrel {
namespace shape_keys_test {

ShapeKey keyOf(double time, std::vector<Vec2> shape, std::vector<Vec2> features = {}) {
  return ShapeKey{time, std::move(shape), std::move(features)};
}

TEST(ShapeKeyText, WritesTheDocumentedLineInTheGivenOrder) {
  EXPECT_EQ(encodeShapeKeys({keyOf(12, {{1, 2}, {3, 4}, {5, 6}}, {{7.25, 8}})}),
            "12.000;1.000 2.000 3.000 4.000 5.000 6.000;7.250 8.000\n");
  EXPECT_EQ(encodeShapeKeys({keyOf(20, {{0, 0}, {1, 0}, {0, -1.5}}), keyOf(10, {{1, 1}, {2, 2}, {3, 3}})}),
            "20.000;0.000 0.000 1.000 0.000 0.000 -1.500;\n"
            "10.000;1.000 1.000 2.000 2.000 3.000 3.000;\n");
  EXPECT_EQ(encodeShapeKeys({}), "");
}

TEST(ShapeKeyText, ReadsBackSortedAndRoundedToThreeDecimals) {
  const std::vector<ShapeKey> keys = {
      keyOf(20, {{0, 0}, {1, 0}, {0, -1.5}}),
      keyOf(12.34567, {{1.00049, 1}, {2, 2.9996}, {3, 3}, {4, 4}}, {{-0.0004, 6}})};
  const std::vector<ShapeKey> back = decodeShapeKeys(encodeShapeKeys(keys));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_DOUBLE_EQ(back[0].time, 12.346);
  ASSERT_EQ(back[0].shape.size(), 4u);
  EXPECT_DOUBLE_EQ(back[0].shape[0].x, 1.0);
  EXPECT_DOUBLE_EQ(back[0].shape[1].y, 3.0);
  ASSERT_EQ(back[0].features.size(), 1u);
  EXPECT_DOUBLE_EQ(back[0].features[0].x, 0.0);
  EXPECT_EQ(back[1].time, 20);
  EXPECT_EQ(back[1].shape, keys[0].shape);
  EXPECT_TRUE(back[1].features.empty());
}

TEST(ShapeKeyText, UnusableLinesAreSkippedAndTheRestRead) {
  const struct {
    const char* line;
    bool kept;
  } cases[] = {
      {"5;1 2 3 4;", false},     // two outline points
      {"5;1 2 3 4 5 6", false},  // no second semicolon
      {"5;", false},             // nothing after the first semicolon
      {"", false},
      {"no semicolons", false},
      {"5;1 2 3 4 5 6;", true},
      {"5;1 2 3 4 5 6 7;8 9 10", true},   // odd counts drop the last number
      {"5;1 2 3 4 5 6;7 8; 9 10", true},  // a third semicolon ends the feature list
      {"  5;1 2 3 4 5 6;\r", true},
      {"x;1 2 3 4 5 6;", true},  // time 0
  };
  for (const auto& c : cases) {
    const std::string text = std::string("30;0 0 1 0 1 1;\n") + c.line + "\n40;0 0 1 0 1 1;1 1";
    const std::vector<ShapeKey> keys = decodeShapeKeys(text);
    ASSERT_EQ(keys.size(), c.kept ? 3u : 2u) << c.line;
    EXPECT_EQ(keys.back().time, 40) << c.line;
    EXPECT_EQ(keys.back().features, (std::vector<Vec2>{{1, 1}})) << c.line;
  }
  const auto odd = decodeShapeKeys("5;1 2 3 4 5 6 7;8 9 10\n");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].shape, (std::vector<Vec2>{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(odd[0].features, (std::vector<Vec2>{{8, 9}}));
  const auto third = decodeShapeKeys("-2.5e1;+1 -2 3e0 4 .5 6;7 8; 9 10\n");
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].time, -25);
  EXPECT_EQ(third[0].shape, (std::vector<Vec2>{{1, -2}, {3, 4}, {0.5, 6}}));
  EXPECT_EQ(third[0].features, (std::vector<Vec2>{{7, 8}}));
  EXPECT_EQ(decodeShapeKeys("x;1 2 3 4 5 6;").at(0).time, 0);
  EXPECT_TRUE(decodeShapeKeys("").empty());
}

TEST(ShapeKeyText, CarriageReturnsReadLikePlainLineFeeds) {
  const std::string lf = "2;1 2 3 4 5 6;7 8\n1;0 0 1 0 1 1;\n";
  const std::string crlf = "2;1 2 3 4 5 6;7 8\r\n1;0 0 1 0 1 1;\r\n";
  const auto a = decodeShapeKeys(lf);
  const auto b = decodeShapeKeys(crlf);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time, b[i].time);
    EXPECT_EQ(a[i].shape, b[i].shape);
    EXPECT_EQ(a[i].features, b[i].features);
  }
}

void expectSameKeys(const std::vector<ShapeKey>& a, const std::vector<ShapeKey>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time, b[i].time) << i;
    EXPECT_EQ(a[i].shape, b[i].shape) << i;
    EXPECT_EQ(a[i].features, b[i].features) << i;
  }
}

std::vector<double> timesOf(const std::vector<ShapeKey>& keys) {
  std::vector<double> times;
  for (const ShapeKey& key : keys) times.push_back(key.time);
  return times;
}

const std::vector<Vec2> kTriangle = {{0, 0}, {1, 0}, {1, 1}};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Written, read and written again: the same text, and the values read the second time are the
// values read the first time. Keys the text cannot hold apart or at all are left out of the first
// text already, so that nothing changes between writes.
TEST(ShapeKeyText, WriteReadWriteKeepsTextAndValues) {
  const std::vector<ShapeKey> keys = {
      keyOf(20, {{0.0004, -1}, {2.25, 3}, {5, 6.1239}}, {{7, 8}}),
      keyOf(3, kTriangle),
      keyOf(3.0003, {{9, 9}, {8, 8}, {7, 7}}),  // written as 3.000 too: the later of the two is kept
      keyOf(kNan, kTriangle),
      keyOf(4, {{kInf, 0}, {1, 1}, {2, 2}}),
      keyOf(5, {{0, 0}, {1, 1}}),  // two outline points
      keyOf(-1.5, kTriangle, {{0.5, kNan}}),
  };
  const std::string written = encodeShapeKeys(keys);
  EXPECT_EQ(written,
            "20.000;0.000 -1.000 2.250 3.000 5.000 6.124;7.000 8.000\n"
            "3.000;9.000 9.000 8.000 8.000 7.000 7.000;\n");
  std::string dropped = "stale";
  const std::vector<ShapeKey> read = decodeShapeKeys(written, &dropped);
  EXPECT_EQ(dropped, "");
  expectSameKeys(read,
                 {keyOf(3, {{9, 9}, {8, 8}, {7, 7}}), keyOf(20, {{0, -1}, {2.25, 3}, {5, 6.124}}, {{7, 8}})});
  const std::string again = encodeShapeKeys(read);
  EXPECT_EQ(again,
            "3.000;9.000 9.000 8.000 8.000 7.000 7.000;\n"
            "20.000;0.000 -1.000 2.250 3.000 5.000 6.124;7.000 8.000\n");
  expectSameKeys(decodeShapeKeys(again), read);
  EXPECT_EQ(encodeShapeKeys(decodeShapeKeys(again)), again);
}

// A time that is not a number once sorted the keys around itself (20 keys came back as
// 11…20, nan, 1…9): it loses its line alone, with a note naming it.
TEST(ShapeKeyText, ATimeThatIsNotFiniteLosesItsLineAndTheOrderHolds) {
  for (const char* bad : {"nan", "-nan", "inf", "-inf", "1e999"}) {
    std::string text;
    std::vector<double> expected;
    for (int t = 1; t <= 20; ++t) {
      text += (t == 10 ? std::string(bad) : std::to_string(t)) + ";0 0 1 0 1 1;\n";
      if (t != 10) expected.push_back(t);
    }
    std::string dropped;
    const std::vector<ShapeKey> keys = decodeShapeKeys(text, &dropped);
    EXPECT_EQ(timesOf(keys), expected) << bad;
    EXPECT_EQ(dropped, "Line 10 of the shape keys was left out: its time is not a finite number.") << bad;
    EXPECT_EQ(encodeShapeKeys(decodeShapeKeys(encodeShapeKeys(keys))), encodeShapeKeys(keys)) << bad;
  }
  std::string dropped;
  const std::vector<ShapeKey> keys =
      decodeShapeKeys("1;0 0 1 0 nan 1;\n2;0 0 1 0 1 1;inf 0\n3;0 0 1 0 1 1;\n", &dropped);
  EXPECT_EQ(timesOf(keys), std::vector<double>{3});
  EXPECT_EQ(dropped,
            "Line 1 of the shape keys was left out: one of its points is not a finite number. "
            "Line 2 of the shape keys was left out: one of its points is not a finite number.");
}

// Times alike to three decimals are one key to the text: reading keeps the last line of them (as
// a track keeps the later of two samples at one time), whatever their order.
TEST(ShapeKeyText, TimesAlikeToThreeDecimalsAreOneKey) {
  const struct {
    const char* text;
    std::vector<double> times;
    double firstX;  // the outline's first x of the first key read
    const char* dropped;
  } cases[] = {
      {"3.000;1 0 1 1 0 1;\n3.000;2 0 1 1 0 1;\n",
       {3},
       2,
       "Line 1 of the shape keys was left out: line 2 keys the same frame (3.000)."},
      {"3.0003;1 0 1 1 0 1;\n3;2 0 1 1 0 1;\n",
       {3},
       2,
       "Line 1 of the shape keys was left out: line 2 keys the same frame (3.000)."},
      {"3;1 0 1 1 0 1;\n2.9996;2 0 1 1 0 1;\n5;0 0 1 1 0 1;\n",
       {2.9996, 5},
       2,
       "Line 1 of the shape keys was left out: line 2 keys the same frame (3.000)."},
      {"3.0004;1 0 1 1 0 1;\n3.0006;2 0 1 1 0 1;\n", {3.0004, 3.0006}, 1, ""},
      {"x;1 0 1 1 0 1;\n0;2 0 1 1 0 1;\n",
       {0},
       2,
       "Line 1 of the shape keys does not start with a time; it was read as frame 0. "
       "Line 1 of the shape keys was left out: line 2 keys the same frame (0.000)."},
  };
  for (const auto& c : cases) {
    std::string dropped;
    const std::vector<ShapeKey> keys = decodeShapeKeys(c.text, &dropped);
    EXPECT_EQ(timesOf(keys), c.times) << c.text;
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0].shape[0].x, c.firstX) << c.text;
    EXPECT_EQ(dropped, c.dropped) << c.text;
  }
  // In memory as well: of two keys 0.0003 apart only the later in the list is written.
  EXPECT_EQ(encodeShapeKeys({keyOf(3.0003, kTriangle), keyOf(3, {{5, 5}, {6, 6}, {7, 7}})}),
            "3.000;5.000 5.000 6.000 6.000 7.000 7.000;\n");
}

TEST(ShapeKeys, SetRefusesWhatTheTextCannotHoldAndReplacesTheSameFrame) {
  std::vector<ShapeKey> keys;
  ASSERT_TRUE(setShapeKey(keys, keyOf(10, kTriangle)));
  ASSERT_TRUE(setShapeKey(keys, keyOf(2, kTriangle)));
  ASSERT_TRUE(setShapeKey(keys, keyOf(6, kTriangle)));
  EXPECT_EQ(timesOf(keys), (std::vector<double>{2, 6, 10}));

  const ShapeKey refused[] = {
      keyOf(kNan, kTriangle),
      keyOf(kInf, kTriangle),
      keyOf(-kInf, kTriangle),
      keyOf(4, {{0, 0}, {kNan, 0}, {1, 1}}),
      keyOf(4, {{0, 0}, {1, -kInf}, {1, 1}}),
      keyOf(4, kTriangle, {{kNan, kNan}}),
      keyOf(4, {{0, 0}, {1, 1}}),
  };
  for (const ShapeKey& key : refused) {
    EXPECT_FALSE(setShapeKey(keys, key));
    EXPECT_EQ(timesOf(keys), (std::vector<double>{2, 6, 10}));
  }

  // Within half a frame is the same frame: the key is replaced, its time the new one.
  ASSERT_TRUE(setShapeKey(keys, keyOf(6.4, {{5, 5}, {6, 6}, {7, 7}})));
  EXPECT_EQ(timesOf(keys), (std::vector<double>{2, 6.4, 10}));
  EXPECT_EQ(keys[1].shape[0], (Vec2{5, 5}));
  ASSERT_TRUE(setShapeKey(keys, keyOf(7, kTriangle)));
  EXPECT_EQ(timesOf(keys), (std::vector<double>{2, 6.4, 7, 10}));
}

}  // namespace shape_keys_test
}  // namespace nuvrel
