#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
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
// The temporary file is named "." + the file's name + "." + sixteen random hex digits +
// ".zelvo-tmp", a name nobody can guess and no other program gives. The first write of the
// process into a folder removes the temporary files of that form whose writers' locks nobody
// holds any more (writers of this user's that died); every write removes those beside its own
// file whose writers are gone, of the names earlier versions gave too. Nothing else is removed: a
// name of an earlier form beside another file may be the user's own. On failure no temporary file
// is left behind, errno holds the system's reason and `error`, when given, gets an English
// sentence naming the file; when only the folder's flush failed, the file was replaced, and the
// sentence says so.
bool replaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

// Makes the file at `path` whole before it has its name, for a file that is then written in place
// (a mapped file): a new file is made beside it as replaceFileContents makes one (exclusively, never
// through a link, `mode` less the umask, locked against the sweeps), `fill` gives it its contents
// through its descriptor, and it is renamed into place; a link in the place is replaced, never
// followed. Nothing is flushed. False, with errno and the sentence in `error`, when the file could
// not be made, `fill` said false, or the rename failed; no temporary file is left then.
bool makeFileInPlace(const std::filesystem::path& path, mode_t mode, const std::function<bool(int fd)>& fill,
                     std::string* error = nullptr);

// Adds `bytes` at the end of the file at `path` (a log, a record that grows line by line), in one
// write the system keeps whole against other appenders. Only a regular file of the user's own is
// written, never through a link; a missing file is made exclusively (0666 less the umask), so a
// link planted in its place is refused rather than followed. A file already larger than
// `startOverPast` bytes is emptied first. False, with errno and the sentence in `error`, otherwise.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes,
                  std::uintmax_t startOverPast = std::numeric_limits<std::uintmax_t>::max(),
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

// Removes what writers of this user's that died left in the folder of `file`, reading the folder
// afresh: the temporary files of our form whose locks nobody holds, and those beside `file`, of the
// forms earlier versions gave too, whose writers are gone (a lock nobody holds, a process that no
// longer runs, or, where the file system keeps no locks, an hour's age). Never a live writer's
// file, another user's, a link or anything but a regular file, nor a name of an earlier form
// beside another file.
void removeLeftoverTempFilesOf(const std::filesystem::path& file);

// Flushes the folder's list of entries to the disk, so that a rename or a new entry in it
// outlasts a power cut. False when the folder can't be opened or flushed.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace nuvrel
