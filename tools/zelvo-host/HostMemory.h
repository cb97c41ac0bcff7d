#pragma once

// What the stand-in host holds beside Zelvo's render, counted as it is held, within the one bound
// of the memory the process may use (nuvrel::usableMemory: the machine's, or its address-space or
// control-group limit) less what the process already holds when the job starts, read from the
// system. A job is planned in steps:
// - before any picture is made, its least: the output picture, a frame of each clip as the host
//   holds it and as Zelvo reads it, one PNG frame with its encoder's buffers. A job whose least
//   passes the bound is refused, saying what it needs;
// - the PNG frames in flight that fit beside the least, and Zelvo's render told the rest
//   (nuvrel::hostRenderMemory), so that its pictures and its pool keep within what the host's
//   own leave, not within a share of the limit;
// - once the first frame has been written, the room the process shows (its bound less its peak
//   resident memory, which holds what the plan could not count: the program's own working
//   memory) bounds the frames in flight from then on, and the frames a benchmark keeps.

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
  // when the job starts (the program's code, libraries and heap) and `besides` by another process
  // of the same job in the same control group.
  HostMemory(std::uint64_t usable, std::uint64_t held, std::uint64_t besides = 0);
  // The account for this process now: usableMemory() less its resident memory and `besides`.
  static HostMemory now(std::uint64_t besides = 0);

  bool bounded() const { return usable_ != 0; }
  std::uint64_t usable() const { return usable_; }
  std::uint64_t held() const { return held_ + besides_; }
  // What the job may take: the usable memory less what was held at its start.
  std::uint64_t bound() const { return usable_ > held() ? usable_ - held() : 0; }

  // What the host itself holds of a job of these pictures with `inFlight` PNG frames: the output,
  // a frame of each clip, and the PNG frames with their encoders.
  static std::uint64_t hostOwn(const HostPictures& pictures, std::size_t inFlight);
  // The least a job of these pictures holds at once beside what the process held at its start:
  // the host's own with one PNG frame, and each clip's frame as Zelvo reads it.
  static std::uint64_t least(const HostPictures& pictures);
  // PNG frames in flight at once: one, and as many more (at most `most` in all) as the bound holds
  // beside the least; `most` without a bound.
  std::size_t plannedFrames(const HostPictures& pictures, std::size_t most) const;
  // What is left to Zelvo's render (hostRenderMemory) beside the host's own with `inFlight` PNG
  // frames; 0 without a bound.
  std::uint64_t renderMemory(const HostPictures& pictures, std::size_t inFlight) const;
  // Why a job of these pictures (`what`, such as "7680x4320 float frames") cannot run; empty when
  // it can, or without a bound.
  std::string beyond(const std::string& what, const HostPictures& pictures) const;

  // Once the job's first frame has run: binds the ledger anew to what the group allows now, with a
  // reserve measured from what the program's memory outside the ledger grew by during that frame.
  void remeasure() const;

  // What is left where the process has held at most `peakResident` bytes (its resident memory
  // includes what it held at the start), less kSlack; 0 when nothing is, and `unbounded` without
  // a bound.
  std::uint64_t roomAfter(std::uint64_t peakResident, std::uint64_t unbounded) const;

  // PNG frames in flight that `room` holds beside one already held, at most `most`: once the first
  // frame has shown what the job really holds, a plan that counted too little of the program's
  // own working memory gives way to it.
  static std::size_t framesThatFit(const HostPictures& pictures, std::uint64_t room, std::size_t most);
  // Frames a benchmark keeps of each clip, `now` of them already held: those and as many more of
  // a frame of every clip as `room` holds, at least one and at most `wanted`.
  static std::size_t framesKept(const HostPictures& pictures, std::size_t now, std::uint64_t room,
                                std::size_t wanted);

  // Left aside by roomAfter: what the allocator keeps of freed blocks and the pages the kernel
  // counts to the process beside its resident memory (its page tables, the files it writes).
  static constexpr std::uint64_t kSlack = std::uint64_t(64) << 20;
  static constexpr std::uint64_t kStartReserve = std::uint64_t(128) << 20;
  static constexpr std::uint64_t kLeastReserve = std::uint64_t(32) << 20;

 private:
  std::uint64_t usable_;
  std::uint64_t held_;
  std::uint64_t besides_;
};

}  // namespace zelvhost
