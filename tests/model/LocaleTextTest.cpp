/*
 * Runs the track, shape and roto text codecs and settingNumber while the C locale's decimal mark
 * is a comma. Encoders are compared with exact strings and decoders with exact values, so a comma
 * written, or a period misread, fails the test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>

#include "engine/model/RotoShapeText.h"
#include "engine/model/Settings.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"
#include "tests/model/CommaLocale.h"

namespace nuvrel {
namespace {

// Stored texts travel between machines, so a host process running in a comma-decimal locale
// must write and read exactly the bytes the period-decimal one does.
class CommaDecimalLocale : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and the test body does not run. The localeconv check proves the
  // comma is in force; without it the test could pass under a period and show nothing.
  void SetUp() override {
    if (!comma_.active()) GTEST_SKIP() << testing::CommaLocale::missing();
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }

  testing::CommaLocale comma_;
};

TrackData sampleTrack() {
  TrackData track;
  track.referenceFrame = 12.5;
  TrackPoint point;
  point.offset = {0.25, -1.5};
  point.set(TrackSample{10, {100, 200}, 1.0f, true});
  point.set(TrackSample{11, {101.5, 200.25}, 0.95f, false});
  track.points.push_back(point);
  return track;
}

// One plain and one bezier point, so that both point layouts appear in the same key.
RotoShape sampleRoto() {
  RotoShape shape;
  shape.animated = true;
  RotoPoint a;
  a.pos = {10.5, 20.25};
  a.feather = 2.5;
  RotoPoint b;
  b.pos = {30, 40};
  b.bezier = true;
  b.in = {-0.5, 1.5};
  b.out = {0.5, -1.5};
  shape.keys.emplace_back(1.5, RotoPoints{a, b});
  // Easing is stored apart from the keys and found by time, so this must equal the key's 1.5.
  shape.ease[1.5] = 2;
  return shape;
}

TEST_F(CommaDecimalLocale, TextsAreWrittenAndReadWithAPeriod) {
  EXPECT_EQ(encodeTrackData(sampleTrack()),
            "track 1 point 12.5\n"
            "point 0.25 -1.5\n"
            "s 10 100.0000 200.0000 1.000 1\n"
            "s 11 101.5000 200.2500 0.950 0\n");
  EXPECT_EQ(encodeShapeKeys({ShapeKey{12.5, {{1, 2}, {3, 4.5}, {5, 6}}, {{7.25, 8}}}}),
            "12.500;1.000 2.000 3.000 4.500 5.000 6.000;7.250 8.000\n");
  // The plain point takes three numbers (x, y, feather) and the bezier point seven, adding its in
  // and out handles.
  EXPECT_EQ(encodeRotoShape(sampleRoto()),
            "roto 2 animated\n"
            "kinds lb\n"
            "1.500 e2;10.500 20.250 2.500 30.000 40.000 0.000 -0.500 1.500 0.500 -1.500\n");

  const auto track = decodeTrackData("track 1 point 12.5\npoint 0.25 -1.5\ns 11 101.5 200.25 0.95 0\n");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->referenceFrame, 12.5);
  EXPECT_EQ(track->points.at(0).offset, (Vec2{0.25, -1.5}));
  EXPECT_EQ(track->points.at(0).samples.at(0).position, (Vec2{101.5, 200.25}));

  const auto keys = decodeShapeKeys("12.5;1.5 2 3 4 5 6;\n");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].time, 12.5);
  EXPECT_EQ(keys[0].shape[0].x, 1.5);

  // The round trip compares exactly because these values fit in the three decimals written.
  const RotoShape roto = decodeRotoShape(encodeRotoShape(sampleRoto()));
  ASSERT_EQ(roto.keys.size(), 1u);
  EXPECT_EQ(roto.keys[0].first, 1.5);
  EXPECT_EQ(roto.keys[0].second.at(0).pos, (Vec2{10.5, 20.25}));
  EXPECT_EQ(roto.keys[0].second.at(1).in, (Vec2{-0.5, 1.5}));

  EXPECT_EQ(settingNumber({{"n", "0.5"}}, "n", 0, 0, 1), 0.5);
  // A comma is refused even in this locale: the result is the fallback 0.25, neither 0.5 nor a 0
  // read up to the comma.
  EXPECT_EQ(settingNumber({{"n", "0,5"}}, "n", 0.25, 0, 1), 0.25);
}

}  // namespace
}  // namespace nuvrel
