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
  const std::uint64_t held = s.held.load();
  s.outside = room.held > held ? room.held - held : 0;
  s.outsidePeak = s.outside.load();
  s.reserve = reserve;
  const std::uint64_t left = room.left() > reserve ? room.left() - reserve : 0;
  s.live = room.owner != "the process's address-space limit";
  s.peak = held;
  s.bound = std::max<std::uint64_t>(held + left, 1);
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

bool MemoryLedger::bounded() const { return state_->bound.load(std::memory_order_relaxed) != 0; }
std::uint64_t MemoryLedger::bound() const { return state_->bound.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::reserve() const { return state_->reserve.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::heldOutside() const { return state_->outside.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::outsidePeak() const {
  return state_->outsidePeak.load(std::memory_order_relaxed);
}
std::uint64_t MemoryLedger::refusals() const { return state_->refusals.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::held() const { return state_->held.load(std::memory_order_relaxed); }
std::uint64_t MemoryLedger::heldHere() const { return here_.load(std::memory_order_relaxed); }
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
  const std::uint64_t grown = outside > s.outside ? outside - s.outside : 0;
  const std::uint64_t reserve = s.reserve.load(std::memory_order_relaxed);
  const std::uint64_t kept = std::max(reserve > grown ? reserve - grown : 0, reserve / 16);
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
  for (int round = 0; round < 2; ++round) {
    // A second try once the givers have freed the idle memory they hold under the ledger.
    if (round == 1 && t_giversAside) break;
    if (round == 1)
      for (std::atomic<Giver>& slot : s.givers)
        if (const Giver giver = slot.load()) giver();
    const std::uint64_t bound = s.bound.load(std::memory_order_relaxed);
    std::uint64_t held = s.held.load(std::memory_order_relaxed);
    bool within = true;
    do {
      if (bound != 0 && held + bytes > bound) {
        within = false;
        break;
      }
    } while (!s.held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    if (!within) {
      why = refusalText(what, bytes, bound > held ? bound - held : 0,
                        "the " + memoryText(bound) + " its buffers may hold");
      continue;
    }
    // Checked once the bytes are held, so that two requests at once see each other.
    if (bound == 0 || fits(bytes, held, &why, what)) {
      here_.fetch_add(bytes, std::memory_order_relaxed);
      noteHeld(held + bytes);
      return true;
    }
    s.held.fetch_sub(bytes, std::memory_order_relaxed);
  }
  // A request made aside from the givers is one that may go without; it is no refusal of work.
  if (!t_giversAside) s.refusals.fetch_add(1, std::memory_order_relaxed);
  if (refusal) *refusal = why;
  return false;
}

void MemoryLedger::force(std::uint64_t bytes) {
  const std::uint64_t now = state_->held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  here_.fetch_add(bytes, std::memory_order_relaxed);
  noteHeld(now);
}

void MemoryLedger::give(std::uint64_t bytes) {
  state_->held.fetch_sub(bytes, std::memory_order_relaxed);
  here_.fetch_sub(bytes, std::memory_order_relaxed);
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
