#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/GroupsOfUsers.h"

namespace nuvrel::testing {

// The user id of nobody: a user other than the one running the tests.
constexpr uid_t kNobody = 65534;

// One way another user gets hold of an engines folder, and the beginning of the sentence that
// must say so: the folder, "because", and the file or folder at fault with what is wrong with it.
struct ForeignCase {
  std::string name;
  std::function<void()> spoil;
  std::string says;
};

inline void giveAwayTree(const std::filesystem::path& root) {
  ::lchown(root.c_str(), kNobody, kNobody);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ::lchown(entry.path().c_str(), kNobody, kNobody);
}

// The ways for the engines folder `engines`, whose parent folder is the test's own. Giving files
// away takes root; without it those cases are left out.
inline std::vector<ForeignCase> foreignCases(const std::filesystem::path& engines) {
  namespace fs = std::filesystem;
  const fs::path parent = engines.parent_path();
  const std::string start = "Nothing is kept in " + engines.string() + " because ";
  std::vector<ForeignCase> cases = {
      {"a folder above it writable by every user",
       [=] { fs::permissions(parent, fs::perms::others_write, fs::perm_options::add); },
       start + parent.string() + " is writable by every user"},
      {"writable by the group",
       [=] {
         fs::permissions(engines, fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(engines);
       },
       start + engines.string() + " is writable by the group"},
  };
  if (::geteuid() != 0) return cases;
  const fs::path theirs = parent / (engines.filename().string() + "-theirs");
  cases.push_back({"owned by another user", [=] { ::lchown(engines.c_str(), kNobody, kNobody); },
                   start + engines.string() + " belongs to another user (uid 65534)"});
  cases.push_back({"a link to another user's folder",
                   [=] {
                     fs::rename(engines, theirs);
                     giveAwayTree(theirs);
                     fs::create_directory_symlink(theirs, engines);
                   },
                   start + theirs.string() + " belongs to another user (uid 65534)"});
  return cases;
}

// Everything below `root` (links not followed, the root itself followed): each entry's type,
// owner, mode and, for files, content. Equal snapshots mean nothing there was written, made,
// removed or given away.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string& line = out[fs::relative(it->path(), root).string()];
    line = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      line.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
      line += fs::read_symlink(it->path()).string();
    }
  }
  return out;
}

}  // namespace nuvrel::testing
