// How a replaced file comes to be, seen from outside the writer: the mode and group the new file
// has from its first moment, and what writers that died left beside it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/CreationWatch.h"
#include "tests/support/FailingFolderFlush.h"
#include "tests/support/RenameWithoutFlags.h"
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
  EXPECT_TRUE(readRegularFile(file, 1 << 20, text)) << file;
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
    const bool replaced = replaceFileAlongPath(file, "new", &error);
    ::umask(savedMask);
    ASSERT_TRUE(replaced) << error;
    const std::vector<testing::CreationWatch::Seen> made = watch.seenNamed(".zelvo-tmp");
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

// Runs `write` in a new process, as the next run of a program would: true when it said it wrote.
bool inTheNextRun(const std::function<bool()>& write) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(write() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A write removes what writers of ours that died (killed as kill -9 does) left: the first write
// of a run into a folder every such file of the form only our writers give, whichever file it was
// for, and each write those beside its own file, of the forms earlier versions gave too. Nothing
// else: not a live writer's file, not another user's, not a link, a pipe or a folder, and not a
// name of an earlier form beside another file, which may be the user's own.
TEST_F(FileReplaceTest, AWriteRemovesOnlyWhatDeadWritersOfOursLeft) {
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
  std::map<std::string, std::unique_ptr<testing::TempFileWriter>> live;
  const auto living = [&](const char* who) {
    return [&, who](const fs::path& temp) {
      live[who] = std::make_unique<testing::TempFileWriter>(temp);
      ASSERT_TRUE(live[who]->started());
    };
  };
  const auto plain = [](const fs::path& temp) { writeText(temp, "half"); };
  const auto killedInOwnFolder = [](const fs::path& folder) {
    testing::TempFileWriter writer(folder, true);
    ASSERT_TRUE(writer.started());
    writer.kill();
  };
  const auto livingInOwnFolder = [&](const char* who) {
    return [&, who](const fs::path& folder) {
      live[who] = std::make_unique<testing::TempFileWriter>(folder, true);
      ASSERT_TRUE(live[who]->started());
    };
  };
  // A private folder of the user's named as a writer's, holding a file of the user's own.
  const auto privateHolding = [](const fs::path& folder) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeText(folder / "notes.txt", "mine");
  };
  const fs::path frame1 = folder_ / "frame_0001.png";
  struct Case {
    std::string what;
    fs::path name;
    std::function<void(const fs::path&)> plant;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a killed writer's file, another frame", testing::tempNameBeside(folder_ / "frame_0009.png"), killed,
       false},
      {"a killed writer's file, the same frame", testing::tempNameBeside(frame1), killed, false},
      {"a live writer's file, another frame", testing::tempNameBeside(folder_ / "frame_0002.png"),
       living("other"), true},
      {"a live writer's file, the same frame", testing::tempNameBeside(frame1), living("same"), true},
      {"the previous form, of the file written, its writer killed", testing::earlierTempNameBeside(frame1),
       killed, false},
      {"the previous form beside another file, its writer killed",
       testing::earlierTempNameBeside(folder_ / "frame_0003.png"), killed, true},
      {"a user's file named like the previous form", folder_ / "notes.txt.tmp-0123456789abcdef", plain, true},
      {"the earliest form, of the file written, its process gone",
       folder_ / ("frame_0001.png.tmp-" + std::to_string(gone) + "-3"), plain, false},
      {"the earliest form, of the file written, its process alive",
       folder_ / ("frame_0001.png.tmp-" + std::to_string(::getppid()) + "-0"), plain, true},
      {"the earliest form beside another file",
       folder_ / ("frame_0003.png.tmp-" + std::to_string(gone) + "-3"), plain, true},
      {"a name the user gave, like the earliest form", folder_ / "notes.tmp-2024-01", plain, true},
      {"a link", testing::tempNameBeside(folder_ / "frame_0005.png"),
       [&](const fs::path& temp) { fs::create_symlink(outside, temp); }, true},
      {"a pipe", testing::tempNameBeside(folder_ / "frame_0006.png"),
       [](const fs::path& temp) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }, true},
      {"a folder", testing::tempNameBeside(folder_ / "frame_0007.png"),
       [](const fs::path& temp) { fs::create_directory(temp); }, true},
      {"a name of another form", folder_ / "notes.tmp-draft", plain, true},
      {"a killed writer's private folder, another frame", testing::tempNameBeside(folder_ / "frame_0010.png"),
       killedInOwnFolder, false},
      {"a killed writer's private folder, the same frame", testing::tempNameBeside(frame1), killedInOwnFolder,
       false},
      {"a live writer's private folder, another frame", testing::tempNameBeside(folder_ / "frame_0011.png"),
       livingInOwnFolder("own folder"), true},
      {"a private folder of the user's holding another file",
       testing::tempNameBeside(folder_ / "frame_0012.png"), privateHolding, true},
  };
  for (const Case& c : cases) c.plant(c.name);
  ASSERT_FALSE(HasFatalFailure());
  fs::path theirs;
  if (root) {
    theirs = testing::tempNameBeside(folder_ / "frame_0008.png");
    killed(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherGroup), 0);
  }

  std::string error;
  ASSERT_TRUE(replaceFileAlongPath(frame1, "frame", &error)) << error;
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(c.name)), c.kept) << c.what;
  EXPECT_EQ(readText(cases.back().name / "notes.txt"), "mine");
  if (root) {
    EXPECT_TRUE(fs::exists(theirs)) << "another user's file";
  }
  EXPECT_EQ(readText(outside), "not to be touched");
  EXPECT_EQ(readText(frame1), "frame");

  // Beside the file written, a writer that died since is looked at again by its next write.
  live["same"]->kill();
  ASSERT_TRUE(replaceFileAlongPath(frame1, "frame", &error)) << error;
  EXPECT_FALSE(fs::exists(cases[3].name)) << "beside the file written, once its writer was killed";

  // The rest of the folder is read once a run: what writers killed since left waits for the next.
  live["other"]->kill();
  const fs::path killedSince = testing::tempNameBeside(folder_ / "frame_0004.png");
  killed(killedSince);
  ASSERT_TRUE(replaceFileAlongPath(frame1, "frame", &error)) << error;
  EXPECT_TRUE(fs::exists(cases[2].name)) << "read once this run, while its writer lived";
  EXPECT_TRUE(fs::exists(killedSince)) << "made after this run read the folder";
  ASSERT_TRUE(inTheNextRun([&] { return replaceFileAlongPath(frame1, "frame"); }));
  EXPECT_FALSE(fs::exists(cases[2].name)) << "the next run, its writer killed";
  EXPECT_FALSE(fs::exists(killedSince)) << "the next run";
  for (const Case& c : cases)
    if (c.kept && c.name != cases[2].name && c.name != cases[3].name) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(c.name))) << c.what << ", in the next run";
    }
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
    ASSERT_TRUE(replaceFileAlongPath(file, bytes, &error)) << error;
    EXPECT_EQ(readText(file), bytes);
  }
  EXPECT_EQ(readText(victim), "kept");
  EXPECT_TRUE(fs::is_symlink(folder_ / ("frame_0001.png.tmp-" + std::to_string(::getpid()) + "-0")));
}

// Names in `folder` of the temporary files our writers give, or earlier ones gave `file`.
std::vector<std::string> temporariesIn(const fs::path& folder, const std::string& file) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".zelvo-tmp") || name.starts_with(file + ".tmp")) found.push_back(name);
  }
  return found;
}

// When the folder can't be flushed once the new file has its name, the file was written all the
// same: the answer is false (a power cut could still undo the rename), and the sentence says the
// file was replaced, or for a file that was not there, written, never that it is as it was, nor
// that an old file that never was could come back.
TEST_F(FileReplaceTest, AFolderThatCannotBeFlushedIsReportedAsWrittenNotKept) {
  const struct {
    const char* what;
    bool before;       // a file stood there
    const char* says;  // what the sentence says became of it
    const char* risk;  // and what a power cut could do
  } cases[] = {
      {"a file replaced", true, " was replaced", "bring back the old file"},
      {"a new file", false, " was written", "lose it"},
  };
  for (const auto& c : cases) {
    const fs::path file = folder_ / "graph.json";
    fs::remove(file);
    if (c.before) writeText(file, "old");
    std::string error;
    testing::g_folderFlushFails = true;
    const bool replaced = replaceFileAlongPath(file, "new", &error);
    testing::g_folderFlushFails = false;
    EXPECT_FALSE(replaced) << c.what;
    EXPECT_EQ(errno, EIO) << c.what;
    EXPECT_EQ(readText(file), "new") << c.what;
    EXPECT_NE(error.find(file.string() + c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("flushed"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.risk), std::string::npos) << c.what << ": " << error;
    for (const char* wrong : {"Could not replace", "Could not write", "as it was"})
      EXPECT_EQ(error.find(wrong), std::string::npos) << c.what << ": " << error;
    if (!c.before) {
      EXPECT_EQ(error.find("old file"), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_TRUE(temporariesIn(folder_, "graph.json").empty()) << c.what;
  }
}

// A file that grows by lines (a log, the versions of a session) is only ever the user's own
// regular file: a link or pipe at its name, or another user's file, is neither written nor
// emptied; a missing one is made new, never through a link; the file keeps its mode; one that the
// line would take past the size given starts over, so that no write leaves it larger.
TEST_F(FileReplaceTest, AppendingWritesOnlyTheUsersOwnFile) {
  const bool root = ::geteuid() == 0;
  const fs::path victim = root_ / "victim";
  const auto plantVictim = [&] {
    writeText(victim, "kept");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::uintmax_t startOverPast;
    bool written;
    std::string after;  // the file's bytes afterwards, when written
    mode_t mode;        // its mode afterwards, when written
  };
  const mode_t savedMask = ::umask(0);
  std::vector<Case> cases = {
      // A log is the program's own: made private whatever the umask (0 here).
      {"no file yet", [](const fs::path&) {}, 100, true, "line\n", 0600},
      {"a private file of the user's",
       [](const fs::path& f) {
         writeText(f, "first\n");
         ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
       },
       100, true, "first\nline\n", 0600},
      {"a file past its size", [](const fs::path& f) { writeText(f, std::string(101, 'x')); }, 100, true,
       "line\n", 0666},
      {"a file the line fills to its size", [](const fs::path& f) { writeText(f, std::string(95, 'x')); },
       100, true, std::string(95, 'x') + "line\n", 0666},
      {"a file the line would take past its size",
       [](const fs::path& f) { writeText(f, std::string(96, 'x')); }, 100, true, "line\n", 0666},
      {"a file at its size", [](const fs::path& f) { writeText(f, std::string(100, 'x')); }, 100, true,
       "line\n", 0666},
      {"a link to a private file", [&](const fs::path& f) { fs::create_symlink(victim, f); }, 0, false, "",
       0},
      {"a dangling link", [&](const fs::path& f) { fs::create_symlink(root_ / "made-through", f); }, 100,
       false, "", 0},
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, 100, false, "", 0},
  };
  if (root)
    cases.push_back({"another user's file",
                     [](const fs::path& f) {
                       writeText(f, "theirs\n");
                       ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherGroup), 0);
                     },
                     0, false, "", 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plantVictim();
    const fs::path file = folder_ / "avx.log";
    c.plant(file);
    std::string error;
    EXPECT_EQ(appendToFile(file, "line\n", c.startOverPast, &error), c.written) << error;
    if (c.written) {
      EXPECT_EQ(readText(file), c.after);
      EXPECT_EQ(statOf(file).st_mode & 07777, c.mode);
    } else {
      EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(readText(victim), "kept");
    EXPECT_FALSE(fs::exists(root_ / "made-through"));
    fs::remove(file);
  }
  ::umask(savedMask);
}

// A log that a line would take past its size keeps its newest whole lines within half the size,
// the line after them: what led up to the event that filled it is what is read after it. Sizes
// counted by hand for a size of 100 (50 kept at most) and the line "line\n" (5 bytes).
TEST_F(FileReplaceTest, AFullLogKeepsItsNewestLinesWithinHalfItsSize) {
  const auto lines = [](int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
  };
  const struct {
    const char* what;
    std::string before;
    std::string bytes;
    std::string after;
  } cases[] = {
      // 100 bytes of 5-byte lines; 45 bytes of room start at offset 55, right after a line end.
      {"lines that end right at the room", lines(20, "aaaa\n"), "line\n", lines(9, "aaaa\n") + "line\n"},
      // 105 bytes of 7-byte lines; the room starts at offset 60, inside the line at 56: the
      // lines from offset 63 on, 6 of them, stay.
      {"a line cut by the room", lines(15, "bbbbbb\n"), "line\n", lines(6, "bbbbbb\n") + "line\n"},
      // 96 bytes of 8-byte lines; 96 + 5 passes 100.
      {"a line that would take it past", lines(12, "ccccccc\n"), "line\n", lines(5, "ccccccc\n") + "line\n"},
      {"one long line", std::string(101, 'x'), "line\n", "line\n"},
      // A line of 60 bytes leaves no room in 50: it stands alone.
      {"a line larger than the half", lines(10, "dddd\n"), std::string(59, 'z') + "\n",
       std::string(59, 'z') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder_ / "avx.log";
    writeText(file, c.before);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(appendToFile(file, c.bytes, 100, &error)) << error;
    EXPECT_EQ(readText(file), c.after);
    EXPECT_EQ(statOf(file).st_mode & 07777, mode_t(0600));
    // Nothing is left beside it.
    std::size_t names = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) names += entry.path() == file ? 0 : 1;
    EXPECT_EQ(names, 0u);
    fs::remove(file);
  }
}

// Another process's sweep took the writer's new temporary file for a dead writer's and removed it
// before the writer held its lock: the writer makes another rather than write into a file nobody
// can find, and the write still lands.
int g_tempFilesTaken = 0;

TEST_F(FileReplaceTest, ATemporaryFileSweptAwayBeforeItIsLockedIsMadeAgain) {
  g_tempFilesTaken = 0;
  setRaceSeam([](RaceMoment moment, int folderFd, const std::string& name) {
    if (moment == RaceMoment::TempFileMade && g_tempFilesTaken++ == 0) ::unlinkat(folderFd, name.c_str(), 0);
  });
  std::string error;
  const bool written = replaceFileAlongPath(folder_ / "frame_0001.png", "frame", &error);
  setRaceSeam(nullptr);
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(g_tempFilesTaken, 2) << "one taken away, one made again";
  EXPECT_EQ(readText(folder_ / "frame_0001.png"), "frame");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// What comes to a file's name while a writer writes it, put there as another process would (moved
// in from the folder `g_holding`, in the place of what stood there).
int g_holding = -1;
bool g_arrive = false;

void newcomerArrives(RaceMoment moment, int folderFd, const std::string& temp) {
  if (moment != RaceMoment::TempFileMade || !std::exchange(g_arrive, false)) return;
  // The temporary file is named "." + the file's name + "." + sixteen digits + ".zelvo-tmp".
  const std::string name = temp.substr(1, temp.size() - 1 - 1 - 16 - std::string(".zelvo-tmp").size());
  ::renameat(g_holding, "newcomer", folderFd, name.c_str());
}

// Every writer of the program takes a file's name only from what it examined there: an entry that
// another process puts at the name while the new file is written is judged as the writer would
// have judged it at the start. A file of the user's own gives way to the new one (the later writer
// wins), as does, where any file may be replaced, another user's file or link; a named pipe of the
// user's own stays, and so does another user's file or link where only the user's own may be
// replaced (a frame). A renewal gives way to anything: the bytes it copied are another file's.
// Whether the name was free or held the user's file, on a file system with the rename flags and on
// one without them, as root and as a second user.
TEST_F(FileReplaceTest, EveryWriterTakesANameOnlyFromWhatItExamined) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to make (chown) and a second user";
  using Write = std::function<bool(const fs::path&, std::string*)>;
  const auto inFolder = [](AtTheName atTheName) {
    return [=](const fs::path& file, std::string* error) {
      const UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return replaceFileInFolder(folder.get(), file.filename().string(), "new", file, error,
                                 NewFile::AsTheUmaskSays, atTheName);
    };
  };
  const struct {
    const char* writer;  // and the files that are written so
    Write write;
    bool needsOld;     // it writes over a file that is there, or not at all
    bool takesOthers;  // another user's file or link at the name may be replaced
    bool takesOwn;     // a file of the user's own that came meanwhile is replaced
  } writers[] = {
      {"replaceFileAlongPath (settings, recovery slots, the crash list, version records)",
       [](const fs::path& file, std::string* error) { return replaceFileAlongPath(file, "new", error); },
       false, true, true},
      {"replaceFileInFolder (the active file)", inFolder(AtTheName::AnyFile), false, true, true},
      {"replaceFileInFolder, the user's own only (frames, saved graphs)", inFolder(AtTheName::OwnFileOnly),
       false, false, true},
      {"makeFileInPlace (the crash trail)",
       [](const fs::path& file, std::string* error) {
         return makeFileInPlace(
             file, 0600, [](int fd) { return writeAll(fd, "new"); }, error);
       },
       false, true, true},
      {"appendToFile past its size (logs)",
       [](const fs::path& file, std::string* error) { return appendToFile(file, "new", 10, error); }, true,
       true, true},
      {"renewOwnFile (a folder that was open)",
       [](const fs::path& file, std::string* error) {
         const UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         return renewOwnFile(folder.get(), file.filename().string(), file, error);
       },
       true, false, false},
  };
  enum class Newcomer { OwnFile, OwnPipe, OthersFile, OthersLink };
  const std::pair<Newcomer, const char*> newcomers[] = {{Newcomer::OwnFile, "a file of the user's own"},
                                                        {Newcomer::OwnPipe, "a named pipe of the user's own"},
                                                        {Newcomer::OthersFile, "another user's file"},
                                                        {Newcomer::OthersLink, "another user's link"}};
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const fs::path holding = root_ / "holding", file = folder_ / "file.txt";
  for (const bool flags : {true, false})
    for (const auto& [runner, other] :
         {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}})
      for (const auto& w : writers)
        for (const bool old : {false, true})
          for (const auto& [newcomer, what] : newcomers) {
            if (w.needsOld && !old) continue;
            SCOPED_TRACE(std::string(w.writer) + ", " + what + " coming to " +
                         (old ? "the user's file" : "a free name") + ", run as uid " +
                         std::to_string(runner) + (flags ? "" : ", no rename flags"));
            fs::remove_all(folder_);
            fs::remove_all(holding);
            ASSERT_TRUE(fs::create_directory(folder_));
            ASSERT_TRUE(fs::create_directory(holding));
            for (const fs::path& folder : {folder_, holding})
              ASSERT_EQ(::chown(folder.c_str(), runner, runner), 0);
            if (old) {
              writeText(file, "the user's file, older");
              ASSERT_EQ(::chown(file.c_str(), runner, runner), 0);
            }
            const bool others = newcomer == Newcomer::OthersFile || newcomer == Newcomer::OthersLink;
            const fs::path arriving = holding / "newcomer";
            if (newcomer == Newcomer::OwnPipe) {
              ASSERT_EQ(::mkfifo(arriving.c_str(), 0600), 0);
            } else if (newcomer == Newcomer::OthersLink) {
              fs::create_symlink("their-target", arriving);
            } else {
              writeText(arriving, "newcomer");
            }
            ASSERT_EQ(::lchown(arriving.c_str(), others ? other : runner, others ? other : runner), 0);
            const ino_t arrived = statOf(arriving).st_ino;
            const std::string answer = testsupport::answerAs(runner, [&] {
              const UniqueFd holdingFd(::open(holding.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
              g_holding = holdingFd.get();
              g_arrive = true;
              testing::g_renameFlagsRefused = !flags;
              setRaceSeam(newcomerArrives);
              std::string error;
              const bool written = w.write(file, &error);
              setRaceSeam(nullptr);
              return std::string(g_arrive ? "nothing came; " : "") +
                     (written ? "written" : "not written: " + error);
            });
            const bool replaced = (w.takesOwn && newcomer == Newcomer::OwnFile) || (w.takesOthers && others);
            if (replaced) {
              EXPECT_EQ(answer, "written");
              EXPECT_EQ(readText(file), "new");
              EXPECT_NE(statOf(file).st_ino, arrived);
            } else {
              EXPECT_EQ(answer.rfind("not written: ", 0), 0u) << answer;
              EXPECT_NE(answer.find(file.string()), std::string::npos) << answer;
              EXPECT_EQ(statOf(file).st_ino, arrived) << "what came stays";
            }
            EXPECT_TRUE(temporariesIn(folder_, "file.txt").empty());
          }
}

// A file written in place once made (a mapped file) is made whole before it has its name: made
// exclusively beside it, never through a link at the name (the link is replaced), and a failure
// leaves neither a file nor a temporary one.
TEST_F(FileReplaceTest, AFileMadeInPlaceIsWholeBeforeItHasItsName) {
  const fs::path victim = root_ / "victim";
  writeText(victim, "kept");
  const fs::path file = folder_ / "crash-trail-1.bin";
  fs::create_symlink(victim, file);
  const fs::path lookAlike = folder_ / "notes.txt.tmp-0123456789abcdef";
  writeText(lookAlike, "mine");
  bool seenUnnamed = false;
  // Filled through a shared mapping, as the crash trail is.
  const auto fill = [&](int fd) {
    seenUnnamed = fs::is_symlink(file);  // the link is still at the name while the file is filled
    if (::ftruncate(fd, 6) != 0) return false;
    void* memory = ::mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return false;
    std::memcpy(memory, "header", 6);
    return ::munmap(memory, 6) == 0;
  };
  std::string error;
  ASSERT_TRUE(makeFileInPlace(file, 0600, fill, &error)) << error;
  EXPECT_TRUE(seenUnnamed);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(readText(file), "header");
  EXPECT_EQ(statOf(file).st_mode & 0777, 0600u);
  EXPECT_EQ(readText(victim), "kept");
  EXPECT_EQ(readText(lookAlike), "mine");

  const fs::path failed = folder_ / "crash-trail-2.bin";
  EXPECT_FALSE(makeFileInPlace(
      failed, 0600, [](int) { return false; }, &error));
  EXPECT_FALSE(fs::exists(fs::symlink_status(failed)));
  EXPECT_TRUE(temporariesIn(folder_, "crash-trail-2.bin").empty());
  EXPECT_TRUE(temporariesIn(folder_, "crash-trail-1.bin").empty());
}

// Where the file system takes no rename flags, a name is still given only where it is free: by a
// second name, which link(2) makes only where no entry is, from the writer's new file. A file of
// the user's is replaced by first moving it out of the way to a name of the writer's own, in a
// folder nobody else may change; in one that others may change, what that would move could be
// theirs, so the file there is left as it is, and said. Where the file system keeps no second names
// either, nothing is given a name a look only found free: the write is refused, and said. Every
// refusal is at the name alone, and leaves nothing beside it. Cases worked out by hand.
TEST_F(FileReplaceTest, WithoutRenameFlagsANameIsGivenOnlyWhereItIsFree) {
  const std::string cantSwapShared =
      ": its file system can't swap two names at once, and other users may change its folder, so the file "
      "there could be replaced only by taking an entry that may be theirs from its name for a moment; it is "
      "left as it is.";
  const std::string cantSwap =
      ": its file system can't swap two names at once nor give a file a second name, so it is left as it is.";
  const std::string cantLink =
      ": its file system can neither rename a file without replacing what stands at the name nor give a file "
      "a second name, so the name can't be taken only while it is free, and nothing was put there.";
  const struct {
    mode_t folderMode;
    bool old;               // a file of the user's stands at the name
    bool secondNames;       // the file system keeps them
    const char* refusedAs;  // "Could not write", "Could not replace", or empty when written
    std::string why;
  } cases[] = {
      {0755, false, true, "", ""},
      {0755, true, true, "", ""},
      {0777, false, true, "", ""},
      {0777, true, true, "Could not replace ", cantSwapShared},
      {0755, false, false, "Could not write ", cantLink},
      {0755, true, false, "Could not replace ", cantSwap},
      {0777, false, false, "Could not write ", cantLink},
      {0777, true, false, "Could not replace ", cantSwapShared},
  };
  const fs::path file = folder_ / "file.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("folder mode ") + std::to_string(c.folderMode) +
                 (c.old ? ", over the user's file" : ", a free name") +
                 (c.secondNames ? "" : ", no second names"));
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directory(folder_));
    ASSERT_EQ(::chmod(folder_.c_str(), c.folderMode), 0);
    ino_t before = 0;
    if (c.old) {
      writeText(file, "old");
      before = statOf(file).st_ino;
    }
    const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string error;
    ReplaceOutcome outcome;
    testing::g_renameFlagsRefused = true;
    testing::g_secondNamesRefused = !c.secondNames;
    const bool written = replaceFileInFolder(folder.get(), "file.txt", "new", file, &error,
                                             NewFile::AsTheUmaskSays, AtTheName::OwnFileOnly, &outcome);
    const int code = errno;
    testing::g_renameFlagsRefused = false;
    testing::g_secondNamesRefused = false;
    const bool refused = std::string(c.refusedAs).empty() == false;
    EXPECT_EQ(written, !refused) << error;
    EXPECT_EQ(outcome.placed, !refused);
    if (refused) {
      EXPECT_EQ(error, c.refusedAs + file.string() + c.why);
      EXPECT_EQ(code, EOPNOTSUPP);
      EXPECT_TRUE(outcome.atTheName) << "a refusal at the name is that file's alone";
      if (c.old) {
        EXPECT_EQ(readText(file), "old");
        EXPECT_EQ(statOf(file).st_ino, before) << "the user's file was put back, not copied";
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      }
    } else {
      EXPECT_EQ(readText(file), "new");
      EXPECT_EQ(statOf(file).st_nlink, 1u);
    }
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) beside += entry.path() == file ? 0 : 1;
    EXPECT_EQ(beside, 0u) << "something was left beside the file";
  }
}

// What a start moves aside gets its name only where it is free there too: a file or link by a
// second name, where the file system can't rename without replacing; a folder, which has no second
// names, stays, and why is said by errno.
TEST_F(FileReplaceTest, WithoutRenameFlagsAnEntryIsMovedAsideOnlyToAFreeName) {
  writeText(folder_ / "planted", "theirs");
  writeText(folder_ / "planted.moved-aside", "moved aside before");
  fs::create_directory(folder_ / "a folder");
  const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  testing::g_renameFlagsRefused = true;
  const std::optional<std::string> file = moveAside(folder.get(), "planted");
  const std::optional<std::string> subfolder = moveAside(folder.get(), "a folder");
  const int code = errno;
  testing::g_renameFlagsRefused = false;
  ASSERT_TRUE(file);
  EXPECT_EQ(file->substr(0, std::string("planted.moved-aside-").size()), "planted.moved-aside-");
  EXPECT_TRUE(isMovedAsideName(*file)) << *file;
  EXPECT_EQ(readText(folder_ / *file), "theirs");
  EXPECT_EQ(readText(folder_ / "planted.moved-aside"), "moved aside before");
  EXPECT_FALSE(fs::exists(folder_ / "planted"));
  EXPECT_EQ(statOf(folder_ / *file).st_nlink, 1u);
  EXPECT_FALSE(subfolder);
  EXPECT_EQ(code, EOPNOTSUPP);
  EXPECT_TRUE(fs::is_directory(folder_ / "a folder"));
}

}  // namespace
}  // namespace nuvrel
