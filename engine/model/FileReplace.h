#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace nuvrel {

// Replaces the file at `path` with `bytes`: writes a new file beside it (created exclusively,
// never through a link), flushes it to the disk, renames it over the old one and flushes the
// folder, so a crash, a power cut or a full disk leaves either the old or the new file and never
// half of one, and a true answer means the new file is on the disk. A link in the file's place is
// itself replaced, never followed; a device, pipe or socket there is left alone (an error). The
// new file has its mode from the moment it is made: a file of the user's own keeps its mode and,
// where the user may, its group; anything else is made as a new file is (0666 less the umask).
// The temporary file's name can't be guessed, and a write first removes the temporary files that
// writers of this user's that died left in the folder (in a folder of the user's, of the names
// earlier versions gave, only those of this file). On failure no temporary file is left behind,
// errno holds the system's reason and `error`, when given, gets an English sentence naming the file.
bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

enum class LinkRule { Follow, Refuse, OwnFileOnly };

// Reads at most `limit` bytes of a file; false when the file cannot be opened or is larger. With
// LinkRule::Refuse a link in the file's place is not opened; with LinkRule::OwnFileOnly only a
// regular file of the user's own is (see openOwnFile).
bool readFileLimited(const std::filesystem::path& path, std::size_t limit, std::string& out,
                     std::string* error = nullptr, LinkRule links = LinkRule::Follow);

// Opens a file of the user's own with open(2)'s `flags`: never through a link, and only a regular
// file that belongs to this process's user, so that nothing planted in the file's place is
// written, emptied or read. O_TRUNC empties the file only once it has passed those checks. -1 with
// errno set when the file can't be opened or isn't such a file (EPERM: another owner; EINVAL: not
// a regular file).
int openOwnFile(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Removes `name` from the folder open as `dirFd`, a folder of the program's own, when it is a
// temporary file of replaceFileContents that this user's writer left when it died: a regular file
// of this user's (a link or anyone else's file is left alone) whose writer no longer holds its
// lock, or, named as earlier versions named them, whose process is gone. True when it was removed.
bool removeLeftoverTempFile(int dirFd, std::string_view name);

// Removes from `folder`, a folder of the program's own, every temporary file that dead writers of
// this user's left there (see removeLeftoverTempFile).
void removeLeftoverTempFiles(const std::filesystem::path& folder);

// Flushes the folder's list of entries to the disk, so that a rename or a new entry in it
// outlasts a power cut. False when the folder can't be opened or flushed.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace nuvrel
