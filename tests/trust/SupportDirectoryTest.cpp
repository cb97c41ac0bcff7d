#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GroupsOfUsers.h"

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

// What `ask` answers in a process running as `uid` with `home` (null: unset); asked in a child
// process so that this one keeps its user.
std::string answerAs(uid_t uid, const char* home, const std::function<std::string()>& ask) {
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
    const std::string answer = ask();
    [[maybe_unused]] const ssize_t n = ::write(out[1], answer.data(), answer.size());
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

// The support folder as a process running as `uid` with `home` (null: unset) sees it.
std::string supportFolderAs(uid_t uid, const char* home) {
  return answerAs(uid, home, [] { return quenmarkSupportDirectory().string(); });
}

// The folder that process may keep its files in, or "refused: " and why.
std::string trustedFolderAs(uid_t uid, const char* home) {
  return answerAs(uid, home, [] {
    std::string why;
    const std::optional<fs::path> folder = trustedSupportDirectory(&why);
    return folder ? folder->string() : "refused: " + why;
  });
}

// Without HOME the folder is below the home the password database gives. Run as "nobody" (whose home does not
// exist), so that no real user's folder is touched.
TEST_F(TempHome, EmptyOrMissingHomeUsesThePasswordDatabase) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to take another user's id";
  const std::string home = passwdHome(kNobody);
  ASSERT_FALSE(home.empty()) << "no entry for uid 65534 in /etc/passwd";
  const std::string expected = home + "/Library/Application Support/Quenmark/Zelvo";
  EXPECT_EQ(supportFolderAs(kNobody, ""), expected);
  EXPECT_EQ(supportFolderAs(kNobody, nullptr), expected);
  // A user the password database doesn't know keeps the files below the temporary folder, in one
  // folder of the user's own that every run and every copy of this code in a process finds again,
  // so that the log a run prints is where the lines went and the crash trail outlasts the run.
  constexpr uid_t kUnknown = 54321, kSecond = 54322, kCrowdedOut = 54323;
  for (const uid_t uid : {kUnknown, kSecond, kCrowdedOut}) ASSERT_TRUE(passwdHome(uid).empty()) << uid;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> savedTmpdir =
      tmpdir != nullptr ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", root_.c_str(), 1);
  fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);  // shared, as /tmp is
  const fs::path first = supportFolderAs(kUnknown, nullptr);
  EXPECT_EQ(first, root_ / "Quenmark" / "Zelvo");
  EXPECT_EQ(supportFolderAs(kUnknown, nullptr), first) << "a second run finds the first one's folder";
  EXPECT_EQ(trustedFolderAs(kUnknown, nullptr), first.string());
  // The shared name taken, a second user's name holds the user's id; a user whose name another
  // user made first is given no folder to keep files in, and nothing is made in the other's.
  const fs::path second = supportFolderAs(kSecond, nullptr);
  EXPECT_EQ(second, root_ / "Quenmark-54322" / "Zelvo");
  EXPECT_EQ(trustedFolderAs(kSecond, nullptr), second.string());
  fs::create_directory(root_ / "Quenmark-54323");
  ASSERT_EQ(::chown((root_ / "Quenmark-54323").c_str(), kSecond, kSecond), 0);
  EXPECT_TRUE(trustedFolderAs(kCrowdedOut, nullptr).starts_with("refused: ")) << "a folder of another user";
  EXPECT_FALSE(fs::exists(root_ / "Quenmark-54323" / "Zelvo"));
  for (const auto& [folder, owner] : {std::pair{first, kUnknown}, std::pair{first.parent_path(), kUnknown},
                                      std::pair{second, kSecond}, std::pair{second.parent_path(), kSecond}}) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, owner) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(root_)) made.push_back(entry.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Quenmark", "Quenmark-54322", "Quenmark-54323"}))
      << "one folder a user, never one a run";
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
  EXPECT_EQ(untrustedPathReason(support), std::nullopt);
  EXPECT_EQ(untrustedPathReason(support / "engines" / "not-yet"), std::nullopt)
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
      // Many machines put every user in one group: being in it makes no one the folder's owner.
      {"writable by a group another user is in",
       [&] {
         const std::optional<gid_t> shared = testsupport::groupWith(true, ::geteuid());
         ASSERT_TRUE(shared) << "no group of this machine holds another user";
         ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), *shared), 0);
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
    const std::optional<std::string> reason = untrustedPathReason(engines);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
    ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(support.c_str(), ::geteuid(), ::getegid()), 0);
    fs::permissions(engines, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(untrustedPathReason(engines), std::nullopt);
  }
  // Where each user has a group of their own, a folder that group may write to is open to nobody
  // else.
  if (const std::optional<gid_t> alone = testsupport::groupWith(false, ::geteuid())) {
    ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), *alone), 0);
    fs::permissions(engines, fs::perms::owner_all | fs::perms::group_all);
    EXPECT_EQ(untrustedPathReason(engines), std::nullopt) << "writable by a group of the user alone";
    ASSERT_EQ(::chown(engines.c_str(), ::geteuid(), ::getegid()), 0);
    fs::permissions(engines, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  // Another user's link on the way leads on only where nobody but the user or root could have put
  // it: in the user's private folder (where the kernel follows it too, and what it leads to is
  // judged in turn); in a folder every user may write to, sticky or not, it is not followed.
  const fs::path own = root_ / "own";
  fs::create_directories(own);
  fs::remove_all(engines);
  fs::create_directory_symlink(own, engines);
  EXPECT_EQ(untrustedPathReason(engines / "0.31.0-b90"), std::nullopt) << "the user's own link";
  ASSERT_EQ(::lchown(engines.c_str(), ::geteuid() + 4242, ::getegid()), 0);
  EXPECT_EQ(untrustedPathReason(engines / "0.31.0-b90"), std::nullopt) << "in a private folder";
  fs::permissions(support, fs::perms::all | fs::perms::sticky_bit);
  const std::optional<std::string> reason = untrustedPathReason(engines / "0.31.0-b90");
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, engines.string() + " is a link that another user (uid " +
                         std::to_string(::geteuid() + 4242) +
                         ") owns in a folder every user may write to, so it is not followed");
}

// A home that belongs to someone else (HOME kept across a change of user, as sudo does) gives no
// folder to keep files in; the user's own home does.
TEST_F(TempHome, OnlyAFolderOfTheUsersOwnIsGivenToKeepFilesIn) {
  ::setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(trustedSupportDirectory(), root_ / "Library" / "Application Support" / "Quenmark" / "Zelvo");
  // Root gives the folder a group another user is in; anyone else's own group may be theirs alone.
  const std::optional<gid_t> shared = testsupport::groupWith(true, ::geteuid());
  if (::geteuid() == 0 && shared) {
    ASSERT_EQ(::chown(quenmarkSupportDirectory().c_str(), 0, *shared), 0);
  }
  fs::permissions(quenmarkSupportDirectory(), fs::perms::group_write, fs::perm_options::add);
  std::string why;
  struct stat support {};
  ASSERT_EQ(::stat(quenmarkSupportDirectory().c_str(), &support), 0);
  if (testsupport::othersInGroup(support.st_gid, ::geteuid()).value_or(true)) {
    EXPECT_EQ(trustedSupportDirectory(&why), std::nullopt);
    EXPECT_NE(why.find("writable by the group"), std::string::npos) << why;
  } else {
    EXPECT_EQ(trustedSupportDirectory(&why), quenmarkSupportDirectory()) << "a group of the user alone";
  }

  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to give a home away";
  const fs::path other = root_ / "other";
  fs::create_directories(other / "Library" / "Application Support" / "Quenmark" / "Zelvo");
  for (const auto& entry : fs::recursive_directory_iterator(other))
    ASSERT_EQ(::chown(entry.path().c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
  ::setenv("HOME", other.c_str(), 1);
  EXPECT_EQ(trustedSupportDirectory(&why), std::nullopt);
  EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
}

struct OpenCase {
  const char* name;
  std::function<void(const fs::path&)> plant;  // puts something at the path
  int flags;
  int error;  // the errno expected; 0: the file opens
};

// Whatever stands where a file of the user's own is expected, only that file is opened, and
// nothing a link points to is created, emptied or written.
TEST_F(TempHome, OwnFilesOpenOnlyAsTheUsersRegularFiles) {
  const fs::path victim = root_ / "victim";
  const std::string victimText = "not to be touched\n";
  const auto linkTo = [](const fs::path& target) {
    return [target](const fs::path& at) { fs::create_symlink(target, at); };
  };
  std::vector<OpenCase> cases = {
      {"a link to a file, appended to", linkTo(victim), O_WRONLY | O_CREAT | O_APPEND, ELOOP},
      {"a link to a file, emptied", linkTo(victim), O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
      {"a link to nothing yet", linkTo(root_ / "made-through-link"), O_WRONLY | O_CREAT, ELOOP},
      // Written to with no reader, a pipe would block the open; read from, it is not a regular file.
      {"a pipe, written", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       O_WRONLY | O_CREAT, ENXIO},
      {"a pipe, read", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, O_RDONLY,
       EINVAL},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, O_RDONLY, EINVAL},
      {"nothing: made", [](const fs::path&) {}, O_WRONLY | O_CREAT, 0},
      {"the user's own file, emptied", [](const fs::path& at) { std::ofstream(at) << "old"; },
       O_WRONLY | O_TRUNC, 0},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's file, emptied",
                     [](const fs::path& at) {
                       std::ofstream(at) << "theirs";
                       ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
                     },
                     O_WRONLY | O_TRUNC, EPERM});
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << victimText;
    const fs::path path = root_ / "own-file";
    c.plant(path);
    errno = 0;
    const int fd = openOwnFile(path, c.flags);
    EXPECT_EQ(fd < 0 ? errno : 0, c.error);
    if (fd >= 0) {
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking as asked";
      ::close(fd);
    }
    std::string back;
    EXPECT_TRUE(readRegularFile(victim, 100, back));
    EXPECT_EQ(back, victimText);
    EXPECT_FALSE(fs::exists(root_ / "made-through-link"));
    if (c.error == EPERM) {
      EXPECT_TRUE(readRegularFile(path, 100, back));
      EXPECT_EQ(back, "theirs");
    }
    fs::remove_all(path);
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
  ASSERT_TRUE(replaceFileAlongPath(file, "one"));
  ASSERT_TRUE(replaceFileAlongPath(file, "two"));
  std::string back;
  ASSERT_TRUE(readRegularFile(file, 100, back));
  EXPECT_EQ(back, "two");
  EXPECT_FALSE(readRegularFile(file, 2, back));
  EXPECT_TRUE(back.empty());

  std::string error;
  EXPECT_FALSE(replaceFileAlongPath(root_ / "missing" / "b.txt", "x", &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1);
}

// Folders made for the program's files are the user's alone whatever the umask, so that they pass
// the trust check later; folders that exist keep the modes their owners gave them.
TEST_F(TempHome, FoldersAreMadePrivateWhateverTheUmask) {
  fs::create_directories(root_ / "kept");
  fs::permissions(root_ / "kept", fs::perms(0755), fs::perm_options::replace);
  const mode_t saved = ::umask(0);
  makeFolders(root_ / "kept" / "a" / "b");
  ::umask(saved);
  const std::pair<fs::path, mode_t> expected[] = {
      {root_ / "kept", 0755}, {root_ / "kept" / "a", 0700}, {root_ / "kept" / "a" / "b", 0700}};
  for (const auto& [folder, mode] : expected) {
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 0777, mode) << folder;
  }
  EXPECT_EQ(untrustedPathReason(root_ / "kept" / "a" / "b"), std::nullopt);
}

// A link planted in a replaced file's place is itself replaced: the file it points at, here one
// only root may write, keeps every byte.
TEST_F(TempHome, ReplacingAFileNeverWritesThroughALinkInItsPlace) {
  const fs::path target = root_ / "root-only.bin";
  const std::string megabyte(1 << 20, 'r');
  std::ofstream(target, std::ios::binary) << megabyte;
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_symlink(target, root_ / "settings.ini");
  ASSERT_TRUE(replaceFileAlongPath(root_ / "settings.ini", "a=1\n"));
  EXPECT_FALSE(fs::is_symlink(root_ / "settings.ini"));
  std::string back;
  ASSERT_TRUE(readRegularFile(root_ / "settings.ini", 100, back, nullptr, PathTrust::Owners));
  EXPECT_EQ(back, "a=1\n");
  ASSERT_TRUE(readRegularFile(target, 2 << 20, back));
  EXPECT_EQ(back, megabyte);
}

// The names of the entries in `folder`, sorted.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails half way, as on a full disk (here the file size limit is hit), leaves the old
// file whole and no temporary file beside it, and says what failed and why.
TEST_F(TempHome, AReplacementThatCannotBeWrittenKeepsTheOldFile) {
  const fs::path file = root_ / "graph.json";
  const std::string old = "{\"nodes\": []}\n";
  ASSERT_TRUE(replaceFileAlongPath(file, old));
  nuvrel::testing::FileSizeLimit full(1024);
  ASSERT_TRUE(full.set());
  std::string error;
  errno = 0;
  const bool replaced = replaceFileAlongPath(file, std::string(4096, 'x'), &error);
  const int code = errno;
  full.lift();
  EXPECT_FALSE(replaced);
  EXPECT_EQ(code, EFBIG) << "errno tells the reason";
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  std::string back;
  ASSERT_TRUE(readRegularFile(file, 100, back));
  EXPECT_EQ(back, old);
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>{"graph.json"}) << "no temporary file left";
}

// Only a file or a link in the file's place is replaced: a device, a pipe or a folder there stays
// as it is, with no temporary file left beside it.
TEST_F(TempHome, OnlyAFileOrALinkIsReplaced) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    mode_t type;
  } cases[] = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, S_IFIFO},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, S_IFDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "out";
    c.plant(path);
    std::string error;
    EXPECT_FALSE(replaceFileAlongPath(path, "x", &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(entriesOf(root_), std::vector<std::string>{"out"}) << "no temporary file left";
    fs::remove_all(path);
  }
}

// A file the user kept private stays private when it is replaced; a new one gets the usual mode.
TEST_F(TempHome, AReplacedFileKeepsItsMode) {
  const mode_t savedMask = ::umask(022);
  const fs::path kept = root_ / "private.json", made = root_ / "new.json";
  std::ofstream(kept) << "old";
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const bool replaced = replaceFileAlongPath(kept, "new") && replaceFileAlongPath(made, "new");
  ::umask(savedMask);
  ASSERT_TRUE(replaced);
  const std::pair<fs::path, mode_t> expected[] = {{kept, 0600}, {made, 0644}};
  for (const auto& [file, mode] : expected) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, mode) << file;
  }
}

// A home refused for keeping files, with another user's link planted as its Library: whichever
// call makes the support folder first, nothing is made where the link points (here a folder only
// the user may write to, which the other user could never fill themselves), and the home stays
// refused.
TEST_F(TempHome, NothingIsMadeThroughAnotherUsersLinkInARefusedHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root (chown to uid 54321)";
  constexpr uid_t kOther = 54321;
  const std::optional<gid_t> shared = testsupport::groupWith(true, ::geteuid());
  ASSERT_TRUE(shared) << "no group of this machine holds another user";
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
  } homes[] = {
      {"a home shared by every user, sticky as /tmp", 01777, ::geteuid(), ::getegid()},
      {"a home of another user", 0755, kOther, kOther},
      {"a home a group of the user's and another user's may write to", 0775, ::geteuid(), *shared},
  };
  const fs::path home = root_ / "home", target = root_ / "private";
  const fs::path support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
  const struct {
    const char* what;
    std::function<void()> call;
  } callers[] = {
      {"the support folder", [] { quenmarkSupportDirectory(); }},
      {"the trusted support folder", [] { trustedSupportDirectory(); }},
      {"a folder made below the support folder", [&] { makeFolders(support / "engines"); }},
  };
  for (const auto& h : homes)
    for (const auto& caller : callers) {
      SCOPED_TRACE(std::string(h.what) + ", " + caller.what);
      fs::remove_all(home);
      fs::remove_all(target);
      ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
      ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(home.c_str(), h.mode), 0);
      ASSERT_EQ(::chown(home.c_str(), h.owner, h.group), 0);
      fs::create_directory_symlink(target, home / "Library");
      ASSERT_EQ(::lchown((home / "Library").c_str(), kOther, kOther), 0);
      ::setenv("HOME", home.c_str(), 1);
      caller.call();
      EXPECT_TRUE(fs::is_empty(target)) << "something was made through the link";
      std::string why;
      EXPECT_EQ(trustedSupportDirectory(&why), std::nullopt);
      EXPECT_TRUE(fs::is_empty(target)) << "the trust check made something through the link";
    }
}

// The temporary folder is the one TMPDIR names only when it names a folder by a path from the root:
// a relative one, a file or a folder that does not exist give way to /tmp, said with the variable,
// its value, why and what is used instead; an unset or empty one is /tmp without a word.
TEST(TemporaryFolder, TmpdirIsTakenOnlyWhenItNamesAFolderFromTheRoot) {
  testing::ScratchFolder scratch;
  const fs::path folder = scratch.path(), file = folder / "a file", missing = folder / "missing";
  testing::writeBytes(file, "not a folder");
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> savedTmpdir = saved ? std::optional<std::string>(saved) : std::nullopt;
  const auto refused = [](const std::string& value, const std::string& why) {
    return "the temporary folder " + value + " (from TMPDIR) is not used: " + why + "; /tmp is used instead";
  };
  const struct {
    std::optional<std::string> tmpdir;  // nothing: unset
    fs::path taken;
    std::string note;
  } cases[] = {
      {std::nullopt, "/tmp", ""},
      {"", "/tmp", ""},
      {folder.string(), folder, ""},
      {"tmp", "/tmp",
       refused("tmp", "it is a relative path, which would name another folder from every working folder")},
      {"./" + folder.filename().string(), "/tmp",
       refused("./" + folder.filename().string(),
               "it is a relative path, which would name another folder from every working folder")},
      {missing.string(), "/tmp", refused(missing.string(), std::strerror(ENOENT))},
      {file.string(), "/tmp", refused(file.string(), std::strerror(ENOTDIR))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : "TMPDIR unset");
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::string note;
    EXPECT_EQ(systemTemporaryFolder(&note), c.taken);
    EXPECT_EQ(note, c.note);
  }
  if (savedTmpdir)
    ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The program's own folder that an earlier build left open to others becomes the user's alone,
// said once with the mode it had; one that is private already, or open to nobody else, is left as
// it is and not mentioned.
TEST_F(TempHome, TheUsersOwnFolderLeftOpenIsNarrowedOnce) {
  ::setenv("HOME", root_.c_str(), 1);
  const fs::path folder = quenmarkSupportDirectory() / "Recovery";
  fs::create_directories(folder);
  using P = fs::perms;
  const struct {
    P mode;
    const char* was;  // as the sentence gives it; null: nothing to change
  } cases[] = {
      {P::all, "0777"},
      {P::owner_all | P::group_all | P::others_read | P::others_exec, "0775"},
      {P::owner_all | P::group_all, "0770"},
      {P::all | P::sticky_bit, "1777"},
      {P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec, "0755"},
      {P::owner_all | P::others_write, "0702"},
      {P::owner_all, nullptr},
      {P::owner_read | P::owner_exec, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.was ? c.was : "left");
    fs::permissions(folder, c.mode);
    const std::vector<std::string> notes = narrowOwnFolder(folder);
    if (c.was == nullptr) {
      EXPECT_TRUE(notes.empty()) << notes.front();
      EXPECT_EQ(fs::status(folder).permissions(), c.mode);
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], folder.string() + " was open to other users (mode " + c.was +
                            "); it is the user's alone now (0700)");
    EXPECT_EQ(fs::status(folder).permissions(), P::owner_all);
    EXPECT_FALSE(untrustedPathReason(folder)) << *untrustedPathReason(folder);
    EXPECT_TRUE(narrowOwnFolder(folder).empty()) << "said once";
  }
}

// What is not the user's is never changed, whoever runs: another user's folder however open, a
// link standing in a folder's place (its target left alone), and anything below a folder the trust
// rule refuses. Asked as root and as a second user, so that a rule that lets root's own pass is
// seen apart from one that lets the user's pass.
TEST_F(TempHome, NothingButTheUsersOwnFolderIsNarrowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to make folders of another user";
  constexpr uid_t kSecond = 65534;
  using P = fs::perms;
  for (const uid_t runner : {uid_t(0), kSecond}) {
    const uid_t other = runner == 0 ? kSecond : 0;
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    const fs::path home = root_ / ("home-" + std::to_string(runner));
    const fs::path support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    fs::create_directories(support);
    const fs::path elsewhere = home / "elsewhere";
    fs::create_directories(elsewhere);
    for (fs::path at = support; at != root_; at = at.parent_path())
      ASSERT_EQ(::chown(at.c_str(), runner, runner), 0) << at;
    ASSERT_EQ(::chown(elsewhere.c_str(), runner, runner), 0);
    fs::permissions(elsewhere, P::all);
    // engines: another user's, open to all; Recovery: a link of the runner's to an open folder of
    // theirs; LUTs: the runner's own, open, to show the run narrows what it should.
    fs::create_directories(support / "engines");
    ASSERT_EQ(::chown((support / "engines").c_str(), other, other), 0);
    fs::permissions(support / "engines", P::all);
    fs::create_directory_symlink(elsewhere, support / "Recovery");
    ASSERT_EQ(::lchown((support / "Recovery").c_str(), runner, runner), 0);
    fs::create_directories(support / "LUTs");
    ASSERT_EQ(::chown((support / "LUTs").c_str(), runner, runner), 0);
    fs::permissions(support / "LUTs", P::all);
    for (fs::path at = support; at != home; at = at.parent_path()) fs::permissions(at, P::owner_all);
    fs::permissions(home, P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);

    const std::string notes = answerAs(runner, home.c_str(), [] {
      std::string text;
      for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
      return text;
    });
    EXPECT_EQ(notes, (support / "LUTs").string() +
                         " was open to other users (mode 0777); it is the user's "
                         "alone now (0700)\n");
    EXPECT_EQ(fs::status(support / "engines").permissions(), P::all) << "another user's folder was changed";
    EXPECT_EQ(fs::status(elsewhere).permissions(), P::all) << "a link was followed";
    EXPECT_EQ(fs::status(support / "LUTs").permissions(), P::owner_all);

    // Below a folder the rule refuses (the support folder another user's), nothing is changed.
    fs::permissions(support / "LUTs", P::all);
    ASSERT_EQ(::chown(support.c_str(), other, other), 0);
    EXPECT_EQ(answerAs(runner, home.c_str(),
                       [] {
                         std::string text;
                         for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
                         return text;
                       }),
              "");
    EXPECT_EQ(fs::status(support / "LUTs").permissions(), P::all);
  }
}

// What others may have put in the program's folder while an earlier build left it open is moved
// aside within it as the folder is narrowed, unread and unchanged, and named: a file or a folder of
// another user's, a link (the runner's own too: it may have been moved there), and a second name
// of a file (one the runner made with its other name elsewhere: the kernel's protected-hardlinks
// rule lets a user link only their own files, which is what root's files are to a root run). The
// runner's own files and folders with one name keep their names and bytes; an aside name already
// taken is left to its file. As the user, and as root and a second user where that may be.
TEST_F(TempHome, TheNarrowingSetsAsideWhatOthersMayHavePutInTheFolder) {
  std::vector<uid_t> runners = {::geteuid()};
  if (::geteuid() == 0) runners.push_back(65534);
  for (const uid_t runner : runners) {
    const bool asRoot = ::geteuid() == 0;
    const uid_t other = runner == 0 ? 65534 : 0;
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    const fs::path home = root_ / ("home-" + std::to_string(runner));
    const fs::path support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    const fs::path elsewhere = home / "elsewhere";
    fs::create_directories(support);
    fs::create_directories(elsewhere);
    const std::string kept = "another file's own text, not the log's\n";
    std::ofstream(elsewhere / "other.txt") << kept;
    std::ofstream(support / "mine.txt") << "mine";
    std::ofstream(support / "link.moved-aside") << "taken";
    std::ofstream(support / "open.txt") << "anyone's";
    fs::permissions(support / "mine.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(support / "link.moved-aside", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(support / "open.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    fs::create_directory(support / "own folder");
    fs::create_symlink(elsewhere / "other.txt", support / "link");
    ASSERT_EQ(::link((elsewhere / "other.txt").c_str(), (support / "linked.txt").c_str()), 0);
    if (asRoot) {
      std::ofstream(support / "theirs.txt") << "theirs";
      fs::create_directory(support / "their folder");
      for (const char* name : {"theirs.txt", "their folder"})
        ASSERT_EQ(::lchown((support / name).c_str(), other, other), 0);
      for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.path().filename() != "theirs.txt" && entry.path().filename() != "their folder") {
          ASSERT_EQ(::lchown(entry.path().c_str(), runner, runner), 0) << entry.path();
        }
      ASSERT_EQ(::chown(home.c_str(), runner, runner), 0);
    }
    for (fs::path at = support.parent_path(); at != home; at = at.parent_path())
      fs::permissions(at, fs::perms::owner_all);
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(support, fs::perms::all);

    struct stat asideBefore;
    ASSERT_EQ(::lstat((support / "link.moved-aside").c_str(), &asideBefore), 0);
    const std::string notes = answerAs(runner, home.c_str(), [] {
      std::string text;
      for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
      return text;
    });
    const std::string why =
        ", and another user may have put it there while the folder was open: it is not "
        "used, and was moved aside unread and unchanged to ";
    const std::string s = support.string() + "/";
    // The name taken, the link's has random digits after it.
    std::string linkAside;
    for (const auto& entry : fs::directory_iterator(support))
      if (entry.path().filename().string().starts_with("link.moved-aside-"))
        linkAside = entry.path().filename().string();
    EXPECT_EQ(linkAside.size(), std::string("link.moved-aside-").size() + 16) << linkAside;
    std::string expected = support.string() +
                           " was open to other users (mode 0777); it is the user's alone now (0700)\n" + s +
                           "link is a link" + why + s + linkAside + "\n" + s + "linked.txt has 2 names" +
                           why + s + "linked.txt.moved-aside\n";
    const std::string otherName = other == 0 ? "root (uid 0)" : "nobody (uid 65534)";
    if (asRoot)
      expected += s + "their folder belongs to another user, " + otherName + why + s +
                  "their folder.moved-aside\n" + s + "theirs.txt belongs to another user, " + otherName +
                  why + s + "theirs.txt.moved-aside\n";
    expected += s +
                "open.txt could be written by other users while its folder was open: what it holds is not "
                "taken for the user's, and it was moved aside unread to " +
                s + "open.txt.moved-aside\n";
    // An entry of the moved-aside form is not judged again: it stays as it is, its inode too.
    expected += "1 file of " + support.string() +
                " that other users could read was copied to a new file of the user's alone (0600), so that a "
                "descriptor opened before reaches it no more: mine.txt\n";
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(fs::status(support).permissions(), fs::perms::owner_all);
    // Nothing was read, changed or removed: each entry is whole under its new name.
    EXPECT_EQ(fs::read_symlink(support / linkAside), elsewhere / "other.txt");
    EXPECT_EQ(testing::readBytes(support / "link.moved-aside"), "taken");
    struct stat asideAfter;
    ASSERT_EQ(::lstat((support / "link.moved-aside").c_str(), &asideAfter), 0);
    EXPECT_EQ(asideAfter.st_ino, asideBefore.st_ino) << "an entry moved aside before was copied again";
    EXPECT_EQ(testing::readBytes(support / "linked.txt.moved-aside"), kept);
    EXPECT_EQ(fs::hard_link_count(elsewhere / "other.txt"), 2u);
    EXPECT_EQ(testing::readBytes(elsewhere / "other.txt"), kept);
    EXPECT_EQ(testing::readBytes(support / "mine.txt"), "mine");
    EXPECT_EQ(testing::readBytes(support / "open.txt.moved-aside"), "anyone's");
    EXPECT_EQ(fs::status(support / "open.txt.moved-aside").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_directory(support / "own folder"));
    for (const char* gone : {"link", "linked.txt", "theirs.txt", "open.txt"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(support / gone))) << gone;
    if (asRoot) {
      EXPECT_EQ(testing::readBytes(support / "theirs.txt.moved-aside"), "theirs");
      EXPECT_TRUE(fs::is_directory(support / "their folder.moved-aside"))
          << "another user's folder is theirs";
      EXPECT_FALSE(fs::exists(fs::symlink_status(support / "their folder")));
    }
    // Said once: a private folder is not judged again.
    EXPECT_EQ(answerAs(runner, home.c_str(),
                       [] {
                         std::string text;
                         for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
                         return text;
                       }),
              "");
  }
  if (::geteuid() != 0)
    GTEST_SKIP() << "only the runner's own links and second names ran: entries of another user's and a "
                    "second user need root (chown, setuid to uid 65534)";
}

// What a start moved aside stays as it was when a later start finds the folder open again (an
// earlier build run beside this one, or a file system that keeps no modes, leaves it so): its
// name gets no second ".moved-aside", a file of the user's there is not copied anew, and nothing of
// it is said again. Planted as the first test's kinds are: a link, a second name of a file, a file
// others could write and, as root, another user's file. As the user, and as root and a second
// user where that may be.
TEST_F(TempHome, WhatAStartMovedAsideIsNotMovedAgainWhenItsFolderIsFoundOpenAgain) {
  std::vector<uid_t> runners = {::geteuid()};
  if (::geteuid() == 0) runners.push_back(65534);
  for (const uid_t runner : runners) {
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    const uid_t other = runner == 0 ? 65534 : 0;
    const fs::path home = root_ / ("home-" + std::to_string(runner));
    const fs::path support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    fs::create_directories(support);
    fs::create_directories(home / "elsewhere");
    std::ofstream(home / "elsewhere" / "other.txt") << "another file";
    fs::create_symlink(home / "elsewhere" / "other.txt", support / "link");
    ASSERT_EQ(::link((home / "elsewhere" / "other.txt").c_str(), (support / "linked.txt").c_str()), 0);
    std::ofstream(support / "open.txt") << "anyone's";
    fs::permissions(support / "open.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) std::ofstream(support / "theirs.txt") << "theirs";
    for (const auto& entry : fs::recursive_directory_iterator(home))
      ASSERT_EQ(::lchown(entry.path().c_str(), runner, runner), 0) << entry.path();
    if (asRoot) ASSERT_EQ(::lchown((support / "theirs.txt").c_str(), other, other), 0);
    ASSERT_EQ(::chown(home.c_str(), runner, runner), 0);
    for (fs::path at = support.parent_path(); at != home; at = at.parent_path())
      fs::permissions(at, fs::perms::owner_all);
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto start = [&] {
      fs::permissions(support, fs::perms::all);
      return answerAs(runner, home.c_str(), [] {
        std::string text;
        for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
        return text;
      });
    };
    const std::string first = start();
    ASSERT_NE(first.find("moved aside"), std::string::npos) << first;
    // Every entry by name, with its inode, after the first start.
    const auto entries = [&] {
      std::map<std::string, ino_t> found;
      for (const auto& entry : fs::directory_iterator(support)) {
        struct stat st;
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
        found[entry.path().filename().string()] = st.st_ino;
      }
      return found;
    };
    const std::map<std::string, ino_t> afterFirst = entries();
    std::vector<std::string> names;
    for (const auto& [name, inode] : afterFirst) names.push_back(name);
    std::vector<std::string> expected = {"link.moved-aside", "linked.txt.moved-aside",
                                         "open.txt.moved-aside"};
    if (asRoot) expected.push_back("theirs.txt.moved-aside");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(start(),
              support.string() + " was open to other users (mode 0777); it is the user's alone now (0700)\n")
        << "the second start said more than the folder's mode";
    EXPECT_EQ(entries(), afterFirst) << "an entry moved aside was moved or copied again";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file and a second user need root (chown, setuid)";
}

}  // namespace
}  // namespace nuvrel
