#include "engine/model/SupportDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/model/FolderReach.h"

namespace nuvrel {

namespace {

namespace fs = std::filesystem;

// An empty HOME counts as unset: it would otherwise name a folder relative to whatever working
// folder the host process happens to have.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t(1) << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  return found->pw_dir;
}

std::string ownerProblem(const fs::path& path, const struct stat& st, bool isTheFolder) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && (isTheFolder || st.st_uid != 0))
    return path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const bool sticky = (st.st_mode & S_ISVTX) != 0 && !isTheFolder;
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) return path.string() + " is writable by every user";
  // Not even the user's own group: on many machines every user is in it.
  if ((st.st_mode & S_IWGRP) != 0 && !sticky)
    return path.string() + " is writable by the group " + std::to_string(st.st_gid);
  return {};
}

// A user without a home keeps the files below the temporary folder, in "Quenmark" when that is
// the user's own, else in "Quenmark-" and the user's id: one folder that every run, and every copy
// of this code loaded into a process, finds again, so that the log a host names is where the lines
// went and a crash is still known at the next start. Either name can be made first by another
// user; a folder that isn't the user's own is never used (nothing is made in it), and when both
// are taken the second is named all the same, for trustedSupportDirectory to refuse.
fs::path temporaryFolder() {
  const fs::path temp = fs::temp_directory_path();
  const fs::path candidates[] = {temp / "Quenmark", temp / ("Quenmark-" + std::to_string(::geteuid()))};
  for (const fs::path& folder : candidates) {
    createPrivateFolders(folder);
    if (untrustedPathReason(folder)) continue;
    createPrivateFolders(folder / "Zelvo");
    if (!untrustedPathReason(folder / "Zelvo")) return folder / "Zelvo";
  }
  return candidates[1] / "Zelvo";
}

// A link on the way that another user made may point anywhere, also into folders they can't
// write to themselves, such as the system's: the files made there would be theirs to choose.
std::optional<std::string> linkOfAnotherUser(fs::path path) {
  const uid_t me = ::geteuid();
  for (;; path = path.parent_path()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != me && st.st_uid != 0)
      return path.string() + " is a link that belongs to another user (uid " + std::to_string(st.st_uid) +
             ")";
    if (path == path.parent_path()) return std::nullopt;
  }
}

}  // namespace

// Checked before anything is made: a folder that would be refused once made is not made at all,
// and neither is anything inside wherever another user's link on the way points. Made one level
// at a time, through the folder above it, so that a folder this code makes is private from the
// start and is the one the check passed.
void createPrivateFolders(const fs::path& path) {
  if (untrustedPathReason(path)) return;
  openFolder(path, MissingFolders::Make, 0700, nullptr);
}

fs::path quenmarkSupportDirectory() {
  const fs::path home = homeFolder();
  if (home.empty()) return temporaryFolder();
  const fs::path path = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
  createPrivateFolders(path);
  return path;
}

std::optional<fs::path> trustedSupportDirectory(std::string* why) {
  fs::path path = quenmarkSupportDirectory();
  std::optional<std::string> distrust = untrustedPathReason(path);
  if (!distrust) return path;
  if (why != nullptr) *why = std::move(*distrust);
  return std::nullopt;
}

std::optional<std::string> untrustedPathReason(const fs::path& given) {
  std::error_code error;
  fs::path path = fs::absolute(given, error).lexically_normal();
  if (error) return "the path of " + given.string() + " can't be made absolute";
  if (std::optional<std::string> problem = linkOfAnotherUser(path)) return problem;
  // Missing parts at the end are passed over; the first one that exists is resolved, so that
  // everything checked is the real file or folder and not a link to it. Only that one must be the
  // user's own: a folder above it may be the system's.
  bool exists = true;
  while (!path.empty()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR)
      return path.string() + " can't be examined: " + std::strerror(errno);
    if (path == path.parent_path()) return std::nullopt;
    path = path.parent_path();
    exists = false;
  }
  path = fs::canonical(path, error);
  if (error) return "the path of " + given.string() + " can't be resolved";
  for (bool first = exists;; first = false) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return path.string() + " can't be examined: " + std::strerror(errno);
    if (std::string problem = ownerProblem(path, st, first); !problem.empty()) return problem;
    if (path == path.parent_path()) return std::nullopt;
    path = path.parent_path();
  }
}

}  // namespace nuvrel
