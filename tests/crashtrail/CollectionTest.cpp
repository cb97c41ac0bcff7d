// Blame rules and file handling of the collection, on trail images built here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "engine/crashtrail/Collection.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/TrailLayout.h"
#include "tests/crashtrail/TestSupport.h"

namespace nuvrel::crashtrail {
namespace {

using namespace testing;

// A trail image of a session that died, with helpers to put threads into it.
struct Image {
  // The image is value-initialised on the heap, so slots a test leaves alone hold their initial
  // values. Tests write it to disk as one block of sizeof(Layout) bytes.
  std::unique_ptr<Layout> layout = std::make_unique<Layout>();

  // Pid 0 serves the tests that pass the layout straight to crashesFrom. Tests that name a live
  // process set startTime themselves, since a trail older than its process is taken for an earlier
  // session's.
  explicit Image(std::int64_t pid = 0, bool handlers = true) {
    writeFreshHeader(*layout, pid, 1000);
    layout->handlersInstalled = handlers ? 1 : 0;
  }
  // Slot index and thread number are independent: the number gives the "t2" style name in the
  // results. Depth 0 stands for a thread that used the trail but is in no action now. The slot is
  // returned so that a fault can be added in the same expression.
  Slot& thread(int index, std::uint32_t number, const char* plugin,
               const char* action = "OfxImageEffectActionRender", int depth = 1) {
    Slot& slot = layout->slots[index];
    slot.threadNumber = number;
    slot.depth = depth;
    // The thread id follows from the number, so an outside fault can be aimed at a known thread:
    // 0x1000 + 7 belongs to t7, while 0xdead matches no slot.
    slot.thread = 0x1000 + number;
    slot.lastUpdate = 1700000000;
    setField(slot.pluginId, plugin);
    setField(slot.action, action);
    return slot;
  }
  // The sequence number orders faults across all slots and the outside faults together, and the
  // highest one is the latest. The slot comes back so that callers can go on to set lastUpdate.
  static Slot& fault(Slot& slot, std::uint64_t seq, int signal) {
    slot.faultSeq = seq;
    slot.signal = signal;
    return slot;
  }
  // Records a fault that happened in no plug-in action. It is tied to a slot through the thread id
  // alone, so index is just a place in the array.
  void outside(int index, std::uint64_t seq, std::uint64_t thread, int signal) {
    layout->outsideFaults[index] = OutsideFault{seq, thread, signal, 0};
  }
};

TEST(BlameRules, TheLatestFaultInsideAnActionIsCertain) {
  Image image;
  // Both faults lie inside actions, so the sequence numbers 1 and 2 decide between them and
  // vendor.b is blamed. The earlier fault is not lost: it is mentioned with its signal in
  // alsoRunning.
  Image::fault(image.thread(0, 1, "vendor.a"), 1, SIGBUS);
  Image::fault(image.thread(1, 2, "vendor.b"), 2, SIGSEGV);
  image.thread(2, 3, "vendor.c", "OfxActionCreateInstance");
  image.thread(3, 4, "vendor.d", "OfxImageEffectActionRender", 0);  // outside any action
  const std::vector<Crash> crashes = crashesFrom(*image.layout);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].pluginId, "vendor.b");
  EXPECT_EQ(crashes[0].thread, "t2");
  EXPECT_TRUE(crashes[0].certain);
  EXPECT_EQ(crashes[0].notes, std::vector<std::string>{"(t2 then hit SIGSEGV)"});
  // Action names are shortened here, OfxImageEffectActionRender to Render and
  // OfxActionCreateInstance to CreateInstance. The slot at depth 0 is missing from the list
  // because it was running nothing.
  EXPECT_EQ(crashes[0].alsoRunning, (std::vector<std::string>{"t1 vendor.a Render (faulted too: SIGBUS)",
                                                              "t3 vendor.c CreateInstance"}));
  EXPECT_EQ(crashes[0].time, 1700000000);
  EXPECT_EQ(crashes[0].when, formatTime(1700000000));
}

TEST(BlameRules, WithoutACertainFaultEveryRunningPlugInIsSuspected) {
  // This wording is expected where the handlers were installed. Without them a missing fault
  // proves nothing, so those cases expect notes that do not mention it.
  const std::string noFault =
      "no fault was seen on its thread (the session may have been force-quit or have hung)";
  struct Case {
    const char* name;
    std::function<void(Image&)> build;
    std::vector<std::string> ids;
    bool certain;
    std::vector<std::string> firstNotes;  // the first note of each crash; empty: no explanation
  };
  // Each case starts from a new Image with handlers in place and changes what it needs through
  // build. Where ids is empty the loop over crashes does not run, so the value of certain in those
  // rows is not compared.
  const std::vector<Case> cases = {
      {"an outside fault after a fault in an action",
       [](Image& i) {
         // The fault in the action has number 1 and the outside one number 2, so the later,
         // outside fault takes the certainty away from vendor.a. Slot 5 is at depth 0 but still
         // lends its name, t7, to the note.
         Image::fault(i.thread(0, 1, "vendor.a"), 1, SIGSEGV);
         i.thread(5, 7, "vendor.a", "OfxImageEffectActionRender", 0);
         i.outside(2, 2, 0x1000 + 7, SIGABRT);
       },
       {"vendor.a"},
       false,
       {"(not certain this plug-in crashed: the latest fault (SIGABRT) was on t7, outside plug-in actions)"}},
      {"an outside fault on a thread that never used the trail, two plug-ins running",
       [](Image& i) {
         i.thread(0, 1, "vendor.a");
         i.thread(1, 2, "vendor.b");
         // No slot has the thread id 0xdead, so the note can't name a thread and says that it made
         // no plug-in calls.
         i.outside(1, 1, 0xdead, SIGSEGV);
       },
       {"vendor.a", "vendor.b"},
       false,
       {"(not certain this plug-in crashed: the latest fault (SIGSEGV) was on a thread that made no plug-in "
        "calls, "
        "outside plug-in actions; t2 vendor.b Render was running at the same time)",
        "(not certain this plug-in crashed: the latest fault (SIGSEGV) was on a thread that made no plug-in "
        "calls, "
        "outside plug-in actions; t1 vendor.a Render was running at the same time)"}},
      {"no fault seen with handlers in place",
       [](Image& i) {
         i.thread(0, 1, "vendor.a");
         i.thread(1, 2, "vendor.b");
       },
       {"vendor.a", "vendor.b"},
       false,
       {"(not certain this plug-in crashed: " + noFault +
            "; t2 vendor.b Render was running at the same time)",
        "(not certain this plug-in crashed: " + noFault +
            "; t1 vendor.a Render was running at the same time)"}},
      {"no fault seen with handlers in place, one plug-in",
       [](Image& i) { i.thread(0, 1, "vendor.a"); },
       {"vendor.a"},
       false,
       {"(not certain this plug-in crashed: " + noFault + ")"}},
      {"no handlers, two plug-ins",
       [](Image& i) {
         i.layout->handlersInstalled = 0;
         i.thread(0, 1, "vendor.a");
         i.thread(1, 2, "vendor.b");
       },
       {"vendor.a", "vendor.b"},
       false,
       {"(not certain this plug-in crashed: t2 vendor.b Render was running at the same time)",
        "(not certain this plug-in crashed: t1 vendor.a Render was running at the same time)"}},
      {"no handlers, one plug-in on two threads",
       [](Image& i) {
         // Two running slots normally raise doubt, but here both name the same plug-in, so there
         // is no other suspect and the blame is certain.
         i.layout->handlersInstalled = 0;
         i.thread(0, 1, "vendor.a");
         i.thread(1, 2, "vendor.a", "OfxActionBeginInstanceChanged");
       },
       {"vendor.a"},
       true,
       {}},
      {"closed cleanly",
       [](Image& i) {
         // A clean close outweighs even a recorded fault: the session went on and ended normally,
         // so nothing is reported.
         Image::fault(i.thread(0, 1, "vendor.a"), 1, SIGSEGV);
         i.layout->closedCleanly = 1;
       },
       {},
       true,
       {}},
      {"no running slot: outside actions, or no plug-in named",
       [](Image& i) {
         // The fault on thread 0x1001 matches t1, which is at depth 0, and t2 has no plug-in id.
         // Neither slot can be blamed, so a fault alone makes no crash.
         i.thread(0, 1, "vendor.a", "OfxImageEffectActionRender", 0);
         i.thread(1, 2, "");
         i.outside(1, 1, 0x1001, SIGSEGV);
       },
       {},
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    c.build(image);
    const std::vector<Crash> crashes = crashesFrom(*image.layout);
    EXPECT_EQ(ids(crashes), c.ids);
    for (std::size_t i = 0; i < crashes.size(); ++i) {
      EXPECT_EQ(crashes[i].certain, c.certain);
      if (c.firstNotes.empty()) {
        EXPECT_TRUE(crashes[i].notes.empty());
      } else {
        // Stops before firstNotes is indexed past its end if more crashes come back than the case
        // lists.
        ASSERT_LT(i, c.firstNotes.size());
        ASSERT_FALSE(crashes[i].notes.empty());
        EXPECT_EQ(crashes[i].notes[0], c.firstNotes[i]);
      }
    }
  }
  // One plug-in on two threads: one crash, the other thread named as running beside it.
  Image twice(0, false);
  twice.thread(0, 1, "vendor.a");
  twice.thread(1, 2, "vendor.a", "OfxActionBeginInstanceChanged");
  EXPECT_EQ(crashesFrom(*twice.layout).at(0).alsoRunning,
            std::vector<std::string>{"t2 vendor.a BeginInstanceChanged"});
}

TEST(BlameRules, NotesComeInTimeOrderSplitAtTheLastActionStart) {
  Image image;
  Slot& slot = image.thread(3, 12, "vendor.a");
  // The slot's outer text becomes the first note, ahead of everything taken from the ring.
  setField(slot.outer, "host.plugin Render");
  // Read by sequence number the order is 3 to 8, and the last real start is number 6. Numbers 3, 4
  // and 5 are therefore marked as before this action, and 6, 7 and 8 are not. If number 8 counted
  // as a start, 6 and 7 would be marked too.
  const std::pair<std::uint64_t, const char*> ring[] = {
      {7, "t12 vendor.a [Render] clipGetImage Source"},
      {3, "t12 >> vendor.a [Render] began"},
      {5, "t12 (outside actions) memoryAlloc"},
      {6, "t12 >> vendor.a [Render] began"},
      {9, ""},                  // written number, no text: skipped
      {0, "never written"},     // number 0: skipped
      {4, "t >> not a start"},  // no digits
      {8, "t12x >> not a start either"},
  };
  for (std::size_t k = 0; k < std::size(ring); ++k) {
    // The entries begin at index 20 and stand out of order, so the expected result can't come from
    // their place in the ring.
    slot.notes[k + 20].seq = ring[k].first;
    setField(slot.notes[k + 20].text, ring[k].second);
  }
  // A recognised start loses its ">>" and "began" stays. Lines that merely look like one keep
  // their text untouched.
  EXPECT_EQ(crashFromSlot(slot).notes, (std::vector<std::string>{
                                           "(t12 was inside host.plugin Render when it called this plug-in)",
                                           "(before this action) t12 vendor.a [Render] began",
                                           "(before this action) t >> not a start",
                                           "(before this action) t12 (outside actions) memoryAlloc",
                                           "t12 vendor.a [Render] began",
                                           "t12 vendor.a [Render] clipGetImage Source",
                                           "t12x >> not a start either",
                                       }));
}

TEST(FaultName, NamesTheSignalsOfThisPlatform) {
  // The bare numbers pin Linux's own numbering: 7 is SIGBUS here, while 10, which is SIGBUS on
  // macOS, gets no name. Zero and negative values must still give readable text.
  const std::pair<int, const char*> cases[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"},
      {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {7, "SIGBUS"},      {10, "signal 10"},
      {11, "SIGSEGV"},      {0, "signal 0"},      {-3, "signal -3"},
  };
  for (const auto& [signal, name] : cases) EXPECT_EQ(faultName(signal), name) << signal;
}

// Puts made-up session files into the support directory, which the collection then scans as if
// earlier sessions had left them.
class Collection : public TempHome {
 protected:
  // The stream is a temporary and closes at the end of its statement, so the bytes are in the file
  // before the path is returned.
  fs::path write(const std::string& name, const void* data, std::size_t size) {
    const fs::path path = support() / name;
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
    return path;
  }
  // The length comes from the string's size and not from a terminator, so texts with zero bytes in
  // them are written whole.
  fs::path write(const std::string& name, const std::string& text) {
    return write(name, text.data(), text.size());
  }
  static std::string trailName(std::int64_t pid, const char* extension = ".bin") {
    return "crash-trail-" + std::to_string(pid) + extension;
  }
};

TEST_F(Collection, DeadSessionsAreReadAndRemovedLiveOnesKept) {
  const int dead = deadPid();
  // The parent process outlives this test, which makes its id a dependable example of a live
  // session other than this one.
  const int alive = ::getppid();
  Image crashed(dead);
  Image::fault(crashed.thread(0, 1, "vendor.a"), 1, SIGSEGV);
  Image clean(dead);
  clean.thread(0, 1, "vendor.b");
  clean.layout->closedCleanly = 1;
  // Trails of live sessions were made after their processes started, as a real trail is.
  const std::int64_t now = std::time(nullptr);
  Image running(alive);
  running.layout->startTime = now;
  Image::fault(running.thread(0, 1, "vendor.alive"), 1, SIGSEGV);
  Image own(::getpid());
  own.layout->startTime = now;
  Image::fault(own.thread(0, 1, "vendor.own"), 1, SIGSEGV);
  // The slot count is wrong but the pid is still readable. With a live process the file has to
  // stay, and its twin with a dead pid goes without giving a crash, although a fault is recorded
  // in it.
  Image badCounts(alive);
  badCounts.layout->startTime = now;
  badCounts.layout->slotCount = 5;
  Image badCountsDead(dead);
  badCountsDead.layout->slotCount = 5;
  Image::fault(badCountsDead.thread(0, 1, "vendor.counts"), 1, SIGSEGV);
  Image noPid(0);
  Image::fault(noPid.thread(0, 1, "vendor.nopid"), 1, SIGSEGV);
  std::string unknown(sizeof(Layout), '\0');
  // Eight characters replace eight, so the file keeps the full size of a Layout and is turned down
  // for its format mark alone.
  unknown.replace(0, 8, "ZELVTRL9");

  struct File {
    fs::path path;
    bool kept;
  };
  // All files are written while this table is built, so one collection sees them together. The x1
  // and x2 rows have no pid in their names, which shows that the pid in the header decides about a
  // trail. The number 1099511627776 is 2 to the power 40, more than 32 bits can hold, and is still
  // treated as an ended session's.
  const File files[] = {
      {write(trailName(dead), crashed.layout.get(), sizeof(Layout)), false},
      {write(trailName(dead, ".txt"),
             "zelv\t1.0 build 5\nplugin\tvendor.a\t3.1\nplugin\tvendor.a\t3.2\nbroken\n"),
       false},
      {write(trailName(dead + 100000000), clean.layout.get(), sizeof(Layout)), false},  // no such process
      {write(trailName(alive), running.layout.get(), sizeof(Layout)), true},
      {write(trailName(alive, ".txt"), "zelv\t1\n"), true},
      {write(trailName(::getpid()), own.layout.get(), sizeof(Layout)), true},
      {write("crash-trail-x1.bin", badCounts.layout.get(), sizeof(Layout)), true},
      {write("crash-trail-x2.bin", badCountsDead.layout.get(), sizeof(Layout)), false},
      {write("crash-trail-x3.bin", noPid.layout.get(), sizeof(Layout)), false},  // no crash from it either
      {write("crash-trail-x4.bin", unknown), false},  // unknown format: removed even when short of a pid
      {write("crash-trail-x5.bin", "ZELV"), false},
      {write("crash-trail-x6.bin", crashed.layout.get(), 100), false},  // header cut short
      {write("crash-trail-abc.txt", "zelv\t1\n"), true},
      {write("crash-trail-.txt", "zelv\t1\n"), true},
      {write(trailName(dead, ".partial"), std::string(10, '\0')), false},
      {write(trailName(alive, ".partial"), std::string(10, '\0')), true},
      {write("crash-trail-99999999999999.txt", "zelv\t1\n"), true},  // beyond any pid: not a session's name
      {write("crash-trail-1099511627776.txt", "zelv\t1\n"), false},
      {write("other.bin", crashed.layout.get(), sizeof(Layout)), true},
  };
  const std::vector<Crash> crashes = collectDeadSessions(support());
  // Several of the removed files hold a fault, but a wrong count, a missing pid or a cut header
  // keeps them from being reported.
  EXPECT_EQ(ids(crashes), std::vector<std::string>{"vendor.a"});
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].hostVersion, "1.0 build 5");
  // The versions file names vendor.a twice and the later line wins. The line "broken", which has
  // no tab, does no harm.
  EXPECT_EQ(crashes[0].pluginVersion, "3.2");
  for (const File& file : files) EXPECT_EQ(fs::exists(file.path), file.kept) << file.path.filename();
}

TEST_F(Collection, OlderFormatsAreConverted) {
  const int dead = deadPid();
  // Format 2: the header names the faulted slot.
  auto v2 = std::make_unique<LayoutV2>();
  std::memcpy(v2->magic, "ZELVTRL2", 8);
  v2->slotCount = 128;
  v2->noteCount = 64;
  v2->pid = dead;
  // The slot number counts from 0, so slot 1 is the thread numbered 2, running old.b. The slots
  // themselves carry no fault in this format.
  v2->faultSlot = 1;
  v2->faultSignal = SIGFPE;
  for (std::uint32_t i : {0u, 1u}) {
    v2->slots[i].threadNumber = i + 1;
    v2->slots[i].depth = 1;
    v2->slots[i].lastUpdate = 1700000000;
    setField(v2->slots[i].pluginId, i == 0 ? "old.a" : "old.b");
    setField(v2->slots[i].action, "OfxImageEffectActionRender");
    v2->slots[i].notes[0].seq = 1;
    setField(v2->slots[i].notes[0].text, "t2 old.b [Render] paramGetValue");
  }
  write("crash-trail-" + std::to_string(dead) + ".bin", v2.get(), sizeof(LayoutV2));

  // Format 1: one record, a full ring of notes.
  auto v1 = std::make_unique<LayoutV1>();
  std::memcpy(v1->magic, "ZELVTRL1", 8);
  v1->inAction = 1;
  // All 256 notes are filled and the next one would go to index 10, so index 10 holds the oldest
  // note and index 9 the newest.
  v1->nextNote = 10;
  v1->pid = deadPid();
  v1->lastUpdate = 1600000000;
  setField(v1->pluginId, "older.c");
  setField(v1->text, "/c.ofx.bundle");
  setField(v1->action, "OfxActionLoad");
  for (int i = 0; i < 256; ++i) setField(v1->notes[i], "note " + std::to_string(i));
  write("crash-trail-" + std::to_string(v1->pid) + ".bin", v1.get(), sizeof(LayoutV1));
  // Format 1 outside an action: no crash, file removed.
  auto idle = std::make_unique<LayoutV1>(*v1);
  idle->inAction = 0;
  // The file name is built from the pid, so this record takes a pid of its own and does not reuse
  // the one copied from v1.
  idle->pid = deadPid();
  const fs::path idlePath =
      write("crash-trail-" + std::to_string(idle->pid) + ".bin", idle.get(), sizeof(LayoutV1));

  std::vector<Crash> crashes = collectDeadSessions(support());
  // The order in which a directory is listed is not defined, so the crashes are sorted before they
  // are compared by position.
  std::sort(crashes.begin(), crashes.end(),
            [](const Crash& a, const Crash& b) { return a.pluginId < b.pluginId; });
  ASSERT_EQ(ids(crashes), (std::vector<std::string>{"old.b", "older.c"}));
  EXPECT_TRUE(crashes[0].certain);
  EXPECT_EQ(crashes[0].notes.back(), "(t2 then hit SIGFPE)");
  EXPECT_EQ(crashes[0].alsoRunning, std::vector<std::string>{"t1 old.a Render"});

  const Crash& c = crashes[1];
  EXPECT_TRUE(c.certain);
  EXPECT_EQ(c.pluginText, "/c.ofx.bundle");
  EXPECT_EQ(c.action, "OfxActionLoad");
  EXPECT_EQ(c.time, 1600000000);
  // A format 1 record has no thread number, so the crash names no thread.
  EXPECT_EQ(c.thread, "");
  std::vector<std::string> last40;
  // The first value is (10 + 216) % 256 = 226 and the last is (10 + 255) % 256 = 9. The expected
  // notes run from 226 to 255 and on from 0 to 9, which makes the newest 40 in time order.
  for (int i = 216; i < 256; ++i) last40.push_back("note " + std::to_string((10 + i) % 256));
  EXPECT_EQ(c.notes, last40);
  EXPECT_FALSE(fs::exists(idlePath));
  EXPECT_TRUE(fs::is_empty(support()));
}

// A process that has the id a dead session had is told apart by the identity the session noted
// in its versions file; for a session that noted none (its versions file is missing), by the
// moment its trail was made: a process that started later can't have made it.
TEST_F(Collection, ALaterProcessWithTheDeadSessionsIdDoesNotKeepItsTrail) {
  // The identity of a live process as the kernel gives it: this boot and its start in ticks.
  const auto identityOf = [](pid_t pid) {
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The process name in the stat line may itself contain spaces and brackets, so fields are
    // counted from behind its last closing bracket. The first one there is field 3, which puts
    // field 22, the start time in clock ticks, at after[19].
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> after;
    for (std::string field; fields >> field;) after.push_back(field);
    return after.size() > 19 ? boot + " " + after[19] : std::string("?");
  };
  const pid_t parent = ::getppid();
  // A child started now, after the moment `before`: a process that took a dead session's id.
  const std::int64_t before = std::time(nullptr) - 60;
  // The pipe keeps the child alive. It blocks in read until the last write end closes, and that is
  // why it closes its own copy first: otherwise the end of file would not come when the parent
  // closes hold[1] below.
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t later = ::fork();
  if (later == 0) {
    char byte;
    ::close(hold[1]);
    [[maybe_unused]] const ssize_t n = ::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  // Taken after the fork, so a trail stamped with it is not older than the child. The earlier
  // stamp, before, lies a minute back and clearly is.
  const std::int64_t now = std::time(nullptr);
  // Marks the cases without a versions file. An empty sessionLine is something else: the file
  // exists but notes no session.
  constexpr const char* kNoFile = "(no versions file)";
  struct Case {
    const char* name;
    pid_t pid;
    std::string sessionLine;  // empty: the versions file has none
    std::int64_t trailStart;
    bool collected;
  };
  // Adding "1" to an identity lengthens its start ticks, 5000 becoming 50001, so the boot matches
  // and the process does not. The rows with a matching identity use a trail start of 1000, long
  // before the process began, and are still kept: a noted identity goes before the time.
  const std::vector<Case> cases = {
      {"this process, noted by an earlier session", ::getpid(), "session\t" + identityOf(::getpid()) + "1\n",
       now, true},
      {"a live process, noted by an earlier session", parent, "session\t" + identityOf(parent) + "1\n", now,
       true},
      {"the session on another boot", parent, "session\tnot-this-boot 1\n", now, true},
      {"this process's own session", ::getpid(), "session\t" + identityOf(::getpid()) + "\n", 1000, false},
      {"a live session", parent, "session\t" + identityOf(parent) + "\n", 1000, false},
      {"a live process, no session noted", parent, "", now, false},
      {"this process, trail made now, no versions file", ::getpid(), kNoFile, now, false},
      {"this process, trail made before it started, no versions file", ::getpid(), kNoFile, 1000, true},
      {"a later process, no versions file", later, kNoFile, before, true},
      {"a later process, no session noted", later, "", before, true},
      {"a live process, trail made after it started, no versions file", later, kNoFile, now, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image crashed(c.pid);
    crashed.layout->startTime = c.trailStart;
    Image::fault(crashed.thread(0, 1, "vendor.reused"), 1, SIGSEGV);
    const fs::path trail = write(trailName(c.pid), crashed.layout.get(), sizeof(Layout));
    // Without a versions file the path is still formed, so that the clean-up below can treat all
    // cases alike.
    const fs::path versions = c.sessionLine == kNoFile
                                  ? support() / trailName(c.pid, ".txt")
                                  : write(trailName(c.pid, ".txt"), "zelv\t1.0 build 5\n" + c.sessionLine);
    const std::vector<Crash> crashes = collectDeadSessions(support());
    EXPECT_EQ(ids(crashes),
              c.collected ? std::vector<std::string>{"vendor.reused"} : std::vector<std::string>{});
    if (c.collected && c.sessionLine != kNoFile) {
      EXPECT_EQ(crashes[0].hostVersion, "1.0 build 5");
    }
    EXPECT_EQ(fs::exists(trail), !c.collected);
    // A versions file without a session line waits for its process to end.
    if (c.sessionLine != kNoFile) {
      // The versions file goes together with the trail when it noted a session. With an empty
      // sessionLine it stays even though the trail was collected, as in the case of the later
      // process with no session noted.
      EXPECT_EQ(fs::exists(versions), !c.collected || c.sessionLine.empty());
    }
    // Several cases share a pid and so the file names. Whatever a case leaves behind would be read
    // by the next one. Removing a file that is already gone is no error.
    fs::remove(trail);
    fs::remove(versions);
  }
  ::close(hold[1]);
  ::waitpid(later, nullptr, 0);
}

// A trail is read only as the user's own file: a link in its place is not followed, and the link
// goes as a trail that can't be read does.
TEST_F(Collection, LinksInThePlaceOfTrailsAreNotFollowed) {
  const int dead = deadPid();
  Image crashed(dead);
  Image::fault(crashed.thread(0, 1, "vendor.linked"), 1, SIGSEGV);
  // The target is a complete trail with a fault in it, so following the link would yield a crash.
  // An empty result therefore shows that it was not read.
  const fs::path elsewhere = home_ / "elsewhere.bin";
  std::ofstream(elsewhere, std::ios::binary)
      .write(reinterpret_cast<const char*>(crashed.layout.get()), sizeof(Layout));
  const fs::path link = support() / trailName(dead);
  fs::create_symlink(elsewhere, link);
  EXPECT_TRUE(collectDeadSessions(support()).empty());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(elsewhere));
}

// Collections killed one after another, as host sessions that die while starting: at the
// moment the first trail goes, at the moment the list is put in place, and at random moments.
// Every crash of the dead sessions' trails still ends up in the crash list.
TEST_F(Collection, ACollectionKilledAtAnyPointLosesNoCrash) {
  constexpr int kTrails = 24;
  std::vector<std::string> expected;
  for (int i = 0; i < kTrails; ++i) {
    Image image(deadPid());
    expected.push_back("vendor.killed" + std::to_string(i));
    // The time is set to now because a crash too old is not put in the list, as
    // CollectedCrashesAreStoredAndHandedOverOnce shows for one 31 days old. The image's usual
    // lastUpdate lies years back.
    Image::fault(image.thread(0, 1, expected.back().c_str()), 1, SIGSEGV).lastUpdate = std::time(nullptr);
    write("crash-trail-k" + std::to_string(i) + ".bin", image.layout.get(), sizeof(Layout));
  }
  const auto trailsLeft = [&] {
    int left = 0;
    for (const auto& entry : fs::directory_iterator(support()))
      left += entry.path().filename().string().starts_with("crash-trail-k");
    return left;
  };
  // The watch is set up before the first child starts, so no event is missed. Being non-blocking,
  // read fails once the queue is empty, which ends the loop in sawEvent.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, support().c_str(), IN_DELETE | IN_MOVED_TO), 0);
  // Whether an event since the last call is the one a run of `kind` waits for.
  const auto sawEvent = [&](int kind) {
    // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buffer[16384];
    bool seen = false;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        seen |= kind == 0 && (event->mask & IN_DELETE) != 0 && name.starts_with("crash-trail-k");
        seen |= kind == 1 && (event->mask & IN_MOVED_TO) != 0 && name == "crashes.txt";
        // Each record is the fixed part plus len bytes of name, so the step to the next one
        // differs from event to event.
        at += sizeof(inotify_event) + event->len;
      }
    return seen;
  };
  // The fixed seed repeats the same series of waits in each run of the test.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> wait(0, 1500);
  int runs = 0;
  // Each killed run may leave trails for the next one, and the loop ends when none is left. The
  // limit of 60 gives each kind up to 20 turns and keeps a collection that makes no progress from
  // looping for ever.
  for (; trailsLeft() > 0 && runs < 60; ++runs) {
    const int kind = runs % 3;  // 0: at the first trail removed, 1: at the list's rename, 2: at random
    // Kind -1 matches no event and just empties the queue. Otherwise a removal from the run before
    // would have this child killed at once.
    sawEvent(-1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(ZELVO_TRAIL_CHILD, ZELVO_TRAIL_CHILD, "collect", nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Kinds 0 and 1 normally stop at their event, and the ten seconds are just an upper bound. For
    // kind 2 the random wait of up to 1.5 seconds is itself the moment of the kill.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kind == 2 ? wait(random) : 10000);
    while (std::chrono::steady_clock::now() < until && !(kind < 2 && sawEvent(kind))) {
      // A child that finishes its work unharmed ends the wait early.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(watch);
  ASSERT_EQ(trailsLeft(), 0) << "after " << runs << " runs";
  std::vector<std::string> stored = ids(readCrashes(support() / "crashes.txt"));
  std::sort(stored.begin(), stored.end());
  std::sort(expected.begin(), expected.end());
  // Comparing the sorted lists whole finds more than a lost crash: one stored twice, by a run
  // killed between writing the list and removing the trail, would fail too.
  EXPECT_EQ(stored, expected) << "after " << runs << " runs";
}

TEST_F(Collection, CollectedCrashesAreStoredAndHandedOverOnce) {
  takeCollectedCrashes();  // starts this process's trail; drops what an earlier test left
  const std::int64_t now = std::time(nullptr);
  Image recent(deadPid());
  Image::fault(recent.thread(0, 1, "vendor.recent"), 1, SIGSEGV).lastUpdate = now - 60;
  Image old(deadPid());
  // This crash is 31 days old, 2678400 seconds. It must be neither handed over nor stored, while
  // the one from a minute ago is both.
  Image::fault(old.thread(0, 1, "vendor.old"), 1, SIGSEGV).lastUpdate = now - 31 * 86400;
  write(trailName(recent.layout->pid), recent.layout.get(), sizeof(Layout));
  write(trailName(old.layout->pid), old.layout.get(), sizeof(Layout));

  collectPreviousCrashes();
  EXPECT_EQ(ids(takeCollectedCrashes()), std::vector<std::string>{"vendor.recent"});
  // Taking the batch empties it, but the stored list is separate, so recordedCrashes still has the
  // crash afterwards.
  EXPECT_TRUE(takeCollectedCrashes().empty()) << "a batch is handed over once";
  EXPECT_EQ(ids(recordedCrashes()), std::vector<std::string>{"vendor.recent"});
  Crash stored;
  EXPECT_TRUE(lastCrash("vendor.recent", &stored));
  EXPECT_EQ(stored.notes.back(), "(t1 then hit SIGSEGV)");
  EXPECT_FALSE(lastCrash("vendor.old"));
}

// The machine's count of kills for memory as the collections below find it now.
std::optional<MachineOomKills> sevenKillsInBootA() { return MachineOomKills{"boot-a", 7}; }

// A session the kernel killed for memory dies inside whatever plug-in action was running, with no
// fault recorded, as any killed session does: that plug-in is blamed only where the session's
// records rule a kill for memory out: its own group is still there and has counted no kill since
// it started, or, its group gone (as a container's is once it ends), the machine's count has not
// grown in the same boot. A count grown, the session near its limit, or nothing to tell by, blames
// nobody; a fault recorded always does.
TEST_F(Collection, ASessionKilledForMemoryIsNoPlugInsCrash) {
  const fs::path group = support().parent_path() / "group";
  fs::create_directories(group);
  // The 2 is the group's kill count as the session noted it. The memory-own line speaks of the
  // session's own group and the plain memory line of one above it, which can show a kill but can't
  // rule one out.
  const std::string own = "memory-own\tmemory\t2\t" + group.string() + "\n";
  const std::string limited = "memory\tmemory\t2\t" + group.string() + "\n";
  // A count of 3 against the noted 2 means a kill since the start, and 2 against 2 means none. The
  // machine's count is 7 now, so a noted 7 in the same boot clears memory as the cause and a noted
  // 6 does not. Across boots the numbers can't be compared, so nobody is blamed.
  struct {
    const char* what;
    std::string oomControl;  // the group's memory.oom_control now; empty: the group is gone
    std::string memoryLines;
    bool fault;
    bool blamed;
  } cases[] = {
      {"its own group killed a process since", "oom_kill_disable 0\nunder_oom 0\noom_kill 3\n", own, false, false},
      {"its own group killed none since", "oom_kill_disable 0\nunder_oom 0\noom_kill 2\n", own, false, true},
      {"a group above it with a limit killed one since", "oom_kill 3\n", limited, false, false},
      {"a group above it with a limit killed none since, its own not noted", "oom_kill 2\n", limited, false, false},
      {"near the limit, the group gone", "", own + "memory-near-limit\t1\n", false, false},
      {"its group gone, the machine's count as it was", "", own + "oom-machine\tboot-a\t7\n", false, true},
      {"its group gone, the machine's count grown", "", own + "oom-machine\tboot-a\t6\n", false, false},
      {"its group gone, the machine's count of another boot", "", own + "oom-machine\tboot-b\t7\n", false, false},
      {"its group gone and nothing else noted", "", own, false, false},
      {"nothing noted", "", "", false, false},
      {"a fault in the action, its own group killed one", "oom_kill 9\n", own, true, true},
  };
  for (const auto& c : cases) {
    // The directory is shared by all cases. Without this removal a case whose group is gone would
    // read the count the case before it left.
    fs::remove(group / "memory.oom_control");
    if (!c.oomControl.empty()) std::ofstream(group / "memory.oom_control") << c.oomControl;
    const int dead = deadPid();
    Image image(dead);
    Slot& slot = image.thread(0, 1, "com.quenmark.Keyer");
    if (c.fault) Image::fault(slot, 1, SIGSEGV);
    write(trailName(dead), image.layout.get(), sizeof(Layout));
    write(trailName(dead, ".txt"), "zelv\t1.0 build 5\n" + c.memoryLines);
    // The machine's count comes from the function passed in, so kills on the machine running the
    // test do not change the outcome.
    const std::vector<Crash> crashes = collectDeadSessions(support(), {}, sevenKillsInBootA);
    EXPECT_EQ(ids(crashes),
              c.blamed ? std::vector<std::string>{"com.quenmark.Keyer"} : std::vector<std::string>{})
        << c.what;
    // The trail goes in every case, blamed or not, so a session judged once is not judged again by
    // the next collection.
    EXPECT_FALSE(fs::exists(support() / trailName(dead))) << c.what << ": the trail stays";
  }
}

}  // namespace
}  // namespace nuvrel::crashtrail
