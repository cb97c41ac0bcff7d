// How a replaced file comes to be, seen from outside the writer: the mode and group the new file
// has from its first moment, and what writers that died left beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/FileReplace.h"
#include "tests/support/CreationWatch.h"
#include "tests/support/TempFileWriter.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;
constexpr gid_t kOtherGroup = 54321;

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelvo-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "out";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  fs::path folder_;
};

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

std::string readText(const fs::path& file) {
  std::string text;
  EXPECT_TRUE(readFileLimited(file, 1 << 20, text)) << file;
  return text;
}

struct stat statOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st;
}

// The new file's mode from its first moment: where the old file is the user's own, its mode (and
// no group's bits before the file is the old group's); otherwise what any new file gets, 0666
// less the umask. Seen as another user's watcher of the folder would see it, at its creation.
TEST_F(FileReplaceTest, TheNewFileHasItsModeFromItsFirstMoment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: watches file creation and gives files to another user";
  struct Case {
    const char* what;
    mode_t umask;
    std::function<void(const fs::path&)> plant;
    mode_t atCreation;
    mode_t after;
    gid_t group;
  };
  const auto own = [](mode_t mode, gid_t group) {
    return [=](const fs::path& file) {
      writeText(file, "old");
      ASSERT_EQ(::chown(file.c_str(), 0, group), 0);
      ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    };
  };
  const fs::path elsewhere = root_ / "private-elsewhere";
  writeText(elsewhere, "kept");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
  const Case cases[] = {
      {"a private file of the user's", 022, own(0600, 0), 0600, 0600, 0},
      {"a private file, the umask open to all", 0, own(0600, 0), 0600, 0600, 0},
      {"a file the user shares with another group", 022, own(0640, kOtherGroup), 0600, 0640, kOtherGroup},
      {"a file open to all, the umask narrow", 077, own(0644, 0), 0600, 0644, 0},
      {"no file yet", 022, [](const fs::path&) {}, 0644, 0644, 0},
      {"no file yet, a private umask", 077, [](const fs::path&) {}, 0600, 0600, 0},
      {"no file yet, no umask", 0, [](const fs::path&) {}, 0666, 0666, 0},
      {"another user's private file", 022,
       [](const fs::path& file) {
         writeText(file, "theirs");
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
         ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
       },
       0644, 0644, 0},
      {"a link to a private file", 022, [&](const fs::path& file) { fs::create_symlink(elsewhere, file); },
       0644, 0644, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder_ / "frame_0001.png";
    c.plant(file);
    testing::CreationWatch watch(folder_);
    if (!watch.whyNot().empty()) GTEST_SKIP() << watch.whyNot();
    const mode_t savedMask = ::umask(c.umask);
    std::string error;
    const bool replaced = replaceFileContents(file, "new", &error);
    ::umask(savedMask);
    ASSERT_TRUE(replaced) << error;
    const std::vector<testing::CreationWatch::Seen> made = watch.seenNamed(".tmp-");
    ASSERT_EQ(made.size(), 1u) << "one new file, seen as it was made";
    EXPECT_EQ(made[0].mode, c.atCreation) << "at creation";
    const struct stat after = statOf(file);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, c.after) << "once in place";
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(readText(file), "new");
    EXPECT_EQ(readText(elsewhere), "kept");
    fs::remove(file);
  }
}

// A write into a folder first removes what writers of this user's that died (killed as kill -9
// does) left there, whichever file they were writing, and nothing else: not a live writer's file,
// not another user's, not a link, a pipe or a folder, not a name of another form. Names of the
// form earlier versions gave ("<file>.tmp-<pid>-<n>") are taken only for the file written: in a
// folder of the user's such a name may be the user's own.
TEST_F(FileReplaceTest, AWriteRemovesWhatDeadWritersLeftInItsFolder) {
  const bool root = ::geteuid() == 0;
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  const fs::path outside = root_ / "outside.png";
  writeText(outside, "not to be touched");
  const auto killed = [](const fs::path& temp) {
    testing::TempFileWriter writer(temp);
    ASSERT_TRUE(writer.started());
    writer.kill();
  };
  std::vector<std::unique_ptr<testing::TempFileWriter>> live;
  struct Case {
    std::string what;
    fs::path name;
    std::function<void(const fs::path&)> plant;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a killed writer's file, another frame", testing::tempNameBeside(folder_ / "frame_0009.png"), killed,
       false},
      {"a killed writer's file, the same frame", testing::tempNameBeside(folder_ / "frame_0001.png"), killed,
       false},
      {"a live writer's file", testing::tempNameBeside(folder_ / "frame_0002.png"),
       [&](const fs::path& temp) {
         live.push_back(std::make_unique<testing::TempFileWriter>(temp));
         ASSERT_TRUE(live.back()->started());
       },
       true},
      {"a file named in the earlier form, of the file written, its process gone",
       folder_ / ("frame_0001.png.tmp-" + std::to_string(gone) + "-3"),
       [](const fs::path& temp) { writeText(temp, "half"); }, false},
      {"a file named in the earlier form, of the file written, its process alive",
       folder_ / ("frame_0001.png.tmp-" + std::to_string(::getppid()) + "-0"),
       [](const fs::path& temp) { writeText(temp, "half"); }, true},
      {"a name of the earlier form beside another file, maybe the user's own",
       folder_ / ("frame_0003.png.tmp-" + std::to_string(gone) + "-3"),
       [](const fs::path& temp) { writeText(temp, "half"); }, true},
      {"a name the user gave, like the earlier form", folder_ / "notes.tmp-2024-01",
       [](const fs::path& temp) { writeText(temp, "mine"); }, true},
      {"a link", testing::tempNameBeside(folder_ / "frame_0005.png"),
       [&](const fs::path& temp) { fs::create_symlink(outside, temp); }, true},
      {"a pipe", testing::tempNameBeside(folder_ / "frame_0006.png"),
       [](const fs::path& temp) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }, true},
      {"a folder", testing::tempNameBeside(folder_ / "frame_0007.png"),
       [](const fs::path& temp) { fs::create_directory(temp); }, true},
      {"a name of another form", folder_ / "notes.tmp-draft",
       [](const fs::path& temp) { writeText(temp, "mine"); }, true},
  };
  for (const Case& c : cases) c.plant(c.name);
  fs::path theirs;
  if (root) {
    theirs = testing::tempNameBeside(folder_ / "frame_0008.png");
    killed(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherGroup), 0);
  }

  std::string error;
  ASSERT_TRUE(replaceFileContents(folder_ / "frame_0001.png", "frame", &error)) << error;
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.name)), c.kept) << c.what;
  if (root) EXPECT_TRUE(fs::exists(theirs)) << "another user's file";
  EXPECT_EQ(readText(outside), "not to be touched");
  EXPECT_EQ(readText(folder_ / "frame_0001.png"), "frame");

  live.front()->kill();
  ASSERT_TRUE(replaceFileContents(folder_ / "frame_0001.png", "frame", &error)) << error;
  EXPECT_FALSE(fs::exists(cases[2].name)) << "once its writer was killed";
}

// The temporary file's name can't be known ahead: names planted beside the file for this process
// (links to a file the user must not lose) neither stop the write nor are written through.
TEST_F(FileReplaceTest, NamesPlantedAheadNeitherStopNorCatchAWrite) {
  const fs::path victim = root_ / "victim";
  writeText(victim, "kept");
  const fs::path file = folder_ / "frame_0001.png";
  for (int n = 0; n < 2000; ++n)
    fs::create_symlink(
        victim, folder_ / ("frame_0001.png.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  for (const char* bytes : {"first", "second", "third"}) {
    std::string error;
    ASSERT_TRUE(replaceFileContents(file, bytes, &error)) << error;
    EXPECT_EQ(readText(file), bytes);
  }
  EXPECT_EQ(readText(victim), "kept");
  EXPECT_TRUE(fs::is_symlink(folder_ / ("frame_0001.png.tmp-" + std::to_string(::getpid()) + "-0")));
}

}  // namespace
}  // namespace nuvrel
