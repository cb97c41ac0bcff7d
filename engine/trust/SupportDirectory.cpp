#include "engine/trust/SupportDirectory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "engine/model/PrintableText.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"

namespace nuvrel {

namespace {

namespace fs = std::filesystem;

// The password database's entry for `uid`, its texts kept in `buffer`; null when it has none.
passwd* passwordEntry(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(size > 0 ? std::size_t(size) : 16384);
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t(1) << 20))
    buffer.resize(buffer.size() * 2);
  return found;
}

// An empty HOME counts as unset: it would otherwise name a folder relative to whatever working
// folder the host process happens to have.
fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer;
  passwd entry{};
  const passwd* found = passwordEntry(::geteuid(), entry, buffer);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  return found->pw_dir;
}

// A user without a home keeps the files below the temporary folder, in "Quenmark" when that is
// the user's own, else in "Quenmark-" and the user's id: one folder that every run, and every copy
// of this code loaded into a process, finds again, so that the log a host names is where the lines
// went and a crash is still known at the next start. Either name can be made first by another
// user; a folder that isn't the user's own is never used (nothing is made in it), and when both
// are taken the second is named all the same, for trustedSupportDirectory to refuse.
fs::path temporaryFolder() {
  const fs::path temp = systemTemporaryFolder();
  const fs::path candidates[] = {temp / "Quenmark", temp / ("Quenmark-" + std::to_string(::geteuid()))};
  for (const fs::path& folder : candidates) {
    makeFolders(folder);
    if (untrustedPathReason(folder)) continue;
    makeFolders(folder / "Zelvo");
    if (!untrustedPathReason(folder / "Zelvo")) return folder / "Zelvo";
  }
  return candidates[1] / "Zelvo";
}

// A user as the log names one: by name where the system has one, and by number.
std::string ownerText(uid_t uid) {
  std::vector<char> buffer;
  passwd entry{};
  const passwd* found = passwordEntry(uid, entry, buffer);
  const std::string number = "uid " + std::to_string(uid);
  if (found == nullptr || found->pw_name == nullptr) return number;
  return printableLine(found->pw_name) + " (" + number + ")";
}

// Why an entry of a folder that was open to others is not taken for one of the program's own:
// while it was open, anyone could have put there a file or folder of theirs, a link (theirs, or
// the user's or root's moved from elsewhere), or a second name of any file (where the kernel's
// protected-hardlinks rule is off). Nothing for a file or folder of the user's own with one name.
std::optional<std::string> strangerReason(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "belongs to another user, " + ownerText(st.st_uid);
  if (S_ISLNK(st.st_mode)) return std::string(st.st_nlink > 1 ? "is a link with several names" : "is a link");
  if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) return "has " + std::to_string(st.st_nlink) + " names";
  return std::nullopt;
}

// One start names the first few entries it found of each kind and counts the rest: a folder that
// was open may hold any number of them, and the log must not fill with one event.
constexpr std::size_t kNamedEntries = 5;

// The notes of `folder`, the first few as they are and a count of the rest in `rest`'s words.
void keepFirstNotes(std::vector<std::string>& notes, std::vector<std::string>& into, const fs::path& folder,
                    const std::string& rest) {
  const std::size_t named = std::min(notes.size(), kNamedEntries);
  for (std::size_t i = 0; i < named; ++i) into.push_back(std::move(notes[i]));
  if (notes.size() > named)
    into.push_back(std::to_string(notes.size() - named) + " more entries of " + printablePath(folder) + rest);
}

// Moves aside what may have been put in the folder open as `folderFd` (at `path`) while it was
// open to others, files, links and folders of another user's alike, with a sentence for each of
// the first few. Nothing is read, changed or removed: the entry only leaves the name the program
// would take for its own (a folder planted where the program keeps a file or a folder would stop
// that part for good), and whoever it belongs to finds it beside.
std::vector<std::string> setAsideStrangers(int folderFd, const fs::path& path) {
  std::vector<std::string> names;
  folderNames(folderFd, names);
  std::sort(names.begin(), names.end());
  std::vector<std::string> moved, stuck;
  for (const std::string& name : names) {
    struct stat st;
    // Moved aside at an earlier start, unread: it stays under that name, however often the folder
    // is found open again.
    if (isMovedAsideName(name) || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::optional<std::string> reason = strangerReason(st);
    if (!reason) continue;
    std::string note = printablePath(path / name) + " " + *reason +
                       ", and another user may have put it there while the folder was open: ";
    if (const std::optional<std::string> aside = moveAside(folderFd, name)) {
      moved.push_back(note + "it is not used, and was moved aside unread and unchanged to " +
                      printablePath(path / *aside));
    } else {
      stuck.push_back(note + "it could not be moved aside (" + std::strerror(errno) + ")");
    }
  }
  std::vector<std::string> notes;
  keepFirstNotes(moved, notes, path, " that other users may have put there were moved aside likewise");
  keepFirstNotes(stuck, notes, path, " that other users may have put there could not be moved aside either");
  return notes;
}

// "3 files of FOLDER that ...: a, b, c", naming the first few.
std::string filesSentence(const std::vector<std::string>& names, const fs::path& folder,
                          const std::string& one, const std::string& several) {
  std::string list;
  for (std::size_t i = 0; i < std::min(names.size(), kNamedEntries); ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > kNamedEntries) list += " and " + std::to_string(names.size() - kNamedEntries) + " more";
  const bool single = names.size() == 1;
  return std::to_string(names.size()) + (single ? " file of " : " files of ") + printablePath(folder) +
         (single ? one : several) + list;
}

// What becomes of the files of the user's own with one name in the folder open as `folderFd` (at
// `path`), which was open to others: any of them may have opened one, to read it or, where its
// mode let them, to write it, and kept the descriptor. One that others could write holds what they
// may have written: it is moved aside unread, as what they put there is, and the program starts it
// anew. One they could only read keeps its bytes in a new inode of the user's alone (see
// renewOwnFile): what is written afterwards reaches none of their descriptors. One sentence for
// each kind, naming the first few.
std::vector<std::string> takeBackOwnFiles(int folderFd, const fs::path& path) {
  std::vector<std::string> names;
  folderNames(folderFd, names);
  std::sort(names.begin(), names.end());
  std::vector<std::string> renewed, asideNotes, failures;
  for (const std::string& name : names) {
    struct stat st;
    if (isMovedAsideName(name) || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
      continue;
    // The group's bits stand for an access control list's writers too.
    if ((st.st_mode & 022) != 0) {
      std::string note =
          printablePath(path / name) + " could be written by other users while its folder was open: ";
      if (const std::optional<std::string> aside = moveAside(folderFd, name)) {
        note += "what it holds is not taken for the user's, and it was moved aside unread to " +
                printablePath(path / *aside);
        // Its bytes stay as they were; its mode becomes the user's alone, as everything of the
        // user's in the program's folders is.
        ::fchmodat(folderFd, aside->c_str(), st.st_mode & 0700, 0);
      } else
        note += std::string("it could not be moved aside (") + std::strerror(errno) + ")";
      asideNotes.push_back(std::move(note));
      continue;
    }
    std::string error;
    if (renewOwnFile(folderFd, name, path / name, &error))
      renewed.push_back(printableLine(name));
    else
      failures.push_back(
          error +
          " Whoever opened it while they could may still read what it holds; its mode stays as "
          "it was to tell later writers so, and nothing more is written into it until a new "
          "file of the user's alone has taken its bytes");
  }
  std::vector<std::string> notes;
  keepFirstNotes(asideNotes, notes, path, " that other users could write were moved aside likewise");
  if (!renewed.empty())
    notes.push_back(filesSentence(renewed, path,
                                  " that other users could read was copied to a new file of the user's alone "
                                  "(0600), so that a descriptor opened before reaches it no more: ",
                                  " that other users could read were copied to new files of the user's alone "
                                  "(0600), so that a descriptor opened before reaches them no more: "));
  keepFirstNotes(failures, notes, path, " could not be renewed either");
  return notes;
}

}  // namespace

fs::path systemTemporaryFolder(std::string* note) {
  const fs::path fallback = "/tmp";
  const char* set = std::getenv("TMPDIR");
  if (set == nullptr || set[0] == '\0') return fallback;
  const fs::path named = set;
  std::string why;
  struct stat st;
  if (!named.is_absolute())
    why = "it is a relative path, which would name another folder from every working folder";
  else if (::stat(set, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = std::strerror(ENOTDIR);
  else
    return named;
  if (note != nullptr)
    *note = "the temporary folder " + printablePath(named) + " (from TMPDIR) is not used: " + why + "; " +
            fallback.string() + " is used instead";
  return fallback;
}

namespace {

// Whether `note` is yet to be told in this process: a folder that can't be closed would otherwise
// be said again at every call that names the support folder.
bool firstTold(const std::string& note) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> lock(mutex);
  if (told.size() >= 256) return false;
  return told.insert(note).second;
}

// The folders of the user's own in `folder` (open as `folderFd`) but `except`, sorted.
std::vector<std::string> ownFoldersIn(int folderFd, const std::string& except) {
  std::vector<std::string> names;
  folderNames(folderFd, names);
  std::erase_if(names, [&](const std::string& name) {
    struct stat st;
    return name == except || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
           !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid();
  });
  std::sort(names.begin(), names.end());
  return names;
}

// The Quenmark folder is shared with the user's other programs, so what they keep in it is left as
// it is; but while others could write to it they could rename the support folder in it away (the
// folder's own mode does not stop a rename within its parent), and a start that then made a new
// one would silently lose the crash records that hold plug-ins back. So the folder is closed before
// anything is made in it, and a support folder missing once it is closed is said, with the
// folders of the user's own it holds, one of which may be the old one renamed: another user
// could not have moved it out of the folder, nor made a folder of the user's.
std::vector<std::string> closeQuenmarkFolder(const fs::path& support) {
  const fs::path quenmark = support.parent_path();
  struct stat st;
  if (::lstat(quenmark.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) == 0)
    return {};
  std::vector<std::string> notes = narrowOwnFolder(quenmark, FolderFiles::Others);
  const UniqueFd folder = openFolder(quenmark, MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  struct stat zelvo;
  if (folder && ::fstatat(folder.get(), support.filename().c_str(), &zelvo, AT_SYMLINK_NOFOLLOW) != 0) {
    const std::vector<std::string> own = ownFoldersIn(folder.get(), support.filename().string());
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < std::min(own.size(), kNamedEntries); ++i)
      shown.push_back(printableLine(own[i]));
    notes.push_back(printablePath(quenmark) +
                    " was open to other users, who could rename what it holds, and " +
                    printablePath(support) +
                    " is not there: if an earlier run kept it, another user may have renamed it, and the "
                    "crash records, settings and engines it held are not used; a new one is made. " +
                    (own.empty() ? std::string("No folder of the user's own is in ") + printablePath(quenmark)
                                 : "Folders of the user's own in " + printablePath(quenmark) +
                                       ", one of which may be the old one: " + namedFew(shown, own.size())));
  }
  return notes;
}

// The program's own folders below the Quenmark folder, from the top down.
std::vector<std::string> narrowProgramFolders(const fs::path& support) {
  std::vector<std::string> notes;
  for (const fs::path& folder : {support, support / "engines", support / "Recovery", support / "LUTs"})
    for (std::string& note : narrowOwnFolder(folder)) notes.push_back(std::move(note));
  return notes;
}

// What closing the Quenmark folder found is told in avx.log at once, by whatever program of the
// user's closed it: each program holds its own copy of this code (the engine, the shell, the
// stand-in host), and the first to name the support folder, the one that closes the folder, is
// often not the one whose log lines are handed on. The program's folders below are made private
// first, so that the log's folder passes the trust rule; where it still doesn't, the notes go to
// the error output with why.
void tellWhatClosingFound(const fs::path& support, std::vector<std::string> notes) {
  for (std::string& note : narrowProgramFolders(support)) notes.push_back(std::move(note));
  const std::optional<std::string> distrust = untrustedPathReason(support);
  for (const std::string& note : notes) {
    if (!firstTold(note)) continue;
    if (distrust)
      sayOnErrorOutput(note, "its folder is refused: " + *distrust);
    else
      appendToAvxLogOrSay(support, note);
  }
}

}  // namespace

std::string avxLogLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // One line an event, whatever the text holds: names come from graphs and hosts, and a newline or
  // an escape sequence in one would forge lines or drive the terminal that shows the log. A text
  // still past the line's size is cut, so that no one line takes a good part of the log.
  std::string line = stamp;
  line += "  ";
  line += printableLine(text, kAvxLineBytes);
  line += '\n';
  return line;
}

void sayOnErrorOutput(std::string_view text, const std::string& why) {
  // Once a process: a child made by fork says it again, on an error output that may be another.
  static std::atomic<pid_t> saidBy{0};
  std::fflush(stdout);
  if (saidBy.exchange(::getpid()) != ::getpid())
    std::fprintf(stderr, "Zelvo: %s\n",
                 printableLine("avx.log could not be written (" + why +
                                   "), so what it would hold goes to the error output",
                               kAvxLineBytes)
                     .c_str());
  std::fprintf(stderr, "Zelvo: %s\n", printableLine(text, kAvxLineBytes).c_str());
}

void appendToAvxLogOrSay(const fs::path& folder, std::string_view text) {
  std::string why;
  if (!appendToFile(folder / "avx.log", avxLogLine(text), kAvxLogLimit, &why))
    sayOnErrorOutput(text, std::string(withoutFullStop(why)));
}

fs::path quenmarkSupportDirectory() {
  const fs::path home = homeFolder();
  if (home.empty()) return temporaryFolder();
  const fs::path path = home / "Library" / "Application Support" / "Quenmark" / "Zelvo";
  std::vector<std::string> found = closeQuenmarkFolder(path);
  makeFolders(path);
  if (!found.empty()) tellWhatClosingFound(path, std::move(found));
  return path;
}

std::optional<fs::path> trustedSupportDirectory(std::string* why) {
  fs::path path = quenmarkSupportDirectory();
  std::optional<std::string> distrust = untrustedPathReason(path);
  if (!distrust) return path;
  if (why != nullptr) *why = std::move(*distrust);
  return std::nullopt;
}

std::optional<std::string> untrustedPathReason(const fs::path& path) { return pathTrustProblem(path); }

std::vector<std::string> narrowOwnFolder(const fs::path& path, FolderFiles files) {
  if (!path.has_parent_path() || path.filename().empty()) return {};
  const UniqueFd parent =
      openFolder(path.parent_path(), MissingFolders::Refuse, 0700, nullptr, PathTrust::Owners);
  if (!parent) return {};
  // Opened to be changed (a descriptor only for reaching a folder can't be), and never through a
  // link that stands in its place.
  const UniqueFd folder(
      ::openat(parent.get(), path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!folder || ::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return {};
  std::vector<std::string> notes;
  // The group bits also stand for an access control list's entries: 0700 takes those away too.
  const bool wasOpen = (st.st_mode & 077) != 0;
  atRaceMoment(RaceMoment::FolderToClose, parent.get(), path.filename().string());
  if (wasOpen) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    const std::string was =
        printablePath(path) + (" was open to other users (mode " + std::string(mode) + ")");
    if (::fchmod(folder.get(), 0700) != 0)
      return {was + " and couldn't be made private: " + std::strerror(errno)};
    notes.push_back(was + "; it is the user's alone now (0700)");
  }
  // Only a folder others could write to may hold what they put there (an access control list's
  // writers show in the group's write bit); it is judged once nobody else can add to it any more.
  if ((st.st_mode & 022) != 0)
    for (std::string& note : setAsideStrangers(folder.get(), path)) notes.push_back(std::move(note));
  if (wasOpen && files == FolderFiles::Program)
    for (std::string& note : takeBackOwnFiles(folder.get(), path)) notes.push_back(std::move(note));
  return notes;
}

std::vector<std::string> narrowOwnSupportFolders() {
  const fs::path support = quenmarkSupportDirectory();
  // The folder above is Quenmark's, shared with its other programs: their files are theirs to keep.
  std::vector<std::string> notes = narrowOwnFolder(support.parent_path(), FolderFiles::Others);
  for (std::string& note : narrowProgramFolders(support)) notes.push_back(std::move(note));
  return notes;
}

}  // namespace nuvrel
