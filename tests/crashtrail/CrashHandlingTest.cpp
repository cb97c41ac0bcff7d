// Real crashes in child processes: the child enters a plug-in action and faults; this process,
// under the same HOME, collects the dead session's trail and must name the plug-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/SignalHandlers.h"
#include "engine/crashtrail/Trail.h"
#include "tests/crashtrail/TestSupport.h"

namespace nuvrel::crashtrail {
namespace {

using ::testing::ElementsAre;
using namespace testing;

class CrashHandling : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    takeCollectedCrashes();  // starts this process's trail; drops what an earlier test left
  }
  // Runs the child to its end and returns the crashes that collecting its trail gives.
  std::vector<Crash> crashesOf(Child& child, int* status = nullptr) {
    const int result = child.finish();
    if (status != nullptr) *status = result;
    EXPECT_TRUE(fs::exists(trailOf(child))) << "the dead session left no trail";
    collectPreviousCrashes();
    EXPECT_FALSE(fs::exists(trailOf(child))) << "the dead session's trail was not removed";
    EXPECT_FALSE(fs::exists(versionsOf(child)));
    return takeCollectedCrashes();
  }
  fs::path trailOf(const Child& child) const {
    return support() / ("crash-trail-" + std::to_string(child.pid()) + ".bin");
  }
  fs::path versionsOf(const Child& child) const {
    return support() / ("crash-trail-" + std::to_string(child.pid()) + ".txt");
  }
};

struct FaultCase {
  const char* kind;
  int signal;
  const char* name;
};

// Every way the child can fault: processor faults that repeat on return, software signals that
// the handler has to send again, and signals that are never repeated.
const FaultCase kFaults[] = {
    {"segv", SIGSEGV, "SIGSEGV"},  {"segv-sent", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"},
    {"fpe", SIGFPE, "SIGFPE"},     {"ill", SIGILL, "SIGILL"},         {"trap", SIGTRAP, "SIGTRAP"},
    {"abort", SIGABRT, "SIGABRT"},
};

TEST_F(CrashHandling, ARealCrashInsideAnActionNamesThePlugInActionAndThread) {
  for (const bool handlers : {true, false}) {
    for (const FaultCase& fault : kFaults) {
      SCOPED_TRACE(std::string(fault.kind) + (handlers ? " with handlers" : " without handlers"));
      const std::int64_t before = std::time(nullptr);
      Child child({"crash", fault.kind}, !handlers);
      int status = 0;
      const std::vector<Crash> crashes = crashesOf(child, &status);
      const std::int64_t after = std::time(nullptr);
      // The fault went on to the default action and ended the process with its own signal.
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), fault.signal);

      ASSERT_EQ(crashes.size(), 1u);
      const Crash& crash = crashes[0];
      EXPECT_EQ(crash.pluginId, "com.test.crasher");
      EXPECT_EQ(crash.pluginText, "/plugins/Crasher.ofx.bundle");
      EXPECT_EQ(crash.action, "OfxImageEffectActionRender");
      EXPECT_EQ(crash.thread, "t2");
      EXPECT_TRUE(crash.certain);
      EXPECT_TRUE(crash.alsoRunning.empty());
      EXPECT_EQ(crash.hostVersion, "0.30.0 build 83");
      EXPECT_EQ(crash.pluginVersion, "2.5");
      EXPECT_GE(crash.time, before);
      EXPECT_LE(crash.time, after);
      EXPECT_EQ(crash.when, localTimeText(crash.time));
      std::vector<std::string> notes = {"(before this action) t2 (outside actions) loadPlugin Crasher",
                                        "t2 com.test.crasher [Render] began",
                                        "t2 com.test.crasher [Render] clipGetImage Source"};
      if (handlers) notes.push_back(std::string("(t2 then hit ") + fault.name + ")");
      EXPECT_EQ(crash.notes, notes);
      EXPECT_EQ(summary(crash),
                "com.test.crasher crashed the host in OfxImageEffectActionRender on " + crash.when +
                    " (less than an hour ago, with Zelvo 0.30.0 build 83 / plug-in 2.5, thread t2)");
      EXPECT_TRUE(lastCrash("com.test.crasher"));
    }
  }
}

TEST_F(CrashHandling, AFaultOutsideActionsLeavesTheRunningPlugInOnlySuspected) {
  Child child({"crash-outside", "segv"});
  child.finish();
  // The fault is recorded in the first outside record the sequence picks (number 1 of 0..3).
  const std::string bytes = fileBytes(trailOf(child));
  ASSERT_EQ(bytes.size(), kFileSize);
  EXPECT_EQ(u64At(bytes, 48 + 24), 1u);
  EXPECT_EQ(u32At(bytes, 48 + 24 + 16), std::uint32_t(SIGSEGV));
  EXPECT_EQ(u64At(bytes, 48), 0u);
  EXPECT_NE(i64At(bytes, 40), 0) << "latestFaultTime";

  const std::vector<Crash> crashes = crashesOf(child);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].pluginId, "com.test.waiter");
  EXPECT_FALSE(crashes[0].certain);
  EXPECT_EQ(crashes[0].thread, "t2");
  ASSERT_FALSE(crashes[0].notes.empty());
  EXPECT_EQ(
      crashes[0].notes[0],
      "(not certain this plug-in crashed: the latest fault (SIGSEGV) was on t1, outside plug-in actions)");
  EXPECT_THAT(summary(crashes[0]), ::testing::StartsWith("com.test.waiter may have crashed the host in "));
}

// A bundle's library whose own thread crashes, with no plug-in action on that thread, while the
// main thread waits inside another plug-in's action: the faulting code names the bundle, however
// it faulted, in its code or in the C library or the library it pulled in from its bundle, also
// with words on its stack that point anywhere. One certain record of the bundle, which the next
// start leaves out; the plug-in whose action ran is only named beside it.
TEST_F(CrashHandling, AFaultInABundlesOwnCodeOnAThreadOfItsOwnNamesTheBundle) {
  const std::string library = ZELVO_TRAIL_BUNDLE_CODE;
  const std::string folder = fs::path(library).parent_path().parent_path().parent_path().string();
  ASSERT_TRUE(folder.ends_with("/Crashing.ofx.bundle")) << folder;
  const struct {
    const char* how;
    int signal;
    const char* name;
  } cases[] = {
      {"fault", SIGSEGV, "SIGSEGV"},      {"libc", SIGSEGV, "SIGSEGV"},       {"wild", SIGSEGV, "SIGSEGV"},
      {"abort", SIGABRT, "SIGABRT"},      {"null-call", SIGSEGV, "SIGSEGV"},  {"dependency", SIGSEGV, "SIGSEGV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::int64_t before = std::time(nullptr);
    Child child({"bundle-code", c.how, library});
    int status = 0;
    const std::vector<Crash> crashes = crashesOf(child, &status);
    const std::int64_t after = std::time(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    ASSERT_EQ(crashes.size(), 1u);
    const Crash& crash = crashes[0];
    EXPECT_TRUE(crash.isBundle());
    EXPECT_EQ(crash.library, "2049 1234 6472 1766566800.5");
    EXPECT_EQ(crash.pluginText, folder);
    EXPECT_EQ(crash.action, "its own code, outside plug-in actions");
    EXPECT_TRUE(crash.certain);
    EXPECT_EQ(crash.thread, "");
    EXPECT_EQ(crash.hostVersion, "0.30.0 build 83");
    EXPECT_THAT(crash.alsoRunning, ElementsAre("t1 com.test.busy Render"));
    EXPECT_THAT(crash.notes, ElementsAre(std::string("(a thread that made no plug-in calls hit ") + c.name +
                                         " in the code of the bundle's library, outside plug-in actions)"));
    EXPECT_GE(crash.time, before);
    EXPECT_LE(crash.time, after);
    EXPECT_EQ(crash.when, localTimeText(crash.time));
    EXPECT_EQ(summary(crash), "the plug-in bundle " + folder +
                                  " (its library: device 2049, inode 1234, 6472 bytes, modified " +
                                  localTimeText(1766566800) +
                                  ") crashed the host in its own code, outside plug-in actions on " + crash.when +
                                  " (less than an hour ago, with Zelvo 0.30.0 build 83); also running: t1 "
                                  "com.test.busy Render");
    Crash recorded;
    EXPECT_TRUE(bundleCrashOf("2049 1234 6472 1766566800.5", &recorded));
    EXPECT_EQ(recorded.pluginText, folder);
    EXPECT_FALSE(lastCrash("com.test.busy")) << "the plug-in whose action ran beside it was blamed";
    std::string why;
    ASSERT_TRUE(forgetBundleCrash(folder, crash.library, &why)) << why;
    applyClearedReports();
  }
}

// A fault in code that is no bundle's names none, whatever bundle code ran on that thread before:
// the engine's own code, after a deep call into a bundle left its return addresses on the stack,
// faulting itself or in a C library call of its own; and a bundle's code once it is no longer
// marked as its (the host unmarks a library before it unloads it). The plug-in whose action ran on
// another thread is only suspected, as for any fault outside actions.
TEST_F(CrashHandling, AFaultInCodeThatIsNoBundlesNamesNone) {
  const struct {
    const char* scenario;
    const char* how;
  } cases[] = {{"engine-code", "fault"}, {"engine-code", "libc"}, {"unmarked-code", "fault"}, {"bundle-code", "spin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.how);
    Child child({c.scenario, c.how, ZELVO_TRAIL_BUNDLE_CODE});
    if (std::string(c.how) == "spin") {
      // Sent from another process while the bundle's thread runs its own code: a signal from
      // outside says nothing of whose code ran, whichever thread takes it.
      child.waitReady();
      pid_t thread = 0;
      for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/task"))
        if (const int tid = std::stoi(entry.path().filename().string()); tid != child.pid()) thread = tid;
      ASSERT_NE(thread, 0) << "the bundle's thread is not running";
      ASSERT_EQ(::syscall(SYS_tgkill, child.pid(), thread, SIGSEGV), 0);
    }
    int status = 0;
    const std::vector<Crash> crashes = crashesOf(child, &status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_FALSE(crashes[0].isBundle()) << summary(crashes[0]);
    EXPECT_EQ(crashes[0].pluginId, "com.test.busy");
    EXPECT_FALSE(crashes[0].certain);
    ASSERT_FALSE(crashes[0].notes.empty());
    EXPECT_EQ(crashes[0].notes[0],
              "(not certain this plug-in crashed: the latest fault (SIGSEGV) was on a thread that made no "
              "plug-in calls, outside plug-in actions)");
  }
}

// A session the kernel kills for want of memory in its control group, inside the Keyer's render:
// nothing of the Keyer crashed, whether the group still stands at the next start or was removed
// before it, as a container's is. (The real kernel's kill, in a real group: making one needs root.)
TEST_F(CrashHandling, ASessionKilledForMemoryInAGroupRemovedSinceIsNoPlugInsCrash) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  fs::path hierarchy = "/sys/fs/cgroup/memory";
  bool unified = false;
  if (!fs::exists(hierarchy / "memory.limit_in_bytes")) {
    hierarchy = "/sys/fs/cgroup";
    unified = fileBytes(hierarchy / "cgroup.subtree_control").find("memory") != std::string::npos;
    if (!unified) GTEST_SKIP() << "no memory controller to make a group under";
  }
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "the group removed before the next start" : "the group still there");
    const fs::path group = hierarchy / ("zelvo-crash-test-" + std::to_string(::getpid()));
    if (::mkdir(group.c_str(), 0700) != 0)
      GTEST_SKIP() << "cannot make a control group in " << hierarchy << ": " << std::strerror(errno);
    const auto set = [&](const char* name, const char* value) {
      std::ofstream(group / name) << value << "\n";
    };
    // 256 MiB, and no swap to go to instead of the kernel's kill.
    set(unified ? "memory.max" : "memory.limit_in_bytes", "268435456");
    set(unified ? "memory.swap.max" : "memory.swappiness", "0");
    Child child({"eat-memory", (group / "cgroup.procs").string()});
    const int status = child.finish();
    const std::string events = fileBytes(group / (unified ? "memory.events" : "memory.oom_control"));
    const bool killedForMemory = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
                                 events.find("oom_kill 0") == std::string::npos &&
                                 events.find("oom_kill ") != std::string::npos;
    if (removed || !killedForMemory) ::rmdir(group.c_str());
    if (!killedForMemory) GTEST_SKIP() << "the kernel did not kill the child for memory (status " << status << ")";
    ASSERT_TRUE(fs::exists(trailOf(child))) << "the child died before its trail was made";
    collectPreviousCrashes();
    EXPECT_FALSE(fs::exists(trailOf(child)));
    EXPECT_TRUE(takeCollectedCrashes().empty());
    EXPECT_FALSE(lastCrash("com.quenmark.Keyer"));
    if (!removed) ::rmdir(group.c_str());
  }
}

TEST_F(CrashHandling, TheHostsOwnHandlerStillGetsTheFault) {
  Child child({"chain"});
  int status = 0;
  const std::string line = child.readLine();
  const std::vector<Crash> crashes = crashesOf(child, &status);
  EXPECT_EQ(line, "host handler");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].pluginId, "com.test.crasher");
  EXPECT_EQ(crashes[0].notes.back(), "(t2 then hit SIGSEGV)");
}

TEST_F(CrashHandling, ALiveSessionIsNeverCollected) {
  Child child({"live"});
  child.waitReady();
  const fs::path trail = trailOf(child);
  ASSERT_TRUE(fs::exists(trail));
  EXPECT_FALSE(fs::exists(support() / ("crash-trail-" + std::to_string(child.pid()) + ".partial")));
  for (int round = 0; round < 2; ++round) {
    collectPreviousCrashes();
    EXPECT_TRUE(fs::exists(trail));
    EXPECT_TRUE(fs::exists(versionsOf(child)));
    EXPECT_TRUE(takeCollectedCrashes().empty());
  }
  const std::string live = fileBytes(trail);
  EXPECT_EQ(i64At(live, 16), child.pid());
  EXPECT_EQ(u32At(live, 36), 1u) << "handlersInstalled";
  EXPECT_EQ(textAt(live, slotAt(0) + 40, 128), "com.test.live");

  // A normal end: the closer marks the file, and the session is then collected without a crash.
  const int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string closed = fileBytes(trail);
  EXPECT_EQ(u32At(closed, 32), 1u) << "closedCleanly";
  EXPECT_EQ(u32At(closed, 36), 0u) << "handlersInstalled";
  collectPreviousCrashes();
  EXPECT_TRUE(takeCollectedCrashes().empty());
  EXPECT_FALSE(fs::exists(trail));
  EXPECT_FALSE(fs::exists(versionsOf(child)));
}

// A collection in another session must never find the trail file half made, read it as
// unreadable and remove it: the file appears under its name only by a rename, complete.
TEST_F(CrashHandling, ATrailFileAppearsUnderItsNameOnlyComplete) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, support().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  Child child({"live"});
  child.waitReady();
  const std::string name = trailOf(child).filename().string();
  bool created = false;
  bool renamedInto = false;
  alignas(inotify_event) char events[64 * 1024];
  const ssize_t length = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0 && name == event->name) {
      created = created || (event->mask & IN_CREATE) != 0;
      renamedInto = renamedInto || (event->mask & IN_MOVED_TO) != 0;
    }
    at += ssize_t(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
  EXPECT_FALSE(created) << "the trail file was created under its final name";
  EXPECT_TRUE(renamedInto);
  const std::string bytes = fileBytes(trailOf(child));
  EXPECT_EQ(bytes.size(), kFileSize);
  EXPECT_EQ(bytes.substr(0, 8), "ZELVTRL3");
  child.finish();
}

TEST_F(CrashHandling, TheCloserPutsBackThePreviousHandlersButNotOneInstalledOverIt) {
  struct Case {
    bool handlers;
    bool override;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> allDefault = {"SIGSEGV default", "SIGBUS default",  "SIGILL default",
                                               "SIGFPE default",  "SIGABRT default", "SIGTRAP default"};
  std::vector<std::string> overridden = allDefault;
  overridden[0] = "SIGSEGV other";
  const Case cases[] = {{true, false, allDefault}, {true, true, overridden}, {false, false, allDefault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handlers ? "handlers" : "no handlers") + (c.override ? ", overridden" : ""));
    Child child({"at-exit", c.override ? "override" : ""}, !c.handlers);
    EXPECT_EQ(child.readLine(), c.handlers ? "installed 1" : "installed 0");
    EXPECT_EQ(child.restOfOutput(), c.expected);
    child.finish();
    const std::string bytes = fileBytes(trailOf(child));
    ASSERT_EQ(bytes.size(), kFileSize) << "the file is written with or without handlers";
    EXPECT_EQ(u32At(bytes, 32), 1u) << "closedCleanly";
    EXPECT_EQ(u32At(bytes, 36), 0u) << "handlersInstalled";
  }
}

// The handler called directly with a signal it does not own: it only marks, and sends nothing on.
TEST_F(CrashHandling, TheHandlerMarksTheFaultingThreadsSlotOrTakesTheOutsideRecordsInTurn) {
  std::thread([] {
    Trail& trail = Trail::get();
    ASSERT_TRUE(enter("com.test.faulty", "", "OfxImageEffectActionRender"));
    const ThreadTrail& self = thisThread(trail);
    ASSERT_GE(self.slot, 0);
    Layout& layout = *trail.layout;
    const Slot& slot = layout.slots[self.slot];
    onSignal(SIGUSR1, nullptr, nullptr);
    EXPECT_EQ(slot.signal, SIGUSR1);
    const std::uint64_t inside = slot.faultSeq;
    EXPECT_GT(inside, 0u);
    EXPECT_NE(layout.latestFaultTime, 0);
    leave();
    EXPECT_EQ(slot.faultSeq, 0u) << "the thread went on: its mark is cleared";

    // Outside any action: the four records in turn, the fifth fault on the first one used.
    for (std::uint64_t k = 1; k <= 5; ++k) {
      onSignal(SIGUSR2, nullptr, nullptr);
      const OutsideFault& record = layout.outsideFaults[(inside + k) % 4];
      EXPECT_EQ(record.seq, inside + k);
      EXPECT_EQ(record.thread, std::uint64_t(::pthread_self()));
      EXPECT_EQ(record.signal, SIGUSR2);
    }
    EXPECT_EQ(slot.faultSeq, 0u);
  }).join();
}

TEST_F(CrashHandling, EveryRecordingCallClearsAnOldFaultMark) {
  std::thread([] {
    Trail& trail = Trail::get();
    note("start");
    const ThreadTrail& self = thisThread(trail);
    ASSERT_GE(self.slot, 0);
    Slot& slot = trail.layout->slots[self.slot];
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"note", [] { note("paramGetValue", "gain"); }},
        {"enter", [] { enter("com.test.a", "", "OfxActionLoad"); }},
        {"leave", [] { leave(); }},
    };
    for (const auto& [name, call] : calls) {
      slot.faultSeq = 42;
      slot.signal = SIGSEGV;
      call();
      EXPECT_EQ(slot.faultSeq, 0u) << name;
      EXPECT_EQ(slot.signal, 0) << name;
    }
  }).join();
}

TEST(FaultKinds, OnlyProcessorFaultsRepeatOnReturn) {
  struct Case {
    int signal;
    int code;
    bool repeats;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, true}, {SIGSEGV, SEGV_ACCERR, true}, {SIGSEGV, SI_KERNEL, true},
      {SIGBUS, BUS_ADRERR, true},   {SIGILL, ILL_ILLOPN, true},   {SIGFPE, FPE_INTDIV, true},
      {SIGSEGV, SI_USER, false},    {SIGSEGV, SI_TKILL, false},   {SIGSEGV, SI_QUEUE, false},
      {SIGBUS, SI_USER, false},     {SIGFPE, SI_TKILL, false},    {SIGABRT, SI_TKILL, false},
      {SIGABRT, 1, false},          {SIGTRAP, TRAP_BRKPT, false}, {SIGTRAP, SI_KERNEL, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faultRepeatsOnReturn(c.signal, c.code), c.repeats)
        << "signal " << c.signal << " code " << c.code;
}

}  // namespace
}  // namespace nuvrel::crashtrail
