// avx.log: its lines, its size limit, its filters and the lost-save diagnostics.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "AvxTestSupport.h"
#include "engine/ofxhost/PluginCatalog.h"
#include "engine/trust/SupportDirectory.h"
#include "platform/avx/acf_ids.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/HeldDescriptor.h"

namespace {

class AvxLog : public avxtest::TempHome {
 protected:
  static std::string logBytes() {
    std::ifstream in(zelv::avxLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void writeLog(const std::string& bytes) {
    std::ofstream out(zelv::avxLogPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
};

TEST_F(AvxLog, LinesAreLocalTimeTwoSpacesAndTheText) {
  zelv::logAvx("first");
  zelv::logAvx("second: with  spaces");
  const std::string bytes = logBytes();
  const std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  (.*))");
  std::istringstream lines(bytes);
  std::string text;
  std::vector<std::string> texts;
  while (std::getline(lines, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    texts.push_back(m[2]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second: with  spaces"}));
  EXPECT_EQ(bytes.back(), '\n');
}

// The line "next" takes 19 + 2 + 4 + 1 bytes: the log starts over before the line that would take
// it past its limit, so that it never holds more.
TEST_F(AvxLog, ALogStartsOverBeforeTheLineThatWouldTakeItPastItsLimit) {
  const std::size_t added = 19 + 2 + 4 + 1;
  const struct {
    std::uintmax_t size;
    bool keptOld;
  } cases[] = {{zelv::kAvxLogLimit - added, true},
               {zelv::kAvxLogLimit - added + 1, false},
               {zelv::kAvxLogLimit, false},
               {zelv::kAvxLogLimit + 1, false}};
  for (const auto& c : cases) {
    writeLog(std::string(std::size_t(c.size), 'x'));
    zelv::logAvx("next");
    const std::string bytes = logBytes();
    EXPECT_EQ(bytes.size(), (c.keptOld ? c.size : 0) + added) << c.size;
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "next\n");
  }
}

// A full log keeps its newest lines: 5243 lines of 100 bytes (524300, past the limit) and the line
// "next" (26 bytes) leave the whole lines that start within the last 262144 - 26 = 262118 bytes,
// from offset 262182 on: those from 262200, 2621 of them.
TEST_F(AvxLog, AFullLogKeepsItsNewestLinesWithinHalfItsLimit) {
  const std::string line = std::string(99, 'y') + "\n";
  std::string before;
  for (int i = 0; i < 5243; ++i) before += line;
  writeLog(before);
  zelv::logAvx("next");
  const std::string bytes = logBytes();
  ASSERT_EQ(bytes.size(), 2621u * 100u + 26u);
  EXPECT_EQ(bytes.substr(0, 2621u * 100u), before.substr(before.size() - 2621u * 100u));
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "  next\n");
}

// A text of megabytes takes one line of the first 8192 bytes, then "…" and its length, whoever
// logs it: the log stays within its limit, also across lines of such texts.
TEST_F(AvxLog, AHugeTextTakesALineOfItsStartAndTheLogKeepsItsLimit) {
  const std::string text(5u << 20, 'x');
  const std::string shown = std::string(8192, 'x') + "\xe2\x80\xa6 (5242880 bytes)";
  for (int i = 0; i < 3; ++i) zelv::logAvx(text);
  zelv::logAvxChange("topic", text);
  EXPECT_EQ(logTexts(), (std::vector<std::string>{
                            shown, shown, shown,
                            "topic: " + shown.substr(0, 8192 - 7) + "\xe2\x80\xa6 (5242887 bytes)"}));
  writeLog(std::string(std::size_t(zelv::kAvxLogLimit - 100), 'o'));
  zelv::logAvx(text);
  EXPECT_EQ(logBytes().size(), 19 + 2 + shown.size() + 1);
}

TEST_F(AvxLog, AnUnwritableSupportFolderLosesTheLineQuietly) {
  std::filesystem::create_directories(zelv::avxLogPath());  // a folder where the file should be
  zelv::logAvx("lost");
  EXPECT_TRUE(std::filesystem::is_directory(zelv::avxLogPath()));
}

// The log is only ever the user's own file: a link planted as avx.log leaves what it points to as
// it was, whether the log would be appended to or, past its limit, emptied first.
TEST_F(AvxLog, ALinkInThePlaceOfTheLogIsNeverWritten) {
  const std::filesystem::path victim = std::filesystem::path(home_) / "victim";
  for (const std::size_t size : {std::size_t(100), std::size_t(zelv::kAvxLogLimit + 1)}) {
    SCOPED_TRACE(size);
    const std::string victimText(size, 'v');
    std::ofstream(victim, std::ios::binary) << victimText;
    std::filesystem::remove(zelv::avxLogPath());
    std::filesystem::create_symlink(victim, zelv::avxLogPath());
    zelv::logAvx("through the link");
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), victimText);
  }
}

// A support folder that another user could change gets no log at all.
TEST_F(AvxLog, ASupportFolderOthersCanWriteGetsNoLog) {
  const std::filesystem::path folder = zelv::avxLogPath().parent_path();
  std::filesystem::permissions(folder,
                               std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  zelv::logAvx("not here");
  EXPECT_FALSE(std::filesystem::exists(zelv::avxLogPath()));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(AvxLog, ChangesAreLoggedOncePerTextUpToThreeHundredATopic) {
  zelv::logAvxChange("size", "a");
  zelv::logAvxChange("size", "a");
  zelv::logAvxChange("other", "a");
  zelv::logAvxChange("size", "b");
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"size: a", "other: a", "size: b"}));
  for (int i = 0; i < 400; ++i) zelv::logAvxChange("flip", i % 2 ? "odd" : "even");
  const std::vector<std::string> texts = logTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.rfind("flip: ", 0) == 0; }),
            300);
}

TEST_F(AvxLog, FirstSeenRemembersSixtyFourKeysATopic) {
  int fresh = 0;
  for (int i = 0; i < 64; ++i) fresh += zelv::firstSeen("geometry", "key " + std::to_string(i));
  EXPECT_EQ(fresh, 64);
  EXPECT_FALSE(zelv::firstSeen("geometry", "key 64"));
  EXPECT_FALSE(zelv::firstSeen("geometry", "key 0"));
  EXPECT_TRUE(zelv::firstSeen("other topic", "key 64"));
}

TEST(DescribeUid, NamesTheRealtimeAttributeAndFormatsOthers) {
  EXPECT_EQ(zelv::describeUid(AVXATTR_Effect_Realtime), "Realtime");
  const acfUID other = acfUIDFromText("00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(zelv::describeUid(other), "00000001-0002-0003-0405-060708090A0B");
}

class LostSaves : public AvxLog {
 protected:
  using Clock = zelv::DiagnosticClock;
  const Clock::time_point t0 = Clock::now();
  Clock::time_point at(double seconds) const {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  std::filesystem::path touch(const std::string& name) const {
    const std::filesystem::path path = home_ / name;
    std::ofstream(path) << "recovery";
    return path;
  }
};

TEST_F(LostSaves, ARenderOfTheSavedGraphDropsTheAutosaveWithinTenMinutes) {
  const struct {
    double after;
    bool matched;
  } cases[] = {{599, true}, {600, true}, {601, false}};
  for (const auto& c : cases) {
    std::filesystem::remove(zelv::avxLogPath());
    const std::filesystem::path file = touch("recovery.json");
    zelv::noteSavedAt("NUVREL1:saved", {file}, at(0));
    zelv::noteRenderedAt("NUVREL1:other", at(1));  // another graph: nothing
    zelv::noteRenderedAt("NUVREL1:saved", at(c.after));
    const std::vector<std::string> texts = logTexts();
    ASSERT_EQ(texts.size(), 1u) << c.after;
    if (c.matched) {
      char expected[128];
      std::snprintf(expected, sizeof expected,
                    "render: Media Composer renders the graph saved with OK %.1f s ago (autosave dropped)",
                    c.after);
      EXPECT_EQ(texts[0], expected);
      EXPECT_FALSE(std::filesystem::exists(file));
    } else {
      EXPECT_EQ(texts[0],
                "render: the graph saved with OK 10 minutes ago was not rendered since (other effects were)");
      EXPECT_TRUE(std::filesystem::exists(file));
    }
    zelv::noteRenderedAt("NUVREL1:saved", at(c.after + 1));
    EXPECT_EQ(logTexts().size(), 1u) << "the record is settled";
  }
}

TEST_F(LostSaves, OnlyTheLatestSaveCanMatch) {
  zelv::noteSavedAt("NUVREL1:first", {}, at(0));
  zelv::noteSavedAt("NUVREL1:secnd", {}, at(1));
  zelv::noteRenderedAt("NUVREL1:first", at(2));
  EXPECT_TRUE(logTexts().empty());
  zelv::noteRenderedAt("NUVREL1:secnd", at(3));
  EXPECT_EQ(logTexts().size(), 1u);
}

TEST_F(LostSaves, LiveSavesAreReportedOncePerOpeningWhileTheWindowIsOpen) {
  const std::string line =
      "render: Media Composer renders a graph the open Zelvo window wrote 42 s after it opened (live saves "
      "reach it "
      "before OK)";
  zelv::noteWindowOpenAt(true, at(0));
  for (int i = 0; i < 9; ++i) zelv::notePushed("NUVREL1:push" + std::to_string(i));
  zelv::noteRenderedAt("NUVREL1:push0", at(42));  // pushed first of nine: forgotten
  EXPECT_TRUE(logTexts().empty());
  zelv::noteRenderedAt("NUVREL1:push5", at(42));
  zelv::noteRenderedAt("NUVREL1:push8", at(50));
  EXPECT_EQ(logTexts(), std::vector<std::string>{line});

  zelv::noteWindowOpenAt(false, at(60));
  zelv::notePushed("NUVREL1:late");
  zelv::noteRenderedAt("NUVREL1:late", at(61));  // window closed: nothing
  EXPECT_EQ(logTexts().size(), 1u);

  zelv::noteWindowOpenAt(true, at(100));
  zelv::notePushed("NUVREL1:again");
  zelv::noteRenderedAt("NUVREL1:again", at(142));
  EXPECT_EQ(logTexts(), (std::vector<std::string>{line, line}));
}

// Each bundle the OpenFX plug-in search leaves out, and why, is a line of the log, where the user
// reads of the host's events: here one whose library every user may write to, and one reached
// through a link in a folder every user may write to, as /tmp (no link is followed there, whoever
// owns it). One the search may trust is loaded and not named.
TEST_F(AvxLog, EveryBundleThePlugInSearchLeavesOutIsNamedWithWhy) {
  namespace fs = std::filesystem;
  const fs::path plugins = home_ / "plugins", shared = home_ / "shared";
  const fs::path source =
      nuvrel::bundleBinaryPath(fs::path(ZELVO_OFX_TEST_BUNDLES) / "main" / "ParamFilter.ofx.bundle");
  const auto bundle = [&](const fs::path& at) {
    fs::create_directories(nuvrel::bundleBinaryPath(at).parent_path());
    fs::copy_file(source, nuvrel::bundleBinaryPath(at));
    return nuvrel::bundleBinaryPath(at);
  };
  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  fs::create_directories(plugins);
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path openLibrary = bundle(plugins / "Open.ofx.bundle");
  ASSERT_EQ(::chmod(openLibrary.c_str(), 0666), 0);
  bundle(plugins / "inner" / "Linked.ofx.bundle");
  fs::create_directory_symlink(plugins / "inner" / "Linked.ofx.bundle", shared / "Linked.ofx.bundle");
  bundle(plugins / "Kept.ofx.bundle");
  nuvrel::PluginCatalog catalog;
  catalog.scan({plugins, shared});
  std::vector<std::string> found;
  for (const std::string& text : logTexts())
    if (text.starts_with("OpenFX plug-in search: ")) found.push_back(text);
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  // The search's own refusals come first, then those of the bundles it found.
  const std::string& linked = found[0];
  const std::string& open = found[1];
  EXPECT_EQ(open, "OpenFX plug-in search: " + (plugins / "Open.ofx.bundle").string() + ": left out: " +
                      (plugins / "Open.ofx.bundle" / "Contents" / "Linux-x86-64" / "Open.ofx").string() +
                      " is writable by every user");
  EXPECT_TRUE(linked.starts_with("OpenFX plug-in search: " + (shared / "Linked.ofx.bundle").string() +
                                 ": left out: "))
      << linked;
  EXPECT_TRUE(linked.ends_with((shared / "Linked.ofx.bundle").string() +
                               " is a link in a folder every user may write to: another user may have put it "
                               "there, whoever owns it, so it is not followed"))
      << linked;
  bool kept = false;
  for (const nuvrel::PluginInfo& info : catalog.plugins)
    kept = kept || info.bundle.filename() == "Kept.ofx.bundle";
  EXPECT_TRUE(kept) << "the bundle the search may trust is loaded";
}

// The lines of `bytes` without their times; a line without one shows as such.
std::vector<std::string> untimed(const std::string& bytes) {
  const std::regex timed(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  (.*))");
  std::vector<std::string> texts;
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, timed) ? std::string(m[1]) : "NO TIME: " + line);
  }
  return texts;
}

// A start that finds the support folder was open to others copies the log to a new file of the
// user's alone before writing into it, since another user may hold it open from then. A full disk
// (here the file size limit, below the log's size) stops the copy: the log is moved aside unread,
// and that start's lines go on in a new log, which says so first; where nothing can be written at
// all (a limit of nothing), what the start found and did goes to the error output, the first line
// saying why. Never into the descriptor the other user holds. As root with nobody holding the log, and as
// nobody with a third user.
TEST(AvxLogOfAFolderThatWasOpen, AStartWhoseLogCantBeCopiedKeepsItsLinesWhereTheUserLooks) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a log held open by another user needs root (setuid to uids 65534, 65533)";
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zelvo-avx-log-open-" + std::to_string(::getpid()));
  std::string before;
  for (int i = 0; i < 64; ++i) before += "a line of an earlier start, " + std::string(34, 'o') + "\n";
  for (const auto& [runner, holder] :
       {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}})
    // Room for this start's lines but not for a copy of the log, and room for nothing.
    for (const rlim_t room : {rlim_t(3000), rlim_t(0)}) {
      SCOPED_TRACE("room for " + std::to_string(room) + " bytes, run as uid " + std::to_string(runner));
      fs::remove_all(root);
      const fs::path home = root / "home",
                     support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
      fs::create_directories(support);
      const fs::path log = support / "avx.log";
      std::ofstream(log, std::ios::binary) << before;
      for (fs::path at = log; at != root.parent_path(); at = at.parent_path()) {
        ASSERT_EQ(::chown(at.c_str(), at == root ? 0 : runner, at == root ? 0 : runner), 0) << at;
        ASSERT_EQ(::chmod(at.c_str(), at == log ? 0644 : 0755), 0) << at;
      }
      nuvrel::testsupport::HeldDescriptor held(holder, log);
      ASSERT_TRUE(held.opened());
      // The error output is a pipe, which no file size limit stops; read once the start is done.
      const std::string answer = nuvrel::testsupport::answerAs(runner, [&] {
        ::setenv("HOME", home.c_str(), 1);
        int pipe[2];
        if (::pipe(pipe) != 0 || ::dup2(pipe[1], STDERR_FILENO) < 0) return std::string("no error output");
        ::close(pipe[1]);
        {
          nuvrel::testing::FileSizeLimit full(room);
          if (!full.set()) return std::string("no file size limit");
          // As the engine's start does, then a line of the host's events.
          for (const std::string& note : nuvrel::narrowOwnSupportFolders()) zelv::logAvxOrSay(note);
          zelv::logAvx("a line of this start");
        }
        std::fflush(stderr);
        ::close(STDERR_FILENO);
        std::string said = "started\n";
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) said.append(chunk, std::size_t(n));
        return said;
      });
      ASSERT_TRUE(answer.starts_with("started\n")) << answer;
      const std::string output = answer.substr(std::string("started\n").size());
      std::ifstream asideIn(log.string() + ".moved-aside", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(asideIn), {}), before) << "the old log, whole";
      struct stat st;
      ASSERT_EQ(::lstat(log.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, runner);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      std::ifstream logIn(log, std::ios::binary);
      const std::string logged(std::istreambuf_iterator<char>(logIn), {});
      const std::string renewal = "Could not renew " + log.string() + ": " + std::strerror(EFBIG) + ".";
      const std::string movedAside =
          log.string() + " could not be copied to a new file of the user's alone (" +
          renewal.substr(0, renewal.size() - 1) +
          "), and whoever opened it while its folder was open may read it still: it was moved aside unread "
          "to " +
          log.string() + ".moved-aside, and what is written goes on in a new avx.log";
      const std::vector<std::string> lines = room > 0 ? untimed(logged) : untimed("");
      if (room > 0) {
        EXPECT_EQ(output, "") << "nothing needed the error output";
        ASSERT_GE(lines.size(), 3u) << logged;
        EXPECT_EQ(lines.front(), movedAside) << "the new log says first why it is new";
        EXPECT_EQ(lines.back(), "a line of this start");
        EXPECT_NE(logged.find(renewal), std::string::npos) << "the start's own note is lost: " << logged;
      } else {
        EXPECT_EQ(logged, "");
        EXPECT_TRUE(output.starts_with("Zelvo: avx.log could not be written (Could not write " +
                                       log.string() + ": " + std::strerror(EFBIG) +
                                       "), so what it would hold goes to the error output\n"))
            << output;
        for (const std::string& line : {movedAside, renewal})
          EXPECT_NE(output.find("Zelvo: " + line), std::string::npos)
              << line << " is not on the error output: " << output;
        // A line of the host's events is lost as any line the log can't take: the console is not
        // flooded with what a full disk keeps from the log.
        EXPECT_EQ(output.find("a line of this start"), std::string::npos) << output;
      }
      EXPECT_EQ(held.read(), before) << "the other user's descriptor reached a line of this start";
    }
  fs::remove_all(root);
}

}  // namespace
