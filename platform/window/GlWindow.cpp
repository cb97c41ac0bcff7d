#include "platform/window/GlWindow.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <mutex>

namespace nuvrel::window {
namespace {

// GLFW is process-wide; windows share one initialisation that ends with the last of them.
std::mutex g_glfwMutex;
int g_glfwUsers = 0;

bool acquireGlfw(std::string* error) {
  std::lock_guard<std::mutex> lock(g_glfwMutex);
  if (g_glfwUsers == 0) {
    glfwSetErrorCallback(nullptr);
    if (glfwInit() != GLFW_TRUE) {
      const char* text = nullptr;
      glfwGetError(&text);
      if (error) *error = text ? text : "no display";
      return false;
    }
  }
  ++g_glfwUsers;
  return true;
}

void releaseGlfw() {
  std::lock_guard<std::mutex> lock(g_glfwMutex);
  if (g_glfwUsers > 0 && --g_glfwUsers == 0) glfwTerminate();
}

}  // namespace

struct GlWindow::State {
  GLFWwindow* window = nullptr;
  bool imgui = false;
};

GlWindow::GlWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlWindow::~GlWindow() {
  if (!state_) return;
  if (state_->imgui) stopImGui();
  if (state_->window) glfwDestroyWindow(state_->window);
  releaseGlfw();
}

bool GlWindow::displayAvailable(std::string* error) {
  if (!acquireGlfw(error)) return false;
  releaseGlfw();
  return true;
}

bool GlWindow::monitorWorkArea(Rect& area) {
  if (!acquireGlfw(nullptr)) return false;
  bool found = false;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    found = area.width > 0 && area.height > 0;
  }
  releaseGlfw();
  return found;
}

std::unique_ptr<GlWindow> GlWindow::open(const GlWindowOptions& options, std::string* error) {
  if (!acquireGlfw(error)) return nullptr;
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
    releaseGlfw();
    return nullptr;
  }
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
  return std::unique_ptr<GlWindow>(new GlWindow(std::move(state)));
}

bool GlWindow::startImGui() {
  if (state_->imgui) return true;
  if (!ImGui_ImplGlfw_InitForOpenGL(state_->window, true)) return false;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) {
    ImGui_ImplGlfw_Shutdown();
    return false;
  }
  state_->imgui = true;
  return true;
}

void GlWindow::stopImGui() {
  if (!state_->imgui) return;
  glfwMakeContextCurrent(state_->window);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  state_->imgui = false;
}

void GlWindow::newImGuiFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
}

void GlWindow::renderImGui(ImDrawData* drawData, const float clearRgba[4]) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(state_->window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(clearRgba[0], clearRgba[1], clearRgba[2], clearRgba[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  if (drawData) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

void GlWindow::present() { glfwSwapBuffers(state_->window); }

std::vector<std::uint8_t> GlWindow::readBackBuffer(int& width, int& height) {
  glfwGetFramebufferSize(state_->window, &width, &height);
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
  if (seconds > 0) {
    glfwWaitEventsTimeout(seconds);
  } else {
    glfwPollEvents();
  }
}

bool GlWindow::takeCloseRequest() {
  if (!glfwWindowShouldClose(state_->window)) return false;
  glfwSetWindowShouldClose(state_->window, GLFW_FALSE);
  return true;
}

void GlWindow::contentSize(int& width, int& height) const {
  glfwGetWindowSize(state_->window, &width, &height);
}

void GlWindow::hide() { glfwHideWindow(state_->window); }

}  // namespace nuvrel::window
