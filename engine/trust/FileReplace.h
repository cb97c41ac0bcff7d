#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/trust/FileIdentity.h"

namespace nuvrel {

// A file with more than one name may be any file under another of them: with the kernel's
// protected-hardlinks rule off, anyone who could write into one of the program's folders, as an
// earlier build left them open, could give a file of root's or of the user's a name there, and a
// file of the user's own is no longer known to be one the program made. Such a file is never
// written into, appended to or emptied; the writers below give its name to a new file instead, so
// that the other names keep what they held, and tell `FileReport` of each, in an English
// sentence naming the file. A report raised while the receiver writes (its log had another name
// too) is told once the receiver is done, a few at most.
using FileReport = void (*)(const std::string& sentence);
void setFileReport(FileReport report);

// While one lives, what the writers report on its thread goes to `also` as well as to the
// process's receiver: a file the user named (a screenshot) written by code whose own receiver is
// a log is then named where the user who asked for it looks, the console.
class AlsoReport {
 public:
  explicit AlsoReport(FileReport also);
  ~AlsoReport();
  AlsoReport(const AlsoReport&) = delete;
  AlsoReport& operator=(const AlsoReport&) = delete;

 private:
  FileReport earlier_;
};

// Sixteen random hex digits: a name made with them can't be guessed ahead, nor taken up by names
// planted beforehand.
std::string unguessableDigits();

// Writes every byte of `bytes` to `fd`, taking up again after a signal or a short write; false,
// with errno set, when the system refuses.
bool writeAll(int fd, std::string_view bytes);

// How a new file is made. A file the user names (a frame, a screenshot, a saved graph) is made as
// the user's other files are; the program's own files (the support folder's records, lists, logs
// and settings) are the user's alone whatever the umask, as their folders are.
// How a file made by a writer gets its mode: 0666 less the umask; 0600, and a file of the user's
// own kept to the user alone; or 0600 for a new file while one of the user's own keeps its mode
// (a log the user may have opened to others).
enum class NewFile { AsTheUmaskSays, Private, PrivateUnlessKept };

// Whose entry at a file's name a writer may put its new file in the place of: any file or link, or
// only one of the user's own (a frame in a folder others share, where a file another user put at
// its name is theirs, whoever runs, root too).
enum class AtTheName { AnyFile, OwnFileOnly };

// What became of a replacement beyond its answer, for a caller that writes many files into one
// folder (a job's frames): whether the new file took the name (also when only the folder's flush
// failed afterwards), and whether a failure was at the file's name alone (what stood there, or came
// there while the file was written, may not be replaced, or the new file could not be given the
// name), which concerns that one file; any other (no new file could be made or written whole) the
// next file into the folder would meet as well.
struct ReplaceOutcome {
  bool placed = false;
  bool atTheName = false;
};

// Replaces the file `name` in the open folder `folderFd` with `bytes`: writes a new file (created
// exclusively, never through a link), flushes it to the disk, puts it in the old one's place and
// flushes the folder, so a crash, a power cut or a full disk leaves either the old or the new file
// and never half of one, and a true answer means the new file is on the disk. A link in the file's
// place is itself replaced, never followed; a device, pipe, socket or folder there is left alone
// (an error), and so, with AtTheName::OwnFileOnly, is another user's file or link (EPERM). The new
// file takes the name only from what the writer examined: a free name only while it is still free
// (RENAME_NOREPLACE, or where the file system lacks the flag a second name given with link(2),
// which fails where one is, and the first then removed), an entry only while it is still that
// entry (the two are swapped, and swapped back when the one that came out is another); an entry
// put at the name meanwhile is judged in its turn by the same rules, and one they leave alone
// stays, the write failing (EEXIST, the sentence saying who put what there). Where the file system
// can swap no names (no RENAME_EXCHANGE), the examined entry is moved out of the way to a name of
// the writer's own, judged there, and the new file given the free name by link(2); in a folder
// others may change, where what is moved out could be theirs, the file is not replaced then
// (EOPNOTSUPP, the sentence saying why), nor anywhere a name can be given neither way. The new
// file has its mode from the moment it is made: a file of the user's own with one name keeps its
// mode and, where the user may, its group (a private one is kept to the user alone); anything else,
// a file with more names included (reported), is made as `newFile` says: 0666 less the umask, or
// 0600.
// The temporary file is named "." + the file's name + "." + sixteen random hex digits +
// ".zelvo-tmp", a name nobody can guess and no other program gives. In a folder others may change
// (its owner another user, or a group or every user may write to it, sticky or not) it is made in a
// folder of the writer's own, named the same way, made for it in that folder, the user's alone
// (0700) and reached through its descriptor: anyone who may rename the folder's entries could
// rename a temporary file beside the file away and put a link at its name, which the rename would
// then move onto the file; nothing in a private folder can be renamed by them, and where they move
// the folder itself does not matter. The folder goes once the file has its name; one another user
// renamed meanwhile is left, empty, where they put it. The first write of the process into a folder
// removes the temporary files (and private folders) of that form whose writers' locks nobody
// holds any more (writers of this user's that died); every write removes those beside its own
// file whose writers are gone, of the names earlier versions gave too. Nothing else is removed: a
// name of an earlier form beside another file may be the user's own. On failure no temporary file
// is left behind, errno holds the system's reason and `error`, when given, gets an English
// sentence naming the file as `shownAs`, the path the user knows; when only the folder's flush
// failed, the file was replaced, and the sentence says so. `outcome`, when given, says more.
bool replaceFileInFolder(int folderFd, const std::string& name, std::string_view bytes,
                         const std::filesystem::path& shownAs, std::string* error = nullptr,
                         NewFile newFile = NewFile::AsTheUmaskSays, AtTheName atTheName = AtTheName::AnyFile,
                         ReplaceOutcome* outcome = nullptr);
// The same with the new file's contents written by `fill` through its descriptor, for a file
// made as it is encoded, so that its bytes need not all be held at once. `fill` says false, with
// errno set (0 for a failure of its own, which the caller then words), when it could not write
// them; the old file stays then.
bool replaceFileInFolder(int folderFd, const std::string& name, const std::function<bool(int fd)>& fill,
                         const std::filesystem::path& shownAs, std::string* error = nullptr,
                         NewFile newFile = NewFile::AsTheUmaskSays, AtTheName atTheName = AtTheName::AnyFile,
                         ReplaceOutcome* outcome = nullptr);

// Replaces the file at `path` as replaceFileInFolder does, in the folder that path leads to when it
// is reached as openFolder reaches it (a missing folder is not made): false, with the sentence in
// `error` and errno set, when it can't be reached or the file can't be written.
bool replaceFileAlongPath(const std::filesystem::path& path, std::string_view bytes,
                          std::string* error = nullptr, NewFile newFile = NewFile::AsTheUmaskSays);

// What stands at `path` where replaceFileAlongPath would put its file: in the folder reached as
// openFolder reaches it, the last name not followed. Nothing regular when the folder can't be
// reached or nothing stands there. A write's outcome is told against it (see newFileSince), so
// that a file from before never passes for the one written, and nothing has to be removed first.
FileIdentity identityAlongPath(const std::filesystem::path& path);

// Makes the file at `path` whole before it has its name, for a file that is then written in place
// (a mapped file): in the folder reached as openFolder reaches it, a new file is made as
// replaceFileInFolder makes one (exclusively, never through a link, `mode` less the umask, locked
// against the sweeps), `fill` gives it its contents through its descriptor, and it is put in place
// as replaceFileInFolder puts one; a link in the place is replaced, never followed, and a file with
// more than one name there is replaced too (and reported), its other names keeping what they held. Nothing is
// flushed. False, with errno and the sentence in `error`, when the file could not be made, `fill` said false,
// or the rename failed; no temporary file is left then.
bool makeFileInPlace(const std::filesystem::path& path, mode_t mode, const std::function<bool(int fd)>& fill,
                     std::string* error = nullptr);

// Adds `bytes` at the end of the file at `path`, one of the program's own (a log, a record that
// grows line by line), in one write the system keeps whole against other appenders. The folder is
// reached as openFolder reaches it; only a regular file of the user's own is written, never
// through a link; a missing file is made exclusively and private (0600), so a link planted in its
// place is refused rather than followed. A file with more than one name is never written into: it
// is replaced as replaceFileInFolder replaces one, by a private file holding `bytes`, and the
// report says so. A file that `bytes` would take past `startOverPast`
// bytes keeps only its newest whole lines within half of them, `bytes` after them, replaced whole
// through a temporary file, so that it never grows past them by one write and the lines before
// the write stay. A log others may hold open from when its folder was open, which can't be copied
// to a new inode first (see renewOwnFile; a full disk), is moved aside unread (see moveAside) and
// goes on in a new private file, so that what is written from then on reaches none of them and is
// not lost; the report says so. False, with errno and the sentence in `error`, otherwise.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes,
                  std::uintmax_t startOverPast = std::numeric_limits<std::uintmax_t>::max(),
                  std::string* error = nullptr);

// Gives the file `name` of the open folder `folderFd` a new inode of the user's alone (0600) with
// the same bytes, put in place as replaceFileInFolder puts one: for a file of the user's own with
// one name found where others could reach it (a folder that was open to them). Whoever opened it
// then, to read or to write, keeps a descriptor of the old inode only: nothing written afterwards
// reaches them, and nothing they write reaches the file the program reads. Only a regular file of
// the user's with one name is renewed; false, with errno set (EINVAL, EPERM, EMLINK for those) and
// the sentence in `error`, otherwise or when it can't be copied or placed, the file then as it was.
// The copy keeps the file's times: an age that decides what a sweep removes stays what it was.
// Such a file (its mode letting others in, its folder letting nobody but the user in) is not
// written into before a renewal has been made: openOwnFile renews it first, and fails when that
// fails, so that a renewal a full disk stopped is made by the next write instead.
bool renewOwnFile(int folderFd, const std::string& name, const std::filesystem::path& shownAs,
                  std::string* error = nullptr);

// Opens a file of the user's own with open(2)'s `flags`, in the folder reached as openFolder
// reaches it: never through a link, and only a regular file that belongs to this process's user,
// so that nothing planted in the file's place is written, emptied or read; one made with O_CREAT
// is private (0600). O_TRUNC empties the file only once it has passed those checks. Opened to be
// written, a file with more than one name first gives its name to a new, empty private file (its
// contents stay with its other names), and the report says so. -1 with errno
// set when the file can't be opened or isn't such a file (EPERM: another owner; EINVAL: not a
// regular file).
int openOwnFile(const std::filesystem::path& path, int flags);

// Removes what writers of this user's that died left in the folder of `file` (reached as
// openFolder reaches it), reading the folder afresh: the temporary files of our form whose locks
// nobody holds, and those beside `file`, of the forms earlier versions gave too, whose writers are
// gone (a lock nobody holds, a process that no longer runs, or, where the file system keeps no
// locks, an hour's age). Never a live writer's file, another user's, a link or anything but a
// regular file, nor a name of an earlier form beside another file. A private folder a writer made
// goes as its temporary file does, and only while it holds nothing but those of a writer of ours.
void removeLeftoverTempFilesOf(const std::filesystem::path& file);

// What an entry the program must not take for its own is moved aside as, within its folder:
// "NAME.moved-aside", or that and "-" and sixteen random hex digits when the name was taken.
inline constexpr std::string_view kMovedAside = ".moved-aside";
// Whether `name` is of that form: an entry moved aside unread and unchanged, which no sweep of the
// program's takes for its own, however old, and which is never moved aside again.
bool isMovedAsideName(std::string_view name);

// Gives the entry `name` of the open folder `folderFd` its moved-aside name, taking none that is
// there already; the name it got, or nothing with errno set. Where the file system can't rename
// without replacing, a file or link gets its new name with link(2) and loses the old one; a folder
// stays (EOPNOTSUPP).
std::optional<std::string> moveAside(int folderFd, const std::string& name);

}  // namespace nuvrel
