// How soon the editor's viewer shows its first picture while other processes keep every processor
// busy (the host application decoding and playing media beside the plug-in), against the same frame
// rendered cold in the foreground, as the host's main job renders it, in the same loop and under
// the same load. The graph is the three built-ins of BuiltinGraph.h; the arguments are the frame's
// size and the number of busy processes started beside the program for the run, each spinning at
// the program's own priority until the run ends.
// Ours: a new background renderer (an empty cache, its thread and pools as the editor starts them)
// is given the graph and the focus; source frames are handed in as it asks for them, as the
// editor's UI thread does, until the picture at the focus is ready. The renderer is stopped
// outside the timed part.
// The peer: a new graph renderer on this thread renders the same frame with host pixels.
// "first_picture_ms" and "foreground_ms" are the means; "ratio" is first picture / foreground.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/render/BuiltinGraph.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/render/BackgroundRenderer.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {
namespace {

constexpr std::int32_t kFrames = 24;
constexpr std::int32_t kFocus = 0;

// Processes that each keep a processor busy while this object lives.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    const pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Only system calls and a spin after the fork: the parent's other threads may have held
        // locks at that moment. The spin ends with the parent, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

void BM_FirstPictureUnderLoad(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ProjectSettings project{w, h, 1.0, 24.0, double(kFrames)};
  const Graph graph = bench::threeBuiltins();
  gpu::overrideGpu(gpu::cpu());
  const ImagePtr source = std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, 1));
  bool complete = true;

  // From a new renderer to the picture at the focus; the renderer is returned still running.
  auto firstPicture = [&](std::unique_ptr<BackgroundRenderer>& out) {
    out = std::make_unique<BackgroundRenderer>(bench::builtinCatalog());
    BackgroundRenderer& background = *out;
    background.setGraph(graph, project);
    background.setFocus(kFocus, {BackgroundRenderer::View{}}, 0, kFrames, +1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    BackgroundRenderer::ResultState result = BackgroundRenderer::ResultState::Pending;
    while (!background.result(0, kFocus, &result, nullptr)) {
      const std::vector<BackgroundRenderer::Source> wanted = background.wantedSources(8);
      for (const auto& [clip, frame] : wanted) background.addSource(clip, frame, source);
      if (wanted.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (result == BackgroundRenderer::ResultState::Failed || std::chrono::steady_clock::now() > deadline) {
        complete = false;
        return;
      }
    }
  };
  auto coldForeground = [&] {
    GraphRenderer foreground(bench::builtinCatalog());
    foreground.setProject(project);
    foreground.setGraph(graph);
    ImagePtr picture = foreground.render(kFocus, [&](const std::string&, double) { return source; });
    complete = complete && picture && picture->hasHostPixels();
    benchmark::DoNotOptimize(picture.get());
  };

  const BusyProcesses load(int(state.range(2)));
  // Once untimed: the first run loads the plug-ins and faults the process's memory in.
  {
    std::unique_ptr<BackgroundRenderer> background;
    firstPicture(background);
    coldForeground();
  }
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    std::unique_ptr<BackgroundRenderer> background;
    const double first = bench::secondsOf([&] { firstPicture(background); });
    background.reset();
    const double foreground = bench::secondsOf(coldForeground);
    ours += first;
    peer += foreground;
    state.SetIterationTime(first);
  }
  gpu::overrideGpu(nullptr);
  if (!complete) {
    state.SkipWithError("a render failed or the picture never came");
    return;
  }
  const double n = double(state.iterations());
  state.counters["first_picture_ms"] = 1e3 * ours / n;
  state.counters["foreground_ms"] = 1e3 * peer / n;
  state.counters["ratio"] = ours / peer;
  state.counters["busy_processes"] = double(load.count());
}

BENCHMARK(BM_FirstPictureUnderLoad)
    ->ArgNames({"w", "h", "busy"})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
}  // namespace nuvrel
