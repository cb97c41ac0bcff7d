// The stand-in host's files: compressed PNG frames, write failures that say which file and why,
// and frames an earlier, longer run left behind.

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/model/ScratchFolder.h"
#include "tools/zelvo-host/FrameFiles.h"

namespace {

class FrameFiles : public testing::Test {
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
      {"/dev/full", "No space left on device"},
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

}  // namespace
