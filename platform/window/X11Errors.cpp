#include "platform/window/X11Errors.h"

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

// GLFW's native access, declared here: its own header pulls in X extension headers not needed.
struct GLFWwindow;
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
XID glfwGetGLXWindow(GLFWwindow* window);
}

namespace nuvrel::window::x11 {
namespace {

struct Watched {
  GLFWwindow* window = nullptr;  // null once its owner destroyed it
  XID ids[2] = {0, 0};           // the X window and its GLX drawable
  bool lost = false;
};

std::mutex g_mutex;
std::vector<Watched> g_watched;
XErrorHandler g_previous = nullptr;

int onError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Watched& w : g_watched)
      for (const XID id : w.ids)
        if (id != 0 && id == error->resourceid) {
          w.lost = true;
          return 0;
        }
  }
  return g_previous ? g_previous(display, error) : 0;
}

void installLocked() {
  const XErrorHandler before = XSetErrorHandler(onError);
  if (before != onError) g_previous = before;
}

}  // namespace

void watch(GLFWwindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (glfwGetX11Display() == nullptr) return;
  g_watched.push_back({window, {glfwGetX11Window(window), glfwGetGLXWindow(window)}, false});
  installLocked();
}

void keepHandler() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_watched.empty()) installLocked();
}

bool lost(GLFWwindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Watched& w : g_watched)
    if (w.window == window) return w.lost;
  return false;
}

void forget(GLFWwindow* window) {
  // The errors the destruction itself raised arrive now, while they are still caught.
  if (Display* display = glfwGetX11Display()) XSync(display, False);
  std::lock_guard<std::mutex> lock(g_mutex);
  // A window its owner destroyed raises no more errors; only a lost one is still listened to.
  std::erase_if(g_watched, [window](const Watched& w) { return w.window == window && !w.lost; });
  for (Watched& w : g_watched)
    if (w.window == window) w.window = nullptr;
}

void probe(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (display == nullptr || lost(window)) return;
  // One round trip: an error about the window comes back before the call returns.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, glfwGetX11Window(window), &attributes);
}

}  // namespace nuvrel::window::x11
