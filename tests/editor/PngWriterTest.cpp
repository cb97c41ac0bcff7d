#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/editor/core/PngWriter.h"
#include "tests/support/FileSizeLimit.h"

namespace nuvrel::editor {
namespace {

struct Decoded {
  nlohmann::json report;
  std::vector<std::uint8_t> pixels;
};

// Reads the file back with an independent reader (Python's zlib and struct).
Decoded decode(const std::filesystem::path& png) {
  const std::filesystem::path pixels = png.string() + ".pixels";
  const std::string command = "python3 " + std::string(ZELVO_SOURCE_DIR) + "/tests/editor/png_check.py '" +
                              png.string() + "' '" + pixels.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof(buffer), pipe.get())) out += buffer;
  Decoded decoded;
  decoded.report = nlohmann::json::parse(out);
  std::ifstream in(pixels, std::ios::binary);
  decoded.pixels.assign(std::istreambuf_iterator<char>(in), {});
  return decoded;
}

class PngWriterTest : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("zelvo-png-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> pattern(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = std::uint8_t((i * 7 + i / 251) & 0xFF);
  return data;
}

TEST_F(PngWriterTest, StoredBlocksFollowTheRawDataSize) {
  struct Case {
    int width, height;
    std::vector<int> blocks;
    std::vector<int> finals;
  };
  // Raw data is (width x 4 + 1) x height bytes: 5; 257 x 255 = 65535; 65537 x 1, one byte more
  // than a stored block holds. A picture without pixels is no PNG and is refused (below).
  const Case cases[] = {
      {1, 1, {5}, {1}},
      {64, 255, {65535}, {1}},
      {16384, 1, {65535, 2}, {0, 1}},
  };
  for (const Case& c : cases) {
    const auto rgba = pattern(std::size_t(c.width) * 4 * std::size_t(c.height) + 1);
    const auto path = folder / "blocks.png";
    ASSERT_TRUE(writePng(path.string(), c.width, c.height, rgba.data(), c.width * 4));
    const Decoded decoded = decode(path);
    const auto& r = decoded.report;
    SCOPED_TRACE(r.dump());
    EXPECT_TRUE(r["signature"].get<bool>());
    EXPECT_TRUE(r["crc_ok"].get<bool>());
    EXPECT_TRUE(r["zlib_ok"].get<bool>());
    EXPECT_TRUE(r["complement_ok"].get<bool>());
    EXPECT_FALSE(r["trailing"].get<bool>());
    EXPECT_EQ(r["chunks"], nlohmann::json({"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(r["zlib_header"], nlohmann::json({0x78, 0x01}));
    EXPECT_EQ(r["width"], c.width);
    EXPECT_EQ(r["height"], c.height);
    EXPECT_EQ(r["depth"], 8);
    EXPECT_EQ(r["colour"], 6);
    EXPECT_EQ(r["blocks"], nlohmann::json(c.blocks));
    EXPECT_EQ(r["finals"], nlohmann::json(c.finals));
    EXPECT_TRUE(r["filters_zero"].get<bool>());
    EXPECT_EQ(decoded.pixels, std::vector<std::uint8_t>(rgba.begin(), rgba.end() - 1));
  }
}

TEST_F(PngWriterTest, StrideSkipsRowPadding) {
  constexpr int width = 3, height = 4, stride = width * 4 + 5;
  const auto source = pattern(std::size_t(stride) * height);
  const auto path = folder / "stride.png";
  ASSERT_TRUE(writePng(path.string(), width, height, source.data(), stride));
  std::vector<std::uint8_t> expected;
  for (int y = 0; y < height; ++y)
    expected.insert(expected.end(), source.begin() + y * stride, source.begin() + y * stride + width * 4);
  const Decoded decoded = decode(path);
  EXPECT_TRUE(decoded.report["zlib_ok"].get<bool>());
  EXPECT_EQ(decoded.pixels, expected);
}

TEST_F(PngWriterTest, FailuresGiveFalseInsteadOfThrowing) {
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(writePng((folder / "missing" / "x.png").string(), 1, 1, pixel, 4));
  EXPECT_FALSE(writePng((folder / "negative.png").string(), -1, 1, pixel, 4));
  EXPECT_FALSE(writePng((folder / "negative.png").string(), 1, -2, pixel, 4));
  EXPECT_FALSE(std::filesystem::exists(folder / "negative.png"));
  // The format has no picture of zero width or height.
  EXPECT_FALSE(writePng((folder / "empty.png").string(), 0, 1, pixel, 4));
  EXPECT_FALSE(writePng((folder / "empty.png").string(), 1, 0, pixel, 4));
  EXPECT_FALSE(writePng((folder / "empty.png").string(), 0, 0, pixel, 0));
  EXPECT_FALSE(std::filesystem::exists(folder / "empty.png"));
  // A device that refuses every write as a full disk does: a file small enough to wait in the
  // stream's buffer fails only when it is closed.
  const std::vector<std::uint8_t> small = pattern(16 * 4 * 4);
  EXPECT_FALSE(writePng("/dev/full", 16, 4, small.data(), 16 * 4));
}

// A screenshot takes the place of what stands where it goes: a link planted there is replaced while
// the file it points at keeps its bytes, and one that cannot be written whole (a full disk; here
// the file size limit) leaves the screenshot before as it was, with no piece of the new one.
TEST_F(PngWriterTest, AScreenshotReplacesALinkAndKeepsTheOldFileOnFailure) {
  const std::filesystem::path victim = folder / "owner-only.bin", shot = folder / "shot.png";
  const std::string megabyte(1 << 20, 'r');
  std::ofstream(victim, std::ios::binary) << megabyte;
  std::filesystem::create_symlink(victim, shot);
  const std::vector<std::uint8_t> pixels = pattern(8 * 8 * 4);
  ASSERT_TRUE(writePng(shot.string(), 8, 8, pixels.data(), 8 * 4));
  EXPECT_FALSE(std::filesystem::is_symlink(shot));
  EXPECT_EQ(decode(shot).pixels, pixels);
  EXPECT_EQ(readAll(victim), megabyte);

  const std::string before = readAll(shot);
  const std::vector<std::uint8_t> large = pattern(64 * 64 * 4);
  nuvrel::testing::FileSizeLimit full(1024);
  ASSERT_TRUE(full.set());
  const bool written = writePng(shot.string(), 64, 64, large.data(), 64 * 4);
  full.lift();
  EXPECT_FALSE(written);
  EXPECT_EQ(readAll(shot), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"owner-only.bin", "shot.png", "shot.png.pixels"}));
}

}  // namespace
}  // namespace nuvrel::editor
