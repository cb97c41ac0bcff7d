/*
 * Tests reading, rewriting and interpreting a key=value settings text, first as plain strings and
 * then as files on disk. The string tests feed tables of input and expected output to
 * parseSettings and applySettings. The file tests share a fixture that gives each test an empty
 * folder, put bytes there with spill, call updateSettingsFile, and compare the exact bytes with
 * slurp and the folder's contents with entries. The last test starts from a ready map and checks
 * how flags, texts and numbers fall back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/model/Settings.h"
#include "engine/trust/StoredFiles.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as stored, which the line-end checks rely on. A file that cannot be
// opened also gives "", so comparing with "" does not prove that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the old content. The temporary stream closes at the end of the statement, so a stat or
// read on the next line sees the bytes.
void spill(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SettingsFile : public ::testing::Test {
 protected:
  // The process id and test name keep tests running at the same time in separate folders. Process
  // ids get reused, so leftovers of an earlier run are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelvo-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Directory iteration has no set order, hence the sort. Subfolders are listed by name but not
  // entered.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(SettingsFile, HandEditedFileKeepsCommentsOrderAndLineEnds) {
  const fs::path data = fs::path(ZELVO_SOURCE_DIR) / "tests" / "model" / "data";
  const fs::path file = dir_ / "settings.ini";
  // Works on a copy, so the update leaves the source tree's data file as it is.
  fs::copy_file(data / "settings-hand-edited.ini", file);

  EXPECT_EQ(readSettingsFile(file), (SettingsMap{{"gpu", "off"},
                                                 {"lutFolder", "/Users/me/LUTs"},
                                                 {"my key", "keep me"},
                                                 {"showScopes", "0"},
                                                 {"uiScale", "1.5"}}));

  // Mixes a value the file already has (gpu), changed ones, new keys, a line break inside a value,
  // and two keys a line could not give back: "#bad" would read as a comment and " spaced" would
  // lose its space.
  const SettingsMap updates = {{"uiScale", "2"},
                               {"showScopes", "1"},
                               {"gpu", "off"},
                               {"alpha", "x\ny"},
                               {"#bad", "1"},
                               {" spaced", "1"},
                               {"recentGraph", "/tmp/a b.json"}};
  ASSERT_TRUE(updateSettingsFile(file, updates));
  EXPECT_EQ(slurp(file), slurp(data / "settings-hand-edited.expected.ini"));
  // A temporary file left behind by the update would show up here.
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.ini"}));
}

TEST(SettingsParse, WhatCountsAsASetting) {
  // A line splits at its first '=', so "c==1" gives "=1", and of repeated keys the last wins: a=1
  // then a=3 reads as 3. A byte order mark is skipped only at the start of the text, and just one
  // "\r" is taken off a line's end.
  const struct {
    const char* text;
    SettingsMap expected;
  } cases[] = {
      {"a=1\nb = two words  \na=3", {{"a", "3"}, {"b", "two words"}}},
      {"# a=1\n  # b=2\n;c=3\n\t; d=4\n=5\n[section]\n\nplain", {}},
      {"c==1\nmy key = v\nA=1\na=2\n", {{"c", "=1"}, {"my key", "v"}, {"A", "1"}, {"a", "2"}}},
      {"\xEF\xBB\xBFk=1\r\n\xEF\xBB\xBFm=2\r\n", {{"k", "1"}, {"\xEF\xBB\xBFm", "2"}}},
      {"x=1\r\r\ny=\r\n", {{"x", "1\r"}, {"y", ""}}},
      {"v = a # b ; c = d", {{"v", "a # b ; c = d"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSettings(c.text), c.expected) << c.text;
  EXPECT_EQ(parseSettings("a=1\r\nb=2\r\n"), parseSettings("a=1\nb=2\n"));
}

TEST(SettingsApply, RewritesOwnedLinesAndAppendsNewKeys) {
  // With a repeated key the first line takes the new value and the others go: a=1, x=0, a=2, a=3
  // with a set to 9 leaves a=9, x=0. New keys follow in byte order, so Z comes before b and z.
  const struct {
    const char* old;
    SettingsMap updates;
    const char* expected;
  } cases[] = {
      {"# top\na = 1\nb=x\n", {{"a", "2"}}, "# top\na=2\nb=x\n"},
      {"a=1\nx=0\na=2\na=3", {{"a", "9"}}, "a=9\nx=0"},
      {"a=1", {{"z", "26"}}, "a=1\nz=26\n"},
      {"a=1\n", {{"z", "26"}}, "a=1\nz=26\n"},
      {"a=1\n\n", {{"z", "26"}}, "a=1\n\nz=26\n"},
      {"", {{"z", "26"}, {"b", "2"}, {"Z", "0"}}, "Z=0\nb=2\nz=26\n"},
      {"a=1\r\nb=2", {{"c", "3"}}, "a=1\r\nb=2\nc=3\r\n"},
      {"a=1\nb=2\r\n", {{"a", "5"}, {"b", "6"}}, "a=5\nb=6\r\n"},
      {"\xEF\xBB\xBF a = 1\nb=2",
       {{"a", "0"}},
       "\xEF\xBB\xBF"
       "a=0\nb=2"},
      {"a=1\n", {{"", "x"}, {" a", "x"}, {"a=", "x"}, {"#a", "x"}, {";a", "x"}, {"a\tb ", "x"}}, "a=1\n"},
      {"a=1\n", {{"a", "one\ntwo\r"}}, "a=one two \n"},
      {"a=1\nb=2", {}, "a=1\nb=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(applySettings(c.old, c.updates), c.expected) << c.old;
}

TEST_F(SettingsFile, WritesOnlyWhenSomethingChanges) {
  const fs::path file = dir_ / "sub" / "settings.ini";
  ASSERT_TRUE(updateSettingsFile(file, {}));  // creates the folder and an empty file
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(slurp(file), "");

  spill(file, "a=1\nb=2\n");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(updateSettingsFile(file, {{"a", "1"}, {"b", "2"}}));
  struct stat same {};
  ASSERT_EQ(::stat(file.c_str(), &same), 0);
  // This check relies on a write swapping in a new file; writing in place would keep the inode
  // too.
  EXPECT_EQ(same.st_ino, before.st_ino);  // not replaced

  // The value is equal but the line's text is not, so this counts as a change and the spaces go.
  spill(file, "a = 1\n");
  ASSERT_TRUE(updateSettingsFile(file, {{"a", "1"}}));
  EXPECT_EQ(slurp(file), "a=1\n");
  EXPECT_EQ(readSettingsFile(dir_ / "missing.ini"), SettingsMap{});
}

TEST_F(SettingsFile, UnreadableOrUnwritablePlacesAreLeftAlone) {
  // A folder where the file should be cannot be read: nothing is written or replaced.
  const fs::path folder = dir_ / "settings.ini";
  // The inner folder would reveal a removal of the folder and its contents.
  fs::create_directories(folder / "inner");
  EXPECT_FALSE(updateSettingsFile(folder, {{"a", "1"}}));
  EXPECT_TRUE(fs::is_directory(folder / "inner"));
  EXPECT_EQ(readSettingsFile(folder), SettingsMap{});

  // A parent that is a plain file: the temporary file cannot be made.
  spill(dir_ / "plain", "x");
  EXPECT_FALSE(updateSettingsFile(dir_ / "plain" / "settings.ini", {{"a", "1"}}));
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
  // Neither failed update left a temporary file in this folder.
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "settings.ini"}));
}

TEST(SettingsTyped, FlagsTextsAndNumbers) {
  const SettingsMap s = {{"t1", "TRUE"}, {"t2", "Yes"}, {"t3", "on"},    {"f1", "Off"},
                         {"f2", "0"},    {"x1", "2"},   {"x2", "maybe"}, {"x3", ""},
                         {"n1", "0.1"},  {"n2", "9"},   {"n3", "0.5"},   {"n4", "0.5x"},
                         {"n5", "abc"},  {"n6", "nan"}, {"n7", "-1e-3"}, {"n8", "7e-1"}};
  // Each fallback is the opposite of the expected answer, so a word that is not recognised fails
  // the test.
  for (const char* key : {"t1", "t2", "t3"}) EXPECT_TRUE(settingFlag(s, key, false)) << key;
  for (const char* key : {"f1", "f2"}) EXPECT_FALSE(settingFlag(s, key, true)) << key;
  // Getting both fallbacks back shows that the value itself decided nothing; "2" is no flag,
  // though "0" is.
  for (const char* key : {"x1", "x2", "x3", "missing"}) {
    EXPECT_TRUE(settingFlag(s, key, true)) << key;
    EXPECT_FALSE(settingFlag(s, key, false)) << key;
  }
  // An empty value that is present counts as a text, while the flag and number readers fall back
  // on it.
  EXPECT_EQ(settingText(s, "x3", "fallback"), "");
  EXPECT_EQ(settingText(s, "missing", "fallback"), "fallback");
  EXPECT_EQ(settingText(s, "x2", "fallback"), "maybe");

  // The fallback is 0.6 and the range 0.25 to 0.75: 0.1 and -0.001 rise to 0.25, and 9 drops to
  // 0.75. "0.5x" gives 0.6, not 0.5, since the whole text must be a number; "nan" falls back as
  // well.
  const struct {
    const char* key;
    double expected;
  } numbers[] = {{"n1", 0.25}, {"n2", 0.75}, {"n3", 0.5}, {"n4", 0.6}, {"n5", 0.6},
                 {"n6", 0.6},  {"n7", 0.25}, {"n8", 0.7}, {"x3", 0.6}, {"missing", 0.6}};
  for (const auto& n : numbers)
    EXPECT_DOUBLE_EQ(settingNumber(s, n.key, 0.6, 0.25, 0.75), n.expected) << n.key;
  EXPECT_EQ(settingNumber(s, "missing", 99, 0.25, 0.75), 99);  // the fallback is not clamped
}

}  // namespace
}  // namespace nuvrel
