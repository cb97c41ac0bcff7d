// Where the OpenCL runtime on the processor (PoCL) keeps the kernels it compiles: never in a folder
// another user controls, whichever way it would get there, while a safe choice of the user's stays.
// Each case starts the OpenCL device in a process of its own, since the runtime reads its
// settings once a process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/gpu/OpenClCache.h"
#include "engine/gpu/OpenClDevice.h"
#include "engine/trust/FolderReach.h"
#include "tests/gpu/GpuTestSupport.h"
#include "tests/support/FilesBelow.h"

namespace nuvrel::gpu {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProbeVariable = "ZELVO_KERNEL_CACHE_PROBE";
// Set too: the child ends killed, as by kill -9, once its kernel is compiled.
constexpr const char* kKilledVariable = "ZELVO_KERNEL_CACHE_PROBE_KILLED";
constexpr uid_t kOtherUser = 4242;
// Set too: another process's clean-up removes the child's first private folder as soon as it is
// made, before the child holds it.
constexpr const char* kSweptVariable = "ZELVO_KERNEL_CACHE_PROBE_SWEPT";

void sweepTheFirstFolderMade(RaceMoment moment, int folderFd, const std::string& name) {
  static bool swept = false;
  if (moment != RaceMoment::FolderMade || swept || !name.starts_with("Zelvo-OpenCL-")) return;
  swept = true;
  ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
}

using nuvrel::testsupport::filesBelow;

// Run as a child of the tests below, with the probe variable holding the POCL_CACHE_DIR the user set
// (empty: none): starts the OpenCL device on the processor with a kernel text of its own, which the
// runtime compiles through its cache, says which folder the runtime was given and how many files it
// holds, and ends the process as a program would.
const bool kProbed = [] {
  const char* probe = std::getenv(kProbeVariable);
  if (!probe) return false;
  // Set here, over what the test program sets for its own processes.
  if (probe[0] == '\0')
    ::unsetenv("POCL_CACHE_DIR");
  else
    ::setenv("POCL_CACHE_DIR", probe, 1);
  if (std::getenv(kSweptVariable)) setRaceSeam(sweepTheFirstFolderMade);
  // As a program's main does, before any thread.
  chooseOpenClKernelCache();
  std::string error;
  createOpenClDevice(error, "__kernel void probe(__global float* a) { a[0] = 1.0f; }", true);
  const char* given = std::getenv("POCL_CACHE_DIR");
  const std::string folder = given ? given : "";
  const std::optional<std::string> note = takeOpenClKernelCacheNote();
  std::printf("cache=%s\nfiles=%zu\nnote=%s\n", folder.c_str(), folder.empty() ? 0 : filesBelow(folder),
              note ? note->c_str() : "(none)");
  std::fflush(stdout);
  if (std::getenv(kKilledVariable)) ::raise(SIGKILL);
  std::exit(0);
}();

// Set instead: a program that never chose the cache (no main of ours ran) starts the OpenCL device
// from a thread of its own, as a render would, and says what it got and what the environment holds.
constexpr const char* kUnchosenVariable = "ZELVO_KERNEL_CACHE_UNCHOSEN";

const bool kUnchosenProbed = [] {
  if (!std::getenv(kUnchosenVariable)) return false;
  ::unsetenv("POCL_CACHE_DIR");
  std::string error;
  bool made = false;
  std::thread render([&] { made = createOpenClDevice(error, nullptr, true) != nullptr; });
  render.join();
  const char* given = std::getenv("POCL_CACHE_DIR");
  std::printf("device=%d\ncache=%s\nreason=%s\n", made ? 1 : 0, given ? given : "(unset)", error.c_str());
  std::fflush(stdout);
  std::exit(0);
}();

bool onPortableComputingLanguage() {
  cl_device_id device = chooseOpenClDevice(true);
  cl_platform_id platform = nullptr;
  char name[256] = {};
  return device &&
         clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr) == CL_SUCCESS &&
         clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr) == CL_SUCCESS &&
         std::string(name) == "Portable Computing Language";
}

// Whether this process may give a file away to another user, which the folders of another user's
// below are made by (root may; others only with the capability to change owners).
bool canGiveFilesAway() {
  std::string pattern = (fs::temp_directory_path() / "zelvo-give-away-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  const bool given = ::chown(pattern.c_str(), kOtherUser, kOtherUser) == 0;
  ::rmdir(pattern.c_str());
  return given;
}

// A fresh home of the user's, a folder of another user's and a temporary folder of the user's.
struct Folders {
  fs::path root, home, theirs, temp;
  fs::path support() const { return home / "Library" / "Application Support" / "Quenmark" / "Zelvo"; }
};

class KernelCache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPortableComputingLanguage()) GTEST_SKIP() << "the OpenCL runtime here is not PoCL";
    if (!canGiveFilesAway())
      GTEST_SKIP() << "the folders of another user these cases plant need a change of owner to uid "
                   << kOtherUser << ", which this process may not make (it needs root)";
    makeFolders();
  }
  void TearDown() override { removeFolders(); }

  // Temporary files the runtime could have left in `kernels`, then three runs of `run`.
  void checkTemporaryFilesGo(const fs::path& kernels, const std::function<testing::ChildResult()>& run,
                             bool given);

  void makeFolders() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-kernel-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    f.root = pattern;
    f.home = f.root / "home";
    f.theirs = f.root / "theirs";
    f.temp = f.root / "temp";
    for (const fs::path& folder : {f.home, f.theirs, f.temp}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(f.theirs.c_str(), kOtherUser, kOtherUser), 0);
  }
  void removeFolders() {
    std::error_code ignored;
    if (!f.root.empty()) fs::remove_all(f.root, ignored);
    f = {};
  }

  // A link of another user's at `at` to their folder.
  void theirLink(const fs::path& at) {
    fs::create_directory_symlink(f.theirs, at);
    ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0);
  }

  // The child's report, with the environment the runtime reads set as given (empty: unset).
  testing::ChildResult start(const std::string& home, const std::string& cacheHome,
                             const std::string& cacheDir, bool killed = false, const fs::path& temp = {},
                             bool swept = false) {
    const fs::path tmpdir = temp.empty() ? f.temp : temp;
    std::vector<std::string> environment = {std::string(kProbeVariable) + "=" + cacheDir, "HOME=" + home,
                                            "XDG_CACHE_HOME=" + cacheHome, "TMPDIR=" + tmpdir.string(),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    if (killed) environment.push_back(std::string(kKilledVariable) + "=1");
    if (swept) environment.push_back(std::string(kSweptVariable) + "=1");
    return testing::runSelf(environment);
  }

  Folders f;
};

TEST_F(KernelCache, NeverGoesIntoAnotherUsersFolderAndASafeChoiceStays) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<testing::ChildResult()> run;
    std::function<fs::path()> kernels;  // where the compiled kernels are found afterwards
    std::function<std::string()> told;  // the start of the note on the choice; empty: none
  };
  // What the user is told of a folder their environment named and that was not used: the folder,
  // the variable it came from, and where the kernels went instead.
  const auto note = [&](const fs::path& named, const char* variable) {
    return "note=OpenCL kernels are not kept in " + named.string() + " (from " + variable + "): ";
  };
  const auto instead = [&] {
    return "; they are kept in " + (f.support() / "OpenCL Kernels").string() + " instead\n";
  };
  const Case cases[] = {
      {"a home whose .cache is another user's link", [&] { theirLink(f.home / ".cache"); },
       [&] { return start(f.home, "", ""); }, [&] { return f.support() / "OpenCL Kernels"; },
       [&] { return note(f.home / ".cache" / "pocl", "HOME"); }},
      {"XDG_CACHE_HOME naming another user's link", [&] { theirLink(f.root / "cache"); },
       [&] { return start(f.home, (f.root / "cache").string(), ""); },
       [&] { return f.support() / "OpenCL Kernels"; },
       [&] { return note(f.root / "cache" / "pocl", "XDG_CACHE_HOME"); }},
      {"POCL_CACHE_DIR naming another user's link", [&] { theirLink(f.root / "cache"); },
       [&] { return start(f.home, "", (f.root / "cache").string()); },
       [&] { return f.support() / "OpenCL Kernels"; },
       [&] { return note(f.root / "cache", "POCL_CACHE_DIR"); }},
      {"the user's own POCL_CACHE_DIR",
       [&] {
         theirLink(f.home / ".cache");
         ASSERT_EQ(::mkdir((f.root / "mine").c_str(), 0700), 0);
       },
       [&] { return start(f.home, "", (f.root / "mine").string()); }, [&] { return f.root / "mine"; },
       [] { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeFolders();
    makeFolders();
    ASSERT_FALSE(HasFatalFailure());
    c.arrange();
    const testing::ChildResult child = c.run();
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(filesBelow(f.theirs), 0u) << child.output;
    EXPECT_GT(filesBelow(c.kernels()), 0u) << child.output;
    if (c.told().empty()) {
      EXPECT_NE(child.output.find("note=(none)\n"), std::string::npos) << child.output;
      continue;
    }
    const std::size_t at = child.output.find(c.told());
    ASSERT_NE(at, std::string::npos) << child.output;
    const std::string told = child.output.substr(at);
    EXPECT_NE(told.find(f.theirs.string() + " belongs to another user (uid 4242)"), std::string::npos)
        << told;
    EXPECT_TRUE(told.ends_with(instead())) << told;
  }
}

// A home another user owns refuses the support folder too: the runtime gets a folder of the process
// alone in the temporary folder, which keeps no kernels past the process.
TEST_F(KernelCache, ARefusedHomeGetsAPrivateFolderThatGoesAtTheEnd) {
  theirLink(f.home / ".cache");
  ASSERT_EQ(::chown(f.home.c_str(), kOtherUser, kOtherUser), 0);
  const testing::ChildResult child = start(f.home, "", "");
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(filesBelow(f.theirs), 0u) << child.output;
  const std::string prefix = "cache=" + (f.temp / "Zelvo-OpenCL-").string();
  EXPECT_EQ(child.output.rfind(prefix, 0), 0u) << child.output;
  EXPECT_EQ(child.output.find("files=0\n"), std::string::npos)
      << "the runtime compiled nowhere: " << child.output;
  EXPECT_TRUE(fs::is_empty(f.temp)) << child.output;

  // Another process's clean-up took the new folder for a dead process's before it was held: the
  // runtime still gets a folder of its own, another one.
  const testing::ChildResult swept = start(f.home, "", "", false, {}, true);
  ASSERT_EQ(swept.exitCode, 0) << swept.output;
  EXPECT_EQ(swept.output.rfind(prefix, 0), 0u) << swept.output;
  EXPECT_EQ(swept.output.find("files=0\n"), std::string::npos) << swept.output;
  EXPECT_TRUE(fs::is_empty(f.temp)) << swept.output;
}

// A refused home and TMPDIR through another user's link in a folder every user may write to (as
// /tmp), to a private folder of the user's: nothing is made or removed there, and the runtime gets
// no folder at all rather than one where the link leads.
TEST_F(KernelCache, ATemporaryFolderThroughAnotherUsersLinkGetsNothing) {
  ASSERT_EQ(::chown(f.home.c_str(), kOtherUser, kOtherUser), 0);
  const fs::path shared = f.root / "shared", link = shared / "tmp";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directory_symlink(f.temp, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  const fs::path left = f.temp / "Zelvo-OpenCL-left";
  ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);  // as a killed run of the user's would leave it
  const testing::ChildResult child = start(f.home, "", "", false, link);
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("cache=/dev/null/"), std::string::npos) << child.output;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.temp)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Zelvo-OpenCL-left"}) << "nothing made, nothing removed";
}

// A TMPDIR the user set that is not used is said, naming the folder and why, and what is done
// instead, whatever the kernels then get (here the home's own folder): one that is used says
// nothing. One that names no folder by a path from the root (a relative one, a file, a folder that
// does not exist) gives way to /tmp, as it does for the C library's temporary files; one the trust
// rule refuses gives way to nothing.
TEST_F(KernelCache, ARefusedTemporaryFolderIsNamed) {
  const fs::path shared = f.root / "shared", link = shared / "tmp", open = f.root / "open",
                 file = f.root / "a file", missing = f.root / "missing";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directory_symlink(f.temp, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::ofstream(file) << "not a folder";
  const std::string tmp = "; /tmp is used instead", nothing = "; nothing is made in a temporary folder";
  const struct {
    fs::path tmpdir;
    std::string says;  // empty: nothing is said
    std::string instead;
  } cases[] = {
      {f.temp, "", ""},
      {link, "is a link", nothing},
      {open, "writable by every user", nothing},
      {file, std::strerror(ENOTDIR), tmp},
      {missing, std::strerror(ENOENT), tmp},
      {"relative/tmp", "it is a relative path, which would name another folder from every working folder",
       tmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.string());
    const testing::ChildResult child = start(f.home, "", "", false, c.tmpdir);
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::size_t at = child.output.find("note=");
    ASSERT_NE(at, std::string::npos) << child.output;
    const std::string note = child.output.substr(at + 5, child.output.find('\n', at) - at - 5);
    if (c.says.empty()) {
      EXPECT_EQ(note, "(none)");
      continue;
    }
    const std::string named = "the temporary folder " + c.tmpdir.string() + " (from TMPDIR) is not used: ";
    EXPECT_EQ(note.rfind(named, 0), 0u) << note;
    EXPECT_NE(note.find(c.says, named.size()), std::string::npos) << note;
    EXPECT_TRUE(note.ends_with(c.instead)) << note;
  }
}

// The runtime leaves an empty temporary file in its kernel folder each time it starts: the next start
// removes those that no process holds open, and nothing else (a file being written, one with bytes
// in it, one with a suffix that a compile in another process writes later, a link, another user's
// file), so that runs after runs leave one at most.
// The runtime makes them where it keeps its kernels: the "kcache" of its own folder, or the folder
// itself that POCL_CACHE_DIR names, the user's or the one in the support folder given to it here.
TEST_F(KernelCache, EmptyTemporaryFilesTheRuntimeLeftGoAtTheNextStart) {
  struct Where {
    const char* what;
    std::function<fs::path()> kernels;
    std::function<testing::ChildResult()> run;
    bool given;  // POCL_CACHE_DIR names the folder, else the runtime finds its own
  };
  const Where wheres[] = {
      {"the runtime's own folder", [&] { return f.home / ".cache" / "pocl" / "kcache"; },
       [&] { return start(f.home, "", ""); }, false},
      {"the user's own POCL_CACHE_DIR", [&] { return f.root / "mine"; },
       [&] { return start(f.home, "", (f.root / "mine").string()); }, true},
      {"the support folder's, with the runtime's own refused",
       [&] {
         theirLink(f.home / ".cache");
         return f.support() / "OpenCL Kernels";
       },
       [&] { return start(f.home, "", ""); }, true},
  };
  for (const Where& where : wheres) {
    SCOPED_TRACE(where.what);
    removeFolders();
    makeFolders();
    ASSERT_FALSE(HasFatalFailure());
    checkTemporaryFilesGo(where.kernels(), where.run, where.given);
  }
}

void KernelCache::checkTemporaryFilesGo(const fs::path& kernels,
                                        const std::function<testing::ChildResult()>& run, bool given) {
  fs::create_directories(kernels);
  for (fs::path at = kernels; at != f.root; at = at.parent_path()) fs::permissions(at, fs::perms::owner_all);
  const auto plant = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(kernels / name) << bytes;
    fs::permissions(kernels / name, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    return kernels / name;
  };
  const fs::path left = plant("tempfile_Left01", "");
  const fs::path writing = plant("tempfile_Write1", "");
  const int writer = ::open(writing.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const fs::path written = plant("tempfile_Bytes1", "kernel");
  const fs::path theirs = plant("tempfile_Their1", "");
  // Made empty by a compile running in another process, which writes it by name later.
  const fs::path compiling = plant("tempfile_Compl1.preproc.cl", "");
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  fs::create_symlink(left, kernels / "tempfile_Link01");
  const auto emptyLeft = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kernels)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tempfile_") && entry.is_regular_file() && !entry.is_symlink() &&
          fs::file_size(entry.path()) == 0 && entry.path() != writing && entry.path() != theirs &&
          entry.path() != compiling)
        names.push_back(name);
    }
    return names;
  };
  for (int round = 0; round < 3; ++round) {
    const testing::ChildResult child = run();
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_TRUE(child.output.starts_with("cache=" + (given ? kernels.string() : std::string()) + "\n"))
        << child.output;
    EXPECT_LE(emptyLeft().size(), 1u) << "run " << round;
  }
  ::close(writer);
  EXPECT_FALSE(fs::exists(left));
  for (const fs::path& kept : {writing, written, theirs, compiling}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(kernels / "tempfile_Link01"));
}

// A run killed before its exit handler leaves its private temporary folder; the next start removes
// it, whichever folder that start gives the runtime (its own home's, or one of its own again), and
// only it: not a folder whose process still lives (it holds the folder's lock), not another user's,
// and not a link named like one, nor anything the link points at.
TEST_F(KernelCache, FoldersOfKilledRunsGoAtTheNextStartAndNothingElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the home to another user needs root (chown to uid 4242)";
  for (const bool nextHomeRefused : {true, false}) {
    SCOPED_TRACE(nextHomeRefused ? "the next start in the refused home" : "the next start in a usable home");
    removeFolders();
    makeFolders();
    ASSERT_EQ(::chown(f.home.c_str(), kOtherUser, kOtherUser), 0);
    const testing::ChildResult killed = start(f.home, "", "", true);
    const std::size_t at = killed.output.find("cache=");
    ASSERT_NE(at, std::string::npos) << killed.output;
    const fs::path left = killed.output.substr(at + 6, killed.output.find('\n', at) - at - 6);
    ASSERT_EQ(left.parent_path(), f.temp) << killed.output;
    ASSERT_TRUE(fs::is_directory(left)) << "the killed run left no folder: " << killed.output;

    const fs::path living = f.temp / "Zelvo-OpenCL-living", theirs = f.temp / "Zelvo-OpenCL-theirs",
                   linked = f.temp / "Zelvo-OpenCL-linked";
    for (const fs::path& folder : {living, theirs}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      std::fclose(std::fopen((folder / "kept").c_str(), "w"));
    }
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    std::fclose(std::fopen((f.theirs / "kept").c_str(), "w"));
    fs::create_directory_symlink(f.theirs, linked);
    const int lock = ::open(living.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    if (!nextHomeRefused) {
      ASSERT_EQ(::chown(f.home.c_str(), ::geteuid(), ::getegid()), 0);
    }
    const testing::ChildResult next = start(f.home, "", "");
    ::close(lock);
    ASSERT_EQ(next.exitCode, 0) << next.output;
    if (!nextHomeRefused) {
      EXPECT_EQ(next.output.find("cache=" + f.temp.string()), std::string::npos)
          << "a home's folder: " << next.output;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << "the killed run's folder is still there";
    for (const fs::path& kept : {living / "kept", theirs / "kept", f.theirs / "kept"})
      EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(linked));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.temp)) ++entries;
    EXPECT_EQ(entries, 3u) << "the second run's own folder, if it had one, is gone at its exit";
  }
}

// A thread that starts OpenCL in a program whose main did not choose the kernel cache sets no
// environment (other threads may be reading it): it gets no OpenCL device, and says why.
TEST(KernelCacheNotChosen, ARenderingThreadSetsNothingAndGetsNoDevice) {
  const testing::ChildResult child =
      testing::runSelf({std::string(kUnchosenVariable) + "=1", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("device=0\ncache=(unset)\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("did not choose a folder for compiled kernels"), std::string::npos)
      << child.output;
}

}  // namespace
}  // namespace nuvrel::gpu
