#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/RotoClipboard.h"
#include "tests/model/ModelTestSupport.h"

namespace nuvrel {
namespace {

using nlohmann::json;

const char* kTriangle = "roto 1 still\n0.000;0.000 0.000 0.000 10.000 0.000 0.000 0.000 10.000 0.000\n";
const std::string kNewer =
    "This roto shape was copied from a newer Zelvo: update Zelvo on this machine to paste it.";

ParamValue text(std::string value) {
  ParamValue p;
  p.type = "OfxParamTypeString";
  p.text = std::move(value);
  return p;
}

ParamValue number(double value) {
  ParamValue p;
  p.type = "OfxParamTypeDouble";
  p.values = {value};
  return p;
}

Node effect(const char* plugin) {
  Node node;
  node.kind = NodeKind::Effect;
  node.plugin.id = plugin;
  return node;
}

// Roto(3) with its own shape and track, Blur(4) with a mask, Tracker(5), Grade(6) with mask off.
Graph rotoSampleGraph() {
  Graph graph = Graph::makeFilterGraph();
  graph.settings.keyLength = 101;
  Node roto = effect("com.quenmark.Roto");
  roto.params = {{"qmRotoShape", text(kTriangle)},
                 {"qmTrack", text("track 1 point 0\n")},
                 {"feather", number(3)},
                 {"on", number(1)},
                 {"output", number(0)},
                 {"qmDataOut", text("x")},
                 {"qmData_Track", text("y")},
                 {"trackSmoothAmount", number(2)},
                 {"qmMask:feather", number(9)}};
  roto.params["feather"].keys = {Keyframe{0, {1}, 0}, Keyframe{100, {2}, 0}};
  graph.addNode(roto);
  Node blur = effect("com.quenmark.Blur");
  blur.params = {{"size", number(4)},
                 {"qmMask:on", number(1)},
                 {"qmMask:qmRotoShape", text(kTriangle)},
                 {"qmMask:feather", number(5)}};
  graph.addNode(blur);
  graph.addNode(effect("com.quenmark.PointTracker"));
  Node grade = blur;
  grade.params["qmMask:on"] = number(0);
  graph.addNode(grade);
  return graph;
}

TEST(RotoClipboardCopy, WritesTravellingSettingsOfRotoAndMaskedNodes) {
  const Graph graph = rotoSampleGraph();
  const std::string fromRoto = rotoToClipboard(graph, 3);
  const json document = json::parse(fromRoto);
  EXPECT_EQ(fromRoto, document.dump());
  EXPECT_EQ(document["quenmarkRoto"], 1);
  EXPECT_EQ(document["keyLength"], 101.0);
  std::vector<std::string> names;
  for (const auto& [name, value] : document["params"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"feather", "qmRotoShape", "qmTrack"}));
  EXPECT_EQ(document["params"]["qmRotoShape"], paramToJson(text(kTriangle)));

  const json mask = json::parse(rotoToClipboard(graph, 4));
  EXPECT_EQ(mask["params"],
            json({{"feather", paramToJson(number(5))}, {"qmRotoShape", paramToJson(text(kTriangle))}}));

  for (std::uint32_t id : {1u, 2u, 5u, 6u, 99u}) EXPECT_EQ(rotoToClipboard(graph, id), "") << id;
  Graph twoPoints = graph;
  twoPoints.findNode(3)->params["qmRotoShape"] = text("roto 1 still\n0.000;0 0 0 1 1 0\n");
  EXPECT_EQ(rotoToClipboard(twoPoints, 3), "");
}

TEST(RotoClipboardCopy, SettingsThatTravel) {
  const struct {
    std::string name;
    bool travels;
  } cases[] = {{"qmRotoShape", true},
               {"qmTrack", true},
               {"feather", true},
               {"invert", true},
               {"", false},
               {"on", false},
               {"output", false},
               {"qmDataOut", false},
               {"qmData_Track", false},
               {"trackSmoothAmount", false},
               {"trackSmooth", false},
               {"qmMask:qmRotoShape", false},
               {std::string(4096, 'a'), true},
               {std::string(4097, 'a'), false}};
  for (const auto& c : cases) EXPECT_EQ(rotoSettingTravels(c.name), c.travels) << c.name.substr(0, 20);
}

TEST(RotoClipboardRead, RoundTripAndRefusals) {
  const Graph graph = rotoSampleGraph();
  const auto clipboard = rotoFromClipboard(rotoToClipboard(graph, 3));
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->keyLength, 101);
  EXPECT_EQ(clipboard->params.size(), 3u);
  EXPECT_EQ(clipboard->params.at("feather"), graph.findNode(3)->params.at("feather"));
  EXPECT_EQ(clipboard->params.at("qmRotoShape").text, kTriangle);

  const json base = json::parse(rotoToClipboard(graph, 3));
  auto with = [&](const char* key, json value) { return test::withMember(base, key, std::move(value)); };
  auto shaped = [&](const char* shape) {
    json document = base;
    document["params"]["qmRotoShape"]["text"] = shape;
    return document.dump();
  };
  json manyParams = base;
  for (int i = 0; i < 253; ++i) manyParams["params"]["extra" + std::to_string(i)] = paramToJson(number(i));
  json tooManyParams = manyParams;
  tooManyParams["params"]["extraLast"] = paramToJson(number(1));
  json oddParams = base;
  oddParams["params"]["notAnObject"] = 3;
  oddParams["params"]["noType"] = json::object();
  oddParams["params"]["on"] = paramToJson(number(1));
  oddParams["params"]["longType"] = {{"type", std::string(4097, 't')}};

  const struct {
    std::string text;
    bool read;
    std::string message;
    double keyLength;
  } cases[] = {
      {with("quenmarkRoto", 2), false, kNewer, 0},
      {with("quenmarkRoto", "1"), false, "", 0},
      {with("quenmarkRoto", 0), false, "", 0},
      {with("quenmarkRoto", 1.0), false, "", 0},
      {with("params", json::array()), false, "", 0},
      {with("keyLength", -1), true, "", 0},
      {with("keyLength", json::value_t::discarded), true, "", 0},
      {with("keyLength", "long"), true, "", 0},
      {with("keyLength", 24.5), true, "", 24.5},
      {shaped("roto 3 still\n0;0 0 0 1 0 0 0 1 0\n"), false, kNewer, 0},
      {shaped("roto 1 still\n0;0 0 0\n"), false, "", 0},
      {shaped("damaged"), false, "", 0},
      {manyParams.dump(), true, "", 101},
      {tooManyParams.dump(), false, "", 0},
      {oddParams.dump(), true, "", 101},
      {"{\"quenmarkRoto\":1,\"params\":{}", false, "", 0},
      {"[\"quenmarkRoto\"]", false, "", 0},
      {"{}", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    const auto read = rotoFromClipboard(c.text, &error);
    EXPECT_EQ(read.has_value(), c.read) << c.text.substr(0, 200);
    EXPECT_EQ(error, c.message) << c.text.substr(0, 200);
    if (read) {
      EXPECT_EQ(read->keyLength, c.keyLength) << c.text.substr(0, 200);
    }
  }
  const auto odd = rotoFromClipboard(oddParams.dump());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->params.size(), 3u);

  std::string error;
  const std::string big = "quenmarkRoto" + std::string(16777217 - 12, 'x');
  EXPECT_FALSE(rotoFromClipboard(big, &error));
  EXPECT_EQ(error, "The clipboard holds too much to paste as a roto shape (over 16 MB).");
  std::string deep = base.dump();
  deep.pop_back();
  EXPECT_TRUE(rotoFromClipboard(deep + ",\"d\":" + std::string(63, '[') + std::string(63, ']') + "}"));
  EXPECT_FALSE(
      rotoFromClipboard(deep + ",\"d\":" + std::string(64, '[') + std::string(64, ']') + "}", &error));
  EXPECT_EQ(error, "");
}

TEST(RotoClipboardPaste, WritesIntoRotoAndMaskedNodes) {
  const Graph source = rotoSampleGraph();
  const auto fromRoto = rotoFromClipboard(rotoToClipboard(source, 3));
  const auto fromMask = rotoFromClipboard(rotoToClipboard(source, 4));
  ASSERT_TRUE(fromRoto && fromMask);

  Graph target = rotoSampleGraph();
  target.settings.keyLength = 201;
  const Graph before = target;
  EXPECT_FALSE(pasteRoto(target, 5, *fromRoto));  // a tracker takes no mask
  EXPECT_FALSE(pasteRoto(target, 1, *fromRoto));
  EXPECT_FALSE(pasteRoto(target, 77, *fromRoto));
  EXPECT_TRUE(target.sameAs(before));

  ASSERT_TRUE(pasteRoto(target, 6, *fromRoto));
  const ParamMap& grade = target.findNode(6)->params;
  EXPECT_EQ(grade.at("qmMask:on"), (ParamValue{"OfxParamTypeBoolean", {1}, "", {}}));
  EXPECT_EQ(grade.at("qmMask:qmRotoShape").text, kTriangle);
  EXPECT_EQ(grade.at("qmMask:qmTrack").text, "track 1 point 0\n");
  ASSERT_EQ(grade.at("qmMask:feather").keys.size(), 2u);
  EXPECT_EQ(grade.at("qmMask:feather").keys[1].time, 200);  // retimed from 101 to 201 frames
  EXPECT_EQ(grade.at("size"), number(4));
  EXPECT_EQ(grade.count("feather"), 0u);

  // A shape without its own track clears the target's track.
  Node& roto = *target.findNode(3);
  roto.params["qmTrack"] = text("track 1 point 5\n");
  ASSERT_TRUE(pasteRoto(target, 3, *fromMask));
  const ParamMap& rotoParams = target.findNode(3)->params;
  EXPECT_EQ(rotoParams.at("qmTrack").text, "");
  EXPECT_EQ(rotoParams.at("qmTrack").type, "OfxParamTypeString");
  EXPECT_EQ(rotoParams.at("feather"), number(5));
  EXPECT_EQ(rotoParams.at("qmMask:feather"), number(9));  // untouched, none added
  for (const auto& [name, value] : rotoParams)
    if (name.starts_with("qmMask:")) {
      EXPECT_EQ(name, "qmMask:feather");
    }
}

TEST(RotoClipboardPaste, WhichNodesCanTakeAShape) {
  EXPECT_TRUE(canTakeRoto(effect("com.quenmark.Roto")));
  EXPECT_TRUE(canTakeRoto(effect("com.quenmark.Blur")));
  EXPECT_TRUE(canTakeRoto(effect("com.example.Outside")));
  EXPECT_FALSE(canTakeRoto(effect("com.quenmark.PointTracker")));
  Node input = effect("com.quenmark.Roto");
  input.kind = NodeKind::Input;
  EXPECT_FALSE(canTakeRoto(input));
}

TEST(RotoClipboardRead, ShapeVersion) {
  const struct {
    const char* text;
    int version;
  } cases[] = {
      {"roto 1 still", 1}, {"roto 2\n", 2}, {"roto 12345678 x", 1234567}, {"roto x", 0}, {"Roto 1", 0},
      {"roto  1", 0},      {"", 0},         {"roto 30still", 30}};
  for (const auto& c : cases) EXPECT_EQ(rotoShapeVersion(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace nuvrel
