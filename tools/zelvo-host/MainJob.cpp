#include "tools/zelvo-host/MainJob.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/trust/DriverVariables.h"
#include "engine/model/PrintableText.h"
#include "engine/model/ProcessMemory.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/model/TextNumbers.h"
#include "engine/model/WorkerPool.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/FrameWriter.h"
#include "tools/zelvo-host/GraphFile.h"

extern char** environ;

namespace zelvhost {

namespace {

constexpr int kLargest = 8192;
constexpr int kMostFrames = 10000;
constexpr int kMostLate = 100;
// Components as the plug-in registers them.
constexpr std::size_t kFilterEffect = 0, kCompositeEffect = 1, kBlendEffect = 3;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  return nuvrel::wholeNumberIn(text, low, high);
}

bool parseSize(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::optional<int> w = wholeNumber(text.substr(0, x), 16, kLargest);
  const std::optional<int> h = wholeNumber(text.substr(x + 1), 16, kLargest);
  if (!w || !h) return false;
  width = *w;
  height = *h;
  return true;
}

// The picture is converted here, on the render thread, as the next render overwrites it, into the
// bytes of a frame already written; the writer's threads compress and write it.
bool queueImagePng(FrameWriter& writer, HostImage& image, const OutFolder& folder, std::string name) {
  nuvrel::LedgerBytes bytes = writer.spare(std::size_t(std::max(image.spec.width, 0)) *
                                           std::size_t(std::max(image.spec.height, 0)) * 4);
  displayBytes(image, bytes);
  return writer.add(folder, std::move(name), image.spec.width, image.spec.height, std::move(bytes));
}

// "a.png, b.png", the first few names and a count of the others: names apart, not a range.
std::string namesOf(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

// Frames of an earlier, longer run would pass for this one's: those of this run's own names go,
// others are named; so are those of another user's, which stay.
void clearLeftFrames(const MainJobOptions& options, const OutFolder& folder, std::ostream& out) {
  const auto clear = [&](const char* stem, const char* what) {
    std::vector<std::string> others;
    const std::vector<std::string> removed = removeLeftFrames(folder, stem, options.scene.frames, &others);
    if (!removed.empty())
      out << "removed " << what << " of an earlier, longer run: " << nameRange(removed) << '\n';
    if (!others.empty())
      out << nuvrel::printablePath(options.outDirectory) << " holds " << what
          << " of another user's that this run does not write, left as they are: " << namesOf(others) << '\n';
  };
  clear("frame", "frames");
  if (options.sources) {
    clear("source", "sources");
  } else if (const std::vector<std::string> sources = framesIn(folder, "source"); !sources.empty()) {
    out << nuvrel::printablePath(options.outDirectory)
        << " also holds source frames of an earlier run: " << nameRange(sources) << '\n';
  }
}

}  // namespace

std::string writtenAccount(const std::vector<std::string>& done, int frames, bool sources) {
  const std::set<std::string> written(done.begin(), done.end());
  std::string account;
  for (const std::string stem : {"frame", "source"}) {
    if (stem == "source" && !sources) continue;
    std::vector<std::string> made, missing;
    for (int frame = 0; frame < frames; ++frame) {
      const std::string name = frameName(stem, frame);
      (written.count(name) != 0 ? made : missing).push_back(name);
    }
    if (missing.empty()) continue;
    account += "; " + (made.empty() ? "no " + stem + " file was written" : "written: " + nameRange(made)) +
               "; not written: " + nameRange(missing);
  }
  return account;
}

unsigned pngWriters() { return std::clamp(nuvrel::WorkerPool::usableProcessors() / 2, 1u, 4u); }

const RecordedDefinition* effectDefinition(const Registration& registration, const MainJobOptions& options) {
  const std::size_t index = options.blend       ? kBlendEffect
                            : options.composite ? kCompositeEffect
                                                : kFilterEffect;
  return index < registration.components.size() ? registration.components[index].definition.get() : nullptr;
}

std::optional<std::string> graphOf(const MainJobOptions& options, std::string* error) {
  if (options.blend) return std::nullopt;
  if (options.graphFile.empty()) {
    // The composite's own default graph (Merge) stays: the demo graph has one input.
    if (options.composite) return std::nullopt;
    return graphBlob(demoGraph());
  }
  return readGraphFile(options.graphFile, error);
}

namespace {

// ---- the main job

// The job ends: when a frame's file could not be written, the sentence also says which were, after
// the writer's reason where nothing else said why the job ended.
int failedWrites(FrameWriter& writer, const MainJobOptions& options, std::string* error) {
  std::string failure;
  if (!writer.finish(&failure) && error) {
    if (error->empty()) *error = failure;
    *error += writtenAccount(writer.written(), options.scene.frames, options.sources);
  }
  return 1;
}

// Frames that could not be given their names (another user's file there, a pipe or socket, a name
// the file system can't give soundly) were not written: each is named with why, and the sentence
// for the job's end counts them and says which files were written. Empty when there were none.
std::string refusedFrames(FrameWriter& writer, const MainJobOptions& options, std::ostream& out) {
  const std::vector<std::string> refused = writer.refused();
  if (refused.empty()) return {};
  for (const std::string& why : refused) out << why << '\n';
  return nuvrel::countOf(refused.size(), "frame file was", "frame files were") +
         " not written, for what stood at " + (refused.size() == 1 ? "its name" : "their names") +
         " or came there (named above, with why)" +
         writtenAccount(writer.written(), options.scene.frames, options.sources);
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// A terminal that TERM does not name, or names "dumb", may show an escape sequence as text.
bool terminalClearsLines() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// What a frame's warning says, without the frame's number.
std::string warningOf(const FrameVerdict& verdict) {
  const std::size_t space = verdict.text.find(' ', verdict.text.find(' ') + 1);
  return space == std::string::npos ? verdict.text : verdict.text.substr(space);
}

// What became of a frame: the host's own give-up when the effect answered "not yet" to every call,
// else what the effect says of it.
FrameVerdict frameVerdict(IAVXEffect& effect, MainScene& scene, const std::vector<ACFRESULT>& answers,
                          int frame) {
  HostImage& output = *scene.output;
  FrameVerdict verdict =
      judgeFrame(frame, askFrameReport(effect, scene.context.get()).value_or(std::string()));
  int notYet = 0;
  for (const ACFRESULT answer : answers) {
    notYet = answer == AVX_E_DATA_NOT_AVAILABLE ? notYet + 1 : 0;
    if (notYet < kHostPatience) continue;
    // The output still holds the frame before: this one gets nothing.
    std::fill(output.buffer.begin(), output.buffer.end(), std::uint8_t(0));
    verdict.black = true;
    verdict.warning = false;
    verdict.text = "frame " + std::to_string(frame) +
                   " left black: the effect still answered \"not yet\" after " +
                   std::to_string(kHostPatience) + " calls";
  }
  return verdict;
}

std::optional<FrameVerdict> renderedFrame(IAVXEffect& effect, MainScene& scene, int frame,
                                          double& renderSeconds, std::string* error);
bool queuedFrame(MainScene& scene, int frame, const FrameVerdict& verdict, FrameWriter& writer,
                 const OutFolder& folder, bool sources, std::string* error);

std::string sceneName(const SceneSettings& settings) {
  return std::to_string(settings.width) + "x" + std::to_string(settings.height) + " " +
         pixelKindName(settings.kind) + " frames";
}

// Whether the frame's render, or the host's own frames for it, asked the memory ledger for more than
// it had: the engine's sentence for a budget its pictures do not fit, or a request refused since
// `refusals` were counted.
bool refusedForMemory(const MainScene& scene, const std::optional<FrameVerdict>& verdict,
                      std::uint64_t refusals) {
  if (nuvrel::MemoryLedger::process().refusals() != refusals) return true;
  for (const AcfRef<ClipInput>& clip : scene.clips)
    if (!clip->refusal.empty()) return true;
  return verdict && passedThroughForMemory(*verdict);
}

// What the frame's render was refused, in the engine's words where it said them.
std::string refusalOf(const MainScene& scene, const std::optional<FrameVerdict>& verdict,
                      const std::string* error) {
  if (verdict && !verdict->text.empty()) {
    const std::size_t through = verdict->text.find(" passed through: ");
    return through == std::string::npos ? verdict->text : verdict->text.substr(through + 17);
  }
  for (const AcfRef<ClipInput>& clip : scene.clips)
    if (!clip->refusal.empty()) return clip->refusal;
  return error && !error->empty() ? *error : "the memory ledger refused the render's pictures";
}

// How long a frame waits for the processes beside the job to give back memory they took.
constexpr auto kMemoryWait = std::chrono::seconds(30);
constexpr auto kMemoryLook = std::chrono::milliseconds(100);

// Before a frame: where another process of the memory group has grown into the room the job leaves
// the group's others and the working memory its next frame takes, the job gives back what its next frame does
// not need (the frames in flight once written, the idle pictures its render keeps for the next frame), so
// that the other finds that room free rather than the group's limit, and waits until the group has room for
// it again, saying so, for at most kMemoryWait. The frame then asks for its pictures as any other does: one
// that still does not fit ends the job, naming it. False when a write failed meanwhile.
bool roomBeforeFrame(int frame, FrameWriter& writer, std::ostream& out) {
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  if (!ledger.bounded() || ledger.aside() == 0) return true;
  // A frame takes its working memory anew beside what the job holds between frames (what its
  // reserve was measured for): that and the others' room must be free when it starts.
  nuvrel::MemoryRoom room = nuvrel::memoryRoom();
  if (room.limit == 0 || room.left() >= ledger.aside() + ledger.reserve()) return true;
  // A job at its edge leaves less than that by itself, its program having grown into its reserve
  // during the first frame, as measured then: only what the others grew by since is theirs to have.
  const std::uint64_t outside = room.held > ledger.held() ? room.held - ledger.held() : 0;
  if (outside <= ledger.heldOutside() + ledger.reserve() / 16) return true;
  const std::uint64_t before = ledger.heldByProcess();
  if (!writer.finish(nullptr)) return false;
  writer.setMostFrames(1);
  ledger.askGivers();
  const std::uint64_t after = ledger.heldByProcess();
  // The frame takes again what was given back, and beside it the working memory the reserve
  // was measured for.
  const std::uint64_t given = (before > after ? before - after : 0) + ledger.reserve();
  const auto enough = [&] { return room.left() >= given + ledger.aside(); };
  if (enough()) return true;
  out << "frame " << frame << " waits for memory: " << room.owner << " holds "
      << nuvrel::memoryText(room.held) << " of its " << nuvrel::memoryText(room.limit)
      << ", and the frame takes about " << nuvrel::memoryText(given) << " more than the job holds now\n"
      << std::flush;
  for (auto waited = Clock::duration(); waited < kMemoryWait && !enough(); waited += kMemoryLook) {
    std::this_thread::sleep_for(kMemoryLook);
    room = nuvrel::memoryRoom();
  }
  return true;
}

int renderClip(IAVXEffect& effect, MainScene& scene, const MainJobOptions& options, const HostMemory& memory,
               std::ostream& out, std::string* error) {
  const OutFolder folder = makeOutFolder(options.outDirectory, error);
  if (!folder) return 1;
  const HostPictures pictures = scenePictures(options.scene, scene.clips.size(), true);
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  // The frames in flight are as many as the ledger has room for beside the render, which holds on
  // to its pictures from frame to frame: a frame more is made only from room left.
  FrameWriter writer(pngWriters());
  writer.setEncoderBytes(pictures.encoderBytes);
  // The frame being written while the next renders, and its encoder, are held from the start:
  // the render of frame 0 then keeps within what every later frame has.
  std::string refusal;
  std::optional<nuvrel::MemoryGrant> encoder =
      ledger.reserve(pictures.encoderBytes, "a PNG encoder", &refusal);
  if (!encoder || !writer.prepare(std::size_t(pictures.pngBytes), options.sources ? 2 : 1, &refusal)) {
    if (error)
      *error = sceneName(options.scene) + " do not fit the memory this process may use (" +
               nuvrel::memoryText(memory.usable()) + "): " + refusal + "; no frame was written";
    return 1;
  }
  ProgressLine progress(stderrIsTerminal() ? &std::cerr : nullptr, terminalClearsLines());
  int unwhole = 0;
  double rendering = 0.0, firstFrame = 0.0;
  std::string lastWarning;
  for (int frame = 0; frame < options.scene.frames; ++frame) {
    // Counted as the frames' files and reports count them, from 0.
    progress.show("rendering frame " + std::to_string(frame) + " of frames 0 to " +
                  std::to_string(options.scene.frames - 1));
    if (frame > 0 && !roomBeforeFrame(frame, writer, out)) return failedWrites(writer, options, error);
    std::uint64_t refusals = ledger.refusals();
    for (AcfRef<ClipInput>& clip : scene.clips) clip->refusal.clear();
    std::optional<FrameVerdict> verdict = renderedFrame(effect, scene, frame, rendering, error);
    if (frame > 0 && refusedForMemory(scene, verdict, refusals)) {
      // Memory the job held at frame 0 is taken by now (a process beside it in the group grew):
      // the frames in flight give theirs back and the frame is rendered again.
      if (!writer.finish(nullptr)) return failedWrites(writer, options, error);
      writer.setMostFrames(1);
      refusals = ledger.refusals();
      for (AcfRef<ClipInput>& clip : scene.clips) clip->refusal.clear();
      verdict = renderedFrame(effect, scene, frame, rendering, error);
    }
    progress.clear();
    if (refusedForMemory(scene, verdict, refusals)) {
      // Zelvo could not hold the graph's pictures: every frame would be its source again, or the
      // kernel would end the process for memory the group does not have. The job ends before it
      // writes any frame, or where it stands, saying why.
      const std::string reason =
          sceneName(options.scene) + " of this graph do not fit the memory this process may use (" +
          nuvrel::memoryText(memory.usable()) + "): " + refusalOf(scene, verdict, error);
      if (frame == 0) {
        if (error) *error = reason + "; no frame was written";
        return 1;
      }
      writer.finish(nullptr);
      if (error) *error = reason + writtenAccount(writer.written(), options.scene.frames, options.sources);
      return 1;
    }
    if (!verdict || !queuedFrame(scene, frame, *verdict, writer, folder, options.sources, error))
      return failedWrites(writer, options, error);
    if (frame == 0) {
      // The first frame written shows what the program holds outside the ledger beside its
      // buffers: the reserve kept for it is measured from then on.
      if (!writer.finish(nullptr)) return failedWrites(writer, options, error);
      memory.remeasure();
    }
    if (frame == 0) firstFrame = rendering;
    // A warning that every frame repeats is said once, at the first frame it holds for.
    const std::string warning = verdict->warning ? warningOf(*verdict) : std::string();
    if (!verdict->text.empty() && (!verdict->warning || warning != lastWarning)) out << verdict->text << '\n';
    lastWarning = warning;
    unwhole += verdict->whole() ? 0 : 1;
  }
  if (!writer.finish(error)) return failedWrites(writer, options, error);
  const std::string refused = refusedFrames(writer, options, out);
  out << "rendered " << nuvrel::countOf(std::size_t(options.scene.frames), "frame", "frames") << " of "
      << options.scene.width << "x" << options.scene.height << " into "
      << nuvrel::printablePath(options.outDirectory) << "/frame_NNNN.png"
      << (options.sources ? " (sources: source_NNNN.png)" : "") << '\n';
  clearLeftFrames(options, folder, out);
  out << std::fixed << std::setprecision(2) << "rendering took " << rendering
      << " s: " << (rendering > 0 ? options.scene.frames / rendering : 0.0) << " frames per second";
  // The first frame also loads the plug-ins and makes the render's memory; the frames after it
  // are what --bench measures.
  if (const double rest = rendering - firstFrame; options.scene.frames > 1 && rest > 0)
    out << " (the first frame " << firstFrame << " s, then " << (options.scene.frames - 1) / rest
        << " frames per second)";
  out << '\n';
  out << avxLogLine() << '\n';
  if (unwhole == 0 && refused.empty()) return 0;
  std::string why;
  if (unwhole != 0)
    why = std::to_string(unwhole) + " of " +
          nuvrel::countOf(std::size_t(options.scene.frames), "frame", "frames") +
          (unwhole == 1 ? " was" : " were") +
          " not rendered in full: left black, or passed through in whole or in part (named above)";
  if (!refused.empty()) why += (why.empty() ? "" : "; ") + refused;
  if (error) *error = why;
  return 1;
}

// ---- the benchmark

// Whether the engine will find an OpenCL device to use as its GPU: a GPU or accelerator, or with
// ZELV_OPENCL_CPU=1 any device, the processor included. Never where the engine turns OpenCL off for
// a variable its runtime reads: the ICD loader would load every vendor it names at the first call.
bool openClPresent() {
  if (nuvrel::openClVariablesDistrust()) return false;
  void* library = ::dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  using GetPlatforms = std::int32_t (*)(std::uint32_t, void**, std::uint32_t*);
  using GetDevices = std::int32_t (*)(void*, std::uint64_t, std::uint32_t, void**, std::uint32_t*);
  const auto getPlatforms = reinterpret_cast<GetPlatforms>(::dlsym(library, "clGetPlatformIDs"));
  const auto getDevices = reinterpret_cast<GetDevices>(::dlsym(library, "clGetDeviceIDs"));
  const char* processor = std::getenv("ZELV_OPENCL_CPU");
  constexpr std::uint64_t kGpu = 1 << 2, kAccelerator = 1 << 3, kAll = 0xFFFFFFFF;
  const std::uint64_t wanted = processor && std::strcmp(processor, "1") == 0 ? kAll : kGpu | kAccelerator;
  std::uint32_t count = 0;
  bool present = false;
  if (getPlatforms && getDevices && getPlatforms(0, nullptr, &count) == 0 && count > 0) {
    std::vector<void*> platforms(count);
    if (getPlatforms(count, platforms.data(), nullptr) == 0)
      for (void* platform : platforms) {
        std::uint32_t devices = 0;
        if (getDevices(platform, wanted, 0, nullptr, &devices) == 0 && devices > 0) present = true;
      }
  }
  ::dlclose(library);
  return present;
}

bool gpuSwitchedOff() {
  const char* value = std::getenv("ZELV_GPU");
  return value && std::strcmp(value, "0") == 0;
}

// Milliseconds a frame of `scene` takes, and the peer every figure is read against: the host copying
// one source frame into the output, timed after each render of the same run, so that both see the
// machine alike. One frame first loads and instances the plug-ins. The clip's pictures are made
// before: making them is the host's work, not the effect's. `unrendered` tells the first frame the
// effect did not render in full (its source passed through, or left black): the time of a frame
// that was not rendered is no speed.
struct BenchTimes {
  double render = 0.0;
  double copy = 0.0;
  std::optional<FrameVerdict> unrendered;
};

// The frames are made a batch at a time, as many as the host's memory keeps at once, and each
// batch is timed once made. That many is known once frame 0 has rendered: the memory ledger then
// holds the render's pictures as they really are beside a frame of each clip.
BenchTimes msPerFrame(IAVXEffect& effect, MainScene& scene, int frames, const HostMemory& memory,
                      const HostPictures& pictures) {
  // The frames are made before they are timed: buffers made ahead would only take their room.
  for (const AcfRef<ClipInput>& clip : scene.clips) {
    clip->makeSparesAhead(0);
    clip->kept = 1;
  }
  BenchTimes seconds;
  // Asked after the clock has stopped: the question is the host's, not the render's.
  const auto judge = [&](int frame, const std::vector<ACFRESULT>& answers) {
    if (seconds.unrendered) return;
    FrameVerdict verdict = frameVerdict(effect, scene, answers, frame);
    if (!verdict.whole()) seconds.unrendered = std::move(verdict);
  };
  judge(0, renderHostFrame(effect, scene, 0));
  memory.remeasure();
  // Half the room the ledger has left beside that frame goes to kept frames: the render may grow
  // into the rest on later frames, as its caches fill.
  const std::uint64_t left = nuvrel::MemoryLedger::process().left();
  const std::size_t kept = HostMemory::framesKept(pictures, 1, left == UINT64_MAX ? UINT64_MAX : left / 2,
                                                  std::size_t(std::max(frames, 1)));
  for (const AcfRef<ClipInput>& clip : scene.clips) clip->kept = kept;
  for (int first = 1; first <= frames && !seconds.unrendered; first += int(kept)) {
    const int end = std::min(frames + 1, first + int(kept));
    for (const AcfRef<ClipInput>& clip : scene.clips)
      for (int frame = first; frame < end; ++frame) clip->image(frame);
    const AcfRef<HostImage> source = scene.main->image(first);
    for (int frame = first; frame < end; ++frame) {
      Clock::time_point start = Clock::now();
      const std::vector<ACFRESULT> answers = renderHostFrame(effect, scene, frame);
      seconds.render += secondsSince(start);
      start = Clock::now();
      std::memcpy(scene.output->buffer.data(), source->buffer.data(),
                  std::min(source->buffer.size(), scene.output->buffer.size()));
      seconds.copy += secondsSince(start);
      judge(frame, answers);
    }
  }
  seconds.render *= 1000.0 / frames;
  seconds.copy *= 1000.0 / frames;
  return seconds;
}

void benchLine(std::ostream& out, const std::string& what, const BenchTimes& ms) {
  out << "  " << std::left << std::setw(14) << what << std::right << std::setw(9) << ms.render
      << " ms a frame" << std::setw(9) << 1000.0 / ms.render << " fps" << std::setw(9) << ms.render / ms.copy
      << " x a frame copy (" << ms.copy << " ms)\n";
}

struct BenchSize {
  int width, height, frames;
};
constexpr BenchSize kBenchSizes[] = {{1920, 1080, 12}, {3840, 2160, 6}};

SceneSettings benchSettings(const SceneSettings& given, const BenchSize& size) {
  SceneSettings settings = given;
  settings.width = size.width;
  settings.height = size.height;
  settings.frames = size.frames + 1;
  settings.late = 0;
  return settings;
}

// Why the job cannot run within the memory the process may use; empty when it can.
std::string beyondMemory(const RecordedDefinition& definition, const MainJobOptions& options,
                         const HostMemory& memory) {
  const SceneSettings settings =
      options.bench ? benchSettings(options.scene, kBenchSizes[std::size(kBenchSizes) - 1]) : options.scene;
  return memory.beyond(sceneName(settings),
                       scenePictures(settings, definition.inputs.size(), !options.bench));
}

// Marks the benchmark's second process: what the first holds beside it is in the group's count.
constexpr const char* kHeldBeside = HostMemory::kHeldBesideVariable;

// The engine picks its compute device once per process: the CPU figures come from a second one,
// run with the GPU switched off before this one has opened its device, so that the two never
// hold their pictures at once. Its exit status.
int runCpuBench(const MainJobOptions& options) {
  std::vector<std::string> arguments = {"zelvo-host", "--bench", "--format",
                                        pixelKindName(options.scene.kind)};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"ZELV_GPU=0", std::string(kHeldBeside) + "=1"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELV_GPU=", 9) != 0 && std::strncmp(*e, kHeldBeside, std::strlen(kHeldBeside)) != 0)
      variables.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return 1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int runBench(IAVXEffect& effect, const RecordedDefinition& definition, const MainJobOptions& options,
             const HostMemory& memory, bool openCl, std::ostream& out, std::string* error) {
  out << std::fixed << std::setprecision(2) << "benchmark, " << pixelKindName(options.scene.kind)
      << " pictures, " << (openCl ? "built-ins on OpenCL" : "built-ins on the CPU") << '\n'
      << std::flush;  // seen at once: the figures take minutes
  for (const BenchSize& size : kBenchSizes) {
    const SceneSettings settings = benchSettings(options.scene, size);
    const HostPictures pictures = scenePictures(settings, definition.inputs.size(), false);
    out << size.width << "x" << size.height << ":\n";
    // One scene at a time: each holds its clip's frames.
    for (const bool demo : {false, true}) {
      const char* what = demo ? "demo graph" : "pass-through";
      MainScene scene = mainScene(definition, settings, demo ? graphBlob(demoGraph()) : std::string());
      const BenchTimes times = msPerFrame(effect, scene, size.frames, memory, pictures);
      if (times.unrendered) {
        // A figure for frames the effect gave back unrendered would read as its speed.
        out << std::flush;
        if (error)
          *error = "the benchmark stopped at the " + std::string(what) + " of " + sceneName(settings) + ": " +
                   times.unrendered->text + "; no figure is given for frames that were not rendered";
        return 1;
      }
      benchLine(out, what, times);
    }
  }
  out << std::flush;
  return 0;
}

// The options the blend effect's run takes and the main job does not.
bool blendOnly(const std::string& name) {
  for (const char* option : {"--effect", "--mode", "--opacity", "--x", "--y", "--scale", "--rotation"})
    if (name == option) return true;
  return false;
}

}  // namespace

std::string mainJobUsage() {
  return "usage: zelvo-host [options]\n"
         "  Renders a generated clip through the Zelvo effect and writes out/frame_NNNN.png.\n"
         "  --graph FILE      the effect's graph: graph JSON or a stored graph blob (default: a demo graph)\n"
         "  --size WxH        frame size in pixels, each from 16 to 8192 (default 1920x1080)\n"
         "  --frames N        number of frames, 1 to 10000 (default 48)\n"
         "  --format F        the host's pixels: rgba8, rgb16, float, ycbcr601, ycbcr709, ycbcr709-16\n"
         "                    or ycbcr709-float (default rgba8)\n"
         "  --fields [KIND]   two-field pictures, each field rendered on its own; KIND is two-field\n"
         "                    (the same as none) or progressive (default progressive)\n"
         "  --late N          frames 1, 5, 9, ... answer \"not yet\" to their first N requests, 0 to 100\n"
         "                    (default 0); the effect asks the host to call again 3 times, then leaves\n"
         "                    the frame black, which the console names\n"
         "  --composite       the two-input Zelvo Composite over a second generated clip\n"
         "  --blend           the Q_Blend effect over a second generated clip\n"
         "  --sources         also write each source frame as out/source_NNNN.png\n"
         "  --out DIR         where the frames go (default out)\n"
         "  --bench           no files: milliseconds a frame at 1080p and 4K against a frame copy\n"
         "  --edit            open the Zelvo editor on the effect instead; OK stores the edited graph\n"
         "  --screenshot FILE with --edit: write the editor's last frame as a PNG\n"
         "  --exit-after N    with --edit: close the editor after N frames (a scripted run)\n"
         "  --save FILE       with --edit: write the graph the effect holds afterwards as graph JSON,\n"
         "                    which --graph FILE renders\n"
         "  --describe        list the plug-in's registration instead\n"
         "  --help            this text\n"
         "\n"
         "usage: zelvo-host --effect blend --out DIR [options]\n"
         "  Renders the Q_Blend effect once over two generated 640x360 pictures and writes\n"
         "  DIR/blend-FORMAT-FIELDS.png and, with its on-screen controls drawn, "
         "DIR/blend-FORMAT-FIELDS-overlay.png.\n"
         "  --effect E        blend, or blend-realtime for its real-time variant\n"
         "  --out DIR         where the two pictures go (no default: it must be given)\n"
         "  --format F        as above (default rgba8)\n"
         "  --fields [KIND]   as above (default progressive)\n"
         "  --mode N          blend mode number, 0 (Normal) to 26 (Luminosity) in the editor's list order\n"
         "                    (default 0)\n"
         "  --opacity P       percent of the foreground shown, 0 to 100 (default 80)\n"
         "  --x X             move right (+) or left (-), pixels, -4000 to 4000 (default 120)\n"
         "  --y Y             move up (+) or down (-), pixels, -4000 to 4000 (default -40)\n"
         "  --scale S         bigger (+) or smaller (-), a percentage offset: -25 is three quarters of\n"
         "                    the size, 0 the size itself; -100 to 400 (default -25)\n"
         "  --rotation R      degrees, clockwise, -360 to 360 (default 12)\n"
         "  --describe        also list the plug-in's registration\n"
         "\n"
         "Exit status: 0 when every frame rendered in full; 1 when the plug-in failed, or a frame was left\n"
         "black or passed its source through in whole or in part (each such frame is named), or with\n"
         "--edit when the editor failed or --save or --screenshot could not write FILE; 2 for a command "
         "line\n"
         "it does not understand.\n";
}

FieldsArgument fieldsArgument(const char* next) {
  if (next && std::strcmp(next, "progressive") == 0) return {false, true};
  return {true, next && std::strcmp(next, "two-field") == 0};
}

std::string emptyFieldsKind() {
  return "--fields takes two-field, progressive or nothing after it, and the value given is empty";
}

std::string missingValue(const std::string& name, const char* next) {
  if (next == nullptr) return name + " needs a value";
  if (std::string_view(next).starts_with("--"))
    return name + " needs a value, and " + nuvrel::quotedName(next) + " after it is an option";
  // An empty value is what a script's unset variable gives: taken as none, it would stand for the
  // option's default (the demo graph in place of the graph meant) and hide the mistake.
  if (*next == '\0') return name + " needs a value, and the one given is empty";
  return {};
}

std::optional<MainJobOptions> parseMainJob(const std::vector<std::string>& arguments, std::string* error) {
  MainJobOptions options;
  const auto fail = [&](const std::string& sentence) -> std::optional<MainJobOptions> {
    if (error) *error = sentence;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--fields") {
      if (i + 1 < arguments.size() && arguments[i + 1].empty())
        return fail(emptyFieldsKind() + " (zelvo-host --help lists the options)");
      const FieldsArgument fields =
          fieldsArgument(i + 1 < arguments.size() ? arguments[i + 1].c_str() : nullptr);
      options.scene.fields = fields.twoField;
      i += fields.takesNext ? 1 : 0;
      continue;
    }
    const bool flag = name == "--composite" || name == "--blend" || name == "--bench" ||
                      name == "--sources" || name == "--describe" || name == "--help" || name == "-h" ||
                      name == "--edit";
    if (flag) {
      options.edit |= name == "--edit";
      options.composite |= name == "--composite";
      options.blend |= name == "--blend";
      options.bench |= name == "--bench";
      options.sources |= name == "--sources";
      options.describe |= name == "--describe";
      options.help |= name == "--help" || name == "-h";
      continue;
    }
    const bool valued = name == "--graph" || name == "--size" || name == "--frames" || name == "--format" ||
                        name == "--late" || name == "--out" || name == "--screenshot" ||
                        name == "--exit-after" || name == "--save";
    if (!valued && blendOnly(name))
      return fail(name + " belongs to --effect blend: give it with --effect blend --out DIR");
    if (!valued)
      return fail("unknown argument " + nuvrel::quotedName(name) + " (zelvo-host --help lists the options)");
    if (const std::string missing =
            missingValue(name, i + 1 < arguments.size() ? arguments[i + 1].c_str() : nullptr);
        !missing.empty())
      return fail(missing + " (zelvo-host --help lists the options)");
    const std::string& value = arguments[++i];
    if (name == "--graph") {
      options.graphFile = value;
    } else if (name == "--save") {
      options.saveFile = value;
    } else if (name == "--screenshot") {
      options.screenshot = value;
    } else if (name == "--exit-after") {
      const std::optional<int> n = wholeNumber(value, 1, 1000000);
      if (!n)
        return fail("--exit-after wants a whole number of frames from 1 to 1000000, not " +
                    nuvrel::quotedName(value));
      options.exitAfter = *n;
    } else if (name == "--out") {
      options.outDirectory = value;
    } else if (name == "--size") {
      if (!parseSize(value, options.scene.width, options.scene.height))
        return fail("--size wants WIDTHxHEIGHT with each between 16 and 8192, such as 1920x1080, not " +
                    nuvrel::quotedName(value));
    } else if (name == "--frames") {
      const std::optional<int> n = wholeNumber(value, 1, kMostFrames);
      if (!n) return fail("--frames wants a whole number from 1 to 10000, not " + nuvrel::quotedName(value));
      options.scene.frames = *n;
    } else if (name == "--late") {
      const std::optional<int> n = wholeNumber(value, 0, kMostLate);
      if (!n) return fail("--late wants a whole number from 0 to 100, not " + nuvrel::quotedName(value));
      options.scene.late = *n;
    } else {
      const std::optional<PixelKind> kind = pixelKindNamed(value);
      if (!kind) return fail("--format wants " + pixelKindNames() + ", not " + nuvrel::quotedName(value));
      options.scene.kind = *kind;
    }
  }
  if (options.composite && options.blend)
    return fail("--composite and --blend choose different effects: give one");
  if (options.edit && (options.blend || options.bench))
    return fail("--edit opens the editor on a graph effect: it goes without --blend and --bench");
  if (!options.edit && (!options.screenshot.empty() || options.exitAfter > 0 || !options.saveFile.empty()))
    return fail("--screenshot, --exit-after and --save belong to --edit");
  if (options.blend && !options.graphFile.empty())
    return fail("the blend effect has no graph: --graph goes without --blend");
  // The pictures of a 4:2:2 format come in pairs of pixels.
  if (isYCbCr(options.scene.kind) && options.scene.width % 2 != 0)
    return fail("the YCbCr formats need an even width");
  return options;
}

bool lateFrame(int frame) { return frame % 4 == 1; }

namespace {

ImageSpec sceneSpec(const SceneSettings& settings) {
  ImageSpec spec;
  spec.kind = settings.kind;
  spec.width = settings.width;
  spec.height = settings.height;
  if (settings.fields) spec.fieldMode = 2, spec.field = 3, spec.topField = 1;
  return spec;
}

}  // namespace

HostPictures scenePictures(const SceneSettings& settings, std::size_t clips, bool writes) {
  const std::uint64_t pixels =
      std::uint64_t(std::max(settings.width, 0)) * std::uint64_t(std::max(settings.height, 0));
  HostPictures pictures;
  pictures.frameBytes = HostImage::bufferBytes(sceneSpec(settings));
  pictures.clips = std::max<std::size_t>(clips, 1);
  pictures.pngBytes = writes ? pixels * 4 : 0;
  pictures.renderBytes = pixels * 16;
  pictures.encoderBytes = writes ? pngEncoderBytes(settings.width) : 0;
  return pictures;
}

MainScene mainScene(const RecordedDefinition& effect, const SceneSettings& settings,
                    const std::optional<std::string>& graph, const ClipBuffers* buffers) {
  const ImageSpec spec = sceneSpec(settings);
  MainScene scene;
  scene.context = AcfRef<HostEffectContext>(new HostEffectContext());
  HostEffectContext& context = *scene.context;
  context.frameWidth = settings.width;
  context.frameHeight = settings.height;
  context.projectWidth = acfUInt32(settings.width);
  context.projectHeight = acfUInt32(settings.height);
  context.length = acfUInt32(settings.frames);
  context.rate = settings.rate;
  context.addDefinedParameters(effect);
  if (graph)
    if (HostParameter* stored = context.parameterLabelled("Graph")) stored->bytes = *graph;
  const std::size_t count = effect.inputs.size();
  context.inputs.resize(count);
  scene.clips.resize(count);
  // The clips of a scene share the room one clip may take, of what the ledger may hold once bound.
  const nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  const std::uint64_t usable =
      (ledger.bounded() ? ledger.bound() : nuvrel::usableMemory()) / std::max<std::size_t>(count, 1);
  for (std::size_t position = 0; position < count; ++position) {
    const bool below = count == 1 || effect.inputs[position] == "Background";
    const ClipKind kind = below ? ClipKind::Main : ClipKind::Overlay;
    AcfRef<ClipInput> clip(buffers ? new ClipInput(kind, spec, settings.frames, *buffers)
                                   : new ClipInput(kind, spec, settings.frames, usable));
    clip->lateTimes = settings.late;
    for (int f = 0; f < settings.frames && settings.late > 0; ++f)
      if (lateFrame(f)) clip->lateFrames.insert(f);
    if (below) scene.main = clip.get();
    const acfUInt32 index = hostInputIndex(position, count);
    scene.clips[index] = clip;
    context.inputs[index] = AcfRef<HostImageInput>::share(clip.get());
  }
  scene.output = AcfRef<HostImage>(new HostImage(spec));
  return scene;
}

std::vector<ACFRESULT> renderHostFrame(IAVXEffect& effect, MainScene& scene, int frame, int patience) {
  std::vector<ACFRESULT> answers;
  const std::vector<acfSInt32> fields =
      scene.output->spec.fieldMode == 0 ? std::vector<acfSInt32>{0} : std::vector<acfSInt32>{1, 2};
  for (const acfSInt32 field : fields)
    for (int call = 0; call < patience; ++call) {
      const ACFRESULT answer = renderEffect(effect, *scene.context, scene.output, field, frame);
      answers.push_back(answer);
      if (answer != AVX_E_DATA_NOT_AVAILABLE) break;
    }
  return answers;
}

bool passedThroughForMemory(const FrameVerdict& verdict) {
  // The engine's own sentence for a render its memory budget cannot hold.
  return !verdict.black && !verdict.warning && verdict.text.find(" passed through: ") != std::string::npos &&
         verdict.text.find(" more than the memory budget of ") != std::string::npos;
}

namespace {

// Renders frame `frame` into the scene's output and asks the effect what became of it; nothing,
// with the reason in `error`, when the effect failed.
std::optional<FrameVerdict> renderedFrame(IAVXEffect& effect, MainScene& scene, int frame,
                                          double& renderSeconds, std::string* error) {
  const Clock::time_point start = Clock::now();
  const std::vector<ACFRESULT> answers = renderHostFrame(effect, scene, frame);
  renderSeconds += secondsSince(start);
  for (const ACFRESULT answer : answers)
    if (ACFFAILED(answer) && answer != AVX_E_DATA_NOT_AVAILABLE) {
      // The effect may say why, as it does for frames it renders.
      const std::string told = askFrameReport(effect, scene.context.get()).value_or(std::string());
      if (error)
        *error = "the effect failed to render frame " + std::to_string(frame) + " (" + codeText(answer) +
                 ")" + (told.empty() ? "" : ": " + told);
      return std::nullopt;
    }
  return frameVerdict(effect, scene, answers, frame);
}

// Queues the rendered frame (and its source) to `writer`; false, with the reason in `error`.
bool queuedFrame(MainScene& scene, int frame, const FrameVerdict& verdict, FrameWriter& writer,
                 const OutFolder& folder, bool sources, std::string* error) {
  try {
    if (!queueImagePng(writer, *scene.output, folder, frameName("frame", frame)) ||
        (sources && !queueImagePng(writer, *scene.main->image(frame), folder, frameName("source", frame)))) {
      writer.finish(error);
      return false;
    }
  } catch (const std::bad_alloc&) {
    // The host's own memory ran out: what the effect said of the frame is not lost with it.
    writer.finish(nullptr);
    if (error)
      *error = "frame " + std::to_string(frame) + " could not be written: zelvo-host ran out of memory" +
               (verdict.text.empty() ? std::string() : " (" + verdict.text + ")");
    return false;
  }
  return true;
}

}  // namespace

std::optional<FrameVerdict> renderJobFrame(IAVXEffect& effect, MainScene& scene, int frame,
                                           FrameWriter& writer, const OutFolder& folder, bool sources,
                                           double& renderSeconds, std::string* error) {
  std::optional<FrameVerdict> verdict = renderedFrame(effect, scene, frame, renderSeconds, error);
  if (!verdict || !queuedFrame(scene, frame, *verdict, writer, folder, sources, error)) return std::nullopt;
  return verdict;
}

int runMainJob(const PluginLibrary& library, IACFUnknown* host, const Registration& registration,
               const MainJobOptions& options, std::ostream& out, std::string* error) {
  const RecordedDefinition* definition = effectDefinition(registration, options);
  if (!definition) {
    if (error) *error = "the plug-in registered no such effect";
    return 1;
  }
  std::string reason;
  const std::optional<std::string> graph = graphOf(options, &reason);
  if (!reason.empty()) {
    if (error) *error = reason;
    return 1;
  }
  const bool openCl = options.bench && !gpuSwitchedOff() && openClPresent();
  if (options.bench && std::getenv(kHeldBeside)) {
    // The benchmark's second process ends with the first, which a caller may end at any time.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) return 1;
  }
  if (openCl)
    out << "benchmark, " << pixelKindName(options.scene.kind)
        << " pictures, built-ins on OpenCL, after the same on the CPU\n"
        << std::flush;
  // The CPU figures first, while this process holds no more than the program itself.
  const int cpuBench = openCl ? runCpuBench(options) : 0;
  const AcfRef<IAVXEffect> effect =
      createFromLibrary<IAVXEffect>(library, host, definition->classId, IID_IAVXEffect, error);
  if (!effect) return 1;
  // What the job may take: what the memory the process runs under still allows now (the lowest
  // limit above it less what its group holds: the program with the engine loaded, the benchmark's
  // first process beside its second, any other process of the group), less a reserve for the
  // program's memory outside the ledger. Every large buffer from now on takes its bytes from it.
  const HostMemory memory = HostMemory::now();
  // Refused before any picture is made: past the bound the process would be killed halfway.
  if (const std::string beyond = beyondMemory(*definition, options, memory); !beyond.empty()) {
    if (error) *error = beyond;
    return 1;
  }
  if (options.bench) {
    const int status = runBench(*effect, *definition, options, memory, openCl, out, error);
    return status != 0 ? status : cpuBench;
  }
  // The clip's frames are made one at a time, each in the buffer of the one before: the job reads
  // them in order, and buffers made ahead would only take the room its writers use.
  const ClipBuffers buffers{1, 0, 0};
  MainScene scene = mainScene(*definition, options.scene, graph, &buffers);
  return renderClip(*effect, scene, options, memory, out, error);
}

}  // namespace zelvhost
