// Writing into a folder other users may change (every user's, sticky or not, or one a group of
// theirs may write to), with one of them racing the writer as another process of theirs would:
// whatever they rename away or put in its place while the new file is made, the name ends up
// holding the writer's own new file and nothing of theirs is taken for it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/FolderRacer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testsupport::FolderRacer;

// The racer in the writer's process: its seam waits there for the racer's word, once, just before
// the new file is moved to its name.
const FolderRacer* g_racer = nullptr;
std::string g_raced;

void waitForTheRacer(RaceMoment moment, int, const std::string&) {
  if (moment != RaceMoment::NewFileWritten || g_racer == nullptr) return;
  g_raced = std::exchange(g_racer, nullptr)->waitForAct();
}

using SharedWrite = std::function<bool(const fs::path&, std::string*)>;

// Every writer of the program, each with the files that are written so: they all make their new
// file the same way, so each must keep to it.
struct SharedFolderWriter {
  const char* what;
  SharedWrite write;
  bool needsOld;        // it writes over a file that is there, or not at all
  const char* written;  // what the file holds afterwards when it was "old"; "new" otherwise
};

bool writeInFolder(const fs::path& file, AtTheName atTheName, std::string* error) {
  const UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return replaceFileInFolder(folder.get(), file.filename().string(), "new", file, error,
                             NewFile::AsTheUmaskSays, atTheName);
}

const SharedFolderWriter kSharedFolderWriters[] = {
    {"replaceFileAlongPath (settings, recovery slots, the crash list, screenshots)",
     [](const fs::path& file, std::string* error) { return replaceFileAlongPath(file, "new", error); }, false,
     "new"},
    {"replaceFileInFolder (the active file)",
     [](const fs::path& file, std::string* error) { return writeInFolder(file, AtTheName::AnyFile, error); },
     false, "new"},
    {"replaceFileInFolder, the user's own only (frames, sources, saved graphs)",
     [](const fs::path& file, std::string* error) {
       return writeInFolder(file, AtTheName::OwnFileOnly, error);
     },
     false, "new"},
    {"makeFileInPlace (the crash trail)",
     [](const fs::path& file, std::string* error) {
       return makeFileInPlace(
           file, 0600, [](int fd) { return writeAll(fd, "new"); }, error);
     },
     false, "new"},
    {"appendToFile past its size (logs)",
     [](const fs::path& file, std::string* error) { return appendToFile(file, "new", 10, error); }, true,
     "new"},
    {"renewOwnFile (a folder that was open)",
     [](const fs::path& file, std::string* error) {
       const UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
       return renewOwnFile(folder.get(), file.filename().string(), file, error);
     },
     true, "the user's older file"},
};

// How the folder lets the racer in.
struct Opening {
  const char* what;
  mode_t mode;
  bool racersGroup;   // the folder's group is the racer's
  bool racerRenames;  // they may rename the writer's entries
};
constexpr Opening kOpenings[] = {
    {"every user may write to it", 0777, false, true},
    {"the racer's group may write to it", 0775, true, true},
    {"every user may write to it, sticky", 01777, false, false},
};

constexpr std::pair<FolderRacer::Plant, const char*> kPlants[] = {{FolderRacer::Plant::Link, "a link"},
                                                                  {FolderRacer::Plant::File, "a file"},
                                                                  {FolderRacer::Plant::Folder, "a folder"}};

// The writer makes its new file where nobody but the user may rename it: another user who renames
// away the first entry the writer makes in the folder and puts a link, a file or a folder of
// theirs at its name, just before the new file is moved to its name, gets none of it moved onto
// the file. The name holds the writer's own new file, with one name, and what they took is at most
// an empty private folder of the writer's, left where they put it. In a sticky folder they can
// rename nothing of the writer's. Over every writer, with and without a file of the user's at the
// name, as root with nobody racing and as nobody with a third user racing.
TEST(FolderOthersMayChange, WhatAnotherUserRenamesOrPutsThereNeverTakesTheFilesName) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "another user racing the writer needs root (setuid to uids 65534, 65533)";
  testing::ScratchFolder scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const fs::path folder = scratch / "shared", file = folder / "file.txt";
  for (const auto& [runner, racer] :
       {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}})
    for (const Opening& opening : kOpenings)
      for (const SharedFolderWriter& writer : kSharedFolderWriters)
        for (const bool old : {false, true})
          for (const auto& [plant, planted] : kPlants) {
            if (writer.needsOld && !old) continue;
            SCOPED_TRACE(std::string(writer.what) + ", " + opening.what + ", " + planted + " put there, " +
                         (old ? "over the user's file" : "a free name") + ", run as uid " +
                         std::to_string(runner));
            fs::remove_all(folder);
            ASSERT_TRUE(fs::create_directory(folder));
            ASSERT_EQ(::chown(folder.c_str(), runner, opening.racersGroup ? gid_t(racer) : gid_t(runner)), 0);
            ASSERT_EQ(::chmod(folder.c_str(), opening.mode), 0);
            if (old) {
              testing::writeBytes(file, "the user's older file");
              ASSERT_EQ(::chown(file.c_str(), runner, runner), 0);
            }
            const FolderRacer racing(racer, folder, plant);
            if (!racing.started()) GTEST_SKIP() << racing.whyNot() << " (is the temporary folder private?)";
            const std::string answer = testsupport::answerAs(runner, [&] {
              g_racer = &racing;
              setRaceSeam(waitForTheRacer);
              std::string error;
              const bool written = writer.write(file, &error);
              setRaceSeam(nullptr);
              return (written ? std::string("written") : "not written: " + error) + "; the racer: " + g_raced;
            });
            EXPECT_EQ(answer, std::string("written; the racer: ") +
                                  (opening.racerRenames ? "put" : "not renamed: Operation not permitted"));
            struct stat st;
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "what they put there took the file's name";
            EXPECT_EQ(st.st_uid, runner);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(testing::readBytes(file), old ? writer.written : "new");
            // Beside it: what they put, and what they renamed away, which is no file of the user's.
            for (const auto& entry : fs::directory_iterator(folder)) {
              const std::string name = entry.path().filename().string();
              if (name == "file.txt") continue;
              struct stat beside;
              ASSERT_EQ(::lstat(entry.path().c_str(), &beside), 0);
              if (beside.st_uid == racer) continue;
              EXPECT_EQ(name, "taken") << "the writer left something of its own";
              EXPECT_TRUE(S_ISDIR(beside.st_mode) && (beside.st_mode & 07777) == 0700 &&
                          fs::is_empty(entry.path()))
                  << name << " is not an empty private folder of the writer's";
            }
          }
}

}  // namespace
}  // namespace nuvrel
