#pragma once

#include <filesystem>

namespace nuvrel {

// The per-user folder of the program's files, $HOME/Library/Application Support/Quenmark/Zelvo,
// created when missing. Asked afresh on every call; a folder that cannot be created is not
// reported here: callers find out when they open their own files.
std::filesystem::path quenmarkSupportDirectory();

}  // namespace nuvrel
