#pragma once

// Loading a shared library runs the code of every library it pulls in too: those it names as
// needed, as auxiliary or as filtered (DT_NEEDED, DT_AUXILIARY, DT_FILTER), which the loader looks
// for by the folders the library names itself (DT_RPATH, or DT_RUNPATH, "$ORIGIN/../Libraries" in
// the usual bundle), by LD_LIBRARY_PATH, in the capability folders inside each of those and in the
// system's own. Whoever may put a file in one of the folders the loader looks into chooses code
// that runs in this process. Rather than write the loader's rules out again, the system's loader
// itself is asked, in a child process that maps the library and what it pulls in and runs none of
// it: every file it would map, and every path it tried on the way there. Each file is judged as the
// library itself is (PathTrust::Installed of FolderReach.h), and each folder it looked into (or
// the nearest above that exists, when it is missing) must be one nobody else may add to. What stays
// out of sight: a library that calls dlopen itself once it runs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nuvrel {

// What one scan of many libraries learns once: each folder and each file judged, and what the
// loader would map for each library, asked for several libraries at a time.
class LoaderJudgements {
 public:
  LoaderJudgements();
  ~LoaderJudgements();
  LoaderJudgements(const LoaderJudgements&) = delete;
  LoaderJudgements& operator=(const LoaderJudgements&) = delete;

  // Asks the loader about each of `libraries` (absolute paths) in children of their own, several at
  // once, so that the judgements that follow find their answers waiting.
  void prepare(const std::vector<std::filesystem::path>& libraries);

  struct Memo;
  std::unique_ptr<Memo> memo;
};

// Why what the library at `path` (absolute, already judged itself) pulls in may not run in this
// process, or nothing when it may: every file the system's loader would map for it, and every
// folder it looked into for one, judged as above, with the library that needs it, the name and the
// folder list the loader searched by (LD_LIBRARY_PATH, a RUNPATH) in the sentence. Where the
// loader can't say what it would map (it fails, or takes too long), that is the reason, in its own
// words. `judgements` keeps what was judged for the rest of a scan; none: it lasts for this call.
std::optional<std::string> pulledInCodeDistrust(const std::filesystem::path& path,
                                                LoaderJudgements* judgements = nullptr);

// Why the library at `path` may not be loaded into this process, or nothing when it may: the
// library itself under PathTrust::Installed, then what it pulls in (pulledInCodeDistrust). A
// sentence naming the part of the path at fault, or the path with the reason it can't be opened.
// A library that does not exist passes, for the loader to say so, when the folder it would be in
// (or the nearest above that exists) is one nobody else may add to.
std::optional<std::string> libraryDistrust(const std::filesystem::path& path,
                                           LoaderJudgements* judgements = nullptr);

// A library loaded through the folder it was judged in, which stays open for as long as the
// library is loaded: the loader takes "$ORIGIN" from that folder, so what the library names
// beside it is found in the folder judged, whatever is renamed on the way meanwhile.
struct JudgedLoad {
  void* handle = nullptr;
  int folder = -1;  // closed by unloadJudged
};

// Loads the library at `path` (absolute) with dlopen's `mode`, as the file judged: it is opened,
// its folder walked and held open as the judge walks it, and the library is loaded by its name in
// that open folder only when that name still stands for the file opened; once loaded, the file
// the kernel mapped must be that file too, or it is unloaded again. False, with the reason in
// `why` (dlopen's words where it failed), when it is not loaded.
bool loadJudged(const std::filesystem::path& path, int mode, JudgedLoad& load, std::string& why);
// Unloads what loadJudged loaded, and closes its folder once nothing of it is left mapped.
void unloadJudged(JudgedLoad& load);

// What the system's loader would map for the library at `path`, in the order it maps them (the
// library itself left out), and every path it tried on the way: asked as the judge asks it, for a
// test to compare with what a real load maps. False, with the loader's words in `why`, when it
// can't be had.
bool loaderMapList(const std::filesystem::path& path, std::vector<std::string>& mapped,
                   std::vector<std::string>& tried, std::string& why);

}  // namespace nuvrel
