// The editor's key operations: each hands the key tools' free functions this editor's graph,
// renderer, frame and selection. Also the per-frame key shortcut and the command queue.

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/keys/KeyCommands.h"
#include "engine/editor/keys/KeyCopyPaste.h"
#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeySelection.h"
#include "engine/editor/keys/KeyWriting.h"

namespace nuvrel::editor {

namespace {

// What atoi reads (leading white space, a sign, digits; 0 when there are none), without its
// undefined behaviour on overflow: the frame is clamped to the clip anyway.
int leadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
  long long value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = text[i] == '-' ? INT_MIN : INT_MAX;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

KeyEditContext GraphEditor::keyContext() {
  KeyEditContext ctx(graph, renderer, keyState);
  ctx.currentFrame = currentFrame;
  ctx.lastFrame = lastFrame();
  ctx.selectedNode = selectedNode;
  ctx.now = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
  ctx.previewDirty = &previewDirty;
  ctx.rotoInstance = [this](std::uint32_t node) { return rotoInstance(node); };
  ctx.setRotoShape = [this](std::uint32_t node, EffectInstance& instance, const RotoShape& shape) {
    if (Node* found = graph.findNode(node)) setRotoShape(*found, instance, shape);
  };
  ctx.showWhenOk = [this](const Node& node, EffectInstance& instance, const Param& param) {
    return showWhenOk(node, instance, param);
  };
  return ctx;
}

bool GraphEditor::keyable(const Param& param) { return editor::keyable(param); }

void GraphEditor::setKeys(EffectInstance& instance, Param& param, const KeyMap& keys, const EaseMap* eases) {
  editor::setKeys(keyContext(), instance, param, keys, eases);
}

void GraphEditor::setKeysBatch(EffectInstance& instance, const std::vector<ParamKeys>& lists) {
  editor::setKeysBatch(keyContext(), instance, lists);
}

std::vector<double> GraphEditor::keyTimes(std::uint32_t node) const { return editor::keyTimes(graph, node); }

EffectInstance* GraphEditor::keyRowInstance(std::uint32_t node, const std::string& rowKey,
                                            std::string* name) {
  return editor::keyRowInstance(keyContext(), node, rowKey, name);
}

GraphEditor::SelectedKeys GraphEditor::gatherSelectedKeys() {
  return editor::gatherSelectedKeys(keyContext());
}

bool GraphEditor::moveSelectedKeys(double delta) { return editor::moveSelectedKeys(keyContext(), delta); }

void GraphEditor::easeSelectedKeys(int ease) { editor::easeSelectedKeys(keyContext(), ease); }

void GraphEditor::deleteSelectedKeys() { editor::deleteSelectedKeys(keyContext()); }

void GraphEditor::selectAllKeysOfNode(std::uint32_t node) { editor::selectAllKeysOfNode(keyContext(), node); }

std::uint32_t GraphEditor::keySelectionNode() const { return editor::keySelectionNode(keyState); }

int GraphEditor::keyFrameFrom(const std::vector<double>& times, int frame, int direction, int last) {
  return editor::keyFrameFrom(times, frame, direction, last);
}

void GraphEditor::copySelectedKeys() {
  // A copy that finds nothing leaves the system clipboard as it was.
  if (const std::optional<std::string> text = editor::copySelectedKeys(keyContext()))
    ImGui::SetClipboardText(text->c_str());
}

void GraphEditor::pasteKeys() {
  const char* text = ImGui::GetClipboardText();
  editor::pasteKeys(keyContext(), text ? text : "");
}

void GraphEditor::addKeyframeAll() { editor::addKeyframeAll(keyContext()); }

void GraphEditor::queueKeyCommands(const std::string& text) {
  editor::queueKeyCommands(keyState.commandQueue, text);
}

bool GraphEditor::keyArrowPosition(const std::string& id, int direction, ImVec2* out) const {
  auto it = keyState.keyArrowPositions.find({id, direction < 0 ? -1 : 1});
  if (it == keyState.keyArrowPositions.end() || it->second.second < ImGui::GetFrameCount() - 1) return false;
  if (out) *out = it->second.first;
  return true;
}

bool GraphEditor::keyMenuItemPosition(const std::string& label, ImVec2* out) const {
  auto it = keyState.keyMenuItemPositions.find(label);
  if (it == keyState.keyMenuItemPositions.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool GraphEditor::runKeyCommand(const std::string& command) {
  if (command == "copy") {
    copySelectedKeys();
  } else if (command == "paste") {
    pasteKeys();
  } else if (command == "select") {
    selectAllKeysOfNode(selectedNode);
  } else if (command == "delete") {
    deleteSelectedKeys();
  } else if (command == "add") {
    addKeyframeAll();
  } else if (command.rfind("frame:", 0) == 0) {
    setFrame(leadingInt(std::string_view(command).substr(6)));
  } else if (command == "prev-key" || command == "next-key") {
    std::vector<double> times = keyTimes(selectedNode);
    if (times.empty()) times = keyTimes(0);
    const int frame = keyFrameFrom(times, currentFrame, command == "prev-key" ? -1 : 1, lastFrame());
    if (frame >= 0) setFrame(frame);
  } else if (command == "key-filter:all" || command == "key-filter:selected") {
    keyFilter = command == "key-filter:selected";
  } else if (command == "open-coffee") {
    support.openSupportPopup = true;
  } else if (command == "arrange") {
    arrangeRequested = true;
  } else {
    return runInspectorCommand(command);
  }
  return true;
}

void GraphEditor::handleInspectorKeys() {
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    keyState.keyDrag = KeyDrag{};
    keyState.keyMarquee = KeyMarquee{};
  }
  if (!keyState.commandQueue.empty()) {
    const std::string command = takeKeyCommand(keyState.commandQueue);
    if (!runKeyCommand(command) && !runScopesCommand(command)) runFeedbackCommand(command);
  }

  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || io.KeyCtrl || io.KeyAlt || keyState.keyDrag.held.node != 0 ||
      ImGui::IsAnyItemActive() ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return;
  // Keyboards put the apostrophe on different keys: the typed character counts as well as the key.
  bool apostrophe = im::isKeyPressed(im::Key_Apostrophe, false) && !io.KeyShift;
  for (const ImWchar c : io.InputQueueCharacters)
    if (c == '\'') apostrophe = true;
  if (apostrophe) addKeyframeAll();
}

}  // namespace nuvrel::editor
