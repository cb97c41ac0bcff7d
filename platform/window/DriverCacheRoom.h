#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The GL driver (Mesa) keeps a cache of compiled shaders on the disk. It maps an index file of its
// own there and writes into the mapping at the first draw; on a disk with no room left that write
// does not fail, it ends the process (SIGBUS). So a window's context is made without the cache when
// the cache's disk has too little room for it.
namespace nuvrel::window {

// What the driver's cache needs free on its disk: the index it maps (1.25 MB) and a few shaders.
constexpr std::uintmax_t kDriverCacheRoom = std::uintmax_t(32) << 20;

// The folder the driver keeps its cache in, found as the driver finds it: the folder its variables
// name, else the user's cache folder ($XDG_CACHE_HOME, else ~/.cache of the user's home), each
// with the driver's "mesa_shader_cache" in it. Empty when the cache is turned off or no folder is
// known.
std::filesystem::path driverShaderCacheFolder();

// Why the driver's cache was turned off: its folder and the room on that folder's disk. The
// folder is as the variables and the user database gave it, any bytes at all: whoever shows it
// to the user escapes it.
struct DriverCacheShortage {
  std::filesystem::path folder;
  std::uintmax_t freeBytes = 0;
  std::uintmax_t neededBytes = kDriverCacheRoom;
};

// Turns the driver's cache off for this process when the disk of its folder (the nearest folder
// of that path that exists) has less than kDriverCacheRoom free, before a context is made: the
// driver reads its variables then. Why, when it did; none when the cache is left as it is.
std::optional<DriverCacheShortage> keepDriverCacheOffAFullDisk();

}  // namespace nuvrel::window
