// Writes a starting corpus for every fuzz target into <folder>/<target>/, each seed made by the
// engine's own writer where it has one, so that the fuzzers start from texts the engine stores.
//   fuzz_seeds <folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/TrailLayout.h"
#include "engine/editor/keys/KeyClipboard.h"
#include "engine/model/Graph.h"
#include "engine/model/GraphJson.h"
#include "engine/model/NodeClipboard.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/model/RotoClipboard.h"
#include "engine/model/RotoShapeText.h"
#include "engine/model/Settings.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/StateBlob.h"
#include "engine/model/TrackData.h"
#include "engine/model/Zip.h"
#include "engine/ofxhost/Param.h"
#include "engine/updates/EngineChoice.h"
#include "fuzz/HostAnswers.h"

namespace {

namespace fs = std::filesystem;
using namespace nuvrel;

fs::path g_root;

bool g_failed = false;

// An empty seed starts a fuzzer from nothing: a writer that gives nothing is a fault of this tool.
void seed(const char* target, const std::string& name, const std::string& bytes) {
  if (bytes.empty()) {
    std::fprintf(stderr, "fuzz_seeds: the seed %s/%s came out empty\n", target, name.c_str());
    g_failed = true;
    return;
  }
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// Input -> effect -> output, the effect with keyed and text parameters: what a user's graph holds.
Graph sampleGraph(const char* plugin = "com.quenmark.Color") {
  Graph graph = Graph::makeFilterGraph();
  Node fx;
  fx.kind = NodeKind::Effect;
  fx.name = "Effect";
  fx.plugin = PluginRef{plugin, 1, 0, "Effect", "Quenmark"};
  fx.params["gain"] =
      ParamValue{"OfxParamTypeDouble", {0.5}, "", {Keyframe{0, {0.25}, 0}, Keyframe{10, {1}, 2}}};
  fx.params["note"] = ParamValue{"OfxParamTypeString", {}, "a note", {}};
  graph.insertAfter(graph.nodes.front().id, std::move(fx));
  graph.settings.keyLength = 48;
  return graph;
}

const Node& effectOf(const Graph& graph) {
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Effect) return node;
  return graph.nodes.front();
}

RotoShape sampleRoto() {
  RotoShape shape;
  RotoPoints points;
  for (const Vec2 at : {Vec2{10, 10}, Vec2{90, 10}, Vec2{50, 80}})
    points.push_back(RotoPoint{at, 2.0, true, {at.x - 5, at.y}, {at.x + 5, at.y}});
  shape.set(0, points);
  points[0].pos = {12, 14};
  shape.animated = true;
  shape.set(12, points);
  return shape;
}

TrackData sampleTrack() {
  TrackData track;
  track.referenceFrame = 3;
  TrackPoint point;
  point.offset = {0.5, -1};
  for (int frame = 0; frame < 4; ++frame)
    point.set(TrackSample{double(frame), {100.0 + frame, 50.0}, 0.9f, frame == 0});
  track.points.push_back(point);
  return track;
}

void graphSeeds() {
  const Graph graph = sampleGraph();
  seed("graph_json", "filter", graphToJson(graph, -1));
  seed("graph_json", "indented", graphToJson(graph, 2));
  // Texts the library alone would take without a word, which the readers refuse with a reason: a
  // key given twice, text after a NUL byte, a byte-order mark in front.
  const std::string compact = graphToJson(graph, -1);
  seed("graph_json", "key_twice", "{\"version\":1," + compact.substr(1));
  seed("graph_json", "after_nul", compact + std::string(1, '\0') + compact);
  seed("graph_json", "utf8_mark", "\xEF\xBB\xBF" + compact);
  seed("state_blob", "small", encodeStateBlob(graph, 32768));
  seed("state_blob", "plain", encodeStateBlob(graph, 0));
  std::vector<std::uint32_t> ids;
  for (const Node& n : graph.nodes) ids.push_back(n.id);
  seed("node_clipboard", "nodes", nodesToClipboard(graph, ids));
  Graph roto = sampleGraph("com.quenmark.Roto");
  const std::uint32_t rotoId = effectOf(roto).id;
  roto.findNode(rotoId)->params["qmRotoShape"] =
      ParamValue{"OfxParamTypeString", {}, encodeRotoShape(sampleRoto()), {}};
  seed("roto_clipboard", "roto", rotoToClipboard(roto, rotoId));
  RecoveryRecord record;
  record.key = "effect-1";
  record.time = "2024-05-01 10:00:00";
  record.nodes = 1;
  record.graph = graph;
  seed("recovery_record", "open", recoveryToJson(record));
  record.okAt = "2024-05-01 10:05:00";
  seed("recovery_record", "saved", recoveryToJson(record));
  seed("zip", "two",
       writeZip({{"engine.json", "{\"version\":\"1.0\"}"}, {"lib/engine.so", std::string(64, 'x')}}));
}

void textSeeds() {
  seed("track_data", "point", encodeTrackData(sampleTrack()));
  seed("roto_shape_text", "animated", encodeRotoShape(sampleRoto()));
  ShapeKey key;
  key.time = 4;
  key.shape = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  key.features = {{5, 5}};
  seed("shape_keys", "one", encodeShapeKeys({key}));
  seed("settings", "two", applySettings("# Zelvo\n", {{"gpu", "on"}, {"recent", "3"}}));
  KeyClipboard keys;
  keys.rows.push_back({"gain", false, {{0, 0, {0.25}}, {4, 2, {1}}}, ""});
  keys.rows.push_back({"qmMask:feather size", false, {{1, 3, {2, 0.5}}}, ""});
  keys.rows.push_back({"", true, {{0, 1, {0, 0, 0, 10, 0, 0, 1, 2, 3, 4, 10, 10, 0}}}, "lbl"});
  seed("key_clipboard", "three_rows", encodeKeyClipboard(keys));
}

// No writer of its own: small files in the forms the readers take.
void lutSeeds() {
  seed("cube_lut", "cube1d", std::string(1, '\0') + "TITLE \"ramp\"\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  seed("cube_lut", "cube3d",
       std::string(1, '\0') + "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" +
           "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // Resolve's form: a shaper, then a lattice.
  seed("cube_lut", "cube_shaper_lattice",
       std::string(1, '\0') +
           "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0 2\nLUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n" +
           "0 0 0\n1 1 1\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // Refused ones too, each with a reason of its own: a size no LUT has, an entry that is not a
  // number, both sizes with too few entries, a keyword the format has not, a lone number.
  seed("cube_lut", "cube_size_one", std::string(1, '\0') + "LUT_3D_SIZE 1\n0 0 0\n");
  seed("cube_lut", "cube_nan_entry", std::string(1, '\0') + "LUT_1D_SIZE 2\n0 0 0\nnan 1 1\n");
  seed("cube_lut", "cube_both_sizes", std::string(1, '\0') + "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n");
  seed("cube_lut", "cube_unknown_keyword",
       std::string(1, '\0') + "LUT_1D_SIZE 2\nLUT_1D_INPUT_RAXGE 0 2\n0 0 0\n1 1 1\n");
  seed("cube_lut", "cube_lone_number", std::string(1, '\0') + "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1e3\n");
  const std::string identity12 =
      "0 0 0\n0 0 4095\n0 4095 0\n0 4095 4095\n4095 0 0\n4095 0 4095\n4095 4095 0\n";
  seed("cube_lut", "3dl", std::string(1, '\1') + "0 1023\n" + identity12 + "4095 4095 4095\n");
  seed("cube_lut", "3dl_mesh",
       std::string(1, '\1') + "3DMESH\nMesh 0 12\n0 1023\n" + identity12 + "4095 4095 4095\n");
  // Refused: an entry written as a fraction among codes, and a Mesh line below the rows.
  seed("cube_lut", "3dl_mixed", std::string(1, '\1') + "0 1023\n" + identity12 + "4095.0 4095 4095\n");
  seed("cube_lut", "3dl_mesh_after",
       std::string(1, '\1') + "0 1023\n" + identity12 + "4095 4095 4095\nMesh 0 10\n");
  seed("lut_names", "descriptor",
       "<?xml version=\"1.0\"?>\n<lut:Descriptor><lut:DisplayName>Film &amp; Print &#65;</lut:DisplayName>"
       "<name>other</name></lut:Descriptor>\n");
}

void curveSeeds() {
  const ParamCurveSet curves = {{{0, 0}, {0.5, 0.6}, {1, 1}}, {{0, 1}, {1, 0}}};
  const std::vector<double> flat = Param::encodeCurveSet(curves);
  std::string bytes(flat.size() * sizeof(double), '\0');
  if (!flat.empty()) std::memcpy(bytes.data(), flat.data(), bytes.size());
  seed("curve_set", "two", bytes);
}

void updateSeeds() {
  seed("release_list", "one",
       R"({"schema": 1, "download_page": "https://quenmark.com/dl",)"
       R"( "notice": {"level": "info", "text": "Maintenance", "url": "https://quenmark.com/n"},)"
       R"( "releases": [{"version": "2.4.1", "build": 57, "channel": "beta", "status": "supported",)"
       R"( "platforms": {"linux": {"requires_installer": false,)"
       R"( "engine": {"url": "https://quenmark.com/e.zip", "file": "e.zip", "sha256": "cd", "size": 20,)"
       R"( "signature": "c2ln", "signature_alg": "ecdsa-p256-sha256", "shell_api": 1}}}}]})");
  EngineManifest manifest;
  manifest.product = "Zelvo";
  manifest.version = "1.2.3";
  manifest.build = 45;
  manifest.platform = std::string(enginePlatformKey());
  manifest.shellApi = 1;
  manifest.file = "Zelvo-engine.so";
  seed("engine_manifest", "engine", engineManifestJson(manifest));
  seed("active_engine", "with-installer", "1.2.3-45\ninstaller 1.2.3 45\n");
  seed("active_engine", "folder", "1.2.3-45\n");
  seed("feedback_reply", "accepted", R"({"id": "fb-123"})");
  seed("feedback_reply", "refused",
       R"({"error": {"code": "rate_limited", "field": "email", "message": "later"}})");
  seed("feedback_reply", "retry-after", "120");
}

void crashSeeds() {
  crashtrail::Crash crash;
  crash.pluginId = "com.example.Blur";
  crash.action = "OfxImageEffectActionRender";
  crash.when = "2026-03-02 14:05:09";
  crash.notes = {"first", "second"};
  crash.alsoRunning = {"com.example.Glow"};
  crash.hostVersion = "1.0 build 1";
  crash.time = 1772460309;
  seed("crash_list", "two", crashtrail::crashLine(crash) + "\n" + "p\t\t2026-03-02 14:05:09\n");
  auto layout = std::make_unique<crashtrail::Layout>();
  crashtrail::writeFreshHeader(*layout, 4242, 1700000000);
  crashtrail::Slot& slot = layout->slots[0];
  slot.threadNumber = 1;
  slot.depth = 1;
  crashtrail::setField(slot.pluginId, "com.example.Blur");
  crashtrail::setField(slot.action, "OfxImageEffectActionRender");
  slot.faultSeq = 1;
  slot.signal = 11;
  seed("trail_image", "fault",
       std::string(reinterpret_cast<const char*>(layout.get()), sizeof(crashtrail::Layout)));
  seed("session_versions", "two", "zelv\t1.0 build 1\nsession\tboot 1234\nplugin\tcom.example.Blur\t2.0\n");
  seed("gpu_switch", "off", "# Zelvo\ngpu=0\n");
  seed("gpu_switch", "on", "gpu=1\n");
  const std::wstring wide = L"Zelvo \u00e9\U0001F600";
  seed("wide_text", "mixed",
       std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
}

// Pictures as hosts lend them: 8-bit RGBA, CbYCrY of both matrices at 8 and 16 bits, float in
// one field of a raw buffer, 16-bit RGB bottom line first with padded rows and a frame to place it in.
void pictureSeeds() {
  using fuzz::PictureBuffer;
  const auto rgb = [](int depth, int components, int pixelSize) {
    PictureBuffer b;
    b.width = 6, b.height = 4, b.bufferLines = 4;
    b.depth = std::int8_t(depth), b.components = std::int8_t(components),
    b.pixelSize = std::int8_t(pixelSize);
    return b;
  };
  const auto cbycry = [](int colorSpace, int depth, int pixelSize) {
    PictureBuffer b;
    b.width = 8, b.height = 4, b.bufferLines = 4, b.colorSpace = std::int8_t(colorSpace);
    b.depth = std::int8_t(depth), b.components = 3, b.pixelSize = std::int8_t(pixelSize), b.levels = 1;
    b.packing = 1, b.subsampling = 2;
    return b;
  };
  PictureBuffer field = rgb(6, 4, 16);
  field.height = 8, field.fieldMode = 5, field.field = 2, field.topField = 1, field.lineLayout = 2;
  PictureBuffer bottomUp = rgb(3, 3, 6);
  bottomUp.lineOrder = 1, bottomUp.lineLayout = 1, bottomUp.rowPadding = 2, bottomUp.pixelAspect = 0.9;
  bottomUp.x = 1, bottomUp.y = -1, bottomUp.statedRowBytes = 30;
  const struct {
    const char* name;
    PictureBuffer source, output;
    fuzz::PictureFrame frame;
  } cases[] = {
      {"rgba8", rgb(1, 4, 4), rgb(1, 4, 4), {8, 6, 0, 0, 1, 0}},
      {"cbycry709_to_float", cbycry(4, 1, 2), rgb(6, 4, 16), {8, 4, 0, 0, 0, 0}},
      {"cbycry601_16", cbycry(3, 3, 4), cbycry(3, 3, 4), {8, 4, 0, 0, 1, 1}},
      {"one_field_float", field, field, {6, 8, 0, 0, 1, 2}},
      {"bottom_up_rgb16", bottomUp, rgb(1, 4, 4), {7, 5, 0, 1, 0, 0}},
  };
  for (auto c : cases) {
    std::string bytes;
    c.source.write(bytes);
    c.output.write(bytes);
    c.frame.write(bytes);
    for (int i = 0; i < 61; ++i) bytes.push_back(char(i * 37 + 11));
    seed("picture_exchange", c.name, bytes);
  }
}

// A host that answers every question about the project, and one that has no service at all and
// fills its buffers to the end without a terminator when it answers.
void hostInformationSeeds() {
  using fuzz::append;
  using fuzz::appendResult;
  using fuzz::appendText;
  const std::uint8_t give = 1, none = 0;
  std::string bytes;
  append(bytes, 25.0);
  append(bytes, give), appendResult(bytes, 0), appendText(bytes, L"Feature \u00e9");  // the project
  append(bytes, give), append(bytes, give), appendResult(bytes, 0), append(bytes, std::uint16_t(3));
  appendResult(bytes, 0), appendText(bytes, L"own.cube");  // the clip LUT on the effect's track
  append(bytes, give), append(bytes, give), appendResult(bytes, 0), append(bytes, std::uint16_t(3));
  appendResult(bytes, 0), appendText(bytes, L"01:00:00:00");  // the source positions
  appendResult(bytes, 0), appendText(bytes, L"01:00:00:01");
  appendResult(bytes, 0), appendText(bytes, L"A001_C002");
  append(bytes, give), appendResult(bytes, 0), appendText(bytes, L"Feature 2");
  seed("host_information", "answers", bytes);

  bytes.clear();
  append(bytes, 29.97);
  append(bytes, give), appendResult(bytes, 2), appendText(bytes, std::wstring(1100, L'\u20ac'));
  for (int i = 0; i < 8; ++i) append(bytes, none);
  seed("host_information", "full_buffers", bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  graphSeeds();
  textSeeds();
  lutSeeds();
  curveSeeds();
  updateSeeds();
  crashSeeds();
  pictureSeeds();
  hostInformationSeeds();
  return g_failed ? 1 : 0;
}
