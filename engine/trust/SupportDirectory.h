#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trust/FileReplace.h"

namespace nuvrel {

// The per-user folder of the program's files, $HOME/Library/Application Support/Quenmark/Zelvo,
// created when missing. Without a HOME (unset or empty) the home folder comes from the password
// database; a user with no home at all keeps one folder below the temporary folder, "Quenmark" or,
// when another user has that, "Quenmark-" and the user's id, then "Zelvo": the same for every run
// and never one that another user made (that one trustedSupportDirectory refuses).
// Asked afresh on every call, and made only as makeFolders makes folders; a folder that
// cannot be created, or is refused, is not reported here: callers find out when they open their
// own files or ask trustedSupportDirectory. A Quenmark folder others may write to is closed (see
// narrowOwnFolder) before anything is made in it, since they could rename the support folder in it
// away; what that found, a support folder missing then among it, is told in avx.log at once, with
// the program's folders below made private first (see appendToAvxLogOrSay), by whichever program
// of the user's made the call.
std::filesystem::path quenmarkSupportDirectory();

// The temporary folder: the one TMPDIR names, when it names a folder by a path from `/`, else
// /tmp, as the C library's own temporary files do. A TMPDIR that is set and not taken (a relative
// path, which would name another folder from every working folder; a folder that does not exist or
// a file) is told in `note`, when given: the variable, its value, why, and that /tmp is used
// instead. Whether the folder may be used at all is the trust rule's to judge.
std::filesystem::path systemTemporaryFolder(std::string* note = nullptr);

// The support directory when this process may keep files in it; nothing (and why, in `why`) when
// it fails the trust check below: a folder another user controls is used for nothing at all.
std::optional<std::filesystem::path> trustedSupportDirectory(std::string* why = nullptr);

// Why the file or folder at `path` can't be trusted, neither to decide what code this process
// runs nor to take its files. The path is walked as the kernel resolves it (see FolderReach.h: a
// link's target takes its place, and ".." after a link is the parent of what it points at): a
// link on the way that the link rule refuses, a folder the walk passes through, or a real folder
// above where it ends, that belongs to another user than the user or root or that others may write
// to (the user's own group included; a sticky folder such as /tmp may be writable by all), or the
// path itself belonging to anyone but the user or writable by others, sticky or not. Parts of the
// path that don't exist yet are passed over: nothing can be read from them. Nothing when the path
// can be trusted.
std::optional<std::string> untrustedPathReason(const std::filesystem::path& path);

// Whose files a folder of the program's holds: the program's own, or also other programs' (the
// Quenmark folder above the support folder, which the user's other Quenmark programs share).
enum class FolderFiles { Program, Others };

// Makes the user's own folder at `path` the user's alone (0700) when others may use it: an earlier
// build made its folders as the umask said, and under umask 0 or 002 they were left open to every
// user or the group, and then refused by the trust check at every start. The folders above must
// pass that check, and the folder is changed through the descriptor the walk opened, never followed
// if it is a link: a folder or link of another user's is left as it is, for the check to refuse as
// before. What others may have put in a folder they could write to is then moved aside within it,
// unread and unchanged, so that the program takes none of it for its own: a file or folder of
// another user's, a link, and a file with more than one name (see FileReport). In a folder of the
// program's files that was open, a file of the user's own with one name is no longer reachable
// through a descriptor others opened while it was: one they could write is moved aside too (what
// it holds may be theirs), one they could only read gets a new inode of the user's alone with its
// bytes (see renewOwnFile). Sentences saying what was changed, for the log, the folder's first, naming a few
// entries of each kind and counting the rest; none when nothing was (also when the folder is missing or not
// the user's).
std::vector<std::string> narrowOwnFolder(const std::filesystem::path& path,
                                         FolderFiles files = FolderFiles::Program);

// narrowOwnFolder for the program's own folders, from the top down: the support directory's folder
// and the support directory itself, then its "engines", "Recovery" and "LUTs" folders. The
// sentences of those it changed. What closing an open Quenmark folder found (see
// quenmarkSupportDirectory) is not among them: whichever call closed it told it in avx.log.
std::vector<std::string> narrowOwnSupportFolders();

// avx.log, in the support folder: where the engine tells the host's events, and where whichever
// program of the user's meets the program's folders open first tells what it found of them. One
// line an event: the local time ("%Y-%m-%d %H:%M:%S"), two spaces and the text shown as one line,
// cut at kAvxLineBytes of it; a log its next line would take past kAvxLogLimit keeps its newest
// lines within half of it.
inline constexpr std::uintmax_t kAvxLogLimit = 524288;
inline constexpr std::size_t kAvxLineBytes = 8192;
std::string avxLogLine(std::string_view text);
// Appends `text` as such a line to avx.log in `folder`, which the caller found trusted. Where the
// line can't be written, it goes to the process's error output as "Zelvo: " and the text, and the
// first such line of the process says why avx.log is not written (sayOnErrorOutput): from the
// stand-in host, that is where the user looks.
void appendToAvxLogOrSay(const std::filesystem::path& folder, std::string_view text);
void sayOnErrorOutput(std::string_view text, const std::string& why);

}  // namespace nuvrel
