#pragma once

// The one ledger the process's large buffers take their bytes from: pictures and their working
// copies, the pool of idle pixel arrays, a host's frames and encoder buffers, compute devices' host
// copies, the editor's clips. It is bounded by what the memory the process runs under still allows
// when a job starts (the lowest control-group limit above it, less what that group holds then,
// siblings' memory included, less a reserve for the program's other memory), and a request past
// the bound is refused with a sentence instead of being made: the kernel would otherwise kill the
// whole process halfway through a frame, the host application with it.
//
// The engine and a host that loads it may each hold a copy of this code; a host that exports the
// symbol `zelvoProcessMemoryLedger` (the stand-in host does) has every copy in the process keep
// the same ledger.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvrel {

// What the memory a process runs under allows and holds now.
struct MemoryRoom {
  // The lowest bound on the process's memory (a control group's limit, the machine's memory, the
  // address-space limit); 0 where none is known.
  std::uint64_t limit = 0;
  // What that bound's owner holds now: the whole group (this process, its siblings, the files the
  // group keeps dirty or mapped), the machine's used memory, the process's address space. Clean
  // page cache that the kernel takes back at no cost is not held.
  std::uint64_t held = 0;
  // What bounds it, for messages: "the control group /a (memory.limit_in_bytes)", "the machine".
  std::string owner;

  std::uint64_t left() const { return limit > held ? limit - held : 0; }
};

// What one control group's files state: its limit (the lower of memory.max and memory.high of the
// unified hierarchy, or memory.limit_in_bytes of the older controller; 0 for none) and what it
// holds (memory.current or memory.usage_in_bytes, less the clean, unmapped file pages its
// memory.stat counts).
MemoryRoom groupRoomIn(const std::filesystem::path& folder, bool unified);

// The tightest room of the groups that `membership` (the text of /proc/self/cgroup) names below
// `root` and every group above them that has a limit; no limit where none has.
MemoryRoom groupMemoryRoom(const std::string& membership, const std::filesystem::path& root);

// The machine's room from the text of /proc/meminfo: MemTotal, of which all but MemAvailable is held.
MemoryRoom machineRoomIn(const std::string& meminfo);

// The tightest of the process's control groups (`membershipFile` below `groupRoot`), the machine
// (`meminfoFile`) and its address-space limit. Read afresh on every call.
MemoryRoom memoryRoomUnder(const std::filesystem::path& membershipFile,
                           const std::filesystem::path& groupRoot, const std::filesystem::path& meminfoFile);
// The same for this process now.
MemoryRoom memoryRoom();

// The folder of the control group whose limit bounds this process (of the groups above it that
// have one, the lowest limit; of equal ones the nearest the root, which the most processes share),
// and whether it is of the unified hierarchy; an empty path where none bounds it.
std::pair<std::filesystem::path, bool> boundingGroup();

// A refused request: a std::bad_alloc whose what() says what was asked and why it could not be.
class MemoryRefused : public std::bad_alloc {
 public:
  explicit MemoryRefused(std::string sentence) : sentence_(std::move(sentence)) {}
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// The sentence of a refusal names it, so that a message that quotes it is told from other failures.
inline constexpr const char* kLedgerRefusalMark = "more than the memory this process may still use";

class MemoryLedger;

// What the jobs of one memory control group keep together: each maps the same few bytes, so that
// what one job's ledger grants the others' requests see at once, before its pages are touched and
// counted by the group. Every copy's layout is the same (`layout` tells another build's apart).
// Whoever maps it makes its changes of jobs (joining, binding, leaving) under a lock of its own;
// requests and returns go by atomics alone.
struct GroupAccount {
  static constexpr std::uint32_t kLayout = 0x47414331;  // "GAC1"
  static constexpr std::size_t kJobs = 16;
  struct Job {
    // The job's process id and start time: a process that ended, or another one of the same id
    // since, holds nothing any more.
    std::atomic<std::uint64_t> pid{0};  // 0: a free place
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> held{0};
    // What the job keeps back for its program's memory outside the ledgers.
    std::atomic<std::uint64_t> reserve{0};
  };
  std::uint32_t layout = kLayout;
  std::uint32_t size = sizeof(GroupAccount);
  // What the jobs' ledgers may hold together (0: no job has bound it yet) and hold now.
  std::atomic<std::uint64_t> bound{0};
  std::atomic<std::uint64_t> held{0};
  // What the group held outside the jobs' ledgers when it was last bound: their programs and every
  // other process of the group.
  std::atomic<std::uint64_t> outside{0};
  // What the jobs keep back together, and for the group's other processes.
  std::atomic<std::uint64_t> reserves{0};
  std::atomic<std::uint64_t> aside{0};
  Job jobs[kJobs];
};

// Bytes held of the ledger; given back when the grant goes.
class MemoryGrant {
 public:
  MemoryGrant() = default;
  MemoryGrant(MemoryGrant&& other) noexcept;
  MemoryGrant& operator=(MemoryGrant&& other) noexcept;
  MemoryGrant(const MemoryGrant&) = delete;
  MemoryGrant& operator=(const MemoryGrant&) = delete;
  ~MemoryGrant() { release(); }

  std::uint64_t bytes() const { return bytes_; }
  void release();

 private:
  friend class MemoryLedger;
  MemoryGrant(MemoryLedger* ledger, std::uint64_t bytes) : ledger_(ledger), bytes_(bytes) {}
  MemoryLedger* ledger_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class MemoryLedger {
 public:
  // The process's ledger, the same for every copy of this code where the host exports it.
  static MemoryLedger& process();
  using Giver = void (*)();
  using RoomReader = MemoryRoom (*)();
  // What a ledger is: atomics that every copy of this code in a process may share, laid out
  // alike in each (`layout` tells another build's apart).
  struct State {
    static constexpr std::uint32_t kLayout = 0x4C444732;  // "LDG2"
    static constexpr std::size_t kGivers = 8;
    std::uint32_t layout = kLayout;
    std::uint32_t size = sizeof(State);
    std::atomic<std::uint64_t> bound{0};  // 0: none
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> peak{0};
    std::atomic<std::uint64_t> reserve{0};
    std::atomic<std::uint64_t> outside{0};
    // The most the room's owner was seen holding outside the ledger, at the live checks since the bind.
    std::atomic<std::uint64_t> outsidePeak{0};
    // Requests refused so far, by every copy.
    std::atomic<std::uint64_t> refusals{0};
    // The room's owner is watched live (a control group): each request also checks what it holds now.
    std::atomic<bool> live{false};
    std::atomic<RoomReader> reader{nullptr};
    std::atomic<Giver> givers[kGivers] = {};
    // Called once, from whichever thread sees it first, when the group is seen with less than a
    // reserve left: a session the kernel then kills for memory has said so beforehand.
    std::atomic<Giver> nearBound{nullptr};
    std::atomic<bool> nearBoundSaid{false};
    // Kept free in the room's owner for its other processes (a job starting beside this one, a
    // process that grows), beside the reserve; and what requests that may go without (more frames
    // in flight, frames made ahead) leave free besides.
    std::atomic<std::uint64_t> aside{0};
    std::atomic<std::uint64_t> spare{0};
    // The group's account this process keeps its books in, and its place there; none: its own.
    std::atomic<GroupAccount*> account{nullptr};
    std::atomic<std::size_t> job{0};
  };
  // A ledger over a state of its own, for tests.
  explicit MemoryLedger(State* state) : state_(state) {}

  // Bounds the ledger from now on by what it holds and what `room` has left, less `reserve` for
  // the program's memory outside it and what is kept aside for the room's other processes. Before
  // any bind (or after unbind) nothing is refused. In a group's account the bound is the jobs'
  // together, each one's reserve kept back, and binds them all anew.
  void bind(const MemoryRoom& room, std::uint64_t reserve);

  // From the next bind on, `aside` bytes of the room are left to its other processes, and requests
  // made aside from the givers (see LedgerGiversAside) leave `spare` bytes more.
  void keepForOthers(std::uint64_t aside, std::uint64_t spare);
  std::uint64_t aside() const;

  // Keeps the books in `account` (mapped by every job of the group) from now on, in the job place
  // `job` that the caller claimed for this process; what the ledger holds already is carried over.
  // The caller holds the account's lock.
  void join(GroupAccount* account, std::size_t job);
  // Takes this process's bytes and reserve out of the account it joined and keeps its own books
  // again; once nothing of the process requests or returns any more (at its end). The caller holds
  // the account's lock.
  void leave();
  GroupAccount* account() const;
  // Binds to the process's room now, with `reserve`.
  void bindNow(std::uint64_t reserve);
  void unbind();

  bool bounded() const;
  // What the ledger may hold at most (in a group's account, every job's together); 0 without a
  // bound.
  std::uint64_t bound() const;
  std::uint64_t reserve() const;
  // What the room's owner held at the bind outside the ledger: the program's other memory, and
  // what other processes of the group held then.
  std::uint64_t heldOutside() const;
  // The most seen held outside the ledger since the bind (at least heldOutside()).
  std::uint64_t outsidePeak() const;
  // How many requests the ledger has refused, to tell whether a piece of work was refused any.
  std::uint64_t refusals() const;
  // What the ledger holds: in a group's account, every job's together.
  std::uint64_t held() const;
  // What this process holds of it, every copy of the code together.
  std::uint64_t heldByProcess() const;
  // What this copy of the code holds of it (the engine's pictures, or the host's frames).
  std::uint64_t heldHere() const;
  // The most held at once since the bind or the last resetPeak.
  std::uint64_t peak() const;
  void resetPeak();
  // What is left under the bound; UINT64_MAX without one.
  std::uint64_t left() const;
  // What the bound leaves this copy's buffers: what it holds and what is left.
  std::uint64_t leftHere() const { return left() == UINT64_MAX ? UINT64_MAX : left() + heldHere(); }
  // Bounds the ledger anew: what it holds now plus what `room` has left now, less `reserve`: once
  // the job has run a frame, the program's memory outside the ledger has been measured.
  void rebind(const MemoryRoom& room, std::uint64_t reserve);

  // Takes `bytes` when the bound and the group's live count have room for them, after asking the
  // givers to free their idle memory where they do not; false (and `refusal` says why) otherwise.
  // `what` names the request in the sentence ("a 7680x4320 picture").
  bool take(std::uint64_t bytes, const char* what = nullptr, std::string* refusal = nullptr);
  // Takes `bytes` whatever the bound: for memory already allocated, counted so that later requests
  // see it.
  void force(std::uint64_t bytes);
  void give(std::uint64_t bytes);

  // take() as a grant; empty (no bytes, but for a request of none) when refused.
  std::optional<MemoryGrant> reserve(std::uint64_t bytes, const char* what = nullptr,
                                     std::string* refusal = nullptr);
  // take() as a grant, throwing MemoryRefused when refused.
  MemoryGrant reserveOrThrow(std::uint64_t bytes, const char* what = nullptr);

  // A function that frees idle memory held under the ledger (a pool's arrays), asked before a
  // request is refused. At most a few per process; false when there is no place for it.
  bool addGiver(Giver giver);

  // Asks the givers to free the idle memory they hold now: a process beside the job grew, and what
  // the job does not hold is what it can spare it.
  void askGivers();

  // `note` is called once when a live check finds the group with less than the reserve left.
  void setNearBoundNote(Giver note);

  // The live check reads the group's room now with `reader` (memoryRoom for the process's).
  void setRoomReader(RoomReader reader);

  // The sentence of a refusal of `bytes` for `what` where `left` bytes are left of what `of` names.
  static std::string refusalText(const char* what, std::uint64_t bytes, std::uint64_t left,
                                 const std::string& of);

 private:
  void noteHeld(std::uint64_t now);
  bool fits(std::uint64_t bytes, std::uint64_t before, std::string* refusal, const char* what);
  // The counters a request is checked against: the group's account, or this process's own.
  std::atomic<std::uint64_t>& heldCounter() const;
  std::uint64_t reserves() const;
  std::uint64_t outsideAtBind() const;
  void addHeld(std::uint64_t bytes);

  State* state_;
  // What this copy of the code holds of the ledger.
  std::atomic<std::uint64_t> here_{0};
};

// An allocator whose blocks of at least kLedgerBlock bytes take their bytes from the process's
// ledger (throwing MemoryRefused when refused) and give them back when freed; smaller ones are the
// heap's alone.
inline constexpr std::size_t kLedgerBlock = std::size_t(1) << 20;
void* ledgerAllocate(std::size_t bytes, const char* what);
void ledgerDeallocate(void* block, std::size_t bytes) noexcept;

// While one is held, requests on this thread that the ledger cannot grant at once are refused
// without asking the givers: for buffers that are only worth having from room that is free (frames
// made ahead, more frames in flight), which must not take the render's idle pictures away.
class LedgerGiversAside {
 public:
  LedgerGiversAside();
  ~LedgerGiversAside();
  LedgerGiversAside(const LedgerGiversAside&) = delete;
  LedgerGiversAside& operator=(const LedgerGiversAside&) = delete;

 private:
  bool outer_;
};

// What a refusal names the blocks of an allocator: its tag's kWhat.
struct LedgerBlock {
  static constexpr const char* kWhat = "a buffer";
};

template <typename T, typename Tag = LedgerBlock>
struct LedgerAllocator {
  using value_type = T;
  LedgerAllocator() noexcept = default;
  template <typename U>
  LedgerAllocator(const LedgerAllocator<U, Tag>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(ledgerAllocate(n * sizeof(T), Tag::kWhat)); }
  void deallocate(T* block, std::size_t n) noexcept { ledgerDeallocate(block, n * sizeof(T)); }
  friend bool operator==(const LedgerAllocator&, const LedgerAllocator&) noexcept { return true; }
};

// Bytes whose large blocks the ledger counts: a host's frames, the PNG frames in flight.
struct FrameBlock {
  static constexpr const char* kWhat = "a frame's bytes";
};
using LedgerBytes = std::vector<std::uint8_t, LedgerAllocator<std::uint8_t, FrameBlock>>;

}  // namespace nuvrel
