#pragma once

#include <string>
#include <string_view>

// File-system steps of installing engine folders, done relative to open folders so that a link
// placed anywhere along the way is never followed. Removing one is removeTreeAt's (FolderReach.h).
namespace nuvrel {

// Opens a folder below `parentFd` for the *at calls, refusing a link in its place.
int openFolderAt(int parentFd, const std::string& name);

// Creates the file `path` (a relative name with "/" between folders) below `rootFd`, making the
// folders it needs, and flushes it to the disk. The file must not exist yet, and no link is
// followed on the way: an archive cannot write through a link, nor one entry over another.
bool createFileAt(int rootFd, std::string_view path, std::string_view bytes);

// Flushes the open folder `fd` and every folder below it to the disk, so that the entries made
// in them outlast a power cut. Files are not flushed here: createFileAt flushed them.
bool syncTreeAt(int fd);

}  // namespace nuvrel
