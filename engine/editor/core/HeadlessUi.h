#pragma once

#include <imgui.h>

#include <functional>
#include <string>

#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/UiPositions.h"

namespace nuvrel::editor {

// Runs the editor's drawing without a window: an ImGui context of its own with the editor's fonts
// and style, no back end, and frames driven by the caller, who plays the user (pointer, buttons,
// keys, typing). Each frame advances ImGui's clock by 1/60 s. The context is current from
// construction to destruction; the previous one comes back afterwards.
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

  void keyState(im::Key key, bool down);
  // Holds the chord's modifiers, presses and releases its key: two frames.
  void pressChord(im::KeyChord chord, const Draw& draw);
  // Queues typed text for the next frame.
  void typeText(const std::string& utf8);

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

}  // namespace nuvrel::editor
