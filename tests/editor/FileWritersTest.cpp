// Every writer of the program's files, seen from outside while it writes: a private file stays
// private from the new file's first moment, and a write removes what writers killed before it
// left in the folder, never a live writer's file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashListFile.h"
#include "engine/editor/core/PngWriter.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/model/Settings.h"
#include "engine/updates/EngineChoice.h"
#include "tests/support/CreationWatch.h"
#include "tests/support/TempFileWriter.h"
#include "tools/zelvo-host/FrameFiles.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

struct Writer {
  const char* what;
  const char* fileName;
  // Writes the file in `folder` for the `round`th time (each round's content differs); true when
  // it says it wrote it.
  std::function<bool(const fs::path& folder, int round)> write;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.what; }

std::vector<std::uint8_t> pixels(int round) {
  return std::vector<std::uint8_t>(4 * 4 * 4, std::uint8_t(round));
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"the crash list", "crashes.txt",
       [](const fs::path& folder, int round) {
         crashtrail::Crash crash;
         crash.pluginId = "com.example.Crashing" + std::to_string(round);
         crash.action = "Render";
         crash.time = 1772460309;
         return crashtrail::writeCrashes(folder / "crashes.txt", {crash});
       }},
      {"a recovery file", "effect-0.json",
       [](const fs::path& folder, int round) {
         return editor::writeRecoveryFile(
             editor::makeRecoveryRecord("effect-" + std::to_string(round), {}, true),
             folder / "effect-0.json");
       }},
      {"the viewer's settings", "viewer.ini",
       [](const fs::path& folder, int round) {
         editor::ViewerPrefs prefs;
         prefs.gamma = round % 3;
         return editor::writeViewerPrefs(folder / "viewer.ini", prefs);
       }},
      {"the settings", "settings.ini",
       [](const fs::path& folder, int round) {
         return updateSettingsFile(folder / "settings.ini", {{"round", std::to_string(round)}});
       }},
      {"the active engine", "active",
       [](const fs::path& folder, int round) {
         return writeActiveEngine(folder, "0.31." + std::to_string(round) + "-b90", "0.30.0-b83");
       }},
      {"a screenshot", "screenshot.png",
       [](const fs::path& folder, int round) {
         return editor::writePng((folder / "screenshot.png").string(), 4, 4, pixels(round).data(), 16);
       }},
      {"a frame of zelvo-host", "frame_0001.png",
       [](const fs::path& folder, int round) {
         return zelvhost::writeRgbaPng(folder / "frame_0001.png", 4, 4, pixels(round), nullptr);
       }},
      {"the graph zelvo-host --save writes", "saved.json",
       [](const fs::path& folder, int round) {
         return zelvhost::writeOutputFile(folder / "saved.json",
                                          "{\"round\": " + std::to_string(round) + "}\n", nullptr);
       }},
  };
  return all;
}

class FileWriters : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelvo-writers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "folder";
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  fs::path folder_;
};

// The user made the file private (0600); the writer's next write is seen by a watcher of the
// folder at the moment its new file is made, while one writer of the folder was killed half way
// and another still writes.
TEST_P(FileWriters, KeepAPrivateFilePrivateAndRemoveWhatKilledWritersLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: sees files as they are made through fanotify";
  const Writer& writer = GetParam();
  const fs::path file = folder_ / writer.fileName;
  ASSERT_TRUE(writer.write(folder_, 1));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  const fs::path killedTemp = testing::tempNameBeside(folder_ / "frame_0009.png");
  {
    testing::TempFileWriter killed(killedTemp);
    ASSERT_TRUE(killed.started());
    killed.kill();
  }
  const fs::path liveTemp = testing::tempNameBeside(file);
  testing::TempFileWriter live(liveTemp);
  ASSERT_TRUE(live.started());

  std::vector<testing::CreationWatch::Seen> made;
  {
    testing::CreationWatch watch(folder_);
    if (!watch.whyNot().empty()) GTEST_SKIP() << watch.whyNot();
    ASSERT_TRUE(writer.write(folder_, 2));
    made = watch.seenNamed(std::string(writer.fileName) + ".tmp-");
  }
  // The live writer's file was opened too (to ask whether its writer lives), as it was planted.
  std::erase_if(made, [&](const auto& seen) { return seen.name == liveTemp.filename().string(); });
  ASSERT_EQ(made.size(), 1u) << "one new file, seen as it was made";
  EXPECT_EQ(made[0].mode, 0600u) << "at creation";
  struct stat after {};
  ASSERT_EQ(::lstat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u) << "once in place";

  EXPECT_FALSE(fs::exists(killedTemp)) << "left by a writer killed half way";
  EXPECT_TRUE(fs::exists(liveTemp)) << "a writer still at work";
  live.kill();
  ASSERT_TRUE(writer.write(folder_, 3));
  EXPECT_FALSE(fs::exists(liveTemp)) << "once its writer was killed";
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, FileWriters, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.what))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace nuvrel
