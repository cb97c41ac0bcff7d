// The stand-in host: loads the plug-in library as Media Composer would, checks and attaches the
// engine, registers the plug-in and its components, then runs the main job: a generated clip
// rendered through the Zelvo effect into PNG files. With --describe it lists every definition call
// the plug-in made instead. With --effect blend it renders the blend effect on generated pictures
// in one of the host's pixel formats and writes the result as PNG files.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelvo-host/BlendRun.h"
#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/EditJob.h"
#include "tools/zelvo-host/MainJob.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace {

constexpr acfUInt32 kComponents = 7;

int usage() {
  std::fprintf(
      stderr,
      "usage: zelvo-host [--describe]\n"
      "       zelvo-host --effect {blend,blend-realtime} --format {rgba8,rgb16,float,ycbcr601,ycbcr709}\n"
      "                  --fields {progressive,two-field} --out DIR\n"
      "                  [--mode N] [--opacity P] [--x X] [--y Y] [--scale S] [--rotation R]\n");
  return 2;
}

// A number option's value; nothing when it is not a whole number text.
std::optional<double> numberArgument(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// The blend options of the command line from argument `i` on; false for anything it does not know.
bool blendOption(int argc, char** argv, int& i, zelvhost::BlendRunOptions& options, bool& blend) {
  if (i + 1 >= argc) return false;
  const std::string name = argv[i];
  const char* value = argv[++i];
  if (name == "--effect") {
    blend = true;
    options.realtime = std::strcmp(value, "blend-realtime") == 0;
    return options.realtime || std::strcmp(value, "blend") == 0;
  }
  if (name == "--format") {
    const std::optional<zelvhost::PixelKind> kind = zelvhost::pixelKindNamed(value);
    if (kind) options.kind = *kind;
    return kind.has_value();
  }
  if (name == "--fields") {
    options.twoField = std::strcmp(value, "two-field") == 0;
    return options.twoField || std::strcmp(value, "progressive") == 0;
  }
  if (name == "--out") {
    options.outDirectory = value;
    return true;
  }
  const std::pair<const char*, double*> numbers[] = {
      {"--mode", &options.mode}, {"--opacity", &options.opacity}, {"--x", &options.x},
      {"--y", &options.y},       {"--scale", &options.scale},     {"--rotation", &options.rotation},
  };
  for (const auto& [flag, target] : numbers) {
    if (name != flag) continue;
    const std::optional<double> number = numberArgument(value);
    if (number) *target = *number;
    return number.has_value();
  }
  return false;
}

// What this host tells the engine when it attaches it in place of a shell.
ZelvShellInfo standInShellRecord(const std::string& enginePath) {
  ZelvShellInfo shell{};
  shell.size = sizeof(ZelvShellInfo);
  shell.shellApi = 1;
  shell.shellVersion = "zelvo-host";
  shell.shellBuild = "0";
  shell.enginePath = enginePath.c_str();
  return shell;
}

// Frames are tens to hundreds of megabytes. glibc maps every block that large afresh and unmaps
// it on free, so each new frame costs a page fault per 4 KiB page and the kernel's zeroing; a
// host that renders frame after frame keeps them in its heap instead, as editing hosts do.
void keepFramesInTheHeap() {
  constexpr int kLargestFrameBytes = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, kLargestFrameBytes);
  mallopt(M_TRIM_THRESHOLD, kLargestFrameBytes);
}

}  // namespace

int main(int argc, char** argv) {
  keepFramesInTheHeap();
  bool describe = false;
  bool blend = false;
  zelvhost::BlendRunOptions blendOptions;
  std::optional<zelvhost::MainJobOptions> job;
  std::string error;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (std::find(arguments.begin(), arguments.end(), "--effect") != arguments.end()) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--describe") == 0)
        describe = true;
      else if (!blendOption(argc, argv, i, blendOptions, blend))
        return usage();
    }
    if (blend && blendOptions.outDirectory.empty()) return usage();
  } else {
    job = zelvhost::parseMainJob(arguments, &error);
    if (!job) {
      std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
      return 2;
    }
    if (job->help) {
      std::cout << zelvhost::mainJobUsage();
      return 0;
    }
    describe = job->describe;
  }

  const std::optional<zelvhost::PluginLibrary> library =
      zelvhost::openPluginLibrary(zelvhost::defaultPluginPath(), &error);
  if (!library || !zelvhost::checkEngineInfo(*library, &error)) {
    std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
    return 1;
  }
  const std::string enginePath = library->path.string();
  if (library->attach) {
    const ZelvShellInfo shell = standInShellRecord(enginePath);
    library->attach(&shell);
  }

  AcfRef<zelvhost::StandInHost> host(new zelvhost::StandInHost());
  IACFUnknown* hostUnknown = static_cast<IACFComponentFactory*>(host.get());
  const zelvhost::Registration registration = zelvhost::registerPlugin(*library, hostUnknown, kComponents);
  if (describe) zelvhost::describe(std::cout, *library, hostUnknown, registration);
  if (!registration.ok()) {
    std::fprintf(stderr, "zelvo-host: the plug-in's registration failed\n");
    return 1;
  }
  if (blend && !zelvhost::runBlend(*library, hostUnknown, registration, blendOptions, &error)) {
    std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
    return 1;
  }
  if (job && job->edit && !describe) {
    const int status = zelvhost::runEditJob(*library, hostUnknown, registration, *job, std::cout, &error);
    if (status != 0 && !error.empty()) std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
    return status;
  }
  if (job && !describe) {
    const int status = zelvhost::runMainJob(*library, hostUnknown, registration, *job, std::cout, &error);
    if (status != 0 && !error.empty()) std::fprintf(stderr, "zelvo-host: %s\n", error.c_str());
    return status;
  }
  return 0;
}
