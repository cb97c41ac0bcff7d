/*
 * Boils an lstat or fstatat answer down to regularity, device and inode through one shared helper.
 */
#include "engine/trust/FileIdentity.h"

#include <fcntl.h>

namespace nuvrel {

namespace {

// Any failed call, not only a missing name, gives the default identity, which newFileSince never
// takes for a new file.
FileIdentity identityFrom(int result, const struct stat& st) {
  if (result != 0) return {};
  return {S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

}  // namespace

FileIdentity identityOf(const std::filesystem::path& path) {
  struct stat st {};
  return identityFrom(::lstat(path.c_str(), &st), st);
}

FileIdentity identityIn(int folderFd, const std::string& name) {
  struct stat st {};
  return identityFrom(::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
}

}  // namespace nuvrel
