#pragma once

// Which file stands at a name, so that a writer whose last step failed can tell whether its new
// file took the name: every replacing write puts a new file (a new inode) in the place of the old
// one, so a regular file other than the one before means the new file is there.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace nuvrel {

struct FileIdentity {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What stands at `path` (a link is not followed); nothing regular when nothing is there.
FileIdentity identityOf(const std::filesystem::path& path);
// What stands at `name` in the open folder `folderFd`.
FileIdentity identityIn(int folderFd, const std::string& name);

// A regular file other than `before` stands there now: a write put its new file in place.
inline bool newFileSince(const FileIdentity& before, const FileIdentity& now) {
  return now.regular && !(now == before);
}

}  // namespace nuvrel
