#include "engine/model/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace nuvrel {

namespace {

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

bool allOf(std::string_view text, bool (*pick)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pick);
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kRandomDigits = 16;

// A temporary file's name is "<file>.tmp-" and sixteen random hex digits, so that nobody can
// place anything at it ahead of the writer. Earlier versions wrote "<file>.tmp-<pid>-<n>".
std::string randomSuffix() {
  std::uint64_t bits = 0;
  ssize_t got = -1;
  do got = ::getrandom(&bits, sizeof bits, 0);
  while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof bits))
    bits = (std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// The process id in a name of the earlier form "<file>.tmp-<pid>-<n>"; 0 when it is not one.
pid_t pidOfOldTempName(std::string_view suffix) {
  const std::size_t dash = suffix.find('-');
  if (dash == std::string_view::npos || dash > 9 || !allOf(suffix.substr(0, dash), isDigit) ||
      !allOf(suffix.substr(dash + 1), isDigit))
    return 0;
  return pid_t(std::stol(std::string(suffix.substr(0, dash))));
}

// What follows ".tmp-" in a name of a temporary file of ours; empty when the name is not one. A
// name of the earlier form counts only where `earlierFor` says it may: digits after ".tmp-" are
// common enough in names people give their own files ("notes.tmp-2024-01").
std::string_view tempSuffix(std::string_view name, const std::function<bool(std::string_view)>& earlierFor) {
  const std::size_t at = name.rfind(kTempMark);
  if (at == std::string_view::npos || at == 0) return {};
  const std::string_view suffix = name.substr(at + kTempMark.size());
  if (suffix.size() == kRandomDigits && allOf(suffix, isLowerHex)) return suffix;
  return pidOfOldTempName(suffix) > 0 && earlierFor(name.substr(0, at)) ? suffix : std::string_view();
}

// A replacement takes milliseconds: a temporary file this old was left by a writer that died. Only
// asked where the writer's lock tells nothing: the file system keeps no locks, or the file was
// named by an earlier version, which took none, after its process id.
constexpr auto kTempFileAge = std::chrono::hours(1);

bool olderThanAnyWrite(const struct stat& st) {
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified > kTempFileAge;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dirFd` is still the file open as `fd`.
bool stillNamed(int dirFd, const std::string& name, int fd) {
  struct stat byName, open;
  return ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         sameFile(byName, open);
}

// Opens `name` in `dirFd` when it is a regular file of this user's: never through a link, never
// waiting on a pipe, never a file of anyone else's.
int openOwnTempFile(int dirFd, const std::string& name, const struct stat& byName) {
  if (!S_ISREG(byName.st_mode) || byName.st_uid != ::geteuid()) return -1;
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name.c_str(), O_WRONLY | flags);
  if (fd < 0) return -1;
  struct stat open;
  if (::fstat(fd, &open) != 0 || !sameFile(open, byName)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the writer of the temporary file open as `fd` is gone. A writer holds the file's lock
// from just after making it until it has been renamed, and the kernel lets go of a lock when its
// process dies however it dies: a lock this process can take is nobody's.
bool writerGone(int fd, std::string_view suffix, const struct stat& st) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK && olderThanAnyWrite(st);
  const pid_t pid = pidOfOldTempName(suffix);
  if (pid <= 0) return true;
  const bool processGone = pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
  return processGone || olderThanAnyWrite(st);
}

// Removes `name` from `dirFd` when it is a temporary file of this user's whose writer is gone;
// true when it was removed. The lock is held while the name is removed, so that a writer that made
// the file a moment ago and has not yet taken its lock finds its file gone and makes another.
bool removeIfLeftover(int dirFd, const std::string& name, std::string_view suffix) {
  struct stat byName;
  if (suffix.empty() || ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const int fd = openOwnTempFile(dirFd, name, byName);
  if (fd < 0) return false;
  const bool removed = writerGone(fd, suffix, byName) && stillNamed(dirFd, name, fd) &&
                       ::unlinkat(dirFd, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

// In a folder of the program's own every name of the earlier form is one of ours; where the user
// keeps files only the names of the earlier form beside the file being written are.
void removeLeftoversIn(int dirFd, const std::function<bool(std::string_view)>& earlierFor) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(list))
    if (!tempSuffix(entry->d_name, earlierFor).empty()) names.emplace_back(entry->d_name);
  ::closedir(list);
  for (const std::string& name : names) removeIfLeftover(dirFd, name, tempSuffix(name, earlierFor));
}

// The group a file made in `dirFd` gets: the folder's where it hands its group on, else ours.
gid_t newFileGroup(int dirFd) {
  struct stat folder;
  if (::fstat(dirFd, &folder) == 0 && (folder.st_mode & S_ISGID) != 0) return folder.st_gid;
  return ::getegid();
}

struct TempFile {
  int fd = -1;
  std::string name;
};

// Makes a temporary file beside `name` with `mode` from its first moment and takes its lock. A
// name is tried once: a file there already, or one that a cleaner took for a dead writer's before
// the lock was held, gives way to a fresh name.
TempFile makeTempFile(int dirFd, const std::string& name, mode_t mode) {
  TempFile temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = name + std::string(kTempMark) + randomSuffix();
    temp.fd = ::openat(dirFd, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temp.fd < 0) {
      if (errno == EEXIST) continue;
      return temp;
    }
    const bool locked = ::flock(temp.fd, LOCK_EX | LOCK_NB) == 0;
    const bool held = locked || errno != EWOULDBLOCK;  // no locks on this file system: none to hold
    if (held && stillNamed(dirFd, temp.name, temp.fd)) return temp;
    if (stillNamed(dirFd, temp.name, temp.fd)) ::unlinkat(dirFd, temp.name.c_str(), 0);
    ::close(temp.fd);
    temp.fd = -1;
  }
  errno = EEXIST;
  return temp;
}

// Gives the new file the old one's group, where the user may, and then its mode: the group's
// bits wait for the group, so that nobody outside it can open the file in between.
bool takeOwnFileMode(int fd, const struct stat& old) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  const mode_t wanted = old.st_mode & 0777;
  if (made.st_gid != old.st_gid) {
    if ((made.st_mode & 070) != 0 && ::fchmod(fd, made.st_mode & 0707) != 0) return false;
    if (::fchown(fd, uid_t(-1), old.st_gid) != 0 && errno != EPERM) return false;
    if (::fstat(fd, &made) != 0) return false;
  }
  // A group the user is not in can't be kept; then the file is not shared with another one.
  const mode_t mode = made.st_gid == old.st_gid ? wanted : wanted & 0707;
  return (made.st_mode & 0777) == mode || ::fchmod(fd, mode) == 0;
}

class FolderFd {
 public:
  explicit FolderFd(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool anyFile(std::string_view) { return true; }

std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

}  // namespace

int openOwnFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // Not blocking: a pipe in the file's place would otherwise hold the open until someone reads.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  int problem = 0;
  if (::fstat(fd, &st) != 0)
    problem = errno;
  else if (!S_ISREG(st.st_mode))
    problem = EINVAL;
  else if (st.st_uid != ::geteuid())
    problem = EPERM;
  else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0)
    problem = errno;
  else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    problem = errno;
  if (problem == 0) return fd;
  ::close(fd);
  errno = problem;
  return -1;
}

bool removeLeftoverTempFile(int dirFd, std::string_view name) {
  const std::string_view suffix = tempSuffix(name, anyFile);
  return !suffix.empty() && removeIfLeftover(dirFd, std::string(name), suffix);
}

void removeLeftoverTempFiles(const std::filesystem::path& folder) {
  const FolderFd dir(folder);
  if (dir.get() >= 0) removeLeftoversIn(dir.get(), anyFile);
}

bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  const auto fail = [&](int code, const std::string& sentence) {
    setError(error, sentence);
    errno = code;
    return false;
  };
  const FolderFd dir(folderOf(path));
  const std::string name = path.filename().string();
  if (dir.get() < 0 || name.empty()) {
    const int code = dir.get() < 0 ? errno : EISDIR;
    return fail(
        code, "Could not create a temporary file beside " + path.string() + ": " + std::strerror(code) + ".");
  }
  // A device, a pipe or a socket in the file's place is a name that means something else: it is
  // left alone rather than swapped for a file. A folder is left to the rename, which refuses it.
  struct stat old;
  const bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode) && !S_ISDIR(old.st_mode))
    return fail(EINVAL, path.string() + " is neither a file nor a link, so it was not replaced.");
  removeLeftoversIn(dir.get(), [&](std::string_view file) { return file == name; });
  // A file the user kept private stays so from the new file's first moment: a reader who opens it
  // then would keep it open while the bytes go in. Anything else is made as a new file would be.
  const bool ownFile = exists && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
  mode_t mode = ownFile ? old.st_mode & 0777 : 0666;
  if (ownFile && old.st_gid != newFileGroup(dir.get())) mode &= 0707;
  const TempFile temp = makeTempFile(dir.get(), name, mode);
  if (temp.fd < 0)
    return fail(errno, "Could not create a temporary file beside " + path.string() + ": " +
                           std::strerror(errno) + ".");
  const bool written =
      (!ownFile || takeOwnFileMode(temp.fd, old)) && writeAll(temp.fd, bytes) && ::fsync(temp.fd) == 0;
  const int writeErrno = errno;
  if (!written) {
    ::unlinkat(dir.get(), temp.name.c_str(), 0);
    ::close(temp.fd);
    return fail(writeErrno, "Could not write " + path.string() + ": " + std::strerror(writeErrno) + ".");
  }
  // The lock is held until the file has its name: until then a cleaner must not take it for a
  // dead writer's.
  if (::renameat(dir.get(), temp.name.c_str(), dir.get(), name.c_str()) != 0) {
    const int code = errno;
    ::unlinkat(dir.get(), temp.name.c_str(), 0);
    ::close(temp.fd);
    return fail(code, "Could not replace " + path.string() + ": " + std::strerror(code) + ".");
  }
  ::close(temp.fd);  // its bytes are on the disk already
  if (::fsync(dir.get()) != 0)
    return fail(errno, "Could not flush the folder of " + path.string() + ": " + std::strerror(errno) + ".");
  return true;
}

bool syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
  return synced;
}

bool readFileLimited(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* error, LinkRule links) {
  out.clear();
  const int fd =
      links == LinkRule::OwnFileOnly
          ? openOwnFile(path, O_RDONLY)
          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == LinkRule::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    setError(error, "Could not open " + path.string() + ": " + std::strerror(errno) + ".");
    return false;
  }
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, "Could not read " + path.string() + ": " + std::strerror(errno) + ".");
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.size() + std::size_t(n) > limit) {
      setError(error, path.string() + " is larger than " + std::to_string(limit) + " bytes.");
      ok = false;
      break;
    }
    out.append(chunk, std::size_t(n));
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace nuvrel
