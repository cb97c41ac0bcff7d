#include "engine/model/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace nuvrel {

namespace {

std::atomic<unsigned> g_tempCounter{0};

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

}  // namespace

bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    setError(error,
             "Could not create a temporary file beside " + path.string() + ": " + std::strerror(errno) + ".");
    return false;
  }
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temp.c_str());
    setError(error,
             "Could not write " + path.string() + ": " + std::strerror(written ? errno : savedErrno) + ".");
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    setError(error, "Could not replace " + path.string() + ": " + std::strerror(renameErrno) + ".");
    return false;
  }
  if (!syncFolder(path.parent_path().empty() ? "." : path.parent_path())) {
    setError(error, "Could not flush the folder of " + path.string() + ": " + std::strerror(errno) + ".");
    return false;
  }
  return true;
}

bool syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
  return synced;
}

bool readFileLimited(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* error, LinkRule links) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == LinkRule::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    setError(error, "Could not open " + path.string() + ": " + std::strerror(errno) + ".");
    return false;
  }
  char chunk[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, "Could not read " + path.string() + ": " + std::strerror(errno) + ".");
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.size() + std::size_t(n) > limit) {
      setError(error, path.string() + " is larger than " + std::to_string(limit) + " bytes.");
      ok = false;
      break;
    }
    out.append(chunk, std::size_t(n));
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace nuvrel
