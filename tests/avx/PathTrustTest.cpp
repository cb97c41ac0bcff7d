// Every path the program trusts, judged as the kernel walks it, by every caller alike: the support
// folder a HOME names, the engines folder in it, the kernel caches POCL_CACHE_DIR and
// XDG_CACHE_HOME name, the private kernel folder made in TMPDIR, the folder frames are written
// into, the graph file read, the graph saved and the editor's screenshot. Each form of link another
// user may plant, or may have moved or given a second name whoever made it, is refused by each
// caller, and what the user may trust is used: ".."
// after a link leads to the parent of the link's target, as the kernel has it, not back to the
// folder the link stands in. Callers that decide what code runs or where the program keeps its
// files (the first four) also refuse what passes through another user's folder; the output folder
// and the graph file only keep to the link rule. Each case runs in a process of its own, as root
// and as a second user, since root's links and folders count as the user's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/gpu/OpenClCache.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/updates/EngineChoice.h"
#include "tests/model/ScratchFolder.h"
#include "tests/support/AnswerAs.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/GraphFile.h"

extern char** environ;

namespace zelvhost {
namespace {

namespace fs = std::filesystem;
using nuvrel::testsupport::answerAs;
using nuvrel::testsupport::kSecondUser;

constexpr uid_t kOtherUser = 54321;
// The variable and value a kernel-cache case sets, as NAME=VALUE, and the HOME it runs with: set
// by the program itself, over what the test programs set for their own processes.
constexpr const char* kAskVariable = "ZELVO_PATH_TRUST_KERNEL_CACHE";
constexpr const char* kHomeVariable = "ZELVO_PATH_TRUST_HOME";

// Run as a program of its own by the kernel-cache cases below, since the cache is chosen once a
// process: chooses it from the variable given and prints what POCL_CACHE_DIR then holds.
const bool kAskedForTheKernelCache = [] {
  const char* ask = std::getenv(kAskVariable);
  const char* home = std::getenv(kHomeVariable);
  if (ask == nullptr || home == nullptr) return false;
  const std::string setting = ask;
  ::setenv("HOME", home, 1);
  ::unsetenv("POCL_CACHE_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  const std::size_t equals = setting.find('=');
  ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  nuvrel::gpu::chooseOpenClKernelCache();
  const char* cache = std::getenv("POCL_CACHE_DIR");
  std::printf("%s", cache != nullptr ? cache : "(unset)");
  std::fflush(stdout);
  std::exit(0);
}();

// POCL_CACHE_DIR as this program, started afresh with `environment`, leaves it.
std::string kernelCacheChosenWith(std::vector<std::string> environment) {
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Should the question not be taken up, no test runs in the child either.
  char self[] = "/proc/self/exe", noTests[] = "--gtest_filter=-*";
  char* argv[] = {self, noTests, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the program did not run to its end";
  return text;
}

enum class Placed { Made, MovedFromGroupFolder, SecondNameFirstGone };

// The world of one case, all below a fresh folder of the user's: "home" (the user's own home),
// "shared" (every user's, sticky, as /tmp), "theirs" (another user's, with "sub" and "h", open to every
// writer, in it), "group" (the user's, writable by the other user's group), "open" (the user's, writable by
// every user, not sticky), "private" (the user's alone, with "inner") and "mine" (the user's). "h" and
// "private" each hold a graph file.
class World {
 public:
  explicit World(uid_t me) : me_(me) {
    chown(root(), me, 0755);
    for (const char* name : {"home", "private", "private/inner", "temp"}) folder(name, me, 0700);
    folder("mine", me, 0755);
    folder("group", me, 0775);
    EXPECT_EQ(::chown((root() / "group").c_str(), me, kOtherUser), 0);
    folder("open", me, 0777);
    folder("shared", 0, 01777);
    for (const char* name : {"theirs", "theirs/sub"}) folder(name, kOtherUser, 0755);
    // Open to every writer, so that what is written where a path lands shows there.
    folder("theirs/h", kOtherUser, 0777);
    const std::string graph = graphBlob(demoGraph());
    nuvrel::testing::writeBytes(root() / "private" / "graph.json", graph);
    nuvrel::testing::writeBytes(root() / "theirs" / "h" / "graph.json", graph);
    chown(root() / "private" / "graph.json", me, 0644);
    chown(root() / "theirs" / "h" / "graph.json", kOtherUser, 0644);
  }

  fs::path root() const { return scratch_.path(); }
  uid_t me() const { return me_; }
  void link(const fs::path& at, const fs::path& to, uid_t owner) const {
    fs::create_directory_symlink(root() / to, root() / at);
    EXPECT_EQ(::lchown((root() / at).c_str(), owner, owner), 0);
  }
  // How the link at `at` came to stand there.
  void place(const fs::path& at, const fs::path& to, uid_t owner, Placed placed) const {
    switch (placed) {
      case Placed::Made:
        link(at, to, owner);
        return;
      case Placed::MovedFromGroupFolder:
        // Made where the other user's group may write, and moved from there by one of them.
        link("group/moved", to, owner);
        fs::rename(root() / "group" / "moved", root() / at);
        return;
      case Placed::SecondNameFirstGone:
        // A second name given to a link made in the user's own folder, whose first name went.
        link("mine/first", to, owner);
        EXPECT_EQ(::linkat(AT_FDCWD, (root() / "mine" / "first").c_str(), AT_FDCWD, (root() / at).c_str(), 0),
                  0);
        fs::remove(root() / "mine" / "first");
        return;
    }
  }
  // What the folders a case may reach hold, name by name: nothing may be made in them through a
  // refused path.
  std::vector<std::string> held() const {
    std::vector<std::string> names;
    for (const char* top : {"private", "theirs"})
      for (const auto& entry : fs::recursive_directory_iterator(root() / top))
        names.push_back(entry.path().lexically_relative(root()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  void folder(const char* name, uid_t owner, mode_t mode) const {
    EXPECT_EQ(::mkdir((root() / name).c_str(), 0700), 0) << name;
    chown(root() / name, owner, mode);
  }
  static void chown(const fs::path& path, uid_t owner, mode_t mode) {
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  nuvrel::testing::ScratchFolder scratch_;
  uid_t me_;
};

// A form of path a user may be handed: the link planted and the path that goes through it.
struct Form {
  const char* what;
  const char* at;        // where the link stands
  const char* to;        // the folder it points at
  uid_t owner;           // kOtherUser, kMe (the user) or 0 (root)
  Placed placed;         // how it came to stand there
  const char* path;      // the path handed over, below the world's root
  const char* lands;     // where the kernel's walk of it ends
  bool refusedByLinks;   // by the link rule alone
  bool refusedByOwners;  // by the stricter rule of what is trusted to run code or keep files
};

// Stands for the user running the case in a form's owner.
constexpr uid_t kMe = uid_t(-2);

const Form kForms[] = {
    {"\"..\" after another user's link in a sticky folder", "shared/hop", "theirs/sub", kOtherUser,
     Placed::Made, "shared/hop/../h", "theirs/h", true, true},
    {"\"..\" after the user's own link into another user's folder", "mine/hop", "theirs/sub", kMe,
     Placed::Made, "mine/hop/../h", "theirs/h", false, true},
    {"another user's link in a folder their group may write to", "group/hop", "private", kOtherUser,
     Placed::Made, "group/hop", "private", true, true},
    {"another user's link in a folder every user may write to", "open/hop", "private", kOtherUser,
     Placed::Made, "open/hop", "private", true, true},
    {"another user's link in a sticky folder", "shared/hop", "private", kOtherUser, Placed::Made,
     "shared/hop", "private", true, true},
    {"\"..\" after the user's own link in a sticky folder", "shared/hop", "private/inner", kMe, Placed::Made,
     "shared/hop/..", "private", true, true},
    {"root's link with one name in a sticky folder", "shared/hop", "private", 0, Placed::Made, "shared/hop",
     "private", true, true},
    {"root's link moved into a sticky folder out of one a group may write to", "shared/hop", "private", 0,
     Placed::MovedFromGroupFolder, "shared/hop", "private", true, true},
    {"the only name of root's link, given in a sticky folder", "shared/hop", "private", 0,
     Placed::SecondNameFirstGone, "shared/hop", "private", true, true},
    {"the user's own link moved into a sticky folder", "shared/hop", "private", kMe,
     Placed::MovedFromGroupFolder, "shared/hop", "private", true, true},
    {"another user's link in a folder only the user may write to", "mine/hop", "private", kOtherUser,
     Placed::Made, "mine/hop", "private", false, false},
    {"root's link in a folder only the user may write to", "mine/hop", "private", 0, Placed::Made, "mine/hop",
     "private", false, false},
    {"\"..\" after the user's own link in a folder only the user may write to", "mine/hop", "private/inner",
     kMe, Placed::Made, "mine/hop/..", "private", false, false},
};

// A caller of the walk: what it makes of the path in a process of the user's, "used" (and, for a
// folder reached, which one) or "refused" and why.
struct Caller {
  const char* what;
  bool owners;  // judged by the stricter rule
  std::function<std::string(const World&, const fs::path&)> answer;
};

std::string reached(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string fd(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return "nothing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string kernelCache(const World& w, const std::string& variable, const fs::path& path) {
  std::vector<std::string> environment = {std::string(kHomeVariable) + "=" + (w.root() / "home").string(),
                                          "TMPDIR=" + (w.root() / "temp").string(),
                                          std::string(kAskVariable) + "=" + variable + "=" + path.string()};
  const std::string chosen = kernelCacheChosenWith(environment);
  const std::string unchanged = variable == "POCL_CACHE_DIR" ? path.string() : "(unset)";
  return chosen == unchanged ? "used" : "refused: the runtime is sent to " + chosen;
}

const std::vector<Caller>& callers() {
  static const std::vector<Caller> all = {
      {"the support folder of HOME", true,
       [](const World&, const fs::path& path) -> std::string {
         ::setenv("HOME", path.c_str(), 1);
         std::string why;
         return nuvrel::trustedSupportDirectory(&why) ? "used" : "refused: " + why;
       }},
      {"the engines folder of HOME", true,
       [](const World&, const fs::path& path) -> std::string {
         ::setenv("HOME", path.c_str(), 1);
         const std::optional<std::string> why = nuvrel::enginesDirectoryDistrust(nuvrel::enginesDirectory());
         return why ? "refused: " + *why : "used";
       }},
      {"POCL_CACHE_DIR", true,
       [](const World& w, const fs::path& path) { return kernelCache(w, "POCL_CACHE_DIR", path); }},
      {"XDG_CACHE_HOME", true,
       [](const World& w, const fs::path& path) { return kernelCache(w, "XDG_CACHE_HOME", path); }},
      {"TMPDIR", true,
       [](const World& w, const fs::path& path) -> std::string {
         // With a home that is refused, the kernels go to a folder of the process's own in TMPDIR.
         std::vector<std::string> environment = {
             std::string(kHomeVariable) + "=" + (w.root() / "theirs").string(),
             std::string(kAskVariable) + "=TMPDIR=" + path.string()};
         const std::string chosen = kernelCacheChosenWith(environment);
         return chosen.starts_with(path.string() + "/Zelvo-OpenCL-")
                    ? "used"
                    : "refused: the runtime is sent to " + chosen;
       }},
      {"the folder frames are written into", false,
       [](const World&, const fs::path& path) -> std::string {
         std::string why;
         const OutFolder out = makeOutFolder(path, &why);
         return out ? "used " + fd(out.handle.get()) : "refused: " + why;
       }},
      {"the graph file", false,
       [](const World&, const fs::path& path) -> std::string {
         std::string why;
         return readGraphFile(path / "graph.json", &why) ? "used" : "refused: " + why;
       }},
      {"the graph saved", false,
       [](const World&, const fs::path& path) -> std::string {
         std::string why;
         return writeOutputFile(path / "saved.json", "{}\n", &why) ? "used" : "refused: " + why;
       }},
      {"the editor's screenshot", false,
       [](const World&, const fs::path& path) -> std::string {
         std::string why;
         return nuvrel::replaceFileAlongPath(path / "shot.png", "png", &why) ? "used" : "refused: " + why;
       }},
  };
  return all;
}

// Every form with every caller, as `me`.
void checkCallers(uid_t me) {
  for (const Form& form : kForms)
    for (const Caller& caller : callers()) {
      SCOPED_TRACE(std::string(caller.what) + ", " + form.what + ", as uid " + std::to_string(me));
      const World w(me);
      w.place(form.at, form.to, form.owner == kMe ? me : form.owner, form.placed);
      const std::vector<std::string> before = w.held();
      const fs::path path = w.root() / form.path;
      const std::string answer = answerAs(me, [&] { return caller.answer(w, path); });
      const bool refused = caller.owners ? form.refusedByOwners : form.refusedByLinks;
      if (refused) {
        EXPECT_TRUE(answer.starts_with("refused: ")) << answer;
        EXPECT_EQ(w.held(), before) << "something was made where the path leads";
      } else if (std::string(caller.what) == "the folder frames are written into") {
        EXPECT_EQ(answer, "used " + reached(w.root() / form.lands));
      } else if (std::string(caller.what) == "the graph saved") {
        EXPECT_EQ(answer, "used");
        EXPECT_TRUE(fs::is_regular_file(w.root() / form.lands / "saved.json"));
      } else if (std::string(caller.what) == "the editor's screenshot") {
        EXPECT_EQ(answer, "used");
        EXPECT_TRUE(fs::is_regular_file(w.root() / form.lands / "shot.png"));
      } else {
        EXPECT_EQ(answer, "used");
      }
    }
}

TEST(PathTrust, EveryCallerWalksThePathAsTheKernelDoes) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "planting another user's links and folders needs root (chown to uid 54321)";
  checkCallers(0);
}

TEST(PathTrust, EveryCallerWalksThePathAsTheKernelDoesAsASecondUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs root (setuid to uid 65534)";
  checkCallers(kSecondUser);
}

}  // namespace
}  // namespace zelvhost
