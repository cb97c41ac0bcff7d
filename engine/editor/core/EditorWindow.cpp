#include "engine/editor/core/EditorWindow.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/editor/core/FrameInput.h"
#include "engine/editor/core/FramePacer.h"
#include "engine/editor/core/GlTextures.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/core/PngWriter.h"
#include "engine/editor/kit/Style.h"
#include "engine/gpu/DriverShaderCache.h"
#include "engine/trust/DriverVariables.h"
#include "engine/trust/FileIdentity.h"
#include "engine/trust/FileReplace.h"
#include "engine/model/PrintableText.h"
#include "platform/window/GlWindow.h"

namespace nuvrel::editor {
namespace {

constexpr float kClearColour[4] = {29.0f / 255.0f, 29.0f / 255.0f, 29.0f / 255.0f, 1.0f};

bool validUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    for (int k = 1; k <= extra; ++k) {
      if (i + std::size_t(k) >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
        return false;
    }
    i += std::size_t(extra) + 1;
  }
  return true;
}

// Frames for a panel opened from inside the editor's frame: a second ImGui context that shares
// the fonts and the back ends of the window's own, drawn into the same window until it is done.
void runNestedFrames(window::GlWindow& window, FrameInput& input, const std::function<bool()>& drawFrame) {
  ImGuiContext* outer = ImGui::GetCurrentContext();
  ImGuiIO& outerIo = ImGui::GetIO();
  const ImGuiStyle style = ImGui::GetStyle();
  const im::ExtraStyle extraStyle = im::extraStyle();
  ImGuiContext* inner = im::createContext(outerIo.Fonts);
  ImGui::SetCurrentContext(inner);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags = outerIo.ConfigFlags;
  io.BackendFlags = outerIo.BackendFlags;
  io.BackendPlatformName = outerIo.BackendPlatformName;
  io.BackendRendererName = outerIo.BackendRendererName;
  io.BackendPlatformUserData = outerIo.BackendPlatformUserData;
  io.BackendRendererUserData = outerIo.BackendRendererUserData;
  io.GetClipboardTextFn = outerIo.GetClipboardTextFn;
  io.SetClipboardTextFn = outerIo.SetClipboardTextFn;
  io.ClipboardUserData = outerIo.ClipboardUserData;
  io.FontDefault = outerIo.FontDefault;
  std::memcpy(io.KeyMap, outerIo.KeyMap, sizeof(io.KeyMap));
  ImGui::GetStyle() = style;
  im::extraStyle() = extraStyle;

  FramePacer pacer;
  bool done = false;
  while (!done) {
    if (!pacer.waitForFrame(window)) continue;
    if (window.takeCloseRequest() || window.lost()) break;
    window.newImGuiFrame();
    input.beginFrame();
    ImGui::NewFrame();
    done = drawFrame();
    ImGui::Render();
    input.endFrame();
    if (!pacer.frameChanged(ImGui::GetDrawData(), false, 0)) continue;
    window.renderImGui(ImGui::GetDrawData(), kClearColour);
    window.present();
  }
  io.BackendPlatformUserData = nullptr;
  io.BackendRendererUserData = nullptr;
  io.BackendPlatformName = io.BackendRendererName = nullptr;
  ImGui::SetCurrentContext(outer);
  im::destroyContext(inner);
  // Whatever was pressed for the panel must not act on the editor's next frame.
  im::clearInputKeys();
  im::clearInputMouse();
}

// One line in the middle of the window, over nothing else.
void drawEndingNote(const std::string& text) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + 0.5f * viewport->Size.x, viewport->Pos.y + 0.5f * viewport->Size.y),
      ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::Begin("##ending", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  ImGui::TextUnformatted(text.c_str());
  ImGui::End();
}

void sayOnTheConsole(const std::string& sentence) {
  std::fprintf(stderr, "Zelvo window: %s\n", printableLine(sentence, kPathQuoteBytes).c_str());
}

void notOpened(EditorWindowContent& editor, const std::string& reason) {
  sayOnTheConsole("no window could be opened (" + reason + ")");
  editor.windowNotOpened(reason);
}

// The window's last frame as a PNG file. A write whose last step failed may still have put the new
// file in place (its folder not flushed): then it was written, and the reason says what is in doubt.
void writeScreenshot(const std::filesystem::path& path, int width, int height,
                     const std::vector<std::uint8_t>& pixels) {
  const FileIdentity before = identityAlongPath(path);
  // The user named the file and reads the console: what the writer finds there (a file with other
  // names) is said there too, not only in the log.
  const AlsoReport console(sayOnTheConsole);
  std::string why;
  if (writePng(path, width, height, pixels.data(), width * 4, &why)) return;
  const char* outcome = newFileSince(before, identityAlongPath(path))
                            ? "written, but may not outlast a power cut"
                            : "not written";
  std::fprintf(stderr, "Zelvo window: the screenshot was %s: %s\n", outcome,
               printableLine(why, kPathQuoteBytes).c_str());
}

struct FrameLoop {
  EditorWindowContent& editor;
  const EditorWindowOptions& options;
  window::GlWindow& window;
  FrameInput& input;
  GlTextures& textures;
  int& frames;
  bool lost = false;
  int shown = 0;  // frames this window has drawn
  FramePacer pacer{};

  // One UI frame; true once the editor has closed.
  bool drawFrame() {
    window.newImGuiFrame();
    input.beginFrame();
    ImGui::NewFrame();
    CountingTextures counted(textures);
    bool closed = editor.draw(counted);
    if (shown == 0) textures.drawPreparedUnseen(*ImGui::GetBackgroundDrawList());
    drawPendingAlerts();
    if (options.maxFrames > 0 && (frames += pacer.ticks()) >= options.maxFrames && !closed) {
      editor.cancel(Closed::SmokeTest);
      closed = true;
    }
    ImGui::Render();
    input.endFrame();
    const bool changed = pacer.frameChanged(
        ImGui::GetDrawData(), FramePacer::Wish{editor.wantsFrames(), editor.secondsToNextChange()},
        counted.uploads);
    if (!changed && !closed) return false;
    window.renderImGui(ImGui::GetDrawData(), kClearColour);
    if (closed && !options.screenshotPath.empty()) {
      int width = 0, height = 0;
      const std::vector<std::uint8_t> pixels = window.readBackBuffer(width, height);
      writeScreenshot(options.screenshotPath, width, height, pixels);
    } else {
      window.present();
    }
    return closed;
  }

  void run() {
    bool finished = false;
    while (!finished) {
      if (!pacer.waitForFrame(window)) continue;
      // A window destroyed from outside ends here; what that means for the editor is decided
      // with no window left.
      lost = window.lost();
      if (lost) break;
      // The close button asks the editor; the window itself only ever closes when the loop ends.
      if (window.takeCloseRequest() && editor.requestCancel(Closed::CloseButton)) break;
      finished = drawFrame();
      // What the first frame opened (a prompt sizes itself there, unseen) is shown from the second
      // on and takes input after it: said once, for whoever drives the window from outside.
      if (++shown == 2 && !finished) std::fprintf(stderr, "Zelvo window: shown, taking input\n");
    }
  }

  // The editor has closed; the window stays, drawn and answering its events, until the editor has
  // ended what it still waits for. A close request then changes nothing: the window goes when
  // that is done.
  void showEnding() {
    pacer.redrawNext();
    for (std::string text = editor.stillEnding(); !text.empty() && !window.lost();
         text = editor.stillEnding()) {
      if (!pacer.waitForFrame(window)) continue;
      window.takeCloseRequest();
      window.newImGuiFrame();
      input.beginFrame();
      ImGui::NewFrame();
      drawEndingNote(text);
      ImGui::Render();
      input.endFrame();
      if (!pacer.frameChanged(ImGui::GetDrawData(), false, 0)) continue;
      window.renderImGui(ImGui::GetDrawData(), kClearColour);
      window.present();
    }
  }
};

enum class WindowEnd { NotOpened, Closed, Lost };

// One window over the editor, from opening until its frame loop ends. `frames` counts on across
// the windows of one run.
WindowEnd showWindow(EditorWindowContent& editor, const EditorWindowOptions& options, WindowSize size,
                     int& frames) {
  std::string error;
  auto win = window::GlWindow::open({validUtf8(options.title) ? printableText(options.title) : "Zelvo",
                                     size.width, size.height, kMinWindowWidth, kMinWindowHeight},
                                    &error);
  // Whichever look at the display started GLFW, the driver opened its cache with it.
  if (const auto shortage = window::GlWindow::takeDriverCacheShortage())
    std::fprintf(
        stderr, "%s\n",
        gpu::driverCacheOffLine(shortage->folder, shortage->freeBytes, shortage->neededBytes).c_str());
  if (!win) {
    notOpened(editor, error);
    return WindowEnd::NotOpened;
  }

  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = im::createContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  applyEditorStyle();
  bool lost = false;
  if (win->startImGui()) {
    GlTextures textures;
    if (const WindowSize first = editor.pictureSize(); first.width > 0 && first.height > 0)
      textures.prepare(first.width, first.height);
    editor.windowOpened();
    window::GlWindow& window = *win;
    FrameInput input(window.input());
    FrameLoop loop{editor, options, window, input, textures, frames};
    setModalFrameRunner([&window, &input, &loop](const std::function<bool()>& drawFrame) {
      runNestedFrames(window, input, drawFrame);
      // The panel's frames drew over the editor's.
      loop.pacer.redrawNext();
    });
    loop.run();
    lost = loop.lost;
    if (!lost) loop.showEnding();
    setModalFrameRunner(nullptr);
    editor.releaseUiResources(textures);
    win->stopImGui();
  } else {
    std::fprintf(stderr, "Zelvo window: the UI could not start on this OpenGL\n");
  }
  im::destroyContext(context);
  ImGui::SetCurrentContext(previous);

  // A lost window has no size left to keep.
  if (options.rememberSize && !lost) {
    int width = 0, height = 0;
    win->contentSize(width, height);
    editor.saveWindowSize(width, height);
  }
  win->hide();
  win.reset();
  return lost ? WindowEnd::Lost : WindowEnd::Closed;
}

}  // namespace

const char* closedText(Closed reason) {
  switch (reason) {
    case Closed::Open:
      return "still open";
    case Closed::Ok:
      return "OK";
    case Closed::Cancel:
      return "Cancel";
    case Closed::CloseButton:
      return "the window's close button";
    case Closed::HostEnded:
      return "ended by Media Composer (no OK or Cancel)";
    case Closed::SmokeTest:
      return "closed by a smoke test";
  }
  return "?";
}

WindowSize initialWindowSize(const EditorWindowOptions& options, std::optional<WindowSize> saved,
                             std::optional<WindowSize> screenArea) {
  WindowSize size{options.width, options.height};
  if (!options.rememberSize) return size;
  if (saved) size = *saved;
  if (screenArea) {
    size.width = std::min(size.width, screenArea->width);
    size.height = std::min(size.height, screenArea->height);
  }
  size.width = std::max(size.width, kMinWindowWidth);
  size.height = std::max(size.height, kMinWindowHeight);
  return size;
}

void wakeWindow() { window::GlWindow::wake(); }

bool runEditorWindow(EditorWindowContent& editor, const EditorWindowOptions& options) {
  // Before the first look at the display: GLFW then loads the X libraries, and its first window
  // the GL driver, which loads more of the environment's choosing.
  if (const std::optional<std::string> distrust = openGlVariablesDistrust()) {
    notOpened(editor, "OpenGL is off: " + *distrust);
    return false;
  }
  std::optional<WindowSize> saved;
  std::optional<WindowSize> screenArea;
  if (options.rememberSize) {
    WindowSize s;
    if (editor.savedWindowSize(s.width, s.height)) saved = s;
    window::Rect area;
    if (window::GlWindow::monitorWorkArea(area)) screenArea = WindowSize{area.width, area.height};
  }
  const WindowSize size = initialWindowSize(options, saved, screenArea);
  int frames = 0;
  WindowEnd end = showWindow(editor, options, size, frames);
  if (end == WindowEnd::NotOpened) return false;
  // A window destroyed from outside closes the editor as its close button does. When the editor
  // asks first (there are changes to lose), it asks in a new window, where the user may also keep
  // editing; a new window that can't open leaves the editor open, as a host that ended it would.
  while (end == WindowEnd::Lost && !editor.requestCancel(Closed::CloseButton)) {
    std::fprintf(stderr,
                 "Zelvo window: the window was closed from outside with changes not saved; asking "
                 "about them in a new window\n");
    end = showWindow(editor, options, size, frames);
  }
  return editor.accepted();
}

}  // namespace nuvrel::editor
