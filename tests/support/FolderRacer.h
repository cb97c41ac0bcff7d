#pragma once

// Another user racing a writer in a folder they may change, as one racing a shared --out would:
// a process running as that user watches the folder (inotify) and, at the first entry made in it
// whose name starts with "." (what a writer makes before its file has its name), renames that entry
// to "taken" and puts one of theirs at its name: a link, a file or a folder of theirs. Then it says
// so on a pipe, and the writer's seam waits for that word before it moves its new file to its name:
// the race falls the worst way for the writer every time, by events, never by timing. The racer
// takes the user's id and group and no other groups, as answerAs does.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

namespace nuvrel::testsupport {

class FolderRacer {
 public:
  enum class Plant { Link, File, Folder };

  FolderRacer(uid_t uid, const std::filesystem::path& folder, Plant plant) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(acted_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(acted_[0]);
      ::close(stop_[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      race(folder, plant, ready[1]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(acted_[1]);
    acted_[1] = -1;
    ::close(stop_[0]);
    stop_[0] = -1;
    char said[128] = "";
    const ssize_t n = pid_ > 0 ? ::read(ready[0], said, sizeof said) : 0;
    started_ = n == 1 && said[0] == 'y';
    if (!started_) why_ = n > 0 ? std::string(said, std::size_t(n)) : "the racer could not be started";
    ::close(ready[0]);
  }
  ~FolderRacer() {
    if (stop_[1] >= 0) ::close(stop_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (acted_[0] >= 0) ::close(acted_[0]);
  }
  FolderRacer(const FolderRacer&) = delete;
  FolderRacer& operator=(const FolderRacer&) = delete;

  // Whether the racer watches the folder; why not, when it does not.
  bool started() const { return started_; }
  const std::string& whyNot() const { return why_; }

  // Waits until the racer has acted on the first hidden entry (or ended); what it did: "put" when
  // its entry took that name, else why not. For the writer's seam, in whatever process it runs.
  std::string waitForAct() const {
    char word[128];
    const ssize_t n = ::read(acted_[0], word, sizeof word);
    return n > 0 ? std::string(word, std::size_t(n)) : std::string("the racer ended without acting");
  }

 private:
  static void say(int fd, const std::string& word) {
    [[maybe_unused]] const ssize_t n = ::write(fd, word.data(), word.size());
  }

  static std::string plantAt(int folderFd, const char* name, Plant plant) {
    int made = -1;
    if (plant == Plant::Link) {
      made = ::symlinkat("their-target", folderFd, name);
    } else if (plant == Plant::Folder) {
      made = ::mkdirat(folderFd, name, 0777);
    } else {
      made = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (made >= 0) {
        say(made, "theirs");
        ::close(made);
        made = 0;
      }
    }
    return made == 0 ? "put" : std::string("not put: ") + std::strerror(errno);
  }

  void race(const std::filesystem::path& folder, Plant plant, int ready) {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const bool watching = folderFd >= 0 && watch >= 0 &&
                          ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    say(ready, watching ? std::string("y")
                        : "uid " + std::to_string(::getuid()) + " can't watch " + folder.string() + ": " +
                              std::strerror(errno));
    ::close(ready);
    if (!watching) return;
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (bool acted = false;;) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t length = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (acted || event->len == 0 || event->name[0] != '.') continue;
        acted = true;
        const std::string outcome = ::renameat(folderFd, event->name, folderFd, "taken") == 0
                                        ? plantAt(folderFd, event->name, plant)
                                        : std::string("not renamed: ") + std::strerror(errno);
        say(acted_[1], outcome);
      }
    }
  }

  pid_t pid_ = -1;
  std::string why_;
  int acted_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  bool started_ = false;
};

}  // namespace nuvrel::testsupport
