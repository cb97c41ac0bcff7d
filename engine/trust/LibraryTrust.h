#pragma once

// Loading a shared library runs the code of every library it pulls in too: those it names as
// needed, as auxiliary or as filtered, which the loader looks for by the folders the library names
// itself (DT_RPATH or DT_RUNPATH, "$ORIGIN/../Libraries" in the usual bundle), by LD_LIBRARY_PATH,
// in the capability folders inside each of those and in the system's own. Whoever may put a file
// in one of the folders the loader looks into chooses code that runs in this process. Rather than
// write the loader's rules out again, the loader itself makes the load first, in the search
// process (LoaderGate.h), which asks before each step and is stopped once the load is in place,
// before any code of it runs: every file it maps is judged as the library itself is (PathTrust::
// Installed of FolderReach.h), and every folder it looks into (or the nearest above that exists,
// when it is missing) must be one nobody else may add to. Before any of that, the library's own
// file is judged, and what its dynamic section names that the loader would act on unjudged (an
// audit library, a name holding a control character) turns it away: nothing is started for a
// library that fails the cheap checks. What stays out of sight: a library that calls dlopen itself
// once it runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/trust/LoaderGate.h"

namespace nuvrel {

// A library judged as a load into this process would take it.
struct JudgedLibrary {
  JudgedFile library;
  // What its load maps beside it, and every folder the loader looked into, judged.
  LoadClosure closure;
  // What the search process held of its own before the load (its program, the C library ...),
  // judged as it started: a load in this process may map one of those afresh.
  LoadClosure process;
};

// The cheap checks of the library at `path`, which start nothing: the file rule (PathTrust::
// Installed), and the names of its dynamic section (readDynamicNames of ElfDynamic.h). The file as
// judged, or the sentence why not, naming the part of the path at fault.
std::optional<JudgedFile> judgeOwnFile(const std::filesystem::path& path, std::string& why);

// The cheap checks, then the load made in the search process and stopped before any code of it
// runs, each step judged. The library as judged, or why not: the part of a path at fault, the
// library that needs what was found there and by what name, the folder list the loader searched
// by (LD_LIBRARY_PATH, a RUNPATH); or the loader's own words where it can't load it. `judge`
// keeps what was judged for the rest of a scan; none: it lasts for this call.
std::optional<JudgedLibrary> judgeLibrary(const std::filesystem::path& path, std::string& why,
                                          LoaderJudge* judge = nullptr);

// Loads a library as it was judged: the library and everything its judgement took must still
// stand as judged (nothing renamed, replaced or added in the folders looked into), the library is
// loaded by its path with dlopen's `mode`, and every file the load mapped into this process must
// be one judged, or the library is unloaded again and the file named. False, with the reason in
// `why` (dlopen's words where it failed), when it is not loaded.
bool loadJudged(const JudgedLibrary& judged, int mode, void*& handle, std::string& why,
                LoaderJudge* judge = nullptr);

// judgeLibrary, then loadJudged: the one way a library is loaded into this process.
bool loadTrusted(const std::filesystem::path& path, int mode, void*& handle, std::string& why);

// The files this process mapped as objects (shared libraries), each with the device and inode of
// the file: the order the loader holds them in.
struct MappedObject {
  std::string name;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uintptr_t base = 0;
};
std::vector<MappedObject> mappedObjects();
// Of `after`, the objects `before` did not hold, and among them the first whose file is not in
// `allowed` (nothing when all are).
std::optional<MappedObject> unjudgedObject(const std::vector<MappedObject>& before,
                                           const std::vector<MappedObject>& after,
                                           const std::vector<const LoadClosure*>& allowed,
                                           const FileStamp& library);

}  // namespace nuvrel
