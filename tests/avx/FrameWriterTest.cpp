#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/model/MemoryLedger.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/FailingFolderFlush.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/FrameWriter.h"
#include "tools/zelvo-host/MainJob.h"

namespace zelvhost {
namespace {

class FrameWriterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zelvo-frame-writer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

nuvrel::LedgerBytes grey(int w, int h, std::uint8_t level) {
  return nuvrel::LedgerBytes(std::size_t(w) * std::size_t(h) * 4, level);
}

// More frames than the queue holds, written by fewer threads than frames: every one arrives as a
// PNG file by the time finish returns.
TEST_F(FrameWriterFolder, EveryQueuedFrameIsWrittenByFinish) {
  FrameWriter writer(2);
  for (int k = 0; k < 9; ++k)
    ASSERT_TRUE(writer.add(folder_ / frameName("frame", k), 33, 17, grey(33, 17, std::uint8_t(k * 20))));
  std::string error;
  ASSERT_TRUE(writer.finish(&error)) << error;
  EXPECT_TRUE(error.empty());
  for (int k = 0; k < 9; ++k) {
    const std::filesystem::path file = folder_ / frameName("frame", k);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_GT(std::filesystem::file_size(file), 8u);
  }
}

// A frame that cannot be written fails the job with the writer's sentence naming the file, and
// nothing more is taken once it has.
TEST_F(FrameWriterFolder, AFailedWriteIsReportedOnceAndStopsTheQueue) {
  FrameWriter writer(1);
  const std::filesystem::path missing = folder_ / "no-such-folder" / "frame_0000.png";
  writer.add(missing, 8, 8, grey(8, 8, 1));
  std::string error;
  EXPECT_FALSE(writer.finish(&error));
  EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
  EXPECT_FALSE(writer.add(folder_ / "frame_0001.png", 8, 8, grey(8, 8, 2)));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "frame_0001.png"));
}

// A frame whose folder could not be flushed once it had its name is there: the failure says it was
// written (never that an old file could come back, there was none) and the writer counts it among
// the files written.
TEST_F(FrameWriterFolder, AFrameWhoseFolderCouldNotBeFlushedIsToldAsWritten) {
  std::string error;
  const OutFolder folder = makeOutFolder(folder_, &error);
  ASSERT_TRUE(folder) << error;
  FrameWriter writer(1);
  nuvrel::testing::g_folderFlushFails = true;
  writer.add(folder, frameName("frame", 0), 8, 8, grey(8, 8, 1));
  const bool finished = writer.finish(&error);
  nuvrel::testing::g_folderFlushFails = false;
  EXPECT_FALSE(finished);
  const std::string file = (folder_ / "frame_0000.png").string();
  EXPECT_NE(error.find(file + " was written, but its folder could not be flushed"), std::string::npos)
      << error;
  EXPECT_NE(error.find("a power cut could still lose it"), std::string::npos) << error;
  EXPECT_EQ(error.find("old file"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(writer.written(), std::vector<std::string>{"frame_0000.png"});
}

// After a failed write the job names the files that were written and those that were not, the
// frames never rendered after it among them.
TEST(FrameWriterAccount, AFailedJobNamesTheFilesWrittenAndNot) {
  const struct {
    std::vector<std::string> written;
    int frames;
    bool sources;
    std::string told;
  } cases[] = {
      {{"frame_0000.png"},
       48,
       false,
       "; written: frame_0000.png; not written: frame_0001.png ... frame_0047.png (47 files)"},
      {{}, 3, false, "; no frame file was written; not written: frame_0000.png ... frame_0002.png (3 files)"},
      {{"frame_0000.png", "frame_0001.png"}, 2, false, ""},
      {{"frame_0001.png", "frame_0000.png", "source_0000.png"},
       3,
       true,
       "; written: frame_0000.png ... frame_0001.png (2 files); not written: frame_0002.png; written: "
       "source_0000.png; not written: source_0001.png ... source_0002.png (2 files)"},
  };
  for (const auto& c : cases) EXPECT_EQ(writtenAccount(c.written, c.frames, c.sources), c.told) << c.frames;
}

// The RGBA bytes of a PNG file as libpng reads them; empty when it does not read.
std::vector<std::uint8_t> decoded(const std::filesystem::path& file, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  width = int(image.width);
  height = int(image.height);
  return rgba;
}

// A caller that fills the writer's spare bytes with its next frame while earlier ones wait in the
// queue: a buffer handed back before its frame was written would put the wrong frame in a file.
// Every file must decode to its own frame, and the writer's buffers must come round again.
TEST_F(FrameWriterFolder, SpareBytesComeBackOnlyOnceWrittenAndEveryFileHoldsItsOwnFrame) {
  constexpr int kWidth = 64, kHeight = 48, kCount = 14;
  FrameWriter writer(2);
  for (int k = 0; k < kCount; ++k) {
    nuvrel::LedgerBytes bytes = writer.spare();
    bytes.assign(std::size_t(kWidth) * kHeight * 4, std::uint8_t(7 + k * 17));
    ASSERT_TRUE(writer.add(folder_ / frameName("frame", k), kWidth, kHeight, std::move(bytes)));
  }
  std::string error;
  ASSERT_TRUE(writer.finish(&error)) << error;
  for (int k = 0; k < kCount; ++k) {
    int width = 0, height = 0;
    const std::vector<std::uint8_t> rgba = decoded(folder_ / frameName("frame", k), width, height);
    ASSERT_EQ(width, kWidth) << k;
    ASSERT_EQ(height, kHeight) << k;
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(rgba.size(), std::uint8_t(7 + k * 17))) << "frame " << k;
  }
  // Written frames' bytes are handed out again.
  EXPECT_EQ(writer.spare().size(), std::size_t(kWidth) * kHeight * 4);
}

// The frames in flight (queued, being written, and the one the caller fills from spare()) never
// pass the writer's bound: a spare is handed out, and a frame the caller made itself is taken,
// only while fewer than the bound are queued or being written. So when the caller holds the k-th
// spare at least k - (bound - 1) frames are written, and once it has added k + 1 frames of its own
// at least k + 1 - bound. A thread beyond the bound would have nothing to write.
TEST_F(FrameWriterFolder, TheFramesInFlightKeepWithinTheWritersBound) {
  constexpr int kWidth = 256, kHeight = 128, kCount = 10;
  const struct {
    unsigned writers;
    std::size_t frames;
    bool fromSpare;
    std::size_t bound, threads;
  } cases[] = {
      {4, 1, true, 1, 1}, {4, 2, true, 2, 2},  {2, 3, true, 3, 2},  {1, 4, true, 4, 1},
      {4, 0, true, 1, 1}, {4, 1, false, 1, 1}, {3, 2, false, 2, 2},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.writers) + " writers, " + std::to_string(c.frames) + " frames" +
                             (c.fromSpare ? "" : ", the caller's own");
    FrameWriter writer(c.writers, c.frames);
    EXPECT_EQ(writer.mostFrames(), c.bound) << what;
    EXPECT_EQ(writer.threads(), c.threads) << what;
    for (std::size_t k = 0; k < kCount; ++k) {
      nuvrel::LedgerBytes bytes;
      if (c.fromSpare) {
        bytes = writer.spare();
        EXPECT_GE(writer.written().size() + c.bound - 1, k) << what << ", frame " << k;
      }
      bytes.assign(std::size_t(kWidth) * kHeight * 4, std::uint8_t(k * 20));
      const std::filesystem::path file = folder_ / (what + frameName(" frame", int(k)));
      ASSERT_TRUE(writer.add(file, kWidth, kHeight, std::move(bytes))) << what;
      if (!c.fromSpare) {
        EXPECT_GE(writer.written().size() + c.bound, k + 1) << what << ", frame " << k;
      }
    }
    std::string error;
    ASSERT_TRUE(writer.finish(&error)) << what << ": " << error;
    EXPECT_EQ(writer.written().size(), std::size_t(kCount)) << what;
  }
}

// The buffers a writer keeps for spare(): however many frames the caller added in buffers of its
// own, no more than the frames in flight it was given (counted as spare() hands them out after
// the job); a lower bound set later lets those past it go.
TEST_F(FrameWriterFolder, TheBuffersKeptForSparesAreNoMoreThanTheFramesInFlight) {
  constexpr int kWidth = 64, kHeight = 32;
  const struct {
    unsigned writers;
    std::size_t frames, added, lowered;  // lowered: 0 for none
  } cases[] = {{1, 1, 6, 0}, {2, 2, 12, 0}, {4, 3, 20, 0}, {4, 5, 30, 0}, {4, 5, 30, 2}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.writers) + " writers, " + std::to_string(c.frames) +
                             " frames, lowered to " + std::to_string(c.lowered);
    FrameWriter writer(c.writers, c.frames);
    for (std::size_t k = 0; k < c.added; ++k)
      ASSERT_TRUE(writer.add(folder_ / (what + frameName(" frame", int(k))), kWidth, kHeight,
                             grey(kWidth, kHeight, std::uint8_t(k))))
          << what;
    std::string error;
    ASSERT_TRUE(writer.finish(&error)) << what << ": " << error;
    if (c.lowered) writer.setMostFrames(c.lowered);
    std::size_t kept = 0;
    for (nuvrel::LedgerBytes bytes = writer.spare(); !bytes.empty(); bytes = writer.spare()) ++kept;
    EXPECT_GE(kept, 1u) << what << ": no buffer came back";
    EXPECT_LE(kept, c.lowered ? c.lowered : c.frames) << what;
  }
}

// A bound raised once the job has begun starts the threads it allows, up to the writers asked
// for, and lets that many frames be in flight.
TEST_F(FrameWriterFolder, ARaisedBoundStartsTheWritersItAllows) {
  FrameWriter writer(3, 1);
  EXPECT_EQ(writer.threads(), 1u);
  writer.setMostFrames(7);
  EXPECT_EQ(writer.mostFrames(), 7u);
  EXPECT_EQ(writer.threads(), 3u);
  for (int k = 0; k < 7; ++k)
    ASSERT_TRUE(writer.add(folder_ / frameName("frame", k), 40, 20, grey(40, 20, std::uint8_t(k))));
  std::string error;
  ASSERT_TRUE(writer.finish(&error)) << error;
  EXPECT_EQ(writer.written().size(), 7u);
}

// With no bound given, the writer keeps what it always did: two queued frames a thread, one being
// written by each, and the one the caller fills.
TEST(FrameWriterBound, WithoutABoundEachThreadHasTwoQueuedFrames) {
  for (const unsigned writers : {1u, 2u, 4u}) {
    FrameWriter writer(writers);
    EXPECT_EQ(writer.mostFrames(), 3 * writers + 1) << writers;
    EXPECT_EQ(writer.threads(), writers) << writers;
  }
}

// The lines of `answer`, each with its line feed, sorted: what writer threads say comes in the order
// they finish, so it is compared as a set.
std::vector<std::string> sortedLines(const std::string& answer) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < answer.size();) {
    const std::size_t end = answer.find('\n', at);
    lines.push_back(answer.substr(at, end - at + 1));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What a job of six 8x8 frames written by `writers` threads into `folder` says, as `runner`: the
// frames not taken, whether it finished or why it stopped, the frames written and those refused.
std::string sixFramesAs(uid_t runner, const std::filesystem::path& folder, unsigned writers) {
  return nuvrel::testsupport::answerAs(runner, [&] {
    std::string error;
    const OutFolder out = makeOutFolder(folder, &error);
    if (!out) return "not opened: " + error;
    FrameWriter writer(writers, FrameWriter::framesFor(writers));
    std::string text;
    for (int k = 0; k < 6; ++k)
      if (!writer.add(out, frameName("frame", k), 8, 8, grey(8, 8, std::uint8_t(k * 30))))
        text += "frame " + std::to_string(k) + " not taken\n";
    text += writer.finish(&error) ? "finished\n" : "stopped: " + error + "\n";
    for (const std::string& name : writer.written()) text += "written " + name + "\n";
    for (const std::string& why : writer.refused()) text += "refused: " + why + "\n";
    return text;
  });
}

// Frames whose names hold another user's file or pipe in a folder others share fail alone: each is
// named with why, the frames after them are written, and the job is not stopped. As root and as a
// second user, with two writers and with one.
TEST(FrameWriterSharedFolder, AFrameWhoseNameIsAnotherUsersFailsAloneAndTheRestAreWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to make (chown) and a second user";
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("zelvo-frame-writer-shared-" + std::to_string(::getpid()));
  for (const unsigned writers : {1u, 2u})
    for (const auto& [runner, other] :
         {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}}) {
      SCOPED_TRACE(std::to_string(writers) + " writers, run as uid " + std::to_string(runner));
      fs::remove_all(folder);
      ASSERT_TRUE(fs::create_directory(folder));
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
      nuvrel::testing::writeBytes(folder / "frame_0001.png", "theirs");
      ASSERT_EQ(::mkfifo((folder / "frame_0003.png").c_str(), 0644), 0);
      for (const char* name : {"frame_0001.png", "frame_0003.png"})
        ASSERT_EQ(::lchown((folder / name).c_str(), other, other), 0);
      const std::string answer = sixFramesAs(runner, folder, writers);
      const auto refusal = [&](const char* name) {
        return "refused: cannot write " + (folder / name).string() + " (it belongs to another user, uid " +
               std::to_string(other) + ", so it is left as it is)\n";
      };
      EXPECT_EQ(sortedLines(answer),
                (std::vector<std::string>{"finished\n", refusal("frame_0001.png"), refusal("frame_0003.png"),
                                          "written frame_0000.png\n", "written frame_0002.png\n",
                                          "written frame_0004.png\n", "written frame_0005.png\n"}))
          << answer;
      EXPECT_EQ(nuvrel::testing::readBytes(folder / "frame_0001.png"), "theirs");
      struct stat pipe;
      ASSERT_EQ(::lstat((folder / "frame_0003.png").c_str(), &pipe), 0);
      EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
      EXPECT_EQ(pipe.st_uid, other);
    }
  fs::remove_all(folder);
}

// Gives `name` in `folder` a second name of a named pipe or a socket of `owner`'s made elsewhere,
// as anyone may where the kernel's protected-hardlinks rule is off (root may always); true when it
// stands there.
bool secondNameOfPipeOrSocket(const std::filesystem::path& elsewhere, const std::filesystem::path& at,
                              bool socket, uid_t owner) {
  const std::filesystem::path first = elsewhere / (socket ? "a-socket" : "a-pipe");
  if (socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", first.c_str());
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) return false;
  } else if (::mkfifo(first.c_str(), 0644) != 0) {
    return false;
  }
  return ::lchown(first.c_str(), owner, owner) == 0 && ::link(first.c_str(), at.c_str()) == 0;
}

// A second name of a named pipe or a socket at a frame's name (root's own when root runs, which
// the rule for another user's files lets through) is a name no file may take: that frame alone
// fails, named with why, the frames after it are written, the job is not stopped, and the pipe and
// the socket keep both their names. In a folder others share, sticky or not, as root and as a
// second user.
TEST(FrameWriterSharedFolder, AFrameWhoseNameIsASecondNameOfAPipeOrSocketFailsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user and another owner's second names need root";
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("zelvo-frame-writer-names-" + std::to_string(::getpid()));
  const fs::path folder = root / "out", elsewhere = root / "elsewhere";
  for (const mode_t mode : {mode_t(0777), mode_t(01777)})
    for (const uid_t runner : {uid_t(0), uid_t(65534)}) {
      SCOPED_TRACE("folder mode " + std::to_string(mode) + ", run as uid " + std::to_string(runner));
      fs::remove_all(root);
      ASSERT_TRUE(fs::create_directories(folder));
      ASSERT_TRUE(fs::create_directories(elsewhere));
      ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
      ASSERT_TRUE(secondNameOfPipeOrSocket(elsewhere, folder / "frame_0001.png", false, runner));
      ASSERT_TRUE(secondNameOfPipeOrSocket(elsewhere, folder / "frame_0003.png", true, runner));
      const std::string answer = sixFramesAs(runner, folder, 2);
      const auto refusal = [&](const char* name) {
        return "refused: " + (folder / name).string() +
               " is neither a file nor a link, so it was not replaced\n";
      };
      EXPECT_EQ(sortedLines(answer),
                (std::vector<std::string>{"finished\n", refusal("frame_0001.png"), refusal("frame_0003.png"),
                                          "written frame_0000.png\n", "written frame_0002.png\n",
                                          "written frame_0004.png\n", "written frame_0005.png\n"}))
          << answer;
      struct stat pipe, socket;
      ASSERT_EQ(::lstat((folder / "frame_0001.png").c_str(), &pipe), 0);
      ASSERT_EQ(::lstat((folder / "frame_0003.png").c_str(), &socket), 0);
      EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
      EXPECT_TRUE(S_ISSOCK(socket.st_mode));
      EXPECT_EQ(pipe.st_nlink, 2u);
      EXPECT_EQ(socket.st_nlink, 2u);
      for (const int k : {0, 2, 4, 5}) {
        const fs::path frame = folder / frameName("frame", k);
        EXPECT_EQ(nuvrel::testing::readBytes(frame).substr(1, 3), "PNG") << frame;
      }
    }
  fs::remove_all(root);
}

// The frames in flight keep within the process's memory ledger: bound to room for what it holds
// and three 4 MiB frames with their encoders, a writer that may keep thirteen in flight makes a new
// frame only from room left, and otherwise waits for one being written to give its bytes back.
// Every frame is written, and the ledger never held more than its bound.
TEST_F(FrameWriterFolder, FramesInFlightAreMadeOnlyFromRoomTheLedgerHas) {
  constexpr int kWidth = 1024, kHeight = 1024, kCount = 12;
  constexpr std::uint64_t kFrame = std::uint64_t(kWidth) * kHeight * 4, kEncoder = 1 << 20;
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  nuvrel::MemoryRoom room;
  room.held = ledger.held();
  room.limit = room.held + 3 * (kFrame + kEncoder) + kFrame / 2;
  room.owner = "a test's bound";
  ledger.bind(room, 0);
  const std::uint64_t before = ledger.held();
  {
    FrameWriter writer(4);
    writer.setEncoderBytes(kEncoder);
    ASSERT_EQ(writer.mostFrames(), 13u);
    for (int k = 0; k < kCount; ++k) {
      nuvrel::LedgerBytes bytes = writer.spare(kFrame);
      if (bytes.empty()) bytes.resize(kFrame);  // none in flight: the caller's own, as the job's
      std::fill(bytes.begin(), bytes.end(), std::uint8_t(k));
      ASSERT_TRUE(writer.add(folder_ / frameName("frame", k), kWidth, kHeight, std::move(bytes)));
    }
    std::string error;
    ASSERT_TRUE(writer.finish(&error)) << error;
  }
  EXPECT_LE(ledger.peak(), ledger.bound());
  EXPECT_EQ(ledger.held(), before) << "every frame's bytes came back";
  ledger.unbind();
  for (int k = 0; k < kCount; ++k) EXPECT_TRUE(std::filesystem::exists(folder_ / frameName("frame", k))) << k;
}

}  // namespace
}  // namespace zelvhost
