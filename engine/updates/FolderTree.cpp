#include "engine/updates/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nuvrel {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// The names in the open folder `fd`, without "." and ".."; false with errno when it can't be read.
bool namesIn(int fd, std::vector<std::string>& names) {
  const int listFd = ::dup(fd);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return false;
  }
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int listErrno = errno;
  ::closedir(dir);
  errno = listErrno;
  return listErrno == 0;
}

// Empties the open folder `fd`; the caller then removes the folder itself.
bool emptyFolder(int fd) {
  std::vector<std::string> names;
  if (!namesIn(fd, names)) return false;
  for (const std::string& name : names)
    if (!removeTreeAt(fd, name)) return false;
  return true;
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int openFolderAt(int parentFd, const std::string& name) {
  return ::openat(parentFd, name.c_str(), kFolderFlags);
}

bool removeTreeAt(int parentFd, const std::string& name) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT;
  {
    // O_NOFOLLOW: a folder swapped for a link after the look above is not entered.
    UniqueFd fd(openFolderAt(parentFd, name));
    if (fd.get() < 0) return errno == ENOENT;
    if (!emptyFolder(fd.get())) return false;
  }
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool createFileAt(int rootFd, std::string_view path, std::string_view bytes) {
  UniqueFd folder(::dup(rootFd));
  if (folder.get() < 0) return false;
  for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
    const std::string part(path.substr(0, slash));
    // An existing folder is fine (an earlier entry made it); whatever else is there fails the open.
    ::mkdirat(folder.get(), part.c_str(), 0755);
    UniqueFd next(openFolderAt(folder.get(), part));
    if (next.get() < 0) return false;
    folder.reset(next.release());
  }
  const std::string leaf(path);
  // The archive's own mode bits are ignored: every entry becomes a plain file.
  UniqueFd file(
      ::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return false;
  return writeAll(file.get(), bytes) && ::fsync(file.get()) == 0 && ::close(file.release()) == 0;
}

bool syncTreeAt(int fd) {
  std::vector<std::string> names;
  if (!namesIn(fd, names)) return false;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) continue;
    UniqueFd below(openFolderAt(fd, name));
    if (below.get() < 0 || !syncTreeAt(below.get())) return false;
  }
  return ::fsync(fd) == 0;
}

}  // namespace nuvrel
