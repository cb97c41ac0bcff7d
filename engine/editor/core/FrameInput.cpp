#include "engine/editor/core/FrameInput.h"

#include <imgui_internal.h>

#include <cfloat>
#include <utility>

#include "engine/editor/core/ImGuiCompat.h"

namespace nuvrel::editor {
namespace {

// The keys the navigation reads as Activate, Input and Cancel (a checkbox's toggle, a field's
// text entry, a popup's closing) act once per press: ImGui takes a fresh held time of theirs for a
// fresh press. Their repeats reach only a text field that had the keyboard when they were pressed,
// as a text editor's own keys (Enter held makes new lines).
bool actsOncePerPress(const ImGuiIO& io, int key) {
  for (const ImGuiKey slot : {ImGuiKey_Space, ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Escape})
    if (io.KeyMap[slot] == key) return true;
  return false;
}

// A repeat reaches ImGui as a press of a key still held: its held time starts again, and for the
// arrows also that of the navigation's move they stand for, so focus moves a step a repeat.
void restartHeldTime(ImGuiIO& io, int key) {
  io.KeysDownDuration[key] = -1.0f;
  const std::pair<ImGuiKey, ImGuiNavInput> navigation[] = {{ImGuiKey_LeftArrow, ImGuiNavInput_KeyLeft_},
                                                           {ImGuiKey_RightArrow, ImGuiNavInput_KeyRight_},
                                                           {ImGuiKey_UpArrow, ImGuiNavInput_KeyUp_},
                                                           {ImGuiKey_DownArrow, ImGuiNavInput_KeyDown_}};
  for (const auto& [slot, input] : navigation)
    if (io.KeyMap[slot] == key) io.NavInputsDownDuration[input] = -1.0f;
}

}  // namespace

void FrameInput::beginFrame() {
  ImGuiIO& io = ImGui::GetIO();
  im::FrameInputRecord& record = im::frameInputRecord();
  record.repeatedKeys.clear();
  record.characters.clear();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  record.innermostPopup = g.OpenPopupStack.empty() ? 0 : g.OpenPopupStack.back().PopupId;
  // Typing goes to the text field that has the keyboard. With none, it comes last in its frame:
  // a field may take the focus in the frame (a popup opening over the typing) and read nothing
  // there, and then the typing goes back to wait for it without passing the keys behind it.
  const window::Typing typing = im::keyboardFocusComing() ? window::Typing::Hold
                                : im::textFieldActive()   ? window::Typing::Take
                                                          : window::Typing::Last;
  for (const window::InputEvent& e : queue_.takeFrame(typing)) {
    switch (e.kind) {
      case window::InputKind::Key:
        if (e.code < 0 || e.code >= IM_ARRAYSIZE(io.KeysDown)) break;
        if (e.repeat && !takeRepeat(io, e.code)) break;
        if (!e.repeat) pressedForTyping_[std::size_t(e.code)] = e.down && im::textFieldActive();
        io.KeysDown[e.code] = e.down;
        break;
      case window::InputKind::Button:
        if (e.code >= 0 && e.code < IM_ARRAYSIZE(buttons_)) buttons_[e.code] = e.down;
        buttonsKnown_ = true;
        break;
      case window::InputKind::Character:
        io.AddInputCharacter(unsigned(e.code));
        record.characters.push_back(unsigned(e.code));
        break;
      case window::InputKind::Move:
        pointer_ = ImVec2(float(e.x), float(e.y));
        pointerKnown_ = true;
        break;
      case window::InputKind::Scroll:
        io.MouseWheelH += float(e.x);
        io.MouseWheel += float(e.y);
        break;
    }
  }
  io.KeyCtrl = io.KeysDown[im::Key_LeftCtrl] || io.KeysDown[im::Key_RightCtrl];
  io.KeyShift = io.KeysDown[im::Key_LeftShift] || io.KeysDown[im::Key_RightShift];
  io.KeyAlt = io.KeysDown[im::Key_LeftAlt] || io.KeysDown[im::Key_RightAlt];
  io.KeySuper = io.KeysDown[im::Key_LeftSuper] || io.KeysDown[im::Key_RightSuper];
  if (buttonsKnown_)
    for (int i = 0; i < IM_ARRAYSIZE(buttons_); ++i) io.MouseDown[i] = buttons_[i];
  // The back end leaves the pointer unknown while it is outside an unfocused window.
  if (pointerKnown_ && io.MousePos.x != -FLT_MAX) io.MousePos = pointer_;
}

bool FrameInput::takeRepeat(ImGuiIO& io, int key) {
  if (actsOncePerPress(io, key) && !(pressedForTyping_[std::size_t(key)] && im::textFieldActive()))
    return false;
  restartHeldTime(io, key);
  im::frameInputRecord().repeatedKeys.push_back(key);
  return true;
}

void FrameInput::endFrame() {
  im::FrameInputRecord& record = im::frameInputRecord();
  if (record.characters.empty() || im::textFieldActive() || !im::keyboardFocusComing()) return;
  std::vector<window::InputEvent> typed;
  for (const unsigned c : record.characters) typed.push_back({window::InputKind::Character, int(c)});
  queue_.putBack(typed);
  record.characters.clear();
}

}  // namespace nuvrel::editor
