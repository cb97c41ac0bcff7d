#pragma once

// Shared by the crash trail's tests: a temporary HOME, child processes running the trail, and
// readers of the trail file that work from byte offsets, not from the engine's own structs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashList.h"

namespace nuvrel::crashtrail::testing {

namespace fs = std::filesystem;

// Points HOME at a fresh folder for the test and puts the old value back afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path support() const;  // the support directory below the temporary HOME
  fs::path home_;

 private:
  std::optional<std::string> savedHome_;
};

// One run of the child program under the test's HOME, without sanitizer signal handlers.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, bool noCrashHandler = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // The next line the child writes; empty at its end.
  std::string readLine();
  // Reads lines up to "ready" (the child waits there) and returns those before it.
  std::vector<std::string> waitReady();
  void resume();
  // Closes the child's input and waits for its end; returns the wait status.
  int finish();
  // Everything the child wrote after the last line read, up to its end.
  std::vector<std::string> restOfOutput();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

// A process id that belonged to a process that has ended.
int deadPid();

// Bytes of a file; empty when it cannot be read.
std::string fileBytes(const fs::path& path);

// Little-endian fields of a byte image at a byte offset, as the trail file lays them out.
std::uint32_t u32At(const std::string& bytes, std::size_t offset);
std::int64_t i64At(const std::string& bytes, std::size_t offset);
std::uint64_t u64At(const std::string& bytes, std::size_t offset);
// A text field of `size` bytes: up to its first NUL or its end.
std::string textAt(const std::string& bytes, std::size_t offset, std::size_t size);

// The plug-in identifiers of crash records, in order.
std::vector<std::string> ids(const std::vector<Crash>& crashes);

// Local time "%Y-%m-%d %H:%M:%S" made with strftime: the reference for `when`.
std::string localTimeText(std::int64_t seconds);

// Offsets of the trail file, format 3.
inline constexpr std::size_t kFileSize = 1283216;
inline constexpr std::size_t kSlotStart = 144;
inline constexpr std::size_t kSlotSize = 10024;
inline std::size_t slotAt(int index) { return kSlotStart + std::size_t(index) * kSlotSize; }

}  // namespace nuvrel::crashtrail::testing
