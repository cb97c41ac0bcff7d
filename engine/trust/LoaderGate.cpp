/*
 * Starts a helper program with an audit module set in LD_AUDIT and answers, packet by packet, what
 * that module asks about the libraries being loaded. findSearchHelper stamps the two helper files,
 * GatedChild::start spawns the program with its channels, and GatedChild::next waits on results
 * and questions together, passing each question to a callback such as LoadSteps::judge. LoadSteps
 * turns a question into folder and file checks on a LoaderJudge and gathers the passed ones in a
 * LoadClosure. LoaderJudge keeps its findings in a mutex-guarded memo shared by those who use the
 * same judge. A closure taken from LoadSteps can later be put to LoaderJudge::changed to see
 * whether it still stands.
 */
#include "engine/trust/LoaderGate.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/trust/ElfDynamic.h"
#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "search/GateRecord.h"

extern char** environ;

namespace nuvrel {

namespace fs = std::filesystem;

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.dev = std::uint64_t(st.st_dev);
  stamp.ino = std::uint64_t(st.st_ino);
  stamp.size = std::int64_t(st.st_size);
  // Seconds and nanoseconds become one number, so a time compares with a single ==: 2 s and 5 ns
  // give 2000000005.
  stamp.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// Two entries are the same only when path and stamp both match. A path judged with two different
// stamps therefore stays twice, and a Match::Whole check of the closure then fails on at least one
// of them.
void LoadClosure::add(const LoadClosure& other) {
  for (const JudgedFile& file : other.files)
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
  for (const JudgedFolder& folder : other.folders)
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

bool LoadClosure::holdsFile(std::uint64_t dev, std::uint64_t ino) const {
  // The path plays no part, so a file reached by a symbolic or hard link under another name is
  // found too.
  return std::any_of(files.begin(), files.end(), [&](const JudgedFile& f) { return f.stamp.sameFile(dev, ino); });
}

// ---- the judge

namespace {

// The sentence of openFolder about the folder itself, without the folder's name, which the
// caller gives.
std::string withoutFolderName(const std::string& why, const fs::path& folder) {
  // This must match the start of openFolder's sentence letter for letter. If the wording differs,
  // the sentence is returned whole and the message names the folder twice.
  const std::string named = "cannot reach the folder " + printablePath(folder) + ": ";
  return why.starts_with(named) ? why.substr(named.size()) : why;
}

}  // namespace

// The methods here don't lock: folderState calls itself, and std::mutex can't be taken twice by
// one thread. LoaderJudge's methods take the lock before they call in. The maps are std::map
// because references to their entries stay valid while others are added, which folderState relies
// on for the folder above.
struct LoaderJudge::Memo {
  // Several search processes may be judged at once. What is judged is never changed after, so
  // what the maps hold may be read once it is in them.
  std::mutex mutex;
  // `missing` and `problem` are independent: a missing folder has no problem as long as the
  // nearest existing one above it passes.
  struct Folder {
    bool missing = false;
    std::optional<std::string> problem;
    JudgedFolder judged;
  };
  std::map<std::string, Folder> folders;
  // When `problem` is set, `stamp` stays all zero and must not be used as the file's stamp.
  struct File {
    std::optional<std::string> problem;
    FileStamp stamp;
  };
  std::map<std::string, File> files;

  // Each folder once, and none below one that is missing: the loader tries a dozen capability
  // folders inside each folder it searches, which are mostly not there.
  const Folder& folderState(const fs::path& path) {
    // An empty path is the current folder, as with a bare file name's parent, and shares the memo
    // entry of ".".
    const std::string key = path.empty() ? std::string(".") : path.string();
    if (const auto known = folders.find(key); known != folders.end()) return known->second;
    Folder state;
    const fs::path up = path.parent_path();
    // The climb ends at "/" and at the first part of a relative path: "/opt/x" asks about "/opt"
    // and then "/", while "lib" asks about nothing above it.
    const bool hasAbove = path.has_relative_path() && !up.empty() && up != path;
    const Folder* above = hasAbove ? &folderState(up) : nullptr;
    state.judged.path = key;
    // No system call is made below a missing folder. With /a/b missing and /a there, /a/b/c copies
    // the problem, the existing folder /a and its stamp from /a/b, and only the path differs.
    if (above != nullptr && above->missing) {
      state = *above;
      state.judged.path = key;
    } else {
      std::string why;
      // The branches after this one go by errno as openFolder or fstat left it, so no call that
      // could change errno may be put in between.
      UniqueFd fd = openFolder(key, MissingFolders::Refuse, 0700, &why, PathTrust::Installed);
      struct stat st;
      if (fd && ::fstat(fd.get(), &st) == 0) {
        state.judged.existing = key;
        // Adding or removing a name in a folder moves its modification time, so this stamp also
        // tells when a library appears where the loader had looked in vain.
        state.judged.stamp = stampOf(st);
      } else if (errno == ENOENT) {
        state.missing = true;
        // Whoever may add a name to the folder above may make this one and fill it.
        if (above != nullptr) {
          // The problem of the folder above is passed down as well: a missing folder inside one
          // that fails the rule is refused, not treated as harmlessly absent.
          state.problem = above->problem;
          state.judged.existing = above->judged.existing;
          state.judged.stamp = above->judged.stamp;
        } else if (!hasAbove) {
          state.judged.existing = key;
        }
      } else if (errno == EACCES || errno == ENOTDIR) {
        // What this process may not enter, or is no folder, the loader can't take anything from.
        state.judged.existing = key;
      } else {
        // Failures other than the ones handled before refuse the folder. A folder that can't be
        // entered has no problem but keeps a zero stamp, so a closure holding it no longer matches
        // once the folder can be opened.
        state.problem = withoutFolderName(why, key);
        state.judged.existing = key;
      }
    }
    // The folders above were added by the recursive calls, so this entry goes in last. The
    // returned reference stays valid for as long as the judge lives.
    return folders.emplace(key, std::move(state)).first->second;
  }

  // Failures are remembered like successes: a file refused once stays refused for this judge, even
  // if it is put right on disk meanwhile.
  const File& fileState(const std::string& path) {
    if (const auto known = files.find(path); known != files.end()) return known->second;
    File state;
    std::string why;
    // The stamp is read from the descriptor that passed the file rule, not from the path again, so
    // both speak of the same file even if the name is given to another in between.
    const UniqueFd fd(openRegularFile(path, &why, PathTrust::Installed));
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) == 0)
      state.stamp = stampOf(st);
    else
      state.problem = errno == ENOENT ? std::string("it is gone since the loader found it") : why;
    return files.emplace(path, std::move(state)).first->second;
  }
};

LoaderJudge::LoaderJudge() : memo_(std::make_unique<Memo>()) {}
// Defined here because Memo is complete only in this file, and unique_ptr needs the complete type
// to delete it.
LoaderJudge::~LoaderJudge() = default;

// `judged` is filled even when a problem is returned, unlike in file(), so callers look at the
// return value before they keep it.
std::optional<std::string> LoaderJudge::folder(const std::string& folder, JudgedFolder* judged) {
  std::lock_guard<std::mutex> lock(memo_->mutex);
  const Memo::Folder& state = memo_->folderState(folder.empty() ? fs::path(".") : fs::path(folder));
  if (judged != nullptr) *judged = state.judged;
  return state.problem;
}

std::optional<std::string> LoaderJudge::file(const std::string& path, std::uint64_t dev, std::uint64_t ino,
                                             JudgedFile* judged) {
  std::lock_guard<std::mutex> lock(memo_->mutex);
  const Memo::File& state = memo_->fileState(path);
  if (state.problem) return state.problem;
  // Compared at each call and not remembered: the memo knows what stands at the path, while the
  // device and inode tell what was really mapped, which may differ from one search process to the
  // next.
  if (!state.stamp.sameFile(dev, ino)) return "another file stands there now than the one the loader mapped";
  if (judged != nullptr) *judged = {path, state.stamp};
  return std::nullopt;
}

void LoaderJudge::judged(const std::string& path, const FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(memo_->mutex);
  // emplace leaves an earlier entry as it is, so a path already found to have a problem isn't
  // turned into a passed one here.
  memo_->files.emplace(path, Memo::File{std::nullopt, stamp});
  // Every folder on the way to a file that passed the file rule passed the folder rule.
  const fs::path folder = fs::path(path).parent_path();
  Memo::Folder state;
  state.judged.path = state.judged.existing = folder.string();
  struct stat st;
  // If stat fails, the folder keeps a zero stamp, and a closure that recorded a real one is then
  // reported as changed.
  if (::stat(folder.c_str(), &st) == 0) state.judged.stamp = stampOf(st);
  memo_->folders.emplace(folder.string(), std::move(state));
}

std::optional<FileStamp> LoaderJudge::fileStamp(const std::string& path, std::string& why) {
  std::lock_guard<std::mutex> lock(memo_->mutex);
  const Memo::File& state = memo_->fileState(path);
  if (state.problem) {
    why = *state.problem;
    return std::nullopt;
  }
  return state.stamp;
}

// Answers come through the memo, so a path this judge has already looked at is not read from disk
// again. To notice a change made since then, the closure must be put to a judge that hasn't seen
// the path.
std::optional<std::string> LoaderJudge::changed(const LoadClosure& closure, Match match) {
  const auto same = [match](const FileStamp& now, const FileStamp& then) {
    // Whole counts the status change time too, so a chmod or a new hard link is a change. Content
    // ignores it, so that a mere link made between judging and loading doesn't stop the load.
    return match == Match::Whole ? now == then : now.sameContent(then);
  };
  std::lock_guard<std::mutex> lock(memo_->mutex);
  for (const JudgedFile& file : closure.files) {
    const Memo::File& state = memo_->fileState(file.path);
    if (state.problem) return printablePath(file.path) + ": " + *state.problem;
    if (!same(state.stamp, file.stamp)) return printablePath(file.path) + " changed since it was judged";
  }
  for (const JudgedFolder& folder : closure.folders) {
    const Memo::Folder& state = memo_->folderState(folder.path);
    if (state.problem) return printablePath(folder.path) + ": " + *state.problem;
    // The existing folder is compared as well as the stamp. If /a/b was missing when judged, /a
    // was recorded; once /a/b is made, its existing folder is /a/b itself and the closure falls.
    if (state.judged.existing != folder.existing || !same(state.judged.stamp, folder.stamp))
      return "the folder " + printablePath(folder.existing) + " changed since it was judged";
  }
  return std::nullopt;
}

// ---- where the search process's files are

namespace {

// Made on first use: a program may name the folder while its static objects are made.
struct HelperChoice {
  std::mutex mutex;
  fs::path folder;
};
HelperChoice& helperChoice() {
  // Never deleted, so code that runs while the program's static objects are destroyed can still
  // take the mutex.
  static HelperChoice* const choice = new HelperChoice;
  return *choice;
}

// Both files must pass, or nothing is returned and `why` names the first that failed. The pairs
// hold pointers into `helper`, so the loop fills in its stamps directly.
std::optional<SearchHelper> helperIn(const fs::path& folder, std::string& why) {
  SearchHelper helper;
  helper.program = folder / kSearchProgramName;
  helper.audit = folder / kSearchAuditName;
  for (const auto& [path, stamp] : {std::pair{&helper.program, &helper.programStamp},
                                    std::pair{&helper.audit, &helper.auditStamp}}) {
    std::string reason;
    const UniqueFd fd(openRegularFile(*path, &reason, PathTrust::Installed));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      why = errno == ENOENT ? printablePath(*path) + " is missing"
                            : printablePath(*path) + " can't be used: " + reason;
      return std::nullopt;
    }
    *stamp = stampOf(st);
    // The pointer, not the name, tells which of the two files this turn is about.
    if (path == &helper.audit) {
      // The module is the one file of the process the gate can't judge before the loader maps
      // it: it must need nothing, and name nothing the loader acts on.
      std::string elf;
      // Read from the descriptor already judged and stamped, so the names belong to the very file
      // whose stamp is kept.
      const std::optional<DynamicNames> names = readDynamicNames(fd.get(), elf);
      if (!names) {
        why = printablePath(*path) + ": " + elf;
        return std::nullopt;
      }
      if (!names->needed.empty() || !names->filtered.empty()) {
        why = printablePath(*path) + " needs other libraries, which the loader would load unjudged";
        return std::nullopt;
      }
    } else if ((st.st_mode & S_IXUSR) == 0) {
      why = printablePath(*path) + " is not a program one may run";
      return std::nullopt;
    }
  }
  return helper;
}

}  // namespace

void setSearchHelperFolder(const fs::path& folder) {
  HelperChoice& choice = helperChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  choice.folder = folder;
}

fs::path searchHelperFolder() {
  HelperChoice& choice = helperChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  return choice.folder;
}

std::optional<SearchHelper> findSearchHelper(const fs::path& library, std::string& why) {
  std::error_code ec;
  const fs::path beside = fs::absolute(library, ec).parent_path();
  struct stat st;
  // lstat makes even a dangling link count as present. Once the program's name stands beside the
  // library, that folder decides: if its files fail, the error is returned and the installed
  // folder isn't tried.
  if (!ec && ::lstat((beside / kSearchProgramName).c_str(), &st) == 0) return helperIn(beside, why);
  const fs::path installed = searchHelperFolder();
  if (installed.empty()) {
    why = "no " + std::string(kSearchProgramName) + " stands beside " + printablePath(library) +
          " to load it in a process of its own first";
    return std::nullopt;
  }
  return helperIn(installed, why);
}

// ---- the names this process holds

std::map<std::string, std::string> heldLibraryNames() {
  std::map<std::string, std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& out = *static_cast<std::map<std::string, std::string>*>(data);
        // Objects whose name has no slash, such as the main program with its empty name and the
        // vDSO, have no library path to give. Returning 0 goes on to the next object.
        if (info->dlpi_name == nullptr || std::strchr(info->dlpi_name, '/') == nullptr) return 0;
        const std::string path = info->dlpi_name;
        // emplace keeps the first path for a name, so of two libraries with the same file name the
        // one listed earlier wins.
        out.emplace(fs::path(path).filename().string(), path);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
          const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          ElfW(Addr) table = 0;
          ElfW(Xword) soname = 0;
          bool named = false;
          for (; dyn->d_tag != DT_NULL; ++dyn) {
            if (dyn->d_tag == DT_STRTAB) table = dyn->d_un.d_ptr;
            // DT_SONAME is only an offset into the string table, and the two entries may come in
            // either order, so the text is read after the whole section has been walked.
            if (dyn->d_tag == DT_SONAME) soname = dyn->d_un.d_val, named = true;
          }
          // The loader moves the table's address to where the object was mapped, except for
          // objects whose dynamic section it may not write.
          if (named && table != 0) {
            // An address below the mapping's base is still relative: with base 0x7f0000000000,
            // 0x400 becomes 0x7f0000000400. One at or above the base was already moved and is left
            // alone.
            if (table < info->dlpi_addr) table += info->dlpi_addr;
            // A library can so be found by two names: a file libfoo.so.1.2 with the soname
            // libfoo.so.1 gives both names the same path.
            out.emplace(reinterpret_cast<const char*>(table + soname), path);
          }
        }
        return 0;
      },
      &names);
  return names;
}

// ---- judging one search process's steps

LoadSteps::LoadSteps(LoaderJudge& judge, const SearchHelper& helper, std::uint32_t asks)
    : judge_(judge), helper_(helper), asks_(asks), held_(heldLibraryNames()) {
  // Number 0 is the program itself. The held names are a snapshot taken at construction, so
  // libraries this process loads later aren't among them.
  objects_[0] = "";
}

LoadClosure LoadSteps::take() {
  // Only the closure and the unfound names start afresh. Object numbers, the refusal and the name
  // being sought carry on, since later steps of the same process still refer to them.
  LoadClosure taken = std::move(closure_);
  closure_ = {};
  unfound_.clear();
  return taken;
}

std::string LoadSteps::objectName(std::uint64_t number) const {
  const auto found = objects_.find(number);
  // An unknown number gives the same empty text as the program, so neederText names the search
  // process for both.
  return found == objects_.end() ? std::string() : found->second;
}

std::string LoadSteps::neederText(std::uint64_t needer) const {
  const std::string name = objectName(needer);
  return name.empty() ? std::string("the search process ") + kSearchProgramName : printablePath(name);
}

GateReply LoadSteps::stop(std::string why) {
  refusal_ = std::move(why);
  return {kGateStop, {}};
}

namespace {

bool holdsControl(const std::string& text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as below
  // 0x20, refusing names in UTF-8.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// judge calls this for searches other than LA_SER_ORIG, which it words itself.
std::string sourceText(std::uint32_t flag, const std::string& needer) {
  switch (flag) {
    case LA_SER_LIBPATH:
      return "LD_LIBRARY_PATH";
    case LA_SER_RUNPATH:
      return "the RUNPATH or RPATH of " + needer;
    case LA_SER_CONFIG:
      return "the system's library cache";
    case LA_SER_DEFAULT:
    case LA_SER_SECURE:
      return "the system's library folders";
    default:
      return "the path it is needed by";
  }
}

// A folder as a message names it: a relative one with where it stands.
std::string folderText(const fs::path& folder) {
  // Made absolute against this process's working folder, which the child starts in too, since
  // start() asks for no other.
  if (folder.empty() || folder.is_relative()) {
    std::error_code error;
    const fs::path whole = fs::absolute(folder.empty() ? fs::path(".") : folder, error);
    if (!error) return printablePath(whole.lexically_normal());
  }
  return printablePath(folder);
}

}  // namespace

GateReply LoadSteps::judge(const GateStep& step) {
  switch (step.kind) {
    case kGateHello:
      // For this step, the device and inode are those of the module the loader took. They must be
      // the ones helperIn stamped, or the answers would go to a module nobody judged.
      if (!helper_.auditStamp.sameFile(step.dev, step.ino))
        return stop("the loader took another audit module than " + printablePath(helper_.audit) +
                    ", which was judged");
      return {kGateGoOn, {}, asks_};
    case kGateActivity:
      return {kGateGoOn, {}};
    case kGateSearch: {
      if (holdsControl(step.name))
        return stop(neederText(step.needer) + " needs a library whose name " + quotedName(step.name) +
                    " holds a control character, which no library's name needs");
      if (step.flag == LA_SER_ORIG) {
        // A name still set here was never followed by a mapped file, so it wasn't found. If
        // libA.so is sought and libB.so is sought next with no open between, libA.so goes on the
        // list.
        if (!seeking_.empty()) unfound_.push_back(seeking_);
        seeking_ = step.name;
        seekingFor_ = step.needer;
        seekingSource_.clear();
        if (step.name.find('/') == std::string::npos) {
          // Taken as it stands in this process, so the search process takes that same file.
          if (const auto held = held_.find(step.name); held != held_.end()) return {kGateLookFor, held->second};
          return {kGateGoOn, {}};
        }
        seekingSource_ = "the path it is needed by";
      } else {
        seekingSource_ = sourceText(step.flag, neederText(step.needer));
      }
      // A name with a slash is opened as it stands, and the file's own stamp tells a change of it:
      // its folder is judged, not kept.
      const bool kept = step.flag != LA_SER_ORIG;
      // The folder it is about to look into, or a name with a slash is opened in.
      const fs::path folder = fs::path(step.name).parent_path();
      JudgedFolder judged;
      if (const std::optional<std::string> problem = judge_.folder(folder.string(), &judged))
        return stop(neederText(step.needer) + " needs " + quotedName(seeking_) + ", looked for in " +
                    folderText(folder) + " (" + seekingSource_ + "): " + *problem);
      // Many libraries are looked for in the same folders, so each folder is kept once per
      // closure.
      if (kept && std::find(closure_.folders.begin(), closure_.folders.end(), judged) == closure_.folders.end())
        closure_.folders.push_back(std::move(judged));
      return {kGateGoOn, {}};
    }
    case kGateOpen: {
      const std::string name = step.name;
      // Noted before any check, so that later steps and messages can name this object as the
      // needer of others.
      objects_[step.object] = name;
      if (holdsControl(name))
        return stop(printablePath(name) + " was mapped by a name holding a control character, which no library's "
                    "name needs");
      if (name.empty()) {
        // The program was mapped by the system when it started, with no search before it, so its
        // stamp is held against the one taken before the spawn.
        if (!helper_.programStamp.sameFile(step.dev, step.ino))
          return stop("the system started another program than " + printablePath(helper_.program) +
                      ", which was judged");
        seeking_.clear();
        return {kGateGoOn, {}};
      }
      // The kernel's own pages (the vDSO): no file of anyone's.
      if (step.dev == 0 && step.ino == 0 && name.find('/') == std::string::npos) {
        seeking_.clear();
        return {kGateGoOn, {}};
      }
      // The sentence names the needer only when the file was found by another name than its own;
      // otherwise it would say the same path twice.
      const std::string who = seeking_.empty() || seeking_ == name
                                  ? printablePath(name)
                                  : neederText(seekingFor_) + " needs " + quotedName(seeking_) + ", found as " +
                                        printablePath(name);
      // The folder a file was mapped from passes the same rule whether or not the loader's search
      // into it was asked about: a name with a slash is asked about only where a probe wants it.
      // Kept with the closure, so a record of the load is judged again once the folder changes.
      const fs::path folder = fs::path(name).parent_path();
      JudgedFolder from;
      if (const std::optional<std::string> problem = judge_.folder(folder.string(), &from))
        return stop(who + ", mapped from " + folderText(folder) + ": " + *problem);
      if (std::find(closure_.folders.begin(), closure_.folders.end(), from) == closure_.folders.end())
        closure_.folders.push_back(std::move(from));
      JudgedFile judged;
      if (const std::optional<std::string> problem = judge_.file(name, step.dev, step.ino, &judged))
        return stop(who + ": " + *problem);
      // Cleared once the file passed: this marks the name as found, so the next search doesn't
      // list it as unfound.
      seeking_.clear();
      if (std::find(closure_.files.begin(), closure_.files.end(), judged) == closure_.files.end())
        closure_.files.push_back(std::move(judged));
      return {kGateGoOn, {}};
    }
    default:
      // An unknown kind is refused rather than let through, because nothing of it was judged.
      return stop("the search process's loader asked something this Zelvo doesn't know");
  }
}

// ---- records

std::string framedRecord(char channel, std::string_view bytes) {
  std::string out;
  // The loop runs at least once, so an empty record is still sent, as one frame of six bytes with
  // length 2 and mark 'E'.
  do {
    const std::size_t part = std::min(bytes.size(), kLongestFrame);
    // The length counts the channel and the mark but not its own four bytes. A record of 5000
    // bytes becomes a frame with length 4092 marked 'M' and one with length 912 marked 'E';
    // exactly 4090 bytes make a single 'E' frame.
    const std::uint32_t n = std::uint32_t(part + 2);
    for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xff);
    out += channel;
    out += part == bytes.size() ? 'E' : 'M';
    out.append(bytes.substr(0, part));
    bytes.remove_prefix(part);
  } while (!bytes.empty());
  return out;
}

bool writeRecord(int fd, char channel, std::string_view bytes) {
  const std::string framed = framedRecord(channel, bytes);
  struct stat st;
  // MSG_NOSIGNAL works only with send, and send only on sockets. On a pipe plain write is used,
  // where a reader that is gone raises SIGPIPE unless the process ignores it.
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  // One frame a write: a pipe never mixes the bytes of two writes of that size.
  for (std::size_t at = 0; at < framed.size();) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(framed[at + std::size_t(i)])) << (8 * i);
    const std::size_t frame = 4 + std::size_t(n);
    std::size_t done = 0;
    // A write may take only part of a frame; the rest is sent before the next frame starts, since
    // a gap would make the reader lose the frame bounds.
    while (done < frame) {
      const ssize_t written = socket ? ::send(fd, framed.data() + at + done, frame - done, MSG_NOSIGNAL)
                                     : ::write(fd, framed.data() + at + done, frame - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += std::size_t(written);
    }
    at += frame;
  }
  return true;
}

// ---- the child

namespace {

// Far beyond what a search process says of any bundle.
constexpr std::size_t kLongestRecord = std::size_t(64) << 20;

long long nowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock isn't moved by changes of the system's time, so deadlines built on it
  // hold.
  return (long long)(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// This process's environment, with the loader told to take the gate's audit module.
std::vector<std::string> childEnvironment(const fs::path& audit) {
  std::vector<std::string> environment;
  // An LD_AUDIT already set is left out, so the one added below is the only one and no other
  // module is named there. The rest is passed on, LD_LIBRARY_PATH included, so the child's loader
  // searches as this one's would.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("LD_AUDIT=")) environment.emplace_back(*entry);
  environment.push_back("LD_AUDIT=" + audit.string());
  return environment;
}

}  // namespace

GatedChild::GatedChild(SearchHelper helper, std::vector<std::string> arguments, bool takesCommands)
    : helper_(std::move(helper)), arguments_(std::move(arguments)), takesCommands_(takesCommands) {}

GatedChild::~GatedChild() {
  // Killed and reaped before the descriptors are closed, so no zombie is left behind.
  kill();
  closeCommands();
  if (gate_ >= 0) ::close(gate_);
  if (results_ >= 0) ::close(results_);
}

void GatedChild::closeCommands() {
  if (commands_ >= 0) ::close(commands_);
  // Reset to -1 so that a second call, or the destructor's, doesn't close a number that may by
  // then belong to something else.
  commands_ = -1;
}

bool GatedChild::start(std::string& why) {
  // -1 marks an end that isn't open, so closeAll can run after a failure at any point.
  int gate[2] = {-1, -1}, results[2] = {-1, -1}, commands[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* pair : {gate, results, commands})
      for (int i = 0; i < 2; ++i)
        if (pair[i] >= 0) ::close(pair[i]);
  };
  // Commands go on a socket, which a write to a child that is gone can't take this process down by.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, gate) != 0 || ::pipe2(results, O_CLOEXEC) != 0 ||
      (takesCommands_ && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)) {
    // The text is made before closeAll, whose close calls could change errno.
    why = std::string("the search process can't be given its channels: ") + std::strerror(errno);
    closeAll();
    return false;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // What plug-ins print goes where this process's errors go, never into its own output.
  ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, 1);
  ::posix_spawn_file_actions_adddup2(&actions, gate[1], kGateDescriptor);
  ::posix_spawn_file_actions_adddup2(&actions, results[1], 4);
  // The channels are created close-on-exec; the copies made by dup2 don't carry that flag and so
  // outlive the start of the program.
  if (takesCommands_) ::posix_spawn_file_actions_adddup2(&actions, commands[0], 5);
  // Nothing else of this process's reaches it.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, takesCommands_ ? 6 : 5);
  std::vector<std::string> argumentText = {helper_.program.string()};
  argumentText.insert(argumentText.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  // argv and envp point into the strings of these vectors, which must not grow or go away before
  // posix_spawn returns.
  for (std::string& argument : argumentText) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = childEnvironment(helper_.audit);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn returns the error number itself instead of setting errno, so the message below is
  // made from `failed`.
  const int failed = ::posix_spawn(&pid_, helper_.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(gate[1]);
  ::close(results[1]);
  if (takesCommands_) ::close(commands[0]);
  // The child's ends are closed here because results would never reach their end while this
  // process held a writing end. They are marked -1 so closeAll doesn't close them again.
  gate[1] = results[1] = commands[0] = -1;
  if (failed != 0) {
    why = "the search process " + printablePath(helper_.program) + " can't be started: " + std::strerror(failed);
    // After a failed spawn the pid's value isn't defined; -1 keeps kill() and reap() from acting
    // on it.
    pid_ = -1;
    closeAll();
    return false;
  }
  gate_ = gate[0];
  results_ = results[0];
  commands_ = takesCommands_ ? commands[1] : -1;
  return true;
}

// Joins frames into records, one part per channel, so a record on one channel may come between the
// frames of another. An incomplete frame stays in buffer_ until more is read.
bool GatedChild::takeRecord(std::string& record) {
  for (;;) {
    if (buffer_.size() < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(buffer_[std::size_t(i)])) << (8 * i);
    // Below 2 there is no room for the channel and the mark. The bad bytes stay in the buffer, so
    // the stream isn't read on from a guessed place.
    if (n < 2 || n > kLongestFrame + 2) {
      malformed_ = true;
      return false;
    }
    if (buffer_.size() < 4 + std::size_t(n)) return false;
    const char channel = buffer_[4];
    const bool last = buffer_[5] == 'E';
    std::string& part = parts_[channel];
    part.append(buffer_, 6, n - 2);
    buffer_.erase(0, 4 + std::size_t(n));
    // Bounds what a child can make this process hold by sending 'M' frames without an end.
    if (part.size() > kLongestRecord) {
      malformed_ = true;
      return false;
    }
    if (last) {
      // The channel is put in front: "abc" on channel 'x' is handed out as "xabc".
      record = channel + std::move(part);
      parts_.erase(channel);
      return true;
    }
  }
}

// Reads what is there of the results (all of it, when `wait` is false, without waiting). False once
// they ended.
bool GatedChild::readResults(bool wait) {
  if (resultsEnded_) return false;
  for (;;) {
    char chunk[65536];
    if (!wait) {
      pollfd fd = {results_, POLLIN, 0};
      // Nothing more is there at this moment, which is not the end: true means the results may
      // still go on.
      if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) return true;
    }
    const ssize_t n = ::read(results_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error is treated like the end of the results.
    if (n <= 0) {
      resultsEnded_ = true;
      return false;
    }
    buffer_.append(chunk, std::size_t(n));
    if (wait) return true;
  }
}

void GatedChild::reap(bool block) {
  // Once reaped, the pid may be given to another process, so it is neither waited for nor killed
  // again.
  if (pid_ < 0 || ended_) return;
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  // Without blocking, waitpid returns 0 while the child runs, and nothing is recorded then.
  if (done == pid_) {
    ended_ = true;
    status_ = status;
  }
}

void GatedChild::kill() {
  if (pid_ < 0 || ended_) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL can't be caught or ignored, so this wait is for the child's end alone.
  reap(true);
}

// Each turn first hands out what is already buffered, then checks for the end, and only then
// waits, so records read earlier aren't lost when the child is gone. The judge callback runs
// inside this call.
GatedChild::Wait GatedChild::next(const std::function<GateReply(const GateStep&)>& judge, int ms,
                                  std::string& record) {
  const long long deadline = nowMs() + std::max(ms, 0);
  for (;;) {
    if (takeRecord(record)) {
      if (gated_) return Wait::Record;
      // A word before the audit module's first: the loader went on without it.
      kill();
      return Wait::Unreadable;
    }
    if (malformed_) {
      kill();
      return Wait::Unreadable;
    }
    if (ended_ || (resultsEnded_ && gate_ < 0)) {
      reap(true);
      return Wait::Ended;
    }
    pollfd fds[2] = {{results_, short(resultsEnded_ ? 0 : POLLIN), 0}, {gate_, POLLIN, 0}};
    const int left = int(std::max(0LL, deadline - nowMs()));
    // Once the gate is closed, only the results are polled.
    const int ready = ::poll(fds, gate_ >= 0 ? 2 : 1, left);
    if (ready < 0 && errno != EINTR) {
      kill();
      return Wait::Ended;
    }
    if (ready == 0) {
      // Both ends closed and no process left: it ended.
      reap(false);
      if (ended_ && resultsEnded_) return Wait::Ended;
      // The child is left running and nothing is lost, so the caller may simply call again.
      return Wait::TimedOut;
    }
    if (!resultsEnded_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readResults(true);
    if (gate_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // What the child wrote before it asked is handed out first.
      readResults(false);
      // The question is still unread in the socket when this returns; the next call finds it
      // there, after the owner has dealt with the record.
      if (takeRecord(pending_)) {
        record = std::move(pending_);
        if (gated_) return Wait::Record;
        kill();
        return Wait::Unreadable;
      }
      // The socket keeps packet bounds, so one recv takes one question. A packet too long for this
      // buffer is cut, and the length check below then refuses it.
      char packet[sizeof(GateRequest) + kGateLongestName + 1];
      const ssize_t got = ::recv(gate_, packet, sizeof packet, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) {
        ::close(gate_);
        // A closed gate isn't yet the end: results may still hold records, so the loop goes on
        // with them alone.
        gate_ = -1;
        continue;
      }
      GateRequest request;
      if (got < ssize_t(sizeof request)) {
        kill();
        return Wait::Unreadable;
      }
      std::memcpy(&request, packet, sizeof request);
      // The length must fit exactly: with a name of nine bytes, the packet is the request's size
      // plus 9, no more and no less.
      if (request.magic != kGateMagic || sizeof request + request.nameLength != std::size_t(got)) {
        kill();
        return Wait::Unreadable;
      }
      GateStep step;
      step.kind = request.kind;
      step.flag = request.flag;
      step.dev = request.dev;
      step.ino = request.ino;
      step.object = request.object;
      step.needer = request.needer;
      step.space = request.space;
      step.name.assign(packet + sizeof request, request.nameLength);
      // The hello must come before other questions, as nothing shows until then that the expected
      // module is asking. Its file is checked by the judge called below.
      if (step.kind == kGateHello) gated_ = true;
      if (!gated_) {
        kill();
        return Wait::Unreadable;
      }
      // A stop is sent like other answers and the child isn't killed here; its end shows up in
      // later turns of the loop, or the owner acts on the refusal.
      const GateReply reply = judge(step);
      GateAnswer answer{};
      answer.magic = kGateMagic;
      answer.verdict = reply.verdict;
      // The same cut length goes into the answer and into the bytes sent after it, so the two
      // agree even for a name that is too long.
      answer.nameLength = std::uint32_t(std::min<std::size_t>(reply.lookFor.size(), kGateLongestName));
      answer.asks = reply.asks;
      std::string out(reinterpret_cast<const char*>(&answer), sizeof answer);
      out.append(reply.lookFor, 0, answer.nameLength);
      if (::send(gate_, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
        ::close(gate_);
        // The child is gone or closed its end. Its remaining results are still read, and the end
        // is reported from there.
        gate_ = -1;
      }
      continue;
    }
    // A record completed by the last read stays in the buffer when time is up, and the next call
    // hands it out at once.
    if (nowMs() >= deadline) return Wait::TimedOut;
  }
}

}  // namespace nuvrel
