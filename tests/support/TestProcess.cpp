// What every test program sets up for its own process, so that a test run by hand behaves as
// under ctest.

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/trust/SystemFolders.h"

// The leak check: the libraries' own keepings are listed in tests/lsan.supp.
//
// A program built with ZELVO_LEAK_CHECK_SKIPS_TLS (one that runs the OpenCL runtime) has its
// thread-local blocks left unscanned: the runtime's compiler can leave a thread-local slot of a
// loaded library stale, and the leak checker reading it crashes. Not scanning them can only report more
// leaks, never hide one; what threads still running at the end hold there is listed in tests/lsan.supp.
#ifdef ZELVO_LEAK_CHECK_SKIPS_TLS
#define ZELVO_LEAK_CHECK_OPTIONS "use_tls=0:suppressions="
#else
#define ZELVO_LEAK_CHECK_OPTIONS "suppressions="
#endif

// The options with the list's path. The sanitizer asks for them while it starts, before the C
// library's functions it intercepts, its allocator and its shadow memory are ready: they are joined
// by hand into storage of their own, by code the sanitizers leave uninstrumented.
__attribute__((no_sanitize("address", "undefined"))) static const char* leakCheckOptions() {
  static char options[4096];
  if (options[0] != '\0') return options;
  std::size_t length = 0;
  // No library calls, std::initializer_list's included: they are instrumented.
  const char* const parts[] = {ZELVO_LEAK_CHECK_OPTIONS, ZELVO_SOURCE_DIR, "/tests/lsan.supp"};
  for (std::size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i)
    for (const char* c = parts[i]; *c != '\0' && length + 1 < sizeof options; ++c) options[length++] = *c;
  options[length] = '\0';
  return options;
}

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return leakCheckOptions();
}

namespace nuvrel::gpu {
// Present in the test programs that can start OpenCL (those that link its device), absent elsewhere.
[[gnu::weak]] void chooseOpenClKernelCache();
}  // namespace nuvrel::gpu

namespace nuvrel {
// Present in the test programs that search plug-ins or judge libraries, absent elsewhere.
[[gnu::weak]] void setSearchEngine(const std::filesystem::path& engine);
[[gnu::weak]] void setSearchHelperFolder(const std::filesystem::path& folder);
}  // namespace nuvrel

namespace {

// Set in every test process's environment: a test program that finds it was started by another
// test, which chose its HOME on purpose (a child of a crash test reads what its sibling left).
constexpr const char* kTestHomeVariable = "ZELVO_TEST_HOME";

// Whether this process was started by a test, as it first ran: the folders below are that test's.
const bool kStartedByATest = std::getenv(kTestHomeVariable) != nullptr;

// A folder of this process's own, made fresh under the temporary folder as `variable` names it
// and removed at its end. Child processes inherit it; a forked child that ends leaves it to the
// process that made it. A process started by a test keeps the one it was given.
class OwnFolder {
 public:
  OwnFolder(const char* variable, const char* stem, mode_t mode) {
    if (kStartedByATest) return;
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (std::string(stem) + "-XXXXXX")).string();
    if (error || ::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), mode) != 0) return;
    path_ = pattern;
    ::setenv(variable, path_.c_str(), 1);
  }
  ~OwnFolder() {
    if (path_.empty() || ::getpid() != maker_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  pid_t maker_ = ::getpid();
};

// Every test process works in a HOME of its own, so that no test writes avx.log, crash trails or
// settings into the support folder of the user who runs the tests.
const OwnFolder kOwnHome("HOME", "zelvo-test-home", 0700);

// The system's fixed folders (Media Composer's shared LUT folders, the OpenFX system plug-in
// folder) are read below a root of the process's own, empty unless a test puts something there:
// what the machine keeps in the real ones never reaches a test. Open to every user to enter and
// read, as the real ones are, for the cases that run a program as another user.
const OwnFolder kOwnSystemRoot(nuvrel::kSystemRootVariable, "zelvo-test-root", 0755);

const bool kHomeNamed = [] {
  if (!kOwnHome.path().empty()) ::setenv(kTestHomeVariable, kOwnHome.path().c_str(), 1);
  return true;
}();

// An OpenCL runtime on the processor (PoCL on the test machines) serves as the GPU, so that the
// OpenCL paths are tested where there is no GPU. A value set outside is kept.
// The programs a test starts (zelvo-host, the engine's helpers) check their leaks by the same list:
// they are built with the sanitizers too but have no default options of their own. A value set
// outside is kept.
const bool kChildrenLeakCheck = [] {
  ::setenv("LSAN_OPTIONS", leakCheckOptions(), 0);
  return true;
}();

// A test program holds the engine's code itself: its plug-in search loads the engine library of
// the same build in the search process, which stands beside it, as the search process of an
// installed engine does.
const bool kSearchEngine = [] {
  const std::filesystem::path engine = std::string(ZELVO_SEARCH_ENGINE);
  if (nuvrel::setSearchEngine != nullptr) nuvrel::setSearchEngine(engine);
  if (nuvrel::setSearchHelperFolder != nullptr) nuvrel::setSearchHelperFolder(engine.parent_path());
  return true;
}();

// The cases on the pools' priorities look for a step below the priority they run at, which a process
// at the lowest one (nice 19, as a runner that keeps tests out of the way may start them) lacks.
// Where the system lets it (root, or a nice limit that allows it), such a process takes one step
// up before any thread exists, so that the threads it starts inherit it and those cases run; where
// it may not, they skip, saying why.
const bool kRoomBelowPriority = [] {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice >= 19) (void)::setpriority(PRIO_PROCESS, 0, 18);
  return true;
}();

const bool kOpenClOnTheProcessor = [] {
  ::setenv("ZELV_OPENCL_CPU", "1", 0);
  return true;
}();

// The processor's OpenCL runtime starts a thread per core, each with blocks of its own that the
// leak check reads through at exit (some 140 MB on 8 cores); the tests run side by side, so two
// threads a process keep the kernels' work spread while costing far less. A value set outside is
// kept.
const bool kFewOpenClThreads = [] {
  ::setenv("POCL_MAX_PTHREAD_COUNT", "2", 0);
  return true;
}();

// The test program's main chooses the OpenCL kernel cache, as every program's main does, before
// the first test starts a thread: the device never sets the environment from a thread that renders.
class KernelCacheChoice : public ::testing::Environment {
 public:
  void SetUp() override {
    if (nuvrel::gpu::chooseOpenClKernelCache != nullptr) nuvrel::gpu::chooseOpenClKernelCache();
  }
};

::testing::Environment* const kKernelCacheChoice = ::testing::AddGlobalTestEnvironment(new KernelCacheChoice);

}  // namespace

namespace {

// The test program's own file name, as the lists below name it.
std::string programName() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

// One write of the whole line to a file opened for appending: the processes ctest runs side by side
// never interleave their lines.
void appendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// Named by ctest for every test it runs (tests/CMakeLists.txt): the file where each case that
// skips itself leaves its name and its reason. ctest counts one entry per suite, and an entry whose
// other cases pass shows as passed, so this list is what names the cases that did not run; the
// last test of the run reads it out. Only the process ctest started writes there: a test program
// that another test starts (to run one case under other conditions) belongs to that test's case.
constexpr const char* kSkippedCasesVariable = "ZELVO_SKIPPED_CASES";
// Named the same way: the file where every case that ended leaves how it ended, so that a run's
// count is one of cases, whatever number of them one ctest entry runs (tests/case_counts.py).
constexpr const char* kCaseResultsVariable = "ZELVO_CASE_RESULTS";

class SkippedCases : public ::testing::EmptyTestEventListener {
 public:
  explicit SkippedCases(std::string path) : path_(std::move(path)) {}

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i)
      if (result.GetTestPartResult(i).skipped()) reason = result.GetTestPartResult(i).message();
    for (char& c : reason)
      if (c == '\n' || c == '\t') c = ' ';
    appendLine(path_, std::string(test.test_suite_name()) + "." + test.name() + "\t" + programName() + "\t" +
                          reason + "\n");
  }

 private:
  std::string path_;
};

class CaseResults : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseResults(std::string path) : path_(std::move(path)) {}

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    const char* ended = result.Failed() ? "failed" : result.Skipped() ? "skipped" : "passed";
    appendLine(path_, std::string(ended) + "\t" + test.test_suite_name() + "." + test.name() + "\t" +
                          programName() + "\n");
  }

 private:
  std::string path_;
};

// Both lists are this process's own: the variables go before any test starts another program.
const bool kCasesNamed = [] {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  const char* skipped = std::getenv(kSkippedCasesVariable);
  if (skipped != nullptr && *skipped != '\0') listeners.Append(new SkippedCases(skipped));
  const char* results = std::getenv(kCaseResultsVariable);
  if (results != nullptr && *results != '\0') listeners.Append(new CaseResults(results));
  ::unsetenv(kSkippedCasesVariable);
  ::unsetenv(kCaseResultsVariable);
  return true;
}();

}  // namespace
