// A file the program writes into has one name. With the kernel's protected-hardlinks rule off,
// anyone who could write into one of the program's folders could give any file a name there, and a
// file of root's is a file of root's own to a root run: every writer of the program's goes through
// these helpers, and none of them may append to, empty or write into such a file. Each gives the
// name to a new file of the user's own instead, made as it would make any new file, and reports it;
// the other name keeps what it held. The second names are given by the runner to a file of its own
// (as the protected-hardlinks rule allows anyone), as the user and, as root, as a second user too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testsupport::answerAs;
using testsupport::kSecondUser;

// What the writers reported in this process (a child of the test's).
std::string g_reported;
void keepReport(const std::string& sentence) { g_reported += sentence + "\n"; }
// What a thread asked to be told as well, as a window tells its console.
std::string g_console;
void keepConsole(const std::string& sentence) { g_console += sentence + "\n"; }

enum class Made { Private, AsTheUmaskSays };

struct NamedFileWriter {
  const char* what;
  std::string bytes;  // what the new file under the name holds: never anything of the other file's
  Made made;
  std::function<bool(const fs::path& file)> write;
};

bool writeThrough(int fd, std::string_view bytes) {
  const bool written = fd >= 0 && writeAll(fd, bytes);
  if (fd >= 0) ::close(fd);
  return written;
}

const std::vector<NamedFileWriter>& writers() {
  static const std::vector<NamedFileWriter> all = {
      {"appendToFile", "a line\n", Made::Private,
       [](const fs::path& file) { return appendToFile(file, "a line\n"); }},
      // Past its bound a log keeps its newest lines: never those of the other file.
      {"appendToFile past its bound", "a line\n", Made::Private,
       [](const fs::path& file) { return appendToFile(file, "a line\n", 16); }},
      {"openOwnFile to lock", "", Made::Private,
       [](const fs::path& file) {
         const int fd = openOwnFile(file, O_RDWR | O_CREAT);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"openOwnFile to write", "written\n", Made::Private,
       [](const fs::path& file) { return writeThrough(openOwnFile(file, O_WRONLY), "written\n"); }},
      {"openOwnFile to empty", "", Made::Private,
       [](const fs::path& file) { return writeThrough(openOwnFile(file, O_WRONLY | O_TRUNC), ""); }},
      {"replaceFileAlongPath, private", "whole\n", Made::Private,
       [](const fs::path& file) { return replaceFileAlongPath(file, "whole\n", nullptr, NewFile::Private); }},
      {"replaceFileAlongPath, private unless kept", "whole\n", Made::Private,
       [](const fs::path& file) {
         return replaceFileAlongPath(file, "whole\n", nullptr, NewFile::PrivateUnlessKept);
       }},
      {"replaceFileAlongPath, as the umask says", "whole\n", Made::AsTheUmaskSays,
       [](const fs::path& file) { return replaceFileAlongPath(file, "whole\n"); }},
      {"replaceFileInFolder", "whole\n", Made::Private,
       [](const fs::path& file) {
         const UniqueFd folder = openFolder(file.parent_path(), MissingFolders::Refuse, 0700, nullptr);
         return folder && replaceFileInFolder(folder.get(), file.filename().string(), "whole\n", file,
                                              nullptr, NewFile::Private);
       }},
      {"makeFileInPlace", "made\n", Made::Private,
       [](const fs::path& file) {
         return makeFileInPlace(file, 0600, [](int fd) { return writeAll(fd, "made\n"); });
       }},
  };
  return all;
}

// The folders of one case: "support" (the program's) and "elsewhere", where the other file is,
// both the runner's.
class World {
 public:
  explicit World(uid_t runner) {
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"support", "elsewhere"}) {
      fs::create_directory(scratch_ / name);
      EXPECT_EQ(::chown((scratch_ / name).c_str(), runner, runner), 0);
      fs::permissions(scratch_ / name, fs::perms::owner_all);
    }
    testing::writeBytes(other(), kOtherText);
    EXPECT_EQ(::chown(other().c_str(), runner, runner), 0);
    fs::permissions(other(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
  }
  fs::path other() const { return scratch_ / "elsewhere" / "other.txt"; }
  fs::path file() const { return scratch_ / "support" / "file"; }

  static constexpr const char* kOtherText = "another file's own text, 38 bytes long\n";

 private:
  testing::ScratchFolder scratch_;
};

mode_t modeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every writer, under the umasks that leave new files open to others, with the file at its name a
// second (and a third) name of another file of the runner's.
void checkWriters(uid_t runner) {
  for (const NamedFileWriter& writer : writers())
    for (const mode_t umask : {mode_t(0), mode_t(002), mode_t(022)})
      for (const int names : {2, 3}) {
        SCOPED_TRACE(std::string(writer.what) + ", umask " + std::to_string(umask) + ", " +
                     std::to_string(names) + " names, as uid " + std::to_string(runner));
        const World w(runner);
        const std::string answer = answerAs(runner, [&] {
          ::umask(umask);
          setFileReport(keepReport);
          for (int extra = 1; extra < names; ++extra) {
            const fs::path name = extra == 1 ? w.file() : w.other().parent_path() / "third";
            if (::link(w.other().c_str(), name.c_str()) != 0) return std::string("could not link");
          }
          const bool written = writer.write(w.file());
          return std::string(written ? "written" : "failed") + "\n" + g_reported;
        });
        const std::string plural = names > 2 ? "its other names keep" : "its other name keeps";
        EXPECT_EQ(answer, "written\n" + w.file().string() + " had " + std::to_string(names) +
                              " names, so it was not written into: a new file of the user's own took its "
                              "name, and " +
                              plural + " what it held\n");
        EXPECT_EQ(testing::readBytes(w.other()), World::kOtherText) << "the other name's file was written";
        EXPECT_EQ(modeOf(w.other()), 0644u);
        EXPECT_EQ(fs::hard_link_count(w.other()), std::uintmax_t(names - 1));
        EXPECT_EQ(testing::readBytes(w.file()), writer.bytes);
        EXPECT_EQ(fs::hard_link_count(w.file()), 1u);
        const mode_t expected = writer.made == Made::Private ? 0600 : 0666 & ~umask;
        EXPECT_EQ(modeOf(w.file()), expected);
        struct stat st {};
        ASSERT_EQ(::lstat(w.file().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, runner);
        EXPECT_TRUE(S_ISREG(st.st_mode));
      }
}

TEST(SeveralNames, NoWriterWritesIntoAFileWithAnotherName) { checkWriters(::geteuid()); }

// Root's own files are what a root run must keep from, and a rule that lets root's pass is seen
// apart from one that lets the user's pass only as another user.
TEST(SeveralNames, NoWriterWritesIntoAFileWithAnotherNameAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  checkWriters(kSecondUser);
}

// The check is on the file's names alone: a log of the user's own with one name grows in place, a
// lock file is opened as it is, and neither is reported.
TEST(SeveralNames, AFileWithOneNameIsWrittenInPlaceUnreported) {
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> write;
    std::string after;
  } cases[] = {
      {"appendToFile", [](const fs::path& file) { return appendToFile(file, "more\n"); }, "kept\nmore\n"},
      {"openOwnFile to lock",
       [](const fs::path& file) {
         const int fd = openOwnFile(file, O_RDWR | O_CREAT);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       },
       "kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const World w(::geteuid());
    testing::writeBytes(w.file(), "kept\n");
    fs::permissions(w.file(), fs::perms::owner_read | fs::perms::owner_write);
    struct stat made {};
    ASSERT_EQ(::stat(w.file().c_str(), &made), 0);
    const std::string answer = answerAs(::geteuid(), [&] {
      setFileReport(keepReport);
      return std::string(c.write(w.file()) ? "written" : "failed") + "\n" + g_reported;
    });
    EXPECT_EQ(answer, "written\n");
    EXPECT_EQ(testing::readBytes(w.file()), c.after);
    struct stat st {};
    ASSERT_EQ(::stat(w.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, made.st_ino) << "a file with one name was replaced";
  }
}

// A thread that asks for the writers' reports as well (a window writing the screenshot the user
// named, whose process's receiver is a log) gets each of its own writes' reports once beside the
// process's receiver, and none of another thread's nor of its own once it has stopped asking.
TEST(SeveralNames, AThreadAskingForTheReportsGetsItsOwnToo) {
  const World w(::geteuid());
  const std::string answer = answerAs(::geteuid(), [&] {
    setFileReport(keepReport);
    const auto secondName = [&] {
      ::unlink(w.file().c_str());
      return ::link(w.other().c_str(), w.file().c_str()) == 0;
    };
    std::string text;
    const auto write = [&](const char* what) {
      const bool linked = secondName();
      const bool written = replaceFileAlongPath(w.file(), "whole\n");
      text += std::string(what) + (linked && written ? "" : " (not set up)") + ": log [" + g_reported +
              "] console [" + g_console + "]\n";
      g_reported.clear();
      g_console.clear();
    };
    {
      const AlsoReport console(keepConsole);
      write("asked");
      std::thread other([&] { write("another thread"); });
      other.join();
    }
    write("no longer asked");
    return text;
  });
  const std::string sentence =
      w.file().string() +
      " had 2 names, so it was not written into: a new file of the user's own took its "
      "name, and its other name keeps what it held\n";
  EXPECT_EQ(answer, "asked: log [" + sentence + "] console [" + sentence + "]\n" + "another thread: log [" +
                        sentence + "] console []\n" + "no longer asked: log [" + sentence + "] console []\n");
}

}  // namespace
}  // namespace nuvrel
