#include "engine/model/SupportDirectory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/model/FolderReach.h"
#include "engine/model/PrintableText.h"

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
    makeFolders(folder);
    if (untrustedPathReason(folder)) continue;
    makeFolders(folder / "Zelvo");
    if (!untrustedPathReason(folder / "Zelvo")) return folder / "Zelvo";
  }
  return candidates[1] / "Zelvo";
}

}  // namespace

fs::path quenmarkSupportDirectory() {
  const fs::path home = homeFolder();
  if (home.empty()) return temporaryFolder();
  const fs::path path = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
  makeFolders(path);
  return path;
}

std::optional<fs::path> trustedSupportDirectory(std::string* why) {
  fs::path path = quenmarkSupportDirectory();
  std::optional<std::string> distrust = untrustedPathReason(path);
  if (!distrust) return path;
  if (why != nullptr) *why = std::move(*distrust);
  return std::nullopt;
}

std::optional<std::string> untrustedPathReason(const fs::path& path) { return pathTrustProblem(path); }

std::optional<std::string> narrowOwnFolder(const fs::path& path) {
  if (!path.has_parent_path() || path.filename().empty()) return std::nullopt;
  const UniqueFd parent =
      openFolder(path.parent_path(), MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  if (!parent) return std::nullopt;
  // Opened to be changed (a descriptor only for reaching a folder can't be), and never through a
  // link that stands in its place.
  const UniqueFd folder(
      ::openat(parent.get(), path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!folder || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  // The group bits also stand for an access control list's entries: 0700 takes those away too.
  if ((st.st_mode & 077) == 0) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  const std::string was = printablePath(path) + (" was open to other users (mode " + std::string(mode) + ")");
  if (::fchmod(folder.get(), 0700) != 0)
    return was + " and couldn't be made private: " + std::strerror(errno);
  return was + "; it is the user's alone now (0700)";
}

std::vector<std::string> narrowOwnSupportFolders() {
  const fs::path support = quenmarkSupportDirectory();
  std::vector<std::string> notes;
  for (const fs::path& folder :
       {support.parent_path(), support, support / "engines", support / "Recovery", support / "LUTs"})
    if (std::optional<std::string> note = narrowOwnFolder(folder)) notes.push_back(std::move(*note));
  return notes;
}

}  // namespace nuvrel
