// Folders reached to be made, written into or emptied: another user's link in a folder every user
// may write to, or in another user's folder, is never followed (whether or not the kernel's own
// protected-symlinks rule is on), while links the user may trust are; what is made is made where
// the path really leads, and nothing is made on the way to a refusal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "engine/model/FolderReach.h"

namespace nuvrel {
namespace folder_reach_test {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class FolderReach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root (chown to uid 54321)";
    std::string pattern = (fs::temp_directory_path() / "zelvo-folder-reach-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    folder("shared", 01777);
    folder("theirs", 0755);
    ASSERT_EQ(::chown((root_ / "theirs").c_str(), kOtherUser, kOtherUser), 0);
    folder("private", 0700);
    folder("mine", 0755);
    std::ofstream(root_ / "private" / "keep") << "kept";
    std::ofstream(root_ / "file") << "a file";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  void folder(const char* name, mode_t mode) {
    ASSERT_EQ(::mkdir((root_ / name).c_str(), 0700), 0);
    ASSERT_EQ(::chmod((root_ / name).c_str(), mode), 0);
  }
  // A link at `at` to `to`, owned by `owner`.
  void link(const fs::path& at, const fs::path& to, uid_t owner) {
    fs::create_directory_symlink(to, root_ / at);
    ASSERT_EQ(::lchown((root_ / at).c_str(), owner, owner), 0);
  }

  fs::path root_;
};

// Each case: the links planted, the folder asked for, whether it is reached, and which real folder
// (by its device and inode, as the kernel reports it) the handle then stands for.
TEST_F(FolderReach, FollowsOnlyLinksTheUserMayTrust) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    fs::path asked;
    MissingFolders missing;
    std::optional<fs::path> reaches;  // below the test's folder; nothing: refused
    const char* reason;               // a part of the refusal's sentence
  };
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"another user's link in a shared sticky folder",
       [&] { link("shared/out", root_ / "private", kOtherUser); }, "shared/out", MissingFolders::Make,
       std::nullopt, "a folder every user may write to"},
      {"another user's link in their own folder", [&] { link("theirs/out", root_ / "private", kOtherUser); },
       "theirs/out", MissingFolders::Refuse, std::nullopt, "a folder of another user (uid 54321)"},
      {"another user's link on the way to folders still to make",
       [&] { link("shared/a", root_ / "private", kOtherUser); }, "shared/a/b/c", MissingFolders::Make,
       std::nullopt, "shared/a is a link that another user (uid 54321) owns"},
      {"the user's own link that leads on to another user's in a shared folder",
       [&] {
         link("shared/hop", root_ / "private", kOtherUser);
         link("mine/first", root_ / "shared" / "hop", me);
       },
       "mine/first", MissingFolders::Refuse, std::nullopt, "shared/hop is a link that another user"},
      {"the user's own link in a shared sticky folder", [&] { link("shared/out", root_ / "private", me); },
       "shared/out", MissingFolders::Make, "private", ""},
      {"another user's link in a folder only the user may write to",
       [&] { link("mine/out", root_ / "private", kOtherUser); }, "mine/out", MissingFolders::Refuse,
       "private", ""},
      {"a relative link of the user's own", [&] { link("mine/up", "../private", me); }, "mine/up",
       MissingFolders::Refuse, "private", ""},
      {"a plain folder of another user's", [] {}, "theirs", MissingFolders::Refuse, "theirs", ""},
      {"a file in the way", [] {}, "file/below", MissingFolders::Make, std::nullopt, "file is not a folder"},
      {"a missing folder not to be made", [] {}, "mine/none", MissingFolders::Refuse, std::nullopt,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.plant();
    std::string why;
    const FolderHandle handle = openFolder(root_ / c.asked, c.missing, 0755, &why);
    ASSERT_EQ(bool(handle), c.reaches.has_value()) << why;
    EXPECT_TRUE(fs::exists(root_ / "private" / "keep"));
    if (!c.reaches) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      EXPECT_NE(why.find((root_ / c.asked).string()), std::string::npos) << why;
      EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "private"), fs::directory_iterator()), 1)
          << "something was made inside the private folder";
      continue;
    }
    struct stat reached {};
    ASSERT_EQ(::fstat(handle.fd(), &reached), 0);
    const struct stat expected = statOf(root_ / *c.reaches);
    EXPECT_EQ(reached.st_dev, expected.st_dev);
    EXPECT_EQ(reached.st_ino, expected.st_ino);
  }
}

// Missing folders are made private from the start whatever the umask, belong to the user, and a
// file written through the handle is in the folder the path names.
TEST_F(FolderReach, MakesWhatIsMissingAndWritesInsideIt) {
  const mode_t before = ::umask(0);
  std::string why;
  const FolderHandle handle = openFolder(root_ / "mine" / "a" / "b", MissingFolders::Make, 0700, &why);
  ::umask(before);
  ASSERT_TRUE(handle) << why;
  for (const fs::path& made : {root_ / "mine" / "a", root_ / "mine" / "a" / "b"}) {
    const struct stat st = statOf(made);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(st.st_uid, ::geteuid()) << made;
  }
  ASSERT_TRUE(replaceFileInFolder(handle, "note.txt", "written", root_ / "shown", &why)) << why;
  std::ifstream in(root_ / "mine" / "a" / "b" / "note.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "written");
  EXPECT_EQ(folderNames(handle), std::vector<std::string>{"note.txt"});
  // A failure names the file as the user knows it, not the descriptor it went through.
  ASSERT_EQ(::mkdir((root_ / "mine" / "a" / "b" / "taken").c_str(), 0700), 0);
  std::ofstream(root_ / "mine" / "a" / "b" / "taken" / "x") << "x";
  EXPECT_FALSE(replaceFileInFolder(handle, "taken", "y", root_ / "shown" / "taken", &why));
  EXPECT_NE(why.find((root_ / "shown" / "taken").string()), std::string::npos) << why;
  EXPECT_EQ(why.find("/proc/"), std::string::npos) << why;
}

// A tree is removed through descriptors: a link inside goes, what it points at stays.
TEST_F(FolderReach, RemovesATreeWithoutFollowingItsLinks) {
  ASSERT_EQ(::mkdir((root_ / "mine" / "t").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_ / "mine" / "t" / "u").c_str(), 0700), 0);
  std::ofstream(root_ / "mine" / "t" / "u" / "f") << "f";
  fs::create_directory_symlink(root_ / "private", root_ / "mine" / "t" / "u" / "away");
  std::string why;
  const FolderHandle mine = openFolder(root_ / "mine", MissingFolders::Refuse, 0700, &why);
  ASSERT_TRUE(mine) << why;
  EXPECT_TRUE(removeTreeIn(mine.fd(), "t"));
  EXPECT_FALSE(fs::exists(root_ / "mine" / "t"));
  EXPECT_TRUE(fs::exists(root_ / "private" / "keep"));
}

}  // namespace folder_reach_test
}  // namespace nuvrel
