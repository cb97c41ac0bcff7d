#include <gtest/gtest.h>

#include "engine/model/ShapeKeys.h"

namespace nuvrel {
namespace {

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

}  // namespace
}  // namespace nuvrel
