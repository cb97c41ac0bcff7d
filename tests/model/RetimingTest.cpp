/*
 * Checks the three operations that move times within a graph: scaling keyframes to a new length,
 * shifting tracks and shape keys by an offset, and deriving that offset from where a source now
 * stands. The graph's settings carry the last length and the anchor from one call to the next, so
 * the order of calls inside a test matters. A first call that merely records such a setting
 * returns false, as nothing has moved yet. Tracks and shape keys live as text in parameters, so
 * the tests decode them again to see their times.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/Retiming.h"
#include "engine/model/RotoShapeText.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"

namespace nuvrel {
namespace {

// Each key's value equals its original time.
ParamValue keyed(std::initializer_list<double> times) {
  ParamValue p;
  p.type = "OfxParamTypeDouble";
  p.values = {1};
  for (double t : times) p.keys.push_back(Keyframe{t, {t}, 0});
  return p;
}

ParamValue textParam(std::string text) {
  ParamValue p;
  p.type = "OfxParamTypeString";
  p.text = std::move(text);
  return p;
}

// A keyLength of 0 stands for no length recorded yet. The node is added last, where timesOf looks
// for it, and "angle" shows that a second parameter is scaled as well.
Graph graphWithKeys(double keyLength, std::initializer_list<double> times) {
  Graph graph = Graph::makeFilterGraph();
  graph.settings.keyLength = keyLength;
  Node node;
  node.name = "Blur";
  node.params["size"] = keyed(times);
  node.params["angle"] = keyed({0, 3});
  graph.addNode(node);
  return graph;
}

std::vector<double> timesOf(const Graph& graph, const char* param = "size") {
  std::vector<double> times;
  for (const Keyframe& k : graph.nodes.back().params.at(param).keys) times.push_back(k.time);
  return times;
}

TEST(RetimeKeys, ScalesFromTheRecordedLength) {
  Graph graph = graphWithKeys(0, {0, 50, 100});
  EXPECT_FALSE(retimeKeys(graph, 101));  // the first length is only recorded
  EXPECT_EQ(graph.settings.keyLength, 101);
  EXPECT_EQ(timesOf(graph), (std::vector<double>{0, 50, 100}));

  // Scaling maps last frame to last frame, so the factor is (201 - 1) / (101 - 1) = 2: 50 becomes
  // 100, and 3 in "angle" becomes 6.
  EXPECT_TRUE(retimeKeys(graph, 201));
  EXPECT_EQ(graph.settings.keyLength, 201);
  EXPECT_EQ(timesOf(graph), (std::vector<double>{0, 100, 200}));
  EXPECT_EQ(timesOf(graph, "angle"), (std::vector<double>{0, 6}));
  EXPECT_FALSE(retimeKeys(graph, 201));
}

TEST(RetimeKeys, LengthsThatMoveNothing) {
  // From length 1 there is no span to scale by, and to length 1 all keys would fall on 0, so the
  // new length is recorded without moving them. A new length below 1 or not a number is ignored
  // and the old one stays; an old one that is not a number is replaced.
  const struct {
    double from;
    double to;
    double recorded;
  } cases[] = {
      {1, 100, 100},          {100, 1, 1}, {100, 0.5, 100}, {100, std::nan(""), 100}, {100, -4, 100},
      {std::nan(""), 50, 50},
  };
  for (const auto& c : cases) {
    Graph graph = graphWithKeys(c.from, {0, 7, 40});
    EXPECT_FALSE(retimeKeys(graph, c.to)) << c.from << " " << c.to;
    EXPECT_EQ(timesOf(graph), (std::vector<double>{0, 7, 40})) << c.from << " " << c.to;
    EXPECT_EQ(graph.settings.keyLength, c.recorded) << c.from << " " << c.to;
  }
  Graph onlyZero = graphWithKeys(10, {0});
  // The "angle" key at 3 would move, so it has to go for the key at 0 to be tested alone.
  onlyZero.nodes.back().params.erase("angle");
  EXPECT_FALSE(retimeKeys(onlyZero, 20));  // a key at 0 does not move
  EXPECT_EQ(onlyZero.settings.keyLength, 20);
}

// The added nodes get indexes 2 and 3. The second mixes a prefixed track that must follow a shift
// with three texts that must not: a roto shape, a similar name and an unreadable track.
Graph trackedGraph() {
  Graph graph = Graph::makeFilterGraph();
  TrackData track;
  track.referenceFrame = 10;
  TrackPoint point;
  point.offset = {1, 2};
  point.set(TrackSample{10, {100, 200}, 1.0f, true});
  point.set(TrackSample{11, {101, 201}, 0.5f, false});
  track.points.push_back(point);
  Node tracker;
  tracker.name = "Tracker";
  tracker.params["qmTrack"] = textParam(encodeTrackData(track));
  tracker.params["qmDataOut"] = textParam(encodeTrackData(track));
  tracker.params["qmShapeKeys"] = textParam("12;0 0 1 0 1 1;\n");
  tracker.params["size"] = keyed({10});
  graph.addNode(tracker);
  Node masked;
  masked.name = "Blur";
  masked.params["qmMask:qmTrack"] = textParam(encodeTrackData(track));
  masked.params["qmMask:qmRotoShape"] = textParam("roto 1 animated\n10.000;1.000 2.000 0.000\n");
  masked.params["qmTrackOther"] = textParam(encodeTrackData(track));
  masked.params["qmTrack"] = textParam("not a track");
  graph.addNode(masked);
  return graph;
}

// Lists the reference frame first, then the sample times of the first point: 10, 10, 11 before any
// shift. Unreadable text gives an empty list, which matches none of the expected ones.
std::vector<double> sampleTimes(const std::string& text) {
  const auto track = decodeTrackData(text);
  std::vector<double> times;
  if (!track) return times;
  times.push_back(track->referenceFrame);
  for (const TrackSample& s : track->points.at(0).samples) times.push_back(s.time);
  return times;
}

TEST(ShiftTracks, MovesTrackSamplesAndShapeKeysOnly) {
  Graph graph = trackedGraph();
  const Graph before = graph;
  EXPECT_FALSE(shiftTracks(graph, 0));
  EXPECT_FALSE(shiftTracks(graph, std::nan("")));
  EXPECT_TRUE(graph.sameAs(before));

  // With -3 the reference frame and first sample go from 10 to 7, the second from 11 to 8, and the
  // shape key from 12 to 9. Offsets and positions keep their values, and so do the ordinary
  // keyframes.
  ASSERT_TRUE(shiftTracks(graph, -3));
  const ParamMap& tracker = graph.nodes[2].params;
  const ParamMap& masked = graph.nodes[3].params;
  for (const std::string& text :
       {tracker.at("qmTrack").text, tracker.at("qmDataOut").text, masked.at("qmMask:qmTrack").text})
    EXPECT_EQ(sampleTimes(text), (std::vector<double>{7, 7, 8}));
  const auto track = decodeTrackData(tracker.at("qmTrack").text);
  EXPECT_EQ(track->points[0].offset, (Vec2{1, 2}));
  EXPECT_EQ(track->points[0].samples[1].position, (Vec2{101, 201}));
  EXPECT_EQ(decodeShapeKeys(tracker.at("qmShapeKeys").text).at(0).time, 9);

  EXPECT_EQ(tracker.at("size").keys.at(0).time, 10);
  EXPECT_EQ(masked.at("qmMask:qmRotoShape").text, before.nodes[3].params.at("qmMask:qmRotoShape").text);
  EXPECT_EQ(masked.at("qmTrackOther").text, before.nodes[3].params.at("qmTrackOther").text);
  EXPECT_EQ(masked.at("qmTrack").text, "not a track");
}

TEST(ShiftTracks, RewritesTextsInCanonicalFormAndReportsOnlyRealRewrites) {
  Graph graph = Graph::makeFilterGraph();
  Node node;
  node.params["qmTrack"] = textParam("track 1   point 4 extra\ns 5 1 2 0.5 0\n");
  node.params["qmShapeKeys"] = textParam("only two;1 2 3 4;\n");
  graph.addNode(node);
  // The track is written anew from its decoded form: the reference frame goes from 4 to 6, while
  // the extra word, the wide spacing and the "s" line vanish. Shape text that yields no key is
  // kept as it was, so the true result comes from the track alone.
  ASSERT_TRUE(shiftTracks(graph, 2));
  EXPECT_EQ(graph.nodes.back().params.at("qmTrack").text, "track 1 point 6\n");
  EXPECT_EQ(graph.nodes.back().params.at("qmShapeKeys").text, "only two;1 2 3 4;\n");

  Graph nothing = Graph::makeFilterGraph();
  Node empty;
  empty.params["qmShapeKeys"] = textParam("");
  nothing.addNode(empty);
  EXPECT_FALSE(shiftTracks(nothing, 5));
}

TEST(AlignToSource, AnchorsFirstThenFollowsTheAnchoredSource) {
  Graph graph = trackedGraph();
  EXPECT_FALSE(alignToSource(graph, {}));
  EXPECT_FALSE(graph.settings.anchored);

  // The first source listed becomes the anchor, and the tracks stay where they are.
  EXPECT_FALSE(alignToSource(graph, {{"A", 100}, {"B", 7}}));
  EXPECT_TRUE(graph.settings.anchored);
  EXPECT_EQ(graph.settings.anchor.source, "A");
  EXPECT_EQ(graph.settings.anchor.frame, 100);
  EXPECT_EQ(sampleTimes(graph.nodes[2].params.at("qmTrack").text), (std::vector<double>{10, 10, 11}));

  // A list without the anchored source changes nothing; the anchor does not pass to another one.
  EXPECT_FALSE(alignToSource(graph, {{"B", 40}, {"C", 1}}));
  EXPECT_EQ(graph.settings.anchor.frame, 100);
  EXPECT_FALSE(alignToSource(graph, {{"A", 100}}));

  // The anchored source is found by name, not by place, and its first entry counts. Its frame went
  // from 100 to 95, so times move by 100 - 95 = 5: 10 becomes 15 and the shape key 12 becomes 17.
  EXPECT_TRUE(alignToSource(graph, {{"B", 40}, {"A", 95}, {"A", 0}}));
  EXPECT_EQ(graph.settings.anchor.source, "A");
  EXPECT_EQ(graph.settings.anchor.frame, 95);
  EXPECT_EQ(sampleTimes(graph.nodes[2].params.at("qmTrack").text), (std::vector<double>{15, 15, 16}));
  EXPECT_EQ(decodeShapeKeys(graph.nodes[2].params.at("qmShapeKeys").text).at(0).time, 17);
}

}  // namespace
}  // namespace nuvrel
