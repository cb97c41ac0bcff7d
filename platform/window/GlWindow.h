#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/DriverCacheRoom.h"

struct ImDrawData;

// A desktop window with an OpenGL 3 context and Dear ImGui's GLFW and OpenGL 3 back ends on it.
// Thin on purpose: when to draw, what and how the window ends is the caller's business.
namespace nuvrel::window {

class InputQueue;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct GlWindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
};

// A connection of this program's own to the X display, open for as long as the object lives. An X
// server started without -noreset resets when its last client goes and refuses connections while it
// does: a look at the display that ends its connection before a window elsewhere in the process has
// one of its own can leave that window no display to open on.
class DisplayHold {
 public:
  // Null when the display cannot be reached.
  static std::unique_ptr<DisplayHold> open();
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

 private:
  explicit DisplayHold(void* display) : display_(display) {}
  void* display_;
};

class GlWindow {
 public:
  // A shown, centred window whose GL context is current on this thread; null (with a reason in
  // `error`) when there is no display or no OpenGL 3.
  static std::unique_ptr<GlWindow> open(const GlWindowOptions& options, std::string* error);
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  // The primary monitor's area not taken by panels and docks, in screen points; false without a
  // display or monitor. Works before any window exists.
  static bool monitorWorkArea(Rect& area);
  // Whether a window could be shown at all; false, with the reason in `error`, without a display.
  static bool displayAvailable(std::string* error);
  // Why the graphics driver's shader cache was turned off as GLFW started (any of the calls here
  // may have started it), once: the caller says so to the user. None when it was left on.
  static std::optional<DriverCacheShortage> takeDriverCacheShortage();

  // The ImGui back ends for the current ImGui context; stopped again before the context goes.
  bool startImGui();
  void stopImGui();
  // The back ends' frame start. The keys, buttons, pointer and typing are not in it: they wait in
  // `input` for the caller to hand them on a frame at a time.
  void newImGuiFrame();
  InputQueue& input();
  // Clears to the colour, draws the ImGui draw data into the back buffer.
  void renderImGui(ImDrawData* drawData, const float clearRgba[4]);
  void present();
  // The back buffer, top row first, 4 bytes a pixel (RGBA), as it would be shown.
  std::vector<std::uint8_t> readBackBuffer(int& width, int& height);

  // Waits for events at most `seconds` (0 only polls).
  void waitEvents(double seconds);
  // Ends the wait of the thread in `waitEvents` and counts as an event: for other threads whose
  // work the window is to show (a finished picture). Safe from any thread, also with no window.
  static void wake();
  // Whether anything came since the last call (input, a change of the window, a close request, a
  // wake); the answer is consumed. `exposed`: whether the window's contents must be drawn again
  // whatever the last frame drew (it was resized or uncovered).
  bool takeEvents(bool* exposed = nullptr);
  // The same without consuming it.
  bool eventsWaiting() const;
  // The close button was pressed since the last call; the request is consumed, the window stays.
  bool takeCloseRequest();
  // The window was destroyed from outside (not through its close button): nothing is shown any
  // more and it takes no input, but every call here stays safe.
  bool lost() const;
  void contentSize(int& width, int& height) const;
  void hide();

  struct State;

 private:
  explicit GlWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nuvrel::window
