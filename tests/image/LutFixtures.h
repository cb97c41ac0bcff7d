/*
 * Gives tests a folder of their own on disk and helpers to write and read whole files as raw
 * bytes.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/ScopedEnv.h"

namespace nuvrel::testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed again at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // The process id separates test programs running at once, the counter separates folders within
    // one.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("zelvo-luts-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // Passing an error code keeps remove_all from throwing file system errors out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time, possibly while still in use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `bytes` to `path`, creating its folders.
inline void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // ASSERT_TRUE returns from the function on failure, so this helper has to return void.
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nuvrel::testing
