/*
 * Checks how a recovery record is turned into JSON text and read back, which texts are refused and
 * with what exact message, and when the record's file on disk may be read. The text tests start
 * from one sample record: its JSON is changed in a single place and given to recoveryFromJson,
 * which returns an empty optional and fills the error string on refusal. The file test plants the
 * same record in a private folder, spoils one property of it, and calls readRecoveryFile. Text
 * obtained that way must then pass through recoveryFromJson, the same two steps in the same order
 * as a real restore needs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/trust/StoredFiles.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/ScratchFolder.h"

namespace nuvrel {
namespace {

using nlohmann::json;

// The node count is set by hand and not derived from the graph, which has at least three nodes
// since index 2 is used. okAt stays empty, and the name holds a letter outside ASCII so that the
// text's encoding is tested too.
RecoveryRecord sampleRecord() {
  RecoveryRecord record;
  record.key = "effect-7f3a";
  record.time = "2026-12-16 03:25:07";
  record.nodes = 1;
  record.graph = Graph::makeCompositeGraph();
  record.graph.settings.keyLength = 250;
  record.graph.nodes[2].params["mix"].type = "OfxParamTypeDouble";
  record.graph.nodes[2].params["mix"].values = {0.5};
  record.graph.nodes[2].name = "Mélange";
  return record;
}

TEST(RecoveryRecordText, WritesCompactSortedAndWithoutAnEmptyOkAt) {
  const RecoveryRecord record = sampleRecord();
  const std::string text = recoveryToJson(record);
  const json document = json::parse(text);
  // The JSON library keeps an object's members sorted by name and dumps without spaces by default,
  // so equality with the re-dumped document proves both the order and the compactness.
  EXPECT_EQ(text, document.dump());
  EXPECT_FALSE(document.contains("okAt"));
  EXPECT_EQ(document["quenmarkRecovery"], 1);
  EXPECT_EQ(document["nodes"], 1);
  EXPECT_EQ(document["graph"], graphJson(record.graph));
  EXPECT_NE(text.find("Mélange"), std::string::npos);  // not escaped

  RecoveryRecord saved = record;
  saved.okAt = "2026-12-16 03:30:00";
  EXPECT_EQ(json::parse(recoveryToJson(saved))["okAt"], "2026-12-16 03:30:00");
}

TEST(RecoveryRecordText, ReadsBackTheSameRecord) {
  // An empty okAt is left out of the text, so the first round shows that an absent member reads as
  // empty. "later" shows that the text is carried as it stands, with no date format demanded.
  for (const std::string okAt : {"", "later"}) {
    RecoveryRecord record = sampleRecord();
    record.okAt = okAt;
    // A successful read must not write to the error string, hence a starting text that would be
    // seen to change.
    std::string error = "untouched";
    const auto back = recoveryFromJson(recoveryToJson(record), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(back->key, record.key);
    EXPECT_EQ(back->time, record.time);
    EXPECT_EQ(back->okAt, okAt);
    EXPECT_EQ(back->nodes, record.nodes);
    EXPECT_TRUE(back->graph.sameAs(record.graph));
    EXPECT_EQ(back->graph.settings.keyLength, 250);
  }
}

// Gives the text of the exception the action throws. When nothing is thrown the fixed answer
// differs from the expected message, so a comparison fails instead of passing by accident.
std::string libraryMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(RecoveryRecordText, FailuresAndTheirMessages) {
  const json base = json::parse(recoveryToJson(sampleRecord()));
  auto with = [&](const char* key, json value) { return test::withMember(base, key, std::move(value)); };
  // Passed as a value, this asks for the member to be absent: the cases using it expect "found
  // nothing", or that the text is no recovery file at all.
  const json missing = json::value_t::discarded;
  const std::string notRecovery = "not an Zelvo recovery file";
  const std::string graphError = libraryMessage([] { graphFromJsonValue(json{{"format", "x"}}); });
  // The two ranges differ because the messages name the type each member is read into: 32 bits for
  // "nodes", 64 bits for the format number.
  const std::string int32s = "a whole number from -2147483648 to 2147483647";
  const std::string int64s = "a whole number from -9223372036854775808 to 9223372036854775807";
  // An absent format number means some other kind of file, while one of the wrong type is reported
  // by its path. Columns count from 1: the complete object {"quenmarkRecovery":1} has 22
  // characters, so a zero byte after it stands at column 23. Texts with zero bytes are built as
  // std::string with a length or by appending a char, since a plain C string would end at the
  // first zero.
  const struct {
    std::string text;
    bool read;
    std::string message;
  } cases[] = {
      {with("quenmarkRecovery", 0), true, ""},
      {with("quenmarkRecovery", 1.0), true, ""},
      {with("quenmarkRecovery", 1.5), false,
       "at quenmarkRecovery: expected " + int64s + ", found a number (1.5)"},
      {with("quenmarkRecovery", 2), false, "recovery file written by a newer Zelvo"},
      {with("quenmarkRecovery", missing), false, notRecovery},
      {"[1, 2]", false, notRecovery},
      {with("quenmarkRecovery", "1"), false,
       "at quenmarkRecovery: expected " + int64s + R"(, found a string ("1"))"},
      {with("key", missing), false, "at key: expected a string, found nothing"},
      {with("key", 5), false, "at key: expected a string, found a number (5)"},
      {with("time", json::array()), false, "at time: expected a string, found an array"},
      {with("nodes", "one"), false, "at nodes: expected " + int32s + R"(, found a string ("one"))"},
      {with("graph", missing), false, "at graph: expected an object (a graph), found nothing"},
      {with("graph", json{{"format", "nuvrel.graph"},
                          {"version", 1},
                          {"nodes", json::array({json{{"id", 1}}})},
                          {"edges", json::array()}}),
       false, "at graph.nodes[0].kind: expected a string, found nothing"},
      {with("graph", json{{"format", "x"}}), false, graphError},
      // A record whose first blocks never reached the disk reads as zero bytes: said as that.
      {std::string(290, '\0'), false,
       R"(the JSON does not read at line 1, column 1 ("\x00"): it holds a NUL byte, which JSON never holds)"},
      {"{\"quenmarkRecovery\":1,", false,
       R"(the JSON does not read at line 1, column 23 ("{"quenmarkRecovery":1,"): unexpected end of input; )"
       R"(expected string literal)"},
      // A file whose first blocks a crash left as zeros, and a whole record with a zero after it: the
      // NUL byte is named where it stands, not taken as the end of the text.
      {std::string(4, '\0') + std::string(R"({"quenmarkRecovery":1})"), false,
       R"(the JSON does not read at line 1, column 1 ("\x00"): it holds a NUL byte, which JSON never holds)"},
      {std::string(R"({"quenmarkRecovery":1})") + '\0', false,
       R"(the JSON does not read at line 1, column 23 ("{"quenmarkRecovery":1}\x00"): it holds a NUL byte, )"
       R"(which JSON never holds)"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto record = recoveryFromJson(c.text, &error);
    EXPECT_EQ(record.has_value(), c.read) << c.text.substr(0, 100);
    EXPECT_EQ(error, c.message) << c.text.substr(0, 100);
  }
  // Pins the message taken from the graph reader, so the case above that expects it cannot pass on
  // "no error".
  EXPECT_EQ(graphError, "not an NUVREL graph");

  // Time and node count may be absent and then read as empty and 0, unlike key and graph, whose
  // absence is refused above. The call also shows that the error pointer may be left out.
  json sparse = base;
  sparse.erase("time");
  sparse.erase("nodes");
  const auto read = recoveryFromJson(sparse.dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->time, "");
  EXPECT_EQ(read->nodes, 0);
}

// A number is judged by its value, not by how it is written: 7.0 reads as 7, while 7.9 is refused
// and not cut to 7. The limits are tried at 2147483647, which fits, and at -2147483649, one below
// the smallest 32-bit value.
TEST(RecoveryRecordText, IntegerFieldsTakeWholeNumbersAndRefuseFractionsBooleansAndWhatTheirTypeCannotHold) {
  const json base = json::parse(recoveryToJson(sampleRecord()));
  const std::string int32s = "expected a whole number from -2147483648 to 2147483647, found ";
  const std::string int64s =
      "expected a whole number from -9223372036854775808 to 9223372036854775807, found ";
  const struct {
    const char* key;
    json value;
    std::int32_t nodes;  // what "nodes" reads as; the base record's count when the key is another
    std::string refusal;
  } cases[] = {
      {"quenmarkRecovery", 0, sampleRecord().nodes, ""},
      {"quenmarkRecovery", true, 0, "at quenmarkRecovery: " + int64s + "a boolean (true)"},
      {"nodes", false, 0, "at nodes: " + int32s + "a boolean (false)"},
      {"nodes", 7.9, 0, "at nodes: " + int32s + "a number (7.9)"},
      {"nodes", 7.0, 7, ""},
      {"nodes", 2147483647, 2147483647, ""},
      {"nodes", 3e9, 0, "at nodes: " + int32s + "a number (3000000000.0)"},
      {"nodes", -2147483649, 0, "at nodes: " + int32s + "a number (-2147483649)"},
      {"quenmarkRecovery", 1e300, 0, "at quenmarkRecovery: " + int64s + "a number (1e+300)"},
  };
  for (const auto& c : cases) {
    const std::string text = test::withMember(base, c.key, c.value);
    std::string error;
    const auto record = recoveryFromJson(text, &error);
    EXPECT_EQ(error, c.refusal) << text.substr(0, 100);
    // The node count is compared for accepted texts alone; in a refused row its 0 is just a
    // filler.
    if (c.refusal.empty()) {
      ASSERT_TRUE(record) << text.substr(0, 100) << ": " << error;
      EXPECT_EQ(record->nodes, c.nodes) << text.substr(0, 100);
    }
  }
}

TEST(RecoveryRecordText, DeepNestingIsRefusedBeforeParsing) {
  std::string text = recoveryToJson(sampleRecord());
  // Drops the record's closing brace so that another member can be appended; each text built from
  // it below adds the brace again.
  text.pop_back();
  auto deep = [&](int arrays) {
    return text + ",\"deep\":" + std::string(std::size_t(arrays), '[') +
           std::string(std::size_t(arrays), ']') + "}";
  };
  // The record's own object is one level, so 63 arrays make 64 levels, the deepest accepted, and
  // 64 arrays make 65, which is refused.
  EXPECT_TRUE(recoveryFromJson(deep(63)));
  std::string error;
  EXPECT_FALSE(recoveryFromJson(deep(64), &error));
  EXPECT_EQ(error, "not an Zelvo recovery file (nested too deeply)");
  // Brackets inside strings do not count, escaped quotes included.
  EXPECT_TRUE(recoveryFromJson(text + ",\"s\":\"\\\"" + std::string(200, '[') + "\"}"));
  // A bare array nest is refused by depth alone, before any member is looked at.
  EXPECT_FALSE(recoveryFromJson(std::string(65, '[') + std::string(65, ']')));
}

// A record offered for Restore goes into the effect: it is read only when nobody but the user could
// have put it there. Each case plants the record one way in a Recovery folder of its own.
TEST(RecoveryRecordFile, IsReadOnlyWhenOnlyTheUserCouldHaveWrittenIt) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // Runs after a good record has been written with mode 0600 in a folder of mode 0700, so
    // whatever it changes is the sole reason for a refusal.
    std::function<void(const fs::path& folder, const fs::path& record)> plant;
    // A bare "/" asks only that the reason begin with an absolute path, as the scratch folder's
    // location differs from run to run.
    std::string why;  // the start of the reason; empty: read
  };
  const testing::ScratchFolder scratch;
  const fs::path elsewhere = scratch / "elsewhere.json";
  // The link's target gets the same private mode as a good record, so the refusal rests on the
  // link itself and not on what it points to.
  testing::writeBytes(elsewhere, "{}");
  ::chmod(elsewhere.c_str(), 0600);
  std::vector<Case> cases = {
      {"the user's own private record", [](const fs::path&, const fs::path&) {}, ""},
      {"a link of the user's in the record's place",
       [&](const fs::path&, const fs::path& record) {
         // The record must go first, because a symbolic link cannot be created where a file
         // already exists.
         fs::remove(record);
         fs::create_symlink(elsewhere, record);
       },
       "it is a link, not a regular file"},
      {"a record every user may write to",
       [](const fs::path&, const fs::path& record) { ::chmod(record.c_str(), 0666); }, "/"},
      {"a folder every user may write to",
       [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); }, "/"},
  };
  // Giving a file to another user needs root, so this case joins the list only when the test runs
  // as root.
  if (::geteuid() == 0)
    cases.push_back(
        {"another user's record",
         [](const fs::path&, const fs::path& record) { ASSERT_EQ(::chown(record.c_str(), 54321, 54321), 0); },
         "/"});
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each round keeps the modes and links set by one case from reaching the next.
    const fs::path folder = scratch / ("Recovery" + std::to_string(round++));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const fs::path record = folder / "0123456789abcdef.json";
    testing::writeBytes(record, recoveryToJson(sampleRecord()));
    ::chmod(record.c_str(), 0600);
    c.plant(folder, record);
    std::string text, why;
    const bool read = readRecoveryFile(record, text, &why);
    EXPECT_EQ(read, c.why.empty()) << why;
    if (read) {
      EXPECT_TRUE(recoveryFromJson(text));
    }
    if (!read) {
      EXPECT_TRUE(why.starts_with(c.why)) << why;
    }
    // A refusal must leave the text empty, so that a caller who overlooks the result has no
    // content to restore from.
    if (!read) {
      EXPECT_TRUE(text.empty());
    }
  }
}

}  // namespace
}  // namespace nuvrel
