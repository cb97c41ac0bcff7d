#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "EditorFixture.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/model/Retiming.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"
#include "tests/support/AnswerAs.h"
#include "tests/support/TempFileWriter.h"

namespace nuvrel::editor {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

// An opened graph plus `extra` effect nodes, each with a parameter that makes the file sizable.
Graph editedGraph(int extra) {
  Graph graph = Graph::makeFilterGraph();
  for (int i = 0; i < extra; ++i) {
    Node node;
    node.kind = NodeKind::Effect;
    node.name = "Blur " + std::to_string(i);
    node.plugin.id = "com.quenmark.Blur";
    node.params["note"] = ParamValue{"string", {}, std::string(2000, char('a' + i % 26)), {}};
    graph.addNode(node);
  }
  return graph;
}

// The opened graph as the editor holds it: brought to the clip's 48 frames.
Graph retimed(Graph graph) {
  retimeKeys(graph, 48);
  return graph;
}

RecoveryRecord record(const std::string& key, Graph graph) {
  RecoveryRecord r;
  r.key = key;
  r.time = "2026-12-16 14:00";
  r.nodes = effectNodeCount(graph);
  r.graph = std::move(graph);
  return r;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::optional<RecoveryRecord> readSlot(const fs::path& path) {
  std::string text;
  if (!readRegularFile(path, 64u << 20, text)) return std::nullopt;
  return recoveryFromJson(text);
}

TEST(RecoveryFilesTest, NamesHashTheKeyWithTheirOwnStartValue) {
  // FNV-1a from 0x14650fb0739d0383: the empty text is the start value itself; "a" worked by hand.
  EXPECT_EQ(keyFileName("", 0), "14650fb0739d0383.json");
  EXPECT_EQ(keyFileName("a", 0), "44bd8ad473cd9906.json");
  EXPECT_EQ(keyFileName("a", 1), "44bd8ad473cd9906-2.json");
  EXPECT_EQ(keyFileName("a", 2), "44bd8ad473cd9906-3.json");
  EXPECT_EQ(keyFileName("a", 7), "44bd8ad473cd9906-8.json");
  EXPECT_EQ(savedMarkerName("a"), "saved-44bd8ad473cd9906.txt");
  EXPECT_EQ(keyFileName("session|clip.mxf|12.000|48|0", 0), "5ca0578c7df4d47d.json");
}

TEST(RecoveryFilesTest, LocalTimeHasMinutes) {
  const std::string text = localTimeText();
  ASSERT_EQ(text.size(), 16u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
}

// The banner tells what the record's graph holds, not what the record says of itself, and shows the
// record's own texts as every stored text is shown: a control or a reordering character in them is
// an escape, not a line break, a terminal command or text read backwards.
TEST(RecoveryFilesTest, TheBannerCountsTheGraphAndShowsTheRecordsTimesEscaped) {
  const struct {
    std::int32_t said;  // the record's own "nodes"
    std::string time, okAt;
    std::string shownTime;  // as the banner shows the time it names
  } cases[] = {
      {2147483647, "2026-12-16 14:00", "", "2026-12-16 14:00"},
      {-7, "2026-12-16 14:00", "", "2026-12-16 14:00"},
      {0, "14:00\nTwo\x1b]0;x\x07", "", R"(14:00\x0aTwo\x1b]0;x\x07)"},
      {1, "",
       "14:00\xe2\x80\xae"
       "00:41",
       R"(14:00\u202e00:41)"},
  };
  for (const auto& c : cases) {
    RecoveryRecord r = record("effect-1", editedGraph(2));
    r.nodes = c.said;
    r.time = c.time;
    r.okAt = c.okAt;
    const std::string banner = recoveryBannerText(r);
    SCOPED_TRACE(banner);
    EXPECT_NE(banner.find(" 2 nodes"), std::string::npos);
    EXPECT_EQ(banner.find(std::to_string(c.said) + " node"), std::string::npos);
    EXPECT_NE(banner.find(c.shownTime), std::string::npos);
    EXPECT_EQ(banner.find_first_of("\n\x1b\x07"), std::string::npos);
    EXPECT_EQ(banner.find("\xe2\x80\xae"), std::string::npos);
  }
}

// A record's time of megabytes, a reason or a file name as long, is shown by its start and its
// length in every banner sentence: the banner stays a few lines, whatever the record held.
TEST(RecoveryFilesTest, EveryBannerShowsALongTimeReasonOrNameByItsStart) {
  const std::string huge = std::string(5 << 20, 't');
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string asTime = std::string(80, 't') + ellipsis + " (5242880 bytes)";
  const std::string asReason = std::string(4096, 't') + ellipsis + " (5242880 bytes)";
  RecoveryRecord crashed = record("effect-1", editedGraph(2));
  crashed.time = huge;
  RecoveryRecord saved = crashed;
  saved.okAt = huge;
  const UnreadableSlot longReason{"/r/slot-0.json", huge, huge};
  const UnreadableSlot longName{"/r/" + huge, "it is empty", ""};
  const struct {
    const char* what;
    std::string banner;
    std::string shown;
  } cases[] = {
      {"the time of a session that closed", recoveryBannerText(crashed), "(" + asTime + ", 2 nodes)"},
      {"the time OK saved", recoveryBannerText(saved), "On " + asTime + " OK saved 2 nodes"},
      {"why it can't be restored", recoveryBannerText(crashed, huge), "can't be restored: " + asReason + "."},
      {"why it can't be read", unreadableBannerText(longReason),
       "can't be restored: " + asReason + " (slot-0.json)"},
      {"why Discard failed", unreadableBannerText(longReason),
       " Discard couldn't delete it: " + asReason + "."},
      {"the name of a slot", unreadableBannerText(longName), "(" + asReason + ")."},
      {"why autosaves stopped", autosaveProblemText(huge, huge),
       "not being autosaved: " + asReason + ". If Zelvo closes unexpectedly, what you changed since " +
           asTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.banner.find(c.shown), std::string::npos) << c.banner.substr(0, 300);
    EXPECT_LT(c.banner.size(), 3 * 4200u);
  }
}

class RecoverySlots : public ::testing::Test {
 protected:
  TemporaryHome home;
  fs::path dir = recoveryDirectory();
  std::string key = "effect-1";
  Graph opened = retimed(Graph::makeFilterGraph());
  fs::path slot0 = dir / keyFileName(key, 0);
  fs::path slot1 = dir / keyFileName(key, 1);

  void age(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }
};

TEST_F(RecoverySlots, NoFilesMeansNoOfferAndTheFirstSlot) {
  const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
  EXPECT_FALSE(scan.offer);
  EXPECT_TRUE(scan.offeredPath.empty());
  EXPECT_EQ(scan.recoveryPath, slot0);
}

TEST_F(RecoverySlots, TheNewerSlotIsOfferedAndTheOtherWrittenNext) {
  ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(1)), slot0));
  ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(2)), slot1));
  age(slot1, std::chrono::seconds(60));
  RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
  ASSERT_TRUE(scan.offer);
  EXPECT_EQ(scan.offer->nodes, 1);
  EXPECT_EQ(scan.offeredPath, slot0);
  EXPECT_EQ(scan.recoveryPath, slot1);

  age(slot0, std::chrono::seconds(120));
  scan = scanRecoverySlots(dir, key, opened, 48);
  ASSERT_TRUE(scan.offer);
  EXPECT_EQ(scan.offer->nodes, 2);
  EXPECT_EQ(scan.offeredPath, slot1);
  EXPECT_EQ(scan.recoveryPath, slot0);
}

TEST_F(RecoverySlots, UselessForeignAndBrokenSlotsAreNotOffered) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool kept;
    bool unreadable;  // listed to be shown
    bool taken;       // not written next
  };
  const Case cases[] = {
      {"the opened graph again", [&] { writeRecoveryFile(record(key, opened), slot0); }, false, false, false},
      {"another effect's record", [&] { writeRecoveryFile(record("effect-2", editedGraph(1)), slot0); }, true,
       false, true},
      {"half a file", [&] { writeText(slot0, recoveryToJson(record(key, editedGraph(1))).substr(0, 40)); },
       true, true, true},
      {"not JSON", [&] { writeText(slot0, "hello"); }, true, true, true},
      {"zeros a crash left", [&] { writeText(slot0, std::string(290, '\0')); }, true, true, true},
      {"a folder in the slot's place", [&] { fs::create_directories(slot0); }, true, true, true},
  };
  for (const Case& c : cases) {
    c.make();
    const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
    EXPECT_FALSE(scan.offer) << c.what;
    EXPECT_EQ(fs::exists(slot0), c.kept) << c.what;
    ASSERT_EQ(scan.unreadable.size(), c.unreadable ? 1u : 0u) << c.what;
    if (c.unreadable) {
      EXPECT_EQ(scan.unreadable[0].path, slot0) << c.what;
      EXPECT_FALSE(scan.unreadable[0].reason.empty()) << c.what;
    }
    EXPECT_EQ(scan.recoveryPath, c.taken ? slot1 : slot0) << c.what;
    fs::remove_all(slot0);
  }
}

// A reason is a sentence made of parts shown already: the banner shows it once escaped, with one
// full stop, whichever banner it is in.
TEST_F(RecoverySlots, EveryBannerShowsAReasonAsItWasMadeWithOneFullStop) {
  // A slot holding a NUL: the reader's reason quotes the byte as the four characters \x00.
  writeText(slot0, std::string("{\"a\0\"}", 6));
  const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
  ASSERT_EQ(scan.unreadable.size(), 1u);
  ASSERT_NE(scan.unreadable[0].reason.find(R"(\x00)"), std::string::npos) << scan.unreadable[0].reason;
  const std::string full = "Could not write /r/slot-0.json: No space left on device.";
  const UnreadableSlot failedDiscard{"/r/slot-0.json", "it is empty", "Permission denied"};
  const RecoveryRecord crashed = record(key, editedGraph(1));
  const struct {
    const char* what;
    std::string banner;
    std::string shown;
  } cases[] = {
      {"why a slot can't be read", unreadableBannerText(scan.unreadable[0]), R"(\x00)"},
      {"why autosaves stopped", autosaveProblemText(full, ""),
       "not being autosaved: Could not write /r/slot-0.json: No space left on device. If Zelvo closes"},
      {"why a record can't be restored", recoveryBannerText(crashed, full),
       "can't be restored: Could not write /r/slot-0.json: No space left on device."},
      {"why Discard failed", unreadableBannerText(failedDiscard),
       " Discard couldn't delete it: Permission denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.banner.find(c.shown), std::string::npos) << c.banner;
    EXPECT_EQ(c.banner.find(R"(\\)"), std::string::npos) << c.banner;
    EXPECT_EQ(c.banner.find(".."), std::string::npos) << c.banner;
    EXPECT_EQ(c.banner.find("couldn't be deleted"), std::string::npos) << c.banner;
  }
}

// A slot that holds no recovery file, or a record whose graph is none, is said in the banner in
// plain words naming the product, as the command line says a graph file that is none.
TEST_F(RecoverySlots, AnAutosaveThatIsNoneOfOursIsSaidInPlainWords) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a JSON array", "[]", "not a Zelvo recovery file"},
      {"an object without the recovery key", R"({"key":"effect-1"})", "not a Zelvo recovery file"},
      {"a text nested too deeply", std::string(65, '[') + std::string(65, ']'),
       "not a Zelvo recovery file (nested too deeply)"},
      {"a record whose graph has no format",
       R"({"quenmarkRecovery":1,"key":"effect-1","graph":{"nodes":[]}})", "not a Zelvo graph"},
      {"a record whose graph a newer Zelvo wrote",
       R"({"quenmarkRecovery":1,"key":"effect-1","graph":{"format":"nuvrel.graph","version":2}})",
       "the graph was saved by a newer Zelvo (format v2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(slot0, c.text);
    const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
    ASSERT_EQ(scan.unreadable.size(), 1u);
    const std::string banner = unreadableBannerText(scan.unreadable[0]);
    EXPECT_NE(banner.find("can't be restored: " + c.shown + " (" + slot0.filename().string() + ")."),
              std::string::npos)
        << banner;
    EXPECT_EQ(banner.find(" an "), std::string::npos) << banner;
    fs::remove(slot0);
  }
}

TEST_F(RecoverySlots, SavedMarkerRemovesOnlyTheSlotItNames) {
  const std::string newKey = "effect-1-after-ok";
  ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(1)), slot1));
  ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(1)), slot0));
  writeText(dir / savedMarkerName(newKey), keyFileName(key, 1) + "\n");
  consumeSavedMarker(dir, newKey);
  EXPECT_FALSE(fs::exists(slot1));
  EXPECT_TRUE(fs::exists(slot0));
  EXPECT_FALSE(fs::exists(dir / savedMarkerName(newKey)));

  // Every slot of the key is named by a marker as the first is.
  const fs::path lastSlot = dir / keyFileName(key, kRecoverySlots - 1);
  ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(1)), lastSlot));
  writeText(dir / savedMarkerName(newKey), lastSlot.filename().string() + "\n");
  consumeSavedMarker(dir, newKey);
  EXPECT_FALSE(fs::exists(lastSlot));

  // A marker naming anything but a slot file of this folder removes nothing but itself.
  writeText(dir / "keep.json", "x");
  for (const char* name : {"0123456789abcdef-1.json", "0123456789abcdef-9.json", "0123456789abcdef-x.json"})
    writeText(dir / name, "x");
  for (const char* line : {"../../keep.json", "keep.json", "0123456789abcdeg.json", "0123456789abcdef.txt",
                           "0123456789abcdef-1.json", "0123456789abcdef-9.json", "0123456789abcdef-x.json"}) {
    writeText(dir / savedMarkerName(newKey), std::string(line) + "\n");
    consumeSavedMarker(dir, newKey);
    EXPECT_FALSE(fs::exists(dir / savedMarkerName(newKey))) << line;
  }
  EXPECT_TRUE(fs::exists(dir / "keep.json"));
  for (const char* name : {"0123456789abcdef-1.json", "0123456789abcdef-9.json", "0123456789abcdef-x.json"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(slot0));
}

// A session's slot is never one that holds what it must not write over, whatever the others hold:
// with one slot cut short and another offered back, it is a third, and only when every slot is
// taken is there none.
TEST_F(RecoverySlots, TheSlotToWriteIsNeverOneThatIsOfferedOrDoesNotRead) {
  const std::string cut = recoveryToJson(record(key, editedGraph(1))).substr(0, 40);
  const auto slot = [&](int i) { return dir / keyFileName(key, i); };
  const struct {
    const char* what;
    int unreadable;  // slots from 0 on that do not read
    int offered;     // the slot after them holds a record to offer; -1: none
    int written;     // the slot the session writes; -1: none
  } cases[] = {
      {"nothing there", 0, -1, 0},
      {"one cut short and one offered", 1, 1, 2},
      {"all but one cut short and the last offered", kRecoverySlots - 1, kRecoverySlots - 1, -1},
      {"all but one cut short", kRecoverySlots - 1, -1, kRecoverySlots - 1},
      {"all cut short", kRecoverySlots, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.unreadable; ++i) writeText(slot(i), cut);
    if (c.offered >= 0) {
      ASSERT_TRUE(writeRecoveryFile(record(key, editedGraph(2)), slot(c.offered)));
    }
    const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
    EXPECT_EQ(scan.unreadable.size(), std::size_t(c.unreadable));
    EXPECT_EQ(scan.offeredPath, c.offered >= 0 ? slot(c.offered) : fs::path());
    EXPECT_EQ(scan.recoveryPath, c.written >= 0 ? slot(c.written) : fs::path());
    EXPECT_TRUE(scan.folderProblem.empty());
    fs::remove_all(dir);
  }
}

// A folder the trust rule refuses is read for nothing, and a slot is listed for its reason only
// when something stands there: one that does not exist is no autosave that can't be read.
TEST_F(RecoverySlots, ARefusedFolderListsOnlyTheSlotsThatAreThere) {
  for (const int there : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(there) + " slots there");
    fs::create_directories(dir);
    for (int i = 0; i < there; ++i)
      writeText(dir / keyFileName(key, i), recoveryToJson(record(key, editedGraph(1))));
    fs::permissions(dir, fs::perms::all);
    const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
    EXPECT_FALSE(scan.offer);
    EXPECT_TRUE(scan.recoveryPath.empty());
    const std::string because = dir.string() + " is writable by every user";
    EXPECT_NE(scan.folderProblem.find(because), std::string::npos) << scan.folderProblem;
    ASSERT_EQ(scan.unreadable.size(), std::size_t(there));
    for (int i = 0; i < there; ++i)
      EXPECT_EQ(scan.unreadable[std::size_t(i)].path, dir / keyFileName(key, i));
    fs::remove_all(dir);
  }
}

TEST_F(RecoverySlots, FilesOlderThanThirtyDaysGo) {
  const auto now = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365);
  const auto day = std::chrono::hours(24);
  writeText(dir / "old.json", "x");
  writeText(dir / "recent.json", "x");
  writeText(dir / "saved-old.txt", "x");
  fs::last_write_time(dir / "old.json", now - 31 * day);
  fs::last_write_time(dir / "saved-old.txt", now - 30 * day - std::chrono::minutes(1));
  fs::last_write_time(dir / "recent.json", now - 29 * day);
  writeText(dir / "old-folder.json" / "inside", "x");
  fs::last_write_time(dir / "old-folder.json", now - 31 * day);
  removeOldRecoveryFiles(dir, now);
  EXPECT_FALSE(fs::exists(dir / "old.json"));
  EXPECT_FALSE(fs::exists(dir / "saved-old.txt"));
  EXPECT_FALSE(fs::exists(dir / "old-folder.json"));
  EXPECT_TRUE(fs::exists(dir / "recent.json"));
  removeOldRecoveryFiles(dir / "missing", now);  // no folder: nothing to do, no error

  // In a folder the trust rule refuses nothing is touched, however old.
  writeText(dir / "old.json", "x");
  fs::last_write_time(dir / "old.json", now - 31 * day);
  fs::permissions(dir, fs::perms::all);
  removeOldRecoveryFiles(dir, now);
  EXPECT_TRUE(fs::exists(dir / "old.json"));
}

// The sweep of old recovery files takes only the user's own: what a start moved aside from the
// folder, found open to others, stays as the start said it would, unread and unchanged however old
// (another user's file and folder, a link, a file of the user's that others could write), and so
// does another user's entry the start could not move. The user's own old slot goes as before. As
// root with nobody's entries, and as nobody with a third user's.
TEST(RecoveryFolderThatWasOpen, WhatAStartMovedAsideOrAnotherUserKeepsThereOutlivesTheSweep) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries need root to make (chown) and a second user";
  const fs::path root = fs::temp_directory_path() / ("zelvo-recovery-sweep-" + std::to_string(::getpid()));
  for (const auto& [runner, other] :
       {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}}) {
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    fs::remove_all(root);
    const fs::path home = root / "home",
                   support = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    const fs::path recovery = support / "Recovery";
    fs::create_directories(recovery);
    for (fs::path at = recovery; at != root.parent_path(); at = at.parent_path()) {
      ASSERT_EQ(::chown(at.c_str(), at == root ? 0 : runner, at == root ? 0 : runner), 0) << at;
      ASSERT_EQ(::chmod(at.c_str(), 0755), 0) << at;
    }
    const auto make = [&](const std::string& name, uid_t owner, mode_t mode) {
      std::ofstream(recovery / name) << "left by uid " << owner;
      ASSERT_EQ(::chown((recovery / name).c_str(), owner, owner), 0);
      ASSERT_EQ(::chmod((recovery / name).c_str(), mode), 0);
    };
    make("0123456789abcdef.json", other, 0644);
    make("0123456789abcdef-2.json", runner, 0666);
    make("saved-0123456789abcdef.txt", runner, 0600);
    fs::create_directory(recovery / "fedcba9876543210.json");
    ASSERT_EQ(::chown((recovery / "fedcba9876543210.json").c_str(), other, other), 0);
    fs::create_symlink("/etc/passwd", recovery / "1111111111111111.json");
    ASSERT_EQ(::lchown((recovery / "1111111111111111.json").c_str(), runner, runner), 0);
    ASSERT_EQ(::chmod(recovery.c_str(), 0777), 0);
    const std::string notes = nuvrel::testsupport::answerAs(runner, [&] {
      ::setenv("HOME", home.c_str(), 1);
      std::string text;
      for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
      return text;
    });
    ASSERT_NE(notes.find("moved aside"), std::string::npos) << notes;
    // An entry of another user's that the start did not move, as one it could not.
    make("2222222222222222.json", other, 0600);
    const std::string swept = nuvrel::testsupport::answerAs(runner, [&] {
      ::setenv("HOME", home.c_str(), 1);
      removeOldRecoveryFiles(recovery, fs::file_time_type::clock::now() + std::chrono::hours(24 * 365));
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(recovery))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      std::string text;
      for (const std::string& name : names) text += name + "\n";
      return text;
    });
    EXPECT_EQ(swept,
              "0123456789abcdef-2.json.moved-aside\n"
              "0123456789abcdef.json.moved-aside\n"
              "1111111111111111.json.moved-aside\n"
              "2222222222222222.json\n"
              "fedcba9876543210.json.moved-aside\n")
        << notes;
    std::ifstream theirs(recovery / "0123456789abcdef.json.moved-aside");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}),
              "left by uid " + std::to_string(other));
    EXPECT_EQ(fs::read_symlink(recovery / "1111111111111111.json.moved-aside"), "/etc/passwd");
  }
  fs::remove_all(root);
}

// Sets the file or folder at `path` (not followed) to have last changed `days` days before now.
void ageBy(const fs::path& path, int days) {
  const timespec then{::time(nullptr) - days * 24 * 3600, 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A home of `runner`'s below `root` with the Recovery folder at `mode`, every folder on the way the
// runner's and readable by all.
fs::path recoveryHome(const fs::path& root, uid_t runner, mode_t mode) {
  fs::remove_all(root);
  const fs::path home = root / "home";
  const fs::path recovery = home / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "Recovery";
  fs::create_directories(recovery);
  for (fs::path at = recovery; at != root.parent_path(); at = at.parent_path()) {
    EXPECT_EQ(::chown(at.c_str(), at == root ? ::geteuid() : runner, at == root ? ::getegid() : runner), 0)
        << at;
    EXPECT_EQ(::chmod(at.c_str(), at == recovery ? mode : 0755), 0) << at;
  }
  return home;
}

// A start that finds the Recovery folder open to others copies each slot others could read to a new
// file of the user's alone; the copy is as old as the slot was, so the sweep of files older than
// thirty days still removes a forty-day-old one, and keeps a ten-day-old one. As the user, and as a
// second user where that may be.
TEST(RecoveryFolderThatWasOpen, ASlotCopiedAtAStartKeepsItsAgeForTheSweep) {
  const fs::path root = fs::temp_directory_path() / ("zelvo-recovery-age-" + std::to_string(::getpid()));
  std::vector<uid_t> runners = {::geteuid()};
  if (::geteuid() == 0) runners.push_back(65534);
  for (const uid_t runner : runners) {
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    const fs::path home = recoveryHome(root, runner, 0755);
    const fs::path recovery = home / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "Recovery";
    for (const char* name : {"0123456789abcdef.json", "fedcba9876543210.json"}) {
      writeText(recovery / name, "an autosave");
      ASSERT_EQ(::chown((recovery / name).c_str(), runner, runner), 0);
      ASSERT_EQ(::chmod((recovery / name).c_str(), 0644), 0);
    }
    ageBy(recovery / "0123456789abcdef.json", 40);
    ageBy(recovery / "fedcba9876543210.json", 10);
    const std::string answer = nuvrel::testsupport::answerAs(runner, [&] {
      ::setenv("HOME", home.c_str(), 1);
      std::string text;
      for (const std::string& note : narrowOwnSupportFolders()) text += note + "\n";
      removeOldRecoveryFiles(recovery, fs::file_time_type::clock::now());
      for (const auto& entry : fs::directory_iterator(recovery))
        text += "left " + entry.path().filename().string() + "\n";
      return text;
    });
    EXPECT_NE(answer.find("that other users could read were copied to new files of the user's alone"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("left 0123456789abcdef.json"), std::string::npos)
        << "the forty-day-old slot looked new";
    EXPECT_NE(answer.find("left fedcba9876543210.json"), std::string::npos) << answer;
    EXPECT_EQ(fs::status(recovery / "fedcba9876543210.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::remove_all(root);
}

// The sweep removes only the user's own old files: it enters only folders of the user's own, never
// one of another user's (root's own when root runs, which the sweep may enter, holding another
// user's file among the user's), and a folder of the user's goes only once the sweep has emptied
// it and it was old itself. Ages by hand: forty days is old, ten is not. As root with nobody's
// entries, and as nobody with a third user's.
TEST(RecoveryFolderSweep, AnotherUsersFileAndTheFoldersHoldingItOutliveTheSweep) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries need root to make (chown) and a second user";
  const fs::path root = fs::temp_directory_path() / ("zelvo-recovery-deep-" + std::to_string(::getpid()));
  for (const auto& [runner, other] :
       {std::pair{uid_t(0), uid_t(65534)}, std::pair{uid_t(65534), uid_t(65533)}}) {
    SCOPED_TRACE("run as uid " + std::to_string(runner));
    const fs::path home = recoveryHome(root, runner, 0700);
    const fs::path recovery = home / "Library" / "Application Support" / "Quenmark" / "Zelvo" / "Recovery";
    const struct {
      const char* path;
      bool folder;
      uid_t owner;
      int days;
      bool kept;
    } entries[] = {
        // Deepest first, so that each folder's age is set after what is made in it.
        {"sub/deeper/mine.json", false, runner, 40, false},
        {"sub/deeper", true, runner, 40, false},
        {"sub/theirs.json", false, other, 40, true},
        {"sub/mine.json", false, runner, 40, false},
        {"sub", true, runner, 40, true},
        {"their folder/mine.json", false, runner, 40, true},
        {"their folder", true, other, 40, true},
        {"recent folder/mine.json", false, runner, 40, false},
        {"recent folder/recent.json", false, runner, 10, true},
        {"recent folder", true, runner, 10, true},
        {"old empty folder", true, runner, 40, false},
        {"0123456789abcdef.json", false, runner, 40, false},
        {"theirs.json", false, other, 40, true},
    };
    for (const auto& e : entries) {
      const fs::path path = recovery / e.path;
      if (e.folder)
        fs::create_directories(path);
      else {
        fs::create_directories(path.parent_path());
        writeText(path, "x");
      }
      ASSERT_EQ(::lchown(path.c_str(), e.owner, e.owner), 0) << path;
      ageBy(path, e.days);
    }
    ASSERT_EQ(nuvrel::testsupport::answerAs(runner,
                                            [&] {
                                              removeOldRecoveryFiles(recovery,
                                                                     fs::file_time_type::clock::now());
                                              return std::string("swept");
                                            }),
              "swept");
    for (const auto& e : entries)
      EXPECT_EQ(fs::exists(fs::symlink_status(recovery / e.path)), e.kept) << e.path;
  }
  fs::remove_all(root);
}

// Removing a slot takes what its writers that died left beside it, and only that: never the file
// of a writer still at work on the slot (another editor of the same effect), nor another slot's
// file, nor a file of the user's named like a temporary file.
TEST_F(RecoverySlots, RemoveWithTempTakesTheLeftoversOfItsDeadWritersOnly) {
  const auto killed = [](const fs::path& temp) {
    nuvrel::testing::TempFileWriter writer(temp);
    EXPECT_TRUE(writer.started());
    writer.kill();
    return temp;
  };
  fs::create_directories(dir);
  writeText(slot0, "x");
  writeText(slot1, "x");
  const fs::path liveTemp = nuvrel::testing::tempNameBeside(slot0);
  nuvrel::testing::TempFileWriter live(liveTemp);
  ASSERT_TRUE(live.started());
  const fs::path liveEarlier = nuvrel::testing::earlierTempNameBeside(slot0);
  nuvrel::testing::TempFileWriter liveOfEarlier(liveEarlier);
  ASSERT_TRUE(liveOfEarlier.started());
  const struct {
    const char* what;
    fs::path name;
    bool kept;
  } cases[] = {
      {"the slot's plain temporary name",
       [&] {
         writeText(fs::path(slot0.string() + ".tmp"), "x");
         return fs::path(slot0.string() + ".tmp");
       }(),
       false},
      {"a killed writer's file of the slot", killed(nuvrel::testing::tempNameBeside(slot0)), false},
      {"a killed writer's file of the slot, the previous form",
       killed(nuvrel::testing::earlierTempNameBeside(slot0)), false},
      {"a live writer's file of the slot", liveTemp, true},
      {"a live writer's file of the slot, the previous form", liveEarlier, true},
      {"the other slot", slot1, true},
      {"a killed writer's file of the other slot, the previous form",
       killed(nuvrel::testing::earlierTempNameBeside(slot1)), true},
      {"a user's file named like a temporary one",
       [&] {
         writeText(dir / "notes.txt.tmp-0123456789abcdef", "mine");
         return dir / "notes.txt.tmp-0123456789abcdef";
       }(),
       true},
  };
  removeWithTemp(slot0);
  EXPECT_FALSE(fs::exists(slot0));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.name), c.kept) << c.what;
}

// Editors of two effects, and two writers of the same slot, writing at once: every file read at
// any moment is a whole record of its own key.
TEST_F(RecoverySlots, WritersAtOnceNeverMixTheirFiles) {
  const std::string keys[2] = {"effect-A", "effect-B"};
  const fs::path paths[2] = {dir / keyFileName(keys[0], 0), dir / keyFileName(keys[1], 0)};
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0}, reads{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const int which = w % 2;
      for (int i = 0; i < 40; ++i)
        writeRecoveryFile(record(keys[which], editedGraph(1 + (i + w) % 5)), paths[which]);
    });
  }
  std::thread reader([&] {
    while (!stop) {
      for (int which = 0; which < 2; ++which) {
        if (!fs::exists(paths[which])) continue;
        ++reads;
        const auto read = readSlot(paths[which]);
        if (!read || read->key != keys[which] || read->nodes != effectNodeCount(read->graph)) ++badReads;
      }
    }
  });
  for (std::thread& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  for (int which = 0; which < 2; ++which) {
    const auto read = readSlot(paths[which]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, keys[which]);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(RecoverySlots, WriterRunsOneWriteAtATime) {
  RecoveryWriter writer;
  EXPECT_FALSE(writer.busy());
  ASSERT_TRUE(writer.start(key, shareGraph(editedGraph(300)), slot0));
  // Either still running (then a second start is refused) or already done.
  if (writer.busy()) {
    EXPECT_FALSE(writer.start(key, shareGraph(editedGraph(1)), slot0));
  }
  writer.wait();
  EXPECT_FALSE(writer.busy());
  const auto read = readSlot(slot0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->nodes, 300);
}

// The body of the child the kill test kills: opens like an editor (offer, slot to write), then
// edits and writes recovery on the writer thread as fast as it can, forever.
[[noreturn]] void editAndSaveRecoveryForever(const fs::path& dir, const std::string& key, int startedFd) {
  const Graph opened = Graph::makeFilterGraph();
  const RecoveryScan scan = scanRecoverySlots(dir, key, opened, 48);
  RecoveryWriter writer;
  bool told = false;
  for (int edit = 1;; ++edit) {
    RecoveryRecord r = record(key, editedGraph(1 + edit % 40));
    if (edit % 7 == 0) {
      writer.wait();
      writeRecoveryFile(r, scan.recoveryPath);  // a final write, as at the end of a window
    } else {
      while (!writer.start(key, shareGraph(r.graph), scan.recoveryPath)) std::this_thread::yield();
    }
    if (!told && edit > 3) {
      told = true;
      [[maybe_unused]] const ssize_t n = ::write(startedFd, "s", 1);
    }
  }
}

TEST_F(RecoverySlots, KilledWhileWritingLeavesAReadableNewestSlotOrNone) {
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 40);
  for (int run = 0; run < 20; ++run) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      editAndSaveRecoveryForever(dir, key, started[1]);
    }
    ::close(started[1]);
    char byte;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Every slot there is, the newest above all, reads whole.
    for (const fs::path& slot : {slot0, slot1}) {
      if (!fs::exists(slot)) continue;
      const auto read = readSlot(slot);
      ASSERT_TRUE(read) << "run " << run << ": " << slot.filename() << " is corrupt";
      EXPECT_EQ(read->key, key);
    }
    const RecoveryScan scan = scanRecoverySlots(dir, key, Graph::makeFilterGraph(), 48);
    ASSERT_TRUE(scan.offer) << "run " << run;
    EXPECT_EQ(scan.offer->nodes, effectNodeCount(scan.offer->graph));
  }
}

}  // namespace
}  // namespace nuvrel::editor
