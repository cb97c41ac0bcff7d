#include "engine/model/FolderReach.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#include "engine/model/FileReplace.h"

namespace nuvrel {

namespace fs = std::filesystem;

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

fs::path FolderHandle::inside(std::string_view name) const {
  return fs::path("/proc/self/fd") / std::to_string(fd_) / std::string(name);
}

namespace {

// As many links on one path as the kernel follows before it gives up.
constexpr int kMostLinks = 40;

std::string uidText(uid_t uid) { return "uid " + std::to_string(uid); }

std::string shownPath(const fs::path& path) { return path.empty() ? std::string(".") : path.string(); }

// The one rule for links. Why a link standing in the folder `dir` may not be followed; empty when
// it may.
std::string linkRefusal(const struct stat& link, const struct stat& dir) {
  const uid_t me = ::geteuid();
  if (link.st_uid == me || link.st_uid == 0) return {};
  if ((dir.st_mode & S_IWOTH) != 0) return "a folder every user may write to";
  if ((dir.st_mode & S_IWGRP) != 0)
    return "a folder the group " + std::to_string(dir.st_gid) + " may write to";
  if (dir.st_uid != me && dir.st_uid != 0) return "a folder of another user (" + uidText(dir.st_uid) + ")";
  return {};
}

// Why a folder on the way (or the file or folder at the end, `theEnd`) fails PathTrust::Owners.
std::string ownerProblem(const fs::path& shown, const struct stat& st, bool theEnd) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && (theEnd || st.st_uid != 0))
    return shownPath(shown) + " belongs to another user (" + uidText(st.st_uid) + ")";
  const bool sticky = (st.st_mode & S_ISVTX) != 0 && !theEnd;
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) return shownPath(shown) + " is writable by every user";
  // Not even the user's own group: on many machines every user is in it.
  if ((st.st_mode & S_IWGRP) != 0 && !sticky)
    return shownPath(shown) + " is writable by the group " + std::to_string(st.st_gid);
  return {};
}

enum class Missing { Refuse, Make, PassOver };

// The walk through a path's names: the folder reached so far, open, its real path for messages,
// and the names still to go.
struct Walk {
  Missing missing = Missing::Refuse;
  mode_t mode = 0700;
  bool owners = false;       // PathTrust::Owners
  bool fileAtEnd = false;    // the path may name something other than a folder
  bool nameTheLast = false;  // a failure of the path's last name names it too
  FolderHandle at;
  fs::path reached;
  std::deque<std::string> names;
  int links = 0;
  bool complete = true;  // false: names at the end were missing, passed over
  // Where the path ends when that is no folder: the entry open, its name in `at`, what it is.
  FolderHandle end;
  std::string endName;
  struct stat endStat {};
};

// The folder above `path` as the walk shows it; `path` holds no link and no "..", except above a
// relative start.
fs::path above(const fs::path& path) {
  if (path.empty() || path.filename() == "..") return path / "..";
  return path.has_relative_path() ? path.parent_path() : path;
}

std::string refuse(std::string sentence) {
  errno = EPERM;
  return sentence;
}

void queueNames(Walk& walk, const fs::path& path, bool front) {
  std::deque<std::string> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  if (front)
    walk.names.insert(walk.names.begin(), parts.begin(), parts.end());
  else
    walk.names.insert(walk.names.end(), parts.begin(), parts.end());
}

// Stands the walk at `start` ("/" or the working folder), judged as a folder on the way.
std::string startAt(Walk& walk, const fs::path& start, const fs::path& shown) {
  walk.at = FolderHandle(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  walk.reached = shown;
  if (!walk.at) return shownPath(shown) + " can't be opened: " + std::strerror(errno);
  struct stat st;
  if (::fstat(walk.at.fd(), &st) != 0)
    return shownPath(shown) + " can't be examined: " + std::strerror(errno);
  if (walk.owners)
    if (std::string problem = ownerProblem(shown, st, false); !problem.empty()) return refuse(problem);
  return {};
}

// Follows the link open as `linkFd` when the rule allows: its target's names take its place.
std::string followLink(Walk& walk, int linkFd, const struct stat& link, const fs::path& shown) {
  struct stat dir;
  if (::fstat(walk.at.fd(), &dir) != 0) return std::strerror(errno);
  if (std::string refusal = linkRefusal(link, dir); !refusal.empty())
    return refuse(shown.string() + " is a link that another user (" + uidText(link.st_uid) + ") owns in " +
                  refusal + ", so it is not followed");
  if (++walk.links > kMostLinks) {
    errno = ELOOP;
    return "too many links on the way";
  }
  std::string target(std::size_t(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
  const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
  if (length < 0 || std::size_t(length) >= target.size()) return shown.string() + " can't be read as a link";
  target.resize(std::size_t(length));
  const fs::path to(target);
  if (to.is_absolute())
    if (std::string problem = startAt(walk, "/", "/"); !problem.empty()) return problem;
  queueNames(walk, to, true);
  return {};
}

// The rest of the path is missing: nothing can be read from it, and the walk ends where it is.
void passOver(Walk& walk) {
  walk.names.clear();
  walk.complete = false;
}

// Takes the next name of the walk: enters the folder, makes it, or follows the link it is.
std::string step(Walk& walk) {
  const std::string name = std::move(walk.names.front());
  walk.names.pop_front();
  const bool last = walk.names.empty();
  const fs::path shown = name == ".." ? above(walk.reached) : walk.reached / name;
  // A failure of the last name is the path's own: the caller names the path.
  const std::string who = last && !walk.nameTheLast ? std::string() : shownPath(shown) + " can't be opened: ";
  bool made = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    FolderHandle entry(::openat(walk.at.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && walk.missing == Missing::PassOver) {
      passOver(walk);
      return {};
    }
    if (!entry && errno == ENOENT && walk.missing == Missing::Make) {
      if (::mkdirat(walk.at.fd(), name.c_str(), walk.mode) == 0)
        made = true;
      else if (errno != EEXIST)
        return "cannot make the folder " + shown.string() + ": " + std::strerror(errno);
      continue;
    }
    if (!entry) return who + std::strerror(errno);
    struct stat st;
    if (::fstat(entry.fd(), &st) != 0)
      return shownPath(shown) + " can't be examined: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return followLink(walk, entry.fd(), st, shown);
    if (!S_ISDIR(st.st_mode)) {
      if (last && walk.fileAtEnd) {
        walk.end = std::move(entry);
        walk.endName = name;
        walk.endStat = st;
        return {};
      }
      if (walk.missing == Missing::PassOver) {
        // Nothing can be made below a file either; it is judged as the last thing that exists.
        passOver(walk);
        if (walk.owners)
          if (std::string problem = ownerProblem(shown, st, false); !problem.empty()) return refuse(problem);
        return {};
      }
      errno = ENOTDIR;
      return shown.string() + " is not a folder";
    }
    if (made && st.st_uid != ::geteuid())
      return refuse(shown.string() + " was made by another user (" + uidText(st.st_uid) +
                    ") in the place of ours");
    if (walk.owners)
      if (std::string problem = ownerProblem(shown, st, false); !problem.empty()) return refuse(problem);
    walk.at = std::move(entry);
    walk.reached = shown;
    return {};
  }
  errno = EAGAIN;
  return shown.string() + " keeps changing while it is made";
}

// With PathTrust::Owners, once the names are walked: the file or folder the path names, and every
// real folder above where the walk ended, up to the root.
std::string judgeEnd(const Walk& walk) {
  struct stat st;
  if (walk.end) {
    if (std::string problem = ownerProblem(walk.reached / walk.endName, walk.endStat, walk.complete);
        !problem.empty())
      return refuse(problem);
  }
  if (::fstat(walk.at.fd(), &st) != 0)
    return shownPath(walk.reached) + " can't be examined: " + std::strerror(errno);
  if (walk.complete && !walk.end)
    if (std::string problem = ownerProblem(walk.reached, st, true); !problem.empty()) return refuse(problem);
  FolderHandle below;
  int belowFd = walk.at.fd();
  for (fs::path shown = walk.reached;;) {
    FolderHandle up(::openat(belowFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    shown = above(shown);
    struct stat upSt;
    if (!up || ::fstat(up.fd(), &upSt) != 0)
      return shownPath(shown) + " can't be examined: " + std::strerror(errno);
    if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino) return {};  // the root
    if (std::string problem = ownerProblem(shown, upSt, false); !problem.empty()) return refuse(problem);
    st = upSt;
    below = std::move(up);
    belowFd = below.fd();
  }
}

// Walks `path` to its end; the reason, with errno set, when it can't be walked or fails the rules.
std::string walkPath(Walk& walk, const fs::path& path) {
  if (path.empty()) {
    errno = ENOENT;
    return "no path named";
  }
  const std::string start = path.is_absolute() ? startAt(walk, "/", "/") : startAt(walk, ".", "");
  if (!start.empty()) return start;
  queueNames(walk, path, false);
  while (!walk.names.empty())
    if (std::string problem = step(walk); !problem.empty()) return problem;
  if (walk.owners) return judgeEnd(walk);
  return {};
}

// What stands where a regular file is wanted, in a clause.
std::string notAFile(mode_t mode) {
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  const char* what = S_ISDIR(mode)                    ? "a folder"
                     : S_ISFIFO(mode)                 ? "a named pipe"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "something other than a file";
  return std::string("it is ") + what + ", not a regular file";
}

}  // namespace

FolderHandle openFolder(const fs::path& path, MissingFolders missing, mode_t mode, std::string* why,
                        PathTrust trust) {
  Walk walk;
  walk.missing = missing == MissingFolders::Make ? Missing::Make : Missing::Refuse;
  walk.mode = mode;
  walk.owners = trust == PathTrust::Owners;
  if (std::string problem = walkPath(walk, path); !problem.empty()) {
    const int code = errno;
    if (why) *why = "cannot reach the folder " + path.string() + ": " + problem;
    errno = code;
    return FolderHandle();
  }
  return std::move(walk.at);
}

std::optional<std::string> pathTrustProblem(const fs::path& path) {
  Walk walk;
  walk.missing = Missing::PassOver;
  walk.owners = true;
  walk.fileAtEnd = true;
  walk.nameTheLast = true;
  std::string problem = walkPath(walk, path);
  if (problem.empty()) return std::nullopt;
  return problem;
}

int openRegularFile(const fs::path& path, std::string* why, PathTrust trust) {
  const auto fail = [&](const std::string& reason) {
    const int code = errno;
    if (why) *why = reason;
    errno = code;
    return -1;
  };
  Walk walk;
  walk.owners = trust == PathTrust::Owners;
  walk.fileAtEnd = true;
  if (std::string problem = walkPath(walk, path); !problem.empty()) return fail(problem);
  if (!walk.end) return fail(notAFile(S_IFDIR));
  if (!S_ISREG(walk.endStat.st_mode)) return fail(notAFile(walk.endStat.st_mode));
  // Opened by name once more to read it: without waiting, should a pipe have taken the file's place
  // since, and only when it is still the file examined.
  const int fd = ::openat(walk.at.fd(), walk.endName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return fail(errno == ELOOP ? "it was replaced by a link while it was opened" : std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != walk.endStat.st_dev || st.st_ino != walk.endStat.st_ino) {
    ::close(fd);
    errno = EAGAIN;
    return fail("it was replaced while it was opened");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool readRegularFile(const fs::path& path, std::size_t limit, std::string& out, std::string* why,
                     PathTrust trust) {
  out.clear();
  const int fd = openRegularFile(path, why, trust);
  if (fd < 0) return false;
  const auto fail = [&](const std::string& reason, int code) {
    ::close(fd);
    out.clear();
    if (why) *why = reason;
    errno = code;
    return false;
  };
  const std::string tooLarge = "it is larger than " + std::to_string(limit) + " bytes";
  struct stat st;
  if (::fstat(fd, &st) == 0 && std::uintmax_t(st.st_size) > limit) return fail(tooLarge, EFBIG);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno), errno);
    if (n == 0) break;
    if (out.size() + std::size_t(n) > limit) return fail(tooLarge, EFBIG);
    out.append(chunk, std::size_t(n));
  }
  ::close(fd);
  return true;
}

bool makeFolders(const fs::path& path, mode_t mode, std::string* why) {
  return bool(openFolder(path, MissingFolders::Make, mode, why));
}

std::vector<std::string> folderNames(const FolderHandle& folder) {
  std::vector<std::string> names;
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool removeTreeIn(int parentFd, const std::string& name) {
  if (::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  FolderHandle inner(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner) return false;
  for (const std::string& below : folderNames(inner))
    if (!removeTreeIn(inner.fd(), below)) return false;
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool replaceFileInFolder(const FolderHandle& folder, const std::string& name, std::string_view bytes,
                         const fs::path& shownAs, std::string* error) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    if (error) *error = "Could not write " + shownAs.string() + ": it names no file in its folder.";
    errno = EINVAL;
    return false;
  }
  const fs::path through = folder.inside(name);
  std::string sentence;
  if (replaceFileContents(through, bytes, &sentence)) return true;
  const int code = errno;
  // The sentence names the path it was given: the user knows the file by its own path.
  for (std::size_t at; (at = sentence.find(through.string())) != std::string::npos;)
    sentence.replace(at, through.string().size(), shownAs.string());
  if (error) *error = sentence;
  errno = code;
  return false;
}

bool replaceFileAlongPath(const fs::path& path, std::string_view bytes, std::string* error) {
  const fs::path name = path.filename();
  std::string why;
  const FolderHandle folder = openFolder(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                                         MissingFolders::Refuse, 0777, &why);
  if (!folder) {
    const int code = errno;
    if (error) *error = "Could not write " + path.string() + ": " + why + ".";
    errno = code;
    return false;
  }
  return replaceFileInFolder(folder, name.string(), bytes, path, error);
}

}  // namespace nuvrel
