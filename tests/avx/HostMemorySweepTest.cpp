// zelvo-host in a control group of its own, at frame sizes near the edge of what the group's
// memory holds: every job ends in exit 0 with all its frames, or is refused before it writes one;
// none is killed by the group's limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/model/ScratchFolder.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
constexpr const char* kHierarchy = "/sys/fs/cgroup/memory";
constexpr int kFrames = 2;

struct Ended {
  int status = -1;
  std::string out, err;
  std::uint64_t peak = 0;  // the group's own count of its peak use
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
  }

  // The host with `arguments` (and `environment` variables) in a fresh group of `limit` bytes, one
  // job at a time.
  Ended inGroup(std::uint64_t limit, const std::string& arguments, const std::string& environment = "") {
    const std::filesystem::path group =
        std::filesystem::path(kHierarchy) / ("zelvo-sweep-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_ / "out");
    if (::mkdir(group.c_str(), 0700) != 0) {
      ADD_FAILURE() << "cannot make " << group << ": " << std::strerror(errno);
      return {};
    }
    nuvrel::testing::writeBytes(group / "memory.limit_in_bytes", std::to_string(limit) + "\n");
    const std::filesystem::path out = folder_ / "stdout", err = folder_ / "stderr";
    std::filesystem::create_directories(folder_ / "home");
    Ended ended;
    ended.status = nuvrel::testing::run(environment + " HOME=" + nuvrel::testing::quoted(folder_ / "home") +
                                        " ZELV_ENGINE_PATH='" + ZELVO_ENGINE_LIBRARY + "' sh -c 'echo $$ >" +
                                        nuvrel::testing::quoted(group / "tasks") +
                                        " && exec \"$0\" \"$@\"' '" + ZELVO_HOST_PROGRAM + "' " + arguments +
                                        " --out " + nuvrel::testing::quoted(folder_ / "out") + " >" +
                                        nuvrel::testing::quoted(out) + " 2>" + nuvrel::testing::quoted(err));
    const std::string peak = nuvrel::testing::readBytes(group / "memory.max_usage_in_bytes");
    ended.peak = peak.empty() ? 0 : std::stoull(peak);
    ::rmdir(group.c_str());
    ended.out = nuvrel::testing::readBytes(out);
    ended.err = nuvrel::testing::readBytes(err);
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
  // with one sentence and no frame; never the group's kill (137) or another signal.
  void expectEndedWell(const std::string& what, const Ended& ended) {
    const std::size_t written = framesWritten();
    if (ended.status == 0) {
      EXPECT_EQ(written, std::size_t(kFrames)) << what;
      return;
    }
    EXPECT_TRUE(ended.status == 1 || ended.status == 2)
        << what << ": exit " << ended.status << ", group peak " << ended.peak << "\n"
        << ended.out << ended.err;
    EXPECT_EQ(written, 0u) << what << ": refused after writing\n" << ended.err;
    EXPECT_FALSE(ended.err.empty()) << what << ": refused without a word";
  }

  std::filesystem::path graph(const std::string& name, const std::string& effects, const std::string& edges) {
    const std::string nodes =
        R"({"id":1,"kind":"input","name":"Source"},{"id":2,"kind":"output","name":"Output"})" + effects;
    nuvrel::testing::writeBytes(folder_ / name, R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes +
                                                    R"(],"edges":[)" + edges + "]}");
    return folder_ / name;
  }

  nuvrel::testing::ScratchFolder scratch_;
  const std::filesystem::path folder_ = scratch_.path();
};

// Widths across the edge at 4,320 lines, float and 8-bit, in 1 and 2 GiB: with the input fed
// straight to the output, 7,744 float fitted the old plan and 7,808 was killed at its second
// frame; 8,448 is past what the command line takes.
TEST_F(HostMemorySweep, EveryFrameSizeNearTheEdgeEndsWellOrIsRefusedBeforeAFrameIsWritten) {
  const std::string through =
      nuvrel::testing::quoted(graph("through.json", "", R"({"from":1,"to":2,"clip":"Source"})"));
  int rendered = 0;
  for (const std::uint64_t limit : {kGiB, 2 * kGiB})
    for (const char* format : {"float", "rgba8"})
      for (const int width : {7000, 7744, 7808, 8192, 8448}) {
        const std::string arguments = "--size " + std::to_string(width) + "x4320 --format " + format +
                                      " --frames " + std::to_string(kFrames) + " --graph " + through;
        const Ended ended = inGroup(limit, arguments);
        expectEndedWell(arguments + " in " + std::to_string(limit / kGiB) + " GiB", ended);
        rendered += ended.status == 0 ? 1 : 0;
      }
  // The sweep crosses the edge: some sizes fit the groups, and 8-bit ones up to 8K in 2 GiB.
  EXPECT_GE(rendered, 4);
}

// A graph with a node at 8K in 2 GiB: every frame rendered in full, or the job refused before a
// frame is written, never frames passed through.
TEST_F(HostMemorySweep, An8KGraphWithANodeRendersInFullOrIsRefused) {
  const std::string blur = nuvrel::testing::quoted(graph(
      "blur.json",
      R"(,{"id":3,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur","major":1,"minor":0}})",
      R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"));
  for (const char* format : {"float", "rgba8"})
    for (const std::string& chosen : {std::string(), "--graph " + blur}) {
      const std::string arguments = std::string("--size 7680x4320 --format ") + format + " --frames " +
                                    std::to_string(kFrames) + " " + chosen;
      const Ended ended = inGroup(2 * kGiB, arguments);
      expectEndedWell(arguments, ended);
      EXPECT_EQ(ended.out.find("passed through"), std::string::npos) << arguments << "\n" << ended.out;
    }
}

// The benchmark through OpenCL on the processor, in 2 GiB: its CPU figures come from a second
// process, which used to run while the first still held its pictures in the same group.
TEST_F(HostMemorySweep, TheOpenClBenchmarkEndsWellInTwoGiB) {
  const Ended ended = inGroup(2 * kGiB, "--bench --format float", "ZELV_OPENCL_CPU=1");
  std::filesystem::remove_all(folder_ / "out");
  if (ended.out.find("built-ins on OpenCL") == std::string::npos)
    GTEST_SKIP() << "no OpenCL device here: the benchmark ran on the CPU alone";
  EXPECT_EQ(ended.status, 0) << "group peak " << ended.peak << "\n" << ended.out << ended.err;
  EXPECT_NE(ended.out.find("built-ins on the CPU"), std::string::npos) << ended.out;
}

}  // namespace
