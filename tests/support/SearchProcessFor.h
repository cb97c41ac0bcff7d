#pragma once

// The search process's files (the engine library, Zelvo-search and its audit module) where a test
// running as another user can reach them: the build's own when that user may, else links to them
// (or copies) in a folder of root's that every user may read, made once for the test program. A
// question asked as that user then names them with useSearchProcess.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/trust/LoaderGate.h"
#include "engine/ofxhost/search/PluginSearch.h"
#include "tests/support/AnswerAs.h"

namespace nuvrel::testsupport {

class SearchProcessFiles {
 public:
  // The engine library the search process loads, as `uid` can reach it.
  static const std::filesystem::path& engineFor(uid_t uid) {
    static SearchProcessFiles files;
    return files.reachable(uid);
  }

  ~SearchProcessFiles() {
    std::error_code ignored;
    if (!copies_.empty() && ::getpid() == maker_) std::filesystem::remove_all(copies_, ignored);
  }

 private:
  const std::filesystem::path& reachable(uid_t uid) {
    namespace fs = std::filesystem;
    const fs::path& built = builtEngine();
    const auto reaches = [&](const fs::path& engine) {
      return answerAs(uid, [&] {
               for (const fs::path& file :
                    {engine, engine.parent_path() / kSearchProgramName, engine.parent_path() / kSearchAuditName})
                 if (::access(file.c_str(), R_OK | X_OK) != 0) return std::string("no");
               return std::string("yes");
             }) == "yes";
    };
    if (uid == ::geteuid() || reaches(built)) return built;
    if (copies_.empty()) {
      std::string pattern = (fs::temp_directory_path() / "zelvo-search-process-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return built;
      copies_ = pattern;
      ::chmod(copies_.c_str(), 0755);
      for (const fs::path& file :
           {built, built.parent_path() / kSearchProgramName, built.parent_path() / kSearchAuditName}) {
        const fs::path to = copies_ / file.filename();
        // A copy, not a link: linking the built file, or changing its mode, would change its
        // status under every other test that has judged it.
        std::error_code error;
        fs::copy_file(file, to, error);
        ::chmod(to.c_str(), 0755);
      }
      copied_ = copies_ / built.filename();
    }
    return copied_;
  }

  static const std::filesystem::path& builtEngine() {
    static const std::filesystem::path engine = [] {
      std::string why;
      const std::optional<std::filesystem::path> found = searchEngine(why);
      return found ? *found : std::filesystem::path();
    }();
    return engine;
  }

  std::filesystem::path copies_;
  std::filesystem::path copied_;
  pid_t maker_ = ::getpid();
};

// Has this process (a child asking as another user) search and judge with `engine` and the files
// beside it, as SearchProcessFiles::engineFor gave them before the child was made.
inline void useSearchProcess(const std::filesystem::path& engine) {
  setSearchEngine(engine);
  setSearchHelperFolder(engine.parent_path());
}

}  // namespace nuvrel::testsupport
