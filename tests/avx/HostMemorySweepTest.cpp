// zelvo-host in a control group of its own, at frame sizes near the edge of what the group's
// memory holds: every job ends in exit 0 with all its frames, or is refused before it writes one;
// none is killed by the group's limit. Each sweep finds the edge (the widest frame at 4,320 lines
// that renders, by halving the range in steps of 16 with one-frame jobs), then runs the width at it
// and 16 below with the frames after the first, and fails where the edge is more than a tenth
// below the README's table of edges: a host that refused every job would pass nothing. Blur, the
// demo graph and three Blurs are swept in every group, float and 8-bit; every built-in node alone
// in float frames in 1 GiB. ZELVO_FULL_MEMORY_SWEEP=1 (by hand) seeks each edge with three-frame
// jobs and runs six steps below it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/crashtrail/Collection.h"
#include "tests/model/ScratchFolder.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
constexpr const char* kHierarchy = "/sys/fs/cgroup/memory";
constexpr int kHeight = 4320, kLargest = 8192;

bool fullSweep() {
  const char* full = std::getenv("ZELVO_FULL_MEMORY_SWEEP");
  return full && std::strcmp(full, "1") == 0;
}

struct Ended {
  int status = -1;  // -1: ended by a signal
  std::string out, err;
  std::uint64_t peak = 0;  // the group's own count of its peak use
  std::size_t written = 0;
};

// A process that holds `bytes` of memory it has written, in the control group `group`, until it goes.
class Holder {
 public:
  Holder(const std::filesystem::path& group, std::uint64_t bytes) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const std::string pid = std::to_string(::getpid()) + "\n";
      const int tasks = ::open((group / "tasks").c_str(), O_WRONLY);
      if (tasks < 0 || ::write(tasks, pid.data(), pid.size()) != ssize_t(pid.size())) ::_exit(1);
      ::close(tasks);
      void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) ::_exit(1);
      std::memset(block, 1, bytes);
      const char done = 1;
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    held_ = pid_ > 0 && ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

enum class Graph { Blur, Demo, ThreeBlurs };

// The README's table of edges: a row "| name | width | width | ... |" under the line that holds
// `heading`, the widths in the order of the table's columns; nothing for a row it lacks.
std::optional<std::vector<int>> readmeEdges(const std::string& heading, const std::string& name) {
  const std::string readme = nuvrel::testing::readBytes(std::filesystem::path(ZELVO_SOURCE_DIR) / "README.md");
  const std::size_t table = readme.find(heading);
  if (table == std::string::npos) return std::nullopt;
  std::size_t at = readme.find('\n', table);
  while (at != std::string::npos && at + 1 < readme.size() && readme[at + 1] == '|') {
    const std::size_t end = readme.find('\n', at + 1);
    const std::string row = readme.substr(at + 1, end - at - 1);
    std::vector<std::string> cells;
    for (std::size_t bar = 0; (bar = row.find('|', bar)) != std::string::npos && bar + 1 < row.size(); ++bar) {
      const std::size_t next = row.find('|', bar + 1);
      std::string cell = row.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      cells.push_back(cell);
    }
    if (!cells.empty() && cells.front() == name) {
      std::vector<int> widths;
      for (std::size_t i = 1; i < cells.size(); ++i) widths.push_back(std::atoi(cells[i].c_str()));
      return widths;
    }
    at = end;
  }
  return std::nullopt;
}

// Fails where `edge` is more than a tenth below what the README's table says.
void expectEdgeAsTheReadmeSays(const std::string& what, int edge, std::optional<int> promised) {
  if (!promised) {
    ADD_FAILURE() << what << ": the README's table has no edge for it (measured " << edge << ")";
    return;
  }
  EXPECT_GE(edge * 10, *promised * 9) << what << ": the widest frame that renders is " << edge
                                      << ", the README says " << *promised;
}

// The column of a group in the README's table of Blur, the demo graph and three Blurs.
int groupColumn(std::uint64_t limitMiB) {
  switch (limitMiB) {
    case 768:
      return 0;
    case 1024:
      return 1;
    case 2048:
      return 2;
    default:
      return 3;
  }
}

// Where the job runs: a group of `limit` bytes, and a process beside it holding `beside` bytes,
// in the same group or in a sibling group below one that has the limit.
struct Setting {
  std::uint64_t limit;
  std::uint64_t beside = 0;
  bool sibling = false;
  std::string environment = "";
};

class HostMemorySweep : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine take memory the host does not hold "
                    "as pictures";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
    if (!std::filesystem::exists(std::filesystem::path(kHierarchy) / "memory.limit_in_bytes"))
      GTEST_SKIP() << "no memory controller of the older hierarchy at " << kHierarchy;
    const std::filesystem::path probe =
        std::filesystem::path(kHierarchy) / ("zelvo-sweep-probe-" + std::to_string(::getpid()));
    if (::mkdir(probe.c_str(), 0700) != 0)
      GTEST_SKIP() << "cannot make a control group in " << kHierarchy << ": " << std::strerror(errno);
    ::rmdir(probe.c_str());
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "tmp");
  }

  // A case that stopped halfway (a failed assertion) leaves no group behind.
  void TearDown() override {
    const std::filesystem::path top = groupPath();
    for (const char* below : {"job", "holder"}) ::rmdir((top / below).c_str());
    ::rmdir(top.c_str());
  }

  std::filesystem::path groupPath() const {
    return std::filesystem::path(kHierarchy) / ("zelvo-sweep-" + std::to_string(::getpid()));
  }

  // The host with `arguments` in a fresh group as `setting` says, one job at a time; with `keep`
  // the group stays (for a later run in it) and the caller removes it.
  Ended inGroup(const Setting& setting, const std::string& arguments, bool keep = false) {
    const std::filesystem::path top = groupPath();
    std::filesystem::remove_all(folder_ / "out");
    if (!std::filesystem::exists(top) && ::mkdir(top.c_str(), 0700) != 0) {
      ADD_FAILURE() << "cannot make " << top << ": " << std::strerror(errno);
      return {};
    }
    nuvrel::testing::writeBytes(top / "memory.limit_in_bytes", std::to_string(setting.limit) + "\n");
    const std::filesystem::path job = setting.sibling ? top / "job" : top;
    const std::filesystem::path holding = setting.sibling ? top / "holder" : top;
    if (setting.sibling) ::mkdir(job.c_str(), 0700), ::mkdir(holding.c_str(), 0700);
    Ended ended;
    {
      std::optional<Holder> holder;
      if (setting.beside) {
        holder.emplace(holding, setting.beside);
        if (!holder->held()) ADD_FAILURE() << "the process beside the job could not hold its memory";
      }
      const std::filesystem::path out = folder_ / "stdout", err = folder_ / "stderr";
      // The job runs as a user runs it: the tests' OpenCL on the processor only where the
      // setting asks for it.
      ended.status = nuvrel::testing::run(
          "env -u ZELV_OPENCL_CPU " + setting.environment + " HOME=" +
          nuvrel::testing::quoted(folder_ / "home") + " TMPDIR=" + nuvrel::testing::quoted(folder_ / "tmp") +
          " ZELV_ENGINE_PATH='" + ZELVO_ENGINE_LIBRARY + "' sh -c 'echo $$ >" +
          nuvrel::testing::quoted(job / "tasks") + " && exec \"$0\" \"$@\"' '" + ZELVO_HOST_PROGRAM + "' " +
          arguments + " --out " + nuvrel::testing::quoted(folder_ / "out") + " >" +
          nuvrel::testing::quoted(out) + " 2>" + nuvrel::testing::quoted(err));
      ended.out = nuvrel::testing::readBytes(out);
      ended.err = nuvrel::testing::readBytes(err);
    }
    const std::string peak = nuvrel::testing::readBytes(top / "memory.max_usage_in_bytes");
    ended.peak = peak.empty() ? 0 : std::stoull(peak);
    ended.written = framesWritten();
    if (setting.sibling) ::rmdir(job.c_str()), ::rmdir(holding.c_str());
    if (!keep) ::rmdir(top.c_str());
    return ended;
  }

  std::size_t framesWritten() const {
    std::size_t count = 0;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "out", failure))
      count += entry.path().extension() == ".png" ? 1 : 0;
    return count;
  }

  // Exit 0 with every frame, or a refusal (1, or 2 for a size the command line does not take)
  // with a sentence and no frame; never the group's kill or another signal.
  static bool endedWell(const std::string& what, const Ended& ended, int frames) {
    if (ended.status == 0) {
      EXPECT_EQ(ended.written, std::size_t(frames)) << what;
      return ended.written == std::size_t(frames);
    }
    EXPECT_TRUE(ended.status == 1 || ended.status == 2)
        << what << ": exit " << ended.status << ", group peak " << ended.peak << "\n"
        << ended.out << ended.err;
    EXPECT_EQ(ended.written, 0u) << what << ": refused after writing\n" << ended.err;
    EXPECT_FALSE(ended.err.empty()) << what << ": refused without a word";
    EXPECT_EQ(ended.err.find("passed through"), std::string::npos) << what << "\n" << ended.err;
    return false;
  }

  std::filesystem::path graph(const std::string& name, const std::string& effects, const std::string& edges) {
    const std::string nodes =
        R"({"id":1,"kind":"input","name":"Source"},{"id":2,"kind":"output","name":"Output"})" + effects;
    nuvrel::testing::writeBytes(folder_ / name, R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes +
                                                    R"(],"edges":[)" + edges + "]}");
    return folder_ / name;
  }

  static std::string blurNode(int id) {
    return R"(,{"id":)" + std::to_string(id) + R"(,"kind":"effect","name":"Blur )" + std::to_string(id) +
           R"(","plugin":{"id":"com.quenmark.Blur","major":1,"minor":0}})";
  }
  static std::string edge(int from, int to) {
    return R"({"from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(to) + R"(,"clip":"Source"})";
  }

  // The graphs swept: Input → Blur → Output, the demo graph (Color Correction → Blur → Glow) and a
  // chain of three Blurs; each as the arguments that choose it.
  std::string chosen(Graph which) {
    switch (which) {
      case Graph::Blur:
        return "--graph " +
               nuvrel::testing::quoted(graph("blur.json", blurNode(3), edge(1, 3) + "," + edge(3, 2)));
      case Graph::Demo:
        return "";
      case Graph::ThreeBlurs:
        return "--graph " + nuvrel::testing::quoted(
                                graph("chain.json", blurNode(3) + blurNode(4) + blurNode(5),
                                      edge(1, 3) + "," + edge(3, 4) + "," + edge(4, 5) + "," + edge(5, 2)));
    }
    return "";
  }

  static std::string sizeArguments(int width, const char* format, int frames) {
    return "--size " + std::to_string(width) + "x" + std::to_string(kHeight) + " --format " + format +
           " --frames " + std::to_string(frames);
  }

  // Finds the widest frame in steps of 16 that the graph renders in the group, checking that every
  // run on the way ends well, then runs the widths just below it; the edge, 0 where none renders.
  int sweepToTheEdge(const Setting& setting, const std::string& what, const std::string& chosen,
                     const char* format) {
    // Within a test's time the edge is sought with jobs of one frame, and the sizes below it run
    // the frames after the first too, which the ledger bounds anew.
    const int frames = fullSweep() ? 3 : 2, seeking = fullSweep() ? 3 : 1;
    const auto renders = [&](int width, int count) {
      const std::string arguments = sizeArguments(width, format, count) + " " + chosen;
      return endedWell(what + " " + arguments, inGroup(setting, arguments), count);
    };
    int edge = 0;
    if (renders(kLargest, seeking)) {
      edge = kLargest;
    } else {
      int low = 0, high = kLargest;  // renders at low (0: none known yet), refused at high
      while (high - low > 16) {
        const int middle = (low + high) / 32 * 16;
        (renders(middle, seeking) ? low : high) = middle;
      }
      edge = low;
    }
    const int steps = fullSweep() ? 5 : 1;
    for (int step = 0; step <= steps && edge - 16 * step >= 16; ++step) renders(edge - 16 * step, frames);
    std::fprintf(stderr, "%s in %llu MiB, %s: the widest frame rendered at %d lines is %d\n", what.c_str(),
                 static_cast<unsigned long long>(setting.limit / kMiB), format, kHeight, edge);
    return edge;
  }

  // One graph near the edge of a group, in float and 8-bit, each edge held to the README's table.
  void sweepGraph(const Setting& setting, Graph which) {
    static const char* const names[] = {"Blur", "the demo graph", "three Blurs"};
    const std::uint64_t mib = setting.limit / kMiB;
    for (const char* format : {"float", "rgba8"}) {
      const std::string name = names[static_cast<int>(which)];
      const int edge = sweepToTheEdge(setting, name, chosen(which), format);
      const std::string row = name + ", " + (std::string(format) == "float" ? "float" : "8-bit");
      const std::optional<std::vector<int>> promised = readmeEdges("| graph, frames |", row);
      const int column = groupColumn(mib);
      expectEdgeAsTheReadmeSays(row + " in " + std::to_string(mib) + " MiB", edge,
                                promised && int(promised->size()) > column ? std::optional<int>((*promised)[column])
                                                                           : std::nullopt);
    }
  }

  nuvrel::testing::ScratchFolder scratch_;
  const std::filesystem::path folder_ = scratch_.path();
};

// Each graph near the edge of each group (its limit in MiB), in float and 8-bit.
using EdgeCase = std::tuple<std::uint64_t, Graph>;
class HostMemoryEdge : public HostMemorySweep, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(HostMemoryEdge, JobsEndWellOrAreRefusedBeforeAFrameIsWritten) {
  sweepGraph({std::get<0>(GetParam()) * kMiB}, std::get<1>(GetParam()));
}

std::string edgeCaseName(const ::testing::TestParamInfo<EdgeCase>& info) {
  static const char* const graphs[] = {"Blur", "TheDemoGraph", "ThreeBlurs"};
  return graphs[static_cast<int>(std::get<1>(info.param))] + std::string("In") +
         std::to_string(std::get<0>(info.param)) + "MiB";
}

INSTANTIATE_TEST_SUITE_P(Groups, HostMemoryEdge,
                         ::testing::Combine(::testing::Values<std::uint64_t>(768, 1024, 2048, 3072),
                                            ::testing::Values(Graph::Blur, Graph::Demo, Graph::ThreeBlurs)),
                         edgeCaseName);

// Every built-in node alone (Input -> node -> Output, each of its picture inputs the source), with
// values that make it render where its defaults hand the source on, swept in float frames in
// 1 GiB: its edge is held to the README's table of nodes.
struct NodeCase {
  const char* name;  // the plug-in, com.quenmark.NAME
  const char* params;
  std::vector<const char*> clips;
};

const NodeCase kNodeCases[] = {
    {"ApplyTracking", "", {"Source"}},
    {"AvidLut", R"("mix":{"type":"OfxParamTypeDouble","value":[0]})", {"Source"}},
    {"Blur", "", {"Source"}},
    {"CameraShake", "", {"Source"}},
    {"Color", R"("saturation":{"type":"OfxParamTypeDouble","value":[1.3]})", {"Source"}},
    {"ColorWarper", "", {"Source"}},
    {"CornerPin", "", {"Source"}},
    {"CornerPinTracker", "", {"Source"}},
    {"Crop", R"("left":{"type":"OfxParamTypeDouble","value":[100]})", {"Source"}},
    {"Curves", "", {"Source"}},
    {"Glow", "", {"Source"}},
    {"HsvSaturation", R"("satGain":{"type":"OfxParamTypeDouble","value":[1.5]})", {"Source"}},
    {"Keyer", "", {"Source"}},
    {"Lens", "", {"Source"}},
    {"LumaKey", "", {"Source"}},
    {"Merge", R"("opacity":{"type":"OfxParamTypeDouble","value":[0.5]})", {"Source", "Foreground"}},
    {"Mixer", "", {"Source", "Layer1", "Layer2", "Layer3", "Layer4"}},
    {"MotionTracker", "", {"Source"}},
    {"PointTracker", "", {"Source"}},
    {"RGBCombiner", "", {"Source", "Green", "Blue"}},
    {"RGBSeparator", "", {"Source"}},
    {"Roto", "", {"Source"}},
    {"Sharpen", "", {"Source"}},
    {"SolidColor", "", {}},
    {"Transform2D", R"("rotation":{"type":"OfxParamTypeDouble","value":[12]})", {"Source"}},
};

class HostMemoryNodeEdge : public HostMemorySweep, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(HostMemoryNodeEdge, TheNodeRendersUpToTheEdgeTheReadmeGives) {
  const NodeCase& c = GetParam();
  std::string edges;
  for (const char* clip : c.clips)
    edges += R"({"from":1,"to":3,"clip":")" + std::string(clip) + R"("},)";
  const std::string node = R"(,{"id":3,"kind":"effect","name":")" + std::string(c.name) +
                           R"(","plugin":{"id":"com.quenmark.)" + c.name + R"(","major":1,"minor":0},"params":{)" +
                           c.params + "}}";
  const std::string arguments =
      "--graph " + nuvrel::testing::quoted(graph("node.json", node, edges + edge(3, 2)));
  const int edge = sweepToTheEdge({kGiB}, c.name, arguments, "float");
  const std::optional<std::vector<int>> promised = readmeEdges("| node |", c.name);
  expectEdgeAsTheReadmeSays(std::string(c.name) + " in 1024 MiB", edge,
                            promised && !promised->empty() ? std::optional<int>(promised->front()) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EveryNode, HostMemoryNodeEdge, ::testing::ValuesIn(kNodeCases),
                         [](const ::testing::TestParamInfo<NodeCase>& info) {
                           return std::string(info.param.name) + "In1024MiB";
                         });

// The demo graph at 4K in every group from 768 to 928 MiB, where the old plan left the render no
// room for the program's working memory and every one was killed; in 2 GiB it renders.
TEST_F(HostMemorySweep, TheDemoGraphAt4KEndsWellInEveryGroupFrom768To928MiB) {
  for (std::uint64_t limit = 768; limit <= 928; limit += fullSweep() ? 16 : 32)
    endedWell("the demo graph at 3840x2160 in " + std::to_string(limit) + " MiB",
              inGroup({limit * kMiB}, "--size 3840x2160 --frames 2"), 2);
  EXPECT_TRUE(endedWell("the demo graph at 3840x2160 in 2 GiB",
                        inGroup({2 * kGiB}, "--size 3840x2160 --frames 2"), 2));
}

// Beside a process holding 300 MB in the same group, or in a sibling group under the one limit:
// what the group holds when the job starts is not the job's to take. 8K float in 2 GiB and 8K
// 8-bit in 1 GiB were killed; the sweep finds the edge with the process beside.
TEST_F(HostMemorySweep, BesideAProcessHolding300MBJobsEndWellOrAreRefused) {
  const std::string blur =
      "--graph " + nuvrel::testing::quoted(graph("blur.json", blurNode(3), edge(1, 3) + "," + edge(3, 2)));
  for (const bool sibling : {false, true}) {
    const std::string where =
        sibling ? "beside a sibling group holding 300 MB" : "beside 300 MB in the group";
    endedWell("8K float in 2 GiB " + where,
              inGroup({2 * kGiB, 300000000, sibling}, sizeArguments(7680, "float", 2) + " " + blur), 2);
    endedWell("8K 8-bit in 1 GiB " + where,
              inGroup({kGiB, 300000000, sibling}, sizeArguments(7680, "rgba8", 2) + " " + blur), 2);
    sweepToTheEdge({2 * kGiB, 300000000, sibling}, "Blur " + where, blur, "float");
  }
}

// Jobs started side by side in one group, each as a user starts it, and what they did.
class JobsInOneGroup : public HostMemorySweep {
 protected:
  struct Job {
    pid_t pid = -1;
    std::filesystem::path out;
  };

  void SetUp() override {
    HostMemorySweep::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::mkdir(groupPath().c_str(), 0700), 0) << std::strerror(errno);
  }

  void limit(std::uint64_t bytes) {
    nuvrel::testing::writeBytes(groupPath() / "memory.limit_in_bytes", std::to_string(bytes) + "\n");
  }

  // A job of `arguments` in the group, writing into out-`name`, started now.
  Job start(const std::string& name, const std::string& arguments) {
    Job job;
    job.out = folder_ / ("out-" + name);
    // What an earlier job of the name said is not this one's.
    std::filesystem::remove(folder_ / (name + ".out"));
    std::filesystem::remove(folder_ / (name + ".err"));
    const std::string command =
        "HOME=" + nuvrel::testing::quoted(folder_ / "home") +
        " TMPDIR=" + nuvrel::testing::quoted(folder_ / "tmp") + " ZELV_ENGINE_PATH='" + ZELVO_ENGINE_LIBRARY +
        "' exec '" + ZELVO_HOST_PROGRAM + "' " + arguments + " --out " + nuvrel::testing::quoted(job.out) +
        " >" + nuvrel::testing::quoted(folder_ / (name + ".out")) + " 2>" +
        nuvrel::testing::quoted(folder_ / (name + ".err"));
    const std::filesystem::path tasksFile = groupPath() / "tasks";
    job.pid = ::fork();
    if (job.pid == 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      const int tasks = ::open(tasksFile.c_str(), O_WRONLY);
      if (tasks < 0 || ::write(tasks, pid.data(), pid.size()) != ssize_t(pid.size())) ::_exit(126);
      ::close(tasks);
      ::unsetenv("ZELV_OPENCL_CPU");
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return job;
  }

  // Waits for the job's end: what it said and wrote, and how it ended.
  Ended finish(const Job& job, const std::string& name) {
    int status = 0;
    while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ended ended;
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.out = nuvrel::testing::readBytes(folder_ / (name + ".out"));
    ended.err = nuvrel::testing::readBytes(folder_ / (name + ".err"));
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(job.out, failure))
      ended.written += entry.path().extension() == ".png" ? 1 : 0;
    return ended;
  }

  // Waits until `done` holds or the job has ended, looking every 10 ms; whether it held.
  bool waitFor(const Job& job, const std::function<bool()>& done) {
    while (!done()) {
      siginfo_t ended{};
      if (::waitid(P_PID, id_t(job.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == job.pid)
        return done();
      ::usleep(10000);
    }
    return true;
  }
  static bool wrote(const Job& job, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return std::filesystem::exists(job.out / name);
  }
  bool says(const std::string& name, const std::string& text) {
    return nuvrel::testing::readBytes(folder_ / (name + ".out")).find(text) != std::string::npos;
  }

  // Every job ended with all its frames, or was refused with a sentence before it wrote one or
  // ended naming the frame it stopped at; none was killed.
  static void endedWithoutAKill(const std::string& what, const Ended& ended, int frames) {
    EXPECT_NE(ended.status, -1) << what << " was killed\n" << ended.out << ended.err;
    if (ended.status == 0) {
      EXPECT_EQ(ended.written, std::size_t(frames)) << what;
    } else {
      EXPECT_EQ(ended.status, 1) << what << "\n" << ended.out << ended.err;
      EXPECT_NE(ended.err.find("zelvo-host: "), std::string::npos) << what << " ended without a word";
    }
  }

  std::string blur() {
    return "--graph " +
           nuvrel::testing::quoted(graph("blur.json", blurNode(3), edge(1, 3) + "," + edge(3, 2)));
  }
};

// Two Blur jobs of 2400x4320 float frames in one 2 GiB group, started together and one after the
// other's first frame: the two do not fit at once. Neither is killed: the first to start renders
// every frame, and the second, which waits for the first's first frame, renders or is refused with
// a sentence before it writes a frame. Of two started together, one says that it waited for the
// other (its start and first frame take far longer than the other's start).
TEST_F(JobsInOneGroup, TwoJobsInOneGroupAreNeitherKilled) {
  limit(2 * kGiB);
  const std::string arguments = sizeArguments(2400, "float", 24) + " " + blur();
  for (const bool together : {true, false}) {
    const std::string what = together ? "started together" : "the second after the first's first frame";
    const Job first = start("first", arguments);
    if (!together) ASSERT_TRUE(waitFor(first, [&] { return wrote(first, 0); })) << what;
    const Job second = start("second", arguments);
    const Ended one = finish(first, "first"), two = finish(second, "second");
    endedWithoutAKill(what + ", the first", one, 24);
    endedWithoutAKill(what + ", the second", two, 24);
    EXPECT_TRUE(one.status == 0 || two.status == 0) << what << ": neither rendered\n" << one.err << two.err;
    if (together)
      EXPECT_NE(
          (one.out + two.out).find("waiting for the Zelvo job that is starting in the same memory group"),
          std::string::npos)
          << one.out << two.out;
    if (two.status != 0) EXPECT_EQ(two.written, 0u) << what << "\n" << two.err;
    std::filesystem::remove_all(first.out);
    std::filesystem::remove_all(second.out);
  }
}

// A process beside the job grows while it renders, by 64 MB each time the job writes a frame, to
// 640 MB. Beside a Blur of 2000x4320 float frames there is room for it: the job renders them all.
// Beside one of 3600x4320 there is not: the job gives back what it can and waits, saying so; once
// the process lets go of its memory the job renders the rest. And a process that takes 300 MB at
// once after the job's third frame leaves the smaller job all its frames too.
TEST_F(JobsInOneGroup, AProcessThatGrowsBesideAJobMakesItWaitNotDie) {
  limit(2 * kGiB);
  const struct {
    const char* what;
    int width;
    std::uint64_t step, most;
    int from;
  } cases[] = {
      {"growing beside a job it fits beside", 2000, 64000000, 640000000, 1},
      {"growing beside a job it does not fit beside", 3600, 64000000, 640000000, 1},
      {"300 MB at once after the third frame", 2400, 300000000, 300000000, 3},
  };
  for (const auto& c : cases) {
    const Job job = start("job", sizeArguments(c.width, "float", 40) + " " + blur());
    std::vector<std::unique_ptr<Holder>> held;
    std::uint64_t holding = 0;
    bool waited = false;
    for (int frame = c.from; holding < c.most; ++frame) {
      if (!waitFor(job, [&] { return wrote(job, frame) || says("job", "waits for memory"); })) break;
      if (says("job", "waits for memory")) {
        waited = true;
        break;
      }
      held.push_back(std::make_unique<Holder>(groupPath(), c.step));
      holding += c.step;
    }
    if (!waited) waited = waitFor(job, [&] { return says("job", "waits for memory"); });
    // The process beside it ends: the job has its room back.
    held.clear();
    const Ended ended = finish(job, "job");
    EXPECT_EQ(ended.status, 0) << c.what << "\n" << ended.out << ended.err;
    EXPECT_EQ(ended.written, 40u) << c.what;
    EXPECT_EQ(waited, c.width == 3600) << c.what << "\n" << ended.out;
    std::filesystem::remove_all(job.out);
  }
}

// The benchmark through OpenCL on the processor, in 1.5 and 2 GiB: its CPU figures come from a
// second process, which runs beside the first in the same group, and the OpenCL half starts after.
class OpenClBenchmarkInAGroup : public HostMemorySweep {
 protected:
  void benchmarks(std::uint64_t limit) {
    const Ended ended = inGroup({limit, 0, false, "ZELV_OPENCL_CPU=1"}, "--bench --format float");
    if (ended.out.find("built-ins on OpenCL") == std::string::npos)
      GTEST_SKIP() << "no OpenCL device here: the benchmark ran on the CPU alone";
    EXPECT_EQ(ended.status, 0) << limit / kMiB << " MiB, group peak " << ended.peak << "\n"
                               << ended.out << ended.err;
    EXPECT_NE(ended.out.find("built-ins on the CPU"), std::string::npos) << ended.out;
  }
};

TEST_F(OpenClBenchmarkInAGroup, EndsWellInOneAndAHalfGiB) { benchmarks(3 * kGiB / 2); }

// In 768 MiB the demo graph's 4K frames do not fit beside the host's (five float pictures of
// 3840x2160 are 664 MB): the engine passes them through, and a benchmark that timed them would
// report copies as the graph's speed. It stops at that scene instead, saying which frame and why,
// with the figures it measured before.
TEST_F(HostMemorySweep, TheBenchmarkFailsWhereATimedFrameWasNotRendered) {
  const Ended ended = inGroup({768 * kMiB}, "--bench --format float");
  EXPECT_EQ(ended.status, 1) << ended.out << ended.err;
  EXPECT_NE(ended.err.find("the benchmark stopped at the demo graph of 3840x2160 float frames: frame "),
            std::string::npos)
      << ended.err;
  EXPECT_NE(ended.err.find("passed through"), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("no figure is given for frames that were not rendered"), std::string::npos)
      << ended.err;
  // The 1080p scenes fit and are measured; the 4K demo graph gets no figure.
  const std::size_t fourK = ended.out.find("3840x2160:");
  ASSERT_NE(fourK, std::string::npos) << ended.out;
  EXPECT_NE(ended.out.substr(0, fourK).find("demo graph"), std::string::npos) << ended.out;
  EXPECT_EQ(ended.out.find("demo graph", fourK), std::string::npos) << ended.out;
}

TEST_F(OpenClBenchmarkInAGroup, EndsWellInTwoGiB) { benchmarks(2 * kGiB); }

// The editor at 8K float in 2 GiB: its window opens and closes as scripted, saying what did not
// fit, or it refuses to open with a sentence; the group never kills it.
TEST_F(HostMemorySweep, TheEditorAt8KFloatInTwoGiBIsNotKilled) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xvfb-run here: the editor needs a display";
  const Ended ended = inGroup({2 * kGiB, 0, false, "xvfb-run -a -s -noreset env"},
                              "--edit --size 7680x4320 --format float --exit-after 40");
  EXPECT_TRUE(ended.status == 0 || ended.status == 1)
      << "exit " << ended.status << ", group peak " << ended.peak << "\n"
      << ended.out << ended.err;
  EXPECT_NE(ended.out.find("opening the Zelvo editor"), std::string::npos) << ended.out << ended.err;
}

// A session the kernel kills for memory (here a process beside it in the group takes what is left
// while the job renders) is not recorded as a crash of the plug-in that was rendering: the next
// run names no crashed plug-in. A session killed outside any plug-in action leaves nothing to
// blame, and the kill is tried again.
TEST_F(HostMemorySweep, ADeathByMemoryIsNotRecordedAsAPlugInsCrash) {
  // A wide blur, so that the job spends its time inside the plug-in's render.
  const std::string wide = R"(,{"id":3,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur","major":1,)"
                           R"("minor":0},"params":{"size":{"type":"OfxParamTypeDouble2D","value":[300,300]}}})";
  const std::string blur =
      "--graph " + nuvrel::testing::quoted(graph("wide.json", wide, edge(1, 3) + "," + edge(3, 2)));
  const std::filesystem::path top = groupPath(), out = folder_ / "out";
  const std::filesystem::path support = folder_ / "home" / "Library/Application Support/Quenmark/Zelvo";
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0) << std::strerror(errno);
  nuvrel::testing::writeBytes(top / "memory.limit_in_bytes", std::to_string(kGiB) + "\n");
  bool blamable = false;
  for (int attempt = 0; attempt < 8 && !blamable; ++attempt) {
    std::filesystem::remove_all(out);
    // The job runs in the background; once it has written a frame, processes in its group take
    // memory in steps until the kernel kills the largest process, the job.
    const pid_t job = ::fork();
    if (job == 0) {
      const std::string command = "HOME=" + nuvrel::testing::quoted(folder_ / "home") + " ZELV_ENGINE_PATH='" +
                                  ZELVO_ENGINE_LIBRARY + "' exec '" + ZELVO_HOST_PROGRAM +
                                  "' --size 2048x2048 --frames 10000 " + blur + " --out " +
                                  nuvrel::testing::quoted(out) + " >/dev/null 2>&1";
      const std::string pid = std::to_string(::getpid()) + "\n";
      const int tasks = ::open((top / "tasks").c_str(), O_WRONLY);
      if (tasks < 0 || ::write(tasks, pid.data(), pid.size()) != ssize_t(pid.size())) ::_exit(126);
      ::close(tasks);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(job, 0);
    int status = 0;
    bool ended = false;
    // Waits for the job's first frame and for its trail to show a plug-in's action running, or for
    // its end, a look every 10 ms for a minute.
    const std::filesystem::path trailFile = support / ("crash-trail-" + std::to_string(job) + ".bin");
    const auto rendering = [&] {
      return std::filesystem::exists(out / "frame_0000.png") &&
             !nuvrel::crashtrail::readTrailFile(trailFile).crashes.empty();
    };
    for (int look = 0; look < 6000 && !rendering(); ++look) {
      if (::waitpid(job, &status, WNOHANG) == job) {
        ended = true;
        break;
      }
      ::usleep(10000);
    }
    std::vector<std::unique_ptr<Holder>> taking;
    for (int step = 0; !ended && step < 64; ++step) {
      taking.push_back(std::make_unique<Holder>(top, 64 * kMiB));
      if (::waitpid(job, &status, WNOHANG) == job) ended = true;
    }
    if (!ended) {
      ::kill(job, SIGKILL);
      ::waitpid(job, &status, 0);
    }
    taking.clear();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the job ended by itself (" << status << ") while the group ran out";
    // The trail of the session killed inside a plug-in's action blames that plug-in, unless the
    // collection tells a death by memory.
    blamable = !nuvrel::crashtrail::readTrailFile(trailFile).crashes.empty();
    if (!blamable) std::filesystem::remove(trailFile);
  }
  // The next run in the same group, with the same home, collects the dead session's trail.
  const Ended next = inGroup({kGiB}, sizeArguments(64, "rgba8", 1) + " " + blur);
  if (!blamable) GTEST_SKIP() << "the kernel never killed the job inside a plug-in's action";
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ((next.out + next.err).find("com.quenmark.Blur"), std::string::npos) << next.out << next.err;
  const std::string crashes = nuvrel::testing::readBytes(support / "crashes.txt");
  EXPECT_EQ(crashes.find("com.quenmark.Blur"), std::string::npos) << crashes;
}

}  // namespace
