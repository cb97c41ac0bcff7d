#include "engine/model/FileReplace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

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

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a temporary file's name "<file>.tmp-<pid>-<n>"; 0 when the name is not one.
pid_t tempFileOwner(std::string_view name) {
  const std::size_t at = name.find(".tmp-");
  if (at == std::string_view::npos || at == 0) return 0;
  const std::string_view rest = name.substr(at + 5);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) ||
      !allDigits(rest.substr(dash + 1)) || dash > 9)
    return 0;
  return pid_t(std::stol(std::string(rest.substr(0, dash))));
}

// A replacement takes milliseconds: a temporary file this old was left by a writer that died,
// even when its process id has been given to another process since.
constexpr auto kTempFileAge = std::chrono::hours(1);

}  // namespace

int openOwnFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // Not blocking: a pipe in the file's place would otherwise hold the open until someone reads.
  const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  int problem = 0;
  if (::fstat(fd, &st) != 0)
    problem = errno;
  else if (!S_ISREG(st.st_mode))
    problem = EINVAL;
  else if (st.st_uid != ::geteuid())
    problem = EPERM;
  else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0)
    problem = errno;
  else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    problem = errno;
  if (problem == 0) return fd;
  ::close(fd);
  errno = problem;
  return -1;
}

bool isLeftoverTempFile(int dirFd, std::string_view name) {
  const pid_t owner = tempFileOwner(name);
  if (owner <= 0) return false;
  if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) return true;
  struct stat st;
  if (::fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified > kTempFileAge;
}

void removeLeftoverTempFiles(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  const std::string prefix = path.filename().string() + ".tmp-";
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (std::string name = it->path().filename().string(); name.starts_with(prefix)) names.push_back(name);
  for (const std::string& name : names)
    if (isLeftoverTempFile(dirFd, name)) ::unlinkat(dirFd, name.c_str(), 0);
  ::close(dirFd);
}

bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  const auto fail = [&](int code, const std::string& sentence) {
    setError(error, sentence);
    errno = code;
    return false;
  };
  // A device, a pipe or a socket in the file's place is a name that means something else: it is
  // left alone rather than swapped for a file. A folder is left to the rename, which refuses it.
  struct stat old;
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode) && !S_ISDIR(old.st_mode))
    return fail(EINVAL, path.string() + " is neither a file nor a link, so it was not replaced.");
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return fail(errno, "Could not create a temporary file beside " + path.string() + ": " +
                           std::strerror(errno) + ".");
  // A file the user kept private stays so: the new one takes its mode before any byte is in it.
  const bool ownFile = exists && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
  const bool written =
      (!ownFile || ::fchmod(fd, old.st_mode & 0777) == 0) && writeAll(fd, bytes) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int code = written ? errno : writeErrno;
    ::unlink(temp.c_str());
    return fail(code, "Could not write " + path.string() + ": " + std::strerror(code) + ".");
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(code, "Could not replace " + path.string() + ": " + std::strerror(code) + ".");
  }
  if (!syncFolder(path.parent_path().empty() ? "." : path.parent_path()))
    return fail(errno, "Could not flush the folder of " + path.string() + ": " + std::strerror(errno) + ".");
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
  const int fd =
      links == LinkRule::OwnFileOnly
          ? openOwnFile(path, O_RDONLY)
          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == LinkRule::Refuse ? O_NOFOLLOW : 0));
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
