// The stand-in host: loads the plug-in library as Media Composer would, checks and attaches the
// engine, registers the plug-in and its components, then runs the main job: a generated clip
// rendered through the Zelvo effect into PNG files. With --describe it lists every definition call
// the plug-in made instead. With --effect blend it renders the blend effect on generated pictures
// in one of the host's pixel formats and writes the result as PNG files.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/image/BlendModes.h"
#include "engine/model/PrintableText.h"
#include "engine/model/TextNumbers.h"
#include "engine/trust/DriverVariables.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "engine/trust/SupportDirectory.h"
#include "tools/zelvo-host/BlendRun.h"
#include "tools/zelvo-host/Describe.h"
#include "tools/zelvo-host/EditJob.h"
#include "tools/zelvo-host/GroupAccountFile.h"
#include "tools/zelvo-host/HostMemory.h"
#include "tools/zelvo-host/MainJob.h"
#include "tools/zelvo-host/PluginLibrary.h"

namespace {

constexpr acfUInt32 kComponents = 7;

// One sentence on standard error. Sentences name files, nodes and inputs from outside, which may
// hold anything: what reaches the terminal is shown, never acted on. What standard output holds
// goes out first, so that a log of both reads in the order things happened.
void sayError(const std::string& sentence, const char* after = "") {
  std::cout.flush();
  std::fflush(stdout);
  std::fprintf(stderr, "zelvo-host: %s%s\n", nuvrel::printableLine(sentence).c_str(), after);
}

// Why the shell loaded no engine, as the last line of its log says it ("... no engine: WHY"), read
// as the program reads its own files; empty when the log says nothing of that kind.
std::string shellSaid(const std::filesystem::path& log) {
  std::string text;
  bool cut = false;
  if (!nuvrel::readRegularFileEnd(log, 64 * 1024, text, cut, nullptr, nuvrel::PathTrust::Owners)) return {};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  constexpr std::string_view kNoEngine = ": no engine: ";
  const std::size_t at = last.find(kNoEngine);
  return at == std::string::npos ? std::string() : last.substr(at + kNoEngine.size());
}

// One sentence about a command line it does not understand, and the exit status for it.
int usageError(const std::string& sentence) {
  sayError(sentence, " (zelvo-host --help lists the options)");
  return 2;
}

// A number option's value within [low, high]; nothing for any other text. Read as the stored texts
// read their numbers: decimal in any locale, and NaN and the infinities lie in no range.
std::optional<double> numberArgument(const char* text, double low, double high) {
  std::string_view rest = text;
  double value = 0.0;
  if (!nuvrel::readLeadingNumber(rest, value) || !rest.empty() || !(value >= low && value <= high))
    return std::nullopt;
  return value;
}

// The blend options of the command line from argument `i` on; false, with the sentence in `error`,
// for anything it does not know, a missing value or a value out of range.
bool blendOption(int argc, char** argv, int& i, zelvhost::BlendRunOptions& options, bool& blend,
                 std::string& error) {
  const std::string name = argv[i];
  if (name == "--fields") {
    if (i + 1 < argc && *argv[i + 1] == '\0') {
      error = zelvhost::emptyFieldsKind();
      return false;
    }
    const zelvhost::FieldsArgument fields = zelvhost::fieldsArgument(i + 1 < argc ? argv[i + 1] : nullptr);
    options.twoField = fields.twoField;
    i += fields.takesNext ? 1 : 0;
    return true;
  }
  const struct {
    const char* flag;
    double* target;
    double low, high;
  } numbers[] = {
      {"--mode", &options.mode, 0, nuvrel::kBlendModeCount - 1},
      {"--opacity", &options.opacity, 0, 100},
      {"--x", &options.x, -4000, 4000},
      {"--y", &options.y, -4000, 4000},
      {"--scale", &options.scale, -100, 400},
      {"--rotation", &options.rotation, -360, 360},
  };
  const auto number =
      std::find_if(std::begin(numbers), std::end(numbers), [&](const auto& n) { return name == n.flag; });
  if (number == std::end(numbers) && name != "--effect" && name != "--format" && name != "--out") {
    error = "unknown argument " + nuvrel::quotedName(name) + " with --effect blend";
    return false;
  }
  error = zelvhost::missingValue(name, i + 1 < argc ? argv[i + 1] : nullptr);
  if (!error.empty()) return false;
  const char* value = argv[++i];
  const std::string wrong = name + " does not take " + nuvrel::quotedName(value);
  if (name == "--effect") {
    blend = true;
    options.realtime = std::strcmp(value, "blend-realtime") == 0;
    if (!options.realtime && std::strcmp(value, "blend") != 0) error = wrong + ": blend or blend-realtime";
    return error.empty();
  }
  if (name == "--format") {
    const std::optional<zelvhost::PixelKind> kind = zelvhost::pixelKindNamed(value);
    if (kind) options.kind = *kind;
    if (!kind) error = wrong + ": " + zelvhost::pixelKindNames();
    return kind.has_value();
  }
  if (name == "--out") {
    options.outDirectory = value;
    return true;
  }
  const std::optional<double> read = numberArgument(value, number->low, number->high);
  if (read) *number->target = *read;
  if (!read || (name == "--mode" && *read != std::floor(*read)))
    error = wrong + ": a number from " + std::to_string(int(number->low)) + " to " +
            std::to_string(int(number->high)) + (name == "--mode" ? ", whole" : "");
  return error.empty();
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

// The engine turns OpenCL off when a variable its runtime reads names code another user could have
// put there, and says so in its log; the console hears it here, from the same judge, for a job
// that renders with the GPU switched on. The render goes on on the CPU.
void sayWhetherOpenClIsOff() {
  if (!nuvrel::gpu::gpuEnabled()) return;
  if (const std::optional<std::string> distrust = nuvrel::openClVariablesDistrust())
    std::fprintf(stderr, "%s\n", nuvrel::printableLine("OpenCL is off: " + *distrust).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread and any OpenCL call of this process: --bench asks OpenCL for its platforms
  // before the engine is loaded, and the environment is set while nothing else reads it.
  nuvrel::gpu::chooseOpenClKernelCache();
  // The user's own folder for the kernels, when it was not used, is named on the console.
  if (const std::optional<std::string> note = nuvrel::gpu::takeOpenClKernelCacheNote())
    std::fprintf(stderr, "%s\n", note->c_str());
  // The host's own files (frames, a saved graph) found with another name too are named where its
  // other messages are: the engine's log is the engine's.
  nuvrel::setFileReport([](const std::string& sentence) { sayError(sentence); });
  bool describe = false;
  bool blend = false;
  zelvhost::BlendRunOptions blendOptions;
  std::optional<zelvhost::MainJobOptions> job;
  std::string error;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (std::find(arguments.begin(), arguments.end(), "--effect") != arguments.end()) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        std::cout << zelvhost::mainJobUsage();
        return 0;
      }
      if (std::strcmp(argv[i], "--describe") == 0)
        describe = true;
      else if (!blendOption(argc, argv, i, blendOptions, blend, error))
        return usageError(error);
    }
    if (blend && blendOptions.outDirectory.empty()) return usageError("--effect blend needs --out DIR");
  } else {
    job = zelvhost::parseMainJob(arguments, &error);
    if (!job) {
      sayError(error);
      return 2;
    }
    if (job->help) {
      std::cout << zelvhost::mainJobUsage();
      return 0;
    }
    describe = job->describe;
  }

  if (!describe) sayWhetherOpenClIsOff();
  // A job keeps its books with the other jobs of its memory group from before it loads anything:
  // one starting beside it waits for its first frame, and one for which the group has no room
  // left is refused before its start takes what the others hold.
  if (job && !describe && !zelvhost::HostMemory::runsBesideItsFirstProcess()) {
    std::string kept;
    zelvhost::setProcessGroupAccount(zelvhost::GroupAccountFile::join(std::cout, &kept));
    if (!kept.empty()) sayError(kept);
    if (const std::string refusal = zelvhost::HostMemory::startRefusal(); !refusal.empty()) {
      sayError(refusal);
      return 1;
    }
  }
  const std::optional<zelvhost::PluginLibrary> library =
      zelvhost::openPluginLibrary(zelvhost::defaultPluginPath(), &error);
  if (!library || !zelvhost::checkEngineInfo(*library, &error)) {
    sayError(error);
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
    // The shell answers so when it loaded no engine; why is in its log, or, where its folder may
    // not be trusted, on the lines above.
    constexpr ACFRESULT kShellHasNoEngine = ACFRESULT(0x8000FFFFu);
    if (registration.pluginResult == kShellHasNoEngine) {
      const std::filesystem::path log = nuvrel::quenmarkSupportDirectory() / "engines" / "shell.log";
      const std::string said = shellSaid(log);
      sayError("the plug-in's registration failed: the shell loaded no engine" +
               (said.empty() ? " (the shell's log, " + nuvrel::printablePath(log) + ", says why, or the lines above)"
                             : ": " + said + " (the shell's log: " + nuvrel::printablePath(log) + ")"));
    } else
      sayError("the plug-in's registration failed");
    return 1;
  }
  if (blend) {
    const std::optional<std::vector<std::filesystem::path>> written =
        zelvhost::runBlend(*library, hostUnknown, registration, blendOptions, &error);
    if (!written) {
      sayError(error);
      return 1;
    }
    for (const std::filesystem::path& file : *written)
      std::cout << "wrote " << nuvrel::printablePath(file) << '\n';
  }
  if (job && job->edit && !describe) {
    const int status = zelvhost::runEditJob(*library, hostUnknown, registration, *job, std::cout, &error);
    if (status != 0 && !error.empty()) sayError(error);
    return status;
  }
  if (job && !describe) {
    const int status = zelvhost::runMainJob(*library, hostUnknown, registration, *job, std::cout, &error);
    if (status != 0 && !error.empty()) sayError(error);
    return status;
  }
  return 0;
}
