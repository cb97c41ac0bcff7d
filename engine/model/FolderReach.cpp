#include "engine/model/FolderReach.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Why a link standing in the folder `dir` may not be followed; empty when it may.
std::string linkRefusal(const struct stat& link, const struct stat& dir) {
  const uid_t me = ::geteuid();
  if (link.st_uid == me || link.st_uid == 0) return {};
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0;
  if (shared) return "a folder every user may write to";
  if (dir.st_uid != me && dir.st_uid != 0) return "a folder of another user (" + uidText(dir.st_uid) + ")";
  return {};
}

// The walk through a path's names: the folder reached so far, open, and the names still to go.
struct Walk {
  FolderHandle at;
  fs::path reached;
  std::deque<std::string> names;
  int links = 0;
};

void queueNames(Walk& walk, const fs::path& path, bool front) {
  std::deque<std::string> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  if (front)
    walk.names.insert(walk.names.begin(), parts.begin(), parts.end());
  else
    walk.names.insert(walk.names.end(), parts.begin(), parts.end());
}

bool restartAt(Walk& walk, const fs::path& start) {
  walk.at = FolderHandle(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  walk.reached = start;
  return bool(walk.at);
}

// Follows the link open as `linkFd` when the rule allows: its target's names take its place.
std::string followLink(Walk& walk, int linkFd, const struct stat& link, const fs::path& shown) {
  struct stat dir;
  if (::fstat(walk.at.fd(), &dir) != 0) return std::strerror(errno);
  if (std::string refusal = linkRefusal(link, dir); !refusal.empty()) {
    errno = EACCES;
    return shown.string() + " is a link that another user (" + uidText(link.st_uid) + ") owns in " + refusal +
           ", so it is not followed";
  }
  if (++walk.links > kMostLinks) {
    errno = ELOOP;
    return "too many links on the way";
  }
  std::string target(std::size_t(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
  const ssize_t length = ::readlinkat(linkFd, "", target.data(), target.size());
  if (length < 0 || std::size_t(length) >= target.size()) return shown.string() + " can't be read as a link";
  target.resize(std::size_t(length));
  const fs::path to(target);
  if (to.is_absolute() && !restartAt(walk, "/"))
    return std::string("/ can't be opened: ") + std::strerror(errno);
  queueNames(walk, to, true);
  return {};
}

// Takes the next name of the walk: enters the folder, makes it, or follows the link it is.
std::string step(Walk& walk, MissingFolders missing, mode_t mode) {
  const std::string name = std::move(walk.names.front());
  walk.names.pop_front();
  const fs::path shown = walk.reached / name;
  bool made = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    FolderHandle entry(::openat(walk.at.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && missing == MissingFolders::Make) {
      if (::mkdirat(walk.at.fd(), name.c_str(), mode) == 0)
        made = true;
      else if (errno != EEXIST)
        return "cannot make the folder " + shown.string() + ": " + std::strerror(errno);
      continue;
    }
    if (!entry) return shown.string() + " can't be opened: " + std::strerror(errno);
    struct stat st;
    if (::fstat(entry.fd(), &st) != 0) return shown.string() + " can't be examined: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return followLink(walk, entry.fd(), st, shown);
    errno = S_ISDIR(st.st_mode) ? EEXIST : ENOTDIR;
    if (!S_ISDIR(st.st_mode)) return shown.string() + " is not a folder";
    if (made && st.st_uid != ::geteuid())
      return shown.string() + " was made by another user (" + uidText(st.st_uid) + ") in the place of ours";
    walk.at = std::move(entry);
    walk.reached = name == ".." ? walk.reached.parent_path() : shown;
    return {};
  }
  errno = EAGAIN;
  return shown.string() + " keeps changing while it is made";
}

}  // namespace

FolderHandle openFolder(const fs::path& path, MissingFolders missing, mode_t mode, std::string* why) {
  const auto fail = [&](const std::string& reason) {
    const int code = errno;
    if (why) *why = "cannot reach the folder " + path.string() + ": " + reason;
    errno = code;
    return FolderHandle();
  };
  if (path.empty()) return fail("no folder named");
  Walk walk;
  if (!restartAt(walk, path.is_absolute() ? fs::path("/") : fs::path(".")))
    return fail(std::string("the starting folder can't be opened: ") + std::strerror(errno));
  if (!path.is_absolute()) walk.reached.clear();
  queueNames(walk, path, false);
  while (!walk.names.empty())
    if (std::string problem = step(walk, missing, mode); !problem.empty()) return fail(problem);
  return std::move(walk.at);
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
