/*
 * Plans a job's memory against the limit the process runs under. HostMemory::now reads the room
 * left, binds the process's ledger to it and returns a snapshot of the figures, against which
 * beyond weighs a job's least need. After the first frame remeasure binds the ledger again with a
 * measured reserve and unlocks the group's account; the snapshot itself keeps its starting
 * figures. startRefusal comes before all this and needs no bound ledger.
 */
#include "tools/zelvo-host/HostMemory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/model/MemoryLedger.h"
#include "engine/model/ProcessMemory.h"
#include "tools/zelvo-host/GroupAccountFile.h"

namespace zelvhost {

namespace {

// The figure of a "Name:   1234 kB" line of a status file, in bytes; 0 when there is none.
std::uint64_t statusFigure(const std::string& status, const std::string& name) {
  // "VmRSS:   2048 kB" read for "VmRSS" gives 2097152.
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the match, so a longer name that begins the same way is not taken.
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t figure = 0;
    std::string unit;
    if (!(fields >> figure)) return 0;
    fields >> unit;
    return unit == "kB" ? figure * 1024 : figure;
  }
  return 0;
}

// How many of `each` fit in `room`, at most `most`.
std::size_t fitting(std::uint64_t room, std::uint64_t each, std::size_t most) {
  // Pictures of no size all fit, and the division below is spared a zero.
  if (each == 0) return most;
  // The smaller value is chosen in 64 bits before narrowing, so a huge quotient cannot be cut
  // short.
  return std::size_t(std::min<std::uint64_t>(room / each, most));
}

}  // namespace

ResidentMemory residentMemoryIn(const std::string& status) {
  ResidentMemory memory;
  memory.now = statusFigure(status, "VmRSS");
  // Keeps the peak from falling below the present figure, also where the status text has no VmHWM
  // line.
  memory.peak = std::max(statusFigure(status, "VmHWM"), memory.now);
  return memory;
}

ResidentMemory residentMemory() {
  std::ifstream in("/proc/self/status");
  std::stringstream status;
  status << in.rdbuf();
  return residentMemoryIn(status.str());
}

bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  // Writing 5 is how Linux is asked to reset the peak resident size.
  out << "5\n";
  // Flushed here so that a refused write shows in the stream's state before it is returned.
  out.flush();
  return bool(out);
}

std::uint64_t pngEncoderBytes(int width) {
  // Four bytes a pixel and one for the row's filter type: 7680 pixels take 30721 bytes. A negative
  // width counts as 0.
  const std::uint64_t row = std::uint64_t(std::max(width, 0)) * 4 + 1;
  // deflate's window and hash tables at the level the frames are written with, and its pending
  // output.
  constexpr std::uint64_t kZlib = std::uint64_t(384) << 10;
  // The encoded bytes gathered before they are written to the file.
  constexpr std::uint64_t kChunk = std::uint64_t(1) << 20;
  // For 7680 pixels: 3 * 30721 + 393216 + 1048576 = 1533955 bytes.
  return 3 * row + kZlib + kChunk;
}

HostMemory::HostMemory(std::uint64_t usable, std::uint64_t held, std::uint64_t besides, std::uint64_t reserve,
                       std::uint64_t aside)
    : usable_(usable), held_(held), besides_(besides), reserve_(reserve), aside_(aside) {}

std::uint64_t HostMemory::roomForOthers(std::uint64_t limit) {
  // The floor decides below 512 MiB: a limit of 256 MiB leaves 64 MiB rather than 32, one of 4 GiB
  // leaves 512 MiB.
  return std::max<std::uint64_t>(limit / 8, std::uint64_t(64) << 20);
}

std::uint64_t HostMemory::spareForOthers(std::uint64_t limit) { return limit / 4; }

// Only the variable's presence counts, so one set to nothing also answers true.
bool HostMemory::runsBesideItsFirstProcess() { return std::getenv(kHeldBesideVariable) != nullptr; }

namespace {

// "pid 123", "pids 123 and 456": the group's other jobs, for a sentence.
std::string jobsText(const std::vector<pid_t>& pids) {
  // Three ids read "pids 1, 2 and 3". The caller leaves the clause out when there are none.
  std::string text = pids.size() == 1 ? "pid " : "pids ";
  for (std::size_t i = 0; i < pids.size(); ++i)
    text += (i == 0 ? "" : i + 1 == pids.size() ? " and " : ", ") + std::to_string(pids[i]);
  return text;
}

}  // namespace

std::string HostMemory::startRefusal() {
  const nuvrel::MemoryRoom room = nuvrel::memoryRoom();
  // A limit of 0 means no bound is known, so nothing is refused; with a limit, 40 MiB left is
  // under the 48 MiB needed and is.
  if (room.limit == 0 || room.left() >= kStartRoom) return {};
  const GroupAccountFile* account = processGroupAccount();
  const std::vector<pid_t> others = account ? account->others() : std::vector<pid_t>{};
  return room.owner + " has " + nuvrel::memoryText(room.left()) + " left of its " +
         nuvrel::memoryText(room.limit) + ", less than the " + nuvrel::memoryText(kStartRoom) +
         " zelvo-host takes to start" +
         (others.empty() ? std::string()
                         : "; the group's other Zelvo jobs (" + jobsText(others) + ") hold most of it") +
         ": nothing was started";
}

HostMemory HostMemory::now(std::uint64_t besides) {
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  const nuvrel::MemoryRoom room = nuvrel::memoryRoom();
  // Only a control group is shared with processes that count on the same limit: the machine's
  // available memory is what the others leave already, and an address-space limit is the
  // process's own.
  const bool shared = room.owner.rfind("the control group ", 0) == 0;
  ledger.keepForOthers(shared ? roomForOthers(room.limit) : 0, shared ? spareForOthers(room.limit) : 0);
  ledger.bind(room, kStartReserve + besides);
  // The other jobs of the group keep their reserves back beside this one's.
  const nuvrel::GroupAccount* account = ledger.account();
  // Read after the bind and less this job's own part: a total of 288 MiB with `besides` 0 leaves
  // 160 MiB for the other jobs. Without an account the difference is 0.
  const std::uint64_t reserves = account ? account->reserves.load() : kStartReserve + besides;
  const std::uint64_t others = reserves > kStartReserve + besides ? reserves - kStartReserve - besides : 0;
  return HostMemory(room.limit, room.held, besides, kStartReserve, ledger.aside() + others);
}

void HostMemory::remeasure() const {
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  if (bounded() && ledger.bounded()) {
    const nuvrel::MemoryRoom room = nuvrel::memoryRoom();
    // The group's count and the ledger's are read apart, so the difference stops at 0 instead of
    // wrapping.
    const std::uint64_t outsideNow = room.held > ledger.held() ? room.held - ledger.held() : 0;
    // The peak counts too, because memory taken during the frame may have been given back by now.
    const std::uint64_t seen = std::max(outsideNow, ledger.outsidePeak());
    const std::uint64_t grown = seen > ledger.heldOutside() ? seen - ledger.heldOutside() : 0;
    // Growth of 40 MiB becomes the reserve as it is; growth of 10 MiB is raised to kLeastReserve,
    // 32 MiB.
    ledger.rebind(room, std::max(kLeastReserve, grown) + besides_);
  }
  // Stands outside the check above: a job without a bound must also let the next one start.
  if (GroupAccountFile* account = processGroupAccount()) account->unlock();
}

std::uint64_t HostMemory::hostOwn(const HostPictures& pictures, std::size_t inFlight) {
  // Two clips and three frames in flight make three host pictures and three PNG frames, each with
  // its encoder.
  return pictures.frameBytes * (1 + pictures.clips) + inFlight * (pictures.pngBytes + pictures.encoderBytes);
}

std::uint64_t HostMemory::least(const HostPictures& pictures) {
  return hostOwn(pictures, 1) + pictures.clips * pictures.renderBytes;
}

std::string HostMemory::beyond(const std::string& what, const HostPictures& pictures) const {
  if (!bounded()) return {};
  // Held bytes, reserve and share of others are added to the need, so it is compared with all of
  // usable_, not with bound(). An exact fit is allowed.
  const std::uint64_t need = least(pictures) + held() + reserve_ + aside_;
  if (need <= usable_) return {};
  const std::string each = pictures.clips == 1 ? "the clip's frame" : "each clip's frame";
  const std::string program =
      besides_ ? " the program and the job's other process already hold" : " the program already holds";
  return what + " need at least " + nuvrel::memoryText(need) + " at once (the output, " + each +
         " as zelvo-host holds it and as Zelvo reads it, " +
         (pictures.pngBytes ? "a frame being written, " : "") + "and the " + nuvrel::memoryText(held()) +
         program +
         (reserve_ ? " with the " + nuvrel::memoryText(reserve_) + " kept for its working memory" : "") +
         (aside_ ? " and the " + nuvrel::memoryText(aside_) + " left to the memory group's other processes"
                 : "") +
         "), more than the " + nuvrel::memoryText(usable_) +
         " this process may use: " + nuvrel::memoryText(need - usable_) + " short";
}

std::size_t HostMemory::framesKept(const HostPictures& pictures, std::size_t now, std::uint64_t room,
                                   std::size_t wanted) {
  // Raised to 1 first, because the clamp below needs an upper end no lower than its lower one.
  wanted = std::max<std::size_t>(wanted, 1);
  now = std::clamp<std::size_t>(now, 1, wanted);
  // A further frame is paid for in every clip at once: with 1 held, 10 wanted, two clips of 100 MB
  // frames and 500 MB of room, 500 / 200 adds 2 and 3 are kept.
  return now + fitting(room, pictures.frameBytes * std::max<std::size_t>(pictures.clips, 1), wanted - now);
}

}  // namespace zelvhost
