#pragma once

#include <string>
#include <string_view>
#include <utility>

// File-system steps of installing and removing engine folders, done relative to open folders so
// that a link placed anywhere along the way is never followed.
namespace nuvrel {

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_;
};

// Opens a folder below `parentFd` for the *at calls, refusing a link in its place.
int openFolderAt(int parentFd, const std::string& name);

// Removes the entry `name` of the folder `parentFd` with everything below it; a link is removed
// itself, never its target. True when the entry is gone (also when it never existed); otherwise
// errno tells why.
bool removeTreeAt(int parentFd, const std::string& name);

// Creates the file `path` (a relative name with "/" between folders) below `rootFd`, making the
// folders it needs, and flushes it to the disk. The file must not exist yet, and no link is
// followed on the way: an archive cannot write through a link, nor one entry over another.
bool createFileAt(int rootFd, std::string_view path, std::string_view bytes);

// Flushes the open folder `fd` and every folder below it to the disk, so that the entries made
// in them outlast a power cut. Files are not flushed here: createFileAt flushed them.
bool syncTreeAt(int fd);

}  // namespace nuvrel
