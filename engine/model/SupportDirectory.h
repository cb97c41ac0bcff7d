#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nuvrel {

// The per-user folder of the program's files, $HOME/Library/Application Support/Quenmark/Zelvo,
// created when missing. Without a HOME (unset or empty) the home folder comes from the password
// database; a user with no home at all gets a folder of their own below the temporary folder,
// "Quenmark-<uid>", never one that other users share. Asked afresh on every call; a folder that
// cannot be created is not reported here: callers find out when they open their own files.
std::filesystem::path quenmarkSupportDirectory();

// Why files in `folder` can't be trusted to decide what code this process runs: the folder or one
// above it is owned by another user or writable by one (a sticky folder such as /tmp may be
// writable by all above it, never the folder itself). Parts of the path that don't exist yet are
// passed over: nothing can be read from them. Nothing when the folder can be trusted.
std::optional<std::string> untrustedFolderReason(const std::filesystem::path& folder);

}  // namespace nuvrel
