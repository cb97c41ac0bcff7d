#pragma once

// The dialog of a graph effect: the host's modal call that opens the editor on the effect's
// graph, and afterwards writes the right graph back and proves that the host kept it.

#include <exception>
#include <functional>
#include <string>

#include "engine/editor/core/EditorWindow.h"
#include "platform/avx/AcfRef.h"
#include "platform/avx/CACFUnknown.h"
#include "platform/avx/avx_api.h"

namespace nuvrel {
class PluginCatalog;
}

namespace nuvrel::editor {

class GraphEditor;

// A short, log-safe description of a state blob: its magic word, length and the start of its hash.
std::string describeBlob(const std::string& blob);

// "error 0x%08X", with ", data not available" for the host's not-available code.
std::string hostErrorText(ACFRESULT result);
// A caught failure as text: a standard error's message, a host result code, else "unknown error".
std::string failureText(std::exception_ptr failure);

// Runs the modal window over the editor; answers whether it closed with OK. The dialog uses the
// real window; tests and scripted runs put their own in.
using EditorWindowRunner = std::function<bool(GraphEditor& editor, const EditorWindowOptions& options)>;

// The real window over the editor, with the scripted-run options added.
bool runGraphEditorWindow(GraphEditor& editor, const EditorWindowOptions& options);

// The window options the dialog opens with.
EditorWindowOptions dialogWindowOptions();

// One whole edit session of `DoDialog` with the given window runner and catalog.
ACFRESULT runEditorDialog(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                          PluginCatalog& catalog, const EditorWindowRunner& runWindow);

// The window runner of scripted runs (the stand-in host's --screenshot and --exit-after), taken
// from the environment: ZELVO_EDITOR_SCREENSHOT (a PNG path) and ZELVO_EDITOR_EXIT_AFTER (frames).
EditorWindowOptions scriptedWindowOptions(EditorWindowOptions options);

}  // namespace nuvrel::editor

// The modal-UI component the host creates for a graph effect's dialog.
class ZelvEditor final : public IAVXModalUI, public CACFUnknown {
 public:
  static ACFRESULT ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out);

  ACF_FORWARD_UNKNOWN_TO_CONTROLLER

  ACFRESULT DoDialog(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render) override;

  ~ZelvEditor() override = default;
  ACFRESULT InitializeInstance(IACFUnknown* host) override;
  ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

 private:
  explicit ZelvEditor(IACFUnknown* outer) : CACFUnknown(outer) {}

  AcfRef<IACFUnknown> host_;
};
