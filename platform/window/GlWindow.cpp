#include "platform/window/GlWindow.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/window/DriverCacheRoom.h"
#include "platform/window/InputQueue.h"
#include "platform/window/X11Errors.h"

namespace nuvrel::window {
namespace {

// GLFW is process-wide and started once, by whichever call here comes first; it is never ended.
// Its end closes the display and unloads the X extension libraries it loaded (libXrandr, libXi,
// ...), and a start after it maps them again, perhaps where the process's other threads had memory
// of their own in between: the race checker then takes the libraries' data for what those threads
// wrote there. The display connection stays open for the life of the process.
std::mutex g_glfwMutex;
bool g_glfwStarted = false;
// Windows open now. Only while one is open does another thread reach GLFW (a wake): before the
// first window stands there is nothing waiting for it.
int g_glfwWindows = 0;
// A wake from another thread, until the window's next look at its events.
std::atomic<bool> g_woken{false};
// Why the start of GLFW turned the driver's shader cache off, until the caller takes it to say so.
std::optional<DriverCacheShortage> g_cacheShortage;

bool startGlfw(std::string* error) {
  std::lock_guard<std::mutex> lock(g_glfwMutex);
  if (g_glfwStarted) return true;
  // The start opens the display, and the driver opens its cache with it. A start that fails (no
  // display yet) is tried again by the next call.
  if (std::optional<DriverCacheShortage> shortage = keepDriverCacheOffAFullDisk())
    g_cacheShortage = std::move(shortage);
  glfwSetErrorCallback(nullptr);
  if (glfwInit() != GLFW_TRUE) {
    const char* text = nullptr;
    glfwGetError(&text);
    if (error) *error = text ? text : "no display";
    return false;
  }
  g_glfwStarted = true;
  return true;
}

}  // namespace

struct GlWindow::State {
  GLFWwindow* window = nullptr;
  bool imgui = false;
  // Input as the window's callbacks saw it, until the UI frames take it.
  InputQueue input;
  // Something came since the frame loop last looked; the contents must be drawn again.
  bool stirred = false;
  bool exposed = false;
};

namespace {

GlWindow::State* stateOf(GLFWwindow* window) {
  return static_cast<GlWindow::State*>(glfwGetWindowUserPointer(window));
}

static_assert(GLFW_KEY_LEFT_SHIFT == kFirstModifierKey && GLFW_KEY_RIGHT_SUPER == kLastModifierKey &&
              GLFW_KEY_LEFT_CONTROL == kFirstModifierKey + 1 &&
              GLFW_KEY_RIGHT_SHIFT == kFirstModifierKey + 4);
static_assert(GLFW_MOD_SHIFT == ModShift && GLFW_MOD_CONTROL == ModCtrl && GLFW_MOD_ALT == ModAlt &&
              GLFW_MOD_SUPER == ModSuper);

// The modifiers the window system gives with a press are those held when it happened; the queue
// takes them, so a modifier pressed or released while the window had no keyboard counts too.
void stir(GLFWwindow* window, bool expose = false) {
  GlWindow::State* state = stateOf(window);
  state->stirred = true;
  state->exposed = state->exposed || expose;
}

void onKey(GLFWwindow* window, int key, int, int action, int mods) {
  stir(window);
  if (key < 0) return;
  InputEvent event{InputKind::Key, key, action != GLFW_RELEASE};
  event.repeat = action == GLFW_REPEAT;
  stateOf(window)->input.push(event, mods);
}

void onCharacter(GLFWwindow* window, unsigned int c) {
  stir(window);
  stateOf(window)->input.push({InputKind::Character, int(c)});
}

void onButton(GLFWwindow* window, int button, int action, int mods) {
  stir(window);
  stateOf(window)->input.push({InputKind::Button, button, action == GLFW_PRESS}, mods);
}

void onMove(GLFWwindow* window, double x, double y) {
  stir(window);
  stateOf(window)->input.push({InputKind::Move, 0, false, x, y});
}

void onScroll(GLFWwindow* window, double x, double y) {
  stir(window);
  stateOf(window)->input.push({InputKind::Scroll, 0, false, x, y});
}

// Focus and the pointer entering go to the back end as they come: they are states, not taps.
bool backEndRunning() {
  return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().BackendPlatformUserData != nullptr;
}

void onFocus(GLFWwindow* window, int focused) {
  stir(window, true);
  if (backEndRunning()) ImGui_ImplGlfw_WindowFocusCallback(window, focused);
}

void onEnter(GLFWwindow* window, int entered) {
  stir(window);
  if (backEndRunning()) ImGui_ImplGlfw_CursorEnterCallback(window, entered);
}

// What the window shows must be drawn again: it changed size or came out from under another.
void onExposed(GLFWwindow* window) { stir(window, true); }
void onResized(GLFWwindow* window, int, int) { stir(window, true); }
void onClose(GLFWwindow* window) { stir(window); }

void installInput(GLFWwindow* window, bool on) {
  glfwSetKeyCallback(window, on ? onKey : nullptr);
  glfwSetCharCallback(window, on ? onCharacter : nullptr);
  glfwSetMouseButtonCallback(window, on ? onButton : nullptr);
  glfwSetCursorPosCallback(window, on ? onMove : nullptr);
  glfwSetScrollCallback(window, on ? onScroll : nullptr);
  glfwSetWindowFocusCallback(window, on ? onFocus : nullptr);
  glfwSetCursorEnterCallback(window, on ? onEnter : nullptr);
  glfwSetWindowRefreshCallback(window, on ? onExposed : nullptr);
  glfwSetFramebufferSizeCallback(window, on ? onResized : nullptr);
  glfwSetWindowCloseCallback(window, on ? onClose : nullptr);
}

}  // namespace

GlWindow::GlWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlWindow::~GlWindow() {
  if (!state_) return;
  if (state_->imgui) stopImGui();
  if (state_->window) {
    {
      std::lock_guard<std::mutex> lock(g_glfwMutex);
      --g_glfwWindows;
    }
    glfwDestroyWindow(state_->window);
    x11::forget(state_->window);
  }
}

std::optional<DriverCacheShortage> GlWindow::takeDriverCacheShortage() {
  std::lock_guard<std::mutex> lock(g_glfwMutex);
  return std::exchange(g_cacheShortage, std::nullopt);
}

bool GlWindow::displayAvailable(std::string* error) { return startGlfw(error); }

bool GlWindow::monitorWorkArea(Rect& area) {
  if (!startGlfw(nullptr)) return false;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) return false;
  glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
  return area.width > 0 && area.height > 0;
}

std::unique_ptr<GlWindow> GlWindow::open(const GlWindowOptions& options, std::string* error) {
  if (!startGlfw(error)) return nullptr;
  auto state = std::make_unique<State>();
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  state->window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!state->window) {
    const char* text = nullptr;
    glfwGetError(&text);
    if (error) *error = text ? text : "no OpenGL 3 window";
    return nullptr;
  }
  x11::watch(state->window);
  glfwSetWindowUserPointer(state->window, state.get());
  glfwSetWindowSizeLimits(state->window, options.minWidth, options.minHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  Rect area;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    glfwSetWindowPos(state->window, area.x + (area.width - options.width) / 2,
                     area.y + (area.height - options.height) / 2);
  }
  glfwMakeContextCurrent(state->window);
  // Frames are paced by the caller's clock; waiting for a display refresh would only add to it.
  glfwSwapInterval(0);
  glfwShowWindow(state->window);
  glfwFocusWindow(state->window);
  {
    std::lock_guard<std::mutex> lock(g_glfwMutex);
    ++g_glfwWindows;
  }
  return std::unique_ptr<GlWindow>(new GlWindow(std::move(state)));
}

bool GlWindow::startImGui() {
  if (state_->imgui) return true;
  // The window's own callbacks queue the input; the back end only gets what a frame can see.
  if (!ImGui_ImplGlfw_InitForOpenGL(state_->window, false)) return false;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) {
    ImGui_ImplGlfw_Shutdown();
    return false;
  }
  installInput(state_->window, true);
  state_->imgui = true;
  return true;
}

void GlWindow::stopImGui() {
  if (!state_->imgui) return;
  installInput(state_->window, false);
  // A lost window's context stays current: it can't be made current on a drawable that is gone.
  if (!lost()) glfwMakeContextCurrent(state_->window);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  state_->imgui = false;
}

void GlWindow::newImGuiFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // A window gone from the display reports no size (GLFW's answer is left undefined then).
  if (lost()) ImGui::GetIO().DisplaySize = ImVec2(0.0f, 0.0f);
}

void GlWindow::renderImGui(ImDrawData* drawData, const float clearRgba[4]) {
  if (lost()) return;
  int width = 0, height = 0;
  glfwGetFramebufferSize(state_->window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(clearRgba[0], clearRgba[1], clearRgba[2], clearRgba[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  if (drawData) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

void GlWindow::present() {
  if (!lost()) glfwSwapBuffers(state_->window);
}

std::vector<std::uint8_t> GlWindow::readBackBuffer(int& width, int& height) {
  width = height = 0;
  if (!lost()) glfwGetFramebufferSize(state_->window, &width, &height);
  std::vector<std::uint8_t> pixels(std::size_t(width > 0 ? width : 0) * std::size_t(height > 0 ? height : 0) *
                                   4);
  if (pixels.empty()) return pixels;
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL counts rows from the bottom; the picture on screen starts at the top.
  const std::size_t rowBytes = std::size_t(width) * 4;
  std::vector<std::uint8_t> row(rowBytes);
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* a = pixels.data() + std::size_t(y) * rowBytes;
    std::uint8_t* b = pixels.data() + std::size_t(height - 1 - y) * rowBytes;
    std::copy(a, a + rowBytes, row.data());
    std::copy(b, b + rowBytes, a);
    std::copy(row.data(), row.data() + rowBytes, b);
  }
  return pixels;
}

void GlWindow::waitEvents(double seconds) {
  x11::keepHandler();
  if (seconds > 0) {
    glfwWaitEventsTimeout(seconds);
  } else {
    glfwPollEvents();
  }
  x11::probe(state_->window);
}

void GlWindow::wake() {
  g_woken = true;
  // Only while a window is open: before the first one GLFW may be starting on the main thread,
  // and with none there is nobody to wake.
  std::lock_guard<std::mutex> lock(g_glfwMutex);
  if (g_glfwWindows > 0) glfwPostEmptyEvent();
}

bool GlWindow::takeEvents(bool* exposed) {
  const bool woken = g_woken.exchange(false);
  const bool any = woken || state_->stirred || !state_->input.empty();
  if (exposed) *exposed = state_->exposed;
  state_->stirred = state_->exposed = false;
  return any;
}

bool GlWindow::eventsWaiting() const { return g_woken || state_->stirred || !state_->input.empty(); }

InputQueue& GlWindow::input() { return state_->input; }

bool GlWindow::lost() const { return x11::lost(state_->window); }

bool GlWindow::takeCloseRequest() {
  if (!glfwWindowShouldClose(state_->window)) return false;
  glfwSetWindowShouldClose(state_->window, GLFW_FALSE);
  return true;
}

void GlWindow::contentSize(int& width, int& height) const {
  width = height = 0;
  if (!lost()) glfwGetWindowSize(state_->window, &width, &height);
}

void GlWindow::hide() { glfwHideWindow(state_->window); }

}  // namespace nuvrel::window
