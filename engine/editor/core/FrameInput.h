#pragma once

#include <imgui.h>

#include <bitset>

#include "platform/window/InputQueue.h"

// Hands a window's queued input to the current ImGui context, one frame's share at a time (the
// same for the window's own context and the nested ones of panels opened inside a frame). A key
// acts once per press and again only on the window system's repeats; no press and no character
// is lost however long a frame takes, nor typing that comes while a text field is being focused.
namespace nuvrel::editor {

class FrameInput {
 public:
  explicit FrameInput(window::InputQueue& queue) : queue_(queue) {}

  // After the platform back end's frame start, before ImGui::NewFrame.
  void beginFrame();
  // After ImGui::Render: typing the frame could not use while the focus was on its way to a text
  // field goes back to wait for it.
  void endFrame();

 private:
  // Applies the window system's repeat of a held key; false when the key is not to act on it.
  bool takeRepeat(ImGuiIO& io, int key);

  window::InputQueue& queue_;
  // The keys pressed while a text field had the keyboard, until released.
  std::bitset<IM_ARRAYSIZE(ImGuiIO::KeysDown)> pressedForTyping_;
  // The buttons and the pointer as the queue has said so far; nothing until it has said.
  bool buttons_[5] = {};
  bool buttonsKnown_ = false;
  bool pointerKnown_ = false;
  ImVec2 pointer_;
};

}  // namespace nuvrel::editor
