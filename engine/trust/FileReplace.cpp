#include "engine/trust/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::atomic<FileReport> g_fileReport{nullptr};
thread_local FileReport t_alsoReport = nullptr;
thread_local bool t_reporting = false;
thread_local std::vector<std::string> t_pending;

void tell(FileReport receiver, const std::string& sentence) {
  try {
    receiver(sentence);
  } catch (...) {
  }
}

// A receiver that writes a log may find the log itself with another name: that is told after the
// sentence being told, not within it, and a log that can't be written at all is told of a few
// times, not forever.
void report(const std::string& sentence) {
  const FileReport receiver = g_fileReport.load();
  const FileReport also = t_alsoReport == receiver ? nullptr : t_alsoReport;
  if (receiver == nullptr && also == nullptr) return;
  if (t_reporting) {
    if (t_pending.size() < 4) t_pending.push_back(sentence);
    return;
  }
  const int code = errno;
  t_reporting = true;
  std::vector<std::string> told = {sentence};
  for (int round = 0; round < 4 && !told.empty(); ++round) {
    for (const std::string& text : told) {
      if (receiver != nullptr) tell(receiver, text);
      if (also != nullptr) tell(also, text);
    }
    told = std::exchange(t_pending, {});
  }
  t_pending.clear();
  t_reporting = false;
  errno = code;
}

bool allOf(std::string_view text, bool (*pick)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pick);
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// A temporary file's name is "." + the file's name + "." + sixteen random hex digits +
// ".zelvo-tmp": nobody can place anything at it ahead of the writer, and no other program gives
// its files names of this form, so one found anywhere in a folder is a writer's of ours. Earlier
// versions named theirs "<file>.tmp-" and sixteen hex digits, and before that "<file>.tmp-<pid>-<n>":
// names people may give their own files too ("notes.txt.tmp-0123456789abcdef"), so those are
// taken for ours only beside the very file being written.
constexpr std::string_view kTempEnd = ".zelvo-tmp";
constexpr std::string_view kEarlierMark = ".tmp-";
constexpr std::size_t kRandomDigits = 16;

}  // namespace

std::string unguessableDigits() {
  std::uint64_t bits = 0;
  ssize_t got = -1;
  do got = ::getrandom(&bits, sizeof bits, 0);
  while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof bits))
    bits = (std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

namespace {

std::string tempNameFor(const std::string& file) {
  return "." + file + "." + unguessableDigits() + std::string(kTempEnd);
}

// The process id in a name's tail of the form "<pid>-<n>"; 0 when it is not one.
pid_t pidOfEarlierTail(std::string_view tail) {
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || dash > 9 || !allOf(tail.substr(0, dash), isDigit) ||
      !allOf(tail.substr(dash + 1), isDigit))
    return 0;
  return pid_t(std::stol(std::string(tail.substr(0, dash))));
}

enum class TempForm { Ours, EarlierRandom, EarlierPid };

// A name read as a temporary file's: the file it stands beside and the form it has.
struct TempName {
  std::string_view file;
  TempForm form = TempForm::Ours;
  pid_t pid = 0;  // the writer's, in the earliest form
};

std::optional<TempName> readTempName(std::string_view name) {
  constexpr std::size_t kTail = 1 + kRandomDigits + kTempEnd.size();
  if (name.size() > 1 + kTail && name.front() == '.' && name.ends_with(kTempEnd) &&
      name[name.size() - kTail] == '.' &&
      allOf(name.substr(name.size() - kTail + 1, kRandomDigits), isLowerHex))
    return TempName{name.substr(1, name.size() - kTail - 1), TempForm::Ours};
  const std::size_t at = name.rfind(kEarlierMark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view tail = name.substr(at + kEarlierMark.size());
  if (tail.size() == kRandomDigits && allOf(tail, isLowerHex))
    return TempName{name.substr(0, at), TempForm::EarlierRandom};
  if (const pid_t pid = pidOfEarlierTail(tail); pid > 0)
    return TempName{name.substr(0, at), TempForm::EarlierPid, pid};
  return std::nullopt;
}

// A replacement takes milliseconds: a temporary file this old was left by a writer that died. Only
// asked beside the file being written, where the writer's lock tells nothing: the file system
// keeps no locks, or the file was named by an earlier version, which took none, after its process.
constexpr auto kTempFileAge = std::chrono::hours(1);

bool olderThanAnyWrite(const struct stat& st) {
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - modified > kTempFileAge;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dirFd` is still the file open as `fd`.
bool stillNamed(int dirFd, const std::string& name, int fd) {
  struct stat byName, open;
  return ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         sameFile(byName, open);
}

// Opens `name` in `dirFd` when it is a regular file of this user's: never through a link, never
// waiting on a pipe, never a file of anyone else's.
int openOwnTempFile(int dirFd, const std::string& name, const struct stat& byName) {
  if (!S_ISREG(byName.st_mode) || byName.st_uid != ::geteuid()) return -1;
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name.c_str(), O_WRONLY | flags);
  if (fd < 0) return -1;
  struct stat open;
  if (::fstat(fd, &open) != 0 || !sameFile(open, byName)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What it takes to call a temporary file's writer gone. Anywhere in a folder, only a file of our
// form whose lock nobody holds: the lock is the one proof that outlasts every way a process dies.
// Beside the file being written (or in a folder of the program's own) a name of an earlier form
// counts too, and so does age where the lock can't tell.
enum class Proof { LockFree, WriterGone };

// Whether the writer of the temporary file open as `fd` is gone. A writer holds the file's lock
// from just after making it until it has been renamed, and the kernel lets go of a lock when its
// process dies however it dies: a lock this process can take is nobody's.
bool writerGone(int fd, const TempName& temp, const struct stat& st, Proof proof) {
  if (proof == Proof::LockFree && temp.form != TempForm::Ours) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return errno != EWOULDBLOCK && proof == Proof::WriterGone && olderThanAnyWrite(st);
  if (temp.form != TempForm::EarlierPid) return true;
  const bool processGone = temp.pid != ::getpid() && ::kill(temp.pid, 0) != 0 && errno == ESRCH;
  return processGone || olderThanAnyWrite(st);
}

bool removeOwnFolderIfLeftover(int dirFd, const std::string& name, const TempName& temp,
                               const struct stat& byName, Proof proof);

// Removes `name` from `dirFd` when it is a temporary file (or a private folder) of this user's whose
// writer is gone; true when it was removed. The lock is held while the name is removed, so that a
// writer that made the file a moment ago and has not yet taken its lock finds its file gone and
// makes another.
bool removeIfLeftover(int dirFd, const std::string& name, Proof proof) {
  const std::optional<TempName> temp = readTempName(name);
  struct stat byName;
  if (!temp || ::fstatat(dirFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(byName.st_mode)) return removeOwnFolderIfLeftover(dirFd, name, *temp, byName, proof);
  const int fd = openOwnTempFile(dirFd, name, byName);
  if (fd < 0) return false;
  const bool removed = writerGone(fd, *temp, byName, proof) && stillNamed(dirFd, name, fd) &&
                       ::unlinkat(dirFd, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

// A writer's private folder (see makeOwnFolder) is only ever a folder of this user's alone,
// named as a temporary file is, locked by its writer while it lives, holding that writer's
// temporary files and nothing else. One whose writer is gone goes with them; a folder that is
// anything else, or holds anything else (root could have put something there), stays whole.
bool removeOwnFolderIfLeftover(int dirFd, const std::string& name, const TempName& temp,
                               const struct stat& byName, Proof proof) {
  if (temp.form != TempForm::Ours || byName.st_uid != ::geteuid() || (byName.st_mode & 0777) != 0700)
    return false;
  const UniqueFd own(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat open;
  if (!own || ::fstat(own.get(), &open) != 0 || !sameFile(open, byName) ||
      !writerGone(own.get(), temp, open, proof))
    return false;
  std::vector<std::string> inside;
  if (!folderNames(own.get(), inside)) return false;
  for (const std::string& entry : inside) {
    struct stat st;
    const std::optional<TempName> its = readTempName(entry);
    if (!its || its->form != TempForm::Ours ||
        ::fstatat(own.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      return false;
  }
  for (const std::string& entry : inside) ::unlinkat(own.get(), entry.c_str(), 0);
  return stillNamed(dirFd, name, own.get()) && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool entryExists(int dirFd, const std::string& name) {
  struct stat st;
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in the folder open as `dirFd` that read as temporary files.
std::vector<std::string> tempNamesIn(int dirFd) {
  std::vector<std::string> names;
  folderNames(dirFd, names);
  std::erase_if(names, [](const std::string& name) { return !readTempName(name); });
  return names;
}

// A folder as the kernel knows it. The generation tells a folder apart from a later one that
// took the number of a removed one, where the file system keeps one.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  long generation = 0;
  auto operator<=>(const FolderId&) const = default;
};

std::optional<FolderId> folderId(int dirFd) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return std::nullopt;
  FolderId id{st.st_dev, st.st_ino, 0};
  int generation = 0;
  // Asked through a descriptor open for reading: `dirFd` may be open only to reach the folder.
  const UniqueFd readable(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable && ::ioctl(readable.get(), FS_IOC_GETVERSION, &generation) == 0) id.generation = generation;
  return id;
}

// Temporary files' names by the file they stand beside.
using LeftByFile = std::map<std::string, std::vector<std::string>, std::less<>>;

// The folders this process has swept before writing into them, each with the temporary files it
// found there and left, by the file they stand beside: a write of that file looks at them again,
// and at nothing else of the folder. One sweep a folder and process, however many files are
// written into it: a job writing n frames reads the folder's entries once, not n times.
struct SweptFolders {
  std::mutex mutex;
  pid_t process = 0;  // a child made by fork starts with a copy of its parent's record, not its own
  std::map<FolderId, LeftByFile> left;
};

SweptFolders& sweptFolders() {
  static SweptFolders* const swept = new SweptFolders;  // writes may still come while the process ends
  return *swept;
}

// Reads the folder `dirFd` once and removes what writers of ours that died left there: every
// temporary file of our form whose lock nobody holds, and those beside `file` (of every form)
// whose writers are gone. What is left, by the file it stands beside.
LeftByFile sweep(int dirFd, std::string_view file) {
  LeftByFile left;
  for (const std::string& name : tempNamesIn(dirFd)) {
    const std::string_view of = readTempName(name)->file;
    if (!removeIfLeftover(dirFd, name, of == file ? Proof::WriterGone : Proof::LockFree))
      left[std::string(of)].push_back(name);
  }
  return left;
}

// Sweeps the folder when this process has not yet, then removes the temporary files beside `file`
// whose writers are gone; those whose writers still live are looked at again by its next write.
void removeLeftoversBefore(int dirFd, const std::string& file) {
  const std::optional<FolderId> id = folderId(dirFd);
  if (!id) return;
  SweptFolders& swept = sweptFolders();
  std::unique_lock lock(swept.mutex);
  if (swept.process != ::getpid()) {
    swept.left.clear();
    swept.process = ::getpid();
  }
  auto [folder, first] = swept.left.try_emplace(*id);
  if (first) {
    lock.unlock();
    LeftByFile found = sweep(dirFd, file);
    lock.lock();
    for (auto& [name, temps] : found) {
      std::vector<std::string>& kept = folder->second[name];
      kept.insert(kept.end(), temps.begin(), temps.end());
    }
    return;
  }
  const auto beside = folder->second.find(file);
  if (beside == folder->second.end()) return;
  std::vector<std::string> temps = std::move(beside->second);
  folder->second.erase(beside);
  lock.unlock();
  std::erase_if(temps, [&](const std::string& name) {
    return removeIfLeftover(dirFd, name, Proof::WriterGone) || !entryExists(dirFd, name);
  });
  if (temps.empty()) return;
  lock.lock();
  std::vector<std::string>& kept = folder->second[file];
  kept.insert(kept.end(), temps.begin(), temps.end());
}

// The group a file made in `dirFd` gets: the folder's where it hands its group on, else ours.
gid_t newFileGroup(int dirFd) {
  struct stat folder;
  if (::fstat(dirFd, &folder) == 0 && (folder.st_mode & S_ISGID) != 0) return folder.st_gid;
  return ::getegid();
}

// Whether anyone but the user and root may add, rename or remove entries of the folder open as
// `dirFd`: its owner is another user, or a group or every user may write to it (an access control
// list's writers show in the group's bits), sticky or not. A folder that can't be asked counts.
bool othersMayChange(int dirFd) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return true;
  return (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0;
}

// A writer's new file while it is made: open, in the folder `dir` under `name`. That folder is the
// file's own where nobody but the user and root may change it, else a private folder of the
// writer's own made for this file in it (`own`, at `ownName` in `parent`), which goes with it.
struct TempFile {
  int fd = -1;
  int dir = -1;
  std::string name;
  UniqueFd own;
  std::string ownName;
  int parent = -1;

  TempFile() = default;
  TempFile(TempFile&&) = default;
  TempFile& operator=(TempFile&&) = default;
  // The private folder is removed only while it is still the one at its name: another user may
  // have renamed it away, and put an entry of theirs there. Once the file has left it, it is empty.
  ~TempFile() {
    if (!own) return;
    const int code = errno;
    struct stat open, byName;
    if (::fstat(own.get(), &open) == 0 &&
        ::fstatat(parent, ownName.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(open, byName))
      ::unlinkat(parent, ownName.c_str(), AT_REMOVEDIR);
    errno = code;
  }
  // In a private folder: the target's folder is one others may change.
  bool inOwnFolder() const { return bool(own); }
};

// Makes the private folder for a new file of `name` in `dirFd`, which others may change: a name
// nobody can guess, the user's alone (0700) from its first moment, reached through its own
// descriptor and locked against the sweeps as a temporary file is. Anyone who may rename the
// entries of `dirFd` could rename a temporary file made beside the file away and put a link in its
// place, which the rename would then move onto the file; in a folder of the user's alone nothing
// can be renamed by them, and renaming the folder itself moves nothing the writer reaches through
// its descriptor. What stands at the name once it is opened must be a folder of the user's with no
// more than the user's bits on the same file system, else the name is left to whatever is there
// and another is made. False, with errno set, when none could be made.
bool makeOwnFolder(int dirFd, const std::string& name, TempFile& temp) {
  struct stat parent;
  if (::fstat(dirFd, &parent) != 0) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string folderName = tempNameFor(name);
    if (::mkdirat(dirFd, folderName.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    atRaceMoment(RaceMoment::OwnFolderMade, dirFd, folderName);
    UniqueFd own(::openat(dirFd, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!own || ::fstat(own.get(), &st) != 0 || st.st_uid != ::geteuid() || st.st_dev != parent.st_dev ||
        (st.st_mode & 077) != 0)
      continue;
    // A umask that takes the user's own bits away leaves a folder nobody could make a file in.
    if ((st.st_mode & 0700) != 0700 && ::fchmod(own.get(), (st.st_mode & 07000) | 0700) != 0) continue;
    const bool locked = ::flock(own.get(), LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno == EWOULDBLOCK) continue;  // a sweep holds it, or a writer it was taken from
    // A sweep of this user's may have taken it for a dead writer's before it was locked.
    if (::fstat(own.get(), &st) != 0 || st.st_nlink == 0) continue;
    temp.dir = own.get();
    temp.own = std::move(own);
    temp.ownName = std::move(folderName);
    temp.parent = dirFd;
    return true;
  }
  errno = EEXIST;
  return false;
}

// Makes a temporary file for `name` in `dirFd` (in a private folder of its own where others may
// change `dirFd`) with `mode` from its first moment and takes its lock. A name is tried once: a
// file there already, or one that a cleaner took for a dead writer's before the lock was held,
// gives way to a fresh name.
TempFile makeTempFile(int dirFd, const std::string& name, mode_t mode) {
  TempFile temp;
  temp.dir = dirFd;
  if (othersMayChange(dirFd) && !makeOwnFolder(dirFd, name, temp)) return temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = tempNameFor(name);
    temp.fd = ::openat(temp.dir, temp.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temp.fd < 0) {
      if (errno == EEXIST) continue;
      return temp;
    }
    atRaceMoment(RaceMoment::TempFileMade, temp.dir, temp.name);
    const bool locked = ::flock(temp.fd, LOCK_EX | LOCK_NB) == 0;
    const bool held = locked || errno != EWOULDBLOCK;  // no locks on this file system: none to hold
    if (held && stillNamed(temp.dir, temp.name, temp.fd)) return temp;
    if (stillNamed(temp.dir, temp.name, temp.fd)) ::unlinkat(temp.dir, temp.name.c_str(), 0);
    ::close(temp.fd);
    temp.fd = -1;
  }
  errno = EEXIST;
  return temp;
}

// Gives the new file the old one's group, where the user may, and then its mode: the group's
// bits wait for the group, so that nobody outside it can open the file in between.
bool takeOwnFileMode(int fd, const struct stat& old, mode_t wanted) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return false;
  if (made.st_gid != old.st_gid) {
    if ((made.st_mode & 070) != 0 && ::fchmod(fd, made.st_mode & 0707) != 0) return false;
    if (::fchown(fd, uid_t(-1), old.st_gid) != 0 && errno != EPERM) return false;
    if (::fstat(fd, &made) != 0) return false;
  }
  // A group the user is not in can't be kept; then the file is not shared with another one.
  const mode_t mode = made.st_gid == old.st_gid ? wanted : wanted & 0707;
  return (made.st_mode & 0777) == mode || ::fchmod(fd, mode) == 0;
}

// The file a writer writes: its folder, open, its name there, the path the user knows it by, what
// stands at the name now, and whose entry there it may take the place of.
struct Target {
  int dir = -1;
  std::string name;
  std::filesystem::path shown;
  struct stat old {};
  bool exists = false;
  AtTheName atTheName = AtTheName::AnyFile;
};

// Whether what stood at the target's name has other names too (a link as well as a file: a link
// can be given a second name as a file can).
bool severalNames(const Target& target) {
  return target.exists && !S_ISDIR(target.old.st_mode) && target.old.st_nlink > 1;
}

// Tells the report what became of a target found with more names than one, once the writer is
// done with it: whether its name is another file's now.
void reportSeveralNames(const Target& target) {
  if (!severalNames(target)) return;
  const int code = errno;
  struct stat now;
  const bool replaced = ::fstatat(target.dir, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        !(now.st_dev == target.old.st_dev && now.st_ino == target.old.st_ino);
  const nlink_t names = target.old.st_nlink;
  std::string sentence =
      printablePath(target.shown) + " had " + std::to_string(names) + " names, so it was not written into";
  if (replaced)
    sentence += std::string(": a new file of the user's own took its name, and ") +
                (names > 2 ? "its other names keep" : "its other name keeps") + " what it held";
  else
    sentence += std::string(", and no new file could take its name (") + std::strerror(code) + ")";
  report(sentence);
  errno = code;
}

// "a file", "a link", "a named pipe" …: what an entry is, as a sentence names it.
std::string entryKind(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Whether the new file may take the place of what stands at the target's name now; false, with
// the sentence in `error` and errno set, when that must stay. `meanwhile`: it came there while the
// new file was being written, after the name was first looked at.
bool mayTakeThePlace(const Target& target, bool meanwhile, std::string* error) {
  if (!target.exists) return true;
  const mode_t kind = target.old.st_mode;
  const std::string path = printablePath(target.shown);
  const std::string when = meanwhile ? " while it was being written" : "";
  if (target.atTheName == AtTheName::OwnFileOnly && target.old.st_uid != ::geteuid()) {
    const std::string owner = "another user, uid " + std::to_string(target.old.st_uid);
    setError(error, "Could not write " + path + ": " +
                        (meanwhile ? owner + ", put " + entryKind(kind) + " at its name" + when
                                   : "it belongs to " + owner) +
                        ", so that is left as it is.");
    errno = meanwhile ? EEXIST : EPERM;
    return false;
  }
  // A device, a pipe or a socket in the file's place is a name that means something else: it is
  // left alone rather than swapped for a file, as is a folder with all it holds.
  if (S_ISDIR(kind)) {
    setError(error, "Could not replace " + path + ": " + std::strerror(EISDIR) + ".");
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(kind) && !S_ISLNK(kind)) {
    setError(error, path +
                        (meanwhile ? " became " + entryKind(kind) + when : " is neither a file nor a link") +
                        ", so it was not replaced.");
    errno = meanwhile ? EEXIST : EINVAL;
    return false;
  }
  return true;
}

// Looks at the target's name; false, with the sentence in `error` and errno set, when it names no
// file of the folder or something there must not be replaced.
bool reachTarget(Target& target, std::string* error) {
  const std::string& name = target.name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    setError(error, "Could not write " + printablePath(target.shown) + ": it names no file in its folder.");
    errno = EINVAL;
    return false;
  }
  target.exists = ::fstatat(target.dir, name.c_str(), &target.old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!mayTakeThePlace(target, false, error)) return false;
  removeLeftoversBefore(target.dir, name);
  return true;
}

// Removes the temporary file the writer made, and only while its name is still that file's: in a
// folder others may rename entries of, another entry may stand at the name by now.
void removeTempFile(const TempFile& temp) {
  if (stillNamed(temp.dir, temp.name, temp.fd)) ::unlinkat(temp.dir, temp.name.c_str(), 0);
}

// How one attempt to put the new file in place ended: in place, the name found other than it was
// examined (to be looked at again), or failed with errno set (EOPNOTSUPP: the file system can't
// give the name soundly).
enum class Placing { Done, Changed, Failed };

// Whether a failed rename says the file system does not take its flags; some answer so with
// EOPNOTSUPP rather than EINVAL.
bool flagsUnsupported(int code) { return code == EINVAL || code == EOPNOTSUPP || code == ENOSYS; }

// Gives the new file the free name by a second name, made only where no entry is, and then takes
// its first: for a file system that can't rename without replacing.
Placing linkIntoFreeName(const Target& target, const TempFile& temp) {
  if (::linkat(temp.dir, temp.name.c_str(), target.dir, target.name.c_str(), 0) == 0) {
    ::unlinkat(temp.dir, temp.name.c_str(), 0);
    return Placing::Done;
  }
  if (errno == EEXIST) return Placing::Changed;
  // No second names either (EPERM, EOPNOTSUPP, EMLINK): the name can't be given soundly at all.
  if (errno != ENOSPC && errno != EDQUOT && errno != EIO && errno != EROFS) errno = EOPNOTSUPP;
  return Placing::Failed;
}

// A free name is taken only while it is still free.
Placing takeFreeName(const Target& target, const TempFile& temp) {
  if (::renameat2(temp.dir, temp.name.c_str(), target.dir, target.name.c_str(), RENAME_NOREPLACE) == 0)
    return Placing::Done;
  if (errno == EEXIST) return Placing::Changed;
  if (!flagsUnsupported(errno)) return Placing::Failed;
  return linkIntoFreeName(target, temp);
}

// For a file system that swaps no names, in a folder nobody else may change: the entry at the name
// is moved out of the way, to a fresh name beside it that nobody could have taken (an unguessable
// one, in a folder only the user may add to), and judged there; the examined one goes and the new
// file takes the free name by a second name, and anything else is given its name back. The new
// file never takes the place of an entry that was not examined. Elsewhere what is moved out could
// be another user's entry, gone from its name for a moment: the file is not replaced there.
Placing moveExaminedAside(const Target& target, const TempFile& temp) {
  if (temp.inOwnFolder()) {
    errno = EOPNOTSUPP;
    return Placing::Failed;
  }
  const std::string aside = tempNameFor(target.name);
  if (::renameat(target.dir, target.name.c_str(), temp.dir, aside.c_str()) != 0)
    return errno == ENOENT ? Placing::Changed : Placing::Failed;
  struct stat out;
  if (::fstatat(temp.dir, aside.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && !sameFile(out, target.old)) {
    // Another entry came meanwhile: it gets its name back, by a second name only where the name is
    // still free, else (a folder, which has no second names, or another user's entry, which the
    // kernel lets no one else give one) by a rename, in a folder where only the user's own
    // processes could have taken the name since.
    errno = 0;
    const bool linked =
        !S_ISDIR(out.st_mode) && ::linkat(temp.dir, aside.c_str(), target.dir, target.name.c_str(), 0) == 0;
    const bool back =
        linked ? ::unlinkat(temp.dir, aside.c_str(), 0) == 0
               : errno != EEXIST && ::renameat(temp.dir, aside.c_str(), target.dir, target.name.c_str()) == 0;
    return back ? Placing::Changed : Placing::Failed;
  }
  const Placing placing = linkIntoFreeName(target, temp);
  if (placing == Placing::Done) {
    ::unlinkat(temp.dir, aside.c_str(), 0);
    return placing;
  }
  const int code = errno;
  // A newer file of the user's took the name, and the examined one was to go anyway; else the name
  // stays the examined file's.
  if (placing == Placing::Changed)
    ::unlinkat(temp.dir, aside.c_str(), 0);
  else
    ::renameat(temp.dir, aside.c_str(), target.dir, target.name.c_str());
  errno = code;
  return placing;
}

// The examined entry's place is taken by swapping the new file with what stands at the name: the
// entry that comes out at the temporary name is the examined one, and goes, or another that came
// meanwhile, and the two are swapped back.
Placing takeExaminedPlace(const Target& target, const TempFile& temp) {
  const char* from = temp.name.c_str();
  const char* to = target.name.c_str();
  if (::renameat2(temp.dir, from, target.dir, to, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return Placing::Changed;
    if (!flagsUnsupported(errno)) return Placing::Failed;
    return moveExaminedAside(target, temp);
  }
  struct stat out;
  // Gone already: a sweep of this user's took the examined file at its temporary name for a dead
  // writer's. Anything else at that name is no writer's of ours to remove.
  if (::fstatat(temp.dir, from, &out, AT_SYMLINK_NOFOLLOW) != 0) return Placing::Done;
  if (sameFile(out, target.old)) {
    ::unlinkat(temp.dir, from, 0);
    return Placing::Done;
  }
  if (::renameat2(temp.dir, from, target.dir, to, RENAME_EXCHANGE) != 0) return Placing::Failed;
  return Placing::Changed;
}

// How often a name may change under a writer before it gives up.
constexpr int kMostPlacements = 10;

// The sentence for a file the file system can't give its name soundly.
std::string unsupportedSentence(const Target& target, const TempFile& temp) {
  const std::string path = printablePath(target.shown);
  if (!target.exists)
    return "Could not write " + path +
           ": its file system can neither rename a file without replacing what stands at the name nor give "
           "a file a second name, so the name can't be taken only while it is free, and nothing was put "
           "there.";
  return "Could not replace " + path + ": its file system can't swap two names at once" +
         (temp.inOwnFolder()
              ? std::string(", and other users may change its folder, so the file there could be "
                            "replaced only by taking an entry that may be theirs from its name "
                            "for a moment; it is left as it is.")
              : std::string(" nor give a file a second name, so it is left as it is."));
}

// Gives the temporary file open as `temp` the target's name, in the place of what was examined
// there and nothing else (see replaceFileInFolder); on failure the temporary file goes. What came
// to the name meanwhile is examined in its turn, into `target`.
bool placeTempFile(Target& target, const TempFile& temp, std::string* error) {
  atRaceMoment(RaceMoment::NewFileWritten, target.dir, target.name);
  // The lock is held until the file has its name: until then a cleaner must not take it for a
  // dead writer's.
  for (int attempt = 0; attempt < kMostPlacements; ++attempt) {
    const Placing placing = target.exists ? takeExaminedPlace(target, temp) : takeFreeName(target, temp);
    if (placing == Placing::Done) return true;
    if (placing == Placing::Failed) break;
    target.exists = ::fstatat(target.dir, target.name.c_str(), &target.old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!mayTakeThePlace(target, true, error)) {
      const int code = errno;
      removeTempFile(temp);
      errno = code;
      return false;
    }
    errno = EAGAIN;
  }
  const int code = errno;
  removeTempFile(temp);
  setError(error, code == EOPNOTSUPP ? unsupportedSentence(target, temp)
                                     : "Could not replace " + printablePath(target.shown) + ": " +
                                           std::strerror(code) + ".");
  errno = code;
  return false;
}

// Flushes the folder open as `folderFd` (which may be open only to reach it) to the disk.
bool syncFolderFd(int folderFd) {
  const UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && ::fsync(folder.get()) == 0;
}

bool failWith(std::string* error, int code, const std::string& sentence) {
  setError(error, sentence);
  errno = code;
  return false;
}

// The mode the new file is made with: a file of the user's own keeps its own (not its group's
// bits when the new file can't have its group, nor any beyond the user's for a private file).
mode_t newFileMode(const Target& target, bool ownFile, NewFile newFile) {
  if (!ownFile) return newFile == NewFile::AsTheUmaskSays ? 0666 : 0600;
  mode_t mode = target.old.st_mode & (newFile == NewFile::Private ? 0700 : 0777);
  if (target.old.st_gid != newFileGroup(target.dir)) mode &= 0707;
  return mode;
}

// The folder `path` is in, reached as openFolder reaches it, and the file's name there; false, with
// the sentence in `error` and errno set, when it can't be reached.
bool reachFolderOf(const std::filesystem::path& path, UniqueFd& folder, Target& target, std::string* error) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  std::string why;
  folder = openFolder(parent, MissingFolders::Refuse, 0700, &why);
  if (!folder) return failWith(error, errno, "Could not write " + printablePath(path) + ": " + why + ".");
  target.dir = folder.get();
  target.name = path.filename().string();
  target.shown = path;
  return true;
}

// Whether a file of the user's own, `st`, in the folder `dirFd` may be open to others from when the
// folder was: its mode lets them in, and the folder lets nobody but the user in now. A start that
// closed the folder gave such a file a new inode (see renewOwnFile); one whose renewal failed (a
// full disk) keeps its mode, which says so to every later writer.
bool mayBeHeldByOthers(int dirFd, const struct stat& st) {
  struct stat folder;
  return (st.st_mode & 077) != 0 && ::fstat(dirFd, &folder) == 0 && (folder.st_mode & 077) == 0;
}

// Opens `name` in `dirFd` as openOwnFile does, but a file with more than one name is refused for
// writing (EMLINK) rather than given up, and so is one others may hold open (ESTALE: see
// mayBeHeldByOthers), whose bytes must go to a new inode first.
int openOwnFileIn(int dirFd, const std::string& name, int flags) {
  // Not blocking: a pipe in the file's place would otherwise hold the open until someone reads.
  const int fd =
      ::openat(dirFd, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  int problem = 0;
  if (::fstat(fd, &st) != 0)
    problem = errno;
  else if (!S_ISREG(st.st_mode))
    problem = EINVAL;
  else if (st.st_uid != ::geteuid())
    problem = EPERM;
  else if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1)
    problem = EMLINK;
  else if ((flags & O_ACCMODE) != O_RDONLY && mayBeHeldByOthers(dirFd, st))
    problem = ESTALE;
  else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0)
    problem = errno;
  else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    problem = errno;
  if (problem == 0) return fd;
  ::close(fd);
  errno = problem;
  return -1;
}

// Opens the log `name` in `dirFd` for appending. Made exclusively where it is missing: a link
// planted at the name, dangling or not, is refused rather than followed, and a file another writer
// made a moment ago is taken as it is.
int openForAppending(int dirFd, const std::string& name) {
  int fd = -1;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    // Readable too: a file that would grow past its size keeps its newest lines.
    fd = openOwnFileIn(dirFd, name, O_RDWR | O_APPEND);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::openat(dirFd, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

void setFileReport(FileReport report) { g_fileReport.store(report); }

AlsoReport::AlsoReport(FileReport also) : earlier_(std::exchange(t_alsoReport, also)) {}

AlsoReport::~AlsoReport() { t_alsoReport = earlier_; }

namespace {

// Copies what `from` holds from its start, up to its end as it is when the copy gets there, to
// `to`; false, with errno set, when a read or a write fails.
bool copyWhole(int from, int to) {
  char chunk[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, std::string_view(chunk, std::size_t(n)))) return false;
    at += n;
  }
}

}  // namespace

bool renewOwnFile(int folderFd, const std::string& name, const std::filesystem::path& shownAs,
                  std::string* error) {
  const std::string path = printablePath(shownAs);
  const auto failed = [&](int code, const std::string& what) {
    return failWith(error, code, "Could not renew " + path + ": " + what + ".");
  };
  // Never through a link, never waiting on a pipe put in the file's place.
  const UniqueFd old(
      ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!old || ::fstat(old.get(), &st) != 0) return failed(errno, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failed(EINVAL, "it is not a regular file");
  if (st.st_uid != ::geteuid()) return failed(EPERM, "it belongs to another user");
  if (st.st_nlink > 1) return failed(EMLINK, "it has " + std::to_string(st.st_nlink) + " names");
  const TempFile temp = makeTempFile(folderFd, name, 0600);
  if (temp.fd < 0)
    return failed(errno, std::string("no file could be made beside it: ") + std::strerror(errno));
  struct stat made;
  // The copy is the same file to whoever reads its age: a sweep of old files still finds it old.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool ready =
      ::fstat(temp.fd, &made) == 0 && ((made.st_mode & 0777) == 0600 || ::fchmod(temp.fd, 0600) == 0) &&
      copyWhole(old.get(), temp.fd) && ::futimens(temp.fd, times) == 0 && ::fsync(temp.fd) == 0;
  const int code = errno;
  // Only in the place of the file copied: another one at the name by now holds other bytes.
  const Target target{folderFd, name, shownAs, st, true};
  if (ready) atRaceMoment(RaceMoment::NewFileWritten, folderFd, name);
  const Placing placing = ready ? takeExaminedPlace(target, temp) : Placing::Failed;
  const int placeCode = errno;
  if (placing != Placing::Done) removeTempFile(temp);
  ::close(temp.fd);
  if (!ready) return failed(code, std::strerror(code));
  if (placing == Placing::Changed) return failed(EAGAIN, "another file took its name meanwhile");
  if (placing == Placing::Failed) return failed(placeCode, std::strerror(placeCode));
  if (!syncFolderFd(folderFd))
    return failWith(error, errno,
                    path + " was renewed, but its folder could not be flushed to the disk (" +
                        std::strerror(errno) + "), so a power cut could still bring back the old file.");
  return true;
}

int openOwnFile(const std::filesystem::path& path, int flags) {
  UniqueFd folder;
  Target target;
  if (!reachFolderOf(path, folder, target, nullptr)) return -1;
  const int fd = openOwnFileIn(folder.get(), target.name, flags);
  if (fd >= 0 || (errno != EMLINK && errno != ESTALE)) return fd;
  const bool renewed = errno == ESTALE ? renewOwnFile(folder.get(), target.name, path)
                                       : replaceFileInFolder(folder.get(), target.name, std::string_view(),
                                                             path, nullptr, NewFile::Private);
  return renewed ? openOwnFileIn(folder.get(), target.name, flags) : -1;
}

bool isMovedAsideName(std::string_view name) {
  const std::size_t at = name.rfind(kMovedAside);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view tail = name.substr(at + kMovedAside.size());
  return tail.empty() ||
         (tail.size() == 1 + kRandomDigits && tail[0] == '-' && allOf(tail.substr(1), isLowerHex));
}

// The name is taken only where it is free: "NAME.moved-aside" may be taken already, by an entry
// moved aside before or by one planted ahead, and sixteen random digits after it can't all be.
std::optional<std::string> moveAside(int folderFd, const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = name;
    aside += kMovedAside;
    if (attempt > 0) {
      aside += '-';
      aside += unguessableDigits();
    }
    if (::renameat2(folderFd, name.c_str(), folderFd, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    if (!flagsUnsupported(errno)) return std::nullopt;
    // A second name only where none is, then the first goes; a folder has no second names.
    if (::linkat(folderFd, name.c_str(), folderFd, aside.c_str(), 0) == 0) {
      ::unlinkat(folderFd, name.c_str(), 0);
      return aside;
    }
    if (errno == EEXIST) continue;
    if (errno == EPERM) errno = EOPNOTSUPP;
    return std::nullopt;
  }
  return std::nullopt;
}

void removeLeftoverTempFilesOf(const std::filesystem::path& file) {
  UniqueFd folder;
  Target target;
  if (reachFolderOf(file, folder, target, nullptr) && !target.name.empty()) sweep(folder.get(), target.name);
}

namespace {

bool replaceTarget(Target& target, const std::function<bool(int)>& fill, std::string* error, NewFile newFile,
                   ReplaceOutcome& outcome) {
  const int folderFd = target.dir;
  const std::string& name = target.name;
  const std::string path = printablePath(target.shown);
  const struct stat& old = target.old;
  // A file the user kept private stays so from the new file's first moment: a reader who opens it
  // then would keep it open while the bytes go in. Anything else is made as a new file would be,
  // a file with other names too: its mode and group are those of whatever file it also is.
  const bool ownFile =
      target.exists && S_ISREG(old.st_mode) && old.st_uid == ::geteuid() && !severalNames(target);
  const mode_t mode = newFileMode(target, ownFile, newFile);
  const mode_t kept = old.st_mode & (newFile == NewFile::Private ? 0700 : 0777);
  const TempFile temp = makeTempFile(folderFd, name, mode);
  if (temp.fd < 0)
    return failWith(error, errno,
                    "Could not create a temporary file beside " + path + ": " + std::strerror(errno) + ".");
  const bool written =
      (!ownFile || takeOwnFileMode(temp.fd, old, kept)) && fill(temp.fd) && ::fsync(temp.fd) == 0;
  const int writeErrno = errno;
  if (!written) {
    removeTempFile(temp);
    ::close(temp.fd);
    return failWith(
        error, writeErrno,
        "Could not write " + path + (writeErrno ? ": " + std::string(std::strerror(writeErrno)) : "") + ".");
  }
  const bool placed = placeTempFile(target, temp, error);
  const int placeErrno = errno;
  ::close(temp.fd);  // its bytes are on the disk already
  if (!placed) {
    // Whatever kept it from its name, what stood or came there or how the name can be given,
    // concerns this name alone.
    outcome.atTheName = true;
    errno = placeErrno;
    return false;
  }
  outcome.placed = true;
  // The new file is in place whatever happens now: only whether a power cut could still undo the
  // rename is in doubt, and the sentence must not send the user looking for the old contents.
  if (!syncFolderFd(folderFd)) {
    // A file that was not there before has no old contents to come back: a power cut loses it.
    const std::string risk = target.exists ? "bring back the old file" : "lose it";
    return failWith(error, errno,
                    path + (target.exists ? " was replaced" : " was written") +
                        ", but its folder could not be flushed to the disk (" + std::strerror(errno) +
                        "), so a power cut could still " + risk + ".");
  }
  return true;
}

}  // namespace

bool replaceFileInFolder(int folderFd, const std::string& name, std::string_view bytes,
                         const std::filesystem::path& shownAs, std::string* error, NewFile newFile,
                         AtTheName atTheName, ReplaceOutcome* outcome) {
  return replaceFileInFolder(
      folderFd, name, [bytes](int fd) { return writeAll(fd, bytes); }, shownAs, error, newFile, atTheName,
      outcome);
}

bool replaceFileInFolder(int folderFd, const std::string& name, const std::function<bool(int)>& fill,
                         const std::filesystem::path& shownAs, std::string* error, NewFile newFile,
                         AtTheName atTheName, ReplaceOutcome* outcome) {
  ReplaceOutcome done;
  Target target{folderFd, name, shownAs};
  target.atTheName = atTheName;
  const bool reached = reachTarget(target, error);
  // What stands at the name is refused, or the name is none.
  done.atTheName = !reached;
  const bool replaced = reached && replaceTarget(target, fill, error, newFile, done);
  if (reached) reportSeveralNames(target);
  if (outcome != nullptr) *outcome = done;
  return replaced;
}

bool replaceFileAlongPath(const std::filesystem::path& path, std::string_view bytes, std::string* error,
                          NewFile newFile) {
  UniqueFd folder;
  Target target;
  if (!reachFolderOf(path, folder, target, error)) return false;
  return replaceFileInFolder(folder.get(), target.name, bytes, path, error, newFile);
}

FileIdentity identityAlongPath(const std::filesystem::path& path) {
  UniqueFd folder;
  Target target;
  if (!reachFolderOf(path, folder, target, nullptr)) return {};
  return identityIn(folder.get(), target.name);
}

bool makeFileInPlace(const std::filesystem::path& path, mode_t mode, const std::function<bool(int)>& fill,
                     std::string* error) {
  UniqueFd folder;
  Target target;
  if (!reachFolderOf(path, folder, target, error) || !reachTarget(target, error)) return false;
  const TempFile temp = makeTempFile(target.dir, target.name, mode);
  if (temp.fd < 0)
    return failWith(error, errno,
                    "Could not create a temporary file beside " + printablePath(path) + ": " +
                        std::strerror(errno) + ".");
  bool made = fill(temp.fd);
  if (!made) {
    const int code = errno;
    removeTempFile(temp);
    failWith(error, code, "Could not write " + printablePath(path) + ": " + std::strerror(code) + ".");
  }
  made = made && placeTempFile(target, temp, error);
  const int code = errno;
  ::close(temp.fd);
  errno = code;
  reportSeveralNames(target);
  return made;
}

namespace {

// The whole lines at the end of the open file `fd` of `size` bytes that fit in `room` bytes less
// `coming`; nothing when it can't be read.
std::string newestLines(int fd, std::uintmax_t size, std::uintmax_t room, std::size_t coming) {
  std::string lines;
  if (coming >= room || !readNewestLines(fd, size, std::size_t(room - coming), lines)) return {};
  return lines;
}

// Moves the file `name` that others may hold open, and that could not be renewed for `why`, aside
// unread, so that the next append makes a new private file at its name, and tells the report so.
// False, with the sentence in `why` and errno set, when it could not be moved.
bool startAnew(int dirFd, const std::string& name, const std::filesystem::path& shown, std::string& why) {
  const std::string reason = why.empty() ? std::string() : " (" + std::string(withoutFullStop(why)) + ")";
  const std::optional<std::string> aside = moveAside(dirFd, name);
  if (!aside) {
    const int code = errno;
    why = printablePath(shown) + " could not be copied to a new file of the user's alone" + reason +
          ", nor moved aside (" + std::strerror(code) +
          "), and whoever opened it while its folder was open may read it still: nothing is written into it.";
    errno = code;
    return false;
  }
  // The bytes stay as they were; the mode becomes the user's alone, as the program's files are.
  struct stat st;
  if (::fstatat(dirFd, aside->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::fchmodat(dirFd, aside->c_str(), st.st_mode & 0700, 0);
  report(
      printablePath(shown) + " could not be copied to a new file of the user's alone" + reason +
      ", and whoever opened it while its folder was open may read it still: it was moved aside unread to " +
      printablePath(shown.parent_path() / *aside) + ", and what is written goes on in a new " +
      printablePath(shown.filename()));
  return true;
}

}  // namespace

bool appendToFile(const std::filesystem::path& path, std::string_view bytes, std::uintmax_t startOverPast,
                  std::string* error) {
  UniqueFd folder;
  Target target;
  if (!reachFolderOf(path, folder, target, error)) return false;
  UniqueFd file(openForAppending(folder.get(), target.name));
  // What another name of the file holds stays as it is: the name goes to a file of the log's own.
  if (!file && errno == EMLINK)
    return replaceFileInFolder(folder.get(), target.name, bytes, path, error, NewFile::Private);
  // A descriptor someone opened while the folder was open must not get the new line: the file's
  // bytes go to a new inode first, or, where they can't (a full disk), the file is moved aside and
  // the lines go on in a new one, which needs no room for a copy.
  if (!file && errno == ESTALE) {
    std::string why;
    if (!renewOwnFile(folder.get(), target.name, path, &why) &&
        !startAnew(folder.get(), target.name, path, why))
      return failWith(error, errno, why);
    file = UniqueFd(openForAppending(folder.get(), target.name));
  }
  if (!file)
    return failWith(error, errno,
                    "Could not open " + printablePath(path) + ": " + std::strerror(errno) + ".");
  struct stat st;
  // A file whose size cannot be read starts over.
  const bool sized = ::fstat(file.get(), &st) == 0;
  const std::uintmax_t size = sized ? std::uintmax_t(st.st_size) : 0;
  const bool fits = sized && size <= startOverPast && bytes.size() <= startOverPast - size;
  if (fits) {
    if (writeAll(file.get(), bytes)) return true;
    return failWith(error, errno,
                    "Could not write " + printablePath(path) + ": " + std::strerror(errno) + ".");
  }
  // The lines just before the event that filled the file are the ones read after it: the newest
  // whole lines within half the size stay, with `bytes` after them, put in place whole by a rename
  // so that no crash halfway leaves less than the old file.
  const std::string kept = newestLines(file.get(), size, startOverPast / 2, bytes.size());
  std::string text;
  text.reserve(kept.size() + bytes.size());
  text += kept;
  text += bytes;
  return replaceFileInFolder(folder.get(), target.name, text, path, error, NewFile::PrivateUnlessKept);
}

}  // namespace nuvrel
