#pragma once

// Reaching a folder to make, write into or remove from, the way the kernel's protected-symlinks
// rule would and whether or not a machine turns that rule on: a link on the way is followed only
// when the user or root owns it, or when the folder it stands in is neither shared by every user
// (sticky and writable by others, like /tmp) nor another user's. Another user's link in such a
// folder may point anywhere the user can write and the other user cannot, such as the user's own
// private folders or the system's. The folder is then used through its open descriptor, so that
// what is written or removed is in the folder that was checked, whatever is renamed afterwards.

#include <sys/types.h>

#include <filesystem>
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

// Opens the folder at `path` one name at a time, following links only as the rule above allows.
// With MissingFolders::Make the folders that are missing are made with `mode` (less the umask),
// and each one made must be the user's own once open, or another user made it in its place. An
// empty handle when the folder can't be reached, with an English sentence naming the folder and
// the reason in `why`.
FolderHandle openFolder(const std::filesystem::path& path, MissingFolders missing, mode_t mode,
                        std::string* why);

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
