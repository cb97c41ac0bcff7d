#include "engine/gpu/OpenClCache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/gpu/DriverShaderCache.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::gpu {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCacheVariable = "POCL_CACHE_DIR";
constexpr const char* kKeepVariable = "POCL_KERNEL_CACHE";
constexpr const char* kFolderName = "OpenCL Kernels";
// Where nothing can ever be made: the runtime then opens no device rather than write elsewhere.
constexpr const char* kNowhere = "/dev/null/Zelvo OpenCL Kernels";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool trusted(const fs::path& path) { return !path.empty() && !untrustedPathReason(path); }

// Why `folder` may not take compiled kernels, or nothing when it may once it exists. The folders
// missing on the way are made here, where the runtime would make them later with links followed:
// another user could make one first in a shared folder, or plant a link there, between any check
// and the runtime's own mkdir. The check after making finds such a folder, made by them or through
// their link.
std::optional<std::string> kernelFolderProblem(const fs::path& folder) {
  if (folder.empty()) return "no folder is named";
  if (std::optional<std::string> why = untrustedPathReason(folder)) return why;
  std::string why;
  if (!makeFolders(folder, &why)) return why;
  return untrustedPathReason(folder);
}

bool madeForKernels(const fs::path& folder) { return !kernelFolderProblem(folder); }

// What the user should be told of the choice: a folder they named that was not used, and why.
std::optional<std::string> g_note;

// The runtime's own folder when POCL_CACHE_DIR is not set. Without either variable it would take a
// fixed folder of the shared temporary folder, which another user can make first: none here.
fs::path runtimesOwnFolder() {
  if (const std::string cache = variable("XDG_CACHE_HOME"); !cache.empty()) return fs::path(cache) / "pocl";
  if (const std::string home = variable("HOME"); !home.empty()) return fs::path(home) / ".cache" / "pocl";
  return {};
}

// The temporary folders of this process alone are "Zelvo-OpenCL-" and six random letters. Each is
// locked for as long as its process lives: one that can be locked was left by a process that died
// (killed, say, before its exit handler ran), and goes at the next start of any program of ours,
// whichever folder that one then gives the runtime.
constexpr const char* kProcessPrefix = "Zelvo-OpenCL-";

void removeLeftProcessFolders(int tempFd) {
  std::vector<std::string> names;
  folderNames(tempFd, names);
  for (const std::string& name : names) {
    if (name.rfind(kProcessPrefix, 0) != 0) continue;
    // Only a real folder of the user's own, reached without a link.
    const UniqueFd left(::openat(tempFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!left || ::fstat(left.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::flock(left.get(), LOCK_EX | LOCK_NB) != 0) continue;
    removeTreeAt(tempFd, name);
  }
}

// Locks the new folder open as `fd` for the life of the process; false when another process's
// clean-up removed it before the lock was taken.
bool holdProcessFolder(int fd) {
  struct stat st;
  return ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// The folder of this process, held (locked) by the descriptor `fd` until the process ends, and
// the folder it is in, open, to remove it from at the end whatever its path leads to by then.
struct HeldFolder {
  fs::path path;
  int fd = -1;
  int parentFd = -1;
};

HeldFolder* g_held = nullptr;

// The runtime reads its folder once a process and keeps writing there for as long as the process
// lives, whatever becomes of the library that chose it: the folder and its lock must last as
// long. So a library (the engine, which its host may unload and load again) that made one stays
// loaded from then on; it would otherwise remove the folder under the runtime's feet when it is
// unloaded, and a new load would make and lock another, one more descriptor each time. The
// folder goes, and its descriptor is closed, when the process ends.
void stayForTheProcess() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&stayForTheProcess), &self) == 0 || self.dli_fname == nullptr) return;
  // The count this adds is never given back: with it the library is never unloaded.
  ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void removeHeldFolder() {
  if (g_held == nullptr) return;
  removeTreeAt(g_held->parentFd, g_held->path.filename().string());
  ::close(g_held->fd);
  ::close(g_held->parentFd);
  delete g_held;
  g_held = nullptr;
}

// Six letters nobody can know before the folder named with them exists.
std::string randomLetters() {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::random_device{}());
  std::string letters;
  for (const unsigned char byte : bytes) letters += kLetters[byte % (sizeof kLetters - 1)];
  return letters;
}

// Makes the folder `name` in the temporary folder open as `tempFd` and holds it; -1 when it was
// not made, or another process's clean-up removed it before it was held (a name to try again).
int makeAndHold(int tempFd, const std::string& name, bool& tryAgain) {
  tryAgain = false;
  if (::mkdirat(tempFd, name.c_str(), 0700) != 0) {
    tryAgain = errno == EEXIST;
    return -1;
  }
  atRaceMoment(RaceMoment::FolderMade, tempFd, name);
  // Kept open, and so locked, until the process ends.
  UniqueFd fd(::openat(tempFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  tryAgain = !fd || !holdProcessFolder(fd.get());
  return tryAgain ? -1 : fd.release();
}

// A folder of this process alone in the temporary folder `temp`, under a name nobody can know
// before it exists, removed at exit. Nothing is made where the trust check refuses the temporary
// folder (a link another user could have placed on the way), and a folder made there and refused once made
// (its path changed meanwhile) is removed at once.
fs::path processFolder(const fs::path& temp, int tempFd) {
  if (g_held != nullptr) return g_held->path;
  if (!trusted(temp / kProcessPrefix)) return kNowhere;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string name = kProcessPrefix + randomLetters();
    bool tryAgain = false;
    const int fd = makeAndHold(tempFd, name, tryAgain);
    if (fd < 0 && tryAgain) continue;
    if (fd < 0) return kNowhere;
    if (!trusted(temp / name)) {
      ::close(fd);
      removeTreeAt(tempFd, name);
      return kNowhere;
    }
    stayForTheProcess();
    g_held = new HeldFolder{temp / name, fd, ::dup(tempFd)};
    std::atexit(removeHeldFolder);
    return g_held->path;
  }
  return kNowhere;
}

// The runtime makes its temporary files as "tempfile_" and six characters in the folder it keeps
// kernels in: the one POCL_CACHE_DIR names, or, left to itself, the "kcache" of its own folder. It
// leaves one behind, empty, each time it starts. One that is still empty and that no process holds
// open was never written and never will be (a writer holds its file open while it writes): it goes
// at the next start. Only the user's own regular files, never through a link.
constexpr const char* kRuntimeFolder = "kcache";
constexpr const char* kRuntimeTempPrefix = "tempfile_";

// The files open in the processes this one may look into (those of its user), by device and inode.
std::set<std::pair<dev_t, ino_t>> filesHeldOpen() {
  std::set<std::pair<dev_t, ino_t>> held;
  std::error_code error;
  // Processes come and go while they are read: what can't be read is passed over.
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
         fd.increment(fdError)) {
      struct stat st;
      if (::stat(fd->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) held.emplace(st.st_dev, st.st_ino);
    }
  }
  return held;
}

// Only the form the runtime leaves behind, "tempfile_" and six letters or digits: the ones with a
// suffix (".cl", ".preproc.cl" …) are made empty and written later by name by a compile that may be
// running in another process sharing the folder.
bool isLeftRuntimeTempName(const std::string& name) {
  const std::string prefix = kRuntimeTempPrefix;
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool isEmptyRuntimeTempFile(int folderFd, const std::string& name, struct stat& st) {
  return isLeftRuntimeTempName(name) && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == 0;
}

// `kernels` is the folder the runtime's temporary files are made in.
void removeRuntimeLeftovers(const fs::path& kernels) {
  const UniqueFd folder = openFolder(kernels, MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  std::vector<std::string> names;
  if (!folder || !folderNames(folder.get(), names)) return;
  struct stat st;
  std::erase_if(names,
                [&](const std::string& name) { return !isEmptyRuntimeTempFile(folder.get(), name, st); });
  if (names.empty()) return;
  const std::set<std::pair<dev_t, ino_t>> held = filesHeldOpen();
  for (const std::string& name : names)
    if (isEmptyRuntimeTempFile(folder.get(), name, st) && held.count({st.st_dev, st.st_ino}) == 0)
      ::unlinkat(folder.get(), name.c_str(), 0);
}

// Where the kernels go: a folder that outlasts the process, or the private one that does not.
struct KernelFolder {
  fs::path path;
  bool kept = true;
};

// Why the temporary folder TMPDIR names is not used, or nothing when it is (or TMPDIR is unset: the
// system's own is then not the user's to choose). `taken`: what systemTemporaryFolder said of
// TMPDIR; `why`: why the folder it gave can't be reached.
std::optional<std::string> temporaryFolderRefusal(const std::string& taken, const std::string& why,
                                                  const fs::path& temp) {
  if (!taken.empty()) return taken;
  const std::string named = variable("TMPDIR");
  if (named.empty()) return std::nullopt;
  std::string reason = why;
  if (reason.empty())
    if (const std::optional<std::string> distrust = untrustedPathReason(temp / kProcessPrefix))
      reason = *distrust;
  if (reason.empty()) return std::nullopt;
  return "the temporary folder " + printablePath(named) + " (from TMPDIR) is not used: " + reason +
         "; nothing is made in a temporary folder";
}

KernelFolder chooseKernelFolder() {
  std::string taken;
  const fs::path temp = systemTemporaryFolder(&taken);
  // Reached once, under the link rule; nothing is made or removed through a link another user could have
  // placed.
  std::string why;
  const UniqueFd tempFolder = openFolder(temp, MissingFolders::Refuse, 0700, &why);
  if (tempFolder && trusted(temp / kProcessPrefix)) removeLeftProcessFolders(tempFolder.get());
  // A TMPDIR the user set and that is refused is said, whatever else is chosen.
  g_note = temporaryFolderRefusal(taken, tempFolder ? std::string() : why, temp);
  // The runtime stops the process on an empty folder name; unset, it takes its own.
  if (const char* set = std::getenv(kCacheVariable); set && set[0] == '\0') ::unsetenv(kCacheVariable);
  const std::string given = variable(kCacheVariable);
  const fs::path runtimes = given.empty() ? runtimesOwnFolder() : fs::path(given);
  const std::optional<std::string> refused = kernelFolderProblem(runtimes);
  if (!refused) {
    removeRuntimeLeftovers(given.empty() ? runtimes / kRuntimeFolder : runtimes);
    return {runtimes};
  }
  // A folder the user's environment named and that is not used is said, with the reason.
  const char* named = !given.empty()                        ? kCacheVariable
                      : !variable("XDG_CACHE_HOME").empty() ? "XDG_CACHE_HOME"
                      : !runtimes.empty()                   ? "HOME"
                                                            : nullptr;
  fs::path folder;
  if (const std::optional<fs::path> support = trustedSupportDirectory()) {
    folder = *support / kFolderName;
    if (!madeForKernels(folder)) folder.clear();
  }
  if (!folder.empty()) removeRuntimeLeftovers(folder);
  const bool kept = !folder.empty();
  if (!kept) {
    folder = tempFolder ? processFolder(temp, tempFolder.get()) : fs::path(kNowhere);
    ::setenv(kKeepVariable, "0", 0);
  }
  ::setenv(kCacheVariable, folder.c_str(), 1);
  if (named != nullptr)
    g_note = (g_note ? *g_note + "; " : std::string()) + "OpenCL kernels are not kept in " +
             printablePath(runtimes) + " (from " + named + "): " + *refused + "; " +
             (kept ? "they are kept in " + printablePath(folder) + " instead"
              : folder == kNowhere
                  ? std::string("no folder of the user's own could take them, so OpenCL is not used")
                  : "they are kept in " + printablePath(folder) + " for this run only");
  return {folder, kept};
}

// The editor's OpenGL driver compiles and caches shaders much as the runtime does kernels, with the
// same habit of following links below $XDG_CACHE_HOME: it is given the same folder.
void choose() {
  const KernelFolder kernels = chooseKernelFolder();
  chooseDriverShaderCache(kernels.path, kernels.kept);
}

std::atomic<bool> g_chosen{false};

}  // namespace

void chooseOpenClKernelCache() {
  static const bool chosen = [] {
    choose();
    return true;
  }();
  g_chosen.store(chosen);
}

bool openClKernelCacheChosen() { return g_chosen.load(); }

std::optional<std::string> takeOpenClKernelCacheNote() {
  if (!g_chosen.load()) return std::nullopt;
  return std::exchange(g_note, std::nullopt);
}

}  // namespace nuvrel::gpu
