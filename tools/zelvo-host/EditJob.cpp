#include "tools/zelvo-host/EditJob.h"

#include <cstdlib>
#include <cstring>

#include "engine/model/StateBlob.h"
#include "engine/model/SupportDirectory.h"
#include "platform/window/GlWindow.h"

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

int effectNodes(const std::string& blob) {
  const std::optional<nuvrel::Graph> graph = nuvrel::decodeStateBlob(blob);
  if (!graph) return -1;
  int count = 0;
  for (const nuvrel::Node& node : graph->nodes)
    if (node.kind == nuvrel::NodeKind::Effect) ++count;
  return count;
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
  if (!nuvrel::window::GlWindow::displayAvailable(&reason))
    return fail("the editor needs a display, and none could be opened (" + reason + ")");
  acfUID classId{};
  if (!dialogClass(registration, *definition, classId)) return fail("the effect names no dialog");
  const AcfRef<IAVXModalUI> dialog =
      createFromLibrary<IAVXModalUI>(library, host, classId, IID_IAVXModalUI, error);
  if (!dialog) return 1;

  // Scripted runs: the engine's window takes its screenshot and frame limit from these.
  if (!options.screenshot.empty()) setenv("ZELVO_EDITOR_SCREENSHOT", options.screenshot.c_str(), 1);
  if (options.exitAfter > 0) setenv("ZELVO_EDITOR_EXIT_AFTER", std::to_string(options.exitAfter).c_str(), 1);

  MainScene scene = mainScene(*definition, options.scene, graph);
  HostParameter* stored = scene.context->parameterLabelled("Graph");
  const std::string before = stored ? stored->bytes : std::string();
  AcfRef<HostRenderCall> call(new HostRenderCall());
  call->field = 3;
  out << "the Zelvo editor is open on the " << (options.composite ? "composite" : "filter")
      << " effect; OK stores the edited graph, Cancel leaves the effect as it was\n"
      << std::flush;
  const ACFRESULT result = dialog->DoDialog(scene.context.get(), call.get(), call.get());
  const std::string after = stored ? stored->bytes : std::string();
  out << "the dialog answered " << codeText(result) << "; ";
  if (after == before) {
    out << "the effect's graph is unchanged\n";
  } else {
    out << "the effect now holds a graph of " << effectNodes(after) << " nodes (" << after.size()
        << " bytes)\n";
  }
  out << "avx.log: " << (nuvrel::quenmarkSupportDirectory() / "avx.log").string() << '\n';
  return 0;
}

}  // namespace zelvhost
