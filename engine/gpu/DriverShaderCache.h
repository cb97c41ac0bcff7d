#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace nuvrel::gpu {

// Gives the OpenGL driver (Mesa) of the editor's window the same checked folder as the compiled
// kernels, before any window is made. Left to itself the driver makes and writes
// $XDG_CACHE_HOME/mesa_shader_cache or $HOME/.cache/mesa_shader_cache, following whatever links it
// meets, and loads what it later finds there. `kernelFolder` is the folder chosen for the kernels
// and `kept` whether it outlasts the process: the driver's cache then goes into its
// "mesa_shader_cache", made here as the kernels' folders are; a folder that is not kept, or that
// does not pass the support folder's trust check, turns the driver's cache off. A folder the user
// chose for the driver stays when it passes that check. It sets the environment, so it is called
// where the kernel cache is chosen, before any thread starts.
void chooseDriverShaderCache(const std::filesystem::path& kernelFolder, bool kept);

// The line a window's start gives when the driver's cache had to be off for a disk short of room
// (window::GlWindow::takeDriverCacheShortage): the cache's folder, escaped as every path shown,
// the room on its disk and what the cache needs. Every program that opens a window says it so.
std::string driverCacheOffLine(const std::filesystem::path& folder, std::uintmax_t freeBytes,
                               std::uintmax_t neededBytes);

}  // namespace nuvrel::gpu
