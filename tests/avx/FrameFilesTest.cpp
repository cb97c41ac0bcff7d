// The stand-in host's files: compressed PNG frames, write failures that say which file and why,
// and frames an earlier, longer run left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/trust/FolderReach.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/FileSizeLimit.h"
#include "tools/zelvo-host/FrameFiles.h"

namespace {

class FrameFiles : public ::testing::Test {
 protected:
  void touch(const std::string& name) { nuvrel::testing::writeBytes(folder_ / name, "x"); }
  nuvrel::testing::ScratchFolder scratch_;
  const std::filesystem::path folder_ = scratch_.path();
};

// A smooth picture as frames mostly are: gradients with a little structure.
std::vector<std::uint8_t> gradient(int width, int height) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      p[0] = std::uint8_t(x * 255 / (width - 1));
      p[1] = std::uint8_t(y * 255 / (height - 1));
      p[2] = std::uint8_t((x / 16 + y / 16) % 2 ? 200 : 40);
      p[3] = std::uint8_t(255 - x % 7);
    }
  return rgba;
}

TEST_F(FrameFiles, FramesAreCompressedPngsWithTheirPixelsUnchanged) {
  const int width = 640, height = 360;
  const std::vector<std::uint8_t> rgba = gradient(width, height);
  const std::filesystem::path file = folder_ / "frame_0000.png";
  std::string error;
  ASSERT_TRUE(zelvhost::writeRgbaPng(file, width, height, rgba, &error)) << error;
  // Stored without compression the file would be larger than the pixels.
  EXPECT_LT(std::filesystem::file_size(file), rgba.size() / 4);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
  EXPECT_EQ(image.width, png_uint_32(width));
  EXPECT_EQ(image.height, png_uint_32(height));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(read, rgba);
}

TEST_F(FrameFiles, WriteFailuresNameTheFileAndTheReason) {
  const std::vector<std::uint8_t> pixel(4, 128);
  const struct {
    std::filesystem::path file;
    const char* reason;
  } cases[] = {
      {folder_, "Is a directory"},
      // A device in a frame's place is not replaced by a file.
      {"/dev/full", "neither a file nor a link"},
      {folder_ / "missing" / "frame_0000.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(zelvhost::writeRgbaPng(c.file, 1, 1, pixel, &error)) << c.file;
    EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  touch("taken");
  std::string error;
  EXPECT_FALSE(zelvhost::makeOutFolder(folder_ / "taken", &error));
  EXPECT_NE(error.find((folder_ / "taken").string()), std::string::npos) << error;
  EXPECT_TRUE(zelvhost::makeOutFolder(folder_ / "new" / "deeper", &error)) << error;
}

// The names in `folder`, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A link in a frame's place, as another user may plant in a shared folder, is replaced by the
// frame: the file it points at, one only its owner may write, keeps every byte.
TEST_F(FrameFiles, ALinkInAFramesPlaceIsReplacedNotWrittenThrough) {
  const std::filesystem::path victim = folder_ / "owner-only.bin";
  const std::string megabyte(1 << 20, 'r');
  nuvrel::testing::writeBytes(victim, megabyte);
  std::filesystem::permissions(victim,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  const std::filesystem::path frame = folder_ / "frame_0000.png";
  std::filesystem::create_symlink(victim, frame);
  std::string error;
  ASSERT_TRUE(zelvhost::writeRgbaPng(frame, 16, 16, gradient(16, 16), &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(frame));
  EXPECT_EQ(nuvrel::testing::readBytes(frame).substr(1, 3), "PNG");
  EXPECT_EQ(nuvrel::testing::readBytes(victim), megabyte);
}

// A frame that cannot be written whole, as on a full disk (here the file size limit is hit), leaves
// the frame that was there before whole and no piece of the new one beside it.
TEST_F(FrameFiles, AFrameThatCannotBeWrittenLeavesTheOldOneWhole) {
  const std::filesystem::path frame = folder_ / "frame_0000.png";
  std::string error;
  ASSERT_TRUE(zelvhost::writeRgbaPng(frame, 8, 8, gradient(8, 8), &error)) << error;
  const std::string before = nuvrel::testing::readBytes(frame);
  ASSERT_LT(before.size(), 1024u);
  nuvrel::testing::FileSizeLimit full(1024);
  ASSERT_TRUE(full.set());
  const bool written = zelvhost::writeRgbaPng(frame, 320, 180, gradient(320, 180), &error);
  full.lift();
  EXPECT_FALSE(written);
  EXPECT_NE(error.find(frame.string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  EXPECT_EQ(nuvrel::testing::readBytes(frame), before);
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"frame_0000.png"});
}

TEST_F(FrameFiles, FramesOfALongerRunAreRemovedAndNothingElse) {
  for (const char* name :
       {"frame_0000.png", "frame_0002.png", "frame_0003.png", "frame_0011.png", "frame_10000.png",
        "frame_12.png", "frame_00x1.png", "source_0004.png", "notes.txt"})
    touch(name);
  EXPECT_EQ(zelvhost::removeLeftFrames(folder_, "frame", 3),
            (std::vector<std::string>{"frame_0003.png", "frame_0011.png", "frame_10000.png"}));
  for (const char* kept :
       {"frame_0000.png", "frame_0002.png", "frame_12.png", "frame_00x1.png", "source_0004.png", "notes.txt"})
    EXPECT_TRUE(std::filesystem::exists(folder_ / kept)) << kept;
  EXPECT_EQ(zelvhost::framesIn(folder_, "source"), std::vector<std::string>{"source_0004.png"});
  EXPECT_EQ(zelvhost::nameRange({"frame_0003.png", "frame_0004.png", "frame_0009.png"}),
            "frame_0003.png ... frame_0009.png (3 files)");
  EXPECT_EQ(zelvhost::frameName("frame", 47), "frame_0047.png");
}

// In a folder others share, frames another user left are theirs whoever runs, root too: a run
// removes only its own user's frames of an earlier, longer run, names the others' and leaves them,
// and does not put its own frame in the place of one of theirs. Sticky or not, as root and as a
// second user (with a third one's frames).
TEST(SharedOutFolder, FramesOfAnotherUserAreNamedAndLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "frames of another user need root to make (chown) and a second user";
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zelvo-shared-out-" + std::to_string(::getpid()));
  for (const mode_t mode : {mode_t(01777), mode_t(0777)})
    for (const auto& [runner, other] :
         {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}}) {
      SCOPED_TRACE("folder mode " + std::to_string(mode) + ", run as uid " + std::to_string(runner));
      fs::remove_all(folder);
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
      // This run writes frames 0 and 1.
      const struct {
        const char* name;
        uid_t owner;
      } left[] = {{"frame_0000.png", other},
                  {"frame_0001.png", runner},
                  {"frame_0002.png", other},
                  {"frame_0003.png", runner},
                  {"frame_0040.png", other}};
      for (const auto& file : left) {
        nuvrel::testing::writeBytes(folder / file.name,
                                    std::string("left by uid ") + std::to_string(file.owner));
        ASSERT_EQ(::chown((folder / file.name).c_str(), file.owner, file.owner), 0);
      }
      const std::string answer = nuvrel::testsupport::answerAs(runner, [&] {
        std::string error, text;
        const zelvhost::OutFolder out = zelvhost::makeOutFolder(folder, &error);
        if (!out) return "not opened: " + error;
        for (const char* name : {"frame_0000.png", "frame_0001.png"})
          text += std::string(name) +
                  (zelvhost::writeOutputFile(out, name, "this run's", &error) ? " written"
                                                                              : " not written: " + error) +
                  "\n";
        // The PNG writer streams into its new file: it keeps to the same rule.
        const std::vector<std::uint8_t> pixel(16 * 16 * 4, 200);
        text += zelvhost::writeRgbaPng(out, "frame_0000.png", 16, 16, pixel, &error)
                    ? "PNG written\n"
                    : "PNG not written: " + error + "\n";
        std::vector<std::string> others;
        for (const std::string& name : zelvhost::removeLeftFrames(out, "frame", 2, &others))
          text += "removed " + name + "\n";
        for (const std::string& name : others) text += "left " + name + "\n";
        return text;
      });
      const std::string shown = (folder / "frame_0000.png").string();
      EXPECT_EQ(answer, "frame_0000.png not written: cannot write " + shown +
                            " (it belongs to another user, uid " + std::to_string(other) +
                            ", so it is left as it is)\n"
                            "frame_0001.png written\n"
                            "PNG not written: cannot write " +
                            shown + " (it belongs to another user, uid " + std::to_string(other) +
                            ", so it is left as it is)\n"
                            "removed frame_0003.png\n"
                            "left frame_0002.png\n"
                            "left frame_0040.png\n");
      for (const auto& file : left) {
        if (file.owner != other) continue;
        EXPECT_EQ(nuvrel::testing::readBytes(folder / file.name), "left by uid " + std::to_string(other))
            << file.name;
      }
      EXPECT_FALSE(fs::exists(folder / "frame_0003.png"));
    }
  fs::remove_all(folder);
}

// What another user may put at a frame's name in a folder others share.
enum class Planted { File, Link, Pipe };

const char* kindWords(Planted kind) {
  return kind == Planted::File ? "a file" : kind == Planted::Link ? "a link" : "a named pipe";
}

// Makes `kind` at `path` as `owner`'s: a file holding "theirs", a link to "their-target", a pipe.
bool plant(const std::filesystem::path& path, Planted kind, uid_t owner) {
  const bool made = kind == Planted::File   ? (nuvrel::testing::writeBytes(path, "theirs"), true)
                    : kind == Planted::Link ? ::symlink("their-target", path.c_str()) == 0
                                            : ::mkfifo(path.c_str(), 0644) == 0;
  return made && ::lchown(path.c_str(), owner, owner) == 0;
}

// The race: once the writer has looked at the frame's name and written its new file, the entry
// waiting in a folder of the other user's takes the frame's name, as their own process would put
// it there at that moment.
int g_waitingIn = -1;
std::string g_raced;
std::string g_raceOutcome;

void putTheirEntryThere(nuvrel::RaceMoment moment, int folderFd, const std::string&) {
  if (moment != nuvrel::RaceMoment::NewFileWritten || g_raced.empty()) return;
  const std::string name = std::exchange(g_raced, std::string());
  g_raceOutcome =
      ::renameat(g_waitingIn, "theirs", folderFd, name.c_str()) == 0 ? "put" : std::strerror(errno);
}

// A file, link or pipe another user puts at a frame's name while the frame is written (sticky
// folder or not; the name free, or in a folder that lets them, in the place of the run's own
// earlier frame) is theirs: the frame is not written, the write says whose entry took the name and
// that the name alone stopped it, their entry stays as it is, and nothing of the new frame is left
// beside it. Both writers, the byte writer and the PNG writer, as root and as a second user.
TEST(SharedOutFolder, AnEntryAnotherUserPutsAtAFramesNameWhileItIsWrittenIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries need root to make (chown) and a second user";
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zelvo-frame-race-" + std::to_string(::getpid()));
  const fs::path folder = root / "out", waiting = root / "waiting";
  using Writer = std::function<bool(const zelvhost::OutFolder&, std::string*, zelvhost::Written*)>;
  const std::pair<const char*, Writer> writers[] = {
      {"bytes",
       [](const zelvhost::OutFolder& out, std::string* error, zelvhost::Written* outcome) {
         return zelvhost::writeOutputFile(out, "frame_0000.png", "this run's", error, outcome);
       }},
      {"PNG",
       [](const zelvhost::OutFolder& out, std::string* error, zelvhost::Written* outcome) {
         return zelvhost::writeRgbaPng(out, "frame_0000.png", 16, 16, gradient(16, 16), error, outcome);
       }},
  };
  const struct {
    mode_t mode;
    bool earlierFrame;  // the run's own frame stands at the name before
  } folders[] = {{01777, false}, {0777, false}, {0777, true}};
  for (const auto& [runner, other] :
       {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}})
    for (const auto& where : folders)
      for (const auto& [writerName, write] : writers)
        for (const Planted kind : {Planted::File, Planted::Link, Planted::Pipe}) {
          SCOPED_TRACE(std::string(writerName) + " writer, " + kindWords(kind) + ", folder mode " +
                       std::to_string(where.mode) + (where.earlierFrame ? " holding an earlier frame" : "") +
                       ", run as uid " + std::to_string(runner));
          fs::remove_all(root);
          ASSERT_TRUE(fs::create_directories(folder));
          ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
          ASSERT_EQ(::chmod(folder.c_str(), where.mode), 0);
          // Their entry waits in a folder of theirs that lets the run move it, as if they moved it.
          ASSERT_EQ(::mkdir(waiting.c_str(), 0777), 0);
          ASSERT_EQ(::chmod(waiting.c_str(), 0777), 0);
          ASSERT_EQ(::chown(waiting.c_str(), other, other), 0);
          ASSERT_TRUE(plant(waiting / "theirs", kind, other));
          struct stat theirs;
          ASSERT_EQ(::lstat((waiting / "theirs").c_str(), &theirs), 0);
          const fs::path frame = folder / "frame_0000.png";
          if (where.earlierFrame) {
            nuvrel::testing::writeBytes(frame, "an earlier frame");
            ASSERT_EQ(::chown(frame.c_str(), runner, runner), 0);
          }
          const std::string answer = nuvrel::testsupport::answerAs(runner, [&] {
            std::string error;
            const zelvhost::OutFolder out = zelvhost::makeOutFolder(folder, &error);
            if (!out) return "not opened: " + error;
            const nuvrel::UniqueFd holding(::open(waiting.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            g_waitingIn = holding.get();
            g_raced = "frame_0000.png";
            nuvrel::setRaceSeam(putTheirEntryThere);
            zelvhost::Written outcome;
            const bool written = write(out, &error, &outcome);
            nuvrel::setRaceSeam(nullptr);
            return std::string(written ? "written" : "not written: " + error) +
                   "\nname taken: " + (outcome.nameTaken ? "yes" : "no") +
                   ", placed: " + (outcome.placed ? "yes" : "no") + ", their entry: " + g_raceOutcome;
          });
          EXPECT_EQ(answer, "not written: could not write " + frame.string() + ": another user, uid " +
                                std::to_string(other) + ", put " + kindWords(kind) +
                                " at its name while it was being written, so that is left as it is\n"
                                "name taken: yes, placed: no, their entry: put");
          struct stat now;
          ASSERT_EQ(::lstat(frame.c_str(), &now), 0);
          EXPECT_EQ(now.st_ino, theirs.st_ino) << "their entry stands at the name";
          EXPECT_EQ(now.st_uid, other);
          if (kind == Planted::File) {
            EXPECT_EQ(nuvrel::testing::readBytes(frame), "theirs");
          } else if (kind == Planted::Link) {
            EXPECT_EQ(fs::read_symlink(frame), "their-target");
          }
          EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"frame_0000.png"})
              << "nothing left beside it";
        }
  fs::remove_all(root);
}

}  // namespace
