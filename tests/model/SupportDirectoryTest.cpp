#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "engine/model/FileReplace.h"
#include "engine/model/SupportDirectory.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old != nullptr) savedHome_ = old;
    root_ = fs::temp_directory_path() / ("zelvo-home-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<std::string> savedHome_;
};

TEST_F(TempHome, SupportDirectoryIsBelowHomeAndCreated) {
  for (const std::string& home : {root_.string(), root_.string() + "/"}) {
    ::setenv("HOME", home.c_str(), 1);
    const fs::path dir = quenmarkSupportDirectory();
    EXPECT_EQ(dir, root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo") << home;
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

// The home folder of the user `uid` as /etc/passwd lists it.
std::string passwdHome(uid_t uid) {
  std::ifstream in("/etc/passwd");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (fields.size() >= 6 && fields[2] == std::to_string(uid)) return fields[5];
  }
  return {};
}

// The support folder as a process running as `uid` with `home` (null: unset) sees it; asked in a
// child process so that this one keeps its user.
std::string supportFolderAs(uid_t uid, const char* home) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (home != nullptr)
      ::setenv("HOME", home, 1);
    else
      ::unsetenv("HOME");
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const std::string path = quenmarkSupportDirectory().string();
    [[maybe_unused]] const ssize_t n = ::write(out[1], path.data(), path.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// Without HOME the folder is below the home the password database gives, never in a temporary
// folder that other users can write to first. Run as "nobody" (whose home does not exist), so
// that no real user's folder is touched.
TEST_F(TempHome, EmptyOrMissingHomeUsesThePasswordDatabase) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to take another user's id";
  const std::string home = passwdHome(kNobody);
  ASSERT_FALSE(home.empty()) << "no entry for uid 65534 in /etc/passwd";
  const std::string expected = home + "/Library/Application Support/Quenmark/Zelvo";
  EXPECT_EQ(supportFolderAs(kNobody, ""), expected);
  EXPECT_EQ(supportFolderAs(kNobody, nullptr), expected);
  // A user the password database doesn't know gets a folder of their own, named by their id.
  constexpr uid_t kUnknown = 54321;
  ASSERT_TRUE(passwdHome(kUnknown).empty());
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> savedTmpdir =
      tmpdir != nullptr ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(supportFolderAs(kUnknown, nullptr), (root_ / "Quenmark-54321" / "Zelvo").string());
  if (savedTmpdir)
    ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(supportFolderAs(kNobody, root_.c_str()),
            (root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo").string());
}

// A folder the program makes is private; one another user owns or may write to is named as such.
TEST_F(TempHome, FoldersOfOtherUsersOrOpenToThemAreNotTrusted) {
  ::setenv("HOME", root_.c_str(), 1);
  const fs::path support = quenmarkSupportDirectory();
  struct stat st;
  ASSERT_EQ(::stat(support.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(untrustedFolderReason(support), std::nullopt);
  EXPECT_EQ(untrustedFolderReason(support / "engines" / "not-yet"), std::nullopt)
      << "missing folders hold nothing";

  const fs::path engines = support / "engines";
  fs::create_directories(engines);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"writable by every user", [&] { fs::permissions(engines, fs::perms::all); }, "writable by every user"},
      {"writable by another group",
       [&] {
         ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), ::getegid() + 4242), 0);
         fs::permissions(engines, fs::perms::owner_all | fs::perms::group_all);
       },
       "writable by the group"},
      {"the folder itself belongs to another user",
       [&] { ASSERT_EQ(::chown(engines.c_str(), ::geteuid() + 4242, ::getegid()), 0); },
       "belongs to another user"},
      {"a folder above belongs to another user",
       [&] { ASSERT_EQ(::chown(support.c_str(), ::geteuid() + 4242, ::getegid()), 0); },
       "belongs to another user"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to give folders away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const std::optional<std::string> reason = untrustedFolderReason(engines);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
    ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(support.c_str(), ::geteuid(), ::getegid()), 0);
    fs::permissions(engines, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(untrustedFolderReason(engines), std::nullopt);
  }
}

TEST_F(TempHome, AFileInThePlaceOfTheFolderIsNotAnError) {
  ::setenv("HOME", root_.c_str(), 1);
  fs::create_directories(root_ / "Library" / "Application Support" / "Quenmark");
  std::ofstream(root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo") << "x";
  EXPECT_EQ(quenmarkSupportDirectory(), root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo");
}

TEST_F(TempHome, ReplaceFileContentsLeavesNoTemporaryFiles) {
  const fs::path file = root_ / "a.txt";
  ASSERT_TRUE(replaceFileContents(file, "one"));
  ASSERT_TRUE(replaceFileContents(file, "two"));
  std::string back;
  ASSERT_TRUE(readFileLimited(file, 100, back));
  EXPECT_EQ(back, "two");
  EXPECT_FALSE(readFileLimited(file, 2, back));
  EXPECT_TRUE(back.empty());

  std::string error;
  EXPECT_FALSE(replaceFileContents(root_ / "missing" / "b.txt", "x", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace nuvrel
