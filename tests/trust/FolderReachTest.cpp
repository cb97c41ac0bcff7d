// Paths walked as the kernel walks them, for folders to make, write into or empty and for the trust
// check: a link is followed only in a folder nobody but the user or root may write to, whoever
// owns it (never in another user's folder, nor in one a group or every user may write to, sticky
// or not, where another user may have moved it or given it a second name), and only past folders
// in which nobody else may rename what the walk went on through, ".." after a link
// leads to the parent of the link's target, what
// is made is made where the path really leads, and nothing is made on the way to a refusal. The
// cases run as root and, since root owns the system's links and folders and so is trusted as much
// as the user, also as a second user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/GroupsOfUsers.h"

namespace nuvrel {
namespace folder_reach_test {

namespace fs = std::filesystem;
using testsupport::answerAs;
using testsupport::kSecondUser;

constexpr uid_t kOtherUser = 54321;

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A world of folders below a fresh one of `me`'s: "shared" (every user's, sticky, as /tmp),
// "theirs" (another user's, with "sub" and the file "x" in it), "group" (the user's, writable by the
// other user's group), "open" (the user's, writable by every user, not sticky), "private" (the
// user's alone, with the file "keep" and the folder "inner"), "mine" (the user's, readable by all)
// and the user's file "file".
class FolderWorld {
 public:
  explicit FolderWorld(uid_t me) : me_(me) {
    std::string pattern = (fs::temp_directory_path() / "zelvo-folder-reach-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    folder("shared", 01777, 0);
    folder("theirs", 0755, kOtherUser);
    folder("theirs/sub", 0755, kOtherUser);
    std::ofstream(root_ / "theirs" / "x") << "theirs";
    folder("group", 0775, me);
    folder("open", 0777, me);
    folder("private", 0700, me);
    folder("private/inner", 0700, me);
    folder("mine", 0755, me);
    std::ofstream(root_ / "private" / "keep") << "kept";
    std::ofstream(root_ / "file") << "a file";
    own(root_ / "theirs" / "x", kOtherUser);
    own(root_ / "private" / "keep", me);
    own(root_ / "file", me);
    own(root_, me);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown((root_ / "group").c_str(), me, kOtherUser), 0);
    }
  }
  ~FolderWorld() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  FolderWorld(const FolderWorld&) = delete;
  FolderWorld& operator=(const FolderWorld&) = delete;

  const fs::path& root() const { return root_; }
  uid_t me() const { return me_; }

  // A link at `at` to `to`, owned by `owner`.
  void link(const fs::path& at, const fs::path& to, uid_t owner) const {
    fs::create_directory_symlink(to, root_ / at);
    EXPECT_EQ(::lchown((root_ / at).c_str(), owner, owner), 0);
  }
  // Another name at `at` for the link (not what it leads to) at `existing`, as anyone may give one
  // where the kernel's protected-hardlinks setting is off.
  void hardLink(const fs::path& at, const fs::path& existing) const {
    EXPECT_EQ(::linkat(AT_FDCWD, (root_ / existing).c_str(), AT_FDCWD, (root_ / at).c_str(), 0), 0)
        << std::strerror(errno);
  }
  // A folder at `name` owned by `owner` and `group`, with `mode`.
  void folder(const fs::path& name, mode_t mode, uid_t owner, gid_t group) const {
    EXPECT_EQ(::mkdir((root_ / name).c_str(), 0700), 0) << name;
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown((root_ / name).c_str(), owner, group), 0) << name;
    }
    EXPECT_EQ(::chmod((root_ / name).c_str(), mode), 0) << name;
  }
  std::size_t privateEntries() const {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "private")) count += entry.exists();
    return count;
  }

 private:
  void folder(const char* name, mode_t mode, uid_t owner) const {
    EXPECT_EQ(::mkdir((root_ / name).c_str(), 0700), 0);
    own(root_ / name, owner);
    EXPECT_EQ(::chmod((root_ / name).c_str(), mode), 0);
  }
  // Only root gives files away; as anyone else every file is the user's, and the cases that need
  // another user's are not run.
  static void own(const fs::path& path, uid_t owner) {
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
    }
  }

  uid_t me_;
  fs::path root_;
};

// Gives the folder `folder` an access control list that lets the user `other` write to it, as
// `setfacl -m u:OTHER:rwx` would; false, with errno set, where the file system keeps none.
bool letWriteThroughAccessList(const fs::path& folder, uid_t other) {
  // The list's stored form: a version, then (tag, permissions, id) for the owner, the other user,
  // the owning group, the mask and everybody else.
  const auto entry = [](std::uint16_t tag, std::uint16_t perms, std::uint32_t id) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &tag, 2);
    std::memcpy(bytes.data() + 2, &perms, 2);
    std::memcpy(bytes.data() + 4, &id, 4);
    return bytes;
  };
  const std::uint32_t version = 2, none = std::uint32_t(-1);
  std::string list(reinterpret_cast<const char*>(&version), 4);
  list += entry(0x01, 7, none) + entry(0x02, 7, std::uint32_t(other)) + entry(0x04, 5, none) +
          entry(0x10, 7, none) + entry(0x20, 5, none);
  return ::setxattr(folder.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

// Each case: the links planted, the path asked for, what openFolder reaches (a real folder, by its
// device and inode as the kernel reports them) or the part of its refusal, and what the trust
// check says of the same path (nothing: trusted).
struct WalkCase {
  const char* what;
  std::function<void(const FolderWorld&)> plant;
  fs::path asked;
  MissingFolders missing;
  std::optional<fs::path> reaches;      // below the world's root; nothing: refused
  std::string refusal;                  // a part of openFolder's refusal
  std::optional<std::string> distrust;  // a part of untrustedPathReason's answer; nothing: trusted
  bool needsAnotherUser;
};

std::vector<WalkCase> walkCases() {
  const auto theirLink = [](const char* at, const char* to) {
    return [at, to](const FolderWorld& w) { w.link(at, w.root() / to, kOtherUser); };
  };
  const auto ownLink = [](const char* at, const char* to) {
    return [at, to](const FolderWorld& w) { w.link(at, w.root() / to, w.me()); };
  };
  const std::string theirs = "(uid " + std::to_string(kOtherUser) + ")";
  const std::string everyUser = "owns in a folder every user may write to, so it is not followed";
  // Root's link to the user's private folder in the user's "mine", with a second name at `at`;
  // with `dropFirst` the first name is gone again, as its maker may do where it stood in a folder
  // they may write to.
  const auto secondNameOfRoots = [](const char* at, bool dropFirst) {
    return [at, dropFirst](const FolderWorld& w) {
      w.link("mine/roots", w.root() / "private", 0);
      w.hardLink(at, "mine/roots");
      if (dropFirst) fs::remove(w.root() / "mine" / "roots");
    };
  };
  const std::string twoNames =
      " is a link in a folder every user may write to: another user may have put it there, whoever owns it, "
      "so it is not followed";
  const std::string groupMay = " is a link in a folder the group " + std::to_string(kOtherUser) +
                               " may write to: another user may have put it there, whoever owns it, so it "
                               "is not followed";
  // Root's link to the private folder, made in the folder `from` and moved to `at`, as anyone who
  // may write to both folders may do.
  const auto movedRoots = [](const char* from, const char* at) {
    return [from, at](const FolderWorld& w) {
      w.link(from, w.root() / "private", 0);
      fs::rename(w.root() / from, w.root() / at);
    };
  };
  return {
      {"a second name of root's link in a shared sticky folder", secondNameOfRoots("shared/out", false),
       "shared/out", MissingFolders::Make, std::nullopt, "shared/out" + twoNames, "shared/out" + twoNames,
       true},
      {"a second name of root's link in another user's folder, the first one gone",
       secondNameOfRoots("theirs/out", true), "theirs/out", MissingFolders::Refuse, std::nullopt,
       "theirs/out is a link in a folder of another user " + theirs + ", so it is not followed",
       "theirs belongs to another user " + theirs, true},
      {"a second name of root's link on the way to folders still to make",
       secondNameOfRoots("shared/a", false), "shared/a/b/c", MissingFolders::Make, std::nullopt,
       "shared/a" + twoNames, "shared/a" + twoNames, true},
      {"root's link with a second name, at the name that stands in the user's own folder",
       secondNameOfRoots("shared/out", false), "mine/roots", MissingFolders::Refuse, "private", "",
       std::nullopt, true},
      {"a second name of the user's own link in a shared sticky folder",
       [](const FolderWorld& w) {
         w.link("mine/own", w.root() / "private", w.me());
         w.hardLink("shared/out", "mine/own");
       },
       "shared/out", MissingFolders::Make, std::nullopt, "shared/out" + twoNames, "shared/out" + twoNames,
       false},
      {"root's link with one name in a shared sticky folder",
       [](const FolderWorld& w) { w.link("shared/out", w.root() / "private", 0); }, "shared/out",
       MissingFolders::Refuse, std::nullopt, "shared/out" + twoNames, "shared/out" + twoNames, true},
      {"root's link moved into a shared sticky folder out of one the group may write to",
       movedRoots("group/roots", "shared/out"), "shared/out", MissingFolders::Make, std::nullopt,
       "shared/out" + twoNames, "shared/out" + twoNames, true},
      {"a second name of root's link in a folder the group may write to, the first one gone",
       secondNameOfRoots("group/out", true), "group/out", MissingFolders::Refuse, std::nullopt,
       "group/out" + groupMay, "group is writable by the group " + std::to_string(kOtherUser), true},
      {"root's link with one name in a folder every user may write to, not sticky",
       [](const FolderWorld& w) { w.link("open/out", w.root() / "private", 0); }, "open/out",
       MissingFolders::Refuse, std::nullopt, "open/out is a link in a folder every user may write to",
       "open is writable by every user", true},
      {"root's link in a folder only the user may write to",
       [](const FolderWorld& w) { w.link("mine/out", w.root() / "private", 0); }, "mine/out",
       MissingFolders::Refuse, "private", "", std::nullopt, true},
      {"root's link in another user's folder",
       [](const FolderWorld& w) { w.link("theirs/out", w.root() / "private", 0); }, "theirs/out",
       MissingFolders::Refuse, std::nullopt,
       "theirs/out is a link in a folder of another user " + theirs + ", so it is not followed",
       "theirs belongs to another user " + theirs, true},
      {"the user's own link in another user's folder that every user may write to",
       [](const FolderWorld& w) {
         ::chmod((w.root() / "theirs").c_str(), 01777);
         w.link("theirs/out", w.root() / "private", w.me());
       },
       "theirs/out", MissingFolders::Refuse, std::nullopt,
       "theirs/out is a link in a folder of another user " + theirs + ", so it is not followed",
       "theirs belongs to another user " + theirs, true},
      {"another user's link in a shared sticky folder", theirLink("shared/out", "private"), "shared/out",
       MissingFolders::Make, std::nullopt,
       "shared/out is a link that another user " + theirs + " " + everyUser,
       "shared/out is a link that another user " + theirs + " " + everyUser, true},
      {"another user's link in their own folder", theirLink("theirs/out", "private"), "theirs/out",
       MissingFolders::Refuse, std::nullopt, "owns in a folder of another user " + theirs,
       "theirs belongs to another user " + theirs, true},
      {"another user's link in a folder their group may write to", theirLink("group/out", "private"),
       "group/out", MissingFolders::Make, std::nullopt,
       "owns in a folder the group " + std::to_string(kOtherUser) + " may write to",
       "group is writable by the group " + std::to_string(kOtherUser), true},
      {"another user's link in a folder every user may write to, not sticky",
       theirLink("open/out", "private"), "open/out", MissingFolders::Make, std::nullopt,
       "open/out is a link that another user " + theirs, "open is writable by every user", true},
      {"another user's link on the way to folders still to make", theirLink("shared/a", "private"),
       "shared/a/b/c", MissingFolders::Make, std::nullopt, "shared/a is a link that another user " + theirs,
       "shared/a is a link that another user " + theirs, true},
      {"\"..\" after another user's link in a shared folder", theirLink("shared/hop", "theirs/sub"),
       "shared/hop/../x", MissingFolders::Refuse, std::nullopt, "shared/hop is a link that another user",
       "shared/hop is a link that another user " + theirs, true},
      {"\"..\" after the user's own link into another user's folder leads there",
       ownLink("mine/hop", "theirs/sub"), "mine/hop/..", MissingFolders::Refuse, "theirs", "",
       "theirs belongs to another user " + theirs, true},
      {"\"..\" after the user's own link into another user's folder, to a folder still to make",
       ownLink("mine/hop", "theirs/sub"), "mine/hop/../h", MissingFolders::Refuse, std::nullopt,
       "No such file or directory", "theirs belongs to another user " + theirs, true},
      {"the user's own link that leads on to another user's in a shared folder",
       [](const FolderWorld& w) {
         w.link("shared/hop", w.root() / "private", kOtherUser);
         w.link("mine/first", w.root() / "shared" / "hop", w.me());
       },
       "mine/first", MissingFolders::Refuse, std::nullopt, "shared/hop is a link that another user",
       "shared/hop is a link that another user", true},
      {"the user's own link in a shared sticky folder", ownLink("shared/out", "private"), "shared/out",
       MissingFolders::Make, std::nullopt, "shared/out" + twoNames, "shared/out" + twoNames, false},
      {"\"..\" after the user's own link in a shared sticky folder", ownLink("shared/out", "private/inner"),
       "shared/out/..", MissingFolders::Refuse, std::nullopt, "shared/out" + twoNames,
       "shared/out" + twoNames, false},
      {"the user's own link in a folder only the user may write to", ownLink("mine/out", "private"),
       "mine/out", MissingFolders::Make, "private", "", std::nullopt, false},
      {"\"..\" after the user's own link in a folder only the user may write to",
       ownLink("mine/out", "private/inner"), "mine/out/..", MissingFolders::Refuse, "private", "",
       std::nullopt, false},
      {"another user's link in a folder only the user may write to", theirLink("mine/out", "private"),
       "mine/out", MissingFolders::Refuse, "private", "", std::nullopt, true},
      {"a relative link of the user's own",
       [](const FolderWorld& w) { w.link("mine/up", "../private", w.me()); }, "mine/up",
       MissingFolders::Refuse, "private", "", std::nullopt, false},
      {"a plain folder of another user's", [](const FolderWorld&) {}, "theirs", MissingFolders::Refuse,
       "theirs", "", "theirs belongs to another user " + theirs, true},
      {"a file in the way", [](const FolderWorld&) {}, "file/below", MissingFolders::Make, std::nullopt,
       "file is not a folder", std::nullopt, false},
      {"a missing folder not to be made", [](const FolderWorld&) {}, "mine/none", MissingFolders::Refuse,
       std::nullopt, "No such file or directory", std::nullopt, false},
  };
}

// What openFolder and untrustedPathReason answer for `c` as the user running this, one line each.
std::string walkAnswers(const FolderWorld& w, const WalkCase& c) {
  std::string why;
  std::string answer;
  const UniqueFd handle = openFolder(w.root() / c.asked, c.missing, 0755, &why);
  struct stat reached {};
  if (handle && ::fstat(handle.get(), &reached) == 0)
    answer = "reaches " + std::to_string(reached.st_dev) + ":" + std::to_string(reached.st_ino);
  else
    answer = "refused: " + why;
  const std::optional<std::string> distrust = untrustedPathReason(w.root() / c.asked);
  return answer + "\n" + (distrust ? "distrust: " + *distrust : "trusted");
}

// Runs every case as `me` in a world of `me`'s, each in a world of its own.
void checkWalks(uid_t me, bool withAnotherUser) {
  for (const WalkCase& c : walkCases()) {
    if (c.needsAnotherUser && !withAnotherUser) continue;
    SCOPED_TRACE(std::string(c.what) + ", as uid " + std::to_string(me));
    const FolderWorld w(me);
    c.plant(w);
    const std::string answer = answerAs(me, [&] { return walkAnswers(w, c); });
    const std::size_t newline = answer.find('\n');
    ASSERT_NE(newline, std::string::npos) << answer;
    const std::string opened = answer.substr(0, newline), trusted = answer.substr(newline + 1);
    if (c.reaches) {
      const struct stat expected = statOf(w.root() / *c.reaches);
      EXPECT_EQ(opened, "reaches " + std::to_string(expected.st_dev) + ":" + std::to_string(expected.st_ino));
    } else {
      EXPECT_TRUE(
          opened.starts_with("refused: cannot reach the folder " + (w.root() / c.asked).string() + ": "))
          << opened;
      EXPECT_NE(opened.find(c.refusal), std::string::npos) << opened;
    }
    if (c.distrust) {
      EXPECT_NE(trusted.find("distrust: " + w.root().string() + "/"), std::string::npos) << trusted;
    }
    if (c.distrust)
      EXPECT_NE(trusted.find(*c.distrust), std::string::npos) << trusted;
    else
      EXPECT_EQ(trusted, "trusted");
    EXPECT_EQ(w.privateEntries(), 2u) << "something was made or removed inside the private folder";
  }
}

TEST(FolderWalk, FollowsOnlyLinksTheUserMayTrust) {
  if (::geteuid() != 0) {
    checkWalks(::geteuid(), false);
    GTEST_SKIP() << "only the cases with the user's own links ran: another user's links and folders need "
                    "root (chown to uid 54321)";
  }
  checkWalks(0, true);
}

// The same cases as a user who is not root: the user's own links are told from another user's by
// their owner alone, where as root every link on the way is root's or the other user's.
TEST(FolderWalk, FollowsOnlyLinksTheUserMayTrustAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  checkWalks(kSecondUser, true);
}

// Every way the program reaches a path, each asked to go through the folder `through` (one that
// holds the file "keep"): whether it got there.
using Way = std::function<bool(const fs::path& through)>;
std::vector<std::pair<const char*, Way>> waysIn() {
  const auto fd = [](int opened) {
    if (opened >= 0) ::close(opened);
    return opened >= 0;
  };
  return {
      {"openFolder",
       [](const fs::path& p) { return bool(openFolder(p, MissingFolders::Refuse, 0700, nullptr)); }},
      {"openFolder making folders",
       [](const fs::path& p) { return bool(openFolder(p / "made", MissingFolders::Make, 0700, nullptr)); }},
      {"makeFolders", [](const fs::path& p) { return makeFolders(p / "made-private"); }},
      {"untrustedPathReason", [](const fs::path& p) { return !untrustedPathReason(p); }},
      {"openRegularFile", [fd](const fs::path& p) { return fd(openRegularFile(p / "keep")); }},
      {"readRegularFile",
       [](const fs::path& p) {
         std::string text;
         return readRegularFile(p / "keep", 100, text) && text == "kept";
       }},
      {"readRegularFileEnd",
       [](const fs::path& p) {
         std::string text;
         bool cut = false;
         return readRegularFileEnd(p / "keep", 100, text, cut) && text == "kept";
       }},
      {"replaceFileAlongPath", [](const fs::path& p) { return replaceFileAlongPath(p / "replaced", "x"); }},
      {"appendToFile", [](const fs::path& p) { return appendToFile(p / "appended", "x"); }},
      {"openOwnFile", [fd](const fs::path& p) { return fd(openOwnFile(p / "own", O_CREAT | O_WRONLY)); }},
      {"makeFileInPlace",
       [](const fs::path& p) { return makeFileInPlace(p / "placed", 0600, [](int) { return true; }); }},
      {"identityAlongPath", [](const fs::path& p) { return identityAlongPath(p / "keep").regular; }},
  };
}

// Every way the program reaches a path goes through the walk, and none through a link of root's
// that another user could have put in a shared sticky folder: a second name they gave it (as anyone
// may where the kernel's protected-hardlinks setting is off), the only name left once its first
// went, or the link itself moved there out of a folder their group may write to. Each is refused
// as the second user and leaves the private folder the link leads to as it was, while a link of
// root's to the same folder in the user's own folder leads each of them there.
TEST(FolderWalk, NoWayInGoesThroughALinkOfRootsInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's links and a second user need root (setuid to uid 65534)";
  struct Placement {
    const char* what;
    std::function<void(const FolderWorld&)> plant;
  };
  const std::vector<Placement> placements = {
      {"a second name", [](const FolderWorld& w) { w.hardLink("shared/out", "mine/roots"); }},
      {"the only name left of a second one",
       [](const FolderWorld& w) {
         w.link("mine/gone", w.root() / "private", 0);
         w.hardLink("shared/out", "mine/gone");
         fs::remove(w.root() / "mine" / "gone");
       }},
      {"moved out of a folder the group may write to",
       [](const FolderWorld& w) {
         w.link("group/roots", w.root() / "private", 0);
         fs::rename(w.root() / "group" / "roots", w.root() / "shared" / "out");
       }},
  };
  const std::vector<std::pair<const char*, Way>> ways = waysIn();
  for (const Placement& placement : placements) {
    const FolderWorld w(kSecondUser);
    w.link("mine/roots", w.root() / "private", 0);
    placement.plant(w);
    struct stat planted {};
    ASSERT_EQ(::lstat((w.root() / "shared" / "out").c_str(), &planted), 0) << placement.what;
    ASSERT_TRUE(S_ISLNK(planted.st_mode) && planted.st_uid == 0) << placement.what;
    for (const auto& [name, way] : ways) {
      SCOPED_TRACE(std::string(placement.what) + ", " + name);
      const std::string answer = answerAs(kSecondUser, [&] {
        errno = 0;
        const bool through = way(w.root() / "shared" / "out");
        const int code = errno;
        return std::string(through ? "reached" : "refused") + (code == EPERM ? " (EPERM)" : "") + ", " +
               (way(w.root() / "mine" / "roots") ? "reached" : "refused");
      });
      EXPECT_EQ(answer, "refused (EPERM), reached");
    }
    // What the first names made, and nothing else: nothing came in through the one in the shared folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(w.root() / "private"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"appended", "inner", "keep", "made", "made-private", "own",
                                               "placed", "replaced"}))
        << placement.what;
  }
}

// A link is followed only where nobody but the user or root could have put anything the walk went
// through to reach it: a member of a group that may write to the folder holding root's folder R
// renames R away and another folder of root's, with root's link in it, into R's place, which
// needs no right on either folder; another user does the same in their own folder, through an
// access control list, or in a shared sticky folder with a folder of their own. A sticky folder
// keeps the user's own entries where they are, and a group that holds nobody but the user or root
// lets nobody else write. Each placement goes through every way the program reaches a path, as
// root and as a second user, and the private folder the link leads to changes only where it is
// followed.
TEST(FolderWalk, NoLinkIsFollowedPastAFolderAnotherUserMayRenameEntriesOf) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "root's folders and links and a second user need root (setuid to uid 65534)";
  struct Placement {
    const char* what;
    std::function<void(const FolderWorld&, gid_t others, gid_t alone)> plant;
    fs::path asked;          // below the world's root, or below the working folder
    fs::path workingFolder;  // below the world's root; empty: the path is absolute
    // A part of openFolder's refusal, by the world's root and the group others are in; empty: followed.
    std::function<std::string(const fs::path& root, gid_t others)> refusal;
  };
  // Root's folder at `at` holding root's link "L" to `to`.
  const auto rootsFolder = [](const FolderWorld& w, const fs::path& at, const char* to) {
    w.folder(at, 0755, 0, 0);
    w.link(at / "L", w.root() / to, 0);
  };
  const auto standsIn = [](const char* entry, const char* folder, std::string clause) {
    return [entry, folder, clause](const fs::path& root, gid_t) {
      return (root / entry).string() + ", which stands in " + (root / folder).string() + ", " + clause +
             ": another user may have put it there, so it is not followed";
    };
  };
  const auto groupClause = [](gid_t others) {
    return "a folder the group " + nuvrel::testsupport::groupName(others) + " may write to";
  };
  const std::vector<Placement> placements = {
      {"root's folder renamed into the place of another in a folder a group with another user may write to",
       [&](const FolderWorld& w, gid_t others, gid_t) {
         w.folder("og", 0775, w.me(), others);
         rootsFolder(w, "og/R", "mine");
         rootsFolder(w, "og/R2", "private");
         fs::rename(w.root() / "og" / "R", w.root() / "og" / "R.away");
         fs::rename(w.root() / "og" / "R2", w.root() / "og" / "R");
       },
       "og/R/L", "",
       [&](const fs::path& root, gid_t others) {
         return (root / "og" / "R").string() + ", which stands in " + (root / "og").string() + ", " +
                groupClause(others);
       }},
      {"root's folder in a folder an access control list lets another user write to",
       [&](const FolderWorld& w, gid_t, gid_t) {
         w.folder("acl", 0755, w.me(), w.me());
         ASSERT_TRUE(letWriteThroughAccessList(w.root() / "acl", kOtherUser)) << std::strerror(errno);
         rootsFolder(w, "acl/R", "private");
       },
       "acl/R/L", "", standsIn("acl/R", "acl", "a folder an access control list lets others write to")},
      {"root's folder in another user's folder",
       [&](const FolderWorld& w, gid_t, gid_t) { rootsFolder(w, "theirs/R", "private"); }, "theirs/R/L", "",
       standsIn("theirs/R", "theirs", "a folder of another user (uid 54321)")},
      {"another user's folder in a shared sticky folder, holding root's",
       [&](const FolderWorld& w, gid_t, gid_t) {
         w.folder("shared/their", 0755, kOtherUser, kOtherUser);
         rootsFolder(w, "shared/their/R", "private");
       },
       "shared/their/R/L", "", standsIn("shared/their", "shared", "a folder every user may write to")},
      {"the user's own folder in a shared sticky folder, holding root's link",
       [](const FolderWorld& w, gid_t, gid_t) {
         w.folder("shared/ours", 0755, w.me(), w.me());
         w.link("shared/ours/L", w.root() / "private", 0);
       },
       "shared/ours/L", "", nullptr},
      {"root's link in a folder a group of the user alone may write to",
       [](const FolderWorld& w, gid_t, gid_t alone) {
         w.folder("pg", 0775, w.me(), alone);
         w.link("pg/L", w.root() / "private", 0);
       },
       "pg/L", "", nullptr},
      {"root's folder in a folder a group of the user alone may write to",
       [&](const FolderWorld& w, gid_t, gid_t alone) {
         w.folder("pg", 0775, w.me(), alone);
         rootsFolder(w, "pg/R", "private");
       },
       "pg/R/L", "", nullptr},
      {"root's link in a folder a group with another user may write to",
       [](const FolderWorld& w, gid_t others, gid_t) {
         w.folder("og", 0775, w.me(), others);
         w.link("og/L", w.root() / "private", 0);
       },
       "og/L", "",
       [&](const fs::path& root, gid_t others) {
         return (root / "og" / "L").string() + " is a link in " + groupClause(others);
       }},
      {"root's link in the user's own folder to root's folder in a folder a group with another user may "
       "write to",
       [&](const FolderWorld& w, gid_t others, gid_t) {
         w.folder("og", 0775, w.me(), others);
         rootsFolder(w, "og/R", "private");
         w.link("mine/hop", w.root() / "og" / "R", 0);
       },
       "mine/hop/L", "",
       [&](const fs::path& root, gid_t others) {
         // The link is named where the walk found it, past the first.
         return (root / "og" / "R" / "L").string() + " is a link reached through " +
                (root / "og" / "R").string() + ", which stands in " + (root / "og").string() + ", " +
                groupClause(others);
       }},
      {"the working folder, root's, in a folder a group with another user may write to",
       [&](const FolderWorld& w, gid_t others, gid_t) {
         w.folder("og", 0775, w.me(), others);
         rootsFolder(w, "og/R", "private");
       },
       "L", "og/R",
       [&](const fs::path&, gid_t others) {
         return "L is a link reached through ., which stands in .., " + groupClause(others);
       }},
  };
  for (const uid_t me : {uid_t(0), kSecondUser}) {
    const std::optional<gid_t> others = testsupport::groupWith(true, me),
                               alone = testsupport::groupWith(false, me);
    if (!others || !alone)
      GTEST_SKIP() << "this machine's lists of groups hold no group with another user in it, or none without";
    for (const Placement& placement : placements) {
      SCOPED_TRACE(std::string(placement.what) + ", as uid " + std::to_string(me));
      const FolderWorld w(me);
      errno = 0;
      if (std::string(placement.what).find("access control list") != std::string::npos) {
        const fs::path probe = w.root() / "probe";
        ASSERT_EQ(::mkdir(probe.c_str(), 0755), 0);
        if (!letWriteThroughAccessList(probe, kOtherUser)) {
          std::cout << "not asked, as this file system keeps no access control lists: " << placement.what
                    << "\n";
          continue;
        }
      }
      placement.plant(w, *others, *alone);
      const fs::path through = placement.workingFolder.empty() ? w.root() / placement.asked : placement.asked;
      const std::string answer = answerAs(me, [&] {
        if (!placement.workingFolder.empty() && ::chdir((w.root() / placement.workingFolder).c_str()) != 0)
          return std::string("no working folder: ") + std::strerror(errno);
        std::string text, why;
        if (!openFolder(through, MissingFolders::Refuse, 0700, &why)) text += why + "\n";
        for (const auto& [name, way] : waysIn()) {
          errno = 0;
          const bool reached = way(through);
          text += std::string(name) +
                  (reached          ? ": reached"
                   : errno == EPERM ? ": refused (EPERM)"
                                    : ": refused") +
                  "\n";
        }
        return text;
      });
      std::string expected;
      if (placement.refusal)
        expected = "cannot reach the folder " + through.string() + ": " +
                   placement.refusal(w.root(), *others) + "\n";
      for (const auto& way : waysIn())
        expected += std::string(way.first) + (placement.refusal ? ": refused (EPERM)" : ": reached") + "\n";
      if (placement.refusal) {
        const std::size_t firstLine = answer.find('\n');
        EXPECT_EQ(answer.substr(firstLine), expected.substr(expected.find('\n'))) << answer;
        EXPECT_NE(answer.substr(0, firstLine).find(placement.refusal(w.root(), *others)), std::string::npos)
            << answer;
        EXPECT_EQ(w.privateEntries(), 2u) << "something was made or removed inside the private folder";
      } else {
        EXPECT_EQ(answer, expected);
        EXPECT_TRUE(fs::is_directory(w.root() / "private" / "made")) << "nothing came in through the link";
      }
    }
  }
}

// Files read along a path: only a regular file is opened, and nothing that stands in its place
// makes the open wait (a named pipe without a writer would, for good); the reason names what it
// is. The link rule holds on the way, and with PathTrust::Owners the file must be the user's own
// and writable by nobody else.
TEST(FolderWalk, OnlyRegularFilesAreOpenedAndNeverWaitedFor) {
  const FolderWorld w(::geteuid());
  const fs::path pipe = w.root() / "mine" / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  fs::path deep = w.root() / "mine";
  for (int level = 0; level < 3; ++level) deep /= std::string(100, char('a' + level));
  fs::create_directories(deep);
  std::ofstream(deep / "long") << "far down";
  const int longNamed = ::open((deep / "long").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(longNamed, 0);
  // A file still open but deleted: its descriptor's link names a path that is gone.
  const int deleted = ::open((w.root() / "mine" / "gone").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(deleted, 0);
  ASSERT_TRUE(writeAll(deleted, "still open"));
  ASSERT_EQ(::unlink((w.root() / "mine" / "gone").c_str()), 0);
  const int mineFd = ::open((w.root() / "mine").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(mineFd, 0);
  struct Case {
    fs::path path;
    PathTrust trust;
    int error;        // errno; 0: opened
    std::string why;  // the reason given
  };
  std::vector<Case> cases = {
      {pipe, PathTrust::Links, EINVAL, "it is a named pipe, not a regular file"},
      {"/dev/null", PathTrust::Links, EINVAL, "it is a device, not a regular file"},
      {w.root() / "mine", PathTrust::Links, EISDIR, "it is a folder, not a regular file"},
      {w.root() / "mine" / "none", PathTrust::Links, ENOENT, std::strerror(ENOENT)},
      {w.root() / "file", PathTrust::Owners, 0, ""},
      {w.root() / "open" / ".." / "file", PathTrust::Owners, EPERM,
       (w.root() / "open").string() + " is writable by every user"},
      // A name followed by "/" or "/." must be a folder, as the kernel has it (ENOTDIR).
      {(w.root() / "file").string() + "/", PathTrust::Links, ENOTDIR,
       (w.root() / "file").string() + " is not a folder"},
      {(w.root() / "file").string() + "/.", PathTrust::Links, ENOTDIR,
       (w.root() / "file").string() + " is not a folder"},
      {(w.root() / "mine").string() + "/", PathTrust::Links, EISDIR, "it is a folder, not a regular file"},
      // A descriptor's link in /proc: its text is no path, as for a pipe, or longer than 255 bytes.
      {"/proc/self/fd/" + std::to_string(pipeEnds[0]), PathTrust::Links, EINVAL,
       "it is a named pipe, not a regular file"},
      {"/proc/self/fd/" + std::to_string(longNamed), PathTrust::Links, 0, ""},
      {"/proc/self/fd/" + std::to_string(deleted), PathTrust::Links, 0, ""},
      {"/dev/fd/" + std::to_string(deleted), PathTrust::Links, 0, ""},
      {"/proc/self/fd/" + std::to_string(mineFd) + "/pipe", PathTrust::Links, EINVAL,
       "it is a named pipe, not a regular file"},
      {"/proc/self/fd/" + std::to_string(mineFd) + "/../file", PathTrust::Owners, 0, ""},
      {"/proc/self/fd/" + std::to_string(deleted) + "/", PathTrust::Links, ENOTDIR,
       "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(deleted) + " is not a folder"},
  };
  if (::geteuid() == 0) {
    w.link("shared/their-file", w.root() / "file", kOtherUser);
    cases.push_back({w.root() / "shared" / "their-file", PathTrust::Links, EPERM,
                     (w.root() / "shared" / "their-file").string() +
                         " is a link that another user (uid 54321) owns in a folder every user may write "
                         "to, so it is not followed"});
    cases.push_back({w.root() / "theirs" / "x", PathTrust::Links, 0, ""});
    cases.push_back({w.root() / "theirs" / "x", PathTrust::Owners, EPERM,
                     (w.root() / "theirs").string() + " belongs to another user (uid 54321)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::string why;
    errno = 0;
    const int fd = openRegularFile(c.path, &why, c.trust);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error);
    if (fd < 0) {
      EXPECT_EQ(why, c.why);
    }
    if (fd < 0) continue;
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads wait for the disk as usual";
    ::close(fd);
  }
  std::string text, why;
  EXPECT_TRUE(readRegularFile(w.root() / "file", 6, text, &why)) << why;
  EXPECT_EQ(text, "a file");
  errno = 0;
  EXPECT_FALSE(readRegularFile(w.root() / "file", 5, text, &why));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(why, "it is larger than 5 bytes");
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(readRegularFile("/proc/self/fd/" + std::to_string(longNamed), 100, text, &why)) << why;
  EXPECT_EQ(text, "far down");
  for (const std::string through : {"/proc/self/fd/", "/dev/fd/", "/proc/thread-self/fd/"}) {
    EXPECT_TRUE(readRegularFile(through + std::to_string(deleted), 100, text, &why))
        << through << ": " << why;
    EXPECT_EQ(text, "still open") << through;
  }
  for (const int fd : {pipeEnds[0], pipeEnds[1], longNamed, deleted, mineFd}) ::close(fd);
}

class FolderReach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root (chown to uid 54321)";
    world_.emplace(::geteuid());
    root_ = world_->root();
  }
  void TearDown() override { world_.reset(); }

  std::optional<FolderWorld> world_;
  fs::path root_;
};

// Missing folders are made private from the start whatever the umask, belong to the user, and a
// file written through the handle is in the folder the path names.
TEST_F(FolderReach, MakesWhatIsMissingAndWritesInsideIt) {
  const mode_t before = ::umask(0);
  std::string why;
  const UniqueFd handle = openFolder(root_ / "mine" / "a" / "b", MissingFolders::Make, 0700, &why);
  ::umask(before);
  ASSERT_TRUE(handle) << why;
  for (const fs::path& made : {root_ / "mine" / "a", root_ / "mine" / "a" / "b"}) {
    const struct stat st = statOf(made);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(st.st_uid, ::geteuid()) << made;
  }
  ASSERT_TRUE(replaceFileInFolder(handle.get(), "note.txt", "written", root_ / "shown", &why)) << why;
  std::ifstream in(root_ / "mine" / "a" / "b" / "note.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "written");
  std::vector<std::string> names;
  EXPECT_TRUE(folderNames(handle.get(), names));
  EXPECT_EQ(names, std::vector<std::string>{"note.txt"});
  // A failure names the file as the user knows it, not the descriptor it went through.
  ASSERT_EQ(::mkdir((root_ / "mine" / "a" / "b" / "taken").c_str(), 0700), 0);
  std::ofstream(root_ / "mine" / "a" / "b" / "taken" / "x") << "x";
  EXPECT_FALSE(replaceFileInFolder(handle.get(), "taken", "y", root_ / "shown" / "taken", &why));
  EXPECT_NE(why.find((root_ / "shown" / "taken").string()), std::string::npos) << why;
  EXPECT_EQ(why.find("/proc/"), std::string::npos) << why;
  // A path of the user's may hold any text, that of a descriptor's path too: it is named as it is.
  const fs::path odd = "/proc/self/fd/" + std::to_string(handle.get()) + "/taken";
  EXPECT_FALSE(replaceFileInFolder(handle.get(), "taken", "y", odd, &why));
  EXPECT_EQ(why, "Could not replace " + odd.string() + ": Is a directory.");
}

// A tree is removed through descriptors: a link inside goes, what it points at stays.
TEST_F(FolderReach, RemovesATreeWithoutFollowingItsLinks) {
  ASSERT_EQ(::mkdir((root_ / "mine" / "t").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_ / "mine" / "t" / "u").c_str(), 0700), 0);
  std::ofstream(root_ / "mine" / "t" / "u" / "f") << "f";
  fs::create_directory_symlink(root_ / "private", root_ / "mine" / "t" / "u" / "away");
  std::string why;
  const UniqueFd mine = openFolder(root_ / "mine", MissingFolders::Refuse, 0700, &why);
  ASSERT_TRUE(mine) << why;
  EXPECT_TRUE(removeTreeAt(mine.get(), "t"));
  EXPECT_FALSE(fs::exists(root_ / "mine" / "t"));
  EXPECT_TRUE(fs::exists(root_ / "private" / "keep"));
}

// Root owns the system's folders and links and is trusted on the way as much as the user, but
// what the path names must be the user's own: as a second user, a folder or file of root's at the
// end is refused, while one of the user's below a folder of root's passes.
TEST_F(FolderReach, AnEndOfRootsIsNotASecondUsersOwn) {
  const fs::path roots = root_ / "roots", seconds = roots / "seconds";
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  std::ofstream(roots / "file") << "root's";
  ASSERT_EQ(::mkdir(seconds.c_str(), 0700), 0);
  std::ofstream(seconds / "own") << "second's";
  for (const fs::path& path : {seconds, seconds / "own"})
    ASSERT_EQ(::chown(path.c_str(), kSecondUser, kSecondUser), 0);
  const std::string answer = answerAs(kSecondUser, [&] {
    std::string text;
    const auto folder = [&](const fs::path& path) {
      const std::optional<std::string> why = untrustedPathReason(path);
      text += path.filename().string() + ": " + (why ? *why : "trusted") + "\n";
    };
    const auto file = [&](const fs::path& path) {
      std::string why;
      const int fd = openRegularFile(path, &why, PathTrust::Owners);
      text += path.filename().string() + ": " + (fd >= 0 ? "opened" : why) + "\n";
      if (fd >= 0) ::close(fd);
    };
    folder(roots);
    file(roots / "file");
    folder(seconds);
    file(seconds / "own");
    return text;
  });
  EXPECT_EQ(answer, "roots: " + roots.string() + " belongs to another user (uid 0)\n" +
                        "file: " + (roots / "file").string() + " belongs to another user (uid 0)\n" +
                        "seconds: trusted\nown: opened\n");
}

// What a test does where another process could act in the middle of a walk or a write.
std::function<void(RaceMoment, int, const std::string&)> g_race;

void raceSeam(RaceMoment moment, int folderFd, const std::string& name) {
  if (g_race) g_race(moment, folderFd, name);
}

class RaceSeamSet {
 public:
  explicit RaceSeamSet(std::function<void(RaceMoment, int, const std::string&)> race) {
    g_race = std::move(race);
    setRaceSeam(raceSeam);
  }
  ~RaceSeamSet() {
    setRaceSeam(nullptr);
    g_race = nullptr;
  }
  RaceSeamSet(const RaceSeamSet&) = delete;
  RaceSeamSet& operator=(const RaceSeamSet&) = delete;
};

// Another file renamed into the place of the one examined, before it is opened to be read: it is
// examined in turn, never read unexamined. Here it is open to every user, which the owner rule
// refuses.
TEST_F(FolderReach, AFileSwappedBeforeItIsOpenedIsExaminedInTurn) {
  std::ofstream(root_ / "mine" / "graph.json") << "examined";
  std::ofstream(root_ / "mine" / "other") << "swapped in";
  ASSERT_EQ(::chmod((root_ / "mine" / "graph.json").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((root_ / "mine" / "other").c_str(), 0666), 0);
  const RaceSeamSet seam([](RaceMoment moment, int folderFd, const std::string& name) {
    if (moment == RaceMoment::FileExamined) ::renameat(folderFd, "other", folderFd, name.c_str());
  });
  std::string text, why;
  errno = 0;
  EXPECT_FALSE(readRegularFile(root_ / "mine" / "graph.json", 100, text, &why, PathTrust::Owners));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(why, (root_ / "mine" / "graph.json").string() + " is writable by every user");
  EXPECT_EQ(text, "");
}

// Between making a missing folder and opening it, another user's folder took its place: it is
// refused, not entered as ours.
TEST_F(FolderReach, AFolderAnotherUserMadeInThePlaceOfOursIsRefused) {
  const RaceSeamSet seam([](RaceMoment moment, int folderFd, const std::string& name) {
    if (moment != RaceMoment::FolderMade) return;
    ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    ::mkdirat(folderFd, name.c_str(), 0777);
    ::fchownat(folderFd, name.c_str(), kOtherUser, kOtherUser, AT_SYMLINK_NOFOLLOW);
  });
  std::string why;
  errno = 0;
  EXPECT_FALSE(openFolder(root_ / "mine" / "made", MissingFolders::Make, 0700, &why));
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(why.find((root_ / "mine" / "made").string() + " was made by another user (uid " +
                     std::to_string(kOtherUser) + ") in the place of ours"),
            std::string::npos)
      << why;
}

// A folder another user may write to through an access control list is named as such, not by the
// group its mode bits then stand for.
TEST_F(FolderReach, AFolderOpenThroughAnAccessListIsNamedSo) {
  const fs::path listed = root_ / "listed";
  ASSERT_EQ(::mkdir(listed.c_str(), 0755), 0);
  if (!letWriteThroughAccessList(listed, kOtherUser))
    GTEST_SKIP() << "this file system keeps no access control lists: " << std::strerror(errno);
  const std::optional<std::string> why = untrustedPathReason(listed);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, listed.string() + " is writable by others through an access control list");
  world_->link("listed/out", root_ / "private", kOtherUser);
  std::string refusal;
  EXPECT_FALSE(openFolder(listed / "out", MissingFolders::Refuse, 0700, &refusal));
  EXPECT_NE(refusal.find("owns in a folder an access control list lets others write to"), std::string::npos)
      << refusal;
}

}  // namespace folder_reach_test
}  // namespace nuvrel
