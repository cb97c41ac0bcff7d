/*
 * Holds timed samples on a track point to exact rules, and a whole track to the text it is written
 * as and read from. The point tests feed samples through set() and check order, tolerance,
 * refusal, interpolation and the choice of a reference. The text tests compare encodeTrackData and
 * decodeTrackData with literal text, with each other and, for sample lines, with repeated set()
 * calls. Digits and wording are matched exactly, so a change to number formatting or to a note's
 * phrasing fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/TrackData.h"

namespace nuvrel {
namespace {

TrackSample sampleAt(double time, double x, double y, float score = 1.0f, bool reference = false) {
  TrackSample s;
  s.time = time;
  s.position = {x, y};
  s.score = score;
  s.reference = reference;
  return s;
}

// Times alone show both the order and the number of samples, so one comparison catches a lost,
// doubled or misplaced one.
std::vector<double> timesOf(const TrackPoint& point) {
  std::vector<double> times;
  for (const TrackSample& s : point.samples) times.push_back(s.time);
  return times;
}

TEST(TrackPoint, SetReplacesWithinOneMillionthAndInsertsBeyond) {
  TrackPoint point;
  point.set(sampleAt(12, 0, 0));
  point.set(sampleAt(10, 1, 1));
  point.set(sampleAt(11, 2, 2));
  EXPECT_EQ(timesOf(point), (std::vector<double>{10, 11, 12}));

  // 10.0000005 lies 5e-7 from 10, within the tolerance, so the new sample takes the old one's
  // place whole: the stored time moves along with the position.
  point.set(sampleAt(10.0000005, 5, 5));
  EXPECT_EQ(timesOf(point), (std::vector<double>{10.0000005, 11, 12}));
  EXPECT_EQ(point.samples[0].position, (Vec2{5, 5}));

  // The distance counts from the stored time, now 10.0000005. 10.00001 is 9.5e-6 away from it, so
  // it becomes a sample of its own.
  point.set(sampleAt(10.00001, 6, 6));
  EXPECT_EQ(timesOf(point), (std::vector<double>{10.0000005, 10.00001, 11, 12}));
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "nan" and "inf" do not read back from the text (the sample was lost on the next read), and a
// time that is not a number has no place in the order: such samples are refused where they are set.
TEST(TrackPoint, SetRefusesValuesThatAreNotFinite) {
  const TrackSample refused[] = {
      sampleAt(kNan, 1, 1), sampleAt(kInf, 1, 1),  sampleAt(-kInf, 1, 1),
      sampleAt(5, kNan, 1), sampleAt(5, 1, -kInf), sampleAt(5, 1, 1, std::numeric_limits<float>::quiet_NaN()),
      sampleAt(3, 1, kNan),  // at the time of a sample already there: that one stays
  };
  TrackPoint point;
  ASSERT_TRUE(point.set(sampleAt(3, 30, 30)));
  ASSERT_TRUE(point.set(sampleAt(7, 70, 70)));
  for (const TrackSample& s : refused) {
    EXPECT_FALSE(point.set(s)) << s.time;
    EXPECT_EQ(timesOf(point), (std::vector<double>{3, 7})) << s.time;
    EXPECT_EQ(point.samples[0].position, (Vec2{30, 30}));
  }
}

TEST(TrackPoint, SampleAtAndEraseUseTheSameTolerance) {
  TrackPoint point;
  point.set(sampleAt(10, 1, 2));
  point.set(sampleAt(20, 3, 4));
  // 9e-7 from the stored time still finds the sample; 2e-6, tried below, does not.
  ASSERT_TRUE(point.sampleAt(10.0000009));
  EXPECT_EQ(point.sampleAt(10.0000009)->position, (Vec2{1, 2}));
  EXPECT_FALSE(point.sampleAt(10.000002));
  EXPECT_FALSE(point.sampleAt(15));

  EXPECT_FALSE(point.erase(10.000002));
  // The tolerance reaches below the stored time as well: 9.9999995 is 5e-7 short of 10. The second
  // erase at 10 finds nothing left and returns false.
  EXPECT_TRUE(point.erase(9.9999995));
  EXPECT_EQ(timesOf(point), (std::vector<double>{20}));
  EXPECT_FALSE(point.erase(10));
}

TEST(TrackPoint, PositionInterpolatesHoldsAtTheEndsAndAddsTheOffset) {
  TrackPoint point;
  // A marker value: a point without samples must return false and leave the output as it was.
  Vec2 out{-1, -1};
  EXPECT_FALSE(point.positionAt(3, out));
  EXPECT_EQ(out, (Vec2{-1, -1}));

  // The offset is added to the interpolated position. Time 11 is halfway, so (105, 210) plus (0.5,
  // -2) gives (105.5, 208). Times 9 and 50 lie outside the samples and take the nearest end, with
  // the offset still added.
  point.offset = {0.5, -2};
  point.set(sampleAt(10, 100, 200));
  point.set(sampleAt(12, 110, 220));
  const struct {
    double time;
    Vec2 expected;
  } cases[] = {
      {11, {105.5, 208}}, {10.5, {103, 203}}, {9, {100.5, 198}},
      {10, {100.5, 198}}, {12, {110.5, 218}}, {50, {110.5, 218}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(point.positionAt(c.time, out));
    EXPECT_DOUBLE_EQ(out.x, c.expected.x) << c.time;
    EXPECT_DOUBLE_EQ(out.y, c.expected.y) << c.time;
  }

  // With one sample there is nothing to interpolate, so its position holds before, at and after
  // its time.
  TrackPoint single;
  single.set(sampleAt(4, 7, 8));
  for (double t : {-100.0, 4.0, 1e6}) {
    ASSERT_TRUE(single.positionAt(t, out));
    EXPECT_EQ(out, (Vec2{7, 8}));
  }
}

TEST(TrackPoint, ReferenceComesFromTheSideTrackedFrom) {
  TrackPoint point;
  EXPECT_FALSE(point.referenceFor(20, 1));
  for (double t : {5.0, 15.0, 30.0}) point.set(sampleAt(t, t, 0, 1.0f, true));
  point.set(sampleAt(19, 0, 0));  // nearer, but no reference
  // Direction 1 or 0 takes the last reference at or before the time, and -1 the first at or after
  // it. Where that side has none the other side serves: 2 going forward gets 5, 40 going backward
  // gets 30. 15.0000005 going backward still gets 15, because a reference within the tolerance
  // counts as being at the time.
  const struct {
    double time;
    int direction;
    double expected;
  } cases[] = {
      {20, 1, 15},  {20, 0, 15},          {20, -1, 30}, {2, 1, 5},
      {40, -1, 30}, {15.0000005, -1, 15}, {10, 1, 5},   {10, -1, 15},
  };
  for (const auto& c : cases) {
    const auto found = point.referenceFor(c.time, c.direction);
    ASSERT_TRUE(found) << c.time;
    EXPECT_EQ(found->time, c.expected) << c.time << " " << c.direction;
  }

  // At 10 both references are equally far, so only the direction can decide between 12 and 8. From
  // 30 going backward there is none ahead, and the nearer of the two, 12, is taken.
  TrackPoint tie;
  tie.set(sampleAt(8, 0, 0, 1.0f, true));
  tie.set(sampleAt(12, 0, 0, 1.0f, true));
  EXPECT_EQ(tie.referenceFor(10, -1)->time, 12);
  EXPECT_EQ(tie.referenceFor(30, -1)->time, 12);
  EXPECT_EQ(tie.referenceFor(10, 1)->time, 8);

  // A sample exactly at the time asked for does not help when it is not marked as a reference.
  TrackPoint none;
  none.set(sampleAt(1, 0, 0));
  EXPECT_FALSE(none.referenceFor(1, 1));
}

TrackData exampleTrack() {
  TrackData track;
  track.referenceFrame = 12;
  TrackPoint point;
  point.set(sampleAt(10, 100, 200, 1.0f, true));
  point.set(sampleAt(11, 101.5, 200.25, 0.95f, false));
  track.points.push_back(point);
  return track;
}

TEST(TrackText, WritesTheDocumentedLines) {
  // exampleTrack sets no kind, so the first line also fixes the default, "point". Positions carry
  // four decimals, scores three, and the reference mark is 0 or 1.
  EXPECT_EQ(encodeTrackData(exampleTrack()),
            "track 1 point 12\n"
            "point 0 0\n"
            "s 10 100.0000 200.0000 1.000 1\n"
            "s 11 101.5000 200.2500 0.950 0\n");

  // The frame and offsets keep six significant digits, so 1234.5678 becomes 1234.57. Positions
  // have four fixed decimals, so 1e-5 becomes 0.0000. The point without samples still gets its
  // line; otherwise the number of points would change on reading.
  TrackData wide;
  wide.kind = "planar";
  wide.referenceFrame = 1234.5678;
  TrackPoint point;
  point.offset = {2000000, -0.125};
  point.set(sampleAt(2000000, -3.25, 1e-5, 0.5f));
  wide.points = {point, TrackPoint{}};
  EXPECT_EQ(encodeTrackData(wide),
            "track 1 planar 1234.57\n"
            "point 2e+06 -0.125\n"
            "s 2e+06 -3.2500 0.0000 0.500 0\n"
            "point 0 0\n");
}

// The bounds follow the precision of the text: relative ones for numbers kept to six significant
// digits, and slightly over half of the last decimal for positions and scores. The added 1e-9
// keeps a relative bound above zero when the value itself is 0.
void expectSameTrack(const TrackData& a, const TrackData& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_NEAR(a.referenceFrame, b.referenceFrame, 1e-6 * std::abs(a.referenceFrame) + 1e-9);
  // The sizes are asserted before indexing, so a shorter track ends the helper instead of being
  // read past its end. The calling test goes on after that.
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t p = 0; p < a.points.size(); ++p) {
    const TrackPoint& pa = a.points[p];
    const TrackPoint& pb = b.points[p];
    EXPECT_NEAR(pa.offset.x, pb.offset.x, 1e-5 * std::abs(pa.offset.x) + 1e-9);
    EXPECT_NEAR(pa.offset.y, pb.offset.y, 1e-5 * std::abs(pa.offset.y) + 1e-9);
    ASSERT_EQ(pa.samples.size(), pb.samples.size());
    for (std::size_t i = 0; i < pa.samples.size(); ++i) {
      EXPECT_NEAR(pa.samples[i].time, pb.samples[i].time, 1e-5 * std::abs(pa.samples[i].time) + 1e-9);
      EXPECT_NEAR(pa.samples[i].position.x, pb.samples[i].position.x, 0.6e-4);
      EXPECT_NEAR(pa.samples[i].position.y, pb.samples[i].position.y, 0.6e-4);
      EXPECT_NEAR(pa.samples[i].score, pb.samples[i].score, 0.6e-3);
      EXPECT_EQ(pa.samples[i].reference, pb.samples[i].reference);
    }
  }
}

TEST(TrackText, ReadsBackWhatItWrites) {
  TrackData track;
  track.kind = "cornerpin";
  // Written as -33.3333, this is off by 3.33e-5, just inside the bound of about 3.3334e-5 that
  // expectSameTrack allows.
  track.referenceFrame = -33.3333333;
  for (int p = 0; p < 4; ++p) {
    TrackPoint point;
    point.offset = {p * 1.234567, -p * 98765.4321};
    // Times run -3, -1.5, 0, 1.5, 3, so negative and zero times are covered. Scores such as 1/7
    // have to be rounded, here to 0.143, and the even samples are references.
    for (int i = 0; i < 5; ++i)
      point.set(sampleAt(i * 1.5 - 3, 1920.12345 * p + i, -7.00004 * i, float(i) / 7.0f, i % 2 == 0));
    track.points.push_back(point);
  }
  const auto back = decodeTrackData(encodeTrackData(track));
  ASSERT_TRUE(back);
  expectSameTrack(track, *back);
  ASSERT_TRUE(decodeTrackData(encodeTrackData(exampleTrack())));
  expectSameTrack(exampleTrack(), *decodeTrackData(encodeTrackData(exampleTrack())));
}

TEST(TrackText, SampleTimesReadBackExactly) {
  // Times that six significant digits would round: 3.000005 and 3 would merge into one sample
  // (the later line's position winning), 1234.5678 would move to 1234.57.
  const struct {
    double time;
    // Null where no spelling is fixed and only the value read back is checked, as for 2000000.5.
    const char* written;
  } cases[] = {{3, "3"},
               {3.000005, "3.000005"},
               {1234.5678, "1234.5678"},
               {-0.1, "-0.1"},
               {1.0 / 3.0, "0.3333333333333333"},
               {2000000, "2e+06"},
               {2000000.5, nullptr}};
  TrackData track;
  TrackPoint point;
  // 3 and 3.000005 are 5e-6 apart, more than set() merges, so the point holds as many samples as
  // there are cases.
  for (const auto& c : cases) point.set(sampleAt(c.time, c.time * 2, 1, 0.5f));
  track.points.push_back(point);
  const std::string text = encodeTrackData(track);
  for (const auto& c : cases)
    if (c.written) {
      // The leading "s " and the trailing space make the whole time field match; without the
      // space, "3" would also be found at the start of 3.000005.
      EXPECT_NE(text.find(std::string("s ") + c.written + " "), std::string::npos) << c.written << "\n"
                                                                                   << text;
    }
  const std::optional<TrackData> back = decodeTrackData(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->points.size(), 1u);
  ASSERT_EQ(back->points[0].samples.size(), std::size(cases));
  for (const TrackSample& s : back->points[0].samples) {
    // The lookup accepts a time within the tolerance, so the exact comparison of times below is
    // what proves that no digit was lost.
    const std::optional<TrackSample> original = point.sampleAt(s.time);
    ASSERT_TRUE(original) << s.time;
    EXPECT_EQ(s.time, original->time);
    // Unlike the time, the position passes through four decimals: for 1/3 the doubled value comes
    // back as 0.6667.
    EXPECT_EQ(s.position.x, std::round(original->time * 2 * 1e4) / 1e4) << s.time;
  }
  EXPECT_EQ(encodeTrackData(*back), text);
}

TEST(TrackText, HeadersThatAreRefused) {
  // A text is refused when it is blank, when its first word or version differs (capitals count),
  // and when the frame is absent or no number.
  for (const char* text : {"", "track 2 point 12\n", "trace 1 point 12\n", "track 1 point\n",
                           "track 1 point x\n", "Track 1 point 3\n", "track one point 3\n", "  \n"}) {
    EXPECT_FALSE(decodeTrackData(text)) << text;
  }
  // A header alone, even without a line end, is a whole track with no points.
  const auto planar = decodeTrackData("track 1 planar 7");
  ASSERT_TRUE(planar);
  EXPECT_EQ(planar->kind, "planar");
  EXPECT_EQ(planar->referenceFrame, 7);
  EXPECT_TRUE(planar->points.empty());
}

TEST(TrackText, DamagedLinesAreSkippedAndSamplesSorted) {
  const auto track = decodeTrackData(
      "track 1 point 3 trailing words\n"
      "s 1 1 1 1 1\n"  // before any point: skipped
      "point 1.5\n"    // missing y counts as 0
      "s 9 90 90 0.9 0\n"
      "s 8 80 80 0.8\n"  // four numbers only: skipped
      "\n"
      "comment 1 2 3\n"
      "s 7 70 70 0.7 1\r\n"
      "s 9 99 99 0.1 0\n"  // same time as an earlier line: the later wins
      "point x y\n"
      "s 5 50 50 0.5 2");
  ASSERT_TRUE(track);
  // "point x y" still opens a second point, at offset 0. Were it skipped, the sample at 5 would
  // land in the first point.
  ASSERT_EQ(track->points.size(), 2u);
  EXPECT_EQ(track->referenceFrame, 3);
  EXPECT_EQ(track->points[0].offset, (Vec2{1.5, 0}));
  // 8 is absent because its line is one number short, and 7 comes first although it was read after
  // 9.
  EXPECT_EQ(timesOf(track->points[0]), (std::vector<double>{7, 9}));
  EXPECT_TRUE(track->points[0].samples[0].reference);
  EXPECT_EQ(track->points[0].samples[1].position, (Vec2{99, 99}));
  EXPECT_FLOAT_EQ(track->points[0].samples[1].score, 0.1f);
  EXPECT_EQ(track->points[1].offset, (Vec2{0, 0}));
  ASSERT_EQ(track->points[1].samples.size(), 1u);
  // The mark was written as 2: a number other than 0 and 1 can count as a reference too.
  EXPECT_TRUE(track->points[1].samples[0].reference);
}

// Reading sorts a point's sample lines once; the result must be what setting each line in turn
// gives, whatever order the lines come in.
TEST(TrackText, ReadsAsIfEachSampleLineWereSetInTurn) {
  const std::vector<std::vector<const char*>> orders = {
      {"1", "2", "3", "4"},
      {"4", "3", "2", "1"},
      {"3", "1", "3", "2", "1"},   // repeated times: the later line wins
      {"10", "10.0000005", "11"},  // within a millionth: one sample, the later line's time
      {"10.0000005", "10", "9"},
      {"10", "10.00001", "9.99999", "10"},  // just beyond the tolerance: separate samples
  };
  for (const auto& times : orders) {
    std::string text = "track 1 point 0\npoint 0 0\n";
    TrackPoint expected;
    // The line number becomes the sample's x and its parity the reference mark, so the result
    // shows which line won. In the order 3, 1, 3, 2, 1 the times 1, 2, 3 end up with x 5, 4, 3.
    int line = 0;
    for (const char* t : times) {
      ++line;
      text += std::string("s ") + t + " " + std::to_string(line) + " 0 0.5 " + (line % 2 ? "1" : "0") + "\n";
      expected.set(sampleAt(std::stod(t), line, 0, 0.5f, line % 2 == 1));
    }
    const auto track = decodeTrackData(text);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->points.size(), 1u);
    EXPECT_EQ(timesOf(track->points[0]), timesOf(expected)) << text;
    ASSERT_EQ(track->points[0].samples.size(), expected.samples.size()) << text;
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
      EXPECT_EQ(track->points[0].samples[i].position, expected.samples[i].position) << text;
      EXPECT_EQ(track->points[0].samples[i].reference, expected.samples[i].reference) << text;
    }
  }
}

// A header whose reference frame is no finite number (which the writer used to write) lost the
// whole track; now it loses that value alone, with a note.
TEST(TrackText, AReferenceFrameThatIsNotFiniteLosesOnlyThatValue) {
  // 1e999 is too large for a double and is treated like a written "inf".
  for (const char* frame : {"nan", "-nan", "inf", "-inf", "1e999"}) {
    std::string dropped;
    const std::optional<TrackData> track =
        decodeTrackData(std::string("track 1 point ") + frame + "\npoint 0 0\ns 10 100 200 1 1\n", &dropped);
    ASSERT_TRUE(track) << frame;
    EXPECT_EQ(track->referenceFrame, 0) << frame;
    ASSERT_EQ(track->points.size(), 1u) << frame;
    EXPECT_EQ(timesOf(track->points[0]), std::vector<double>{10}) << frame;
    EXPECT_EQ(dropped,
              "Line 1 of the track gives a reference frame that is not a finite number; frame 0 was used.")
        << frame;
  }
  TrackData track = exampleTrack();
  for (const double frame : {kNan, kInf, -kInf}) {
    // The writer puts 0 in place of such a frame, so its own header stays readable.
    track.referenceFrame = frame;
    const std::string text = encodeTrackData(track);
    EXPECT_EQ(text.substr(0, text.find('\n')), "track 1 point 0");
    ASSERT_TRUE(decodeTrackData(text));
  }
}

TEST(TrackText, LinesLeftOutAreNamed) {
  // Old content must go: the notes replace the string, and a read without losses, at the end of
  // this test, leaves it empty.
  std::string dropped = "stale";
  const std::optional<TrackData> track = decodeTrackData(
      "track\n1 point\n4\n"  // the header over three lines
      "point 1 2\n"
      "s nan 1 2 0.5 1\n"
      "s 1 inf 2 0.5 1\n"
      "s 2 1 2 0.5 1\n"
      "point nan 3\n",
      &dropped);
  ASSERT_TRUE(track);
  ASSERT_EQ(track->points.size(), 2u);
  EXPECT_EQ(timesOf(track->points[0]), std::vector<double>{2});
  // One unreadable coordinate costs both: y is 0 here although its 3 could be read.
  EXPECT_EQ(track->points[1].offset, (Vec2{0, 0}));
  // Line numbers count the lines of the text, including the three the header is spread over. The
  // notes follow in line order, joined by a single space.
  EXPECT_EQ(dropped,
            "Line 5 of the track was left out: it is not a sample of five numbers that can be read. "
            "Line 6 of the track was left out: it is not a sample of five numbers that can be read. "
            "Line 8 of the track gives an offset that cannot be read; 0 was used for it.");
  ASSERT_TRUE(decodeTrackData(encodeTrackData(exampleTrack()), &dropped));
  EXPECT_EQ(dropped, "");
}

// Written, read and written again: the same text and the same values. Values the text cannot hold
// are written as the reader would take them, so the first text reads back as written.
TEST(TrackText, WriteReadWriteKeepsTextAndValues) {
  TrackData track;
  track.kind = "planar";
  track.referenceFrame = 1234.5678;
  TrackPoint first;
  first.offset = {1.2345678, -0.5};
  ASSERT_TRUE(first.set(sampleAt(2.000001, 10.123456, -2.00004, 0.15f, true)));
  ASSERT_TRUE(first.set(sampleAt(-1.5, 0, 1, 1.0f)));
  ASSERT_TRUE(first.set(sampleAt(7.25, 30.370368, -8.00012, 0.4567f)));
  TrackPoint second;
  // The writer replaces only the coordinate that is not finite, so y is still written as 2e+06.
  second.offset = {kNan, 2e6};
  ASSERT_TRUE(second.set(sampleAt(3, 5, 6, 0.5f)));
  second.samples.push_back(sampleAt(kNan, 1, 1));  // only set() refuses it: placed by hand
  track.points = {first, second, TrackPoint{}};
  const std::string written = encodeTrackData(track);
  EXPECT_EQ(written,
            "track 1 planar 1234.57\n"
            "point 1.23457 -0.5\n"
            "s -1.5 0.0000 1.0000 1.000 0\n"
            "s 2.000001 10.1235 -2.0000 0.150 1\n"
            "s 7.25 30.3704 -8.0001 0.457 0\n"
            "point 0 2e+06\n"
            "s 3 5.0000 6.0000 0.500 0\n"
            "point 0 0\n");
  std::string dropped;
  const std::optional<TrackData> read = decodeTrackData(written, &dropped);
  ASSERT_TRUE(read);
  // No note means that the writer left nothing in the text for the reader to drop.
  EXPECT_EQ(dropped, "");
  // Exact comparison works here because the text and the literal hold the same decimal digits.
  EXPECT_EQ(read->referenceFrame, 1234.57);
  ASSERT_EQ(read->points.size(), 3u);
  EXPECT_EQ(read->points[0].offset, (Vec2{1.23457, -0.5}));
  EXPECT_EQ(read->points[1].offset, (Vec2{0, 2e6}));
  EXPECT_EQ(timesOf(read->points[0]), (std::vector<double>{-1.5, 2.000001, 7.25}));
  EXPECT_EQ(read->points[0].samples[2].position, (Vec2{30.3704, -8.0001}));
  EXPECT_EQ(read->points[0].samples[2].score, 0.457f);
  // All rounding happens in the first write; a second one must find nothing more to round.
  const std::string again = encodeTrackData(*read);
  EXPECT_EQ(again, written);
  const std::optional<TrackData> readAgain = decodeTrackData(again);
  ASSERT_TRUE(readAgain);
  ASSERT_EQ(readAgain->points.size(), read->points.size());
  EXPECT_EQ(readAgain->referenceFrame, read->referenceFrame);
  // Both sides have been through the text, so they are compared exactly, without the bounds of
  // expectSameTrack.
  for (std::size_t p = 0; p < read->points.size(); ++p) {
    EXPECT_EQ(readAgain->points[p].offset, read->points[p].offset);
    ASSERT_EQ(readAgain->points[p].samples.size(), read->points[p].samples.size());
    for (std::size_t i = 0; i < read->points[p].samples.size(); ++i) {
      const TrackSample& a = readAgain->points[p].samples[i];
      const TrackSample& b = read->points[p].samples[i];
      EXPECT_EQ(a.time, b.time);
      EXPECT_EQ(a.position, b.position);
      EXPECT_EQ(a.score, b.score);
      EXPECT_EQ(a.reference, b.reference);
    }
  }
}

}  // namespace
}  // namespace nuvrel
