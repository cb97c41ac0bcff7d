// What the stand-in host holds beside Zelvo's render keeps within the memory the process may use
// less what its group holds at the start and a reserve: a job whose least does not fit is refused
// with what it needs, the account starts from the group's count (this process's own memory in it)
// and binds the process's ledger, a benchmark's kept frames take what the ledger leaves, and the
// resident memory the figures are checked against is the system's own. Every figure is worked out
// by hand.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/MemoryLedger.h"
#include "tests/model/ScratchFolder.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/GroupAccountFile.h"
#include "tools/zelvo-host/HostMemory.h"
#include "tools/zelvo-host/MainJob.h"

namespace zelvhost {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// Pixels x 4 bytes (8-bit RGBA) and x 16 (float RGBA): 7680x4320 is 33,177,600 pixels.
constexpr std::uint64_t k8K = 33177600;
// One 7680-wide PNG encoder: rows of 30,721 bytes (a filter byte and 4 a pixel), three of them,
// 393,216 of zlib, and the megabyte of the file it gathers: 92,163 + 393,216 + 1,048,576.
constexpr std::uint64_t k8KEncoder = 1533955;

HostPictures pictures(std::uint64_t hostBytesAPixel, std::size_t clips, bool writes) {
  HostPictures p;
  p.frameBytes = k8K * hostBytesAPixel;
  p.clips = clips;
  p.pngBytes = writes ? k8K * 4 : 0;
  p.renderBytes = k8K * 16;
  p.encoderBytes = writes ? k8KEncoder : 0;
  return p;
}

TEST(HostMemory, APngEncodersMemoryIsItsRowsZlibAndAMegabyteOfTheFile) {
  EXPECT_EQ(pngEncoderBytes(7680), k8KEncoder);
  // 16 wide: rows of 65 bytes; 195 + 393,216 + 1,048,576.
  EXPECT_EQ(pngEncoderBytes(16), 1441987u);
}

// The least: the output and the clip's frame (530,841,600 each in float), the frame as Zelvo
// reads it (530,841,600), one PNG frame (132,710,400) and its encoder: 1,726,769,155; with the
// 50,000,000 bytes held at the start, 1,776,769,155 of 2 GiB (2,147,483,648) fits. Two clips:
// 530,841,600 x 5 + 132,710,400 + 1,533,955 = 2,788,452,355, and 2,838,452,355 with what is
// held, 690,968,707 short. A benchmark writes no PNG: 1,592,524,800.
TEST(HostMemory, AJobWhoseLeastPassesTheBoundIsRefusedWithWhatItNeeds) {
  const struct {
    const char* what;
    HostPictures pictures;
    std::uint64_t usable, held, besides;
    std::uint64_t least;
    std::string refusal;
  } cases[] = {
      {"7680x4320 float", pictures(16, 1, true), 2 * kGiB, 50000000, 0, 1726769155, ""},
      {"7680x4320 float", pictures(16, 2, true), 2 * kGiB, 50000000, 0, 2788452355,
       "7680x4320 float frames need at least 2.8 GB at once (the output, each clip's frame as zelvo-host "
       "holds it and as Zelvo reads it, a frame being written, and the 50 MB the program already holds), "
       "more than the 2.1 GB this process may use: 691 MB short"},
      // 1,592,524,800 + 600,000,000 held beside by the job's other process and 50,000,000 by this
      // one: 2,242,524,800, 95,041,152 short.
      {"7680x4320 float", pictures(16, 1, false), 2 * kGiB, 50000000, 600000000, 1592524800,
       "7680x4320 float frames need at least 2.2 GB at once (the output, the clip's frame as zelvo-host "
       "holds it and as Zelvo reads it, and the 650 MB the program and the job's other process already "
       "hold), more than the 2.1 GB this process may use: 96 MB short"},
      // No bound known: nothing to refuse.
      {"7680x4320 float", pictures(16, 2, true), 0, 50000000, 0, 2788452355, ""},
  };
  for (const auto& c : cases) {
    const HostMemory memory(c.usable, c.held, c.besides);
    EXPECT_EQ(HostMemory::least(c.pictures), c.least) << c.what;
    EXPECT_EQ(memory.beyond(std::string(c.what) + " frames", c.pictures), c.refusal) << c.what;
  }
}

// The reserve a job keeps for the program's memory outside the ledger until its first frame has
// measured it, as the README promises it: 128 MiB.
constexpr std::uint64_t kReadmeStartReserve = std::uint64_t(128) << 20;

// The account starts from what the process's group (or the machine) holds, this process's own
// resident memory within it, and keeps the reserve beside: the ledger it binds may hold the rest.
TEST(HostMemory, TheAccountStartsFromWhatTheGroupHoldsAndBindsTheLedger) {
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  const std::uint64_t resident = residentMemory().now;
  ASSERT_GT(resident, 0u);
  const HostMemory memory = HostMemory::now();
  ASSERT_TRUE(memory.bounded()) << "the machine's memory at least bounds the process";
  EXPECT_GE(memory.held(), resident);
  EXPECT_EQ(memory.reserve(), kReadmeStartReserve);
  EXPECT_LE(memory.bound(), memory.usable() - resident - kReadmeStartReserve);
  EXPECT_TRUE(ledger.bounded());
  EXPECT_EQ(ledger.reserve(), kReadmeStartReserve);
  // The ledger's bound is what it held at the start and the account's bound.
  EXPECT_NEAR(double(ledger.bound()), double(ledger.held() + memory.bound()), double(64 << 20));
  ledger.unbind();
}

// A benchmark's kept frames take the room the ledger leaves once its first frame has rendered:
// 980,374,784 bytes hold 7 more 8-bit frames of 132,710,400, or 3 more of two clips.
TEST(HostMemory, ABenchmarksKeptFramesTakeTheRoomTheProcessShows) {
  const struct {
    const char* what;
    std::size_t clips;
    std::uint64_t room;
    std::size_t wanted, kept;
  } cases[] = {
      {"one clip", 1, 980374784, 12, 8},    {"two clips", 2, 980374784, 12, 4},
      {"fewer wanted", 1, 980374784, 5, 5}, {"no room", 1, 0, 12, 1},
      {"no bound", 1, UINT64_MAX, 12, 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostMemory::framesKept(pictures(4, c.clips, false), 1, c.room, c.wanted), c.kept) << c.what;
}

// The figures the account starts from are the kernel's: a status file's lines read in bytes, and
// this process's own grow by a block it fills.
TEST(HostMemory, ResidentMemoryIsWhatTheSystemCounts) {
  const ResidentMemory read = residentMemoryIn("Name:\tx\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n");
  EXPECT_EQ(read.now, 1048576u);
  EXPECT_EQ(read.peak, 2097152u);
  EXPECT_EQ(residentMemoryIn("Name:\tx\n").now, 0u);

  constexpr std::size_t kBlock = std::size_t(64) << 20;
  ASSERT_TRUE(resetPeakResident());
  const ResidentMemory before = residentMemory();
  ASSERT_GT(before.now, 0u);
  {
    std::vector<unsigned char> block(kBlock);
    std::memset(block.data(), 1, block.size());
    const ResidentMemory during = residentMemory();
    EXPECT_GE(during.now, before.now + kBlock * 9 / 10);
    EXPECT_GE(during.peak, during.now);
  }
  // Freed, the block leaves the peak where it was, until the peak starts over from what the
  // process holds then.
  EXPECT_GE(residentMemory().peak, before.now + kBlock * 9 / 10);
  ASSERT_TRUE(resetPeakResident());
  const ResidentMemory after = residentMemory();
  EXPECT_LT(after.peak, after.now + kBlock / 2);
}

// A frame of noise, whose file is nearly as large as its rows, is written holding no more than the
// account counts for its encoder (and a megabyte for libpng's own structures), measured by the
// process's peak resident memory: the file is never held whole.
TEST(HostMemory, AFrameIsWrittenWithinItsEncodersCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow and quarantine grow the resident memory beside the encoder's";
#endif
  constexpr int kWidth = 3840, kHeight = 2160;
  std::vector<std::uint8_t> noise(std::size_t(kWidth) * kHeight * 4);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = std::uint8_t(state >> 24);
  }
  nuvrel::testing::ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / "noise.png";
  std::string error;
  // Once first, so that libpng's and zlib's own first allocations are behind.
  ASSERT_TRUE(writeRgbaPng(file, kWidth, kHeight, noise, &error)) << error;
  ASSERT_TRUE(resetPeakResident());
  const std::uint64_t before = residentMemory().now;
  ASSERT_TRUE(writeRgbaPng(file, kWidth, kHeight, noise, &error)) << error;
  const std::uint64_t grown = residentMemory().peak - before;
  ASSERT_GT(std::filesystem::file_size(file), noise.size() / 2) << "the noise compressed: no test of the file";
  EXPECT_LE(grown, pngEncoderBytes(kWidth) + (std::uint64_t(1) << 20))
      << "a " << std::filesystem::file_size(file) << "-byte file";
}

// The main job's scenes as the plan counts them: 7680x4320 float host frames of 16 bytes a
// pixel, 8-bit ones of 4, PNG frames of 4, Zelvo's pictures of 16; two-field pictures hold both
// fields in one frame.
TEST(HostMemory, AScenesPicturesAreCountedAsTheHostMakesThem) {
  SceneSettings settings;
  settings.width = 7680, settings.height = 4320;
  settings.kind = PixelKind::Float;
  HostPictures p = scenePictures(settings, 1, true);
  EXPECT_EQ(p.frameBytes, k8K * 16);
  EXPECT_EQ(p.pngBytes, k8K * 4);
  EXPECT_EQ(p.renderBytes, k8K * 16);
  EXPECT_EQ(p.encoderBytes, k8KEncoder);
  EXPECT_EQ(p.clips, 1u);
  settings.kind = PixelKind::Rgba8;
  settings.fields = true;
  p = scenePictures(settings, 2, false);
  EXPECT_EQ(p.frameBytes, k8K * 4);
  EXPECT_EQ(p.pngBytes, 0u);
  EXPECT_EQ(p.encoderBytes, 0u);
  EXPECT_EQ(p.clips, 2u);
}

// The account of a group lives in a file of the user's own, one for each group: a job that was
// killed leaves its file behind, and the next job anywhere removes it once no job of that group
// runs; the last job of a group removes its own. The groups here are two folders: a group is
// known to the file by its folder's device and inode alone.
TEST(GroupAccountFile, AKilledJobsAccountGoesWithTheNextJob) {
  nuvrel::testing::ScratchFolder scratch;
  const std::filesystem::path accounts = scratch.path() / "accounts", a = scratch.path() / "a",
                              b = scratch.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::ostringstream said;
  const pid_t killed = ::fork();
  if (killed == 0) {
    // Joins, then ends without leaving, as a job the kernel killed.
    const bool joined = GroupAccountFile::joinIn(accounts, a, said).release() != nullptr;
    ::_exit(joined ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto files = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(accounts)) count += entry.is_regular_file();
    return count;
  };
  ASSERT_EQ(files(), 1u) << "the killed job's account";
  EXPECT_EQ(std::filesystem::status(accounts).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all)
      << "the folder is the user's alone whatever the umask";
  {
    std::string why;
    std::unique_ptr<GroupAccountFile> joined = GroupAccountFile::joinIn(accounts, b, said, &why);
    ASSERT_TRUE(joined) << why;
    EXPECT_EQ(files(), 1u) << "the killed job's went, this job's is there";
    EXPECT_TRUE(joined->others().empty());
    EXPECT_EQ(nuvrel::MemoryLedger::process().account(), &joined->account());
  }
  EXPECT_EQ(files(), 0u) << "the last job of a group removes its account";
  EXPECT_EQ(nuvrel::MemoryLedger::process().account(), nullptr);
}

// A process's start time is field 22 of its stat file, counted after the command's name, which
// may hold spaces and parentheses of its own.
TEST(GroupAccountFile, AProcesssStartTimeIsReadPastItsName) {
  std::string fields = "1234 (a (b) c) S";
  for (int field = 4; field <= 21; ++field) fields += " " + std::to_string(field);
  EXPECT_EQ(GroupAccountFile::startTimeIn(fields + " 987654 23 24"), 987654u);
  EXPECT_EQ(GroupAccountFile::startTimeIn(fields), std::nullopt);
  EXPECT_EQ(GroupAccountFile::startTimeIn("no name here"), std::nullopt);
}

}  // namespace
}  // namespace zelvhost
