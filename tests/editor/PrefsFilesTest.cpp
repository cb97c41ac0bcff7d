#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "EditorFixture.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/trust/StoredFiles.h"
#include "tests/model/CommaLocale.h"
#include "tests/support/FileSizeLimit.h"

namespace nuvrel::editor {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file itself and whatever beside it begins with its name (a temporary file).
int filesBeginning(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    count += entry.path().filename().string().rfind(path.filename().string(), 0) == 0;
  return count;
}

TEST(ViewerPrefsTest, ValuesReadAsTheirKeysAllow) {
  struct Case {
    const char* text;
    std::function<bool(const ViewerPrefs&)> holds;
  };
  const Case cases[] = {
      {"",
       [](const ViewerPrefs& p) {
         return p.gamma == 0 && !p.legalToFull && p.aspect == 0 && p.loop && !p.dual && p.autoV1 &&
                p.alphaView == 0 && p.graphZoom == 1.0f && !p.keyFilter && p.lut.empty();
       }},
      {"loop=2\n", [](const ViewerPrefs& p) { return p.loop; }},
      {"loop=0\n", [](const ViewerPrefs& p) { return !p.loop; }},
      {"dual=yes\n", [](const ViewerPrefs& p) { return !p.dual; }},
      {"dual=1\n", [](const ViewerPrefs& p) { return p.dual; }},
      {"autoV1=0\nlegalToFull=1\nkeyFilter=1\n",
       [](const ViewerPrefs& p) { return !p.autoV1 && p.legalToFull && p.keyFilter; }},
      {"gamma=7\n", [](const ViewerPrefs& p) { return p.gamma == 2; }},
      {"aspect=-3\n", [](const ViewerPrefs& p) { return p.aspect == 0; }},
      {"aspect= 4 frames\n", [](const ViewerPrefs& p) { return p.aspect == 4; }},
      {"alphaView=99999999999999999999999\n", [](const ViewerPrefs& p) { return p.alphaView == 2; }},
      {"gamma=abc\n", [](const ViewerPrefs& p) { return p.gamma == 0; }},
      {"graphZoom=1.5x\n", [](const ViewerPrefs& p) { return p.graphZoom == 1.5f; }},
      {"graphZoom=nan\n", [](const ViewerPrefs& p) { return p.graphZoom == 1.0f; }},
      {"graphZoom=-inf\n", [](const ViewerPrefs& p) { return p.graphZoom == 1.0f; }},
      {"graphZoom=\n", [](const ViewerPrefs& p) { return p.graphZoom == 0.0f; }},
      {"lut= /x/a=b.cube \n", [](const ViewerPrefs& p) { return p.lut == " /x/a=b.cube "; }},
      {"gamma=1\ngamma=2\n", [](const ViewerPrefs& p) { return p.gamma == 2; }},
      {"gamma\nGamma=2\n gamma=2\ncolour=red\n", [](const ViewerPrefs& p) { return p.gamma == 0; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(parseViewerPrefs(c.text))) << c.text;
}

TEST(ViewerPrefsTest, WrittenWholeInItsOrder) {
  ViewerPrefs prefs;
  prefs.gamma = 1;
  prefs.aspect = 3;
  prefs.loop = false;
  prefs.dual = true;
  prefs.alphaView = 2;
  prefs.graphZoom = 0.333333333f;
  prefs.keyFilter = true;
  prefs.lut = "/luts/a b.cube";
  EXPECT_EQ(viewerPrefsText(prefs),
            "gamma=1\nlegalToFull=0\naspect=3\nloop=0\ndual=1\nautoV1=1\nalphaView=2\ngraphZoom=0.333333\n"
            "keyFilter=1\nlut=/luts/a b.cube\n");
}

TEST(ViewerPrefsTest, FileRoundTripsInACommaDecimalLocaleAndIsReplacedWhole) {
  TemporaryHome home;
  nuvrel::testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  const fs::path path = viewerPrefsPath();
  EXPECT_FALSE(readViewerPrefs(path).dual);  // missing file: defaults
  ViewerPrefs prefs;
  prefs.graphZoom = 1.25f;
  prefs.gamma = 2;
  prefs.lut = "/luts/x.cube";
  ASSERT_TRUE(writeViewerPrefs(path, prefs));
  EXPECT_NE(readText(path).find("graphZoom=1.25\n"), std::string::npos);
  const ViewerPrefs back = readViewerPrefs(path);
  EXPECT_EQ(back.graphZoom, 1.25f);
  EXPECT_EQ(back.gamma, 2);
  EXPECT_EQ(back.lut, "/luts/x.cube");
  EXPECT_EQ(viewerPrefsText(back), readText(path));
  EXPECT_EQ(filesBeginning(path), 1) << "no temporary file left";
}

// A write that fails half way (here: the file size limit hit) leaves the old file as it was.
TEST(ViewerPrefsTest, FailedWriteKeepsTheOldFile) {
  TemporaryHome home;
  const fs::path path = viewerPrefsPath();
  ViewerPrefs prefs;
  prefs.gamma = 1;
  ASSERT_TRUE(writeViewerPrefs(path, prefs));
  const std::string before = readText(path);
  prefs.lut = std::string(4096, 'x');
  nuvrel::testing::FileSizeLimit full(1024);
  ASSERT_TRUE(full.set());
  const bool written = writeViewerPrefs(path, prefs);
  full.lift();
  EXPECT_FALSE(written);
  EXPECT_EQ(readText(path), before);
  EXPECT_EQ(filesBeginning(path), 1) << "no temporary file left";
}

TEST(EditorSettingsTest, ValuesReadAsFlagsWordsAndClampedNumbers) {
  struct Case {
    SettingsMap file;
    std::function<bool(const EditorSettings&)> holds;
  };
  const Case cases[] = {
      {{},
       [](const EditorSettings& s) {
         return s.confirmCancel && s.scopesForColorNodes && s.scopesSource == 0 && s.fitGraphOnResize &&
                !s.scopesOpen && s.scopesType == 0 && s.scopesWidth == 0.42f && s.windowWidth == 0 &&
                s.windowHeight == 0;
       }},
      {{{"scopesWidth", "0.9"}}, [](const EditorSettings& s) { return s.scopesWidth == 0.75f; }},
      {{{"scopesWidth", "abc"}}, [](const EditorSettings& s) { return s.scopesWidth == 0.42f; }},
      {{{"scopesWidth", "0.1"}}, [](const EditorSettings& s) { return s.scopesWidth == 0.25f; }},
      {{{"confirmCancel", "OFF"}, {"scopesForColorNodes", "No"}, {"fitGraphOnResize", "false"}},
       [](const EditorSettings& s) {
         return !s.confirmCancel && !s.scopesForColorNodes && !s.fitGraphOnResize;
       }},
      {{{"confirmCancel", "maybe"}, {"scopesOpen", "Yes"}},
       [](const EditorSettings& s) { return s.confirmCancel && s.scopesOpen && !s.scopesAutoOpened; }},
      {{{"scopesSource", "viewer2"}, {"scopesType", "vectorscope"}},
       [](const EditorSettings& s) { return s.scopesSource == 2 && s.scopesType == 2; }},
      {{{"scopesSource", "Viewer2"}, {"scopesType", "Histogram"}},
       [](const EditorSettings& s) { return s.scopesSource == 0 && s.scopesType == 0; }},
      {{{"windowWidth", "40000"}, {"windowHeight", "-5"}},
       [](const EditorSettings& s) { return s.windowWidth == 30000 && s.windowHeight == 0; }},
      {{{"windowWidth", "1280.9"}, {"windowHeight", "7e2"}},
       [](const EditorSettings& s) { return s.windowWidth == 1280 && s.windowHeight == 700; }},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [key, value] : c.file) shown += key + "=" + value + " ";
    EXPECT_TRUE(c.holds(editorSettingsFrom(c.file))) << shown;
  }
}

TEST(EditorSettingsTest, TextsOfTheSevenSettings) {
  EditorSettings s;
  s.confirmCancel = false;
  s.scopesSource = 1;
  s.scopesOpen = true;
  s.scopesType = 3;
  s.scopesWidth = 0.4236f;
  s.windowWidth = 900;
  EXPECT_EQ(settingsValues(s), (SettingsMap{{"confirmCancel", "0"},
                                            {"scopesForColorNodes", "1"},
                                            {"fitGraphOnResize", "1"},
                                            {"scopesSource", "viewer1"},
                                            {"scopesOpen", "1"},
                                            {"scopesType", "histogram"},
                                            {"scopesWidth", "0.424"}}));
  s.scopesAutoOpened = true;  // a colour node opened them: not remembered as open
  s.scopesWidth = 0.42f;
  s.scopesSource = 7;
  const SettingsMap values = settingsValues(s);
  EXPECT_EQ(values.at("scopesOpen"), "0");
  EXPECT_EQ(values.at("scopesWidth"), "0.42");
  EXPECT_EQ(values.at("scopesSource"), "viewer2");
}

TEST(EditorSettingsTest, OnlyChangedTextsAreWrittenAndTheRestOfTheFileSurvives) {
  TemporaryHome home;
  nuvrel::testing::CommaLocale locale;
  const fs::path path = settingsPath();
  const std::string original = "# written by hand\nconfirmCancel = 1\nfavourite=blue\n; end\n";
  std::ofstream(path, std::ios::binary) << original;
  const SettingsMap saved = settingsValues(editorSettingsFrom(readSettingsFile(path)));
  EditorSettings now = editorSettingsFrom(readSettingsFile(path));
  now.scopesWidth = 0.5f;
  const SettingsMap changes = changedSettings(settingsValues(now), saved);
  EXPECT_EQ(changes, (SettingsMap{{"scopesWidth", "0.5"}}));
  ASSERT_TRUE(updateSettingsFile(path, changes));
  EXPECT_EQ(readText(path), original + "scopesWidth=0.5\n");
  EXPECT_EQ(editorSettingsFrom(readSettingsFile(path)).scopesWidth, 0.5f);
  EXPECT_TRUE(changedSettings(settingsValues(now), settingsValues(editorSettingsFrom(readSettingsFile(path))))
                  .empty());
}

}  // namespace
}  // namespace nuvrel::editor
