// The stand-in host's main job as its command line and graph files reach it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/GraphJson.h"
#include "engine/model/StateBlob.h"
#include "tests/avx/BrokenGraphs.h"
#include "tests/model/ScratchFolder.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/GraphFile.h"
#include "tools/zelvo-host/MainJob.h"

namespace {

using zelvhost::parseMainJob;

TEST(MainJob, ArgumentsOutOfPlaceAreRefusedWithOneSentenceNamingThem) {
  const struct {
    std::vector<std::string> arguments;
    const char* named;  // what the sentence must mention
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"--size"}, "--size"},
      {{"--size", "1920"}, "1920"},
      {{"--size", "0x1080"}, "0x1080"},
      {{"--size", "99999x1080"}, "99999x1080"},
      {{"--size", "1920x-4"}, "1920x-4"},
      {{"--frames", "0"}, "--frames"},
      {{"--frames", "12.5"}, "12.5"},
      {{"--frames", "99999999999"}, "99999999999"},
      {{"--late", "-1"}, "--late"},
      {{"--format", "rgb12"}, "rgb12"},
      {{"--composite", "--blend"}, "--blend"},
      {{"--blend", "--graph", "g.json"}, "--graph"},
      {{"--format", "ycbcr709", "--size", "641x360"}, "even width"},
      {{"--out", ""}, "--out"},
      {{"--save", "graph.json"}, "--save"},
      {{"--edit", "--save", ""}, "--save"},
      {{"--graph", "--out", "oo"}, "--graph needs a value"},
      {{"--out", "--graph", "g.json"}, "--out needs a value"},
      {{"--mode", "3"}, "--mode belongs to --effect blend"},
      {{"--rotation", "3"}, "--rotation belongs to --effect blend"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseMainJob(c.arguments, &error).has_value()) << c.arguments.front();
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A value of megabytes (a script's variable gone wrong) is quoted by its start and its length, and a
// control character in it shows escaped: one short line whatever was given.
TEST(MainJob, ALongOrControlValueIsQuotedShortAndEscaped) {
  const std::string huge = "\x1b[2J" + std::string(5 << 20, 'v');
  // The 4 bytes of the escape and 76 of the rest fill the 80 quoted; the length counts all 5242884.
  const std::string quoted = "\"\\x1b[2J" + std::string(76, 'v') + "\xe2\x80\xa6\" (5242884 bytes)";
  // Given as an option, two bytes more: "--", the escape and 74 of the rest.
  const std::string asOption = "\"--\\x1b[2J" + std::string(74, 'v') + "\xe2\x80\xa6\" (5242886 bytes)";
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } cases[] = {
      {{"--" + huge}, "unknown argument " + asOption + " (zelvo-host --help"},
      {{"--size", huge}, "such as 1920x1080, not " + quoted},
      {{"--frames", huge}, "--frames wants a whole number from 1 to 10000, not " + quoted},
      {{"--late", huge}, "--late wants a whole number from 0 to 100, not " + quoted},
      {{"--format", huge}, ", not " + quoted},
      {{"--exit-after", huge},
       "--exit-after wants a whole number of frames from 1 to 1000000, not " + quoted},
      {{"--graph", "--" + huge}, "--graph needs a value, and " + asOption + " after it is an option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says.substr(0, 40));
    std::string error;
    EXPECT_FALSE(parseMainJob(c.arguments, &error).has_value());
    EXPECT_NE(error.find(c.says), std::string::npos) << error.substr(0, 300);
    EXPECT_LT(error.size(), 400u);
  }
}

TEST(MainJob, TheDefaultsAreTheMainJobAndFlagsChangeOnlyTheirOwnSetting) {
  std::string error;
  const auto plain = parseMainJob({}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->scene.width, 1920);
  EXPECT_EQ(plain->scene.height, 1080);
  EXPECT_EQ(plain->scene.frames, 48);
  EXPECT_EQ(plain->scene.rate, 25.0);
  EXPECT_EQ(plain->outDirectory, "out");
  EXPECT_TRUE(plain->graphFile.empty());

  const auto set =
      parseMainJob({"--size", "640x360", "--frames", "3", "--format", "ycbcr601", "--fields", "--late", "2",
                    "--composite", "--sources", "--out", "frames", "--graph", "g.json"},
                   &error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->scene.width, 640);
  EXPECT_EQ(set->scene.height, 360);
  EXPECT_EQ(set->scene.frames, 3);
  EXPECT_EQ(set->scene.kind, zelvhost::PixelKind::YCbCr601);
  EXPECT_TRUE(set->scene.fields && set->composite && set->sources);
  EXPECT_FALSE(set->blend || set->bench);
  EXPECT_EQ(set->scene.late, 2);
  EXPECT_EQ(set->outDirectory, "frames");
  EXPECT_EQ(set->graphFile, "g.json");
}

TEST(MainJob, FieldsMeansTwoFieldPicturesUnlessProgressiveFollows) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--fields"}, true},
      {{"--fields", "two-field"}, true},
      {{"--fields", "progressive"}, false},
      {{"--fields", "--sources"}, true},
  };
  for (const auto& [arguments, twoField] : cases) {
    std::string error;
    const auto options = parseMainJob(arguments, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->scene.fields, twoField) << arguments.back();
  }
  std::string error;
  EXPECT_TRUE(parseMainJob({"--fields", "--sources"}, &error)->sources);
}

// The progress line redraws itself in place: with the sequence that clears the rest of the line on
// a terminal that knows it, with spaces over the longer text before on one that may not.
TEST(MainJob, TheProgressLineClearsWhatItShowedWithOrWithoutEscapeSequences) {
  const struct {
    bool clearsLines;
    const char* printed;
  } cases[] = {
      {true, "\rframe 9 of 10\x1b[K\rframe 10\x1b[K\r\x1b[K"},
      {false, "\rframe 9 of 10\rframe 10     \r        \r"},
  };
  for (const auto& c : cases) {
    std::ostringstream terminal;
    {
      zelvhost::ProgressLine line(&terminal, c.clearsLines);
      line.show("frame 9 of 10");
      line.show("frame 10");
    }  // taken away as it goes
    EXPECT_EQ(terminal.str(), c.printed) << c.clearsLines;
  }
}

TEST(MainJob, GraphFilesAreBlobsOrGraphJson) {
  const nuvrel::Graph demo = zelvhost::demoGraph();
  const std::string blob = zelvhost::graphBlob(demo);
  std::string error;
  EXPECT_EQ(zelvhost::graphBlobFromText("  " + blob + "\n", &error), blob);
  const std::string json = nuvrel::graphToJson(demo, 2);
  const std::optional<std::string> fromJson = zelvhost::graphBlobFromText(json, &error);
  ASSERT_TRUE(fromJson) << error;
  const std::optional<nuvrel::Graph> read = nuvrel::decodeStateBlob(*fromJson);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->sameAs(*nuvrel::graphFromJson(json))) << "the graph the file describes";
  for (const std::string garbage : {"NUVREL1:@@@", "{\"nodes\": 3", "hello", ""}) {
    error.clear();
    EXPECT_FALSE(zelvhost::graphBlobFromText(garbage, &error)) << garbage;
    EXPECT_FALSE(error.empty()) << garbage;
  }
  // Editors may put a UTF-8 byte-order mark in front of whatever the file holds: each form reads
  // behind one as it does without.
  const std::string mark = "\xEF\xBB\xBF";
  for (const avxtest::StoredForm& form : avxtest::storedForms(json)) {
    SCOPED_TRACE(form.what);
    error.clear();
    const std::optional<std::string> marked = zelvhost::graphBlobFromText(mark + form.text + "\n", &error);
    ASSERT_TRUE(marked) << error;
    const std::optional<nuvrel::Graph> back = nuvrel::decodeStateBlob(*marked);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sameAs(*nuvrel::graphFromJson(json)));
  }
}

// A folder of its own for files a test writes.
class GraphFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) {
    nuvrel::testing::writeBytes(folder_ / name, text);
    return folder_ / name;
  }
  nuvrel::testing::ScratchFolder scratch_;
  const std::filesystem::path folder_ = scratch_.path();
};

TEST_F(GraphFiles, WhatIsNoGraphFileIsRefusedWithOneSentenceNamingIt) {
  // A sparse 300 MB file: only the first bytes past the limit may be read.
  const std::filesystem::path large = write("large.json", "");
  std::filesystem::resize_file(large, 300'000'000);
  // A named pipe nobody writes to, such as another user may leave at a shared path: reading it
  // would wait for good.
  const std::filesystem::path pipe = folder_ / "graph.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::filesystem::path file;
    const char* says;
  } cases[] = {
      {folder_, "cannot be read (it is a folder, not a regular file)"},
      {pipe, "cannot be read (it is a named pipe, not a regular file)"},
      {"/dev/zero", "cannot be read (it is a device, not a regular file)"},
      {large, "larger than a graph can be"},
      {folder_ / "missing.json", "cannot be read (No such file or directory)"},
      {write("empty.json", "  \n"), "empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(zelvhost::readGraphFile(c.file, &error)) << c.file;
    EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A graph file named by a path of megabytes is named by its first 4096 bytes and its length.
TEST_F(GraphFiles, AGraphFileOfALongPathIsNamedByItsStart) {
  const std::string name = folder_.string() + "/\x1b]0;x\x07";
  const std::string path = name + std::string(5 << 20, 'g');
  std::string error;
  EXPECT_FALSE(zelvhost::readGraphFile(path, &error));
  const std::string shown = folder_.string() + "/\\x1b]0;x\\x07";
  // Of the 4096 bytes shown, the folder's and the escape's are not the path's "g"s.
  const std::string expected = "the graph file " + shown + std::string(4096 - name.size(), 'g') +
                               "\xe2\x80\xa6 (" + std::to_string(path.size()) + " bytes) cannot be read";
  EXPECT_EQ(error.rfind(expected, 0), 0u) << error.substr(0, 200);
  EXPECT_LT(error.size(), 2 * (4096u + 40u) + 200u) << "the path and the part at fault at most";
}

// Graph JSON of two nodes of one id is refused, naming them; a blob of it is an earlier version's
// effect, which an effect reads by giving the later node an id of its own, and so is handed on.
TEST_F(GraphFiles, TwoNodesOfOneIdAreRefusedInGraphJsonAndReadInBlobs) {
  // The demo graph with its last node given the id of its first: edges can no longer tell them apart.
  nuvrel::Graph shared = zelvhost::demoGraph();
  shared.nodes.back().id = shared.nodes.front().id;
  const std::string id = std::to_string(shared.nodes.front().id);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"graph JSON", nuvrel::graphToJson(shared, 2)},
      {"a plain blob", nuvrel::encodeStateBlob(shared, 1u << 20)},
      {"a compressed blob", nuvrel::encodeStateBlob(shared, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.text.rfind("NUVREL2:", 0) == 0, std::string(c.what) == "a compressed blob");
    std::string error;
    const std::optional<std::string> read = zelvhost::readGraphFile(write("shared.json", c.text), &error);
    if (std::string(c.what) != "graph JSON") {
      EXPECT_EQ(read, c.text) << error;
      continue;
    }
    EXPECT_FALSE(read);
    const std::string names =
        "nodes \"" + shared.nodes.front().name + "\" and \"" + shared.nodes.back().name + "\"";
    EXPECT_NE(error.find(names + " share the id " + id + ":"), std::string::npos) << error;
  }
}

TEST_F(GraphFiles, GraphsThatBreakTheModelsRulesAreRefusedInEveryFormNamingTheNodes) {
  for (const avxtest::BrokenGraph& broken : avxtest::brokenGraphs())
    for (const avxtest::StoredForm& form : avxtest::storedForms(broken.json)) {
      SCOPED_TRACE(std::string(broken.what) + " in " + form.what);
      const std::filesystem::path file = write("broken.graph", form.text);
      std::string error;
      // An effect reads a blob of nodes sharing an id (the test above).
      if (!broken.refusedInEffects && std::string(form.what) != "graph JSON") {
        EXPECT_TRUE(zelvhost::readGraphFile(file, &error)) << error;
        continue;
      }
      EXPECT_FALSE(zelvhost::readGraphFile(file, &error));
      EXPECT_EQ(error, "the graph file " + file.string() + " does not hold a graph: " + broken.says);
    }
}

TEST_F(GraphFiles, ReasonsNameTheProductAndThePlaceInPlainWords) {
  const std::string plainBlob =
      "NUVREL1:" + nuvrel::base64Encode("{\"format\": \"nuvrel.graph\",\n\"version\": oops}");
  const struct {
    std::string text;
    std::vector<const char*> says;
  } cases[] = {
      {"{}", {"not a Zelvo graph", "\"format\": \"nuvrel.graph\""}},
      {R"({"format":"nuvrel.graph","version":2,"nodes":[],"edges":[]})", {"newer Zelvo (format v2)"}},
      {"hello", {"line 1, column 1", "invalid literal"}},
      {"{\n  \"format\": \"nuvrel.graph\",\n  \"version\": oops\n}", {"line 3, column 14"}},
      {R"({"format":"nuvrel.graph","version":1,"edges":[]})", {"at nodes: expected an array"}},
      {"NUVREL1:@@@", {"blob", "corrupt"}},
      // Where the JSON a blob holds stops reading: "oops" is on its second line, from column 12.
      {plainBlob,
       {R"(the JSON inside the blob does not read at line 2, column 12 (""version": o"): invalid literal)"}},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::filesystem::path file = write("graph.json", c.text);
    EXPECT_FALSE(zelvhost::readGraphFile(file, &error)) << c.text;
    for (const char* part : c.says) EXPECT_NE(error.find(part), std::string::npos) << error;
    EXPECT_EQ(error.find("NUVREL graph"), std::string::npos) << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
  std::string error;
  const std::string json = nuvrel::graphToJson(zelvhost::demoGraph(), 2);
  const std::optional<std::string> blob = zelvhost::readGraphFile(write("demo.json", json), &error);
  ASSERT_TRUE(blob) << error;
  const std::optional<nuvrel::Graph> read = nuvrel::decodeStateBlob(*blob);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->sameAs(*nuvrel::graphFromJson(json)));
}

// What a graph file holds that no graph holds is said in full, with its place: a blob of an
// encoding this build does not know, a text in UTF-16, a NUL byte inside a blob, a value of the
// wrong type deep in the graph.
TEST_F(GraphFiles, WhatAGraphFileHoldsThatNoGraphHoldsIsSaidWithItsPlace) {
  const std::string newer =
      "the graph blob does not read: state blob uses a newer encoding: a newer Zelvo wrote it, and this one "
      "cannot "
      "read it";
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string(R"({"format":"nuvrel.graph"})")) utf16 += std::string{c, '\0'};
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"a third encoding", "NUVREL3:eyJmb3JtYXQiOjF9", newer},
      {"a tenth encoding", "NUVREL10:eyJmb3JtYXQiOjF9\n", newer},
      {"the family name alone", "NUVREL", newer},
      {"graph JSON in UTF-16", utf16,
       "the JSON does not read: the text is UTF-16 (little-endian, with a byte-order mark), and a stored "
       "JSON text "
       "is UTF-8"},
      {"a NUL byte inside a plain blob", "NUVREL1:" + nuvrel::base64Encode(std::string("{}\0{", 4)),
       R"(the JSON inside the blob does not read at line 1, column 3 ("{}\x00"): it holds a NUL byte, which JSON )"
       "never holds"},
      // Its place in the file: the leading space is trimmed, so the NUL stands at byte 12 of the blob.
      {"a NUL byte after a plain blob", " NUVREL1:e30=" + std::string(1, '\0') + "e30=",
       "the graph blob does not read: it holds a NUL byte, at byte 12 of its text, which a blob never holds"},
      {"a size's second value that is text",
       R"({"format":"nuvrel.graph","version":1,"nodes":[{"id":1,"kind":"effect","plugin":{"id":"p"},)"
       R"("params":{"size":{"type":"T","value":[1,"x"]}}}],"edges":[]})",
       R"(the graph JSON does not hold what a graph needs (at nodes[0].params.size.value[1]: expected a number or )"
       R"(null, found a string ("x")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = write("graph.json", c.text);
    std::string error;
    EXPECT_FALSE(zelvhost::readGraphFile(file, &error));
    EXPECT_EQ(error, "the graph file " + file.string() + " does not hold a graph: " + c.says);
  }
}

TEST(MainJob, TheDemoGraphChainsItsThreeBuiltInsFromSourceToOutput) {
  const nuvrel::Graph graph = zelvhost::demoGraph();
  std::vector<std::string> chain;
  for (const std::uint32_t id : graph.evaluationOrder())
    if (const nuvrel::Node* node = graph.findNode(id); node && node->kind == nuvrel::NodeKind::Effect)
      chain.push_back(node->plugin.id);
  EXPECT_EQ(chain,
            (std::vector<std::string>{"com.quenmark.Color", "com.quenmark.Blur", "com.quenmark.Glow"}));
}

}  // namespace
