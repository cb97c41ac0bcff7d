#include "tools/zelvo-host/MainJob.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/editor/core/PngWriter.h"
#include "engine/model/SupportDirectory.h"
#include "tools/zelvo-host/DemoGraph.h"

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

// A whole number in [low, high]; nothing for any other text.
std::optional<int> wholeNumber(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(text);
  if (value < low || value > high) return std::nullopt;
  return value;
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

std::string frameName(const char* stem, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "%s_%04d.png", stem, frame);
  return name;
}

bool writeImagePng(HostImage& image, const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = displayBytes(image);
  return nuvrel::editor::writePng(path.string(), image.spec.width, image.spec.height, bytes.data(),
                                  image.spec.width * 4);
}

}  // namespace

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
  std::ifstream in(options.graphFile, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the graph file " + options.graphFile.string();
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  std::optional<std::string> blob = graphBlobFromText(text, &reason);
  if (!blob && error) *error = options.graphFile.string() + ": " + reason;
  return blob;
}

namespace {

// ---- the main job

int renderClip(IAVXEffect& effect, MainScene& scene, const MainJobOptions& options, std::ostream& out,
               std::string* error) {
  std::error_code made;
  std::filesystem::create_directories(options.outDirectory, made);
  double rendering = 0.0;
  for (int frame = 0; frame < options.scene.frames; ++frame) {
    out << "\rrendering frame " << frame + 1 << " of " << options.scene.frames << std::flush;
    const Clock::time_point start = Clock::now();
    const std::vector<ACFRESULT> answers = renderHostFrame(effect, scene, frame);
    rendering += secondsSince(start);
    for (const ACFRESULT answer : answers)
      if (ACFFAILED(answer) && answer != AVX_E_DATA_NOT_AVAILABLE) {
        out << '\n';
        if (error)
          *error =
              "the effect failed to render frame " + std::to_string(frame) + " (" + codeText(answer) + ")";
        return 1;
      }
    const std::filesystem::path path = options.outDirectory / frameName("frame", frame);
    if (!writeImagePng(*scene.output, path) ||
        (options.sources &&
         !writeImagePng(*scene.main->image(frame), options.outDirectory / frameName("source", frame)))) {
      out << '\n';
      if (error) *error = "cannot write the frames into " + options.outDirectory.string();
      return 1;
    }
  }
  out << "\rrendered " << options.scene.frames << " frames of " << options.scene.width << "x"
      << options.scene.height << " into " << options.outDirectory.string() << "/frame_NNNN.png"
      << (options.sources ? " (sources: source_NNNN.png)" : "") << '\n';
  out << std::fixed << std::setprecision(2) << "rendering took " << rendering
      << " s: " << (rendering > 0 ? options.scene.frames / rendering : 0.0) << " frames per second\n";
  out << "avx.log: " << (nuvrel::quenmarkSupportDirectory() / "avx.log").string() << '\n';
  return 0;
}

// ---- the benchmark

// Whether the engine will find an OpenCL device to use as its GPU: a GPU or accelerator, or with
// ZELV_OPENCL_CPU=1 any device, the processor included.
bool openClPresent() {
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

// Milliseconds a frame of `scene` takes, after one frame that loads and instances the plug-ins.
// The clip's pictures are made before: making them is the host's work, not the effect's.
double msPerFrame(IAVXEffect& effect, MainScene& scene, int frames) {
  for (const AcfRef<ClipInput>& clip : scene.clips) {
    clip->kept = std::size_t(frames) + 1;
    for (int frame = 1; frame <= frames; ++frame) clip->image(frame);
  }
  renderHostFrame(effect, scene, 0);
  const Clock::time_point start = Clock::now();
  for (int frame = 1; frame <= frames; ++frame) renderHostFrame(effect, scene, frame);
  return secondsSince(start) * 1000.0 / frames;
}

// The peer every figure is read against: the host copying one source frame into the output.
double msPerCopy(MainScene& scene, int copies) {
  const AcfRef<HostImage> source = scene.main->image(0);
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < copies; ++k)
    std::memcpy(scene.output->buffer.data(), source->buffer.data(),
                std::min(source->buffer.size(), scene.output->buffer.size()));
  return secondsSince(start) * 1000.0 / copies;
}

void benchLine(std::ostream& out, const std::string& what, double ms, double copy) {
  out << "  " << std::left << std::setw(14) << what << std::right << std::setw(9) << ms << " ms a frame"
      << std::setw(9) << 1000.0 / ms << " fps" << std::setw(9) << ms / copy << " x a frame copy\n";
}

int runBench(IAVXEffect& effect, const RecordedDefinition& definition, const MainJobOptions& options,
             std::ostream& out) {
  const bool openCl = !gpuSwitchedOff() && openClPresent();
  out << std::fixed << std::setprecision(2) << "benchmark, " << pixelKindName(options.scene.kind)
      << " pictures, " << (openCl ? "built-ins on OpenCL" : "built-ins on the CPU") << '\n';
  const struct { int width, height, frames; } sizes[] = {{1920, 1080, 12}, {3840, 2160, 6}};
  for (const auto& size : sizes) {
    SceneSettings settings = options.scene;
    settings.width = size.width;
    settings.height = size.height;
    settings.frames = size.frames + 1;
    settings.late = 0;
    MainScene passing = mainScene(definition, settings, std::string());
    MainScene demo = mainScene(definition, settings, graphBlob(demoGraph()));
    const double copy = msPerCopy(passing, 20);
    out << size.width << "x" << size.height << ": a frame copy takes " << copy << " ms\n";
    benchLine(out, "pass-through", msPerFrame(effect, passing, size.frames), copy);
    benchLine(out, "demo graph", msPerFrame(effect, demo, size.frames), copy);
  }
  out << std::flush;
  if (!openCl || gpuSwitchedOff()) return 0;
  // The engine picks its compute device once per process: the CPU figures come from a second one.
  std::vector<std::string> arguments = {"zelvo-host", "--bench", "--format",
                                        pixelKindName(options.scene.kind)};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"ZELV_GPU=0"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELV_GPU=", 9) != 0) variables.emplace_back(*e);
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

}  // namespace

std::string mainJobUsage() {
  return "usage: zelvo-host [options]\n"
         "  Renders a generated clip through the Zelvo effect and writes out/frame_NNNN.png.\n"
         "  --graph FILE      the effect's graph: graph JSON or a stored graph blob (default: a demo graph)\n"
         "  --size WxH        frame size (default 1920x1080)\n"
         "  --frames N        number of frames (default 48)\n"
         "  --format F        the host's pixels: rgba8, rgb16, float, ycbcr601 or ycbcr709 (default rgba8)\n"
         "  --fields          two-field pictures, each field rendered on its own\n"
         "  --late N          frames 1, 5, 9, ... answer \"not yet\" to their first N requests\n"
         "  --composite       the two-input Zelvo Composite over a second generated clip\n"
         "  --blend           the Q_Blend effect over a second generated clip\n"
         "  --sources         also write each source frame as out/source_NNNN.png\n"
         "  --out DIR         where the frames go (default out)\n"
         "  --bench           no files: milliseconds a frame at 1080p and 4K against a frame copy\n"
         "  --edit            open the Zelvo editor on the effect instead; OK stores the edited graph\n"
         "  --screenshot FILE with --edit: write the editor's last frame as a PNG\n"
         "  --exit-after N    with --edit: close the editor after N frames (a scripted run)\n"
         "  --describe        list the plug-in's registration instead\n"
         "  --help            this text\n"
         "       zelvo-host --effect {blend,blend-realtime} ... renders the blend effect once (see "
         "--effect)\n";
}

std::optional<MainJobOptions> parseMainJob(const std::vector<std::string>& arguments, std::string* error) {
  MainJobOptions options;
  const auto fail = [&](const std::string& sentence) -> std::optional<MainJobOptions> {
    if (error) *error = sentence;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    const bool flag = name == "--fields" || name == "--composite" || name == "--blend" || name == "--bench" ||
                      name == "--sources" || name == "--describe" || name == "--help" || name == "-h" ||
                      name == "--edit";
    if (flag) {
      options.edit |= name == "--edit";
      options.scene.fields |= name == "--fields";
      options.composite |= name == "--composite";
      options.blend |= name == "--blend";
      options.bench |= name == "--bench";
      options.sources |= name == "--sources";
      options.describe |= name == "--describe";
      options.help |= name == "--help" || name == "-h";
      continue;
    }
    const bool valued = name == "--graph" || name == "--size" || name == "--frames" || name == "--format" ||
                        name == "--late" || name == "--out" || name == "--screenshot" || name == "--exit-after";
    if (!valued) return fail("unknown argument \"" + name + "\" (zelvo-host --help lists the options)");
    if (i + 1 >= arguments.size()) return fail(name + " needs a value (zelvo-host --help lists the options)");
    const std::string& value = arguments[++i];
    if (name == "--graph") {
      options.graphFile = value;
    } else if (name == "--screenshot") {
      if (value.empty()) return fail("--screenshot needs a file name");
      options.screenshot = value;
    } else if (name == "--exit-after") {
      const std::optional<int> n = wholeNumber(value, 1, 1000000);
      if (!n) return fail("--exit-after wants a whole number of frames from 1 to 1000000, not \"" + value + "\"");
      options.exitAfter = *n;
    } else if (name == "--out") {
      if (value.empty()) return fail("--out needs a folder");
      options.outDirectory = value;
    } else if (name == "--size") {
      if (!parseSize(value, options.scene.width, options.scene.height))
        return fail("--size wants WIDTHxHEIGHT with each between 16 and 8192, such as 1920x1080, not \"" +
                    value + "\"");
    } else if (name == "--frames") {
      const std::optional<int> n = wholeNumber(value, 1, kMostFrames);
      if (!n) return fail("--frames wants a whole number from 1 to 10000, not \"" + value + "\"");
      options.scene.frames = *n;
    } else if (name == "--late") {
      const std::optional<int> n = wholeNumber(value, 0, kMostLate);
      if (!n) return fail("--late wants a whole number from 0 to 100, not \"" + value + "\"");
      options.scene.late = *n;
    } else {
      const std::optional<PixelKind> kind = pixelKindNamed(value);
      if (!kind)
        return fail("--format wants rgba8, rgb16, float, ycbcr601 or ycbcr709, not \"" + value + "\"");
      options.scene.kind = *kind;
    }
  }
  if (options.composite && options.blend)
    return fail("--composite and --blend choose different effects: give one");
  if (options.edit && (options.blend || options.bench))
    return fail("--edit opens the editor on a graph effect: it goes without --blend and --bench");
  if (!options.edit && (!options.screenshot.empty() || options.exitAfter > 0))
    return fail("--screenshot and --exit-after belong to --edit");
  if (options.blend && !options.graphFile.empty())
    return fail("the blend effect has no graph: --graph goes without --blend");
  // The pictures of a 4:2:2 format come in pairs of pixels.
  if ((options.scene.kind == PixelKind::YCbCr601 || options.scene.kind == PixelKind::YCbCr709) &&
      options.scene.width % 2 != 0)
    return fail("the YCbCr formats need an even width");
  return options;
}

bool lateFrame(int frame) { return frame % 4 == 1; }

MainScene mainScene(const RecordedDefinition& effect, const SceneSettings& settings,
                    const std::optional<std::string>& graph) {
  ImageSpec spec;
  spec.kind = settings.kind;
  spec.width = settings.width;
  spec.height = settings.height;
  if (settings.fields) spec.fieldMode = 2, spec.field = 3, spec.topField = 1;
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
  for (std::size_t position = 0; position < count; ++position) {
    const bool below = count == 1 || effect.inputs[position] == "Background";
    AcfRef<ClipInput> clip(new ClipInput(below ? ClipKind::Main : ClipKind::Overlay, spec, settings.frames));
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
  const AcfRef<IAVXEffect> effect =
      createFromLibrary<IAVXEffect>(library, host, definition->classId, IID_IAVXEffect, error);
  if (!effect) return 1;
  if (options.bench) return runBench(*effect, *definition, options, out);
  MainScene scene = mainScene(*definition, options.scene, graph);
  return renderClip(*effect, scene, options, out, error);
}

}  // namespace zelvhost
