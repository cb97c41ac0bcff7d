#pragma once

// The stand-in host's account of a job within the process's memory ledger (engine/model/
// MemoryLedger.h), which its frames, its PNG frames and encoders and Zelvo's pictures all take their
// bytes from. When the job starts the ledger is bound by what the memory the process runs under
// still allows (the lowest control-group limit above it less what that group holds, siblings'
// memory included; the machine's available memory; its address-space limit) less a reserve for the
// program's memory outside the ledger. A job is then:
// - refused before any picture is made where its least (the output picture, a frame of each clip as
//   the host holds it and as Zelvo reads it, one PNG frame with its encoder) passes that bound,
//   saying what it needs;
// - run with every large buffer asked of the ledger, the render's pictures within what it leaves;
// - once the first frame has run, bound anew with a reserve measured from what the program's other
//   memory grew by during that frame.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvhost {

struct HostPictures {
  // One host picture: the output's, or a clip frame's.
  std::uint64_t frameBytes = 0;
  std::size_t clips = 1;
  // One frame as the PNG writers take it (8-bit RGBA); 0 for a job that writes no files.
  std::uint64_t pngBytes = 0;
  // One source frame as Zelvo's render reads it (full-float RGBA).
  std::uint64_t renderBytes = 0;
  // The working memory of one PNG encoder beside its frame (libpng's rows, zlib's state and the
  // bytes it holds before they reach the file); 0 for a job that writes no files.
  std::uint64_t encoderBytes = 0;
};

// The memory the process holds now and at most so far, as the system tells it (VmRSS and VmHWM
// of /proc/self/status); 0 where it tells nothing.
struct ResidentMemory {
  std::uint64_t now = 0;
  std::uint64_t peak = 0;
};
ResidentMemory residentMemory();
// The same read from the text of a status file.
ResidentMemory residentMemoryIn(const std::string& status);
// Starts the peak over from what the process holds now (by /proc/self/clear_refs), so that a
// benchmark's next scene is measured apart from the one before; false where the system refuses.
bool resetPeakResident();

// The working memory of one PNG encoder of frames `width` pixels wide beside the frame it
// encodes: libpng's rows (the row, the one above and the filtered one), zlib's state, and the
// megabyte of the file it gathers before writing it out (it never holds the whole file).
std::uint64_t pngEncoderBytes(int width);

// The one account the job's large buffers are planned in.
class HostMemory {
 public:
  // `usable` bytes the process may use (0: not known, no bound), of which `held` are held already
  // when the job starts (by the whole group: this program's code, libraries and heap, other
  // processes of the group; and the reserve) and `besides` by another process the group's count
  // leaves out.
  // `reserve` bytes are kept back for the program's memory outside the ledger, and `aside` for the
  // group's other processes (the other jobs' reserves among them).
  HostMemory(std::uint64_t usable, std::uint64_t held, std::uint64_t besides = 0, std::uint64_t reserve = 0,
             std::uint64_t aside = 0);
  // The account for this process now, binding the process's ledger to it (and the ledger of every
  // job of its memory group, where it keeps their account): the lowest limit above the process
  // less what its group holds now, kStartReserve and roomForOthers.
  static HostMemory now(std::uint64_t besides = 0);

  // What a job leaves free in a group of `limit` bytes for the group's other processes, whatever
  // it renders: a job starting beside it (which takes some 20 MB before it can see the group's
  // account) and a process that grows by that much between two of the job's frames; an eighth of
  // the limit, at least 64 MiB. And
  // what its buffers that may go without (frames in flight beyond the one being written, frames
  // made ahead) leave free besides: a quarter of the limit, so that a process beside it that
  // grows finds that room free, and the job gives back what it had there between frames.
  static std::uint64_t roomForOthers(std::uint64_t limit);
  static std::uint64_t spareForOthers(std::uint64_t limit);

  // Why this process cannot start in its memory group: the group has less room left than a job
  // takes before it binds its ledger (the program, the engine, the host's first buffers), the
  // other jobs of the group holding the rest; empty when it can, or without a group.
  static std::string startRefusal();
  // The room a job takes before it binds its ledger, as measured in a control group (about 20 MB,
  // the libraries' pages counted where they were first read), with room for the engine's start.
  static constexpr std::uint64_t kStartRoom = std::uint64_t(48) << 20;

  // Set in the environment of a benchmark's second process: its first process holds the group's
  // account, and it runs while the first waits for it.
  static constexpr const char* kHeldBesideVariable = "ZELVO_HOST_HELD_BESIDE";
  static bool runsBesideItsFirstProcess();

  bool bounded() const { return usable_ != 0; }
  std::uint64_t usable() const { return usable_; }
  std::uint64_t held() const { return held_ + besides_; }
  std::uint64_t reserve() const { return reserve_; }
  std::uint64_t aside() const { return aside_; }
  // What the job may take: the usable memory less what was held at its start, the reserve and what
  // is left to the group's other processes.
  std::uint64_t bound() const {
    const std::uint64_t kept = held() + reserve_ + aside_;
    return usable_ > kept ? usable_ - kept : 0;
  }

  // What the host itself holds of a job of these pictures with `inFlight` PNG frames: the output,
  // a frame of each clip, and the PNG frames with their encoders.
  static std::uint64_t hostOwn(const HostPictures& pictures, std::size_t inFlight);
  // The least a job of these pictures holds at once beside what the process held at its start:
  // the host's own with one PNG frame, and each clip's frame as Zelvo reads it.
  static std::uint64_t least(const HostPictures& pictures);
  // Why a job of these pictures (`what`, such as "7680x4320 float frames") cannot run; empty when
  // it can, or without a bound.
  std::string beyond(const std::string& what, const HostPictures& pictures) const;

  // Once the job's first frame has run: binds the ledger anew to what the group allows now, with a
  // reserve measured from what the program's memory outside the ledger grew by during that frame,
  // and lets the next job of the group start.
  void remeasure() const;

  // Frames a benchmark keeps of each clip, `now` of them already held: those and as many more of
  // a frame of every clip as `room` holds, at least one and at most `wanted`.
  static std::size_t framesKept(const HostPictures& pictures, std::size_t now, std::uint64_t room,
                                std::size_t wanted);

  // The reserve for the program's memory outside the ledger until the first frame has measured it
  // (the engine's working memory, threads and libraries its first render brings in: about 40 MB
  // measured at 8K in a control group), and the least it is measured at.
  static constexpr std::uint64_t kStartReserve = std::uint64_t(128) << 20;
  static constexpr std::uint64_t kLeastReserve = std::uint64_t(32) << 20;

 private:
  std::uint64_t usable_;
  std::uint64_t held_;
  std::uint64_t besides_;
  std::uint64_t reserve_;
  std::uint64_t aside_;
};

}  // namespace zelvhost
