#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/editor/core/PngWriter.h"

namespace nuvrel::editor::testing {

// A picture of dark and light squares (true = dark), one byte per pixel, rows from the top.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<bool> dark;
};

// Reads QR codes back with an outside reader (zbarimg from Debian's zbar-tools), so an encoder's
// fault cannot hide behind a decoder written with the same misunderstanding.
class QrReader {
 public:
  QrReader() {
    char pattern[] = "/tmp/zelvo-qr-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) folder_ = made;
  }
  ~QrReader() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  QrReader(const QrReader&) = delete;
  QrReader& operator=(const QrReader&) = delete;

  static bool available() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }
  static const char* missing() {
    return "zbarimg is absent (Debian package zbar-tools): no outside QR reader";
  }

  // Writes the bitmap as a PNG, `scale` pixels a square, and returns its path.
  std::string write(const Bitmap& bitmap, int scale) {
    const int width = bitmap.width * scale, height = bitmap.height * scale;
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4, 255);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!bitmap.dark[std::size_t(y / scale) * std::size_t(bitmap.width) + std::size_t(x / scale)])
          continue;
        std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
    const std::string path = folder_ + "/code" + std::to_string(count_++) + ".png";
    writePng(path, width, height, rgba.data(), width * 4);
    return path;
  }

  // The texts of the codes found in each file, one entry per file in order ("" when none was
  // found). Each file must hold at most one code.
  std::vector<std::string> decode(const std::vector<std::string>& paths) {
    std::vector<std::string> texts;
    for (const std::string& path : paths) texts.push_back(decodeOne(path));
    return texts;
  }

 private:
  static std::string decodeOne(const std::string& path) {
    // -Sbinary hands the bytes back as they were encoded, without guessing a character set.
    const std::string command = "zbarimg --quiet --raw -Sbinary '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
    return out;
  }

  std::string folder_;
  int count_ = 0;
};

}  // namespace nuvrel::editor::testing
