#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel::testing {

// Sees every file in a folder as it is at the moment it is made, before its maker can change it,
// the way another user's watcher of the folder could open it. It holds each open of a file in the
// folder (through the kernel's file-access notifications, which root may ask for) until it has
// looked at the file; an open with O_CREAT is held after the file is made and before the opener
// has its descriptor, so the first look at a new file is the file as made.
class CreationWatch {
 public:
  struct Seen {
    std::string name;  // the file's name when first opened
    mode_t mode = 0;   // permission bits then
    uid_t owner = 0;
    gid_t group = 0;
  };

  explicit CreationWatch(const std::filesystem::path& folder) : folder_(folder) {
    notify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (notify_ < 0) {
      why_ = std::string("file-access notifications are not available: ") + std::strerror(errno);
      return;
    }
    if (::fanotify_mark(notify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        folder.c_str()) != 0) {
      why_ = std::string("the folder can't be watched: ") + std::strerror(errno);
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
      why_ = std::string("no event descriptor: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { answer(); });
  }

  ~CreationWatch() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (notify_ >= 0) ::close(notify_);  // lets any open still held go on
  }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  // Empty when the watch runs; else why it can't (the test then skips).
  const std::string& whyNot() const { return why_; }

  // Each open of a file in the folder since the watch began, with the file as it was then, in order.
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // The files whose name holds `part`, each as at the first open under its name.
  std::vector<Seen> seenNamed(const std::string& part) const {
    std::vector<Seen> named;
    for (const Seen& s : seen()) {
      const auto same = [&](const Seen& earlier) { return earlier.name == s.name; };
      if (s.name.find(part) != std::string::npos && std::none_of(named.begin(), named.end(), same))
        named.push_back(s);
    }
    return named;
  }

 private:
  void answer() {
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{notify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t length = ::read(notify_, buffer, sizeof buffer);
      if (length <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        note(event->fd);
        const fanotify_response allow{event->fd, FAN_ALLOW};
        [[maybe_unused]] const ssize_t n = ::write(notify_, &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  }

  void note(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    const std::filesystem::path path = n > 0 ? std::string(target, std::size_t(n)) : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({path.filename().string(), mode_t(st.st_mode & 07777), st.st_uid, st.st_gid});
  }

  std::filesystem::path folder_;
  int notify_ = -1;
  int stop_ = -1;
  std::string why_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace nuvrel::testing
