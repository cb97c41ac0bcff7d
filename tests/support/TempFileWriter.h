#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace nuvrel::testing {

inline std::string randomHexDigits() {
  std::random_device random;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", unsigned(random()), unsigned(random()));
  return digits;
}

// A name of the form the program's writers give their temporary files beside `file`:
// "." + the file's name + "." + sixteen random hex digits + ".zelvo-tmp".
inline std::filesystem::path tempNameBeside(const std::filesystem::path& file) {
  return file.parent_path() / ("." + file.filename().string() + "." + randomHexDigits() + ".zelvo-tmp");
}

// A name of the form the previous version gave them, "<file>.tmp-" and sixteen random hex digits;
// a form a user may give a file of their own too.
inline std::filesystem::path earlierTempNameBeside(const std::filesystem::path& file) {
  std::filesystem::path name = file;
  name += ".tmp-" + randomHexDigits();
  return name;
}

// Another process writing a temporary file as the program's writers do: it makes `temp` (mode
// 0600, its own), takes the file's lock, writes a few bytes and then waits, holding the lock, until
// it is killed. kill() ends it as kill -9 does, leaving the file behind as a killed write leaves it.
// As a writer in a folder others may change does, `inOwnFolder` makes `temp` its private folder
// instead (0700, locked), with the temporary file inside under the same name.
class TempFileWriter {
 public:
  explicit TempFileWriter(const std::filesystem::path& temp, bool inOwnFolder = false) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      const std::filesystem::path file = inOwnFolder ? temp / temp.filename() : temp;
      const int folder = inOwnFolder && ::mkdir(temp.c_str(), 0700) == 0
                             ? ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
      const bool folderHeld = !inOwnFolder || (folder >= 0 && ::flock(folder, LOCK_EX) == 0);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      const bool held =
          folderHeld && fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(fd, "half a file", 11) == 11;
      const char said = held ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      char never;
      while (::read(hold_[0], &never, 1) != 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    hold_[0] = -1;
    char said = 'n';
    started_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~TempFileWriter() {
    kill();
    if (hold_[1] >= 0) ::close(hold_[1]);
  }
  TempFileWriter(const TempFileWriter&) = delete;
  TempFileWriter& operator=(const TempFileWriter&) = delete;

  // Whether the writer made its file and holds its lock.
  bool started() const { return started_; }

  // Ends the writer at once, as kill -9 does, and waits until it is gone.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
  bool started_ = false;
};

}  // namespace nuvrel::testing
