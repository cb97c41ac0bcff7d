// The memory ledger: the room a control group still allows, as its files state it (its limit less
// what it holds, clean file pages aside), the tightest group on the way to the root; the ledger's
// bound from that room less a reserve; grants within it, refusals past it with a sentence, idle
// memory given back before a refusal, and the live check of what the group holds now. Every figure
// is worked out by hand from the files written here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/MemoryLedger.h"

namespace nuvrel {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

void lay(const testing::ScratchFolder& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    testing::writeBytes(root / path, text);
  }
}

// Held is the usage less clean file pages: the stat's file pages (inactive and active) less those
// mapped, dirty or under writeback. Older controller: 1,000,000,000 used, 300,000,000 + 100,000,000
// file pages of which 50,000,000 mapped, 20,000,000 dirty and 10,000,000 under writeback: 320,000,000
// clean, 680,000,000 held. Its own figures ("inactive_file") are not its descendants': "total_" are.
TEST(MemoryRoom, AGroupHoldsItsUsageLessItsCleanFilePages) {
  testing::ScratchFolder root;
  lay(root, {{"v1/memory.limit_in_bytes", "2147483648\n"},
             {"v1/memory.usage_in_bytes", "1000000000\n"},
             {"v1/memory.stat",
              "cache 5\ninactive_file 1\nactive_file 1\ntotal_cache 400000000\n"
              "total_inactive_file 300000000\ntotal_active_file 100000000\n"
              "total_mapped_file 50000000\ntotal_dirty 20000000\ntotal_writeback 10000000\n"},
             // Unified: 800,000,000 current, 500,000,000 file pages of which 100,000,000 mapped:
             // 400,000,000 clean, 400,000,000 held; memory.high below memory.max bounds it.
             {"v2/memory.max", "3000000000\n"},
             {"v2/memory.high", "1500000000\n"},
             {"v2/memory.current", "800000000\n"},
             {"v2/memory.stat",
              "anon 300000000\nfile 500000000\ninactive_file 450000000\nactive_file 50000000\n"
              "file_mapped 100000000\nfile_dirty 0\nfile_writeback 0\n"},
             // Its usage unreadable: held whole.
             {"blind/memory.max", "1000000\n"},
             {"open/memory.max", "max\n"},
             {"open/memory.current", "5\n"}});
  const MemoryRoom v1 = groupRoomIn(root / "v1", false);
  EXPECT_EQ(v1.limit, 2147483648u);
  EXPECT_EQ(v1.held, 680000000u);
  EXPECT_EQ(v1.left(), 2147483648u - 680000000u);
  const MemoryRoom v2 = groupRoomIn(root / "v2", true);
  EXPECT_EQ(v2.limit, 1500000000u);
  EXPECT_EQ(v2.held, 400000000u);
  EXPECT_EQ(groupRoomIn(root / "blind", true).held, 1000000u);
  EXPECT_EQ(groupRoomIn(root / "open", true).limit, 0u);
}

// The tightest room on the way to the root is the one with least left, not the lowest limit: a
// parent of 3 GB holding 2.5 GB (a sibling's memory in it) leaves 0.5 GB, less than the job's own
// group of 2 GB holding 1 GB.
TEST(MemoryRoom, TheTightestGroupAboveTheProcessBoundsIt) {
  testing::ScratchFolder root;
  lay(root, {{"memory/a/memory.limit_in_bytes", "3000000000\n"},
             {"memory/a/memory.usage_in_bytes", "2500000000\n"},
             {"memory/a/job/memory.limit_in_bytes", "2000000000\n"},
             {"memory/a/job/memory.usage_in_bytes", "1000000000\n"},
             {"memory/memory.limit_in_bytes", "9223372036854771712\n"}});
  const MemoryRoom room = groupMemoryRoom("4:memory:/a/job\n0::/\n", root.path());
  EXPECT_EQ(room.limit, 3000000000u);
  EXPECT_EQ(room.held, 2500000000u);
  EXPECT_NE(room.owner.find((root / "memory/a").string()), std::string::npos) << room.owner;
  // The sibling gone, the job's own group is the tighter.
  testing::writeBytes(root / "memory/a/memory.usage_in_bytes", "1200000000\n");
  EXPECT_EQ(groupMemoryRoom("4:memory:/a/job\n0::/\n", root.path()).limit, 2000000000u);
  EXPECT_EQ(groupMemoryRoom("0::/\n", root.path()).limit, 0u);
}

TEST(MemoryRoom, TheMachineHoldsAllButWhatIsAvailable) {
  const MemoryRoom room =
      machineRoomIn("MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:   12000000 kB\n");
  EXPECT_EQ(room.limit, std::uint64_t(16000000) * 1024);
  EXPECT_EQ(room.held, std::uint64_t(4000000) * 1024);
}

// A test's own ledger over a fixed room: a group of 1,000 MiB holding 200 MiB, a reserve of 100 MiB.
struct FixedRoom {
  static inline MemoryRoom room;
  static MemoryRoom read() { return room; }
};

MemoryRoom roomOf(std::uint64_t limitMiB, std::uint64_t heldMiB) {
  MemoryRoom room;
  room.limit = limitMiB * kMiB;
  room.held = heldMiB * kMiB;
  room.owner = "the control group /test";
  return room;
}

// Bound: what it holds (0) plus 800 MiB left, less the 100 MiB reserve: 700 MiB (734,003,200
// bytes, "735 MB" rounded up). Within it every request is granted; one past it is refused with the
// sentence, and what is given back is there again.
TEST(MemoryLedger, RequestsAreGrantedWithinTheBoundAndRefusedPastIt) {
  MemoryLedger::State state;
  MemoryLedger ledger(&state);
  EXPECT_FALSE(ledger.bounded());
  EXPECT_TRUE(ledger.take(5000 * kMiB)) << "no bound, no refusal";
  ledger.give(5000 * kMiB);
  ledger.bind(roomOf(1000, 200), 100 * kMiB);
  EXPECT_EQ(ledger.bound(), 700 * kMiB);
  EXPECT_EQ(ledger.heldOutside(), 200 * kMiB);
  std::optional<MemoryGrant> a = ledger.reserve(400 * kMiB, "a picture");
  ASSERT_TRUE(a);
  std::string refusal;
  EXPECT_FALSE(ledger.reserve(301 * kMiB, "a picture", &refusal));
  EXPECT_EQ(refusal, "a picture (316 MB) is " + std::string(kLedgerRefusalMark) +
                         ": 315 MB left of the 735 MB its buffers may hold");
  EXPECT_EQ(ledger.refusals(), 1u);
  std::optional<MemoryGrant> b = ledger.reserve(300 * kMiB);
  ASSERT_TRUE(b);
  EXPECT_EQ(ledger.held(), 700 * kMiB);
  EXPECT_EQ(ledger.left(), 0u);
  a->release();
  EXPECT_EQ(ledger.held(), 300 * kMiB);
  EXPECT_EQ(ledger.peak(), 700 * kMiB);
  const std::optional<MemoryGrant> c = ledger.reserve(400 * kMiB);
  EXPECT_TRUE(c);
  EXPECT_THROW(ledger.reserveOrThrow(1, "one byte more"), MemoryRefused);
}

// Idle memory held under the ledger (a pool's arrays) is asked back before a request is refused,
// unless the request is one that may go without (a frame made ahead).
TEST(MemoryLedger, GiversFreeTheirIdleMemoryBeforeARefusal) {
  static MemoryLedger::State state;
  static MemoryLedger ledger(&state);
  static std::uint64_t idle = 0;
  ledger.bind(roomOf(1000, 0), 0);
  ASSERT_TRUE(ledger.addGiver([] {
    ledger.give(idle);
    idle = 0;
  }));
  ASSERT_TRUE(ledger.take(600 * kMiB));
  idle = 600 * kMiB;  // now idle, still held
  {
    const LedgerGiversAside aside;
    EXPECT_FALSE(ledger.take(600 * kMiB));
    EXPECT_EQ(idle, 600 * kMiB);
  }
  EXPECT_EQ(ledger.refusals(), 0u) << "a request that may go without is no refused work";
  EXPECT_TRUE(ledger.take(600 * kMiB));
  EXPECT_EQ(idle, 0u);
  EXPECT_EQ(ledger.held(), 600 * kMiB);
}

// The live check: the program's memory outside the ledger grew past the reserve since the bind (a
// process beside it, or its own working memory), and a request the bound still holds is refused as
// the group holds now. Bound at 1,000 MiB holding 200 outside with a reserve of 100: 700 MiB. The
// group then holds 550 outside (350 grown, past the reserve): 450 left, less a sixteenth of the
// reserve (6.25 MiB) kept back.
TEST(MemoryLedger, ARequestIsRefusedWhenTheGroupHoldsMoreNowThanTheBoundCounted) {
  MemoryLedger::State state;
  MemoryLedger ledger(&state);
  FixedRoom::room = roomOf(1000, 200);
  ledger.setRoomReader(&FixedRoom::read);
  ledger.bind(FixedRoom::room, 100 * kMiB);
  ASSERT_EQ(ledger.bound(), 700 * kMiB);
  FixedRoom::room = roomOf(1000, 550);
  EXPECT_TRUE(ledger.take(443 * kMiB));
  ledger.give(443 * kMiB);
  std::string refusal;
  EXPECT_FALSE(ledger.take(444 * kMiB, "a frame", &refusal));
  EXPECT_NE(refusal.find("the control group /test, which holds 577 MB of its 1.0 GB now"), std::string::npos)
      << refusal;
  // Within the reserve the bound alone decides.
  FixedRoom::room = roomOf(1000, 250);
  EXPECT_TRUE(ledger.take(700 * kMiB));
}

// Two jobs of one memory group keep one account: the first bound the group at 1,000 MiB holding
// 100 outside with a reserve of 100 (bound 800 MiB) and took 500; the second, started then (the
// group holding 100 + 500 and its own 50), binds with its reserve of 100: the group's 350 left
// less both reserves is 150 more than the 500 held, a bound of 650 for the two together. What
// either takes, the other sees at once, before the group's count does; what one gives back is the
// other's to take.
TEST(MemoryLedger, JobsOfOneGroupKeepOneAccount) {
  GroupAccount account;
  MemoryLedger::State firstState, secondState;
  MemoryLedger first(&firstState), second(&secondState);
  first.join(&account, 0);
  account.jobs[0].pid = 1;
  first.bind(roomOf(1000, 100), 100 * kMiB);
  EXPECT_EQ(first.bound(), 800 * kMiB);
  ASSERT_TRUE(first.take(500 * kMiB));
  second.join(&account, 1);
  account.jobs[1].pid = 2;
  second.bind(roomOf(1000, 650), 100 * kMiB);
  EXPECT_EQ(account.reserves.load(), 200 * kMiB);
  EXPECT_EQ(second.bound(), 650 * kMiB);
  EXPECT_EQ(first.bound(), 650 * kMiB) << "the second's bind binds the first as well";
  EXPECT_EQ(second.left(), 150 * kMiB);
  ASSERT_TRUE(second.take(100 * kMiB));
  std::string refusal;
  EXPECT_FALSE(first.take(51 * kMiB, "a picture", &refusal)) << "the second's grant is the first's to see";
  EXPECT_NE(refusal.find("a picture (54 MB)"), std::string::npos) << refusal;
  EXPECT_TRUE(first.take(50 * kMiB));
  first.give(300 * kMiB);
  EXPECT_TRUE(second.take(300 * kMiB));
  EXPECT_EQ(account.held.load(), 650 * kMiB);
  EXPECT_EQ(first.heldByProcess(), 250 * kMiB);
  EXPECT_EQ(second.heldByProcess(), 400 * kMiB);
  // A job that leaves takes its bytes and its reserve out of the account.
  first.leave();
  EXPECT_EQ(account.held.load(), 400 * kMiB);
  EXPECT_EQ(account.reserves.load(), 100 * kMiB);
  EXPECT_EQ(account.jobs[0].pid.load(), 0u);
  EXPECT_FALSE(first.bounded());
}

// What a job leaves to the group's other processes is kept out of its bound and out of every live
// check, and what may go without (LedgerGiversAside) leaves a spare besides. Bound at 1,000 MiB
// holding 0 with no reserve, 100 set aside and a spare of 250: 900 MiB for what must be had, 650
// for what may go without.
TEST(MemoryLedger, RoomLeftToOthersIsKeptOutOfTheBound) {
  MemoryLedger::State state;
  MemoryLedger ledger(&state);
  ledger.keepForOthers(100 * kMiB, 250 * kMiB);
  FixedRoom::room = roomOf(1000, 0);
  ledger.setRoomReader(&FixedRoom::read);
  ledger.bind(FixedRoom::room, 0);
  EXPECT_EQ(ledger.bound(), 900 * kMiB);
  {
    const LedgerGiversAside aside;
    EXPECT_TRUE(ledger.take(650 * kMiB));
    EXPECT_FALSE(ledger.take(1 * kMiB)) << "past what may go without";
  }
  EXPECT_TRUE(ledger.take(250 * kMiB));
  EXPECT_FALSE(ledger.take(1 * kMiB));
  ledger.give(900 * kMiB);
  // Another process of the group grows by 50 MiB: its growth comes out of what was left to it
  // first, and the live check keeps the 100 for it whatever.
  FixedRoom::room = roomOf(1000, 50);
  EXPECT_TRUE(ledger.take(850 * kMiB));
  // Once the group counts the job's 850 beside the other's 50, the 100 left are the other's.
  FixedRoom::room = roomOf(1000, 900);
  EXPECT_FALSE(ledger.take(1 * kMiB));
}

// A large block of a picture or a frame takes its exact bytes from the process's ledger and gives
// them back when it goes; small ones are the heap's alone. A block the bound cannot hold is refused
// with the ledger's sentence, as a std::bad_alloc.
TEST(MemoryLedger, ThePicturesLargeBlocksAreTheLedgersBytes) {
  MemoryLedger& ledger = MemoryLedger::process();
  const std::uint64_t before = ledger.heldHere();
  {
    PixelArray pixels(std::size_t(1024) * 1024, 1.0f);  // 4 MiB
    EXPECT_EQ(ledger.heldHere(), before + 4 * kMiB);
    LedgerBytes small(1000);
    EXPECT_EQ(ledger.heldHere(), before + 4 * kMiB);
    pixels[pixels.size() - 1] = 2.0f;
    EXPECT_EQ(pixels.front() + pixels.back(), 3.0f);
  }
  EXPECT_EQ(ledger.heldHere(), before);
  ledger.bind(roomOf(ledger.held() / kMiB + 10, ledger.held() / kMiB), 0);
  try {
    LedgerBytes frame(20 * kMiB);
    ADD_FAILURE() << "a 20 MiB frame passed a bound of 10 MiB";
  } catch (const std::bad_alloc& refused) {
    EXPECT_NE(std::string(refused.what()).find(kLedgerRefusalMark), std::string::npos) << refused.what();
    EXPECT_NE(std::string(refused.what()).find("a frame's bytes (21 MB)"), std::string::npos)
        << refused.what();
  }
  ledger.unbind();
  EXPECT_EQ(ledger.heldHere(), before);
}

}  // namespace
}  // namespace nuvrel
