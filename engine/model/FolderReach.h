#pragma once

// Every path the program trusts is walked here, one name at a time from the root (or the working
// folder) as the kernel resolves it: a link's target takes the link's place, so ".." after a link
// leads to the parent of the folder the link points at, never back to the folder the link stands
// in. One rule decides whether a link on the way is followed: the user's and root's links always,
// another user's only in a folder that nobody but the user or root may write to. In any folder
// another user may write to (one of theirs, one open to a group, or to every user, sticky like /tmp
// or not) they could have put the link there, pointing at anything the user may write and they may
// not, such as the user's own private folders or the system's; the kernel's protected-symlinks rule
// covers only part of that, and only where a machine turns it on. What is reached is then used
// through its open descriptor, so that what is written, read or removed is what was checked,
// whatever is renamed afterwards.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// An open folder, closed when it goes.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // A path to `name` in this very folder, for calls that take paths: it goes through the open
  // descriptor, never again through the folder's names.
  std::filesystem::path inside(std::string_view name) const;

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
  // by nobody else, sticky or not. For what decides which code runs or where the program's own
  // files go.
  Owners,
};

// Opens the folder at `path` one name at a time, following links only as the rule above allows.
// With MissingFolders::Make the folders that are missing are made with `mode` (less the umask),
// and each one made must be the user's own once open, or another user made it in its place. An
// empty handle when the folder can't be reached or fails `trust`, with an English sentence naming
// the folder and the reason in `why` and errno set (EPERM when a rule refused it).
FolderHandle openFolder(const std::filesystem::path& path, MissingFolders missing, mode_t mode,
                        std::string* why, PathTrust trust = PathTrust::Links);

// Why `path` fails PathTrust::Owners as it stands, walked as openFolder walks it: names missing at
// the end are passed over (nothing can be read from them), and the last one that exists is judged
// as a folder above the path. Nothing when it passes.
std::optional<std::string> pathTrustProblem(const std::filesystem::path& path);

// Opens the regular file at `path` for reading, walked as openFolder walks it with `trust`. A named
// pipe, a device, a socket or a folder there is refused before anything is read, and the open
// itself never waits: another user may plant a pipe where a file is expected, and reading one
// waits for a writer for good. -1 when the file is not opened, with errno set (EPERM when a rule
// refused the path, EISDIR for a folder, EINVAL for anything else that is no regular file) and
// the reason in `why`: a clause without the path when it concerns the file itself ("it is a named
// pipe, not a regular file", or the system's reason), else naming the part of the path at fault.
int openRegularFile(const std::filesystem::path& path, std::string* why = nullptr,
                    PathTrust trust = PathTrust::Links);

// The whole regular file at `path`, opened as openRegularFile opens it, when it holds at most
// `limit` bytes; false with the reason in `why` otherwise (errno EFBIG when it is larger).
bool readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* why = nullptr, PathTrust trust = PathTrust::Links);

// Makes `path` and the folders missing above it with `mode` (less the umask), reached as openFolder
// reaches them; false, with the sentence in `why`, when it can't be made or reached.
bool makeFolders(const std::filesystem::path& path, mode_t mode = 0777, std::string* why = nullptr);

// The names in the open folder, "." and ".." left out; empty when it can't be read.
std::vector<std::string> folderNames(const FolderHandle& folder);

// Removes the entry `name` of the open folder `parentFd` and, when it is a folder, everything below
// it, through descriptors: a link inside is removed itself, never followed.
bool removeTreeIn(int parentFd, const std::string& name);

// Replaces the file `name` in the open folder as replaceFileContents does; a failure's sentence
// names the file as `shownAs`, the path the user knows.
bool replaceFileInFolder(const FolderHandle& folder, const std::string& name, std::string_view bytes,
                         const std::filesystem::path& shownAs, std::string* error);

// Replaces the file at `path` as replaceFileContents does, in the folder that path leads to when
// it is reached as openFolder reaches it (a missing folder is not made): false, with the sentence
// in `error` and errno set, when it can't be reached or the file can't be written.
bool replaceFileAlongPath(const std::filesystem::path& path, std::string_view bytes,
                          std::string* error = nullptr);

}  // namespace nuvrel
