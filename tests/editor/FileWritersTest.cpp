// Every writer of the program's files, seen from outside while it writes. The promises they all
// share: a link at the file's name is never written through, no temporary file is left, and names
// a user may give files of their own that look like an earlier version's temporary files are left
// alone, and a file with a second name is never written into. Those that replace one file again and again
// (all but the crash trail and its versions file, which are new in each session) also keep a private file
// private from the new file's first moment, and the next run removes what writers killed before it left,
// never a live writer's file. The program's own files, and every folder made for them, are the user's alone
// whatever the umask. One writer of the support folder writes outside this table: the installer of engine
// versions, whose files are made exclusively, never through a link (O_EXCL | O_NOFOLLOW), in a staging folder
// of its own that it made and locked, and put in place with one rename. The shell's log is written as the
// bridge's log is (appendToFile), from the shell library.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/avx/AvxLog.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/VersionRecord.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/core/PngWriter.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/image/AvidLuts.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/Settings.h"
#include "engine/updates/EngineChoice.h"
#include "engine/updates/FeedbackForm.h"
#include "engine/trust/StoredFiles.h"
#include "tests/support/CreationWatch.h"
#include "tests/support/TempFileWriter.h"
#include "tools/zelvo-host/FrameFiles.h"

extern char** environ;

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Called by a writer with the file it is about to write, just before it writes: a test plants
// what it needs there (in the writing process: for a file named after the process, its child).
using BeforeWrite = std::function<void(const fs::path& file)>;

struct Writer {
  const char* what;
  bool own;  // a file of the program's own, kept private, or one the user named
  // Writes its file in `folder`, the support folder, for the `round`th time (each round's
  // content differs); the file's path and whether the writer said (or, for a writer that says
  // nothing, the file shows) it was written.
  std::function<std::pair<fs::path, bool>(const fs::path& folder, int round, const BeforeWrite& before)>
      write;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.what; }

std::string fileText(const fs::path& file) {
  std::string text;
  readRegularFile(file, 4 << 20, text);
  return text;
}

std::vector<std::uint8_t> pixels(int round) {
  return std::vector<std::uint8_t>(4 * 4 * 4, std::uint8_t(round));
}

// A writer of one file of a fixed name, whose function says whether it wrote.
Writer named(const char* what, bool own, const char* name,
             std::function<bool(const fs::path& file, int round)> write) {
  return {what, own, [name, write](const fs::path& folder, int round, const BeforeWrite& before) {
            const fs::path file = folder / name;
            before(file);
            return std::make_pair(file, write(file, round));
          }};
}

// The crash trail of a session (`extension` ".bin") or the versions file beside it (".txt"),
// written by a new session: a child process, since each process has one trail.
Writer session(const char* what, const char* extension) {
  return {what, true, [extension](const fs::path& folder, int round, const BeforeWrite& before) {
            const pid_t child = ::fork();
            if (child == 0) {
              const fs::path home = folder.parent_path().parent_path().parent_path().parent_path();
              ::setenv("HOME", home.c_str(), 1);
              ::setenv("ZELV_NO_CRASH_HANDLER", "1", 1);
              before(folder / ("crash-trail-" + std::to_string(::getpid()) + extension));
              crashtrail::notePluginVersion("com.example.Plugin", "1." + std::to_string(round));
              ::_exit(0);
            }
            int status = 0;
            const bool ended = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                               WEXITSTATUS(status) == 0;
            const fs::path file = folder / ("crash-trail-" + std::to_string(child) + extension);
            const bool written =
                ended && (std::string(extension) == ".bin"
                              ? fileText(file).starts_with("ZELVTRL3")
                              : fileText(file).find("plugin\tcom.example.Plugin\t1." +
                                                    std::to_string(round)) != std::string::npos);
            return std::make_pair(file, written);
          }};
}

const std::vector<Writer>& replacingWriters() {
  static const std::vector<Writer> all = {
      named("the crash list", true, "crashes.txt",
            [](const fs::path& file, int round) {
              crashtrail::Crash crash;
              crash.pluginId = "com.example.Crashing" + std::to_string(round);
              crash.action = "Render";
              crash.time = 1772460309;
              return crashtrail::writeCrashes(file, {crash});
            }),
      named("a recovery file", true, "Recovery/0123456789abcdef.json",
            [](const fs::path& file, int round) {
              return editor::writeRecoveryFile(
                  editor::makeRecoveryRecord("effect-" + std::to_string(round), {}, true), file);
            }),
      {"the recovery marker", true,
       [](const fs::path& folder, int round, const BeforeWrite& before) {
         const std::string key = "saved-state";
         const fs::path marker = folder / editor::savedMarkerName(key);
         before(marker);
         const fs::path slot = folder / editor::keyFileName("effect-" + std::to_string(round), 0);
         return std::make_pair(marker, editor::writeSavedMarker(slot, key) == marker);
       }},
      named("the viewer's settings", true, "viewer.ini",
            [](const fs::path& file, int round) {
              editor::ViewerPrefs prefs;
              prefs.gamma = round % 3;
              return editor::writeViewerPrefs(file, prefs);
            }),
      named("the settings", true, "settings.ini",
            [](const fs::path& file, int round) {
              return updateSettingsFile(file, {{"round", std::to_string(round)}});
            }),
      named("the compute choice", true, "compute.txt",
            [](const fs::path& file, int round) {
              gpu::setGpuEnabled(round % 2 == 0);
              return fileText(file) == (round % 2 == 0 ? "gpu=1\n" : "gpu=0\n");
            }),
      named("the host's projects file", true, "avid-projects.ini",
            [](const fs::path& file, int round) {
              AvidLutRoots roots;
              roots.projectsFile = file;
              setAvidLutRoots(roots);
              const std::string project = "Project " + std::to_string(round);
              rememberAvidProjectFolder(project, file.parent_path() / project);
              return fileText(file).find(project + "\t") != std::string::npos;
            }),
      named("a saved feedback report", false, "Zelvo bug report.json",
            [](const fs::path& file, int round) {
              FeedbackState state;
              FeedbackReport report;
              report.title = "round " + std::to_string(round);
              return writeFeedbackFile(state, report, file);
            }),
      {"the active engine", true,
       [](const fs::path& folder, int round, const BeforeWrite& before) {
         const fs::path engines = folder / "engines";
         before(engines / "active");
         return std::make_pair(
             engines / "active",
             writeActiveEngine(engines, "0.31." + std::to_string(round) + "-b90", "0.30.0-b83"));
       }},
      named("a screenshot", false, "screenshot.png",
            [](const fs::path& file, int round) {
              return editor::writePng(file.string(), 4, 4, pixels(round).data(), 16);
            }),
      named("a frame of zelvo-host", false, "frame_0001.png",
            [](const fs::path& file, int round) {
              return zelvhost::writeRgbaPng(file, 4, 4, pixels(round), nullptr);
            }),
      named("the graph zelvo-host --save writes", false, "saved.json",
            [](const fs::path& file, int round) {
              return zelvhost::writeOutputFile(file, "{\"round\": " + std::to_string(round) + "}\n", nullptr);
            }),
  };
  return all;
}

const std::vector<Writer>& everyWriter() {
  static const std::vector<Writer> all = [] {
    std::vector<Writer> writers = replacingWriters();
    writers.push_back(session("the crash trail", ".bin"));
    writers.push_back(session("the versions file", ".txt"));
    writers.push_back(named("the bridge's log", true, "avx.log", [](const fs::path& file, int round) {
      const std::string line = "round " + std::to_string(round);
      zelv::logAvx(line);
      return fileText(file).find(line) != std::string::npos;
    }));
    // Held, not written: the file only has to be there, the user's own, to be locked.
    writers.push_back(named("the crash list's lock", true, "crashes.lock", [](const fs::path& file, int) {
      return crashtrail::CrashListLock(file.parent_path()).held();
    }));
    return writers;
  }();
  return all;
}

// Set in the environment of a next run (see WriterFolder::inTheNextRun): which replacing writer
// writes, its round and its folder, as "<index> <round> <folder>".
constexpr const char* kNextRunVariable = "ZELVO_WRITERS_NEXT_RUN";

// A next run does its write as the test program starts, before any test, and ends.
class NextRun : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* job = std::getenv(kNextRunVariable);
    if (!job) return;
    std::size_t index = 0;
    int round = 0;
    int used = 0;
    if (std::sscanf(job, "%zu %d %n", &index, &round, &used) < 2 || index >= replacingWriters().size())
      std::_Exit(2);
    const bool written = replacingWriters()[index].write(job + used, round, [](const fs::path&) {}).second;
    std::_Exit(written ? 0 : 1);
  }
};

::testing::Environment* const kNextRun = ::testing::AddGlobalTestEnvironment(new NextRun);

// A support folder of the user's own, 0700, as HOME names it while the test runs.
class WriterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelvo-writers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const fs::path home = root_ / "home";
    folder_ = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    fs::create_directories(folder_);
    for (fs::path at = folder_; at != root_; at = at.parent_path())
      fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
    resetAvidLutRoots();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Has the replacing writer write as the next run of a program would: this test program started
  // anew (a fork would copy this process's threads' locks, as they are, into the child).
  static bool inTheNextRun(const Writer& writer, const fs::path& folder, int round) {
    const auto& writers = replacingWriters();
    const auto same = [&](const Writer& w) { return std::string(w.what) == writer.what; };
    const std::size_t index =
        std::size_t(std::find_if(writers.begin(), writers.end(), same) - writers.begin());
    if (index >= writers.size()) return false;
    std::vector<std::string> environment = {std::string(kNextRunVariable) + "=" + std::to_string(index) +
                                                " " + std::to_string(round) + " " + folder.string(),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string(*e).starts_with("ASAN_OPTIONS=")) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path root_;
  fs::path folder_;
  std::optional<std::string> savedHome_;
};

class EveryWriter : public WriterFolder, public ::testing::WithParamInterface<Writer> {};
class ReplacingWriter : public WriterFolder, public ::testing::WithParamInterface<Writer> {};
class OwnWriter : public WriterFolder, public ::testing::WithParamInterface<Writer> {};

// The writers of the program's own files.
std::vector<Writer> ownWriters() {
  std::vector<Writer> writers = everyWriter();
  std::erase_if(writers, [](const Writer& writer) { return !writer.own; });
  return writers;
}

std::string testName(const ::testing::TestParamInfo<Writer>& info) {
  std::string name;
  for (const char c : std::string(info.param.what))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

// A link another party planted at the file's name points at a private file the user must not
// lose: the writer replaces the link with its file or refuses, and never writes through it.
TEST_P(EveryWriter, NeverWritesThroughALinkAtItsName) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "kept";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const auto [file, written] = GetParam().write(folder_, 1, [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(victim, at);
  });
  EXPECT_EQ(fileText(victim), "kept");
  if (written) {
    EXPECT_FALSE(fs::is_symlink(file)) << "written, yet the link is still there";
  }
  EXPECT_FALSE(fs::exists(root_ / "made-through"));
}

// A second name another party gave a file of the user's (as anyone may where the kernel's
// protected-hardlinks rule is off, and as the user may anywhere: root's files are root's own) is
// never written into: the writer gives the name to a new file, made as it makes any new file, the
// other name keeps its file as it was, and avx.log names the file and why.
TEST_P(EveryWriter, NeverWritesIntoAFileWithAnotherName) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "kept=yes\n";
  fs::permissions(
      victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
      fs::perm_options::replace);
  struct stat before {};
  ASSERT_EQ(::stat(victim.c_str(), &before), 0);
  const auto [file, written] = GetParam().write(folder_, 1, [&](const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_hard_link(victim, at);
  });
  ASSERT_TRUE(written) << file;
  struct stat after {};
  ASSERT_EQ(::stat(victim.c_str(), &after), 0);
  EXPECT_EQ(fileText(victim), "kept=yes\n");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_nlink, 1u) << "the name is still the other file's";
  struct stat made {};
  ASSERT_EQ(::lstat(file.c_str(), &made), 0);
  EXPECT_NE(made.st_ino, after.st_ino);
  EXPECT_EQ(made.st_nlink, 1u);
  if (GetParam().own) {
    EXPECT_EQ(made.st_mode & 07777, 0600u);
  }
  // A crash trail's name holding no trail is taken at the session's start for a dead session's
  // unreadable one and removed (the name alone: the other stays as it was), so there is nothing
  // to say when the session makes its own.
  if (std::string(GetParam().what) == "the crash trail") return;
  const std::string sentence = file.string() +
                               " had 2 names, so it was not written into: a new file of the user's own "
                               "took its name, and its other name keeps what it held\n";
  EXPECT_NE(fileText(folder_ / "avx.log").find(sentence), std::string::npos) << fileText(folder_ / "avx.log");
}

// Files of the user's named like the temporary files an earlier version gave (beside the file
// written's neighbours) stay, and the writer leaves no temporary file of its own.
TEST_P(EveryWriter, LeavesNoTemporaryFileAndTheUsersLookAlikes) {
  const fs::path notes = folder_ / "notes.txt.tmp-0123456789abcdef";
  std::ofstream(notes) << "mine";
  const fs::path beside = testing::earlierTempNameBeside(folder_ / "frame_0003.png");
  {
    testing::TempFileWriter killed(beside);
    ASSERT_TRUE(killed.started());
    killed.kill();
  }
  const auto [file, written] = GetParam().write(folder_, 1, [](const fs::path&) {});
  ASSERT_TRUE(written) << file;
  EXPECT_EQ(fileText(notes), "mine");
  EXPECT_TRUE(fs::exists(beside)) << "a name of the earlier form beside another file";
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".zelvo-tmp")) << name;
    EXPECT_FALSE(name.starts_with(file.filename().string() + ".tmp")) << name;
  }
}

// Under a umask that leaves folders and files open to the group or to everybody, a writer of the
// program's own files makes every folder of the support folder it needs, and its file, the user's
// alone, as the support folder itself is made; the folders it finds keep their modes.
TEST_P(OwnWriter, MakesItsFilesAndFoldersPrivateWhateverTheUmask) {
  const Writer& writer = GetParam();
  for (const mode_t mask : {mode_t(0), mode_t(002)}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const fs::path library = root_ / "home" / "Library";
    fs::remove_all(library);
    const mode_t saved = ::umask(mask);
    const fs::path support = editor::supportDirectory();
    const auto [file, written] = writer.write(support, 1, [](const fs::path&) {});
    ::umask(saved);
    ASSERT_EQ(support, folder_);
    ASSERT_TRUE(written) << file;
    EXPECT_TRUE(fs::exists(support / "LUTs"));
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
      }
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
      }
    }
    struct stat home {};
    ASSERT_EQ(::stat((root_ / "home").c_str(), &home), 0);
    EXPECT_EQ(home.st_mode & 07777, 0700u) << "a folder that was there keeps its mode";
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::ValuesIn(everyWriter()), testName);
INSTANTIATE_TEST_SUITE_P(Writers, OwnWriter, ::testing::ValuesIn(ownWriters()), testName);

// The user made the file private (0600); the next run's write is seen by a watcher of the folder
// at the moment its new file is made, while one writer of the folder was killed half way and
// another still writes.
TEST_P(ReplacingWriter, KeepsAPrivateFilePrivateAndTheNextRunRemovesWhatKilledWritersLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: sees files as they are made through fanotify";
  const Writer& writer = GetParam();
  const auto [file, written] = writer.write(folder_, 1, [](const fs::path&) {});
  ASSERT_TRUE(written);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  const fs::path killedTemp = testing::tempNameBeside(file.parent_path() / "frame_0009.png");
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
    testing::CreationWatch watch(file.parent_path());
    if (!watch.whyNot().empty()) GTEST_SKIP() << watch.whyNot();
    ASSERT_TRUE(inTheNextRun(writer, folder_, 2));
    made = watch.seenNamed("." + file.filename().string() + ".");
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
  ASSERT_TRUE(inTheNextRun(writer, folder_, 3));
  EXPECT_FALSE(fs::exists(liveTemp)) << "once its writer was killed";
}

INSTANTIATE_TEST_SUITE_P(Writers, ReplacingWriter, ::testing::ValuesIn(replacingWriters()), testName);

// Every file of the program's own is read within a bound of its own, never whole: a file of its
// bound is read, one byte more is not (the reader gives what it gives for no file), or, for the
// crash list, which grows a line at a time, only its lines that start within the bound are.
TEST_F(WriterFolder, EveryStoredFileIsReadWithinItsBound) {
  // `first`, then a comment line that fills the file to `size` bytes.
  const auto filled = [](const std::string& first, std::size_t size) {
    return first + "#" + std::string(size - first.size() - 2, 'p') + "\n";
  };
  struct Reader {
    const char* file;
    std::size_t bound;
    std::string first;  // the line the reader must find
    std::function<bool(const fs::path& file)> found;
  };
  const Reader readers[] = {
      {"settings.ini", 65536, "k=v\n",
       [](const fs::path& file) { return readSettingsFile(file).count("k") == 1; }},
      {"viewer.ini", 1048576, "gamma=1\n",
       [](const fs::path& file) { return editor::readViewerPrefs(file).gamma == 1; }},
      {"compute.txt", 65536, "gpu=0\n", [](const fs::path&) { return !gpu::readGpuSwitch(); }},
      {"versions.txt", 4194304, "zelv\tX\n",
       [](const fs::path& file) { return crashtrail::readSessionVersions(file).host == "X"; }},
      // The comment line reads as a crash of its own: at the bound both are read, past it the first
      // line starts before the last 1048576 bytes and only the comment's is.
      {"crashes.txt", 1048576, "first\trender\n",
       [](const fs::path& file) { return crashtrail::readCrashes(file).size() == 2; }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.file);
    const fs::path file = folder_ / reader.file;
    for (const std::size_t size : {reader.bound, reader.bound + 1}) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << filled(reader.first, size);
      ASSERT_EQ(fs::file_size(file), size);
      EXPECT_EQ(reader.found(file), size == reader.bound) << size;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << filled(reader.first, reader.bound + 1);
    if (std::string(reader.file) == "crashes.txt") {
      const std::vector<crashtrail::Crash> read = crashtrail::readCrashes(file);
      ASSERT_EQ(read.size(), 1u);
      EXPECT_EQ(read[0].pluginId.substr(0, 2), "#p");
    }
    fs::remove(file);
  }
}

}  // namespace
}  // namespace nuvrel
