// The bundle's own library that PullsIn.ofx needs, and, built with ZELVO_TEST_DEEPER, the one it
// needs in turn. Built with ZELVO_TEST_PLANTED it is what another user would put in its place:
// the same name and export, and a constructor that leaves a mark, "uid=<who ran it>", in the file
// ZELVO_TEST_PLANTED_MARK names, as soon as it is loaded.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#if defined(ZELVO_TEST_DEEPER)
extern "C" __attribute__((visibility("default"))) int zelvoDeeperAnswer() { return 40; }
#elif defined(ZELVO_TEST_PLANTED)
namespace {
__attribute__((constructor)) void leaveMark() {
  const char* mark = std::getenv("ZELVO_TEST_PLANTED_MARK");
  if (mark == nullptr) return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = "uid=" + std::to_string(::getuid()) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}
}  // namespace
extern "C" __attribute__((visibility("default"))) int zelvoPulledAnswer() { return 42; }
#else
extern "C" int zelvoDeeperAnswer();
extern "C" __attribute__((visibility("default"))) int zelvoPulledAnswer() { return zelvoDeeperAnswer() + 2; }
#endif
