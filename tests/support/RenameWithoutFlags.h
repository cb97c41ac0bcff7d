#pragma once

// A file system without the rename flags for the writers under test: while
// nuvrel::testing::g_renameFlagsRefused is set, renameat2 with any flag fails with EINVAL, as it
// does on a file system that takes none of them (some network and FUSE file systems); while
// g_secondNamesRefused is set, linkat fails with EPERM as well, as on one that keeps no second
// names. Everything else goes on to the C library. Include it in one file of a test program: it
// takes the place of the C library's functions in the whole program.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

namespace nuvrel::testing {
std::atomic<bool> g_renameFlagsRefused{false};
std::atomic<bool> g_secondNamesRefused{false};
}  // namespace nuvrel::testing

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto next = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
  if (flags != 0 && nuvrel::testing::g_renameFlagsRefused) {
    errno = EINVAL;
    return -1;
  }
  return next(fromFd, from, toFd, to, flags);
}

extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const auto next = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
  if (nuvrel::testing::g_secondNamesRefused) {
    errno = EPERM;
    return -1;
  }
  return next(fromFd, from, toFd, to, flags);
}
