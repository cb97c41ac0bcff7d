#include "engine/trust/FolderReach.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace fs = std::filesystem;

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

namespace {

std::atomic<RaceSeam> g_raceSeam{nullptr};

}  // namespace

void setRaceSeam(RaceSeam seam) { g_raceSeam.store(seam); }

void atRaceMoment(RaceMoment moment, int folderFd, const std::string& name) {
  if (const RaceSeam seam = g_raceSeam.load()) seam(moment, folderFd, name);
}

namespace {

// As many links on one path as the kernel follows before it gives up.
constexpr int kMostLinks = 40;
// How often a file being read may be replaced before the reader gives up.
constexpr int kMostReplacements = 10;
// Longer than any path the kernel takes.
constexpr std::size_t kLongestLink = 1 << 16;

std::string uidText(uid_t uid) { return "uid " + std::to_string(uid); }

// A group as the user knows it, by its name ("the group staff"); by its number when it has none.
std::string groupText(gid_t gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1 << 20))
    buffer.resize(buffer.size() * 2);
  return "the group " + (found != nullptr ? excerptText(found->gr_name) : std::to_string(gid));
}

std::string shownPath(const fs::path& path) { return path.empty() ? std::string(".") : printablePath(path); }

// Whether the file or folder open as `fd` carries an access control list beyond its mode: its
// group bits then show what the list lets anyone other than the owner do, not what its group may.
// Asked through the descriptor's own entry, as the walk may hold it open only to reach it.
bool hasAccessList(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::getxattr(self.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// As many users as are counted before a group is taken as others': no machine whose users' groups
// are kept private lists that many.
constexpr int kMostUsersCounted = 100000;
// Larger than any entry of the system's lists of users and groups.
constexpr std::size_t kLargestEntry = 1 << 20;
constexpr std::size_t kLargestUserEntry = 1 << 16;

bool theUserOrRoot(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// What the look-up `lookUp` (one of the system's reentrant look-ups of a user or group, given a
// buffer and its size) answers, with a buffer `buffer` grown until the entry fits in it.
template <class LookUp>
int lookUpInGrowingBuffer(std::vector<char>& buffer, const LookUp& lookUp) {
  int code;
  while ((code = lookUp(buffer.data(), buffer.size())) == ERANGE && buffer.size() < kLargestEntry)
    buffer.resize(buffer.size() * 2);
  return code;
}

// Whether the user named `name` is the user or root; a name the system does not know is taken as
// another user's.
bool namesTheUserOrRoot(const char* name) {
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int code = lookUpInGrowingBuffer(
      buffer, [&](char* into, std::size_t size) { return ::getpwnam_r(name, &entry, into, size, &found); });
  return code == 0 && found != nullptr && theUserOrRoot(found->pw_uid);
}

// Whether nobody but the user or root is in the group `gid`: the group's list names nobody else,
// and nobody else has it as their own group, as where each user has a group of their own and a
// umask that leaves folders open to it. A group the system can't name, or whose users can't all be
// counted, is taken as one others are in. The list of users is gone through once at a time: the
// system keeps one place in it for the whole process.
bool groupOfTheUserAlone(gid_t gid) {
  std::vector<char> buffer(4096);
  struct group group;
  struct group* found = nullptr;
  int code = lookUpInGrowingBuffer(
      buffer, [&](char* into, std::size_t size) { return ::getgrgid_r(gid, &group, into, size, &found); });
  if (code != 0 || found == nullptr) return false;
  for (char** member = group.gr_mem; *member != nullptr; ++member)
    if (!namesTheUserOrRoot(*member)) return false;
  static std::mutex listOfUsers;
  const std::lock_guard<std::mutex> lock(listOfUsers);
  ::setpwent();
  // An entry too long for it is one not counted, and the group is taken as others'.
  std::vector<char> userBuffer(kLargestUserEntry);
  bool alone = true;
  for (int counted = 0;;) {
    struct passwd user;
    struct passwd* next = nullptr;
    code = ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next);
    if (code == ENOENT || (code == 0 && next == nullptr)) break;
    if (code != 0 || ++counted > kMostUsersCounted || (user.pw_gid == gid && !theUserOrRoot(user.pw_uid))) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

// Who besides the owner may write to the folder or file `st` open as `fd`. A group that holds
// nobody but the user or root lets nobody else write.
enum class Writers { OwnerAlone, Group, AccessList, Everyone };

Writers otherWriters(const struct stat& st, int fd) {
  if ((st.st_mode & S_IWOTH) != 0) return Writers::Everyone;
  if ((st.st_mode & S_IWGRP) == 0) return Writers::OwnerAlone;
  // The group bits of a file with an access control list stand for every entry of the list.
  if (hasAccessList(fd)) return Writers::AccessList;
  return groupOfTheUserAlone(st.st_gid) ? Writers::OwnerAlone : Writers::Group;
}

// Who besides the user and root may put a name in the folder `dir` (open as `dirFd`), as a
// clause; empty when nobody else may.
std::string otherPlacers(const struct stat& dir, int dirFd) {
  switch (otherWriters(dir, dirFd)) {
    case Writers::Everyone:
      return "a folder every user may write to";
    case Writers::Group:
      return "a folder " + groupText(dir.st_gid) + " may write to";
    case Writers::AccessList:
      return "a folder an access control list lets others write to";
    case Writers::OwnerAlone:
      break;
  }
  const uid_t me = ::geteuid();
  if (dir.st_uid != me && dir.st_uid != 0) return "a folder of another user (" + uidText(dir.st_uid) + ")";
  return {};
}

// Who besides the user and root may put something else at the name of `entry` in the folder `dir`
// (open as `dirFd`), by renaming it away and another into its place, as a clause; empty when nobody
// else may. In a sticky folder nobody but its owner and the entry's may rename the entry.
std::string otherRenamers(const struct stat& dir, int dirFd, const struct stat& entry) {
  if ((dir.st_mode & S_ISVTX) != 0 && theUserOrRoot(dir.st_uid) && theUserOrRoot(entry.st_uid)) return {};
  return otherPlacers(dir, dirFd);
}

// The one rule for links, the first half. A link's owner says who made it, not who put it where it
// stands: anyone may give a link of the user's or root's a name of their own with a hard link
// (where the kernel's protected-hardlinks setting is off) and leave it the only name once the first
// is removed, or move one out of a folder they may write to into another. Neither the owner nor the
// count of names tells such a link from one the user put there. What decides is who may put names
// in the folder the link stands in: where only the user or root may, the link is followed whoever
// owns it; where anyone else may too (a group, every user, sticky as /tmp or not, or the folder's
// own owner), no link is. The second half is the walk's own (Walk::renamable): no link is followed
// past a folder where another user may have put what the walk went on through. Why the link `link`
// standing in the folder `dir` (open as `dirFd`) may not be followed, as the words after its path;
// empty when it may.
std::string linkRefusal(const struct stat& link, const struct stat& dir, int dirFd) {
  const std::string placers = otherPlacers(dir, dirFd);
  if (placers.empty()) return {};
  const uid_t me = ::geteuid();
  if (link.st_uid != me && link.st_uid != 0)
    return " is a link that another user (" + uidText(link.st_uid) + ") owns in " + placers +
           ", so it is not followed";
  if (dir.st_uid != me && dir.st_uid != 0)
    return " is a link in a folder of another user (" + uidText(dir.st_uid) + "), so it is not followed";
  return " is a link in " + placers +
         ": another user may have put it there, whoever owns it, so it is not followed";
}

// Why a folder on the way (or the file or folder at the end, `theEnd`), open as `fd`, fails
// PathTrust::Owners; with `rootsEnd` (PathTrust::Installed) the end may be root's too.
std::string ownerProblem(const fs::path& shown, const struct stat& st, bool theEnd, int fd,
                         bool rootsEnd = false) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && ((theEnd && !rootsEnd) || st.st_uid != 0))
    return shownPath(shown) + " belongs to another user (" + uidText(st.st_uid) + ")";
  const bool sticky = (st.st_mode & S_ISVTX) != 0 && !theEnd;
  if (sticky) return {};
  // Not even the user's own group: on many machines every user is in it.
  switch (otherWriters(st, fd)) {
    case Writers::Everyone:
      return shownPath(shown) + " is writable by every user";
    case Writers::Group:
      return shownPath(shown) + " is writable by " + groupText(st.st_gid);
    case Writers::AccessList:
      return shownPath(shown) + " is writable by others through an access control list";
    case Writers::OwnerAlone:
      break;
  }
  return {};
}

enum class Missing { Refuse, Make, PassOver };

// The walk through a path's names: the folder reached so far, open, its real path for messages,
// and the names still to go.
struct Walk {
  Missing missing = Missing::Refuse;
  mode_t mode = 0700;
  bool owners = false;       // PathTrust::Owners or PathTrust::Installed
  bool rootsEnd = false;     // PathTrust::Installed: the end may be root's
  bool fileAtEnd = false;    // the path may name something other than a folder
  bool nameTheLast = false;  // a failure of the path's last name names it too
  bool noLinkAtEnd = false;  // the path's last name must not be a link
  UniqueFd at;
  fs::path reached;
  std::deque<std::string> names;
  int links = 0;
  // Where another user may have put what the walk went on through (a folder renamed into the place
  // of the one a link of the user's stands in needs no right on either): empty while nobody may,
  // else the words naming it. From there on no link is followed, as what it leads to is theirs to
  // choose.
  std::string renamable;
  bool complete = true;  // false: names at the end were missing, passed over
  // Where the path ends when that is no folder: the entry open, its name in `at`, what it is.
  UniqueFd end;
  std::string endName;
  struct stat endStat {};
  bool endThroughProc = false;  // `end` was reached through a link of /proc
};

// The folder above `path` as the walk shows it; `path` holds no link and no "..", except above a
// relative start.
fs::path above(const fs::path& path) {
  if (path.empty() || path.filename() == "..") return path / "..";
  return path.has_relative_path() ? path.parent_path() : path;
}

std::string refuse(std::string sentence) {
  errno = EPERM;
  return sentence;
}

// Goes up from the folder open as `fd`, shown as `shown` and examined as `st`, to the root: `judge`
// is given each folder above, open, as it is shown and examined, and the one below it as it is
// shown and examined; the first reason it gives ends the climb and is returned, as is a folder
// that can't be examined.
template <class Judge>
std::string climb(int fd, fs::path shown, struct stat st, const Judge& judge) {
  UniqueFd below;
  int belowFd = fd;
  for (;;) {
    UniqueFd up(::openat(belowFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path upShown = above(shown);
    struct stat upSt;
    if (!up || ::fstat(up.get(), &upSt) != 0)
      return shownPath(upShown) + " can't be examined: " + std::strerror(errno);
    if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino) return {};  // the root
    if (std::string problem = judge(up.get(), upShown, upSt, shown, st); !problem.empty()) return problem;
    st = upSt;
    shown = upShown;
    below = std::move(up);
    belowFd = below.get();
  }
}

// What another user may have put at the name `entry` (examined as `st`) that the walk goes on
// through from the folder it stands in, in words for Walk::renamable; empty when nobody may.
std::string renamedBy(const struct stat& dir, int dirFd, const fs::path& folder, const struct stat& st,
                      const fs::path& entry) {
  const std::string renamers = otherRenamers(dir, dirFd, st);
  if (renamers.empty()) return {};
  return shownPath(entry) + ", which stands in " + shownPath(folder) + ", " + renamers;
}

// Notes, once, where another user may have put the name `entry`, examined as `st`, that the walk
// goes on through from where it stands.
void noteRenamers(Walk& walk, const struct stat& st, const fs::path& entry) {
  if (!walk.renamable.empty()) return;
  struct stat dir;
  if (::fstat(walk.at.get(), &dir) != 0) {
    walk.renamable = shownPath(walk.reached) + ", which can't be examined (" + std::strerror(errno) + ")";
    return;
  }
  walk.renamable = renamedBy(dir, walk.at.get(), walk.reached, st, entry);
}

// Notes where another user may have put the folder open as `fd` (examined as `st`, shown as
// `shown`) or any folder above it, up to the root: the walk stands there without having come down
// to it, at the working folder or one of /proc's links.
void noteRenamersAbove(Walk& walk, int fd, const fs::path& shown, const struct stat& st) {
  if (!walk.renamable.empty()) return;
  bool judged = false;
  const std::string problem = climb(fd, shown, st,
                                    [&](int upFd, const fs::path& upShown, const struct stat& up,
                                        const fs::path& belowShown, const struct stat& below) {
                                      std::string renamed = renamedBy(up, upFd, upShown, below, belowShown);
                                      judged = !renamed.empty();
                                      return renamed;
                                    });
  walk.renamable = judged || problem.empty()
                       ? problem
                       : "the folders above " + shownPath(shown) + ", which can't all be examined";
}

// Queues the names of `path`. A path that ends in "/" or "/." names a folder, as the kernel has
// it: a "." is kept at its end, so that a file before it is refused as no folder.
void queueNames(Walk& walk, const fs::path& path, bool front) {
  std::deque<std::string> parts;
  bool folderAtEnd = false;
  for (const fs::path& part : path.relative_path()) {
    folderAtEnd = part.empty() || part == ".";
    if (!folderAtEnd) parts.push_back(part.string());
  }
  if (folderAtEnd && !parts.empty()) parts.push_back(".");
  if (front)
    walk.names.insert(walk.names.begin(), parts.begin(), parts.end());
  else
    walk.names.insert(walk.names.end(), parts.begin(), parts.end());
}

// Stands the walk at `start` ("/" or the working folder), judged as a folder on the way.
std::string startAt(Walk& walk, const fs::path& start, const fs::path& shown) {
  walk.at = UniqueFd(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  walk.reached = shown;
  if (!walk.at) return shownPath(shown) + " can't be opened: " + std::strerror(errno);
  struct stat st;
  if (::fstat(walk.at.get(), &st) != 0)
    return shownPath(shown) + " can't be examined: " + std::strerror(errno);
  if (walk.owners)
    if (std::string problem = ownerProblem(shown, st, false, walk.at.get()); !problem.empty())
      return refuse(problem);
  // The working folder may stand anywhere: it is judged as if the walk had come down to it.
  if (start != "/") noteRenamersAbove(walk, walk.at.get(), shown, st);
  return {};
}

// The text of the link open as `linkFd`, however long; nothing, with errno set, when it can't be
// read. Links in /proc report no size, so the buffer grows until the text fits.
std::optional<std::string> linkText(int linkFd, const struct stat& link) {
  std::string text(std::size_t(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(linkFd, "", text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (std::size_t(length) < text.size()) {
      text.resize(std::size_t(length));
      return text;
    }
    if (text.size() > kLongestLink) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    text.resize(text.size() * 2);
  }
}

// Whether the link open as `linkFd` is one of /proc's. The kernel does not follow most of them by
// their text: a descriptor's link leads to the open file itself, one whose file was deleted since
// ("/tmp/x (deleted)") or that has no path at all ("pipe:[4711]") too, and the others name only
// places inside /proc.
bool inProc(int linkFd) {
  struct statfs where;
  return ::fstatfs(linkFd, &where) == 0 && where.f_type == PROC_SUPER_MAGIC;
}

// Takes the link of /proc named `name` as the kernel takes it: the file or folder it leads to
// takes its place. A folder is gone on in, judged as any folder on the way; anything else can only
// be the end of the walk.
std::string throughProc(Walk& walk, const std::string& name, const std::string& text, const fs::path& shown,
                        bool last) {
  UniqueFd object(::openat(walk.at.get(), name.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  if (!object || ::fstat(object.get(), &st) != 0)
    return shownPath(shown) + " can't be opened: " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) {
    const fs::path reached = text.starts_with('/') ? fs::path(text) : walk.reached / text;
    if (walk.owners)
      if (std::string problem = ownerProblem(reached, st, false, object.get()); !problem.empty())
        return refuse(problem);
    noteRenamersAbove(walk, object.get(), reached, st);
    walk.at = std::move(object);
    walk.reached = reached;
    return {};
  }
  if (!last || !walk.fileAtEnd) {
    errno = ENOTDIR;
    return printablePath(shown) + " is not a folder";
  }
  walk.end = std::move(object);
  walk.endName = name;
  walk.endStat = st;
  walk.endThroughProc = true;
  return {};
}

// Follows the link `name`, open as `linkFd`, when the rule allows: its target's names take its
// place.
std::string followLink(Walk& walk, int linkFd, const struct stat& link, const std::string& name, bool last) {
  const fs::path shown = walk.reached / name;
  struct stat dir;
  if (::fstat(walk.at.get(), &dir) != 0) return std::strerror(errno);
  if (std::string refusal = linkRefusal(link, dir, walk.at.get()); !refusal.empty())
    return refuse(printablePath(shown) + refusal);
  if (!walk.renamable.empty())
    return refuse(printablePath(shown) + " is a link reached through " + walk.renamable +
                  ": another user may have put it there, so it is not followed");
  if (++walk.links > kMostLinks) {
    errno = ELOOP;
    return "too many links on the way";
  }
  const std::optional<std::string> target = linkText(linkFd, link);
  if (!target) return printablePath(shown) + " can't be read as a link: " + std::strerror(errno);
  if (inProc(linkFd)) return throughProc(walk, name, *target, shown, last);
  const fs::path to(*target);
  if (to.is_absolute())
    if (std::string problem = startAt(walk, "/", "/"); !problem.empty()) return problem;
  queueNames(walk, to, true);
  return {};
}

// The rest of the path is missing: nothing can be read from it, and the walk ends where it is.
void passOver(Walk& walk) {
  walk.names.clear();
  walk.complete = false;
}

// Makes the missing folder `name` where the walk stands; the reason when it can't. One that
// exists by now (made by another process a moment ago) is taken as it is found.
std::string makeMissing(Walk& walk, const std::string& name, const fs::path& shown, bool& made) {
  if (::mkdirat(walk.at.get(), name.c_str(), walk.mode) == 0) {
    made = true;
    atRaceMoment(RaceMoment::FolderMade, walk.at.get(), name);
  } else if (errno != EEXIST) {
    return "cannot make the folder " + printablePath(shown) + ": " + std::strerror(errno);
  }
  return {};
}

// The walk reached `entry`, something other than a folder or a link, at the name `name`.
std::string stepOntoNonFolder(Walk& walk, UniqueFd& entry, const struct stat& st, const std::string& name,
                              const fs::path& shown, bool last) {
  if (last && walk.fileAtEnd) {
    walk.end = std::move(entry);
    walk.endName = name;
    walk.endStat = st;
    return {};
  }
  if (walk.missing == Missing::PassOver) {
    // Nothing can be made below a file either; it is judged as the last thing that exists.
    passOver(walk);
    if (walk.owners)
      if (std::string problem = ownerProblem(shown, st, false, entry.get()); !problem.empty())
        return refuse(problem);
    return {};
  }
  errno = ENOTDIR;
  return printablePath(shown) + " is not a folder";
}

// Takes the next name of the walk: enters the folder, makes it, or follows the link it is.
std::string step(Walk& walk) {
  const std::string name = std::move(walk.names.front());
  walk.names.pop_front();
  const bool last = walk.names.empty();
  const fs::path shown = name == ".."  ? above(walk.reached)
                         : name == "." ? walk.reached
                                       : walk.reached / name;
  // A failure of the last name is the path's own: the caller names the path. Said only when it
  // fails: showing a path costs more than the step.
  const auto who = [&] {
    return last && !walk.nameTheLast ? std::string() : shownPath(shown) + " can't be opened: ";
  };
  bool made = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    UniqueFd entry(::openat(walk.at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && walk.missing == Missing::PassOver) {
      passOver(walk);
      return {};
    }
    if (!entry && errno == ENOENT && walk.missing == Missing::Make) {
      if (std::string problem = makeMissing(walk, name, shown, made); !problem.empty()) return problem;
      continue;
    }
    if (!entry) return who() + std::strerror(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0)
      return shownPath(shown) + " can't be examined: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode) && last && walk.noLinkAtEnd) {
      errno = ELOOP;
      return "it is a link, not a regular file";
    }
    if (S_ISLNK(st.st_mode)) return followLink(walk, entry.get(), st, name, last);
    if (!S_ISDIR(st.st_mode)) return stepOntoNonFolder(walk, entry, st, name, shown, last);
    if (made && st.st_uid != ::geteuid())
      return refuse(printablePath(shown) + " was made by another user (" + uidText(st.st_uid) +
                    ") in the place of ours");
    if (walk.owners)
      if (std::string problem = ownerProblem(shown, st, false, entry.get()); !problem.empty())
        return refuse(problem);
    // "." and ".." are no names anyone can rename: they lead to where the walk has been.
    if (name != "." && name != "..") noteRenamers(walk, st, shown);
    walk.at = std::move(entry);
    walk.reached = shown;
    return {};
  }
  errno = EAGAIN;
  return printablePath(shown) + " keeps changing while it is made";
}

// With PathTrust::Owners, once the names are walked: the file or folder the path names, and every
// real folder above where the walk ended, up to the root.
std::string judgeEnd(const Walk& walk) {
  struct stat st;
  if (walk.end) {
    if (std::string problem = ownerProblem(walk.reached / walk.endName, walk.endStat, walk.complete,
                                           walk.end.get(), walk.rootsEnd);
        !problem.empty())
      return refuse(problem);
  }
  if (::fstat(walk.at.get(), &st) != 0)
    return shownPath(walk.reached) + " can't be examined: " + std::strerror(errno);
  if (walk.complete && !walk.end)
    if (std::string problem = ownerProblem(walk.reached, st, true, walk.at.get(), walk.rootsEnd);
        !problem.empty())
      return refuse(problem);
  return climb(
      walk.at.get(), walk.reached, st,
      [](int upFd, const fs::path& upShown, const struct stat& up, const fs::path&, const struct stat&) {
        std::string problem = ownerProblem(upShown, up, false, upFd);
        return problem.empty() ? problem : refuse(problem);
      });
}

// Walks `path` to its end; the reason, with errno set, when it can't be walked or fails the rules.
std::string walkPath(Walk& walk, const fs::path& path) {
  if (path.empty()) {
    errno = ENOENT;
    return "no path named";
  }
  const std::string start = path.is_absolute() ? startAt(walk, "/", "/") : startAt(walk, ".", "");
  if (!start.empty()) return start;
  queueNames(walk, path, false);
  while (!walk.names.empty())
    if (std::string problem = step(walk); !problem.empty()) return problem;
  if (walk.owners) return judgeEnd(walk);
  return {};
}

// What stands where a regular file is wanted, in a clause.
std::string notAFile(mode_t mode) {
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  const char* what = S_ISDIR(mode)                    ? "a folder"
                     : S_ISFIFO(mode)                 ? "a named pipe"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "something other than a file";
  return std::string("it is ") + what + ", not a regular file";
}

// Walks `path` to the regular file it names and opens it for reading; -1 with errno set and the
// reason in `reason` when it can't, EAGAIN when another file took its place after it was examined.
int openWalkedFile(Walk& walk, const fs::path& path, std::string& reason) {
  const auto fail = [&](std::string text) {
    reason = std::move(text);
    return -1;
  };
  if (std::string problem = walkPath(walk, path); !problem.empty()) return fail(problem);
  if (!walk.end) return fail(notAFile(S_IFDIR));
  if (!S_ISREG(walk.endStat.st_mode)) return fail(notAFile(walk.endStat.st_mode));
  // Opened by name once more to read it: without waiting, should a pipe have taken the file's place
  // since, and only when it is still the file examined.
  atRaceMoment(RaceMoment::FileExamined, walk.at.get(), walk.endName);
  // A file reached through a link of /proc is opened again through the descriptor that holds it:
  // by its name it is a link.
  UniqueFd fd(walk.endThroughProc ? ::open(("/proc/self/fd/" + std::to_string(walk.end.get())).c_str(),
                                           O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                  : ::openat(walk.at.get(), walk.endName.c_str(),
                                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  const bool same = fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == walk.endStat.st_dev &&
                    st.st_ino == walk.endStat.st_ino;
  if (!same && (fd || errno == ELOOP || errno == ENOENT)) {
    errno = EAGAIN;
    return fail("it was replaced while it was opened");
  }
  if (!fd) return fail(std::strerror(errno));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace

UniqueFd openFolder(const fs::path& path, MissingFolders missing, mode_t mode, std::string* why,
                    PathTrust trust) {
  Walk walk;
  walk.missing = missing == MissingFolders::Make ? Missing::Make : Missing::Refuse;
  walk.mode = mode;
  walk.owners = trust != PathTrust::Links;
  walk.rootsEnd = trust == PathTrust::Installed;
  if (std::string problem = walkPath(walk, path); !problem.empty()) {
    const int code = errno;
    // A folder that is a file is named once: "cannot reach the folder out: it is not a folder".
    const std::string shown = printablePath(path);
    if (code == ENOTDIR && problem == shown + " is not a folder") problem = "it is not a folder";
    if (why) *why = "cannot reach the folder " + shown + ": " + problem;
    errno = code;
    return UniqueFd();
  }
  return std::move(walk.at);
}

std::optional<std::string> pathTrustProblem(const fs::path& path) {
  Walk walk;
  walk.missing = Missing::PassOver;
  walk.owners = true;
  walk.fileAtEnd = true;
  walk.nameTheLast = true;
  std::string problem = walkPath(walk, path);
  if (problem.empty()) return std::nullopt;
  return problem;
}

int openRegularFile(const fs::path& path, std::string* why, PathTrust trust) {
  std::string reason;
  for (int attempt = 0;; ++attempt) {
    Walk walk;
    walk.owners = trust != PathTrust::Links;
    walk.rootsEnd = trust == PathTrust::Installed;
    walk.fileAtEnd = true;
    // The program never makes a link for a file of its own: one in its place was put there by hand.
    walk.noLinkAtEnd = trust == PathTrust::Owners;
    const int fd = openWalkedFile(walk, path, reason);
    // Replaced since it was examined (a writer renamed a new file into its place): the new one is
    // walked to and examined in turn.
    if (fd >= 0 || errno != EAGAIN || attempt == kMostReplacements) {
      const int code = errno;
      if (fd < 0 && why) *why = reason;
      errno = code;
      return fd;
    }
  }
}

namespace {

// Reads `fd` from `offset` to its end, at most `limit` bytes; a file that holds more is refused
// with EFBIG. The descriptor stays open.
bool readFrom(int fd, off_t offset, std::size_t limit, std::string& out, std::string* why) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset + off_t(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      if (why) *why = std::strerror(code);
      errno = code;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + std::size_t(n) > limit) {
      if (why) *why = "it is larger than " + std::to_string(limit) + " bytes";
      errno = EFBIG;
      return false;
    }
    out.append(chunk, std::size_t(n));
  }
}

}  // namespace

bool readRegularFile(const fs::path& path, std::size_t limit, std::string& out, std::string* why,
                     PathTrust trust) {
  out.clear();
  const UniqueFd fd(openRegularFile(path, why, trust));
  if (!fd) return false;
  struct stat st;
  bool read = false;
  if (::fstat(fd.get(), &st) == 0 && std::uintmax_t(st.st_size) > limit) {
    if (why) *why = "it is larger than " + std::to_string(limit) + " bytes";
    errno = EFBIG;
  } else {
    read = readFrom(fd.get(), 0, limit, out, why);
  }
  const int code = errno;
  if (!read) out.clear();
  errno = code;
  return read;
}

bool readRegularFileEnd(const fs::path& path, std::size_t limit, std::string& out, bool& cut,
                        std::string* why, PathTrust trust) {
  out.clear();
  cut = false;
  const UniqueFd fd(openRegularFile(path, why, trust));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    const int code = errno;
    if (why) *why = std::strerror(code);
    errno = code;
    return false;
  }
  const std::uintmax_t size = std::uintmax_t(st.st_size);
  if (size <= limit) {
    // It may have grown since: what came after the limit is left for the next read.
    if (readFrom(fd.get(), 0, limit, out, why)) return true;
    if (errno != EFBIG) return false;
  }
  if (!readNewestLines(fd.get(), size, limit, out)) {
    const int code = errno;
    if (why) *why = std::strerror(code);
    errno = code;
    return false;
  }
  cut = true;
  return true;
}

bool readNewestLines(int fd, std::uintmax_t size, std::size_t limit, std::string& out) {
  out.clear();
  // One byte more than the limit, when the file holds it, so that a line starting right at the
  // limit is known as whole.
  const std::uintmax_t from = size > limit ? size - limit - 1 : 0;
  out.resize(std::size_t(size - from));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      out.clear();
      errno = code;
      return false;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  if (from == 0 && size <= limit) return true;
  const std::size_t newline = out.find('\n');
  out.erase(0, newline == std::string::npos ? out.size() : newline + 1);
  return true;
}

bool makeFolders(const fs::path& path, std::string* why) {
  // Checked before anything is made: a folder that would be refused once made is not made at all,
  // and neither is anything inside wherever another user's link on the way points.
  if (const std::optional<std::string> problem = pathTrustProblem(path)) {
    const int code = errno;
    if (why) *why = "cannot make the folder " + printablePath(path) + ": " + *problem;
    errno = code;
    return false;
  }
  return bool(openFolder(path, MissingFolders::Make, 0700, why, PathTrust::Owners));
}

bool folderNames(int folderFd, std::vector<std::string>& names) {
  // Opened afresh for reading: `folderFd` may have been opened only to reach the folder.
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    const int code = errno;
    ::close(listFd);
    errno = code;
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int code = errno;
  ::closedir(dir);
  errno = code;
  return code == 0;
}

bool removeTreeAt(int parentFd, const std::string& name) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT;
  {
    // O_NOFOLLOW: a folder swapped for a link after the look above is not entered.
    const UniqueFd inner(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return errno == ENOENT;
    std::vector<std::string> names;
    if (!folderNames(inner.get(), names)) return false;
    for (const std::string& below : names)
      if (!removeTreeAt(inner.get(), below)) return false;
  }
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace nuvrel
