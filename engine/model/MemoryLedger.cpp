#include "engine/model/MemoryLedger.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "engine/model/ProcessMemory.h"

// The process's ledger where the host exports it (the stand-in host links with
// --export-dynamic-symbol): every other copy of this code finds it by name and keeps its books
// there. A library's own copy stays local to it (the engine exports nothing but its entry points).
extern "C" {
__attribute__((visibility("default"))) nuvrel::MemoryLedger::State zelvoProcessMemoryLedger;
}

namespace nuvrel {

namespace {

// Reads a whole small file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The figure a file holds alone ("12345\n"); nothing for "max", a missing file or anything else.
std::optional<std::uint64_t> figureIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The figure of the line "<name> <figure>" of a stat file's text; 0 without one.
std::uint64_t statFigure(const std::string& stat, const std::string& name, std::size_t unit = 1) {
  std::size_t at = 0;
  while (at < stat.size()) {
    const std::size_t end = std::min(stat.find('\n', at), stat.size());
    if (stat.compare(at, name.size(), name) == 0 && at + name.size() < end &&
        (stat[at + name.size()] == ' ' || stat[at + name.size()] == ':')) {
      std::size_t digits = at + name.size() + 1;
      while (digits < end && (stat[digits] == ' ' || stat[digits] == '\t')) ++digits;
      std::uint64_t value = 0;
      std::from_chars(stat.data() + digits, stat.data() + end, value);
      return value * unit;
    }
    at = end + 1;
  }
  return 0;
}

// The tighter of two rooms: the one with less left; a room without a limit is no bound.
void keepTighter(MemoryRoom& tightest, MemoryRoom candidate) {
  if (candidate.limit == 0) return;
  if (tightest.limit == 0 || candidate.left() < tightest.left()) tightest = std::move(candidate);
}

MemoryRoom addressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  MemoryRoom room;
  room.limit = std::uint64_t(limit.rlim_cur);
  room.held = statFigure(fileText("/proc/self/status"), "VmSize", 1024);
  room.owner = "the process's address-space limit";
  return room;
}

// The groups above this process that had a limit when first asked: the process stays in its
// group, so each live check reads only theirs.
const std::vector<std::pair<std::filesystem::path, bool>>& limitedGroups() {
  static const std::vector<std::pair<std::filesystem::path, bool>> groups = [] {
    std::vector<std::pair<std::filesystem::path, bool>> found;
    forEachGroupUpwards(fileText("/proc/self/cgroup"), "/sys/fs/cgroup",
                        [&](const std::filesystem::path& folder, bool unified) {
                          if (groupRoomIn(folder, unified).limit != 0) found.emplace_back(folder, unified);
                        });
    return found;
  }();
  return groups;
}

// What the process's own groups allow now: the live check's reader.
MemoryRoom liveGroupRoom() {
  MemoryRoom tightest;
  for (const auto& [folder, unified] : limitedGroups()) keepTighter(tightest, groupRoomIn(folder, unified));
  return tightest;
}

MemoryLedger::State* sharedState() {
  auto* exported = static_cast<MemoryLedger::State*>(::dlsym(RTLD_DEFAULT, "zelvoProcessMemoryLedger"));
  if (exported && exported->layout == MemoryLedger::State::kLayout &&
      exported->size == sizeof(MemoryLedger::State))
    return exported;
  return &zelvoProcessMemoryLedger;
}

// Set while a LedgerGiversAside is held on this thread.
thread_local bool t_giversAside = false;

// Raises `peak` to `now` when it is lower.
void raise(std::atomic<std::uint64_t>& peak, std::uint64_t now) {
  std::uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < now && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

MemoryRoom groupRoomIn(const std::filesystem::path& folder, bool unified) {
  MemoryRoom room;
  if (unified) {
    room.limit = leastLimit(memoryLimitIn(folder / "memory.max"), memoryLimitIn(folder / "memory.high"), 0);
  } else {
    room.limit = memoryLimitIn(folder / "memory.limit_in_bytes");
  }
  if (room.limit == 0) return room;
  const std::optional<std::uint64_t> usage =
      figureIn(folder / (unified ? "memory.current" : "memory.usage_in_bytes"));
  const std::string stat = fileText(folder / "memory.stat");
  // The older controller's stat counts the group's own pages apart from its descendants' under
  // "total_"; the unified one's figures cover the descendants already.
  const std::string prefix = unified ? "" : "total_";
  const std::uint64_t file =
      statFigure(stat, prefix + "inactive_file") + statFigure(stat, prefix + "active_file");
  // Mapped pages are the program's code and what it maps: taking them back makes the process
  // read them again at once. Dirty ones and those being written out cannot go before the disk has
  // them.
  const std::uint64_t kept = statFigure(stat, prefix + (unified ? "file_mapped" : "mapped_file")) +
                             statFigure(stat, prefix + (unified ? "file_dirty" : "dirty")) +
                             statFigure(stat, prefix + (unified ? "file_writeback" : "writeback"));
  const std::uint64_t clean = file > kept ? file - kept : 0;
  // A group whose usage cannot be read holds, for all anyone can tell, its whole limit.
  const std::uint64_t used = usage.value_or(room.limit);
  room.held = used > clean ? used - clean : 0;
  room.owner = "the control group " + folder.string() + " (" +
               (unified ? "memory.max, memory.high" : "memory.limit_in_bytes") + ")";
  return room;
}

MemoryRoom groupMemoryRoom(const std::string& membership, const std::filesystem::path& root) {
  MemoryRoom tightest;
  forEachGroupUpwards(membership, root, [&](const std::filesystem::path& folder, bool unified) {
    keepTighter(tightest, groupRoomIn(folder, unified));
  });
  return tightest;
}

MemoryRoom machineRoomIn(const std::string& meminfo) {
  MemoryRoom room;
  room.limit = statFigure(meminfo, "MemTotal", 1024);
  const std::uint64_t available = statFigure(meminfo, "MemAvailable", 1024);
  room.held = room.limit > available ? room.limit - available : 0;
  room.owner = "the machine";
  return room;
}

MemoryRoom memoryRoomUnder(const std::filesystem::path& membershipFile,
                           const std::filesystem::path& groupRoot, const std::filesystem::path& meminfoFile) {
  MemoryRoom tightest = groupMemoryRoom(fileText(membershipFile), groupRoot);
  keepTighter(tightest, machineRoomIn(fileText(meminfoFile)));
  keepTighter(tightest, addressSpaceRoom());
  return tightest;
}

std::pair<std::filesystem::path, bool> boundingGroup() {
  std::pair<std::filesystem::path, bool> lowest;
  std::uint64_t least = 0;
  // Listed from the process's own group upwards: a limit as low as one below it wins.
  for (const auto& [folder, unified] : limitedGroups()) {
    const std::uint64_t limit = groupRoomIn(folder, unified).limit;
    if (limit != 0 && (least == 0 || limit <= least)) {
      least = limit;
      lowest = {folder, unified};
    }
  }
  return lowest;
}

MemoryRoom memoryRoom() {
  MemoryRoom tightest = liveGroupRoom();
  keepTighter(tightest, machineRoomIn(fileText("/proc/meminfo")));
  keepTighter(tightest, addressSpaceRoom());
  return tightest;
}

// ---- grants

MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept
    : ledger_(std::exchange(other.ledger_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept {
  if (this != &other) {
    release();
    ledger_ = std::exchange(other.ledger_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryGrant::release() {
  if (ledger_ && bytes_) ledger_->give(bytes_);
  ledger_ = nullptr;
  bytes_ = 0;
}

// ---- the ledger

MemoryLedger& MemoryLedger::process() {
  // Never destroyed: buffers held by other static objects give their bytes back during exit.
  static MemoryLedger* const ledger = [] {
    auto* made = new MemoryLedger(sharedState());
    MemoryRoom (*expected)() = nullptr;
    made->state_->reader.compare_exchange_strong(expected, &memoryRoom);
    return made;
  }();
  return *ledger;
}

void MemoryLedger::bind(const MemoryRoom& room, std::uint64_t reserve) {
  State& s = *state_;
  if (room.limit == 0) return unbind();
  GroupAccount* account = s.account.load();
  const std::uint64_t held = this->held();
  std::uint64_t kept = reserve;
  const std::uint64_t aside = s.aside.load();
  if (account) {
    // Every job's reserve is kept back beside this one's: each job's program may grow by its own.
    account->jobs[s.job.load()].reserve = reserve;
    std::uint64_t reserves = 0;
    for (const GroupAccount::Job& job : account->jobs)
      if (job.pid.load() != 0) reserves += job.reserve.load();
    account->reserves = reserves;
    account->aside = aside;
    account->outside = room.held > held ? room.held - held : 0;
    kept = reserves;
  }
  s.outside = room.held > held ? room.held - held : 0;
  s.outsidePeak = s.outside.load();
  s.reserve = reserve;
  const std::uint64_t left = room.left() > kept + aside ? room.left() - kept - aside : 0;
  s.live = room.owner != "the process's address-space limit";
  s.peak = held;
  const std::uint64_t bound = std::max<std::uint64_t>(held + left, 1);
  if (account) account->bound = bound;
  s.bound = bound;
}

void MemoryLedger::bindNow(std::uint64_t reserve) { bind(memoryRoom(), reserve); }

void MemoryLedger::rebind(const MemoryRoom& room, std::uint64_t reserve) {
  if (room.limit == 0 || !bounded()) return;
  const std::uint64_t peak = state_->peak.load();
  bind(room, reserve);
  state_->peak = peak;
}

void MemoryLedger::unbind() {
  state_->bound = 0;
  state_->live = false;
  state_->reserve = 0;
  state_->outside = 0;
}

void MemoryLedger::keepForOthers(std::uint64_t aside, std::uint64_t spare) {
  state_->aside = aside;
  state_->spare = spare;
}

std::uint64_t MemoryLedger::aside() const { return state_->aside.load(std::memory_order_relaxed); }

void MemoryLedger::join(GroupAccount* account, std::size_t job) {
  State& s = *state_;
  if (!account || job >= GroupAccount::kJobs) return;
  const std::uint64_t mine = s.held.load();
  account->jobs[job].held = mine;
  account->held.fetch_add(mine);
  s.job = job;
  s.account = account;
}

void MemoryLedger::leave() {
  State& s = *state_;
  GroupAccount* account = s.account.exchange(nullptr);
  if (!account) return;
  GroupAccount::Job& job = account->jobs[s.job.load()];
  account->held.fetch_sub(std::min(job.held.exchange(0), account->held.load()));
  account->reserves.fetch_sub(std::min(job.reserve.exchange(0), account->reserves.load()));
  job.started = 0;
  job.pid = 0;
  s.bound = 0;
  s.live = false;
}

GroupAccount* MemoryLedger::account() const { return state_->account.load(std::memory_order_relaxed); }

std::atomic<std::uint64_t>& MemoryLedger::heldCounter() const {
  GroupAccount* account = state_->account.load(std::memory_order_relaxed);
  return account ? account->held : state_->held;
}

std::uint64_t MemoryLedger::reserves() const {
  GroupAccount* account = state_->account.load(std::memory_order_relaxed);
  return account ? account->reserves.load(std::memory_order_relaxed)
                 : state_->reserve.load(std::memory_order_relaxed);
}

std::uint64_t MemoryLedger::outsideAtBind() const {
  GroupAccount* account = state_->account.load(std::memory_order_relaxed);
  return account ? account->outside.load(std::memory_order_relaxed)
                 : state_->outside.load(std::memory_order_relaxed);
}

// Counts `bytes` more for this process (and its place in the group's account) once the
// counter a request is checked against holds them.
void MemoryLedger::addHeld(std::uint64_t bytes) {
  State& s = *state_;
  here_.fetch_add(bytes, std::memory_order_relaxed);
  if (GroupAccount* account = s.account.load(std::memory_order_relaxed)) {
    s.held.fetch_add(bytes, std::memory_order_relaxed);
    account->jobs[s.job.load(std::memory_order_relaxed)].held.fetch_add(bytes, std::memory_order_relaxed);
  }
}

bool MemoryLedger::bounded() const { return bound() != 0; }
std::uint64_t MemoryLedger::bound() const {
  if (GroupAccount* account = state_->account.load(std::memory_order_relaxed))
    if (const std::uint64_t together = account->bound.load(std::memory_order_relaxed); together != 0)
      return state_->bound.load(std::memory_order_relaxed) != 0 ? together : 0;
  return state_->bound.load(std::memory_order_relaxed);
}
std::uint64_t MemoryLedger::reserve() const { return state_->reserve.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::heldOutside() const { return outsideAtBind(); }
std::uint64_t MemoryLedger::outsidePeak() const {
  return state_->outsidePeak.load(std::memory_order_relaxed);
}
std::uint64_t MemoryLedger::refusals() const { return state_->refusals.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::held() const { return heldCounter().load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::heldHere() const { return here_.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::heldByProcess() const { return state_->held.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::peak() const { return state_->peak.load(std::memory_order_relaxed); }
void MemoryLedger::resetPeak() { state_->peak = held(); }

std::uint64_t MemoryLedger::left() const {
  const std::uint64_t bound = this->bound(), held = this->held();
  if (bound == 0) return UINT64_MAX;
  return bound > held ? bound - held : 0;
}

void MemoryLedger::noteHeld(std::uint64_t now) { raise(state_->peak, now); }

std::string MemoryLedger::refusalText(const char* what, std::uint64_t bytes, std::uint64_t left,
                                      const std::string& of) {
  return std::string(what ? what : "a buffer") + " (" + memoryText(bytes) + ") is " + kLedgerRefusalMark +
         ": " + memoryText(left) + " left of " + of;
}

// Whether `bytes` more fit what the group holds now, the memory outside the ledger included, where
// the ledger held `before`: a reserve that the program's other memory has outgrown since the bind
// must not let a request through that the kernel would kill the process for.
bool MemoryLedger::fits(std::uint64_t bytes, std::uint64_t before, std::string* refusal, const char* what) {
  State& s = *state_;
  const RoomReader reader = s.reader.load(std::memory_order_relaxed);
  if (!s.live.load(std::memory_order_relaxed) || !reader) return true;
  const MemoryRoom room = reader();
  if (room.limit == 0) return true;
  // Of the reserve, what the program's other memory has not taken yet is still kept back, and
  // never less than a sixteenth of it: what that memory may take between two requests.
  const std::uint64_t outside = room.held > before ? room.held - before : 0;
  raise(s.outsidePeak, outside);
  const std::uint64_t atBind = outsideAtBind();
  const std::uint64_t grown = outside > atBind ? outside - atBind : 0;
  const std::uint64_t reserve = reserves();
  // What is kept aside for the group's other processes stays theirs whatever has grown.
  const std::uint64_t kept =
      std::max(reserve > grown ? reserve - grown : 0, reserve / 16) + s.aside.load(std::memory_order_relaxed);
  if (room.left() < reserve + bytes && !s.nearBoundSaid.exchange(true))
    if (const Giver note = s.nearBound.load()) note();
  if (bytes + kept <= room.left()) return true;
  if (refusal)
    *refusal = refusalText(
        what, bytes, room.left() > kept ? room.left() - kept : 0,
        room.owner + ", which holds " + memoryText(room.held) + " of its " + memoryText(room.limit) + " now");
  return false;
}

bool MemoryLedger::take(std::uint64_t bytes, const char* what, std::string* refusal) {
  State& s = *state_;
  std::string why;
  std::atomic<std::uint64_t>& counter = heldCounter();
  for (int round = 0; round < 2; ++round) {
    // A second try once the givers have freed the idle memory they hold under the ledger.
    if (round == 1 && t_giversAside) break;
    if (round == 1) askGivers();
    const std::uint64_t bound = this->bound();
    // A request that may go without leaves the room's other processes more than their share.
    const std::uint64_t spare = t_giversAside && bound != 0 ? s.spare.load(std::memory_order_relaxed) : 0;
    const std::uint64_t most = bound > spare ? bound - spare : (bound == 0 ? 0 : 1);
    std::uint64_t held = counter.load(std::memory_order_relaxed);
    bool within = true;
    do {
      if (bound != 0 && held + bytes > most) {
        within = false;
        break;
      }
    } while (!counter.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    if (!within) {
      why = refusalText(what, bytes, most > held ? most - held : 0,
                        "the " + memoryText(most) + " its buffers may hold");
      continue;
    }
    // Checked once the bytes are held, so that two requests at once (of this process or of
    // another job of the group) see each other.
    if (bound == 0 || fits(bytes, held, &why, what)) {
      addHeld(bytes);
      noteHeld(held + bytes);
      return true;
    }
    counter.fetch_sub(bytes, std::memory_order_relaxed);
  }
  // A request made aside from the givers is one that may go without; it is no refusal of work.
  if (!t_giversAside) s.refusals.fetch_add(1, std::memory_order_relaxed);
  if (refusal) *refusal = why;
  return false;
}

void MemoryLedger::force(std::uint64_t bytes) {
  const std::uint64_t now = heldCounter().fetch_add(bytes, std::memory_order_relaxed) + bytes;
  addHeld(bytes);
  noteHeld(now);
}

void MemoryLedger::give(std::uint64_t bytes) {
  State& s = *state_;
  here_.fetch_sub(bytes, std::memory_order_relaxed);
  GroupAccount* account = s.account.load(std::memory_order_relaxed);
  if (!account) {
    s.held.fetch_sub(bytes, std::memory_order_relaxed);
    return;
  }
  s.held.fetch_sub(bytes, std::memory_order_relaxed);
  account->jobs[s.job.load(std::memory_order_relaxed)].held.fetch_sub(bytes, std::memory_order_relaxed);
  account->held.fetch_sub(bytes, std::memory_order_relaxed);
}

std::optional<MemoryGrant> MemoryLedger::reserve(std::uint64_t bytes, const char* what,
                                                 std::string* refusal) {
  if (bytes == 0) return MemoryGrant();
  if (!take(bytes, what, refusal)) return std::nullopt;
  return MemoryGrant(this, bytes);
}

MemoryGrant MemoryLedger::reserveOrThrow(std::uint64_t bytes, const char* what) {
  std::string refusal;
  std::optional<MemoryGrant> grant = reserve(bytes, what, &refusal);
  if (!grant) throw MemoryRefused(refusal);
  return std::move(*grant);
}

bool MemoryLedger::addGiver(Giver giver) {
  for (std::atomic<Giver>& slot : state_->givers) {
    Giver expected = nullptr;
    if (slot.load() == giver || slot.compare_exchange_strong(expected, giver)) return true;
  }
  return false;
}

void MemoryLedger::askGivers() {
  for (std::atomic<Giver>& slot : state_->givers)
    if (const Giver giver = slot.load()) giver();
}

void MemoryLedger::setRoomReader(RoomReader reader) { state_->reader = reader; }

void MemoryLedger::setNearBoundNote(Giver note) {
  Giver expected = nullptr;
  state_->nearBound.compare_exchange_strong(expected, note);
}

LedgerGiversAside::LedgerGiversAside() : outer_(t_giversAside) { t_giversAside = true; }
LedgerGiversAside::~LedgerGiversAside() { t_giversAside = outer_; }

// ---- the allocator

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A large block's pages are mapped for it alone, on a huge-page boundary, and unmapped when it
// goes: bytes given back to the ledger are then bytes the process no longer holds. The heap would
// keep a freed block's pages for its next use, where neither the ledger nor the kernel's count
// of the group would see them go.
std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* mapBlock(std::size_t bytes) {
  const std::size_t size = mappedSize(bytes);
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (begin + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  if (aligned > begin) ::munmap(mapped, aligned - begin);
  const std::uintptr_t end = begin + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* ledgerAllocate(std::size_t bytes, const char* what) {
  if (bytes < kLedgerBlock) return ::operator new(bytes);
  MemoryLedger& ledger = MemoryLedger::process();
  std::string refusal;
  if (!ledger.take(bytes, what, &refusal)) throw MemoryRefused(refusal);
  void* block = mapBlock(bytes);
  if (!block) {
    ledger.give(bytes);
    throw std::bad_alloc();
  }
  return block;
}

void ledgerDeallocate(void* block, std::size_t bytes) noexcept {
  if (bytes < kLedgerBlock) return ::operator delete(block);
  ::munmap(block, mappedSize(bytes));
  MemoryLedger::process().give(bytes);
}

}  // namespace nuvrel
