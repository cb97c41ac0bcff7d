/*
 * Runs one editor dialog for the host, from reading the effect's stored graph to writing back
 * whatever the way of closing calls for. ZelvEditor::DoDialog enters through runEditorDialog, and
 * dialogSession decodes the graph, gathers the clip's facts, builds the frame source and then the
 * editor on top of it, and runs the window. The outcome then picks saveAccepted or closeOtherwise,
 * which write the graph text and compare it with what the host gives back. Session carries the
 * text as opened between these steps, and the frame source tracks the text the effect holds now.
 */
#include "engine/editor/core/EditorDialog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/avx/AcfCreate.h"
#include "engine/avx/AvxLog.h"
#include "engine/avx/EffectSession.h"
#include "engine/avx/GraphParam.h"
#include "engine/avx/HostCall.h"
#include "engine/avx/HostInformation.h"
#include "engine/avx/RenderCaches.h"
#include "engine/avx/StableHash.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashSummary.h"
#include "engine/editor/core/AvxFrameSource.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/image/AvidLuts.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PixelPool.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Retiming.h"
#include "engine/model/StateBlob.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel::editor {

namespace {

constexpr std::size_t kBlobLimit = 32768;
using Clock = std::chrono::steady_clock;

// The window layer's view of the editor.
class EditorContent final : public EditorWindowContent {
 public:
  // Keeps a reference, so the editor must outlive the content; runGraphEditorWindow has the
  // content on its stack for just the one run.
  explicit EditorContent(GraphEditor& editor) : editor_(editor) {}
  bool draw(TextureHost& host) override { return editor_.draw(host); }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int& width, int& height) override { return editor_.savedWindowSize(width, height); }
  void saveWindowSize(int width, int height) override { editor_.saveWindowSize(width, height); }
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }
  std::string stillEnding() override { return editor_.stillEnding(); }
  bool wantsFrames() const override { return editor_.wantsFrames(); }
  double secondsToNextChange() const override { return editor_.secondsToNextChange(); }
  // The budget is of this process's memory: what it holds apart from pictures is counted in it.
  void windowOpened() override { editor_.background->measureProcessMemory(&residentBytes); }
  void windowNotOpened(const std::string& reason) override {
    zelv::logAvx("Zelvo window: no window could be opened (" + reason + ")");
  }
  // The project's size as the renderer has it at the time of the call, not a copy taken when the
  // window opened.
  WindowSize pictureSize() const override {
    const ProjectSettings& project = editor_.renderer.project();
    return {project.width, project.height};
  }

 private:
  GraphEditor& editor_;
};

int effectNodes(const Graph& graph) {
  int count = 0;
  for (const Node& node : graph.nodes)
    if (node.kind != NodeKind::Input && node.kind != NodeKind::Output) ++count;
  return count;
}

// One decimal: 90 seconds read "1.5 min".
std::string minutesOpen(Clock::time_point start) {
  std::string text;
  appendFixed(text, std::chrono::duration<double>(Clock::now() - start).count() / 60.0, 1);
  return text + " min";
}

// Writes `blob` into the effect and answers what the host gives back.
std::string writeAndReadBack(IAVXEffectContext* context, const std::string& blob) {
  // Nothing is judged here: callers compare the answer with what they wrote, since that comparison
  // is their proof that the host kept it.
  zelv::writeGraphBlob(context, blob);
  return zelv::readGraphBlob(context);
}

// Everything one dialog call keeps while it runs.
struct Session {
  IAVXEffectContext* context = nullptr;
  // Stays empty for an effect without a stored graph; openedText then holds the default, so that
  // Cancel still has a text to put back.
  std::string opened;      // the blob as read at the start
  std::string openedText;  // the opened blob, or the kind's default graph
  std::string sourceName;
  double sourceFrame = 0.0;
  int frameCount = 0;
  bool composite = false;
  Clock::time_point start;

  // Takes the blob as an argument because the key is needed twice: for the graph as opened, and
  // for the new one after OK. The other fields must be filled in before the first call.
  std::string sessionKey(const std::string& blob) const {
    return editorSessionKey(blob, sourceName, sourceFrame, frameCount, composite);
  }
};

// The end of a window closed with OK: the edited graph written, proven kept, and noted.
ACFRESULT saveAccepted(Session& s, GraphEditor& editor, AvxFrameSource& source) {
  // Gives the host two tries to keep the graph. If both read back differently, the opened blob is
  // written again, unless there was none, and the throw makes dialogSession keep the edits for
  // recovery.
  const Graph& graph = editor.graphForSave();
  const int nodes = effectNodes(graph);
  const std::string blob = encodeStateBlob(graph, kBlobLimit);
  std::string readBack = writeAndReadBack(s.context, blob);
  if (readBack != blob) {
    zelv::logAvx("Zelvo window: Media Composer gave back something else after the graph was written (" +
                 describeBlob(readBack) + " instead of " + describeBlob(blob) + "); writing it again");
    readBack = writeAndReadBack(s.context, blob);
  }
  if (readBack != blob) {
    if (!s.opened.empty()) zelv::writeGraphBlob(s.context, s.opened);
    throw std::runtime_error("Media Composer didn't keep the graph (wrote " + std::to_string(blob.size()) +
                             " bytes, read back " + std::to_string(readBack.size()) + ")");
  }
  // Needs the blob the effect held until now, so it comes before setCurrentBlob replaces it.
  zelv::noteSuccessor(source.currentBlob(), blob);
  source.setCurrentBlob(blob);
  // The key is made from the new blob, because the next dialog will read that one from the effect
  // and derive its key from it.
  zelv::noteSaved(blob, editor.markSaved(s.sessionKey(blob)));
  zelv::logAvx("Zelvo window closed: OK, saved " + std::to_string(nodes) + " nodes (" + describeBlob(blob) +
               ", read back the same; " + minutesOpen(s.start) + " open, " +
               std::to_string(source.liveSaves()) + " live saves before, was " + describeBlob(s.opened) +
               ")");
  return ACF_OK;
}

// The end of a window closed any other way; `outcome` is 1, 2 or 3.
ACFRESULT closeOtherwise(Session& s, GraphEditor& editor, AvxFrameSource& source, int outcome) {
  const std::string closing = std::string("Zelvo window closed: ") + closedText(editor.closedReason) + " (" +
                              minutesOpen(s.start) + ", " + std::to_string(effectNodes(editor.graph)) +
                              " nodes, " + std::to_string(source.liveSaves()) + " live saves)";
  // No live save has reached the effect in this case, so nothing is written and the answer is 1.
  if (outcome == 1) {
    zelv::logAvx(closing + (editor.windowShown ? ", nothing saved"
                                               : ", the window never opened: nothing edited, nothing saved"));
    return 1;
  }
  if (outcome == 2) {
    // Live saves changed the effect: Cancel puts back what it held when the window opened.
    const bool same = writeAndReadBack(s.context, s.openedText) == s.openedText;
    // Links the last known text, which may be a live save, to the opened one; setCurrentBlob must
    // follow, not precede.
    zelv::noteSuccessor(source.currentBlob(), s.openedText);
    source.setCurrentBlob(s.openedText);
    zelv::logAvx(closing + (same ? ", the graph as opened put back (" + describeBlob(s.openedText) + ")"
                                 : std::string(", putting the graph as opened back failed; left to Media "
                                               "Composer's rollback")));
    return same ? 0 : 1;
  }
  // Comes before the encoding and the write, either of which may throw, so the edits are already
  // kept by then.
  editor.keepRecovery(false);
  const std::string blob = encodeStateBlob(editor.graphForSave(), kBlobLimit);
  const bool same = writeAndReadBack(s.context, blob) == blob;
  zelv::noteSuccessor(source.currentBlob(), blob);
  source.setCurrentBlob(blob);
  zelv::logAvx(closing + (same ? ", the edits written into the effect (" + describeBlob(blob) +
                                     ") and kept for next time"
                               : std::string(", writing the edits failed; they are kept for next time")));
  return same ? 0 : 1;
}

ACFRESULT dialogSession(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                        PluginCatalog& catalog, const EditorWindowRunner& runWindow) {
  Session s;
  s.context = context;
  s.opened = zelv::readGraphBlob(context);
  s.composite = zelv::isComposite(context);
  // The starting graph for an effect that holds none; a stored graph replaces it below.
  Graph graph = s.composite ? Graph::makeCompositeGraph() : Graph::makeFilterGraph();
  for (const crashtrail::Crash& crash : crashtrail::takeCollectedCrashes()) {
    const std::string line = "crash record from an earlier session: " + crashtrail::summary(crash);
    zelv::logAvx(line);
    // From the stand-in host the user reads the console; the node's inspector shows it too.
    std::fflush(stdout);
    std::fprintf(stderr, "Zelvo: %s\n", printableLine(line, zelv::kAvxLineBytes).c_str());
  }
  if (!s.opened.empty()) {
    std::string error;
    bool breaksRule = false;
    std::optional<Graph> decoded = decodeStateBlob(s.opened, &error, &breaksRule);
    // Returns before the window opens and before anything is written, so the stored blob stays as
    // it is, even one from a newer writer.
    if (!decoded) {
      // One line: the stand-in host shows an alert on its console, where a line break would be
      // shown as its code. The reason says what is wrong (a newer writer among them); a graph that
      // breaks a rule would not open in any version, and is said to break one.
      const std::string what = breaksRule ? "breaks a rule of the node graph" : "can't be opened";
      showMessage("Zelvo", "This effect's node graph " + what +
                               ", so it was left untouched: " + std::string(withoutFullStop(error)) + ".");
      return 1;
    }
    graph = std::move(*decoded);
    // It opens, but not as it was stored: the log and the console say so, as the window does.
    if (const std::string note = separatedIdsNote(graph); !note.empty()) {
      zelv::logAvx("Zelvo window: " + note);
      std::fflush(stdout);
      std::fprintf(stderr, "Zelvo: %s\n", printableLine(note, zelv::kAvxLineBytes).c_str());
    }
  }

  double rate = 0.0;
  // The negated range test also turns away a NaN. So 23.976 and 240 are kept, while 0, 241 or a
  // failed call give 24.
  if (!context || ACFFAILED(context->GetFrameRate(&rate)) || !(rate > 1.0 && rate < 241.0)) rate = 24.0;
  AvxFrameSourceFacts facts;
  // Needs the settled rate, and fills in the timecode text besides the positions. The graph is
  // aligned to these positions before the editor takes it over.
  const std::vector<Graph::SourcePosition> positions =
      zelv::sourcePositions(context, rate, &facts.timecodeText);
  alignToSource(graph, positions);
  if (facts.timecodeText.empty()) facts.timecodeText = "source timecode: not available";
  facts.projectName = zelv::projectName(context);
  if (!facts.projectName.empty() && facts.projectName != avidProjectName())
    setAvidProject(facts.projectName, {});
  facts.clipLutName = zelv::clipLutName(context);
  // The first source stands for the clip in the session key; without one the name stays empty and
  // the frame 0.
  if (!positions.empty()) {
    s.sourceName = positions.front().source;
    s.sourceFrame = positions.front().frame;
  }
  acfUInt32 length = 0;
  if (!context || ACFFAILED(context->GetLength(&length))) length = 0;
  s.frameCount = int(length);
  // Built from the blob as read, which may be empty, and only now that source, length and
  // composite flag are known.
  facts.sessionKey = s.sessionKey(s.opened);
  facts.composite = s.composite;
  // A failed call may have left something in the field, so 3, the value for no render context, is
  // set again.
  if (!render || ACFFAILED(render->GetField(&facts.renderField))) facts.renderField = 3;

  // The facts are passed as a copy, so the log line below can still read the render field from
  // them.
  AvxFrameSource source(context, facts);
  acfSInt32 quality = 0;
  if (!context || ACFFAILED(context->GetQuality(&quality))) quality = 0;
  zelv::logAvx("Zelvo window opened: " + source.frameText() + ", quality " + std::to_string(quality) +
               ", render field " + std::to_string(facts.renderField));
  // The text Cancel writes back after live saves. It is also the current blob until a save
  // replaces it.
  s.openedText = s.opened.empty() ? zelv::defaultGraphBlob(zelv::effectKind(context)) : s.opened;
  source.setCurrentBlob(s.openedText);

  acfSInt32 startFrame = 0;
  if (!frame || ACFFAILED(frame->GetFrame(&startFrame))) startFrame = 0;
  // Declared after the source it refers to, so when an exception unwinds this function the editor
  // is still destroyed first.
  auto editor = std::make_unique<GraphEditor>(catalog, std::move(graph), source, int(startFrame));
  zelv::logAvx("Zelvo window: the effect holds " + describeBlob(s.opened));
  if (!editor->settingsState.fileProblem.empty())
    zelv::logAvx("Zelvo window: " + editor->settingsState.fileProblem);
  if (editor->recovery.offer && !editor->recovery.offer->okAt.empty())
    zelv::logAvx(
        "Zelvo window: LOST SAVE? An effect at this place in the clip, holding this graph, was saved with OK "
        "and "
        "never rendered or opened with the new graph since; it is offered back");

  // Taken after the set-up, so the minutes in the log count the window and not the reading of the
  // clip.
  s.start = Clock::now();
  {
    const EditorWindowOptions options = dialogWindowOptions();
    zelv::noteWindowOpen(true);
    const bool accepted = runWindow(*editor, options);
    zelv::noteWindowOpen(false);
    const bool cancelled =
        editor->closedReason == Closed::Cancel || editor->closedReason == Closed::CloseButton;
    // An editor that never drew a frame (its window never opened) showed nothing to edit: the
    // effect keeps what it held, as after a Cancel with no live save.
    const int outcome = editor->windowShown ? dialogEnd(accepted, cancelled, source.liveSaved()) : 1;
    ACFRESULT result = ACF_OK;
    // Outcome 1 writes nothing and stays outside the try. The others write into the effect: 0
    // saves after OK, 2 puts the opened graph back, 3 writes the edits of a window closed another
    // way.
    if (outcome == 1) {
      result = closeOtherwise(s, *editor, source, outcome);
    } else {
      try {
        result =
            outcome == 0 ? saveAccepted(s, *editor, source) : closeOtherwise(s, *editor, source, outcome);
      } catch (...) {
        const std::string text = failureText(std::current_exception());
        // Kept before the message is shown, because the message tells the user that Restore will
        // find the changes.
        editor->keepRecovery(true);
        zelv::logAvx("Zelvo window: saving the edited graph into the effect failed: " + text);
        showMessage("Zelvo", "Zelvo couldn't save your changes into this effect (" + text +
                                 ").\n\nThey are kept: open the effect again and choose Restore.");
        // Passes the same exception on to guardEntry in runEditorDialog, once the user has been
        // told.
        throw;
      }
    }
    // The editor refers to the frame source: it goes first.
    editor.reset();
    return result;
  }
}

}  // namespace

// A short label for the log, such as "abc 1200 bytes #" and eight hex digits for a text starting
// "abc:". A prefix has at most 8 characters; with a later colon or none it reads "unknown form".
// The digits are a shortened hash, so equal labels don't prove equal texts.
std::string describeBlob(const std::string& blob) {
  if (blob.empty()) return "no graph (the default)";
  const std::size_t colon = blob.find(':');
  const std::string prefix = colon != std::string::npos && colon < 9 ? blob.substr(0, colon) : "unknown form";
  return prefix + " " + std::to_string(blob.size()) + " bytes #" +
         hex64(stableHash(blob, kFnvOffsetBasis)).substr(0, 8);
}

std::string hostErrorText(ACFRESULT result) {
  char text[48];
  // The cast prints a negative code as its bit pattern: -1 gives 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "error 0x%08X", unsigned(result));
  return std::string(text) + (result == AVX_E_DATA_NOT_AVAILABLE ? ", data not available" : "");
}

// Rethrows to find out the type, as an exception_ptr can't be looked into directly. The pointer
// must not be null. An int is shown as a hex code, and other types fall through to "unknown
// error".
std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (int code) {
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08X", unsigned(code));
    return text;
  } catch (...) {
  }
  return "unknown error";
}

EditorWindowOptions dialogWindowOptions() {
  EditorWindowOptions options;
  options.title = "Zelvo - Quenmark";
  options.width = 1400;
  options.height = 860;
  options.rememberSize = true;
  options.standalone = false;
  // Zero stands unless scriptedWindowOptions finds a valid count in the environment.
  options.maxFrames = 0;
  options.highlightIdConflicts = false;
  return options;
}

// An empty variable counts as unset, and a value it can't use leaves the option as passed in.
EditorWindowOptions scriptedWindowOptions(EditorWindowOptions options) {
  if (const char* path = std::getenv("ZELVO_EDITOR_SCREENSHOT"); path && *path) options.screenshotPath = path;
  if (const char* frames = std::getenv("ZELVO_EDITOR_EXIT_AFTER"); frames && *frames) {
    char* end = nullptr;
    const long count = std::strtol(frames, &end, 10);
    // The whole text must be a number in range: "120" sets 120, while "120x", "0" and "1000001"
    // change nothing. The upper bound also catches strtol's overflow value and keeps the cast to
    // int exact.
    if (end != frames && *end == '\0' && count > 0 && count <= 1000000) options.maxFrames = int(count);
  }
  return options;
}

bool runGraphEditorWindow(GraphEditor& editor, const EditorWindowOptions& options) {
  EditorContent content(editor);
  return runEditorWindow(content, scriptedWindowOptions(options));
}

ACFRESULT runEditorDialog(IAVXEffectContext* context, IAVXFrameContext* frame, IAVXRenderContext* render,
                          PluginCatalog& catalog, const EditorWindowRunner& runWindow) {
  // What the session throws, a failed save included, arrives in guardEntry rather than going
  // straight to the caller.
  return zelv::guardEntry([&] { return dialogSession(context, frame, render, catalog, runWindow); });
}

}  // namespace nuvrel::editor

ACFRESULT ZelvEditor::ACFCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
  // The nothrow form gives null when memory runs out, so createInstance sees a null pointer
  // instead of an exception.
  return zelv::createInstance([&] { return new (std::nothrow) ZelvEditor(outer); }, host, iid, out);
}

ACFRESULT ZelvEditor::InitializeInstance(IACFUnknown* host) { return zelv::keepHost(host_, host); }

ACFRESULT ZelvEditor::InternalQueryInterface(const acfUID& iid, void** out) {
  if (!out) return ACF_E_INVALIDARG;
  // Other ids go to the base class. For this one the cast picks the IAVXModalUI part of the
  // object, and the AddRef below counts the reference handed out, which the caller must release.
  if (iid != IID_IAVXModalUI) return CACFUnknown::InternalQueryInterface(iid, out);
  *out = static_cast<IAVXModalUI*>(this);
  AddRef();
  return ACF_OK;
}

ACFRESULT ZelvEditor::DoDialog(IAVXEffectContext* context, IAVXFrameContext* frame,
                               IAVXRenderContext* render) {
  // The window runner is a parameter of runEditorDialog; this call supplies the real one, together
  // with the shared plug-in catalog.
  return nuvrel::editor::runEditorDialog(context, frame, render, nuvrel::PluginCatalog::shared(),
                                         &nuvrel::editor::runGraphEditorWindow);
}

// C linkage keeps the exported name unmangled, so it can be looked up by this plain name.
extern "C" ACFRESULT zelvEditorCreate(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
  return ZelvEditor::ACFCreate(host, outer, iid, out);
}
