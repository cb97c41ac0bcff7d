#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/FrameWriter.h"

namespace zelvhost {
namespace {

class FrameWriterFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zelvo-frame-writer-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

std::vector<std::uint8_t> grey(int w, int h, std::uint8_t level) {
  return std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4, level);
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

}  // namespace
}  // namespace zelvhost
