#pragma once

// Every path the program trusts is walked here, one name at a time from the root (or the working
// folder) as the kernel resolves it: a link's target takes the link's place, so ".." after a link
// leads to the parent of the folder the link points at, never back to the folder the link stands
// in. One rule decides whether a link on the way is followed, by who may have put it, or anything
// the walk went through to reach it, where it stands. The link's own folder must be one that
// nobody but the user or root may write to, whoever owns the link: in a folder anyone else may
// write to (open to a group or to every user, sticky like /tmp or not, or another user's own) no
// link is followed. And every folder walked to reach it (each from the root down, the working
// folder and every folder above it, and those reached through earlier links) must be one in which
// nobody else may rename the entry the walk went on through; a sticky folder keeps an entry of the
// user's or root's from others. Anyone who may write to a folder could have put a link there
// pointing at anything the user may write and they may not, such as the user's own private
// folders or the system's, and neither who owns a link nor how many names it has says who put it
// there: a hard link gives anyone's link a name of its maker's choosing, which stays its only name
// once the first goes, and a link moves from any folder its mover may write to into another. And
// whoever may rename entries of a folder on the way may put another folder, with other links of
// the user's or root's, in the place of the one the user meant, which needs no right on either.
// A group that holds nobody but the user or root (where each user has a group of their own) lets
// nobody else write; an access control list that lets anyone else write does.
// The kernel's protected-symlinks and protected-hardlinks rules cover only part of that, and only
// where a machine turns them on. A link of /proc is taken as the kernel takes it, straight to the
// file or folder it stands for (an open descriptor's, even one whose file was deleted). What is
// reached is then used through its open descriptor, so that what is written, read or removed is
// what was checked, whatever is renamed afterwards.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// An open file or folder, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release();
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class MissingFolders { Refuse, Make };

// How much of what a walk passes must be beyond the reach of other users.
enum class PathTrust {
  // The link rule above, and nothing more: a folder of any owner may be passed or used.
  Links,
  // The link rule, and every folder the walk passes through, and every real folder above where it
  // ends, belongs to the user or root and is writable by nobody else (a sticky folder such as /tmp
  // may be writable by all); the file or folder the path names belongs to the user and is writable
  // by nobody else, sticky or not, and a file opened is no link itself. For what decides which
  // code runs, what the program reads back of its own files and where they go.
  Owners,
  // As Owners, except that what the path names may belong to root as well as to the user: for code
  // the system or the user installed (an OpenFX plug-in), which runs in the user's process.
  Installed,
};

// Opens the folder at `path` one name at a time, following links only as the rule above allows.
// With MissingFolders::Make the folders that are missing are made with `mode` (less the umask),
// and each one made must be the user's own once open, or another user made it in its place. A
// name followed by "/" or "/." must be a folder, as the kernel has it. An empty handle when the
// folder can't be reached or fails `trust`, with an English sentence naming the folder and the
// reason in `why` and errno set (EPERM when a rule refused it).
UniqueFd openFolder(const std::filesystem::path& path, MissingFolders missing, mode_t mode, std::string* why,
                    PathTrust trust = PathTrust::Links);

// Why `path` fails PathTrust::Owners as it stands, walked as openFolder walks it: names missing at
// the end are passed over (nothing can be read from them), and the last one that exists is judged
// as a folder above the path. Nothing when it passes.
std::optional<std::string> pathTrustProblem(const std::filesystem::path& path);

// Opens the regular file at `path` for reading, walked as openFolder walks it with `trust`. A named
// pipe (a pipe reached through /proc or /dev/stdin too), a device, a socket or a folder there is
// refused before anything is read, and the open itself never waits: another user may plant a pipe
// where a file is expected, and reading one waits for a writer for good. -1 when the file is not
// opened, with errno set (EPERM when a rule refused the path, EISDIR for a folder, EINVAL for
// anything else that is no regular file) and the reason in `why`: a clause without the path when
// it concerns the file itself ("it is a named pipe, not a regular file", or the system's reason),
// else naming the part of the path at fault.
int openRegularFile(const std::filesystem::path& path, std::string* why = nullptr,
                    PathTrust trust = PathTrust::Links);

// The whole regular file at `path`, opened as openRegularFile opens it, when it holds at most
// `limit` bytes; false with the reason in `why` otherwise (errno EFBIG when it is larger). The one
// reader of the program's files: with PathTrust::Owners, for what only the user may have written
// (recovery records, lists and settings of the program's own), and with the default for what the
// user names.
bool readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* why = nullptr, PathTrust trust = PathTrust::Links);

// For the program's files that grow a line at a time, whose newest lines matter most: the whole
// regular file at `path`, opened as readRegularFile opens it, when it holds at most `limit` bytes;
// else the whole lines that start within its last `limit` bytes, with `cut` set. False with the
// reason in `why` when it can't be opened or read.
bool readRegularFileEnd(const std::filesystem::path& path, std::size_t limit, std::string& out, bool& cut,
                        std::string* why = nullptr, PathTrust trust = PathTrust::Links);

// The same for the open regular file `fd` of `size` bytes: all of it when it holds at most `limit`
// bytes, else the whole lines that start within its last `limit`. False, with errno set, when it
// can't be read.
bool readNewestLines(int fd, std::uintmax_t size, std::size_t limit, std::string& out);

// Makes `path` and the folders missing above it for the program's own files: each one made is the
// user's alone (0700; a umask only ever takes bits away), reached as openFolder reaches it with
// PathTrust::Owners, and nothing at all is made where that rule already refuses the path (another
// user's folder or link on the way), so that every folder made passes the trust check later.
// Folders that exist keep the modes their owners gave them. False, with the sentence in `why` and
// errno set, when the folder can't be made, reached or trusted.
bool makeFolders(const std::filesystem::path& path, std::string* why = nullptr);

// The names in the open folder `folderFd`, "." and ".." left out; false, with errno set, when it
// can't be read through (the names read so far are in `names` then).
bool folderNames(int folderFd, std::vector<std::string>& names);

// Removes the entry `name` of the open folder `parentFd` and, when it is a folder, everything below
// it, through descriptors: a link is removed itself, never followed. True when the entry is gone
// (also when it never existed); otherwise errno tells why.
bool removeTreeAt(int parentFd, const std::string& name);

// Moments where another process could act between two steps of a walk or a write. A test sets a
// seam to act there itself, as that process would; without one nothing happens.
enum class RaceMoment {
  FolderMade,      // a missing folder `name` was made in `folderFd`, not yet opened
  FileExamined,    // the regular file `name` in `folderFd` was examined, not yet opened to read
  TempFileMade,    // the writer made its temporary file `name` in `folderFd`, not yet locked
  OwnFolderMade,   // the writer made its private folder `name` in `folderFd` (one others may change),
                   // not yet opened
  NewFileWritten,  // the new file for `name` in `folderFd` is whole, not yet moved to its name
  LibraryJudged,   // the library at `name` (a path; `folderFd` is -1) was judged, not yet loaded
  LibraryChecked,  // it was found unchanged since it was judged, and the loader is asked next
  FolderToClose,   // the folder `name` in `folderFd` was opened to be made private, not yet changed
};
using RaceSeam = void (*)(RaceMoment moment, int folderFd, const std::string& name);
void setRaceSeam(RaceSeam seam);
void atRaceMoment(RaceMoment moment, int folderFd, const std::string& name);

}  // namespace nuvrel
