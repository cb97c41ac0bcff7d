#pragma once

// When the editor's window draws a frame. At most one a tick of the 1/60 s clock, and one at
// every tick while anything moves: input, a change of the window, a wake from a thread whose work
// the window shows, an editor that says it is busy, or a frame that drew other than the one before
// it. Idle, the editor is still given a frame now and then, for its clocks and what its threads
// finished, and a frame that draws what the screen shows already is not drawn into the window
// again: a window that draws nothing new costs next to nothing, where drawing 60 frames a second
// with a software OpenGL takes several cores. What changes with time alone (a render's elapsed
// seconds in tenths) says when it next changes: the frame comes then, and only then, so a clock
// that moves ten times a second costs ten frames a second.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "engine/editor/core/EditorWindow.h"

namespace nuvrel::window {
class GlWindow;
}

namespace nuvrel::editor {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kFramePeriod{16667};
  // How often an idle window gives the editor a frame.
  static constexpr std::chrono::milliseconds kIdleLook{100};
  // The longest wait for the content's next change without an idle look before it.
  static constexpr std::chrono::milliseconds kLongestTimedWait{200};
  // Frames drawn at every tick after the last thing that moved: ImGui takes a frame or two to
  // settle what an event started (a popup opening, a hover taking effect).
  static constexpr int kFramesAfterEvent = 3;

  // What the content asks of the frames to come, besides the events.
  struct Wish {
    // A frame at every tick although nothing may change on the screen (its work moves on only as
    // frames are drawn: playback, a picture on its way) or because something moves at every tick.
    bool everyTick = false;
    // Seconds from the frame's start until what it shows changes by itself; infinity: never.
    double changeIn = std::numeric_limits<double>::infinity();
  };

  // The clock is the caller's: `now` is the time the window's frame loop reads.
  explicit FramePacer(Clock::time_point now = Clock::now()) : next_(now), lastFrame_(now) {}

  // Waits until the next frame is due, handling window events meanwhile; true when it is due.
  bool waitForFrame(window::GlWindow& window);
  // When the next frame is due, with `eventsWaiting` whether the window holds unhandled events.
  Clock::time_point dueAt(bool eventsWaiting) const;
  // The frame due at `now` starts; `events`: whether anything came since the last one (input, a
  // wake), `exposed`: whether the window must be drawn again whatever it holds.
  void startFrame(Clock::time_point now, bool events, bool exposed);
  // After the frame's ImGui::Render: whether it goes to the window. `uploads`: how many textures
  // it changed.
  bool frameChanged(const ImDrawData* drawData, Wish wish, std::uint64_t uploads) {
    return frameDrawn(drawnHash(drawData), wish, uploads);
  }
  bool frameChanged(const ImDrawData* drawData, bool busy, std::uint64_t uploads) {
    return frameChanged(drawData, Wish{busy}, uploads);
  }
  // The same for what the frame draws as drawnHash gives it.
  bool frameDrawn(std::uint64_t drawn, Wish wish, std::uint64_t uploads);
  // The next frame is drawn at the next tick, whatever it holds.
  void redrawNext() { exposed_ = true; }
  // Ticks of the clock the frame now due stands for: 1, or more after an idle wait.
  int ticks() const { return ticks_; }
  // Nothing moves: the window waits for an event, the content's next change or the next idle look.
  bool settled() const { return moving_ == 0 && !exposed_ && !first_; }
  // What a frame draws, as one number: its vertices, indices, textures and clipping.
  static std::uint64_t drawnHash(const ImDrawData* drawData);

 private:
  Clock::time_point next_;
  Clock::time_point lastFrame_;
  // When what the screen shows changes by itself, as the last frame said.
  Clock::time_point changeAt_ = Clock::time_point::max();
  std::uint64_t lastDrawn_ = 0;
  int moving_ = kFramesAfterEvent;
  int ticks_ = 1;
  bool exposed_ = false;
  bool first_ = true;
  // The frame in hand came at the content's own time, with nothing else moving.
  bool timed_ = false;
};

// Counts the uploads of the textures the editor draws with: a picture that replaces another in
// the same texture leaves the draw data as it was.
class CountingTextures final : public TextureHost {
 public:
  explicit CountingTextures(TextureHost& host) : host_(host) {}
  std::uint64_t upload(const ImageBuffer& picture, std::uint64_t previous,
                       const ViewerTransform& transform) override {
    ++uploads;
    return host_.upload(picture, previous, transform);
  }
  void release(std::uint64_t handle) override {
    ++uploads;
    host_.release(handle);
  }

  std::uint64_t uploads = 0;

 private:
  TextureHost& host_;
};

}  // namespace nuvrel::editor
