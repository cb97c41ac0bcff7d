#include "tools/zelvo-host/HostMemory.h"

#include <algorithm>

#include "engine/model/ProcessMemory.h"

namespace zelvhost {

namespace {

std::uint64_t eighth(std::uint64_t usable) { return usable / 8; }
std::uint64_t quarter(std::uint64_t usable) { return usable / 4; }

// How many of `each` fit in `room` (when it is over `taken`), at least one and at most `most`.
std::size_t fitting(std::uint64_t room, std::uint64_t taken, std::uint64_t each, std::size_t most) {
  if (each == 0) return most;
  const std::uint64_t fit = room > taken ? (room - taken) / each : 0;
  return std::size_t(std::clamp<std::uint64_t>(fit, 1, std::max<std::size_t>(most, 1)));
}

}  // namespace

std::size_t pngFramesInFlight(const HostPictures& pictures, std::uint64_t usable, std::size_t most) {
  if (usable == 0) return std::max<std::size_t>(most, 1);
  return fitting(quarter(usable), pictures.frameBytes, pictures.pngBytes, most);
}

std::size_t benchFramesKept(const HostPictures& pictures, std::uint64_t usable, std::size_t wanted) {
  if (usable == 0) return std::max<std::size_t>(wanted, 1);
  return fitting(quarter(usable), pictures.frameBytes,
                 pictures.frameBytes * std::max<std::size_t>(pictures.clips, 1), wanted);
}

std::uint64_t leastHostMemory(const HostPictures& pictures, std::uint64_t usable) {
  return pictures.frameBytes + pictures.clips * (pictures.frameBytes + pictures.renderBytes) +
         pictures.pngBytes + eighth(usable);
}

std::string beyondProcessMemory(const std::string& what, const HostPictures& pictures, std::uint64_t usable) {
  const std::uint64_t least = leastHostMemory(pictures, usable);
  if (usable == 0 || least <= usable) return {};
  const std::string each = pictures.clips == 1 ? "the clip's frame" : "each clip's frame";
  return what + " need at least " + nuvrel::memoryText(least) + " at once (the output, " + each +
         " as zelvo-host holds it and as Zelvo reads it" +
         (pictures.pngBytes ? ", a frame being written" : ",") + " and the program itself), more than the " +
         nuvrel::memoryText(usable) + " this process may use: " + nuvrel::memoryText(least - usable) +
         " short";
}

}  // namespace zelvhost
