#include "engine/updates/FolderTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel {

int openFolderAt(int parentFd, const std::string& name) {
  return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool createFileAt(int rootFd, std::string_view path, std::string_view bytes) {
  UniqueFd folder(::dup(rootFd));
  if (folder.get() < 0) return false;
  for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
    const std::string part(path.substr(0, slash));
    // An existing folder is fine (an earlier entry made it); whatever else is there fails the open.
    ::mkdirat(folder.get(), part.c_str(), 0700);
    UniqueFd next(openFolderAt(folder.get(), part));
    if (next.get() < 0) return false;
    folder.reset(next.release());
  }
  const std::string leaf(path);
  // The archive's own mode bits are ignored: every entry becomes a plain file of the user's alone,
  // as everything the program keeps in its support folder is.
  UniqueFd file(
      ::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return false;
  return writeAll(file.get(), bytes) && ::fsync(file.get()) == 0 && ::close(file.release()) == 0;
}

bool syncTreeAt(int fd) {
  std::vector<std::string> names;
  if (!folderNames(fd, names)) return false;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) continue;
    const UniqueFd below(openFolderAt(fd, name));
    if (!below || !syncTreeAt(below.get())) return false;
  }
  return ::fsync(fd) == 0;
}

}  // namespace nuvrel
