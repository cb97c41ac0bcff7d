#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "engine/model/RotoShapeText.h"
#include "tests/model/ModelTestSupport.h"

namespace nuvrel {
namespace {

using test::corner;
using test::smooth;

void expectSameShape(const RotoShape& a, const RotoShape& b) {
  EXPECT_EQ(a.animated, b.animated);
  EXPECT_EQ(a.ease, b.ease);
  ASSERT_EQ(a.keys.size(), b.keys.size());
  for (std::size_t k = 0; k < a.keys.size(); ++k) {
    EXPECT_EQ(a.keys[k].first, b.keys[k].first);
    ASSERT_EQ(a.keys[k].second.size(), b.keys[k].second.size());
    for (std::size_t i = 0; i < a.keys[k].second.size(); ++i) {
      const RotoPoint& p = a.keys[k].second[i];
      const RotoPoint& q = b.keys[k].second[i];
      EXPECT_EQ(p.pos, q.pos);
      EXPECT_EQ(p.feather, q.feather);
      EXPECT_EQ(p.bezier, q.bezier);
      EXPECT_EQ(p.in, q.in);
      EXPECT_EQ(p.out, q.out);
    }
  }
}

TEST(RotoText, WritesTheDocumentedExample) {
  RotoShape shape;
  shape.keys.emplace_back(0, RotoPoints{corner(10, 20), corner(30, 40, 2.5)});
  EXPECT_EQ(encodeRotoShape(shape), "roto 1 still\n0.000;10.000 20.000 0.000 30.000 40.000 2.500\n");
  EXPECT_EQ(encodeRotoShape(RotoShape{}), "roto 1 still\n");
  RotoShape animated;
  animated.animated = true;
  EXPECT_EQ(encodeRotoShape(animated), "roto 1 animated\n");
}

TEST(RotoText, VersionFollowsTheFirstKeyAndEasesAreWrittenUnderTheirKey) {
  RotoShape shape;
  shape.animated = true;
  shape.keys.emplace_back(12, RotoPoints{corner(1, 2), smooth(3, 4, {1, 1}, {-1, -1.5})});
  shape.keys.emplace_back(20, RotoPoints{corner(5, 6), corner(7, 8)});
  shape.keys.emplace_back(21, RotoPoints{});
  shape.ease = {{12, 3}, {20.2, 1}};  // the second entry names no key and is not written
  EXPECT_EQ(encodeRotoShape(shape),
            "roto 2 animated\n"
            "kinds lb\n"
            "12.000 e3;1.000 2.000 0.000 3.000 4.000 0.000 1.000 1.000 -1.000 -1.500\n"
            "20.000;5.000 6.000 0.000 7.000 8.000 0.000 0.000 0.000 0.000 0.000\n"
            "21.000;\n");

  // A smooth point only in a later key does not make version 2: its handles are lost.
  RotoShape later;
  later.keys.emplace_back(0, RotoPoints{corner(1, 1)});
  later.keys.emplace_back(5, RotoPoints{smooth(2, 2, {3, 3}, {4, 4})});
  EXPECT_EQ(encodeRotoShape(later), "roto 1 still\n0.000;1.000 1.000 0.000\n5.000;2.000 2.000 0.000\n");
}

TEST(RotoText, ReadsBackWhatItWrites) {
  RotoShape shape;
  shape.animated = true;
  shape.keys.emplace_back(-2.5, RotoPoints{smooth(1.125, -2, {0.5, 0.25}, {-0.5, -0.25}), corner(8, 9, -1.5),
                                           corner(100.001, 0)});
  shape.keys.emplace_back(7, RotoPoints{smooth(3, 4, {1, 2}, {3, 4}), corner(5, 6), corner(7, 8)});
  shape.ease = {{7, 2}};
  expectSameShape(decodeRotoShape(encodeRotoShape(shape)), shape);

  RotoShape corners;
  corners.keys.emplace_back(0, RotoPoints{corner(1, 2, 3), corner(4, 5, 6), corner(7, 8, 9)});
  expectSameShape(decodeRotoShape(encodeRotoShape(corners)), corners);
}

TEST(RotoText, KeysCloserThanThreeDecimalsStayApartWithTheirEases) {
  // Two keys 0.0001 apart, the later one eased: three decimals would write both as 0.000 and the
  // ease would come back under both.
  const RotoShape read = decodeRotoShape("roto 1\n.0001 e2;\n;");
  ASSERT_EQ(read.keys.size(), 2u);
  EXPECT_EQ(read.keys[1].first, 0.0001);
  EXPECT_EQ(encodeRotoShape(read), "roto 1 still\n0.000;\n0.0001 e2;\n");
  expectSameShape(decodeRotoShape(encodeRotoShape(read)), read);

  const struct {
    double time;
    const char* written;
  } times[] = {{12.0, "12.000;"},
               {-2.5, "-2.500;"},
               {1.0 / 3.0, "0.3333333333333333;"},
               {2.0004, "2.0004;"},
               {1e-7, "1e-07;"}};
  for (const auto& t : times) {
    RotoShape shape;
    shape.keys.emplace_back(t.time, RotoPoints{});
    const std::string text = encodeRotoShape(shape);
    EXPECT_EQ(text, std::string("roto 1 still\n") + t.written + "\n");
    EXPECT_EQ(decodeRotoShape(text).keys.at(0).first, t.time) << text;
  }
}

TEST(RotoText, KeyLinesWithoutAFiniteTimeAreSkipped) {
  // Among keys at 1 and 3, a line whose time is no finite number is no key: the others keep
  // their order, and writing and reading again changes nothing.
  for (const char* time : {"nan", "-nan", "NAN", "inf", "-inf", "infinity", "1e999", "-1e999"}) {
    const std::string text = std::string("roto 1 animated\n3.000 e1;1 1 0 2 2 0 3 1 0\n") + time +
                             " e2;4 4 0 5 5 0 6 4 0\n1.000;7 7 0 8 8 0 9 7 0\n";
    const RotoShape read = decodeRotoShape(text);
    ASSERT_EQ(read.keys.size(), 2u) << time;
    EXPECT_EQ(read.keys[0].first, 1.0) << time;
    EXPECT_EQ(read.keys[1].first, 3.0) << time;
    EXPECT_EQ(read.ease, (std::map<double, std::int32_t>{{3.0, 1}})) << time;
    const std::string written = encodeRotoShape(read);
    EXPECT_EQ(written,
              "roto 1 animated\n1.000;7.000 7.000 0.000 8.000 8.000 0.000 9.000 7.000 0.000\n"
              "3.000 e1;1.000 1.000 0.000 2.000 2.000 0.000 3.000 1.000 0.000\n")
        << time;
    EXPECT_EQ(encodeRotoShape(decodeRotoShape(written)), written) << time;
  }
}

// Written, read and written again: the same text and the same values, for both versions. A key
// holding a value the text cannot hold is not written at all, as the reader would drop it.
TEST(RotoText, WriteReadWriteKeepsTextAndValues) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  RotoShape smoothShape;
  smoothShape.animated = true;
  smoothShape.keys.emplace_back(
      -2.5, RotoPoints{smooth(1.12345, -2, {0.5, 0.25}, {-0.5, -0.25}), corner(8, 9, -1.5)});
  smoothShape.keys.emplace_back(4.0004, RotoPoints{smooth(3, 4, {1, 2}, {3, 4}), corner(5, 6)});
  smoothShape.keys.emplace_back(6, RotoPoints{smooth(3, nan, {1, 2}, {3, 4}), corner(5, 6)});
  smoothShape.keys.emplace_back(nan, RotoPoints{smooth(3, 4, {1, 2}, {3, 4}), corner(5, 6)});
  smoothShape.ease = {{4.0004, 3}};
  RotoShape cornerShape;
  cornerShape.keys.emplace_back(0, RotoPoints{corner(1, 2, 3), corner(4.00049, 5, 6), corner(7, 8, 9)});
  const struct {
    RotoShape shape;
    const char* written;
  } cases[] = {
      {smoothShape,
       "roto 2 animated\n"
       "kinds bl\n"
       "-2.500;1.123 -2.000 0.000 0.500 0.250 -0.500 -0.250 8.000 9.000 -1.500\n"
       "4.0004 e3;3.000 4.000 0.000 1.000 2.000 3.000 4.000 5.000 6.000 0.000\n"},
      {cornerShape, "roto 1 still\n0.000;1.000 2.000 3.000 4.000 5.000 6.000 7.000 8.000 9.000\n"},
  };
  for (const auto& c : cases) {
    const std::string written = encodeRotoShape(c.shape);
    EXPECT_EQ(written, c.written);
    std::string dropped = "stale";
    const RotoShape read = decodeRotoShape(written, &dropped);
    EXPECT_EQ(dropped, "");
    const std::string again = encodeRotoShape(read);
    EXPECT_EQ(again, written);
    expectSameShape(decodeRotoShape(again), read);
  }
}

TEST(RotoText, AKeyWithAValueThatIsNotFiniteLosesItsLineWithANote) {
  std::string dropped;
  const RotoShape read = decodeRotoShape(
      "roto 1 animated\n"
      "1;1 1 0 2 2 0 3 1 0\n"
      "2;1 nan 0 2 2 0 3 1 0\n"
      "3;1 1 0 2 2 inf 3 1 0\n"
      "nan;1 1 0 2 2 0 3 1 0\n"
      "no key\n"
      "4;1 1 0 2 2 0 3 1 0\n",
      &dropped);
  ASSERT_EQ(read.keys.size(), 2u);
  EXPECT_EQ(read.keys[0].first, 1);
  EXPECT_EQ(read.keys[1].first, 4);
  EXPECT_EQ(dropped,
            "Line 3 of the roto shape was left out: one of its numbers is not finite. "
            "Line 4 of the roto shape was left out: one of its numbers is not finite. "
            "Line 5 of the roto shape was left out: its time is not a finite number. "
            "Line 6 of the roto shape was left out: it is not a key (time;numbers).");
  decodeRotoShape("roto 2 still\nkinds bl\n0;1 2 0 0 0 0 0 3 4 0\n0;1 2 0\n", &dropped);
  EXPECT_EQ(dropped, "Line 4 of the roto shape was left out: its numbers do not match the point kinds.");
}

TEST(RotoText, FirstLines) {
  const struct {
    const char* text;
    bool animated;
    std::size_t keys;
  } cases[] = {
      {"", false, 0},
      {"roto 2x still\nkinds l\n1;1 2 3\n", false, 0},
      {"roto 10 animated\n1;1 2 3\n", true, 1},
      {"roto 2 animated\r\nkinds l\n1;1 2 3\n", true, 1},
      {"roto 2\nkinds l\n1;1 2 3\n", false, 1},
      {"roto 3 still\n1;1 2 3\n", false, 0},
      {"roto 2 animated\n", false, 0},
      {"roto 2 animated\nkinds \n1;1 2 3\n", false, 0},
      {"roto 2 animated\nkinds lbx\n1;1 2 3\n", false, 0},
      {"roto 2 animated\nkinds l  \r\n1;1 2 3\n", true, 1},
      {"rot 1 still\n0;1 2 3\n", false, 0},
  };
  for (const auto& c : cases) {
    const RotoShape shape = decodeRotoShape(c.text);
    EXPECT_EQ(shape.animated, c.animated) << c.text;
    EXPECT_EQ(shape.keys.size(), c.keys) << c.text;
  }
}

TEST(RotoText, Version2KeyLines) {
  const struct {
    const char* line;
    bool kept;
    double time;
    std::int32_t ease;
  } cases[] = {
      {"5.000;1 2 0 3 4 0 1 1 -1 -1", true, 5, 0},
      {"5.000;1 2 0 3 4 0", false, 0, 0},
      {"7.000 e2;1 2 0 3 4 0 1 1 -1 -1", true, 7, 2},
      {"7.000 e0;1 2 0 3 4 0 1 1 -1 -1", true, 7, 0},
      {"7.000;1 e2 0", false, 0, 0},
      {"8.000", false, 0, 0},
      {";1 2 0 3 4 0 1 1 -1 -1", true, 0, 0},
      {"9 e-1;1 2 0 3 4 0 1 1 -1 -1\r", true, 9, -1},
  };
  for (const auto& c : cases) {
    const RotoShape shape = decodeRotoShape(std::string("roto 2 animated\nkinds lb\n") + c.line + "\n\n");
    ASSERT_EQ(shape.keys.size(), c.kept ? 1u : 0u) << c.line;
    if (!c.kept) continue;
    EXPECT_EQ(shape.keys[0].first, c.time) << c.line;
    EXPECT_EQ(shape.easeAt(c.time), c.ease) << c.line;
    EXPECT_EQ(shape.ease.size(), c.ease != 0 ? 1u : 0u) << c.line;
  }
  const RotoShape shape = decodeRotoShape("roto 2 still\nkinds lb\n5.000;1 2 0 3 4 0 1 1 -1 -1\n");
  ASSERT_EQ(shape.keys.size(), 1u);
  const RotoPoints& p = shape.keys[0].second;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p[0].bezier);
  EXPECT_EQ(p[0].pos, (Vec2{1, 2}));
  EXPECT_TRUE(p[1].bezier);
  EXPECT_EQ(p[1].pos, (Vec2{3, 4}));
  EXPECT_EQ(p[1].in, (Vec2{1, 1}));
  EXPECT_EQ(p[1].out, (Vec2{-1, -1}));
}

TEST(RotoText, Version1KeepsKeysMatchingTheEarliest) {
  const RotoShape onlyFirst = decodeRotoShape("roto 1 animated\n10.000;1 2 3 4 5 6 7 8 9\n0.000;\n");
  ASSERT_EQ(onlyFirst.keys.size(), 1u);
  EXPECT_EQ(onlyFirst.keys[0].first, 0);
  EXPECT_TRUE(onlyFirst.keys[0].second.empty());

  const RotoShape sorted = decodeRotoShape(
      "roto 1 animated\n"
      "20 e1;1 2 3 4 5 6 7\n"  // the incomplete triple is dropped
      "no semicolon\n"
      "10;9 9 9 8 8 8\n"
      "15;1 1 1\n");
  ASSERT_EQ(sorted.keys.size(), 2u);
  EXPECT_EQ(sorted.keys[0].first, 10);
  EXPECT_EQ(sorted.keys[1].first, 20);
  EXPECT_EQ(sorted.keys[1].second[1].feather, 6);
  EXPECT_EQ(sorted.ease, (std::map<double, std::int32_t>{{20, 1}}));

  const std::string lf = "roto 1 still\n0.000;10.000 20.000 0.000 30.000 40.000 2.500\n";
  const std::string crlf = "roto 1 still\r\n0.000;10.000 20.000 0.000 30.000 40.000 2.500\r\n";
  expectSameShape(decodeRotoShape(crlf), decodeRotoShape(lf));
  EXPECT_EQ(decodeRotoShape(crlf).keys.at(0).second.size(), 2u);
}

}  // namespace
}  // namespace nuvrel
