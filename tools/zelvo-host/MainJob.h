#pragma once

// Zelvo's main job on Linux: the stand-in host plays an editing system rendering a clip through a
// "Zelvo" effect. It generates the clip, stores a graph in the effect's "Graph" parameter, asks
// for every frame as the host does (calling again while the effect answers "not yet") and
// writes the frames as PNG files. Also its benchmark, which measures frames against a plain frame
// copy in the same run.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/zelvo-host/ClipGenerator.h"
#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/FrameWriter.h"
#include "tools/zelvo-host/HostMemory.h"

namespace zelvhost {

// The clip and pictures the host renders.
struct SceneSettings {
  int width = 1920;
  int height = 1080;
  int frames = 48;
  double rate = 25.0;
  PixelKind kind = PixelKind::Rgba8;
  bool fields = false;
  int late = 0;
};

struct MainJobOptions {
  std::filesystem::path graphFile;  // empty: the demo graph
  SceneSettings scene;
  bool composite = false;
  bool blend = false;
  bool bench = false;
  bool sources = false;
  bool describe = false;
  bool help = false;
  std::filesystem::path outDirectory = "out";
  // The editor instead of the render: its window, and for scripted runs a screenshot of its last
  // frame and a number of frames after which it closes.
  bool edit = false;
  std::filesystem::path screenshot;
  int exitAfter = 0;
  // Where the graph the effect holds after the dialog goes, as graph JSON; empty: nowhere.
  std::filesystem::path saveFile;
};

std::string mainJobUsage();

// What a job whose writes failed tells of its files, after the failure's own sentence: of the
// `frames` frames (and their sources, with `sources`), which took their place ("written: ...") and
// which did not ("not written: ..."), by the names of `written`; empty when every one was written.
std::string writtenAccount(const std::vector<std::string>& written, int frames, bool sources);

// What "--fields" followed by `next` (null at the end) asks for, the same in both modes: two-field
// pictures unless `next` is "progressive"; `next` is its value when it is "progressive" or
// "two-field".
struct FieldsArgument {
  bool twoField = true;
  bool takesNext = false;
};
FieldsArgument fieldsArgument(const char* next);
// Why "--fields" followed by an empty argument is refused: an empty kind is no kind.
std::string emptyFieldsKind();

// Why option `name` has no value when `next` (null at the end) follows it: empty when `next` is its
// value. A next argument that starts with "--" is the next option, not this one's value, so that a
// missing value is said as that and not as a complaint about what came after; an empty argument is
// no value either.
std::string missingValue(const std::string& name, const char* next);

// The options of a command line (argv[1..]); nothing, with one English sentence in `error`, when an
// argument is unknown, lacks its value or has a value out of range.
std::optional<MainJobOptions> parseMainJob(const std::vector<std::string>& arguments, std::string* error);

// The registered effect the options choose, or null.
const RecordedDefinition* effectDefinition(const Registration& registration, const MainJobOptions& options);

// The blob the effect starts with: the graph file's, the demo graph's, or nothing (the effect's
// default graph). Nothing, with the reason in `error`, when the graph file does not read.
std::optional<std::string> graphOf(const MainJobOptions& options, std::string* error);

// The frames answering "not yet" under --late: every fourth frame, from frame 1.
bool lateFrame(int frame);

// What the host hands one effect: its context with the generated clips as inputs and the graph
// stored, and the output image every frame is rendered into.
struct MainScene {
  AcfRef<HostEffectContext> context;
  std::vector<AcfRef<ClipInput>> clips;  // by host input index
  AcfRef<HostImage> output;
  ClipInput* main = nullptr;  // the clip below: the source a frame is compared with
};

// What a scene of `settings` with `clips` inputs holds, for the host's memory plan; `writes`: its
// frames are written as PNG files.
HostPictures scenePictures(const SceneSettings& settings, std::size_t clips, bool writes);

// Inputs named "Background" (or the only one) get the main clip, others the overlay clip. With
// `graph` given it is stored in the effect's "Graph" parameter. The clips hold `buffers` each
// when given (a job that plans its own memory), else what their share of the memory the process
// may use allows.
MainScene mainScene(const RecordedDefinition& effect, const SceneSettings& settings,
                    const std::optional<std::string>& graph, const ClipBuffers* buffers = nullptr);

// The calls the host makes for one field while the effect answers "not yet".
inline constexpr int kHostPatience = 10;

// The host's rounds for one frame: each field rendered, called again while the effect answers
// "not yet" (at most `patience` calls a field). Every answer, in order.
std::vector<ACFRESULT> renderHostFrame(IAVXEffect& effect, MainScene& scene, int frame,
                                       int patience = kHostPatience);

// Threads that compress the main job's frames: half the processors this process may use, so that
// the render keeps most of them.
unsigned pngWriters();

// Whether what the effect told of a frame is that it passed its source through for want of memory.
bool passedThroughForMemory(const FrameVerdict& verdict);

// The main job's work on one frame: the host renders it into the scene's output (the seconds its
// render calls take are added to `renderSeconds`), asks the effect what became of it, and queues
// it to `writer` as `folder`/frame_NNNN.png, with `sources` its source frame as source_NNNN.png too.
// Nothing, with the reason in `error`, when the effect failed or a frame could not be queued.
std::optional<FrameVerdict> renderJobFrame(IAVXEffect& effect, MainScene& scene, int frame,
                                           FrameWriter& writer, const OutFolder& folder, bool sources,
                                           double& renderSeconds, std::string* error);

// The main job (or, with options.bench, the benchmark) with the loaded plug-in; the exit status.
// Progress and results go to `out`, failures as one sentence to `error`.
int runMainJob(const PluginLibrary& library, IACFUnknown* host, const Registration& registration,
               const MainJobOptions& options, std::ostream& out, std::string* error);

}  // namespace zelvhost
