// What the trail writes while a session runs, read from the file at the byte offsets of its
// format by this process while the child that writes it waits.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/Trail.h"
#include "engine/crashtrail/TrailLayout.h"
#include "engine/crashtrail/VersionRecord.h"
#include "tests/crashtrail/TestSupport.h"
#include "tests/support/GroupsOfUsers.h"

namespace nuvrel::crashtrail {
namespace {

using namespace testing;

// Offsets inside a slot.
constexpr std::size_t kThreadNumber = 0, kDepth = 4, kNextNote = 8, kSignal = 12, kThread = 16,
                      kLastUpdate = 24, kFaultSeq = 32, kPluginId = 40, kText = 168, kAction = 552,
                      kOuter = 616, kNotes = 808;

// Reads one slot's fields out of a copy of the trail file. It holds a reference to the string, not
// a copy, so the string must outlive the view, and refilling the string changes what an existing
// view shows.
struct SlotView {
  const std::string& bytes;
  std::size_t base;
  std::uint32_t u32(std::size_t offset) const { return u32At(bytes, base + offset); }
  std::string text(std::size_t offset, std::size_t size) const { return textAt(bytes, base + offset, size); }
  // A note entry takes 144 bytes: an 8-byte sequence number, then 136 bytes of text. Entry 3
  // therefore starts 808 + 3 * 144 = 1240 bytes into the slot, and its text at 1248.
  std::uint64_t noteSeq(int k) const { return u64At(bytes, base + kNotes + std::size_t(k) * 144); }
  std::string note(int k) const { return textAt(bytes, base + kNotes + std::size_t(k) * 144 + 8, 136); }
};

class Recording : public TempHome {
 protected:
  // The file is found by the child's pid. Call this only while the child waits or after it has
  // ended, since a running child may change the bytes during the read.
  std::string trailBytes(const Child& child) const {
    return fileBytes(support() / ("crash-trail-" + std::to_string(child.pid()) + ".bin"));
  }
};

// Child and test take turns: the child writes a step and waits, the test copies the file and
// checks it, then lets the child go on. Each stage builds on the notes of the earlier ones, so a
// note added to the child's script shifts the entries and numbers expected later.
TEST_F(Recording, ASessionWritesHeaderSlotsNotesAndVersions) {
  for (const bool handlers : {true, false}) {
    SCOPED_TRACE(handlers ? "with handlers" : "without handlers");
    const std::int64_t started = std::time(nullptr);
    Child child({"record"}, !handlers);

    // Nested actions: the inner one in the slot, the outer one named in `outer`.
    child.waitReady();
    // Taken after the child is ready, so that `started` and `now` enclose the start time the child
    // put in its header.
    const std::int64_t now = std::time(nullptr);
    std::string bytes = trailBytes(child);
    ASSERT_EQ(bytes.size(), kFileSize);
    EXPECT_EQ(bytes.substr(0, 8), "ZELVTRL3");
    EXPECT_EQ(u32At(bytes, 8), 128u);
    EXPECT_EQ(u32At(bytes, 12), 64u);
    EXPECT_EQ(i64At(bytes, 16), child.pid());
    EXPECT_GE(i64At(bytes, 24), started);
    EXPECT_LE(i64At(bytes, 24), now);
    EXPECT_EQ(u32At(bytes, 32), 0u) << "closedCleanly";
    EXPECT_EQ(u32At(bytes, 36), handlers ? 1u : 0u) << "handlersInstalled";
    EXPECT_EQ(bytes.substr(40, 104), std::string(104, '\0')) << "no fault yet";
    // Comparing the whole rest of the file with zeros also shows that nothing was written beyond
    // the end of slot 0.
    EXPECT_EQ(bytes.substr(slotAt(1)), std::string(kFileSize - slotAt(1), '\0')) << "only slot 0 is taken";
    {
      const SlotView slot{bytes, slotAt(0)};
      EXPECT_EQ(slot.u32(kThreadNumber), 1u);
      EXPECT_EQ(slot.u32(kDepth), 2u);
      // This is the index of the entry to be written next, not a running total: three notes fill
      // entries 0 to 2.
      EXPECT_EQ(slot.u32(kNextNote), 3u);
      EXPECT_EQ(slot.u32(kSignal), 0u);
      EXPECT_NE(u64At(bytes, slotAt(0) + kThread), 0u);
      EXPECT_GE(i64At(bytes, slotAt(0) + kLastUpdate), started);
      EXPECT_EQ(u64At(bytes, slotAt(0) + kFaultSeq), 0u);
      EXPECT_EQ(slot.text(kPluginId, 128), "com.test.inner");
      // The inner action was entered without a text. The field is empty although the outer action
      // has one, so the slot does not mix the two.
      EXPECT_EQ(slot.text(kText, 384), "");
      EXPECT_EQ(slot.text(kAction, 64), "OfxActionCreateInstance");
      EXPECT_EQ(slot.text(kOuter, 192), "com.test.outer Render");
      // Entering the inner action adds no note of its own here: the third note already comes from
      // inside it.
      const std::vector<std::string> notes = {"t1 (outside actions) first",
                                              "t1 >> com.test.outer [Render] began",
                                              "t1 com.test.inner [CreateInstance] paramGetValue gain"};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(slot.noteSeq(k), std::uint64_t(k + 1));
        EXPECT_EQ(slot.note(k), notes[std::size_t(k)]);
      }
      // Sequence numbers start at 1, so 0 marks an entry that was never written.
      EXPECT_EQ(slot.noteSeq(3), 0u);
    }
    const fs::path versions = support() / ("crash-trail-" + std::to_string(child.pid()) + ".txt");
    // The session line: this boot's id and the child's start in clock ticks since the boot.
    std::string bootId;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> bootId;
    // The whole file has to match, so the order of the lines counts too. The memory lines may be
    // absent or repeated because they depend on the groups of the machine running the test. The
    // boot id goes in unescaped, which works as it holds only hex digits and hyphens.
    const std::regex expected(
        "zelv\t0\\.30\\.0 build 83\n"
        "session\t" +
        bootId +
        " [0-9]+\n"
        // The groups it runs in, its own whatever its limit, and the machine's kills for memory.
        "(memory(-own)?\t(memory|unified)\t[0-9]+\t/sys/fs/cgroup/[^\n]*\n)*"
        "oom-machine\t" +
        bootId +
        "\t[0-9]+\n"
        "plugin\tcom\\.test\\.outer\t1\\.2\nplugin\tcom\\.test\\.outer\t1\\.2 \\(Outer Pro\\)\n"
        "plugin\tcom\\.test\\.empty\t\n");
    EXPECT_TRUE(std::regex_match(fileBytes(versions), expected)) << fileBytes(versions);
    const SessionVersions read = readSessionVersions(versions);
    EXPECT_TRUE(read.session.starts_with(bootId + " ")) << read.session;
    EXPECT_EQ(read.host, "0.30.0 build 83");
    ASSERT_TRUE(read.machineOomKills.has_value());
    EXPECT_EQ(read.machineOomKills->boot, bootId);
    // The file has two lines for com.test.outer, and the later one wins when read back. A plug-in
    // noted with an empty version keeps its entry.
    EXPECT_EQ(read.plugins, (std::map<std::string, std::string>{{"com.test.outer", "1.2 (Outer Pro)"},
                                                                {"com.test.empty", ""}}));

    // After the inner leave the outer action is back and `outer` is empty.
    child.resume();
    // Wait again before each read: without it the copy could still show the previous stage.
    child.waitReady();
    bytes = trailBytes(child);
    {
      const SlotView slot{bytes, slotAt(0)};
      // The slot names just the innermost action in full, so leaving it has to write the outer
      // action's id, text and name back.
      EXPECT_EQ(slot.u32(kDepth), 1u);
      EXPECT_EQ(slot.text(kPluginId, 128), "com.test.outer");
      EXPECT_EQ(slot.text(kText, 384), "/b/Outer.ofx.bundle");
      EXPECT_EQ(slot.text(kAction, 64), "OfxImageEffectActionRender");
      EXPECT_EQ(slot.text(kOuter, 192), "");
    }

    // A null action, a note without detail, and texts longer than their fields.
    child.resume();
    child.waitReady();
    bytes = trailBytes(child);
    {
      const SlotView slot{bytes, slotAt(0)};
      const std::string longId(200, 'p');
      // A 128-byte field keeps 127 characters and a closing zero, so the 200-character id is cut.
      EXPECT_EQ(slot.text(kPluginId, 128), longId.substr(0, 127));
      EXPECT_EQ(slot.text(kAction, 64), "SetHost");
      EXPECT_EQ(slot.note(3), "t1 >> com.test.null [] began");
      EXPECT_EQ(slot.note(4), "t1 com.test.null [] n");
      // Notes are cut at 135 characters as a whole, and the id in them is not cut to the slot
      // field's length first: after the 6 characters of "t1 >> " there is room for 129 of the id,
      // two more than the field keeps.
      EXPECT_EQ(slot.note(5), ("t1 >> " + longId + " [SetHost] began").substr(0, 135));
      EXPECT_EQ(slot.note(6), ("t1 " + longId + " [SetHost] " + std::string(200, 'n')).substr(0, 135));
      EXPECT_EQ(slot.noteSeq(6), 7u);
    }

    // 70 more notes: the ring wraps after 64 and the numbers keep growing.
    child.resume();
    child.waitReady();
    bytes = trailBytes(child);
    {
      const SlotView slot{bytes, slotAt(0)};
      EXPECT_EQ(slot.u32(kDepth), 0u);
      // Seven notes came before, so 77 in all, and the next entry is 77 % 64 = 13.
      const int total = 7 + 70;
      EXPECT_EQ(slot.u32(kNextNote), std::uint32_t(total % 64));
      for (int k = 0; k < 64; ++k) {
        // Entries 0 to 12 were written a second time and hold numbers 65 to 77; entries 13 to 63
        // still hold 14 to 64. The seven early notes are all overwritten, so one text pattern fits
        // every entry. "wrap 0" was note 8, hence the text's number is the sequence number less 8.
        const std::uint64_t seq = k < total % 64 ? std::uint64_t(64 + k + 1) : std::uint64_t(k + 1);
        EXPECT_EQ(slot.noteSeq(k), seq) << "entry " << k;
        EXPECT_EQ(slot.note(k), "t1 (outside actions) wrap " + std::to_string(seq - 8)) << "entry " << k;
      }
    }

    const int status = child.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Read after the child has ended: a clean end leaves the file in place, with the closing mark
    // set and the slot's thread number back at 0, which marks it free.
    bytes = trailBytes(child);
    EXPECT_EQ(u32At(bytes, 32), 1u) << "closedCleanly";
    EXPECT_EQ(u32At(bytes, slotAt(0) + kThreadNumber), 0u) << "the ended thread gave its slot back";
  }
}

TEST_F(Recording, ThreadsTakeTheLowestFreeSlotAndALatecomerLooksAgainEvery256Calls) {
  // The same with the trail on the heap when the support directory cannot hold files.
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "mapped");
    // With a regular file where the support folder should be, no trail file can be created inside
    // it. Slots have to be handed out just the same, but the handlers are not installed.
    if (inMemory) {
      fs::remove_all(support());
      std::ofstream(support()) << "not a folder";
    }
    Child child({"slots"});
    std::map<std::string, long> seen;
    // Each line of the child is a name, a space and a number. All output is read before the child
    // is finished.
    for (const std::string& line : child.restOfOutput()) {
      const std::size_t space = line.find(' ');
      seen[line.substr(0, space)] = std::stol(line.substr(space + 1));
    }
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(seen["main"], 0);
    EXPECT_EQ(seen["first-worker"], 1);
    // Thread number and slot index are separate: the second worker is the third thread to be
    // numbered, yet it sits in slot 1, which the first worker gave back.
    EXPECT_EQ(seen["second-worker-number"], 3) << "numbers are never reused";
    EXPECT_EQ(seen["second-worker"], 1) << "the freed slot is taken again";
    EXPECT_EQ(seen["late-first"], -1) << "all 128 slots were taken";
    EXPECT_EQ(seen["late-256"], -1) << "a freed slot is not looked for before the 257th call";
    EXPECT_GE(seen["freed"], 1);
    // Which slot gets freed is up to the child, so the latecomer's slot is compared with the one
    // reported rather than with a fixed index.
    EXPECT_EQ(seen["late-257"], seen["freed"]);
    EXPECT_EQ(seen["handlers"], inMemory ? 0 : 1);
    if (inMemory) {
      EXPECT_TRUE(fs::is_regular_file(support())) << "nothing was written";
    }
  }
}

TEST_F(Recording, CurrentContextFollowsTheThreadsOwnStack) {
  // Runs on a thread of its own, so it starts with an empty stack whatever the test's main thread
  // did before.
  std::thread([] {
    EXPECT_EQ(currentContext().pluginId, "");
    ASSERT_TRUE(enter("com.test.a", "/a.ofx.bundle", "OfxImageEffectActionRender"));
    // A null action is accepted and reads back as an empty string.
    ASSERT_TRUE(enter("com.test.b", "", nullptr));
    ActionContext inner = currentContext();
    EXPECT_EQ(inner.pluginId, "com.test.b");
    EXPECT_EQ(inner.text, "");
    EXPECT_EQ(inner.action, "");
    std::thread([] {
      EXPECT_EQ(currentContext().pluginId, "") << "another thread is outside actions";
    }).join();
    leave();
    const ActionContext outer = currentContext();
    EXPECT_EQ(outer.pluginId, "com.test.a");
    EXPECT_EQ(outer.text, "/a.ofx.bundle");
    EXPECT_EQ(outer.action, "OfxImageEffectActionRender");
    leave();
    leave();  // one too many is harmless
    EXPECT_EQ(currentContext().action, "");
  }).join();

  std::string first, second;
  // The first thread is joined before the second starts, so the numbers must rise. Only the order
  // is checked, since other threads of this process may have been numbered before.
  std::thread([&] { first = threadName(); }).join();
  std::thread([&] { second = threadName(); }).join();
  EXPECT_TRUE(std::regex_match(first, std::regex("t[1-9][0-9]*"))) << first;
  EXPECT_GT(std::stoul(second.substr(1)), std::stoul(first.substr(1)));
}

// A support folder that another user could change gets no file of the session: no trail, no
// versions file, and the trails found there are not collected either.
TEST_F(Recording, ASupportFolderOthersControlGetsNoTrailFiles) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  std::vector<Case> cases = {
      {"writable by a group another user is in",
       [&] {
         fs::permissions(support(), fs::perms::group_write, fs::perm_options::add);
         nuvrel::testsupport::shareWithAnotherUsersGroup(support());
       }},
  };
  // Giving the folder to another user needs root, so this case is added only then.
  if (::geteuid() == 0)
    cases.push_back({"owned by another user", [&] { ASSERT_EQ(::chown(support().c_str(), 4242, 4242), 0); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file carries the pid of a process that is no longer running, which makes it one a
    // collection would take up. Finding it untouched shows that the child did not collect here.
    const fs::path planted = support() / ("crash-trail-" + std::to_string(deadPid()) + ".bin");
    std::ofstream(planted) << "ZELV";  // a collection would remove it at once
    c.spoil();
    Child child({"record"});
    child.waitReady();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(support())) files.push_back(entry.path());
    // The planted file must be the sole entry, which rules out both a trail and a versions file of
    // the child.
    EXPECT_EQ(files, std::vector<fs::path>{planted});
    child.finish();
    // Puts owner, group and mode back and removes the planted file, so that the next case starts
    // from an empty folder of the user's own.
    ASSERT_EQ(::chown(support().c_str(), ::geteuid(), ::getegid()), 0);
    fs::permissions(support(), fs::perms::owner_all);
    fs::remove(planted);
  }
}

// The versions file is written only as the session's own regular file: a link planted in its
// place leaves the file it points to as it was.
TEST_F(Recording, VersionLinesNeverGoThroughALink) {
  // This test uses the trail of the test process itself, not of a child, so its versions path must
  // exist before it is replaced by the link.
  Trail& trail = Trail::get();
  ASSERT_FALSE(trail.versionsPath.empty());
  const fs::path victim = home_ / "victim";
  // Long enough for any change to show: an appended line, an overwritten start or a truncated file
  // would each make the comparison fail.
  const std::string victimText(2000, 'v');
  std::ofstream(victim) << victimText;
  fs::remove(trail.versionsPath);
  fs::create_symlink(victim, trail.versionsPath);
  // Both ways of writing are tried, the line added for a plug-in and the file's first line.
  notePluginVersion("com.test.linked", "1.0");
  writeFirstVersionLine(trail, support());
  EXPECT_EQ(fileBytes(victim), victimText);
}

TEST(ShortAction, DropsTheOpenFxPrefixes) {
  // Only a complete prefix is dropped: "OfxImageEffectAction" alone leaves nothing, while
  // "OfxImageEffect" is no full prefix and stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"OfxImageEffectActionRender", "Render"},
      {"OfxActionCreateInstance", "CreateInstance"},
      {"OfxImageEffectActionGetRegionOfDefinition", "GetRegionOfDefinition"},
      {"SetHost", "SetHost"},
      {"OfxImageEffectAction", ""},
      {"OfxAction", ""},
      {"OfxImageEffect", "OfxImageEffect"},
      {"", ""},
  };
  for (const auto& [action, expected] : cases) EXPECT_STREQ(shortAction(action), expected) << action;
  // A null action gives an empty string rather than null, so the result can be printed without a
  // check.
  EXPECT_STREQ(shortAction(nullptr), "");
}

}  // namespace
}  // namespace nuvrel::crashtrail
