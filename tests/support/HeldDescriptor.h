#pragma once

// A process of another user's that opened a file while it could and keeps the descriptor, as
// someone who once reached a folder left open to them would: asked later, it writes a line of its
// own through it, or says what it reads through it. Every step waits for the child's answer on a
// pipe, never for a time.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace nuvrel::testsupport {

class HeldDescriptor {
 public:
  // The child takes `uid` (and the group of the same number, no other groups) and opens `file` to
  // read and write where it may, else to read only.
  HeldDescriptor(uid_t uid, const std::filesystem::path& file) {
    int down[2], up[2];
    if (::pipe(down) != 0) return;
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      serve(uid, file, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
    if (pid_ < 0) return;
    const std::string answer = ask("");
    opened_ = answer == "rw" || answer == "r";
    writable_ = answer == "rw";
  }
  ~HeldDescriptor() {
    if (to_ >= 0) ::close(to_);  // the child ends when its pipe closes
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  bool opened() const { return opened_; }
  bool writable() const { return writable_; }

  // Writes `line` at the end of what the descriptor reaches; whether every byte went in.
  bool write(const std::string& line) { return ask("w" + line) == "ok"; }
  // Everything the descriptor reaches, from its start.
  std::string read() { return ask("r"); }

 private:
  // One request (empty: none, only the answer to the open), one answer, each as a length and bytes.
  std::string ask(const std::string& request) {
    if (!request.empty() && !send(to_, request)) return "no child";
    std::string answer;
    return receive(from_, answer) ? answer : "no child";
  }

  static bool send(int fd, const std::string& bytes) {
    const std::size_t size = bytes.size();
    return all(fd, &size, sizeof size) && all(fd, bytes.data(), bytes.size());
  }
  static bool all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      size -= std::size_t(n);
    }
    return true;
  }
  static bool receive(int fd, std::string& bytes) {
    std::size_t size = 0;
    if (!fill(fd, &size, sizeof size)) return false;
    bytes.assign(size, '\0');
    return fill(fd, bytes.data(), size);
  }
  static bool fill(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      size -= std::size_t(n);
    }
    return true;
  }

  [[noreturn]] static void serve(uid_t uid, const std::filesystem::path& file, int in, int out) {
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
      send(out, "no user");
      ::_exit(2);
    }
    int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool writable = fd >= 0;
    if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    send(out, fd < 0 ? "none" : writable ? "rw" : "r");
    for (std::string request; receive(in, request);) {
      if (request[0] == 'w') {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        const std::string line = request.substr(1);
        send(out,
             end >= 0 && ::pwrite(fd, line.data(), line.size(), end) == ssize_t(line.size()) ? "ok" : "no");
      } else {
        std::string text;
        char chunk[4096];
        for (off_t at = 0;;) {
          const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
          if (n <= 0) break;
          text.append(chunk, std::size_t(n));
          at += n;
        }
        send(out, text);
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool opened_ = false, writable_ = false;
};

}  // namespace nuvrel::testsupport
