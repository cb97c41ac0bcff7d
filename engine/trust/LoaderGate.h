#pragma once

// Code is loaded first in a process of its own, the search process: Zelvo-search, a small program
// of the project's, installed beside the engine with its loader audit module Zelvo-audit.so
// (search/). The system's loader in that process asks this one before each step it takes (each
// folder it is about to look into for a library, each file it has mapped, before a line of the
// file runs, and the end of each load), one record at a time on a socket of packets, and goes on
// only once it has an answer: the loader's own rules choose what is loaded, and every folder and
// file they lead to is judged here before anything of it runs. When the program runs as root, the
// search process runs as no user at all (the unprivileged uid 65534, without new privileges and
// with the right to read and search alone), so that even a step nobody foresaw can't act as root.
//
// A load's steps, judged, are its closure: every file mapped, every folder looked into, each with
// what tells it apart (device, inode, size, modification and change times). A closure whose files
// and folders all still stand as judged may be loaded without asking again.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// A file or folder as the system tells it apart and tells a change of it.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
  bool sameFile(std::uint64_t d, std::uint64_t i) const { return dev == d && ino == i; }
  // The same file with the same bytes as far as the system tells: its status change time left
  // out, which a link made to it by anyone who may read it moves.
  bool sameContent(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
  }
};
FileStamp stampOf(const struct stat& st);

struct JudgedFile {
  std::string path;  // as the loader named it
  FileStamp stamp;
  bool operator==(const JudgedFile&) const = default;
};

// A folder the loader looked into. Where it is missing, `existing` is the nearest folder above it
// that exists, whose stamp is kept: whoever adds the missing one there changes that stamp.
struct JudgedFolder {
  std::string path;
  std::string existing;
  FileStamp stamp;
  bool operator==(const JudgedFolder&) const = default;
};

struct LoadClosure {
  std::vector<JudgedFile> files;
  std::vector<JudgedFolder> folders;
  void add(const LoadClosure& other);
  bool holdsFile(std::uint64_t dev, std::uint64_t ino) const;
};

// The rules a loader's steps are judged by, each file and folder judged once for as long as the
// judge lives (one scan of plug-ins, one load).
class LoaderJudge {
 public:
  LoaderJudge();
  ~LoaderJudge();
  LoaderJudge(const LoaderJudge&) = delete;
  LoaderJudge& operator=(const LoaderJudge&) = delete;

  // Why the loader may not look into `folder` (nothing when it may): an existing folder, or the
  // nearest above one that is missing, must be one nobody but the user or root may add to, and
  // every folder on the way must pass the folder rule (PathTrust::Installed of FolderReach.h).
  // `judged` receives what is kept of it.
  std::optional<std::string> folder(const std::string& folder, JudgedFolder* judged = nullptr);
  // Why the file the loader mapped as `path`, the file (`dev`, `ino`), may not run: the file rule
  // (PathTrust::Installed), and the file the walk reaches must be the one mapped.
  std::optional<std::string> file(const std::string& path, std::uint64_t dev, std::uint64_t ino,
                                  JudgedFile* judged = nullptr);
  // Takes the regular file at `path` as judged by its caller with the file rule just now, as the
  // file `stamp`, and the folder it is in as passing the folder rule: a walk of the same path
  // would find the same.
  void judged(const std::string& path, const FileStamp& stamp);
  // How closely a file or folder must match its stamp: in every time the system keeps (a record
  // kept across runs), or in what it is and holds (a load moments after its judging).
  enum class Match { Whole, Content };
  // Why a closure judged earlier no longer stands: a file or folder changed, or fails the rules now.
  std::optional<std::string> changed(const LoadClosure& closure, Match match = Match::Whole);
  // The stamp of the file at `path` reached by the file rule, or why it can't be had.
  std::optional<FileStamp> fileStamp(const std::string& path, std::string& why);

 private:
  struct Memo;
  std::unique_ptr<Memo> memo_;
};

// The search process's two files, judged: the program and its loader audit module, which must
// need nothing (a module that names a library to load would run it before any judgement).
struct SearchHelper {
  std::filesystem::path program;
  std::filesystem::path audit;
  FileStamp programStamp;
  FileStamp auditStamp;
};
inline constexpr const char* kSearchProgramName = "Zelvo-search";
inline constexpr const char* kSearchAuditName = "Zelvo-audit.so";

// The folder the installation keeps the search process's files in when the library being loaded
// has none beside it (the shell's bundle, the engine's own folder): set by whoever knows it.
void setSearchHelperFolder(const std::filesystem::path& folder);
std::filesystem::path searchHelperFolder();
// The search process's files beside `library` when they are there, else in searchHelperFolder();
// judged by the file rule. Nothing, with why, when neither folder holds them or they fail.
std::optional<SearchHelper> findSearchHelper(const std::filesystem::path& library, std::string& why);

// One step the loader of the search process asks about.
struct GateStep {
  std::uint32_t kind = 0;  // GateKind of search/GateRecord.h
  std::uint32_t flag = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t object = 0;
  std::uint64_t needer = 0;
  std::uint64_t space = 0;
  std::string name;
};

struct GateReply {
  std::uint32_t verdict = 0;  // GateVerdict of search/GateRecord.h
  std::string lookFor;
  std::uint32_t asks = 0;  // to kGateHello: kGateAsks* of search/GateRecord.h
};

// What the libraries this process holds go by: each one's DT_SONAME and file name, with the path
// it was loaded from. A name the loader meets among them in this process is taken as it stands,
// without a search, so the search process is told to take that same file.
std::map<std::string, std::string> heldLibraryNames();

// Judges the steps of one search process's loader against a LoaderJudge, and keeps what it judged.
class LoadSteps {
 public:
  // `asks`: what the module is to ask about beyond files and bare names (kGateAsks*).
  LoadSteps(LoaderJudge& judge, const SearchHelper& helper, std::uint32_t asks);
  // The answer to one step: go on, look for another name, or stop. On a stop, refusal() says why.
  // A change of the loaded objects (kGateActivity) goes on; its owner decides otherwise.
  GateReply judge(const GateStep& step);
  const std::optional<std::string>& refusal() const { return refusal_; }
  // What was judged since the last call.
  LoadClosure take();
  // The name of object `number` as the loader mapped it ("" for the program itself).
  std::string objectName(std::uint64_t number) const;
  // The folders looked into and the files taken by name for what the loader couldn't find, since
  // the last take: "needs libX.so.1" where it found none.
  const std::vector<std::string>& unfound() const { return unfound_; }

 private:
  GateReply stop(std::string why);
  std::string neederText(std::uint64_t needer) const;

  LoaderJudge& judge_;
  SearchHelper helper_;
  std::uint32_t asks_ = 0;
  std::map<std::string, std::string> held_;
  std::map<std::uint64_t, std::string> objects_;
  LoadClosure closure_;
  std::optional<std::string> refusal_;
  // The last name the loader set out to find, and who needs it, for the sentence about what it found.
  std::string seeking_;
  std::uint64_t seekingFor_ = 0;
  std::string seekingSource_;
  std::vector<std::string> unfound_;
};

// A search process with its loader behind the gate. Its results come on descriptor 4 as records
// (framedRecord); its commands, when it takes any, go to its descriptor 5 as records too; what it
// prints goes to this process's standard error.
class GatedChild {
 public:
  GatedChild(SearchHelper helper, std::vector<std::string> arguments, bool takesCommands);
  ~GatedChild();  // a child still running is killed and waited for
  GatedChild(const GatedChild&) = delete;
  GatedChild& operator=(const GatedChild&) = delete;

  bool start(std::string& why);
  // Where its commands go (-1 without); closing it tells the child that no more come.
  int commands() const { return commands_; }
  void closeCommands();

  // Unreadable also when the child's loader did not take the audit module: nothing the child does
  // is then answered for, and it is killed at its first word.
  enum class Wait { Record, Ended, TimedOut, Unreadable };
  // Waits up to `ms` milliseconds for its next result record, answering its loader's steps through
  // `judge` meanwhile. A step is judged only once every record the child wrote before it was
  // handed out, so that its owner knows what the child was doing. Ended once the child is gone
  // (status() tells how); Unreadable when what it sent breaks the records' form (it is killed).
  // A record comes with its channel first.
  Wait next(const std::function<GateReply(const GateStep&)>& judge, int ms, std::string& record);
  void kill();
  // Whether the child's loader took the audit module: false once it said anything before it.
  bool gated() const { return gated_; }
  // The child's wait status once it has ended.
  int status() const { return status_; }
  pid_t pid() const { return pid_; }

 private:
  bool takeRecord(std::string& record);
  bool readResults(bool wait);
  void reap(bool block);

  SearchHelper helper_;
  std::vector<std::string> arguments_;
  bool takesCommands_ = false;
  pid_t pid_ = -1;
  int gate_ = -1;
  int results_ = -1;
  int commands_ = -1;
  std::string buffer_;
  std::map<char, std::string> parts_;
  std::string pending_;
  bool malformed_ = false;
  bool gated_ = false;  // the audit module said it is in place
  bool resultsEnded_ = false;
  bool ended_ = false;
  int status_ = 0;
};

// A record as it is written: frames of at most kLongestFrame bytes, each its length (4 bytes,
// little-endian), its channel, 'M' where more of the record follows or 'E' where it ends, and the
// bytes. One frame fits one write to a pipe, which never mixes two writes' bytes of that size, so
// that a record said on one channel (a crash, said from a signal handler) can't break into one
// being said on another.
inline constexpr std::size_t kLongestFrame = 4090;
std::string framedRecord(char channel, std::string_view bytes);
// Writes a record to `fd` whole, a frame a write; false when the reader is gone.
bool writeRecord(int fd, char channel, std::string_view bytes);

}  // namespace nuvrel
