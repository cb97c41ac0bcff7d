#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "engine/editor/core/FrameInput.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/UiPositions.h"

namespace nuvrel::editor {

// Runs the editor's drawing without a window: an ImGui context of its own with the editor's fonts
// and style, no back end, and frames driven by the caller, who plays the user (pointer, buttons,
// keys, typing). Each frame advances ImGui's clock by its time step, 1/60 s unless told otherwise.
// Keys and typing reach the frames as the window's do, through a queue and the same input feed;
// the pointer and the buttons are set directly. The context is current from construction to
// destruction; the previous one comes back afterwards.
class HeadlessUi {
 public:
  using Draw = std::function<void()>;

  explicit HeadlessUi(ImVec2 displaySize = ImVec2(1400.0f, 860.0f));
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One UI frame around `draw` (the input set so far applies to it).
  void frame(const Draw& draw);
  void frames(int count, const Draw& draw);

  void mouseMove(ImVec2 position);
  void mouseButton(int button, bool down);
  // Moves there, then presses and releases the button: three frames.
  void click(ImVec2 position, const Draw& draw, int button = 0);
  // Clicks the centre of a named item; false (and no click) when it was not drawn last frame.
  bool clickAnchor(const UiPositions& positions, const std::string& name, const Draw& draw, int button = 0);

  // Queues a key's press or release, or the window system's repeat of a held key, for the frames.
  void keyState(im::Key key, bool down);
  void keyRepeat(im::Key key);
  // Holds the chord's modifiers, presses and releases its key: two frames.
  void pressChord(im::KeyChord chord, const Draw& draw);
  // Queues typed text for the next frames.
  void typeText(const std::string& utf8);
  // Keys or typing queued that no frame has taken yet.
  bool inputWaiting() const { return !input_.empty(); }
  // The time each frame takes from now on, as a slow editor's frames would.
  void setFrameTime(float seconds) { frameTime_ = seconds; }

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
  float frameTime_ = 1.0f / 60.0f;
  window::InputQueue input_;
  FrameInput feed_{input_};
};

}  // namespace nuvrel::editor
