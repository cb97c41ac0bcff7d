#pragma once

// Loading a shared library runs the code of every library it pulls in too: those it names as
// needed (DT_NEEDED), which the loader takes from the folders the library names itself (DT_RPATH,
// or DT_RUNPATH, "$ORIGIN/../Libraries" in the usual bundle) and from LD_LIBRARY_PATH before the
// system's own. Whoever may put a file in one of those folders chooses code that runs in this
// process, so each such folder and each library the loader would take from it is judged as the
// library itself is (PathTrust::Installed of FolderReach.h), and so on for what those pull in.

#include <filesystem>
#include <optional>
#include <string>

namespace nuvrel {

// Why what the library at `path`, open for reading as `fd` (already judged itself), pulls in may
// not run in this process, or nothing when it may: each folder its dynamic section names for the
// loader to search ("$ORIGIN" as the folder of `path`), each folder of LD_LIBRARY_PATH the loader
// would look into for a library it needs, and each library the loader would take from one of
// them, the user's or root's and writable by nobody else, every folder on the way and above too,
// links followed only under the link rule; a library found there is judged in turn for what it
// pulls in. The libraries the loader takes from the system's own folders, and those this process
// holds already, are the system's and pass. `path` is the one the library is opened by: absolute,
// as the loader takes "$ORIGIN" from it.
std::optional<std::string> pulledInCodeDistrust(const std::filesystem::path& path, int fd);

// Why the library at `path` may not be loaded into this process, or nothing when it may: the
// library itself under PathTrust::Installed, then what it pulls in (pulledInCodeDistrust). A
// sentence naming the part of the path at fault, or the path with the reason it can't be opened.
// A library that does not exist passes, for the loader to say so, when the folder it would be in
// (or the nearest above that exists) is one nobody else may add to.
std::optional<std::string> libraryDistrust(const std::filesystem::path& path);

}  // namespace nuvrel
