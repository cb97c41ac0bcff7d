// The crash list file "crashes.txt": its format, the merge of new crashes, forgetting, and two
// sessions writing it at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "tests/crashtrail/TestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/GroupsOfUsers.h"
#include "tests/support/TempFileWriter.h"

namespace nuvrel::crashtrail {
namespace {

using namespace testing;

Crash crashOf(const std::string& id, std::int64_t time) {
  Crash crash;
  crash.pluginId = id;
  crash.time = time;
  return crash;
}

// Local time of a calendar moment, the reference for lines that carry only `when`.
std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class CrashListFile : public TempHome {
 protected:
  fs::path file() const { return support() / "crashes.txt"; }
  void writeText(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
};

// Line `i` of a list of 1000-byte lines as the list writes them: the id "p0000", an action, a
// time, a bundle text that fills the line, the empty fields, "certain" and the seconds.
std::string thousandByteLine(int i) {
  char id[8];
  std::snprintf(id, sizeof id, "p%04d", i);
  const std::string start = std::string(id) + "\trender\t2026-01-01 00:00:00\t";
  const std::string end = "\t\t\t1\t\t\t\t1767225600\n";
  return start + std::string(1000 - start.size() - end.size(), 'b') + end;
}

// A list past its bound is read as its newest whole lines within the bound (the list is kept
// oldest first), never whole: 2000 lines of 1000 bytes (2,000,000) leave the lines that start
// within the last 1,048,576 bytes, from offset 951,424 on: lines 952 to 1999, 1048 of them. A
// write keeps the newest lines within the bound too.
TEST_F(CrashListFile, AListPastItsBoundIsReadAsItsNewestLines) {
  ASSERT_EQ(kCrashListLimit, 1048576u);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += thousandByteLine(i);
  ASSERT_EQ(text.size(), 2000000u);
  writeText(text);
  const std::vector<Crash> read = readCrashes(file());
  ASSERT_EQ(read.size(), 1048u);
  EXPECT_EQ(read.front().pluginId, "p0952");
  EXPECT_EQ(read.back().pluginId, "p1999");
  // The list the next write leaves is what was read, less the crash forgotten, line for line.
  forgetCrash("p1999");
  EXPECT_EQ(fileBytes(file()), text.substr(952000, 1047000));

  // 1100 crashes of such lines take 1,100,000 bytes: the 52 oldest go (51,424 bytes too many).
  std::string first, second;
  for (int i = 0; i < 1000; ++i) first += thousandByteLine(i);
  for (int i = 1000; i < 1100; ++i) second += thousandByteLine(i);
  writeText(first);
  std::vector<Crash> many = readCrashes(file());
  writeText(second);
  const std::vector<Crash> more = readCrashes(file());
  many.insert(many.end(), more.begin(), more.end());
  ASSERT_EQ(many.size(), 1100u);
  ASSERT_TRUE(writeCrashes(file(), many));
  EXPECT_EQ(fileBytes(file()), (first + second).substr(52000));
}

TEST_F(CrashListFile, ACrashIsWrittenAsElevenTabFieldsAndReadBack) {
  Crash crash;
  crash.pluginId = "vendor.blur\tx";
  crash.pluginText = "/Library/OFX/Blur.ofx.bundle\n";
  crash.action = "OfxImageEffectActionRender";
  crash.when = "2026-03-02 14:05:09";
  crash.time = 1772460309;
  crash.hostVersion = "0.30.0 build 83";
  crash.pluginVersion = "4.0\r";
  crash.notes = {"first\tnote", "second"};
  crash.thread = "t3";
  crash.certain = false;
  crash.alsoRunning = {"t1 vendor.glow Render"};
  writeCrashes({crash, crashOf("vendor.plain", -5)});

  EXPECT_EQ(fileBytes(file()),
            "vendor.blur x\tOfxImageEffectActionRender\t2026-03-02 14:05:09\t/Library/OFX/Blur.ofx.bundle \t"
            "first note | second\tt3\t0\tt1 vendor.glow Render\t0.30.0 build 83\t4.0 \t1772460309\n"
            "vendor.plain\t\t\t\t\t\t1\t\t\t\t-5\n");
  Crash expected = crash;
  expected.pluginId = "vendor.blur x";
  expected.pluginText = "/Library/OFX/Blur.ofx.bundle ";
  expected.pluginVersion = "4.0 ";
  expected.notes = {"first note", "second"};
  const std::vector<Crash> read = readCrashes();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], expected);
  EXPECT_EQ(read[1].pluginId, "vendor.plain");
  EXPECT_EQ(read[1].time, 0) << "no usable time and no `when` to take it from";
}

TEST_F(CrashListFile, LinesAreReadLeniently) {
  struct Case {
    std::string line;
    bool isCrash;
    std::string id;
    bool certain;
    std::int64_t time;
  };
  const Case cases[] = {
      {"only.id", true, "only.id", true, 0},
      {"#not a comment", true, "#not a comment", true, 0},
      {"", false, "", true, 0},
      {"\tno.id", false, "", true, 0},
      {"a\t\t\t\t\t\t0", true, "a", false, 0},
      {"a\t\t\t\t\t\t1", true, "a", true, 0},
      {"a\t\t\t\t\t\t", true, "a", true, 0},
      {"a\t\t\t\t\t\t00", true, "a", true, 0},
      {"a\t\t\t\t\t\tno", true, "a", true, 0},
      {"a\t\t\t\t\t\t0 ", true, "a", true, 0},
      {"a\t\t2026-03-02 14:05:09", true, "a", true, localSeconds(2026, 3, 2, 14, 5, 9)},
      {"a\t\t2026-03-02 14:05:09\t\t\t\t\t\t\t\t0", true, "a", true, localSeconds(2026, 3, 2, 14, 5, 9)},
      {"a\t\t2026-03-02 14:05:09\t\t\t\t\t\t\t\t-7", true, "a", true, localSeconds(2026, 3, 2, 14, 5, 9)},
      {"a\t\t2026-03-02\t\t\t\t\t\t\t\t", true, "a", true, 0},
      {"a\t\tyesterday", true, "a", true, 0},
      {"a\t\t\t\t\t\t\t\t\t\t  +42xyz", true, "a", true, 42},
      {"a\t\t\t\t\t\t\t\t\t\t123\textra\tfields", true, "a", true, 123},
      // Damaged dates: each field out of its calendar range gives no time, never an overflow.
      {"p\t\t-2147483648-1-1 0:0:0", true, "p", true, 0},
      {"p\t\t2147483647-1-1 0:0:0", true, "p", true, 0},
      {"p\t\t99999999999-1-1 0:0:0", true, "p", true, 0},
      {"p\t\t2026-2147483647-1 0:0:0", true, "p", true, 0},
      {"p\t\t2026-13-1 0:0:0", true, "p", true, 0},
      {"p\t\t2026-3-0 0:0:0", true, "p", true, 0},
      {"p\t\t2026-3-2 24:0:0", true, "p", true, 0},
      {"p\t\t2026-3-2 0:-1:0", true, "p", true, 0},
      {"p\t\t2026-3-2 0:0:-2147483648", true, "p", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Crash crash;
    ASSERT_EQ(parseCrashLine(c.line, crash), c.isCrash);
    if (!c.isCrash) continue;
    EXPECT_EQ(crash.pluginId, c.id);
    EXPECT_EQ(crash.certain, c.certain);
    EXPECT_EQ(crash.time, c.time);
  }
  // A file with CR LF ends keeps the CR in each line's last field; a last line without LF counts.
  writeText("x\tRender\r\n\ny\tLoad");
  const std::vector<Crash> read = readCrashes();
  ASSERT_EQ(ids(read), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(read[0].action, "Render\r");
  EXPECT_EQ(read[1].action, "Load");
  // Read from a short line, written back whole.
  writeCrashes(read);
  EXPECT_EQ(fileBytes(file()), "x\tRender \t\t\t\t\t1\t\t\t\t0\ny\tLoad\t\t\t\t\t1\t\t\t\t0\n");
}

// Empty items are items: they read back in their places (an empty note once vanished, so that
// "a", "", "b" read back as two notes). A list of one empty item, which would be written as
// nothing, is written as a lone " |" that no other list gives.
TEST(CrashListFormat, ListsJoinWithBarsAndEmptyItemsReadBack) {
  const std::pair<std::vector<std::string>, std::string> joins[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a | b"},
      {{"a", "", "b"}, "a |  | b"},
      {{"", "", "x", "", "y"}, " |  | x |  | y"},
      {{""}, " |"},
      {{"", ""}, " | "},
      {{"a", ""}, "a | "},
  };
  for (const auto& [items, text] : joins) {
    EXPECT_EQ(joinList(items), text);
    EXPECT_EQ(splitList(text), items) << text;
  }
  EXPECT_EQ(joinList({"tab\there", "line\nbreak\r"}), "tab here | line break ");
  // Texts of the earlier writer, which left out leading empty items, read as they were written.
  const std::pair<std::string, std::vector<std::string>> splits[] = {
      {"", {}},
      {"a", {"a"}},
      {"x |  | y", {"x", "", "y"}},
      {"a | ", {"a", ""}},
      {"a|b | c", {"a|b", "c"}},
      {"one | two | three", {"one", "two", "three"}},
  };
  for (const auto& [text, items] : splits) EXPECT_EQ(splitList(text), items) << text;
}

TEST_F(CrashListFile, WriteReadWriteKeepsTheTextAndTheCrashes) {
  Crash crash = crashOf("vendor.notes", 1772460309);
  crash.when = "2026-03-02 14:05:09";
  crash.notes = {"a", "", "b"};
  crash.alsoRunning = {""};
  Crash other = crashOf("vendor.other", 1772460300);
  other.notes = {"", "x", ""};
  other.alsoRunning = {"", ""};
  other.certain = false;
  ASSERT_TRUE(writeCrashes({crash, other}));
  const std::string written = fileBytes(file());
  EXPECT_EQ(written,
            "vendor.notes\t\t2026-03-02 14:05:09\t\ta |  | b\t\t1\t |\t\t\t1772460309\n"
            "vendor.other\t\t\t\t | x | \t\t0\t | \t\t\t1772460300\n");
  const std::vector<Crash> read = readCrashes();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], crash);
  EXPECT_EQ(read[1], other);
  ASSERT_TRUE(writeCrashes(read));
  EXPECT_EQ(fileBytes(file()), written);
  EXPECT_EQ(readCrashes(), read);
}

// Every item of a list reads back as one item, also when what it holds (or what its CR, LF and
// TAB become) looks like the separator, alone or together with the separator after it.
TEST(CrashListFormat, EachListItemReadsBackAsOneItem) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"\r|\r"}, {" / "}},
      {{"x\r|\ry", "z"}, {"x / y", "z"}},
      {{"a | b"}, {"a / b"}},
      {{"ends in a bar |", "next"}, {"ends in a bar /", "next"}},
      {{"\t|"}, {" /"}},
      {{"| starts with a bar", "a|b", "a |b", "a| b"}, {"| starts with a bar", "a|b", "a |b", "a| b"}},
      {{"x", "| y"}, {"x", "| y"}},
      {{"trailing space ", " leading space"}, {"trailing space ", " leading space"}},
  };
  for (const auto& [items, back] : cases) EXPECT_EQ(splitList(joinList(items)), back) << joinList(items);

  // A line read from the file is written again as the same line.
  Crash read;
  ASSERT_TRUE(parseCrashLine("vendor.x\tRender\t\t\tx\r|\ry | \r|\r\tt1\t0\ta\r|\rb\t\t\t5", read));
  const std::string line = crashLine(read);
  Crash again;
  ASSERT_TRUE(parseCrashLine(line, again));
  EXPECT_EQ(crashLine(again), line);
  EXPECT_EQ(again.notes, (std::vector<std::string>{"x / y", " / "}));
  EXPECT_EQ(again.alsoRunning, std::vector<std::string>{"a / b"});
}

TEST_F(CrashListFile, AMergeReplacesEachPlugInsRecordAndDropsOldOnes) {
  const std::int64_t now = 1800000000;
  const std::int64_t day = 86400;
  writeCrashes({crashOf("stale", now - 30 * day - 1), crashOf("x", now - 5 * day),
                crashOf("edge", now - 30 * day), crashOf("untimed", 0), crashOf("y", now - day)});
  Crash firstY = crashOf("y", now - 100);
  firstY.action = "first";
  Crash secondY = crashOf("y", now - 50);
  secondY.action = "second";
  const std::vector<Crash> fresh = {
      crashOf("x", now - 10), crashOf("", now), crashOf("ancient", now - 31 * day), firstY, secondY,
      crashOf("new", 0)};
  std::vector<Crash> accepted;
  {
    CrashListLock lock(support());
    accepted = mergeCrashesLocked(file(), fresh, now);
  }
  EXPECT_EQ(ids(accepted), (std::vector<std::string>{"x", "y", "y", "new"}));
  const std::vector<Crash> stored = readCrashes();
  EXPECT_EQ(ids(stored), (std::vector<std::string>{"edge", "untimed", "x", "y", "new"}));
  EXPECT_EQ(stored[3].action, "second");
  EXPECT_EQ(stored[2].time, now - 10);
}

TEST_F(CrashListFile, AMergeThatChangesNothingWritesNothing) {
  const std::int64_t now = 1800000000;
  mergeCrashesLocked(file(), {}, now);
  EXPECT_FALSE(fs::exists(file())) << "nothing to store: no file made";
  mergeCrashesLocked(file(), {crashOf("", now), crashOf("too.old", now - 40 * 86400)}, now);
  EXPECT_FALSE(fs::exists(file()));

  writeText("kept\t\t\t\t\t\t1\t\t\t\t" + std::to_string(now - 60) + "\n");
  const ino_t before = inodeOf(file());
  const std::string bytes = fileBytes(file());
  mergeCrashesLocked(file(), {}, now);
  EXPECT_EQ(inodeOf(file()), before) << "the file was replaced";
  EXPECT_EQ(fileBytes(file()), bytes);
}

TEST_F(CrashListFile, ForgettingRemovesEveryRecordOfOnePlugIn) {
  writeText("a\tfirst\nb\nc\na\tsecond\n");
  Crash out = crashOf("untouched", 7);
  EXPECT_TRUE(lastCrash("a", &out));
  EXPECT_EQ(out.action, "first") << "the earlier line wins";
  forgetCrash("a");
  EXPECT_FALSE(lastCrash("a", &out)) << "the write refreshed the cache";
  EXPECT_EQ(out.action, "first") << "a miss leaves the record alone";
  EXPECT_EQ(ids(readCrashes()), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(lastCrash("c"));

  const ino_t before = inodeOf(file());
  forgetCrash("nobody");
  EXPECT_NE(inodeOf(file()), before) << "the file is rewritten even when nothing was removed";
  fs::remove(file());
  forgetCrash("nobody");
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(fileBytes(file()), "");
  EXPECT_FALSE(lastCrash("b"));
}

// A reader never finds the list half written: it is replaced whole.
TEST_F(CrashListFile, ReadersNeverSeeAPartlyWrittenList) {
  std::vector<Crash> list;
  for (int i = 0; i < 300; ++i) list.push_back(crashOf("vendor.plugin" + std::to_string(i), 1700000000 + i));
  writeCrashes(file(), list);
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done)
      if (readCrashes(file()).size() != list.size()) ++partial;
  });
  for (int round = 0; round < 40; ++round) writeCrashes(file(), list);
  done = true;
  reader.join();
  EXPECT_EQ(partial, 0);
  for (const auto& entry : fs::directory_iterator(support()))
    EXPECT_FALSE(entry.path().filename().string().find(".tmp") != std::string::npos) << entry.path();
}

// A list read from the file while another thread stored a newer one (a crash report cleared) is
// older than that one: the cache keeps the newer list and the reader gets it too. The reader is
// held in its open of the file by a fanotify permission event while the newer list is written and
// cached, and let go only then, so the order is the same in every run.
TEST_F(CrashListFile, AListReadWhileANewerOneWasStoredDoesNotReplaceIt) {
  const std::int64_t now = std::time(nullptr);
  writeCrashes(file(), {crashOf("cleared.plugin", now)});
  const int notify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (notify < 0)
    GTEST_SKIP() << "fanotify permission events, which hold the reader at its open, need CAP_SYS_ADMIN: "
                 << std::strerror(errno);
  if (::fanotify_mark(notify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file().c_str()) != 0) {
    const int error = errno;
    ::close(notify);
    GTEST_SKIP() << "this kernel gives no fanotify permission events: " << std::strerror(error);
  }
  // Not the file's path: the cache holds a list, but not the one of this HOME.
  cacheCrashes(support() / "elsewhere.txt", {});

  int readerDone[2];
  int writerDone[2];
  ASSERT_EQ(::pipe2(readerDone, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(writerDone, O_CLOEXEC), 0);
  std::vector<Crash> read;
  std::thread reader([&] {
    read = cachedCrashes();
    const char done = 1;
    EXPECT_EQ(::write(readerDone[1], &done, 1), 1);
  });
  const std::vector<Crash> newer = {crashOf("kept.plugin", now)};
  std::thread writer;
  int held = -1;  // the reader's open, answered once the newer list is stored
  bool writing = true;
  while (held < 0 || writing) {
    pollfd waits[3] = {{notify, POLLIN, 0}, {readerDone[0], POLLIN, 0}, {writerDone[0], POLLIN, 0}};
    ASSERT_GT(::poll(waits, 3, -1), 0) << std::strerror(errno);
    if (held < 0 && (waits[1].revents & POLLIN) != 0) {
      ADD_FAILURE() << "the list was read without opening the file";
      break;
    }
    if ((waits[2].revents & POLLIN) != 0) writing = false;
    if ((waits[0].revents & POLLIN) == 0) continue;
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t got = ::read(notify, buffer, sizeof buffer);
    ASSERT_GT(got, 0) << std::strerror(errno);
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (held < 0) {
        // The reader's open: it waits there while the newer list goes in.
        held = event->fd;
        writer = std::thread([&] {
          EXPECT_TRUE(writeCrashes(file(), newer));
          const char done = 1;
          EXPECT_EQ(::write(writerDone[1], &done, 1), 1);
        });
        continue;
      }
      fanotify_response allow{event->fd, FAN_ALLOW};
      EXPECT_EQ(::write(notify, &allow, sizeof allow), ssize_t(sizeof allow));
      ::close(event->fd);
    }
  }
  if (held >= 0) {
    fanotify_response allow{held, FAN_ALLOW};
    EXPECT_EQ(::write(notify, &allow, sizeof allow), ssize_t(sizeof allow));
    ::close(held);
  }
  if (writer.joinable()) writer.join();
  reader.join();
  ::close(notify);
  for (const int fd : {readerDone[0], readerDone[1], writerDone[0], writerDone[1]}) ::close(fd);

  EXPECT_EQ(ids(read), ids(newer)) << "the reader answered with the list it read before the newer one";
  EXPECT_EQ(ids(cachedCrashes()), ids(newer)) << "the older list replaced the newer one in the cache";
  EXPECT_EQ(ids(readCrashes(file())), ids(newer));
}

TEST_F(CrashListFile, TwoSessionsMergingAtOnceLoseNoRecord) {
  const int count = 40;
  Child first({"merge", "first.", std::to_string(count)});
  Child second({"merge", "second.", std::to_string(count)});
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  std::set<std::string> expected;
  for (int i = 0; i < count; ++i) {
    expected.insert("first." + std::to_string(i));
    expected.insert("second." + std::to_string(i));
  }
  const std::vector<std::string> stored = ids(readCrashes());
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
  EXPECT_EQ(stored.size(), expected.size());
}

// A session killed while it replaced the list (or another file of the folder) leaves a temporary
// file; the next collection removes it once its writer is gone, and leaves files of live writers
// alone. Names of the forms earlier versions gave count only beside the list itself: beside
// another file they are its writer's to remove.
TEST_F(CrashListFile, ACollectionRemovesTemporaryFilesOfDeadWriters) {
  struct Case {
    std::string name;
    bool kept;
  };
  const auto killed = [](const fs::path& temp) {
    nuvrel::testing::TempFileWriter writer(temp);
    EXPECT_TRUE(writer.started());
    writer.kill();
    return temp.filename().string();
  };
  const fs::path liveTemp = nuvrel::testing::tempNameBeside(support() / "settings.ini");
  nuvrel::testing::TempFileWriter live(liveTemp);
  ASSERT_TRUE(live.started());
  const std::vector<Case> cases = {
      {"crashes.txt.tmp-" + std::to_string(deadPid()) + "-0", false},
      {"crashes.txt.tmp-" + std::to_string(deadPid()) + "-17", false},
      {"crashes.txt.tmp-" + std::to_string(::getppid()) + "-0", true},
      {"crashes.txt.tmp-" + std::to_string(::getpid()) + "-3", true},
      {"crashes.txt.tmp-x-0", true},
      {"settings.ini.tmp-" + std::to_string(deadPid()) + "-0", true},
      {killed(nuvrel::testing::earlierTempNameBeside(support() / "crashes.txt")), false},
      {killed(nuvrel::testing::earlierTempNameBeside(support() / "viewer.ini")), true},
      {killed(nuvrel::testing::tempNameBeside(support() / "settings.ini")), false},
      {liveTemp.filename().string(), true},
  };
  for (const Case& c : cases)
    if (!fs::exists(support() / c.name)) std::ofstream(support() / c.name) << "half a list";
  collectPreviousCrashes();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(support() / c.name), c.kept) << c.name;
}

// The lock file is opened only as the user's own regular file: a link in its place creates
// nothing where it points.
TEST_F(CrashListFile, ALinkInThePlaceOfTheLockIsNotFollowed) {
  const fs::path target = home_ / "made-through-the-lock";
  fs::create_symlink(target, support() / "crashes.lock");
  { CrashListLock lock(support()); }
  forgetCrash("vendor.x");
  EXPECT_FALSE(fs::exists(target));
}

// A support folder that another user could change is used for nothing: not read, not written,
// no lock made in it.
TEST_F(CrashListFile, ASupportFolderOthersCanWriteIsLeftAlone) {
  writeText("vendor.a\tRender\n");
  fs::permissions(support(), fs::perms::group_write, fs::perm_options::add);
  nuvrel::testsupport::shareWithAnotherUsersGroup(support());
  forgetCrash("vendor.a");
  collectPreviousCrashes();
  EXPECT_FALSE(lastCrash("vendor.a"));
  EXPECT_EQ(fileBytes(file()), "vendor.a\tRender\n");
  EXPECT_FALSE(fs::exists(support() / "crashes.lock"));
}

// A clear that cannot change the list says why, and leaves every record where it was: with the
// lock held by another session, and with a write that fails (a full disk).
TEST_F(CrashListFile, AClearThatCannotChangeTheListSaysWhyAndKeepsTheRecords) {
  Crash loading = crashOf("vendor.a", 1800000000);
  loading.action = "OfxActionLoad";
  Crash large = crashOf("vendor.b", 1800000000);
  large.pluginText = std::string(4000, 'x');
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>()> hinder;
    const char* reason;
  } cases[] = {
      {"another session holds the lock", [this] { return std::make_shared<CrashListLock>(support()); },
       "another Zelvo session holds its lock"},
      {"the disk is full", [] { return std::make_shared<nuvrel::testing::FileSizeLimit>(1024); },
       "crashes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeCrashes(file(), {loading, large}));
    const std::string bytes = fileBytes(file());
    std::string why;
    bool cleared = true;
    {
      const std::shared_ptr<void> hindrance = c.hinder();
      cleared = forgetCrash("vendor.a", &why);
    }
    EXPECT_FALSE(cleared);
    EXPECT_NE(why.find("the crash report could not be cleared: "), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(fileBytes(file()), bytes) << "the list changed";
    EXPECT_TRUE(lastCrash("vendor.a")) << "the record is gone from what the program reads";

    why.clear();
    EXPECT_TRUE(forgetCrash("vendor.a", &why)) << why;
    EXPECT_EQ(why, "");
    EXPECT_FALSE(lastCrash("vendor.a"));
    EXPECT_TRUE(lastCrash("vendor.b"));
  }
}

TEST(FormatTime, WritesLocalTime) {
  for (const std::int64_t seconds : {std::int64_t(0), std::int64_t(1772460309), std::int64_t(-86400)}) {
    EXPECT_EQ(formatTime(seconds), localTimeText(seconds));
  }
}

}  // namespace
}  // namespace nuvrel::crashtrail
