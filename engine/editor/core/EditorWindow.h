#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engine/editor/viewer/DisplayConversion.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor {

// How the editor ended; the value is what the log and the dialog's outcome read.
enum class Closed : int { Open = 0, Ok = 1, Cancel = 2, CloseButton = 3, HostEnded = 4, SmokeTest = 5 };

// "still open", "OK", ... ; "?" for a value outside the list.
const char* closedText(Closed reason);

struct EditorWindowOptions {
  std::string title;
  int width = 1400;
  int height = 860;
  bool rememberSize = false;
  bool standalone = false;
  int maxFrames = 0;           // above 0: the editor is closed after that many frames
  std::string screenshotPath;  // not empty: the last frame goes to this PNG instead of the screen
  bool highlightIdConflicts = false;
};

// Turns pictures into display textures of the window. A handle is non-zero and usable directly as
// the UI's texture id; 0 means none. The caller owns each handle and gives it back through
// `upload` (as `previous`) or `release`.
class TextureHost {
 public:
  virtual ~TextureHost() = default;
  virtual std::uint64_t upload(const ImageBuffer& picture, std::uint64_t previous,
                               const ViewerTransform& transform) = 0;
  virtual void release(std::uint64_t handle) = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

// What the window needs of the editor it shows. The editor draws one UI frame per call of `draw`
// and answers true once it has closed.
class EditorWindowContent {
 public:
  virtual ~EditorWindowContent() = default;
  virtual bool draw(TextureHost& host) = 0;
  virtual void cancel(Closed reason) = 0;
  // Whether the editor closed (it may keep the window open and ask the user first).
  virtual bool requestCancel(Closed reason) = 0;
  virtual bool savedWindowSize(int& width, int& height) = 0;
  virtual void saveWindowSize(int width, int height) = 0;
  virtual void releaseUiResources(TextureHost& host) = 0;
  virtual bool accepted() const = 0;
  // The size of the pictures its viewers show first (the project's), or none.
  virtual WindowSize pictureSize() const { return {}; }
  // Once the window stands, before its first frame: the process now holds what a window holds
  // (its driver, the UI), and its memory is measured against the budget from here on.
  virtual void windowOpened() {}
  // When no window could be opened, with the reason, which the console has already: a content that
  // keeps a log writes it there too.
  virtual void windowNotOpened(const std::string& reason) { (void)reason; }
  // Asked once the editor has closed, while its window still stands: what it still waits for (a
  // thread of its own finishing a step that cannot be cut short); empty once nothing is left. The
  // window shows it, handling its events, until then.
  virtual std::string stillEnding() { return {}; }
  // Whether it wants a frame at every tick of the window's clock although nothing changes on the
  // screen (its work moves on only as frames are drawn). Otherwise an idle window draws none.
  virtual bool wantsFrames() const { return false; }
  // Seconds from the frame just drawn until what it shows changes with time alone (a clock it
  // shows); the window draws a frame then, and none before it unless something else moves.
  // Infinity when nothing it shows changes so.
  virtual double secondsToNextChange() const { return std::numeric_limits<double>::infinity(); }
};

// Ends the wait of a window for its next frame: for the editor's threads, when they finished
// something the window shows. Safe from any thread, also when no window is open.
void wakeWindow();

inline constexpr int kMinWindowWidth = 800;
inline constexpr int kMinWindowHeight = 500;

// The content size the window opens at: the options' size, or with `rememberSize` the saved size
// when there is one, fitted into the screen's free area when it is known and raised to the minimum.
WindowSize initialWindowSize(const EditorWindowOptions& options, std::optional<WindowSize> saved,
                             std::optional<WindowSize> screenArea);

// Runs the window until the editor closes; returns whether it closed with OK. False at once, with
// the editor left open, when there is no display or no OpenGL 3, or when a variable the window's
// driver reads names code another user could have put there (openGlVariablesDistrust): then
// nothing of the window system is started at all.
bool runEditorWindow(EditorWindowContent& editor, const EditorWindowOptions& options);

}  // namespace nuvrel::editor
