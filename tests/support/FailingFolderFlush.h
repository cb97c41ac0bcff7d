#pragma once

// A failing disk for the writers under test: while nuvrel::testing::g_folderFlushFails is set,
// flushing a folder (fsync on a folder's descriptor) fails with EIO, as a disk's I/O error makes
// it fail; every other fsync goes on to the C library. Include it in one file of a test program:
// it takes the place of the C library's fsync in the whole program.

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace nuvrel::testing {
std::atomic<bool> g_folderFlushFails{false};
}  // namespace nuvrel::testing

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  if (nuvrel::testing::g_folderFlushFails && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}
