#include "engine/model/LibraryTrust.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "engine/model/FolderReach.h"
#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

// Far beyond what the loader says of any real library and all it pulls in.
constexpr std::size_t kLargestAnswer = std::size_t(8) << 20;
// The loader maps a library's needs in milliseconds; one that takes this long is stuck.
constexpr int kLongestAnswerMs = 20000;
// Children asking the loader at once, for a scan of many bundles.
constexpr std::size_t kAskedAtOnce = 8;

// The loader this program was started by, as its own program headers name it: the one that will
// map the libraries, so the one to ask.
const std::string& systemLoader() {
  static const std::string loader = [] {
    std::string found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_INTERP) {
              *static_cast<std::string*>(out) =
                  reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
              return 1;
            }
          return 0;
        },
        &found);
    return found;
  }();
  return loader;
}

// One path the loader tried for a library another needs, with what it was looking for.
struct TriedPath {
  std::string file;
  std::string needer;  // the library that needs it, as the loader names it
  std::string name;    // the name it needs it by
  std::string source;  // the folder list searched: "LD_LIBRARY_PATH", "RUNPATH from file ..."
};

// What the loader says it would map for one library.
struct LoaderAnswer {
  bool listed = false;
  bool loaderRefused = false;  // it said itself why it can't load the library
  std::string why;             // when not listed: why, in the loader's words where it said
  std::vector<TriedPath> tried;
  // Each file mapped, in the order it maps them, with the library that needs it and the name.
  std::vector<TriedPath> mapped;
};

// The answer read from the loader's list and its account of its search (LD_DEBUG=libs,files),
// one line at a time. A line of neither kind makes the answer unreadable, so that a name holding
// a line break can't pass for something it is not.
LoaderAnswer readAnswer(const std::string& library, const std::string& text, int status) {
  LoaderAnswer answer;
  std::string lastLine;
  std::string needer = library, name, source;
  std::string lastTried;
  std::set<std::string> mapped;
  const auto map = [&](const std::string& file, const std::string& by, const std::string& as) {
    if (file.find('/') != std::string::npos && mapped.insert(file).second)
      answer.mapped.push_back({file, by, as, {}});
  };
  std::map<std::string, std::pair<std::string, std::string>> neededAs;  // file -> needer, name
  bool unreadable = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The account of the search: "  PID:\tWHAT".
    std::size_t digits = line.find_first_not_of(' ');
    const std::size_t colon = line.find(":\t");
    if (digits != std::string_view::npos && colon != std::string_view::npos && colon > digits &&
        line.substr(digits, colon - digits).find_first_not_of("0123456789") == std::string_view::npos) {
      const std::string_view what = line.substr(colon + 2);
      if (what.starts_with("file=")) {
        const std::size_t by = what.find("];  needed by ");
        const std::size_t made = what.find("];  generating link map");
        const std::size_t cut = std::min(by, made);
        if (cut == std::string_view::npos) continue;
        const std::size_t bracket = what.substr(0, cut).rfind(" [");
        const std::string file(what.substr(5, bracket == std::string_view::npos ? cut - 5 : bracket - 5));
        if (by != std::string_view::npos && by == cut) {
          std::string_view rest = what.substr(by + 14);
          const std::size_t last = rest.rfind(" [");
          needer = std::string(rest.substr(0, last));
          name = file;
          source.clear();
          lastTried.clear();
          // A name with a slash is opened as it stands, "$ORIGIN" and the rest expanded.
          if (file.find('/') != std::string::npos)
            answer.tried.push_back({file, needer, name, "the path it is needed by"});
        } else if (made != std::string_view::npos) {
          // The file just found is the one mapped for that name.
          const std::string found = file.find('/') != std::string::npos ? file : lastTried;
          if (!found.empty()) {
            map(found, needer, name);
            neededAs.emplace(found, std::pair{needer, name});
          }
        }
      } else if (what.starts_with(" search path=")) {
        const std::size_t open = what.rfind("\t(");
        source = open == std::string_view::npos ? std::string() : std::string(what.substr(open + 2));
        if (source.ends_with(')')) source.pop_back();
      } else if (what.starts_with(" search cache=")) {
        // What the cache names is not printed: the list below says which file it was.
        source = "the system's library cache";
        lastTried.clear();
      } else if (what.starts_with("  trying file=")) {
        lastTried = std::string(what.substr(14));
        answer.tried.push_back({lastTried, needer, name, source});
      }
      continue;
    }
    if (line.starts_with("\t")) {
      // The list itself: "\tNAME => FILE (0xADDRESS)", "\tFILE (0xADDRESS)".
      std::string_view entry = line.substr(1);
      const std::size_t address = entry.rfind(" (0x");
      if (address != std::string_view::npos && entry.ends_with(")")) entry = entry.substr(0, address);
      const std::size_t arrow = entry.find(" => ");
      const std::string file(arrow == std::string_view::npos ? entry : entry.substr(arrow + 4));
      const std::string as(arrow == std::string_view::npos ? entry : entry.substr(0, arrow));
      if (file == "not found") {
        answer.why = "the loader finds no " + excerptText(as);
        unreadable = true;
      }
      const auto known = neededAs.find(file);
      map(file, known != neededAs.end() ? known->second.first : library,
          known != neededAs.end() ? known->second.second : as);
      continue;
    }
    lastLine = std::string(line);
    if (!line.ends_with(": cannot open shared object file: No such file or directory") &&
        line.find("error while loading shared libraries") == std::string_view::npos)
      unreadable = true;
  }
  if (status != 0 || unreadable) {
    answer.mapped.clear();
    if (!lastLine.empty()) {
      // "FILE: error while loading shared libraries: WHY": the reason is what matters.
      const std::string_view said = lastLine;
      const std::size_t at = said.find("error while loading shared libraries: ");
      // The loader's own words, as dlopen would give them, which name the file at fault.
      answer.why = excerptText(at == std::string_view::npos ? said : said.substr(at + 38), kPathQuoteBytes);
      answer.loaderRefused = at != std::string_view::npos;
    } else if (answer.why.empty()) {
      answer.why = status != 0 ? "the loader ended with status " + std::to_string(status)
                               : "the loader's list names nothing";
    }
    return answer;
  }
  answer.listed = true;
  return answer;
}

// A child asking the loader about one library.
struct Asking {
  std::string library;
  pid_t pid = -1;
  int out = -1;
  std::string text;
  bool tooLong = false;
};

// Starts the loader in list mode on `library`: it maps the library and all it pulls in, reports
// each path it tries, and runs no code of any of them. A fixed argument list, no shell, and no
// environment but what the loader would search by in this process.
bool startAsking(Asking& asking, std::string& why) {
  const std::string& loader = systemLoader();
  if (loader.empty()) {
    why = "this program names no system loader to ask what it would map";
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    why = std::string("no pipe to the loader: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> environment = {"LD_DEBUG=libs,files"};
  // The loader ignores LD_LIBRARY_PATH in a program run with more rights than its user's.
  if (const char* list = std::getenv("LD_LIBRARY_PATH"); list != nullptr && ::getauxval(AT_SECURE) == 0)
    environment.push_back(std::string("LD_LIBRARY_PATH=") + list);
  // The tunables choose the capability folders the loader looks into.
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables != nullptr)
    environment.push_back(std::string("GLIBC_TUNABLES=") + tunables);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = loader, list = "--list", file = asking.library;
  char* argv[] = {program.data(), list.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  const int failed = ::posix_spawn(&asking.pid, loader.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (failed != 0) {
    ::close(pipeFds[0]);
    asking.pid = -1;
    why = "the loader " + printablePath(loader) + " can't be started: " + std::strerror(failed);
    return false;
  }
  asking.out = pipeFds[0];
  return true;
}

long long nowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the child and reads its answer.
LoaderAnswer finishAsking(Asking& asking, bool timedOut) {
  if (asking.out >= 0) ::close(asking.out);
  asking.out = -1;
  if (timedOut || asking.tooLong) ::kill(asking.pid, SIGKILL);
  int status = 0;
  while (::waitpid(asking.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    LoaderAnswer answer;
    answer.why = "the loader took longer than " + std::to_string(kLongestAnswerMs / 1000) +
                 " s to say what it would map";
    return answer;
  }
  if (asking.tooLong) {
    LoaderAnswer answer;
    answer.why = "the loader's account of what it would map is longer than any library's";
    return answer;
  }
  return readAnswer(asking.library, asking.text,
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// What the loader would map for each of `libraries`, a few children at a time.
std::vector<LoaderAnswer> askLoader(const std::vector<std::string>& libraries) {
  std::vector<LoaderAnswer> answers(libraries.size());
  std::vector<Asking> running;
  std::size_t next = 0;
  std::map<pid_t, std::size_t> which;
  std::map<pid_t, long long> deadline;
  while (next < libraries.size() || !running.empty()) {
    while (next < libraries.size() && running.size() < kAskedAtOnce) {
      Asking asking;
      asking.library = libraries[next];
      std::string why;
      if (!startAsking(asking, why)) {
        answers[next++].why = why;
        continue;
      }
      which[asking.pid] = next++;
      deadline[asking.pid] = nowMs() + kLongestAnswerMs;
      running.push_back(std::move(asking));
    }
    if (running.empty()) break;
    std::vector<pollfd> fds;
    for (const Asking& asking : running) fds.push_back({asking.out, POLLIN, 0});
    long long soonest = deadline[running.front().pid];
    for (const Asking& asking : running) soonest = std::min(soonest, deadline[asking.pid]);
    const int ready = ::poll(fds.data(), fds.size(), int(std::max(0LL, soonest - nowMs())));
    if (ready < 0 && errno != EINTR) break;
    std::vector<Asking> still;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Asking& asking = running[i];
      bool done = false, timedOut = false;
      if (fds[i].revents != 0) {
        char chunk[16384];
        const ssize_t n = ::read(asking.out, chunk, sizeof chunk);
        if (n > 0) {
          asking.text.append(chunk, std::size_t(n));
          if (asking.text.size() > kLargestAnswer) asking.tooLong = done = true;
        } else if (n == 0 || errno != EINTR) {
          done = true;
        }
      }
      if (!done && nowMs() >= deadline[asking.pid]) done = timedOut = true;
      if (done)
        answers[which[asking.pid]] = finishAsking(asking, timedOut);
      else
        still.push_back(std::move(asking));
    }
    running = std::move(still);
  }
  return answers;
}

// Why the folder `folder` fails PathTrust::Installed, or, where it is missing, the nearest folder
// above it that exists: whoever may add a name there may make the folder and fill it. A sticky
// folder such as /tmp, fine on the way to a file of the user's own, fails here.
std::optional<std::string> existingFolderProblem(fs::path folder) {
  if (folder.empty()) folder = ".";
  for (;;) {
    std::string why;
    if (openFolder(folder, MissingFolders::Refuse, 0700, &why, PathTrust::Installed)) return std::nullopt;
    // What this process may not enter, or is no folder, the loader can't take anything from.
    if (errno == EACCES || errno == ENOTDIR) return std::nullopt;
    if (errno != ENOENT) {
      // The sentence names the part at fault; the folder is named by the caller.
      const std::string named = "cannot reach the folder " + printablePath(folder) + ": ";
      return why.starts_with(named) ? why.substr(named.size()) : why;
    }
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
    if (folder.empty()) folder = ".";
  }
}

// Why the file the loader would map at `file` may not run here, or nothing.
std::optional<std::string> mappedFileProblem(const fs::path& file) {
  std::string why;
  const UniqueFd fd(openRegularFile(file, &why, PathTrust::Installed));
  if (fd) return std::nullopt;
  // Gone since the loader found it: what it would find instead was never looked at.
  if (errno == ENOENT) return "it is gone since the loader found it";
  return why;
}

}  // namespace

struct LoaderJudgements::Memo {
  std::map<std::string, LoaderAnswer> answers;
  // A folder judged: whether it is missing, and why it fails (or, missing, the nearest folder
  // above it that exists).
  struct Folder {
    bool missing = false;
    std::optional<std::string> problem;
  };
  std::map<std::string, Folder> folders;
  std::map<std::string, std::optional<std::string>> files;

  const LoaderAnswer& answer(const std::string& library) {
    auto known = answers.find(library);
    if (known == answers.end()) known = answers.emplace(library, std::move(askLoader({library})[0])).first;
    return known->second;
  }
  // Each folder once a scan, and none below one that is missing: the loader tries a dozen
  // capability folders inside each folder it searches, which are mostly not there.
  const Folder& folderState(const fs::path& path) {
    if (const auto known = folders.find(path.string()); known != folders.end()) return known->second;
    Folder state;
    const fs::path up = path.parent_path();
    const Folder* above = path.has_relative_path() && !up.empty() && up != path ? &folderState(up) : nullptr;
    if (above != nullptr && above->missing) {
      state = *above;
    } else {
      std::string why;
      if (openFolder(path, MissingFolders::Refuse, 0700, &why, PathTrust::Installed)) {
      } else if (errno == ENOENT) {
        state.missing = true;
        // Whoever may add a name to the folder above may make this one and fill it.
        state.problem = above != nullptr ? above->problem : existingFolderProblem(path);
      } else if (errno != EACCES && errno != ENOTDIR) {
        // What this process may not enter, or is no folder, the loader can't take anything from.
        const std::string named = "cannot reach the folder " + printablePath(path) + ": ";
        state.problem = why.starts_with(named) ? why.substr(named.size()) : why;
      }
    }
    return folders.emplace(path.string(), std::move(state)).first->second;
  }
  const std::optional<std::string>& folder(const std::string& path) { return folderState(path).problem; }
  const std::optional<std::string>& file(const std::string& path) {
    const auto [known, fresh] = files.try_emplace(path);
    if (fresh) known->second = mappedFileProblem(path);
    return known->second;
  }
};

LoaderJudgements::LoaderJudgements() : memo(std::make_unique<Memo>()) {}
LoaderJudgements::~LoaderJudgements() = default;

void LoaderJudgements::prepare(const std::vector<fs::path>& libraries) {
  std::vector<std::string> asked;
  for (const fs::path& library : libraries)
    if (memo->answers.count(library.string()) == 0) asked.push_back(library.string());
  std::vector<LoaderAnswer> answers = askLoader(asked);
  for (std::size_t i = 0; i < asked.size(); ++i) memo->answers.emplace(asked[i], std::move(answers[i]));
}

std::optional<std::string> pulledInCodeDistrust(const fs::path& path, LoaderJudgements* judgements) {
  LoaderJudgements once;
  LoaderJudgements::Memo& memo = *(judgements != nullptr ? judgements : &once)->memo;
  const LoaderAnswer& answer = memo.answer(path.string());
  const auto whose = [](const TriedPath& tried) {
    return printablePath(tried.needer) + " needs " + excerptText(tried.name);
  };
  // Each folder it looked into, the one it took the file from too, before what it found there.
  for (const TriedPath& tried : answer.tried) {
    const fs::path folder = fs::path(tried.file).parent_path();
    if (const std::optional<std::string>& problem = memo.folder(folder.string())) {
      std::string where = printablePath(folder);
      if (!tried.source.empty()) where += " (" + excerptText(tried.source) + ")";
      return whose(tried) + ", looked for in " + where + ": " + *problem;
    }
  }
  // What it tried before it failed is judged all the same: another user could fill in what's missing.
  if (!answer.listed)
    return answer.loaderRefused ? answer.why
                                : "the system loader can't say what it would load for it: " + answer.why;
  for (const TriedPath& mapped : answer.mapped)
    if (const std::optional<std::string>& problem = memo.file(mapped.file))
      return whose(mapped) + ", found as " + printablePath(mapped.file) + ": " + *problem;
  return std::nullopt;
}

std::optional<std::string> libraryDistrust(const fs::path& path, LoaderJudgements* judgements) {
  std::string why;
  const UniqueFd fd(openRegularFile(path, &why, PathTrust::Installed));
  if (fd) return pulledInCodeDistrust(path, judgements);
  if (errno == EPERM) return why;
  if (errno != ENOENT) return printablePath(path) + " can't be opened: " + why;
  // Missing: the loader says so itself, unless another user could put it there before it looks.
  if (std::optional<std::string> problem = existingFolderProblem(path.parent_path()))
    return printablePath(path) + " does not exist, and " + *problem;
  return std::nullopt;
}

namespace {

// The file the kernel mapped at `address` of this process, as its table of mappings says.
std::optional<std::pair<unsigned long, unsigned long>> mappedFile(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &start, &end, perms, &offset, &major, &minor,
                    &inode) != 7)
      continue;
    if (address >= start && address < end) return std::pair{(unsigned long)(::makedev(major, minor)), inode};
  }
  return std::nullopt;
}

// Whether an object this process holds goes by `name`: the loader takes a name it knows for that
// object without opening anything.
bool heldByName(const std::string& name) {
  std::pair<const std::string*, bool> search{&name, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<std::pair<const std::string*, bool>*>(data);
        if (info->dlpi_name != nullptr && *s->first == info->dlpi_name) s->second = true;
        return s->second ? 1 : 0;
      },
      &search);
  return search.second;
}

// The address of the first segment of the object loaded at `base`.
std::optional<std::uintptr_t> firstSegment(ElfW(Addr) base) {
  std::pair<ElfW(Addr), std::optional<std::uintptr_t>> search{base, std::nullopt};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<std::pair<ElfW(Addr), std::optional<std::uintptr_t>>*>(data);
        if (info->dlpi_addr != s->first) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_memsz > 0) {
            s->second = std::uintptr_t(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
          }
        return 0;
      },
      &search);
  return search.second;
}

}  // namespace

bool loadJudged(const fs::path& path, int mode, JudgedLoad& load, std::string& why) {
  // A library that is not there is told as the loader tells it.
  const auto missing = [&] {
    if (errno == ENOENT) why = path.string() + ": cannot open shared object file: No such file or directory";
    return false;
  };
  const UniqueFd file(openRegularFile(path, &why, PathTrust::Installed));
  if (!file) return missing();
  struct stat judged;
  if (::fstat(file.get(), &judged) != 0) {
    why = printablePath(path) + " can't be examined: " + std::strerror(errno);
    return false;
  }
  UniqueFd folder = openFolder(path.parent_path(), MissingFolders::Refuse, 0700, &why, PathTrust::Installed);
  if (!folder) return missing();
  const std::string name = path.filename().string();
  atRaceMoment(RaceMoment::LibraryJudged, folder.get(), name);
  struct stat now;
  if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) ||
      now.st_dev != judged.st_dev || now.st_ino != judged.st_ino) {
    why = printablePath(path) + " was replaced while it was being loaded";
    return false;
  }
  // A name the loader knows already would give back what it stands for: each load goes by a name
  // of its own, its folder held under another number until the name is free.
  std::string opened;
  for (int tries = 0;; ++tries) {
    opened = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + name;
    if (!heldByName(opened)) break;
    const int other = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, folder.get() + 1);
    if (other < 0 || tries > 64) {
      if (other >= 0) ::close(other);
      why = printablePath(path) + " can't be given a name of its own to load by";
      return false;
    }
    folder.reset(other);
  }
  ::dlerror();
  void* handle = ::dlopen(opened.c_str(), mode);
  if (handle == nullptr) {
    const char* said = ::dlerror();
    why = said != nullptr ? said : "dlopen failed";
    // Said of the name it was loaded by: the user knows it by its path.
    for (std::size_t at; (at = why.find(opened)) != std::string::npos;)
      why.replace(at, opened.size(), path.string());
    return false;
  }
  // What the kernel mapped for it is the file opened, or it goes again.
  link_map* map = nullptr;
  std::optional<std::pair<unsigned long, unsigned long>> mapped;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
    if (const std::optional<std::uintptr_t> segment = firstSegment(map->l_addr))
      mapped = mappedFile(*segment);
  if (!mapped || mapped->first != (unsigned long)(judged.st_dev) || mapped->second != judged.st_ino) {
    ::dlclose(handle);
    why = printablePath(path) + ": the file loaded is not the one judged";
    return false;
  }
  load.handle = handle;
  load.folder = folder.release();
  return true;
}

void unloadJudged(JudgedLoad& load) {
  if (load.handle != nullptr) ::dlclose(load.handle);
  load.handle = nullptr;
  // A library that stays mapped (one with unique symbols, or held by another) keeps the name it
  // was loaded by, and that name its folder.
  if (load.folder >= 0) {
    const std::string prefix = "/proc/self/fd/" + std::to_string(load.folder) + "/";
    bool named = false;
    std::pair<const std::string*, bool*> search{&prefix, &named};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          auto* s = static_cast<std::pair<const std::string*, bool*>*>(data);
          if (info->dlpi_name != nullptr && std::string_view(info->dlpi_name).starts_with(*s->first))
            *s->second = true;
          return 0;
        },
        &search);
    if (!named) ::close(load.folder);
  }
  load.folder = -1;
}

bool loaderMapList(const fs::path& path, std::vector<std::string>& mapped, std::vector<std::string>& tried,
                   std::string& why) {
  const LoaderAnswer answer = std::move(askLoader({path.string()})[0]);
  for (const TriedPath& file : answer.mapped)
    if (file.file != path.string()) mapped.push_back(file.file);
  for (const TriedPath& file : answer.tried) tried.push_back(file.file);
  why = answer.why;
  return answer.listed;
}

}  // namespace nuvrel
