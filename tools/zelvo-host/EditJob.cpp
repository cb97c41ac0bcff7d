#include "tools/zelvo-host/EditJob.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "engine/gpu/DriverShaderCache.h"
#include "engine/model/GraphJson.h"
#include "engine/model/PrintableText.h"
#include "engine/model/StateBlob.h"
#include "engine/trust/DriverVariables.h"
#include "engine/trust/FileIdentity.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/FolderReach.h"
#include "platform/window/GlWindow.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/GroupAccountFile.h"
#include "tools/zelvo-host/HostMemory.h"

namespace zelvhost {

namespace {

// The class of the dialog an effect names in its modal-UI attribute; false when it names none.
bool dialogClass(const Registration& registration, const RecordedDefinition& effect, acfUID& classId) {
  const RecordedAttribute* modal = effect.attribute(AVXATTR_Effect_ModalUI);
  if (!modal || modal->bytes.size() != sizeof(acfUID)) return false;
  acfUID component{};
  std::memcpy(&component, modal->bytes.data(), sizeof component);
  for (const ComponentRecord& record : registration.components)
    if (record.definition && record.definition->id == component) {
      classId = record.definition->classId;
      return true;
    }
  return false;
}

int effectNodes(const nuvrel::Graph& graph) {
  int count = 0;
  for (const nuvrel::Node& node : graph.nodes)
    if (node.kind == nuvrel::NodeKind::Effect) ++count;
  return count;
}

std::string nodesText(int count) { return std::to_string(count) + (count == 1 ? " node" : " nodes"); }

// The size of the engine's log now, where the dialog's lines of this run will start.
std::uintmax_t avxLogSize() {
  const std::optional<std::filesystem::path> log = avxLogFile();
  std::error_code failure;
  const std::uintmax_t size = log ? std::filesystem::file_size(*log, failure) : 0;
  return failure ? 0 : size;
}

// How the dialog says its window closed, in its own words: the rest of the last "Zelvo window
// closed: " line written to the engine's log after `offset`; empty when there is none. A host sees
// only the result code, which is 0 for OK and for other ends alike, and the effect's new text.
std::string dialogClosing(std::uintmax_t offset) {
  constexpr std::string_view kClosed = "Zelvo window closed: ";
  constexpr std::size_t kLogReadLimit = std::size_t(8) << 20;
  const std::optional<std::filesystem::path> file = avxLogFile();
  std::string log;
  if (!file || !nuvrel::readRegularFile(*file, kLogReadLimit, log, nullptr, nuvrel::PathTrust::Owners))
    return {};
  // A log grown past its limit starts again empty: then all of it is this run's.
  const std::size_t at = log.rfind(kClosed);
  if (at == std::string::npos || (log.size() >= offset && at < offset)) return {};
  const std::size_t start = at + kClosed.size();
  return log.substr(start, log.find('\n', start) - start);
}

// What the dialog's end did, in words: how its window closed (`closing`, as the dialog told it)
// and what the effect holds now (`before` and `after` are the effect's text around the dialog).
std::string outcomeText(ACFRESULT result, const std::string& closing, const std::string& before,
                        const std::string& after) {
  const std::optional<nuvrel::Graph> held = nuvrel::decodeStateBlob(after);
  const std::string holds =
      held ? "a graph of " + nodesText(effectNodes(*held)) : "a graph that does not read";
  if (ACFFAILED(result)) return "the editor failed (" + codeText(result) + "); the effect holds " + holds;
  const bool changed = after != before;
  const std::string how = closing.substr(0, closing.find(" ("));
  if (how.rfind("OK", 0) == 0)
    return changed ? "OK: saved " + nodesText(held ? effectNodes(*held) : 0) : "OK: the graph is unchanged";
  if (how == "Cancel" || how == "the window's close button") {
    const std::string cancel = how == "Cancel" ? "Cancel" : how + ", as Cancel";
    if (!changed) return cancel + ": the graph is unchanged";
    return result == ACF_OK
               ? cancel + ": the graph as opened was put back after live saves; the effect holds " + holds
               : cancel + ": the graph as opened could not be put back; the effect now holds " + holds;
  }
  if (how.empty()) {
    // The engine keeps no log in a support folder it refuses, and says nothing then.
    std::string why;
    const std::string unknown =
        avxLogFile(&why) ? "the dialog ended without saying how in avx.log; "
                         : "how the dialog ended is not known: avx.log is not kept (" + why + "); ";
    return unknown + (changed ? "the effect now holds " + holds : std::string("the graph is unchanged"));
  }
  if (how == "still open")
    return changed ? "the window never opened, so nothing was edited, yet the effect now holds " + holds
                   : "the window never opened: nothing was edited, and the effect is as it was";
  // Neither OK nor Cancel (a frame limit, the host): the dialog keeps what the editor held, in the
  // effect and for next time.
  const std::string end = how + ", neither OK nor Cancel: ";
  if (!changed) return end + "the graph is unchanged";
  return end + (result == ACF_OK ? "the edits were written into the effect" : "writing the edits failed") +
         " and they are kept for next time; the effect holds " + holds;
}

// Why `file` can't take what an option writes, or nothing: asked before the dialog opens, so that
// no edit is lost to a mistyped name or a folder that is not used.
std::string targetProblem(const std::filesystem::path& file) {
  std::error_code failure;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, failure);
  std::string why;
  // A link in the file's place is replaced, not followed, whatever it points at; a pipe, a device
  // or a socket is a name that means something else and is never replaced.
  if (std::filesystem::is_directory(status)) return "is a folder";
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_symlink(status))
    return "is neither a file nor a link";
  if (!std::filesystem::is_directory(folder, failure)) return "is in a folder that does not exist";
  if (!nuvrel::openFolder(folder, nuvrel::MissingFolders::Refuse, 0777, &why))
    return "is in a folder that is not used (" + why + ")";
  return {};
}

// Whether `file`, named by the command line's `flag`, can take what the run writes there (`what`).
bool outputTargetUsable(const std::string& flag, const std::filesystem::path& file, const std::string& what,
                        std::string* error) {
  const std::string problem = targetProblem(file);
  if (problem.empty()) return true;
  if (error)
    *error = flag + " " + nuvrel::printablePath(file) + " " + problem + ": " + what +
             " could not be written there";
  return false;
}

// Whether the editor's window put a new file at `file` for its screenshot: every write puts a new
// file in the place of the old one, so the same file as before (or none) means it failed, for the
// reason the window printed.
bool screenshotWritten(const std::filesystem::path& file, const nuvrel::FileIdentity& before,
                       std::string* error) {
  if (nuvrel::newFileSince(before, nuvrel::identityOf(file))) return true;
  if (error)
    *error = "--screenshot " + nuvrel::printablePath(file) +
             ": the editor's last frame was not written there (the window's reason is above); " +
             (before.regular ? "the file there is as it was" : "no file is there");
  return false;
}

// The graph of `blob` written into `file` as graph JSON; false, with one sentence in `error`,
// when it does not read or cannot be written.
bool saveGraph(const std::string& blob, const std::filesystem::path& file, std::ostream& out,
               std::string* error) {
  const auto fail = [&](const std::string& sentence) {
    if (error) *error = sentence;
    return false;
  };
  std::string reason;
  const std::optional<nuvrel::Graph> graph = nuvrel::decodeStateBlob(blob, &reason);
  if (!graph) return fail("the effect's graph does not read (" + reason + "), so nothing was saved");
  const nuvrel::FileIdentity before = nuvrel::identityOf(file);
  if (!writeOutputFile(file, nuvrel::graphToJson(*graph, 2) + '\n', &reason)) {
    // A write that failed once the new file had its name (its folder not flushed) did replace it.
    if (nuvrel::newFileSince(before, nuvrel::identityOf(file)))
      return fail("the graph was written to " + nuvrel::printablePath(file) +
                  " but may not outlast a power cut (" + reason + ")");
    return fail("the graph was not saved (" + reason + "); " + nuvrel::printablePath(file) + " is as it was");
  }
  out << "saved the graph of " << nodesText(effectNodes(*graph)) << " as graph JSON in "
      << nuvrel::printablePath(file) << "; zelvo-host --graph " << nuvrel::printablePath(file)
      << " renders it\n";
  return true;
}

}  // namespace

int runEditJob(const PluginLibrary& library, IACFUnknown* host, const Registration& registration,
               const MainJobOptions& options, std::ostream& out, std::string* error) {
  const auto fail = [&](const std::string& sentence) {
    if (error) *error = sentence;
    return 1;
  };
  const RecordedDefinition* definition = effectDefinition(registration, options);
  if (!definition) return fail("the plug-in registered no such effect");
  std::string reason;
  const std::optional<std::string> graph = graphOf(options, &reason);
  if (!reason.empty()) return fail(reason);
  if (!options.saveFile.empty() && !outputTargetUsable("--save", options.saveFile, "the graph", error))
    return 1;
  if (!options.screenshot.empty() &&
      !outputTargetUsable("--screenshot", options.screenshot, "the editor's last frame", error))
    return 1;
  // The look at the display starts GLFW, which loads libraries of the environment's choosing: where
  // a variable its driver reads fails the judge, nothing of it starts here, and the engine's window
  // refuses to open, saying why on the console and in its log; the dialog then ends unopened.
  std::unique_ptr<nuvrel::window::DisplayHold> held;
  if (!nuvrel::openGlVariablesDistrust()) {
    // Held until the dialog has ended, so that the server has a client from this look at the
    // display until the engine's window has its own connection: one that resets when its last
    // client goes would otherwise refuse the window's.
    held = nuvrel::window::DisplayHold::open();
    const bool display = nuvrel::window::GlWindow::displayAvailable(&reason);
    // This program's window layer is not the engine's: what its look at the display found is said
    // here, since the engine's window then finds the driver's cache off already.
    if (const auto shortage = nuvrel::window::GlWindow::takeDriverCacheShortage()) {
      out << std::flush;
      std::fprintf(
          stderr, "%s\n",
          nuvrel::gpu::driverCacheOffLine(shortage->folder, shortage->freeBytes, shortage->neededBytes)
              .c_str());
    }
    if (!display) return fail("the editor needs a display, and none could be opened (" + reason + ")");
  }
  acfUID classId{};
  if (!dialogClass(registration, *definition, classId)) return fail("the effect names no dialog");
  const AcfRef<IAVXModalUI> dialog =
      createFromLibrary<IAVXModalUI>(library, host, classId, IID_IAVXModalUI, error);
  if (!dialog) return 1;

  // Scripted runs: the engine's window takes its screenshot and frame limit from these.
  if (!options.screenshot.empty()) setenv("ZELVO_EDITOR_SCREENSHOT", options.screenshot.c_str(), 1);
  if (options.exitAfter > 0) setenv("ZELVO_EDITOR_EXIT_AFTER", std::to_string(options.exitAfter).c_str(), 1);

  // The editor's clips, caches and renders and the host's frames take their bytes from the
  // process's ledger, bound here as for the main job.
  HostMemory::now();
  MainScene scene = mainScene(*definition, options.scene, graph);
  // The editor's memory grows with what the user views; the group's next job starts from what it
  // holds once its clips are made.
  if (GroupAccountFile* account = processGroupAccount()) account->unlock();
  HostParameter* stored = scene.context->parameterLabelled("Graph");
  const std::string before = stored ? stored->bytes : std::string();
  AcfRef<HostRenderCall> call(new HostRenderCall());
  call->field = 3;
  // Said before the dialog, which holds this thread until it ends: the window may still not open
  // (a display without OpenGL), and the window says so itself once it shows.
  out << "opening the Zelvo editor on the " << (options.composite ? "composite" : "filter")
      << " effect; OK stores the edited graph, Cancel leaves the effect as it was\n"
      << std::flush;
  const std::uintmax_t logStart = avxLogSize();
  const nuvrel::FileIdentity screenshotBefore = nuvrel::identityOf(options.screenshot);
  const ACFRESULT result = dialog->DoDialog(scene.context.get(), call.get(), call.get());
  const std::string after = stored ? stored->bytes : std::string();
  const std::string closing = dialogClosing(logStart);
  out << outcomeText(result, closing, before, after) << '\n';
  // The dialog ends as it does for a host that closed it before it showed: nothing went wrong in
  // the effect, but this run did not do what it was asked.
  const bool neverOpened = closing.rfind("still open", 0) == 0;
  const bool saved = options.saveFile.empty() || saveGraph(after, options.saveFile, out, error);
  std::string shotError;
  const bool shot =
      options.screenshot.empty() || screenshotWritten(options.screenshot, screenshotBefore, &shotError);
  if (!shot && error) *error = saved || error->empty() ? shotError : *error + "; " + shotError;
  if (neverOpened && error) {
    const std::string why = "the editor's window never opened (the window's reason is above)";
    *error = error->empty() ? why : why + "; " + *error;
  }
  out << avxLogLine() << '\n';
  return ACFFAILED(result) || !saved || !shot || neverOpened ? 1 : 0;
}

}  // namespace zelvhost
