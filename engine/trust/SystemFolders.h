#pragma once

#include <filesystem>
#include <string_view>

namespace nuvrel {

// The name of the environment variable that moves the folders the program reads at fixed places
// of the system below a root of its own.
inline constexpr const char* kSystemRootVariable = "ZELVO_SYSTEM_ROOT";

// Where the program finds `absolute`, a fixed folder of the system (Media Composer's shared and
// system LUT folders, the OpenFX system plug-in folder): the folder itself, or the same path below
// the folder ZELVO_SYSTEM_ROOT names. The tests give every process a root of its own, so that
// whatever a machine keeps in its real folders never reaches them; nothing else changes with it.
// Asked afresh on every call. A root that is not an absolute path is not taken (the folders would
// move with the host's working folder), and each call says so on the console; a program running
// with more rights than its user's takes none (secure_getenv).
std::filesystem::path systemFolder(std::string_view absolute);

}  // namespace nuvrel
