#pragma once

// What the stand-in host holds beside Zelvo's render, planned within the one bound of the memory
// the process may use (nuvrel::usableMemory: the machine's, or its address-space or control-group
// limit). Zelvo's render budget is half of it. Of the other half the clips' frames take an eighth
// of the whole (clipBuffers), the program itself (its code, libraries and heap) an eighth, and the
// output picture with the PNG frames in flight, or the frames a benchmark keeps, the quarter left.
// At 7680x4320 in float a host picture alone takes that quarter in a 2 GiB control group: the
// host then writes one frame at a time. A job whose least (below) passes the bound is refused
// before it holds anything, saying what it needs.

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
};

// PNG frames in flight at once (queued, being written, or being filled with the next), where the
// process may use `usable` bytes (0: not known): what the quarter holds beside the output, at
// least one and at most `most`.
std::size_t pngFramesInFlight(const HostPictures& pictures, std::uint64_t usable, std::size_t most);

// Frames a benchmark keeps of each clip at once, at least one and at most `wanted`: it writes no
// files, so its kept frames take the quarter beside the output. The clips' eighth is left to what
// the scenes timed before keep of their own (the engine's sessions and pools).
std::size_t benchFramesKept(const HostPictures& pictures, std::uint64_t usable, std::size_t wanted);

// The least a job of these pictures holds at once: the output, a frame of each clip as the host
// holds it and as Zelvo reads it, one PNG frame, and the program's eighth of `usable`.
std::uint64_t leastHostMemory(const HostPictures& pictures, std::uint64_t usable);

// Why a job of these pictures (`what`, such as "7680x4320 float frames") cannot run where the
// process may use `usable` bytes; empty when it can, or when `usable` is 0.
std::string beyondProcessMemory(const std::string& what, const HostPictures& pictures, std::uint64_t usable);

}  // namespace zelvhost
