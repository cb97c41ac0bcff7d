// A host process that loads the engine and then starts OpenCL itself (as the stand-in host's
// benchmark asks for platforms, or any other plug-in of the host application may) finds the kernel
// cache already chosen by the engine's first entry: the processor's OpenCL runtime (PoCL) then
// compiles nothing into a folder another user controls.

#include <CL/cl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/avx/ZelvEngineRecords.h"
#include "tests/support/FilesBelow.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;

using nuvrel::testsupport::filesBelow;

// The exit status of the child `child` once it ends; 1 when it ended otherwise.
int exitStatusOf(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// In a child: the home and temporary folder the case gives, and no cache folder of the user's.
void homeAndTemp(const fs::path& home, const fs::path& temp) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("POCL_CACHE_DIR");
}

// In a child: loads the engine and enters it as a shell does; the child ends with 1 when it can't.
void* enterEngine() {
  void* engine = ::dlopen(ZELVO_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  const auto attach =
      engine ? reinterpret_cast<void (*)(const ZelvShellInfo*)>(::dlsym(engine, "ZelvEngineAttach"))
             : nullptr;
  if (!attach) ::_exit(1);
  ZelvShellInfo shell{};
  shell.size = sizeof shell;
  shell.shellApi = 1;
  shell.shellVersion = "test";
  shell.shellBuild = "0";
  shell.enginePath = ZELVO_ENGINE_LIBRARY;
  attach(&shell);
  return engine;
}

// In a child with HOME at `home`: loads the engine, enters it as a shell does, then compiles a
// kernel through OpenCL on the processor without the engine. Its exit status: 0 when a kernel was
// built, 2 when no OpenCL processor device is there, 1 for anything else.
int compileAfterEntering(const fs::path& home, const fs::path& temp) {
  if (const pid_t child = ::fork(); child != 0) return exitStatusOf(child);
  homeAndTemp(home, temp);
  enterEngine();
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_uint count = 0;
  if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0 ||
      clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) != CL_SUCCESS)
    ::_exit(2);
  cl_int error = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  const char* text = "__kernel void entered(__global float* a) { a[0] = 2.0f; }";
  cl_program program = context ? clCreateProgramWithSource(context, 1, &text, nullptr, &error) : nullptr;
  const bool built = program && clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS;
  ::_exit(built ? 0 : 1);
}

// The descriptors of this process open on a folder named like the process folders in `temp`.
int descriptorsOnProcessFolders(const fs::path& temp) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.parent_path() == temp && target.filename().string().starts_with("Zelvo-OpenCL-"))
      ++count;
  }
  return count;
}

// In a child with HOME at `home`, a home the support folder is refused in: loads the engine,
// enters it as a shell does and unloads it, `times` times over, as a host that lets go of a plug-in
// and takes it again does. Its exit status: 0 when the process then holds one folder of its own in
// `temp`, the one the runtime is given, locked, through one descriptor; 1 otherwise. It ends as a
// program ends, its exit handlers run.
int reloadEngine(const fs::path& home, const fs::path& temp, int times) {
  if (const pid_t child = ::fork(); child != 0) return exitStatusOf(child);
  homeAndTemp(home, temp);
  for (int load = 0; load < times; ++load) ::dlclose(enterEngine());
  const char* given = std::getenv("POCL_CACHE_DIR");
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().starts_with("Zelvo-OpenCL-")) ++folders;
  // A lock this process holds keeps another open description of the folder from taking it.
  const int other = given ? ::open(given, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  const bool locked = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (other >= 0) ::close(other);
  const bool inTemp = given && fs::path(given).parent_path() == temp;
  std::exit(inTemp && folders == 1 && locked && descriptorsOnProcessFolders(temp) == 1 ? 0 : 1);
}

class EngineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root (chown to uid 54321)";
    std::string pattern = (fs::temp_directory_path() / "zelvo-entry-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (const char* name : {"home", "theirs", "temp"}) ASSERT_EQ(::mkdir((root_ / name).c_str(), 0700), 0);
    ASSERT_EQ(::chown((root_ / "theirs").c_str(), kOtherUser, kOtherUser), 0);
    fs::create_directory_symlink(root_ / "theirs", root_ / "home" / ".cache");
    ASSERT_EQ(::lchown((root_ / "home" / ".cache").c_str(), kOtherUser, kOtherUser), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// A home whose .cache is another user's link: the user's own home sends the kernels to the support
// folder, a home given to another user keeps none past the process.
TEST_F(EngineEntry, ChoosesTheKernelCacheBeforeTheHostsOwnOpenClCalls) {
  const struct {
    const char* what;
    bool refused;
  } cases[] = {{"the user's own home", false}, {"a home of another user's", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.refused) {
      ASSERT_EQ(::chown((root_ / "home").c_str(), kOtherUser, kOtherUser), 0);
    }
    const int status = compileAfterEntering(root_ / "home", root_ / "temp");
    if (status == 2) GTEST_SKIP() << "no OpenCL device on the processor here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(filesBelow(root_ / "theirs"), 0u) << "kernels went into another user's folder";
    const fs::path support = root_ / "home" / "Library" / "Application Support" / "Quenmark" / "Zelvo";
    if (!c.refused) {
      EXPECT_GT(filesBelow(support / "OpenCL Kernels"), 0u);
    }
  }
}

// A host may unload the engine and load it again, any number of times: the runtime, which read its
// folder once, keeps one folder of the process, locked by one descriptor, and it goes at the end.
TEST_F(EngineEntry, ReloadingTheEngineKeepsOneProcessFolderAndOneDescriptor) {
  ASSERT_EQ(::chown((root_ / "home").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(reloadEngine(root_ / "home", root_ / "temp", 4), 0);
  EXPECT_TRUE(fs::is_empty(root_ / "temp")) << "the process folder is gone once the process ended";
}

}  // namespace
